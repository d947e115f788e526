// The reading side every decoder of this library is written with: a bit
// reader that keeps its first failure. After a failure every read yields zero,
// every count yields zero and every later check is ignored, so a decoder is the
// straight sequence of reads and checks of its field table and still reports
// exactly the first thing that went wrong. A decoder that decides anything on a
// value it read (an index, a form) looks at `ok()` first or goes through a
// check.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "qm_core/text.hpp"
#include "qm_proto/wire/bits.hpp"

namespace qm_proto::wire {

inline constexpr const char kCountExceedsFrame[] = "count exceeds frame";

class Fields {
public:
    explicit Fields(bits::BitReader& in) : in_(in) {}

    bool ok() const { return error_ == nullptr; }
    bits::WireError error() const { return bits::WireError(error_ ? error_ : ""); }
    bits::BitReader& reader() { return in_; }
    std::uint64_t remaining_bits() const { return ok() ? in_.remaining_bits() : 0; }

    void fail(const char* text) {
        if (error_ == nullptr) error_ = text;
    }
    void fail(const bits::WireError& error) {
        if (error_ == nullptr) error_ = error.text().data();
    }
    // Fails with `text` unless `condition` holds; true while nothing failed.
    bool check(bool condition, const char* text) {
        if (!condition) fail(text);
        return ok();
    }

    std::uint64_t bits(std::uint32_t count) {
        if (!ok()) return 0;
        if (count > 64 || in_.remaining_bits() < count) {
            fail(bits::kTruncated);
            return 0;
        }
        return in_.take(count);
    }
    std::int64_t signed_bits(std::uint32_t count) {
        std::uint64_t value = bits(count);
        if (count != 0 && count < 64 && ((value >> (count - 1)) & 1) != 0) value |= ~std::uint64_t{0} << count;
        return static_cast<std::int64_t>(value);
    }
    bool flag() { return bits(1) != 0; }
    std::uint8_t u8() { return static_cast<std::uint8_t>(bits(8)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(bits(16)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(bits(32)); }
    std::uint64_t u64() { return bits(64); }
    std::int32_t i32() { return static_cast<std::int32_t>(signed_bits(32)); }

    bits::Bytes bytes(std::size_t count) { return adopt(in_.get_bytes(count)); }
    template <std::size_t N>
    std::array<std::uint8_t, N> array() {
        return adopt(bits::read_array<N>(in_));
    }
    // A u8 byte count, then that many bytes, which must be UTF-8.
    std::string text(const char* not_text) {
        const bits::Bytes raw = bytes(u8());
        std::string out(raw.begin(), raw.end());
        check(qm_core::is_utf8(out), not_text);
        return out;
    }

    // A count read from the payload, checked before anything is allocated:
    // `count` entries of at least `min_bits` each must fit in what is left.
    std::size_t count(std::uint64_t count, std::uint64_t min_bits, const char* text = kCountExceedsFrame) {
        if (!ok()) return 0;
        if (min_bits != 0 && count > in_.remaining_bits() / min_bits) {
            fail(text);
            return 0;
        }
        return static_cast<std::size_t>(count);
    }

    void align() { adopt(in_.align()); }
    void end() { adopt(in_.end()); }

    // The value of a sub-decoder, or a zero value once anything has failed.
    template <class T>
    T adopt(bits::Wire<T>&& result) {
        if (!ok()) return T{};
        if (!result) {
            fail(result.error());
            return T{};
        }
        return std::move(*result);
    }
    void adopt(bits::Checked&& result) {
        if (ok() && !result) fail(result.error());
    }

    // The end of a decoder: the value, or the first failure.
    template <class T>
    bits::Wire<T> finish(T&& value) {
        if (!ok()) return std::unexpected(error());
        return std::forward<T>(value);
    }

private:
    bits::BitReader& in_;
    const char* error_ = nullptr;
};

}  // namespace qm_proto::wire
