// The bit streams every binary payload of the world protocol is made of:
// fields packed least-significant bit first, so that bit i of the stream is
// bit (i mod 8) of byte (i div 8) and a byte-aligned whole-byte field is its
// plain little-endian bytes.
//
// Decoders return `WireError`, one static text from a fixed set; the texts of
// this module are the three below, every decoder adds its own beside the
// check that raises it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm_proto::wire::bits {

// One static decode error text; equal when the texts are equal. Shown to
// people as "wire: <text>".
class WireError {
public:
    constexpr explicit WireError(const char* text) : text_(text) {}
    constexpr std::string_view text() const { return text_; }
    std::string message() const;
    friend constexpr bool operator==(const WireError& a, const WireError& b) { return a.text() == b.text(); }

private:
    const char* text_;
};

std::ostream& operator<<(std::ostream& out, const WireError& error);

template <class T>
using Wire = std::expected<T, WireError>;
using Checked = std::expected<void, WireError>;

inline constexpr const char kTruncated[] = "truncated";
inline constexpr const char kTrailingBytes[] = "trailing bytes";
inline constexpr const char kNonzeroPadding[] = "nonzero padding";

using Bytes = std::vector<std::uint8_t>;

class BitWriter {
public:
    // Appends the low `bits` bits of `value` (0 to 64; wider is a programming
    // error). Higher bits of `value` are ignored.
    void write(std::uint64_t value, std::uint32_t bits);
    void write_bool(bool value) { write(value ? 1 : 0, 1); }
    // Whole bytes, each an 8-bit field (a plain copy on a byte boundary).
    void write_bytes(std::span<const std::uint8_t> bytes);

    // The bit position of the next field inside the last byte; 0 on a boundary.
    std::uint32_t offset() const { return offset_; }
    const Bytes& bytes() const { return bytes_; }
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
    std::uint32_t offset_ = 0;
};

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

    std::uint64_t remaining_bits() const { return std::uint64_t{size_} * 8 - position_; }
    std::uint64_t position() const { return position_; }

    // The next `bits` bits (0 to 64) as an unsigned value; "truncated" when
    // fewer remain or more than 64 are asked for; the position then stays.
    Wire<std::uint64_t> get(std::uint32_t bits);
    // Like get, then sign-extended from bit `bits` - 1; 0 bits read as 0.
    Wire<std::int64_t> get_signed(std::uint32_t bits);
    Wire<bool> get_bool();
    // The next `count` bytes; checked before anything is consumed.
    Wire<Bytes> get_bytes(std::size_t count);
    // Skips to the next byte boundary; the skipped bits must be 0.
    Checked align();
    // The end of a payload: no whole byte left, and the last byte's unread
    // bits are 0.
    Checked end();

    // The unchecked read behind every field once the caller has checked that
    // `bits` (at most 64) remain. Inline: it is the inner step of every
    // decoder.
    std::uint64_t take(std::uint32_t bits) {
        if (bits == 0) return 0;
        const std::size_t byte = static_cast<std::size_t>(position_ >> 3);
        const std::uint32_t shift = static_cast<std::uint32_t>(position_ & 7);
        position_ += bits;
        const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
        if (size_ - byte >= 8) {
            // Eight bytes hold every field of up to 57 bits at any offset; a
            // wider one at a nonzero offset takes its top bits from the ninth
            // byte, which the caller's check guarantees.
            std::uint64_t word;
            std::memcpy(&word, data_ + byte, 8);
            word >>= shift;
            if (shift != 0 && bits + shift > 64) word |= std::uint64_t{data_[byte + 8]} << (64 - shift);
            return word & mask;
        }
        return take_near_end(byte, shift, bits) & mask;
    }

private:
    std::uint64_t take_near_end(std::size_t byte, std::uint32_t shift, std::uint32_t bits) const;

    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t position_ = 0;
};

// A fixed-size byte array: `get_bytes` of N.
template <std::size_t N>
Wire<std::array<std::uint8_t, N>> read_array(BitReader& in) {
    if (in.remaining_bits() / 8 < N) return std::unexpected(WireError(kTruncated));
    std::array<std::uint8_t, N> out;
    for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(in.take(8));
    return out;
}

}  // namespace qm_proto::wire::bits
