// The movement step: the entry with its dodge roll, the choice of instance,
// the ground fast path and the walk, fall and swim integration.
#include <cmath>

#include "mover.hpp"
#include "qm_move/tables.hpp"

namespace qm_move {

using detail::flag;
using detail::kClearance;
using detail::kInfinity;
using detail::kReachMargin;
using detail::kSmallBodyRadius;
using detail::kStepUpRise;
using detail::max_num;
using detail::min_num;
using detail::root;
using detail::same_bits;

namespace {

// The planar move of a control, cut to unit length when built from input.
Planar unit_move(const Control& c) {
    // Only lengths above 1 are cut, so a partial input keeps its slower speed: (1, 1) becomes
    // about (0.71, 0.71) while (0.5, 0) stays. A control whose swim tag is 0 passes through at its
    // own length.
    float mx = c.move_x;
    float mz = c.move_z;
    const float length2 = mx * mx + mz * mz;
    if (c.swim.tag != 0 && length2 > 1) {
        const float length = root(length2);
        mx = mx / length;
        mz = mz / length;
    }
    return {mx, mz};
}

// The heading a roll takes: the planar move's, or the body's when there is none.
std::uint16_t roll_heading(const Control& c) {
    float mx = c.move_x;
    float mz = c.move_z;
    const float length2 = mx * mx + mz * mz;
    if (length2 > 1) {
        const float length = root(length2);
        mx = mx / length;
        mz = mz / length;
    }
    // Without a move there is no direction to turn into a heading, so the body's yaw stands in.
    if (mx == 0 && mz == 0) return c.yaw;
    return heading_of(mx, mz);
}

// Uses the same diagonal split as the terrain cells, with u and v as fractions across the cell.
// Flat water needs only its first corner.
float water_surface(const Cell& cell, const WaterCell& w, float u, float v) {
    if (cell.flags & kCellFlatWater) return w.w00;
    if (u + v <= 1) return (w.w00 + u * (w.w10 - w.w00)) + v * (w.w01 - w.w00);
    return (w.w11 + (1 - u) * (w.w01 - w.w11)) + (1 - v) * (w.w10 - w.w11);
}

bool deep_in(const WaterInterval& i, float feet, float height, float depth) {
    return min_num(i.top, feet + height) - max_num(i.bottom, feet) > depth;
}

}  // namespace

// The column reaches from the ground to the surface at the sample. A surface at or below the
// ground, or a NaN one, means there is no water.
std::optional<WaterInterval> Mover::terrain_water(const World& w, const TerrainSample& s) {
    if (!s.has_cell() || !s.found) return std::nullopt;
    const Cell& cell = w.cells_[s.cell];
    if (!(cell.flags & kCellWater)) return std::nullopt;
    const float surface = water_surface(cell, w.water_cells_[s.cell], s.u, s.v);
    if (!(surface > s.height)) return std::nullopt;
    return WaterInterval{s.height, surface};
}

// Of the columns deep enough for the body, keeps the one with the highest top, starting from
// `best`. The strict comparison leaves the earlier one on a tie, and the terrain's water is
// considered first.
std::optional<WaterInterval> Mover::volume_water(const World& w, float x, float z,
                                                 std::optional<std::uint32_t> grid_cell,
                                                 std::optional<WaterInterval> terrain, float y, float height,
                                                 float threshold, std::optional<WaterInterval> best) {
    auto consider = [&](const WaterInterval& i) {
        if (deep_in(i, y, height, threshold) && (!best || i.top > best->top)) best = i;
    };
    if (terrain) consider(*terrain);
    // The cell's flag spares the item scan where no water volume reaches.
    if (grid_cell && w.grid_[*grid_cell].water_volume) {
        for (const Item& item : w.cell_items(*grid_cell)) {
            const Shape& s = shape(w, item);
            if (s.kind != ShapeKind::water_volume || !point_test(s, w.edges(s), x, z)) continue;
            consider({s.bottom, s.top_at(x, z)});
        }
    }
    return best;
}

namespace {

// Every water column at a point in a world with water volumes: the terrain's
// first, then the volumes of the point's grid cell in item order.
template <class Visit>
void for_each_water(const World& w, float x, float z, const TerrainSample& sample, Visit&& visit) {
    // Unlike volume_water, this hands over columns of any depth, so the visitor has to apply its
    // own depth test.
    if (auto terrain = Mover::terrain_water(w, sample)) visit(*terrain);
    const CellRange r = w.grid_range(x, x, z, z);
    const std::uint32_t cell = w.grid_index(r.first_column, r.first_row);
    if (!w.grid_cells()[cell].water_volume) return;
    for (const Item& item : w.cell_items(cell)) {
        const Shape& s = w.shapes()[item.shape];
        if (s.kind != ShapeKind::water_volume || !point_test(s, w.edges(s), x, z)) continue;
        visit(WaterInterval{s.bottom, s.top_at(x, z)});
    }
}

}  // namespace

// A platform reference carries its index in the lower 31 bits with the sign bit set, so the
// smallest int32 means index 0. Values from -1 upward are not platforms, and an index past the end
// gives no key.
std::optional<std::uint64_t> Mover::platform_key(const World& w, std::int32_t reference) {
    if (reference > -2) return std::nullopt;
    const std::uint32_t index = static_cast<std::uint32_t>(reference) & 0x7FFF'FFFF;
    const auto runtimes = w.platforms_.runtimes();
    if (index >= runtimes.size()) return std::nullopt;
    return runtimes[index].platform.id;
}

std::optional<float> Mover::terrain_height(const World& w, float x, float z) {
    const TerrainSample s = w.terrain_sample(x, z);
    if (!s.found) return std::nullopt;
    return s.height;
}

std::uint32_t Mover::substeps(float length2, float piece) {
    // A vertical speed near the binary32 maximum still passes as finite but
    // makes the length infinite, and a huge finite length would still ask for
    // billions of substeps: both run none, as a non-finite displacement does.
    // No valid scene comes near the bound.
    if (length2 == kInfinity) return 0;
    // A length of 2.5 pieces gives 3 substeps, so none is longer than `piece`.
    const float count = std::ceil(root(length2) / piece);
    // The negated test also catches a NaN count, which must not reach the conversion to an
    // integer.
    if (!(count <= static_cast<float>(kMaxSubsteps))) return 0;
    return detail::to_u32(count);
}

// Settles a plain step over open, dry, walkable terrain from one or two terrain samples. It
// returns nothing as soon as a condition fails, and the caller then runs the full integration, so
// a refusal here is not a blocked move. The result starts from a fresh state: fields not set below
// keep their defaults.
std::optional<StepResult> Mover::ground_fast_path(const World& w, const State& state, const Control& control,
                                                  const StepParameters& p, const TerrainSample& sample) {
    const Parameters& body = p.body;
    const float n = body.min_ground_normal;
    auto walkable = [&](const TerrainSample& s) {
        if (!s.has_cell() || !s.found) return false;
        const Cell& cell = w.cells_[s.cell];
        // A covering shape, water or a steep slope each needs the full step.
        return !cell.covers(s.u, s.v) && !(cell.flags & kCellWater) && s.slope >= n;
    };
    const float reach = body.radius + kReachMargin;
    auto platforms_near = [&](float x, float z) { return w.has_platforms() && w.any_dynamic_cell(w.box_range(x, z, reach)); };

    const Position& at = state.position;
    if (!walkable(sample) || platforms_near(at.x, at.z)) return std::nullopt;
    const Planar m = unit_move(control);
    // Adding +0.0 turns a -0.0 product into +0.0.
    const float dx = p.tick_seconds * ((m.x * p.speeds[kGroundSpeed]) + 0.0f);
    const float dz = p.tick_seconds * ((m.z * p.speeds[kGroundSpeed]) + 0.0f);
    const float dy = p.tick_seconds * (state.vertical_speed - p.gravity_step);
    const float length2 = dx * dx + dz * dz + dy * dy;
    // NaN, or a move longer than one substep, has to go through the integration, which can split
    // it.
    if (length2 != length2 || length2 > p.max_substep * p.max_substep) return std::nullopt;

    const float x1 = at.x + dx;
    const float z1 = at.z + dz;
    float h1 = sample.height;
    // A body that stays on the same bits keeps its sample and skips the second lookup.
    if (!same_bits(x1, at.x) || !same_bits(z1, at.z)) {
        if (platforms_near(x1, z1)) return std::nullopt;
        const TerrainSample there = w.terrain_sample(x1, z1);
        if (!walkable(there)) return std::nullopt;
        h1 = there.height;
    }
    // The ground must be within the snap distance below the feet, or no lower than the fall would
    // take them. From y = 10 with a snap of 0.5, ground at 9.6 is followed; ground at 9 is left to
    // the full step unless dy reaches it.
    if (!(h1 >= at.y - body.snap_distance || h1 >= at.y + dy)) return std::nullopt;
    StepResult r;
    r.state.position = {x1, h1, z1};
    r.state.grounded = true;
    r.state.mode = Mode::Walk;
    r.stepped_up = h1 > at.y + kStepUpRise ? 1 : 0;
    return r;
}

namespace {

// One tick of walking, falling or swimming, in the order of its steps. Each
// step is a member so that the tick reads as the list it is; the arithmetic
// of every step is evaluated exactly as written, in the same order as
// before, because the world service runs the same steps on the same values.
template <WaterKind kWater>
class Integration {
public:
    // Keeps references to the world, the control and the parameters, so they must outlive the
    // object. It serves one tick: run() starts from the members' initial values and does not
    // restore them.
    Integration(const World& w, const Control& control, const StepParameters& p)
        : w_(w),
          control_(control),
          p_(p),
          body_(p.body),
          n_(body_.min_ground_normal),
          height_(body_.height),
          depth_(body_.swim_depth),
          reach_(body_.radius + kReachMargin),
          jumping_(flag(control.jump)) {}

    // `given` is a sample already taken at the body's position; without one the terrain is sampled
    // after the mode step, which may have moved the body.
    StepResult run(const State& state_in, std::optional<TerrainSample> given) {
        st_ = state_in;
        // 1-3: the dynamic neighbourhood and the mode step.
        const bool near = dynamic_neighbourhood();
        bool pushed = false;
        // Climbing, flying, and moving or switched surroundings are handled first. That step may
        // finish the tick by itself, or hand back a changed state from which the rest goes on.
        if (st_.mode == Mode::Climb || st_.mode == Mode::Fly || control_.climb != 0 || control_.fly != 0 || near) {
            ModeStep m = Mover::step_dynamic_modes(w_, kWater, st_, control_, p_, near);
            if (m.done) return m.result;
            st_ = m.state;
            pushed = m.pushed;
        }
        // Stored before any integration, so a tick refused later returns this state with the body
        // where it was.
        result_.state = st_;
        result_.pushed = pushed ? 1 : 0;
        // A push interrupts a roll: the tick ends here, and World::step sees the pushed flag and
        // ends the roll.
        if (pushed && flag(control_.rolling)) return result_;

        // 5-6: the sample and the fast path.
        sample_ = given ? *given : w_.terrain_sample(st_.position.x, st_.position.z);
        if (auto fast = fast_path()) return *fast;

        x_ = st_.position.x;
        y_ = st_.position.y;
        z_ = st_.position.z;
        // The tick's starting point, which the snap limit, the slide's progress and the step-up
        // report are measured from.
        x0_ = x_;
        y0_ = y_;
        z0_ = z_;
        in_water_start_ = in_water_at_start();
        steep_ground();   // 7-8
        wanted_move();    // 9
        body_for_tick();  // 10
        split();          // 11
        // 12: each substep; a tick without room under the ceiling is refused.
        may_slide_ = st_.grounded && !jumping_;
        grounded_ = st_.grounded;
        in_water_ = in_water_start_;
        for (std::uint32_t i = 0; i < count_; ++i) {
            // The positions reached by earlier substeps are dropped as well, since result_.state
            // has not been written since the mode step.
            if (!substep()) return result_;
        }
        // 13: finish.
        settle_slide();
        finish();
        return result_;
    }

private:
    // Whether platforms or switched shapes may matter this tick. Riding a platform, or a reach
    // over 8, counts as near without a look at the grid; otherwise the body's own grid cell
    // decides.
    bool dynamic_neighbourhood() const {
        if (w_.switch_count() == 0 && !w_.has_platforms()) return false;
        if (reach_ <= 8 && !st_.platform) {
            const CellRange r = w_.grid_range(st_.position.x, st_.position.x, st_.position.z, st_.position.z);
            return w_.dynamic_cell(w_.grid_index(r.first_column, r.first_row));
        }
        return true;
    }

    std::optional<StepResult> fast_path() const {
        if constexpr (kWater != WaterKind::volumes) {
            // A body wider than the small radius could touch shapes that the sampled cell does not
            // tell about, and a jump needs the vertical integration.
            if (st_.grounded && !flag(control_.jump) && body_.radius <= kSmallBodyRadius) {
                State on_ground = st_;
                on_ground.grounded = true;
                if (auto fast = Mover::ground_fast_path(w_, on_ground, control_, p_, sample_)) {
                    // The fast result is built from scratch, so the push noted earlier has to be
                    // copied over.
                    fast->pushed = result_.pushed;
                    return fast;
                }
            }
        }
        return std::nullopt;
    }

    // Decides whether the whole tick uses swimming speeds. The substeps test the water again at
    // each new position.
    bool in_water_at_start() const {
        if constexpr (kWater == WaterKind::terrain) {
            const auto water = Mover::terrain_water(w_, sample_);
            return water && deep_in(*water, y_, height_, depth_);
        } else if constexpr (kWater == WaterKind::volumes) {
            const CellRange r = w_.grid_range(x_, x_, z_, z_);
            return Mover::volume_water(w_, x_, z_, w_.grid_index(r.first_column, r.first_row),
                                       Mover::terrain_water(w_, sample_), y_, height_, depth_, std::nullopt)
                .has_value();
        }
        return false;
    }

    // Whether a steep solid shape may lie near the body, when the terrain
    // and the platforms alone do not say so.
    bool steep_shapes_near() const {
        const CellRange r = w_.box_range(x_, z_, reach_);
        for (std::uint32_t row = r.first_row; row <= r.last_row; ++row) {
            for (std::uint32_t col = r.first_column; col <= r.last_column; ++col) {
                // Each cell's solid slope is compared, so a hit only means the exact support query
                // is worthwhile, not that the body stands on something steep.
                if (w_.grid_cells()[w_.grid_index(col, row)].solid_slope < n_) return true;
            }
        }
        return false;
    }

    // 7-8: the support under the body, and the slide down steep ground.
    void steep_ground() {
        slide_ = st_.slide_velocity;
        // A swimmer does not slide, so speed gathered on a slope is lost on entering the water.
        if (in_water_start_) {
            support_ = Support::from_sample(sample_);
            slide_ = {};
            return;
        }
        const bool steep_sample = sample_.found && sample_.slope < n_;
        const bool steep_platforms = w_.has_platforms() && w_.platforms().min_slope() < n_;
        bool suspect = steep_sample || steep_platforms;
        const bool quick =
            body_.radius <= kSmallBodyRadius && sample_.has_cell() && w_.cells()[sample_.cell].solid_slope >= n_;
        // The checks run from cheap to costly: sample and platforms, then the terrain cell, then
        // the world's minimum, and only then the grid scan. Without a suspect the sample serves as
        // the support and the vertical query is skipped.
        if (!quick && !suspect && w_.min_solid_slope() < n_) suspect = steep_shapes_near();
        support_ = suspect ? w_.vertical({x_, y_, z_}, body_, sample_) : Support::from_sample(sample_);
        if (support_.slope < n_) {
            const bool near_ground = y_ <= support_.ground + body_.snap_distance;
            // Asks whether the slope leaves the body room to slide. A wedged body is not treated
            // as on steep ground, so its slide speed is cleared below instead of growing each
            // tick.
            if (near_ground && st_.grounded) {
                Parameters probe = body_;
                steep_blocked_ = w_.slide_blocked({x_, y_, z_}, sample_, probe, p_.tick_seconds);
            }
            on_steep_ = near_ground && !steep_blocked_;
        }
        // A jump from the ground leaves the slope, so it takes no slide speed along.
        if (on_steep_ && !(st_.grounded && jumping_)) {
            const float f = support_.slope;
            const float g = p_.tick_seconds * (f * (f * body_.gravity));
            // With slope 0.5, gravity 20 and a tick of 0.05, g is 0.25. A gradient of (1, 0) then
            // takes 0.25 off slide_.x, which is downhill.
            slide_.x = slide_.x - support_.gradient_x * g;
            slide_.z = slide_.z - support_.gradient_z * g;
        } else {
            // Off the steep ground the slide ends at once instead of fading out.
            slide_ = {};
        }
    }

    // 9: the wanted move of the tick and the vertical speed.
    void wanted_move() {
        if (in_water_start_) {
            const float speed = p_.speeds[kSwimSpeed];
            const auto v = control_.swim.vector();
            dx_ = p_.tick_seconds * (slide_.x + speed * v[0]);
            dz_ = p_.tick_seconds * (slide_.z + speed * v[2]);
            // Swimming sets the vertical speed outright; gravity and the earlier fall speed play
            // no part.
            vy_ = speed * v[1];
            return;
        }
        const float speed = st_.grounded ? p_.speeds[kGroundSpeed] : p_.speeds[kAirSpeed];
        Planar m = unit_move(control_);
        if (on_steep_) {
            const float gx = support_.gradient_x;
            const float gz = support_.gradient_z;
            const float dot = m.x * gx + m.z * gz;
            const float g2 = gx * gx + gz * gz;
            // A positive dot product means the move leads uphill, and g2 above zero keeps the
            // division defined.
            if (dot > 0 && g2 > 0) {
                // Remove the uphill part of the move.
                m.x = m.x - gx * (dot / g2);
                // With a move of (1, 0) and a gradient of (2, 0), dot / g2 is 0.5 and nothing of
                // the move is left. A move across the slope is kept whole.
                m.z = m.z - gz * (dot / g2);
                result_.slid = 1;
            }
        }
        dx_ = p_.tick_seconds * (slide_.x + speed * m.x);
        dz_ = p_.tick_seconds * (slide_.z + speed * m.z);
        // A jump replaces the carried vertical speed, and gravity is taken off in the same tick.
        vy_ = (st_.grounded && jumping_ ? body_.jump_speed : st_.vertical_speed) - p_.gravity_step;
    }

    // 10: only a body on the ground (and not swimming) steps up.
    void body_for_tick() {
        tick_body_ = body_;
        // With the step heights at zero, a falling or swimming body meets ledges as walls instead
        // of being lifted onto them.
        if (!(st_.grounded && !in_water_start_)) {
            tick_body_.step_height = 0;
            tick_body_.steep_step_height = 0;
        }
    }

    // 11: substeps no longer than the step limit.
    void split() {
        const float length2 = (dz_ * dz_ + dx_ * dx_) + (p_.tick_seconds * vy_) * (p_.tick_seconds * vy_);
        count_ = 1;
        step_x_ = dx_;
        step_z_ = dz_;
        dt_ = p_.tick_seconds;
        // Written as a negation so that a NaN length goes through substeps() too.
        if (!(length2 <= p_.max_substep * p_.max_substep)) {
            // A count of 0 makes the divisions below meaningless, but then the substep loop does
            // not run and the steps are not used.
            count_ = Mover::substeps(length2, p_.max_substep);
            const float pieces = static_cast<float>(count_);
            step_x_ = dx_ / pieces;
            step_z_ = dz_ / pieces;
            dt_ = p_.tick_seconds / pieces;
        }
    }

    // 12a: the horizontal part of a substep against the shapes; the support
    // it ends on.
    Support move_across(float start_x, float start_z) {
        if (horizontal_) {
            x_ = x_ + step_x_;
            z_ = z_ + step_z_;
        }
        if (!same_bits(x_, start_x) || !same_bits(z_, start_z)) sample_ = w_.terrain_sample(x_, z_);

        Resolution res;
        // The terrain sample alone is enough for a small body over an uncovered cell with no
        // platform in reach, as long as the ground is walkable or no more than 0.01 above the
        // feet.
        const bool shortcut = body_.radius <= kSmallBodyRadius && sample_.has_cell() &&
                              !w_.cells()[sample_.cell].covers(sample_.u, sample_.v) &&
                              (!sample_.found || sample_.slope >= n_ || sample_.height <= y_ + 0.01f) &&
                              (!w_.has_platforms() || !w_.any_dynamic_cell(w_.box_range(x_, z_, reach_)));
        if (shortcut) {
            res.support = Support::from_sample(sample_);
        } else {
            Position at{x_, y_, z_};
            res = Mover::resolve_from(w_, at, sample_, start_x, start_z, tick_body_, may_slide_);
            x_ = at.x;
            z_ = at.z;
        }
        result_.collisions += res.count;
        if (res.slid) {
            result_.slid = 1;
            // The slide brought the body back to where the substep began. The following substeps
            // would repeat that, so they only move vertically.
            if (same_bits(x_, start_x) && same_bits(z_, start_z)) horizontal_ = false;
        }
        // No acceptable position was found: the body returns to the start of the substep, and the
        // sample and support are taken anew there.
        if (res.refused) {
            x_ = start_x;
            z_ = start_z;
            result_.blocked = 1;
            horizontal_ = false;
            sample_ = w_.terrain_sample(x_, z_);
            return w_.vertical({x_, y_, z_}, tick_body_, sample_);
        }
        // The resolution may leave the support open, and it is then queried at the resolved
        // position.
        if (!res.support) return w_.vertical({x_, y_, z_}, tick_body_, sample_);
        return *res.support;
    }

    // 12b: floating in the water the body's feet stand in, enter or stay in;
    // true when it floats.
    bool float_in_water(const Support& s, float next_y, bool snap, bool was_in_water) {
        if constexpr (kWater == WaterKind::none) {
            return false;
        } else {
            // Where the feet would end up if there were no water.
            const float feet = snap || next_y <= s.ground ? s.ground : next_y;
            std::optional<WaterInterval> deep, entering, staying;
            auto test = [&](const WaterInterval& i) {
                if (deep_in(i, feet, height_, depth_) && (!deep || i.top > deep->top)) deep = i;
                if (i.top - i.bottom > depth_ && vy_ < 0) {
                    // The floating height, just under the point where the water is exactly
                    // `depth_` above the feet. With a top of 10 and a depth of 1.5 it is slightly
                    // below 8.5, so a fall from 9 to 8 crosses it and would otherwise pass the
                    // water's edge unnoticed.
                    const float e = max_num((i.top - depth_) + (-kClearance), i.bottom);
                    if (e < y_ && e >= next_y && (!entering || i.top > entering->top)) entering = i;
                }
                // Keeps a swimmer in the water near its surface, where the depth test alone would
                // drop it.
                if (was_in_water && i.top - i.bottom > depth_ && i.top > y_ && i.bottom < y_ + height_) staying = i;
            };
            if constexpr (kWater == WaterKind::terrain) {
                if (auto water = Mover::terrain_water(w_, sample_)) test(*water);
            } else {
                for_each_water(w_, x_, z_, sample_, test);
            }
            const std::optional<WaterInterval> chosen = deep ? deep : entering ? entering : staying;
            in_water_ = false;
            if (!chosen) return false;
            const float a = max_num(chosen->bottom, s.ground);
            // Water above the support must be deeper than the swim depth, and the body must fit
            // below the ceiling; otherwise it wades or falls.
            if (!(chosen->top - a > depth_ && a <= s.ceiling - height_)) return false;
            const float f = min_num(max_num((chosen->top - depth_) + (-kClearance), a), s.ceiling - height_);
            // Held between the bottom and the floating height, which is itself lowered under a low
            // ceiling.
            y_ = min_num(max_num(next_y, a), f);
            // Only a body that was already swimming and ends strictly between the limits keeps its
            // vertical speed. Entering the water or reaching a limit stops it.
            if (!(was_in_water && a < y_ && y_ < f)) vy_ = 0;
            slide_ = {};
            grounded_ = false;
            in_water_ = true;
            return true;
        }
    }

    // 12: one substep; false when the tick is refused.
    bool substep() {
        const float start_x = x_;
        const float start_z = z_;
        const Support s = move_across(start_x, start_z);
        support_ = s;

        float next_y = y_ + dt_ * vy_;
        // The head meets the ceiling: the rise stops there, but the body is not pulled below its
        // present height, and only an upward speed is cleared.
        if (next_y + height_ > s.ceiling) {
            next_y = max_num(y_, s.ceiling - height_);
            vy_ = min_num(vy_, 0.0f);
        }
        // Measured from the height at the start of the tick, so that several substeps together
        // can't snap the body down further than the snap distance.
        const bool snap = may_slide_ && s.ground >= y0_ - body_.snap_distance;
        const bool was_grounded = grounded_;
        const bool was_in_water = in_water_;

        if (!float_in_water(s, next_y, snap, was_in_water)) {
            if (next_y <= s.ground || snap) {
                // A landing is reported only when a falling body reaches walkable ground from the
                // air. A vertical speed of -6 is reported as 6.
                if (!was_grounded && !was_in_water && vy_ < 0 && s.slope >= n_) {
                    result_.landing = -vy_;
                    slide_ = {};
                }
                y_ = s.ground;
                vy_ = 0;
                // On steep ground the feet rest on the surface but the body does not count as
                // grounded, so it goes on sliding.
                grounded_ = s.slope >= n_;
            } else {
                y_ = next_y;
                grounded_ = false;
            }
        }
        // No room under the ceiling: the whole tick is refused.
        if (y_ + height_ > s.ceiling + kClearance) {
            result_.blocked = 1;
            return false;
        }
        return true;
    }

    // 13a: a slide that met something keeps only the speed it made good.
    void settle_slide() {
        // A slide that met nothing keeps its speed as it is.
        if (!((slide_.x != 0 || slide_.z != 0) && (result_.collisions > 0 || result_.slid || result_.blocked))) return;
        const float speed = root(slide_.x * slide_.x + slide_.z * slide_.z);
        if (p_.tick_seconds > 0 && speed > 0) {
            // The speed made good along the slide's direction. For a slide of (4, 0) and a tick of
            // 0.1 in which x advanced by 0.2, it is 2, and the slide drops to (2, 0).
            const float progress = (slide_.x * (x_ - x0_) + slide_.z * (z_ - z0_)) / (p_.tick_seconds * speed);
            // The empty branch keeps the slide when the body advanced at least as fast. A NaN
            // progress matches no branch and changes nothing either.
            if (progress >= speed) {
            } else if (progress > 0) {
                slide_.x = slide_.x * (progress / speed);
                slide_.z = slide_.z * (progress / speed);
            } else if (progress <= 0) {
                slide_ = {};
            }
        } else {
            slide_ = {};
        }
    }

    // 13b: the state the tick ends in and what the report says of it.
    void finish() {
        State& out = result_.state;
        if (in_water_) {
            out.mode = Mode::Swim;
            out.platform.reset();
            out.grounded = grounded_;
        } else {
            // A body that rests on something steep without being grounded may be wedged between
            // slopes. If it has no room to slide, it counts as standing, so that it can walk or
            // jump out on the next tick.
            if (!grounded_ && vy_ == 0 && (result_.collisions > 0 || steep_blocked_ || result_.slid || result_.blocked)) {
                Parameters probe = tick_body_;
                if (w_.slide_blocked({x_, y_, z_}, sample_, probe, p_.tick_seconds)) {
                    grounded_ = true;
                    slide_ = {};
                }
            }
            out.grounded = grounded_;
            if (grounded_) {
                out.mode = Mode::Walk;
                out.platform = Mover::platform_key(w_, support_.reference);
            } else {
                out.mode = Mode::Fall;
                // A falling body keeps the platform it had when the tick began.
                out.platform = st_.platform;
            }
        }
        out.position = {x_, y_, z_};
        out.vertical_speed = vy_;
        out.slide_velocity = slide_;
        // The roll passes through unchanged here; World::step overwrites it whenever one is active
        // or requested.
        out.roll = st_.roll;
        result_.stepped_up = st_.grounded && grounded_ && y_ > y0_ + kStepUpRise ? 1 : 0;
        if constexpr (kWater == WaterKind::terrain) {
            const auto water = Mover::terrain_water(w_, sample_);
            // Submerged means that the top of the body lies strictly inside the water, not level
            // with its surface.
            result_.submerged = water && water->bottom < y_ + height_ && y_ + height_ < water->top ? 1 : 0;
        } else if constexpr (kWater == WaterKind::volumes) {
            for_each_water(w_, x_, z_, sample_, [&](const WaterInterval& i) {
                if (i.bottom < y_ + height_ && y_ + height_ < i.top) result_.submerged = 1;
            });
        }
    }

    // The tick's givens.
    const World& w_;
    const Control& control_;
    const StepParameters& p_;
    // Must stay declared before the constants below, because members are initialised in
    // declaration order and those read from it.
    const Parameters& body_;
    const float n_;
    const float height_;
    const float depth_;
    const float reach_;
    const bool jumping_;

    // What the steps work on.
    State st_;
    StepResult result_;
    TerrainSample sample_;
    float x_ = 0, y_ = 0, z_ = 0;
    float x0_ = 0, y0_ = 0, z0_ = 0;
    bool in_water_start_ = false;
    // The velocity gathered on steep ground. It is carried from tick to tick in the state and
    // added to the wanted move.
    Planar slide_;
    Support support_;
    bool steep_blocked_ = false;
    bool on_steep_ = false;
    float dx_ = 0, dz_ = 0, vy_ = 0;
    // The body with its step heights adjusted for this tick, used by the substeps in place of
    // body_.
    Parameters tick_body_;
    std::uint32_t count_ = 1;
    float step_x_ = 0, step_z_ = 0, dt_ = 0;
    bool may_slide_ = false;
    bool grounded_ = false;
    bool in_water_ = false;
    // Cleared when a substep is refused or slides back to its start, and not set again within the
    // tick.
    bool horizontal_ = true;
};

template <WaterKind kWater>
StepResult integrate(const World& w, const State& state_in, const Control& control, const StepParameters& p,
                     std::optional<TerrainSample> given) {
    return Integration<kWater>(w, control, p).run(state_in, given);
}

}  // namespace

// Chooses the water handling once per world, so that the integration is compiled without the
// branches it does not need. Volumes are tested first because that variant also covers the
// terrain's water.
StepResult Mover::run_step(const World& w, const State& state, const Control& control, const StepParameters& p) {
    if (w.has_water_volumes_) return integrate<WaterKind::volumes>(w, state, control, p, std::nullopt);
    if (w.has_terrain_water_) return integrate<WaterKind::terrain>(w, state, control, p, std::nullopt);
    std::optional<TerrainSample> sample;
    // The common case, a small body walking in a world without moving parts, tries the fast path
    // before an Integration is set up. If that fails, its sample is handed on instead of being
    // taken twice.
    if (state.grounded && state.mode == Mode::Walk && control.jump == 0 && control.climb == 0 && !flag(control.fly) &&
        w.switch_count() == 0 && !w.has_platforms() && !(p.body.radius > kSmallBodyRadius)) {
        sample = w.terrain_sample(state.position.x, state.position.z);
        if (auto fast = ground_fast_path(w, state, control, p, *sample)) return *fast;
    }
    return integrate<WaterKind::none>(w, state, control, p, sample);
}

// Turns quantized input into a control, runs the movement step, and manages the dodge roll around
// it. The roll's counters are read from the incoming state and written to the result after the
// step, so each exit below the early return for an idle roll has to set r.state.roll.
StepResult World::step(const State& state, const QuantizedInput& input, const StepParameters& params) const {
    // Without input the state stays frozen and the tick is reported as blocked; not even the
    // cooldown counts down.
    if (input.absent()) {
        StepResult r;
        r.state = state;
        r.blocked = 1;
        return r;
    }
    const float a0 = axis_value(input.forward);
    const float a1 = axis_value(input.left);
    const float a2 = axis_value(input.up);
    const SinCos yaw = YAW_TRIG[input.yaw];
    Control c;
    c.swim = {1, input.pitch, a0, a1, a2, yaw.sin, yaw.cos, {}};
    // Rotates the input by the yaw: forward is (cos, sin) and left is (-sin, cos). With sin 0 and
    // cos 1, forward moves along +x and left along +z.
    c.move_x = (a0 * yaw.cos) - (a1 * yaw.sin);
    c.move_z = (a0 * yaw.sin) + (a1 * yaw.cos);
    // Forward and up both climb, and the clamp keeps the two together from climbing faster than
    // one.
    c.climb_axis = std::clamp(a0 + a2, -1.0f, 1.0f);
    c.yaw = input.yaw;
    c.jump = input.jump;
    c.roll = input.roll;
    c.climb = input.climb;
    c.fly = input.fly;
    if (state.roll.idle() && !flag(input.roll)) return Mover::run_step(*this, state, c, params);

    const RollParameters& roll = params.roll;
    const RollState& r0 = state.roll;
    std::uint8_t cooldown = r0.cooldown_left > 0 ? static_cast<std::uint8_t>(r0.cooldown_left - 1) : 0;
    // Parameters that allow no roll: the tick runs as a plain move, and a roll still under way
    // ends with the full cooldown. The check also keeps the speed division further down away from
    // zero ticks.
    if (!(detail::finite(roll.distance) && roll.distance > 0 && roll.duration_ticks > 0)) {
        StepResult r = Mover::run_step(*this, state, c, params);
        r.state.roll = {0, 0, r0.ticks_left == 0 ? cooldown : roll.cooldown_ticks, 0};
        return r;
    }
    const bool walking = state.grounded && state.mode == Mode::Walk;
    std::uint8_t ticks = 0;
    // A roll goes on only while the body walks on the ground.
    if (r0.ticks_left > 0) {
        if (walking) {
            ticks = r0.ticks_left;
        } else {
            cooldown = roll.cooldown_ticks;  // cut short in the air
        }
    }
    // Both cooldowns are tested. The stored one still refuses a request on the tick that counts it
    // from 1 to 0, and the new one refuses a request on the tick a roll was cut short.
    const bool requested = flag(input.roll) && r0.cooldown_left == 0 && cooldown == 0 && ticks == 0;
    std::uint8_t buffer = r0.buffer_left;
    std::uint16_t direction = r0.direction;
    bool rolling = false;
    if (requested && walking) {
        direction = roll_heading(c);
        ticks = roll.duration_ticks;
        buffer = 0;
        rolling = true;
    } else if (requested) {
        // A request made while falling is remembered for a few ticks so that it can start on
        // landing. In other modes it does not arm the buffer.
        buffer = state.mode == Mode::Fall ? roll.buffer_ticks : r0.buffer_left;
    } else {
        rolling = ticks > 0;
    }

    // A rolling tick moves along the stored direction whatever the input says, with jump, climb
    // and fly switched off.
    if (rolling) {
        Control rc = c;
        const SinCos along = YAW_TRIG[direction];
        rc.move_x = along.cos;
        rc.move_z = along.sin;
        rc.jump = 0;
        rc.fly = 0;
        rc.rolling = 1;
        rc.climb = 0;
        StepParameters rp = params;
        // The speed that covers the distance in the given number of ticks: 4 units over 10 ticks
        // of 0.05 make 8 units per second. Only the ground speed is replaced.
        rp.speeds[kGroundSpeed] = roll.distance / (params.tick_seconds * static_cast<float>(roll.duration_ticks));
        StepResult r = Mover::run_step(*this, state, rc, rp);
        // Can't wrap, since a roll under way has at least one tick left.
        const auto left = static_cast<std::uint8_t>(ticks - 1);
        // Leaving the ground, changing mode or being pushed ends the roll early with the full
        // cooldown, just like running out of ticks.
        if (left > 0 && r.state.grounded && r.state.mode == Mode::Walk && !r.pushed) {
            r.state.roll = {left, direction, cooldown, buffer};
        } else {
            r.state.roll = {0, 0, roll.cooldown_ticks, buffer};
        }
        return r;
    }

    StepResult r = Mover::run_step(*this, state, c, params);
    if (buffer == 0) {
        r.state.roll = {0, 0, cooldown, 0};
    } else if (r.landing && r.state.grounded && r.state.mode == Mode::Walk && !r.pushed) {
        // The armed roll starts on the next tick.
        r.landing_roll = 1;
        r.state.roll = {roll.duration_ticks, roll_heading(c), cooldown, 0};
    } else if (r.state.mode == Mode::Fall) {
        // The buffer is at least 1 here. With a buffer of 3, landing on the tick of the request or
        // on either of the next two starts the roll.
        r.state.roll = {0, 0, cooldown, static_cast<std::uint8_t>(buffer - 1)};
    } else {
        // Any other outcome, such as entering water, drops the remembered request.
        r.state.roll = {0, 0, cooldown, 0};
    }
    return r;
}

}  // namespace qm_move
