/*
 * Turns the world's combat lines into timed clips, impacts, sounds, floating text and small drawn
 * effects, all kept in one shared State. present first hands out what earlier calls queued and
 * drops what is over, then reads the new lines and queues what they cause. update bends the
 * frame's draws towards each fight and records the unbent ones, which later swings use for aims
 * and leans. build_effects uses up the impacts present left in frame_impacts, so it runs after
 * present. shown_value and shown_health hold reported values back until the blow behind them has
 * landed.
 */
#include "qm_client/walk/characters/blows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <initializer_list>
#include <numbers>

#include "qm_client/walk/characters/gait.hpp"
#include "qm_client/walk/session/session.hpp"
#include "qm_core/math.hpp"

namespace qm_client::walk::blows {
namespace {

namespace math = qm_core::math;
using std::chrono::duration;
using std::chrono::nanoseconds;

// Fallback strike marks when a clip carries none: the plain swing's and the
// heavy swing's wind-up.
constexpr float kAttackMark = 0.26666668f;
constexpr float kHeavyMark = 0.5f;
// A hit reaction's own mark when its clip has none.
constexpr double kReactionMark = 0.1;
// Taken off every mark in impact_delay, so a blow lands 4 ms ahead of the mark it is timed by.
constexpr double kLandBias = 0.004;
// Area shapes stay while they fade out after landing.
constexpr double kShapeFade = 0.35;
constexpr double kFlashSeconds = 0.08;

double seconds_between(Instant from, Instant to) { return duration<double>(to - from).count(); }

// A length in seconds as a duration, held within a day: the world's values
// are checked before they become instants.
nanoseconds span_of(double seconds) {
    // The negated test also catches NaN, which like zero and negative lengths gives an empty
    // duration. Lengths above 3600 seconds become one hour before the multiplication, so the
    // largest result is 3.6e12 nanoseconds and the conversion to 64 bits cannot overflow.
    if (!(seconds > 0)) return nanoseconds{0};
    if (seconds > 3600.0) seconds = 3600.0;
    return nanoseconds{static_cast<std::int64_t>(seconds * 1e9)};
}

bool same_actor(const Actor& a, const Actor& b) { return a == b; }

// A line's entity as a character: the player's entity is the player.
Actor actor_of(const View& view, const std::optional<std::uint64_t>& entity) {
    // An empty Actor stands for the player throughout these functions, which is why tests such as
    // !a mean "the player". A line that names no entity gives the same empty value.
    if (entity && view.player && *entity == *view.player) return std::nullopt;
    return entity;
}

bool is_creature(const View& view, const Actor& actor) { return actor && view.creature && view.creature(actor); }

MarkTime mark_of(const View& view, const Actor& actor, std::string_view clip) {
    if (!view.mark) return {};
    return view.mark(actor, clip);
}

// The attacker is judged before the kind of blow: a creature's ability hit sounds as land.bite,
// never as land.heavy. A non-creature's ability hit on a creature gives "land.heavy.hide", and its
// plain hit on anyone else "land.blade.flesh".
std::string land_cue(const View& view, const Impact& impact) {
    const char* on = is_creature(view, impact.target) ? "hide" : "flesh";
    if (is_creature(view, impact.attacker)) return std::string("land.bite.") + on;
    if (impact.kind == 1) return std::string("land.heavy.") + on;
    return std::string("land.blade.") + on;
}

// The caller chooses the impact instant: the landing time for a blow's result, and the current
// time for amounts and notices, which have no swing to wait for.
floaters::Line floater_line(const Line& line, Instant impact) {
    floaters::Line f;
    f.kind = line.kind;
    f.source = line.source;
    f.target = line.target;
    f.amount = line.amount;
    f.healing = line.healing;
    f.healed = line.healed;
    f.missed = line.missed;
    f.dodged = line.dodged;
    f.killing = line.killing;
    f.ability = line.ability;
    f.ability_index = line.ability_index;
    f.impact = impact;
    return f;
}

// Hands out the requests whose start has come and keeps the rest in their order. The swing cue is
// chosen before the clip's name is moved into the output, because the moved-from string can no
// longer be tested.
void due_clips(State& state, const View& view, Instant now, Out& out) {
    std::vector<ClipRequest> kept;
    for (ClipRequest& r : state.clip_requests) {
        if (r.at > now) {
            kept.push_back(std::move(r));
            continue;
        }
        if (gait::is_melee_swing(r.clip)) {
            out.cues.push_back({is_creature(view, r.actor) ? "swing.bite" : "swing.blade", r.actor});
        }
        out.clips.emplace_back(r.actor, std::move(r.clip));
    }
    state.clip_requests = std::move(kept);
}

void due_impacts(State& state, const View& view, Instant now, Out& out) {
    std::vector<Impact> kept;
    for (const Impact& i : state.impacts) {
        if (i.at > now) {
            kept.push_back(i);
            continue;
        }
        // Flashing can be turned off; the sound and the hit-stop stay.
        if (!view.reduce_flashing && i.kind != 2) state.flashes.push_back({i.target, now});
        // A heavy blow given or taken by the player shakes the camera when its
        // sparks fly; the TV tier keeps the picture still.
        if (!view.reduce_flashing && view.desktop && i.kind == 1 && (!i.attacker || !i.target)) state.watched = i;
        // Landed impacts pile up here until build_effects takes them to throw sparks, so a frame
        // that skips build_effects delays its sparks and does not lose them.
        state.frame_impacts.push_back(i);
        if (i.kind == 2) {
            // A cast's release is heard as the caster's own, without a place.
            out.cues.push_back({"cast.release", std::nullopt});
            continue;
        }
        out.cues.push_back({land_cue(view, i), i.target});
        if (is_creature(view, i.target)) out.cues.push_back({"voice.hurt", i.target});
        const double stop = i.kind == 1 ? 0.075 : 0.035;
        out.freezes.emplace_back(i.attacker, stop);
        out.freezes.emplace_back(i.target, stop);
    }
    state.impacts = std::move(kept);
}

// Fallback marks of the ability clips, the bow and the one-handed swings.
constexpr float kQuickMark = 0.16666667f;
// A plain swing just after an ability swing plays no clip of its own.
constexpr double kQuietAfterAbility = 0.45;
// An attacker moving this fast leans only once it stands.
constexpr double kStillSpeed = 0.15;
// How long a cast that is not quick outlives its stated end, giving the line that releases or
// stops it time to arrive.
constexpr double kCastLinger = 0.6;
// A looping release clip runs this long by default; effect_applied moves its end when the same
// ability puts a mark on the same character.
constexpr double kLoopSeconds = 0.8;
constexpr double kPendingSeconds = 1.5;
constexpr double kFacingFade = 0.25;
// lean_weight fades with a factor of 4 per second, which is this 0.25 s written the other way
// round. Change both together, or update drops leans before they reach zero or keeps them after.
constexpr double kLeanFade = 0.25;
// Measured in units per second over the ground. Above it update ends a running lean, and from it
// upwards lean_target keeps a request waiting.
constexpr double kMovingLean = 1.0;
// How long after its impact a blow still counts as recent, and how long a held value may stand
// against what the world reports.
constexpr double kShownHold = 1.0;
// About 35 degrees, the limit of the upper body's tilt in either direction.
constexpr double kMaxPitch = 0.6108652949333191;

// The key records of a character are kept under: the player's entity for the
// player (0 while it is not known).
std::uint64_t key_of(const View& view, const Actor& actor) { return actor ? *actor : view.player.value_or(0); }
Actor actor_for(const View& view, std::uint64_t key) {
    if (view.player && key == *view.player) return std::nullopt;
    return key;
}

bool has_clip(const View& view, const Actor& actor, std::string_view clip) {
    // Status 2 is read as the body lacking the clip. Status 1 means the clip has its own mark in
    // seconds, and with other values the clip can be played but the caller's fallback mark is
    // used.
    return mark_of(view, actor, clip).status != 2;
}

// An empty clip means nothing can be played. The mark is then meaningless, and the callers take
// the time of the impact from elsewhere.
struct Choice {
    std::optional<std::string> clip;
    double mark = 0;
};

// A clip wanted and its mark when the clip carries none.
struct Wanted {
    std::string clip;
    float fallback = kAttackMark;
};

// Weapon classes 8 and 9 alternate between two one-handed swings, 10 shoots the bow, 11 swings
// with both hands, and the rest use "attack". The second value is only the mark to assume when the
// clip has none.
Wanted plain_swing(std::int32_t weapon, bool odd) {
    switch (weapon) {
        case 8:
        case 9: return {odd ? "melee_1h_swing_b" : "melee_1h_swing_a", kQuickMark};
        case 10: return {"bow_quick_shot", kQuickMark};
        case 11: return {"melee_2h_swing", kAttackMark};
        default: return {"attack", kAttackMark};
    }
}

// The wanted clip when the body has it, else the default; none without both.
Choice settle(const View& view, const Actor& actor, const Wanted& wanted, const Wanted& fallback) {
    MarkTime mark = mark_of(view, actor, wanted.clip);
    const Wanted* used = &wanted;
    if (mark.status == 2) {
        mark = mark_of(view, actor, fallback.clip);
        used = &fallback;
    }
    if (mark.status == 2) return {};
    return {used->clip, mark.status == 1 ? mark.seconds : static_cast<double>(used->fallback)};
}

// Null when the line names no ability or its index lies past the table, so a number from the world
// never reads outside the list; callers then fall back to default clips.
const AbilityClips* ability_entry(const State& state, bool ability, std::uint16_t index) {
    if (!ability || index >= state.abilities.size()) return nullptr;
    return &state.abilities[index];
}

// The release clip, else the main clip, else the default.
std::string first_clip(const AbilityClips& e, std::string_view fallback) {
    if (!e.release.empty()) return e.release;
    if (!e.clip.empty()) return e.clip;
    return std::string(fallback);
}

bool loops(std::string_view clip) { return qm_render::character::loops_on_layer(clip); }

// Instants in the wrong order give 0 instead of a negative length, so the weights built on this
// start at their first value and never run backwards.
double seconds_since(Instant from, Instant to) { return to > from ? seconds_between(from, to) : 0.0; }

// Eases from 0 to 1 with no slope at either end. It expects x in 0 to 1, which the callers ensure
// with a min; outside that range the curve turns back.
double smoothstep(double x) { return x * x * (3 - 2 * x); }

const qm_formats::character::CharacterBody* body_of(const View& view, const qm_render::character::CharacterDraw& d) {
    if (view.pack == nullptr || d.body >= view.pack->bodies.size()) return nullptr;
    return &view.pack->bodies[d.body];
}

std::optional<float> bone_height(const qm_formats::character::CharacterBody& body, std::string_view name) {
    for (const auto& b : body.bones) {
        if (b.name == name) return b.rest[1];
    }
    return std::nullopt;
}

// The attacker's upper body tilted from its strike height towards the
// target's chest.
void aim_at(State& state, const View& view, std::uint64_t a, std::uint64_t b, Instant now) {
    // Both characters must have been recorded by an earlier update, because bodies and positions
    // are read from there. Without either one, or without a chest bone on both, no aim is set and
    // the swing plays level.
    const auto sa = state.seen.find(a), sb = state.seen.find(b);
    if (sa == state.seen.end() || sb == state.seen.end()) return;
    const auto* body_a = body_of(view, sa->second.draw);
    const auto* body_b = body_of(view, sb->second.draw);
    if (body_a == nullptr || body_b == nullptr) return;
    const auto chest_a = bone_height(*body_a, "chest");
    const auto chest_b = bone_height(*body_b, "chest");
    if (!chest_a || !chest_b) return;
    // The height the blow comes from: a fixed 0.75 for a body with a right hand, else the resting
    // height of the jaw, else that of the head.
    std::optional<double> strike;
    if (bone_height(*body_a, "hand_r")) strike = 0.75;
    else if (const auto jaw = bone_height(*body_a, "jaw")) strike = *jaw;
    else if (const auto head = bone_height(*body_a, "head")) strike = *head;
    if (!strike) return;
    const auto& pa = sa->second.draw.position;
    const auto& pb = sb->second.draw.position;
    const double dy = (pb[1] + *chest_b) - pa[1];
    const double dx = pb[0] - pa[0], dz = pb[2] - pa[2];
    // The floor of 0.3 on the ground distance stops the angles from swinging towards vertical when
    // the two stand almost on top of each other.
    const double h = std::max(math::sqrt(dx * dx + dz * dz), 0.3);
    // The pitch is the angle from chest to target less the angle from chest to strike height. With
    // both chests at 1.2, the strike at 0.75 and the target 1 away, that is 0 - atan2(-0.45, 1),
    // or about 0.42 radians.
    const double pitch = std::clamp(math::atan2(dy - *chest_a, h) - math::atan2(*strike - *chest_a, h), -kMaxPitch, kMaxPitch);
    state.aims[a] = Aim{static_cast<float>(pitch), now + std::chrono::seconds(2)};
}

// Moves the attacker so that its clip's strike meets the target. An attacker that is unseen or
// moving is put in lean_requests, which update works through later; one standing still leans at
// once, provided swing_offset finds a shift.
void lean_at(State& state, const View& view, std::uint64_t a, std::uint64_t b, const std::string& clip, float mark,
             Instant impact, Instant now) {
    const auto sa = state.seen.find(a);
    if (sa == state.seen.end() || sa->second.speed >= kStillSpeed) {
        state.lean_requests.push_back({a, b, clip, mark, impact});
        return;
    }
    const auto sb = state.seen.find(b);
    if (view.pack == nullptr || sb == state.seen.end()) return;
    const auto offset = swing_offset(*view.pack, sa->second.draw, sb->second.draw, clip, mark);
    if (!offset) return;
    // An attacker has one lean at a time. Without this, the offsets of two swings in quick
    // succession would add up in update and push the body too far.
    std::erase_if(state.leans, [&](const Lean& l) { return l.attacker == a; });
    state.leans.push_back(Lean{.start = now, .peak = impact, .end = std::nullopt, .level = 0, .clip = clip,
                               .attacker = a, .target = b, .offset = *offset, .mark = mark});
}

// Does nothing when no cast is recorded, so swings, stops and releases can all call it without
// checking. The clip is let go only if the cast had found one to play.
void end_cast(State& state, const View& view, std::uint64_t caster, Out& out) {
    const auto it = state.casts.find(caster);
    if (it == state.casts.end()) return;
    if (!it->second.clip.empty()) out.releases.emplace_back(actor_for(view, caster), it->second.clip);
    state.casts.erase(it);
}

// Picks the attacker's clip and the instant the blow lands, then records the swing so that
// blow_result can find that instant again. There are three ways in: the player's own swing already
// started on the key, an ability's swing, and a plain swing.
void swing_begins(State& state, const View& view, const Line& line, const Actor& a, const Actor& b, Instant now,
                  Out& out) {
    const std::uint64_t ka = key_of(view, a), kb = key_of(view, b);
    Choice choice;
    Instant start = now;
    bool predicted = false;
    bool quiet = false;
    if (state.pending && !a && line.ability && state.pending->ability_index == line.ability_index) {
        // The player's own swing began on the key: its clip is playing already.
        const PendingSwing pending = *std::exchange(state.pending, std::nullopt);
        predicted = true;
        start = pending.at;
        state.last_ability[ka] = now;
        const MarkTime mark = mark_of(view, a, pending.clip);
        if (mark.status != 2) choice = {pending.clip, mark.status == 1 ? mark.seconds : static_cast<double>(kQuickMark)};
    } else if (line.ability) {
        const Wanted fallback = !a ? Wanted{"attack_heavy", kHeavyMark} : Wanted{"attack", kAttackMark};
        Wanted wanted = fallback;
        if (const AbilityClips* e = ability_entry(state, true, line.ability_index)) {
            bool alternate = false;
            // The count is tested before it is raised, so the first swing uses the main clip, the
            // second the alternate, and so on. Abilities of one attacker share the count; those
            // without an alternate clip do not advance it.
            if (!e->alt.empty()) alternate = (state.alternations[ka]++ & 1u) != 0;
            wanted = {alternate ? e->alt : first_clip(*e, fallback.clip), kQuickMark};
            // An ability whose clip is the default one takes the default's mark. For the player's
            // "attack_heavy" that is 0.5 s instead of the 0.1667 s assumed for other ability
            // clips.
            if (wanted.clip == fallback.clip) wanted.fallback = fallback.fallback;
        }
        state.last_ability[ka] = now;
        // A looping clip has no single strike to time, so the choice stays empty and the impact
        // comes from the line's own seconds.
        if (!loops(wanted.clip)) choice = settle(view, a, wanted, fallback);
    } else {
        WeaponClass& c = state.classes[ka];
        if (view.weapon_class) c.weapon = view.weapon_class(a);
        const bool odd = (c.alternation++ & 1) != 0;
        choice = settle(view, a, plain_swing(c.weapon, odd), {"attack", kAttackMark});
        if (const auto last = state.last_ability.find(ka); last != state.last_ability.end()) {
            // A quiet swing is still recorded, aimed and leaned with; only its clip request is
            // left out, so it does not cut into the ability's clip.
            quiet = seconds_since(last->second, now) < kQuietAfterAbility;
        }
    }
    // Counted from now even for a predicted swing, whose clip started earlier. That is why such a
    // swing hands out a sync pair with the clip and the seconds left until the impact.
    const Instant impact =
        now + impact_delay(static_cast<float>(choice.clip ? choice.mark : line.seconds));

    Under under{.attacker = a,
                .target = b,
                .clip = choice.clip,
                .start = start,
                .impact = impact,
                .ability = line.ability,
                .ability_index = line.ability_index,
                .target_id = kb};
    // Recorded before the early return below, so a swing without a clip still gives its result an
    // impact time. Beyond kMaxSwings the oldest record goes, and a result for it is then treated
    // as having no swing.
    state.swings.push_back(under);
    if (state.swings.size() > kMaxSwings) state.swings.pop_front();

    std::erase_if(state.lean_requests, [&](const LeanRequest& r) { return r.attacker == ka; });
    if (!choice.clip) return;
    aim_at(state, view, ka, kb, now);
    std::erase_if(state.facings, [&](const Facing& f) { return f.attacker == ka; });
    state.facings.push_back({ka, kb, now, impact});
    lean_at(state, view, ka, kb, *choice.clip, static_cast<float>(choice.mark), impact, now);
    if (!quiet && !predicted) state.clip_requests.push_back({a, start, *choice.clip});
    if (predicted) out.sync = std::pair{*choice.clip, seconds_since(now, impact)};
}

// A character's queued values are bounded: a world that keeps striking a
// character nobody looks at cannot grow them.
constexpr std::size_t kMaxHeld = 32;

void hold_health(State& state, std::uint64_t entity, Instant at, std::uint8_t byte) {
    // Looking the entity up creates its record if there is none. At 32 entries the oldest is
    // dropped, since the newest bytes are the ones closest to the present state.
    auto& queue = state.health[entity].queue;
    if (queue.size() >= kMaxHeld) queue.pop_front();
    queue.emplace_back(at, byte);
}

// An ability swing needs the same ability index, while a plain swing matches any plain swing
// between the same two. Callers search from the front, so of several equal swings the oldest is
// taken first.
bool same_swing(const Under& u, const Actor& a, const Actor& b, bool ability, std::uint16_t index) {
    if (!same_actor(u.attacker, a) || !same_actor(u.target, b)) return false;
    return ability ? (u.ability && u.ability_index == index) : !u.ability;
}

// The attacker's lean towards a cancelled swing ends at once, fading from
// where it stood.
void swing_cancelled(State& state, const View& view, const Line& line, const Actor& a, const Actor& b, Instant now) {
    const auto it = std::ranges::find_if(
        state.swings, [&](const Under& u) { return same_swing(u, a, b, line.ability, line.ability_index); });
    if (it == state.swings.end()) return;
    // Copied before the erase, which makes the iterator invalid. The same instant then picks out
    // the lean, whose peak was set from this swing's impact.
    const Instant impact = it->impact;
    state.swings.erase(it);
    const std::uint64_t ka = key_of(view, a);
    // A lean past its peak is already fading, so its end is set at the impact with a level of 1
    // and the fade goes on without a jump. Before the peak it freezes at its present weight and
    // fades from there.
    const Instant t = std::min(now, impact);
    for (Lean& l : state.leans) {
        if (l.attacker != ka || l.peak != impact || l.end) continue;
        l.level = lean_weight(l, t);
        l.end = t;
    }
}

void blow_result(State& state, const View& view, const Line& line, const Actor& a, const Actor& b, Instant now,
                 Out& out) {
    const std::uint64_t ka = key_of(view, a), kb = key_of(view, b);
    std::optional<Under> record;
    // A heal has no swing behind it, so it takes no record away from a blow still on its way
    // between the same two characters.
    if (!line.healed) {
        const auto it = std::ranges::find_if(
            state.swings, [&](const Under& u) { return same_swing(u, a, b, line.ability, line.ability_index); });
        if (it != state.swings.end()) {
            record = *it;
            state.swings.erase(it);
        }
    }
    // The attacker's class and alternation are read, not advanced: the swing
    // line counts the swings.
    WeaponClass cls;
    if (const auto c = state.classes.find(ka); c != state.classes.end()) cls = c->second;
    if (view.weapon_class) cls.weapon = view.weapon_class(a);
    const std::int32_t target_class = view.weapon_class ? view.weapon_class(b) : 0;
    const bool armed = target_class >= 8 && target_class <= 11;

    Choice attacker;
    // Only a blow without a recorded swing picks a clip here. With a record the attacker's clip
    // was settled by swing_begins, and requesting it again would play it twice.
    if (!line.healed && !record) {
        const Wanted fallback = !a && line.ability ? Wanted{"attack_heavy", kHeavyMark} : Wanted{"attack", kAttackMark};
        std::optional<Wanted> wanted = fallback;
        if (line.ability) {
            if (const AbilityClips* e = ability_entry(state, true, line.ability_index)) {
                const bool odd = (cls.alternation & 1) != 0;
                wanted = Wanted{!e->alt.empty() && odd ? e->alt : first_clip(*e, fallback.clip), kQuickMark};
                if (wanted->clip == fallback.clip) wanted->fallback = fallback.fallback;
                if (loops(wanted->clip)) wanted.reset();
            }
        } else {
            wanted = plain_swing(cls.weapon, (cls.alternation & 1) != 0);
        }
        if (wanted) attacker = settle(view, a, *wanted, fallback);
    }
    const std::string reaction = armed && has_clip(view, b, "hit_react") ? "hit_react" : "hit";

    Instant impact = now;
    // A result that comes early waits for the strike in the clip, and one that comes late lands at
    // once. With the recorded impact 0.2 s ahead the blow lands in 0.2 s; with it 0.1 s past it
    // lands now.
    if (record) impact = std::max(now, record->impact);
    else if (attacker.clip) impact = now + impact_delay(static_cast<float>(attacker.mark));

    if (!line.healed) {
        auto& shown = state.shown[kb].queue;
        if (shown.size() >= kMaxHeld) shown.pop_front();
        // An entry without a value only marks the moment: shown_value stays frozen until this
        // instant and then goes over to whatever the world reports.
        shown.emplace_back(impact, std::nullopt);
        if (line.health != 0) hold_health(state, kb, impact, line.health);
    }
    if (!line.missed) {
        if (line.healed) state.impacts.push_back({b, b, impact, 2});
        else state.impacts.push_back({a, b, impact, static_cast<std::uint8_t>(line.ability ? 1 : 0)});
    }
    if (!record && attacker.clip) state.clip_requests.push_back({a, now, *attacker.clip});
    // The target flinches so that its reaction's own mark meets the blow.
    if (!line.missed && !line.healed && !line.killing) {
        const MarkTime rm = mark_of(view, b, reaction);
        const double lead = rm.status == 1 ? rm.seconds : kReactionMark;
        // For an impact 0.26 s away and a reaction mark of 0.1 s, the flinch starts after 0.16 s.
        // If the lead is longer than the time left it starts now, and its mark comes after the
        // blow.
        const Instant start = std::max(now, impact - span_of(lead));
        state.clip_requests.push_back({b, start, reaction});
    }
    for (std::string& text : floaters::present_line(state.floaters, floater_line(line, impact), view.log, now)) {
        out.log_lines.push_back(std::move(text));
    }
}

// A mark matches a key when their ability flags meet and the indices agree,
// or when neither names an ability.
bool same_key(bool ability_a, std::uint16_t index_a, bool ability_b, std::uint16_t index_b) {
    if (ability_a && ability_b) return index_a == index_b;
    return !ability_a && !ability_b;
}

void effect_applied(State& state, const View& view, const Line& line, const Actor& source, const Actor& target,
                    Instant now) {
    const std::uint64_t kt = key_of(view, target);
    const Instant end = now + span_of(line.seconds);
    auto& marks = state.marks[kt];
    // Replaces an earlier mark of the same effect and key, so a renewed effect runs from now to
    // its new end instead of appearing twice. The source is not compared, so another character
    // renewing the effect replaces the mark too.
    std::erase_if(marks, [&](const Mark& m) {
        return m.effect == line.effect && same_key(m.ability, m.ability_index, line.ability, line.ability_index);
    });
    marks.push_back(Mark{.start = now,
                         .end = end,
                         .source = key_of(view, source),
                         .ability = line.ability,
                         .ability_index = line.ability_index,
                         .count = line.count,
                         .effect = line.effect});
    if (line.ability) {
        for (Loop& l : state.loops) {
            // The loop now lasts exactly as long as the effect, in place of the fixed time
            // cast_released gave it, which may make it longer or shorter.
            if (l.entity == kt && l.ability && l.ability_index == line.ability_index) l.end = end;
        }
    }
}

void effect_ends(State& state, const View& view, const Line& line, const Actor& source, Instant now) {
    // The marks searched are those filed under the line's source, and every mark of the effect
    // goes, whichever ability put it there. The keys removed are collected because the loops are
    // matched by ability, not by effect.
    const std::uint64_t ks = key_of(view, source);
    const auto it = state.marks.find(ks);
    if (it == state.marks.end()) return;
    std::vector<std::pair<bool, std::uint16_t>> removed;
    std::erase_if(it->second, [&](const Mark& m) {
        if (m.effect != line.effect) return false;
        removed.emplace_back(m.ability, m.ability_index);
        return true;
    });
    if (it->second.empty()) state.marks.erase(it);
    for (Loop& l : state.loops) {
        if (l.entity != ks) continue;
        for (const auto& [ability, index] : removed) {
            // The loop is not erased here. With its end set to now, the next expire removes it and
            // sends the release that stops its clip.
            if (same_key(l.ability, l.ability_index, ability, index)) l.end = now;
        }
    }
}

void cast_begins(State& state, const View& view, const Line& line, const Actor& source, Instant now) {
    const std::uint64_t ks = key_of(view, source);
    std::string clip = "cast";
    if (const AbilityClips* e = ability_entry(state, line.ability, line.ability_index); e != nullptr && !e->clip.empty()) {
        clip = e->clip;
    }
    // Falls back from the ability's clip to "cast" and then to none. A cast without a clip is
    // still stored, because cast_released must know that one was running.
    if (!has_clip(view, source, clip)) clip = has_clip(view, source, "cast") ? "cast" : "";
    if (!clip.empty()) state.clip_requests.push_back({source, now, clip});
    state.last_ability[ks] = now;
    state.casts[ks] = Cast{now, now + span_of(line.seconds), clip, line.quick};
}

void cast_released(State& state, const View& view, const Line& line, const Actor& source, Instant now, Out& out) {
    const std::uint64_t ks = key_of(view, source);
    // Asked before end_cast erases the record. After a running cast only a release clip may play;
    // an ability released with no cast before it may use its main clip instead, since that has not
    // been shown yet.
    const bool running = state.casts.contains(ks);
    end_cast(state, view, ks, out);
    const AbilityClips* e = ability_entry(state, line.ability, line.ability_index);
    if (e == nullptr) return;
    std::string clip = e->release;
    if (!running && clip.empty()) clip = e->clip;
    if (clip.empty() || clip.starts_with("stealth_") || clip == "vault_back" || !has_clip(view, source, clip)) return;
    state.last_ability[ks] = now;
    state.clip_requests.push_back({source, now, clip});
    if (loops(clip)) {
        // The older loop of the same clip is dropped without a release. Left in place, it would
        // run out first and stop the clip the new loop is still using.
        std::erase_if(state.loops, [&](const Loop& l) { return l.entity == ks && l.clip == clip; });
        state.loops.push_back(Loop{clip, ks, true, line.ability_index, now + span_of(kLoopSeconds)});
    }
}

// Casts, loops, marks, shapes and holds whose time is over.
void expire(State& state, const View& view, Instant now, Out& out) {
    for (auto it = state.casts.begin(); it != state.casts.end();) {
        // A quick cast is over at its stated end. Any other stays 0.6 s longer: one stated as 2 s
        // is let go after 2.6 s if neither a release nor a stop has come.
        const Instant over = it->second.quick ? it->second.end : it->second.end + span_of(kCastLinger);
        if (over > now) {
            ++it;
            continue;
        }
        if (!it->second.clip.empty()) out.releases.emplace_back(actor_for(view, it->first), it->second.clip);
        it = state.casts.erase(it);
    }
    std::erase_if(state.loops, [&](const Loop& l) {
        if (l.end > now) return false;
        out.releases.emplace_back(actor_for(view, l.entity), l.clip);
        return true;
    });
    for (auto it = state.marks.begin(); it != state.marks.end();) {
        std::erase_if(it->second, [&](const Mark& m) { return !(m.end > now); });
        // A character's entry goes with its last mark, so the map holds no empty lists. erase
        // returns the next entry, which keeps the loop going after a removal.
        it = it->second.empty() ? state.marks.erase(it) : std::next(it);
    }
    // Shapes stay until they have faded after landing.
    std::erase_if(state.shapes, [&](const Shape& s) { return !(now < s.end + span_of(kShapeFade)); });
    std::erase_if(state.holds, [&](const auto& h) { return !(h.second.second > now); });
}

}  // namespace

// A mark of 0.2667 s gives a delay of about 0.2627 s. Marks of 0.004 s or less, and NaN, give no
// delay, so the blow lands at once.
nanoseconds impact_delay(float mark_seconds) {
    const float t = mark_seconds - static_cast<float>(kLandBias);
    if (!(t > 0)) return nanoseconds{0};
    return span_of(static_cast<double>(t));
}

// The order matters: due clips and impacts go out first, then old things expire, then the lines
// are read. A clip or impact queued by a line for this very instant therefore goes out with the
// next call, while releases from ended casts go out with this one.
void present(State& state, std::span<const Line> lines, const View& view, Instant now, Out& out) {
    due_clips(state, view, now, out);
    due_impacts(state, view, now, out);

    // The player's swing on the key ends when the world refuses its request
    // or has not answered it in time; its clip is let go.
    if (state.pending) {
        const bool refused = view.refused && *view.refused == state.pending->request;
        if (refused || seconds_since(state.pending->at, now) > kPendingSeconds) {
            out.releases.emplace_back(std::nullopt, state.pending->clip);
            state.pending.reset();
        }
    }
    expire(state, view, now, out);

    for (const Line& line : lines) {
        const Actor a = actor_of(view, line.source);
        const Actor b = actor_of(view, line.target);
        switch (line.kind) {
            case kind::kSwing:
                // A swing breaks off the attacker's cast, so the casting clip is let go before the
                // swing picks its own.
                end_cast(state, view, key_of(view, a), out);
                swing_begins(state, view, line, a, b, now, out);
                break;
            case kind::kCancel: swing_cancelled(state, view, line, a, b, now); break;
            case kind::kResult: blow_result(state, view, line, a, b, now, out); break;
            case kind::kEffect: effect_applied(state, view, line, a, b, now); break;
            case kind::kEffectEnds: effect_ends(state, view, line, a, now); break;
            case kind::kAmount:
                // No strike precedes such an amount, so the health byte takes effect now. The case
                // then falls through because its floating text is made just as for a notice.
                if (!line.healing && line.health != 0) hold_health(state, key_of(view, b), now, line.health);
                [[fallthrough]];
            case kind::kNotice:
                (void)floaters::present_line(state.floaters, floater_line(line, now), view.log, now);
                break;
            case kind::kCast: cast_begins(state, view, line, a, now); break;
            case kind::kCastStopped: end_cast(state, view, key_of(view, a), out); break;
            case kind::kCastReleased: cast_released(state, view, line, a, now, out); break;
            case kind::kShape: {
                Shape shape = line.shape;
                shape.start = now;
                shape.end = now + span_of(line.seconds);
                state.shapes.push_back(shape);
                // The oldest shape makes room, so a burst of lines cannot grow the list past
                // kMaxShapes between two expiries.
                if (state.shapes.size() > kMaxShapes) state.shapes.pop_front();
                break;
            }
            case kind::kHold: state.holds[key_of(view, b)] = {now, now + span_of(line.seconds)}; break;
            default: break;
        }
    }
}


// shown_value and shown_health create a record for each entity they are asked about, so these maps
// grow until this is called. Swings, leans and loops are left alone, since they leave by their own
// limits or end times.
void forget(State& state, const std::function<bool(std::uint64_t)>& keep) {
    const auto gone = [&](const auto& entry) { return !keep(entry.first); };
    std::erase_if(state.shown, gone);
    std::erase_if(state.health, gone);
    std::erase_if(state.classes, gone);
    std::erase_if(state.last_ability, gone);
    std::erase_if(state.marks, gone);
    std::erase_if(state.casts, gone);
    std::erase_if(state.holds, gone);
    // The predicted key belongs to no entity, so keep would not know it. Dropping it would restart
    // the player's alternating swings at the main clip.
    std::erase_if(state.alternations, [&](const auto& entry) { return entry.first != kPredictedKey && !keep(entry.first); });
}

// The share of the offset to apply at t: it rises to 1 at the peak and falls to 0 over the next
// 0.25 s. A lean ended early falls from its stored level instead: with a level of 0.5, 0.125 s
// after the end gives 0.5 * (1 - 0.5) = 0.25.
double lean_weight(const Lean& lean, Instant t) {
    if (lean.end) {
        const double f = std::min(4 * seconds_since(*lean.end, t), 1.0);
        return lean.level * (1 - smoothstep(f));
    }
    if (t < lean.peak) {
        const double d = seconds_since(lean.start, lean.peak);
        if (d <= 0) return 1;
        return smoothstep(std::min(seconds_since(lean.start, t) / d, 1.0));
    }
    const double f = std::min(4 * seconds_since(lean.peak, t), 1.0);
    return 1 - smoothstep(f);
}

// Starts the player's ability swing on the key press, before the world has answered, and returns
// the clip to play. swing_begins confirms it, or present lets it go on a refusal or after 1.5 s.
// Nothing is pending when the clip loops or the body has neither it nor "attack_heavy".
std::optional<std::string> predict_swing(State& state, const View& view, std::uint16_t ability_index,
                                         std::uint32_t request, Instant now) {
    std::string clip = "attack_heavy";
    if (const AbilityClips* e = ability_entry(state, true, ability_index)) {
        bool alternate = false;
        // The prediction counts under its own key, apart from the swings the world reports, so
        // swing lines that match no prediction cannot change which clip the next key press shows.
        if (!e->alt.empty()) alternate = (state.alternations[kPredictedKey]++ & 1u) != 0;
        clip = alternate ? e->alt : first_clip(*e, "attack_heavy");
    }
    if (loops(clip)) return std::nullopt;
    if (!has_clip(view, std::nullopt, clip)) {
        clip = "attack_heavy";
        if (!has_clip(view, std::nullopt, clip)) return std::nullopt;
    }
    state.pending = PendingSwing{now, request, ability_index, clip};
    return clip;
}

namespace {

// Angles brought into -pi .. pi.
double wrap(double a) { return math::atan2(math::sin(a), math::cos(a)); }

// The target's position is a copy taken before any draw is moved, so turning towards it does not
// depend on the order in which the draws are adjusted.
struct FacingWeight {
    std::uint64_t attacker = 0;
    std::array<double, 3> target{};
    double weight = 0;
};

using Draws = std::span<qm_render::character::CharacterDraw>;

// The draw of a character: the player's own when the id is the player's,
// else the first other draw with that id.
qm_render::character::CharacterDraw* draw_of(Draws draws, std::optional<std::size_t> player_index,
                                             std::optional<std::uint64_t> player, std::uint64_t id) {
    if (player && id == *player) return player_index ? &draws[*player_index] : nullptr;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        if (player_index && i == *player_index) continue;
        if (draws[i].entity == id) return &draws[i];
    }
    return nullptr;
}

std::vector<FacingWeight> facing_weights(const State& state, std::optional<std::uint64_t> player, Instant now,
                                         Draws draws, std::optional<std::size_t> player_index) {
    std::vector<FacingWeight> out;
    for (const Facing& f : state.facings) {
        // The player's own heading is the player's to turn.
        if (player && f.attacker == *player) continue;
        // The turn grows to full weight at the impact and falls back over kFacingFade. A swing
        // whose impact equals its start has no time to grow, so it counts as fully turned until
        // that instant.
        double weight = 0;
        if (now < f.impact) {
            const double span = seconds_since(f.start, f.impact);
            weight = span > 0 ? smoothstep(std::min(seconds_since(f.start, now) / span, 1.0)) : 1.0;
        } else {
            weight = 1 - smoothstep(std::min(seconds_since(f.impact, now) / kFacingFade, 1.0));
        }
        const auto* target = draw_of(draws, player_index, player, f.target);
        if (target == nullptr) continue;
        out.push_back({f.attacker, target->position, weight});
    }
    return out;
}

// A waiting lean: dropped once its swing has landed, kept while either
// character is unseen or the attacker moves, else made into a lean.
bool lean_target(State& state, const LeanRequest& r, Instant now, const qm_render::scene::Pack* pack) {
    if (!(now < r.impact)) return false;
    const auto sa = state.seen.find(r.attacker), sb = state.seen.find(r.target);
    // The limit here is 1.0, above the 0.15 of lean_at. An attacker moving at 0.5 is therefore put
    // off when it swings but gets its lean at the next update, while one running at 3 waits until
    // it slows or the impact passes.
    if (sa == state.seen.end() || sb == state.seen.end() || sa->second.speed >= kMovingLean) return true;
    if (pack == nullptr) return false;
    const auto offset = swing_offset(*pack, sa->second.draw, sb->second.draw, r.clip, r.mark);
    if (!offset) return false;
    std::erase_if(state.leans, [&](const Lean& l) { return l.attacker == r.attacker; });
    state.leans.push_back(Lean{.start = now, .peak = r.impact, .end = std::nullopt, .level = 0, .clip = r.clip,
                               .attacker = r.attacker, .target = r.target, .offset = *offset, .mark = r.mark});
    return false;
}

}  // namespace

void update(State& state, std::optional<std::uint64_t> player, Draws draws, Instant now, double dt,
            const qm_render::scene::Pack* pack) {
    // Old leans, aims and facings go first, so everything left below still carries weight or is
    // waiting for its peak.
    std::erase_if(state.leans, [&](const Lean& l) { return !(now < l.end.value_or(l.peak) + span_of(kLeanFade)); });
    std::erase_if(state.aims, [&](const auto& a) { return !(a.second.until > now); });
    std::erase_if(state.facings, [&](const Facing& f) { return !(now < f.impact + span_of(kFacingFade)); });

    std::optional<std::size_t> player_index;
    if (player) {
        for (std::size_t i = 0; i < draws.size(); ++i) {
            if (draws[i].entity == *player) {
                player_index = i;
                break;
            }
        }
    }
    const std::vector<FacingWeight> weights = facing_weights(state, player, now, draws, player_index);

    std::map<std::uint64_t, Seen> seen;
    std::map<std::uint64_t, std::array<double, 2>> moved;
    // Adjusts one draw in place: measures its speed, then turns, tilts and shifts it. The speed is
    // 0 for a character seen for the first time or when dt is not positive, which also avoids a
    // division by zero.
    const auto adjust = [&](qm_render::character::CharacterDraw& d) {
        const std::uint64_t e = d.entity;
        double speed = 0;
        if (const auto before = state.seen.find(e); dt > 0 && before != state.seen.end()) {
            const double dx = d.position[0] - before->second.draw.position[0];
            const double dz = d.position[2] - before->second.draw.position[2];
            speed = math::sqrt(dx * dx + dz * dz) / dt;
        }
        // Stored before any change below. The next speed is then measured from where the character
        // really stands, and a lean cannot pass for walking and end itself.
        seen[e] = Seen{d, speed};
        if (const auto w = std::ranges::find(weights, e, &FacingWeight::attacker); w != weights.end()) {
            const double dx = w->target[0] - d.position[0], dz = w->target[2] - d.position[2];
            // Closer than 0.05 the direction to the target is mostly noise, so the heading is left
            // alone.
            if (math::sqrt(dx * dx + dz * dz) > 0.05) {
                // Headings run a quarter turn ahead of the atan2 angle: a target straight along +x
                // has angle 0 and heading pi/2. Only the weighted part of the difference is added,
                // so half weight turns halfway.
                const double turn = w->weight * wrap(math::atan2(dz, dx) + std::numbers::pi / 2 - d.heading);
                d.heading += static_cast<float>(turn);
            }
        }
        if (const auto aim = state.aims.find(e); aim != state.aims.end()) d.lean = aim->second.pitch;
        for (Lean& l : state.leans) {
            if (l.attacker != e) continue;
            // Running off ends the lean where it stands.
            if (speed > kMovingLean && !l.end) {
                l.level = lean_weight(l, now);
                l.end = now;
            }
            const double w = lean_weight(l, now);
            d.position[0] += w * l.offset[0];
            d.position[2] += w * l.offset[1];
            // Adds up how far this character was shifted, so that those striking it can follow in
            // the second pass.
            auto& m = moved[e];
            m[0] += w * l.offset[0];
            m[1] += w * l.offset[1];
        }
    };
    if (player_index) adjust(draws[*player_index]);
    for (std::size_t i = 0; i < draws.size(); ++i) {
        if (player_index && i == *player_index) continue;
        adjust(draws[i]);
    }
    // An attacker follows a target that is itself leaning into another blow.
    for (const Lean& l : state.leans) {
        // moved holds only the shifts of the first pass and is not changed here, so followers do
        // not drag one another along and the order of the leans makes no difference.
        const auto m = moved.find(l.target);
        if (m == moved.end()) continue;
        auto* d = draw_of(draws, player_index, player, l.attacker);
        if (d == nullptr) continue;
        const double w = lean_weight(l, now);
        d->position[0] += w * m->second[0];
        d->position[2] += w * m->second[1];
    }
    // Replaced only now, since adjust compares against the previous frame's record. Characters
    // missing from this frame's draws drop out here and count as unseen.
    state.seen = std::move(seen);
    state.updated_at = now;

    if (pack != nullptr) {
        for (Lean& l : state.leans) {
            if (l.end || !(l.peak > now)) continue;
            const auto sa = state.seen.find(l.attacker), sb = state.seen.find(l.target);
            if (sa == state.seen.end() || sb == state.seen.end()) continue;
            if (const auto o = swing_offset(*pack, sa->second.draw, sb->second.draw, l.clip, l.mark)) {
                // Goes half the way to the freshly computed shift in each update, so a moving
                // target does not make the attacker jump. From 0 towards 0.2 the steps are 0.1,
                // 0.15, 0.175. After the peak the offset stays as it is.
                l.offset[0] += ((*o)[0] - l.offset[0]) * 0.5;
                l.offset[1] += ((*o)[1] - l.offset[1]) * 0.5;
            }
        }
    }
    // The list is emptied first and refilled with the requests lean_target wants to keep, so none
    // is handled twice in one update.
    std::vector<LeanRequest> waiting = std::exchange(state.lean_requests, {});
    for (LeanRequest& r : waiting) {
        if (lean_target(state, r, now, pack)) state.lean_requests.push_back(std::move(r));
    }
}

std::array<double, 3> shake_offset(const State& state, Instant now) {
    if (!state.shake) return {0, 0, 0};
    const float t = static_cast<float>(seconds_since(state.shake->start, now)) / 0.14f;
    if (t >= 1.0f) return {0, 0, 0};
    const float one = 1.0f - t;
    // A damped swing along the blow: 0.04 at the start, through zero a third of the way, about
    // 0.004 the other way at two thirds, and still again after 0.14 s. The direction is zero when
    // the attacker was not found, and then nothing moves.
    const float s = one * one * static_cast<float>(math::cos(1.5 * std::numbers::pi * static_cast<double>(t))) * 0.04f;
    return {state.shake->direction[0] * static_cast<double>(s), 0, state.shake->direction[1] * static_cast<double>(s)};
}

namespace {

// True from the swing's line until 1 s after its expected impact, unless a result or a cancel
// removes the record sooner. This covers the time in which the world's value may change before the
// blow is seen.
bool blow_still_recent(const State& state, std::uint64_t entity, Instant now) {
    return std::ranges::any_of(state.swings, [&](const Under& u) {
        return u.target_id == entity && u.impact + span_of(kShownHold) > now;
    });
}

}  // namespace

// Freezes a value while a blow is on its way. If 50 is shown and the report falls to 40 with the
// impact 0.2 s off, the answer stays 50 for those 0.2 s and then becomes 40. An entity first asked
// about during a blow freezes at the value it is given.
std::uint64_t shown_value(State& state, std::uint64_t entity, std::uint64_t value, Instant now) {
    bool recent = blow_still_recent(state, entity, now);
    Shown& s = state.shown[entity];
    // Every entry due by now is taken, so after a long gap the last one decides. An entry without
    // a value clears the frozen one, which lets the current report through.
    while (!s.queue.empty() && !(s.queue.front().first > now)) {
        const auto [at, item] = s.queue.front();
        s.queue.pop_front();
        s.value = item;
        if (item) s.hold = std::pair{*item, at + span_of(kShownHold)};
        else s.hold.reset();
    }
    if (!s.queue.empty() || recent) {
        if (!s.value) s.value = value;
        return *s.value;
    }
    if (s.hold && s.hold->first != value && s.hold->second > now) return s.hold->first;
    s.hold.reset();
    s.value = value;
    return value;
}

// Like shown_value, but each blow brings the health it leaves. If 200 is shown and a blow leaving
// 180 lands in 0.2 s, the answer is 200 until then and 180 afterwards. It holds for up to 1 s
// after the impact against a differing report, so the bar does not jump back.
std::optional<std::uint8_t> shown_health(State& state, std::uint64_t entity, std::optional<std::uint8_t> reported,
                                         Instant now) {
    const bool pending = blow_still_recent(state, entity, now);
    HealthHold& h = state.health[entity];
    while (!h.queue.empty() && !(h.queue.front().first > now)) {
        const auto [at, byte] = h.queue.front();
        h.queue.pop_front();
        h.hold = std::pair{byte, at + span_of(kShownHold)};
        h.last = byte;
    }
    if (pending || !h.queue.empty()) {
        if (!h.shown) h.shown = reported;
        return h.shown;
    }
    if (h.hold && h.hold->first != reported && now < h.hold->second) {
        h.shown = h.hold->first;
    } else {
        // The hold is over (or the world already says the same): what the
        // world reports stands, not the last blow's byte.
        h.hold.reset();
        h.shown = reported;
    }
    return h.shown;
}

// Six numbers from 0 up to but not including 1, worked out from the counter alone: the same
// counter gives the same six. Only 24 bits are kept, which a float holds exactly, so rounding
// cannot reach 1. Callers raise the counter for each shard.
std::array<float, 6> jitter(std::uint32_t counter) {
    std::array<float, 6> r{};
    const std::uint32_t h = counter * 0x5384540Fu;
    for (std::uint32_t k = 0; k < 6; ++k) {
        std::uint32_t x = (h + k * 0x9E3779B9u) ^ 0x85EBCA6Bu;
        x ^= x >> 15;
        x *= 0x2C1B3C6Du;
        x ^= x >> 12;
        x *= 0x297A2D39u;
        r[k] = static_cast<float>(((x >> 23) ^ (x >> 8)) & 0xFFFFFFu) / 16777216.0f;
    }
    return r;
}

namespace {

const qm_formats::character::CharacterBody* pack_body(const qm_render::scene::Pack* pack,
                                                     const qm_render::character::CharacterDraw* d) {
    if (pack == nullptr || d == nullptr || d->body >= pack->bodies.size()) return nullptr;
    return &pack->bodies[d->body];
}

std::optional<std::size_t> first_bone(const qm_formats::character::CharacterBody& body,
                                      std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        for (std::size_t i = 0; i < body.bones.size(); ++i) {
            if (body.bones[i].name == name) return i;
        }
    }
    return std::nullopt;
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return math::sqrt(x * x + y * y + z * z);
}

// Where a blow's sparks start: at the attacker's blade or striking bone,
// drawn no farther than 0.3 of the target's height from its chest.
std::array<double, 3> spark_origin(const qm_render::scene::Pack* pack, const Standing* attacker,
                                   const std::array<double, 3>& chest, double height) {
    if (attacker == nullptr) return chest;
    std::optional<std::array<double, 3>> strike;
    if (pack != nullptr && attacker->draw != nullptr) {
        // The far end of the weapon is preferred. Only without a weapon does the search go to the
        // hand, then the jaw, then the head, whose tail is used.
        if (const auto blade = weapon_segment(*pack, *attacker->draw)) strike = blade->second;
        if (!strike) {
            if (const auto* body = pack_body(pack, attacker->draw)) {
                if (const auto bone = first_bone(*body, {"hand_r", "jaw", "head"})) {
                    strike = bone_point(*pack, *attacker->draw, *bone, true);
                }
            }
        }
    }
    if (!strike) return chest;
    const double d = distance(*strike, chest);
    // For a height of 1.8 the reach is 0.54, so a strike 1.08 from the chest is pulled halfway in.
    // The division below cannot be by zero, because distances within the reach have already
    // returned.
    const double reach = 0.3 * height;
    if (d <= reach) return *strike;
    const double k = reach / d;
    return {chest[0] + ((*strike)[0] - chest[0]) * k, chest[1] + ((*strike)[1] - chest[1]) * k,
            chest[2] + ((*strike)[2] - chest[2]) * k};
}

// The blade's sweep over the last moments before a melee swing connects,
// narrowing towards the older samples and thinning once it has passed.
void melee_trail(const qm_render::scene::Pack& pack, const qm_render::character::CharacterDraw& draw,
                 std::vector<qm_render::gpu::Solid>& out) {
    const auto* body = pack_body(&pack, &draw);
    if (body == nullptr || draw.upper.enabled == 0 || !(draw.upper.weight >= 0.5f)) return;
    if (draw.upper.clip >= body->clips.size()) return;
    const auto& clip = body->clips[draw.upper.clip];
    if (!gait::is_melee_swing(clip.name)) return;
    const auto impact = gait::impact_time(clip);
    if (!impact) return;
    const double ti = *impact, a = draw.upper.time;
    // The trail shows only from 0.2 s before the impact to 0.08 s after it. Past the impact it
    // narrows with f, which is 0.5 at 0.04 s after.
    if (!(a > ti - 0.2 && a <= ti + 0.08)) return;
    const double f = 1 - std::max(a - ti, 0.0) / 0.08;
    std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> samples;  // inner, outer
    qm_render::character::CharacterDraw at = draw;
    // Poses the same draw again at up to eleven moments 0.01 s apart, going back from now, and
    // changes only the time of the upper layer. The inner edge runs from the near end of the
    // weapon at the newest sample to the far end at the tenth step back, where the trail has no
    // width.
    for (int k = 0; k <= 10; ++k) {
        at.upper.time = static_cast<float>(std::max(a - 0.01 * k, ti - 0.2));
        const auto blade = weapon_segment(pack, at);
        if (!blade) return;
        const auto& [n, far] = *blade;
        const double share = (1 - k / 10.0) * f;
        samples.push_back({{far[0] + (n[0] - far[0]) * share, far[1] + (n[1] - far[1]) * share,
                            far[2] + (n[2] - far[2]) * share},
                           far});
        // Times before the window are held at its start, so going on would only repeat the same
        // pose and add triangles without area.
        if (!(a - 0.01 * k > ti - 0.2)) break;
    }
    const auto point = [](const std::array<double, 3>& p) { return qm_render::gpu::WorldPoint{p[0], p[1], p[2]}; };
    constexpr std::array<float, 3> kTrail{0.9f, 0.94f, 1.0f};
    for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
        const auto& [i0, o0] = samples[k];
        const auto& [i1, o1] = samples[k + 1];
        // Each pair of neighbouring samples forms a four-sided strip, drawn as two triangles; a
        // full set of eleven samples gives twenty.
        out.push_back(qm_render::gpu::Solid{{point(i0), point(o0), point(o1)}, kTrail, 0.85f});
        out.push_back(qm_render::gpu::Solid{{point(i0), point(o1), point(i1)}, kTrail, 0.85f});
    }
}

}  // namespace

Effects build_effects(State& state, std::span<const Standing> standing, const std::array<double, 3>& eye,
                      double view_distance, std::size_t solid_limit, Instant now, const qm_render::scene::Pack* pack) {
    Effects effects;
    const auto find = [&](const Actor& actor) -> const Standing* {
        for (const Standing& s : standing) {
            if (s.actor == actor) return &s;
        }
        return nullptr;
    };
    // Takes the whole list at once, so each impact throws its sparks a single time and one whose
    // target is not standing here is dropped.
    for (const Impact& i : std::exchange(state.frame_impacts, {})) {
        const Standing* target = find(i.target);
        if (target == nullptr) continue;
        const Standing* attacker = find(i.attacker);
        const double h = target->height;
        double ux = 0, uz = 0;
        if (attacker != nullptr) {
            const double dx = target->position[0] - attacker->position[0];
            const double dz = target->position[2] - attacker->position[2];
            const double length = math::sqrt(dx * dx + dz * dz);
            if (length > 1e-6) {
                ux = dx / length;
                uz = dz / length;
            }
        }
        // Comes before the distance test, so the camera still shakes when the sparks are too far
        // off to draw. All four fields are compared because several impacts can share an instant.
        if (state.watched && state.watched->at == i.at && state.watched->attacker == i.attacker &&
            state.watched->target == i.target && state.watched->kind == i.kind) {
            state.watched.reset();
            state.shake = Shake{now, {ux, uz}};
        }
        const std::array<double, 3> chest{target->position[0], target->position[1] + 0.6 * h, target->position[2]};
        if (distance(chest, eye) > view_distance) continue;
        const std::array<double, 3> origin = i.kind == 2 ? chest : spark_origin(pack, attacker, chest, h);
        const bool healing = i.kind == 2;
        const int count = healing ? 10 : ((i.kind & 1) != 0 ? 14 : 8);
        const std::array<float, 3> colour = healing        ? std::array<float, 3>{0.5f, 1.0f, 0.68f}
                                            : !i.target    ? std::array<float, 3>{0.92f, 0.2f, 0.16f}
                                                           : std::array<float, 3>{1.0f, 0.56f, 0.14f};
        const float fx = static_cast<float>(ux), fz = static_cast<float>(uz);
        // Shards beyond kMaxShards are simply not made, so in a crowded fight the later blows show
        // fewer sparks.
        for (int n = 0; n < count && state.shards.size() < kMaxShards; ++n) {
            const std::array<float, 6> r = jitter(++state.jitter);
            Shard s;
            s.start = now;
            s.position = origin;
            s.size = 0.035f + 0.03f * r[3];
            s.spin = 0.5f + 2.5f * r[4];
            s.lifetime = 0.35f * (0.7f + 0.3f * r[5]);
            s.colour = colour;
            if (healing) {
                // Ten shards spread over a full circle in steps of 36 degrees, each moved on by up
                // to one step, so the ring looks uneven but leaves no large gap.
                const float angle = 2.0f * std::numbers::pi_v<float> * (static_cast<float>(n) + r[0]) / 10.0f;
                s.velocity = {0.9f * math::cosf(angle), 1.2f + 0.8f * r[1], 0.9f * math::sinf(angle)};
                s.fall = 1.5f;
            } else {
                // A fan along the blow.
                const float forward = 0.6f + 1.8f * r[0];
                const float side = 4.0f * (r[1] - 0.5f);
                // The second part is the blow's direction turned by a right angle, which spreads
                // the sparks up to 2 to either side. Without a known direction fx and fz are zero
                // and the sparks only rise and fall.
                s.velocity = {forward * fx - side * fz, 1.2f + 2.4f * r[2], forward * fz + side * fx};
                s.fall = 7.0f;
            }
            state.shards.push_back(s);
        }
    }

    // Embers rise from the casting player's hand, one every 0.12 s.
    const Standing* own = nullptr;
    for (const Standing& s : standing) {
        if (!s.actor) {
            own = &s;
            break;
        }
    }
    if (state.ember && own != nullptr && distance(own->position, eye) <= view_distance) {
        const bool due = !state.last_ember ||
                         !(static_cast<float>(seconds_between(*state.last_ember, now)) < 0.12f);
        // pack_body returns null for a missing pack or draw, so once a hand is found both can be
        // used below without another test.
        const auto* body = pack_body(pack, own->draw);
        const auto hand = body != nullptr ? first_bone(*body, {"hand_r"}) : std::nullopt;
        if (due && hand && state.shards.size() < kMaxShards) {
            if (const auto at = bone_point(*pack, *own->draw, *hand, true)) {
                state.last_ember = now;
                const std::array<float, 6> r = jitter(++state.jitter);
                Shard s;
                s.start = now;
                s.position = *at;
                s.velocity = {(r[0] - 0.5f) * 0.5f, 0.7f + 0.5f * r[1], (r[2] - 0.5f) * 0.5f};
                s.size = 0.016f + 0.01f * r[3];
                s.spin = 0.5f + 2.5f * r[4];
                s.lifetime = 0.5f;
                s.fall = 0;
                s.colour = {0.5f, 1.0f, 0.68f};
                state.shards.push_back(s);
            }
        }
    } else {
        // Forgetting the last ember when the cast ends or the player is out of view lets the next
        // one rise at once.
        state.last_ember.reset();
    }

    std::erase_if(state.flashes, [&](const Flash& f) {
        return now > f.at && static_cast<float>(seconds_between(f.at, now)) >= static_cast<float>(kFlashSeconds);
    });
    for (const Flash& f : state.flashes) {
        const float age = now > f.at ? static_cast<float>(seconds_between(f.at, now)) : 0.0f;
        // The tint starts at 0.45 and falls evenly to nothing over 0.08 s, so at 0.04 s it is
        // 0.225.
        effects.tints.emplace_back(f.target, 0.45f * (1.0f - age / static_cast<float>(kFlashSeconds)));
    }

    const auto age_of = [&](const Shard& s) {
        return now > s.start ? static_cast<float>(seconds_between(s.start, now)) : 0.0f;
    };
    std::erase_if(state.shards, [&](const Shard& s) { return age_of(s) >= s.lifetime; });
    for (const Shard& s : state.shards) {
        const float t = age_of(s);
        const float u = std::clamp(t / s.lifetime, 0.0f, 1.0f);
        // The position is worked out from the start and the age, not step by step, so the path is
        // the same at any frame rate. A spark rising at 2.4 with a fall of 7 is 0.24 - 0.035 =
        // 0.205 up after 0.1 s.
        const std::array<double, 3> p{s.position[0] + static_cast<double>(s.velocity[0] * t),
                                      s.position[1] + static_cast<double>(s.velocity[1] * t - 0.5f * s.fall * t * t),
                                      s.position[2] + static_cast<double>(s.velocity[2] * t)};
        // Shrinks slowly at first and quickly at the end: three quarters of the size is left at
        // half the lifetime, and nothing at the end, so the shard does not pop out of view.
        const float half = s.size * (1.0f - u * u);
        const float theta = s.spin * (1.0f + 9.0f * t);
        const float c = math::cosf(theta), sn = math::sinf(theta);
        // Turns the corner about the vertical axis and then about x by the same angle, scales it
        // and moves it to the shard's place.
        const auto corner = [&](float x, float y, float z) {
            const float x1 = x * c - z * sn, z1 = x * sn + z * c;
            const float y2 = y * c - z1 * sn, z2 = y * sn + z1 * c;
            return qm_render::gpu::WorldPoint{p[0] + static_cast<double>(half * x1),
                                              p[1] + static_cast<double>(half * y2),
                                              p[2] + static_cast<double>(half * z2)};
        };
        // Four alternate corners of a cube make a regular tetrahedron, so each shard costs four
        // triangles; the count of shards at the end relies on that number.
        const std::array<qm_render::gpu::WorldPoint, 4> v{corner(1, 1, 1), corner(1, -1, -1), corner(-1, 1, -1),
                                                         corner(-1, -1, 1)};
        constexpr std::array<std::array<int, 3>, 4> faces{{{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}}};
        for (const auto& f : faces) {
            effects.solids.push_back(qm_render::gpu::Solid{{v[f[0]], v[f[1]], v[f[2]]}, s.colour, 0.75f});
        }
    }
    const std::size_t shard_solids = effects.solids.size();
    if (pack != nullptr) {
        for (const Standing& s : standing) {
            if (s.draw != nullptr && distance(s.position, eye) <= view_distance) melee_trail(*pack, *s.draw, effects.solids);
        }
    }
    // The tier draws no more than its limit; the shards come first, so the
    // trails are the first to go.
    if (effects.solids.size() > solid_limit) effects.solids.resize(solid_limit);
    // With three shards, making 12 triangles, and a limit of 10, ten are kept and two whole shards
    // are counted; the division leaves out the one cut short. Whatever is kept beyond the shards'
    // share counts as other solids.
    const std::size_t shards_kept = std::min(shard_solids, effects.solids.size());
    effects.shards_drawn = shards_kept / 4;
    effects.other_solids = effects.solids.size() - shards_kept;
    return effects;
}

}  // namespace qm_client::walk::blows

namespace qm_client::walk {

// Looks only at whether the mark is there, not at when it ends. The answer is therefore as fresh
// as the last present, which removes the marks that have run out.
bool in_stealth(const std::map<std::uint64_t, std::vector<blows::Mark>>& marks, std::uint64_t entity) {
    const auto it = marks.find(entity);
    if (it == marks.end()) return false;
    return std::ranges::any_of(it->second, [](const blows::Mark& m) { return m.effect == kStealthEffect; });
}

}  // namespace qm_client::walk
