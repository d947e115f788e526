/*
 * Bounds-checked reading of binary data, on which decoders can be built. A cursor keeps a pointer
 * and the number of bytes left, and its reads compare the request with that number before either
 * of them moves. A failed read records its text in the cursor and returns an empty or zero value,
 * so callers must ask the cursor whether a result counts. The header reader builds on this and
 * checks the magic, the version and the reserved bytes in file order.
 */
#include "qm_formats/file.hpp"

#include <algorithm>

namespace qm_formats {

std::ostream& operator<<(std::ostream& out, const FormatError& error) { return out << error.text(); }

// The result points into the caller's buffer and copies nothing, so it must not outlive those
// bytes. A request that is too long leaves the position unchanged.
std::span<const std::uint8_t> Cursor::take(std::size_t n) {
    if (left_ < n) {
        fail(kTruncated);
        return {};
    }
    std::span<const std::uint8_t> view(data_, n);
    data_ += n;
    left_ -= n;
    return view;
}

template <class T>
std::vector<T> Cursor::read_array(std::size_t n, std::size_t element_size) {
    // Checked against the bytes left before anything is allocated; the
    // division keeps a hostile n from overflowing n * element_size.
    if (n > left_ / element_size) {
        fail(kTruncated);
        return {};
    }
    std::vector<T> out(n);
    const std::size_t size = n * element_size;
    // An empty vector's data() and an empty input's bytes may be null, which
    // memcpy must not be given even for zero bytes.
    if (size == 0) return out;
    // Copying through memcpy lets data_ be unaligned for T; the values keep the host's byte order.
    std::memcpy(out.data(), data_, size);
    data_ += size;
    left_ -= size;
    return out;
}

std::vector<std::uint8_t> Cursor::read_bytes(std::size_t n) { return read_array<std::uint8_t>(n, 1); }
std::vector<std::uint16_t> Cursor::read_u16s(std::size_t n) { return read_array<std::uint16_t>(n, 2); }
std::vector<std::uint32_t> Cursor::read_u32s(std::size_t n) { return read_array<std::uint32_t>(n, 4); }
std::vector<float> Cursor::read_f32s(std::size_t n) { return read_array<float>(n, 4); }
std::vector<Vec3> Cursor::read_vec3s(std::size_t n) {
    static_assert(sizeof(Vec3) == 12);
    return read_array<Vec3>(n, 12);
}

std::size_t Cursor::checked_count(std::uint64_t count, std::uint64_t limit, std::uint64_t min_element_size,
                                  const char* text) {
    if (!ok()) return 0;
    // With 40 bytes left and 13-byte elements, 40 / 13 gives 3, so a count of 4 fails here, before
    // the caller reserves memory for it.
    if (count > limit || (min_element_size != 0 && count > left_ / min_element_size)) {
        fail(text);
        return 0;
    }
    return static_cast<std::size_t>(count);
}

// After a failure the header is only partly filled, with later fields left at their defaults.
FileHeader read_header(Cursor& in, std::string_view magic, std::initializer_list<std::uint16_t> versions,
                       const char* unsupported, Reserved reserved) {
    FileHeader header;
    if (!in.check(in.remaining() >= 4, kTruncated)) return header;
    const auto magic_bytes = in.take(4);
    std::memcpy(header.magic.data(), magic_bytes.data(), 4);
    if (!in.check(magic.size() == 4 && std::string_view(header.magic.data(), 4) == magic, unsupported)) {
        return header;
    }
    if (!in.check(in.remaining() >= 2, kTruncated)) return header;
    header.version = in.read_u16();
    if (!in.check(std::ranges::find(versions, header.version) != versions.end(), unsupported)) return header;
    if (!in.check(in.remaining() >= 2, kTruncated)) return header;
    header.reserved[0] = in.read_u8();
    header.reserved[1] = in.read_u8();
    if (reserved == Reserved::kZero) {
        in.check(header.reserved[0] == 0 && header.reserved[1] == 0, kNonzeroReserved);
    }
    return header;
}

}  // namespace qm_formats
