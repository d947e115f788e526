/*
 * Turns the world's combat lines into timed clips, sounds, hit-stops, particles and ground shapes.
 * present first releases the queued clips and impacts that are due, then reads the new lines,
 * which queue more in State; a swing's clip is asked for at once while its impact waits for the
 * strike mark. build_effects consumes the impacts present released and turns them into shards and
 * tints. The lay part draws area shapes as coloured ground triangles whose fill moves outward as
 * the landing nears.
 */
#include "qm_client/walk/blows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "qm_client/walk/gait.hpp"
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
constexpr double kLandBias = 0.004;
// Area shapes stay while they fade out after landing.
constexpr double kShapeFade = 0.35;
constexpr double kFlashSeconds = 0.08;

// Signed, so it is negative when to comes before from; build_effects checks the order before using
// it as an age.
double seconds_between(Instant from, Instant to) { return duration<double>(to - from).count(); }

// A length in seconds as a duration, held within a day: the world's values
// are checked before they become instants.
nanoseconds span_of(double seconds) {
    // NaN fails the test and becomes zero. The cap of 3600 s comes before the scaling to
    // nanoseconds, so the cast to a 64-bit integer stays in range even for infinity.
    if (!(seconds > 0)) return nanoseconds{0};
    if (seconds > 3600.0) seconds = 3600.0;
    return nanoseconds{static_cast<std::int64_t>(seconds * 1e9)};
}

bool same_actor(const Actor& a, const Actor& b) { return a == b; }

// A line's entity as a character: the player's entity is the player.
Actor actor_of(const View& view, const std::optional<std::uint64_t>& entity) {
    // An empty Actor stands for the player throughout, so a line that names no entity also comes
    // out as the player.
    if (entity && view.player && *entity == *view.player) return std::nullopt;
    return entity;
}

// The player is not a creature here, and without a creature callback nobody is.
bool is_creature(const View& view, const Actor& actor) { return actor && view.creature && view.creature(actor); }

MarkTime mark_of(const View& view, const Actor& actor, std::string_view clip) {
    // As choose_swing reads it, status 2 means the body lacks the clip and status 1 means the clip
    // has its own mark; other values mean a clip without one.
    if (!view.mark) return {};
    return view.mark(actor, clip);
}

struct Choice {
    std::optional<std::string> clip;
    double mark = 0;
};

// The attacker's swing clip and when it connects: its own mark, else the
// clip's known wind-up; the default clip when the body lacks the first; none
// when it lacks both.
Choice choose_swing(const View& view, const Actor& attacker, bool ability) {
    // Just the player's abilities ask for the heavy swing. Another character's ability uses
    // "attack" and its shorter fallback mark.
    const std::string_view wanted = ability && !attacker ? "attack_heavy" : "attack";
    const float fallback = wanted == "attack_heavy" ? kHeavyMark : kAttackMark;
    MarkTime mark = mark_of(view, attacker, wanted);
    std::string_view used = wanted;
    float used_fallback = fallback;
    if (mark.status == 2 && wanted != "attack") {
        mark = mark_of(view, attacker, "attack");
        used = "attack";
        used_fallback = kAttackMark;
    }
    if (mark.status == 2) return {};
    return {std::string(used), mark.status == 1 ? mark.seconds : static_cast<double>(used_fallback)};
}

std::string land_cue(const View& view, const Impact& impact) {
    const char* on = is_creature(view, impact.target) ? "hide" : "flesh";
    // The attacker is looked at before the kind, so a creature's ability still sounds as a bite:
    // against the player it gives "land.bite.flesh".
    if (is_creature(view, impact.attacker)) return std::string("land.bite.") + on;
    if (impact.kind == 1) return std::string("land.heavy.") + on;
    return std::string("land.blade.") + on;
}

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

void due_clips(State& state, const View& view, Instant now, Out& out) {
    std::vector<ClipRequest> kept;
    for (ClipRequest& r : state.clip_requests) {
        // Strictly later requests stay queued in their order; one due exactly now goes out.
        if (r.at > now) {
            kept.push_back(std::move(r));
            continue;
        }
        // The sound is chosen here, before r.clip is moved out below.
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
        // Left for build_effects, which empties the list when it makes the shards.
        state.frame_impacts.push_back(i);
        if (i.kind == 2) {
            // A heal gives its release sound and goes no further, so it causes no hurt voice and
            // no hit-stop.
            out.cues.push_back({"cast.release", i.target});
            continue;
        }
        out.cues.push_back({land_cue(view, i), i.target});
        if (is_creature(view, i.target)) out.cues.push_back({"voice.hurt", i.target});
        const double stop = i.kind == 1 ? 0.075 : 0.035;
        // Attacker and target are held equally long, so the two poses stay together at the moment
        // of contact.
        out.freezes.emplace_back(i.attacker, stop);
        out.freezes.emplace_back(i.target, stop);
    }
    state.impacts = std::move(kept);
}

void swing_begins(State& state, const View& view, const Line& line, const Actor& a, const Actor& b, Instant now) {
    const Choice choice = choose_swing(view, a, line.ability);
    // This record lets blow_result find the swing later and keep its impact time. With no usable
    // clip, line.seconds takes the mark's place.
    Under under{.attacker = a,
                .target = b,
                .clip = choice.clip,
                .start = now,
                .impact = now + impact_delay(static_cast<float>(choice.clip ? choice.mark : line.seconds)),
                .ability = line.ability,
                .ability_index = line.ability_index};
    state.swings.push_back(under);
    // Swings whose result or cancel does not come would pile up; past the limit the oldest goes.
    if (state.swings.size() > kMaxSwings) state.swings.pop_front();
    if (choice.clip) state.clip_requests.push_back({a, now, *choice.clip});
}

bool same_swing(const Under& u, const Actor& a, const Actor& b, bool ability, std::uint16_t index) {
    if (!same_actor(u.attacker, a) || !same_actor(u.target, b)) return false;
    // The index counts for abilities alone; plain swings between the same two characters match
    // each other whatever index they carry.
    return ability ? (u.ability && u.ability_index == index) : !u.ability;
}

void blow_result(State& state, const View& view, const Line& line, const Actor& a, const Actor& b, Instant now,
                 Out& out) {
    std::optional<Under> record;
    if (!line.healed) {
        // Finds the oldest matching swing, as new ones are added at the back. It is erased so that
        // one swing answers one result.
        const auto it = std::ranges::find_if(
            state.swings, [&](const Under& u) { return same_swing(u, a, b, line.ability, line.ability_index); });
        if (it != state.swings.end()) {
            record = *it;
            state.swings.erase(it);
        }
    }
    Choice attacker;
    if (!line.healed && !record) attacker = choose_swing(view, a, line.ability);

    // A swing at 0 with a mark of 0.2667 s lands at about 0.263 s. A result at 0.1 s waits for
    // that moment; one at 0.4 s lands at once. Without a record, the clip starts now and the
    // impact follows its mark.
    Instant impact = now;
    if (record) impact = std::max(now, record->impact);
    else if (attacker.clip) impact = now + impact_delay(static_cast<float>(attacker.mark));

    // A miss queues no impact, so it has no flash, landing sound or shards, but the swing below
    // and the floating text still happen.
    if (!line.missed) {
        if (line.healed) state.impacts.push_back({b, b, impact, 2});
        else state.impacts.push_back({a, b, impact, static_cast<std::uint8_t>(line.ability ? 1 : 0)});
    }
    // With a record, swing_begins has already asked for the clip, and asking again would play the
    // swing twice.
    if (!record && attacker.clip) state.clip_requests.push_back({a, now, *attacker.clip});
    // The target flinches so that its reaction's own mark meets the blow.
    if (!line.missed && !line.healed && !line.killing) {
        const MarkTime rm = mark_of(view, b, "hit");
        // An impact 0.26 s away and a lead of 0.1 s start the flinch in 0.16 s. If the blow is
        // nearer than the lead, the flinch starts now and its mark falls after the blow.
        const double lead = rm.status == 1 ? rm.seconds : kReactionMark;
        const Instant start = std::max(now, impact - span_of(lead));
        state.clip_requests.push_back({b, start, "hit"});
    }
    for (std::string& text : floaters::present_line(state.floaters, floater_line(line, impact), view.log, now)) {
        out.log_lines.push_back(std::move(text));
    }
}

}  // namespace

// The impact comes 4 ms ahead of the mark: 0.5 s gives 0.496 s. Marks of 4 ms or less, and NaN,
// give no delay.
nanoseconds impact_delay(float mark_seconds) {
    const float t = mark_seconds - static_cast<float>(kLandBias);
    if (!(t > 0)) return nanoseconds{0};
    return span_of(static_cast<double>(t));
}

void present(State& state, std::span<const Line> lines, const View& view, Instant now, Out& out) {
    // Due work goes first, so what the lines below queue waits for the next call even if its time
    // is already now.
    due_clips(state, view, now, out);
    due_impacts(state, view, now, out);
    // Shapes stay until they have faded after landing.
    std::erase_if(state.shapes, [&](const Shape& s) { return !(now < s.end + span_of(kShapeFade)); });

    for (const Line& line : lines) {
        const Actor a = actor_of(view, line.source);
        const Actor b = actor_of(view, line.target);
        switch (line.kind) {
            case kind::kSwing: swing_begins(state, view, line, a, b, now); break;
            case kind::kCancel: {
                const auto it = std::ranges::find_if(state.swings, [&](const Under& u) {
                    return same_swing(u, a, b, line.ability, line.ability_index);
                });
                if (it != state.swings.end()) state.swings.erase(it);
                break;
            }
            case kind::kResult: blow_result(state, view, line, a, b, now, out); break;
            // These go to the floaters alone; the log texts that present_line returns are dropped,
            // unlike those of blow_result.
            case kind::kAmount:
            case kind::kNotice:
                (void)floaters::present_line(state.floaters, floater_line(line, now), view.log, now);
                break;
            case kind::kShape: {
                Shape shape = line.shape;
                // The shape runs on the local clock from the moment its line is read, whatever
                // times it carried.
                shape.start = now;
                shape.end = now + span_of(line.seconds);
                state.shapes.push_back(shape);
                if (state.shapes.size() > kMaxShapes) state.shapes.pop_front();
                break;
            }
            default: break;
        }
    }
}

// A repeatable scramble of the counter into six values from 0 up to but not including 1. The
// unsigned products wrap on purpose. The mask keeps 24 bits, which a float holds exactly, so the
// division by 2^24 cannot round up to 1.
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

Effects build_effects(State& state, std::span<const Standing> standing, const std::array<double, 3>& eye,
                      double view_distance, Instant now) {
    Effects effects;
    const auto find = [&](const Actor& actor) -> const Standing* {
        for (const Standing& s : standing) {
            if (s.actor == actor) return &s;
        }
        return nullptr;
    };
    // The exchange empties the list as it is read, so an impact makes one burst even if this runs
    // again before the next present.
    for (const Impact& i : std::exchange(state.frame_impacts, {})) {
        const Standing* target = find(i.target);
        if (target == nullptr) continue;
        const Standing* attacker = find(i.attacker);
        const double h = target->height;
        // The blow's direction on the ground. With no attacker standing, or both on one spot, it
        // stays zero and the shards of a hit go straight up and down.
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
        const std::array<double, 3> chest{target->position[0], target->position[1] + 0.6 * h, target->position[2]};
        const double ex = chest[0] - eye[0], ey = chest[1] - eye[1], ez = chest[2] - eye[2];
        if (math::sqrt(ex * ex + ey * ey + ez * ez) > view_distance) continue;
        const bool healing = i.kind == 2;
        const int count = healing ? 10 : ((i.kind & 1) != 0 ? 14 : 8);
        const std::array<float, 3> colour = healing        ? std::array<float, 3>{0.5f, 1.0f, 0.68f}
                                            : !i.target    ? std::array<float, 3>{0.92f, 0.2f, 0.16f}
                                                           : std::array<float, 3>{1.0f, 0.56f, 0.14f};
        const float fx = static_cast<float>(ux), fz = static_cast<float>(uz);
        // The limit covers shards from earlier bursts too, so a crowded fight gets smaller bursts
        // and then none. The counter lives in State, which makes each burst differ.
        for (int n = 0; n < count && state.shards.size() < kMaxShards; ++n) {
            const std::array<float, 6> r = jitter(++state.jitter);
            Shard s;
            s.start = now;
            s.position = chest;
            s.size = 0.035f + 0.03f * r[3];
            s.spin = 0.5f + 2.5f * r[4];
            s.lifetime = 0.35f * (0.7f + 0.3f * r[5]);
            s.colour = colour;
            if (healing) {
                // Healing shards form a ring: ten of them, one in each tenth of a turn, with r[0]
                // shifting it inside its tenth. The 10 must match count.
                const float angle = 2.0f * std::numbers::pi_v<float> * (static_cast<float>(n) + r[0]) / 10.0f;
                s.velocity = {0.9f * math::cosf(angle), 1.2f + 0.8f * r[1], 0.9f * math::sinf(angle)};
                s.fall = 1.5f;
            } else {
                // A fan along the blow.
                const float forward = 0.6f + 1.8f * r[0];
                // (-fz, fx) is at right angles to the blow. For a blow along +x the shard moves
                // 0.6 to 2.4 in x and -2 to 2 in z.
                const float side = 4.0f * (r[1] - 0.5f);
                s.velocity = {forward * fx - side * fz, 1.2f + 2.4f * r[2], forward * fz + side * fx};
                s.fall = 7.0f;
            }
            state.shards.push_back(s);
        }
    }

    std::erase_if(state.flashes, [&](const Flash& f) {
        return now > f.at && static_cast<float>(seconds_between(f.at, now)) >= static_cast<float>(kFlashSeconds);
    });
    // The tint fades from 0.45 to 0 over 0.08 s; at 0.04 s it is 0.225. Expired flashes are
    // already gone, so it does not turn negative.
    for (const Flash& f : state.flashes) {
        const float age = now > f.at ? static_cast<float>(seconds_between(f.at, now)) : 0.0f;
        effects.tints.emplace_back(f.target, 0.45f * (1.0f - age / static_cast<float>(kFlashSeconds)));
    }

    const auto age_of = [&](const Shard& s) {
        return now > s.start ? static_cast<float>(seconds_between(s.start, now)) : 0.0f;
    };
    // Removing spent shards first keeps u below 1 in the loop, so no solid is drawn with zero
    // size.
    std::erase_if(state.shards, [&](const Shard& s) { return age_of(s) >= s.lifetime; });
    for (const Shard& s : state.shards) {
        const float t = age_of(s);
        const float u = std::clamp(t / s.lifetime, 0.0f, 1.0f);
        // Position is worked from the start and the age, not stepped from frame to frame, so the
        // path does not depend on frame rate.
        const std::array<double, 3> p{s.position[0] + static_cast<double>(s.velocity[0] * t),
                                      s.position[1] + static_cast<double>(s.velocity[1] * t - 0.5f * s.fall * t * t),
                                      s.position[2] + static_cast<double>(s.velocity[2] * t)};
        // Shrinks slowly at first: at half its life a shard still has 75% of its size.
        const float half = s.size * (1.0f - u * u);
        const float theta = s.spin * (1.0f + 9.0f * t);
        const float c = math::cosf(theta), sn = math::sinf(theta);
        // Turns the corner about y and then about x by the same angle, scales it and moves it to
        // the shard's place.
        const auto corner = [&](float x, float y, float z) {
            const float x1 = x * c - z * sn, z1 = x * sn + z * c;
            const float y2 = y * c - z1 * sn, z2 = y * sn + z1 * c;
            return qm_render::gpu::WorldPoint{p[0] + static_cast<double>(half * x1),
                                              p[1] + static_cast<double>(half * y2),
                                              p[2] + static_cast<double>(half * z2)};
        };
        // Four alternate corners of a cube make a regular tetrahedron. The index order below has
        // the triangles' normals pointing outward; swapping two indices would turn a face inside
        // out.
        const std::array<qm_render::gpu::WorldPoint, 4> v{corner(1, 1, 1), corner(1, -1, -1), corner(-1, 1, -1),
                                                         corner(-1, -1, 1)};
        constexpr std::array<std::array<int, 3>, 4> faces{{{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}}};
        for (const auto& f : faces) {
            effects.solids.push_back(qm_render::gpu::Solid{{v[f[0]], v[f[1]], v[f[2]]}, s.colour, 0.75f});
        }
    }
    return effects;
}

}  // namespace qm_client::walk::blows

namespace qm_client::walk::lay {
namespace {

namespace math = qm_core::math;
constexpr double kTwoPi = 2 * std::numbers::pi;

// At least a quarter metre; a size the world got wrong (not a number, or
// beyond any area) takes the nearest sound one.
double radius_of(const blows::Shape& s) {
    const double r = s.radius;
    if (!(r > 0.25)) return 0.25;
    return std::min(r, 500.0);
}

// The shape's width at its outer edge: a full circle's circumference, a band's width, or a
// sector's arc. A sector of radius 4 and span 90 gives about 6.28. flat and the side rims size
// themselves by it.
double across_of(const blows::Shape& s) {
    const double r = radius_of(s);
    if (s.round) return kTwoPi * r;
    if (s.width > 0) return std::min(static_cast<double>(s.width), 500.0);
    return r * static_cast<double>(s.span) * std::numbers::pi / 180.0;
}

// A grid count held within its bounds; a huge or odd size takes the cap.
std::uint32_t cells(double wanted, std::uint32_t low, std::uint32_t high) {
    // Rounds up inside the bounds: 7.2 between 1 and 32 gives 8. NaN fails the comparison and
    // takes the cap.
    if (!(wanted < static_cast<double>(high))) return high;
    const double up = std::ceil(wanted);
    if (!(up > static_cast<double>(low))) return low;
    return static_cast<std::uint32_t>(up);
}

// The ground point of row fraction a (of the radius) and column fraction c.
std::array<double, 2> point_of(const blows::Shape& s, double a, double c) {
    const double r = radius_of(s);
    // The heading counts 65536 to a full turn, so 16384 points along +z.
    const double theta = static_cast<double>(s.heading) * kTwoPi / 65536.0;
    const double cx = s.centre[0], cz = s.centre[2];
    if (s.round) {
        const double angle = kTwoPi * c;
        return {cx + a * r * math::cos(angle), cz + a * r * math::sin(angle)};
    }
    // A band runs its length along the heading, and c = 0.5 is its middle line.
    if (s.width > 0) {
        const double w = static_cast<double>(s.width) * (c - 0.5);
        return {cx + a * r * math::cos(theta) - w * math::sin(theta), cz + a * r * math::sin(theta) + w * math::cos(theta)};
    }
    const double sigma = static_cast<double>(s.span) * std::numbers::pi / 180.0;
    // A sector is centred on the heading: c = 0 and c = 1 are half the span to either side.
    const double angle = theta - sigma / 2 + sigma * c;
    return {cx + a * r * math::cos(angle), cz + a * r * math::sin(angle)};
}

// Heights sit on the grid's corners, so a row holds columns + 1 of them.
float height_at(const Lay& lay, std::uint32_t row, std::uint32_t column) {
    return lay.heights[static_cast<std::size_t>(row) * (lay.columns + 1) + column];
}

}  // namespace

// Makes a level grid at the centre's height with about two cells per unit of length. Radius 4
// gives 8 rows and an arc of 6.28 gives 13 columns; a round shape has at least 16 columns so that
// it still looks round.
Lay flat(const blows::Shape& shape) {
    Lay lay;
    const double r = radius_of(shape);
    lay.rows = cells(2 * r, 1, 32);
    lay.columns = cells(2 * across_of(shape), shape.round ? 16 : 1, 96);
    lay.heights.assign(static_cast<std::size_t>(lay.rows + 1) * (lay.columns + 1), shape.centre[1]);
    return lay;
}

// Adds the part of the shape between columns c0 to c1 and rows a0 to a1, given as fractions, to
// out. An empty or NaN window, or a height list of the wrong length, adds nothing; that length
// check is what keeps height_at in bounds.
void tessellate(const Lay& lay, const blows::Shape& shape, const std::array<float, 4>& colour,
                std::vector<qm_render::gpu::GroundPiece>& out, double c0, double c1, double a0, double a1) {
    c0 = std::clamp(c0, 0.0, 1.0), c1 = std::clamp(c1, 0.0, 1.0);
    a0 = std::clamp(a0, 0.0, 1.0), a1 = std::clamp(a1, 0.0, 1.0);
    if (!(c1 > c0) || !(a1 > a0) || lay.rows == 0 || lay.columns == 0) return;
    if (lay.heights.size() != static_cast<std::size_t>(lay.rows + 1) * (lay.columns + 1)) return;
    const double rows = lay.rows, columns = lay.columns;
    const double r = radius_of(shape);
    const double edge = std::max(r / rows, across_of(shape) / columns);
    // A cell whose corners differ in height by more than this is left out, so the paint does not
    // stretch up a steep drop. Larger cells are allowed a larger difference.
    const double limit = 1.2 * edge + 0.35;
    // Takes in cells the window merely touches; they are clipped later. With 8 rows, a window from
    // 0.3 to 0.6 covers rows 2, 3 and 4, and row 2 starts at 0.3 instead of 0.25, so a moving edge
    // glides instead of hopping by cells.
    const auto first_row = static_cast<std::uint32_t>(std::floor(a0 * rows));
    const auto end_row = std::min(static_cast<std::uint32_t>(std::ceil(a1 * rows)), lay.rows);
    const auto first_column = static_cast<std::uint32_t>(std::floor(c0 * columns));
    const auto end_column = std::min(static_cast<std::uint32_t>(std::ceil(c1 * columns)), lay.columns);
    for (std::uint32_t i = first_row; i < end_row; ++i) {
        for (std::uint32_t j = first_column; j < end_column; ++j) {
            const float h00 = height_at(lay, i, j), h01 = height_at(lay, i, j + 1);
            const float h10 = height_at(lay, i + 1, j), h11 = height_at(lay, i + 1, j + 1);
            if (!std::isfinite(h00) || !std::isfinite(h01) || !std::isfinite(h10) || !std::isfinite(h11)) continue;
            const float low = std::min({h00, h01, h10, h11}), high = std::max({h00, h01, h10, h11});
            if (static_cast<double>(high - low) > limit) continue;
            // The cell clipped to the window.
            const double ra = std::max(i / rows, a0), rb = std::min((i + 1) / rows, a1);
            const double ca = std::max(j / columns, c0), cb = std::min((j + 1) / columns, c1);
            if (!(rb > ra) || !(cb > ca)) continue;
            const auto corner = [&](double a, double c) {
                // u and v are the position inside the cell, and blending the four corner heights
                // keeps a clipped corner on the cell's own surface.
                const double u = a * rows - i, v = c * columns - j;
                const double y = (1 - u) * ((1 - v) * h00 + v * h01) + u * ((1 - v) * h10 + v * h11);
                const auto p = point_of(shape, a, c);
                return qm_render::gpu::WorldPoint{p[0], y, p[1]};
            };
            const auto p00 = corner(ra, ca), p01 = corner(ra, cb), p10 = corner(rb, ca), p11 = corner(rb, cb);
            // Both triangles share the diagonal from p00 to p11, so the cell has no gap.
            out.push_back({colour, {p00, p10, p11}});
            out.push_back({colour, {p00, p11, p01}});
        }
    }
}

std::vector<qm_render::gpu::GroundPiece> ground_pieces(std::span<const blows::Shape> shapes, blows::Instant now,
                                                       bool reduce_flashing) {
    std::vector<qm_render::gpu::GroundPiece> out;
    for (const blows::Shape& s : shapes) {
        const Lay lay = flat(s);
        const double duration = std::max(std::chrono::duration<double>(s.end - s.start).count(), 0.0);
        const double elapsed = std::max(std::chrono::duration<double>(now - s.start).count(), 0.0);
        // A shape with no duration counts as full at once, which avoids dividing by zero.
        const double progress = duration > 0 ? std::min(elapsed / duration, 1.0) : 1.0;
        // The 0.35 s must agree with kShapeFade, after which present removes the shape. If that
        // were shorter, the shape would vanish partway through its fade.
        const double fade =
            now < s.end ? 1.0 : std::clamp(1.0 - std::chrono::duration<double>(now - s.end).count() / 0.35, 0.0, 1.0);
        if (!(fade > 0)) continue;
        const bool red = s.kind != 0;
        const std::array<float, 3> rgb = red ? std::array<float, 3>{0.745f, 0.0595f, 0.0284f}
                                             : std::array<float, 3>{0.888f, 0.791f, 0.552f};
        const double strength = red ? 0.851 : 0.702;
        // With 0.15 s left, a red area's fill is 0.45 + 0.17 * 0.5 = 0.535. Reduced flashing holds
        // red at 0.45 and lowers the other colour to 0.25.
        double fill = 0.45;
        if (!red && reduce_flashing) fill = 0.25;
        // A red area brightens over its last 0.3 s before the blow lands.
        if (red && !reduce_flashing) fill = 0.45 + 0.17 * std::clamp(1.0 - (duration - elapsed) / 0.3, 0.0, 1.0);
        const double r = radius_of(s);
        // The rims are 0.1 wide on the ground, turned into fractions of the radius and of the
        // width. Radius 4 gives 0.025.
        const double rim = std::min(0.1 / r, 0.5);
        const double side_rim = std::min(0.1 / std::max(across_of(s), 0.01), 0.5);
        const bool band = !s.round && s.width > 0;
        // A circle or a full 360 span has no side edges, since its first and last columns meet.
        const double side = s.round ? 0.0 : (band || s.span < 360 ? side_rim : 0.0);
        const double inner = band ? rim : 0.0;
        // The fill stops at the inside of the outer rim: with rim 0.025 and progress 0.5 it
        // reaches 0.4875. A band also has a rim at its near end, and its fill starts beyond that.
        const double filled = std::max((1 - rim) * progress, inner);
        const auto colour = [&](double alpha) {
            return std::array<float, 4>{rgb[0], rgb[1], rgb[2], static_cast<float>(alpha)};
        };
        // The windows here and below meet without overlapping, since translucent pieces laid twice
        // would show darker strips. At full progress the faint window is empty and tessellate adds
        // nothing for it.
        tessellate(lay, s, colour(strength * fill * fade), out, side, 1 - side, inner, filled);
        tessellate(lay, s, colour(strength * 0.14 * fade), out, side, 1 - side, filled, 1 - rim);
        tessellate(lay, s, colour(strength * fade), out, 0, 1, 1 - rim, 1);
        if (side > 0) {
            tessellate(lay, s, colour(strength * fade), out, 0, side, 0, 1 - rim);
            tessellate(lay, s, colour(strength * fade), out, 1 - side, 1, 0, 1 - rim);
        }
        if (inner > 0) tessellate(lay, s, colour(strength * fade), out, side, 1 - side, 0, inner);
    }
    return out;
}

}  // namespace qm_client::walk::lay
