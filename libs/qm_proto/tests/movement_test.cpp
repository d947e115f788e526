/*
 * Pins the bit layout of movement inputs and the value of the movement state hash. Inputs are
 * written with a BitWriter and read back field by field with a BitReader, so widths, order and
 * padding are each checked apart from the encoder. The hash tests compare against fixed values,
 * then change a field at a time, and then extend the hash over a mount number. A change of layout
 * or hash order has to show up here as a failure.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/movement.hpp"

namespace qm_proto::wire::schema {
namespace {

using bits::BitReader;
using bits::BitWriter;
using bits::Bytes;

// Uses extreme and negative values, so that lost sign bits or a wrong width show up: -32768 is
// expected as 0x8000, -1 as 0xff and -128 as 0x80.
qm_move::QuantizedInput sample_input() {
    qm_move::QuantizedInput in;
    in.yaw = 0xabcd;
    in.pitch = -32'768;
    in.forward = 127;
    in.left = -1;
    in.up = -128;
    in.jump = 1;
    in.roll = 0;
    in.climb = 1;
    in.fly = 0;
    return in;
}

TEST(EncodeInput, SixtyBitsWithTheFlagsFirstThirdFourthSecond) {
    BitWriter w;
    encode_input(w, sample_input());
    // The offset is the number of bits used in the last byte: 16 + 16 + 8 + 8 + 8 + 4 = 60 bits,
    // and 60 mod 8 = 4.
    EXPECT_EQ(w.offset(), 4u);
    BitReader r(w.bytes());
    EXPECT_EQ(r.get(16).value(), 0xabcdu);
    EXPECT_EQ(r.get(16).value(), 0x8000u);
    EXPECT_EQ(r.get(8).value(), 127u);
    EXPECT_EQ(r.get(8).value(), 0xffu);
    EXPECT_EQ(r.get(8).value(), 0x80u);
    EXPECT_EQ(r.get(4).value(), 0b0011u);  // jump, climb set; fly, roll clear

    qm_move::QuantizedInput rolling{};
    // The sample has both roll and fly clear and cannot tell them apart, so roll is set alone
    // here.
    rolling.roll = 1;
    BitWriter only_roll;
    encode_input(only_roll, rolling);
    EXPECT_EQ(only_roll.bytes().back(), 0x08);  // the fourth flag bit on the wire
}

// The list starts with three bits holding the count less one, then the first input in full. Each
// later input starts with one bit: 1 repeats the input before it, 0 announces a full one.
TEST(EncodeInputs, RepeatedInputsAreOneBitEach) {
    const std::vector<qm_move::QuantizedInput> same(3, sample_input());
    BitWriter w;
    encode_inputs(w, same);
    ASSERT_EQ(w.bytes().size(), 9u);  // 3 + 60 + 1 + 1 = 65 bits
    EXPECT_EQ(w.offset(), 1u);
    BitReader r(w.bytes());
    EXPECT_EQ(r.get(3).value(), 2u);
    ASSERT_TRUE(r.get(60).has_value());
    EXPECT_EQ(r.get(1).value(), 1u);
    EXPECT_EQ(r.get(1).value(), 1u);
    EXPECT_TRUE(r.end().has_value());  // seven zero padding bits
}

// Needs 3 + 60 + 1 + 1 + 60 = 125 bits. The last 60 start in the middle of a byte, so they are
// compared with a separately written copy by reading both as numbers, not by comparing bytes.
TEST(EncodeInputs, AnInputDifferingInOneFlagIsWrittenInFull) {
    std::vector<qm_move::QuantizedInput> inputs(3, sample_input());
    inputs[2].roll = 1;
    BitWriter w;
    encode_inputs(w, inputs);
    BitReader r(w.bytes());
    EXPECT_EQ(r.get(3).value(), 2u);
    ASSERT_TRUE(r.get(60).has_value());
    EXPECT_EQ(r.get(1).value(), 1u);
    EXPECT_EQ(r.get(1).value(), 0u);
    BitWriter third;
    encode_input(third, inputs[2]);
    BitReader expected(third.bytes());
    EXPECT_EQ(r.get(60).value(), expected.get(60).value());
    EXPECT_TRUE(r.end().has_value());
}

// Three bits hold the count less one, so 8 is stored as 7, and neither 9 nor 0 can be expressed;
// both throw.
TEST(EncodeInputs, EightInputsAtMost) {
    BitWriter w;
    EXPECT_NO_THROW(encode_inputs(w, std::vector<qm_move::QuantizedInput>(8)));
    // The mask is needed because the other five bits of this byte already belong to the first
    // input.
    EXPECT_EQ(w.bytes()[0] & 7, 7);
    EXPECT_THROW(encode_inputs(w, std::vector<qm_move::QuantizedInput>(9)), std::logic_error);
    EXPECT_THROW(encode_inputs(w, std::vector<qm_move::QuantizedInput>{}), std::logic_error);
}

world::MoveState sample_state() { return testing::sample_move_state(); }

// Reference values from a separate implementation of the same steps.
TEST(StateHash, KnownValues) {
    EXPECT_EQ(state_hash(sample_state()), 0x766a4841u);
    EXPECT_EQ(state_hash(world::MoveState{}), 0x17e22395u);
    world::MoveState rolling;
    rolling.roll.ticks_left = 3;
    rolling.roll.direction = 0x1234;
    EXPECT_EQ(state_hash(rolling), 0xd2848e90u);
}

TEST(StateHash, EveryFieldCounts) {
    const std::uint32_t base = state_hash(sample_state());
    // Starts from a fresh sample on each call, so a difference comes from that one edit and edits
    // do not add up. The lambdas passed in must capture nothing, or they would not convert to the
    // function pointer.
    const auto changed = [&](void (*edit)(world::MoveState&)) {
        world::MoveState s = sample_state();
        edit(s);
        return state_hash(s);
    };
    // 1.5000001f is the float next above 1.5, a step that a hash over rounded coordinates would
    // miss.
    EXPECT_NE(changed([](world::MoveState& s) { s.position.x = 1.5000001f; }), base);
    EXPECT_NE(changed([](world::MoveState& s) { s.position.y = 0; }), base);
    EXPECT_NE(changed([](world::MoveState& s) { s.position.z = 0; }), base);
    EXPECT_NE(changed([](world::MoveState& s) { s.vertical_speed = 0; }), base);
    EXPECT_NE(changed([](world::MoveState& s) { s.slide_velocity.x = 0; }), base);
    // The two zeros compare equal as floats, so the hash must take in the bits of the value and
    // not its numeric meaning.
    EXPECT_NE(changed([](world::MoveState& s) { s.slide_velocity.z = 0.0f; }), base);  // +0.0 against -0.0
    EXPECT_NE(changed([](world::MoveState& s) { s.grounded = false; }), base);
    EXPECT_NE(changed([](world::MoveState& s) { s.mode = world::Mode::Fly; }), base);
    EXPECT_NE(changed([](world::MoveState& s) { s.platform = 0x0000000200abcdef; }), base);
    EXPECT_NE(changed([](world::MoveState& s) { s.roll.cooldown_left = 5; }), base);
    EXPECT_NE(changed([](world::MoveState& s) { s.roll = {}; }), base);
}

// Whether a platform is present must enter the hash apart from its number, or the two states would
// collide.
TEST(StateHash, PlatformZeroIsNotNoPlatform) {
    world::MoveState none = sample_state();
    none.platform.reset();
    world::MoveState zero = sample_state();
    zero.platform = 0;
    EXPECT_NE(state_hash(none), state_hash(zero));
}

TEST(MountedStateHash, ContinuesOverTheMountLowByteFirst) {
    const world::MoveState s = sample_state();
    // Mount 0 adds nothing to the hash. Feeding in its two zero bytes would not do the same, as
    // each byte also brings a multiplication.
    EXPECT_EQ(mounted_state_hash(s, 0), state_hash(s));
    EXPECT_EQ(mounted_state_hash(s, 0x0102), 0xb98d8fe8u);
    std::uint32_t h = state_hash(s);
    // Repeats the continuation by hand: the low byte 0x02 of 0x0102 goes in first, then 0x01, each
    // xored in and then multiplied with 32-bit wraparound.
    h = (h ^ 0x02) * 16'777'619u;
    h = (h ^ 0x01) * 16'777'619u;
    EXPECT_EQ(mounted_state_hash(s, 0x0102), h);
    EXPECT_NE(mounted_state_hash(s, 0x0201), h);
}

}  // namespace
}  // namespace qm_proto::wire::schema
