// The player's movement on the wire: quantized inputs inside input datagrams,
// and the 32-bit hashes of movement states with which the client checks its
// prediction against the world's.
#pragma once

#include <cstdint>
#include <span>

#include "qm_move/records.hpp"
#include "qm_proto/wire/bits.hpp"
#include "qm_proto/world.hpp"

namespace qm_proto::wire::schema {

inline constexpr std::size_t kMaxInputs = 8;

// Appends the input count - 1 in 3 bits, then the inputs, newest first and
// each one tick older than the one before it. An input equal to the one before
// it in every field is written as a single 1 bit; any other as a 0 bit and the
// input in its 60 bits. 1 to 8 inputs; any other count is a programming error.
void encode_inputs(bits::BitWriter& out, std::span<const qm_move::QuantizedInput> inputs);

// One input in its 60 bits: yaw, pitch, the three axes, then the jump, climb,
// fly and roll flags (their lowest bits).
void encode_input(bits::BitWriter& out, const qm_move::QuantizedInput& input);

// The FNV-1a style hash of every field of a movement state that the world
// compares with its own.
std::uint32_t state_hash(const world::MoveState& state);
// state_hash continued over the mount code; equal to state_hash without one.
std::uint32_t mounted_state_hash(const world::MoveState& state, std::uint16_t mount);

}  // namespace qm_proto::wire::schema
