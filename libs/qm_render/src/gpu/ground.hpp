// The frame's solids and ground marks as 28-byte coloured vertices (a
// camera-relative position and an rgba colour), three per triangle and no
// index buffer, for the "ground arcs" and "solids" buffers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qm_render/gpu/draw_inputs.hpp"

namespace qm_render::gpu {

inline constexpr std::size_t kColourVertexBytes = 28;
// 49,152 vertices: a multiple of both an arc segment's 168 bytes and a
// piece's 84, so the cut never splits a triangle.
inline constexpr std::size_t kGroundBytesLimit = 1'376'256;
static_assert(kGroundBytesLimit % 168 == 0 && kGroundBytesLimit % 84 == 0);

// ceil(|sweep| / 0.105) segments, 1 to 64.
std::uint32_t arc_segments(float sweep);

// The ground under angle `angle` from the heights table: linear between the
// two entries round it, wrapping past the last.
float arc_height(const std::array<float, 16>& heights, float angle);

// Arcs first, then pieces (raised 8 cm) while the list is below the limit;
// at most kGroundBytesLimit bytes.
std::vector<std::uint8_t> ground_vertices(std::span<const GroundArc> arcs, std::span<const GroundPiece> pieces,
                                          const WorldPoint& camera);

// The first `limit` solids, coloured (r, g, b, unlit clamped to 0..1).
std::vector<std::uint8_t> solid_vertices(std::span<const Solid> solids, std::size_t limit, const WorldPoint& camera);

}  // namespace qm_render::gpu
