// The marks about the player's character: foot halo, walk-target ring, slot
// strip and floating texts.
#include "qm_client/walk/acting/strip.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "qm_core/math.hpp"
#include "qm_render/math.hpp"

namespace qm_client::walk {
namespace {

namespace qmath = qm_core::math;
using qm_render::front::Box;
using qm_render::front::Color;
using qm_render::front::FontWeight;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTile = 512;

// Decodes one sRGB channel to linear light, using the straight part of the curve for dark values
// and the power part above it. Values outside 0 to 255 are clamped first.
float channel_linear(int c) {
    const double v = std::clamp(c, 0, 255) / 255.0;
    return static_cast<float>(v <= 0.04045 ? v / 12.92 : qmath::pow((v + 0.055) / 1.055, 2.4));
}

// The channels are scaled but stay sRGB encoded, unlike those of linear_colour, so the two results
// must not be swapped.
Color srgb(int r, int g, int b, float a) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, a};
}

// Any value that is not finite becomes 0, positive infinity included.
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

double seconds_between(StripInstant from, StripInstant to) { return std::chrono::duration<double>(to - from).count(); }

// The comparisons are strict, so boxes that merely touch along an edge do not overlap.
bool overlaps(const Box& a, const hud::layout::Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

std::array<float, 4> linear_colour(int r, int g, int b, float alpha) {
    return {channel_linear(r), channel_linear(g), channel_linear(b), alpha};
}

std::vector<qm_render::gpu::GroundArc> foot_halo(const HaloInputs& in, const std::array<double, 3>& player,
                                                 const std::array<double, 3>& eye,
                                                 const std::array<float, 16>& ground) {
    // The halo is laid out from the direction of the camera, so it turns with the view. Health
    // sweeps to the negative side of this angle and the resource to the positive side, with a
    // small gap between them.
    const float a = static_cast<float>(qmath::atan2(eye[2] - player[2], eye[0] - player[0]));
    const auto track = linear_colour(24, 36, 32, 0.8f);
    std::vector<qm_render::gpu::GroundArc> arcs;
    auto arc = [&](const std::array<float, 4>& colour, float radius, float width, float start, float sweep) {
        qm_render::gpu::GroundArc g;
        g.heights = ground;
        g.colour = colour;
        g.centre = player;
        g.radius = radius;
        g.width = width;
        g.start = start;
        g.sweep = sweep;
        arcs.push_back(g);
    };
    const float f = clamp01(in.health);
    // A full bar takes 2 radians, from 0.11 to 2.11 off the camera angle. The track runs from 0.08
    // to 2.14, which leaves a rim of 0.03 at both ends.
    arc(track, 0.8f, 0.16f, a - 0.08f, -2.06f);
    const float h = std::isfinite(in.highlight) ? in.highlight : 0.0f;
    const float p = std::isfinite(in.previous) ? in.previous : 0.0f;
    // The band of lost health starts where the fill ends and reaches to the previous value. With
    // health 0.4 and previous 0.7 it starts at 0.91 and sweeps 0.6, its strength set by highlight.
    // A previous value above 1 is cut so that the band stays on the track.
    if (in.health_shown && p > f && h > 0) {
        arc(linear_colour(244, 206, 150, std::min(h, 1.0f)), 0.8f, 0.09f, a - (2 * f + 0.11f),
            -2 * (std::min(p, 1.0f) - f));
    }
    if (f > 0) arc(linear_colour(134, 225, 187, 1), 0.8f, 0.09f, a - 0.11f, -2 * f);
    // The ticks mark the quarters of the health bar. One quarter lies at 0.11 + 0.5 = 0.61, and a
    // tick 0.024 wide that starts at 0.598 is centred there.
    for (const float tick : {0.598f, 1.098f, 1.598f}) arc(track, 0.8f, 0.09f, a - tick, -0.024f);
    if (in.resource_shown) {
        arc(track, 0.8f, 0.16f, a + 0.08f, 2.06f);
        const float r = clamp01(in.resource);
        if (r > 0) {
            std::array<float, 4> fill;
            switch (in.resource_kind) {
                case 1: fill = linear_colour(229, 138, 92, 1); break;
                case 2: fill = linear_colour(241, 211, 107, 1); break;
                case 3: fill = linear_colour(155, 214, 122, 1); break;
                default: fill = linear_colour(165, 187, 255, 1); break;
            }
            arc(fill, 0.8f, 0.09f, a + 0.11f, 2 * r);
        }
    }
    const auto lit = linear_colour(255, 217, 138, 1);
    // The pips sit on a wider circle than the bars, on the resource side. Each is 0.16 long at a
    // step of 0.22, which leaves gaps of 0.06, and the total is capped at kMaxPips. Lit pips come
    // first, and a lit count above the total simply lights them all.
    for (std::uint32_t i = 0; i < std::min(in.pips_total, kMaxPips); ++i) {
        arc(i < in.pips_lit ? lit : track, 0.96f, 0.09f, a + 0.11f + 0.22f * static_cast<float>(i), 0.16f);
    }
    return arcs;
}

// A fading ring loses strength evenly, from 1 at since to 0 once kRingFade seconds have gone by,
// and stays at 0 after that.
float ring_alpha(const WalkRing& ring, StripInstant now) {
    switch (ring.state) {
        case WalkRing::State::none: return 0;
        case WalkRing::State::shown: return 1;
        case WalkRing::State::fading:
            return static_cast<float>(std::max(1.0 - seconds_between(ring.since, now) / kRingFade, 0.0));
    }
    return 0;
}

std::optional<std::array<float, 2>> project(const MarkView& view, const std::array<double, 3>& point) {
    const float aspect = view.width / std::max(view.height, 1.0f);
    const auto m = view.camera.view_projection(aspect);
    const auto& eye = view.camera.position;
    // The eye is subtracted in double precision before the values are narrowed to float, so points
    // far from the world's origin keep their accuracy. The matrix therefore has to work on
    // positions relative to the camera.
    const auto clip = qm_render::math::transform(
        m, {static_cast<float>(point[0] - eye[0]), static_cast<float>(point[1] - eye[1]),
            static_cast<float>(point[2] - eye[2]), 1.0f});
    // Points behind the camera or almost level with it are refused, since the division below would
    // mirror them or blow them up. Written this way round, the test refuses NaN too. A point
    // beyond the screen's edges is still returned, so callers that care must check the bounds
    // themselves.
    if (!(clip[3] > 0.05f)) return std::nullopt;
    // Clip space has y pointing up and the screen has it pointing down, hence the opposite signs.
    // A point at the clip centre lands on half the width and half the height.
    return std::array<float, 2>{(clip[0] / clip[3] * 0.5f + 0.5f) * view.width,
                                (0.5f - clip[1] / clip[3] * 0.5f) * view.height};
}

std::optional<float> tile_height(std::span<const qm_render::scene::TileData> tiles, double x, double z) {
    for (const auto& tile : tiles) {
        const double lx = x - kTile * tile.x, lz = z - kTile * tile.z;
        // The ranges are half open, so a point on a shared edge belongs to one tile only: x = 512
        // is in tile 1 at 0, not in tile 0. A negative x works as well, as -1 lies in tile -1 at
        // 511.
        if (lx >= 0 && lx < kTile && lz >= 0 && lz < kTile)
            return tile.height_at(static_cast<float>(lx), static_cast<float>(lz));
    }
    return std::nullopt;
}

RingPoint ring_point(std::span<const qm_render::scene::TileData> tiles, const MarkView& view, const WalkRing& ring,
                     float centre_height, std::uint32_t i) {
    // The circle is cut into 32 steps, so index 32 falls back onto index 0 and closes the ring.
    const double theta = static_cast<double>(i) / 32.0 * 2 * kPi;
    const double x = ring.x + 0.45 * qmath::cos(theta), z = ring.z + 0.45 * qmath::sin(theta);
    // Each point follows the ground under it, raised by 0.05. Where no tile covers the point, the
    // height at the ring's centre stands in.
    const float y = tile_height(tiles, x, z).value_or(centre_height) + 0.05f;
    const auto at = project(view, {x, y, z});
    if (!at) return {};
    return {true, (*at)[0], (*at)[1]};
}

// Returns the number of segments, the centre dot included, which is half the number of strokes
// added. Nothing is drawn when the ring has faded out or its centre lies on no tile.
std::size_t draw_walk_ring(qm_render::front::FrontFrame& frame, const WalkRing& ring,
                           const qm_render::scene::Pack& pack, const MarkView& view, float unit, StripInstant now) {
    const float alpha = ring_alpha(ring, now);
    if (!(alpha > 0)) return 0;
    const auto centre = tile_height(pack.tiles, ring.x, ring.z);
    if (!centre) return 0;
    // A ring still shown is always solid; only a fading one keeps its dashes.
    const bool dashed = ring.state == WalkRing::State::fading && ring.dashed;
    std::array<RingPoint, 33> points;
    for (std::uint32_t i = 0; i < points.size(); ++i) points[i] = ring_point(pack.tiles, view, ring, *centre, i);
    struct Segment {
        float x0, y0, x1, y1, width;
    };
    std::vector<Segment> segments;
    for (std::uint32_t i = 0; i + 1 < points.size(); ++i) {
        // A segment needs both of its ends, so the part of the ring that passes behind the camera
        // is left out without dropping the rest.
        if (!points[i].visible || !points[i + 1].visible) continue;
        // Bit 1 of the index gives dashes two segments long: 0 and 1 are drawn, 2 and 3 skipped, 4
        // and 5 drawn again.
        if (dashed && (i & 2u) != 0) continue;
        segments.push_back({points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, 1.0f});
    }
    if (!dashed) {
        const float y = pack.ground(ring.x, ring.z).value_or(*centre) + 0.05f;
        if (const auto dot = project(view, {ring.x, y, ring.z})) {
            // The dot is a segment of no length, 1.6 times as wide as the ring's line. It goes
            // through the same loop below and so gets both strokes.
            segments.push_back({(*dot)[0], (*dot)[1], (*dot)[0], (*dot)[1], 1.6f});
        }
    }
    const float s = std::isfinite(unit) ? unit : 1.0f;
    // Each segment is added twice, first as a wide light stroke and then as a narrow dark one in
    // its middle. At a unit of 1 and a width of 1 these are about 5.67 and 2.33 wide.
    for (const Segment& g : segments) {
        frame.strokes_over.push_back(
            {srgb(248, 246, 239, alpha), g.x0, g.y0, g.x1, g.y1, 32 * (s * 4.25f * g.width) / 24});
        frame.strokes_over.push_back(
            {srgb(27, 40, 34, alpha), g.x0, g.y0, g.x1, g.y1, 32 * (s * 1.75f * g.width) / 24});
    }
    return segments.size();
}

// ---------------------------------------------------------------- slot strip

std::vector<Box> strip_candidates(const StripInputs& in) {
    const float s = in.unit;
    // Four tiles of 26 with three gaps of 4 make the strip 116 units wide. draw_slot_strip uses
    // the same sizes and must stay in step with them.
    const float w = 4 * 26 * s + 3 * 4 * s, h = 26 * s;
    const auto& p = in.player;
    const auto& eye = in.view.camera.position;
    const double a = qmath::atan2(eye[2] - p[2], eye[0] - p[0]);
    auto point_at = [&](double angle) {
        return project(in.view, {p[0] + 1.1 * qmath::cos(angle), p[1], p[2] + 1.1 * qmath::sin(angle)});
    };
    std::vector<Box> out;
    // This is the point of the foot circle nearest the camera. If it cannot be projected there are
    // no candidates at all, since the side places are judged against it.
    const auto first = point_at(a);
    if (!first) return out;
    out.push_back({(*first)[0] - w / 2, (*first)[1] + 4 * s, w, h});
    const std::array<std::optional<std::array<float, 2>>, 2> sides{point_at(a + kPi / 2), point_at(a - kPi / 2)};
    // The list is in order of preference: first below the near point, then both sides at 6, 22 and
    // so on up to 86 units away. That makes at most 13 boxes.
    for (int i = 0; i <= 5; ++i) {
        const float d = (16.0f * static_cast<float>(i) + 6.0f) * s;
        for (const auto& side : sides) {
            if (!side) continue;
            // The strip grows away from the character on either side. A side point left of the
            // near point has its box ending d before it, and one to the right has its box starting
            // d after it.
            const float x = (*side)[0] < (*first)[0] ? (*side)[0] - d - w : (*side)[0] + d;
            out.push_back({x, (*side)[1] - h / 2, w, h});
        }
    }
    return out;
}

std::optional<Box> draw_slot_strip(qm_render::front::FrontFrame& frame, std::span<const StripSlot, 4> slots,
                                   const StripInputs& in) {
    const float fade = clamp01(in.fade);
    // An empty first slot means there is no strip, whatever the later slots hold.
    if (!(fade > 0) || slots[0].kind == kNoStripSlot) return std::nullopt;
    std::optional<Box> place;
    // The first candidate that passes every test is taken. If none does, the strip is left out for
    // this frame rather than drawn over something else.
    for (const Box& b : strip_candidates(in)) {
        // The test is phrased as what must hold, so a box with a NaN coordinate is passed over as
        // well.
        if (!(b.x >= 0 && b.y >= 0 && b.x + b.w <= in.view.width && b.y + b.h <= in.view.height)) continue;
        const hud::layout::Rect cleared = in.corners.clear({b.x, b.y, b.w, b.h});
        // A box that comes back at another x or y is rejected, not drawn at the new place; the
        // next candidate is tried instead.
        if (cleared.x != b.x || cleared.y != b.y) continue;
        if (std::any_of(in.hud_rects.begin(), in.hud_rects.end(), [&](const auto& r) { return overlaps(b, r); }))
            continue;
        place = b;
        break;
    }
    if (!place) return std::nullopt;
    const float s = in.unit;
    const bool day = in.day;
    const Color dim_border =
        day ? srgb(194, 209, 189, fade * 97 / 255.0f) : srgb(172, 192, 175, fade * 77 / 255.0f);
    for (std::size_t j = 0; j < slots.size(); ++j) {
        const StripSlot& slot = slots[j];
        // Slots are filled from the front, so the first empty one ends the strip.
        if (slot.kind == kNoStripSlot) break;
        // The step of 30 is a tile of 26 and a gap of 4. The fourth tile starts at 90 and ends at
        // 116, the full width of the box.
        const float x = place->x + 30 * s * static_cast<float>(j), y = place->y;
        qm_render::front::Panel tile;
        tile.rect = {x, y, 26 * s, 26 * s};
        tile.radius = 6 * s;
        tile.rounded = true;
        tile.border_width = s;
        // A slot without progress gets its bare tile and nothing else: no icon, bar or text.
        if (!slot.progress) {
            tile.fill = srgb(245, 240, 234, 1);
            tile.border = dim_border.with_alpha(0.7f * dim_border.a);
            frame.panels.push_back(tile);
            continue;
        }
        // A fraction that is not finite counts as complete, so the slot is neither dimmed by it
        // nor given a bar.
        const float fraction = std::isfinite(slot.fraction) ? slot.fraction : 1.0f;
        const bool dimmed = slot.disabled || fraction < 1;
        tile.fill = day ? srgb(27, 39, 36, fade * 236 / 255.0f) : srgb(18, 26, 23, fade * 240 / 255.0f);
        tile.border = dimmed ? dim_border : srgb(166, 182, 163, fade * 92 / 255.0f);
        frame.panels.push_back(tile);
        // An icon value of 255 means there is none to draw.
        if (slot.icon != 255) {
            frame.hud_icons.push_back({.x = x + 5 * s,
                                       .y = y + 3 * s,
                                       .size = 16 * s,
                                       .color = dimmed ? srgb(136, 153, 139, fade) : srgb(243, 240, 225, fade),
                                       .rotation = 0,
                                       .kind = slot.icon});
        }
        const float bottom = y + 26 * s;
        if (fraction < 1) {
            qm_render::front::Panel track;
            track.rect = {x + 4 * s, bottom - 4.5f * s, 18 * s, 2 * s};
            track.radius = s;
            track.rounded = true;
            track.fill = srgb(166, 182, 163, fade * 56 / 255.0f);
            track.border = srgb(184, 131, 47, 1);
            track.border_width = 1;
            frame.panels.push_back(track);
            qm_render::front::Panel bar = track;
            // The bar fills from the left of the 18 unit track, so 0.5 gives 9 units. A negative
            // fraction gives an empty bar instead of a negative width.
            bar.rect.w = std::max(fraction, 0.0f) * 18 * s;
            bar.fill = srgb(243, 240, 225, fade);
            frame.panels.push_back(bar);
        }
        std::string text;
        // Odd kinds show their count. Other kinds show charges when they have them, as in 2/3, and
        // otherwise no text.
        if (slot.kind % 2 == 1) {
            text = std::to_string(slot.count);
        } else if (slot.charges) {
            text = std::to_string(slot.charges_now) + "/" + std::to_string(slot.charges_most);
        }
        if (!text.empty()) {
            qm_render::front::TextRun run;
            run.text = std::move(text);
            // The text box reaches 4 units past the tile on both sides, which keeps the centred
            // text under the tile while leaving room for longer numbers.
            run.rect = {x - 4 * s, bottom + s, 34 * s, 12 * s};
            run.line_height = 12 * s;
            run.size = 10 * s;
            run.weight = FontWeight::Bold;
            run.color = {1, 1, 1, 0.92f * fade};
            run.shadow = Color{0, 0, 0, 0.7f * fade};
            run.wrap = true;
            run.align = 1;
            frame.text_runs.push_back(std::move(run));
        }
    }
    return place;
}

// ---------------------------------------------------------------- floating texts

std::size_t draw_floaters(qm_render::front::FrontFrame& frame, std::deque<floaters::Floater>& list,
                          const FloaterInputs& in) {
    // Old texts are removed before anything is drawn, including those that never found an anchor.
    // The age further down is therefore below kFloaterLife, which keeps m above 0.
    std::erase_if(list, [&](const floaters::Floater& f) { return seconds_between(f.shown_at, in.now) >= kFloaterLife; });
    const float k = std::isfinite(in.scale) ? in.scale : 1.0f;
    std::size_t drawn = 0;
    for (floaters::Floater& f : list) {
        // The anchor is asked for again every frame, so the text follows its entity. Once the
        // entity is gone, the last position is held, while a text that never had one is skipped
        // but stays listed until it expires.
        const std::optional<FloaterAnchor> anchor = in.anchor ? in.anchor(f.entity) : std::nullopt;
        if (anchor) {
            f.position = anchor->position;
            if (anchor->height) f.height = *anchor->height;
            f.resolved = true;
        } else if (!f.resolved) {
            continue;
        }
        const double age = seconds_between(f.shown_at, in.now);
        // A text whose time has not come yet stays in the list and is drawn once now reaches
        // shown_at.
        if (age < 0) continue;
        const auto at = project(in.view, {f.position[0], f.position[1] + f.height, f.position[2]});
        if (!at) continue;
        // m runs from 1 down towards 0 over the text's life. Alpha stays at 1 until a third of the
        // life is left and then falls evenly.
        const float m = static_cast<float>(1.0 - age / kFloaterLife);
        const float alpha = std::min(3 * m, 1.0f);
        qm_render::front::TextRun run;
        run.text = f.text;
        const float lane = std::isfinite(f.lane) ? f.lane : 0.0f;
        // The box is 160 wide and centred on the anchor, then moved 52 sideways per lane. The rise
        // starts fast and slows down: at half of its life m is 0.5 and the text has already
        // climbed 42 of 56.
        run.rect = {(*at)[0] - 80 * k + lane * 52 * k, (*at)[1] - 40 * k - (1 - m * m) * 56 * k, 160 * k, 34 * k};
        run.line_height = 34 * k;
        run.wrap = true;
        run.align = 1;
        switch (f.tone) {
            case floaters::Tone::dealt:
                run.color = srgb(243, 240, 225, alpha);
                run.size = 28 * k;
                run.weight = FontWeight::Bold;
                break;
            case floaters::Tone::taken:
                run.color = srgb(224, 122, 114, alpha);
                run.size = 28 * k;
                run.weight = FontWeight::Bold;
                break;
            case floaters::Tone::healing:
                run.color = srgb(134, 225, 187, alpha);
                run.size = 26 * k;
                run.weight = FontWeight::Bold;
                break;
            default:
                run.color = srgb(177, 192, 178, alpha);
                run.size = 18 * k;
                run.weight = FontWeight::Medium;
                break;
        }
        run.shadow = srgb(35, 46, 40, alpha);
        frame.text_runs.push_back(std::move(run));
        ++drawn;
    }
    return drawn;
}

}  // namespace qm_client::walk
