// The world seen from far above: the planet's coarse overview on a unit
// sphere, the player's continent laid over it in its finer overview, a
// planet for packs without one, and the moons as seen from a height.
#pragma once

#include <array>
#include <cstdint>

#include "qm_core/orbit.hpp"
#include "qm_formats/overview.hpp"
#include "qm_render/scene/mesh.hpp"
#include "qm_render/settings.hpp"

namespace qm_render::zoom {

namespace fmt = qm_formats;

// Globe vertex (24 bytes): the unit-sphere point (3 f32), then reds, greens
// and blues of the season colour.
inline constexpr std::size_t kGlobeVertexBytes = 24;
// The continent's patch floats this far above the unit sphere.
inline constexpr float kPatchLift = 1.0001f;

// (w + 1) x (h + 1) vertices from the north pole down, the seam column
// repeating column 0. With `hide_land` and exactly one continent place the
// land samples take the sea's colour (the continent is drawn over them).
// A planet whose rasters do not hold width x height samples gives no mesh.
scene::MeshBytes globe_mesh(const fmt::overview::Planet& planet, bool hide_land);

// The globe with its land hidden and the continent's samples after it, at
// most about 256 along a side; the globe alone when the planet has no place
// for the continent or the overview's samples do not fit its range.
scene::MeshBytes universe_mesh(const fmt::overview::Planet& planet, const fmt::overview::ContinentOverview& overview);

// 64 x 32 samples of deep sea, one continent place at latitude 45.
fmt::overview::Planet default_planet(double radius);

struct MoonView {
    std::array<float, 3> direction{};
    float half_angle = 0;  // radians

    friend bool operator==(const MoonView&, const MoonView&) = default;
};

// Each moon from `height` above the planet's centre, in the unit of the sky
// state's moon distances.
std::array<MoonView, 3> moons_from(const qm_core::orbit::SkyState& sky, double height);

}  // namespace qm_render::zoom
