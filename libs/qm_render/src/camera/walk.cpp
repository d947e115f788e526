/*
 * Places a third-person camera behind a moving pivot and keeps it out of solid shapes and the
 * ground. Each update refreshes a cached obstacle list when it has gone stale, measures how much
 * of the path to six candidate eyes is free, and blends towards the best one with some reluctance
 * to switch. The result is eased from the previous frame's offset, then checked again from the
 * pivot. Plants and some blockers may stay between pivot and eye; they are reported through a
 * cover set and a fade value. State carries over between frames, so updates must run in time order
 * with the elapsed time.
 */
#include "qm_render/camera/walk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qm_core/math.hpp"
#include "qm_render/camera/frustum.hpp"
#include "qm_render/scene/plants.hpp"

namespace qm_render::camera {
namespace {

namespace fmt = qm_formats;

constexpr double kTile = 512;
// Used both as the sweep radius against obstacles and as the height the eye must keep above the
// ground.
constexpr double kEyeRadius = 0.14;
constexpr double kCoverRadius = 0.08;
// Sideways offset every candidate eye starts from. It also caps the look lead at the end of
// update, so that the two can cancel out.
constexpr double kShoulder = 0.32;
constexpr double kTurn = 6.283185307179586;
constexpr std::uint8_t kBlockerCode = 3;

DVec3 add(const DVec3& a, const DVec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
DVec3 sub(const DVec3& a, const DVec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
DVec3 scaled(const DVec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double length_squared(const DVec3& a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; }

// a + s (b - a)
DVec3 along(const DVec3& a, const DVec3& b, double s) { return add(a, scaled(sub(b, a), s)); }

// The bounds are half-open, so a point on a shared border belongs to one tile: x = 512 is in tile
// 1, not in tile 0. Returns null for a point that no tile covers.
const scene::TileData* tile_holding(std::span<const scene::TileData> tiles, double x, double z) {
    for (const scene::TileData& t : tiles) {
        const double lx = x - kTile * t.x;
        const double lz = z - kTile * t.z;
        if (lx >= 0 && lx < kTile && lz >= 0 && lz < kTile) return &t;
    }
    return nullptr;
}

// A square test in x and z that ignores height. It may keep things just outside a circle of that
// reach, which costs time but loses no obstacle.
bool far_from(const DVec3& p, double x, double z, double reach) {
    return std::fabs(p[0] - x) > reach || std::fabs(p[2] - z) > reach;
}

// An eye placement relative to the pivot: s is the sideways step in units of reach, v the rise,
// and f the fraction of the camera distance, which also weights the score.
struct Candidate {
    double s;
    double v;
    double f;
};

}  // namespace

// Replaces the whole table; where a site occurs twice the later entry wins. The cached obstacles
// hold copies of the trunk sizes, so the cache is invalidated to make the next update gather
// again.
void WalkCamera::set_trunks(std::span<const std::pair<std::uint64_t, std::pair<float, float>>> trunks) {
    trunks_.clear();
    for (const auto& [site, trunk] : trunks) trunks_.insert_or_assign(site, trunk);
    cache_valid_ = false;
}

// Rebuilds the obstacle list from the tiles around p. Shapes are stored in world x and z, and each
// obstacle keeps its tile key so that cover hits can be identified later.
void WalkCamera::gather(const scene::Pack& pack, const DVec3& p, double distance) {
    obstacles_.clear();
    // The pivot may drift 6 units before the list is rebuilt, and the predicted eye can lie beyond
    // the plain camera distance because of lead, shoulder and turn swing. The extra 20 covers
    // these together.
    const double t = distance + 20;
    for (const scene::TileData& tile : pack.tiles) {
        const double corner_x = kTile * tile.x;
        const double corner_z = kTile * tile.z;
        // 256 is half a tile, so this keeps a tile whose square comes within t of p on both axes.
        if (far_from(p, corner_x + 256, corner_z + 256, t + 256)) continue;
        const std::array<std::int32_t, 2> key = {tile.x, tile.z};

        for (const fmt::tile::Cylinder& c : tile.server.cylinders) {
            if (c.kind != fmt::tile::ColliderKind::solid) continue;
            if (far_from(p, c.centre_x, c.centre_z, t + c.radius)) continue;
            float radius = c.radius;
            float top = c.top;
            if (c.switch_id) {
                if (const auto trunk = trunks_.find(*c.switch_id); trunk != trunks_.end()) {
                    // A trunk entry overrides the stored cylinder: a radius of zero or less
                    // removes it, otherwise the second value is a height measured up from the
                    // cylinder's bottom.
                    if (trunk->second.first <= 0) continue;
                    radius = trunk->second.first;
                    top = c.bottom + trunk->second.second;
                }
            }
            obstacles_.push_back(Obstacle{c.switch_id, Cylinder{radius, c.bottom, top, c.centre_x, c.centre_z},
                                          ObstacleKind::Fixed, 0, key, 0});
        }

        for (const fmt::tile::Prism& prism : tile.server.prisms) {
            if (prism.kind != fmt::tile::ColliderKind::solid) continue;
            const std::size_t n = std::min<std::size_t>(prism.vertex_count, 8);
            if (n < 3) continue;
            // The later variables are initialised from min_x, so both minima start at plus
            // infinity and both maxima at minus infinity.
            double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_z = min_x, max_z = -min_x;
            double gx = 0, gz = 0;
            for (std::size_t k = 0; k < n; ++k) {
                min_x = std::min<double>(min_x, prism.vertices[k].x);
                max_x = std::max<double>(max_x, prism.vertices[k].x);
                min_z = std::min<double>(min_z, prism.vertices[k].z);
                max_z = std::max<double>(max_z, prism.vertices[k].z);
                gx += prism.vertices[k].x;
                gz += prism.vertices[k].z;
            }
            if (max_x < p[0] - t || min_x > p[0] + t || max_z < p[2] - t || min_z > p[2] + t) continue;
            gx /= static_cast<double>(n);
            gz /= static_cast<double>(n);
            Solid solid;
            // Planes are (nx, ny, nz, d) with the inside where n·p + d is positive. For y_min = 2
            // this is (0, 1, 0, -2), which gives 3 at y = 5.
            solid.planes.push_back({0, 1, 0, -static_cast<double>(prism.y_min)});
            const double a = prism.top.x;
            const double b = prism.top.z;
            const double top_length = qm_core::math::sqrt(a * a + 1 + b * b);
            // The top may slope: inside means y is below a·x + b·z + constant. Dividing by the
            // normal's length makes the value a true distance, as for the other planes.
            solid.planes.push_back({a / top_length, -1 / top_length, b / top_length, prism.top.constant / top_length});
            for (std::size_t k = 0; k < n; ++k) {
                const auto& v0 = prism.vertices[k];
                const auto& v1 = prism.vertices[(k + 1) % n];
                const double ex = v0.z - v1.z;  // each difference in f32
                const double ez = v1.x - v0.x;
                const double w = -(ex * v0.x + ez * v0.z);
                const double length = qm_core::math::sqrt(ex * ex + ez * ez);
                // The centroid decides the sign, so the vertices may wind either way. For the edge
                // (0,0) to (4,0) and centroid (2,2), ex = 0, ez = 4 and w = 0; the value is 8, q
                // is 1/4, and the plane becomes z >= 0.
                const double q = (std::signbit(ex * gx + ez * gz + w) ? -1.0 : 1.0) / length;
                solid.planes.push_back({q * ex, 0, q * ez, q * w});
            }
            obstacles_.push_back(Obstacle{prism.switch_id, std::move(solid), ObstacleKind::Fixed, 0, key, 0});
        }

        for (const fmt::client::CameraBlocker& blocker : tile.client.camera_blockers) {
            const double x = corner_x + blocker.centre[0];
            const double z = corner_z + blocker.centre[2];
            const double y = blocker.centre[1];
            const double hx = blocker.half_extents[0];
            const double hy = blocker.half_extents[1];
            const double hz = blocker.half_extents[2];
            if (far_from(p, x, z, t + (hx + hz))) continue;
            // Yaw counts 65536 steps to a full turn, so 16384 is a quarter turn; then c is 0, s is
            // 1, and hx extends along z.
            const double theta = blocker.yaw * kTurn / 65'536;
            const double c = qm_core::math::cos(theta);
            const double s = qm_core::math::sin(theta);
            const double m = c * x + s * z;
            const double k = c * z - s * x;
            Solid box;
            box.planes = {{-c, 0, -s, hx + m}, {c, 0, s, hx - m}, {0, -1, 0, y + hy},
                          {0, 1, 0, hy - y},   {s, 0, -c, hz + k}, {-s, 0, c, hz - k}};
            // A blocker that qualifies here can be seen past and reported as cover, keyed by its
            // part number. Every other blocker is a Fixed obstacle like the solids.
            const bool part = blocker.part != fmt::client::kNoPart && blocker.kind == 3;
            obstacles_.push_back(Obstacle{std::nullopt, std::move(box), part ? ObstacleKind::Blocker : ObstacleKind::Fixed,
                                          part ? static_cast<std::int32_t>(blocker.part) : 0, key, kBlockerCode});
        }

        for (std::uint32_t j = 0; j < 256; ++j) {
            // A tile is 16 by 16 chunks of 32 units. Half a chunk is 16, so t + 32 leaves 16 units
            // of slack for canopies that overhang their chunk.
            if (far_from(p, corner_x + 32.0 * (j % 16) + 16, corner_z + 32.0 * (j / 16) + 16, t + 32)) continue;
            for (const scene::Plant& plant : scene::chunk_plants(tile, j, pack.species, false)) {
                const auto found = pack.species.find(plant.species);
                if (found == pack.species.end() || plant.variant >= found->second.variants.size()) continue;
                const fmt::foliage::FoliageSpecies& species = found->second;
                const float m = plant.scale * species.stage_canopies[plant.stage & 7];
                const double sy = qm_core::math::sin(plant.yaw);
                const double cy = qm_core::math::cos(plant.yaw);
                const double px = corner_x + plant.x;
                const double pz = corner_z + plant.z;
                for (const fmt::foliage::CanopyShape& blob : species.variants[plant.variant].shapes) {
                    const double radius = static_cast<double>(blob.sizes[0] * m);
                    // Written as a negation so that a NaN radius is dropped along with zero and
                    // negative ones.
                    if (!(radius > 0)) continue;
                    const double lx = static_cast<double>(m * blob.centre[0]);
                    const double lz = static_cast<double>(m * blob.centre[2]);
                    const DVec3 centre = {px + cy * lx - sy * lz, plant.y + static_cast<double>(m * blob.centre[1]),
                                          pz + sy * lx + cy * lz};
                    if (far_from(p, centre[0], centre[2], t + radius)) continue;
                    obstacles_.push_back(Obstacle{std::nullopt,
                                                  Ellipsoid{centre, {radius, radius * blob.sizes[1], radius}},
                                                  ObstacleKind::Plant, static_cast<std::int32_t>(plant.hash), key,
                                                  species.bytes[1]});
                }
            }
        }
    }
}

// Returns the fraction of the segment from a to b that the eye sphere can travel, from 0 to 1.
// Obstacles are tested first, then the ground is walked up to the nearest hit. With `all` false,
// plants and seen-past blockers do not stop it.
double WalkCamera::clearance(std::span<const scene::TileData> tiles, const DVec3& a, const DVec3& b, bool all) const {
    double r = 1;
    for (const Obstacle& o : obstacles_) {
        if (!all && o.kind != ObstacleKind::Fixed) continue;
        if (o.site) {
            // An obstacle whose site is switched off is ignored; a site with no entry in the table
            // still blocks.
            if (const auto sw = site_switches.find(*o.site); sw != site_switches.end() && !sw->second) continue;
        }
        // A hit at zero or below is ignored, so a segment that begins inside an obstacle is not
        // held at its start by it.
        if (const std::optional<double> hit = o.hits_segment(a, b, kEyeRadius); hit && *hit > 0) r = std::min(r, *hit);
    }
    if (r <= 0) return r;
    if (tiles.empty()) return 0;

    const DVec3 d = sub(b, a);
    // The ground walk splits the segment where x, z or x + z crosses a multiple of 4. No piece
    // then crosses a cell side or that diagonal, which is what the straight-line interpolation
    // below relies on.
    const std::array<double, 3> origin = {a[0], a[2], a[0] + a[2]};
    const std::array<double, 3> direction = {d[0], d[2], d[0] + d[2]};
    double t0 = 0;
    while (t0 < r) {
        double t1 = r;
        for (std::size_t f = 0; f < 3; ++f) {
            if (!(std::fabs(direction[f]) >= 1e-9)) continue;
            // The nudge past t0 keeps the boundary just reached from being found again. From
            // origin 1 with direction 10, the first boundary is 4 at 0.3; there the nudged
            // coordinate is just over 4, so the next is 8 at 0.7.
            const double q = (origin[f] + (t0 + 1e-8) * direction[f]) * 0.25;
            const double boundary = direction[f] > 0 ? 4 * (std::floor(q) + 1) : 4 * (std::ceil(q) - 1);
            const double tl = (boundary - origin[f]) / direction[f];
            // Requiring a step beyond t0 guarantees that the loop advances.
            if (tl > t0 + 1e-10) t1 = std::min(t1, tl);
        }
        // The ends of a piece lie on cell borders, where the owner is ambiguous; the midpoint
        // settles the tile and the cell.
        const DVec3 mid = along(a, b, (t0 + t1) * 0.5);
        const scene::TileData* tile = tile_holding(tiles, mid[0], mid[2]);
        // Ground beyond the loaded tiles counts as blocked, so the eye stops at the edge.
        if (tile == nullptr) return t0;
        const double corner_x = kTile * tile->x;
        const double corner_z = kTile * tile->z;
        const float mid_x = static_cast<float>(mid[0] - corner_x);
        const float mid_z = static_cast<float>(mid[2] - corner_z);
        // The midpoint lies on this tile, so both cells are 0..127.
        const auto cx = std::min<std::uint32_t>(static_cast<std::uint32_t>(mid_x * 0.25f), 127);
        const auto cz = std::min<std::uint32_t>(static_cast<std::uint32_t>(mid_z * 0.25f), 127);
        if (!tile->server.holes.get(cx, cz)) {
            const auto clear_at = [&](double t) {
                const DVec3 at = along(a, b, t);
                const float ground = tile->height_at(static_cast<float>(at[0] - corner_x), static_cast<float>(at[2] - corner_z));
                return at[1] - kEyeRadius - static_cast<double>(ground);
            };
            const double e0 = clear_at(t0);
            const double e1 = clear_at(t1);
            if (e0 < 0) {
                // A start already below the ground is tolerated on the first piece if the path
                // does not sink deeper, which lets the eye climb out.
                if (!(t0 == 0 && e1 >= e0)) return t0;
            } else if (e1 < 0) {
                // The crossing is found by linear interpolation. With t0 = 0.2, t1 = 0.6, e0 = 0.3
                // and e1 = -0.1 the result is 0.2 + 0.4 × 0.75 = 0.5.
                return t0 + (t1 - t0) * e0 / (e0 - e1);
            }
        }
        t0 = t1;
    }
    return r;
}

Camera WalkCamera::update(const scene::Pack& pack, const DVec3& position, const DVec3& velocity, double yaw,
                          double pitch, double distance, double dt) {
    // A long stall counts as at most 0.1, which bounds every timer and easing step below.
    dt = std::clamp(dt, 0.0, 0.1);
    const double dist = std::clamp(distance, 0.4, 16.0);
    const DVec3 p = add(position, {0, kPivotHeight, 0});
    const std::span<const scene::TileData> tiles = pack.tiles;

    // The list is reused while the pivot stays within 6 units of where it was gathered and the
    // distance has not grown beyond the gathered one. Zooming in keeps it, since the larger list
    // still covers the view.
    if (!(cache_valid_ && length_squared(sub(p, cache_centre_)) <= 36 && cache_distance_ >= dist)) {
        cache_valid_ = true;
        cache_centre_ = p;
        cache_distance_ = dist;
        gather(pack, p, dist);
    }

    bool under_cover = false;
    if (const scene::TileData* tile = tile_holding(tiles, p[0], p[2])) {
        const auto lx = static_cast<float>(p[0] - kTile * tile->x);
        const auto lz = static_cast<float>(p[2] - kTile * tile->z);
        for (const fmt::client::CameraZone& zone : tile->client.camera_zones) {
            // The height test uses the character's own position, not the raised pivot, with 0.05
            // of tolerance below the zone's floor.
            if (zone.flag == 1 && zone.bottom - 0.05 <= position[1] && position[1] <= zone.top &&
                inside_polygon(zone.footprint, lx, lz)) {
                under_cover = true;
                break;
            }
        }
    }

    // Looks 0.16 of the velocity ahead per axis; the cap of 1.2 is reached at a speed of 7.5.
    const auto lead = [](double v) { return std::clamp(0.16 * v, -1.2, 1.2); };
    const DVec3 target = add(p, {lead(velocity[0]), lead(velocity[1]), lead(velocity[2])});

    double rate = 0;
    if (last_yaw_) {
        // Going through sine and cosine wraps the difference into half a turn either way: from 6.2
        // to 0.1 is about +0.18, not -6.1.
        const double delta = qm_core::math::atan2(qm_core::math::sin(yaw - *last_yaw_), qm_core::math::cos(yaw - *last_yaw_));
        rate = std::clamp(delta * 0.12 / std::max(dt, 0.01), -0.45, 0.45);
    }
    last_yaw_ = yaw;

    // Candidate 1 is the remembered side and candidate 2 the opposite one, so the meaning of both
    // indices changes whenever side_ flips.
    const double shoulder = side_ < 0 ? -1 : 1;
    const double reach = std::min(0.3 * dist, 1.1);
    const double cp = qm_core::math::cos(pitch);
    const DVec3 o = {qm_core::math::cos(yaw) * cp, qm_core::math::sin(pitch), qm_core::math::sin(yaw) * cp};
    const DVec3 right = {qm_core::math::sin(yaw), 0, -qm_core::math::cos(yaw)};
    const std::array<Candidate, 6> candidates = {{
        {0, 0, 1.0}, {shoulder, 0, 0.85}, {-shoulder, 0, 0.85}, {0, 0.65, 0.8}, {0, -0.45, 0.75}, {0, 0, 0.5}}};

    std::array<double, 6> score{};
    std::array<double, 6> free{};
    std::array<DVec3, 6> placed{};
    const bool all = !under_cover;
    for (std::size_t i = 0; i < 6; ++i) {
        const Candidate& c = candidates[i];
        // At a distance of 5 the reach is 1.1, so the lateral offsets are 0.32, 1.42 and -0.78 for
        // s = 0, 1 and -1.
        const double lateral = reach * c.s + kShoulder;
        const DVec3 eye = add(add(sub(p, scaled(o, c.f * dist)), scaled(right, lateral)), {0, c.v, 0});
        const double r1 = clearance(tiles, p, eye, all);
        // The predicted eye shifts with the velocity lead and the turn rate, so a placement about
        // to be blocked already loses score.
        const DVec3 swung = add(add(target, sub(eye, p)), scaled(right, dist * rate));
        const double r2 = clearance(tiles, target, swung, all);
        // In the open, candidate 0 scores 1.23 and candidate 1 scores 0.85 × 1.23 - 0.06 + 0.03 =
        // 1.0155. If both clearances of candidate 0 fall to 0.5, it scores 0.615 and the shoulder
        // wins.
        score[i] = c.f * r1 + 0.23 * c.f * r2 - 0.06 * (std::fabs(c.s) + std::fabs(c.v)) + (c.s == shoulder ? 0.03 : 0);
        free[i] = r1;
        placed[i] = along(p, eye, std::max(r1 - 0.001, 0.0));
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < 6; ++i) {
        // Later candidates win ties.
        if (score[i] >= score[best]) best = i;
    }

    since_switch_ += dt;
    std::size_t from = previous_;
    std::size_t to = current_;
    double u = std::min(2 * since_switch_, 1.0);
    // A nearly blocked placement is left at once. Otherwise a switch needs 1.5 seconds in place
    // and a lead of 0.15, which stops flicker between near-equal scores.
    const bool switching = best != current_ && (free[current_] < 0.25 ||
                                                (since_switch_ >= 1.5 && score[best] > score[current_] + 0.15));
    if (switching) {
        const std::size_t old = current_;
        // Choosing candidate 2 flips side_, so from the next frame that placement is numbered 1
        // and the former 1 is numbered 2. The stored indices are translated here, while from and
        // to still use this frame's numbering.
        current_ = best == 2 ? 1 : best;
        previous_ = best == 2 && old == 1 ? 2 : old;
        since_switch_ = 0;
        if (candidates[best].s != 0) side_ = candidates[best].s;
        from = old;
        to = best;
        u = 0;
    }
    // Smoothstep over half a second: u = 0.25 gives 0.15625, with zero slope at both ends.
    const double w = u * u * (3 - 2 * u);
    DVec3 desired = along(placed[from], placed[to], w);

    const double e2 = length_squared(sub(p, desired));
    bool fallback = false;
    if (under_cover) {
        close_mode_.reset();
    } else if (close_mode_) {
        // Close mode starts when the eye is within 0.4 of the pivot. It ends only beyond 1 unit
        // and after 1.5 seconds, or on entering cover; the gap between the limits prevents
        // toggling.
        if (e2 > 1 && *close_mode_ >= 1.5) {
            close_mode_.reset();
        } else {
            *close_mode_ += dt;
            fallback = true;
        }
    } else if (e2 < 0.16) {
        close_mode_ = 0.0;
        fallback = true;
    }
    if (fallback) {
        // The fallback eye sits straight behind at full distance and passes through plants and
        // seen-past blockers, leaving them to the cover fade.
        const DVec3 close = add(sub(p, scaled(o, dist)), scaled(right, kShoulder));
        desired = along(p, close, std::max(clearance(tiles, p, close, false) - 0.001, 0.0));
    }

    DVec3 final_eye = desired;
    if (last_offset_) {
        const double speed = qm_core::math::sqrt(length_squared(velocity));
        const double g = 1 - std::clamp((speed - 8) * 0.25, 0.0, 1.0);
        const DVec3 pivot_before = last_pivot_.value_or(p);
        // At speeds up to 8, g is 1 and this is last frame's eye in world space, so the eye lags
        // and catches up. From 12 upwards g is 0 and the offset moves rigidly with the pivot.
        const DVec3 carried = sub(add(p, *last_offset_), scaled(sub(p, pivot_before), g));
        const double reach_back = dist + 5;
        // If the old eye is too far off, as after a jump in position, easing is skipped and the
        // camera cuts to the desired eye.
        if (length_squared(sub(carried, p)) < reach_back * reach_back) {
            // The exponential makes easing independent of frame rate; a step of 0.1 covers about
            // 70% of the way.
            DVec3 next = along(carried, desired, 1 - std::exp(-12 * dt));
            if (clearance(tiles, carried, next, false) < 1) {
                next = along(p, next, std::max(clearance(tiles, p, next, false) - 0.001, 0.0));
            }
            // The eased point may lie behind an obstacle seen from the pivot, so the line from the
            // pivot is checked last.
            final_eye = along(p, next, clearance(tiles, p, next, false));
        }
    }
    last_offset_ = sub(final_eye, p);
    last_pivot_ = p;

    std::set<CoverKey> hit_keys;
    double nearest = 1;
    for (const Obstacle& ob : obstacles_) {
        if (ob.kind == ObstacleKind::Fixed) continue;
        const std::optional<double> hit = ob.hits_segment(p, final_eye, kCoverRadius);
        if (!hit) continue;
        hit_keys.insert(CoverKey{ob.kind == ObstacleKind::Plant ? CoverKey::Kind::Plant : CoverKey::Kind::Blocker,
                                 ob.tile[0], ob.tile[1], static_cast<std::uint32_t>(ob.index)});
        // The cover code comes from the hit nearest the pivot, and stays unchanged when nothing is
        // hit.
        if (*hit <= nearest) {
            nearest = *hit;
            cover_code_ = ob.code;
        }
    }
    if (!hit_keys.empty()) {
        cover_hold_ = 0.12;
        cover_ = std::move(hit_keys);
    } else {
        cover_hold_ = std::max(cover_hold_ - dt, 0.0);
    }
    // The hold of 0.12 keeps the target at 1 through brief gaps between hits. cover_ is emptied
    // only after the fade has run out, so the last covered items remain listed while they fade
    // back.
    cover_fade_ += (1 - std::exp(-16 * dt)) * ((cover_hold_ > 0 ? 1.0 : 0.0) - cover_fade_);
    if (cover_hold_ <= 0 && cover_fade_ < 0.01) {
        cover_fade_ = 0;
        cover_.clear();
    }

    const DVec3 to_pivot = sub(p, final_eye);
    // Aims beside the pivot by up to the shoulder offset. With a clear, settled candidate 0 at a
    // distance of 5 the offsets cancel, and the view direction equals the requested yaw and pitch.
    const double look_lead = std::min(0.12 * qm_core::math::sqrt(length_squared(to_pivot)), kShoulder);
    const DVec3 look = add(to_pivot, scaled(right, look_lead));
    double out_yaw = yaw;
    double out_pitch = pitch;
    // With the eye almost on the aim point there is no usable direction, so the requested angles
    // are kept.
    if (length_squared(look) > 1e-8) {
        out_yaw = qm_core::math::atan2(look[2], look[0]);
        out_pitch = qm_core::math::atan2(look[1], qm_core::math::sqrt(look[0] * look[0] + look[2] * look[2]));
    }
    Camera camera;
    camera.position = final_eye;
    camera.yaw = out_yaw;
    camera.pitch = out_pitch;
    camera.fov_y = 1.0471976f;
    camera.near = 0.1f;
    camera.cover_fade = static_cast<float>(cover_fade_);
    camera.cover_code = cover_code_;
    return camera;
}

}  // namespace qm_render::camera
