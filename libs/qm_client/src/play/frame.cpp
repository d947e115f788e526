// The panel layer's frame: which drawing each open sheet gets, the drawing
// the frame does itself (the market-field entry log, the Items sheet, the
// characters sheet's version line), and the day re-inking.
#include <algorithm>
#include <cmath>

#include "play/geometry.hpp"
#include "play/text.hpp"
#include "qm_client/build.hpp"
#include "qm_client/play/draw.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/play/townsfolk_panel.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play {
namespace {

using qm_render::front::ControlKind;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;

// Channels are byte values divided by 255. day_inks finds runs to re-ink by comparing colors
// exactly with kLight and kLightSecondary, so text drawn in a slightly different light shade keeps
// its color on a day frame.
constexpr Ink kLight{245.0f / 255, 240.0f / 255, 234.0f / 255, 1};
constexpr Ink kLightSecondary{201.0f / 255, 193.0f / 255, 180.0f / 255, 1};
constexpr Ink kDark{10.0f / 255, 26.0f / 255, 42.0f / 255, 1};
constexpr Ink kDarkSecondary{61.0f / 255, 78.0f / 255, 96.0f / 255, 1};
// Indexed by the slot number of container 6, so slot 0 reads "items_equip_back" and slot 5
// "items_equip_legs_feet". The order must follow the slot numbering; frame() gives no caption to a
// slot number past the end of this array.
constexpr std::array<const char*, 6> kEquipNames = {"items_equip_back",  "items_equip_head",  "items_equip_shoulders",
                                                    "items_equip_chest", "items_equip_hands", "items_equip_legs_feet"};

// A control of the frame: look 0 a plain button, 1 accented, 2 an empty slot
// or a close button, 3 a text field.
qm_render::front::Control sheet_control(std::string label, Rect rect, float size, bool focused, bool hovered, bool marked,
                                  int look) {
    qm_render::front::Control c;
    c.label = std::move(label);
    c.rect = rect;
    c.size = size;
    c.focused = focused;
    // Hover has no state of its own here: a hovered control is shown as pressed.
    c.pressed = hovered;
    c.selected = marked;
    c.kind = look == 1 ? ControlKind::Primary : look == 2 ? ControlKind::Link : look == 3 ? ControlKind::TextField
                                                                                          : ControlKind::Button;
    // The caret goes after the last byte of the text. It reads c.label because the label parameter
    // has already been moved from.
    if (look == 3) c.caret = c.label.size();
    return c;
}

TextRun run(std::string words, Rect box, Ink ink, float size, FontWeight face = FontWeight::Regular) {
    TextRun r;
    r.text = std::move(words);
    r.rect = box;
    r.color = ink;
    r.size = size;
    r.weight = face;
    return r;
}

// Straight blend per channel: t = 0 gives from, t = 1 gives to. The result is opaque whatever the
// alpha of the two inputs.
Ink toward(Ink from, Ink to, float t) {
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t, 1};
}

}  // namespace

// Records the window size that sheet_hit later measures with, and rebuilds the Items sheet when
// the size or the inputs its grid depends on have changed. It compares against item_inputs but
// does not write it, so a changed input goes on counting as a change until other code stores the
// new value.
void PlayUi::set_window(float width, float height, float scale) {
    const Window next{width, height, scale};
    ItemFrameInputs current = item_inputs;
    {
        const auto& in = world_hud.layout_input;
        const bool phone = in.screen == hud::layout::kPhone;
        const geometry::Insets s = geometry::safe_insets(*this, width, height, phone);
        current.unit = in.unit;
        current.screen = in.screen;
        // The larger of the two opposite insets is used for both sides, which keeps the grid
        // centred in the window when a cutout is on one side.
        current.side = std::max(s.left, s.right);
        current.vertical = std::max(s.top, s.bottom);
        current.top = std::max(current.vertical, world_hud.alert_reserve);
    }
    if (next == window && current == item_inputs) return;
    window = next;
    // Rebuilding is limited to an open Items sheet with no conversation running; in other states
    // just the new window is kept.
    if (sheet_open && sheet.kind == Sheet::Kind::Items && !conversation) build_sheet();
}

// Swaps the two light text inks for their dark partners on a day frame. It works on finished text
// runs, so it has to run after they are pushed. Chat keeps its light ink, since its log is drawn
// on a dark panel.
void PlayUi::day_inks(FrontFrame& f) const {
    if (!f.day || sheet.kind == Sheet::Kind::Chat || f.text_runs.empty()) return;
    for (TextRun& r : f.text_runs) {
        if (sheet.kind == Sheet::Kind::Items) {
            // On the Items sheet a run lying wholly within one panel keeps its ink, because that
            // panel supplies the background; runs outside the panels are re-inked. The half unit
            // of slack on the right and bottom edges absorbs float rounding in rectangles that
            // should line up.
            const bool enclosed = std::any_of(f.panels.begin(), f.panels.end(), [&](const Panel& p) {
                return r.rect.x >= p.rect.x && r.rect.y >= p.rect.y && r.rect.x + r.rect.w <= p.rect.x + p.rect.w + 0.5f &&
                       r.rect.y + r.rect.h <= p.rect.y + p.rect.h + 0.5f;
            });
            if (enclosed) continue;
        }
        if (r.color == kLight) {
            r.color = kDark;
        } else if (r.color == kLightSecondary) {
            r.color = kDarkSecondary;
        }
    }
}

FrontFrame PlayUi::frame(float width, float height, float scale) {
    // The townsfolk panel takes precedence over whatever sheet is set and returns before window is
    // updated below.
    if (townsfolk_open) return townsfolk::panel::lay_out(*this, width, height, townsfolk_time);
    window = {width, height, scale};
    FrontFrame f;
    f.width = width;
    f.height = height;
    f.day = world_hud.day;
    const Theme& t = theme_of(f.day);
    const auto& in = world_hud.layout_input;

    switch (sheet.kind) {
        case Sheet::Kind::Market:
        case Sheet::Kind::FlightPoints: {
            draw_list_sheet(f, sheet_scale(*this, width, height, scale));
            return f;
        }
        case Sheet::Kind::Chat: {
            // Unless a market field is being edited, the chat picture comes from world_overlay,
            // and without an overlay the frame goes back with no controls. The code below this
            // branch therefore draws just the market-field entry form.
            if (!market.editing()) {
                auto overlay = world_overlay(width, height, scale);
                if (overlay) return std::move(*overlay);
                return f;
            }
            const float s = sheet_scale(*this, width, height, scale);
            const ChatLayout layout = chat_layout(width, height, s);
            const Rect& log = layout.log;
            if (!recent_lines.empty()) {
                const float line = 26 * s;
                // Whole lines that fit the log: at s = 1 a log 208 high holds 208 / 26 = 8. The
                // next line caps this at the lines there are and then raises it to at least 1, so
                // a very short log still shows the newest line.
                const std::size_t fit = text::whole(std::floor(log.h / line));
                const std::size_t shown = std::max<std::size_t>(std::min(fit, recent_lines.size()), 1);
                const float h = static_cast<float>(shown) * line + 12 * s;
                // The backing is anchored to the bottom of the log and grows upward with the line
                // count; the extra 12 * s is 6 * s of padding above and below the text.
                Panel back = panel({log.x, log.y + log.h - h, log.w, h}, 0, {17.0f / 255, 23.0f / 255, 38.0f / 255, 0.8f},
                                   {108.0f / 255, 120.0f / 255, 135.0f / 255, 1}, 1);
                f.panels.push_back(back);
                for (std::size_t j = 0; j < shown; ++j) {
                    // Takes the newest lines and puts the oldest of them on top: with 20 lines and
                    // 8 shown, j runs over entries 12 to 19.
                    const auto& entry = recent_lines[recent_lines.size() - shown + j];
                    f.text_runs.push_back(run(entry.text,
                                              {log.x + 10 * s, back.rect.y + 6 * s + line * static_cast<float>(j), log.w - 20 * s, line},
                                              kLight, 17 * s));
                }
            }
            // Each spot carries the widget's index in widgets, which is the same numbering focus
            // and hover use. Widgets that chat_layout left out are not drawn.
            for (const auto& [index, rect] : layout.spots) {
                const Widget& w = widgets[index];
                const bool focused = index == focus;
                const bool hovered = hover == index;
                // The field shows the live text_entry instead of the widget's label, and looks
                // focused while a keyboard or text pad is up even if focus has moved to a key.
                if (w.action.kind == Act::ChatTitle) {
                    f.controls.push_back(sheet_control(text_entry, rect, 18 * s, focused || keyboard_shown || text_pad_open, hovered,
                                                 false, 3));
                } else {
                    // Send is accented at all times and Close keeps its own look; the remaining
                    // widgets become accented while they hold the focus.
                    const int look = w.action.kind == Act::ChatSend ? 1 : w.action.kind == Act::Close ? 2 : focused ? 1 : 0;
                    f.controls.push_back(sheet_control(w.label, rect, 18 * s, focused, hovered, false, look));
                }
            }
            return f;
        }
        case Sheet::Kind::Items: break;
        case Sheet::Kind::Characters: {
            // The characters sheet always keeps inside the safe frame.
            const geometry::Insets insets = geometry::safe_insets(*this, width, height, true);
            const float m = std::max(std::max(insets.left, insets.right), 30.0f);
            const float s = sheet_scale(*this, width, height, scale);
            draw_sheet(f, width, height, s);
            const std::string version = strings::format("release_version", {{"name", build::kReleaseName}});
            const float line = 1.4f * 14 * s;
            // The version line rests on the bottom inset, or 16 above the edge if the inset is
            // smaller. With height 900, s = 1 and no inset its top is 900 - 16 - 19.6 = 864.4.
            f.text_runs.push_back(run(version, {m, height - std::max(insets.bottom, 16.0f) - line, width - 2 * m, line},
                                      kLight, 14 * s));
            f.insets = {insets.top, insets.right, insets.bottom, insets.left};
            return f;
        }
    }

    // The Items sheet.
    const ItemOrigin o = item_origin(width, height, scale);
    const float c = o.cell;
    const float k = o.k;
    const bool phone = in.screen == hud::layout::kPhone;
    const geometry::Insets insets = geometry::safe_insets(*this, width, height, phone);
    const float side = phone ? std::max({insets.left, insets.right, 12.0f}) : 12.0f;
    const float v = phone ? std::max(insets.top, insets.bottom) : 0.0f;
    // Padding between the grid and the panel edge: a quarter cell, at most 12 * k. item_cell
    // reserves this same amount on phones, so the two formulas must change together.
    const float p0 = std::min(0.25f * c, 12 * k);
    // Top of the title row. item_origin starts from the same sum and adds the header rows to it,
    // which is what keeps the header clear of the grid.
    const float h = std::max(v, world_hud.alert_reserve) + 14;
    const float cw = c * item_grid[0] + 2 * p0;
    // The panel wants 560 * k for its header text, gives way to the window, but never gets
    // narrower than the padded grid. With k = 1, cw = 500 and width 1280 it is min(560, 1256) =
    // 560.
    const float pw = std::max(std::min(std::max(cw, 560 * k), width - 2 * side), cw);
    // Centres the panel on the grid, then pushes it back inside the side margins if the wider
    // header would stick out.
    const float px = std::min(std::max(o.x - p0 - (pw - cw) / 2, side), width - side - pw);
    // The panel starts a little above the title. The cap of 14 equals the gap added in h, so its
    // top cannot rise into the inset or alert reserve.
    const float py = h - std::min(8 * k, 14.0f);
    const float ph = o.y + c * item_grid[1] + p0 - py;
    Panel back = panel({px, py, pw, ph}, 14 * k, theme_ink(t, 0), theme_ink(t, 8), std::max(k, 1.0f));
    back.shadow = f.day ? Panel::Shadow{{20.0f / 255, 34.0f / 255, 28.0f / 255, 0.1804f}, 0, 3, 12}
                        : Panel::Shadow{{4.0f / 255, 10.0f / 255, 8.0f / 255, 0.451f}, 0, 5, 18};
    f.panels.push_back(back);

    const bool selling = market.view == market::View::Sell;
    // In split view both panes exist and bank_pane tells which is in front; otherwise an open bank
    // decides the title.
    const bool bank_side = split_view ? bank_pane : play_state.bank_open;
    const std::string panel_word = selling ? strings::text("auction_sell") : strings::game(bank_side ? 61005 : 61004);
    const std::string title =
        play_state.character ? text::fill_once(strings::text("items_title"), {{"name", play_state.character->name}, {"panel", panel_word}})
                             : panel_word;
    float title_width = pw - 32 * k;
    // The coins are drawn from the right edge of the title row, and the width they took is removed
    // from the title so the two don't overlap. The floor of 1 keeps the width positive on a narrow
    // panel.
    if (play_state.coin) {
        const float coins = push_coins(f, *play_state.coin, f.day, px + pw - 16 * k, h + 15 * k, 15 * k);
        title_width = std::max(pw - 32 * k - coins, 1.0f);
    }
    f.text_runs.push_back(run(title, {px + 16 * k, h, title_width, 30 * k}, theme_ink(t, 5), 22 * k));

    // A phone held upright gets a notice twice as high, for wrapped text. This matches the 3
    // instead of 2 header rows in item_origin and item_cell: 30 * k of title plus 60 * k of
    // notice.
    const float notice_h = phone && width < height ? 60 * k : 30 * k;
    std::string notice;
    const wire::Item* t_item = held();
    // One notice at a time: an error hides the text about the held item, and the idle hint appears
    // when there is neither.
    if (play_state.error != 0) {
        notice = strings::game(play_state.error);
    } else if (t_item != nullptr) {
        const std::string label = item_label(*this, t_item);
        if (selling) {
            notice = text::fill_once(strings::text("auction_selling"), {{"item", label}});
        } else {
            const char* key = item_prompt == 1 ? "items_split_ask" : item_prompt == 2 ? "items_destroy_ask"
                              : item_prompt == 3                  ? "items_trade_ask"
                                                                  : "items_holding";
            notice = text::fill_once(strings::text(key), {{"item", label}});
        }
    } else {
        notice = strings::text(selling ? "auction_pick" : "items_choose");
    }
    TextRun notice_run = run(notice, {px + 16 * k, h + 30 * k, pw - 32 * k, notice_h}, theme_ink(t, 6), 18 * k);
    notice_run.wrap = true;
    f.text_runs.push_back(std::move(notice_run));

    if (play_state.trade) {
        // The fallback name stays if the trade peer is not among the known characters.
        std::string partner = strings::game(61038);
        for (const auto& character : play_state.characters) {
            if (character.id == play_state.trade->peer) partner = character.name;
        }
        std::string row = text::fill_once(strings::game(61040), {{"name", partner},
                                                                 {"count", text::decimal(play_state.trade->offered.size())}});
        for (const auto& incoming : play_state.trade->incoming) row += ", " + item_label(*this, &incoming);
        // This row fills the one extra 30 * k that item_origin adds while a trade is open.
        f.text_runs.push_back(run(row, {px + 16 * k, h + 30 * k + notice_h, pw - 32 * k, 30 * k}, theme_ink(t, 5), 18 * k));
    }

    // Label size follows the cell with a floor of 8, but the 18 * k cap is applied last and wins
    // if it is smaller.
    const float label_size = std::min(std::max(0.17f * c, 8.0f), 18 * k);
    // Block and widget rectangles are in cell units; multiplying by c and adding the origin turns
    // them into window positions.
    for (const Block& b : blocks) {
        push_tabs(f, {Tab{b.text, {o.x + c * b.rect.x, o.y + c * b.rect.y, c * b.rect.w, c * b.rect.h}, true}}, k, f.day);
    }

    // The figure between the equipped slots.
    {
        std::optional<float> left;
        float right = 0;
        float top = 0;
        float bottom = 0;
        std::size_t count = 0;
        for (const Widget& w : widgets) {
            // Gathers the bounding box, in cells, of the widgets for container 6.
            if (w.action.kind != Act::Slot || w.action.container != 6) continue;
            if (!left) {
                left = w.place.x;
                right = w.place.x + w.place.w;
                top = w.place.y;
                bottom = w.place.y + w.place.h;
            }
            left = std::min(*left, w.place.x);
            right = std::max(right, w.place.x + w.place.w);
            top = std::min(top, w.place.y);
            bottom = std::max(bottom, w.place.y + w.place.h);
            ++count;
        }
        // The figure needs a gap to stand in: at least two slots, spanning at least 3 cells, so
        // that one column on each side leaves a cell or more between them.
        if (count >= 2 && right - *left >= 3) {
            const float ws = right - *left;
            const float hs = bottom - top;
            // One figure unit in window units. The figure is 100 units tall and 50 wide; dividing
            // by 54 leaves 2 units of air on each side. With c = 58, ws = 4 and hs = 6, height
            // allows 3.27 and width 2.15, so width decides.
            const float fu = std::min(0.94f * hs * c / 100, (ws - 2) * c / 54);
            const float x0 = o.x + c * (*left + 1) + (ws - 2) * c / 2;
            const float y0 = o.y + c * top + (hs * c - 100 * fu) / 2;
            const Ink fill = f.day ? toward(theme_ink(t, 0), theme_ink(t, 5), 0.92f) : toward(theme_ink(t, 0), theme_ink(t, 6), 0.55f);
            struct Piece {
                float a, b, w, h, r;
            };
            // Pieces in figure units: a is measured from the centre line, b down from the top,
            // then width, height and corner radius. The outer pieces reach -25 and 25 and the
            // lowest end at 100, the extents the scale above is built on.
            static constexpr std::array<Piece, 7> kPieces = {{{-8, 0, 16, 17, 8},
                                                              {-3.5f, 14, 7, 7, 2},
                                                              {-15, 19, 30, 36, 7},
                                                              {-25, 21, 8.5f, 39, 4.25f},
                                                              {16.5f, 21, 8.5f, 39, 4.25f},
                                                              {-13, 50, 12, 50, 5},
                                                              {1, 50, 12, 50, 5}}};
            for (const Piece& piece : kPieces) {
                f.panels.push_back(panel({x0 + piece.a * fu, y0 + piece.b * fu, piece.w * fu, piece.h * fu}, piece.r * fu, fill,
                                         fill, 0));
            }
        }
    }

    // Shrinks each widget inside its cell area so that neighbours show a gap; sheet_hit tests the
    // area without this inset.
    const float inset = std::max(0.04f * c, 1.5f);
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const Widget& w = widgets[i];
        const Rect r{o.x + c * w.place.x + inset, o.y + c * w.place.y + inset, c * w.place.w - 2 * inset,
                     c * w.place.h - 2 * inset};
        const bool focused = i == focus;
        const bool hovered = hover == i;
        if (w.action.kind == Act::Slot) {
            const wire::Item* item = item_at(w.action.container, w.action.slot);
            const bool marked = item != nullptr && held_item && item->id == *held_item;
            // The control's label is left empty because the item name and quantity are drawn
            // separately, fitted to the slot, further down.
            f.controls.push_back(sheet_control("", r, 18, focused, hovered, marked, item == nullptr ? 2 : 0));
            const float radius = std::min(0.14f * r.w, 11 * k);
            if (item == nullptr) {
                push_slot(f, r, std::nullopt, k, false, false, f.day);
                if (focused || hovered) f.panels.push_back(panel(r, radius, {0, 0, 0, 0}, theme_ink(t, 10), 1.5f * k));
            }
            if (marked) {
                f.panels.push_back(panel({r.x - 2 * k, r.y - 2 * k, r.w + 4 * k, r.h + 4 * k}, radius + 2 * k, {0, 0, 0, 0},
                                         theme_ink(t, 10), 1.5f * k));
            }
            Rect box{r.x + 0.07f * c, r.y + 0.07f * c, r.w - 0.14f * c, r.h - 0.14f * c};
            // An equipment slot is split in two: its caption takes the upper half and the item's
            // name the lower half, so box is halved for what follows.
            if (w.action.container == 6 && w.action.slot < kEquipNames.size()) {
                TextRun equip = run(strings::text(kEquipNames[w.action.slot]), {box.x, box.y, box.w, box.h / 2}, theme_ink(t, 7),
                                    label_size, FontWeight::Medium);
                equip.clip = equip.rect;
                f.text_runs.push_back(std::move(equip));
                box = {box.x, box.y + box.h / 2, box.w, box.h / 2};
            }
            if (item != nullptr) {
                const auto named = item_names.find(item->kind);
                push_fitted_label(f, box, named != item_names.end() ? named->second : strings::game(61038), item->quantity,
                                  theme_ink(t, 5), label_size);
            }
            continue;
        }
        const float size = std::max(label_size, std::min(0.3f * r.h, 18 * k));
        bool marked = false;
        if (w.action.kind == Act::Pane && split_view) {
            // A pane tab with a == 1 stands for the bank and other values for the opposite pane,
            // so a tab is marked exactly when it agrees with bank_pane.
            marked = (w.action.a == 1) == bank_pane;
            if (marked) {
                const float uh = std::max(0.05f * c, 2.0f);
                f.panels.push_back(panel({r.x, r.y + r.h + inset, r.w, uh}, uh / 2, theme_ink(t, 10), kAccent, 0));
            }
        }
        const bool accented = w.action.kind == Act::UseHeld || w.action.kind == Act::SplitConfirm ||
                              (w.action.kind == Act::Market && w.action.control.kind == market::Kind::ListItem);
        f.controls.push_back(sheet_control(w.label, r, size, focused, hovered, marked, accented ? 1 : 0));
    }

    // The label that follows a dragged item. It needs a press that has moved, still concerns the
    // same item, and an item still held. It is pushed after the other controls, offset by 12 so it
    // doesn't sit right under the pointer.
    if (press && press->moved && press->same_item && t_item != nullptr) {
        f.controls.push_back(sheet_control(item_label(*this, t_item), {pointer[0] + 12, pointer[1] + 12, 1.8f * c, 2.2f * label_size},
                                     label_size, false, false, false, 1));
    }
    return f;
}

}  // namespace qm_client::play
