// The client's own mouse cursors: a few vector paths drawn at any pixel size
// into three anti-aliased coverage layers (outline, fill, badge), which the
// front encoder keeps in its glyph atlas, and their RGBA composition with a
// hotspot for the system cursor.
//
// Every form is designed in a 32 x 32 unit box (x right, y down) on a canvas
// with a 2-unit margin, so the canvas spans 36 units: at `size` pixels for the
// box, s = size / 32 pixels a unit and the canvas is ceil(36 s) pixels square.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qm_render::front::cursor {

enum class CursorBadge : std::uint8_t {
    Leaf = 0,
    Axe = 1,
    Cross = 2,
    Bubble = 3,
    Disc = 4,
    Arch = 5,
    Chest = 6,
    Envelope = 7,
    Beam = 8,
    Feather = 9,
    Sapling = 10,
};
inline constexpr std::size_t kBadgeCount = 11;

struct CursorForm {
    enum class Variant : std::uint8_t { Arrow, Hover, Badge, Orbit, Text };
    Variant variant = Variant::Arrow;
    // Badge only: a full disc, solid ring and full-strength icon, or a faint
    // disc, dashed ring and the icon at 0.72.
    bool solid = false;
    CursorBadge kind = CursorBadge::Leaf;

    static constexpr CursorForm arrow() { return {Variant::Arrow}; }
    static constexpr CursorForm hover() { return {Variant::Hover}; }
    static constexpr CursorForm badge(bool solid, CursorBadge kind) { return {Variant::Badge, solid, kind}; }
    static constexpr CursorForm orbit() { return {Variant::Orbit}; }
    static constexpr CursorForm text() { return {Variant::Text}; }

    // The badge fields count only for badges.
    friend constexpr bool operator==(const CursorForm& a, const CursorForm& b) {
        if (a.variant != b.variant) return false;
        return a.variant != Variant::Badge || (a.solid == b.solid && a.kind == b.kind);
    }
};

// Sizes below 1 pixel, and NaN, draw at the 1-pixel scale. Sizes above this
// draw at it: the canvas grows with the square of the size, and no caller
// asks for more than 256.
inline constexpr float kMaxCursorSize = 1024.0f;

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
using Polyline = std::vector<Point>;
using Path = std::vector<Polyline>;

// A subset of the SVG path syntax: M, L, H, V, C, A and Z, absolute and
// relative; curves and arcs become points, other commands are ignored.
Path parse_path(std::string_view text);

// Three layers of side x side coverage values, rows from the top; each holds
// its colour's share of the pixel, later paint lying over earlier paint.
struct Canvas {
    enum Layer : std::uint8_t { outline = 0, fill = 1, badge = 2 };
    float scale = 1;  // pixels a design unit
    std::uint32_t side = 2;
    std::array<std::vector<float>, 3> layers;

    static Canvas for_size(float size);
    float& at(Layer layer, std::uint32_t column, std::uint32_t row) {
        return layers[layer][std::size_t{row} * side + column];
    }
};

// The arrow, moved by (shift, shift) units: a fill shrunk 0.9 units inside an
// outline band reaching 0.9 units outside its edge.
void draw_arrow(Canvas& canvas, float shift);
// A stroke of `width` units with an outline reaching 2 units from its centre line.
void stroke_path(Canvas& canvas, const Path& path, float width);
// A disc into the fill layer, its coverage times `opacity`.
void fill_disc(Canvas& canvas, Point centre, float radius, float opacity);

// Un-composited shares, side x side bytes each: the badge's alpha, the fill's
// share of what the badge leaves, the outline's share of what both leave.
struct CursorRaster {
    std::uint32_t side = 0;
    std::vector<std::uint8_t> outline;
    std::vector<std::uint8_t> fill;
    std::vector<std::uint8_t> badge;
};

struct CursorPicture {
    std::vector<std::uint8_t> rgba;  // side x side x 4 bytes, rows from the top
    std::uint32_t side = 0;
    Point hotspot;                   // pixels
};

using Rgb = std::array<float, 3>;

struct BadgeIcon {
    std::array<std::uint8_t, 4> colour;  // 0, red, green, blue
    struct Stroke {
        std::string_view path;
        float width = 0;  // 0: the path is filled
    };
    std::array<Stroke, 2> paths;  // drawn in order; an empty path is none
};
extern const std::array<BadgeIcon, kBadgeCount> BADGES;

// The badge colour of a form's kind as 0..1 values; black for other forms.
Rgb badge_colour(CursorForm form);

// The hotspot in design units: the unshifted arrow's tip, or the box's centre.
Point hotspot_units(CursorForm form);

CursorRaster raster(CursorForm form, float size);
CursorPicture picture(CursorForm form, Rgb fill, Rgb outline, bool premultiplied, float size);

}  // namespace qm_render::front::cursor
