// The areas of blows laid on the ground's relief. The session thread, which
// owns the collision world, probes the ground under every shape once when it
// learns of it (`build_grid`) and hands the relief to the app; each frame the
// app cuts every active shape into coloured ground pieces over the relief
// whose key is the shape's own geometry (`ground_pieces`).
//
// A relief is never written after it is built: the session and the app share
// it read-only behind a reference count.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "qm_render/gpu/draw_inputs.hpp"

namespace qm_move {
class World;
}

namespace qm_client::walk::blows {

struct Shape;

// The geometry of an area, the key of its relief; equal keys are equal to
// the bit (a relief is found for a shape only by exact comparison).
struct GroundShape {
    std::array<float, 3> centre{};
    float radius = 0;
    float width = 0;            // above 0: a band this wide
    std::uint16_t heading = 0;  // 65,536 per turn
    std::uint16_t span = 0;     // degrees, for a sector
    bool round = false;

    friend bool operator==(const GroundShape&, const GroundShape&) = default;
};

}  // namespace qm_client::walk::blows

namespace qm_client::walk::lay {

// A shape's relief: rows along the radius, columns across, a height per grid
// point ((rows + 1) × (columns + 1), row-major; NaN: no ground there), and
// the cells over steep ground sampled again on a 4 × 4 sub-grid (5 × 5
// heights, row-major, keyed by (row, column)).
struct Lay {
    static constexpr std::uint32_t kSub = 4;
    std::uint32_t rows = 1;
    std::uint32_t columns = 1;
    std::vector<float> heights;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::array<float, (kSub + 1) * (kSub + 1)>> refined;
};

// A shape's geometry with the relief built for it.
using Relief = std::pair<blows::GroundShape, std::shared_ptr<const Lay>>;

// Rows and columns of a shape (about half a metre each), and a flat relief
// at the shape's centre height.
Lay flat(const blows::GroundShape& shape);

// The relief of each shape probed on the collision world: every grid point
// where the ground (terrain or a collider) would carry a probe, walking out
// from the centre row by row, steep cells sampled again finer.
std::vector<Relief> build_grid(const qm_move::World& world, std::span<const blows::GroundShape> shapes);

// Appends the triangles of the window [c0, c1) × [a0, a1) of the shape (column
// and row fractions, each clamped to 0..1) in the colour. Pieces touching a
// point without ground, and pieces steeper than their size allows, are left
// out.
void tessellate(const Lay& lay, const blows::GroundShape& shape, const std::array<float, 4>& colour,
                std::vector<qm_render::gpu::GroundPiece>& out, double c0, double c1, double a0, double a1);

// Every active shape cut into coloured ground pieces for this frame, over
// the relief whose key equals its geometry (flat at its centre height when
// none came): the fill grows while the blow winds up, the rim stays bright,
// and the shape fades over 0.35 s after it lands.
std::vector<qm_render::gpu::GroundPiece> ground_pieces(std::span<const blows::Shape> shapes,
                                                       std::span<const Relief> reliefs,
                                                       std::chrono::steady_clock::time_point now,
                                                       bool reduce_flashing);

}  // namespace qm_client::walk::lay
