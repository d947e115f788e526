/*
 * Packs movement inputs into a datagram and hashes a movement state to 32 bits. The first input is
 * written whole, and a later one shrinks to a single bit when it repeats its predecessor. The hash
 * takes its fields in a fixed order with FNV-1a steps, so two computations agree only if field
 * order, byte order and float bits all match.
 */
#include "qm_proto/wire/movement.hpp"

#include <bit>
#include <stdexcept>

namespace qm_proto::wire::schema {

namespace {

constexpr std::uint32_t kFnvOffset = 0x811c9dc5;
constexpr std::uint32_t kFnvPrime = 16'777'619;
// Folds grounded and mode into the hash in one step.
constexpr std::uint32_t kModeMultiplier = 0x502c3f11;
// Sets a platform with id 0 apart from no platform.
constexpr std::uint32_t kPlatformMark = 0x9e3779b9;

// All hash arithmetic is modulo 2^32.
void fnv(std::uint32_t& h, std::uint8_t byte) { h = (h ^ byte) * kFnvPrime; }

// Feeds the low byte first, whatever the byte order of the machine.
void fnv32(std::uint32_t& h, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) fnv(h, static_cast<std::uint8_t>(value >> (8 * i)));
}

// Hashes the exact bits, so 0.0 and -0.0 give different results.
void fnv_float(std::uint32_t& h, float value) { fnv32(h, std::bit_cast<std::uint32_t>(value)); }

// Must compare every field encode_input writes; a difference missed here would be sent as a repeat
// and lost.
bool same_input(const qm_move::QuantizedInput& a, const qm_move::QuantizedInput& b) {
    return a.yaw == b.yaw && a.pitch == b.pitch && a.forward == b.forward && a.left == b.left && a.up == b.up &&
           a.jump == b.jump && a.roll == b.roll && a.climb == b.climb && a.fly == b.fly;
}

}  // namespace

void encode_input(bits::BitWriter& out, const qm_move::QuantizedInput& input) {
    out.write(input.yaw, 16);
    // The cast to unsigned keeps a negative pitch from spreading its sign bits above the field
    // when widened.
    out.write(static_cast<std::uint16_t>(input.pitch), 16);
    out.write(static_cast<std::uint8_t>(input.forward), 8);
    out.write(static_cast<std::uint8_t>(input.left), 8);
    out.write(static_cast<std::uint8_t>(input.up), 8);
    // The world reads the flags in the order first, third, fourth, second.
    out.write(input.jump & 1, 1);
    out.write(input.climb & 1, 1);
    out.write(input.fly & 1, 1);
    out.write(input.roll & 1, 1);
}

void encode_inputs(bits::BitWriter& out, std::span<const qm_move::QuantizedInput> inputs) {
    if (inputs.empty() || inputs.size() > kMaxInputs) throw std::logic_error("an input datagram carries 1 to 8 inputs");
    // Three bits hold 0 to 7, so 8 inputs are sent as 7.
    out.write(inputs.size() - 1, 3);
    encode_input(out, inputs[0]);
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        // Three equal inputs take 3 + 60 + 1 + 1 = 65 bits.
        const bool repeated = same_input(inputs[i], inputs[i - 1]);
        out.write_bool(repeated);
        if (!repeated) encode_input(out, inputs[i]);
    }
}

std::uint32_t state_hash(const world::MoveState& s) {
    std::uint32_t h = kFnvOffset;
    fnv_float(h, s.position.x);
    fnv_float(h, s.position.y);
    fnv_float(h, s.position.z);
    fnv_float(h, s.vertical_speed);
    fnv_float(h, s.slide_velocity.x);
    fnv_float(h, s.slide_velocity.z);
    h = (h ^ ((s.grounded ? 1u : 0u) + 2u * static_cast<std::uint32_t>(s.mode))) * kModeMultiplier;
    const std::uint32_t p = s.platform ? static_cast<std::uint32_t>(*s.platform) : 0;
    // Platform id 0 gives p = 0 and q = 0x9e3779b9; no platform gives 0 for both.
    const std::uint32_t q = s.platform ? static_cast<std::uint32_t>(*s.platform >> 32) ^ kPlatformMark : 0;
    fnv32(h, p);
    fnv32(h, q);
    const world::RollState& r = s.roll;
    // An idle roll adds nothing to the hash, not even zero bytes.
    if (r.direction != 0 || r.ticks_left != 0 || r.cooldown_left != 0 || r.buffer_left != 0) {
        fnv(h, r.ticks_left);
        fnv(h, static_cast<std::uint8_t>(r.direction));
        fnv(h, static_cast<std::uint8_t>(r.direction >> 8));
        fnv(h, r.cooldown_left);
        fnv(h, r.buffer_left);
    }
    return h;
}

std::uint32_t mounted_state_hash(const world::MoveState& state, std::uint16_t mount) {
    std::uint32_t h = state_hash(state);
    // Mount 0 leaves the result equal to state_hash.
    if (mount != 0) {
        fnv(h, static_cast<std::uint8_t>(mount));
        fnv(h, static_cast<std::uint8_t>(mount >> 8));
    }
    return h;
}

}  // namespace qm_proto::wire::schema
