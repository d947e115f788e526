/*
 * Draws the slot bar and what belongs around it into the painter's frame. action_bar sets the
 * order: tier tabs, bar, slots and buttons, then marks, the open grid and last the notice. Slots
 * are numbered from 0 to 23, eight to a tier, so slot / 8 gives the tier and slot % 8 the place
 * within it. The helpers read their colours from p.theme, which action_bar swaps for the night
 * theme while it runs.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "hud/parts/steps.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts::steps {
namespace {

using qm_render::front::Panel;
using qm_render::front::text::text_height;
using qm_render::front::text::text_width;

// The tier marks' own colours, the same by day and night.
constexpr Ink kCtrlMark{0.85f, 0.64f, 0.25f, 1};
constexpr Ink kShiftMark{0.62f, 0.83f, 0.72f, 1};

// Indexed by tier, so the order must stay 0 base, 1 shift, 2 ctrl.
constexpr const char* kTierKeys[3] = {"bar_tier_base", "bar_tier_shift", "bar_tier_ctrl"};

std::string upper(std::string text) {
    // toupper is undefined for negative values other than EOF, so each byte goes through unsigned
    // char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Clamps to the last index of kTierKeys, so a stored tier of 5 is drawn as 2.
std::uint8_t shown_tier(const HudState& hud) { return std::min<std::uint8_t>(hud.tier, 2); }

// Needs l.tier_tab to be set; action_bar tests it before calling.
void tier_tabs(Painter& p) {
    const layout::Layout& l = p.layout;
    const float u = l.unit;
    const HudInks& inks = hud_inks(p.frame.day);
    p.frame.panels.push_back(box(*l.tier_tab, 6 * u, inks[kBarFill], inks[kBarBorder], u));
    const std::uint8_t tier = shown_tier(p.hud);
    const float caption_line = pixels(l, p.theme.tiny_text).line;
    for (std::size_t i = 0; i < 3; ++i) {
        const Rect tab = l.tier_cells[i];
        const bool selected = i == tier;
        if (selected) p.frame.panels.push_back(flat(tab, 4 * u, p.theme.text));
        const TextStyle style = with_face(p.theme.tiny_text, selected ? FontWeight::Bold : FontWeight::Medium);
        // The caption is centred by its line height. When the line is taller than the tab the
        // offset stops at 0, so the text starts at the tab's top edge.
        text(p, upper(strings::text(kTierKeys[i])),
             {tab.x, tab.y + std::max(0.0f, (tab.h - caption_line) / 2), tab.w, caption_line}, style,
             selected ? p.theme.panel : p.theme.text_soft, 1, false);
    }
}

// The key cap a gamepad shows over a slot.
void gamepad_cap(Painter& p, Rect slot, const std::string& key) {
    const float u = p.layout.unit;
    const float c = 16 * u * p.layout.text_scale;
    // Centred over the slot and 3 * u clear of its top: a cap of 16 over a slot 40 wide starts 12
    // in from the left.
    const Rect cap{slot.x + (slot.w - c) / 2, slot.y - c - 3 * u, c, c};
    HudIcon arrow = 0;
    if (key == "DpadUp") arrow = 97;
    if (key == "DpadDown") arrow = 99;
    if (key == "DpadLeft") arrow = 100;
    if (key == "DpadRight") arrow = 98;
    // Zero means no direction matched; every other key, an empty one included, goes to hint_row.
    if (arrow != 0) {
        p.frame.panels.push_back(flat(cap, 4 * u, p.theme.text));
        icon(p.frame, arrow, cap.x + 2 * u, cap.y + 2 * u, c - 4 * u, p.theme.panel);
        return;
    }
    hint_row(p, {cap.x, cap.y}, KeyCap{key, key.empty() ? HintShape{0} : pad(key)}, c);
}

// Shows on the current slots which of the same places in the other two tiers are cooling: slot 3
// looks at 19 for ctrl and 11 for shift.
void tier_marks(Painter& p) {
    const float u = p.layout.unit;
    for (const layout::SlotRect& s : p.layout.slots) {
        const std::size_t n = static_cast<std::size_t>(s.slot % 8);
        float right = s.rect.right() - 3 * u;
        const float top = s.rect.y + 3 * u;
        if (p.hud.slots[n + 16].cooling) {
            p.frame.panels.push_back(flat({right - 6 * u, top, 6 * u, 6 * u}, 3 * u, kCtrlMark));
            // Makes room for the shift mark, which otherwise takes the corner itself.
            right -= 6 * u + 2 * u;
        }
        if (p.hud.slots[n + 8].cooling) p.frame.panels.push_back(flat({right - 6 * u, top, 6 * u, 6 * u}, 3 * u, kShiftMark));
    }
}

void gamepad_tier_row(Painter& p) {
    const layout::Layout& l = p.layout;
    const float u = l.unit;
    const std::uint8_t tier = shown_tier(p.hud);
    const float caption_line = pixels(l, p.theme.tiny_text).line;
    // The base tier has no hint, hence the null entry that the loop tests.
    const KeyCap* hints[3] = {nullptr, &p.hud.shift_hint, &p.hud.ctrl_hint};
    // The second bound protects hints and kTierKeys, which hold three entries each.
    for (std::size_t i = 0; i < l.tier_tabs.size() && i < 3; ++i) {
        const Rect r = l.tier_tabs[i];
        float x = r.x + 4 * u;
        Ink ink = p.theme.text_soft;
        FontWeight face = FontWeight::Regular;
        if (i == tier) {
            p.frame.panels.push_back(flat(r, 4 * u, p.theme.text));
            ink = p.theme.panel;
            face = FontWeight::Medium;
        } else if (hints[i] != nullptr) {
            // The caption starts after the hint; the selected tab shows no hint, so its caption
            // starts at the left inset.
            x += hint_row(p, {x, r.y}, *hints[i], r.h) + 4 * u;
        }
        text(p, strings::text(kTierKeys[i]),
             {x, r.y + std::max(0.0f, (r.h - caption_line) / 2), std::max(r.right() - x, 1.0f), caption_line},
             with_face(p.theme.tiny_text, face), ink, 1, false);
    }
}

// The backing is spanned from the first and last rectangles alone, so the grid has to run from top
// left to bottom right. A margin of 12 * u on each side adds 24 * u to both dimensions.
void more_grid(Painter& p) {
    const std::vector<layout::SlotRect> grid = more_slots(p.layout);
    if (grid.empty()) return;
    const float u = p.layout.unit;
    const Rect first = grid.front().rect;
    const Rect last = grid.back().rect;
    const Rect back{first.x - 12 * u, first.y - 12 * u, last.right() - first.x + 24 * u, last.bottom() - first.y + 24 * u};
    Panel panel = box(back, 8 * u, p.theme.glass, p.theme.panel_edge, u);
    panel.shadow = Panel::Shadow{p.theme.shadow.ink, 0, 5 * u, 18 * u};
    p.frame.panels.push_back(panel);
    for (const layout::SlotRect& s : grid) slot(p, s.rect, static_cast<std::size_t>(s.slot), false);
}

// Needs both hud.notice and the layout's dock. The width is settled first because the wrapped
// text's height depends on it.
void notice_line(Painter& p) {
    const layout::Layout& l = p.layout;
    const float u = l.unit;
    const std::string& notice = *p.hud.notice;
    const HudInks& inks = hud_inks(p.frame.day);
    const TextStyle style = with_face(p.theme.small_text, FontWeight::Medium);
    const PixelStyle px = pixels(l, style);
    const Rect frame = l.safe;
    const float w = text_width(notice, px.face, px.size, 0);
    // 48 * u is the 36 * u left of the text plus 12 * u right of it. With u 1, text 500 wide in a
    // frame of 400 gives P 400 and a wrap width of 352.
    const float P = std::min(48 * u + w, frame.w);
    const float tw = std::max(1.0f, P - 48 * u);
    const float H = 24 * u + text_height(notice, tw, px.face, px.size, 0);
    float above = l.dock->y;
    if (l.prompt && l.prompt->y < above) above = l.prompt->y;
    // Sits 8 * u above the dock or prompt, whichever is higher, but stops at the top of the safe
    // area.
    const Rect r{frame.x + (frame.w - P) / 2, std::max(above - H - 8 * u, frame.y), P, H};
    Panel panel = box(r, 8 * u, inks[kNoticeFill], inks[kNoticeBorder], u);
    panel.shadow = Panel::Shadow{p.theme.shadow.ink, 0, 5 * u, 18 * u};
    p.frame.panels.push_back(panel);
    icon(p.frame, 43, r.x + 12 * u, r.y + 12 * u, 16 * u * l.text_scale, inks[kNoticeBorder]);
    text(p, notice, {r.x + 36 * u, r.y + 12 * u, tw, H - 24 * u}, style, inks[kNoticeText], 0, true);
}

}  // namespace

// The layout must have a dock, since the bar is built from it without a test.
void action_bar(Painter& p) {
    const layout::Layout& l = p.layout;
    const float u = l.unit;
    // The bar is drawn in night inks whatever the day setting; the HUD inks
    // keep following the frame's flag.
    const Theme kept = p.theme;
    p.theme = kNightTheme;
    const HudInks& inks = hud_inks(p.frame.day);
    const std::uint8_t tier = shown_tier(p.hud);
    const bool tier_button = l.tier_button().has_value();
    // When true, the bar's contents fade in together; when false, slots outside the current tier
    // are dimmed instead.
    const bool fades = l.slots.size() <= 8 || tier_button;

    if (l.tier_tab) tier_tabs(p);
    Panel bar = box(*l.dock, 8 * u, inks[kBarFill], inks[kBarBorder], u);
    bar.shadow = Panel::Shadow{p.theme.shadow.ink, 0, 5 * u, 18 * u};
    p.frame.panels.push_back(bar);
    const Mark after_bar = mark(p.frame);
    for (const layout::SlotRect& s : l.slots) {
        const Mark before = mark(p.frame);
        const std::size_t index = static_cast<std::size_t>(std::min<std::uint64_t>(s.slot, 23));
        slot(p, s.rect, index, false);
        // Slot 9 is in tier 1, so it is dimmed while tier 0 is current. The gamepad cap is added
        // afterwards and keeps its full strength.
        if (!fades && s.slot / 8 != tier) fade_since(p.frame, before, 0.55f);
        if (l.input == layout::kGamepad) gamepad_cap(p, s.rect, p.hud.slots[index].key);
    }
    if (l.more) slot(p, *l.more, 0, true);
    if (l.dock_toggle()) label_pill(p, *l.dock_toggle(), kDockTogglePart, strings::text(p.hud.battle_dock ? "hud_dock_battle" : "hud_dock_field"));
    // Counts from the mark taken after the bar panel, so the bar stays solid while slots, caps and
    // the buttons so far fade. Whatever is drawn below this line is unaffected.
    if (fades) fade_since(p.frame, after_bar, ease_out(p.hud.tier_since, 0.08f, p.frame.still));
    if (tier == 0 && !p.hud.more_open && fades) tier_marks(p);
    if (tier_button) label_pill(p, *l.tier_button(), kTierButtonPart, strings::text(kTierKeys[tier]));
    if (l.input == layout::kGamepad && !l.tier_tabs.empty()) gamepad_tier_row(p);
    if (p.hud.more_open) more_grid(p);
    if (p.hud.notice) notice_line(p);
    // The painter is the caller's, so the swapped theme must be put back; an early return above
    // would leave it on night inks.
    p.theme = kept;
}

}  // namespace qm_client::hud::parts::steps
