// Flying: substeps along the swim direction, pushed out of solids and no-fly
// areas, up walkable terrain, under ceilings and the flight ceiling, down onto
// walkable ground, and into deep enough water.
#include "mover.hpp"

namespace qm_move {

using detail::blocking;
using detail::kRealPush2;
using detail::max_num;
using detail::min_num;

// Needs both tests: the point test catches a body whose centre is inside the area, the contact
// test one that only reaches over its edge. Height plays no part. Used for taking off; a flight
// already under way is pushed out by resolve_fly instead.
bool World::in_no_fly(const Position& p, float radius) const {
    if (!has_no_fly_areas_) return false;
    auto rule = [&](const Item& item) {
        const Shape& s = shapes_.list[item.shape];
        if (s.kind != ShapeKind::no_fly) return false;
        const ShapeEdges e = edges(s);
        return point_test(s, e, p.x, p.z) || contact_test(s, e, p.x, p.z, radius).hit;
    };
    const CellRange range = box_range(p.x, p.z, radius);
    return walk_grid(range, List::full, rule) ||
           walk_platforms(range, [&](const Item& item) { return item.near(p.x, p.z, radius) && rule(item); });
}

// True when fly_step may skip resolution, landing and water tests for a substep. Only the centre's
// cell is read for static content, hence the limit on the radius; y must be strictly above that
// cell's top. Platforms are looked up over the body's whole reach, and one dynamic cell there is
// enough to refuse.
bool World::free_air(float x, float z, float radius, float y) const {
    if (radius > detail::kSmallBodyRadius || !detail::finite(x) || !detail::finite(z)) return false;
    const CellRange r = grid_range(x, x, z, z);
    if (y <= grid_[grid_index(r.first_column, r.first_row)].top) return false;
    if (!has_platforms()) return true;
    return !any_dynamic_cell(box_range(x, z, radius + detail::kReachMargin));
}

// Succeeds only after a pass that pushes nothing, so the contacts left in the list and the terrain
// sample both belong to the final x and z. On failure x and z return to the previous point and
// sample is left unwritten.
bool Mover::resolve_fly(const World& w, Position& at, const Position& previous, const Parameters& body,
                        ContactList& list, TerrainSample& sample) {
    const float r = body.radius;
    const float reach = r + detail::kReachMargin;
    for (int pass = 1; pass <= 4; ++pass) {
        bool moved = false;
        const float feet = at.y;
        list.reset(true);
        auto rule = [&](const Item& item) {
            if (!item.near(at.x, at.z, r)) return false;
            const Shape& s = shape(w, item);
            if (s.kind != ShapeKind::solid && s.kind != ShapeKind::no_fly) return false;
            const Contact c = contact(w, s, at.x, at.z, r);
            bool push = false;
            if (s.kind == ShapeKind::solid) {
                list.add(item, c);
                push = blocking(s, c, feet, body);
            } else {
                // No-fly areas reach through every height.
                push = c.hit && c.push_x * c.push_x + c.push_z * c.push_z > kRealPush2;
            }
            if (push) {
                // Applied at once, so shapes visited later in this pass are tested from the pushed
                // position. The range was taken before the push, which is one reason a further
                // pass must follow.
                at.x = at.x + c.push_x;
                at.z = at.z + c.push_z;
                moved = true;
            }
            return false;
        };
        const CellRange range = w.box_range(at.x, at.z, reach);
        w.walk_grid(range, World::List::by_cell, rule);
        w.walk_platforms(range, rule);

        // Up walkable terrain; steeper terrain refuses the move.
        const TerrainSample here = w.terrain_sample(at.x, at.z);
        if (here.found && here.height > at.y) {
            if (here.slope < body.min_ground_normal) {
                at.x = previous.x;
                at.z = previous.z;
                list.complete = false;
                return false;
            }
            at.y = here.height;
        }
        if (!moved) {
            sample = here;
            return true;
        }
    }
    // Four passes that all pushed mean the body is wedged. The listed contacts belong to the
    // abandoned position, so the list must not be used as complete.
    at.x = previous.x;
    at.z = previous.z;
    list.complete = false;
    return false;
}

StepResult Mover::fly_step(const World& w, WaterKind water, const State& state, const Control& control,
                           const StepParameters& p, ContactList& list, bool pushed) {
    const Parameters& body = p.body;
    const float r = body.radius;
    const float height = body.height;
    const float ceiling = w.flight_ceiling_;
    // The longest substep, and also the step height in flight. A radius of 0.2 gives 0.15; from
    // 0.4 upwards it is 0.3.
    const float m = min_num(0.75f * r, 0.3f);
    Parameters flying = body;
    flying.step_height = m;
    flying.steep_step_height = 0;

    const auto dir = control.swim.vector();
    const float s = p.speeds[kFlySpeed];
    const float dt = p.tick_seconds;
    const float dx = (dir[0] * s) * dt;
    const float dy = (dir[1] * s) * dt;
    const float dz = (dir[2] * s) * dt;
    const float length2 = dy * dy + (dx * dx + dz * dz);
    // No motion at all still gives one substep, so a hovering character is still pushed out of
    // solids and tested for water.
    const std::uint32_t n = length2 <= m * m ? 1 : substeps(length2, m);
    const float sx = dx / static_cast<float>(n);
    const float sy = dy / static_cast<float>(n);
    const float sz = dz / static_cast<float>(n);

    StepResult result;
    State& out = result.state;
    out = state;
    out.vertical_speed = 0;
    out.slide_velocity = {};
    out.grounded = false;
    out.mode = Mode::Fly;
    out.platform.reset();
    result.pushed = pushed ? 1 : 0;

    float x = state.position.x, y = state.position.y, z = state.position.z;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x0 = x, y0 = y, z0 = z;
        x = x0 + sx;
        z = z0 + sz;
        float y1 = y0 + sy;
        if (detail::finite(y1) && detail::finite(y0) && w.free_air(x, z, r, min_num(y0, y1))) {
            // The flight ceiling stops a rise but never forces a descent. With ceiling 100 and
            // height 2, a rise from 97 to 98.5 ends at 98; from 99, a rise to 99.5 stays at 99,
            // and a descent to 98.4 goes through.
            if (y1 + height > ceiling) y1 = min_num(max_num(y0, ceiling - height), y1);
            y = y1;
            continue;
        }

        Position at{x, y0, z};
        TerrainSample sample;
        if (!resolve_fly(w, at, {x0, y0, z0}, flying, list, sample)) {
            ++result.collisions;
            // The sideways move is lost but the vertical one is still tried, and it needs the
            // terrain under the starting point.
            sample = w.terrain_sample(x0, z0);
        }
        x = at.x;
        y = at.y;
        z = at.z;
        const Support support = w.vertical_near(list, {x, y, z}, flying, sample);
        y = y + sy;
        const float top = min_num(support.ceiling, ceiling);
        if (y + height > top) y = min_num(max_num(y0, top - height), y);
        bool blocked = false;
        if (y <= support.ground) {
            y = support.ground;
            if (support.ground + height > top + detail::kClearance) blocked = true;
        }
        // A new height can bring the body level with solids that resolve_fly judged from the old
        // feet height.
        if (!blocked && y != y0 && w.solid_overlap_near(list, {x, y, z}, flying)) blocked = true;
        // Undoes the whole substep and drops the remaining ones; the character stays in flight at
        // the last good position.
        if (blocked) {
            x = x0;
            y = y0;
            z = z0;
            ++result.collisions;
            break;
        }
        // Landing takes a downward move. Level flight along the ground, or a descent onto a slope
        // too steep to walk, stays in Fly at ground height. Landing returns before the water test,
        // so it wins over swimming.
        if (sy < 0 && y <= support.ground && support.slope >= body.min_ground_normal) {
            out.position = {x, y, z};
            out.grounded = true;
            out.mode = Mode::Walk;
            out.platform = platform_key(w, support.reference);
            return result;
        }
        if (water != WaterKind::none) {
            const auto terrain = terrain_water(w, sample);
            bool swim = false;
            if (water == WaterKind::terrain) {
                // The submerged part of the body must exceed swim_depth. With water from 4 to 10,
                // feet at 9 and height 1.8, it is 10 - 9 = 1.
                swim = terrain && min_num(terrain->top, y + height) - max_num(y, terrain->bottom) > body.swim_depth;
            } else {
                const CellRange c = w.grid_range(x, x, z, z);
                const std::uint32_t cell = w.grid_index(c.first_column, c.first_row);
                swim = volume_water(w, x, z, cell, terrain, y, height, body.swim_depth, std::nullopt).has_value();
            }
            if (swim) {
                out.position = {x, y, z};
                out.mode = Mode::Swim;
                // Cleared above for flying and landing; swimming keeps the incoming value.
                out.slide_velocity = state.slide_velocity;
                return result;
            }
        }
    }
    out.position = {x, y, z};
    return result;
}

}  // namespace qm_move
