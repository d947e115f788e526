// What the in-world app hands the world renderer anew every frame besides
// the prepared world: small effect solids and the interface's marks on the
// ground. World positions are f64 metres; the renderer makes them relative
// to the camera when it tessellates them.
#pragma once

#include <array>

namespace qm_render::gpu {

using WorldPoint = std::array<double, 3>;

// One triangle of an effect solid (shards off a blow, a weapon's trail).
struct Solid {
    std::array<WorldPoint, 3> corners{};
    std::array<float, 3> colour{};  // linear
    float unlit = 0;                // how much of the colour shows unlit, clamped to 0..1 when drawn
    friend bool operator==(const Solid&, const Solid&) = default;
};

// A band laid on the ground along an arc of a circle, drawn unlit.
struct GroundArc {
    // Ground height relative to the centre's y at 16 evenly spaced angles,
    // from +x turning toward +z.
    std::array<float, 16> heights{};
    std::array<float, 4> colour{};  // rgba
    WorldPoint centre{};
    float radius = 0;  // the middle of the band
    float width = 0;   // the band spans radius -+ width / 2
    float start = 0;   // radians from +x toward +z
    float sweep = 0;   // signed radians covered from the start
    friend bool operator==(const GroundArc&, const GroundArc&) = default;
};

// One flat triangle laid on the ground, drawn unlit.
struct GroundPiece {
    std::array<float, 4> colour{};  // rgba
    std::array<WorldPoint, 3> corners{};
    friend bool operator==(const GroundPiece&, const GroundPiece&) = default;
};

}  // namespace qm_render::gpu
