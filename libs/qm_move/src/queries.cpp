// The stand-alone queries of the session and the in-world app, and the
// vertical and overlap queries the movement step is built from. All of them
// read the world and never change it.
#include "arith.hpp"
#include "rules.hpp"
#include "walk.hpp"

namespace qm_move {

using detail::blocking;
using detail::kInfinity;
using detail::min_num;

namespace {

// Ground and ceiling around a body from one shape's contact.
void take_vertical(Support& s, const Shape& shape, const Contact& c, float y, const Parameters& body) {
    if (!c.hit) return;
    // A top within the step allowance is possible ground, and the highest one wins. A higher top
    // is a ceiling only if the bottom is no more than a centimetre below the head; a shape between
    // the two is a wall and changes nothing here. With feet at 10, height 1.8 and allowance 0.5, a
    // top at 10.4 is ground and a bottom at 11.9 under a top at 13 is a ceiling.
    const float t = shape.top_at(c.contact_x, c.contact_z);
    if (t <= y + detail::allowance(shape, body)) {
        if (t > s.ground) {
            s.ground = t;
            s.reference = static_cast<std::int32_t>(shape.link);
            s.slope = shape.slope;
            s.gradient_x = shape.a;
            s.gradient_z = shape.b;
        }
    } else if (shape.bottom >= (y + body.height) - 0.01f) {
        s.ceiling = min_num(s.ceiling, shape.bottom);
    }
}

}  // namespace

Support World::vertical(const Position& p, const Parameters& body, const TerrainSample& sample) const {
    Support s = Support::from_sample(sample);
    if (sample.found) {
        const Cell& c = cells_[sample.cell];
        // The cell is split along u + v = 1, and each half takes its gradient from its own three
        // corners. The factor 0.25 divides by the cell's width of 4, so a rise of 2 between
        // corners is a gradient of 0.5.
        if (sample.u + sample.v <= 1) {
            s.gradient_x = (c.h10 - c.h00) * 0.25f;
            s.gradient_z = (c.h01 - c.h00) * 0.25f;
        } else {
            s.gradient_x = (c.h11 - c.h01) * 0.25f;
            s.gradient_z = (c.h11 - c.h10) * 0.25f;
        }
    }
    const float r = body.radius;
    auto rule = [&](const Item& item) {
        if (!item.near(p.x, p.z, r)) return false;
        const Shape& shape = shapes_.list[item.shape];
        if (shape.kind != ShapeKind::solid) return false;
        take_vertical(s, shape, contact_test(shape, edges(shape), p.x, p.z, r), p.y, body);
        // Returning false keeps the walk going, as each nearby shape can still raise the ground or
        // lower the ceiling.
        return false;
    };
    const CellRange range = box_range(p.x, p.z, r + detail::kReachMargin);
    walk_grid(range, List::solid, rule);
    walk_platforms(range, rule);
    return s;
}

Support World::vertical_near(const ContactList& list, const Position& p, const Parameters& body,
                             const TerrainSample& sample) const {
    // An incomplete list may lack shapes, so only the full walk can answer then.
    if (!list.complete) return vertical(p, body, sample);
    // Only a shape makes a gradient here: the terrain's is left at zero.
    Support s = Support::from_sample(sample);
    for (std::uint8_t i = 0; i < list.count; ++i) {
        const ContactList::Entry& e = list.entries[i];
        const Shape& shape = shapes_.list[e.item.shape];
        // Stored contacts are used as they are, without a distance or kind test, so they must have
        // been computed for this position and radius. Otherwise each entry is tested afresh.
        if (list.results) {
            take_vertical(s, shape, e.contact, p.y, body);
        } else if (e.item.near(p.x, p.z, body.radius) && shape.kind == ShapeKind::solid) {
            take_vertical(s, shape, contact_test(shape, edges(shape), p.x, p.z, body.radius), p.y, body);
        }
    }
    return s;
}

bool World::solid_overlap(const Position& p, const Parameters& body) const {
    const float r = body.radius;
    auto rule = [&](const Item& item) {
        if (!item.near(p.x, p.z, r)) return false;
        const Shape& shape = shapes_.list[item.shape];
        // Shapes low enough to step onto do not count, nor do contacts whose push is negligible.
        // The first blocking shape ends the walk.
        return shape.kind == ShapeKind::solid && blocking(shape, contact_test(shape, edges(shape), p.x, p.z, r), p.y, body);
    };
    const CellRange range = box_range(p.x, p.z, r);
    return walk_grid(range, List::solid, rule) || walk_platforms(range, rule);
}

bool World::solid_overlap_near(const ContactList& list, const Position& p, const Parameters& body) const {
    // Gives the same kind of answer as solid_overlap from the gathered entries, and falls back to
    // it when the list is incomplete.
    if (!list.complete) return solid_overlap(p, body);
    for (std::uint8_t i = 0; i < list.count; ++i) {
        const ContactList::Entry& e = list.entries[i];
        const Shape& shape = shapes_.list[e.item.shape];
        if (list.results) {
            if (blocking(shape, e.contact, p.y, body)) return true;
        } else if (e.item.near(p.x, p.z, body.radius) && shape.kind == ShapeKind::solid &&
                   blocking(shape, contact_test(shape, edges(shape), p.x, p.z, body.radius), p.y, body)) {
            return true;
        }
    }
    return false;
}

bool World::overlaps(const Position& p, const Parameters& body) const {
    const float r = body.radius;
    auto rule = [&](const Item& item) {
        if (!item.near(p.x, p.z, r)) return false;
        const Shape& shape = shapes_.list[item.shape];
        if (shape.kind != ShapeKind::solid) return false;
        const Contact c = contact_test(shape, edges(shape), p.x, p.z, r);
        if (!c.hit) return false;
        // Stricter than solid_overlap, as there is no step allowance and no least push: with a
        // step height of 0.4, a kerb 0.2 above the feet overlaps here but does not block there.
        return (p.y + detail::kClearance) < shape.top_at(c.contact_x, c.contact_z) && shape.bottom < (p.y + body.height) - detail::kClearance;
    };
    const CellRange range = grid_range(p.x - r, p.x + r, p.z - r, p.z + r);
    return walk_grid(range, List::solid, rule) || walk_platforms(range, rule);
}

std::optional<LandingSupport> World::landing_support(const Position& p, const Parameters& body) const {
    Parameters probe = body;
    // A nearly pointlike body finds only what lies under the centre, so a ledge that the real
    // radius would touch gives no support. The step heights stay those of the body.
    probe.radius = 0.01f;
    const Support s = vertical(p, probe, terrain_sample(p.x, p.z));
    // Minus infinity means neither terrain nor a shape offered any ground; the self-comparison
    // catches NaN.
    if (s.ground == -kInfinity || s.ground != s.ground) return std::nullopt;
    return LandingSupport{s.ground, s.slope};
}

// Keeps p when it is free, and otherwise searches a square of offsets 0.25 apart for the nearest
// free spot on walkable terrain. Candidates stand at terrain height, so the tops of shapes are not
// tried. If nothing fits, the fallback is returned without being tested.
Position World::flight_landing(const Position& p, const Position& fallback, const Parameters& body,
                               std::uint8_t reach) const {
    if (!overlaps(p, body)) return p;
    const std::int32_t n = 4 * std::int32_t{reach};
    // One more than the square of n, but only half of a corner's distance: for reach 2, n is 8 and
    // best starts at 65, so offsets beyond a radius of 8 steps are left out. A reach of 0 leaves
    // only the skipped centre and thus the fallback.
    std::int32_t best = n * n + 1;
    std::optional<Position> answer;
    for (std::int32_t i = -n; i <= n; ++i) {
        const float x = p.x + static_cast<float>(i) * 0.25f;
        const float u = x_axis_.local(x) * 0.25f;
        // Skips columns outside the grid; written as a negation so that NaN is skipped too.
        if (!(u >= 0 && u < x_axis_.cell_count)) continue;
        for (std::int32_t j = -n; j <= n; ++j) {
            const std::int32_t d = i * i + j * j;
            // Distances are whole numbers, so ties are exact and the first spot in loop order
            // keeps its place. Testing this first spares the costlier terrain and overlap queries.
            if (d == 0 || d >= best) continue;
            const float z = p.z + static_cast<float>(j) * 0.25f;
            const TerrainSample ground = terrain_sample(x, z);
            if (!ground.found || ground.slope < body.min_ground_normal) continue;
            if (!overlaps({x, ground.height, z}, body)) {
                answer = Position{x, ground.height, z};
                best = d;
            }
        }
    }
    return answer.value_or(fallback);
}

std::optional<ClimbContact> World::climb_contact(const Position& p, const Parameters& body) const {
    if (!has_climb_surfaces_) return std::nullopt;
    const float r = body.radius + detail::kReachMargin;
    std::optional<ClimbContact> found;
    auto rule = [&](const Item& item) {
        if (!item.near(p.x, p.z, r)) return false;
        const Shape& shape = shapes_.list[item.shape];
        if (shape.kind != ShapeKind::climb_surface) return false;
        const Contact c = contact_test(shape, edges(shape), p.x, p.z, r);
        if (!c.hit) return false;
        const float t = shape.top_at(c.contact_x, c.contact_z);
        // The body's height span must meet the surface's: feet no higher than its top and head
        // above its bottom.
        if (!(shape.bottom < p.y + body.height && p.y <= t)) return false;
        found = ClimbContact{c.contact_x, c.contact_z, t, shape.bottom};
        return true;
    };
    const CellRange range = box_range(p.x, p.z, r);
    // On the grid the first match ends the search, and platforms are not looked at.
    if (walk_grid(range, List::by_cell, rule)) return found;
    // On platforms the last match in walk order is the answer.
    walk_platforms(range, [&](const Item& item) {
        rule(item);
        return false;
    });
    return found;
}

std::optional<std::uint64_t> World::authored_switch_near(const Position& p, const Parameters& body, float reach) const {
    const float r = reach + body.radius;
    std::optional<std::uint64_t> best_id;
    float best = 0;
    // No box pre-test, and whatever the shape's kind: an open door still counts.
    auto rule = [&](const Item& item) {
        const Shape& shape = shapes_.list[item.shape];
        // Links past the switch table, which include shapes without an authored switch, must be
        // dropped before the lookup below.
        if (shape.link >= switch_count()) return false;
        const std::uint64_t id = switch_ids_[shape.link];
        if ((id & qm_formats::tile::kTreeSiteSwitch) != 0) return false;
        const Contact c = contact_test(shape, edges(shape), p.x, p.z, r);
        if (!c.hit) return false;
        // The reach extends the body's span both up and down, just as it widens the radius
        // sideways.
        if (!(shape.top_at(c.contact_x, c.contact_z) > p.y - reach && shape.bottom < (p.y + body.height) + reach)) {
            return false;
        }
        const float d2 = (c.contact_x - p.x) * (c.contact_x - p.x) + (c.contact_z - p.z) * (c.contact_z - p.z);
        // The nearest contact wins and equal distances go to the lower id, so the answer does not
        // depend on the order of the walk.
        if (!best_id || d2 < best || (d2 == best && id < *best_id)) {
            best_id = id;
            best = d2;
        }
        return false;
    };
    const CellRange range = box_range(p.x, p.z, r);
    walk_grid(range, List::full, rule);
    walk_platforms(range, rule);
    return best_id;
}

}  // namespace qm_move
