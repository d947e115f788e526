// Climbing on climb surfaces: vertical only, under ceilings, down onto the
// ground, off the bottom into a fall, over the top onto walkable ground.
#include "mover.hpp"

namespace qm_move {

using detail::allowance;
using detail::kInfinity;
using detail::max_num;
using detail::min_num;

// Finds the first climb surface the body touches and, in the same walk, lists nearby solids for
// step_climb. The list is marked incomplete on entry and again when nothing is found, which sends
// step_climb's kind of reader back to walking the world.
ClimbFound Mover::climb_contact_near(const World& w, const Position& p, const Parameters& body, ContactList& list) {
    list.complete = false;
    if (!w.has_climb_surfaces_) return {};
    list.reset(false);
    const float reach = body.radius + detail::kReachMargin;
    ClimbFound found;
    auto rule = [&](const Item& item) {
        if (!item.near(p.x, p.z, reach)) return false;
        const Shape& s = shape(w, item);
        // Listed with an empty contact, because this walk uses the wider reach; step_climb repeats
        // the test at the bare radius.
        if (s.kind == ShapeKind::solid) {
            list.add(item, {});
        } else if (!found.found && s.kind == ShapeKind::climb_surface) {
            const Contact c = contact(w, s, p.x, p.z, reach);
            if (!c.hit) return false;
            const float t = s.top_at(c.contact_x, c.contact_z);
            // Feet may be exactly at the top, but the head must be above the bottom. With bottom
            // 2, top 5 and height 1.5, feet at 0.5 are refused, while 0.6 and 5 are accepted.
            if (s.bottom < p.y + body.height && p.y <= t) found = {true, c.contact_x, c.contact_z, t, s.bottom};
        }
        return false;
    };
    const CellRange range = w.box_range(p.x, p.z, reach);
    w.walk_grid(range, World::List::by_cell, rule);
    w.walk_platforms(range, rule);
    if (!found.found) list.complete = false;
    return found;
}

// Needs a found contact, which step_dynamic_modes checks. Until the step over the top x and z stay
// put, so the contact's heights hold for the whole move.
StepResult Mover::step_climb(const World& w, const State& state, const ClimbFound& contact_at,
                             const StepParameters& p, const ContactList& list, float climb_axis) {
    const Parameters& body = p.body;
    const float x = state.position.x;
    const float y = state.position.y;
    const float z = state.position.z;
    const float height = body.height;
    const float r = body.radius;

    // 1. The lowest solid bottom above the head.
    float ceiling = kInfinity;
    auto lower = [&](const Shape& s, const Contact& c) {
        // A shape low enough to step onto is no ceiling. The 0.01 still counts a ceiling that the
        // head touches or barely enters.
        if (c.hit && s.top_at(c.contact_x, c.contact_z) > y + allowance(s, body) && s.bottom >= (y + height) - 0.01f) {
            ceiling = min_num(ceiling, s.bottom);
        }
    };
    if (list.complete) {
        for (std::uint8_t i = 0; i < list.count; ++i) {
            const ContactList::Entry& e = list.entries[i];
            const Shape& s = shape(w, e.item);
            if (list.results) {
                lower(s, e.contact);
            } else if (e.item.near(x, z, r) && s.kind == ShapeKind::solid) {
                lower(s, contact(w, s, x, z, r));
            }
        }
    } else {
        auto rule = [&](const Item& item) {
            if (!item.near(x, z, r)) return false;
            const Shape& s = shape(w, item);
            if (s.kind == ShapeKind::solid) lower(s, contact(w, s, x, z, r));
            return false;
        };
        // The same reach as in climb_contact_near, so both routes start from the same cells.
        const CellRange range = w.box_range(x, z, r + detail::kReachMargin);
        w.walk_grid(range, World::List::solid, rule);
        w.walk_platforms(range, rule);
    }

    // 2-3. The climb itself; the clamp under a ceiling never moves the feet down.
    const float v = climb_axis * p.speeds[kClimbSpeed];
    float next_y = v * p.tick_seconds + y;
    // With feet at 1, height 1.8 and a ceiling at 3, a climb to 1.4 stops at 1.2. Under a ceiling
    // at 2.795 the subtraction gives 0.995, so the feet stay at 1.
    if (next_y + height > ceiling) next_y = max_num(y, ceiling - height);
    StepResult result;
    State& out = result.state;
    out = state;
    out.position.y = next_y;
    out.vertical_speed = 0;
    out.slide_velocity = {};
    out.platform.reset();
    out.grounded = false;
    out.mode = Mode::Climb;

    // 4. Down onto the ground: the terrain, or the highest solid top under the
    // point within the step. The shape's link names what supports the feet.
    if (v < 0) {
        // Without terrain, minus infinity lets only a solid top stop the descent.
        float ground = terrain_height(w, x, z).value_or(-kInfinity);
        std::int32_t reference = -1;
        const float limit = next_y + body.step_height;
        auto rule = [&](const Item& item) {
            const Shape& s = shape(w, item);
            if (s.kind != ShapeKind::solid || !point_test(s, w.edges(s), x, z)) return false;
            const float t = s.top_at(x, z);
            // With next_y 0.7 and step height 0.5 the limit is 1.2: a top at 0.9 lifts the feet to
            // 0.9, one at 1.3 is ignored.
            if (t <= limit && t > ground) {
                ground = t;
                reference = static_cast<std::int32_t>(s.link);
            }
            return false;
        };
        const CellRange cell = w.grid_range(x, x, z, z);
        w.walk_grid(cell, World::List::solid, rule);
        w.walk_platforms(cell, [&](const Item& item) { return item.near(x, z, 0) && rule(item); });
        if (next_y <= ground) {
            out.position.y = ground;
            out.grounded = true;
            out.mode = Mode::Walk;
            out.platform = platform_key(w, reference);
            return result;
        }
    }

    // 5. Below the top: off the bottom of the surface is a fall.
    if (next_y < contact_at.top) {
        // Tested after the landing, so reaching the ground wins over falling. With bottom 2 and
        // height 1.8, feet at 0.1 put the head at 1.9 and the climb ends.
        if (next_y + height <= contact_at.bottom) out.mode = Mode::Fall;
        return result;
    }

    // 6-8. At the top: step over onto walkable ground just beyond, if free.
    out.position.y = contact_at.top;
    const float dx = contact_at.contact_x - x;
    const float dz = contact_at.contact_z - z;
    const float length = detail::root(dx * dx + dz * dz);
    // With the contact right at the body's centre there is no direction to step in.
    if (!(length > 0)) return result;
    const Position exit{x + (dx / length) * (r + detail::kReachMargin), contact_at.top, z + (dz / length) * (r + detail::kReachMargin)};
    const Support s = w.vertical(exit, body, w.terrain_sample(exit.x, exit.z));
    const float top = contact_at.top;
    // Ground may differ from the top by one step either way: with top 5 and step height 0.5, 4.6
    // passes and 5.6 does not.
    if (s.ground < top - body.step_height || s.ground > top + body.step_height || s.slope < body.min_ground_normal ||
        w.blocked_at({exit.x, s.ground, exit.z}, body)) {
        return result;
    }
    out.position = {exit.x, s.ground, exit.z};
    out.grounded = true;
    out.mode = Mode::Walk;
    out.platform = platform_key(w, s.reference);
    return result;
}

}  // namespace qm_move
