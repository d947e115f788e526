#include "world_combat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qm_core/math.hpp"

namespace qm_local_service::world_combat {
namespace {

namespace action = schema::play::action;

// Line kinds on the wire.
constexpr std::uint8_t kSwingLine = 0;
constexpr std::uint8_t kResultLine = 1;
constexpr std::uint8_t kKillingLine = 3;
constexpr std::uint8_t kShapeLine = 10;
// The boar's creature kind, as the content packs number their creatures.
constexpr std::uint16_t kBoarKind = 3;
// The creature kind of a slot claim.
constexpr std::uint8_t kCreatureClaim = 1;
// Health bytes: 255 full, 1 down.
constexpr std::uint8_t kDownByte = 1;

std::int32_t fixed(float metres) {
    const float scaled = metres * 64.0f;
    if (!(scaled > -8.0e6f)) return -8'000'000;
    if (!(scaled < 8.0e6f)) return 8'000'000;
    return static_cast<std::int32_t>(std::lround(scaled));
}

float distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return qm_core::math::sqrtf(dx * dx + dy * dy + dz * dz);
}

std::uint32_t seconds_in_ticks(double seconds, std::uint32_t tick_hz) {
    return static_cast<std::uint32_t>(std::lround(seconds * static_cast<double>(tick_hz)));
}

bool reached(std::uint32_t now, std::uint32_t at) { return static_cast<std::int32_t>(now - at) >= 0; }

}  // namespace

Fight::Fight(std::uint16_t slot, std::array<float, 3> position, std::uint32_t tick_hz)
    : slot_(slot), position_(position), tick_hz_(std::max<std::uint32_t>(tick_hz, 1)) {}

std::optional<schema::SlotAssignment> Fight::assignment() const {
    if (!present_) return std::nullopt;
    return schema::SlotAssignment{slot_, kBoarEntity, kCreatureClaim, kBoarKind};
}

std::optional<schema::EntityState> Fight::state() const {
    if (!present_) return std::nullopt;
    schema::EntityState s;
    s.x = fixed(position_[0]);
    s.y = fixed(position_[1]);
    s.z = fixed(position_[2]);
    return s;
}

bool Fight::request(std::uint64_t player, const schema::play::PlayAction& a) {
    if (const auto* target = std::get_if<action::Target>(&a.value)) {
        ++figures_.target_requests;
        players_[player].target = target->entity;
        return true;
    }
    if (const auto* attack = std::get_if<action::Attack>(&a.value)) {
        ++figures_.attack_requests;
        players_[player].attacking = attack->on;
        return true;
    }
    return false;
}

void Fight::leave(std::uint64_t player) { players_.erase(player); }

Fight::Tick Fight::tick(std::uint32_t now, std::span<const Fighter> fighters) {
    Tick out;
    if (!present_) {
        if (reached(now, back_at_)) {
            present_ = true;
            down_ = false;
            hit_points_ = kBoarHitPoints;
            out.appears = true;
        }
        return out;
    }
    if (down_) {
        if (reached(now, gone_at_)) {
            present_ = false;
            back_at_ = now + seconds_in_ticks(6.0, tick_hz_);
            out.goes = true;
            for (auto& [id, p] : players_) p.attacking = false;
        }
        return out;
    }

    const std::uint32_t wind_up = seconds_in_ticks(0.3, tick_hz_);
    const Fighter* nearest_attacker = nullptr;
    for (const Fighter& f : fighters) {
        auto it = players_.find(f.entity);
        if (it == players_.end()) continue;
        Player& p = it->second;
        if (!p.attacking || p.target != kBoarEntity || distance(f.position, position_) > kReach) continue;
        if (nearest_attacker == nullptr ||
            distance(f.position, position_) < distance(nearest_attacker->position, position_)) {
            nearest_attacker = &f;
        }
        if (!reached(now, p.next_swing)) continue;
        p.next_swing = now + seconds_in_ticks(1.6, tick_hz_);
        ++figures_.swings;
        Line swing;
        swing.blow.kind = kSwingLine;
        swing.blow.bytes[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(wind_up, 255));
        swing.attacker = f.entity;
        swing.target = kBoarEntity;
        out.lines.push_back(swing);

        // Every fourth swing misses; the others take 9 to 16 points.
        const std::uint32_t n = swings_made_++;
        Due result;
        result.tick = now + wind_up;
        result.line.attacker = f.entity;
        result.line.target = kBoarEntity;
        if (n % 4 == 3) {
            result.line.blow.kind = kResultLine;
            result.line.blow.flags = {true, false, false};
        } else {
            result.damage = 9 + static_cast<std::int32_t>((n * 7) % 8);
            result.line.blow.kind = kResultLine;
            result.line.blow.amount = static_cast<std::uint16_t>(result.damage);
        }
        due_.push_back(result);
    }

    // The boar answers the nearest attacker with a heavy blow it lays out on
    // the ground first.
    if (nearest_attacker != nullptr && reached(now, next_answer_)) {
        next_answer_ = now + seconds_in_ticks(2.4, tick_hz_);
        const std::uint32_t lead = seconds_in_ticks(0.8, tick_hz_);
        Line shape;
        shape.blow.kind = kShapeLine;
        shape.blow.amount = static_cast<std::uint16_t>(std::min<std::uint32_t>(lead, 0xfffe));
        shape.blow.flags = {true, false, false};
        shape.blow.point = {fixed(nearest_attacker->position[0]), fixed(nearest_attacker->position[1]),
                            fixed(nearest_attacker->position[2])};
        shape.blow.words[0] = 96;  // 1.5 m
        shape.blow.angle = 360;
        shape.blow.bytes[2] = 1;  // a hostile area
        shape.attacker = kBoarEntity;
        shape.target = nearest_attacker->entity;
        out.lines.push_back(shape);
        ++figures_.shapes;

        Due swing;
        swing.tick = now + lead - std::min(lead, wind_up);
        swing.line.blow.kind = kSwingLine;
        swing.line.blow.bytes[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(wind_up, 255));
        swing.line.attacker = kBoarEntity;
        swing.line.target = nearest_attacker->entity;
        due_.push_back(swing);
        Due hit;
        hit.tick = now + lead;
        hit.line.blow.kind = kResultLine;
        hit.line.blow.amount = 4;
        hit.line.blow.value = 1;  // heavy
        hit.line.attacker = kBoarEntity;
        hit.line.target = nearest_attacker->entity;
        due_.push_back(hit);
    }

    std::vector<Due> later;
    for (Due& d : due_) {
        if (!reached(now, d.tick)) {
            later.push_back(std::move(d));
            continue;
        }
        if (down_) continue;  // nothing lands after the killing blow
        if (d.line.target == kBoarEntity && d.line.blow.kind == kResultLine) {
            if (d.line.blow.flags[0]) {
                ++figures_.misses;
            } else {
                ++figures_.hits;
                hit_points_ -= std::min(d.damage, hit_points_);
                if (hit_points_ == 0) {
                    d.line.blow.kind = kKillingLine;
                    down_ = true;
                    gone_at_ = now + seconds_in_ticks(3.0, tick_hz_);
                    ++figures_.kills;
                } else {
                    d.line.blow.bytes[0] =
                        static_cast<std::uint8_t>(std::max(kDownByte + 1, 255 * hit_points_ / kBoarHitPoints));
                }
            }
        }
        out.lines.push_back(std::move(d.line));
    }
    due_ = std::move(later);
    if (down_) due_.clear();
    return out;
}

schema::Blow for_receiver(const Line& line, std::uint64_t receiver,
                          const std::function<std::optional<std::uint16_t>(std::uint64_t)>& slot_of) {
    schema::Blow b = line.blow;
    const auto party = [&](std::uint64_t entity) {
        schema::Party p;
        if (entity == receiver) return p;  // form 0: the receiver's own character
        if (const auto slot = slot_of(entity)) {
            p.form = schema::Party::Form::kSlot;
            p.slot = *slot;
        } else {
            p.form = schema::Party::Form::kWithoutSlot;
        }
        return p;
    };
    b.attacker = party(line.attacker);
    b.target = party(line.target);
    return b;
}

}  // namespace qm_local_service::world_combat
