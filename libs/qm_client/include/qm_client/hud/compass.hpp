// The HUD compass: a tick strip centred on the player's heading, the heading
// in degrees, and a lobe with the current target's bearing and distance and
// a place name.
//
// It is laid out in a design space of its own per variant and mapped to the
// screen by an origin, a scale and a mirror flag per axis. On a phone with a
// camera cutout the design wraps the cutout: a fixed design point sits on the
// cutout's centre and the scale makes the design's hole at least as large as
// the cutout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qm_render/front/font.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::hud::layout {
struct LayoutInput;
}

namespace qm_client::hud::compass {

using Rect = qm_render::front::Box;
using qm_render::front::Color;
using qm_render::front::FontWeight;
using qm_render::front::FrontFrame;

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Where the layout puts the compass.
inline constexpr std::uint8_t kTopStrip = 0;
inline constexpr std::uint8_t kIslandColumn = 1;
inline constexpr std::uint8_t kPunchStrip = 2;
inline constexpr std::uint8_t kPunchColumn = 3;

// The design of one variant, in design units.
struct Design {
    std::uint8_t style = 1;  // 1 with a tick band, 2 without
    float band_centre = 0;   // along the strip
    float band_y = 0;        // the ticks' baseline
    float per_degree = 0;
    float half_span = 0;  // degrees
    float track_y = 0;    // the target marker's track
    Rect pill;            // behind the tick band
    Point label;
    float label_size = 0;
    Point heading;
    float heading_size = 0;
    Point bearing;
    float bearing_size = 0;
    Point distance;
    float distance_size = 0;
    Point place;  // centre of the place name's first line
    float place_width = 0;
    float place_size = 0;
};

struct Palette {
    Color panel;
    Color panel_edge;
    Color band;
    Color tick;
    Color marker;
    Color text;
    Color text_soft;
};

// What the compass shows this frame.
struct Reading {
    float heading = 0;  // degrees
    bool has_target = false;
    float bearing = 0;   // degrees
    float distance = 0;  // metres
    std::string place;
};

struct Compass {
    Design design;
    Point size;
    Rect instrument;
    Rect lobe;
    std::array<float, 2> hole{};
    Point origin;
    float scale = 1;
    std::uint8_t mirror_x = 0;
    std::uint8_t mirror_y = 0;
    std::uint8_t anchor = kTopStrip;

    static Compass lay(const layout::LayoutInput& in, Rect safe, float hu);

    // The screen rectangles of the instrument and of the lobe.
    Rect instrument_rect() const { return to_screen(instrument); }
    Rect lobe_rect() const { return to_screen(lobe); }

    void draw(FrontFrame& frame, const Reading& reading, const Palette& palette) const;

    // One text run centred on the design point `at`.
    void text_at(FrontFrame& frame, std::string text, Point at, FontWeight weight, Color color,
                 float design_size) const;

    Rect to_screen(Rect design_rect) const;
    Point to_screen(Point design_point) const;
};

// round(degrees mod 360) mod 360 as a plain integer: 359.6 gives "0", -10 "350".
std::string degrees_text(float degrees);

// The target's place on the band: the bearing relative to the heading in
// -180..180, clamped to the half span.
float relative_bearing(float bearing, float heading, float half_span);

}  // namespace qm_client::hud::compass
