// The marks drawn about the player's own character: the foot halo laid on
// the ground (health to the left, the class resource and its pips to the
// right), the walk-target ring where a click sent the character, the slot
// strip that shows the first four ability slots beside the character for a
// moment when their state changes, and the floating texts rising over
// characters.
//
// Pure functions of their arguments; the HUD layer and the actions keep the
// ring record, feed the panel layer's values and hand the results to the
// renderer and the HUD frame.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qm_client/hud/layout.hpp"
#include "qm_client/walk/characters/combat.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/gpu/draw_inputs.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_client::walk {

using StripInstant = std::chrono::steady_clock::time_point;

// An sRGB colour (0..255 a channel) made linear for the renderer; alpha is
// kept as given.
std::array<float, 4> linear_colour(int r, int g, int b, float alpha);

// What the halo shows, as the panel layer's bars read it.
struct HaloInputs {
    bool health_shown = false;  // the recent-damage arc may show
    float previous = 0;         // health fraction before the last loss
    float highlight = 0;        // the recent-damage arc's strength, 0..1
    float health = 0;           // health / max(most, 1)
    bool resource_shown = false;
    float resource = 0;  // 0..1
    std::uint8_t resource_kind = 0;
    std::uint32_t pips_lit = 0;
    std::uint32_t pips_total = 0;
};

inline constexpr std::uint32_t kMaxPips = 8;

// The arcs about the player's feet (4 to 16), every one centred on the
// player and opened toward the camera eye. `ground` is the player's ground
// attachment: the ground heights about the centre the arcs follow.
std::vector<qm_render::gpu::GroundArc> foot_halo(const HaloInputs& in, const std::array<double, 3>& player,
                                                 const std::array<double, 3>& eye,
                                                 const std::array<float, 16>& ground);

// Where a click sent the character: solid while the walk goes on, then
// fading out over 0.4 s from where it was.
struct WalkRing {
    enum class State : std::uint8_t { none, shown, fading };
    State state = State::none;
    StripInstant since{};  // when the fading began
    bool dashed = false;
    double x = 0;
    double z = 0;
};

inline constexpr double kRingFade = 0.4;

// The ring's alpha now: 1 shown, falling to 0 over the fade; 0 for none.
float ring_alpha(const WalkRing& ring, StripInstant now);

// The window view a mark is projected into.
struct MarkView {
    qm_render::camera::Camera camera;
    float width = 0;
    float height = 0;
};

// A world point in the window: none when it lies behind the eye (clip w at
// or below 0.05).
std::optional<std::array<float, 2>> project(const MarkView& view, const std::array<double, 3>& point);

// The ground height of the first loaded tile whose square holds (x, z).
std::optional<float> tile_height(std::span<const qm_render::scene::TileData> tiles, double x, double z);

struct RingPoint {
    bool visible = false;
    float x = 0;
    float y = 0;
};

// Point i (0..32, the last closing the circle) of the ring's 0.45 m circle
// on the ground, lifted 0.05 m; `centre_height` stands in where no loaded
// tile holds the point.
RingPoint ring_point(std::span<const qm_render::scene::TileData> tiles, const MarkView& view, const WalkRing& ring,
                     float centre_height, std::uint32_t i);

// The ring as screen strokes appended to `frame.strokes_over` (halo, then
// core, per segment); nothing when no loaded tile holds the target or the
// ring has faded. `unit` is the HUD unit. Returns the segments drawn.
std::size_t draw_walk_ring(qm_render::front::FrontFrame& frame, const WalkRing& ring,
                           const qm_render::scene::Pack& pack, const MarkView& view, float unit, StripInstant now);

// ---------------------------------------------------------------- slot strip

// One of the strip's four slots.
struct StripSlot {
    std::uint32_t kind = 0;  // 2: no slot here, the strip ends; odd: shows the count
    std::uint32_t count = 0;
    bool charges = false;
    std::uint8_t charges_now = 0;
    std::uint8_t charges_most = 0;
    bool disabled = false;
    std::uint8_t icon = 255;  // 255: none
    bool progress = false;    // clear: an empty tile
    float fraction = 1;       // 1: ready
};
inline constexpr std::uint32_t kNoStripSlot = 2;

struct StripInputs {
    MarkView view;
    std::array<double, 3> player{};
    float unit = 1;   // the HUD unit
    float fade = 0;   // the strip's fade, 0..1
    bool day = false;
    std::span<const hud::layout::Rect> hud_rects;
    hud::layout::Corners corners;
};

// The places the strip may take, in the order tried: under the point 1.1 m
// toward the camera, then beside the points 1.1 m to either side.
std::vector<qm_render::front::Box> strip_candidates(const StripInputs& in);

// Draws the strip at the first place inside the window, clear of the
// corners and of the HUD parts; none when no place qualifies (or the fade
// is 0, or the first slot is no slot). Returns the strip's box.
std::optional<qm_render::front::Box> draw_slot_strip(qm_render::front::FrontFrame& frame,
                                                     std::span<const StripSlot, 4> slots, const StripInputs& in);

// ---------------------------------------------------------------- floating texts

inline constexpr double kFloaterLife = 1.2;

// Where a floating text's character stands now and how tall its body is
// (none: the body is unknown, the text keeps its stored height).
struct FloaterAnchor {
    std::array<double, 3> position{};
    std::optional<float> height;
};

struct FloaterInputs {
    MarkView view;
    float scale = 1;  // the interface text scale times the HUD unit
    StripInstant now{};
    // The character a text follows (none: the player's own); none when it is
    // not in the world now.
    std::function<std::optional<FloaterAnchor>(const std::optional<std::uint64_t>&)> anchor;
};

// Drops the texts 1.2 s past their instant (keeping the order of the rest),
// then draws the others into `frame.text_runs`; returns how many were drawn.
std::size_t draw_floaters(qm_render::front::FrontFrame& frame, std::deque<floaters::Floater>& list,
                          const FloaterInputs& in);

}  // namespace qm_client::walk
