// The mode step: the dynamic prelude (platform carry and push-out of
// colliders that moved or turned on), then climbing or flying when wanted.
#include <array>
#include <bit>

#include "mover.hpp"
#include "qm_move/tables.hpp"

namespace qm_move {

using detail::allowance;
using detail::blocking;
using detail::flag;
using detail::max_num;

namespace {

// A candidate way out: the distance to travel, which is the sort key, and the position reached.
struct Exit {
    float distance = 0;
    Position at;
};

// Ascending in the IEEE-754 total order of the distance.
std::uint32_t total_order_key(float v) {
    // Maps floats to integers that compare in the same order: 1.0 becomes 0xBF800000 and -1.0
    // becomes 0x407FFFFF. Minus zero sorts just before plus zero, and even a NaN gets a fixed
    // place, so the sort stays consistent.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    return (bits & 0x8000'0000u) ? ~bits : bits | 0x8000'0000u;
}

}  // namespace

// Decides whether a body could stand here, for the prelude and for the step off a climb. With feet
// at 1 and step height 0.5, walkable terrain at 1.3 is free and at 1.6 blocks; steep terrain
// blocks from just over 1.01. Without terrain only solids count.
bool World::blocked_at(const Position& p, const Parameters& body) const {
    if (solid_overlap(p, body)) return true;
    const TerrainSample s = terrain_sample(p.x, p.z);
    if (!s.found) return false;
    if (s.height > p.y + body.step_height) return true;
    if (s.slope < body.min_ground_normal) return s.height > p.y + 0.01f;
    return false;
}

World::Prelude World::prelude(const State& state, const Parameters& body) const {
    return Mover::prelude(*this, state, body);
}

// Moves the state in place and compares positions at the end, so a platform that stood still, or
// is gone, reports false.
bool Mover::carry(const World& w, State& st) {
    Position& at = st.position;
    const Position before = at;
    if (st.platform) {
        const dynamic::Runtime* r = w.platforms_.find(*st.platform);
        if (!r) {
            // The key no longer names a platform. The caller's state loses it even when the
            // prelude then ends early.
            st.platform.reset();
        } else {
            const auto& prev = r->previous;
            const auto& cur = r->current;
            const bool turned = prev.heading != cur.heading;
            if (turned || prev.position != cur.position) {
                if (!turned) {
                    at.x = at.x + (cur.position[0] - prev.position[0]);
                    at.z = at.z + (cur.position[2] - prev.position[2]);
                } else {
                    // Round the platform's previous position by the heading change.
                    const float s = r->turn_trig.sin;
                    const float c = r->turn_trig.cos;
                    const float dx = at.x - prev.position[0];
                    const float dz = at.z - prev.position[2];
                    // With the platform going from (0, 0) to (5, 0) in a quarter turn (sin 1, cos
                    // 0), a character at (2, 0) ends at (5, 2).
                    at.x = cur.position[0] + ((dx * c) - (dz * s));
                    at.z = cur.position[2] + ((dx * s) + (dz * c));
                }
                // Off the ground, the platform carries sideways only.
                if (st.grounded) at.y = at.y + (cur.position[1] - prev.position[1]);
            }
        }
    }
    return at.x != before.x || at.y != before.y || at.z != before.z;
}

// A cheap filter ahead of the overlap tests. A yes only costs those tests, while a no ends the
// prelude, so it has to err towards yes: a marked switch cell counts without a look at the shapes
// in it.
bool Mover::changed_near(const World& w, const Position& at, float reach) {
    if (!w.marked_.empty()) {
        const CellRange r = w.box_range(at.x, at.z, reach);
        for (std::uint32_t row = r.first_row; row <= r.last_row; ++row) {
            for (std::uint32_t col = r.first_column; col <= r.last_column; ++col) {
                if (World::bit(w.switch_cells_, w.grid_index(col, row))) return true;
            }
        }
    }
    if (!w.has_platforms()) return false;
    const dynamic::Platforms& ps = w.platforms_;
    const std::uint64_t c0 = ps.column_of(at.x - reach), c1 = ps.column_of(at.x + reach);
    const std::uint64_t r0 = ps.row_of(at.z - reach), r1 = ps.row_of(at.z + reach);
    for (std::uint64_t row = r0; row <= r1; ++row) {
        for (std::uint64_t col = c0; col <= c1; ++col) {
            for (const dynamic::PlacedItem& p : ps.cell_items(row * ps.columns() + col)) {
                if (p.item.near(at.x, at.z, reach)) return true;
            }
        }
    }
    return false;
}

namespace {

// The ways out of a shape the body overlaps, nearest first: outwards from a
// round shape's centre and along eight headings, or out through each edge;
// and up onto its top. Equal distances keep their building order.
std::size_t exits_of(const World& w, const Shape& s, const Position& at, float r, std::array<Exit, 10>& exits) {
    // A round shape fills all ten slots at most: one outwards, eight headings, one top. An edged
    // shape uses one per edge plus the top, so it may have no more than nine edges.
    std::size_t count = 0;
    if (s.round) {
        // The clearance puts each exit slightly beyond touching, so the body does not overlap the
        // same shape again on arrival.
        const float outer = (r + detail::kClearance) + s.radius;
        const float dx = at.x - s.centre_x;
        const float dz = at.z - s.centre_z;
        const float q = dz * dz + dx * dx;
        const float d = detail::root(q);
        auto add = [&](float ux, float uz) {
            const float k = dx * ux + dz * uz;
            // Distance along the heading to the circle of radius outer. With outer 2 and the body
            // 1 to the right of the centre, going right gives k = 1 and t = 2 - 1 = 1; going left
            // gives k = -1 and t = 3. The zero keeps rounding from producing the root of a
            // negative number.
            const float t = detail::root(max_num(outer * outer - q + k * k, 0.0f)) - k;
            exits[count++] = {t, {at.x + ux * t, at.y, at.z + uz * t}};
        };
        if (d > 0) {
            add(dx / d, dz / d);
        } else {
            // At the exact centre no direction is outwards, so a fixed one stands in.
            add(1, 0);
        }
        for (std::uint32_t i = 0; i < 8; ++i) {
            const SinCos e = YAW_TRIG[static_cast<std::uint16_t>(i * 8'192)];
            add(e.cos, e.sin);
        }
    } else {
        const ShapeEdges edges = w.edges(s);
        for (std::uint32_t i = 0; i < edges.size(); ++i) {
            const Edge& e = edges[i];
            // The signed distance from the edge is negative inside. A centre 0.3 inside with
            // radius 0.4 must travel 0.7 plus the clearance.
            const float t = (r + detail::kClearance) - ((at.x - e.start_x) * e.normal_x + (at.z - e.start_z) * e.normal_z);
            exits[count++] = {t, {at.x + e.normal_x * t, at.y, at.z + e.normal_z * t}};
        }
    }
    const float top = s.top_at(at.x, at.z);
    if (at.y < top) exits[count++] = {top - at.y, {at.x, top, at.z}};
    // A stable insertion sort.
    for (std::size_t i = 1; i < count; ++i) {
        const Exit e = exits[i];
        std::size_t j = i;
        for (; j > 0 && total_order_key(exits[j - 1].distance) > total_order_key(e.distance); --j) exits[j] = exits[j - 1];
        exits[j] = e;
    }
    return count;
}

}  // namespace

// The pushed flag is true only when step 4 took an exit; being carried or stepping onto a moving
// top reports false. The returned state also holds the carry's changes when the prelude ends
// early.
World::Prelude Mover::prelude(const World& w, const State& state_in, const Parameters& body) {
    State st = state_in;
    Position& at = st.position;

    // 1. Carried by the platform stood on.
    const bool carried = carry(w, st);

    // 2. Nothing moved or changed near a character that was not carried.
    const float reach = body.radius + detail::kReachMargin;
    if (!carried && !changed_near(w, at, reach)) return {st, false};

    const float r = body.radius;
    const float height = body.height;
    // A shape the prelude looks at: one that moved or changed this tick, or
    // any shape when the platform carried the character.
    auto considered = [&](const Shape& s) { return carried || dynamic_shape(w, s); };
    // Reads the position afresh on each call, so later calls follow the pushes made in between.
    auto walk = [&](auto&& rule) {
        auto visit = [&](const Item& item) {
            if (!item.near(at.x, at.z, r)) return false;
            const Shape& s = shape(w, item);
            if (s.kind != ShapeKind::solid || !considered(s)) return false;
            return rule(s);
        };
        const CellRange range = w.box_range(at.x, at.z, r);
        return w.walk_grid(range, World::List::solid, visit) || w.walk_platforms(range, visit);
    };
    // The highest dynamic top within the step allowance, starting from the feet.
    auto step_onto = [&](float& best, const Shape& s, const Contact& c) {
        if (!c.hit || !dynamic_shape(w, s)) return;
        const float t = s.top_at(c.contact_x, c.contact_z);
        // Measured from the feet, not from the best so far, so lifts do not add up. With allowance
        // 0.5 over feet at 0, tops at 0.2 and 0.4 give 0.4, and 0.6 is ignored.
        if (best < t && t <= at.y + allowance(s, body) && s.bottom < (at.y + height) - detail::kClearance) best = t;
    };

    // 3. Overlap, or a moving top to step onto.
    float best = at.y;
    // Stops at the first blocking shape. The best top may then be half searched, which is why step
    // 5 starts again from the feet.
    const bool overlap = walk([&](const Shape& s) {
        const Contact c = contact(w, s, at.x, at.z, r);
        if (blocking(s, c, at.y, body)) return true;
        step_onto(best, s, c);
        return false;
    });
    if (!overlap) {
        if (best != at.y && !w.blocked_at({at.x, best, at.z}, body)) at.y = best;
        return {st, false};
    }

    // 4. Out through the nearest free exit of the overlapping shape, four passes at most.
    bool moved = false;
    // Each pass handles the first blocking shape the walk meets, and the loop ends once none is
    // left.
    for (int pass = 1; pass <= 4; ++pass) {
        const Shape* hit = nullptr;
        walk([&](const Shape& s) {
            if (!blocking(s, contact(w, s, at.x, at.z, r), at.y, body)) return false;
            hit = &s;
            return true;
        });
        if (!hit) break;

        std::array<Exit, 10> exits{};
        const std::size_t count = exits_of(w, *hit, at, r, exits);
        bool taken = false;
        for (std::size_t i = 0; i < count && !taken; ++i) {
            Position candidate = exits[i].at;
            if (const auto ground = terrain_height(w, candidate.x, candidate.z)) {
                // With the exit at height 1 and step height 0.5, ground at 1.3 lifts the feet onto
                // it. Ground at 1.7 does not, and blocked_at then rejects the exit.
                if (*ground <= candidate.y + body.step_height && candidate.y < *ground) candidate.y = *ground;
            }
            // Tests static solids and terrain too, so leaving a platform never ends inside a wall;
            // the next nearest exit is tried instead.
            if (!w.blocked_at(candidate, body)) {
                at = candidate;
                taken = true;
            }
        }
        // No free exit this time, but moves made in earlier passes are kept and still count as
        // pushed.
        if (!taken) break;
        moved = true;
    }
    if (moved) return {st, true};

    // 5. Nowhere to go sideways: only a free step onto a dynamic top.
    best = at.y;
    walk([&](const Shape& s) {
        if (!dynamic_shape(w, s)) return false;
        step_onto(best, s, contact(w, s, at.x, at.z, r));
        return false;
    });
    if (best != at.y && !w.blocked_at({at.x, best, at.z}, body)) at.y = best;
    return {st, false};
}

// Climbing is tried before flying, so it wins when both are wanted and a surface is in contact.
// When neither takes the tick, done stays false and the caller goes on from the returned state.
ModeStep Mover::step_dynamic_modes(const World& w, WaterKind water, const State& state_in, const Control& control,
                                   const StepParameters& p, bool run_prelude) {
    ModeStep out;
    State st = state_in;
    bool pushed = false;
    if (run_prelude) {
        const World::Prelude pre = prelude(w, st, p.body);
        st = pre.state;
        pushed = pre.pushed;
    }
    auto fall = [&] {
        st.mode = Mode::Fall;
        st.grounded = false;
        st.vertical_speed = 0;
    };
    auto done = [&](StepResult r) {
        out.done = true;
        out.result = r;
        return out;
    };

    // Taken after the prelude and not updated by fall(). A character that loses its climb can
    // therefore still take off below in the same tick, while one that stops flying just falls.
    const Mode m = st.mode;
    ContactList list;
    if (m == Mode::Climb || flag(control.climb)) {
        const ClimbFound contact = climb_contact_near(w, st.position, p.body, list);
        if (flag(control.climb) && contact.found) {
            StepResult r = step_climb(w, st, contact, p, list, control.climb_axis);
            r.pushed = pushed ? 1 : 0;
            return done(r);
        }
        // Reached when climbing is no longer wanted or the surface is out of contact. A walking
        // character that merely asks to climb is left as it was.
        if (m == Mode::Climb) fall();
    }
    if (m == Mode::Fly) {
        if (flag(control.fly) && p.may_fly) return done(fly_step(w, water, st, control, p, list, pushed));
        fall();
    } else if (flag(control.fly) && p.may_fly && st.position.y + p.body.height < w.flight_ceiling_ &&
               !w.in_no_fly(st.position, p.body.radius)) {
        return done(fly_step(w, water, st, control, p, list, pushed));
    }
    out.state = st;
    out.pushed = pushed;
    return out;
}

}  // namespace qm_move
