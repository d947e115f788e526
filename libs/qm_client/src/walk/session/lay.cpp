#include "qm_client/walk/session/lay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "qm_client/walk/session/blow_line.hpp"
#include "qm_core/math.hpp"
#include "qm_move/world.hpp"

namespace qm_client::walk::lay {
namespace {

namespace math = qm_core::math;
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr float kNoHeight = std::numeric_limits<float>::quiet_NaN();
// A piece may rise this much over its size before it counts as a wall:
// 1.2 × its edge length plus this.
constexpr double kSteepRise = 1.2;
constexpr double kSteepSlack = 0.35;
// The probe's body: a point of a person's height, stepping up by the
// shape's cell size at most (and never less than half a metre).
constexpr float kProbeRadius = 0.01f;
constexpr float kProbeHeight = 1.8f;
constexpr double kProbeStepShare = 0.6;
constexpr double kProbeStepBase = 0.5;

// At least a quarter metre; a size the world got wrong (not a number, or
// beyond any area) takes the nearest sound one.
double radius_of(const blows::GroundShape& s) {
    const double r = s.radius;
    if (!(r > 0.25)) return 0.25;
    return std::min(r, 500.0);
}

double across_of(const blows::GroundShape& s) {
    const double r = radius_of(s);
    if (s.round) return kTwoPi * r;
    if (s.width > 0) return std::min(static_cast<double>(s.width), 500.0);
    return r * static_cast<double>(s.span) * std::numbers::pi / 180.0;
}

// A grid count held within its bounds; a huge or odd size takes the cap.
std::uint32_t cells(double wanted, std::uint32_t low, std::uint32_t high) {
    if (!(wanted < static_cast<double>(high))) return high;
    const double up = std::ceil(wanted);
    if (!(up > static_cast<double>(low))) return low;
    return static_cast<std::uint32_t>(up);
}

// The ground point of row fraction a (of the radius) and column fraction c.
std::array<double, 2> point_of(const blows::GroundShape& s, double a, double c) {
    const double r = radius_of(s);
    const double theta = static_cast<double>(s.heading) * kTwoPi / 65536.0;
    const double cx = s.centre[0], cz = s.centre[2];
    if (s.round) {
        const double angle = kTwoPi * c;
        return {cx + a * r * math::cos(angle), cz + a * r * math::sin(angle)};
    }
    if (s.width > 0) {
        const double w = static_cast<double>(s.width) * (c - 0.5);
        return {cx + a * r * math::cos(theta) - w * math::sin(theta), cz + a * r * math::sin(theta) + w * math::cos(theta)};
    }
    const double sigma = static_cast<double>(s.span) * std::numbers::pi / 180.0;
    const double angle = theta - sigma / 2 + sigma * c;
    return {cx + a * r * math::cos(angle), cz + a * r * math::sin(angle)};
}

// The longer edge of a grid cell, in metres.
double edge_of(const Lay& lay, const blows::GroundShape& s) {
    return std::max(radius_of(s) / lay.rows, across_of(s) / lay.columns);
}

// How far the corners of a piece with this edge may lie apart in height.
double steep_limit(double edge) { return kSteepRise * edge + kSteepSlack; }

std::size_t at(const Lay& lay, std::uint32_t row, std::uint32_t column) {
    return static_cast<std::size_t>(row) * (lay.columns + 1) + column;
}

// The spread of four heights, none when one is not a number.
std::optional<float> spread(float h00, float h01, float h10, float h11) {
    if (!std::isfinite(h00) || !std::isfinite(h01) || !std::isfinite(h10) || !std::isfinite(h11)) return std::nullopt;
    return std::max({h00, h01, h10, h11}) - std::min({h00, h01, h10, h11});
}

// The ground height at (x, z) as a probe starting at height y finds it.
float probe(const qm_move::World& world, const qm_move::Parameters& body, const std::array<double, 2>& p, float y) {
    const qm_move::Position at{static_cast<float>(p[0]), y, static_cast<float>(p[1])};
    const auto support = world.landing_support(at, body);
    if (!support || !std::isfinite(support->ground)) return kNoHeight;
    return support->ground;
}

Lay grid_of(const qm_move::World& world, const blows::GroundShape& shape) {
    Lay lay = flat(shape);
    std::ranges::fill(lay.heights, kNoHeight);
    const float centre = shape.centre[1];
    qm_move::Parameters body;
    body.radius = kProbeRadius;
    body.height = kProbeHeight;
    body.step_height = static_cast<float>(radius_of(shape) / lay.rows * kProbeStepShare + kProbeStepBase);
    // Outward from the centre, each point starting from the ground found one
    // row nearer, so that a shape climbing a slope or a stair follows it.
    for (std::uint32_t i = 0; i <= lay.rows; ++i) {
        const double a = static_cast<double>(i) / lay.rows;
        for (std::uint32_t j = 0; j <= lay.columns; ++j) {
            const double c = static_cast<double>(j) / lay.columns;
            float from = centre;
            if (i > 0 && std::isfinite(lay.heights[at(lay, i - 1, j)])) from = lay.heights[at(lay, i - 1, j)];
            lay.heights[at(lay, i, j)] = probe(world, body, point_of(shape, a, c), from);
        }
    }
    // Cells over steep ground (a step, a wall's foot) are sampled again
    // finer, so that the shape keeps to both levels instead of bridging them.
    const double limit = steep_limit(edge_of(lay, shape));
    for (std::uint32_t i = 0; i < lay.rows; ++i) {
        for (std::uint32_t j = 0; j < lay.columns; ++j) {
            const float h00 = lay.heights[at(lay, i, j)], h01 = lay.heights[at(lay, i, j + 1)];
            const float h10 = lay.heights[at(lay, i + 1, j)], h11 = lay.heights[at(lay, i + 1, j + 1)];
            const auto rise = spread(h00, h01, h10, h11);
            if (!rise || !(static_cast<double>(*rise) > limit)) continue;
            // From the cell's highest corner, so that a point on the upper
            // level is found on it and one below steps down to its ground.
            const float from = std::max({h00, h01, h10, h11});
            auto& sub = lay.refined[{i, j}];
            for (std::uint32_t u = 0; u <= Lay::kSub; ++u) {
                const double a = (i + static_cast<double>(u) / Lay::kSub) / lay.rows;
                for (std::uint32_t v = 0; v <= Lay::kSub; ++v) {
                    const double c = (j + static_cast<double>(v) / Lay::kSub) / lay.columns;
                    sub[u * (Lay::kSub + 1) + v] = probe(world, body, point_of(shape, a, c), from);
                }
            }
        }
    }
    return lay;
}

// One piece of the grid: rows [a0, a1] and columns [c0, c1] as fractions,
// with its corner heights (h01: row a0, column c1).
struct Piece {
    double a0 = 0, a1 = 0, c0 = 0, c1 = 0;
    float h00 = 0, h01 = 0, h10 = 0, h11 = 0;
};

// Two triangles of the piece's part inside the window, when its corners
// have ground and it is no steeper than the limit.
void emit(const Piece& p, const blows::GroundShape& shape, const std::array<float, 4>& colour, double limit,
          const std::array<double, 4>& window, std::vector<qm_render::gpu::GroundPiece>& out) {
    const auto rise = spread(p.h00, p.h01, p.h10, p.h11);
    if (!rise || static_cast<double>(*rise) > limit) return;
    const double ra = std::max(p.a0, window[2]), rb = std::min(p.a1, window[3]);
    const double ca = std::max(p.c0, window[0]), cb = std::min(p.c1, window[1]);
    if (!(rb > ra) || !(cb > ca)) return;
    const auto corner = [&](double a, double c) {
        const double u = (a - p.a0) / (p.a1 - p.a0), v = (c - p.c0) / (p.c1 - p.c0);
        const double y = (1 - u) * ((1 - v) * p.h00 + v * p.h01) + u * ((1 - v) * p.h10 + v * p.h11);
        const auto xz = point_of(shape, a, c);
        return qm_render::gpu::WorldPoint{xz[0], y, xz[1]};
    };
    const auto p00 = corner(ra, ca), p01 = corner(ra, cb), p10 = corner(rb, ca), p11 = corner(rb, cb);
    out.push_back({colour, {p00, p10, p11}});
    out.push_back({colour, {p00, p11, p01}});
}

}  // namespace

Lay flat(const blows::GroundShape& shape) {
    Lay lay;
    const double r = radius_of(shape);
    lay.rows = cells(2 * r, 1, 32);
    lay.columns = cells(2 * across_of(shape), shape.round ? 16 : 1, 96);
    lay.heights.assign(static_cast<std::size_t>(lay.rows + 1) * (lay.columns + 1), shape.centre[1]);
    return lay;
}

std::vector<Relief> build_grid(const qm_move::World& world, std::span<const blows::GroundShape> shapes) {
    std::vector<Relief> out;
    out.reserve(shapes.size());
    for (const blows::GroundShape& shape : shapes) {
        out.emplace_back(shape, std::make_shared<const Lay>(grid_of(world, shape)));
    }
    return out;
}

void tessellate(const Lay& lay, const blows::GroundShape& shape, const std::array<float, 4>& colour,
                std::vector<qm_render::gpu::GroundPiece>& out, double c0, double c1, double a0, double a1) {
    c0 = std::clamp(c0, 0.0, 1.0), c1 = std::clamp(c1, 0.0, 1.0);
    a0 = std::clamp(a0, 0.0, 1.0), a1 = std::clamp(a1, 0.0, 1.0);
    if (!(c1 > c0) || !(a1 > a0) || lay.rows == 0 || lay.columns == 0) return;
    if (lay.heights.size() != static_cast<std::size_t>(lay.rows + 1) * (lay.columns + 1)) return;
    const std::array<double, 4> window{c0, c1, a0, a1};
    const double rows = lay.rows, columns = lay.columns;
    const double edge = edge_of(lay, shape);
    const auto first_row = static_cast<std::uint32_t>(std::floor(a0 * rows));
    const auto end_row = std::min(static_cast<std::uint32_t>(std::ceil(a1 * rows)), lay.rows);
    const auto first_column = static_cast<std::uint32_t>(std::floor(c0 * columns));
    const auto end_column = std::min(static_cast<std::uint32_t>(std::ceil(c1 * columns)), lay.columns);
    for (std::uint32_t i = first_row; i < end_row; ++i) {
        for (std::uint32_t j = first_column; j < end_column; ++j) {
            const auto sub = lay.refined.find({i, j});
            if (sub == lay.refined.end()) {
                const Piece p{i / rows,
                              (i + 1) / rows,
                              j / columns,
                              (j + 1) / columns,
                              lay.heights[at(lay, i, j)],
                              lay.heights[at(lay, i, j + 1)],
                              lay.heights[at(lay, i + 1, j)],
                              lay.heights[at(lay, i + 1, j + 1)]};
                emit(p, shape, colour, steep_limit(edge), window, out);
                continue;
            }
            // A refined cell: sixteen pieces from its sub-grid, each held to
            // the limit of its own size.
            const auto& h = sub->second;
            constexpr std::uint32_t n = Lay::kSub;
            for (std::uint32_t u = 0; u < n; ++u) {
                for (std::uint32_t v = 0; v < n; ++v) {
                    const Piece p{(i + static_cast<double>(u) / n) / rows,
                                  (i + static_cast<double>(u + 1) / n) / rows,
                                  (j + static_cast<double>(v) / n) / columns,
                                  (j + static_cast<double>(v + 1) / n) / columns,
                                  h[u * (n + 1) + v],
                                  h[u * (n + 1) + v + 1],
                                  h[(u + 1) * (n + 1) + v],
                                  h[(u + 1) * (n + 1) + v + 1]};
                    emit(p, shape, colour, steep_limit(edge / n), window, out);
                }
            }
        }
    }
}

std::vector<qm_render::gpu::GroundPiece> ground_pieces(std::span<const blows::Shape> shapes,
                                                       std::span<const Relief> reliefs,
                                                       std::chrono::steady_clock::time_point now,
                                                       bool reduce_flashing) {
    std::vector<qm_render::gpu::GroundPiece> out;
    for (const blows::Shape& s : shapes) {
        const double duration = std::max(std::chrono::duration<double>(s.end - s.start).count(), 0.0);
        const double elapsed = std::max(std::chrono::duration<double>(now - s.start).count(), 0.0);
        const double progress = duration > 0 ? std::min(elapsed / duration, 1.0) : 1.0;
        const double fade =
            now < s.end ? 1.0 : std::clamp(1.0 - std::chrono::duration<double>(now - s.end).count() / 0.35, 0.0, 1.0);
        if (!(fade > 0)) continue;
        // The session's relief of this very geometry; until it comes, the
        // shape lies flat at its centre's height.
        const blows::GroundShape& key = s;
        const auto relief = std::ranges::find_if(reliefs, [&](const Relief& r) { return r.second && r.first == key; });
        Lay level;
        if (relief == reliefs.end()) level = flat(key);
        const Lay& lay = relief != reliefs.end() ? *relief->second : level;

        const bool red = s.kind != 0;
        const std::array<float, 3> rgb = red ? std::array<float, 3>{0.745f, 0.0595f, 0.0284f}
                                             : std::array<float, 3>{0.888f, 0.791f, 0.552f};
        const double strength = red ? 0.851 : 0.702;
        double fill = 0.45;
        if (!red && reduce_flashing) fill = 0.25;
        // A red area brightens over its last 0.3 s before the blow lands.
        if (red && !reduce_flashing) fill = 0.45 + 0.17 * std::clamp(1.0 - (duration - elapsed) / 0.3, 0.0, 1.0);
        const double r = radius_of(s);
        const double rim = std::min(0.1 / r, 0.5);
        const double side_rim = std::min(0.1 / std::max(across_of(s), 0.01), 0.5);
        const bool band = !s.round && s.width > 0;
        const double side = s.round ? 0.0 : (band || s.span < 360 ? side_rim : 0.0);
        const double inner = band ? rim : 0.0;
        const double filled = std::max((1 - rim) * progress, inner);
        const auto colour = [&](double alpha) {
            return std::array<float, 4>{rgb[0], rgb[1], rgb[2], static_cast<float>(alpha)};
        };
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
