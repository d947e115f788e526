// What happens after a horizontal move touched the world: the substep's
// resolution against walls, the repeated passes after a push, the depth of an
// overlap, and whether a slide down steep ground would stop at once.
#include "mover.hpp"

namespace qm_move {

using detail::allowance;
using detail::max_num;
using detail::min_num;
using detail::wall;

// One walk over the solid shapes near the arrival point. It moves the body out of walls and
// gathers the best ground and the lowest ceiling for the rest. Heights are judged against ctx.y,
// the feet at the start of the pass. The rule returns true only to end the walk early, after a
// slide or a refusal on a slope.
void Mover::resolve_pass(const World& w, Position& at, PassContext& ctx, const Parameters& body) {
    const float r = body.radius;
    const float n = body.min_ground_normal;
    const CellRange range = w.box_range(at.x, at.z, r + detail::kReachMargin);
    auto rule = [&](const Item& item) {
        if (!item.near(at.x, at.z, r)) return false;
        const Shape& s = shape(w, item);
        if (s.kind != ShapeKind::solid) return false;
        const Contact c = contact(w, s, at.x, at.z, r);
        if (!c.hit) return false;
        const float t = s.top_at(c.contact_x, c.contact_z);
        const float a = allowance(s, body);
        auto push = [&] {
            // Applied at once, so the shapes visited later are tested against the pushed position
            // and the walk order affects the result.
            at.x = at.x + c.push_x;
            at.z = at.z + c.push_z;
            ++ctx.count;
            ctx.pushed = true;
        };
        if (t > ctx.y + a && s.bottom < (ctx.y + body.height) + (-detail::kClearance)) {
            if (s.flat_top()) {
                push();
                return false;
            }
            // A sloped wall: was the body already against this slope at the start?
            const Contact before = contact(w, s, ctx.start_x, ctx.start_z, r);
            // The bottom was already found to be below the head, so a hit that is no wall means
            // the slope's top at the start was within the step allowance: the body was standing
            // against it. In the other cases the slope is pushed away from like a flat-topped
            // wall.
            if (!before.hit || wall(s, before, ctx.y, body)) {
                push();
                return false;
            }
            if (s.slope >= n || !ctx.may_slide) {
                ctx.refused = true;
            } else {
                const float ex = at.x - ctx.start_x;
                const float ez = at.z - ctx.start_z;
                // k is the climb along the gradient over this move; taking out that part leaves
                // only sideways motion. With gradient (2, 0) and a move of (0.1, 0.2), k is 0.2
                // and q is 0.05, so the body ends at the start plus (0, 0.2). A move that does not
                // climb is refused instead.
                const float k = s.a * ex + s.b * ez;
                if (k > 0) {
                    // Along the slope's level line from the start.
                    const float q = k / (s.a * s.a + s.b * s.b);
                    at.x = ctx.start_x + (ex - s.a * q);
                    at.z = ctx.start_z + (ez - s.b * q);
                    ctx.slid = true;
                    // Marked as pushed so that the caller runs another pass: this one ends here
                    // and has not seen the remaining shapes.
                    ctx.pushed = true;
                } else {
                    ctx.refused = true;
                }
            }
            return true;
        }
        if (t > ctx.y + a) {
            if (s.bottom >= (ctx.y + body.height) + (-0.01f)) ctx.candidates.ceiling = min_num(ctx.candidates.ceiling, s.bottom);
            return false;
        }
        // The highest top within the allowance wins; on a tie the terrain or the earlier shape
        // stays.
        if (t > ctx.candidates.ground) {
            ctx.candidates.ground = t;
            ctx.candidates.slope = s.slope;
            ctx.candidates.reference = static_cast<std::int32_t>(s.link);
            ctx.candidates.gradient_x = s.a;
            ctx.candidates.gradient_z = s.b;
        }
        return false;
    };
    if (w.walk_grid(range, World::List::solid, rule)) return;
    w.walk_platforms(range, rule);
}

namespace {

// Steep terrain rising above the feet where the move arrived: the move slides
// along it from the start when it may, and goes back to the start otherwise.
void avoid_steep_ahead(const World& w, Position& at, TerrainSample& sample, PassContext& ctx, const Parameters& body) {
    if (!(sample.found && sample.slope < body.min_ground_normal && sample.height > at.y + 0.01f)) return;
    // Set in both branches, so a move sent back to its start also reports a slide.
    ctx.slid = true;
    if (ctx.may_slide) {
        Position to = at;
        sample = w.slide_steep_terrain({ctx.start_x, at.y, ctx.start_z}, to, body);
        at.x = to.x;
        at.z = to.z;
    } else {
        at.x = ctx.start_x;
        at.z = ctx.start_z;
        // The sample must describe the place the body is now at, because the callers seed their
        // ground candidates from it next.
        sample = w.terrain_sample(ctx.start_x, ctx.start_z);
    }
}

}  // namespace

Resolution Mover::resolve_from(const World& w, Position& at, TerrainSample& sample, float start_x, float start_z,
                               const Parameters& body, bool may_slide) {
    PassContext ctx;
    ctx.start_x = start_x;
    ctx.start_z = start_z;
    ctx.y = at.y;
    ctx.may_slide = may_slide;
    // Must run before take_sample, since it can move the body and replace the sample.
    avoid_steep_ahead(w, at, sample, ctx, body);
    ctx.take_sample(sample);
    resolve_pass(w, at, ctx, body);
    // A refusal outranks any push made earlier in the same pass. After a push the candidates are
    // dropped, because some were gathered before the body moved, and new passes collect them
    // again.
    if (ctx.refused) return {ctx.count, ctx.slid, true, std::nullopt};
    if (ctx.pushed) return resolve_after_push(w, at, sample, ctx.count, ctx.slid, body, may_slide, start_x, start_z);
    return {ctx.count, ctx.slid, false, ctx.candidates};
}

Resolution Mover::resolve_after_push(const World& w, Position& at, TerrainSample& sample, std::uint32_t count,
                                     bool slid, const Parameters& body, bool may_slide, float start_x, float start_z) {
    // Three passes at most bound the work of a substep that keeps being pushed.
    for (int round = 1; round < 4; ++round) {
        // Each round starts with fresh candidates and a new terrain sample at the pushed position,
        // while the push count and slide flag carry over and the start point stays the same.
        PassContext ctx;
        ctx.start_x = start_x;
        ctx.start_z = start_z;
        ctx.y = at.y;
        ctx.count = count;
        ctx.slid = slid;
        ctx.may_slide = may_slide;
        sample = w.terrain_sample(at.x, at.z);
        avoid_steep_ahead(w, at, sample, ctx, body);
        ctx.take_sample(sample);
        resolve_pass(w, at, ctx, body);
        count = ctx.count;
        slid = ctx.slid;
        if (ctx.refused) return {count, slid, true, std::nullopt};
        if (!ctx.pushed) return {count, slid, false, ctx.candidates};
    }
    // Still pushed after the third pass: stuck no deeper than a centimetre is accepted.
    sample = w.terrain_sample(at.x, at.z);
    const float depth = w.penetration(at, body);
    // Even when accepted there are no candidates here, as the last pass still moved the body; the
    // caller gets an empty optional.
    return {count, slid, depth > 0.01f, std::nullopt};
}

float World::penetration(const Position& p, const Parameters& body) const {
    float deepest = 0;
    const float r = body.radius;
    auto rule = [&](const Item& item) {
        if (!item.near(p.x, p.z, r)) return false;
        const Shape& s = shapes_.list[item.shape];
        if (s.kind != ShapeKind::solid) return false;
        const Contact c = contact_test(s, edges(s), p.x, p.z, r);
        // Keeps the largest single push, not a sum, and compares squares so that one root at the
        // end is enough: a push of (0.03, 0.04) gives 0.05. With no wall the result is 0.
        if (wall(s, c, p.y, body)) deepest = max_num(deepest, c.push_x * c.push_x + c.push_z * c.push_z);
        return false;
    };
    const CellRange range = box_range(p.x, p.z, r);
    walk_grid(range, List::solid, rule);
    walk_platforms(range, rule);
    return detail::root(deepest);
}

bool World::slide_blocked(const Position& p, const TerrainSample& sample, Parameters& body, float tick_seconds) const {
    // With both step heights at zero, any top above the feet counts as a wall. The body is passed
    // by reference, so the caller's copy keeps the zeros.
    body.step_height = 0;
    body.steep_step_height = 0;
    const float n = body.min_ground_normal;
    const Support s = vertical(p, body, sample);
    // Only steep ground within snap distance can make the body slide; a NaN slope, walkable ground
    // or feet too high above it all answer false.
    if (s.slope != s.slope || !(s.slope < n)) return false;
    if (p.y > s.ground + body.snap_distance) return false;
    const float f = s.slope;
    // The downhill shift of one tick is gradient * gravity * slope squared * tick squared. With
    // gradient (2, 0), slope squared 0.2, gravity 10 and a tick of 0.05, k is 0.005 and wx is
    // -0.01.
    const float k = tick_seconds * (tick_seconds * (f * (f * body.gravity)));
    const float wx = -(s.gradient_x * k);
    const float wz = -(s.gradient_z * k);
    if (!(wx * wx + wz * wz > 0)) return true;

    Position probe{p.x + wx, p.y, p.z + wz};
    TerrainSample at = terrain_sample(probe.x, probe.z);
    // The shape pass is skipped only for a small body on a cell that does not cover the point,
    // with no changed cell in reach. The terrain condition mirrors the test in avoid_steep_ahead,
    // so the shortcut is not taken where that function would act.
    const bool quick = body.radius <= detail::kSmallBodyRadius && at.has_cell() && !cells_[at.cell].covers(at.u, at.v) &&
                       (!at.found || at.slope >= n || at.height <= p.y + 0.01f) &&
                       (!has_platforms() || !any_dynamic_cell(box_range(probe.x, probe.z, body.radius + detail::kReachMargin)));
    if (!quick) {
        PassContext ctx;
        ctx.start_x = p.x;
        ctx.start_z = p.z;
        ctx.y = p.y;
        avoid_steep_ahead(*this, probe, at, ctx, body);
        ctx.take_sample(at);
        Mover::resolve_pass(*this, probe, ctx, body);
        if (ctx.refused) return true;
        if (ctx.pushed && Mover::resolve_after_push(*this, probe, at, ctx.count, ctx.slid, body, false, p.x, p.z).refused) {
            return true;
        }
    }
    // Progress measured along the wanted shift: if collisions left the probe level with the start
    // or uphill of it, the product is zero or negative and the slide counts as blocked, as does
    // NaN.
    const float d = (wx * (probe.x - p.x)) + (wz * (probe.z - p.z));
    return d != d || d <= 0;
}

}  // namespace qm_move
