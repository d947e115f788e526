// Reads the readers share beyond the cursor's own element reads.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "qm_formats/file.hpp"

namespace qm_formats::detail {

// Fills `out` from the next out.size() bytes; leaves it untouched once the
// cursor has failed.
inline void read_into(Cursor& in, std::span<std::uint8_t> out) {
    const auto bytes = in.take(out.size());
    if (bytes.size() == out.size() && !out.empty()) std::memcpy(out.data(), bytes.data(), out.size());
}

// Fails with "nonzero reserved bytes" unless the next n bytes are all zero.
inline void read_reserved(Cursor& in, std::size_t n) {
    bool zero = true;
    for (std::uint8_t b : in.take(n)) zero = zero && b == 0;
    in.check(zero, kNonzeroReserved);
}

// The value at `offset` of a record already taken whole from the cursor.
template <class T>
T load(std::span<const std::uint8_t> record, std::size_t offset) {
    T value;
    std::memcpy(&value, record.data() + offset, sizeof(T));
    return value;
}

inline double read_f64(Cursor& in) { return std::bit_cast<double>(in.read_u64()); }

// An f64 is finite when its exponent is not all ones.
constexpr bool is_finite(double value) {
    return (std::bit_cast<std::uint64_t>(value) & 0x7ff0'0000'0000'0000u) != 0x7ff0'0000'0000'0000u;
}

// n signed 16-bit values, checked against the bytes left before allocating.
inline std::vector<std::int16_t> read_i16s(Cursor& in, std::size_t n) {
    if (n > in.remaining() / 2) {
        in.fail(kTruncated);
        return {};
    }
    const auto bytes = in.take(n * 2);
    std::vector<std::int16_t> out(n);
    if (n != 0) std::memcpy(out.data(), bytes.data(), n * 2);
    return out;
}

}  // namespace qm_formats::detail
