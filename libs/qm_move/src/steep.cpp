// The steep-ground slide: a horizontal move that stops at terrain steeper
// than walkable rising above the feet, and slides along its level line. The
// one part of the movement step in double precision; its result is rounded
// back onto the f32 grid of positions.
#include <cmath>
#include <vector>

#include "mover.hpp"

namespace qm_move {

using detail::same_bits;

namespace {

// A relative tolerance, 16 times the spacing of doubles just above 1. The functions below scale it
// by the size of the terms that enter each product.
constexpr double kTolerance = 0x1p-48;
// Motion steps of one slide. Each step ends at a wall's entry or an edge's
// end, and a slide over one substep meets a handful of them; the bound only
// stops a motion that would otherwise never end.
constexpr int kMaxMotionSteps = 1'024;

struct Point {
    double x = 0;
    double z = 0;
};

// A terrain corner. The height stays in single precision, so comparing it with the feet's level is
// exact.
struct Corner {
    double x = 0;
    double z = 0;
    float h = 0;
};

// One edge of a wall: from a to b, normal n = (dz, -dx) pointing out of it.
struct TerrainEdge {
    // The normal is not scaled to unit length: it is as long as the edge. Side values are
    // therefore distances times the edge length, which is harmless where only signs or ratios are
    // used.
    Point a;
    Point b;
    Point n;
};

// The edges of one wall.
struct TerrainBarrier {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

double dot(Point u, Point v) { return u.x * v.x + u.z * v.z; }
Point minus(Point u, Point v) { return {u.x - v.x, u.z - v.z}; }

// Bounds the rounding of side() from the sizes of the coordinates and the normal. The floor of 1
// keeps the tolerance above zero near the origin.
double side_tolerance(Point p, const TerrainEdge& e) {
    const double t = (std::fabs(p.x) + std::fabs(e.a.x)) * std::fabs(e.n.x) + (std::fabs(p.z) + std::fabs(e.a.z)) * std::fabs(e.n.z);
    return (t > 1 ? t : 1) * kTolerance;
}
// The same bound for a direction, without a floor, so that a very short move is still told apart
// from one that runs along the edge.
double direction_tolerance(Point v, const TerrainEdge& e) {
    return (std::fabs(v.x * e.n.x) + std::fabs(v.z * e.n.z)) * kTolerance;
}
double side(Point p, const TerrainEdge& e) { return dot(minus(p, e.a), e.n); }
bool on_edge(Point p, const TerrainEdge& e) { return std::fabs(side(p, e)) <= side_tolerance(p, e); }
bool points_into(Point v, const TerrainEdge& e) { return dot(v, e.n) < -direction_tolerance(v, e); }
bool runs_along(Point v, const TerrainEdge& e) { return std::fabs(dot(v, e.n)) <= direction_tolerance(v, e); }

// All walls share one edge array and a barrier holds only a range in it. Growing the array keeps
// barriers valid but not the spans handed out by of().
struct Walls {
    std::vector<TerrainEdge> edges;
    std::vector<TerrainBarrier> barriers;

    std::span<const TerrainEdge> of(const TerrainBarrier& b) const {
        return std::span<const TerrainEdge>(edges).subspan(b.first, b.count);
    }
    // A wall is convex, so p is in it when it lies behind or on every edge. Points on the border
    // count as inside, which blocks() needs to find walls the body merely touches.
    bool contains(const TerrainBarrier& b, Point p) const {
        for (const TerrainEdge& e : of(b)) {
            if (!(side(p, e) <= side_tolerance(p, e))) return false;
        }
        return true;
    }
    // Whether v leaves p into a wall that contains p through an edge p is on.
    bool blocks(Point p, Point v) const {
        for (const TerrainBarrier& b : barriers) {
            if (!contains(b, p)) continue;
            for (const TerrainEdge& e : of(b)) {
                if (on_edge(p, e) && points_into(v, e)) return true;
            }
        }
        return false;
    }
};

}  // namespace

// Collects the steep triangles near the move as convex walls, moves a point among them in double
// precision, and after each motion step picks a nearby float position. `to` receives the result at
// the height of `from`; the returned sample belongs to that position.
TerrainSample World::slide_steep_terrain(const Position& from, Position& to, const Parameters& body) const {
    const float level = from.y;
    const double l = level;
    const float g = body.min_ground_normal;
    // A tile is 512 units wide, 128 cells of 4 units, so this is the world coordinate of the first
    // column.
    const double kx = static_cast<double>(first_x_) * 512.0;
    const double kz = static_cast<double>(first_z_) * 512.0;
    const double columns = static_cast<double>(x_axis_.cell_count);
    const double rows = static_cast<double>(z_axis_.cell_count);

    // Takes doubles so that negative, oversized and NaN indices are refused before the conversion
    // to unsigned. Column 130 of row 5 lies in tile column 1, at index 5 * 128 + 2 = 642 of that
    // tile.
    auto cell_at = [&](double column, double row) -> const Cell* {
        if (!(column >= 0 && column < columns && row >= 0 && row < rows)) return nullptr;
        const auto cx = static_cast<std::uint32_t>(column);
        const auto cz = static_cast<std::uint32_t>(row);
        // The high bits select the tile and the low seven bits the cell in it. A slot without a
        // tile gives null, which callers treat like a hole.
        const std::uint32_t ordinal = tile_slots_[(cz >> 7) * width_ + (cx >> 7)];
        if (ordinal == detail::kNone32) return nullptr;
        return &cells_[std::size_t{ordinal} * 16'384 + (cz & 127) * 128 + (cx & 127)];
    };

    // 1. Standing on walkable terrain at the feet's level, in single precision
    // and, failing that, in double.
    const TerrainSample first = terrain_sample(from.x, from.z);
    bool standing = first.found && first.slope >= g && same_bits(first.height, level);
    if (!standing) {
        const double cx = (static_cast<double>(from.x) - kx) / 4;
        const double cz = (static_cast<double>(from.z) - kz) / 4;
        const double column = std::floor(cx);
        const double row = std::floor(cz);
        if (const Cell* c = cell_at(column, row); c && !c->hole) {
            const double u = cx - column;
            const double v = cz - row;
            const double h00 = c->h00, h10 = c->h10, h01 = c->h01, h11 = c->h11;
            // A cell is split along the diagonal u + v = 1, and each half is interpolated from its
            // own three corners.
            const bool a = u + v <= 1;
            const double h = a ? (v * (h01 - h00) + u * (h10 - h00)) + h00
                               : ((1 - v) * (h10 - h11) + (1 - u) * (h01 - h11)) + h11;
            // Rounded to float before the comparison, because the level itself is a float and must
            // match to the bit.
            standing = (a ? c->slope_a : c->slope_b) >= g && same_bits(static_cast<float>(h), level);
        }
    }

    // 2-3. The steep walls within the move's length of `from`.
    const Point start{from.x, from.z};
    // The whole move. Steps below are fractions of it, so v keeps its scale while `remaining` runs
    // from 1 down to 0.
    Point v{static_cast<double>(to.x) - start.x, static_cast<double>(to.z) - start.z};
    const double reach = qm_core::math::sqrt(v.x * v.x + v.z * v.z);
    Walls walls;
    // Cells within the move's length on each side, clamped to the world. A range entirely outside
    // ends up reversed and is skipped.
    const double c0 = std::max(std::floor(((start.x - reach) - kx) / 4), 0.0);
    const double c1 = std::min(std::floor(((start.x + reach) - kx) / 4), columns - 1);
    const double r0 = std::max(std::floor(((start.z - reach) - kz) / 4), 0.0);
    const double r1 = std::min(std::floor(((start.z + reach) - kz) / 4), rows - 1);
    if (c0 <= c1 && r0 <= r1) {
        std::vector<Point> points;
        for (double row = r0; row <= r1; ++row) {
            for (double column = c0; column <= c1; ++column) {
                const Cell* c = cell_at(column, row);
                if (!c || c->hole) continue;
                const double x = kx + 4 * column;
                const double z = kz + 4 * row;
                const Corner p0{x, z, c->h00}, p1{x + 4, z, c->h10}, p2{x, z + 4, c->h01}, p3{x + 4, z + 4, c->h11};
                const std::array<Corner, 3> triangles[2] = {{p0, p1, p2}, {p3, p2, p1}};
                const float slopes[2] = {c->slope_a, c->slope_b};
                for (int t = 0; t < 2; ++t) {
                    const auto& corners = triangles[t];
                    // Only a steep triangle with a corner strictly above the feet is a wall; one
                    // that just reaches their level does not stop the body.
                    if (!(slopes[t] < g) ||
                        !(corners[0].h > level || corners[1].h > level || corners[2].h > level)) {
                        continue;
                    }
                    points.clear();
                    for (int i = 0; i < 3; ++i) {
                        const Corner& here = corners[i];
                        const Corner& next = corners[(i + 1) % 3];
                        const bool above = here.h >= level;
                        // From walkable ground the whole triangle is the wall. Otherwise only its
                        // part at or above the feet's level counts, and the triangle is cut along
                        // that level line.
                        if (standing || above) points.push_back({here.x, here.z});
                        if (standing || above == (next.h >= level)) continue;
                        // From the end with the smaller x (then z), so that the
                        // two triangles sharing an edge make the same point.
                        const bool here_first = here.x < next.x || (here.x == next.x && here.z < next.z);
                        const Corner& s = here_first ? here : next;
                        const Corner& e = here_first ? next : here;
                        // With the level at 1 and end heights 0 and 4, f is 0.25, so the cut lies
                        // 1 unit along a 4-unit side.
                        const double f = (l - s.h) / (static_cast<double>(e.h) - s.h);
                        points.push_back({s.x + (e.x - s.x) * f, s.z + (e.z - s.z) * f});
                    }
                    if (points.size() < 3) continue;
                    TerrainBarrier barrier{static_cast<std::uint32_t>(walls.edges.size()), 0};
                    for (std::size_t i = 0; i < points.size(); ++i) {
                        const Point a = points[i];
                        const Point b = points[(i + 1) % points.size()];
                        const double dx = b.x - a.x;
                        const double dz = b.z - a.z;
                        // A corner exactly at the level coincides with its cut point. That
                        // zero-length edge is dropped, since its zero normal would pass as
                        // touching every point and divide by zero in the projection.
                        if (dx * dx + dz * dz == 0) continue;
                        walls.edges.push_back({a, b, {dz, -dx}});
                        ++barrier.count;
                    }
                    walls.barriers.push_back(barrier);
                }
            }
        }
    }

    if (walls.barriers.empty()) {
        to.y = level;
        return terrain_sample(to.x, to.z);
    }

    // 6. The f32 point the motion reached: the best of the nine floats
    // around it, walkable ground first, then the nearest.
    float chosen_x = from.x;
    float chosen_z = from.z;
    TerrainSample chosen = first;
    auto round_onto_grid = [&](Point p) {
        const float nx = static_cast<float>(p.x);
        const float nz = static_cast<float>(p.z);
        const float xs[3] = {detail::next_down(nx), nx, detail::next_up(nx)};
        const float zs[3] = {detail::next_down(nz), nz, detail::next_up(nz)};
        // Worse than both real ranks, so the first acceptable candidate is taken. If all nine are
        // refused, the point chosen after an earlier step stays.
        int best_rank = 2;
        double best_distance = 0;
        for (float cx : xs) {
            for (float cz : zs) {
                const TerrainSample s = terrain_sample(cx, cz);
                const bool steep = s.found && s.slope < g;
                // Steep ground more than 0.01 above the feet would put the body inside the slope.
                if (steep && s.height > level + 0.01f) continue;
                const int rank = s.found && !steep ? 0 : 1;
                const double distance = (cx - p.x) * (cx - p.x) + (cz - p.z) * (cz - p.z);
                if (rank < best_rank || (rank == best_rank && distance < best_distance)) {
                    best_rank = rank;
                    best_distance = distance;
                    chosen_x = cx;
                    chosen_z = cz;
                    chosen = s;
                }
            }
        }
    };

    // 4. The motion.
    Point p = start;
    double remaining = 1.0;
    for (int steps = 0; steps < kMaxMotionSteps && remaining > 0; ++steps) {
        // Blocked: the projection of v on an edge that changes it least while
        // leading into no wall that holds p.
        if (walls.blocks(p, v)) {
            bool found = false;
            Point best{};
            double best_change = 0;
            for (const TerrainBarrier& b : walls.barriers) {
                if (!walls.contains(b, p)) continue;
                for (const TerrainEdge& e : walls.of(b)) {
                    if (!on_edge(p, e)) continue;
                    // The length of v along the edge direction (-n.z, n.x). With v = (1, 1) and n
                    // = (0, -4), k is 0.25 and the projection is (1, 0).
                    const double k = (v.z * e.n.x - v.x * e.n.z) / (e.n.x * e.n.x + e.n.z * e.n.z);
                    const Point projected{k * -e.n.z, k * e.n.x};
                    // In a corner between walls, sliding along one may lead into the other, so
                    // such a direction is discarded.
                    if (walls.blocks(p, projected)) continue;
                    const Point change = minus(projected, v);
                    const double size = dot(change, change);
                    if (!found || size < best_change) {
                        found = true;
                        best = projected;
                        best_change = size;
                    }
                }
            }
            // Wedged in, or pushing squarely against the wall: the motion ends at the last point
            // chosen.
            if (!found || (best.x == 0 && best.z == 0)) break;
            v = best;
        }

        // Clips the path p + v * t against each wall and keeps the earliest entry. Entry is the
        // latest crossing into an edge's inner side and exit the earliest crossing out, so the
        // path meets the wall only while entry is below exit.
        double step = remaining;
        bool by_wall = false;
        for (const TerrainBarrier& b : walls.barriers) {
            double entry = 0;
            double exit = step;
            bool out_of_reach = false;
            for (const TerrainEdge& e : walls.of(b)) {
                double d = side(p, e);
                // Snapping to zero gives a point on the edge an entry at exactly 0 instead of a
                // tiny value of either sign.
                if (std::fabs(d) <= side_tolerance(p, e)) d = 0;
                if (runs_along(v, e)) {
                    // Running parallel on or outside this edge, the path can't get into the wall.
                    if (d >= 0) {
                        out_of_reach = true;
                        break;
                    }
                    continue;
                }
                const double w = dot(v, e.n);
                // With d = 8 and w = -16 the edge is reached at t = 0.5, halfway through v.
                const double t = -d / w;
                if (w > 0 && t < exit) exit = t;
                if (w < 0 && t > entry) entry = t;
            }
            if (!out_of_reach && entry < exit && entry < step) {
                step = entry;
                by_wall = true;
            }
        }
        bool by_edge = false;
        Point end{};
        // While sliding along an edge, stop at its end, because the direction has to be tested
        // again against the walls that meet there.
        for (const TerrainEdge& e : walls.edges) {
            if (!on_edge(p, e) || !runs_along(v, e)) continue;
            const Point ab = minus(e.b, e.a);
            const double along = dot(v, ab);
            const double done = dot(minus(p, e.a), ab);
            double s = along > 0 ? (dot(ab, ab) - done) / along : -done / along;
            if (s < 0) s = 0;
            if (0 < s && s < step) {
                step = s;
                by_edge = true;
                end = along > 0 ? e.b : e.a;
            }
        }
        // A step that makes no progress would repeat itself for ever.
        if (!by_edge && by_wall && step == 0) break;
        // The stored corner is used as it is, since a computed one could be rounded off the next
        // edge and miss its contact.
        p = by_edge ? end : Point{p.x + v.x * step, p.z + v.z * step};
        remaining -= step;
        round_onto_grid(p);
        // Neither a wall nor an edge's end cut the step short, so the rest of the move has been
        // used up.
        if (!by_wall && !by_edge) break;
    }

    to.x = chosen_x;
    to.z = chosen_z;
    to.y = level;
    return chosen;
}

}  // namespace qm_move
