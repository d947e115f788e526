// The first seconds in the world: the view falls from high above the world,
// descends and pans to the character and tilts up into the walk camera's own
// pose, while the sun and the moons glide from their places on the front
// backdrop to their true places in the sky and a hint says that any input
// skips the sequence. Every value follows from the time since the backdrop
// started; the frame decides when it runs and when it ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qm_render/camera/camera.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::walk::entry {

using qm_render::camera::Camera;
using qm_render::camera::DVec3;

// How the front backdrop framed the globe: the screen offset, and the share
// of the view the globe filled.
struct Framing {
    std::array<float, 2> offset{};
    float fraction = 0.12f;

    friend bool operator==(const Framing&, const Framing&) = default;
};

// A sky body's place on the front backdrop, in its screen units.
struct BodyPlace {
    float x = 0;
    float y = 0;
    float radius = 0;

    friend bool operator==(const BodyPlace&, const BodyPlace&) = default;
};
using BodyPlaces = std::array<BodyPlace, 4>;  // the sun, then the three moons

// A direction of unit length and an angular size (radians).
struct SkyBody {
    std::array<float, 3> direction{};
    float size = 0;

    friend bool operator==(const SkyBody&, const SkyBody&) = default;
};
using SkyBodies = std::array<SkyBody, 4>;

inline constexpr double kCharacterEye = 1.45;  // metres above the feet the walk camera looks at
inline constexpr float kEntryFov = 1.0471976f;  // pi/3
inline constexpr float kEntryNear = 0.1f;

// S(x) = x^2 (3 - 2x) of x clamped to 0..1.
double smoothstep(double x);

// The distance of the view from its look-at point at `t`: eased in log space
// through d0 (the height that frames a globe of `radius` as the front
// backdrop did), 2 R, 0.08 R, 12 m and 0 at 0, 2, 5, 7 and 8 s.
double entry_distance(float fov, float fraction, double radius, double t);

// The backdrop camera at `t` from the walk camera's current pose and the
// character's position; from 8 s on it is the walk camera.
Camera entry_camera(const Camera& walk, const DVec3& character, const Framing& framing, double radius, double t);

// The four bodies seen from `camera`, moving from the rays through their
// front-backdrop places to their true directions and sizes over 0.5 s.
SkyBodies entry_bodies(const Camera& camera, const BodyPlaces& places, const SkyBodies& true_bodies, float aspect,
                       double t);

// What the HUD's layout gives the skip hint.
struct HudLayout {
    float unit = 1;
    float hud_scale = 1;
    bool tv = false;
    std::uint8_t last_input = 0;  // 2: touch

    friend bool operator==(const HudLayout&, const HudLayout&) = default;
};

// The settings of the front end the overlay reads.
struct OverlayLook {
    bool day_theme = false;
    float text_scale = 1;
};

// What the overlay leaves for the caller's fade.
struct Overlay {
    float fade = 0;  // the HUD's fade-in, also the frame's interface opacity
    // While the front backdrop cross-fades out: its weight and the world's.
    std::optional<std::array<float, 2>> backdrop_weights;
};

inline constexpr std::uint8_t kTouchInput = 2;

// Fills the HUD frame of the entry: no cursor; the skip hint while the
// sequence runs (its drawing replaces the HUD's until 7 s); the front
// backdrop carried over from `previous` and cross-faded out over the first
// half second. `ending` is set once the player skipped or the sequence is
// over; `safe` is the HUD's safe frame.
Overlay entry_overlay(qm_render::front::FrontFrame& frame, const qm_render::front::FrontFrame* previous,
                      const OverlayLook& look, const HudLayout& layout, const qm_render::front::Box& safe,
                      bool ending, double t);

}  // namespace qm_client::walk::entry
