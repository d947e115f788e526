// The pause menu's rows, drawing and keys. The box fits between the HUD's
// upper and lower parts on the desktop, so the compass and the action bar
// stay readable while the world goes on; elsewhere it is centred.
#include <algorithm>
#include <cmath>

#include "qm_client/hud/pane_frame.hpp"
#include "qm_client/pointer.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/walk/hud_layer/menu.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::walk::menu {
namespace {

using qm_render::front::Color;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::rgb8;
using qm_render::front::TextRun;
using C = Control;

// Length in seconds of the fade that progress() works out, for the menu as well as for the log-out
// dialog over it.
constexpr double kAnimateSeconds = 0.08;

// Icon kinds of the HUD icon set.
constexpr std::uint8_t kCloseIcon = 25;
constexpr std::uint8_t kChevronIcon = 22;
constexpr std::uint8_t kAnnouncementIcon = 47;

// inks() fills this struct by position, so a colour added or moved here has to be added or moved
// in both of its lists too.
struct Inks {
    Color fill, highlight, announcement, text, soft, border, dialog_border, focus, warning, pressed, shadow;
};

Inks inks(bool day) {
    if (day) {
        return {rgb8(244, 241, 229), rgb8(232, 230, 216), rgb8(223, 221, 206), rgb8(36, 51, 42),  rgb8(87, 102, 89),
                rgb8(106, 121, 103, 0.282f), rgb8(94, 112, 99, 0.533f), rgb8(40, 93, 81), rgb8(196, 110, 36),
                rgb8(212, 226, 211), rgb8(20, 34, 28, 0.18f)};
    }
    return {rgb8(35, 46, 40),  rgb8(46, 61, 53),  rgb8(27, 36, 31), rgb8(243, 240, 225), rgb8(177, 192, 178),
            rgb8(166, 182, 163, 0.22f), rgb8(166, 182, 163, 0.361f), rgb8(141, 203, 185), rgb8(240, 182, 115),
            rgb8(78, 73, 55), rgb8(4, 10, 8, 0.451f)};
}

// A line is drawn with this as well: the rules between rows are boxes with a radius of 0, no
// border width and a height of one or two units.
Panel box(Box rect, float radius, Color fill, Color border, float border_width) {
    Panel p;
    p.rect = rect;
    p.radius = radius;
    p.fill = fill;
    p.border = border;
    p.border_width = border_width;
    p.rounded = true;
    return p;
}

// A rectangle without a positive width and height adds no run. The test is written as a negation
// so that a size that is not a number is turned away too.
void text(FrontFrame& f, std::string s, Box rect, float size, FontWeight weight, Color ink, bool wrap = false) {
    if (!(rect.w > 0) || !(rect.h > 0)) return;
    TextRun run;
    run.text = std::move(s);
    run.rect = rect;
    run.size = size;
    run.weight = weight;
    run.color = ink;
    run.wrap = wrap;
    f.text_runs.push_back(std::move(run));
}

// The right and bottom edges count as inside here, unlike in inside(). menu_cursor() uses this
// form, while row_at() and the hover highlight use the half-open one.
bool inside_closed(const Box& r, std::array<double, 2> p) {
    return p[0] >= r.x && p[0] <= r.x + r.w && p[1] >= r.y && p[1] <= r.y + r.h;
}

bool inside(const Box& r, std::array<double, 2> p) {
    return p[0] >= r.x && p[0] < r.x + r.w && p[1] >= r.y && p[1] < r.y + r.h;
}

// Boxes that merely share an edge do not overlap, since both comparisons are strict.
bool overlaps(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

Color faded(Color c, float by) { return c.with_alpha(c.a * by); }

bool warning_row(Row row) { return row == Row::log_out || row == Row::quit; }
bool chevron_row(Row row) {
    return row == Row::map || row == Row::settings || row == Row::controls || row == Row::macros;
}

bool any_of(C code, std::initializer_list<C> codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

}  // namespace

// Both log-out rows leave the switch and share the game's own string below it, so the menu row and
// the dialog's confirm button read the same.
std::string row_text(Row row) {
    switch (row) {
        case Row::resume: return strings::text("pause_resume");
        case Row::map: return strings::text("map_title");
        case Row::settings: return strings::text("settings");
        case Row::controls: return strings::text("controls_title");
        case Row::macros: return strings::text("macro_list_title");
        case Row::quit: return strings::text("quit");
        case Row::cancel: return strings::text("cancel");
        case Row::close: return strings::text("map_close");
        case Row::log_out:
        case Row::confirm_log_out: break;
    }
    return strings::game(61023);
}

std::string sheet_title(const SheetLines& sheet) {
    return strings::format("sheet_title", {{"name", sheet.name}, {"level", std::to_string(sheet.level)}});
}

// Gives nothing when the sheet has no experience. A needed amount of 0 stands for the level cap
// and gives a line with the level alone, which has to be tested before the other two texts. The
// rested amount is named when it is not 0.
std::optional<std::string> experience_line(const SheetLines& sheet) {
    if (!sheet.experience) return std::nullopt;
    const Experience& e = *sheet.experience;
    if (e.needed == 0) return strings::format("xp_bar_label_cap", {{"level", std::to_string(sheet.level)}});
    if (e.rested != 0) {
        return strings::format("xp_bar_label_rested", {{"xp", strings::grouped(e.experience)},
                                                       {"needed", strings::grouped(e.needed)},
                                                       {"rested", strings::grouped(e.rested)}});
    }
    return strings::format("xp_bar_label", {{"xp", strings::grouped(e.experience)}, {"needed", strings::grouped(e.needed)}});
}

// The order here is the order on screen, and state.selected is an index into it. The list given to
// key() therefore has to be built with the same two flags as the one drawn: settings is index 2
// with the map row and index 1 without it.
std::vector<Row> rows(bool quit_allowed, bool map_allowed) {
    std::vector<Row> out{Row::resume};
    if (map_allowed) out.push_back(Row::map);
    out.insert(out.end(), {Row::settings, Row::controls, Row::macros, Row::log_out});
    if (quit_allowed) out.push_back(Row::quit);
    return out;
}

// Eases out with a cubic curve: fast at first, slow at the end. Half way, 0.04 s after a change, a
// is 0.5 and e is 1 - 0.125 = 0.875, so an opening menu shows 0.875 and a closing one 0.125.
// Reduced motion, or no recorded change, jumps to the end value, and a change that lies after
// `now` counts as age 0.
float progress(bool open, std::optional<Instant> changed, Instant now, bool reduced) {
    if (reduced || !changed) return open ? 1.0f : 0.0f;
    const double age = now > *changed ? std::chrono::duration<double>(now - *changed).count() : 0.0;
    const double a = std::clamp(age / kAnimateSeconds, 0.0, 1.0);
    const double e = 1 - (1 - a) * (1 - a) * (1 - a);
    return static_cast<float>(open ? e : 1 - e);
}

// Builds the frame and also updates the state: it settles the requested row, limits the scroll and
// refills the hits that row_at() and menu_cursor() read later. A closing menu is still drawn until
// its progress reaches 0; then the hits are emptied, so an unseen menu takes no clicks.
std::optional<PauseFrame> pause_frame(const Look& look, State& state, Instant now) {
    if (!look.in_play) return std::nullopt;
    const float shown = progress(state.open, state.changed, now, look.reduced);
    if (!(shown > 0)) {
        state.hits.clear();
        return std::nullopt;
    }
    const hud::layout::LayoutInput& in = look.layout;
    // Two measures run through the whole layout: u for spacing and t for whatever grows with the
    // text. The floor of 0.01 keeps both above zero. A television with unit 1 and text scale 1
    // gets 1.75 for both.
    const float u = std::max(in.unit, 0.01f) * (in.screen == hud::layout::kTelevision ? 1.75f : 1.0f);
    const float t = u * std::max(in.text_scale, 0.01f);
    const float p = 12 * u;
    const float g = 8 * u;
    // A row grows with the text but does not fall below 44 u when the text is scaled down. With u
    // at 1 and a text scale of 1.5 a row is 66 high and the pitch is 74.
    const float h = std::max(44 * t, 44 * u);
    const float pitch = h + g;
    const Inks ink = inks(look.day);
    const float W = in.window.w;
    const float H = in.window.h;

    const std::vector<Row> list = rows(in.screen == hud::layout::kDesktop, look.map_allowed);
    // A requested row waits while the confirmation is up, because the selection then counts the
    // dialog's buttons. Once handled it is cleared even when the list lacks that row, and the list
    // scrolls if the selection really moved.
    if (state.requested != kNoRow && !state.confirm) {
        const auto at = std::find(list.begin(), list.end(), static_cast<Row>(state.requested));
        if (at != list.end()) {
            const auto index = static_cast<std::size_t>(at - list.begin());
            if (state.selected != index) state.scroll_to_selection = true;
            state.selected = index;
        }
        state.requested = kNoRow;
    }

    const hud::layout::SafeFrame safe = in.frame();
    const float available_w = std::max(W - safe.left - safe.right, 0.0f);
    const float available_h = std::max(H - safe.top - safe.bottom, 0.0f);
    // On a phone the box takes the whole safe width. Elsewhere it is 360 t wide, or less when the
    // safe area is narrower.
    const float M = in.screen == hud::layout::kPhone ? available_w : std::min(available_w, 360 * t);
    const float inner = std::max(M - 2 * p, 0.0f);

    const std::string note = strings::text("pause_note");
    // The note is measured with the width, weight and size it is drawn with further down; changing
    // one place without the other would make the text run into the rows. The width is kept at 1 or
    // more for the measuring.
    const float note_h =
        std::max(qm_render::front::text::text_height(note, std::max(inner, 1.0f), FontWeight::Regular, 13 * t, 0), 20 * t);
    // The last row has no gap after it, hence the g taken off: seven rows at a pitch of 52 need 7
    // * 52 - 8 = 356.
    const float rows_h = static_cast<float>(list.size()) * pitch - g;
    // The announcement's text stands right of its icon, inside the box's
    // padding of 10 u either side.
    const float announce_indent = 10 * u + 15 * t + 6 * u;
    // Used for measuring the height and again for drawing, so that the wrapped lines come out the
    // same.
    const float announce_w = std::max(inner - announce_indent - 10 * u, 1.0f);
    float announce_h = 0;
    if (look.announcement) {
        announce_h = std::max(
            qm_render::front::text::text_height(*look.announcement, announce_w, FontWeight::Regular, 13 * t, 0), 18 * t);
    }
    const float announce_block = look.announcement ? announce_h + p + g : 0.0f;
    const std::optional<std::string> xp_line = look.sheet ? experience_line(*look.sheet) : std::nullopt;
    // Matches the steps taken when the sheet is drawn: a gap, a 20 t line for the title and
    // another 20 t when there is experience to show.
    const float sheet_block = look.sheet ? g + (xp_line ? 40 * t : 20 * t) : 0.0f;
    // The height at which nothing scrolls. With u and t at 1, a one-line note of 20, seven rows
    // and neither announcement nor sheet it is 24 + 44 + 356 + 20 + 16 = 460.
    const float total = 2 * p + h + rows_h + note_h + 2 * g + announce_block + sheet_block;

    // Between the HUD's upper parts (compass, vitals) and its lower ones
    // (action bar, chat) when the header, the note and one row fit there.
    float top = 0;
    float height = 0;
    float limit = safe.top + available_h;  // the lowest the box may reach
    bool centred = true;
    if (in.screen == hud::layout::kDesktop && look.hud) {
        const hud::layout::Layout& l = *look.hud;
        // The band between the compass and readouts above and the whole
        // action bar cluster below (its tier tabs, cast bar and pills too).
        const std::optional<std::pair<float, float>> band = hud::free_band(l, l.band, g);
        float upper = band ? band->first : 0.0f;
        float lower = band ? band->second : 0.0f;
        if (!band || lower - upper < total) {
            // Where the whole box does not fit clear of the bar's cluster,
            // it keeps clear of the compass, the readouts and the slots
            // only, so that its rows stay in view.
            upper = std::max(l.compass_box.y + l.compass_box.h, l.vital.y + l.vital.h) + g;
            lower = H;
            if (l.band.h > 0) lower = std::min(lower, l.band.y);
            // The highest slot decides, so slots that stand in more than one line are all kept
            // clear.
            for (const auto& slot : l.slots) lower = std::min(lower, slot.rect.y);
            lower -= g;
        }
        const float space = lower - upper;
        // Room for the padding, header, note, gaps and one row is enough here, because the row
        // list can scroll. With u and t at 1 and a note of 20 that is 24 + 44 + 20 + 16 + 44 =
        // 148. The width has to leave more than 2 p beside the box; if either fails, the box is
        // centred instead.
        if (space >= 2 * p + h + note_h + 2 * g + h && available_w > M + 2 * p) {
            top = upper;
            height = std::min(total, space);
            limit = lower;
            centred = false;
        }
    }
    if (centred) {
        // A box taller than the safe area is cut to it, and the row list takes up the loss by
        // scrolling.
        height = std::min(total, available_h);
        top = safe.top + (available_h - height) / 2;
    }
    const float x = safe.left + (available_w - M) / 2;
    // A box that would lie on the minimap's card (under the compass) goes
    // below the card when it fits there whole; a window too low for that
    // keeps the box where it is, over the card, rather than squeeze its rows.
    if (look.glance && overlaps(Box{x, top, M, height}, *look.glance)) {
        const float below = look.glance->y + look.glance->h + g;
        // `limit` is the foot of the HUD band when the box was placed there and the foot of the
        // safe area when it was centred. Since `top` changes after `height` is settled, the rows
        // keep their room.
        if (below + height <= limit) top = below;
    }
    const Box frame_box{x, top, M, height};

    PauseFrame out;
    out.centred = centred;
    FrontFrame& f = out.frame;
    f.width = W;
    f.height = H;
    f.day = look.day;
    f.overlay = true;
    f.backdrop_opacity = 0;
    f.text_scale = in.text_scale;
    f.tv = in.screen == hud::layout::kTelevision;
    // The hits are rebuilt with the drawing, so a click is matched against what this frame shows,
    // with its scroll and clipping.
    state.hits.clear();

    Panel body = box(frame_box, 14 * u, ink.fill, ink.border, u);
    body.shadow = Panel::Shadow{ink.shadow, 0, 6 * u, 18 * u};
    f.panels.push_back(body);

    // Header: title, closing hint and close button.
    text(f, strings::text("pause_menu"), {x + p, top + p + 4 * u, inner / 2, h}, 24 * t, FontWeight::SerifSemibold,
         ink.text);
    const Box close{x + M - p - h, top + p, h, h};
    // row_at() takes the first hit that holds the point, so the close button, pushed before the
    // rows, comes first if they should ever meet.
    state.hits.push_back({Row::close, close});
    const float icon = std::min(20 * u, h);
    f.hud_icons.push_back({close.x + (h - icon) / 2, close.y + (h - icon) / 2, icon, ink.text, 0, kCloseIcon});
    std::optional<hud::parts::KeyCap> hint;
    // The key shown beside the close button follows the device in use. Pointer mode matches none
    // of the branches and so gets no hint.
    if (look.device_mode == kControllerMode) {
        hint = hud::parts::KeyCap{strings::text("pause_start"), 9};
    } else if (look.device_mode == kRemoteMode) {
        hint = hud::parts::KeyCap{strings::text("pause_menu"), 5};
    } else if (look.device_mode == kKeyboardMode) {
        hint = look.close_key;
    }
    const hud::layout::Layout hint_layout = hud::layout::Layout::make(in);
    const hud::parts::HudState no_hud;
    if (hint) hud::parts::menu_hints(f, hint_layout, no_hud, *hint, {close.x - g, close.y + h / 2}, t, u);

    const float note_y = top + p + h;
    text(f, note, {x + p, note_y, inner, note_h}, 13 * t, FontWeight::Regular, ink.soft, true);

    // The character sheet: the name and level, then the experience.
    float under_note = note_y + note_h;
    if (look.sheet) {
        // The steps from here to the end of the block have to add up to sheet_block, or the rows
        // would no longer fit the height worked out above.
        const float title_y = under_note + g;
        text(f, sheet_title(*look.sheet), {x + p, title_y, inner, 20 * t}, 15 * t, FontWeight::Medium, ink.text);
        under_note = title_y + 20 * t;
        if (xp_line) {
            text(f, *xp_line, {x + p, under_note, inner, 20 * t}, 13 * t, FontWeight::Regular, ink.soft);
            under_note += 20 * t;
        }
    }

    // The planned stop at the foot of the box, under the rows.
    float list_bottom = top + height - p;
    if (look.announcement) {
        // Laid out upwards from the foot of the box, so it keeps its place while the rows above it
        // scroll. With the gap left under the list it takes exactly announce_block.
        const Box notice{x + p, top + height - p - (announce_h + p), inner, announce_h + p};
        Panel panel = box(notice, 5 * u, ink.announcement, ink.warning, 1.2f * u);
        f.panels.push_back(panel);
        const float line_y = notice.y + p / 2;
        // The icon is 15 t high in a first line of 18 t, so it starts 1.5 t down to sit in the
        // middle of that line.
        f.hud_icons.push_back({notice.x + 10 * u, line_y + (18 * t - 15 * t) / 2, 15 * t, ink.warning, 0, kAnnouncementIcon});
        text(f, *look.announcement, {notice.x + announce_indent, line_y, announce_w, announce_h}, 13 * t,
             FontWeight::Regular, ink.text, true);
        list_bottom = notice.y - g;
    }

    // The row list, scrolled when the box is short.
    const float list_top = under_note + 2 * g;
    // The visible height of the list. In a box of full height it equals rows_h and there is
    // nothing to scroll; a box too short for its fixed parts gives 0, and then no row is drawn or
    // can be hit.
    const float L = std::max(list_bottom - list_top, 0.0f);
    if (state.scroll_to_selection && !state.confirm && state.selected) {
        const float s = static_cast<float>(*state.selected) * pitch;
        // Moves no further than needed to show the whole row: `s` is the furthest scroll that
        // still shows its top, s + h - L the least that shows its foot. With a pitch of 52, h 44
        // and L 148, row 4 has s = 208 and moves a scroll of 0 to 104. A negative result is put
        // right by the clamp that follows.
        state.scroll = std::max(std::min(state.scroll, s), s + h - L);
        state.scroll_to_selection = false;
    }
    // Runs on each drawn frame, not just after a key, so a scroll left over from a shorter window
    // or a longer list comes back into range.
    state.scroll = std::clamp(state.scroll, 0.0f, std::max(rows_h - L, 0.0f));

    for (std::size_t j = 0; j < list.size(); ++j) {
        const Row row = list[j];
        const float row_top = list_top + static_cast<float>(j) * pitch - state.scroll;
        const float y0 = std::max(row_top, list_top);
        const float y1 = std::min(row_top + h, list_top + L);
        // A row wholly outside the list gets neither a drawing nor a hit.
        if (!(y1 > y0)) continue;
        const Box clipped{x + p, y0, inner, y1 - y0};
        // The hit covers the visible part alone, so a row scrolled under the header or the
        // announcement cannot be chosen through them.
        state.hits.push_back({row, clipped});
        // The selection is kept but not shown in pointer mode, where the hover highlight does that
        // work, nor on the rows behind the dialog, where the same index marks a button.
        const bool selected = state.selected == j && !state.confirm && look.device_mode != kPointerMode;
        const bool hovered = state.pointer && inside(clipped, *state.pointer);
        const bool pressed = state.pressed == static_cast<std::uint8_t>(row);
        if (selected || hovered || pressed) {
            f.panels.push_back(box(clipped, 6 * u, pressed ? ink.pressed : ink.highlight, {}, 0));
        }
        if (selected) f.panels.push_back(box(clipped, 6 * u, {}, ink.focus, 2 * u));
        // The log-out group is set apart by a heavier line.
        const bool group_next = j + 1 < list.size() && list[j + 1] == Row::log_out;
        const float rule_y = row_top + h + 4 * u;
        // The rule lies in the gap below the row and is left out when the list's edge would cut
        // it. Before the log-out row it gives way to the heavier line, which that row draws for
        // itself.
        if (j + 1 < list.size() && !group_next && rule_y >= list_top && rule_y + u <= list_top + L) {
            f.panels.push_back(box({x + p, rule_y, inner, u}, 0, ink.border, {}, 0));
        }
        if (row == Row::log_out && row_top - 5 * u >= list_top) {
            f.panels.push_back(box({x + p, row_top - 5 * u, inner, 2 * u}, 0, ink.border, {}, 0));
        }
        const float text_y = row_top + (h - 21 * t) / 2;
        // A row cut by the edge of the list keeps its highlight and its hit, but its text appears
        // only when the line fits in the visible part, as text is not clipped here.
        if (text_y >= y0 && text_y + 19 * t <= y1) {
            text(f, row_text(row), {x + p, text_y, inner, 21 * t}, 16 * t, FontWeight::Medium,
                 warning_row(row) ? ink.warning : ink.text);
        }
        if (chevron_row(row)) {
            const float size = std::min(20 * u, h);
            const float cy = row_top + (h - size) / 2;
            if (cy >= y0 && cy + size <= y1) {
                f.hud_icons.push_back({x + p + inner - size, cy, size, ink.text, 0, kChevronIcon});
                // The map's key cap hangs on the chevron: it stands to the left of it, and when
                // the chevron is cut off the cap goes too.
                if (row == Row::map && look.map_key && look.device_mode == kKeyboardMode) {
                    hud::parts::menu_hints(f, hint_layout, no_hud, *look.map_key, {x + p + inner - size - g, cy + size / 2},
                                           t, u);
                }
            }
        }
    }

    // The log-out confirmation over the menu.
    const float dialog = progress(state.confirm, state.confirm_changed, now, look.reduced);
    // The test is on the progress and not on state.confirm, so the dialog is still drawn, and
    // still holds the hits, while it fades out.
    if (dialog > 0) {
        const std::string message =
            strings::format("pause_logout_message", {{"name", look.character_name}});
        const float message_h = std::max(
            qm_render::front::text::text_height(message, std::max(inner, 1.0f), FontWeight::Regular, 16 * t, 0), 22 * t);
        // With u and t at 1 and a message of one line this is 24 + 30 + 8 + 22 + 8 + 44 = 136,
        // limited to the safe height.
        const float dh = std::min(2 * p + 30 * t + g + message_h + g + h, available_h);
        const Box d{(W - M) / 2, (H - dh) / 2, M, dh};
        // Text and icons that touch the dialog's box are taken out of the frame so that they do
        // not show through it. This has to come before the dialog's own text is added, which the
        // same test would remove.
        std::erase_if(f.text_runs, [&](const TextRun& r) { return overlaps(r.rect, d); });
        std::erase_if(f.hud_icons, [&](const auto& i) { return overlaps(Box{i.x, i.y, i.size, i.size}, d); });
        f.panels.push_back(box(d, 8 * u, faded(ink.fill, dialog), faded(ink.dialog_border, dialog), u));
        text(f, strings::text("pause_logout"), {d.x + p, d.y + p, inner, 30 * t}, 20 * t, FontWeight::SemiBold,
             faded(ink.text, dialog));
        text(f, message, {d.x + p, d.y + p + 30 * t + g, inner, message_h}, 16 * t, FontWeight::Regular,
             faded(ink.text, dialog), true);
        // Makes the dialog modal: the rows and the close button can no longer be hit, just the two
        // buttons added below.
        state.hits.clear();
        const float bw = std::max((M - 2 * p - g) / 2, 0.0f);
        const float by = d.y + dh - p - h;
        // The same order as in key_rows(), because state.selected counts these buttons while the
        // dialog is up.
        const Row buttons[2] = {Row::confirm_log_out, Row::cancel};
        for (std::size_t i = 0; i < 2; ++i) {
            const Box b{d.x + p + static_cast<float>(i) * (bw + g), by, bw, h};
            state.hits.push_back({buttons[i], b});
            f.panels.push_back(box(b, 8 * u, faded(ink.highlight, dialog), faded(ink.dialog_border, dialog), u));
            if (state.selected == i && look.device_mode != kPointerMode) {
                // The focus ring stands 3 u outside the button on each side, with a larger radius
                // to follow the button's corners.
                f.panels.push_back(box({b.x - 3 * u, b.y - 3 * u, b.w + 6 * u, b.h + 6 * u}, 10 * u, {},
                                       faded(ink.focus, dialog), 2 * u));
            }
            text(f, row_text(buttons[i]), {b.x + 8 * u, b.y + (h - 20 * t) / 2, std::max(bw - 16 * u, 1.0f), 20 * t},
                 16 * t, FontWeight::Medium, faded(i == 0 ? ink.warning : ink.text, dialog));
        }
    }

    // The whole menu fades with its progress.
    f.interface_opacity = shown;
    return out;
}

// Chooses between two sources. Normally the menu's hits from the last drawing decide; while the
// panel layer holds the pointer, or has not settled yet, the controls of the given frame do.
// Without a pointer there is no cursor at all.
std::uint8_t menu_cursor(const PointerGuard& guard, const State& state, const FrontFrame& frame,
                         std::optional<std::array<double, 2>> pointer, bool pointer_mode, Instant now) {
    if (!pointer) return qm_client::pointer::kNoCursor;
    // Settled means that no wait was set, that motion is reduced, or that kPointerSettle has
    // passed. A settle time still ahead of `now` counts as unsettled, and is tested first so that
    // the difference is not negative.
    const bool settled = !guard.settle || guard.reduced || (now >= *guard.settle && now - *guard.settle >= kPointerSettle);
    if (!guard.panel_layer || (!guard.hold && settled)) {
        if (!pointer_mode) return qm_client::pointer::kFormArrow;
        const bool over = std::any_of(state.hits.begin(), state.hits.end(),
                                      [&](const Hit& hit) { return inside_closed(hit.rect, *pointer); });
        return over ? qm_client::pointer::kFormHover : qm_client::pointer::kFormArrow;
    }
    // The panel layer has the pointer: the frame's own controls decide,
    // the topmost (drawn last) first.
    for (auto it = frame.controls.rbegin(); it != frame.controls.rend(); ++it) {
        if (!inside_closed(it->rect, *pointer)) continue;
        const std::uint8_t state_byte = it->disabled ? 1 : 0;
        if (it->kind == qm_render::front::ControlKind::TextField) {
            // An enabled text field gives the text form whatever the pointer mode; the other
            // controls look at the mode.
            return state_byte == 0 ? qm_client::pointer::kFormText : qm_client::pointer::kFormArrow;
        }
        // The exclusive or turns 0, enabled, into 3 and 1, disabled, into 2.
        return pointer_mode ? static_cast<std::uint8_t>(state_byte ^ 3) : qm_client::pointer::kFormArrow;
    }
    return qm_client::pointer::kFormArrow;
}

// Answers from the hits of the last pause_frame() call, so it finds nothing before a first
// drawing. The gaps between rows give kNoRow as well.
std::uint8_t row_at(const State& state, std::array<double, 2> point) {
    for (const Hit& hit : state.hits) {
        if (inside(hit.rect, point)) return static_cast<std::uint8_t>(hit.row);
    }
    return kNoRow;
}

std::vector<Row> key_rows(const State& state, std::span<const Row> list) {
    if (state.confirm) return {Row::confirm_log_out, Row::cancel};
    return {list.begin(), list.end()};
}

// Moves the selection itself but leaves the acting to the caller, who gets the chosen row back.
// Back keys are tested first, then previous, next and confirm, so a code and an action that
// disagree are settled in that order. A default result means that the key matched nothing here.
KeyResult key(State& state, std::span<const Row> list, Control code, actions::Resolved action) {
    const std::vector<Row> shown = key_rows(state, list);
    if (shown.empty()) return {};
    // A remembered row is restored only while nothing is selected and only if the list still has
    // it. It happens before the keys are read, so with settings remembered at index 2 the first
    // press of down goes to 3.
    if (!state.confirm && state.remembered) {
        const auto at = std::find(shown.begin(), shown.end(), *state.remembered);
        if (at != shown.end() && !state.selected) state.selected = static_cast<std::size_t>(at - shown.begin());
    }
    // Anything that is not an action becomes 0, which none of the numbers below match, so the
    // control code alone decides.
    const std::uint32_t a = action.is_action ? action.value : 0;
    const bool back = a == 4 || a == 59 || a == 62 || code == C::kGamepadBack || code == C::kRemoteBack;
    // In the dialog, back gives cancel and not close, so it leaves one level at a time.
    if (back) return {true, state.confirm ? Row::cancel : Row::close};
    const bool previous = a == 2 || a == 5 || a == 21 ||
                          any_of(code, {C::kKeyboardUp, C::kKeyboardLeft, C::kGamepadUp, C::kRemoteUp, C::kRemoteLeft,
                                        C::kGamepadDpadUp, C::kGamepadDpadLeft});
    const bool next = a == 1 || a == 6 || a == 22 ||
                      any_of(code, {C::kKeyboardDown, C::kKeyboardRight, C::kKeyboardTab, C::kGamepadDown,
                                    C::kRemoteDown, C::kRemoteRight, C::kGamepadDpadRight, C::kGamepadDpadDown});
    const bool confirm =
        a == 3 || a == 9 || any_of(code, {C::kKeyboardEnter, C::kGamepadConfirm, C::kRemoteConfirm});
    if (previous) {
        // The list does not wrap: the first row stays selected. With no selection yet, previous
        // and next both begin at row 0.
        state.selected = state.selected ? (*state.selected == 0 ? 0 : *state.selected - 1) : 0;
        state.scroll_to_selection = true;
        return {true, std::nullopt};
    }
    if (next) {
        // Stops at the last row, so index 6 of seven rows stays 6. The limit also pulls in an
        // index left over from a longer list.
        state.selected = state.selected ? std::min(*state.selected + 1, shown.size() - 1) : 0;
        state.scroll_to_selection = true;
        return {true, std::nullopt};
    }
    if (confirm) {
        // With no selection, or one past the end of the rows shown, the key is taken but chooses
        // nothing. The bound matters because the dialog's two buttons and the longer menu share
        // one index.
        if (!state.selected || *state.selected >= shown.size()) return {true, std::nullopt};
        return {true, shown[*state.selected]};
    }
    return {};
}

}  // namespace qm_client::walk::menu
