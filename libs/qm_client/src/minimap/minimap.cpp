/*
 * Paints a top-down picture of the land around a position, finds room on the HUD for a card and
 * draws the card with a window onto that picture. KeptPicture::refresh repaints and uploads when
 * the player has moved far enough or the theme has changed; between repaints draw slides and turns
 * the window over the same pixels. glance_frame gathers the HUD's rectangles, lets MiniLayout
 * choose a place and draws nothing when none is big enough. World positions are in metres, a
 * picture pixel covers two of them, and larger z lies higher up the picture.
 */
#include "qm_client/minimap.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"
#include "qm_core/math.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::minimap {
namespace {

using qm_render::front::Color;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::rgb8;
using qm_render::front::TextRun;

namespace fmt = qm_formats;

// Working classes of a pixel, not palette indices; the last pass of NearPicture::draw turns them
// into colours. Water is what the grid starts with, so places that no tile covers show as water.
constexpr std::uint8_t kWaterClass = 0;
constexpr std::uint8_t kGround = 1;
constexpr std::uint8_t kTrees = 2;
constexpr std::uint8_t kStructure = 3;
constexpr int kSide = static_cast<int>(kPictureSide);

// Pixel centres in world metres.
double centre_x(const NearPicture& p, int c) { return p.x - 512 + 2.0 * c + 1; }
// Rows run against z. With the picture centred on 0, row 0 has its centre at 511 and row 1 at 509,
// while column 0 is at -511.
double centre_z(const NearPicture& p, int r) { return p.z + 512 - 2.0 * r - 1; }

// The columns whose centres may lie in [lo, hi]; callers test each exactly.
// A range that is not a number is empty.
std::pair<int, int> columns(const NearPicture& p, double lo, double hi) {
    // First above last, so a loop from first to last does not run.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(p.x)) return {1, 0};
    // Inverts centre_x and adds a column on either side against rounding. Centred on 0, the range
    // 0 to 4 gives columns 254 to 259, of which 256 and 257 have their centres inside, at 1 and 3.
    const double a = std::floor((lo - (p.x - 512) - 1) / 2) - 1;
    const double b = std::ceil((hi - (p.x - 512) - 1) / 2) + 1;
    // Clamped before the cast, since a double outside int's range cannot be converted. A range
    // wholly off the picture ends up on an edge column, which is why the callers' own test is
    // needed.
    return {static_cast<int>(std::clamp(a, 0.0, double{kSide - 1})), static_cast<int>(std::clamp(b, 0.0, double{kSide - 1}))};
}
// The counterpart of columns with the ends swapped: hi gives the first row, because row numbers
// grow as z falls.
std::pair<int, int> rows(const NearPicture& p, double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(p.z)) return {1, 0};
    const double a = std::floor((p.z + 512 - 1 - hi) / 2) - 1;
    const double b = std::ceil((p.z + 512 - 1 - lo) / 2) + 1;
    return {static_cast<int>(std::clamp(a, 0.0, double{kSide - 1})), static_cast<int>(std::clamp(b, 0.0, double{kSide - 1}))};
}

// Radius in metres of the disc painted for a plant's stage; 0 means that nothing is painted.
float tree_radius(std::uint8_t kind) {
    switch (kind) {
        case 2: return 2;
        case 3: return 3;
        case 4:
        case 7: return 4;
        default: return 0;
    }
}

Panel panel(Rect rect, float radius, Color fill, Color border, float border_width) {
    Panel p;
    p.rect = rect;
    p.radius = radius;
    p.fill = fill;
    p.border = border;
    p.border_width = border_width;
    p.rounded = true;
    return p;
}

void text(FrontFrame& f, std::string words, Rect box, float size, float line, FontWeight face, Color ink, std::uint8_t align) {
    // Also covers a width that has run out, such as k.x - x in draw when large text leaves no room
    // before the key.
    if (!(box.w > 0) || !(box.h > 0)) return;
    TextRun run;
    run.text = std::move(words);
    run.rect = box;
    run.line_height = line;
    run.size = size;
    run.color = ink;
    run.weight = face;
    run.align = align;
    f.text_runs.push_back(std::move(run));
}

bool inside(Rect r, float x, float y) { return r.x <= x && x < r.right() && r.y <= y && y < r.bottom(); }

Rect bounding(Rect a, Rect b) {
    const float x = std::min(a.x, b.x);
    const float y = std::min(a.y, b.y);
    return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

// Turns a rectangle with negative sizes into the same area with positive ones: x 10 and width -4
// become x 6 and width 4. fit_at needs this, as it ignores obstacles without a positive width.
Rect positive(Rect r) {
    if (r.w < 0) r = {r.x + r.w, r.y, -r.w, r.h};
    if (r.h < 0) r = {r.x, r.y + r.h, r.w, -r.h};
    return r;
}

}  // namespace

// Side of the visible window in picture pixels. Values other than 1 and 2 fall back to the closest
// view of 80, which is 160 m across.
std::uint32_t window_pixels(std::uint8_t zoom) { return zoom == 1 ? 160 : zoom == 2 ? 320 : 80; }
std::uint32_t span_metres(std::uint8_t zoom) { return 2 * window_pixels(zoom); }

// Classifies the pixels in passes, then colours them. The order decides what shows: land replaces
// water, trees replace bare land, and structures replace whatever is there.
NearPicture NearPicture::draw(std::span<const qm_render::scene::TileData> tiles, double x, double z, const map::Palette& palette) {
    NearPicture p;
    p.x = x;
    p.z = z;
    std::vector<std::uint8_t> cls(std::size_t{kPictureSide} * kPictureSide, kWaterClass);
    const auto at = [&](int c, int r) -> std::uint8_t& { return cls[static_cast<std::size_t>(r) * kPictureSide + c]; };

    std::vector<const qm_render::scene::TileData*> picked;
    for (const auto& t : tiles) {
        const double x0 = 512.0 * t.x;
        const double z0 = 512.0 * t.z;
        // Strict on each side, so a tile that merely touches the picture's edge is left out. A NaN
        // position picks no tile and leaves the picture all water.
        if (x0 < x + 512 && x0 + 512 > x - 512 && z0 < z + 512 && z0 + 512 > z - 512) picked.push_back(&t);
    }
    for (const auto* t : picked) {
        const double x0 = 512.0 * t->x;
        const double z0 = 512.0 * t->z;
        const auto [c0, c1] = columns(p, x0, x0 + 512);
        const auto [r0, r1] = rows(p, z0, z0 + 512);
        const auto& water = t->server.water;
        for (int r = r0; r <= r1; ++r) {
            const double pz = centre_z(p, r);
            // Rows leave out the low edge and take the high one, and columns do the opposite, so a
            // pixel centre on the border of two tiles belongs to one of them.
            if (!(z0 < pz && pz <= z0 + 512)) continue;
            for (int c = c0; c <= c1; ++c) {
                const double px = centre_x(p, c);
                if (!(x0 <= px && px < x0 + 512)) continue;
                if (!water) {
                    at(c, r) = kGround;
                    continue;
                }
                // The water grid has cells of 4 m, 128 to a side. A pixel centre exactly on the
                // tile's high z edge gives 512 / 4 = 128, which the cap brings back to the last
                // row.
                const auto mr = static_cast<std::uint32_t>(std::min(std::floor((pz - z0) / 4), 127.0));
                const auto mc = static_cast<std::uint32_t>(std::min(std::floor((px - x0) / 4), 127.0));
                // A set cell is water and keeps the class the grid started with.
                if (!water->cells.get(mc, mr)) at(c, r) = kGround;
            }
        }
    }
    // Starts after the land of all picked tiles is in place, so a tree near a border can also
    // cover ground of the neighbouring tile.
    for (const auto* t : picked) {
        const double x0 = 512.0 * t->x;
        const double z0 = 512.0 * t->z;
        for (const fmt::plant::Site& site : t->client.sites[0].sites) {
            const float radius = tree_radius(site.state.stage());
            if (radius == 0) continue;
            // Site positions are relative to the tile's corner, whereas the prism corners below
            // are used as world positions without an offset.
            const double sx = x0 + site.x;
            const double sz = z0 + site.z;
            const double rr = static_cast<double>(radius) * radius;
            const auto [c0, c1] = columns(p, sx - radius, sx + radius);
            const auto [r0, r1] = rows(p, sz - radius, sz + radius);
            for (int r = r0; r <= r1; ++r) {
                for (int c = c0; c <= c1; ++c) {
                    const double dx = centre_x(p, c) - sx;
                    const double dz = centre_z(p, r) - sz;
                    // Needing bare ground keeps trees off water and off structures painted by an
                    // earlier tile.
                    if (dx * dx + dz * dz <= rr && at(c, r) == kGround) at(c, r) = kTrees;
                }
            }
        }
        for (const fmt::tile::Prism& prism : t->server.prisms) {
            // Colliders that stay out of the tile mesh (water volumes, climb
            // surfaces) are no structures.
            if (prism.vertex_count < 3 || prism.kind != fmt::tile::ColliderKind::solid) continue;
            // At most the first eight corners are read, whatever the count says.
            const std::size_t n = std::min<std::size_t>(prism.vertex_count, 8);
            double lo_x = prism.vertices[0].x, hi_x = lo_x, lo_z = prism.vertices[0].z, hi_z = lo_z;
            for (std::size_t k = 1; k < n; ++k) {
                lo_x = std::min<double>(lo_x, prism.vertices[k].x);
                hi_x = std::max<double>(hi_x, prism.vertices[k].x);
                lo_z = std::min<double>(lo_z, prism.vertices[k].z);
                hi_z = std::max<double>(hi_z, prism.vertices[k].z);
            }
            if (!std::isfinite(lo_x) || !std::isfinite(hi_x) || !std::isfinite(lo_z) || !std::isfinite(hi_z)) continue;
            const auto [c0, c1] = columns(p, lo_x, hi_x);
            const auto [r0, r1] = rows(p, lo_z, hi_z);
            for (int r = r0; r <= r1; ++r) {
                const auto pz = static_cast<float>(centre_z(p, r));
                for (int c = c0; c <= c1; ++c) {
                    const auto px = static_cast<float>(centre_x(p, c));
                    // Counts how often a ray towards larger x crosses the outline; an odd count
                    // means inside. For a square from 0 to 10 and the point 5, 5, the sides at x 0
                    // and x 10 both span z 5 but only the one at 10 lies beyond the point, so `in`
                    // flips once.
                    bool in = false;
                    // Starting from the last corner closes the outline.
                    const fmt::tile::Vec2* prev = &prism.vertices[n - 1];
                    for (std::size_t k = 0; k < n; ++k) {
                        const fmt::tile::Vec2& cur = prism.vertices[k];
                        // Passing this test means that the two z values differ, so the division
                        // below cannot be by zero.
                        if ((cur.z > pz) != (prev->z > pz)) {
                            const float cross = cur.x + (pz - cur.z) * (prev->x - cur.x) / (prev->z - cur.z);
                            if (cross > px) in = !in;
                        }
                        prev = &cur;
                    }
                    // No check of the old class, so a structure over water covers it.
                    if (in) at(c, r) = kStructure;
                }
            }
        }
    }

    // Fills the alpha bytes with 255 as well; the loop below writes just the three colour bytes.
    p.pixels.assign(std::size_t{kPictureSide} * kPictureSide * 4, 255);
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            const std::uint8_t k = at(c, r);
            map::Rgb colour = palette[map::kWater];
            if (k == kStructure) {
                colour = palette[map::kStructure];
            } else if (k == kGround || k == kTrees) {
                // Land or trees with water directly left, right, above or below count as shore;
                // diagonals do not, and neither does the world beyond the picture's edge. The test
                // reads the classes, not the colours, so the painting order does not matter.
                const bool shore = (c > 0 && at(c - 1, r) == kWaterClass) || (c + 1 < kSide && at(c + 1, r) == kWaterClass) ||
                                   (r > 0 && at(c, r - 1) == kWaterClass) || (r + 1 < kSide && at(c, r + 1) == kWaterClass);
                // Trees take the high land colour, as the classes here hold no height.
                colour = shore ? palette[map::kShore] : palette[k == kGround ? map::kLowLand : map::kHighLand];
            }
            const std::size_t i = (static_cast<std::size_t>(r) * kPictureSide + c) * 4;
            p.pixels[i] = colour.r;
            p.pixels[i + 1] = colour.g;
            p.pixels[i + 2] = colour.b;
        }
    }
    return p;
}

// Fits the card into one column, starting at `top`, and shrinks the map if needed. Width and key
// grow with the text scale but do not shrink below scale 1; at unit 1 the card is 210 wide at
// scale 1 and 306 at 1.5.
std::optional<MiniLayout> MiniLayout::fit_at(float x, float top, Rect anchor, Rect area, std::span<const Rect> obstacles, float u,
                                             float t) {
    const float g = std::isnan(t) ? 1.0f : std::max(t, 1.0f);
    const float W = 18 * u + std::max(176 * u, 192 * u * g);
    // The outer max wins, so in an area narrower than the card the left edges line up.
    x = std::max(std::min(x, area.x + area.w - W), area.x);
    float bottom = area.y + area.h;
    const auto take = [&](const Rect& r) {
        if (!(r.w > 0)) return;
        if (!(x < r.x + r.w + 8 * u && r.x < x + W + 8 * u)) return;
        // An obstacle that starts within 96 units of the current top pushes the top below it; a
        // lower one limits the bottom. As top moves, the order counts: at unit 1 from top 0, one
        // at y 50 with height 40 moves top to 98, after which one at y 150 pushes it too, but
        // taken first that one would have set bottom to 142.
        if (r.y < top + 96 * u) {
            top = std::max(top, r.y + r.h + 8 * u);
        } else {
            bottom = std::min(bottom, r.y - 8 * u);
        }
    };
    for (const Rect& r : obstacles) take(r);
    take(anchor);
    // All of the card's height except the map: 102 at unit and text scale 1. A free height of 278
    // then allows the full map of 176, and less than 198 allows no card. The frame's height below
    // must add up to the same parts.
    const float lower = 32 * u * g + (8 * u + 36 * u * t) + 18 * u + 8 * u;
    const float side = std::min(176 * u, (bottom - top) - lower);
    if (!(side >= 96 * u)) return std::nullopt;
    MiniLayout out;
    out.frame = {x, top, W, side + 32 * u * g + 8 * u + 36 * u * t + 18 * u + 8 * u};
    out.map = {x + (W - side) / 2, top + 9 * u, side, side};
    // Hangs under the map at the right, 9 units in from the frame. The text block starts 4 units
    // below it.
    out.key = {x + W - 9 * u - 72 * u * g, top + 9 * u + side + 8 * u, 72 * u * g, 32 * u * g};
    out.text = {x + 9 * u, out.key.y + 32 * u * g + 4 * u, W - 18 * u, 4 * u + 36 * u * t};
    return out;
}

// Tries the preferred column first, then the area's right edge, then its left, and returns the
// first that fits. The anchor is passed on as an obstacle too, so the card cannot cover it.
std::optional<MiniLayout> MiniLayout::glance(Rect anchor, bool beside, Rect area, std::span<const Rect> obstacles, float u,
                                             float t) {
    const float g = std::isnan(t) ? 1.0f : std::max(t, 1.0f);
    const float W = 18 * u + std::max(176 * u, 192 * u * g);
    float top = 0;
    float left = 0;
    if (beside) {
        top = area.y;
        // The card goes on the side of the anchor that faces the middle of the area, 8 units away.
        // With an area from 0 to 1920, an anchor at 20 that is 200 wide gives a left edge of 228.
        left = anchor.x + anchor.w / 2 < area.x + area.w / 2 ? anchor.x + anchor.w + 8 * u : anchor.x - 8 * u - W;
    } else {
        // Under a strip across the top the card would hang in the middle of
        // the view, over the character: it takes the top right corner
        // instead, below whatever the corner holds.
        top = area.y;
        left = area.x + area.w - W;
    }
    if (W > area.w) return std::nullopt;
    if (auto at = fit_at(left, top, anchor, area, obstacles, u, t)) return at;
    if (auto at = fit_at(area.x + area.w - W, top, anchor, area, obstacles, u, t)) return at;
    return fit_at(area.x, top, anchor, area, obstacles, u, t);
}

// Later entries are pushed after the ones they should cover: frame, focus rings, map window,
// markers, player, north badge, then the key row.
void draw(FrontFrame& f, const MiniLayout& l, const MiniInput& in) {
    const Theme& th = theme(in.day);
    const float u = in.unit;
    const float t = in.text_scale;
    const Rect m = l.map;
    f.panels.push_back(panel(l.frame, 12 * u, th.glass, th.panel_edge, u));
    const Color clear{0, 0, 0, 0};
    if (in.map_focused) f.panels.push_back(panel({m.x - 4 * u, m.y - 4 * u, m.w + 8 * u, m.h + 8 * u}, 10 * u, clear, th.accent, 2 * u));
    if (in.key_focused) {
        const Rect k = l.key;
        f.panels.push_back(panel({k.x - 4 * u, k.y - 4 * u, k.w + 8 * u, k.h + 8 * u}, 10 * u, clear, th.accent, 2 * u));
    }
    const float line = 18 * u * t;
    // Without a rotation the map stays north up.
    const float a = in.rotation.value_or(0);
    const float cx = m.x + m.w / 2;
    const float cy = m.y + m.h / 2;
    if (in.picture == nullptr) {
        f.panels.push_back(panel(m, 8 * u, in.day ? rgb8(106, 121, 103, 72.0f / 255.0f) : rgb8(27, 36, 31), th.panel_edge, u));
        text(f, strings::text("map_reading"), {m.x, m.y + m.h / 2 - 9 * u * t, m.w, line}, 13 * u * t, line, FontWeight::Regular,
             th.text_soft, 1);
    } else {
        const NearPicture& pic = *in.picture;
        const auto S = static_cast<float>(window_pixels(in.zoom));
        Panel window = panel(m, 8 * u, in.day ? rgb8(169, 200, 216) : rgb8(20, 36, 54), th.panel_edge, u);
        // Finds the window's corner in the sheet: the player's offset from the picture's centre at
        // 2 m a pixel, plus 256 for the centre, less half the window. With the sheet at 0 and zoom
        // 0, a player 20 m east of the centre gives 10 + 256 - 40 = 226.
        const float ox = static_cast<float>(in.sheet[0] + (in.player_x - pic.x) / 2 + 256) - S / 2;
        const float oy = static_cast<float>(in.sheet[1] + (pic.z - in.player_z) / 2 + 256) - S / 2;
        window.picture = Panel::Picture{{ox, oy, S, S}, -a, 1};
        f.panels.push_back(window);

        const float s = m.w / static_cast<float>(span_metres(in.zoom));
        const float ca = qm_core::math::cosf(a);
        const float sa = qm_core::math::sinf(a);
        for (const MiniMarker& mk : in.markers) {
            const float dx = s * static_cast<float>(mk.x - in.player_x);
            const float dz = s * static_cast<float>(in.player_z - mk.z);
            // Turns the offset by the map's rotation; dz was taken as player minus marker because
            // screen y grows downwards. A marker due north lands at -sa, -ca times its distance,
            // the same direction as the north badge below, so both formulas must change together.
            const float X = cx + ca * dx + sa * dz;
            const float Y = cy - sa * dx + ca * dz;
            // Markers near or beyond the edge are dropped, not pulled in. The disc's radius of
            // 10.5 leaves 12 units to the edge.
            if (!(m.x + 22.5f * u <= X && X < m.right() - 22.5f * u && m.y + 22.5f * u <= Y && Y < m.bottom() - 22.5f * u)) continue;
            f.panels.push_back(panel({X - 10.5f * u, Y - 10.5f * u, 21 * u, 21 * u}, 10.5f * u, th.raised, th.text, 1.5f * u));
            f.hud_icons.push_back({X - 6.5f * u, Y - 6.5f * u, 13 * u, th.text, 0, mk.icon});
        }
        f.panels.push_back(panel({cx - 10.5f * u, cy - 10.5f * u, 21 * u, 21 * u}, 10.5f * u, th.text, th.panel, 1.5f * u));
        // Subtracting the rotation keeps the arrow right against the turned map.
        f.hud_icons.push_back({cx - 6.5f * u, cy - 6.5f * u, 13 * u, th.panel, in.facing - a, 16});

        // The badge travels on a circle. With a half side of 9 it keeps 4 units from the edge
        // where it comes closest.
        const float r = m.w / 2 - 13 * u;
        const float bx = cx - r * sa;
        const float by = cy - r * ca;
        const Rect badge{bx - 9 * u, by - 9 * u, 18 * u, 18 * u};
        f.panels.push_back(panel(badge, 4 * u, th.glass, th.panel_edge, u));
        // The badge has a fixed size, so its letter may shrink with the text scale but not grow.
        const float mm = std::min(t, 1.0f);
        text(f, strings::text("map_north"), {badge.x, by - 8 * u * mm, 18 * u, 16 * u * mm}, 12 * u * mm, 16 * u * mm,
             FontWeight::SemiBold, th.text, 1);
        if (in.pointer && inside(m, (*in.pointer)[0], (*in.pointer)[1])) {
            f.panels.push_back(panel(m, 8 * u, th.text.with_alpha(in.pressed ? 0.16f : 0.06f), clear, 0));
        }
    }

    const Rect k = l.key;
    const float ty = k.y + (k.h - line) / 2;
    // The space left of the key shows one thing: the reconnecting notice before the map key, and
    // the bare title when there is neither.
    if (in.reconnecting) {
        const float s = 18 * u * t;
        f.hud_icons.push_back({l.frame.x + 9 * u, ty, s, th.quiet, 0, 44});
        const float x = l.frame.x + 9 * u + s + 4 * u;
        text(f, strings::text("hud_reconnecting"), {x, ty, k.x - x, line}, 13 * u * t, line, FontWeight::Medium, th.quiet, 0);
    } else if (in.map_key) {
        const float w = 10 * u + qm_render::front::text::text_width(*in.map_key, FontWeight::Regular, 12 * u * t, 0);
        const Rect cap{l.frame.x + 9 * u, k.y + 4 * u, w, k.h - 8 * u};
        f.panels.push_back(panel(cap, 4 * u, th.raised, th.edge, u));
        text(f, *in.map_key, {cap.x, ty, cap.w, line}, 13 * u * t, line, FontWeight::Regular, th.text, 1);
        const float x = cap.right() + 6 * u;
        text(f, strings::text("map_title"), {x, ty, k.x - x, line}, 13 * u * t, line, FontWeight::Regular, th.text_soft, 0);
    } else {
        const float x = l.frame.x + 9 * u;
        text(f, strings::text("map_title"), {x, ty, k.x - x, line}, 13 * u * t, line, FontWeight::Regular, th.text_soft, 0);
    }

    const bool over_key = in.pointer && inside(k, (*in.pointer)[0], (*in.pointer)[1]);
    f.panels.push_back(panel(k, k.h / 2, in.pressed && over_key ? th.panel_edge : th.raised, over_key ? th.text : th.panel_edge, u));
    if (in.zoom_key) {
        // On a key 72 wide the cap runs from 4 to 46 and the icon from 50 to 66, so they stay 4
        // units apart.
        const Rect cap{k.x + 4 * u, k.y + 4 * u, std::max(k.w - 30 * u, 16 * u), k.h - 8 * u};
        f.panels.push_back(panel(cap, 4 * u, th.raised, th.edge, u));
        text(f, *in.zoom_key, {cap.x, ty, cap.w, line}, 13 * u * t, line, FontWeight::Regular, th.text, 1);
        f.hud_icons.push_back({k.x + k.w - 22 * u, k.y + (k.h - 16 * u) / 2, 16 * u, th.text, 0, 23});
    } else {
        text(f, strings::format("minimap_metres", {{"metres", std::to_string(span_metres(in.zoom))}}), {k.x, ty, k.w, line},
             13 * u * t, line, FontWeight::Regular, th.text, 1);
    }
}

// The part of the view kept free for the character, taken from the height so that a wider window
// does not widen it. At 1920 by 1080 it starts at 798, 453.6 and measures 324 by 345.6.
Rect character_place(float width, float height) {
    return {width / 2 - 0.15f * height, 0.42f * height, 0.3f * height, 0.32f * height};
}

std::optional<MiniLayout> glance_frame(FrontFrame& frame, const hud::layout::Layout& layout, const Glance& glance,
                                       const MiniInput& in) {
    // A closed chat's faded lines are the newest lines the player reads: the
    // card keeps off them as off the chat row under them.
    std::vector<Rect> obstacles{layout.vital, layout.chat, layout.ghost};
    if (layout.screen == hud::layout::kDesktop) {
        obstacles.push_back(character_place(layout.corners.width, layout.corners.height));
    }
    // The cast bar takes the top of the prompt's place, above the prompt as
    // measured: the card keeps clear of it as of the prompt. A controller's
    // Interface button holds the corner under the card's column and rises
    // with a chat box lifted over the bar: the card keeps clear of it too,
    // last, once the parts along the top have pushed the card's top down.
    for (const std::optional<Rect>* r : {&layout.prompt, &layout.cast, &layout.dock, &layout.menu, &layout.rail,
                                         &layout.jump, &layout.roll, &layout.hint}) {
        if (*r) obstacles.push_back(**r);
    }
    const Rect instrument = positive(layout.compass.instrument_rect());
    const Rect lobe = positive(layout.compass.lobe_rect());
    // An odd anchor puts the card next to the instrument; an even one makes the instrument and
    // lobe together the thing to avoid.
    const bool beside = layout.compass.anchor % 2 == 1;
    const Rect anchor = beside ? instrument : bounding(instrument, lobe);
    const float u = layout.unit;
    const float t = layout.text_scale;
    const auto placed = MiniLayout::glance(anchor, beside, layout.band, obstacles, u, t);
    if (!placed) return std::nullopt;
    // draw must use the unit and text scale that the placement was computed with, so those in `in`
    // are replaced.
    MiniInput scaled = in;
    scaled.unit = u;
    scaled.text_scale = t;
    draw(frame, *placed, scaled);
    // Mode 3 leaves the two lines out, though the card keeps their space.
    if (glance.mode != 3) {
        static constexpr const char* kWeather[5] = {"hud_weather_clear", "hud_weather_cloudy", "hud_weather_rain",
                                                    "hud_weather_snow", "hud_weather_wind"};
        const std::string day = std::to_string(glance.day);
        const std::string steps = std::to_string(std::min<std::uint8_t>(glance.moonlight, 4));
        const std::string lines[2] = {
            strings::format("hud_season_day", {{"season", glance.season}, {"day", day}}),
            strings::format("hud_glance_sky", {{"weather", strings::text(kWeather[std::min<std::uint8_t>(glance.weather, 4)])},
                                               {"steps", steps}})};
        const Theme& th = theme(in.day);
        const float line = 18 * u * t;
        for (int i = 0; i < 2; ++i) {
            text(frame, lines[i], {placed->text.x, placed->text.y + static_cast<float>(i) * line, placed->text.w, line}, 13 * u * t, line,
                 FontWeight::Regular, th.text_soft, 1);
        }
    }
    return placed;
}

// Gives true when a new picture was painted and uploaded. A small move under the same theme keeps
// the old one, and draw makes up the difference by shifting its window.
bool KeptPicture::refresh(std::span<const qm_render::scene::TileData> tiles, double x, double z, bool day_theme,
                          const map::UploadPicture& upload) {
    if (!upload) return false;
    // A position that is no number is never near: the picture is painted anew.
    const bool current = picture && day == day_theme && std::fabs(x - picture->x) <= kRepaintMetres &&
                         std::fabs(z - picture->z) <= kRepaintMetres;
    if (current) return false;
    NearPicture painted = NearPicture::draw(tiles, x, z, map::palette(day_theme));
    // A failed upload leaves the kept picture and its theme untouched, so they still describe what
    // was last uploaded and a later call tries again.
    if (!upload(kSheetOrigin[0], kSheetOrigin[1], kPictureSide, kPictureSide, painted.pixels)) return false;
    picture = std::move(painted);
    day = day_theme;
    return true;
}

std::vector<MiniMarker> markers_of(std::span<const map::MapMarker> markers) {
    std::vector<MiniMarker> out;
    out.reserve(markers.size());
    // The map's y becomes z here.
    for (const map::MapMarker& m : markers) out.push_back({m.x, m.y, m.icon});
    return out;
}

}  // namespace qm_client::minimap
