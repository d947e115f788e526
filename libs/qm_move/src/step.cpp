// The movement step: the entry with its dodge roll, the choice of instance,
// the ground fast path and the walk, fall and swim integration.
#include <cmath>

#include "mover.hpp"
#include "qm_move/tables.hpp"

namespace qm_move {

using detail::flag;
using detail::kInfinity;
using detail::max_num;
using detail::min_num;
using detail::root;
using detail::same_bits;

namespace {

// The planar move of a control, cut to unit length when built from input.
Planar unit_move(const Control& c) {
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
    if (mx == 0 && mz == 0) return c.yaw;
    return heading_of(mx, mz);
}

float water_surface(const Cell& cell, const WaterCell& w, float u, float v) {
    if (cell.flags & kCellFlatWater) return w.w00;
    if (u + v <= 1) return (w.w00 + u * (w.w10 - w.w00)) + v * (w.w01 - w.w00);
    return (w.w11 + (1 - u) * (w.w01 - w.w11)) + (1 - v) * (w.w10 - w.w11);
}

bool deep_in(const WaterInterval& i, float feet, float height, float depth) {
    return min_num(i.top, feet + height) - max_num(i.bottom, feet) > depth;
}

}  // namespace

std::optional<WaterInterval> Mover::terrain_water(const World& w, const TerrainSample& s) {
    if (!s.has_cell() || !s.found) return std::nullopt;
    const Cell& cell = w.cells_[s.cell];
    if (!(cell.flags & kCellWater)) return std::nullopt;
    const float surface = water_surface(cell, w.water_cells_[s.cell], s.u, s.v);
    if (!(surface > s.height)) return std::nullopt;
    return WaterInterval{s.height, surface};
}

std::optional<WaterInterval> Mover::volume_water(const World& w, float x, float z,
                                                 std::optional<std::uint32_t> grid_cell,
                                                 std::optional<WaterInterval> terrain, float y, float height,
                                                 float threshold, std::optional<WaterInterval> best) {
    auto consider = [&](const WaterInterval& i) {
        if (deep_in(i, y, height, threshold) && (!best || i.top > best->top)) best = i;
    };
    if (terrain) consider(*terrain);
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
    const float count = std::ceil(root(length2) / piece);
    if (!(count <= static_cast<float>(kMaxSubsteps))) return 0;
    return detail::to_u32(count);
}

std::optional<StepResult> Mover::ground_fast_path(const World& w, const State& state, const Control& control,
                                                  const StepParameters& p, const TerrainSample& sample) {
    const Parameters& body = p.body;
    const float n = body.min_ground_normal;
    auto walkable = [&](const TerrainSample& s) {
        if (!s.has_cell() || !s.found) return false;
        const Cell& cell = w.cells_[s.cell];
        return !cell.covers(s.u, s.v) && !(cell.flags & kCellWater) && s.slope >= n;
    };
    const float reach = body.radius + 0.05f;
    auto platforms_near = [&](float x, float z) { return w.has_platforms() && w.any_dynamic_cell(w.box_range(x, z, reach)); };

    const Position& at = state.position;
    if (!walkable(sample) || platforms_near(at.x, at.z)) return std::nullopt;
    const Planar m = unit_move(control);
    // Adding +0.0 turns a -0.0 product into +0.0.
    const float dx = p.tick_seconds * ((m.x * p.speeds[kGroundSpeed]) + 0.0f);
    const float dz = p.tick_seconds * ((m.z * p.speeds[kGroundSpeed]) + 0.0f);
    const float dy = p.tick_seconds * (state.vertical_speed - p.gravity_step);
    const float length2 = dx * dx + dz * dz + dy * dy;
    if (length2 != length2 || length2 > p.max_substep * p.max_substep) return std::nullopt;

    const float x1 = at.x + dx;
    const float z1 = at.z + dz;
    float h1 = sample.height;
    if (!same_bits(x1, at.x) || !same_bits(z1, at.z)) {
        if (platforms_near(x1, z1)) return std::nullopt;
        const TerrainSample there = w.terrain_sample(x1, z1);
        if (!walkable(there)) return std::nullopt;
        h1 = there.height;
    }
    if (!(h1 >= at.y - body.snap_distance || h1 >= at.y + dy)) return std::nullopt;
    StepResult r;
    r.state.position = {x1, h1, z1};
    r.state.grounded = true;
    r.state.mode = Mode::Walk;
    r.stepped_up = h1 > at.y + 0.1f ? 1 : 0;
    return r;
}

namespace {

template <WaterKind kWater>
StepResult integrate(const World& w, const State& state_in, const Control& control, const StepParameters& p,
                     std::optional<TerrainSample> given) {
    const Parameters& body = p.body;
    const float n = body.min_ground_normal;
    const float height = body.height;
    const float depth = body.swim_depth;
    const float reach = body.radius + 0.05f;
    State st = state_in;

    // 1-3: the dynamic neighbourhood and the mode step.
    bool near = false;
    if (w.switch_count() != 0 || w.has_platforms()) {
        if (reach <= 8 && !st.platform) {
            const CellRange r = w.grid_range(st.position.x, st.position.x, st.position.z, st.position.z);
            near = w.dynamic_cell(w.grid_index(r.first_column, r.first_row));
        } else {
            near = true;
        }
    }
    bool pushed = false;
    if (st.mode == Mode::Climb || st.mode == Mode::Fly || control.climb != 0 || control.fly != 0 || near) {
        ModeStep m = Mover::step_dynamic_modes(w, kWater, st, control, p, near);
        if (m.done) return m.result;
        st = m.state;
        pushed = m.pushed;
    }
    StepResult result;
    result.state = st;
    result.pushed = pushed ? 1 : 0;
    if (pushed && flag(control.rolling)) return result;

    // 5-6: the sample and the fast path.
    TerrainSample sample = given ? *given : w.terrain_sample(st.position.x, st.position.z);
    if constexpr (kWater != WaterKind::volumes) {
        if (st.grounded && !flag(control.jump) && body.radius <= 0.5f) {
            State on_ground = st;
            on_ground.grounded = true;
            if (auto fast = Mover::ground_fast_path(w, on_ground, control, p, sample)) {
                fast->pushed = result.pushed;
                return *fast;
            }
        }
    }

    float x = st.position.x;
    float y = st.position.y;
    float z = st.position.z;
    const float x0 = x, y0 = y, z0 = z;
    const bool jumping = flag(control.jump);

    bool in_water_start = false;
    if constexpr (kWater == WaterKind::terrain) {
        const auto water = Mover::terrain_water(w, sample);
        in_water_start = water && deep_in(*water, y, height, depth);
    } else if constexpr (kWater == WaterKind::volumes) {
        const CellRange r = w.grid_range(x, x, z, z);
        in_water_start = Mover::volume_water(w, x, z, w.grid_index(r.first_column, r.first_row),
                                             Mover::terrain_water(w, sample), y, height, depth, std::nullopt)
                             .has_value();
    }

    // 7-8: steep ground.
    Planar slide = st.slide_velocity;
    Support support;
    bool steep_blocked = false;
    bool on_steep = false;
    if (in_water_start) {
        support = Support::from_sample(sample);
        slide = {};
    } else {
        const bool steep_sample = sample.found && sample.slope < n;
        const bool steep_platforms = w.has_platforms() && w.platforms().min_slope() < n;
        bool suspect = steep_sample || steep_platforms;
        const bool quick = body.radius <= 0.5f && sample.has_cell() && w.cells()[sample.cell].solid_slope >= n;
        if (!quick && !suspect && w.min_solid_slope() < n) {
            const CellRange r = w.box_range(x, z, reach);
            for (std::uint32_t row = r.first_row; row <= r.last_row && !suspect; ++row) {
                for (std::uint32_t col = r.first_column; col <= r.last_column; ++col) {
                    if (w.grid_cells()[w.grid_index(col, row)].solid_slope < n) {
                        suspect = true;
                        break;
                    }
                }
            }
        }
        support = suspect ? w.vertical({x, y, z}, body, sample) : Support::from_sample(sample);
        if (support.slope < n) {
            const bool near_ground = y <= support.ground + body.snap_distance;
            if (near_ground && st.grounded) {
                Parameters probe = body;
                steep_blocked = w.slide_blocked({x, y, z}, sample, probe, p.tick_seconds);
            }
            on_steep = near_ground && !steep_blocked;
        }
        if (on_steep && !(st.grounded && jumping)) {
            const float f = support.slope;
            const float g = p.tick_seconds * (f * (f * body.gravity));
            slide.x = slide.x - support.gradient_x * g;
            slide.z = slide.z - support.gradient_z * g;
        } else {
            slide = {};
        }
    }

    // 9-10: the wanted move and the tick's body.
    float dx = 0, dz = 0, vy = 0;
    if (in_water_start) {
        const float speed = p.speeds[kSwimSpeed];
        const auto v = control.swim.vector();
        dx = p.tick_seconds * (slide.x + speed * v[0]);
        dz = p.tick_seconds * (slide.z + speed * v[2]);
        vy = speed * v[1];
    } else {
        const float speed = st.grounded ? p.speeds[kGroundSpeed] : p.speeds[kAirSpeed];
        Planar m = unit_move(control);
        if (on_steep) {
            const float gx = support.gradient_x;
            const float gz = support.gradient_z;
            const float dot = m.x * gx + m.z * gz;
            const float g2 = gx * gx + gz * gz;
            if (dot > 0 && g2 > 0) {
                // Remove the uphill part of the move.
                m.x = m.x - gx * (dot / g2);
                m.z = m.z - gz * (dot / g2);
                result.slid = 1;
            }
        }
        dx = p.tick_seconds * (slide.x + speed * m.x);
        dz = p.tick_seconds * (slide.z + speed * m.z);
        vy = (st.grounded && jumping ? body.jump_speed : st.vertical_speed) - p.gravity_step;
    }
    Parameters tick_body = body;
    if (!(st.grounded && !in_water_start)) {
        tick_body.step_height = 0;
        tick_body.steep_step_height = 0;
    }

    // 11: substeps.
    const float length2 = (dz * dz + dx * dx) + (p.tick_seconds * vy) * (p.tick_seconds * vy);
    std::uint32_t count = 1;
    float step_x = dx, step_z = dz, dt = p.tick_seconds;
    if (!(length2 <= p.max_substep * p.max_substep)) {
        count = Mover::substeps(length2, p.max_substep);
        const float pieces = static_cast<float>(count);
        step_x = dx / pieces;
        step_z = dz / pieces;
        dt = p.tick_seconds / pieces;
    }

    // 12: each substep.
    const bool may_slide = st.grounded && !jumping;
    bool grounded = st.grounded;
    bool in_water = in_water_start;
    bool horizontal = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float start_x = x;
        const float start_z = z;
        if (horizontal) {
            x = x + step_x;
            z = z + step_z;
        }
        if (!same_bits(x, start_x) || !same_bits(z, start_z)) sample = w.terrain_sample(x, z);

        Resolution res;
        const bool shortcut = body.radius <= 0.5f && sample.has_cell() &&
                              !w.cells()[sample.cell].covers(sample.u, sample.v) &&
                              (!sample.found || sample.slope >= n || sample.height <= y + 0.01f) &&
                              (!w.has_platforms() || !w.any_dynamic_cell(w.box_range(x, z, reach)));
        if (shortcut) {
            res.support = Support::from_sample(sample);
        } else {
            Position at{x, y, z};
            res = Mover::resolve_from(w, at, sample, start_x, start_z, tick_body, may_slide);
            x = at.x;
            z = at.z;
        }
        result.collisions += res.count;
        if (res.slid) {
            result.slid = 1;
            if (same_bits(x, start_x) && same_bits(z, start_z)) horizontal = false;
        }
        Support s;
        if (res.refused) {
            x = start_x;
            z = start_z;
            result.blocked = 1;
            horizontal = false;
            sample = w.terrain_sample(x, z);
            s = w.vertical({x, y, z}, tick_body, sample);
        } else if (!res.support) {
            s = w.vertical({x, y, z}, tick_body, sample);
        } else {
            s = *res.support;
        }
        support = s;

        float next_y = y + dt * vy;
        if (next_y + height > s.ceiling) {
            next_y = max_num(y, s.ceiling - height);
            vy = min_num(vy, 0.0f);
        }
        const bool snap = may_slide && s.ground >= y0 - body.snap_distance;
        const bool was_grounded = grounded;
        const bool was_in_water = in_water;

        bool floating = false;
        if constexpr (kWater != WaterKind::none) {
            const float feet = snap || next_y <= s.ground ? s.ground : next_y;
            std::optional<WaterInterval> deep, entering, staying;
            auto test = [&](const WaterInterval& i) {
                if (deep_in(i, feet, height, depth) && (!deep || i.top > deep->top)) deep = i;
                if (i.top - i.bottom > depth && vy < 0) {
                    const float e = max_num((i.top - depth) + (-0.001f), i.bottom);
                    if (e < y && e >= next_y && (!entering || i.top > entering->top)) entering = i;
                }
                if (was_in_water && i.top - i.bottom > depth && i.top > y && i.bottom < y + height) staying = i;
            };
            if constexpr (kWater == WaterKind::terrain) {
                if (auto water = Mover::terrain_water(w, sample)) test(*water);
            } else {
                for_each_water(w, x, z, sample, test);
            }
            const std::optional<WaterInterval> chosen = deep ? deep : entering ? entering : staying;
            in_water = false;
            if (chosen) {
                const float a = max_num(chosen->bottom, s.ground);
                if (chosen->top - a > depth && a <= s.ceiling - height) {
                    const float f = min_num(max_num((chosen->top - depth) + (-0.001f), a), s.ceiling - height);
                    y = min_num(max_num(next_y, a), f);
                    if (!(was_in_water && a < y && y < f)) vy = 0;
                    slide = {};
                    grounded = false;
                    in_water = true;
                    floating = true;
                }
            }
        }
        if (!floating) {
            if (next_y <= s.ground || snap) {
                if (!was_grounded && !was_in_water && vy < 0 && s.slope >= n) {
                    result.landing = -vy;
                    slide = {};
                }
                y = s.ground;
                vy = 0;
                grounded = s.slope >= n;
            } else {
                y = next_y;
                grounded = false;
            }
        }
        // No room under the ceiling: the whole tick is refused.
        if (y + height > s.ceiling + 0.001f) {
            result.blocked = 1;
            return result;
        }
    }

    // 13: finish.
    if ((slide.x != 0 || slide.z != 0) && (result.collisions > 0 || result.slid || result.blocked)) {
        const float speed = root(slide.x * slide.x + slide.z * slide.z);
        if (p.tick_seconds > 0 && speed > 0) {
            const float progress = (slide.x * (x - x0) + slide.z * (z - z0)) / (p.tick_seconds * speed);
            if (progress >= speed) {
            } else if (progress > 0) {
                slide.x = slide.x * (progress / speed);
                slide.z = slide.z * (progress / speed);
            } else if (progress <= 0) {
                slide = {};
            }
        } else {
            slide = {};
        }
    }
    State& out = result.state;
    if (in_water) {
        out.mode = Mode::Swim;
        out.platform.reset();
        out.grounded = grounded;
    } else {
        if (!grounded && vy == 0 && (result.collisions > 0 || steep_blocked || result.slid || result.blocked)) {
            Parameters probe = tick_body;
            if (w.slide_blocked({x, y, z}, sample, probe, p.tick_seconds)) {
                grounded = true;
                slide = {};
            }
        }
        out.grounded = grounded;
        if (grounded) {
            out.mode = Mode::Walk;
            out.platform = Mover::platform_key(w, support.reference);
        } else {
            out.mode = Mode::Fall;
            out.platform = st.platform;
        }
    }
    out.position = {x, y, z};
    out.vertical_speed = vy;
    out.slide_velocity = slide;
    out.roll = st.roll;
    result.stepped_up = st.grounded && grounded && y > y0 + 0.1f ? 1 : 0;
    if constexpr (kWater == WaterKind::terrain) {
        const auto water = Mover::terrain_water(w, sample);
        result.submerged = water && water->bottom < y + height && y + height < water->top ? 1 : 0;
    } else if constexpr (kWater == WaterKind::volumes) {
        for_each_water(w, x, z, sample, [&](const WaterInterval& i) {
            if (i.bottom < y + height && y + height < i.top) result.submerged = 1;
        });
    }
    return result;
}

}  // namespace

StepResult Mover::run_step(const World& w, const State& state, const Control& control, const StepParameters& p) {
    if (w.has_water_volumes_) return integrate<WaterKind::volumes>(w, state, control, p, std::nullopt);
    if (w.has_terrain_water_) return integrate<WaterKind::terrain>(w, state, control, p, std::nullopt);
    std::optional<TerrainSample> sample;
    if (state.grounded && state.mode == Mode::Walk && control.jump == 0 && control.climb == 0 && !flag(control.fly) &&
        w.switch_count() == 0 && !w.has_platforms() && !(p.body.radius > 0.5f)) {
        sample = w.terrain_sample(state.position.x, state.position.z);
        if (auto fast = ground_fast_path(w, state, control, p, *sample)) return *fast;
    }
    return integrate<WaterKind::none>(w, state, control, p, sample);
}

StepResult World::step(const State& state, const QuantizedInput& input, const StepParameters& params) const {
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
    c.move_x = (a0 * yaw.cos) - (a1 * yaw.sin);
    c.move_z = (a0 * yaw.sin) + (a1 * yaw.cos);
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
    if (!(detail::finite(roll.distance) && roll.distance > 0 && roll.duration_ticks > 0)) {
        StepResult r = Mover::run_step(*this, state, c, params);
        r.state.roll = {0, 0, r0.ticks_left == 0 ? cooldown : roll.cooldown_ticks, 0};
        return r;
    }
    const bool walking = state.grounded && state.mode == Mode::Walk;
    std::uint8_t ticks = 0;
    if (r0.ticks_left > 0) {
        if (walking) {
            ticks = r0.ticks_left;
        } else {
            cooldown = roll.cooldown_ticks;  // cut short in the air
        }
    }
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
        buffer = state.mode == Mode::Fall ? roll.buffer_ticks : r0.buffer_left;
    } else {
        rolling = ticks > 0;
    }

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
        rp.speeds[kGroundSpeed] = roll.distance / (params.tick_seconds * static_cast<float>(roll.duration_ticks));
        StepResult r = Mover::run_step(*this, state, rc, rp);
        const auto left = static_cast<std::uint8_t>(ticks - 1);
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
        r.state.roll = {0, 0, cooldown, static_cast<std::uint8_t>(buffer - 1)};
    } else {
        r.state.roll = {0, 0, cooldown, 0};
    }
    return r;
}

}  // namespace qm_move
