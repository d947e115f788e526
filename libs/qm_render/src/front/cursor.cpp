/*
 * Rasterises small vector cursors on the CPU. Path text is split into commands, flattened to
 * polylines, turned into distances in design units, and painted as antialiased coverage into three
 * weight layers: outline, fill and badge. Each paint call also dims the other two layers, so
 * shapes must be painted from back to front. The raster step then converts the stacked weights
 * into independent 8-bit masks, and the picture step recombines those masks with colours into RGBA
 * and scales the hotspot. Both steps rely on the same stacking order, with badge over fill over
 * outline.
 */
#include "qm_render/front/cursor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "front/bezier.hpp"
#include "qm_core/math.hpp"

namespace qm_render::front::cursor {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kMargin = 2.0f;  // design units around the 32-unit box

// The tip is the first point, (5, 4). The hotspot for arrow forms is that point plus the margin,
// so moving the tip means changing hotspot_units too.
constexpr std::string_view kArrow = "M5 4L17.5 15L12 15.6L9.4 21.2Z";
constexpr std::string_view kOrbitArcs = "M9 12a8.5 8.5 0 0 1 14 0M23 20a8.5 8.5 0 0 1-14 0";
constexpr std::string_view kTextBeam = "M12 6h8M12 26h8M16 6v20";
// With the radius of 7 the disc spans 15.5 to 29.5 on both axes. The icon paths in BADGES are
// written in the same coordinates around this centre, so moving it means rewriting them.
constexpr Point kBadgeCentre{22.5f, 22.5f};
constexpr float kBadgeRadius = 7.0f;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One command letter with the numbers written after it.
struct Command {
    char letter;
    std::vector<float> numbers;
};

// Splits path text without needing separators: a letter, a minus sign or a second dot ends the
// number being collected. "c0-3.4 2.6-6" gives c with 0, -3.4, 2.6, -6. Digits that touch stay
// together, so arc flags must be written apart: "0 1" is two numbers, "01" is one.
std::vector<Command> tokenize(std::string_view text) {
    std::vector<Command> commands;
    std::string number;
    bool dot = false;
    const auto finish = [&] {
        if (number.empty()) return;
        float value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        // A lone "-" or "." is no number; numbers before the first command go nowhere.
        if (error == std::errc{} && end == number.data() + number.size() && !commands.empty()) {
            commands.back().numbers.push_back(value);
        }
        number.clear();
        dot = false;
    };
    for (const char c : text) {
        if (is_ascii_letter(c)) {
            finish();
            commands.push_back({c, {}});
        } else if (c >= '0' && c <= '9') {
            number += c;
        } else if (c == '-') {
            finish();
            number += c;
        } else if (c == '.') {
            if (dot) finish();
            number += c;
            dot = true;
        } else {
            finish();
        }
    }
    finish();
    return commands;
}

// Appends the points of a circular arc from p0 to p1 (SVG arc flags; the
// radius grows to half the chord when it is shorter).
void append_arc(Polyline& line, Point p0, Point p1, float rx, bool large, bool sweep) {
    const float hx = (p0.x - p1.x) / 2.0f;
    const float hy = (p0.y - p1.y) / 2.0f;
    const float h = std::sqrt(hx * hx + hy * hy);
    if (h < 0.000001f) return;
    const float r = std::max(rx, h);
    // The centre lies on the perpendicular through the middle of the chord, k half-chords away
    // from it. For (9, 12) to (23, 12) with radius 8.5, h is 7 and k about 0.69, which puts the
    // centre near (16, 16.8). The max keeps rounding from handing sqrt a negative value.
    float k = std::sqrt(std::max(r * r - h * h, 0.0f)) / h;
    // Two centres fit the same chord and radius; equal flags select the one on the other side.
    if (large == sweep) k = -k;
    const float cx = (p0.x + p1.x) / 2.0f + hy * k;
    const float cy = (p0.y + p1.y) / 2.0f - hx * k;
    const float theta0 = qm_core::math::atan2f(p0.y - cy, p0.x - cx);
    const float theta1 = qm_core::math::atan2f(p1.y - cy, p1.x - cx);
    float delta = theta1 - theta0;
    // Each atan2 result lies within half a turn of zero, so one full turn is enough to give delta
    // the sign that sweep asks for. From 170 to -170 degrees with sweep set, -340 becomes 20.
    if (sweep && delta < 0) delta += 2.0f * kPi;
    if (!sweep && delta > 0) delta -= 2.0f * kPi;
    // Steps are at most 7.5 degrees; an arc of about 111 degrees takes 15. The minimum of one
    // means the end point is still appended when delta rounds to zero.
    const int n = std::max(static_cast<int>(std::ceil(std::abs(delta) / (kPi / 24.0f))), 1);
    for (int i = 1; i <= n; ++i) {
        const float theta = theta0 + delta * static_cast<float>(i) / static_cast<float>(n);
        line.push_back({cx + r * qm_core::math::cosf(theta), cy + r * qm_core::math::sinf(theta)});
    }
}

// Distance from p to the segment a-b (a point when a == b).
float segment_distance(Point p, Point a, Point b) {
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float length2 = ex * ex + ey * ey;
    float t = 0.0f;
    // t is the position of the nearest point along the segment, clamped so that points beyond an
    // end measure to that end. The length test avoids dividing by zero when both ends coincide.
    if (length2 != 0.0f) t = std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / length2, 0.0f, 1.0f);
    const float dx = p.x - a.x - t * ex, dy = p.y - a.y - t * ey;
    return std::sqrt(dx * dx + dy * dy);
}

float path_distance(Point p, const Path& path) {
    // An empty path stays at infinity, which paint turns into zero coverage.
    float best = std::numeric_limits<float>::infinity();
    for (const Polyline& line : path) {
        // A lone point has no segments, so it is measured as a zero-length one and strokes as a
        // round dot.
        if (line.size() == 1) best = std::min(best, segment_distance(p, line[0], line[0]));
        for (std::size_t i = 1; i < line.size(); ++i) best = std::min(best, segment_distance(p, line[i - 1], line[i]));
    }
    return best;
}

// Even-odd over the path's own segments; no closing edge is added.
bool inside(Point p, const Path& path) {
    bool in = false;
    for (const Polyline& line : path) {
        for (std::size_t i = 1; i < line.size(); ++i) {
            const Point a = line[i - 1], b = line[i];
            // Counts crossings to the right of p. The half-open test on y counts a vertex shared
            // by two edges once when the outline passes through its height, and it skips
            // horizontal edges, so the division never sees b.y equal to a.y.
            if ((a.y <= p.y) != (b.y <= p.y) && a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x) > p.x) in = !in;
        }
    }
    return in;
}

// Negative inside, positive outside. Shapes meant to be filled need a closing Z, because the
// inside test adds no edge of its own.
float signed_distance(Point p, const Path& path) {
    const float d = path_distance(p, path);
    return inside(p, path) ? -d : d;
}

// Paints coverage from a signed distance (design units) into one layer at
// every pixel: that layer becomes a + (1 - a) old, the others (1 - a) old.
template <class Distance>
void paint(Canvas& canvas, Canvas::Layer layer, float opacity, Distance&& distance) {
    const float s = canvas.scale;
    for (std::uint32_t r = 0; r < canvas.side; ++r) {
        for (std::uint32_t c = 0; c < canvas.side; ++c) {
            // Samples at the pixel centre and moves the origin by the margin: at scale 1, column 0
            // maps to x = -1.5.
            const Point p{(static_cast<float>(c) + 0.5f) / s - kMargin, (static_cast<float>(r) + 0.5f) / s - kMargin};
            // Coverage ramps over one pixel across the edge: a distance of 0 gives 0.5, and half a
            // pixel inward gives 1. Multiplying by s keeps the ramp one pixel wide at any scale.
            const float a = std::clamp(0.5f - s * distance(p), 0.0f, 1.0f) * opacity;
            if (!(a > 0.0f)) continue;
            const std::size_t i = std::size_t{r} * canvas.side + c;
            for (std::size_t l = 0; l < canvas.layers.size(); ++l) {
                float& value = canvas.layers[l][i];
                // Scaling the other layers keeps the sum of the three at or below 1. Painting fill
                // with a = 0.5 over a full outline leaves 0.5 in each.
                value = l == layer ? a + (1.0f - a) * value : (1.0f - a) * value;
            }
        }
    }
}

float length(Point p, Point c) { return std::hypot(p.x - c.x, p.y - c.y); }

void paint_disc(Canvas& canvas, Canvas::Layer layer, Point centre, float radius, float opacity) {
    paint(canvas, layer, opacity, [&](Point p) { return length(p, centre) - radius; });
}

// Order matters: the arrow goes first, then the disc, its ring and the icon, each covering what
// lies beneath. The non-solid form uses lower opacities, so the arrow shows through the disc.
void draw_badge(Canvas& canvas, bool solid, CursorBadge kind) {
    draw_arrow(canvas, 0.0f);
    paint_disc(canvas, Canvas::fill, kBadgeCentre, kBadgeRadius, solid ? 1.0f : 0.52f);
    if (solid) {
        paint(canvas, Canvas::outline, 1.0f,
              [](Point p) { return std::abs(length(p, kBadgeCentre) - kBadgeRadius) - 0.75f; });
    } else {
        // Ten dashes, each a little over half its tenth of the ring.
        paint(canvas, Canvas::outline, 1.0f, [](Point p) {
            // Multiplying the angle by 7, the badge radius, turns it into arc length along the
            // ring. The circumference is 14 pi, so a period of 1.4 pi repeats ten times.
            const float u = std::fmod((qm_core::math::atan2f(p.y - kBadgeCentre.y, p.x - kBadgeCentre.x) + kPi) * 7.0f, 1.4f * kPi);
            // The larger of two distances is the intersection of two shapes: a ring band 1.4 units
            // wide and the stretch of each period where u runs from 0 to 2.4.
            return std::max(std::abs(length(p, kBadgeCentre) - kBadgeRadius) - 0.7f, std::abs(u - 1.2f) - 1.2f);
        });
    }
    const float opacity = solid ? 1.0f : 0.72f;
    for (const BadgeIcon::Stroke& stroke : BADGES[static_cast<std::size_t>(kind)].paths) {
        if (stroke.path.empty()) continue;
        const Path path = parse_path(stroke.path);
        // A width of zero marks a closed shape to fill; other widths are strokes centred on the
        // path.
        if (stroke.width == 0.0f) {
            paint(canvas, Canvas::badge, opacity, [&](Point p) { return signed_distance(p, path); });
        } else {
            paint(canvas, Canvas::badge, opacity, [&](Point p) { return path_distance(p, path) - stroke.width / 2.0f; });
        }
    }
}

std::uint8_t quantise(float v) { return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

// Indexed directly by the CursorBadge value, so the row order must match that enum. Each row has
// two stroke slots, and an empty path leaves a slot unused. Later strokes paint over earlier ones
// in the same layer.
const std::array<BadgeIcon, kBadgeCount> BADGES = {{
    {{0, 72, 184, 164}, {{{"M19.5 25.5c0-3.4 2.6-6 6-6-.4 3.4-2.6 6-6 6Z", 0.0f}, {}}}},
    {{0, 232, 168, 82}, {{{"M19.5 25.5l5.5-5.5M21.5 19.5c1.8-.8 3.4 0 4 1.8-1.3 1-2.6 1.3-4 .4Z", 1.6f}, {}}}},
    {{0, 217, 122, 102}, {{{"M20 20l5 5M25 20l-5 5", 1.7f}, {}}}},
    {{0, 243, 241, 230}, {{{"M19.5 20h6v4h-3.8l-1.6 1.6V24h-.6Z", 0.0f}, {}}}},
    {{0, 229, 184, 88}, {{{"M19.5 22.5a3 3 0 1 0 6 0a3 3 0 1 0-6 0Z", 0.0f}, {}}}},
    {{0, 224, 214, 194}, {{{"M20.3 25.5v-4.2a2.2 2.2 0 0 1 4.4 0v4.2Z", 1.5f}, {}}}},
    {{0, 217, 185, 116}, {{{"M19.8 19.8h5.4v5.4h-5.4Z", 1.4f}, {"M21.5 22.5a1 1 0 1 0 2 0a1 1 0 1 0-2 0Z", 0.0f}}}},
    {{0, 138, 208, 216}, {{{"M19.4 20.2h6.2v4.6h-6.2Z", 1.3f}, {"M19.4 20.2l3.1 2.6 3.1-2.6", 1.2f}}}},
    {{0, 226, 190, 118}, {{{"M19.5 21.2h6M22.5 19.4v5.6M20.4 25h4.2", 1.3f}, {}}}},
    {{0, 237, 241, 245}, {{{"M19.4 24.8c2.2-.8 4.4-2.6 5.8-5.3-.5 2.7-1.8 4.8-4.5 5.6Z", 0.0f}, {}}}},
    {{0, 240, 196, 106}, {{{"M19.6 22.2l2.9-2.6 2.9 2.6Z", 0.0f}, {"M20.6 25.4h3.8M22.5 25.4v-3.2", 1.3f}}}},
}};

// Flattens path text into polylines, one for each M that has a full coordinate pair. Incomplete
// trailing groups of numbers are dropped, and letters without a case are skipped along with their
// numbers.
Path parse_path(std::string_view text) {
    Path path;
    Point current{};
    for (const Command& command : tokenize(text)) {
        const bool relative = command.letter >= 'a' && command.letter <= 'z';
        const char upper = relative ? static_cast<char>(command.letter - 'a' + 'A') : command.letter;
        const std::vector<float>& n = command.numbers;
        // Points go to the last polyline; before any M they only move the pen.
        const auto add = [&](Point p) {
            current = p;
            if (!path.empty()) path.back().push_back(p);
        };
        switch (upper) {
            case 'M':
                for (std::size_t i = 0; i + 1 < n.size(); i += 2) {
                    // The base is read again for each pair, so in a relative command every pair
                    // starts from the point before it. Pairs after the first in an M are drawn as
                    // lines.
                    const Point base = relative ? current : Point{};
                    const Point p{base.x + n[i], base.y + n[i + 1]};
                    if (i == 0) {
                        path.push_back({p});
                        current = p;
                    } else {
                        add(p);
                    }
                }
                break;
            case 'L':
                for (std::size_t i = 0; i + 1 < n.size(); i += 2) {
                    const Point base = relative ? current : Point{};
                    add({base.x + n[i], base.y + n[i + 1]});
                }
                break;
            case 'H':
                for (const float x : n) add({(relative ? current.x : 0.0f) + x, current.y});
                break;
            case 'V':
                for (const float y : n) add({current.x, (relative ? current.y : 0.0f) + y});
                break;
            case 'C':
                for (std::size_t i = 0; i + 5 < n.size(); i += 6) {
                    // Both base and p0 must be taken before sampling, because add moves the pen at
                    // each sample while all the control points are relative to where the curve
                    // began.
                    const Point base = relative ? current : Point{};
                    const Point p0 = current;
                    const Point c1{base.x + n[i], base.y + n[i + 1]};
                    const Point c2{base.x + n[i + 2], base.y + n[i + 3]};
                    const Point p3{base.x + n[i + 4], base.y + n[i + 5]};
                    for (int k = 1; k <= 12; ++k) add(cubic_point(p0, c1, c2, p3, static_cast<float>(k) / 12.0f));
                    // Puts the pen on the exact end point, so rounding in the last sample does not
                    // carry into later relative commands.
                    current = p3;
                }
                break;
            case 'A':
                for (std::size_t i = 0; i + 6 < n.size(); i += 7) {
                    const Point base = relative ? current : Point{};
                    const Point p1{base.x + n[i + 5], base.y + n[i + 6]};
                    // Of the radii and rotation, just the first radius is used, so arcs in path
                    // text must be circular. The pen moves to p1 below even when a tiny chord adds
                    // no points.
                    if (!path.empty()) append_arc(path.back(), current, p1, n[i], n[i + 3] != 0.0f, n[i + 4] != 0.0f);
                    current = p1;
                }
                break;
            case 'Z':
                if (!path.empty() && !path.back().empty()) {
                    const Point first = path.back().front();
                    // Repeats the first point so that the closing edge exists for both the
                    // distance and inside tests, then puts the pen there.
                    path.back().push_back(first);
                    current = first;
                }
                break;
            default: break;
        }
    }
    return path;
}

Canvas Canvas::for_size(float size) {
    Canvas canvas;
    // NaN fails the comparison and takes the 1-pixel scale.
    const float pixels = size >= 1.0f ? std::min(size, kMaxCursorSize) : 1.0f;
    canvas.scale = pixels / 32.0f;
    // 36 units are the 32-unit box plus the margin on both sides. A scale of 0.75 gives 27 pixels.
    canvas.side = static_cast<std::uint32_t>(std::ceil(36.0f * canvas.scale));
    for (auto& layer : canvas.layers) layer.assign(std::size_t{canvas.side} * canvas.side, 0.0f);
    return canvas;
}

void draw_arrow(Canvas& canvas, float shift) {
    Path arrow = parse_path(kArrow);
    for (Polyline& line : arrow) {
        for (Point& p : line) p = {p.x + shift, p.y + shift};
    }
    // The outline extends 0.9 units beyond the path and the fill stops 0.9 units inside it,
    // leaving a border 1.8 units wide. The outline must come first, since painting the fill is
    // what clears it from the middle.
    paint(canvas, Canvas::outline, 1.0f, [&](Point p) { return signed_distance(p, arrow) - 0.9f; });
    paint(canvas, Canvas::fill, 1.0f, [&](Point p) { return signed_distance(p, arrow) + 0.9f; });
}

void stroke_path(Canvas& canvas, const Path& path, float width) {
    // The outline reaches 2 units to either side whatever the width, so a 1.9-unit stroke keeps a
    // rim of 1.05 units on each side. A width of 4 or more would cover the rim.
    paint(canvas, Canvas::outline, 1.0f, [&](Point p) { return path_distance(p, path) - 2.0f; });
    paint(canvas, Canvas::fill, 1.0f, [&](Point p) { return path_distance(p, path) - width / 2.0f; });
}

void fill_disc(Canvas& canvas, Point centre, float radius, float opacity) {
    paint_disc(canvas, Canvas::fill, centre, radius, opacity);
}

Rgb badge_colour(CursorForm form) {
    // Other forms paint nothing into the badge layer, so black here has no effect on the picture.
    if (form.variant != CursorForm::Variant::Badge) return {0, 0, 0};
    const auto& colour = BADGES[static_cast<std::size_t>(form.kind)].colour;
    return {colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f};
}

// Measured from the corner of the canvas, margin included: the arrow tip (5, 4) becomes (7, 6),
// and the box centre (16, 16) becomes (18, 18).
Point hotspot_units(CursorForm form) {
    switch (form.variant) {
        case CursorForm::Variant::Orbit:
        case CursorForm::Variant::Text: return {18.0f, 18.0f};
        default: return {7.0f, 6.0f};
    }
}

CursorRaster raster(CursorForm form, float size) {
    Canvas canvas = Canvas::for_size(size);
    switch (form.variant) {
        case CursorForm::Variant::Arrow: draw_arrow(canvas, 0.0f); break;
        case CursorForm::Variant::Hover: draw_arrow(canvas, 1.2f); break;
        case CursorForm::Variant::Badge: draw_badge(canvas, form.solid, form.kind); break;
        case CursorForm::Variant::Orbit:
            stroke_path(canvas, parse_path(kOrbitArcs), 1.9f);
            paint_disc(canvas, Canvas::outline, {16.0f, 16.0f}, 2.8f, 1.0f);
            paint_disc(canvas, Canvas::fill, {16.0f, 16.0f}, 1.6f, 1.0f);
            break;
        case CursorForm::Variant::Text: stroke_path(canvas, parse_path(kTextBeam), 1.8f); break;
    }
    CursorRaster out;
    out.side = canvas.side;
    const std::size_t count = std::size_t{canvas.side} * canvas.side;
    out.outline.resize(count);
    out.fill.resize(count);
    out.badge.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float a2 = canvas.layers[Canvas::badge][i];
        const float rest = 1.0f - a2;
        // Undoes the dimming by the layers above to recover each mask's own coverage. Weights of
        // badge 0.5, fill 0.25 and outline 0.25 give fill 0.25 / 0.5 = 0.5 and outline 0.25 / 0.25
        // = 1. Where almost nothing shows through, the mask is set to 0 rather than dividing by a
        // value near zero.
        const float f1 = rest > 0.001f ? canvas.layers[Canvas::fill][i] / rest : 0.0f;
        const float rest2 = rest * (1.0f - f1);
        const float f0 = rest2 > 0.001f ? canvas.layers[Canvas::outline][i] / rest2 : 0.0f;
        out.outline[i] = quantise(f0);
        out.fill[i] = quantise(f1);
        out.badge[i] = quantise(a2);
    }
    return out;
}

CursorPicture picture(CursorForm form, Rgb fill, Rgb outline, bool premultiplied, float size) {
    const CursorRaster layers = raster(form, size);
    const Rgb badge = badge_colour(form);
    CursorPicture out;
    out.side = layers.side;
    out.rgba.resize(layers.outline.size() * 4);
    for (std::size_t i = 0; i < layers.outline.size(); ++i) {
        const float j = layers.badge[i] / 255.0f;
        // Stacks the masks again, the inverse of the divisions in raster: 1 - j - f is what badge
        // and fill leave uncovered for the outline.
        const float f = (1.0f - j) * (layers.fill[i] / 255.0f);
        const float o = (layers.outline[i] / 255.0f) * (1.0f - j - f);
        const float alpha = j + f + o;
        for (std::size_t c = 0; c < 3; ++c) {
            const float sum = j * badge[c] + f * fill[c] + o * outline[c];
            // The sum is already weighted by coverage, so straight alpha needs the division. A
            // white fill at half coverage stores about 128 when premultiplied and 255 when
            // straight. Zero alpha skips the division.
            out.rgba[i * 4 + c] = quantise(premultiplied || alpha <= 0.0f ? sum : sum / alpha);
        }
        out.rgba[i * 4 + 3] = quantise(alpha);
    }
    // Must apply the same limits to size as Canvas::for_size, or the hotspot drifts away from the
    // drawn shape. At scale 2 the arrow hotspot is (14, 12) pixels.
    const float s = (size >= 1.0f ? std::min(size, kMaxCursorSize) : 1.0f) / 32.0f;
    const Point hot = hotspot_units(form);
    out.hotspot = {hot.x * s, hot.y * s};
    return out;
}

}  // namespace qm_render::front::cursor
