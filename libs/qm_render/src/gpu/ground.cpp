/*
 * Turns ring arcs, flat pieces and solids into plain triangle lists that can be copied to a vertex
 * buffer as they are. The builders work in world coordinates and pass their corners to one helper,
 * which subtracts the camera and appends seven floats. Arcs are cut into short segments draped
 * over a 16-entry height table, and the byte limit is checked while the list grows. No state is
 * kept between calls, so a list is valid for the camera it was built with.
 */
#include "gpu/ground.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "le_bytes.hpp"
#include "qm_core/math.hpp"

namespace qm_render::gpu {
namespace {

constexpr float kArcStep = 0.105f;         // radians per segment at most
constexpr std::uint32_t kMaxArcSegments = 64;
constexpr double kArcLift = 0.06;          // above the sampled ground
constexpr double kPieceLift = 0.08;
constexpr std::size_t kArcSegmentBytes = 6 * kColourVertexBytes;

void vertex(std::vector<std::uint8_t>& out, const WorldPoint& p, const WorldPoint& camera,
            const std::array<float, 4>& colour) {
    // The subtraction happens in double and the small difference is narrowed afterwards. Narrowing
    // first would lose detail far from the origin: near 100,000 a float moves in steps of about
    // 0.008.
    for (int i = 0; i < 3; ++i) put_f32(out, static_cast<float>(p[i] - camera[i]));
    for (const float c : colour) put_f32(out, c);
}

}  // namespace

// A full turn of 6.283 gives 59.8, so 60 segments. A sweep beyond about 6.7 radians meets the cap
// of 64, and its segments then grow longer than kArcStep. Capping before the cast also keeps an
// infinite sweep from being converted to an integer.
std::uint32_t arc_segments(float sweep) {
    const float n = std::ceil(std::abs(sweep) / kArcStep);
    if (!(n >= 1)) return 1;  // a zero or NaN sweep still draws one (empty) segment
    if (n >= static_cast<float>(kMaxArcSegments)) return kMaxArcSegments;
    return static_cast<std::uint32_t>(n);
}

// A quarter turn backwards gives turns -0.25, frac 0.75 and u 12, so the result is heights[12]
// exactly.
float arc_height(const std::array<float, 16>& heights, float angle) {
    const float turns = angle / (2.0f * std::numbers::pi_v<float>);
    const float frac = turns - std::floor(turns);  // 0 .. 1, also for negative angles
    const float u = 16.0f * frac;
    const float whole = std::floor(u);
    const float f = u - whole;
    // `whole` is 0 .. 16 for any finite angle (16 when frac rounds up to 1).
    const std::size_t i = whole >= 0 && whole <= 16 ? static_cast<std::size_t>(whole) % 16 : 0;
    return heights[i] * (1 - f) + heights[(i + 1) % 16] * f;
}

std::vector<std::uint8_t> ground_vertices(std::span<const GroundArc> arcs, std::span<const GroundPiece> pieces,
                                          const WorldPoint& camera) {
    std::vector<std::uint8_t> out;
    for (const GroundArc& arc : arcs) {
        const std::uint32_t n = arc_segments(arc.sweep);
        const float inner = arc.radius - arc.width / 2;
        const float outer = arc.radius + arc.width / 2;
        // The height depends on the angle alone, so the inner and outer edge at one angle are
        // level with each other.
        const auto at = [&](float a, float rho) {
            return WorldPoint{arc.centre[0] + static_cast<double>(rho * qm_core::math::cosf(a)),
                              arc.centre[1] + static_cast<double>(arc_height(arc.heights, a)) + kArcLift,
                              arc.centre[2] + static_cast<double>(rho * qm_core::math::sinf(a))};
        };
        for (std::uint32_t k = 0; k < n; ++k) {
            // Everything past the limit is cut anyway: stop making it.
            if (out.size() + kArcSegmentBytes > kGroundBytesLimit) return out;
            // The end angle of segment k is computed by the same expression as the start of
            // segment k + 1, so neighbouring segments meet without a crack.
            const float a0 = arc.start + arc.sweep * static_cast<float>(k) / static_cast<float>(n);
            const float a1 = arc.start + arc.sweep * static_cast<float>(k + 1) / static_cast<float>(n);
            const WorldPoint inner0 = at(a0, inner), outer0 = at(a0, outer);
            const WorldPoint inner1 = at(a1, inner), outer1 = at(a1, outer);
            // Two triangles that share the diagonal from inner0 to outer1.
            for (const WorldPoint* p : {&inner0, &outer0, &outer1, &inner0, &outer1, &inner1}) {
                vertex(out, *p, camera, arc.colour);
            }
        }
    }
    for (const GroundPiece& piece : pieces) {
        // Sizes here are multiples of 84 bytes, as is the limit, so any size below it leaves room
        // for a whole piece.
        if (out.size() >= kGroundBytesLimit) break;
        for (const WorldPoint& corner : piece.corners) {
            vertex(out, {corner[0], corner[1] + kPieceLift, corner[2]}, camera, piece.colour);
        }
    }
    return out;
}

std::vector<std::uint8_t> solid_vertices(std::span<const Solid> solids, std::size_t limit, const WorldPoint& camera) {
    std::vector<std::uint8_t> out;
    const std::size_t taken = std::min(solids.size(), limit);
    out.reserve(taken * 3 * kColourVertexBytes);
    for (const Solid& solid : solids.first(taken)) {
        const std::array<float, 4> colour{solid.colour[0], solid.colour[1], solid.colour[2],
                                          std::clamp(solid.unlit, 0.0f, 1.0f)};
        for (const WorldPoint& corner : solid.corners) vertex(out, corner, camera, colour);
    }
    return out;
}

}  // namespace qm_render::gpu
