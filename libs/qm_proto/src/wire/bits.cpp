/*
 * Packs values into a byte vector and reads them back as fields of 0 to 64 bits, lowest bit first.
 * The writer keeps offset_, the number of bits used in its last byte, where 0 means the next write
 * opens a new byte. The reader compares each request with the bits left before taking it, so a
 * short payload comes back as kTruncated with the position unmoved.
 */
#include "qm_proto/wire/bits.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace qm_proto::wire::bits {

namespace {

static_assert(std::endian::native == std::endian::little, "word reads assume a little-endian host");

constexpr std::uint64_t low_mask(std::uint32_t bits) {
    // Shifting a 64-bit value by 64 is undefined, so the full width has its own branch; 3 bits
    // give 0b111.
    return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

}  // namespace

std::string WireError::message() const {
    std::string out = "wire: ";
    out += text();
    return out;
}

std::ostream& operator<<(std::ostream& out, const WireError& error) { return out << "wire: " << error.text(); }

void BitWriter::write(std::uint64_t value, std::uint32_t bits) {
    if (bits > 64) throw std::logic_error("a bit field is at most 64 bits wide");
    value &= low_mask(bits);
    if (offset_ != 0) {
        // Fills the last byte first: at offset 5, a 6-bit value puts its low 3 bits there and the
        // other 3 open a new byte, leaving offset 3.
        const std::uint32_t room = 8 - offset_;
        const std::uint32_t now = std::min(room, bits);
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | ((value & low_mask(now)) << offset_));
        if (now == bits) {
            offset_ = (offset_ + bits) % 8;
            return;
        }
        value >>= now;
        bits -= now;
    }
    offset_ = bits % 8;
    for (std::uint32_t done = 0; done < bits; done += 8) bytes_.push_back(static_cast<std::uint8_t>(value >> done));
}

void BitWriter::write_bytes(std::span<const std::uint8_t> bytes) {
    if (offset_ == 0) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return;
    }
    for (std::uint8_t byte : bytes) write(byte, 8);
}

// Byte group by byte group, for the last seven bytes of a payload.
std::uint64_t BitReader::take_near_end(std::size_t byte, std::uint32_t shift, std::uint32_t bits) const {
    // With shift 5 and 12 bits wanted, three bytes give 3, 11, then 19 bits, so the result can
    // hold bits above the width asked for.
    std::uint64_t value = data_[byte] >> shift;
    std::uint32_t got = 8 - shift;
    for (std::size_t at = byte + 1; got < bits; ++at, got += 8) value |= std::uint64_t{data_[at]} << got;
    return value;
}

Wire<std::uint64_t> BitReader::get(std::uint32_t bits) {
    if (bits > 64 || remaining_bits() < bits) return std::unexpected(WireError(kTruncated));
    return take(bits);
}

Wire<std::int64_t> BitReader::get_signed(std::uint32_t bits) {
    const Wire<std::uint64_t> raw = get(bits);
    if (!raw) return std::unexpected(raw.error());
    std::uint64_t value = *raw;
    // Copies the sign bit upward, so 6 raw bits of 62 become -2. Widths 0 and 64 are left out
    // because their shifts would be undefined.
    if (bits != 0 && bits < 64 && ((value >> (bits - 1)) & 1) != 0) value |= ~std::uint64_t{0} << bits;
    return static_cast<std::int64_t>(value);
}

Wire<bool> BitReader::get_bool() {
    if (remaining_bits() < 1) return std::unexpected(WireError(kTruncated));
    return take(1) != 0;
}

Wire<Bytes> BitReader::get_bytes(std::size_t count) {
    // Dividing the bits left, instead of multiplying count, keeps a huge count from overflowing,
    // and the test comes before the allocation.
    if (remaining_bits() / 8 < count) return std::unexpected(WireError(kTruncated));
    Bytes out(count);
    if ((position_ & 7) == 0) {
        if (count != 0) std::memcpy(out.data(), data_ + (position_ >> 3), count);
        position_ += std::uint64_t{count} * 8;
    } else {
        for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(take(8));
    }
    return out;
}

Checked BitReader::align() {
    // Position 13 skips 3 bits; position 16 skips none.
    const std::uint32_t skip = static_cast<std::uint32_t>((8 - (position_ & 7)) & 7);
    if (take(skip) != 0) return std::unexpected(WireError(kNonzeroPadding));
    return {};
}

Checked BitReader::end() {
    const std::uint64_t left = remaining_bits();
    if (left >= 8) return std::unexpected(WireError(kTrailingBytes));
    if (take(static_cast<std::uint32_t>(left)) != 0) return std::unexpected(WireError(kNonzeroPadding));
    return {};
}

}  // namespace qm_proto::wire::bits
