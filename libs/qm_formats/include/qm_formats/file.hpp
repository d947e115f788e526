// What every content-file reader shares: the error type with its fixed texts,
// the 8-byte file header and the cursor with its little-endian element reads.
//
// The cursor keeps the first failure. After it every read yields zero, every
// count check yields zero and every later check is ignored, so a reader can be
// written as the straight sequence of reads and checks of its byte table and
// still report exactly the first thing that went wrong. A reader that decides
// anything on a value it read (a loop bound, an index) either goes through the
// cursor's checks or looks at `ok()` first.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace qm_formats {

// Files are little-endian and read with plain copies.
static_assert(std::endian::native == std::endian::little, "the readers assume a little-endian host");

// One static message text; equal when the texts are equal.
class FormatError {
public:
    constexpr explicit FormatError(const char* text) : text_(text) {}
    constexpr std::string_view text() const { return text_; }
    friend constexpr bool operator==(const FormatError& a, const FormatError& b) {
        return a.text() == b.text();
    }

private:
    const char* text_;
};

std::ostream& operator<<(std::ostream& out, const FormatError& error);

template <class T>
using Decoded = std::expected<T, FormatError>;
using Checked = std::expected<void, FormatError>;

// Texts shared by every file kind.
inline constexpr const char kTruncated[] = "truncated record";
inline constexpr const char kUnsupported[] = "unsupported format or version";
inline constexpr const char kNonzeroReserved[] = "nonzero reserved bytes";
inline constexpr const char kTrailing[] = "trailing bytes";
inline constexpr const char kInvalidSectionLength[] = "invalid section length";

using Vec3 = std::array<float, 3>;

// An f32 is finite when its exponent is not all ones.
constexpr bool is_finite(float value) {
    return (std::bit_cast<std::uint32_t>(value) & 0x7f80'0000u) != 0x7f80'0000u;
}

struct FileHeader {
    std::array<char, 4> magic{};
    std::uint16_t version = 0;
    std::array<std::uint8_t, 2> reserved{};
};

// How a kind treats header bytes 6 and 7.
enum class Reserved : std::uint8_t {
    kZero,         // must be zero: "nonzero reserved bytes"
    kKindDefined,  // returned unchecked; the kind's reader decides
};

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : data_(bytes.data()), left_(bytes.size()) {}

    std::size_t remaining() const { return left_; }
    bool ok() const { return error_ == nullptr; }
    // The first failure; only meaningful when !ok().
    FormatError error() const { return FormatError(error_ ? error_ : ""); }

    // Records `text` unless a failure is already recorded; nothing is read after it.
    void fail(const char* text) {
        if (error_ == nullptr) error_ = text;
        left_ = 0;
    }
    // Fails with `text` unless `condition` holds; true when the cursor is still good.
    bool check(bool condition, const char* text) {
        if (!condition) fail(text);
        return ok();
    }

    std::uint8_t read_u8() { return read_scalar<std::uint8_t>(); }
    std::uint16_t read_u16() { return read_scalar<std::uint16_t>(); }
    std::int16_t read_i16() { return read_scalar<std::int16_t>(); }
    std::uint32_t read_u32() { return read_scalar<std::uint32_t>(); }
    std::int32_t read_i32() { return read_scalar<std::int32_t>(); }
    std::uint64_t read_u64() { return read_scalar<std::uint64_t>(); }
    float read_f32() { return std::bit_cast<float>(read_scalar<std::uint32_t>()); }

    // A view of the next n bytes (empty on failure); nothing is copied.
    std::span<const std::uint8_t> take(std::size_t n);
    void skip(std::size_t n) { (void)take(n); }

    std::vector<std::uint8_t> read_bytes(std::size_t n);
    std::vector<std::uint16_t> read_u16s(std::size_t n);
    std::vector<std::uint32_t> read_u32s(std::size_t n);
    std::vector<float> read_f32s(std::size_t n);
    std::vector<Vec3> read_vec3s(std::size_t n);

    // A count read from the file, checked before anything is allocated for it:
    // at most `limit`, and `count` elements of at least `min_element_size`
    // bytes each must fit in what is left. Otherwise fails with `text`.
    // Returns the count, or 0 once the cursor has failed.
    std::size_t checked_count(std::uint64_t count, std::uint64_t limit, std::uint64_t min_element_size,
                              const char* text);

    // Succeeds only when no byte is left: "trailing bytes".
    bool finish() { return check(left_ == 0, kTrailing); }

private:
    template <class T>
    T read_scalar() {
        if (left_ < sizeof(T)) {
            fail(kTruncated);
            return T{};
        }
        T value;
        std::memcpy(&value, data_, sizeof(T));
        data_ += sizeof(T);
        left_ -= sizeof(T);
        return value;
    }

    template <class T>
    std::vector<T> read_array(std::size_t n, std::size_t element_size);

    const std::uint8_t* data_;
    std::size_t left_;
    const char* error_ = nullptr;
};

// Header checks in their fixed order: fewer than 4 bytes, the magic, fewer than
// 6, the version, fewer than 8, then (for Reserved::kZero) bytes 6 and 7.
FileHeader read_header(Cursor& in, std::string_view magic, std::initializer_list<std::uint16_t> versions,
                       const char* unsupported = kUnsupported, Reserved reserved = Reserved::kZero);

// The end of every decoder: no byte left, then the record's own validation.
template <class T>
Decoded<T> finish(Cursor& in, T&& record) {
    in.finish();
    if (!in.ok()) return std::unexpected(in.error());
    if (Checked valid = record.validate(); !valid) return std::unexpected(valid.error());
    return std::forward<T>(record);
}

}  // namespace qm_formats
