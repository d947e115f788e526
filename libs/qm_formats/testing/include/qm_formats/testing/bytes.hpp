// Test-only byte building: little-endian writes and the small edits the reader
// tests make to a valid file (cut it, extend it, flip a byte).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "qm_formats/file.hpp"

namespace qm_formats::testing {

using Bytes = std::vector<std::uint8_t>;

class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v) { return put(v); }
    ByteWriter& u16(std::uint16_t v) { return put(v); }
    ByteWriter& i16(std::int16_t v) { return put(v); }
    ByteWriter& u32(std::uint32_t v) { return put(v); }
    ByteWriter& i32(std::int32_t v) { return put(v); }
    ByteWriter& u64(std::uint64_t v) { return put(v); }
    ByteWriter& f32(float v) { return put(std::bit_cast<std::uint32_t>(v)); }
    ByteWriter& vec3(const Vec3& v) { return f32(v[0]).f32(v[1]).f32(v[2]); }
    ByteWriter& bytes(std::span<const std::uint8_t> b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    // The raw bytes of a text, no length and no terminator. Copied rather
    // than inserted: g++ 12 reports a range insert into an empty writer as an
    // overflow (-Wstringop-overflow) once a long writer is inlined after it.
    ByteWriter& text(std::string_view t) {
        const std::size_t at = out_.size();
        out_.resize(at + t.size());
        if (!t.empty()) std::memcpy(out_.data() + at, t.data(), t.size());
        return *this;
    }
    ByteWriter& zeros(std::size_t n) {
        out_.insert(out_.end(), n, 0);
        return *this;
    }
    // The 8-byte file header: magic, version, reserved bytes 6 and 7.
    ByteWriter& header(std::string_view magic, std::uint16_t version, std::uint16_t reserved = 0) {
        return text(magic).u16(version).u16(reserved);
    }

    std::size_t size() const { return out_.size(); }
    const Bytes& view() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    template <class T>
    ByteWriter& put(T v) {
        std::uint8_t raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        out_.insert(out_.end(), raw, raw + sizeof(T));
        return *this;
    }

    Bytes out_;
};

// The bytes without their last `drop` bytes.
Bytes truncated(Bytes bytes, std::size_t drop = 1);
// The bytes with `extra` appended.
Bytes appended(Bytes bytes, std::span<const std::uint8_t> extra);
Bytes appended(Bytes bytes, std::size_t zero_count = 1);
// The bytes with byte `offset` xor-ed with `mask`.
Bytes flipped(Bytes bytes, std::size_t offset, std::uint8_t mask = 0xff);
// The bytes with a little-endian value written over them at `offset`.
Bytes patched_u8(Bytes bytes, std::size_t offset, std::uint8_t value);
Bytes patched_u16(Bytes bytes, std::size_t offset, std::uint16_t value);
Bytes patched_u32(Bytes bytes, std::size_t offset, std::uint32_t value);
Bytes patched_u64(Bytes bytes, std::size_t offset, std::uint64_t value);
Bytes patched_f32(Bytes bytes, std::size_t offset, float value);

}  // namespace qm_formats::testing
