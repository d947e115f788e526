// The cosmos backdrop under every front screen: a paper ground, a safe-area
// frame with ruler ticks, a star field that brightens and links up around a
// focus point, two counter-rotating figures (a flower of circles and a cube of
// lines), a golden spiral, orbit rings, a small planetary system and two body
// labels. Built from scratch each frame; all motion comes from the clock and
// the placement state the front encoder keeps.
#pragma once

#include <array>
#include <vector>

#include "qm_render/front/frame.hpp"

namespace qm_render::front::cosmos {

struct Point {
    float x = 0;
    float y = 0;
};

// The renderer's backdrop placement state, advanced by the encoder.
struct Placement {
    std::array<float, 2> parallax{0.5f, 0.5f};      // the smoothed focus, 0..1 of the frame
    std::array<float, 2> planet_place{0.5f, 0.37f};  // the planet anchor, fractions of the frame
    std::array<float, 2> planet_offset{0.0f, 0.0f};  // pixels
    float clock = 0;                                 // seconds
};

// Where the sun, the planet and the moons stand, in pixels.
struct UniverseLayout {
    Point sun;
    Point planet;
    std::array<Point, 3> moons{};
    float system_size = 0;   // S
    float planet_orbit = 0;  // h
    float planet_radius = 0;  // c
    std::array<float, 3> moon_radii{};
    std::array<float, 3> moon_orbits{};
};

struct Cosmos {
    std::vector<Primitive> primitives;
    std::vector<TextRun> labels;
    float hue_phase = 0;
};

// The one placement of the backdrop's bodies, shared with the universe views.
UniverseLayout universe_layout(const FrontFrame& frame, const Placement& placement);

// The backdrop's primitives (first in a frame), its label runs and its hue
// phase. `reduced` asks for fewer stars and figures.
Cosmos draw(const FrontFrame& frame, const Placement& placement, bool reduced);

struct Disc {
    Point centre;
    float radius = 0;
};

// Appends the parts of the segment a-b that lie outside the five discs, each
// grown by 2 pixels and half the width.
void clip_to_bodies(std::vector<Primitive>& out, Point a, Point b, Color color, const std::array<Disc, 5>& bodies,
                    float width);

// Appends the front (lower) or back half of the third moon's ring.
void ring_half(std::vector<Primitive>& out, Point centre, bool front, bool day, float moon_radius);

}  // namespace qm_render::front::cosmos
