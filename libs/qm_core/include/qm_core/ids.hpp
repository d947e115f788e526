// Small value types that name things in the world and in the content pack.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string_view>

namespace qm_core {

// One square world tile of 512 m (51,200 cm) a side. Ordered by x, then z:
// lists of tiles are drawn and merged in that order.
struct TileKey {
    std::int32_t x = 0;
    std::int32_t z = 0;

    static constexpr std::int64_t kCentimetres = 51'200;

    // The tile holding a position given in whole centimetres (floor division,
    // so -1 cm lies in tile -1); none when the tile index does not fit in i32.
    static std::optional<TileKey> from_centimetres(std::int64_t x_cm, std::int64_t z_cm);

    friend constexpr auto operator<=>(const TileKey&, const TileKey&) = default;
};

// Prints the debug form used in trace lines: "TileKey { x: 3, z: -2 }".
std::ostream& operator<<(std::ostream& out, const TileKey& key);

// The error of making an entity id.
class IdError {
public:
    enum class Kind : std::uint8_t { kPayloadOutOfRange, kExhausted };

    constexpr explicit IdError(Kind kind) : kind_(kind) {}
    constexpr Kind kind() const { return kind_; }
    std::string_view text() const;

    friend constexpr bool operator==(IdError, IdError) = default;

private:
    Kind kind_;
};

std::ostream& operator<<(std::ostream& out, IdError error);

// One entity of the live world: always in 1..=2^63-1. Ordered as the plain
// number; it breaks ties in per-frame sorted lists.
class EntityId {
public:
    static constexpr std::uint64_t kMax = (std::uint64_t{1} << 63) - 1;

    static constexpr std::expected<EntityId, IdError> from_u64(std::uint64_t payload) {
        if (payload == 0 || payload > kMax) return std::unexpected(IdError(IdError::Kind::kPayloadOutOfRange));
        return EntityId(payload);
    }

    constexpr std::uint64_t value() const { return value_; }

    friend constexpr auto operator<=>(const EntityId&, const EntityId&) = default;

private:
    constexpr explicit EntityId(std::uint64_t value) : value_(value) {}
    std::uint64_t value_;
};

std::ostream& operator<<(std::ostream& out, const EntityId& id);

// The 32 bytes naming one content release; equal when every byte is equal.
struct ContentStamp {
    std::array<std::uint8_t, 32> bytes{};

    friend constexpr bool operator==(const ContentStamp&, const ContentStamp&) = default;
};

}  // namespace qm_core
