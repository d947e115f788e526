/*
 * Checks the binary layouts of entity states, a player's own state and the snapshot and input
 * headers, bit by bit. Bytes come from the testing writers or from hand-written fields, pass
 * through a decoder, and are compared with the starting value or an expected error text. An entity
 * state is read either whole, as a key state, or as a delta that needs the baseline it was written
 * against. Hand-written fields appear where a writer working from a valid state would not produce
 * the faulty bits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/datagram.hpp"
#include "qm_proto/wire/entity.hpp"

namespace qm_proto::wire::schema {
namespace {

using bits::BitReader;
using bits::BitWriter;
using bits::Bytes;

// The width of a linked slot on the wire. Writer and decoder must be given the same number, or the
// bits after the slot would be misread.
constexpr std::uint8_t kSlotBits = 10;

Bytes payload(const std::function<void(BitWriter&)>& write) { return testing::written(write); }

// A null baseline reads a key state, any other a delta. Up to seven leftover bits pass as padding,
// but a whole unread byte becomes an error, so a decoder that stops early cannot go unnoticed.
bits::Wire<EntityState> decode_state(const Bytes& bytes, const EntityState* baseline) {
    BitReader in(bytes);
    auto state = EntityState::decode(in, baseline, kSlotBits);
    if (state && in.remaining_bits() >= 8) return std::unexpected(bits::WireError("left bytes unread"));
    return state;
}

std::string_view error_of(const bits::Wire<EntityState>& s) { return s ? "ok" : s.error().text(); }

TEST(EntityState, KeyStateFieldsInWireOrder) {
    // x 1, z -1, y 2, heading 3; walk without roll, mount or platform; no
    // linked block: 83 bits.
    const Bytes bytes = payload([](BitWriter& w) {
        // The 83 bits take 11 bytes and leave five bits of padding. Minus one is sent as 0xffffff,
        // its 24-bit two's complement, and the decoder has to extend the sign.
        w.write(1, 24);
        w.write(0xffffff, 24);
        w.write(2, 18);
        w.write(3, 10);
        w.write(0, 4);
        w.write(0, 1);
        w.write(0, 1);
        w.write(0, 1);
    });
    ASSERT_EQ(bytes.size(), 11u);
    EntityState expected;
    expected.x = 1;
    expected.z = -1;
    expected.y = 2;
    expected.heading = 3;
    EXPECT_EQ(decode_state(bytes, nullptr).value(), expected);
}

// Covers both ends of the position ranges, a heading with all ten bits set, and 4, the highest
// movement mode the decoder accepts.
TEST(EntityState, KeyStatesRoundTripAtTheEdgesOfTheirRanges) {
    EntityState low = testing::sample_entity_state();
    low.x = EntityState::kMinXZ;
    low.z = EntityState::kMinXZ;
    low.y = EntityState::kMinY;
    EntityState high = low;
    high.x = EntityState::kMaxXZ;
    high.z = EntityState::kMaxXZ;
    high.y = EntityState::kMaxY;
    high.heading = 0x3ff;
    high.mode = 4;
    high.linked_slot = 0x3fe;
    EntityState plain;
    plain.linked_a = 1;  // a linked block without a slot
    for (const EntityState& s : {low, high, plain, EntityState{}}) {
        const Bytes bytes = payload([&](BitWriter& w) { testing::write_entity_key(w, s, kSlotBits); });
        EXPECT_EQ(decode_state(bytes, nullptr).value(), s);
    }
}

// A position change costs one flag, two bits for the form, then x and z at the chosen width, then
// a flag for y and y itself if it changed. The narrowest form that holds every component wins: 31
// still fits 6 bits, 127 fits 8 and 2047 fits 12, but 2048 forces the absolute form, which has no
// y flag. The closing 3 are one-bit flags for the rest of the state, so an unchanged entity takes
// 4 bits.
TEST(EntityState, DeltasUseEachWidthAndKeepWhatTheyLeaveOut) {
    const EntityState base = testing::sample_entity_state();
    struct Case {
        const char* name;
        std::int32_t dx, dz, dy;
        std::size_t bits;  // of the whole delta
    };
    const Case cases[] = {
        {"unchanged", 0, 0, 0, 4},
        {"6-bit", -32, 31, 0, 1 + 2 + 6 + 6 + 1 + 3},
        {"6-bit with y", 1, 0, -32, 1 + 2 + 6 + 6 + 1 + 6 + 3},
        {"8-bit", 127, -128, 0, 1 + 2 + 8 + 8 + 1 + 3},
        {"12-bit", 2047, 0, -2048, 1 + 2 + 12 + 12 + 1 + 12 + 3},
        {"absolute", 2048, 0, 0, 1 + 2 + 24 + 24 + 18 + 3},
    };
    for (const Case& c : cases) {
        EntityState s = base;
        s.x += c.dx;
        s.z += c.dz;
        s.y += c.dy;
        BitWriter w;
        testing::write_entity_delta(w, s, base, kSlotBits);
        // Counts the bits actually written: 25 bits fill 4 bytes with offset 1, and 32 - 7 = 25.
        // An offset of 0 means the last byte is full and nothing is subtracted.
        EXPECT_EQ(w.bytes().size() * 8 - (w.offset() ? 8 - w.offset() : 0), c.bits) << c.name;
        EXPECT_EQ(decode_state(w.take(), &base).value(), s) << c.name;
    }
}

// A cleared value has to travel as a value. Without that, an absent platform or slot would look
// like "unchanged" and the baseline's would come back.
TEST(EntityState, DeltaBlocksReplaceTheBaselinesValues) {
    const EntityState base = testing::sample_entity_state();
    EntityState s = base;
    s.heading = 1;
    s.mode = 2;
    s.roll_ticks = 0;
    s.roll_direction = 0;
    s.mount = 0;
    s.platform.reset();
    s.linked_slot.reset();
    s.linked_a = 0;
    const Bytes bytes = payload([&](BitWriter& w) { testing::write_entity_delta(w, s, base, kSlotBits); });
    EXPECT_EQ(decode_state(bytes, &base).value(), s);
}

TEST(EntityState, DeltaOutOfItsRangeIsRefused) {
    struct Case {
        const char* name;
        std::int32_t x, y, dx, dy;
    };
    // The writer sends these deltas without a range check, so the decoder must test the sum of
    // baseline and delta. Every step fits a relative form, the last one being the lowest 12-bit
    // value.
    const Case cases[] = {
        {"x above", EntityState::kMaxXZ, 0, 1, 0},
        {"x below", EntityState::kMinXZ, 0, -1, 0},
        {"y above", 0, EntityState::kMaxY, 0, 5},
        {"y below", 0, EntityState::kMinY, 0, -2048},
    };
    for (const Case& c : cases) {
        EntityState base;
        base.x = c.x;
        base.y = c.y;
        EntityState s = base;
        s.x += c.dx;
        s.y += c.dy;
        const Bytes bytes = payload([&](BitWriter& w) { testing::write_entity_delta(w, s, base, kSlotBits); });
        EXPECT_EQ(error_of(decode_state(bytes, &base)), "position delta out of range") << c.name;
    }
}

TEST(EntityState, MovementBlockChecks) {
    // A key state's position and heading, then a hand-written movement block.
    const auto with_movement = [](const std::function<void(BitWriter&)>& block) {
        return payload([&](BitWriter& w) {
            // The position and heading are 76 zero bits, written in two calls. The single bit
            // after the block says that no linked block follows.
            w.write(0, 24 + 24);
            w.write(0, 18 + 10);
            block(w);
            w.write(0, 1);
        });
    };
    // The four bits hold the mode in the lower three and the roll flag in bit 3. The two zero bits
    // after them are the mount and platform flags.
    EXPECT_EQ(error_of(decode_state(with_movement([](BitWriter& w) { w.write(4, 4), w.write(0, 2); }), nullptr)), "ok");
    for (unsigned mode = 5; mode < 8; ++mode) {
        EXPECT_EQ(error_of(decode_state(with_movement([&](BitWriter& w) { w.write(mode, 4), w.write(0, 2); }), nullptr)),
                  "unknown movement mode");
    }
    // 8 | 1 is mode 1 with the roll flag set, followed by 8 bits of ticks and 10 of direction.
    // Zero ticks are refused, since a state without a roll is sent with the flag clear.
    EXPECT_EQ(error_of(decode_state(with_movement([](BitWriter& w) {
                  w.write(8 | 1, 4), w.write(0, 8), w.write(5, 10), w.write(0, 2);
              }), nullptr)),
              "zero roll ticks");
    // The mount flag is set but the 16-bit code is 0. No mount is sent as a clear flag, so a zero
    // code here has no meaning.
    EXPECT_EQ(error_of(decode_state(with_movement([](BitWriter& w) {
                  w.write(0, 4), w.write(1, 1), w.write(0, 16), w.write(0, 1);
              }), nullptr)),
              "zero mount code");
}

Bytes own_bytes(const Own& own) {
    return payload([&](BitWriter& w) { testing::write_own(w, own); });
}

bits::Wire<Own> decode_own(const Bytes& bytes) {
    BitReader in(bytes);
    return Own::decode(in);
}

using testing::sample_move_state;

// Two bits choose the form: 0 is empty, 1 a hash, 2 a full state, and 3 is refused.
TEST(Own, ThreeFormsInTwoBits) {
    EXPECT_EQ(own_bytes(Own{}), Bytes{0});
    EXPECT_TRUE(testing::same_own(decode_own(Bytes{0}).value(), Own{}));
    EXPECT_TRUE(testing::same_own(decode_own(own_bytes(Own{OwnStateHash{0xdeadbeef}})).value(),
                                  Own{OwnStateHash{0xdeadbeef}}));
    // Shows that same_own looks at the hash itself, without which the checks above would prove
    // little.
    EXPECT_FALSE(testing::same_own(Own{OwnStateHash{1}}, Own{OwnStateHash{2}}));
    EXPECT_EQ(decode_own(Bytes{3}).error().text(), "unknown own-state form");
}

TEST(Own, FullStateWithEveryRollForm) {
    world::MoveState rolling = sample_move_state();
    rolling.roll = {3, 0x8000, 0, 0};
    world::MoveState buffered = sample_move_state();
    buffered.roll = {0, 0, 0, 9};
    world::MoveState plain = sample_move_state();
    plain.roll = {};
    plain.platform.reset();
    // The sign of slide_velocity.z is checked separately, because -0.0 == 0.0 holds for floats and
    // a lost sign would not show in an ordinary comparison.
    for (const world::MoveState& s : {sample_move_state(), rolling, buffered, plain}) {
        // Mount 0 travels as a clear flag and 7 as a flag with its code. Both must come back
        // unchanged.
        for (std::uint16_t mount : {0, 7}) {
            const Own own{OwnMoveState{s, mount}};
            const Own back = decode_own(own_bytes(own)).value();
            EXPECT_TRUE(testing::same_own(back, own));
            // -0.0 keeps its sign bit through the wire.
            EXPECT_TRUE(std::signbit(std::get<OwnMoveState>(back.value).state.slide_velocity.z));
        }
    }
}

TEST(Own, RefusesBadFullStates) {
    // Form 2 with the given mount and mode, a zero state, then roll bits.
    const auto full = [](std::optional<std::uint16_t> mount, std::uint8_t mode,
                         const std::function<void(BitWriter&)>& roll, float x = 0) {
        // The order is form, mount flag and code, six 32-bit floats of which x is the first, one
        // bit, three bits of mode, the roll, and a closing bit. The bit_cast puts NaN and infinity
        // on the wire exactly as they are.
        return payload([&](BitWriter& w) {
            w.write(2, 2);
            w.write_bool(mount.has_value());
            if (mount) w.write(*mount, 16);
            w.write(std::bit_cast<std::uint32_t>(x), 32);
            for (int i = 0; i < 5; ++i) w.write(0, 32);
            w.write(0, 1);
            w.write(mode, 3);
            roll(w);
            w.write(0, 1);
        });
    };
    const auto no_roll = [](BitWriter& w) { w.write(0, 1); };
    // A roll is a flag, a two-bit form and an 8-bit count. Form 0 alone also carries a 16-bit
    // direction, so it needs the extra zeros to keep the following bits in place.
    const auto roll = [](std::uint32_t form, std::uint32_t value) {
        return [=](BitWriter& w) {
            w.write(1, 1);
            w.write(form, 2);
            w.write(value, 8);
            if (form == 0) w.write(0, 16);
        };
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string_view error;
    };
    // The first argument tells {} from 0: {} clears the mount flag, while 0 sets it and sends a
    // zero code. A zero count is refused in forms 0 to 2, because the absence of a roll is already
    // expressed by its flag.
    const Case cases[] = {
        {"plain", full({}, 0, no_roll), "ok"},
        {"zero mount", full(0, 0, no_roll), "zero mount code"},
        {"mode 5", full({}, 5, no_roll), "unknown movement mode"},
        {"mode 7", full({}, 7, no_roll), "unknown movement mode"},
        {"roll form 3", full({}, 0, roll(3, 1)), "unknown roll state"},
        {"rolling zero ticks", full({}, 0, roll(0, 0)), "invalid roll state"},
        {"cooling zero", full({}, 0, roll(1, 0)), "invalid roll state"},
        {"buffered zero", full({}, 0, roll(2, 0)), "invalid roll state"},
        {"NaN", full({}, 0, no_roll, std::numeric_limits<float>::quiet_NaN()), "own state is not finite"},
        {"infinity", full({}, 0, no_roll, -std::numeric_limits<float>::infinity()), "own state is not finite"},
    };
    for (const Case& c : cases) {
        const auto own = decode_own(c.bytes);
        EXPECT_EQ(own ? std::string_view("ok") : own.error().text(), c.error) << c.name;
    }
}

// Valid means that the floats are finite and the roll values fit together. {0, 0, 3, 1} has two
// counters running at once, and {0, 5, 0, 0} has a direction without ticks, while the same
// direction with 2 ticks is fine.
TEST(MoveState, IsValid) {
    EXPECT_TRUE(world::is_valid(sample_move_state()));
    world::MoveState nan = sample_move_state();
    nan.position.y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(world::is_valid(nan));
    world::MoveState slide = sample_move_state();
    slide.slide_velocity.z = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(world::is_valid(slide));
    world::MoveState two_counters = sample_move_state();
    two_counters.roll = {0, 0, 3, 1};
    EXPECT_FALSE(world::is_valid(two_counters));
    world::MoveState aimless = sample_move_state();
    aimless.roll = {0, 5, 0, 0};
    EXPECT_FALSE(world::is_valid(aimless));
    world::MoveState rolling = sample_move_state();
    rolling.roll = {2, 5, 0, 0};
    EXPECT_TRUE(world::is_valid(rolling));
}

}  // namespace
}  // namespace qm_proto::wire::schema

namespace qm_proto::wire::datagram {
namespace {

using bits::Bytes;

// The values make the byte order visible: the sequence and tick have unequal bytes, and the part
// index differs from the count.
SnapshotHeader sample_header() {
    SnapshotHeader h;
    h.sequence = 0xfffe;
    h.tick = 123'456;
    h.part_index = 2;
    h.part_count = 5;
    h.h5 = 9;
    h.has_basis = true;
    h.flag_b = true;
    h.basis = 77;
    h.h8 = -3;
    return h;
}

// Integers are little-endian, so tick 123456 = 0x0001e240 becomes 40 e2 01 00. The part byte 0x42
// holds index 2 in its low half and the last index, 5 - 1 = 4, in its high half. Both flags
// together make 3, and -3 is sent as 0xfd. The 0xab after the 14 header bytes must be left for the
// caller.
TEST(SnapshotHeader, DecodesEveryFieldAndLeavesTheBody) {
    bits::BitWriter w;
    testing::write_snapshot_header(w, sample_header());
    w.write(0xab, 8);
    const Bytes bytes = w.take();
    EXPECT_EQ(bytes, (Bytes{1, 0xfe, 0xff, 0x40, 0xe2, 0x01, 0x00, 0x42, 9, 0, 3, 77, 0, 0xfd, 0xab}));
    bits::BitReader in(bytes);
    EXPECT_EQ(SnapshotHeader::decode(in).value(), sample_header());
    EXPECT_EQ(in.remaining_bits(), 8u);
}

TEST(SnapshotHeader, Refusals) {
    // Overwrites one byte of a valid header, so the refusal can come from that byte alone. Offset
    // 7 is the part byte, 8 the low byte of h5, and 10 the flags.
    const auto with = [](std::size_t at, std::uint8_t value) {
        bits::BitWriter w;
        testing::write_snapshot_header(w, sample_header());
        Bytes b = w.take();
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string_view error;
    };
    // The kind is judged before the length, as the lone byte 2 shows. The other fields are judged
    // after the whole header is read: the cut one has a bad part byte, h5 and flags, yet reports
    // "truncated" because it is one byte short of 14. Part byte 0xff is index 15 with last index
    // 15, while 0x12 has index 2 beyond last index 1.
    const Case cases[] = {
        {"kind 2", with(0, 2), "not a snapshot datagram"},
        {"kind 2, short", Bytes{2}, "not a snapshot datagram"},
        {"empty", Bytes{}, "truncated"},
        {"last part before this one", with(7, 0x12), "invalid snapshot header"},
        {"single part", with(7, 0x00), "ok"},
        {"sixteenth of sixteen", with(7, 0xff), "ok"},
        {"h5 zero", with(8, 0), "invalid snapshot header"},
        {"flags 4", with(10, 4), "invalid snapshot header"},
        {"flags 3", with(10, 3), "ok"},
        {"cut", Bytes{1, 0, 0, 0, 0, 0, 0, 0x12, 0, 0, 4, 0, 0}, "truncated"},
    };
    for (const Case& c : cases) {
        bits::BitReader in(c.bytes);
        const auto h = SnapshotHeader::decode(in);
        EXPECT_EQ(h ? std::string_view("ok") : h.error().text(), c.error) << c.name;
    }
}

// The header keeps its 22 bytes without a claim: the two bytes of sequence and eight of mask are
// sent as zeros, so later fields do not shift. The flags byte is 0x02 for the command flag alone.
TEST(InputHeader, WithoutAClaimFieldsFourAndFiveAreZero) {
    InputHeader h;
    h.report = 0x0102;
    h.command_flag = true;
    h.events_received = 0x0a0b0c0d;
    h.tick = 0x11223344;
    bits::BitWriter w;
    h.encode(w);
    EXPECT_EQ(w.bytes(), (Bytes{2, 0x02, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0d, 0x0c, 0x0b, 0x0a,
                                0x44, 0x33, 0x22, 0x11}));
}

TEST(InputHeader, ClaimCarriesTheLow16BitsOfItsSequenceAndTheMask) {
    InputHeader h;
    h.report = 7;
    // The mask comes first in the struct but second on the wire. Of the sequence 0x00012345 only
    // 0x2345 is sent, as 45 23, and the mask's lowest and highest bits land in its first and last
    // bytes as 0x01 and 0x80. Flag bit 0 marks the claim as present.
    h.claim = Claim{0x8000000000000001, 0x00012345};
    bits::BitWriter w;
    h.encode(w);
    EXPECT_EQ(w.bytes(), (Bytes{2, 7, 0, 1, 0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace qm_proto::wire::datagram
