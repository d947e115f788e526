// Replicated entity states as snapshot slices carry them: a key state in full,
// or a delta against a baseline state the client has acknowledged.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "qm_proto/wire/bits.hpp"
#include "qm_proto/world.hpp"

namespace qm_proto::wire::schema {

struct EntityState {
    // Position: x and z in a 24-bit, y in an 18-bit signed range.
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int32_t y = 0;
    std::uint16_t heading = 0;  // 10 bits
    std::uint8_t mode = 0;      // movement mode 0 to 4
    std::uint8_t roll_ticks = 0;
    std::uint16_t roll_direction = 0;  // 10 bits
    std::uint16_t mount = 0;
    std::optional<std::uint64_t> platform;
    std::optional<std::uint16_t> linked_slot;
    std::uint8_t linked_a = 0;
    std::uint8_t linked_b = 0;

    static constexpr std::int32_t kMinXZ = -(1 << 23);
    static constexpr std::int32_t kMaxXZ = (1 << 23) - 1;
    static constexpr std::int32_t kMinY = -(1 << 17);
    static constexpr std::int32_t kMaxY = (1 << 17) - 1;

    // A key state without a baseline, or a delta from a copy of `baseline`.
    static bits::Wire<EntityState> decode(bits::BitReader& in, const EntityState* baseline, std::uint8_t slot_bits);

    friend bool operator==(const EntityState&, const EntityState&) = default;
};

inline constexpr std::uint8_t kMaxMovementMode = 4;

// The player's own movement state in a snapshot slice: nothing, only the
// world's mounted state hash of it, or the state in full with the mount code
// (0 for none).
struct OwnStateHash {
    std::uint32_t value = 0;
    friend bool operator==(const OwnStateHash&, const OwnStateHash&) = default;
};
struct OwnMoveState {
    world::MoveState state;
    std::uint16_t mount = 0;
};

struct Own {
    std::variant<std::monostate, OwnStateHash, OwnMoveState> value;

    static bits::Wire<Own> decode(bits::BitReader& in);
};

}  // namespace qm_proto::wire::schema
