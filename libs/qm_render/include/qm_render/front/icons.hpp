// Line icons in a 24-unit box (x right, y down): the HUD icon kinds, the
// ability icons, the geometry that flattens their drawings into segments,
// and the 30-dot progress ring.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qm_render/front/frame.hpp"

namespace qm_render::front::icons {

struct Point {
    float x = 0;
    float y = 0;
};

// One element of an icon drawing.
struct PathElement {
    enum class Kind : std::uint8_t { Line, Arc, Cubic, Circle };
    Kind kind = Kind::Line;
    Point a;   // Line, Arc: from; Cubic: start; Circle: centre
    Point b;   // Line, Arc: to; Cubic: first control point
    Point c;   // Cubic: second control point
    Point d;   // Cubic: end
    float radius = 0;  // Arc, Circle
    bool large = false;
    bool sweep = false;

    static constexpr PathElement line(Point from, Point to) { return {Kind::Line, from, to, {}, {}, 0, false, false}; }
    static constexpr PathElement arc(Point from, Point to, float radius, bool large, bool sweep) {
        return {Kind::Arc, from, to, {}, {}, radius, large, sweep};
    }
    static constexpr PathElement cubic(Point p0, Point c1, Point c2, Point p3) {
        return {Kind::Cubic, p0, c1, c2, p3, 0, false, false};
    }
    static constexpr PathElement circle(Point centre, float radius) {
        return {Kind::Circle, centre, {}, {}, {}, radius, false, false};
    }
};

// A segment (x0, y0, x1, y1) in box units.
using Segment = std::array<float, 4>;

// Appends an arc's segments: the meaning of the SVG arc command with equal
// radii (sweep 1 turns toward increasing angle, clockwise on screen); a
// radius below half the chord grows to it; at most 15 degrees a segment.
void push_arc(std::vector<Segment>& out, Point from, Point to, bool large, bool sweep, float radius);
// Appends the segments of one element: a cubic as 8, a circle as two arcs.
void flatten(std::vector<Segment>& out, const PathElement& element);

// The 49 ability names with their HUD icon codes 48..96, in code order.
struct AbilityIcon {
    std::string_view name;
    HudIcon code;
};
std::span<const AbilityIcon> ability_icons();
// The HUD icon code of an ability name (matched byte for byte), if any.
std::optional<HudIcon> ability_code(std::string_view name);
// Appends the segments of that ability's drawing; an unknown name appends nothing.
void ability_strokes(std::string_view name, std::vector<Segment>& out);

// The stroke list of a kind 0..96. The filled triangles 97..100 have none:
// asking for one stops the program.
std::vector<Segment> hud_icon_strokes(HudIcon kind);
// The same lists from the process-wide cache, each built once on first use.
const std::vector<Segment>& cached_strokes(HudIcon kind);

}  // namespace qm_render::front::icons

namespace qm_render::front {

// Appends the 30 dots of the loading spiral in `rect`, turned by `angle`;
// `light` picks the inks for a light background.
void progress_ring(std::vector<Primitive>& out, Box rect, bool determinate, bool light, float progress, float angle);

}  // namespace qm_render::front
