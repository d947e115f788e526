// The start of every file the kind writers produce.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// A writer holding the 8-byte header. The magic goes in as its little-endian
// u32: g++ 12 misreads a text insert into an empty writer as an overflow
// (-Wstringop-overflow) once the rest of a long writer is inlined after it.
inline ByteWriter file_start(std::string_view magic, std::uint16_t version) {
    std::uint32_t letters = 0;
    std::memcpy(&letters, magic.data(), sizeof letters);
    ByteWriter w;
    w.u32(letters).u16(version).u16(0);
    return w;
}

}  // namespace qm_formats::testing
