#include "qm_client/hud/layout.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "qm_client/hud/parts/place.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::hud::layout {
namespace {

using parts::nearest_free;

float nonneg(float v) { return v > 0 ? v : 0.0f; }

// The margin one edge needs, given the other edge's margin `m`, to keep the
// inner corner at least `c` inside a corner arc of radius `r`; rounded up to
// whole units.
float corner_margin(float r, float m, float c, float u) {
    float need = 0;
    if (m >= r) {
        need = 0;
    } else if (m < c) {
        need = r;
    } else {
        need = r - std::sqrt((r - c) * (r - c) - (r - m) * (r - m));
    }
    return std::ceil(need / u) * u;
}

// The same span without the rounding, as the corner clearing uses it.
float corner_span(float r, float m, float c) {
    if (m >= r) return 0;
    if (m < c) return r;
    return r - std::sqrt((r - c) * (r - c) - (r - m) * (r - m));
}

Rect bounding(Rect a, Rect b) {
    const float x = std::min(a.x, b.x);
    const float y = std::min(a.y, b.y);
    return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

Rect grown(Rect r, float by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

bool column_overlap(Rect a, Rect b) { return a.x < b.right() && a.right() > b.x; }

// Moves a rectangle that reaches into `obstacle` (grown by g) below it when
// the obstacle is no taller than wide, else beside it on its right when the
// obstacle sits in the window's left half.
void step_aside(Rect& r, Rect obstacle, float g, float half_width, float band_right, bool shorten) {
    if (!r.overlaps(grown(obstacle, g))) return;
    if (obstacle.h <= obstacle.w) {
        const float bottom = r.bottom();
        r.y = obstacle.bottom() + g;
        if (shorten) r.h = nonneg(bottom - r.y);
    } else if (obstacle.x + obstacle.w / 2 < half_width) {
        r.x = obstacle.right() + g;
        r.w = std::min(r.w, std::max(band_right - r.x, 1.0f));
    }
}

int whole_positions(float v) {
    if (!(v >= 0)) return 0;
    return static_cast<int>(std::floor(std::min(v, 1000.0f)));
}

}  // namespace

SafeFrame LayoutInput::frame() const {
    const float u = std::max(unit, 0.01f);
    const float c = 8 * u;
    SafeFrame f;
    f.corners.width = window.w;
    f.corners.height = window.h;
    f.corners.clearance = c;
    if (screen == kTelevision) {
        f.top = 60 * u;
        f.right = 80 * u;
        f.bottom = 60 * u;
        f.left = 80 * u;
        return f;
    }
    if (screen != kPhone) {
        f.top = f.right = f.bottom = f.left = 28 * u;
        return f;
    }
    f.corners.radii = radii;
    const auto [tl, tr, br, bl] = radii;
    if (window.w < window.h) {
        f.left = std::max(insets[3], 22 * u);
        f.right = std::max(insets[1], 22 * u);
        f.top = std::max({insets[0] + 8 * u, corner_margin(tl, f.left, c, u), corner_margin(tr, f.right, c, u)});
        f.bottom =
            std::max({insets[2] + 8 * u, corner_margin(bl, f.left, c, u), corner_margin(br, f.right, c, u)});
    } else {
        f.top = std::max(insets[0], 12 * u);
        f.bottom = insets[2];
        f.left = std::max({insets[3], corner_margin(tl, f.top, c, u), corner_margin(bl, f.bottom, c, u)});
        f.right = std::max({insets[1], corner_margin(tr, f.top, c, u), corner_margin(br, f.bottom, c, u)});
    }
    return f;
}

Rect Corners::clear(Rect rect) const {
    const Rect in = rect;
    const float c = clearance;
    // Gaps of each corner to its two window edges, from the rectangle as
    // passed in, and the inward direction of each axis.
    const float left = nonneg(in.x);
    const float right = nonneg(width - in.right());
    const float top = nonneg(in.y);
    const float bottom = nonneg(height - in.bottom());
    struct Corner {
        float gx, gy, sx, sy;
    };
    const Corner corners[4] = {{left, top, 1, 1}, {right, top, -1, 1}, {right, bottom, -1, -1}, {left, bottom, 1, -1}};
    for (int i = 0; i < 4; ++i) {
        const float r = radii[static_cast<std::size_t>(i)];
        const Corner& k = corners[i];
        if (!(k.gx < r && k.gy < r)) continue;
        if (!(std::hypot(r - k.gx, r - k.gy) > r - c)) continue;
        const float dx = std::ceil(corner_span(r, k.gy, c) - k.gx);
        const float dy = std::ceil(corner_span(r, k.gx, c) - k.gy);
        if (dx <= dy) {
            rect.x += k.sx * dx;
        } else {
            rect.y += k.sy * dy;
        }
    }
    return rect;
}

Kept Layout::keep() const {
    Kept kept;
    kept.corners = corners;
    auto add = [&](const Rect& r) {
        if (r.w > 0 && r.h > 0) kept.rects.push_back(r);
    };
    add(vital);
    add(compass_box);
    add(chat);
    add(ghost);
    for (const std::optional<Rect>* r : {&prompt, &dock, &hint, &menu, &rail, &jump, &roll, &tier_tab, &cast}) {
        if (*r) add(**r);
    }
    return kept;
}

Kept Layout::keep_clear(const std::optional<Rect>& glance) const {
    Kept kept = keep();
    for (const Rect& r : {compass.instrument_rect(), compass.lobe_rect(), glance.value_or(Rect{})}) {
        if (r.w > 0 && r.h > 0) kept.rects.push_back(r);
    }
    return kept;
}

namespace {

// What every step reads: the window, the clamped scales, the HUD unit and
// gap, and the kinds of screen, input and chat.
struct Units {
    float W = 0;
    float H = 0;
    float u = 1;    // pixels per layout unit, at least 0.01
    float ts = 1;   // the text scale, clamped
    float hu0 = 1;  // the unit times the clamped HUD scale
    float hu = 1;   // the HUD unit: hu0, and 1.75 times it on a television
    float g = 8;    // the gap between parts
    bool tv = false;
    bool phone = false;
    bool desktop = true;
    bool touch = false;
    bool keyboard = true;
    bool gamepad = false;
    bool remote = false;
    bool portrait = false;
    bool open = false;
    bool pinned = false;
    bool tall = false;
    bool stacked = false;
    // A phone, or a television at a large text scale: the chat box, when up,
    // takes the bar's place.
    bool compact = false;
    bool chat_shown = false;  // open or pinned
};

Units units_of(const LayoutInput& in) {
    Units k;
    k.W = in.window.w;
    k.H = in.window.h;
    k.u = std::max(in.unit, 0.01f);
    k.ts = std::clamp(std::isnan(in.text_scale) ? 1.0f : in.text_scale, 0.75f, 2.0f);
    const float hs = std::clamp(std::isnan(in.hud_scale) ? 1.0f : in.hud_scale, 0.75f, 1.5f);
    k.tv = in.screen == kTelevision;
    k.phone = in.screen == kPhone;
    k.desktop = !k.tv && !k.phone;
    k.hu0 = k.u * hs;
    k.hu = k.tv ? k.hu0 * 1.75f : k.hu0;
    k.g = 8 * k.hu;
    k.touch = in.input == kTouch;
    k.keyboard = in.input == kKeyboardMouse;
    k.gamepad = in.input == kGamepad;
    k.remote = in.input == kRemote;
    k.portrait = k.W < k.H;
    k.open = (in.chat_open & 1) != 0;
    k.pinned = (in.chat_pinned & 1) != 0;
    k.tall = (in.chat_tall & 1) != 0;
    k.stacked = (in.dock_stacked & 1) != 0;
    k.compact = k.phone || (k.tv && k.ts >= 1.5f);
    k.chat_shown = k.open || k.pinned;
    return k;
}

Rect safe_rect(const SafeFrame& sf, const Units& k) {
    return {sf.left, sf.top, nonneg(k.W - sf.left - sf.right), nonneg(k.H - sf.top - sf.bottom)};
}

// The laid-out compass's rectangles and the band of the safe area it leaves.
struct CompassRoom {
    Rect instrument;
    Rect lobe;
    Rect united;  // the bounding box of instrument and lobe
    // Present when the compass stands in a column of its own beside the band.
    std::optional<Rect> box;
    Rect band;
};

CompassRoom place_compass_and_band(const compass::Compass& laid, const Units& k, Rect safe) {
    CompassRoom c;
    c.instrument = laid.instrument_rect();
    c.lobe = laid.lobe_rect();
    c.united = bounding(c.instrument, c.lobe);
    if (laid.anchor == compass::kIslandColumn) c.box = c.united;
    if (laid.anchor == compass::kPunchColumn) c.box = c.instrument;
    float band_x = safe.x;
    float band_right = safe.right();
    if (c.box) {
        if (c.box->x + c.box->w / 2 >= k.W / 2) {
            band_right = std::min(safe.right(), c.box->x - k.g);
        } else {
            band_x = std::max(safe.x, c.box->right() + k.g);
        }
    }
    c.band = {band_x, safe.y, std::max(band_right - band_x, 1.0f), safe.h};
    return c;
}

Rect place_vital(const LayoutInput& in, const Units& k, Rect safe, Rect band, Rect compass_union) {
    const float w = std::min(nonneg(in.vital_width.value_or(192 * k.ts * k.hu)), band.w);
    const float h = nonneg(in.vital_height.value_or(0));
    Rect vital{band.x, safe.y, w, h};
    step_aside(vital, compass_union, k.g, k.W / 2, band.right(), false);
    return vital;
}

// The lowest edge used at the top; the prompt never rises above it.
float top_stack_bottom(const CompassRoom& c, Rect safe, Rect vital, float H) {
    if (!c.box) return std::max(vital.bottom(), c.united.bottom());
    float top = std::max(safe.y, vital.bottom());
    const bool lobe_in_band = column_overlap(c.lobe, c.band);
    if (lobe_in_band && c.lobe.y + c.lobe.h / 2 < H / 2) top = std::max(top, c.lobe.bottom());
    return top;
}

// Sizes several parts share, with the measured ones or their defaults.
struct Sizes {
    float tm = 0;  // the touch minimum
    float row = 0;
    float closed_chat = 0;
    float hint_width = 0;
    float line = 0;  // the chat input line
    float open_height = 0;
    float tb = 0;  // a touch button
    float jump_width = 0;
    float roll_width = 0;
    bool compact_touch_portrait = false;
};

Sizes common_sizes(const LayoutInput& in, const Units& k) {
    const float u = k.u, ts = k.ts, hu0 = k.hu0, hu = k.hu, g = k.g;
    Sizes z;
    z.tm = k.touch ? 44 * u : 0.0f;
    const float base = k.touch ? 44.0f : (k.tv ? 39.142857f : 40.0f);
    z.row = std::max({base * hu, (22 * ts + 18) * hu, z.tm});
    z.closed_chat = in.chat_width.value_or(ts * hu * (k.desktop && k.keyboard ? 174.0f : 129.0f));
    z.hint_width = in.hint_width.value_or(k.tv ? ts * hu * (k.gamepad ? 157.14285f : 128.0f) : ts * hu * 156.0f);
    z.line = std::max(k.touch ? 44 * u : 32 * hu, (20 * ts + 12) * hu);
    if (in.chat_height) {
        z.open_height = *in.chat_height;
    } else if (ts == 1.0f) {
        z.open_height = k.phone ? 208 * hu0 : (k.tv ? 182.85715f * 1.75f * hu0 : 184 * hu0);
    } else {
        z.open_height = (66 * ts + 28 + 26) * hu + 2 * z.line;
    }
    z.compact_touch_portrait = k.compact && k.touch && k.portrait;
    if (z.compact_touch_portrait && ts >= 1.5f) z.open_height += g + z.line;
    z.tb = std::max(44 * hu, z.tm);
    z.jump_width = in.jump_width.value_or(z.tb);
    z.roll_width = in.roll_width.value_or(z.tb);
    return z;
}

// The touch cluster's strip, placed only to learn how much width the prompt
// keeps beside it; absent when it would cover the vital block or the compass.
std::optional<Rect> place_touch_strip(const Units& k, Rect safe, Rect band, Rect vital, Rect compass_box,
                                      const CompassRoom& c) {
    if (!k.touch || (k.compact && k.chat_shown)) return std::nullopt;
    const float t = std::max(44 * k.u, 44 * k.hu);
    const float y = k.phone && k.portrait ? c.united.bottom() + k.g : safe.y;
    const Rect preferred{band.right() - t, y, t, 4 * t + k.g};
    const std::vector<Rect> obstacles{vital, compass_box, c.lobe};
    const Rect placed = nearest_free(preferred, band, obstacles, k.g);
    if (placed.overlaps(vital) || placed.overlaps(compass_box)) return std::nullopt;
    return placed;
}

float prompt_room_beside(const std::optional<Rect>& strip, Rect band, float g) {
    if (strip && strip->h > strip->w) return std::max(strip->x - g - band.x, 1.0f);
    return band.w;
}

Rect place_chat(const Units& k, const Sizes& z, Rect safe, Rect band, const std::optional<Rect>& box) {
    if (!k.chat_shown) return {band.x, safe.bottom() - z.row, std::min(z.closed_chat, band.w), z.row};
    const float g = k.g;
    const float chat_wide = k.phone ? band.w : std::min(380 * k.ts * k.hu, band.w);
    float h = 0;
    if (k.open) {
        h = (z.open_height + (k.gamepad || k.remote ? g + z.line : 0.0f)) * (k.tall ? 1.75f : 1.0f);
    } else {
        h = z.open_height * (k.tall ? 1.75f : 1.0f) - (g + z.line);
    }
    // A large text scale on a short screen asks for more than the safe
    // height; the box never reaches above the safe area.
    h = std::min(nonneg(h), safe.h);
    Rect chat{band.x, safe.bottom() - h, chat_wide, h};
    if (box) step_aside(chat, *box, g, k.W / 2, band.right(), true);
    return chat;
}

std::optional<Rect> place_hint(const Units& k, const Sizes& z, Rect safe, Rect band) {
    if (!k.gamepad && !k.remote) return std::nullopt;
    const float w = std::min(z.hint_width, band.w);
    const float h = k.tv && k.gamepad ? 40 * k.hu : z.row;
    return Rect{band.right() - w, safe.bottom() - h, w, h};
}

// The action bar's size and grid, before it is placed.
struct BarShape {
    Rect box;  // its width and height
    float s = 0;  // the slot size
    int columns = 0;
    int rows = 1;
    int cells = 0;
    bool eight = false;          // eight columns with the wider middle gap
    bool compact_touch = false;  // four slots and the tier and page cells
    bool with_more = false;      // ends with the cell that opens the extra slots
    // The short gamepad bar of a landscape phone, tier tabs at its left.
    bool phone_landscape_pad = false;
    // Kept right of a landscape phone's bar: the touch pair, or else the hint
    // panel that holds that corner.
    float phone_right_reserve = 0;
};

BarShape shape_action_bar(const Units& k, const Sizes& z, Rect band, const std::optional<Rect>& hint) {
    const float ts = k.ts, hu0 = k.hu0, hu = k.hu, g = k.g;
    BarShape b;
    b.s = std::max(48 * ts * hu, z.tm);
    b.phone_landscape_pad = k.phone && !k.portrait && k.gamepad;
    b.phone_right_reserve = k.touch ? g + z.jump_width + g + z.roll_width : hint ? hint->w + g : 0.0f;
    const float s = b.s;
    Rect& bar = b.box;
    if (k.gamepad) {
        if (b.phone_landscape_pad) {
            bar.w = (96 * ts + 235) * hu0;
            bar.h = (81 * ts + 26) * hu0;
        } else {
            bar.w = std::min((384 * ts + 26 + 64) * hu, band.w);
            bar.h = (102 * ts + 26) * hu;
        }
        b.columns = 8;
        b.cells = 8;
        b.eight = !b.phone_landscape_pad;
    } else if (k.desktop && k.keyboard) {
        b.rows = k.stacked ? 3 : 1;
        const float row_count = static_cast<float>(b.rows);
        bar.h = g * (row_count - 1) + hu0 * (48 * ts * row_count + 26);
        const float full = (384 * ts + 26 + 64) * hu;
        bar.w = std::min(full, band.w);
        if (full <= band.w) {
            b.columns = 8;
            b.eight = true;
        } else {
            const int n = whole_positions((g + bar.w - 26 * hu0) / (g + s));
            b.columns = std::min(std::max(n - 1, 1), 7);
            b.with_more = true;
        }
        b.cells = b.columns + (b.with_more ? 1 : 0);
    } else {
        float available = 0;
        if (k.phone && k.portrait) {
            available = band.w;
        } else if (k.phone) {
            available = band.w - std::min(z.closed_chat, band.w) - g - b.phone_right_reserve;
        } else {
            available = std::min(409.14285f * hu, band.w - z.hint_width - g);
        }
        const int n = whole_positions((g + available - 26 * hu) / (g + s));
        b.columns = n < 2 ? 1 : std::min(n - 1, 6);
        if (k.phone && k.touch && 4 * g + 26 * hu + 5 * s <= available + 0.01f) {
            b.compact_touch = true;
            b.columns = 4;
            b.rows = (5 * g + 26 * hu + 6 * s > available + 0.01f) || k.portrait ? 2 : 1;
            b.cells = b.rows == 2 ? 5 : 6;
        } else {
            b.with_more = true;
            b.cells = b.columns + 1;
        }
        bar.w = 26 * hu + s * static_cast<float>(b.cells) + g * static_cast<float>(b.cells - 1);
        if (k.phone && k.portrait) bar.w = band.w;
        bar.h = std::max(26 * hu + s * static_cast<float>(b.rows) + g * static_cast<float>(b.rows - 1), z.tm);
    }
    return b;
}

// A bar meeting the compass readout moves left of it while it stays right of
// `left_limit`, else above it.
void step_left_or_over(Rect& bar, Rect lobe, float left_limit, float g) {
    if (!bar.overlaps(lobe)) return;
    if (lobe.x - g - bar.w >= left_limit) {
        bar.x = lobe.x - g - bar.w;
    } else {
        bar.y = lobe.y - g - bar.h;
    }
}

// Places the bar at the bottom and moves the chat and the hint out of its way.
Rect place_action_bar(const LayoutInput& in, const Units& k, const Sizes& z, const BarShape& shape, Rect safe,
                      Rect band, Rect lobe, Rect& chat, std::optional<Rect>& hint) {
    const float ts = k.ts, hu0 = k.hu0, hu = k.hu, g = k.g;
    const float band_right = band.right();
    Rect bar = shape.box;
    bar.y = safe.bottom() - bar.h;
    bar.x = (k.W - bar.w) / 2;
    if (k.tv) {
        const float chat_column = band.x + std::min(380 * ts * hu, band.w);
        const float right_limit = hint ? hint->x : band_right;
        if (right_limit - chat_column >= bar.w + 2 * g) bar.x = chat_column + (right_limit - chat_column - bar.w) / 2;
    }
    if (shape.phone_landscape_pad) {
        const float prompt_guess = in.prompt_width.value_or(199 * ts * hu0);
        const float left_limit =
            band.x + g + std::max({std::min(z.hint_width, band.w), std::min(z.closed_chat, band.w), prompt_guess});
        bar.x = std::max(band_right - 127 * hu0 - bar.w, left_limit);
        bar.w = nonneg(std::min(bar.w, band_right - bar.x));
        step_left_or_over(bar, lobe, left_limit, g);
        if (hint) hint->x = band.x, hint->y = chat.y - 18 * hu - hint->h;
    } else if (k.phone && k.portrait) {
        bar.x = band.x;
        if (!k.chat_shown) chat.y = bar.y - g - z.row;
        if (hint) {
            if (chat.right() + g + hint->w <= band_right) {
                hint->x = chat.right() + g;
                hint->y = chat.y;
            } else {
                hint->x = band.x;
                hint->y = chat.y - g - hint->h;
            }
        }
    } else if (k.phone) {
        bar.x = (chat.right() + g + band_right - shape.phone_right_reserve - bar.w) / 2;
        // A compass readout in the bottom corner holds the bar's row too.
        step_left_or_over(bar, lobe, chat.right() + g, g);
    }
    if (bar.overlaps(chat)) {
        chat.y = bar.y - g - chat.h;
        // A tall chat lifted over the bar never rises above the safe top: it
        // gets shorter instead.
        if (chat.y < safe.y) {
            chat.h = nonneg(bar.y - g - safe.y);
            chat.y = safe.y;
        }
        if (hint) {
            hint->y = bar.y - g - hint->h;
            if (hint->overlaps(chat)) hint->y = chat.y - g - hint->h;
        }
    }
    return bar;
}

// Without a bar (a compact screen with the chat up) the wide chat box
// reaches the hint's corner: the hint goes above it.
// When there is no room above it the hint is left out rather than put
// off the screen.
void lift_hint_over_chat(std::optional<Rect>& hint, Rect chat, Rect safe, float g) {
    if (!hint || !hint->overlaps(chat)) return;
    hint->y = chat.y - g - hint->h;
    if (hint->y < safe.y) hint.reset();
}

// The hint's corner may still be held: by the bar when the bar is wide enough
// to reach under it with the chat down, by the compass readout on a short
// screen, or by the safe top once it was lifted over a tall chat. It moves to
// the nearest free place in the safe area, and is left out when none is free.
void keep_hint_clear(std::optional<Rect>& hint, std::span<const Rect> held, Rect safe, float g) {
    if (!hint) return;
    const auto meets = [&](const Rect& at) {
        return std::any_of(held.begin(), held.end(), [&](const Rect& r) { return r.w > 0 && r.h > 0 && at.overlaps(r); });
    };
    if (safe.contains(*hint, 0.01f) && !meets(*hint)) return;
    const Rect spot = nearest_free(*hint, safe, held, g);
    if (safe.contains(spot, 0.01f) && !meets(spot)) {
        hint = spot;
    } else {
        hint.reset();
    }
}

// A compass column reaching down into the chat's column keeps the chat's top
// below it.
void keep_chat_below_compass(Rect& chat, const std::optional<Rect>& box, float g) {
    if (!box || !column_overlap(chat, *box) || !(chat.y < box->bottom() + g)) return;
    const float bottom = chat.bottom();
    chat.y = box->bottom() + g;
    chat.h = nonneg(bottom - chat.y);
}

// What the prompt's place depends on beyond the units and sizes.
struct PromptBounds {
    Rect safe;
    Rect band;
    float width = 0;  // the prompt room
    float top_stack = 0;
    std::optional<Rect> strip;
    bool phone_landscape_pad = false;
    bool tier_tab_wanted = false;
};

// A portrait gamepad phone's prompt pushes the chat, the hint and the bar
// down, so it is placed before the bar's cells.
std::optional<Rect> place_prompt(const LayoutInput& in, const Units& k, const Sizes& z, const PromptBounds& room,
                                 Rect& chat, std::optional<Rect>& hint, std::optional<Rect>& dock) {
    if ((in.prompt_shown & 1) == 0) return std::nullopt;
    const float ts = k.ts, hu0 = k.hu0, hu = k.hu, g = k.g;
    const Rect safe = room.safe;
    const Rect band = room.band;
    float w = std::min({in.prompt_width.value_or(ts * hu * (k.touch ? 178.0f : 199.0f)), band.w, room.width});
    w = nonneg(w);
    float h = in.prompt_height.value_or(std::max((k.touch ? 44.0f : 40.0f) * hu, (22 * ts + 18) * hu));
    h = std::max(h, z.tm);
    Rect p{(k.W - w) / 2, 0, w, h};
    p.x = std::max(band.x, std::min(p.x, band.right() - w));
    float bottom = safe.bottom();
    if (room.phone_landscape_pad && dock) {
        p.x = band.x;
        bottom = (hint ? hint->y : chat.y) - 17 * hu;
    } else if (k.touch && !k.portrait && dock) {
        bottom = dock->y - g;
    } else {
        float limit = safe.bottom();
        bool limit_is_bar = false;
        if (dock && dock->y < limit) limit = dock->y, limit_is_bar = true;
        const bool chat_aside = k.chat_shown && !k.touch && chat.right() + g <= p.x;
        if (!chat_aside && chat.y < limit) limit = chat.y, limit_is_bar = false;
        if (hint && hint->y < limit) limit = hint->y, limit_is_bar = false;
        if (limit_is_bar && room.tier_tab_wanted) limit -= 2 * hu0 + 18 * ts * hu0;
        bottom = limit - g;
    }
    p.y = bottom - h;
    if ((in.prompt_centred & 1) != 0) {
        p.x = safe.x + (safe.w - w) / 2;
        p.y = safe.y + (safe.h - h) / 2;
        if (room.strip && p.overlaps(*room.strip)) p.x = room.strip->x - g - w;
    }
    if (p.y < room.top_stack + g) {
        const float push = room.top_stack + g - p.y;
        p.y = room.top_stack + g;
        if (k.phone && k.portrait && k.gamepad) {
            chat.y += push;
            if (hint) hint->y += push;
            if (dock) dock->y += push;
        }
    }
    return p;
}

// Fills the bar's cells (`slots`, `more`, `end_cell`, `fifth_cell`) and the
// gamepad's `tier_tabs` of `out`.
void place_cells_and_tier_tabs(Layout& out, const LayoutInput& in, const Units& k, const BarShape& shape, Rect bar) {
    const float ts = k.ts, hu = k.hu, g = k.g;
    const std::uint64_t tier = std::min<std::uint64_t>(in.tier, 2);
    const float inner = nonneg(bar.w - 26 * hu);
    const float tab_h = ts * (k.tv ? 18.0f : 16.0f) * hu;
    if (shape.phone_landscape_pad) {
        const float start = bar.x + (78 * ts + 21) * hu;
        const float cell = std::max(std::min(48 * ts * hu, (bar.right() - 13 * hu - start - 3 * g) / 4), 0.0f);
        const float y = bar.bottom() - 13 * hu - cell;
        for (std::uint64_t j = 0; j < 4; ++j) {
            out.slots.push_back({{start + static_cast<float>(j) * (g + cell), y, cell, cell}, tier * 8 + j});
        }
        for (int t = 0; t < 3; ++t) {
            out.tier_tabs.push_back(
                {bar.x + 13 * hu, bar.y + 13 * hu + static_cast<float>(t) * (tab_h + 4 * hu), 78 * ts * hu, tab_h});
        }
        return;
    }
    const float n = static_cast<float>(shape.cells);
    const float gaps = shape.eight ? 64 * hu : g * (n - 1);
    const float cell = std::min(shape.s, nonneg((inner - gaps) / n));
    const float first = bar.x + (bar.w - (gaps + cell * n)) / 2;
    const float bottom_y = bar.bottom() - 13 * hu - cell;
    auto at = [&](int position, int row_up) {
        float x = first + static_cast<float>(position) * (g + cell);
        if (shape.eight && position >= 4) x += 16 * hu - g;
        return Rect{x, bottom_y - static_cast<float>(row_up) * (g + cell), cell, cell};
    };
    if (shape.compact_touch && shape.rows == 2) {
        for (int j = 0; j < 4; ++j) out.slots.push_back({at(j, 1), tier * 8 + 4 + static_cast<std::uint64_t>(j)});
        for (int j = 0; j < 4; ++j) out.slots.push_back({at(j, 0), tier * 8 + static_cast<std::uint64_t>(j)});
        Rect end = at(4, 1);
        end.h = g + 2 * cell;
        out.end_cell = end;
    } else if (shape.compact_touch) {
        const std::uint64_t page = (in.bar_page & 1) != 0 ? 4 : 0;
        for (int j = 0; j < 4; ++j) out.slots.push_back({at(j, 0), tier * 8 + page + static_cast<std::uint64_t>(j)});
        out.fifth_cell = at(4, 0);
        out.end_cell = at(5, 0);
    } else {
        for (int r = 0; r < shape.rows; ++r) {
            // The stacked desktop bar shows every tier, base at the bottom.
            const std::uint64_t row_tier = shape.rows == 3 ? static_cast<std::uint64_t>(r) : tier;
            for (int j = 0; j < shape.columns; ++j) {
                out.slots.push_back({at(j, r), row_tier * 8 + static_cast<std::uint64_t>(j)});
            }
        }
        if (shape.with_more) out.more = at(shape.columns, 0);
    }
    if (k.gamepad) {
        const float active = std::min((32 * ts + 8) * hu, inner);
        const float other = nonneg((inner - active - g) / 2);
        float x = bar.x + 13 * hu;
        for (std::uint64_t t = 0; t < 3; ++t) {
            const float w = t == tier ? active : other;
            out.tier_tabs.push_back({x, bar.y + 13 * hu, w, tab_h});
            x += w + 4 * hu;
        }
    }
}

struct Pills {
    Rect roll;
    Rect jump;
};

// The keyboard's roll and jump pills right of the bar, both or neither.
std::optional<Pills> place_pills(const LayoutInput& in, const Units& k, const std::optional<Rect>& dock,
                                 float band_right) {
    if (!(k.desktop && k.keyboard && in.pill_widths && dock)) return std::nullopt;
    const float h = 28 * k.ts * k.hu0;
    const Rect bar = *dock;
    const Rect roll{bar.right() + k.g, bar.y + (bar.h - h) / 2, nonneg(in.pill_widths->first), h};
    const Rect jump{roll.right() + k.g, roll.y, nonneg(in.pill_widths->second), h};
    if (!(jump.right() <= band_right)) return std::nullopt;
    return Pills{roll, jump};
}

// Fills the controls inside the open or pinned chat box `c` (`expand`, `pin`,
// `chat_tabs`, `chat_list`, `new_lines`, and when open `picker`, `field`,
// `send`, `chat_keys`) of `out`.
void place_chat_controls(Layout& out, const LayoutInput& in, const Units& k, const Sizes& z, Rect c) {
    const float u = k.u, ts = k.ts, hu = k.hu, g = k.g, line = z.line;
    const float inner = nonneg(c.w - 24 * hu);
    const float b = std::min(line, std::max(k.touch ? 44 * u : 28 * hu, 0.75f * line));
    const float top = c.y + 12 * hu;
    out.expand = Rect{c.right() - 12 * hu - b, top, b, b};
    float tabs_w = inner - b - 8 * hu;
    if (!k.phone) {
        out.pin = Rect{out.expand->x - 4 * hu - b, top, b, b};
        tabs_w = inner - 2 * b - 4 * hu - 8 * hu;
    }
    tabs_w = nonneg(tabs_w);
    const bool one_tab =
        (ts >= 2 && k.compact && k.portrait) || tabs_w / 4 - 12 * hu < 12 * hu + in.tab_label.value_or(0);
    if (one_tab) {
        out.chat_tabs.push_back({c.x + 12 * hu, top, tabs_w, line});
    } else {
        const float w = nonneg((tabs_w - 12 * hu) / 4);
        for (int i = 0; i < 4; ++i) {
            out.chat_tabs.push_back({c.x + 12 * hu + static_cast<float>(i) * (w + 4 * hu), top, w, line});
        }
    }
    const float list_top = c.y + 8 * hu + line + 12 * hu;
    float list_bottom = c.bottom() - 12 * hu;
    if (k.open) {
        const float left = c.x + 12 * hu;
        const float right = c.right() - 12 * hu;
        const float field_y = c.bottom() - 12 * hu - line;
        float row_top = field_y;
        const float send_w = in.send_width.value_or(69 * hu);
        if (z.compact_touch_portrait && ts >= 1.5f) {
            // Picker and send take a row of their own above the field.
            const float y = field_y - g - line;
            const float picker_w = std::max(nonneg(inner - send_w - 8 * hu), b);
            out.picker = Rect{left, y, picker_w, line};
            out.send = Rect{right - send_w, y, send_w, line};
            out.field = Rect{left, field_y, inner, line};
            row_top = y;
        } else {
            float picker_w = std::min(in.picker_width.value_or(80 * ts * hu), 0.4f * inner);
            if (k.touch) picker_w = std::max(picker_w, b);
            out.picker = Rect{left, field_y, picker_w, line};
            const float field_x = left + picker_w + 8 * hu;
            float field_right = right;
            if (k.touch) {
                out.send = Rect{right - send_w, field_y, send_w, line};
                field_right = out.send->x - 8 * hu;
            }
            out.field = Rect{field_x, field_y, nonneg(field_right - field_x), line};
        }
        if (k.gamepad || k.remote) {
            const float y = row_top - g - line;
            const float w = nonneg((inner - 16 * hu) / 3);
            for (int i = 0; i < 3; ++i) {
                out.chat_keys.push_back({left + static_cast<float>(i) * (w + 8 * hu), y, w, line});
            }
            row_top = y;
        }
        list_bottom = row_top - 8 * hu;
    }
    out.chat_list = {c.x + 12 * hu, list_top, inner, nonneg(list_bottom - list_top)};
    const float nw = std::min(132 * ts * hu, inner);
    out.new_lines = Rect{c.x + (c.w - nw) / 2, out.chat_list.bottom() - 4 * hu - b, nw, b};
}

struct TouchPair {
    Rect jump;
    Rect roll;
    bool labels = false;  // both got the widths measured for their labels
};

// The touch jump and roll buttons at the bottom right of `placed`'s band,
// or wherever is free near the bar when they would meet a part already
// placed.
TouchPair place_jump_and_roll(const LayoutInput& in, const Units& k, const Sizes& z, const Layout& placed,
                              Rect lobe) {
    const float ts = k.ts, hu = k.hu, g = k.g, tb = z.tb, row = z.row;
    const Rect safe = placed.safe;
    const float band_right = placed.band.right();
    float jw = tb;
    float rw = tb;
    if (!k.portrait) {
        if (in.jump_width && in.roll_width && ts <= 1 && k.phone) jw = *in.jump_width, rw = *in.roll_width;
    } else {
        const float w = std::min((band_right - (placed.chat.right() + g) - g) / 2, 66 * hu);
        if (w >= tb) jw = rw = w;
    }
    Rect jump{band_right - jw, safe.bottom() - row, jw, row};
    Rect roll{jump.x - g - rw, jump.y, rw, row};
    std::vector<Rect> obstacles{placed.vital, placed.compass_box, lobe};
    for (const std::optional<Rect>* r : {&placed.dock, &placed.prompt, &placed.hint}) {
        if (*r) obstacles.push_back(**r);
    }
    const Rect pair = bounding(roll, jump);
    const bool blocked =
        std::any_of(obstacles.begin(), obstacles.end(), [&](const Rect& r) { return pair.overlaps(r); });
    if (roll.x < placed.chat.right() + g - 0.01f || blocked) {
        obstacles.push_back(placed.chat);
        const float right = placed.dock ? placed.dock->right() : band_right;
        const float top = placed.dock ? placed.dock->y : safe.bottom();
        const Rect preferred{right - (g + 2 * tb), top - g - row, 2 * tb + g, row};
        const Rect spot = nearest_free(preferred, safe, obstacles, g);
        roll = {spot.x, spot.y, tb, row};
        jump = {spot.x + g + tb, spot.y, tb, row};
    }
    // Labels show only where the buttons got the widths measured for them.
    const bool labels = in.jump_width && in.roll_width && jump.w + 0.01f >= *in.jump_width &&
                        roll.w + 0.01f >= *in.roll_width;
    return {jump, roll, labels};
}

// Fills `menu`, `rail`, `map`, `bags`, `chat_button` and `rail_labels` of
// `out` where the cluster finds room clear of every `occupied` rectangle.
void place_menu_and_rail(Layout& out, const LayoutInput& in, const Units& k, std::span<const Rect> occupied,
                         Rect safe, Rect band, Rect compass_union) {
    const float u = k.u, ts = k.ts, hu = k.hu, g = k.g;
    const float band_right = band.right();
    auto place = [&](Rect preferred) -> std::optional<Rect> {
        const Rect spot = nearest_free(preferred, safe, occupied, g);
        for (const Rect& r : occupied) {
            if (spot.overlaps(r)) return std::nullopt;
        }
        return spot;
    };
    if (k.touch) {
        const float t = std::max(44 * u, 44 * hu);
        if (k.phone && !k.portrait) {
            const float w = 4 * t + g;
            if (const auto spot = place({band_right - w, safe.y, w, t})) {
                out.map = Rect{spot->x, spot->y, t, t};
                out.bags = Rect{spot->x + t, spot->y, t, t};
                out.chat_button = Rect{spot->x + 2 * t, spot->y, t, t};
                out.rail = Rect{spot->x, spot->y, 3 * t, t};
                out.menu = Rect{spot->x + 3 * t + g, spot->y, t, t};
            }
        } else {
            const float y = k.phone && k.portrait ? compass_union.bottom() + g : safe.y;
            if (const auto spot = place({band_right - t, y, t, 4 * t + g})) {
                out.menu = Rect{spot->x, spot->y, t, t};
                const float rail_y = spot->y + t + g;
                out.map = Rect{spot->x, rail_y, t, t};
                out.bags = Rect{spot->x, rail_y + t, t, t};
                out.chat_button = Rect{spot->x, rail_y + 2 * t, t, t};
                out.rail = Rect{spot->x, rail_y, t, 3 * t};
            }
        }
        return;
    }
    const float w = std::min(in.panel_width.value_or(132 * ts * hu), band.w);
    const float rh = std::max(28 * hu, (20 * ts + 8) * hu);
    if (const auto spot = place({safe.right() - w, safe.y, w, 12 * hu + 3 * rh})) {
        out.rail = spot;
        out.rail_labels = true;
        out.map = Rect{spot->x, spot->y + 6 * hu, w, rh};
        out.bags = Rect{spot->x, spot->y + 6 * hu + rh, w, rh};
        out.chat_button = Rect{spot->x, spot->y + 6 * hu + 2 * rh, w, rh};
    }
}

struct FadedLines {
    Rect rect;  // width 0 when hidden
    bool under_vital = false;
};

// The faded chat lines of a closed chat, kept clear of the parts of `placed`.
FadedLines place_faded_lines(const Units& k, const Layout& placed, Rect instrument, Rect compass_union) {
    const float ts = k.ts, hu0 = k.hu0, hu = k.hu, g = k.g;
    const Rect band = placed.band;
    const Rect vital = placed.vital;
    const float lh = 20 * ts * hu;
    FadedLines faded;
    Rect& gh = faded.rect;
    if (k.phone && !k.portrait) {
        gh = {vital.x, vital.h > 0 ? vital.bottom() + g : vital.y, std::min(250 * hu0, band.w), 2 * lh};
        if (compass_union.x > gh.x && gh.y < compass_union.bottom() && gh.bottom() > compass_union.y) {
            gh.w = std::min(gh.w, nonneg(compass_union.x - g - gh.x));
        }
        if (gh.overlaps(instrument)) gh.y = instrument.bottom() + g;
        for (const std::optional<Rect>* r : {&placed.prompt, &placed.rail, &placed.menu}) {
            if (*r && gh.overlaps(**r) && (*r)->x > gh.x) gh.w = nonneg((*r)->x - g - gh.x);
        }
        faded.under_vital = true;
    } else {
        const float w = k.phone ? 0.77f * band.w : std::min(k.tv ? 440 * 1.75f * hu0 : 380 * hu0, band.w);
        const float h = (k.phone || k.tv ? 3.0f : 4.0f) * lh;
        gh = {placed.chat.x, placed.chat.y - h, w, h};
        for (const std::optional<Rect>* r :
             {&placed.dock, &placed.roll, &placed.jump, &placed.hint, &placed.prompt, &placed.more}) {
            if (!*r || !gh.overlaps(**r)) continue;
            if ((*r)->x > gh.x) {
                gh.w = nonneg((*r)->x - g - gh.x);
            } else {
                gh.y = (*r)->y - g - gh.h;
            }
        }
    }
    bool hidden = gh.w < 120 * hu || gh.y < placed.safe.y || gh.overlaps(vital) || gh.overlaps(placed.compass_box) ||
                  gh.overlaps(instrument);
    for (const std::optional<Rect>* r : {&placed.prompt, &placed.rail, &placed.menu}) {
        if (*r && gh.overlaps(**r)) hidden = true;
    }
    if (hidden) gh.w = 0;
    return faded;
}

struct TierTab {
    Rect tab;
    std::array<Rect, 3> cells{};
};

// The tier tab over the left end of `placed`'s bar, unless it would meet the
// prompt, the chat or the faded lines.
std::optional<TierTab> place_tier_tab(const Units& k, const std::array<float, 3>& labels, const Layout& placed) {
    const float ts = k.ts, hu0 = k.hu0, g = k.g;
    const float th = 2 * hu0 + std::max(18 * ts * hu0, 18 * hu0);
    const Rect bar = *placed.dock;
    const Rect tab{bar.x + g, bar.y - th, 6 * hu0 + labels[0] + labels[1] + labels[2], th};
    const bool clash =
        (placed.prompt && tab.overlaps(*placed.prompt)) || tab.overlaps(placed.chat) || tab.overlaps(placed.ghost);
    if (clash) return std::nullopt;
    TierTab t{tab, {}};
    float x = tab.x + 3 * hu0;
    for (std::size_t i = 0; i < 3; ++i) {
        t.cells[i] = {x, tab.y + 3 * hu0, labels[i], nonneg(th - 6 * hu0)};
        x += labels[i];
    }
    return t;
}

// With a measured cast bar the bar takes the prompt's place, and the prompt
// shrinks to its own measured size under it (or goes when it has none).
void place_cast_bar(const LayoutInput& in, std::optional<Rect>& prompt, std::optional<Rect>& cast) {
    if (!in.cast_size || !prompt) return;
    const Rect p = *prompt;
    const float w = std::min(in.cast_size->w, p.w);
    cast = Rect{p.x + (p.w - w) / 2, p.y, w, nonneg(in.cast_size->h)};
    if (in.prompt_size) {
        const float pw = std::min(in.prompt_size->w, p.w);
        prompt = Rect{p.x + (p.w - pw) / 2, p.bottom() - in.prompt_size->h, pw, in.prompt_size->h};
    } else {
        prompt.reset();
    }
}

}  // namespace

Layout Layout::make(const LayoutInput& in) {
    const Units k = units_of(in);
    Layout out;

    const SafeFrame sf = in.frame();
    out.safe = safe_rect(sf, k);
    out.corners = sf.corners;
    const Rect safe = out.safe;

    out.compass = compass::Compass::lay(in, safe, k.hu);
    const CompassRoom room = place_compass_and_band(out.compass, k, safe);
    out.band = room.band;
    if (room.box) out.compass_box = *room.box;
    const Rect band = out.band;
    const float band_right = band.right();

    out.vital = place_vital(in, k, safe, band, room.united);
    const float top_stack = top_stack_bottom(room, safe, out.vital, k.H);
    const Sizes z = common_sizes(in, k);
    const std::optional<Rect> strip = place_touch_strip(k, safe, band, out.vital, out.compass_box, room);
    const float prompt_room = prompt_room_beside(strip, band, k.g);

    out.chat = place_chat(k, z, safe, band, room.box);
    out.hint = place_hint(k, z, safe, band);
    const BarShape shape = shape_action_bar(k, z, band, out.hint);
    // A compact screen with the chat up has no bar: the chat takes its place.
    if (!(k.compact && k.chat_shown)) {
        out.dock = place_action_bar(in, k, z, shape, safe, band, room.lobe, out.chat, out.hint);
    }
    lift_hint_over_chat(out.hint, out.chat, safe, k.g);
    keep_chat_below_compass(out.chat, room.box, k.g);
    {
        std::vector<Rect> held{out.chat, out.vital, out.compass_box, room.instrument, room.lobe};
        if (out.dock) held.push_back(*out.dock);
        keep_hint_clear(out.hint, held, safe, k.g);
    }

    const bool tier_tab_wanted = k.desktop && k.keyboard && in.tier_labels && !k.stacked && out.dock;
    const PromptBounds bounds{safe, band, prompt_room, top_stack, strip, shape.phone_landscape_pad, tier_tab_wanted};
    out.prompt = place_prompt(in, k, z, bounds, out.chat, out.hint, out.dock);
    if (out.dock) place_cells_and_tier_tabs(out, in, k, shape, *out.dock);
    if (const auto pills = place_pills(in, k, out.dock, band_right)) {
        out.roll_pill = pills->roll;
        out.jump_pill = pills->jump;
    }
    if (k.chat_shown) place_chat_controls(out, in, k, z, out.chat);
    if (k.touch) {
        const TouchPair pair = place_jump_and_roll(in, k, z, out, room.lobe);
        out.jump = pair.jump;
        out.roll = pair.roll;
        out.button_labels = pair.labels;
    }
    if (!(k.compact && k.chat_shown)) {
        // The compass's instrument and readout hold the top of a short
        // window even where the compass has no column of its own.
        std::vector<Rect> occupied = out.keep().rects;
        for (const Rect& r : {room.instrument, room.lobe}) {
            if (r.w > 0 && r.h > 0) occupied.push_back(r);
        }
        place_menu_and_rail(out, in, k, occupied, safe, band, room.united);
    }
    if (!k.chat_shown) {
        const FadedLines faded = place_faded_lines(k, out, room.instrument, room.united);
        out.ghost = faded.rect;
        out.ghost_under_vital = faded.under_vital ? 1 : 0;
    }
    if (tier_tab_wanted) {
        if (const auto tab = place_tier_tab(k, *in.tier_labels, out)) {
            out.tier_tab = tab->tab;
            out.tier_cells = tab->cells;
        }
    }
    place_cast_bar(in, out.prompt, out.cast);

    out.unit = k.hu;
    out.text_scale = k.ts;
    out.prompt_room = prompt_room;
    out.screen = in.screen;
    out.input = in.input;
    out.extra_measured = in.extra.has_value();
    return out;
}

}  // namespace qm_client::hud::layout

namespace qm_client::hud::parts {

HintShape pad(std::string_view label) {
    if (label == "L" || label == "R") return 7;
    if (label == "LB" || label == "RB") return 2;
    if (label == "LT" || label == "RT") return 6;
    if (label == "LS" || label == "RS") return 8;
    if (label == "Menu" || label == "Start") return 9;
    if (label == "View") return 10;
    return 1;
}

std::string reason(RollBlock block) {
    switch (block) {
        case RollBlock::Mounted: return strings::text("hud_roll_mounted");
        case RollBlock::Swimming: return strings::text("hud_roll_swimming");
        case RollBlock::Climbing: return strings::text("hud_roll_climbing");
        case RollBlock::FlightPath: return strings::text("hud_roll_flight_path");
    }
    return strings::text("hud_roll_mounted");
}

}  // namespace qm_client::hud::parts
