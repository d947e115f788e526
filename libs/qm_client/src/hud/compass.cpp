/*
 * Places the compass on the screen and adds its shapes and texts to the frame. lay() picks one of
 * five fixed designs by cutout, screen kind and orientation, then finds the scale and origin that
 * put the design's hole over the real cutout, or centre the strip when there is none. Both
 * to_screen() functions carry design coordinates to window pixels with that result, mirroring
 * included, and draw() relies on them, so a compass must be laid before it is drawn.
 */
#include "qm_client/hud/compass.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qm_client/hud/layout.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::compass {
namespace {

using layout::LayoutInput;
using qm_render::front::Panel;
using qm_render::front::Stroke;
using qm_render::front::TextRun;
using qm_render::front::icons::HudIconRun;

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr std::uint8_t kArrowIcon = 16;

// Lengths are in design units, before scaling. The design's reach must fit its pill: the plain
// strip shows 60 degrees to each side at 1.45 units per degree, so 87 units around 114, from 27 to
// 201, inside a pill from 8 to 226.
struct Variant {
    std::uint8_t anchor;
    Point size;
    Rect instrument;
    Rect lobe;
    Point reference;  // unmirrored; unused without a cutout
    float hole;       // 0 without a cutout
    Design design;
};

// The no-cutout strip: ticks across the pill, heading over the band's centre,
// the lobe at the right end.
constexpr Variant kPlainStrip{
    kTopStrip, {330, 66}, {2, 2, 290, 49}, {238, 2, 90, 62}, {}, 0,
    {1, 114, 42, 1.45f, 60, 38, {8, 8.5f, 218, 36}, {114, 16}, 7, {114, 28}, 12, {283, 16}, 12, {283, 31}, 9,
     {283, 46}, 80, 8}};

// The strip around a centred cutout: the band left of the hole, the lobe right
// of it.
constexpr Variant kCutoutStrip{
    kTopStrip, {330, 84}, {2, 2, 326, 49}, {198, 2, 130, 80}, {165, 26.5f}, 36,
    {1, 73, 42, 0.9f, 60, 38, {8, 8.5f, 130, 36}, {73, 16}, 7, {73, 28}, 12, {263, 62}, 12, {263, 75}, 9,
     {263, 20}, 120, 8}};

// The portrait punch-hole strip: the lobe at the left, the band between the
// lobe and the hole.
constexpr Variant kPunchStripVariant{
    kPunchStrip, {246, 66}, {40, 2, 202.5f, 49}, {2, 2, 88, 62}, {220, 26.5f}, 36,
    {1, 146, 42, 0.75f, 60, 38, {96, 8.5f, 100, 36}, {146, 16}, 7, {146, 28}, 12, {46, 20}, 12, {46, 36}, 9,
     {46, 52}, 80, 8}};

// The landscape punch-hole column: no tick band; the hole at the top of the
// column, the lobe beside it.
constexpr Variant kPunchColumnVariant{
    kPunchColumn, {124, 196}, {2, 2, 50, 190}, {2, 2, 120, 54}, {27, 27}, 37,
    {2, 27, 0, 0.3f, 60, 130, {8, 60, 38, 126}, {27, 80}, 7, {27, 95}, 12, {87, 16}, 12, {87, 30}, 9, {87, 44}, 64,
     8}};

// The landscape island column: no tick band; the lobe at the column's foot.
constexpr Variant kIslandColumnVariant{
    kIslandColumn, {90, 294}, {2, 2, 50, 268}, {2, 236, 86, 56}, {27, 120}, 37,
    {2, 27, 0, 0.3f, 60, 60, {8, 150, 38, 80}, {27, 20}, 7, {27, 34}, 12, {45, 250}, 12, {45, 266}, 9, {45, 281},
     80, 8}};

// Both mirror flags are reset first, so the strips come back unmirrored.
const Variant& variant_for(const LayoutInput& in, bool& mirror_x, bool& mirror_y) {
    mirror_x = mirror_y = false;
    if (in.cutout_kind == layout::kNoCutout) return kPlainStrip;
    if (in.screen != layout::kPhone) return kCutoutStrip;
    // A square window counts as portrait.
    const bool portrait = in.window.w <= in.window.h;
    const float cx = in.cutout.x + in.cutout.w / 2;
    const float cy = in.cutout.y + in.cutout.h / 2;
    if (in.cutout_kind == layout::kPunchHole) {
        if (portrait) return kPunchStripVariant;
        // A hole in the lower half of the window flips the column both ways: its reference point
        // (27, 27) in a design of 124 by 196 moves to (97, 169).
        mirror_x = mirror_y = cy > in.window.h / 2;
        return kPunchColumnVariant;
    }
    if (in.cutout_kind == layout::kIsland && !portrait) {
        // The island column flips sideways alone, when the island lies in the right half.
        mirror_x = cx > in.window.w / 2;
        return kIslandColumnVariant;
    }
    // Phones with an island in portrait, or with another kind of cutout, share the centred strip.
    return kCutoutStrip;
}

std::string decimal_text(const char* pattern, double value) {
    char out[48];
    const int n = std::snprintf(out, sizeof out, pattern, value);
    // snprintf returns the length the full text would have had, so it is cut to the 47 characters
    // the buffer can hold beside its end mark. A failed call gives an empty text.
    return n > 0 ? std::string(out, static_cast<std::size_t>(std::min(n, 47))) : std::string();
}

// Greedy word wrap of the place name into at most two lines of `width` pixels.
std::vector<std::string> place_lines(const std::string& place, float width, float size) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < place.size() && lines.size() < 2) {
        const std::size_t start = place.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        std::size_t end = place.find(' ', start);
        if (end == std::string::npos) end = place.size();
        const std::string word = place.substr(start, end - start);
        at = end;
        const std::string joined = line.empty() ? word : line + " " + word;
        // The first word of a line is taken without measuring, so a word wider than the band
        // stands on its own line and is not split.
        if (line.empty() || qm_render::front::text::text_width(joined, FontWeight::Medium, size, 0) <= width) {
            line = joined;
        } else {
            lines.push_back(line);
            line = word;
        }
    }
    // With two lines already stored, the word held here is dropped. Three words that each fill a
    // line leave the first two.
    if (!line.empty() && lines.size() < 2) lines.push_back(line);
    return lines;
}

}  // namespace

std::string degrees_text(float degrees) {
    if (!std::isfinite(degrees)) return "0";
    float reduced = std::fmod(degrees, 360.0f);
    if (reduced < 0) reduced += 360.0f;
    // The remainder comes after rounding, since 359.6 rounds to 360 and must read 0. A heading of
    // -90 reads 270.
    const long whole = std::lround(reduced) % 360;
    return std::to_string(whole);
}

// The shortest turn from heading to bearing, negative to the left. Bearing 10 at heading 350 gives
// 200, less 180, so 20; bearing 350 at heading 10 gives -20. Larger turns stop at half_span, and
// input that is not finite gives 0.
float relative_bearing(float bearing, float heading, float half_span) {
    float rel = std::fmod(bearing - heading + 540.0f, 360.0f);
    if (rel < 0) rel += 360.0f;
    rel -= 180.0f;
    if (!std::isfinite(rel)) rel = 0;
    return std::clamp(rel, -half_span, half_span);
}

Compass Compass::lay(const LayoutInput& in, Rect safe, float hu) {
    bool mx = false;
    bool my = false;
    const Variant& v = variant_for(in, mx, my);
    Compass c;
    c.design = v.design;
    c.size = v.size;
    c.instrument = v.instrument;
    c.lobe = v.lobe;
    c.hole = {v.hole, v.hole};
    c.anchor = v.anchor;
    c.mirror_x = mx ? 1 : 0;
    c.mirror_y = my ? 1 : 0;
    // A hole of exactly 0 marks the design without a cutout. It shrinks when the safe area is
    // narrower than the design: 165 pixels for 330 units limit the scale to 0.5.
    if (v.hole == 0) {
        c.scale = std::min(hu, std::max(safe.w / v.size.x, 0.0f));
        c.origin = {safe.x + (safe.w - v.size.x * c.scale) / 2, safe.y};
        return c;
    }
    const Point ref{mx ? v.size.x - v.reference.x : v.reference.x, my ? v.size.y - v.reference.y : v.reference.y};
    const Point centre{in.cutout.x + in.cutout.w / 2, in.cutout.y + in.cutout.h / 2};
    // Strips are fitted along the window's width and columns along its height.
    const bool across = v.size.x >= v.size.y;
    const float cc = across ? centre.x : centre.y;
    const float r = across ? ref.x : ref.y;
    const float extent = across ? in.window.w : in.window.h;
    const float design_extent = across ? v.size.x : v.size.y;
    // The largest scale at which the parts before and after the hole both stay inside the window.
    // For the centred strip, with the cutout's centre at 195 of 390 pixels, both sides allow 195 /
    // 165, about 1.18.
    const float fit = std::min(cc / r, (extent - cc) / (design_extent - r));
    const float unit = std::max(in.unit, 0.01f);
    // The scale at which the hole spans the cutout's shorter side plus one unit of margin on each
    // side: 30 pixels and a unit of 1 need 32 / 36, about 0.89.
    const float need = (std::min(in.cutout.w, in.cutout.h) + 2 * unit) / v.hole;
    // The fit is applied last, so staying inside the window outranks both the wanted size and the
    // hole's margin.
    c.scale = std::min(std::max(hu, need), fit);
    c.origin = {centre.x - ref.x * c.scale, centre.y - ref.y * c.scale};
    return c;
}

Point Compass::to_screen(Point d) const {
    const float ax = mirror_x ? size.x - d.x : d.x;
    const float ay = mirror_y ? size.y - d.y : d.y;
    return {origin.x + ax * scale, origin.y + ay * scale};
}

// Mirroring swaps the corners, hence the minimum and the absolute differences. In a mirrored
// design 124 wide, a rectangle from 2 to 52 has corners at 122 and 72 and becomes x 72, width 50.
Rect Compass::to_screen(Rect d) const {
    const Point a = to_screen(Point{d.x, d.y});
    const Point b = to_screen(Point{d.x + d.w, d.y + d.h});
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y)};
}

void Compass::text_at(FrontFrame& frame, std::string text, Point at, FontWeight weight, Color color,
                      float design_size) const {
    const float px = design_size * scale;
    // Measured before the text is moved into the run below.
    const float width = qm_render::front::text::text_width(text, weight, px, 0) + 2;
    const Point p = to_screen(at);
    TextRun run;
    run.text = std::move(text);
    run.line_height = 1.35f * px;
    // Centred on the point in both directions: 0.675 is half of the line height factor 1.35.
    // Mirroring moves the point, while the text itself is not flipped.
    run.rect = {p.x - width / 2, p.y - 0.675f * px, width, 1.35f * px};
    run.color = color;
    run.size = px;
    run.align = 1;
    run.weight = weight;
    frame.text_runs.push_back(std::move(run));
}

void Compass::draw(FrontFrame& frame, const Reading& reading, const Palette& palette) const {
    const Design& d = design;
    Panel body;
    body.rect = instrument_rect();
    body.radius = 14 * scale;
    body.fill = palette.panel;
    body.border = palette.panel_edge;
    body.border_width = 1.2f * scale;
    body.rounded = true;
    frame.panels.push_back(body);
    Panel pill;
    pill.rect = to_screen(d.pill);
    pill.radius = std::min(pill.rect.w, pill.rect.h) / 2;
    pill.fill = palette.band;
    pill.rounded = true;
    frame.panels.push_back(pill);

    const float heading = std::isfinite(reading.heading) ? std::fmod(reading.heading, 360.0f) : 0.0f;
    auto line = [&](Point a, Point b, float width, Color ink) {
        const Point sa = to_screen(a);
        const Point sb = to_screen(b);
        frame.strokes_over.push_back(Stroke{ink, sa.x, sa.y, sb.x, sb.y, width * scale});
    };
    if (d.style == 1) {
        // The heading is reduced first: a whole turn is 24 ticks, a multiple
        // of 3, so the major ticks fall where they would unreduced.
        const auto first = static_cast<std::int64_t>(std::ceil((heading - d.half_span) / 15));
        const auto last = static_cast<std::int64_t>(std::floor((heading + d.half_span) / 15));
        for (std::int64_t i = first; i <= last; ++i) {
            const bool major = i % 3 == 0;
            const float x = d.band_centre + d.per_degree * (15.0f * static_cast<float>(i) - heading);
            const float length = major ? 5.0f : 3.0f;
            line({x, d.band_y}, {x, d.band_y - length}, major ? 1.3f : 0.9f,
                 palette.tick.with_alpha(palette.tick.a * (major ? 0.85f : 0.45f)));
        }
    }
    if (reading.has_target) {
        // A target outside the span stays pinned to the end of the track: one 90 degrees to the
        // right gives 60, and the arrow below turns by 60 degrees too.
        const float rel = relative_bearing(reading.bearing, heading, d.half_span);
        const Point m{d.band_centre + rel * d.per_degree, d.track_y};
        constexpr float a = 3.3f;
        const Point top{m.x, m.y - a};
        const Point right{m.x + a, m.y};
        const Point bottom{m.x, m.y + a};
        const Point left{m.x - a, m.y};
        line(top, right, 1.6f, palette.marker);
        line(right, bottom, 1.6f, palette.marker);
        line(bottom, left, 1.6f, palette.marker);
        line(left, top, 1.6f, palette.marker);
        const Point c = to_screen(m);
        Panel dot;
        // The dot and the arrow start from a point already in pixels, so their sizes are scaled
        // here; the diamond's strokes are scaled inside line().
        const float ds = 4.2f * scale;
        dot.rect = {c.x - ds / 2, c.y - ds / 2, ds, ds};
        dot.radius = 999;
        dot.fill = palette.marker;
        dot.rounded = true;
        frame.panels.push_back(dot);
        const float as = 12 * scale;
        frame.hud_icons.push_back(
            HudIconRun{c.x - as / 2, c.y - as / 2, as, palette.marker, rel * kRadiansPerDegree, kArrowIcon});
    }

    text_at(frame, strings::text("hud_compass_heading"), d.label, FontWeight::SemiBold, palette.text_soft,
            d.label_size);
    text_at(frame, degrees_text(reading.heading), d.heading, FontWeight::Bold, palette.text, d.heading_size);
    if (reading.has_target) {
        text_at(frame, degrees_text(reading.bearing), d.bearing, FontWeight::Bold, palette.text, d.bearing_size);
        // Below 1000 the distance reads in whole metres, from there in kilometres with one
        // decimal, so 1500 gives 1.5.
        const std::string distance =
            reading.distance < 1000
                ? strings::format("hud_compass_metres", {{"n", decimal_text("%.0f", reading.distance)}})
                : strings::format("hud_compass_kilometres", {{"n", decimal_text("%.1f", reading.distance / 1000.0)}});
        text_at(frame, distance, d.distance, FontWeight::SemiBold, palette.text_soft, d.distance_size);
    }
    const float place_px = d.place_size * scale;
    // Wrapping measures in pixels, so width and size are both scaled, while text_at() takes the
    // unscaled size and scales it itself.
    const std::vector<std::string> lines = place_lines(reading.place, d.place_width * scale, place_px);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The line step stays in design units and matches the line height: at size 8 the second
        // line sits 10.8 units lower.
        const Point at{d.place.x, d.place.y + static_cast<float>(i) * 1.35f * d.place_size};
        text_at(frame, lines[i], at, FontWeight::Medium, palette.text, d.place_size);
    }
}

}  // namespace qm_client::hud::compass
