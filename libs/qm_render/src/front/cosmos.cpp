/*
 * Builds the animated backdrop as a list of primitives plus the text runs of its labels. A Scene
 * holds the values derived once per frame, and universe_layout places the sun, planet and moons
 * that the later steps refer to. draw then pushes ground, frame lines, stars, figures, rings and
 * links, followed by the bodies or, with the universe visible, only the moons' orbits. Stars near
 * the focus are collected on the way and joined by the link step. In universe mode a final pass
 * cuts the shapes around the bodies, so it has to see the finished list.
 */
#include "qm_render/front/cosmos.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "front/inks.hpp"
#include "qm_core/math.hpp"
#include "qm_render/front/icons.hpp"
#include "qm_render/front/text.hpp"

namespace qm_render::front::cosmos {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTau = 2.0f * kPi;

constexpr Color kDarkField{0.004f, 0.007f, 0.014f, 1};
using namespace inks;

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Smooth fade from 1 at distance 0 to 0 at r and beyond: half of r gives 0.5, a quarter of r about
// 0.84.
float falloff(float d, float r) {
    const float u = std::clamp(1.0f - d / r, 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

// Scrambles an integer into a number from 0 to 1. The same input gives the same output, so stars
// keep their places from frame to frame without being stored. The multiplication wraps, as
// unsigned arithmetic may.
float hash(std::uint32_t x) {
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return static_cast<float>(x) / 4294967296.0f;
}

// The alpha stays that of a; callers that need another one set it afterwards.
Color lerp(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a};
}

// What every step shares: the frame's derived values.
struct Scene {
    float w = 1, h = 1;
    float s = 1;         // scale
    bool day = false;    // day colours (never in universe mode)
    bool universe = false;
    bool frozen = false;
    // In pixels; the nearer a shape is to this point, the brighter it is drawn.
    Point focus;
    float focus_radius = 1;
    float t = 0;
    float hue = 0;
    Point offset;        // the parallax offset, 0 when frozen
    Color ink, fade;
    // The last entry repeats the first, so the colour cycle closes without a jump.
    std::array<Color, 4> palette{};

    // Maps a phase onto the three spans between the palette entries; whole turns drop out, so 1.5
    // and 0.5 agree. Phase 0.5 gives x = 1.5, halfway between entries 1 and 2. The cap on k
    // matters when rounding makes f exactly 1: without it, k + 1 would run past the array.
    Color palette_at(float phase) const {
        float f = phase - std::floor(phase);
        const float x = 3.0f * f;
        const int k = std::min(static_cast<int>(std::floor(x)), 2);
        return lerp(palette[k], palette[k + 1], x - static_cast<float>(k));
    }
    // At 0 the result is plain ink; towards 1 it takes on the palette colour.
    Color blend(float phase, float f) const { return lerp(ink, palette_at(phase), std::clamp(f, 0.0f, 1.0f)); }
};

Scene scene_of(const FrontFrame& frame, const Placement& placement) {
    Scene sc;
    sc.w = frame.width;
    sc.h = frame.height;
    // Relative to a height of 1080: 2160 gives 2, and 720 would give 0.67 but is held at 0.75.
    sc.s = std::clamp(sc.h / 1080.0f, 0.75f, 2.0f);
    sc.universe = frame.universe_visible;
    // A visible universe keeps the night colours even when the frame is set to day.
    sc.day = frame.day && !sc.universe;
    sc.frozen = frame.still || frame.backdrop_still;
    std::array<float, 2> f = placement.parallax;
    // A frozen scene takes its focus from the frame, the explicit focus before the pointer, and
    // not from the placement.
    if (sc.frozen) f = frame.focus ? *frame.focus : frame.pointer;
    sc.focus = {f[0] * sc.w, f[1] * sc.h};
    sc.focus_radius = 0.28f * std::min(sc.w, sc.h);
    // Freezing does not reset the clock: hue and the turning figures still follow placement.clock,
    // so they stand still only if the caller holds it.
    sc.t = placement.clock;
    sc.hue = 0.024f * sc.t + 0.28f * placement.parallax[0] + 0.14f * placement.parallax[1];
    sc.offset = sc.frozen ? Point{} : Point{placement.planet_offset[0], placement.planet_offset[1]};
    sc.ink = sc.day ? kNavy : kPaleGold;
    sc.fade = sc.day ? kNavy : kCream;
    sc.palette = sc.day ? std::array{kTeal, rgb8(91, 63, 140), kGold, kTeal}
                        : std::array{rgb8(92, 225, 230), rgb8(168, 130, 245), kPaleGold, rgb8(92, 225, 230)};
    return sc;
}

// The shapes of the backdrop; quiet-aware (style w 1) unless said otherwise.
Primitive segment_of(Point a, Point b, Color c, float width) {
    // The rect slot holds the two end points here, not a position and size; clip_against_bodies
    // relies on that when it reads code 4 back.
    return {{a.x, a.y, b.x, b.y}, vec(c), vec(c), {4, 0, width, 1}, {}};
}
Primitive disc_of(Point centre, float radius, Color c) {
    return {{centre.x - radius, centre.y - radius, 2 * radius, 2 * radius}, vec(c), vec(c), {2, 0, 0, 1}, {}};
}
// The stroke width sits in the third style value and the radius is half the rect's width;
// clip_against_bodies reads both back.
Primitive ring_of(Point centre, float radius, Color c, float width) {
    return {{centre.x - radius, centre.y - radius, 2 * radius, 2 * radius}, vec(c), vec(c), {3, 0, width, 1}, {}};
}
// Screen y grows downwards, so angle 0 points right and rising angles turn clockwise.
Point around(Point centre, float radius, float angle) {
    return {centre.x + radius * qm_core::math::cosf(angle), centre.y + radius * qm_core::math::sinf(angle)};
}

double wall_clock_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(since).count();
    // A clock set before the epoch counts as 0.
    return seconds > 0 ? seconds : 0.0;
}

// The sun's angle and each moon's from the sky model (universe mode).
std::array<float, 4> sky_angles(const FrontFrame& frame) {
    // A time or observer given by the frame takes precedence; without a time the angles follow the
    // wall clock, not the placement's clock.
    const double time = frame.sky_time ? *frame.sky_time : wall_clock_seconds();
    const std::array<double, 3> observer = frame.sky_observer ? *frame.sky_observer : std::array{45.0, 0.0, 100000.0};
    const auto sky = qm_core::orbit::SkyState::at(frame.sky, {observer[0], observer[1], observer[2]}, time);
    // Settings, place or time the sky model refuses leave every body at angle 0.
    if (!sky) return {};
    std::array<float, 4> angles{};
    // The sun's angle uses components 0 and 1 of its direction, the moons' angles use 2 and 0, so
    // the two formulas can't be merged.
    angles[0] = qm_core::math::atan2f(static_cast<float>(sky->sun_direction[0]), static_cast<float>(sky->sun_direction[1]));
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& d = sky->moons[k].direction;
        angles[k + 1] = qm_core::math::atan2f(static_cast<float>(d[2]), static_cast<float>(d[0]));
    }
    return angles;
}

// Index 0 is the centre, 1 to 6 lie at r and 7 to 12 at 2r in the same directions, 60 degrees
// apart. The first seven alone form a complete smaller figure, which the reduced mode uses.
std::array<Point, 13> figure_points(Point centre, float r, float angle) {
    std::array<Point, 13> p{};
    p[0] = centre;
    for (int k = 0; k < 6; ++k) {
        const float a = angle + static_cast<float>(k) * kPi / 3.0f;
        p[1 + k] = around(centre, r, a);
        p[7 + k] = around(centre, 2 * r, a);
    }
    return p;
}

// A star near the focus and its brightness there, passed from push_stars to push_links.
struct Bright {
    Point at;
    float f;
};

// Derives every star from its index alone and appends those near the focus to bright, which
// push_links needs later.
void push_stars(const Scene& sc, const Placement& placement, bool reduced, std::vector<Primitive>& out,
                std::vector<Bright>& bright) {
    const int count = reduced ? 78 : 228;
    bright.reserve(static_cast<std::size_t>(count));
    const float base = sc.day ? 0.14f : 0.18f;
    for (int i = 0; i < count; ++i) {
        // Every property adds its own constant to this seed, so changing how one is used leaves
        // the others as they are.
        const std::uint32_t seed = static_cast<std::uint32_t>(i) * 0x7E74F257u;
        // Three depth layers move by different shares of the offset: a shift of 20 moves them by
        // 5, 11 and 19.
        const float depth = i % 3 == 0 ? 0.25f : i % 3 == 1 ? 0.55f : 0.95f;
        Point p{sc.w * hash(seed + 0x7F1B48EFu), sc.h * hash(seed + 0xFF067E1Cu)};
        if (!sc.frozen) p = {p.x + placement.planet_offset[0] * depth, p.y + placement.planet_offset[1] * depth};
        const float f = falloff(distance(p, sc.focus), sc.focus_radius);
        // Each star has its own phase and its own speed, between 0.5 and 1.6 radians per unit of
        // the clock.
        const float twinkle =
            sc.frozen ? 0.0f : 0.12f * qm_core::math::sinf(kTau * hash(seed + 0x7EC81DA3u) + sc.t * (1.1f * hash(seed + 0xFEDCE876u) + 0.5f));
        // By day a star with hash 0.5 and no twinkle has alpha 0.36 far from the focus and 0.94
        // right at it. The clamp keeps every star faintly visible.
        const float alpha = std::clamp(0.44f * hash(seed + 0x7EF1B349u) + base + twinkle + 0.58f * f, 0.05f, 0.96f);
        const float size = 0.65f * hash(seed + 0xFEB352D0u) + 0.6f + (sc.frozen ? 0.0f : 1.05f * f);
        const Color colour =
            lerp(sc.fade, sc.palette_at(sc.hue + 0.34f * hash(seed + 0x7E9E87FDu)), std::clamp(f, 0.0f, 1.0f)).with_alpha(alpha);
        // About 28% of the stars qualify by hash, and of these only the nearest layer or those
        // close to the focus become crosses. With size 1 and f at 0 the arms are 1.75 long.
        if (hash(seed + 0xFE89BD2Au) > 0.72f && (i % 3 == 2 || f > 0.24f)) {
            const float q = (1.6f * f + size) * 1.75f;
            out.push_back(segment_of({p.x - q, p.y}, {p.x + q, p.y}, colour, 0.85f));
            out.push_back(segment_of({p.x, p.y - q}, {p.x, p.y + q}, colour, 0.85f));
        } else {
            out.push_back(disc_of(p, size, colour));
        }
        // Dimmer stars would give links too faint to matter, so they are left out of the list.
        if (f > 0.1f) bright.push_back({p, f});
    }
}

// Draws overlapping rings, a web of lines between 13 points with a dot on each, and a spiral, all
// centred on the sun. Each piece brightens with its own distance to the focus.
void push_figures(const Scene& sc, const UniverseLayout& layout, bool reduced, std::vector<Primitive>& out) {
    const float S = layout.system_size;
    const float R = sc.focus_radius;
    const float r = 0.21f * S;
    const auto flower = figure_points(layout.sun, r, 0.012f * sc.t);
    const std::size_t flower_count = reduced ? 7 : 13;
    for (std::size_t k = 0; k < flower_count; ++k) {
        const float f = falloff(distance(flower[k], sc.focus), 1.45f * R);
        const Color c = sc.blend(sc.hue + 0.04f * static_cast<float>(k), f).with_alpha((sc.day ? 0.075f : 0.08f) + 0.36f * f);
        out.push_back(ring_of(flower[k], r, c, 0.7f + 0.5f * f));
    }
    // The same 13 points turned the other way and at two thirds of the speed, so the web drifts
    // against the rings.
    const auto cube = figure_points(layout.sun, r, -0.008f * sc.t);
    int pair = 0;
    for (std::size_t i = 0; i < cube.size(); ++i) {
        // Joins each pair once, 78 lines in all. The counter advances in the loop header, so it
        // also counts the pairs skipped in reduced mode, which leaves every second line, 39.
        for (std::size_t j = i + 1; j < cube.size(); ++j, ++pair) {
            if (reduced && pair % 2 == 1) continue;
            const Point mid{(cube[i].x + cube[j].x) / 2, (cube[i].y + cube[j].y) / 2};
            const float f = falloff(distance(mid, sc.focus), 1.35f * R);
            const Color c = sc.blend(sc.hue + 0.025f * static_cast<float>(i + j), f).with_alpha((sc.day ? 0.05f : 0.055f) + 0.34f * f);
            out.push_back(segment_of(cube[i], cube[j], c, 0.6f + 0.45f * f));
        }
    }
    for (std::size_t k = 0; k < cube.size(); ++k) {
        const float f = falloff(distance(cube[k], sc.focus), 1.25f * R);
        out.push_back(disc_of(cube[k], 1.3f + 1.3f * f, sc.blend(sc.hue + 0.05f * static_cast<float>(k), f).with_alpha(0.2f + 0.54f * f)));
    }
    const int dots = reduced ? 36 : 52;
    for (int k = 0; k < dots; ++k) {
        // Divides by dots - 1 so that u reaches both 0 and 1.
        const float u = static_cast<float>(k) / static_cast<float>(dots - 1);
        const float angle = 5.0f * kPi * u + 0.015f * sc.t - 0.6f;
        // The spiral makes two and a half turns while its radius grows by 1.618 to the fifth,
        // about 11 times: from 0.04 S to about 0.44 S.
        const Point p = around(layout.sun, 0.04f * S * static_cast<float>(qm_core::math::pow(1.618, 5.0 * u)), angle);
        const float f = falloff(distance(p, sc.focus), R);
        out.push_back(disc_of(p, (1.2f * u + 0.65f) * (0.75f + 0.35f * f), sc.blend(sc.hue + 0.34f - 0.28f * u, f).with_alpha(0.1f + 0.42f * f)));
    }
}

void push_rings(const Scene& sc, const UniverseLayout& layout, std::vector<Primitive>& out) {
    const float h = layout.planet_orbit;
    out.push_back(ring_of(layout.sun, 0.56f * h, sc.ink.with_alpha(0.18f), 0.7f));
    // Measures how far the focus is from the orbit line, not from the sun, so the ring glows when
    // the focus comes near its edge.
    const float g = falloff(std::abs(distance(sc.focus, layout.sun) - h), 1.5f * sc.focus_radius);
    out.push_back(ring_of(layout.sun, h, sc.blend(sc.hue + 0.04f, 0.7f * g).with_alpha(0.34f + 0.24f * g), 1 + 0.6f * g));
    const float q = 1.46f * h;
    // One dash for every 9 pixels of the circumference, each 2 long: q = 200 gives 139. A tiny
    // ring gives 0, and the loop with its division is skipped.
    const int dashes = static_cast<int>(std::floor(kTau * q / 9.0f));
    for (int k = 0; k < dashes; ++k) {
        const float a = kTau * static_cast<float>(k) / static_cast<float>(dashes);
        out.push_back(segment_of(around(layout.sun, q, a), around(layout.sun, q, a + 2.0f / q), sc.ink.with_alpha(0.2f), 0.65f));
    }
}

// Joins the brightest stars to each other and to the bodies. It sorts and shortens bright in
// place, so the caller's list is changed afterwards.
void push_links(const Scene& sc, const UniverseLayout& layout, bool reduced, std::vector<Bright>& bright,
                std::vector<Primitive>& out) {
    // Stable, so stars of equal brightness keep their index order and the colour that depends on
    // their position.
    std::stable_sort(bright.begin(), bright.end(), [](const Bright& a, const Bright& b) { return a.f > b.f; });
    // The minimum makes sure that this only shortens the list; the count of pairs below stays
    // bounded, at 91 for 14 stars.
    bright.resize(std::min(bright.size(), reduced ? std::size_t{5} : std::size_t{14}));
    const float span = std::min(sc.w, sc.h);
    const auto towards = [&](float phase) { return lerp(sc.ink, sc.palette_at(phase), 0.9f); };
    for (std::size_t i = 0; i < bright.size(); ++i) {
        for (std::size_t j = i + 1; j < bright.size(); ++j) {
            // The dimmer star sets the strength, which fades out with their distance: with a
            // shorter side of 1080 the links end at about 169 pixels.
            const float w = std::min(bright[i].f, bright[j].f) * falloff(distance(bright[i].at, bright[j].at), 0.1568f * span);
            if (w > 0.015f) {
                out.push_back(segment_of(bright[i].at, bright[j].at,
                                         towards(sc.hue + 0.06f * static_cast<float>(i)).with_alpha(0.52f * w), 0.7f + 0.45f * w));
            }
        }
    }
    const std::array<Point, 5> bodies{layout.sun, layout.planet, layout.moons[0], layout.moons[1], layout.moons[2]};
    std::size_t nearest = 0;
    for (std::size_t b = 1; b < bodies.size(); ++b) {
        // Strictly less, so on a tie the earlier body in the list stays the nearest.
        if (distance(bodies[b], sc.focus) < distance(bodies[nearest], sc.focus)) nearest = b;
    }
    if (bright.empty()) return;
    for (std::size_t b = 0; b < bodies.size(); ++b) {
        // In universe mode only the body nearest to the focus gets links.
        if (sc.universe && b != nearest) continue;
        const float g = falloff(distance(bodies[b], sc.focus), 1.15f * sc.focus_radius);
        if (!(g > 0.015f)) continue;
        for (const Bright& star : bright) {
            const float w = std::min(g, star.f) * falloff(distance(bodies[b], star.at), 0.2184f * span);
            if (w > 0.015f) {
                out.push_back(segment_of(bodies[b], star.at, towards(sc.hue + 0.14f * static_cast<float>(b)).with_alpha(0.56f * w),
                                         0.75f + 0.45f * w));
            }
        }
    }
}

// A celestial body's primitive lit from the sun.
Primitive body_of(Point at, float radius, Point sun, Color colour, Color accent, Vec4 style, float land, float outline) {
    // The direction from the body to the sun, scaled to length 1. The floor avoids a division by
    // zero when the two coincide; the result is then a zero direction.
    const float dx = sun.x - at.x, dy = sun.y - at.y;
    const float length = std::max(std::hypot(dx, dy), 1.0f);
    // Overrides the caller's last style value, so bodies are quiet-aware like the other shapes.
    style.w = 1;
    return {{at.x - radius, at.y - radius, 2 * radius, 2 * radius}, vec(colour), vec(accent), style,
            {dx / length, dy / length, land, outline}};
}

// Pushed from back to front: the sun with its ticks, the moons' orbits, the planet, then the
// moons.
void push_system(const Scene& sc, const UniverseLayout& layout, std::vector<Primitive>& out) {
    const float S = layout.system_size;
    // The sun's radius. push_labels and clip_against_bodies compute the same expression, so all
    // three have to change together.
    const float q = std::max(0.041f * S, 14.0f);
    const Color tick = sc.day ? rgb8(158, 110, 36, 0.85f) : rgb8(223, 180, 104, 1.0f);
    const float phi = sc.frozen ? 0.0f : 0.02f * sc.t;
    for (int k = 0; k < 12; ++k) {
        const float a = kTau * static_cast<float>(k) / 12.0f + phi;
        // Twelve ticks, 30 degrees apart, all starting 3.8 outside the sun; the even ones end at
        // 11.5 and the odd ones at 7.2.
        out.push_back(segment_of(around(layout.sun, q + 3.8f, a), around(layout.sun, q + (k % 2 == 0 ? 11.5f : 7.2f), a), tick, 0.95f));
    }
    out.push_back(ring_of(layout.sun, q + 6, tick, 0.95f));
    const Color sun_colour = sc.day ? kGold : kCream;
    const Color sun_edge = sc.day ? kNavy : rgb8(138, 106, 56);
    out.push_back({{layout.sun.x - q, layout.sun.y - q, 2 * q, 2 * q}, vec(sun_colour), vec(sun_edge), {6, 0, 0, 1}, {}});
    for (const float o : layout.moon_orbits) out.push_back(ring_of(layout.planet, o, sc.ink.with_alpha(0.24f), 0.65f));
    const float outline = sc.h < 1800 ? 1.15f : 2.0f;
    out.push_back(body_of(layout.planet, layout.planet_radius, layout.sun, rgb8(77, 125, 135), {}, {5, 11, 0.35f, 0}, 1, outline));
    out.push_back(body_of(layout.moons[0], layout.moon_radii[0], layout.sun, kCream, sc.day ? kTeal : rgb8(92, 225, 230),
                          {5, 8, 0, 0}, 0, outline));
    out.push_back(body_of(layout.moons[1], layout.moon_radii[1], layout.sun, sc.day ? rgb8(139, 151, 166) : rgb8(91, 63, 140),
                          sc.day ? rgb8(91, 63, 140) : rgb8(168, 130, 245), {5, 9, 0.5f, 0}, 0, outline));
    // The far half of the ring goes before the moon and the near half after it, so the ring seems
    // to pass around the body.
    ring_half(out, layout.moons[2], false, sc.day, layout.moon_radii[2]);
    out.push_back(body_of(layout.moons[2], layout.moon_radii[2], layout.sun, sc.day ? rgb8(193, 139, 67) : rgb8(184, 74, 57),
                          rgb8(244, 165, 174), {5, 8, 1, 0}, 0, outline));
    ring_half(out, layout.moons[2], true, sc.day, layout.moon_radii[2]);
}

// Universe mode draws the orbits without the bodies. Each ring brightens as the focus nears its
// line.
void push_moon_orbits(const Scene& sc, const UniverseLayout& layout, std::vector<Primitive>& out) {
    for (const float o : layout.moon_orbits) {
        const float g = falloff(std::abs(distance(sc.focus, layout.planet) - o), sc.focus_radius);
        const float gc = std::clamp(g, 0.0f, 1.0f);
        // Runs from 223, 180, 104 at g = 0 to 92, 225, 230 at g = 1.
        const Color c{(223 - 131 * gc) / 255.0f, (180 + 45 * gc) / 255.0f, (104 + 126 * gc) / 255.0f, 0.24f + 0.48f * g};
        out.push_back(ring_of(layout.planet, o, c, 0.8f * (1 + 0.6f * g)));
    }
}

// Relies on universe_layout keeping the planet at the anchor in loading mode, so the dial around
// it doesn't wander with the orbit.
void push_loading(const FrontFrame& frame, const Scene& sc, const UniverseLayout& layout, std::vector<Primitive>& out) {
    const float z = std::max(0.45f * layout.system_size, 210.0f);
    const Point p = layout.planet;
    progress_ring(out, {p.x - z / 2, p.y - z / 2, z, z}, true, sc.day, frame.progress, sc.frozen ? 0.0f : 0.06f * sc.t);
    // The dial's radius: a system size of 900 gives z = 405 and a radius of 243.
    const float y = 0.6f * z;
    out.push_back(ring_of(p, y, sc.ink.with_alpha(0.26f), 0.9f));
    const Color mark = sc.day ? kGold : kPaleGold;
    for (int k = 0; k < 4; ++k) {
        const float a = static_cast<float>(k) * kPi / 2.0f;  // right, bottom, left, top
        out.push_back(segment_of(around(p, y - 5, a), around(p, y + 7, a), mark, 1.15f));
    }
    // Negative progress leaves the arc empty, and more than 1 counts as full.
    const float progress = frame.progress >= 0.0f ? std::min(frame.progress, 1.0f) : 0.0f;
    // The arc is built from chords of a hundredth of a turn, rounded to the nearest: 0.376 gives
    // 38.
    const int chords = static_cast<int>(std::floor(100.0f * progress + 0.5f));
    const Color arc = sc.day ? kTeal : kPaleGold;
    for (int k = 0; k < chords; ++k) {
        // The quarter turn subtracted here makes the arc start at the top; it then grows
        // clockwise.
        const float a = kTau * static_cast<float>(k) / 100.0f - kPi / 2.0f;
        out.push_back(segment_of(around(p, y, a), around(p, y, a + kTau / 100.0f), arc, 1.6f));
    }
}

// Pushes leader lines and label boxes into out but the text itself into labels, for the caller to
// shape. A label that doesn't fit is left out, not moved.
void push_labels(const FrontFrame& frame, const Scene& sc, const UniverseLayout& layout, std::vector<Primitive>& out,
                 std::vector<TextRun>& labels) {
    const float k = std::clamp(frame.text_scale, 0.75f, 2.0f) * (frame.tv ? 1.25f : 1.0f);
    const auto [inset_top, inset_right, inset_bottom, inset_left] = frame.insets;
    const float left = std::max(inset_left, 0.0f);
    const float top = std::max(inset_top, 0.0f);
    // Held at or beyond the left edge, so large insets give an empty area and not a negative
    // width.
    const float right = std::max(sc.w - std::max(inset_right, 0.0f), left);
    const float bottom = std::max(sc.h - std::max(inset_bottom, 0.0f), top);
    const float q = std::max(0.041f * layout.system_size, 14.0f);
    struct Label {
        // Points into the frame, which outlives this local table; the text is copied only for
        // labels that aren't empty.
        const std::string* text;
        Point at;
        float offset;
    };
    const std::array<Label, 2> both{Label{&frame.sun_label, layout.sun, q + 10},
                                    Label{&frame.planet_label, layout.planet, layout.planet_radius + 6}};
    for (const Label& label : both) {
        if (label.text->empty()) continue;
        // Full within 20 pixels of the focus and gone at 125, with a smooth step between: a
        // distance of 72.5 gives 0.5.
        const float u = std::clamp((125 - distance(sc.focus, label.at)) / 105, 0.0f, 1.0f);
        const float a = u * u * (3 - 2 * u);
        // The leader leaves the body to the upper right, runs 20 further diagonally to the elbow
        // and then turns level; the text begins 4 past the elbow.
        const Point start{label.at.x + 0.72f * label.offset, label.at.y - 0.72f * label.offset};
        const Point elbow{start.x + 20, start.y - 20};
        const float l = elbow.x + 4;
        TextRun run;
        run.text = *label.text;
        run.spacing = 1.7f * k;
        run.wrap = true;
        if (!sc.universe) {
            // Written as a negated test for a complete fit: the whole text width, the line above
            // the elbow and the start point must all lie inside the insets.
            if (!(start.x >= left && l + 160 * k <= right && elbow.y - 18 * k >= top && start.y <= bottom && a > 0.03f)) continue;
            const Color line = (sc.day ? kTeal : kPaleGold).with_alpha(0.88f * a);
            out.push_back(segment_of(start, elbow, line, 0.9f));
            out.push_back(segment_of(elbow, {elbow.x + 76, elbow.y}, line, 0.9f));
            out.push_back(disc_of(start, 2.2f, line));
            run.rect = {l, elbow.y - 18 * k, 160 * k, 18 * k};
            run.color = sc.fade.with_alpha(0.95f * a);
            run.size = 11 * k;
            run.weight = FontWeight::Regular;
        } else {
            const float w = text::text_width(run.text, FontWeight::Medium, 13 * k, 1.7f * k);
            const Box box{l, elbow.y - 22 * k, w + 16 * k, 22 * k};
            const Box bounds{left, top, right - left, bottom - top};
            // The box is measured from the actual text and must also stay clear of all panels and
            // of the frame's own label bounds.
            const bool clear = std::none_of(frame.panels.begin(), frame.panels.end(),
                                            [&](const Panel& p) { return box.overlaps(p.rect); }) &&
                               !(frame.label_bounds && box.overlaps(*frame.label_bounds));
            if (!(bounds.contains(box) && clear && a > 0.03f)) continue;
            // A wide dark stroke first, then a narrow gold one over it. Both parts of the leader
            // are drawn per colour, so the dark elbow can't cover the gold line. Only these
            // strokes fade with a; the box and its text do not.
            for (const auto& [colour, width] : {std::pair{kDarkField.with_alpha(a), 3.6f}, std::pair{kPaleGold.with_alpha(a), 1.6f}}) {
                out.push_back(segment_of(start, elbow, colour, width));
                out.push_back(segment_of(elbow, {l, elbow.y}, colour, width));
            }
            // The label boxes follow the frame's own day flag.
            const Color fill = frame.day ? rgb8(243, 239, 229) : rgb8(30, 28, 26);
            const Color edge = frame.day ? rgb8(94, 112, 121) : rgb8(163, 146, 133);
            // Code 10 passes through clip_against_bodies whole, so label boxes are not cut.
            out.push_back({vec(box), vec(fill), vec(edge), {10, 4, 1, 0}, {}});
            run.rect = {l + 8 * k, elbow.y - 20 * k, w, 18 * k};
            run.color = frame.day ? kNavy : rgb8(245, 237, 227);
            run.size = 13 * k;
            run.weight = FontWeight::Medium;
        }
        labels.push_back(std::move(run));
    }
}

// Universe mode: nothing of the backdrop may cover a body.
void clip_against_bodies(const UniverseLayout& layout, std::vector<Primitive>& out) {
    const std::array<Disc, 5> bodies{Disc{layout.sun, std::max(0.041f * layout.system_size, 14.0f)},
                                     Disc{layout.planet, layout.planet_radius},
                                     Disc{layout.moons[0], layout.moon_radii[0]}, Disc{layout.moons[1], layout.moon_radii[1]},
                                     Disc{layout.moons[2], layout.moon_radii[2]}};
    std::vector<Primitive> kept;
    kept.reserve(out.size());
    for (const Primitive& p : out) {
        const Color colour{p.color.x, p.color.y, p.color.z, p.color.w};
        // The codes are small whole numbers, which a float holds exactly, so comparing with ==
        // works.
        if (p.style.x == 3) {
            const Point centre{p.rect.x + p.rect.z / 2, p.rect.y + p.rect.w / 2};
            const float radius = p.rect.z / 2;
            // A ring can't be cut as one shape, so it is replaced by chords of about 5 pixels, at
            // least 24: a radius of 100 gives 126. Each chord is then clipped like any line.
            const int n = std::max(static_cast<int>(std::ceil(kTau * radius / 5.0f)), 24);
            for (int i = 0; i < n; ++i) {
                clip_to_bodies(kept, around(centre, radius, kTau * static_cast<float>(i) / static_cast<float>(n)),
                               around(centre, radius, kTau * static_cast<float>(i + 1) / static_cast<float>(n)), colour, bodies,
                               p.style.z);
            }
        } else if (p.style.x == 4) {
            clip_to_bodies(kept, {p.rect.x, p.rect.y}, {p.rect.z, p.rect.w}, colour, bodies, p.style.z);
        } else if (p.style.x == 2) {
            const Point centre{p.rect.x + p.rect.z / 2, p.rect.y + p.rect.w / 2};
            // Discs are kept or dropped whole, judged by their centre with a margin of 2; their
            // own radius plays no part.
            const bool covered = std::any_of(bodies.begin(), bodies.end(),
                                             [&](const Disc& d) { return distance(centre, d.centre) <= d.radius + 2; });
            if (!covered) kept.push_back(p);
        } else {
            // Grounds, the dark field and label boxes pass through unchanged.
            kept.push_back(p);
        }
    }
    out = std::move(kept);
}

}  // namespace

// Computes all places and sizes from the frame and the placement. In universe mode without a sky
// time it reads the wall clock, so two calls can differ slightly; draw calls it once and shares
// the result.
UniverseLayout universe_layout(const FrontFrame& frame, const Placement& placement) {
    const Scene sc = scene_of(frame, placement);
    UniverseLayout l;
    const float W = sc.w, H = sc.h;
    l.system_size = 0.88f * std::min(W, H);
    // In this mode a window that isn't clearly wide gets a smaller system: 1000 by 1000 gives 450
    // in place of 880.
    if (frame.backdrop_mode == kBackdropFrontAlt && W < 1.35f * H) l.system_size = std::min(0.72f * W, 0.45f * H);
    const float S = l.system_size;
    l.planet_orbit = 0.31f * S;
    // The planet's radius, on which the moons' orbits and sizes are based, so the floor of 11
    // holds up the whole group in small windows.
    const float c = std::max(0.028f * S, 11.0f);
    l.planet_radius = c;
    l.moon_orbits = {2.3f * c, 3.6f * c, 5.6f * c};
    l.moon_radii = {std::max(0.14f * c, 6 * sc.s), std::max(0.32f * c, 7.5f * sc.s), std::max(0.22f * c, 6.5f * sc.s)};
    // The system moves by 0.55 of the offset, the same share as the middle layer of stars.
    const Point anchor{placement.planet_place[0] * W + 0.55f * sc.offset.x, placement.planet_place[1] * H + 0.55f * sc.offset.y};
    float planet_angle = 0;
    std::array<float, 3> moon_angles{};
    if (sc.universe) {
        const auto angles = sky_angles(frame);
        planet_angle = angles[0];
        moon_angles = {angles[1], angles[2], angles[3]};
    } else {
        // The planet takes 95 clock units for a turn and the moons 14, 34 and 75; the added
        // constants spread their starting angles.
        planet_angle = kTau * sc.t / 95.0f - 0.75f;
        const std::array<float, 3> periods{14, 34, 75}, phases{0.9f, 3.0f, 4.5f};
        for (std::size_t k = 0; k < 3; ++k) moon_angles[k] = kTau * sc.t / periods[k] + phases[k];
    }
    const Point step{l.planet_orbit * qm_core::math::cosf(planet_angle), l.planet_orbit * qm_core::math::sinf(planet_angle)};
    // While loading, the planet holds the anchor and the sun is moved the opposite way; otherwise
    // the sun holds it. The vector from sun to planet is the same in both cases.
    if (frame.backdrop_mode == kBackdropLoading) {
        l.planet = anchor;
        l.sun = {anchor.x - step.x, anchor.y - step.y};
    } else {
        l.sun = anchor;
        l.planet = {anchor.x + step.x, anchor.y + step.y};
    }
    // Needs the planet's final place, so it comes after both branches.
    for (std::size_t k = 0; k < 3; ++k) l.moons[k] = around(l.planet, l.moon_orbits[k], moon_angles[k]);
    return l;
}

// The order of the calls is the painting order, and two of them depend on others: push_links on
// the stars collected by push_stars, and the clipping on everything before it.
Cosmos draw(const FrontFrame& frame, const Placement& placement, bool reduced) {
    const Scene sc = scene_of(frame, placement);
    const UniverseLayout layout = universe_layout(frame, placement);
    Cosmos cosmos;
    cosmos.hue_phase = sc.hue;
    auto& out = cosmos.primitives;
    out.reserve(960);
    const float W = sc.w, H = sc.h;

    if (!sc.universe) {
        const Color ground = sc.day ? rgb8(248, 244, 238) : rgb8(17, 23, 38);
        out.push_back({{0, 0, W, H}, vec(ground), vec(ground), {0, 0, 0, 0}, {sc.day ? 0.0f : 1.0f, 0, 0, 0}});
    } else {
        const Color ground = frame.day ? rgb8(243, 239, 229) : rgb8(40, 37, 34);
        // The ground's style code depends on globe_bodies, and its colour follows the frame's day
        // flag, since sc.day is false in this mode.
        out.push_back({{0, 0, W, H}, vec(ground), vec(ground), {frame.globe_bodies ? 0.0f : 14.0f, 0, 0, 0}, {frame.day ? 0.0f : 1.0f, 0, 0, 0}});
        const float mx = frame.tv ? 40.0f : frame.compact ? 8.0f : 14.0f;
        const float my = frame.tv ? 30.0f : frame.compact ? 8.0f : 14.0f;
        // The dark field grows as reveal goes from 0 to 1: with a margin of 14, a reveal of 0.5
        // leaves 7 on each side and 1 fills the window.
        const float v = 1 - std::clamp(frame.reveal, 0.0f, 1.0f);
        out.push_back({{mx * v, my * v, W - 2 * mx * v, H - 2 * my * v}, vec(kDarkField), vec(kGold), {10, 8, 0, 0}, {}});
    }

    // The least distance of the frame line from the edges: 14 at 1920 by 1080, less in small
    // windows. Larger insets of the frame win.
    const float e = std::min({14 * sc.s, 0.04f * W, 0.04f * H});
    const auto [inset_top, inset_right, inset_bottom, inset_left] = frame.insets;
    const float top = std::max(inset_top, e), left = std::max(inset_left, e);
    const float right = W - std::max(inset_right, e), bottom = H - std::max(inset_bottom, e);
    const Color frame_line = sc.ink.with_alpha(sc.day ? 0.16f : 0.20f);
    // Insets that leave no room drop the frame line and its ticks altogether.
    if (right > left && bottom > top) {
        out.push_back(segment_of({left, top}, {right, top}, frame_line, 0.85f));
        out.push_back(segment_of({right, top}, {right, bottom}, frame_line, 0.85f));
        out.push_back(segment_of({right, bottom}, {left, bottom}, frame_line, 0.85f));
        out.push_back(segment_of({left, bottom}, {left, top}, frame_line, 0.85f));
        if (!reduced && right - left > 96) {
            const float step = 36 * sc.s;
            // Ticks sit 36 apart in scaled units, the first one step in and the last more than
            // half a step before the right edge. Every fourth is long, beginning with the first.
            // The scale is at least 0.75, so the loop ends.
            for (int k = 0;; ++k) {
                const float x = left + step * static_cast<float>(k + 1);
                if (!(x < right - 18 * sc.s)) break;
                const float length = k % 4 == 0 ? 7 * sc.s : 3.5f * sc.s;
                out.push_back(segment_of({x, top}, {x, top + length}, frame_line, 0.8f));
                out.push_back(segment_of({x, bottom}, {x, bottom - length}, frame_line, 0.8f));
            }
        }
    }

    std::vector<Bright> bright;
    push_stars(sc, placement, reduced, out, bright);
    push_figures(sc, layout, reduced, out);
    push_rings(sc, layout, out);
    push_links(sc, layout, reduced, bright, out);
    if (sc.universe) {
        push_moon_orbits(sc, layout, out);
    } else {
        push_system(sc, layout, out);
    }
    // Looks at frame.universe, a different flag from universe_visible, which the scene uses.
    if (frame.backdrop_mode == kBackdropLoading && !frame.universe) push_loading(frame, sc, layout, out);
    push_labels(frame, sc, layout, out, cosmos.labels);
    // Has to stay last: anything pushed after it could cover a body.
    if (sc.universe) clip_against_bodies(layout, out);
    return cosmos;
}

// Keeps the stretches of the line, as fractions from 0 at a to 1 at b, that lie outside all discs.
// Each disc cuts the stretches left by the one before.
void clip_to_bodies(std::vector<Primitive>& out, Point a, Point b, Color color, const std::array<Disc, 5>& bodies,
                    float width) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float length2 = dx * dx + dy * dy;
    // Points that nearly coincide draw nothing, which also keeps the divisions by length2 below
    // away from zero.
    if (length2 < 0.001f) return;
    struct Span {
        float from, to;
    };
    std::vector<Span> kept{{0, 1}};
    for (const Disc& disc : bodies) {
        // Grown by a gap of 2 and half the stroke, so the line's edge and not just its middle
        // stays clear.
        const float grown = disc.radius + 2 + width / 2;
        const float ox = a.x - disc.centre.x, oy = a.y - disc.centre.y;
        // Solves for where the line meets the circle, using half the linear term so that the usual
        // factors 2 and 4 drop out.
        const float half_b = ox * dx + oy * dy;
        const float c = ox * ox + oy * oy - grown * grown;
        const float discriminant = half_b * half_b - length2 * c;
        // The endless line through a and b misses this disc.
        if (discriminant < 0) continue;
        const float root = std::sqrt(discriminant);
        // For a line from 0 to 100 through a disc centred at 50 with grown = 10, half_b is -5000,
        // c is 2400 and the root 1000, which gives 0.4 and 0.6: the middle fifth is cut out.
        const float u1 = (-half_b - root) / length2, u2 = (-half_b + root) / length2;
        std::vector<Span> next;
        for (const Span& span : kept) {
            if (!(span.from < u2 && span.to > u1)) {
                next.push_back(span);
                continue;
            }
            // Up to two pieces survive, one before the disc and one after it; a stretch wholly
            // inside leaves none.
            if (span.from < u1) next.push_back({span.from, u1});
            if (u2 < span.to) next.push_back({u2, span.to});
        }
        kept = std::move(next);
    }
    for (const Span& span : kept) {
        out.push_back(segment_of({a.x + span.from * dx, a.y + span.from * dy}, {a.x + span.to * dx, a.y + span.to * dy}, color, width));
    }
}

// Draws half of a tilted ellipse around the moon as 24 short lines. The front half is the lower
// one on screen, in a stronger colour and slightly wider.
void ring_half(std::vector<Primitive>& out, Point centre, bool front, bool day, float moon_radius) {
    const float x = moon_radius;
    const Color colour = front ? (day ? kNavy : kCream) : (day ? rgb8(108, 120, 135) : rgb8(135, 150, 174));
    const float width = front ? 1.0f : 0.9f;
    const auto at = [&](float beta) {
        const float c = qm_core::math::cosf(beta) * 2.5f * x, s = qm_core::math::sinf(beta) * 0.72f * x;
        // Turns the ellipse by a fixed angle of about 26 degrees, given as its cosine and sine,
        // with the right end raised.
        return Point{centre.x + c * 0.8960525f + s * 0.44394812f, centre.y + c * -0.44394812f + s * 0.8960525f};
    };
    for (int i = 0; i < 24; ++i) {
        // The front half covers 0 to pi and the back half pi to 2 pi, so together they close the
        // ring.
        const float beta = (static_cast<float>(i) / 24.0f + (front ? 0.0f : 1.0f)) * kPi;
        out.push_back(segment_of(at(beta), at(beta + kPi / 24.0f), colour, width));
    }
}

}  // namespace qm_render::front::cosmos
