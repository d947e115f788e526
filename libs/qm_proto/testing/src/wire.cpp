/*
 * Writes the world's binary messages with a bit writer, and supplies sample values and bit-exact
 * comparisons for checking what a decoder returns. The order and width of the write calls are the
 * wire layout, so moving a call or changing a width changes the format. Flag bits announce
 * optional blocks and must come before the data they govern. Pushes and kicks are padded to a
 * whole byte, while a snapshot runs its header, entity count, own state and entities together
 * without padding between them. Values are not checked for range, so callers choose ones that fit
 * their fields.
 */
#include "qm_proto/testing/wire.hpp"

#include <array>
#include <bit>

namespace qm_proto::testing {

Bytes server_hello(const wire::frame::ServerHello& h) {
    BitWriter w;
    w.write(h.schema, 16);
    w.write(h.tick_hz, 16);
    w.write(h.clock_rate, 16);
    w.write(h.clock_tick, 32);
    w.write(h.slot_bits, 8);
    w.write(h.characters, 16);
    w.write(h.radius_m, 16);
    w.write(h.field8, 16);
    w.write(h.field9, 8);
    w.write(h.entity, 64);
    // The fields before this add up to 208 bits, so the raw bytes start on a byte boundary, at
    // byte 26. The fields after them are whole bytes too, which is why a hello needs no padding.
    w.write_bytes(h.session_id);
    w.write_bytes(h.resume_secret);
    w.write(h.field13, 16);
    w.write(h.intents_received, 32);
    w.write(h.field15, 32);
    return w.take();
}

wire::frame::ServerHello sample_hello(std::uint8_t slot_bits) {
    wire::frame::ServerHello h;
    h.schema = 35;
    h.tick_hz = 20;
    h.clock_rate = 4096;
    h.clock_tick = 1000;
    h.slot_bits = slot_bits;
    h.characters = 12;
    h.radius_m = 160;
    h.field8 = 0x0808;
    h.field9 = 9;
    // Eight different bytes, so a mistake in byte order can't go unnoticed.
    h.entity = 0x0102030405060708;
    for (std::size_t i = 0; i < h.session_id.size(); ++i) h.session_id[i] = static_cast<std::uint8_t>(0xa0 + i);
    for (std::size_t i = 0; i < h.resume_secret.size(); ++i) h.resume_secret[i] = static_cast<std::uint8_t>(i * 7);
    h.field13 = 0x1313;
    h.intents_received = 4;
    h.field15 = 0x15151515;
    return h;
}

namespace {

// Whether the value fits a two's-complement field of the given width, which must be at least 1.
// For 8 bits half is 128, so -128 to 127 fit and 128 does not.
bool fits_signed(std::int64_t value, std::uint32_t bits) {
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    return value >= -half && value < half;
}

void pad(BitWriter& w) {
    // The offset counts the bits already used in the current byte: at 3, five zero bits complete
    // it. At 0 nothing is written, since a full byte of zeros would shift what follows.
    if (w.offset() != 0) w.write(0, 8 - w.offset());
}

}  // namespace

void write_push(BitWriter& w, const wire::schema::LitterPush& p, std::optional<std::uint8_t> relative_back) {
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < 25; ++i) {
        // Bit i of the mask says whether cell i has an amount. Only those amounts follow, in
        // rising cell order, so a reader needs the mask to place them. Amounts in cells 0, 12 and
        // 24 take 25 mask bits and three times 11 bits.
        if (p.amounts[i] != 0) mask |= 1u << i;
    }
    w.write(mask, 25);
    for (std::uint32_t i = 0; i < 25; ++i) {
        if (p.amounts[i] != 0) w.write(p.amounts[i], 11);
    }
    // The flag travels as a bit of its own, so the id is measured and written without it.
    // 16,777,215 still fits the 24-bit form; one more takes the 63-bit form.
    const std::uint64_t id = p.mover & ~wire::schema::LitterPush::kMoverFlag;
    const bool long_id = id >= (1u << 24);
    w.write_bool((p.mover & wire::schema::LitterPush::kMoverFlag) != 0);
    w.write_bool(long_id);
    w.write(id, long_id ? 63 : 24);
    // One bit sets the width of both offsets, so a single offset of 128 makes both 32 bits wide.
    // In the narrow form, -3 goes out as 0xfd, which relies on the writer keeping just the low
    // bits of the cast value.
    const bool wide = !fits_signed(p.offset_x, 8) || !fits_signed(p.offset_z, 8);
    w.write_bool(wide);
    w.write(static_cast<std::uint32_t>(p.offset_x), wide ? 32 : 8);
    w.write(static_cast<std::uint32_t>(p.offset_z), wide ? 32 : 8);
    w.write(p.w, 16);
    w.write(p.h, 3);
    w.write(p.strength, 8);
    w.write_bool(!relative_back);
    // The relative form sends the caller's distance and leaves p.tick out; nothing here checks
    // that the two agree.
    if (relative_back) {
        w.write(*relative_back, 8);
    } else {
        w.write(p.tick, 32);
    }
    w.write(p.follow_count, 8);
    if (p.follow_count != 0) {
        w.write(p.follow_kind, 3);
        w.write_bool(true);
        w.write(p.follow_tick, 32);
    }
    pad(w);
}

wire::schema::LitterPush sample_push() {
    wire::schema::LitterPush p;
    p.amounts[0] = 1;
    // The largest amount that 11 bits can hold. Together with the first and last cell in use, it
    // covers the edges of both the mask and the amounts.
    p.amounts[12] = 2047;
    p.amounts[24] = 300;
    p.mover = 0x123456;
    p.offset_x = -3;
    p.offset_z = 100;
    p.w = 0xbeef;
    p.h = 5;
    p.strength = 200;
    p.tick = 77'000;
    // Two ticks after the push. write_push does not send this member, so it matters only when
    // whole records are compared.
    p.tick_after = 77'002;
    return p;
}

namespace {

// The leading bits of a kick form, then the fields both forms begin with.
template <class Kick>
void write_kick_head(BitWriter& w, bool counted, const Kick& k) {
    // Both forms open with a 0 bit, and the next bit tells counted from single. With the two
    // flags, cell, value and amount, the head is 31 bits long.
    w.write_bool(false);
    w.write_bool(counted);
    w.write_bool(k.flag_a);
    w.write_bool(k.flag_b);
    w.write(k.cell, 16);
    w.write(k.value, 3);
    w.write(k.amount, 8);
}

}  // namespace

void write_kick(BitWriter& w, const wire::schema::CountedKick& k) {
    write_kick_head(w, true, k);
    w.write_bool(k.flag_c);
    if (k.full_tick) {
        // All ones in the 14-bit field announces a full tick in the next 32 bits. A short tick
        // must therefore stay below 16,383, or a reader would take it for this marker. From a byte
        // boundary, the short form fills 46 bits and is padded to 6 bytes; the full form fills 78
        // and is padded to 10.
        w.write(0x3fff, 14);
        w.write(k.tick, 32);
    } else {
        w.write(k.tick, 14);
    }
    pad(w);
}

void write_kick(BitWriter& w, const wire::schema::SingleKick& k) {
    write_kick_head(w, false, k);
    w.write(k.extra, 8);
    // With the head and the extra byte, this bit completes 40 bits, so a kick that starts on a
    // byte boundary needs no padding, with or without its tick.
    w.write_bool(k.tick.has_value());
    if (k.tick) w.write(*k.tick, 32);
    pad(w);
}

Bytes written(const std::function<void(BitWriter&)>& write) {
    BitWriter w;
    write(w);
    return w.take();
}

wire::datagram::SnapshotHeader slice_header(std::uint16_t sequence, std::uint32_t tick,
                                            std::optional<std::uint16_t> basis) {
    wire::datagram::SnapshotHeader h;
    h.sequence = sequence;
    h.tick = tick;
    h.part_count = 1;
    h.h5 = 1;
    h.has_basis = basis.has_value();
    // The basis field is written even when no basis is given, so it needs a value; has_basis tells
    // a reader whether it counts.
    h.basis = basis.value_or(0);
    return h;
}

void write_snapshot_header(BitWriter& w, const wire::datagram::SnapshotHeader& h) {
    w.write(wire::datagram::kSnapshot, 8);
    w.write(h.sequence, 16);
    w.write(h.tick, 32);
    // The index takes the low four bits and the count minus one the high four, which is how 16
    // parts fit. Index 2 of 5 parts gives 2 | 4 << 4, or 66. An index above 15 would spill into
    // the count.
    w.write(h.part_index | ((h.part_count - 1) << 4), 8);
    w.write(h.h5, 16);
    w.write((h.has_basis ? 1u : 0u) | (h.flag_b ? 2u : 0u), 8);
    w.write(h.basis, 16);
    w.write(static_cast<std::uint8_t>(h.h8), 8);
}

namespace {

// Two tag bits name the one timer that is sent: 0 rolling, 1 cooling down, 2 buffered. At most one
// timer may be running, as the movement state's validity check demands; with more, only the first
// in this order would be written. The direction is sent only while rolling.
void write_roll(BitWriter& w, const qm_proto::world::RollState& r) {
    if (r.ticks_left != 0) {
        w.write(0, 2);
        w.write(r.ticks_left, 8);
        w.write(r.direction, 16);
    } else if (r.cooldown_left != 0) {
        w.write(1, 2);
        w.write(r.cooldown_left, 8);
    } else {
        w.write(2, 2);
        w.write(r.buffer_left, 8);
    }
}

// Sends the float's exact bit pattern, so -0.0 and NaN payloads are kept.
void write_float(BitWriter& w, float v) { w.write(std::bit_cast<std::uint32_t>(v), 32); }

void write_movement(BitWriter& w, const wire::schema::EntityState& s) {
    // The mode uses the low three bits and 8 marks a roll, so mode 1 while rolling is written as
    // 9. A mode above 7 would collide with that mark. Without a roll, neither the ticks nor the
    // direction is sent.
    w.write(s.mode | (s.roll_ticks != 0 ? 8u : 0u), 4);
    if (s.roll_ticks != 0) {
        w.write(s.roll_ticks, 8);
        w.write(s.roll_direction, 10);
    }
    w.write_bool(s.mount != 0);
    if (s.mount != 0) w.write(s.mount, 16);
    w.write_bool(s.platform.has_value());
    if (s.platform) w.write(*s.platform, 64);
}

void write_linked(BitWriter& w, const wire::schema::EntityState& s, std::uint8_t slot_bits) {
    w.write_bool(s.linked_slot.has_value());
    if (s.linked_slot) w.write(*s.linked_slot, slot_bits);
    w.write(s.linked_a, 8);
    w.write(s.linked_b, 8);
}

// Covers exactly the members that write_movement sends as one block. A member added there but not
// here could change without a delta reporting it.
bool same_movement(const wire::schema::EntityState& a, const wire::schema::EntityState& b) {
    return a.mode == b.mode && a.roll_ticks == b.roll_ticks && a.roll_direction == b.roll_direction &&
           a.mount == b.mount && a.platform == b.platform;
}

bool same_linked(const wire::schema::EntityState& a, const wire::schema::EntityState& b) {
    return a.linked_slot == b.linked_slot && a.linked_a == b.linked_a && a.linked_b == b.linked_b;
}

}  // namespace

// Two tag bits choose the form: 0 for no state, 1 for a hash, 2 for the full movement state.
void write_own(BitWriter& w, const wire::schema::Own& own) {
    if (const auto* hash = std::get_if<wire::schema::OwnStateHash>(&own.value)) {
        w.write(1, 2);
        w.write(hash->value, 32);
        return;
    }
    const auto* full = std::get_if<wire::schema::OwnMoveState>(&own.value);
    if (full == nullptr) {
        w.write(0, 2);
        return;
    }
    const auto& s = full->state;
    w.write(2, 2);
    w.write_bool(full->mount != 0);
    if (full->mount != 0) w.write(full->mount, 16);
    write_float(w, s.position.x);
    write_float(w, s.position.y);
    write_float(w, s.position.z);
    write_float(w, s.vertical_speed);
    write_float(w, s.slide_velocity.x);
    write_float(w, s.slide_velocity.z);
    w.write_bool(s.grounded);
    w.write(static_cast<std::uint8_t>(s.mode), 3);
    const auto& r = s.roll;
    // An idle roll costs one bit. Without this test, write_roll would send its buffered form with
    // a value of 0.
    const bool rolling = r.ticks_left != 0 || r.cooldown_left != 0 || r.buffer_left != 0;
    w.write_bool(rolling);
    if (rolling) write_roll(w, r);
    w.write_bool(s.platform.has_value());
    if (s.platform) w.write(*s.platform, 64);
}

void write_entity_key(BitWriter& w, const wire::schema::EntityState& s, std::uint8_t slot_bits) {
    // Coordinates are cut to 24, 24 and 18 bits. As signed numbers, x and z reach from -8,388,608
    // to 8,388,607 and y from -131,072 to 131,071; anything beyond wraps.
    w.write(static_cast<std::uint32_t>(s.x), 24);
    w.write(static_cast<std::uint32_t>(s.z), 24);
    w.write(static_cast<std::uint32_t>(s.y), 18);
    w.write(s.heading, 10);
    write_movement(w, s);
    // A key has no baseline, so the linked block is measured against a default state and left out
    // when equal to it.
    const bool linked = !same_linked(s, wire::schema::EntityState{});
    w.write_bool(linked);
    if (linked) write_linked(w, s, slot_bits);
}

void write_entity_delta(BitWriter& w, const wire::schema::EntityState& s, const wire::schema::EntityState& base,
                        std::uint8_t slot_bits) {
    // Widened before subtracting, because the difference of two 32-bit coordinates can overflow 32
    // bits.
    const std::int64_t dx = std::int64_t{s.x} - base.x;
    const std::int64_t dz = std::int64_t{s.z} - base.z;
    const std::int64_t dy = std::int64_t{s.y} - base.y;
    const bool moved = dx != 0 || dz != 0 || dy != 0;
    w.write_bool(moved);
    if (moved) {
        // Starts at 3, the full-position form, and takes the first width that holds all three
        // differences. From sample seed 0 to seed 1 they are 37, -11 and 1: 6 bits end at 31, so
        // the 8-bit form is chosen, selector 1.
        std::uint32_t selector = 3;
        for (std::uint32_t i = 0; i < 3; ++i) {
            const std::uint32_t width = std::array<std::uint32_t, 3>{6, 8, 12}[i];
            if (fits_signed(dx, width) && fits_signed(dz, width) && fits_signed(dy, width)) {
                selector = i;
                break;
            }
        }
        w.write(selector, 2);
        if (selector == 3) {
            w.write(static_cast<std::uint32_t>(s.x), 24);
            w.write(static_cast<std::uint32_t>(s.z), 24);
            w.write(static_cast<std::uint32_t>(s.y), 18);
        } else {
            const std::uint32_t width = std::array<std::uint32_t, 3>{6, 8, 12}[selector];
            w.write(static_cast<std::uint64_t>(dx), width);
            w.write(static_cast<std::uint64_t>(dz), width);
            // Height has a presence bit of its own, so movement on level ground doesn't pay for a
            // zero difference. The full form above has no such bit.
            w.write_bool(dy != 0);
            if (dy != 0) w.write(static_cast<std::uint64_t>(dy), width);
        }
    }
    w.write_bool(s.heading != base.heading);
    if (s.heading != base.heading) w.write(s.heading, 10);
    const bool movement = !same_movement(s, base);
    w.write_bool(movement);
    if (movement) write_movement(w, s);
    const bool linked = !same_linked(s, base);
    w.write_bool(linked);
    if (linked) write_linked(w, s, slot_bits);
}

Bytes snapshot(const wire::datagram::SnapshotHeader& h, const wire::schema::Own& own,
               std::span<const SliceEntity> entities, std::uint8_t slot_bits) {
    BitWriter w;
    write_snapshot_header(w, h);
    // Eight bits hold the count, so at most 255 entities can be announced. The header before it is
    // 14 whole bytes.
    w.write(entities.size(), 8);
    write_own(w, own);
    for (const SliceEntity& e : entities) {
        // A reader must use the same slot width as here, since everything after the slot would
        // otherwise be read from the wrong bit.
        w.write(e.slot, slot_bits);
        w.write_bool(e.baseline.has_value());
        if (e.baseline) {
            write_entity_delta(w, e.state, *e.baseline, slot_bits);
        } else {
            write_entity_key(w, e.state, slot_bits);
        }
    }
    return w.take();
}

world::MoveState sample_move_state() {
    world::MoveState s;
    s.position = {1.5f, -2.25f, 100.0f};
    s.vertical_speed = -9.75f;
    s.grounded = true;
    s.mode = world::Mode::Swim;
    s.slide_velocity = {0.125f, -0.0f};
    s.platform = 0x0000000100abcdef;
    // Only the cooldown runs and the direction stays 0, as the validity check requires.
    s.roll.cooldown_left = 4;
    return s;
}

// Stricter than equal_states: comparing bit patterns catches a lost sign on a zero and lets
// identical NaNs match.
bool same_bits(const world::MoveState& a, const world::MoveState& b) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    return bits(a.position.x) == bits(b.position.x) && bits(a.position.y) == bits(b.position.y) &&
           bits(a.position.z) == bits(b.position.z) && bits(a.vertical_speed) == bits(b.vertical_speed) &&
           a.grounded == b.grounded && a.mode == b.mode && bits(a.slide_velocity.x) == bits(b.slide_velocity.x) &&
           bits(a.slide_velocity.z) == bits(b.slide_velocity.z) && a.platform == b.platform &&
           a.roll.ticks_left == b.roll.ticks_left && a.roll.direction == b.roll.direction &&
           a.roll.cooldown_left == b.roll.cooldown_left && a.roll.buffer_left == b.roll.buffer_left;
}

bool same_own(const wire::schema::Own& a, const wire::schema::Own& b) {
    // Equal indexes make the std::get calls below safe from throwing; past them, two states that
    // are neither hash nor movement are equal.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* hash = std::get_if<wire::schema::OwnStateHash>(&a.value)) {
        return *hash == std::get<wire::schema::OwnStateHash>(b.value);
    }
    if (const auto* full = std::get_if<wire::schema::OwnMoveState>(&a.value)) {
        const auto& other = std::get<wire::schema::OwnMoveState>(b.value);
        return full->mount == other.mount && same_bits(full->state, other.state);
    }
    return true;
}

wire::schema::EntityState sample_entity_state(std::int32_t seed) {
    wire::schema::EntityState s;
    // The seed shifts position and heading while the other blocks stay equal, which suits short
    // deltas. Seeds from -10,502 to 231,071 keep every coordinate within its key field.
    s.x = -8'000'000 + seed * 37;
    s.z = 4'000'000 - seed * 11;
    s.y = -100'000 + seed;
    s.heading = static_cast<std::uint16_t>((700 + seed) & 0x3ff);
    s.mode = 1;
    s.roll_ticks = 3;
    s.roll_direction = 0x3ff;
    s.mount = 0x0102;
    s.platform = 0xfedcba9876543210;
    s.linked_slot = 5;
    s.linked_a = 6;
    s.linked_b = 7;
    return s;
}

}  // namespace qm_proto::testing
