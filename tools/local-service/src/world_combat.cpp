/*
 * Runs a single boar that every player fights together. Requests and abilities only change a
 * player's entry in players_ or queue lines in due_; tick() then moves the boar between standing,
 * lying and gone, makes the swings, releases the queued lines that have come due and names the
 * players whose combat state changed. Damage and misses come from running counters instead of
 * random draws, so the same requests in the same order give the same fight. Lines name entities by
 * id until for_receiver rewrites them for one session.
 */
#include "world_combat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "qm_core/math.hpp"

namespace qm_local_service::world_combat {
namespace {

namespace action = schema::play::action;

// Line kinds on the wire.
constexpr std::uint8_t kSwingLine = 0;
constexpr std::uint8_t kResultLine = 1;
constexpr std::uint8_t kKillingLine = 3;
constexpr std::uint8_t kCastLine = 7;
constexpr std::uint8_t kShapeLine = 10;
constexpr std::uint8_t kEffectLine = 4;
// The effect the boar braces itself with while it winds up its heavy blow:
// a guard, outlasting the blow, renewed by the next.
constexpr std::uint8_t kGuardEffect = 8;
constexpr double kGuardSeconds = 3.0;
// The creature kind of a slot claim.
constexpr std::uint8_t kCreatureClaim = 1;
// Health bytes: 255 full, 1 down.
constexpr std::uint8_t kDownByte = 1;

// Metres to 1/64 m steps, so 1.5 m becomes 96. The tests are negated so that a NaN fails the first
// one and gives the lower limit instead of reaching lround; infinities end at the limits too.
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

// Rounds to the nearest tick: at 20 Hz, 0.3 s is 6 ticks and 2.4 s is 48. A short time at a low
// rate can come out as 0 ticks.
std::uint32_t seconds_in_ticks(double seconds, std::uint32_t tick_hz) {
    return static_cast<std::uint32_t>(std::lround(seconds * static_cast<double>(tick_hz)));
}

// The signed difference keeps this right when the tick counter wraps: now = 2 and at = 0xFFFFFFFE
// differ by 4, so the tick is reached. It holds while the two are less than 2^31 ticks apart.
bool reached(std::uint32_t now, std::uint32_t at) { return static_cast<std::int32_t>(now - at) >= 0; }

// A blow result names its ability as the client reads it: the flag in bit 0,
// the ability's skill index from bit 8.
std::uint32_t ability_key(std::size_t skill) { return 1u | (static_cast<std::uint32_t>(skill) << 8); }

std::uint32_t seconds_ms(double seconds) { return static_cast<std::uint32_t>(std::lround(seconds * 1000.0)); }

// The boar's wind-up of a heavy blow on `target`: it casts until its swing
// begins (`cast_ticks` on) and guards itself meanwhile.
std::vector<Line> wind_up_lines(std::uint64_t target, std::uint32_t cast_ticks, std::uint32_t tick_hz) {
    Line cast;
    cast.blow.kind = kCastLine;
    cast.blow.words[0] = static_cast<std::uint16_t>(std::min<std::uint32_t>(cast_ticks, 0xffff));
    cast.attacker = kBoarEntity;
    cast.target = target;
    Line guard;
    guard.blow.kind = kEffectLine;
    guard.blow.bytes[0] = kGuardEffect;
    // At 20 Hz the guard lasts 60 ticks and the boar's answers come 48 ticks apart, so it does not
    // lapse while the boar keeps answering.
    guard.blow.words[0] = static_cast<std::uint16_t>(std::min<std::uint32_t>(seconds_in_ticks(kGuardSeconds, tick_hz), 0xffff));
    guard.blow.words[1] = 1;  // one stack
    guard.attacker = kBoarEntity;
    guard.target = kBoarEntity;
    return {cast, guard};
}

}  // namespace

// The order must stay that of kAbilities: combat_of and ability_key both name a skill by its index
// there.
std::vector<schema::play::CombatSkill> skills() {
    std::vector<schema::play::CombatSkill> out;
    for (const AbilityKind& a : kAbilities) {
        // The sample bodies swing with "attack"; a cast releases with it.
        out.push_back({.name = a.name, .icon = a.icon, .clip = "attack", .clip_release = {}, .clip_alt = {},
                       .melee = a.range_m <= kReach});
    }
    return out;
}

// The tick rate and the hit points are held to at least 1 because millis_left and health_byte
// divide by them. hit_points_ is set from most_hp_, so most_hp_ has to be declared before it. NaN
// is tested for separately since std::clamp would let it through.
Fight::Fight(std::uint16_t slot, std::array<float, 3> position, std::uint32_t tick_hz, std::string name,
             std::int32_t hit_points, double cooldown_scale, double lying_seconds)
    : slot_(slot),
      position_(position),
      tick_hz_(std::max<std::uint32_t>(tick_hz, 1)),
      name_(std::move(name)),
      most_hp_(std::max(hit_points, 1)),
      hit_points_(most_hp_),
      // A scale that is no number keeps the usual times.
      cooldown_scale_(std::isnan(cooldown_scale) ? 1.0 : std::clamp(cooldown_scale, 1.0 / 16, 16.0)),
      lying_seconds_(std::isnan(lying_seconds) ? 3.0 : std::clamp(lying_seconds, 1.0, 60.0)) {}

std::uint32_t Fight::ticks(double seconds) const { return seconds_in_ticks(seconds, tick_hz_); }

// The product is taken in 64 bits so that a long wait cannot overflow before the division. 30
// ticks at 20 Hz give 1500 ms; a time already reached gives 0.
std::uint32_t Fight::millis_left(std::uint32_t until, std::uint32_t now) const {
    if (reached(now, until)) return 0;
    return static_cast<std::uint32_t>(std::uint64_t{until - now} * 1000 / tick_hz_);
}

// Only sets flags, so it may be called before the rest of a change is finished; tick() collects
// them once advance() is done.
void Fight::boar_changed() {
    for (auto& [id, p] : players_) {
        if (p.target == kBoarEntity) p.changed = true;
    }
}

// Returns 0 when the ability starts, else the refusal code. A refusal starts no cooldown and
// queues nothing. Readiness is tested before the target and range, so a player who fails both is
// told kNotReady.
std::uint32_t Fight::use_ability(std::uint64_t player, std::uint8_t slot, const std::array<float, 3>& at,
                                 std::uint32_t now) {
    ++figures_.ability_requests;
    const auto refuse = [&](std::uint32_t code) {
        ++figures_.abilities_refused;
        return code;
    };
    // Has to come first: the slot indexes both p.ready and kAbilities below.
    if (slot >= kAbilities.size()) return refuse(kNotAvailable);
    Player& p = players_[player];
    const bool casting = p.cast && !reached(now, p.cast->end);
    if (!reached(now, p.ready[slot]) || !reached(now, p.global_until) || casting) return refuse(kNotReady);
    const AbilityKind& kind = kAbilities[slot];
    if (!present_ || down_ || p.target != kBoarEntity || distance(at, position_) > kind.range_m) return refuse(kTooFar);

    // The cooldown runs from the press, for a cast as well, and not from the moment the blow
    // lands.
    p.ready[slot] = now + ticks(kind.cooldown_s * cooldown_scale_);
    p.global_until = now + ticks(kGlobalCooldown);
    p.engaged = true;
    const std::uint32_t n = abilities_made_++;
    const std::int32_t span = kind.high - kind.low + 1;
    Due result;
    result.line.attacker = player;
    result.line.target = kBoarEntity;
    result.line.blow.kind = kResultLine;
    result.line.blow.value = ability_key(slot);
    // The counter is shared by all players and abilities, and the remainder keeps the damage
    // within low to high. With low 10 and high 18 the span is 9, so n = 0, 1, 2 give 10, 15 and
    // 11.
    result.damage = kind.low + static_cast<std::int32_t>((n * 5) % static_cast<std::uint32_t>(span));
    result.line.blow.amount = static_cast<std::uint16_t>(result.damage);
    Due opening;
    // Due at once, so it leaves with the next tick() that reaches it; nothing is sent from here.
    opening.tick = now;
    opening.line.attacker = player;
    opening.line.target = kBoarEntity;
    // The swing or the cast names its ability in its amount, as the result
    // does in its value.
    opening.line.blow.amount = static_cast<std::uint16_t>(ability_key(slot));
    if (kind.cast_s > 0) {
        const std::uint32_t cast = ticks(kind.cast_s);
        opening.line.blow.kind = kCastLine;
        opening.line.blow.words[0] = static_cast<std::uint16_t>(std::min<std::uint32_t>(cast, 0xffff));
        p.cast = Cast{slot, now, now + cast};
        result.tick = now + cast;
    } else {
        const std::uint32_t wind_up = ticks(0.3);
        opening.line.blow.kind = kSwingLine;
        opening.line.blow.bytes[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(wind_up, 255));
        result.tick = now + wind_up;
    }
    // The opening is queued before the result because advance() releases due lines in queue order.
    // At a tick rate where the wind-up rounds to 0, both fall on the same tick and the swing must
    // still come first.
    due_.push_back(std::move(opening));
    due_.push_back(std::move(result));
    return 0;
}

// Looks the player up without adding an entry: one that has sent nothing yet gets the general
// figures, no target and every cooldown at 0.
schema::play::Combat Fight::combat_of(std::uint64_t player, std::uint32_t now) const {
    schema::play::Combat c;
    c.max_hp = kPlayerHitPoints;
    c.attack_range_m = kReach;
    // Must match the damage that advance() deals with a plain swing, 9 + (n * 7) % 8.
    c.attack = {9, 16};
    c.global = {seconds_ms(kGlobalCooldown), 0};
    const auto found = players_.find(player);
    const Player* p = found == players_.end() ? nullptr : &found->second;
    const bool on_boar = p != nullptr && p->target == kBoarEntity && present_;
    if (p != nullptr) {
        c.attacking = p->attacking;
        c.in_combat = on_boar && !down_ && (p->attacking || p->engaged);
        c.global.left_ms = millis_left(p->global_until, now);
        c.swing = {seconds_ms(kSwingSeconds), p->attacking ? millis_left(p->next_swing, now) : 0};
        // The end is tested here as well because a finished cast stays in p.cast until the next
        // tick() clears it.
        if (p->cast && !reached(now, p->cast->end)) {
            c.cast = schema::play::Cast{p->cast->slot,
                                        {static_cast<std::uint32_t>(std::uint64_t{p->cast->end - p->cast->start} * 1000 / tick_hz_),
                                         millis_left(p->cast->end, now)}};
        }
    }
    // While the boar is gone the target is left out, but p.target is kept, so the boar shows as
    // the target again when it returns.
    if (on_boar) {
        schema::play::CombatTarget t;
        t.entity = kBoarEntity;
        t.name = name_;
        t.hp = hit_points_;
        t.max_hp = most_hp_;
        t.state = down_ ? 2 : 0;
        c.target = std::move(t);
    }
    for (std::size_t i = 0; i < kAbilities.size(); ++i) {
        const AbilityKind& kind = kAbilities[i];
        schema::play::CombatAbility a;
        a.name = kind.name;
        a.icon = kind.icon;
        a.cooldown_ms = seconds_ms(kind.cooldown_s * cooldown_scale_);
        a.cooldown = {a.cooldown_ms, p != nullptr ? millis_left(p->ready[i], now) : 0};
        a.cast_ms = seconds_ms(kind.cast_s);
        a.range_m = kind.range_m;
        a.global = true;
        a.skill = static_cast<std::uint16_t>(i);
        a.damage = {static_cast<std::uint32_t>(kind.low), static_cast<std::uint32_t>(kind.high)};
        c.abilities.push_back(std::move(a));
    }
    return c;
}

// Empty while the boar is gone. It comes back with the same slot and entity id.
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
    // The health byte: down, else its share of its hit points, never as low
    // as down while it stands.
    s.linked_a = down_ ? kDownByte : health_byte();
    return s;
}

// Works only on a boar that is lying; a standing or vanished one is left alone and the answer is
// false. Every player's attack is switched off, so each has to ask for it again.
bool Fight::raise() {
    if (!present_ || !down_) return false;
    down_ = false;
    hit_points_ = most_hp_;
    due_.clear();
    for (auto& [id, p] : players_) {
        p.attacking = false;
        p.engaged = false;
    }
    boar_changed();
    return true;
}

// Scales to 255 and never goes below 2, since 1 means down. 30 of 60 points give 127; 1 of 300
// would round to 0 and is raised to 2.
std::uint8_t Fight::health_byte() const {
    return static_cast<std::uint8_t>(std::max(kDownByte + 1, 255 * hit_points_ / most_hp_));
}

// Returns false for actions that are not part of the fight, leaving them to the caller. Choosing
// another target does not switch the attack off; the swings just pause until the boar is the
// target again.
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

// Lines already queued stay in due_, so a blow on its way still lands after its player has left.
void Fight::leave(std::uint64_t player) { players_.erase(player); }

// advance() goes first so that changes it flags are reported in the same tick. A cast ends on the
// tick its result is due, so the result and the cleared cast go out together. The exchange resets
// the flag, and each change is reported once.
Fight::Tick Fight::tick(std::uint32_t now, std::span<const Fighter> fighters) {
    Tick out = advance(now, fighters);
    for (auto& [id, p] : players_) {
        if (p.cast && reached(now, p.cast->end)) {
            p.cast.reset();
            p.changed = true;
        }
        if (std::exchange(p.changed, false)) out.changed.push_back(id);
    }
    return out;
}

// A boar that is gone or lying returns early, so no swings are made and no lines released in those
// ticks, nor in the one where it reappears.
Fight::Tick Fight::advance(std::uint32_t now, std::span<const Fighter> fighters) {
    Tick out;
    if (!present_) {
        if (reached(now, back_at_)) {
            present_ = true;
            down_ = false;
            hit_points_ = most_hp_;
            out.appears = true;
            boar_changed();
        }
        return out;
    }
    if (down_) {
        if (reached(now, gone_at_)) {
            present_ = false;
            // Counted from when the body vanishes: with 3 s of lying, the boar is back 9 s after
            // the killing blow.
            back_at_ = now + seconds_in_ticks(6.0, tick_hz_);
            out.goes = true;
            boar_changed();
            for (auto& [id, p] : players_) {
                p.attacking = false;
                p.engaged = false;
            }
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
        // Chosen before the swing timer is looked at, so a player waiting between swings can still
        // draw the boar's answer. On equal distances the earlier fighter is kept.
        if (nearest_attacker == nullptr ||
            distance(f.position, position_) < distance(nearest_attacker->position, position_)) {
            nearest_attacker = &f;
        }
        if (!reached(now, p.next_swing)) continue;
        // Counted from now, not from the previous due time, so a player who was out of reach gets
        // no run of saved-up swings.
        p.next_swing = now + seconds_in_ticks(kSwingSeconds, tick_hz_);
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
        // Reach is not tested again when the result comes due: a swing begun in reach counts even
        // if the player has stepped away.
        due_.push_back(result);
    }

    // The boar answers the nearest attacker with a heavy blow it lays out on
    // the ground first.
    if (nearest_attacker != nullptr && reached(now, next_answer_)) {
        next_answer_ = now + seconds_in_ticks(2.4, tick_hz_);
        // At 20 Hz the lead is 16 ticks and the wind-up 6: the shape, cast and guard go out now,
        // the swing 10 ticks on and the hit 16 ticks on.
        const std::uint32_t lead = seconds_in_ticks(0.8, tick_hz_);
        Line shape;
        shape.blow.kind = kShapeLine;
        shape.blow.amount = static_cast<std::uint16_t>(std::min<std::uint32_t>(lead, 0xfffe));
        shape.blow.flags = {true, false, false};
        // The place is fixed now and does not follow the target.
        shape.blow.point = {fixed(nearest_attacker->position[0]), fixed(nearest_attacker->position[1]),
                            fixed(nearest_attacker->position[2])};
        shape.blow.words[0] = 96;  // 1.5 m
        shape.blow.angle = 360;
        shape.blow.bytes[2] = 1;  // a hostile area
        shape.attacker = kBoarEntity;
        shape.target = nearest_attacker->entity;
        out.lines.push_back(shape);
        ++figures_.shapes;
        for (Line& l : wind_up_lines(nearest_attacker->entity, lead - std::min(lead, wind_up), tick_hz_)) {
            out.lines.push_back(std::move(l));
        }

        Due swing;
        // The min keeps the unsigned subtraction from wrapping should the wind-up ever be longer
        // than the lead.
        swing.tick = now + lead - std::min(lead, wind_up);
        swing.line.blow.kind = kSwingLine;
        swing.line.blow.bytes[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(wind_up, 255));
        swing.line.attacker = kBoarEntity;
        swing.line.target = nearest_attacker->entity;
        due_.push_back(swing);
        Due hit;
        hit.tick = now + lead;
        hit.line.blow.kind = kResultLine;
        // This amount is only told to the clients. The fight keeps no hit points for players, so
        // the result's damage field is not filled in.
        hit.line.blow.amount = 4;
        hit.line.blow.value = 1;  // heavy
        hit.line.attacker = kBoarEntity;
        hit.line.target = nearest_attacker->entity;
        due_.push_back(hit);
    }

    // Lines not yet due move to a new list in their old order. Those queued earlier in this same
    // tick are looked at too, so one with no delay goes out at once.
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
                // Never takes more than is left, so the hit points stop at exactly 0, which the
                // kill test below relies on.
                hit_points_ -= std::min(d.damage, hit_points_);
                boar_changed();
                if (hit_points_ == 0) {
                    d.line.blow.kind = kKillingLine;
                    down_ = true;
                    gone_at_ = now + seconds_in_ticks(lying_seconds_, tick_hz_);
                    ++figures_.kills;
                } else {
                    // The health after this blow; a killing line carries its news in its kind
                    // instead.
                    d.line.blow.bytes[0] = health_byte();
                }
            }
        }
        out.lines.push_back(std::move(d.line));
    }
    due_ = std::move(later);
    // Blows still on their way, the boar's own included, are dropped with it, so none can land on
    // the boar that returns.
    if (down_) due_.clear();
    return out;
}

// Works on a copy, as one line goes to many sessions and each sees it differently: for its own
// attacker the party stays form 0, while another player gets that attacker's slot, or the form
// without a slot when slot_of finds none.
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
