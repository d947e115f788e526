/*
 * Maps world centimetres to tile keys and prints ids, keys and id errors.
 */
#include "qm_core/ids.hpp"

namespace qm_core {
namespace {

// Floor division; C++ '/' truncates toward zero.
constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    // Steps down only when the division is inexact and the signs differ, so -1 cm lies in tile -1
    // rather than sharing tile 0 with +1 cm.
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
    return quotient;
}

constexpr bool fits_i32(std::int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace

std::optional<TileKey> TileKey::from_centimetres(std::int64_t x_cm, std::int64_t z_cm) {
    const std::int64_t x = floor_div(x_cm, kCentimetres);
    const std::int64_t z = floor_div(z_cm, kCentimetres);
    // Checked before the casts below, which would otherwise wrap a far position onto an unrelated
    // tile.
    if (!fits_i32(x) || !fits_i32(z)) return std::nullopt;
    return TileKey{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)};
}

std::ostream& operator<<(std::ostream& out, const TileKey& key) {
    return out << "TileKey { x: " << key.x << ", z: " << key.z << " }";
}

std::string_view IdError::text() const {
    switch (kind_) {
        case Kind::kPayloadOutOfRange: return "entity id payload must be in 1..=2^63-1";
        case Kind::kExhausted: return "entity id allocation is exhausted";
    }
    // Reached only if kind_ holds none of the values listed above.
    return {};
}

std::ostream& operator<<(std::ostream& out, IdError error) { return out << error.text(); }

std::ostream& operator<<(std::ostream& out, const EntityId& id) { return out << id.value(); }

}  // namespace qm_core
