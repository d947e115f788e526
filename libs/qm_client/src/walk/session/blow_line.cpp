// The world's combat line read by its kind: tick counts become seconds,
// fixed-point distances metres.
#include "qm_client/walk/session/blow_line.hpp"

#include <algorithm>

#include "qm_client/walk/session/session.hpp"

namespace qm_client::walk::blows {
namespace {

// The health byte of a character that is down.
constexpr std::uint8_t kDownHealth = 1;

// An ability key: its flag in bit 0, the ability's index from bit 8.
void read_ability(Line& line, std::uint32_t key) {
    line.ability = (key & 1u) != 0;
    line.ability_index = static_cast<std::uint16_t>((key >> 8) & 0xFFFFu);
}

}  // namespace

// A swing, its cancel, a cast, its release and an effect name the ability
// they belong to in their amount, which such lines carry for nothing else.
Line line_of(const session::Blow& b, std::uint32_t tick_rate) {
    const double per_tick = 1.0 / static_cast<double>(std::max<std::uint32_t>(tick_rate, 1));
    Line line;
    line.kind = b.kind;
    line.source = b.source;
    line.target = b.target;
    line.amount = b.amount.value_or(0);
    switch (b.kind) {
        case kind::kSwing:
            line.seconds = static_cast<double>(b.bytes[0]) * per_tick;
            if (b.amount) read_ability(line, *b.amount);
            break;
        case kind::kResult:
            line.missed = b.flags[0];
            line.healed = b.flags[1];
            line.dodged = b.flags[0] && b.flags[2];
            line.killing = b.line_kind == 3;
            read_ability(line, b.value);
            // The target's health byte after the blow; a killing blow downs it.
            line.health = line.killing ? kDownHealth : b.bytes[0];
            break;
        case kind::kCancel:
        case kind::kCastReleased:
            if (b.amount) read_ability(line, *b.amount);
            break;
        case kind::kEffect:
            line.effect = b.bytes[0];
            line.seconds = static_cast<double>(b.words[0]) * per_tick;
            line.count = b.words[1];
            if (b.amount) read_ability(line, *b.amount);
            break;
        case kind::kEffectEnds: line.effect = b.bytes[0]; break;
        case kind::kAmount:
            line.healing = b.flags[0];
            line.health = b.bytes[0];
            break;
        case kind::kCast:
            line.seconds = static_cast<double>(b.words[0]) * per_tick;
            line.quick = b.flags[0];
            if (b.amount) read_ability(line, *b.amount);
            break;
        case kind::kHold: line.seconds = b.seconds; break;
        case kind::kShape:
            line.seconds = static_cast<double>(line.amount) * per_tick;
            line.shape.round = b.flags[0];
            line.shape.centre = b.point;
            line.shape.radius = static_cast<float>(b.words[0]) / 64.0f;
            line.shape.heading = static_cast<std::uint16_t>(b.bytes[0] << 8);
            line.shape.span = b.angle;
            line.shape.width = static_cast<float>(b.bytes[1]) / 4.0f;
            line.shape.kind = b.bytes[2];
            break;
        default: break;
    }
    return line;
}

}  // namespace qm_client::walk::blows
