#include "qm_client/hud/layout.hpp"

#include <algorithm>
#include <cmath>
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

Layout Layout::make(const LayoutInput& in) {
    Layout out;
    const float W = in.window.w;
    const float H = in.window.h;
    const float u = std::max(in.unit, 0.01f);
    const float ts = std::clamp(std::isnan(in.text_scale) ? 1.0f : in.text_scale, 0.75f, 2.0f);
    const float hs = std::clamp(std::isnan(in.hud_scale) ? 1.0f : in.hud_scale, 0.75f, 1.5f);
    const bool tv = in.screen == kTelevision;
    const bool phone = in.screen == kPhone;
    const bool desktop = !tv && !phone;
    const float hu0 = u * hs;
    const float hu = tv ? hu0 * 1.75f : hu0;
    const float g = 8 * hu;
    const bool touch = in.input == kTouch;
    const bool keyboard = in.input == kKeyboardMouse;
    const bool gamepad = in.input == kGamepad;
    const bool remote = in.input == kRemote;
    const bool portrait = W < H;
    const bool open = (in.chat_open & 1) != 0;
    const bool pinned = (in.chat_pinned & 1) != 0;
    const bool tall = (in.chat_tall & 1) != 0;
    const bool stacked = (in.dock_stacked & 1) != 0;

    // 1. Safe rectangle.
    const SafeFrame sf = in.frame();
    out.safe = {sf.left, sf.top, nonneg(W - sf.left - sf.right), nonneg(H - sf.top - sf.bottom)};
    out.corners = sf.corners;
    const Rect safe = out.safe;
    const bool compact = phone || (tv && ts >= 1.5f);
    const bool chat_shown = open || pinned;

    // 2. Compass and the band beside it.
    out.compass = compass::Compass::lay(in, safe, hu);
    const Rect instrument = out.compass.instrument_rect();
    const Rect lobe = out.compass.lobe_rect();
    const Rect compass_union = bounding(instrument, lobe);
    std::optional<Rect> box;
    if (out.compass.anchor == compass::kIslandColumn) box = compass_union;
    if (out.compass.anchor == compass::kPunchColumn) box = instrument;
    float band_x = safe.x;
    float band_right = safe.right();
    if (box) {
        if (box->x + box->w / 2 >= W / 2) {
            band_right = std::min(safe.right(), box->x - g);
        } else {
            band_x = std::max(safe.x, box->right() + g);
        }
    }
    out.band = {band_x, safe.y, std::max(band_right - band_x, 1.0f), safe.h};
    const Rect band = out.band;
    band_right = band.right();
    if (box) out.compass_box = *box;

    // 3. Vital block.
    {
        const float w = std::min(nonneg(in.vital_width.value_or(192 * ts * hu)), band.w);
        const float h = nonneg(in.vital_height.value_or(0));
        out.vital = {band.x, safe.y, w, h};
        if (out.vital.overlaps(grown(compass_union, g))) {
            if (compass_union.h <= compass_union.w) {
                out.vital.y = compass_union.bottom() + g;
            } else if (compass_union.x + compass_union.w / 2 < W / 2) {
                out.vital.x = compass_union.right() + g;
                out.vital.w = std::min(out.vital.w, std::max(band_right - out.vital.x, 1.0f));
            }
        }
    }

    // 4. The lowest edge used at the top.
    float top_stack = 0;
    if (box) {
        top_stack = std::max(safe.y, out.vital.bottom());
        const bool lobe_in_band = column_overlap(lobe, band);
        if (lobe_in_band && lobe.y + lobe.h / 2 < H / 2) top_stack = std::max(top_stack, lobe.bottom());
    } else {
        top_stack = std::max(out.vital.bottom(), compass_union.bottom());
    }

    // 5. Common sizes.
    const float tm = touch ? 44 * u : 0.0f;
    const float base = touch ? 44.0f : (tv ? 39.142857f : 40.0f);
    const float row = std::max({base * hu, (22 * ts + 18) * hu, tm});
    const float closed_chat = in.chat_width.value_or(ts * hu * (desktop && keyboard ? 174.0f : 129.0f));
    const float hint_width =
        in.hint_width.value_or(tv ? ts * hu * (gamepad ? 157.14285f : 128.0f) : ts * hu * 156.0f);
    const float line = std::max(touch ? 44 * u : 32 * hu, (20 * ts + 12) * hu);
    float open_height = 0;
    if (in.chat_height) {
        open_height = *in.chat_height;
    } else if (ts == 1.0f) {
        open_height = phone ? 208 * hu0 : (tv ? 182.85715f * 1.75f * hu0 : 184 * hu0);
    } else {
        open_height = (66 * ts + 28 + 26) * hu + 2 * line;
    }
    const bool compact_touch_portrait = compact && touch && portrait;
    if (compact_touch_portrait && ts >= 1.5f) open_height += g + line;
    const float tb = std::max(44 * hu, tm);
    const float jump_measured = in.jump_width.value_or(tb);
    const float roll_measured = in.roll_width.value_or(tb);

    // 6. Touch cluster strip: only to learn how much width the prompt keeps.
    std::optional<Rect> strip;
    if (touch && !(compact && chat_shown)) {
        const float t = std::max(44 * u, 44 * hu);
        const float y = phone && portrait ? compass_union.bottom() + g : safe.y;
        const Rect preferred{band_right - t, y, t, 4 * t + g};
        std::vector<Rect> obstacles{out.vital, out.compass_box, lobe};
        const Rect placed = nearest_free(preferred, band, obstacles, g);
        if (!placed.overlaps(out.vital) && !placed.overlaps(out.compass_box)) strip = placed;
    }
    float prompt_room = band.w;
    if (strip && strip->h > strip->w) prompt_room = std::max(strip->x - g - band.x, 1.0f);

    // 7. Chat rectangle.
    const float chat_wide = phone ? band.w : std::min(380 * ts * hu, band.w);
    if (!chat_shown) {
        out.chat = {band.x, safe.bottom() - row, std::min(closed_chat, band.w), row};
    } else {
        float h = 0;
        if (open) {
            h = (open_height + (gamepad || remote ? g + line : 0.0f)) * (tall ? 1.75f : 1.0f);
        } else {
            h = open_height * (tall ? 1.75f : 1.0f) - (g + line);
        }
        // A large text scale on a short screen asks for more than the safe
        // height; the box never reaches above the safe area.
        h = std::min(nonneg(h), safe.h);
        out.chat = {band.x, safe.bottom() - h, chat_wide, h};
        if (box) step_aside(out.chat, *box, g, W / 2, band_right, true);
    }

    // 8. Hint panel.
    if (gamepad || remote) {
        const float w = std::min(hint_width, band.w);
        const float h = tv && gamepad ? 40 * hu : row;
        out.hint = Rect{band_right - w, safe.bottom() - h, w, h};
    }

    // 9. Action bar.
    const bool has_bar = !(compact && chat_shown);
    const float s = std::max(48 * ts * hu, tm);
    const bool phone_landscape_pad = phone && !portrait && gamepad;
    // Right of a landscape phone's bar: the touch pair, or else the hint
    // panel that holds that corner.
    const float phone_right_reserve = touch             ? g + jump_measured + g + roll_measured
                                      : out.hint ? out.hint->w + g
                                                 : 0.0f;
    int columns = 0;
    int rows = 1;
    int cells = 0;
    bool eight = false;
    bool compact_touch_bar = false;
    bool with_more = false;
    if (has_bar) {
        Rect bar;
        if (gamepad) {
            if (phone_landscape_pad) {
                bar.w = (96 * ts + 235) * hu0;
                bar.h = (81 * ts + 26) * hu0;
            } else {
                bar.w = std::min((384 * ts + 26 + 64) * hu, band.w);
                bar.h = (102 * ts + 26) * hu;
            }
            columns = 8;
            cells = 8;
            eight = !phone_landscape_pad;
        } else if (desktop && keyboard) {
            rows = stacked ? 3 : 1;
            const float k = static_cast<float>(rows);
            bar.h = g * (k - 1) + hu0 * (48 * ts * k + 26);
            const float full = (384 * ts + 26 + 64) * hu;
            bar.w = std::min(full, band.w);
            if (full <= band.w) {
                columns = 8;
                eight = true;
            } else {
                const int n = whole_positions((g + bar.w - 26 * hu0) / (g + s));
                columns = std::min(std::max(n - 1, 1), 7);
                with_more = true;
            }
            cells = columns + (with_more ? 1 : 0);
        } else {
            float available = 0;
            if (phone && portrait) {
                available = band.w;
            } else if (phone) {
                available = band.w - std::min(closed_chat, band.w) - g - phone_right_reserve;
            } else {
                available = std::min(409.14285f * hu, band.w - hint_width - g);
            }
            const int n = whole_positions((g + available - 26 * hu) / (g + s));
            columns = n < 2 ? 1 : std::min(n - 1, 6);
            if (phone && touch && 4 * g + 26 * hu + 5 * s <= available + 0.01f) {
                compact_touch_bar = true;
                columns = 4;
                rows = (5 * g + 26 * hu + 6 * s > available + 0.01f) || portrait ? 2 : 1;
                cells = rows == 2 ? 5 : 6;
            } else {
                with_more = true;
                cells = columns + 1;
            }
            bar.w = 26 * hu + s * static_cast<float>(cells) + g * static_cast<float>(cells - 1);
            if (phone && portrait) bar.w = band.w;
            bar.h = std::max(26 * hu + s * static_cast<float>(rows) + g * static_cast<float>(rows - 1), tm);
        }
        bar.y = safe.bottom() - bar.h;
        bar.x = (W - bar.w) / 2;
        if (tv) {
            const float chat_column = band.x + std::min(380 * ts * hu, band.w);
            const float right_limit = out.hint ? out.hint->x : band_right;
            if (right_limit - chat_column >= bar.w + 2 * g) bar.x = chat_column + (right_limit - chat_column - bar.w) / 2;
        }
        if (phone_landscape_pad) {
            const float prompt_guess = in.prompt_width.value_or(199 * ts * hu0);
            const float left_limit =
                band.x + g + std::max({std::min(hint_width, band.w), std::min(closed_chat, band.w), prompt_guess});
            bar.x = std::max(band_right - 127 * hu0 - bar.w, left_limit);
            bar.w = nonneg(std::min(bar.w, band_right - bar.x));
            if (bar.overlaps(lobe)) {
                if (lobe.x - g - bar.w >= left_limit) {
                    bar.x = lobe.x - g - bar.w;
                } else {
                    bar.y = lobe.y - g - bar.h;
                }
            }
            if (out.hint) out.hint->x = band.x, out.hint->y = out.chat.y - 18 * hu - out.hint->h;
        } else if (phone && portrait) {
            bar.x = band.x;
            if (!chat_shown) out.chat.y = bar.y - g - row;
            if (out.hint) {
                if (out.chat.right() + g + out.hint->w <= band_right) {
                    out.hint->x = out.chat.right() + g;
                    out.hint->y = out.chat.y;
                } else {
                    out.hint->x = band.x;
                    out.hint->y = out.chat.y - g - out.hint->h;
                }
            }
        } else if (phone) {
            bar.x = (out.chat.right() + g + band_right - phone_right_reserve - bar.w) / 2;
        }
        if (bar.overlaps(out.chat)) {
            out.chat.y = bar.y - g - out.chat.h;
            if (out.hint) {
                out.hint->y = bar.y - g - out.hint->h;
                if (out.hint->overlaps(out.chat)) out.hint->y = out.chat.y - g - out.hint->h;
            }
        }
        out.dock = bar;
    }
    // Without a bar (a compact screen with the chat up) the wide chat box
    // reaches the hint's corner: the hint goes above it.
    // When there is no room above it the hint is left out rather than put
    // off the screen.
    if (out.hint && out.hint->overlaps(out.chat)) {
        out.hint->y = out.chat.y - g - out.hint->h;
        if (out.hint->y < safe.y) out.hint.reset();
    }
    if (box && column_overlap(out.chat, *box) && out.chat.y < box->bottom() + g) {
        const float bottom = out.chat.bottom();
        out.chat.y = box->bottom() + g;
        out.chat.h = nonneg(bottom - out.chat.y);
    }

    const bool tier_tab_wanted = desktop && keyboard && in.tier_labels && !stacked && out.dock;

    // 13. Prompt (before the cells: a portrait gamepad phone may push the bar).
    if ((in.prompt_shown & 1) != 0) {
        float w = std::min({in.prompt_width.value_or(ts * hu * (touch ? 178.0f : 199.0f)), band.w, prompt_room});
        w = nonneg(w);
        float h = in.prompt_height.value_or(std::max((touch ? 44.0f : 40.0f) * hu, (22 * ts + 18) * hu));
        h = std::max(h, tm);
        Rect p{(W - w) / 2, 0, w, h};
        p.x = std::max(band.x, std::min(p.x, band_right - w));
        float bottom = safe.bottom();
        if (phone_landscape_pad && out.dock) {
            p.x = band.x;
            bottom = (out.hint ? out.hint->y : out.chat.y) - 17 * hu;
        } else if (touch && !portrait && out.dock) {
            bottom = out.dock->y - g;
        } else {
            float limit = safe.bottom();
            bool limit_is_bar = false;
            if (out.dock && out.dock->y < limit) limit = out.dock->y, limit_is_bar = true;
            const bool chat_aside = chat_shown && !touch && out.chat.right() + g <= p.x;
            if (!chat_aside && out.chat.y < limit) limit = out.chat.y, limit_is_bar = false;
            if (out.hint && out.hint->y < limit) limit = out.hint->y, limit_is_bar = false;
            if (limit_is_bar && tier_tab_wanted) limit -= 2 * hu0 + 18 * ts * hu0;
            bottom = limit - g;
        }
        p.y = bottom - h;
        if ((in.prompt_centred & 1) != 0) {
            p.x = safe.x + (safe.w - w) / 2;
            p.y = safe.y + (safe.h - h) / 2;
            if (strip && p.overlaps(*strip)) p.x = strip->x - g - w;
        }
        if (p.y < top_stack + g) {
            const float push = top_stack + g - p.y;
            p.y = top_stack + g;
            if (phone && portrait && gamepad) {
                out.chat.y += push;
                if (out.hint) out.hint->y += push;
                if (out.dock) out.dock->y += push;
            }
        }
        out.prompt = p;
    }

    // 10 and 11. Cells and gamepad tier tabs.
    if (out.dock) {
        const Rect bar = *out.dock;
        const std::uint64_t tier = std::min<std::uint64_t>(in.tier, 2);
        const float inner = nonneg(bar.w - 26 * hu);
        const float tab_h = ts * (tv ? 18.0f : 16.0f) * hu;
        if (phone_landscape_pad) {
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
        } else {
            const int per_row = compact_touch_bar ? cells : cells;
            const float n = static_cast<float>(per_row);
            const float gaps = eight ? 64 * hu : g * (n - 1);
            const float cell = std::min(s, nonneg((inner - gaps) / n));
            const float first = bar.x + (bar.w - (gaps + cell * n)) / 2;
            const float bottom_y = bar.bottom() - 13 * hu - cell;
            auto at = [&](int position, int row_up) {
                float x = first + static_cast<float>(position) * (g + cell);
                if (eight && position >= 4) x += 16 * hu - g;
                return Rect{x, bottom_y - static_cast<float>(row_up) * (g + cell), cell, cell};
            };
            if (compact_touch_bar && rows == 2) {
                for (int j = 0; j < 4; ++j) out.slots.push_back({at(j, 1), tier * 8 + 4 + static_cast<std::uint64_t>(j)});
                for (int j = 0; j < 4; ++j) out.slots.push_back({at(j, 0), tier * 8 + static_cast<std::uint64_t>(j)});
                Rect end = at(4, 1);
                end.h = g + 2 * cell;
                out.end_cell = end;
            } else if (compact_touch_bar) {
                const std::uint64_t page = (in.bar_page & 1) != 0 ? 4 : 0;
                for (int j = 0; j < 4; ++j) out.slots.push_back({at(j, 0), tier * 8 + page + static_cast<std::uint64_t>(j)});
                out.fifth_cell = at(4, 0);
                out.end_cell = at(5, 0);
            } else {
                for (int r = 0; r < rows; ++r) {
                    // The stacked desktop bar shows every tier, base at the bottom.
                    const std::uint64_t row_tier = rows == 3 ? static_cast<std::uint64_t>(r) : tier;
                    for (int j = 0; j < columns; ++j) {
                        out.slots.push_back({at(j, r), row_tier * 8 + static_cast<std::uint64_t>(j)});
                    }
                }
                if (with_more) out.more = at(columns, 0);
            }
            if (gamepad) {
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
    }

    // 12. Pills.
    if (desktop && keyboard && in.pill_widths && out.dock) {
        const float h = 28 * ts * hu0;
        const Rect bar = *out.dock;
        const Rect roll{bar.right() + g, bar.y + (bar.h - h) / 2, nonneg(in.pill_widths->first), h};
        const Rect jump{roll.right() + g, roll.y, nonneg(in.pill_widths->second), h};
        if (jump.right() <= band_right) {
            out.roll_pill = roll;
            out.jump_pill = jump;
        }
    }

    // 14. Open or pinned chat controls.
    if (chat_shown) {
        const Rect c = out.chat;
        const float inner = nonneg(c.w - 24 * hu);
        const float b = std::min(line, std::max(touch ? 44 * u : 28 * hu, 0.75f * line));
        const float top = c.y + 12 * hu;
        out.expand = Rect{c.right() - 12 * hu - b, top, b, b};
        float tabs_w = inner - b - 8 * hu;
        if (!phone) {
            out.pin = Rect{out.expand->x - 4 * hu - b, top, b, b};
            tabs_w = inner - 2 * b - 4 * hu - 8 * hu;
        }
        tabs_w = nonneg(tabs_w);
        const bool one_tab = (ts >= 2 && compact && portrait) || tabs_w / 4 - 12 * hu < 12 * hu + in.tab_label.value_or(0);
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
        if (open) {
            const float left = c.x + 12 * hu;
            const float right = c.right() - 12 * hu;
            const float field_y = c.bottom() - 12 * hu - line;
            float row_top = field_y;
            const float send_w = in.send_width.value_or(69 * hu);
            if (compact_touch_portrait && ts >= 1.5f) {
                // Picker and send take a row of their own above the field.
                const float y = field_y - g - line;
                const float picker_w = std::max(nonneg(inner - send_w - 8 * hu), b);
                out.picker = Rect{left, y, picker_w, line};
                out.send = Rect{right - send_w, y, send_w, line};
                out.field = Rect{left, field_y, inner, line};
                row_top = y;
            } else {
                float picker_w = std::min(in.picker_width.value_or(80 * ts * hu), 0.4f * inner);
                if (touch) picker_w = std::max(picker_w, b);
                out.picker = Rect{left, field_y, picker_w, line};
                const float field_x = left + picker_w + 8 * hu;
                float field_right = right;
                if (touch) {
                    out.send = Rect{right - send_w, field_y, send_w, line};
                    field_right = out.send->x - 8 * hu;
                }
                out.field = Rect{field_x, field_y, nonneg(field_right - field_x), line};
            }
            if (gamepad || remote) {
                const float y = row_top - g - line;
                const float w = nonneg((inner - 16 * hu) / 3);
                for (int i = 0; i < 3; ++i) out.chat_keys.push_back({left + static_cast<float>(i) * (w + 8 * hu), y, w, line});
                row_top = y;
            }
            list_bottom = row_top - 8 * hu;
        }
        out.chat_list = {c.x + 12 * hu, list_top, inner, nonneg(list_bottom - list_top)};
        const float nw = std::min(132 * ts * hu, inner);
        out.new_lines = Rect{c.x + (c.w - nw) / 2, out.chat_list.bottom() - 4 * hu - b, nw, b};
    }

    // 15. Touch jump and roll.
    if (touch) {
        float jw = tb;
        float rw = tb;
        if (!portrait) {
            if (in.jump_width && in.roll_width && ts <= 1 && phone) jw = *in.jump_width, rw = *in.roll_width;
        } else {
            const float w = std::min((band_right - (out.chat.right() + g) - g) / 2, 66 * hu);
            if (w >= tb) jw = rw = w;
        }
        Rect jump{band_right - jw, safe.bottom() - row, jw, row};
        Rect roll{jump.x - g - rw, jump.y, rw, row};
        std::vector<Rect> placed{out.vital, out.compass_box, lobe};
        for (const std::optional<Rect>* r : {&out.dock, &out.prompt, &out.hint}) {
            if (*r) placed.push_back(**r);
        }
        const Rect pair = bounding(roll, jump);
        const bool blocked = std::any_of(placed.begin(), placed.end(), [&](const Rect& r) { return pair.overlaps(r); });
        if (roll.x < out.chat.right() + g - 0.01f || blocked) {
            placed.push_back(out.chat);
            const float right = out.dock ? out.dock->right() : band_right;
            const float top = out.dock ? out.dock->y : safe.bottom();
            const Rect preferred{right - (g + 2 * tb), top - g - row, 2 * tb + g, row};
            const Rect spot = nearest_free(preferred, safe, placed, g);
            roll = {spot.x, spot.y, tb, row};
            jump = {spot.x + g + tb, spot.y, tb, row};
        }
        out.jump = jump;
        out.roll = roll;
        // Labels show only where the buttons got the widths measured for them.
        out.button_labels = in.jump_width && in.roll_width && jump.w + 0.01f >= *in.jump_width &&
                            roll.w + 0.01f >= *in.roll_width;
    }

    // 16. Menu and rail.
    if (!(compact && chat_shown)) {
        const std::vector<Rect> occupied = out.keep().rects;
        auto place = [&](Rect preferred) -> std::optional<Rect> {
            const Rect spot = nearest_free(preferred, safe, occupied, g);
            for (const Rect& r : occupied) {
                if (spot.overlaps(r)) return std::nullopt;
            }
            return spot;
        };
        if (touch) {
            const float t = std::max(44 * u, 44 * hu);
            if (phone && !portrait) {
                const float w = 4 * t + g;
                if (const auto spot = place({band_right - w, safe.y, w, t})) {
                    out.map = Rect{spot->x, spot->y, t, t};
                    out.bags = Rect{spot->x + t, spot->y, t, t};
                    out.chat_button = Rect{spot->x + 2 * t, spot->y, t, t};
                    out.rail = Rect{spot->x, spot->y, 3 * t, t};
                    out.menu = Rect{spot->x + 3 * t + g, spot->y, t, t};
                }
            } else {
                const float y = phone && portrait ? compass_union.bottom() + g : safe.y;
                if (const auto spot = place({band_right - t, y, t, 4 * t + g})) {
                    out.menu = Rect{spot->x, spot->y, t, t};
                    const float rail_y = spot->y + t + g;
                    out.map = Rect{spot->x, rail_y, t, t};
                    out.bags = Rect{spot->x, rail_y + t, t, t};
                    out.chat_button = Rect{spot->x, rail_y + 2 * t, t, t};
                    out.rail = Rect{spot->x, rail_y, t, 3 * t};
                }
            }
        } else {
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
    }

    // 17. Faded chat lines.
    if (!chat_shown) {
        const float lh = 20 * ts * hu;
        Rect gh;
        if (phone && !portrait) {
            gh = {out.vital.x, out.vital.h > 0 ? out.vital.bottom() + g : out.vital.y, std::min(250 * hu0, band.w), 2 * lh};
            if (compass_union.x > gh.x && gh.y < compass_union.bottom() && gh.bottom() > compass_union.y) {
                gh.w = std::min(gh.w, nonneg(compass_union.x - g - gh.x));
            }
            if (gh.overlaps(instrument)) gh.y = instrument.bottom() + g;
            for (const std::optional<Rect>* r : {&out.prompt, &out.rail, &out.menu}) {
                if (*r && gh.overlaps(**r) && (*r)->x > gh.x) gh.w = nonneg((*r)->x - g - gh.x);
            }
            out.ghost_under_vital = 1;
        } else {
            const float w = phone ? 0.77f * band.w : std::min(tv ? 440 * 1.75f * hu0 : 380 * hu0, band.w);
            const float h = (phone || tv ? 3.0f : 4.0f) * lh;
            gh = {out.chat.x, out.chat.y - h, w, h};
            for (const std::optional<Rect>* r : {&out.dock, &out.roll, &out.jump, &out.hint, &out.prompt, &out.more}) {
                if (!*r || !gh.overlaps(**r)) continue;
                if ((*r)->x > gh.x) {
                    gh.w = nonneg((*r)->x - g - gh.x);
                } else {
                    gh.y = (*r)->y - g - gh.h;
                }
            }
        }
        bool hidden = gh.w < 120 * hu || gh.y < safe.y || gh.overlaps(out.vital) || gh.overlaps(out.compass_box) ||
                      gh.overlaps(instrument);
        for (const std::optional<Rect>* r : {&out.prompt, &out.rail, &out.menu}) {
            if (*r && gh.overlaps(**r)) hidden = true;
        }
        if (hidden) gh.w = 0;
        out.ghost = gh;
    }

    // 18. Tier tab.
    if (tier_tab_wanted) {
        const float th = 2 * hu0 + std::max(18 * ts * hu0, 18 * hu0);
        const auto& labels = *in.tier_labels;
        const Rect bar = *out.dock;
        const Rect tab{bar.x + g, bar.y - th, 6 * hu0 + labels[0] + labels[1] + labels[2], th};
        const bool clash = (out.prompt && tab.overlaps(*out.prompt)) || tab.overlaps(out.chat) || tab.overlaps(out.ghost);
        if (!clash) {
            out.tier_tab = tab;
            float x = tab.x + 3 * hu0;
            for (std::size_t i = 0; i < 3; ++i) {
                out.tier_cells[i] = {x, tab.y + 3 * hu0, labels[i], nonneg(th - 6 * hu0)};
                x += labels[i];
            }
        }
    }

    // 19. Cast bar and the drawn prompt's size.
    if (in.cast_size && out.prompt) {
        const Rect p = *out.prompt;
        const float w = std::min(in.cast_size->w, p.w);
        out.cast = Rect{p.x + (p.w - w) / 2, p.y, w, nonneg(in.cast_size->h)};
        if (in.prompt_size) {
            const float pw = std::min(in.prompt_size->w, p.w);
            out.prompt = Rect{p.x + (p.w - pw) / 2, p.bottom() - in.prompt_size->h, pw, in.prompt_size->h};
        } else {
            out.prompt.reset();
        }
    }

    // 20.
    out.unit = hu;
    out.text_scale = ts;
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
