#include "qm_core/litter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "qm_core/math.hpp"

namespace qm_core::litter {
namespace {

// A finite float as mantissa × 2^exponent with an integer mantissa below 2^24.
struct Binary {
    std::uint32_t mantissa;
    int exponent;
};

Binary binary(float magnitude) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(magnitude);
    const int biased = static_cast<int>(bits >> 23 & 0xff);
    const std::uint32_t fraction = bits & 0x7f'ffff;
    if (biased == 0) return {fraction, -149};
    return {fraction | 0x80'0000, biased - 150};
}

// Whether small / big > tan 22.5° = √2 - 1, that is big² < small × (small + 2 big),
// decided on the exact values so that no motion sits on the boundary.
// 0 <= small <= big, big > 0, both finite.
bool is_diagonal(float small, float big) {
    const Binary s = binary(small);
    const Binary b = binary(big);
    // small <= big keeps the small exponent at or below the big one (a big
    // subnormal has the small's exponent). From a shift of 3 the ratio is below
    // 2^24 / 2^26 = 1/4, never diagonal; below it every term fits in 2^53.
    const int shift = b.exponent - s.exponent;
    if (s.mantissa == 0 || shift > 2) return false;
    const std::uint64_t m = s.mantissa;
    const std::uint64_t n = std::uint64_t{b.mantissa} << shift;
    return n * n < m * (m + 2 * n);
}

// The share of an entry's leaves its push still moves at now.
std::uint32_t moved_share(const Entry& e, std::uint32_t now, std::uint32_t span) {
    if (span == 0) return 0;
    // Unsigned wrapping difference: a start after now counts as long past.
    const std::uint32_t elapsed = now - static_cast<std::uint32_t>(e.start);
    const std::uint64_t left = elapsed <= span ? span - elapsed : 0;
    const std::uint64_t fraction = std::uint64_t{e.strength} * left / span;  // 0..255
    return static_cast<std::uint32_t>(e.amount * fraction);
}

std::uint32_t half(std::uint32_t m) { return m / 256 - 2 * (m / 1'024); }
std::uint32_t quarter(std::uint32_t m) { return m / 1'024; }

std::uint8_t turned(unsigned direction, unsigned steps) { return static_cast<std::uint8_t>((direction + steps) % 8); }

}  // namespace

std::optional<CellKey> CellKey::from_world_cm(std::int64_t x_cm, std::int64_t z_cm) {
    const auto tile = TileKey::from_centimetres(x_cm, z_cm);
    if (!tile) return std::nullopt;
    // The offsets into the tile are the non-negative remainders of the floor
    // divisions, 0..51,199.
    const std::int64_t column = (x_cm - std::int64_t{tile->x} * TileKey::kCentimetres) / kCellCentimetres;
    const std::int64_t row = (z_cm - std::int64_t{tile->z} * TileKey::kCentimetres) / kCellCentimetres;
    return CellKey{*tile, static_cast<std::uint16_t>(column + kCellsPerRow * row)};
}

std::optional<CellKey> CellKey::from_world_metres(double x, double z) {
    // Centimetres beyond the i64 range saturate: their tile lies beyond any
    // i32 tile, so they have no cell either way.
    const auto centimetres = [](double metres) -> std::optional<std::int64_t> {
        const double cm = std::floor(metres * 100.0);
        if (cm != cm) return std::nullopt;
        if (cm >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
        if (cm < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(cm);
    };
    const auto x_cm = centimetres(x);
    const auto z_cm = centimetres(z);
    if (!x_cm || !z_cm) return std::nullopt;
    return from_world_cm(*x_cm, *z_cm);
}

std::optional<std::uint8_t> displacement_direction(float x, float z) {
    if (!std::isfinite(x) || !std::isfinite(z) || (x == 0 && z == 0)) return std::nullopt;
    const float a = std::fabs(x);
    const float b = std::fabs(z);
    // A zero of either sign counts as non-negative.
    const bool x_non_negative = x >= 0;
    const bool z_non_negative = z >= 0;
    if (is_diagonal(std::min(a, b), std::max(a, b))) {
        if (x_non_negative) return z_non_negative ? kPlusXPlusZ : kPlusXMinusZ;
        return z_non_negative ? kMinusXPlusZ : kMinusXMinusZ;
    }
    if (a < b) return z > 0 ? kPlusZ : kMinusZ;
    return x_non_negative ? kPlusX : kMinusX;
}

std::uint32_t speed_cm(float dx, float dz, float dt) {
    // f32 throughout, in this order; the square root is correctly rounded.
    const float distance = math::sqrtf(dx * dx + dz * dz);
    const float speed = distance / dt * 100.0f;
    if (!(speed > 0.0f)) return 0;  // negative, zero or not a number
    const float rounded = std::round(speed);
    if (rounded >= 4'294'967'296.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(rounded);
}

std::uint16_t leaf_amount(const Entry& cell, const Neighbours& neighbours, std::uint32_t now, std::uint32_t span) {
    if (cell.cleared) return 0;
    const std::uint32_t own = moved_share(cell, now, span);
    const unsigned own_direction = cell.direction & 7u;
    // The cell loses at most H + 2Q = floor(m / 256) of its own share m, and m
    // is at most 255 × amount, so the amount never falls below zero.
    std::int64_t amount = cell.amount;
    for (unsigned k = 0; k < 8; ++k) {
        const std::optional<Entry>& neighbour = neighbours[k];
        if (!neighbour) break;
        if (!neighbour->cleared) {
            if (own_direction == k) amount -= half(own);
            if (own_direction == turned(k, 1) || own_direction == turned(k, 7)) amount -= quarter(own);
        }
        const std::uint32_t theirs = moved_share(*neighbour, now, span);
        const unsigned their_direction = neighbour->direction & 7u;
        if (their_direction == turned(k, 4)) amount += half(theirs);
        if (their_direction == turned(k, 5) || their_direction == turned(k, 3)) amount += quarter(theirs);
    }
    return static_cast<std::uint16_t>(std::min<std::int64_t>(amount, 65'535));
}

}  // namespace qm_core::litter
