/*
 * Reads entity states and the receiver's own move state from a bit stream. An entity is read
 * either whole or as changes to a baseline, where a flag before each group of fields tells whether
 * it was sent. Failed checks are recorded in the shared Fields object and reading goes on, so a
 * returned state counts only once finish() or the caller has looked at that error.
 */
#include "qm_proto/wire/entity.hpp"

#include <bit>

#include "entity_readers.hpp"

namespace qm_proto::wire::schema {

namespace {

// Indexed by the 2-bit selector, whose fourth value means an absolute position. As signed deltas,
// the widths reach -32 to 31, -128 to 127 and -2048 to 2047.
constexpr std::uint32_t kDeltaWidths[3] = {6, 8, 12};
constexpr std::uint8_t kAbsolutePosition = 3;
constexpr char kInvalidRollState[] = "invalid roll state";

// Sets every movement field, clearing those not sent, so that a roll, mount or platform from the
// baseline does not outlive an update. In the 4-bit head, 0b1010 means mode 2 with a roll
// following.
void read_movement(Fields& in, EntityState& s) {
    const std::uint8_t head = static_cast<std::uint8_t>(in.bits(4));
    s.mode = head & 7;
    in.check(s.mode <= kMaxMovementMode, detail::kUnknownMovementMode);
    if ((head & 8) != 0) {
        s.roll_ticks = in.u8();
        in.check(s.roll_ticks != 0, "zero roll ticks");
        s.roll_direction = static_cast<std::uint16_t>(in.bits(10));
    } else {
        s.roll_ticks = 0;
        s.roll_direction = 0;
    }
    s.mount = 0;
    if (in.flag()) {
        s.mount = in.u16();
        in.check(s.mount != 0, detail::kZeroMountCode);
    }
    s.platform.reset();
    if (in.flag()) s.platform = in.u64();
}

void read_linked(Fields& in, EntityState& s, std::uint8_t slot_bits) {
    // Cleared before the flag is read, since s may be a copy of the baseline and still hold its
    // old link.
    s.linked_slot.reset();
    if (in.flag()) s.linked_slot = static_cast<std::uint16_t>(in.bits(slot_bits));
    s.linked_a = in.u8();
    s.linked_b = in.u8();
}

void read_absolute_position(Fields& in, EntityState& s) {
    // The wire order is x, z, y, and y is narrower: 24 signed bits for the first two, 18 for the
    // last.
    s.x = static_cast<std::int32_t>(in.signed_bits(24));
    s.z = static_cast<std::int32_t>(in.signed_bits(24));
    s.y = static_cast<std::int32_t>(in.signed_bits(18));
}

// The baseline's coordinate moved by a signed delta, which must stay in range.
std::int32_t moved(Fields& in, std::int32_t from, std::int64_t delta, std::int32_t min, std::int32_t max) {
    // The sum is taken in 64 bits so that it cannot wrap before the range test; a refused delta
    // leaves the coordinate as it was.
    const std::int64_t to = std::int64_t{from} + delta;
    if (!in.check(to >= min && to <= max, "position delta out of range")) return from;
    return static_cast<std::int32_t>(to);
}

// Reads one of three exclusive forms (rolling, cooling down or buffered) and leaves the other
// counters at their defaults. A zero counter is refused, because a state without a roll is sent as
// a cleared flag in read_own_state.
world::RollState read_roll(Fields& in) {
    world::RollState roll;
    switch (in.bits(2)) {
        case 0:
            roll.ticks_left = in.u8();
            roll.direction = in.u16();
            in.check(roll.ticks_left != 0, kInvalidRollState);
            break;
        case 1:
            roll.cooldown_left = in.u8();
            in.check(roll.cooldown_left != 0, kInvalidRollState);
            break;
        case 2:
            roll.buffer_left = in.u8();
            in.check(roll.buffer_left != 0, kInvalidRollState);
            break;
        default: in.fail("unknown roll state"); break;
    }
    return roll;
}

float read_f32(Fields& in) { return std::bit_cast<float>(in.u32()); }

OwnMoveState read_own_state(Fields& in) {
    OwnMoveState own;
    world::MoveState& s = own.state;
    if (in.flag()) {
        own.mount = in.u16();
        in.check(own.mount != 0, detail::kZeroMountCode);
    }
    s.position.x = read_f32(in);
    s.position.y = read_f32(in);
    s.position.z = read_f32(in);
    s.vertical_speed = read_f32(in);
    s.slide_velocity.x = read_f32(in);
    s.slide_velocity.z = read_f32(in);
    s.grounded = in.flag();
    const std::uint8_t mode = static_cast<std::uint8_t>(in.bits(3));
    in.check(mode <= kMaxMovementMode, detail::kUnknownMovementMode);
    s.mode = static_cast<world::Mode>(mode);
    if (in.flag()) s.roll = read_roll(in);
    if (in.flag()) s.platform = in.u64();
    // The floats are raw bit patterns from the wire, so NaN or infinity can arrive; the state is
    // tested once, after its last field.
    in.check(world::is_valid(s), "own state is not finite");
    return own;
}

}  // namespace

namespace detail {

Own read_own(Fields& in) {
    switch (in.bits(2)) {
        // Form 0 carries nothing, form 1 a 32-bit hash and form 2 the full state.
        case 0: return Own{};
        case 1: return Own{OwnStateHash{in.u32()}};
        case 2: return Own{read_own_state(in)};
        default: in.fail("unknown own-state form"); return Own{};
    }
}

EntityState read_entity_state(Fields& in, const EntityState* baseline, std::uint8_t slot_bits) {
    if (baseline == nullptr) {
        EntityState s;
        // With no baseline, position, heading and movement have no presence flags; only the link
        // group is optional.
        read_absolute_position(in, s);
        s.heading = static_cast<std::uint16_t>(in.bits(10));
        read_movement(in, s);
        if (in.flag()) read_linked(in, s, slot_bits);
        return s;
    }
    // Starting from a copy lets groups whose flag is 0 keep the baseline's values.
    EntityState s = *baseline;
    if (in.flag()) {
        const std::uint8_t selector = static_cast<std::uint8_t>(in.bits(2));
        if (selector == kAbsolutePosition) {
            read_absolute_position(in, s);
        } else {
            const std::uint32_t width = kDeltaWidths[selector];
            s.x = moved(in, s.x, in.signed_bits(width), EntityState::kMinXZ, EntityState::kMaxXZ);
            s.z = moved(in, s.z, in.signed_bits(width), EntityState::kMinXZ, EntityState::kMaxXZ);
            // Height has a flag of its own inside the delta form, so level movement costs one bit
            // here instead of a full delta.
            if (in.flag()) s.y = moved(in, s.y, in.signed_bits(width), EntityState::kMinY, EntityState::kMaxY);
        }
    }
    if (in.flag()) s.heading = static_cast<std::uint16_t>(in.bits(10));
    if (in.flag()) read_movement(in, s);
    if (in.flag()) read_linked(in, s, slot_bits);
    return s;
}

}  // namespace detail

bits::Wire<Own> Own::decode(bits::BitReader& reader) {
    Fields in(reader);
    Own own = detail::read_own(in);
    return in.finish(std::move(own));
}

bits::Wire<EntityState> EntityState::decode(bits::BitReader& reader, const EntityState* baseline,
                                            std::uint8_t slot_bits) {
    Fields in(reader);
    EntityState s = detail::read_entity_state(in, baseline, slot_bits);
    return in.finish(std::move(s));
}

}  // namespace qm_proto::wire::schema
