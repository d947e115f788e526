/*
 * Each helper takes its bytes by value, edits that copy and returns it, so a caller's vector
 * changes only if it is moved in. Cutting and extending change the length; patching and flipping
 * keep it and throw std::out_of_range when the target lies past the end.
 */
#include "qm_formats/testing/bytes.hpp"

#include <stdexcept>

namespace qm_formats::testing {
namespace {

template <class T>
Bytes patched(Bytes bytes, std::size_t offset, T value) {
    // Testing the offset first keeps the subtraction from wrapping. In 10 bytes, a 4-byte patch
    // fits at offset 6 and throws at 7.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) throw std::out_of_range("patch past the end");
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
    return bytes;
}

}  // namespace

Bytes truncated(Bytes bytes, std::size_t drop) {
    // Dropping more bytes than there are gives an empty vector.
    bytes.resize(drop > bytes.size() ? 0 : bytes.size() - drop);
    return bytes;
}

Bytes appended(Bytes bytes, std::span<const std::uint8_t> extra) {
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}

Bytes appended(Bytes bytes, std::size_t zero_count) {
    bytes.insert(bytes.end(), zero_count, 0);
    return bytes;
}

Bytes flipped(Bytes bytes, std::size_t offset, std::uint8_t mask) {
    bytes.at(offset) ^= mask;
    return bytes;
}

Bytes patched_u8(Bytes bytes, std::size_t offset, std::uint8_t value) { return patched(std::move(bytes), offset, value); }
Bytes patched_u16(Bytes bytes, std::size_t offset, std::uint16_t value) { return patched(std::move(bytes), offset, value); }
Bytes patched_u32(Bytes bytes, std::size_t offset, std::uint32_t value) { return patched(std::move(bytes), offset, value); }
Bytes patched_u64(Bytes bytes, std::size_t offset, std::uint64_t value) { return patched(std::move(bytes), offset, value); }
Bytes patched_f32(Bytes bytes, std::size_t offset, float value) {
    return patched(std::move(bytes), offset, std::bit_cast<std::uint32_t>(value));
}

}  // namespace qm_formats::testing
