// The characters sheet: the account's characters with Enter world and
// Delete, the new-character form, the notice line and the figure beside the
// list.
#include <algorithm>
#include <cmath>

#include "play/geometry.hpp"
#include "play/text.hpp"
#include "qm_client/front/entry_notice.hpp"
#include "qm_client/front/layout/notice_card.hpp"
#include "qm_client/play/draw.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play {
namespace {

using qm_render::front::ControlKind;
using qm_render::front::FontWeight;
namespace ftext = qm_render::front::text;

// The limit serves twice: characters_notice reports a full list once this many characters exist,
// and the header shows it as the second number of its count.
constexpr std::size_t kMostCharacters = 10;

// lay_sheet picks its layout from the widgets present, so a missing widget also removes the space
// its row would take.
bool has(const std::vector<Widget>& widgets, Act kind) {
    return std::any_of(widgets.begin(), widgets.end(), [&](const Widget& w) { return w.action.kind == kind; });
}

// The result ends a string key, so kind 1 within the last minute gives "entry_gate_soon_update".
// Kinds other than 1 and 2 read as a restart.
std::string_view stop_word(std::uint8_t kind) { return kind == 1 ? "update" : kind == 2 ? "maintenance" : "restart"; }

}  // namespace

// Picks the one line to show, first match wins: a near stop, an invalid name, a server error, a
// full list, a cancelled stop, then a deletion. The second value is the icon kind, with 255
// meaning no icon. lay_sheet calls this to reserve the box and draw_sheet calls it again to fill
// it, so the result must depend only on state that stays the same between the two.
std::optional<std::pair<std::string, std::uint8_t>> PlayUi::characters_notice() const {
    if (sheet.kind != Sheet::Kind::Characters) return std::nullopt;
    const Instant t = last_tick;
    const bool recently_cancelled = stop_cancelled_at && t - *stop_cancelled_at < std::chrono::seconds(8);
    if (stop) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(stop->deadline - t).count();
        // The stop line shows from 60 seconds before the deadline until 120 seconds after it. With
        // 45 seconds left, ms is 45000 and the "soon" text is used; 30 seconds past the deadline
        // ms is -30000 and the "now" text takes over.
        if (ms <= 60'000 && t < stop->deadline + std::chrono::seconds(120)) {
            std::string key = ms > 0 ? "entry_gate_soon_" : "entry_gate_now_";
            key += stop_word(stop->kind);
            return std::pair{strings::text(key), std::uint8_t{42}};
        }
    }
    if (name_invalid) return std::pair{strings::game(61052), std::uint8_t{43}};
    const std::uint32_t code = play_state.error;
    // Two codes are held back here. 61053 falls through to the full-list line below, and 61074 is
    // hidden for the eight seconds after a cancelled stop so that the cancelled line can appear
    // instead.
    if (code != 0 && code != 61053 && !(code == 61074 && recently_cancelled)) return std::pair{strings::game(code), std::uint8_t{43}};
    // A full list outranks the cancelled and deleted lines, so those two show only while there is
    // room for another character.
    if (play_state.characters.size() >= kMostCharacters || code == 61053) {
        return std::pair{strings::text("characters_full_delete"), std::uint8_t{42}};
    }
    if (recently_cancelled) return std::pair{strings::text("entry_gate_cancelled"), std::uint8_t{46}};
    if (deleted_line) return std::pair{*deleted_line, std::uint8_t{255}};
    return std::nullopt;
}

// Places each widget and text box without changing the object. The new scroll and focus come back
// in the result, and draw_sheet stores them, so other callers can ask for the layout without
// moving the sheet. Rectangles are first built with y counted from the top of the content, then
// shifted to the screen at the end. A People widget selects the full scrolling form; otherwise the
// compact paged sheet is built.
CharacterLayout PlayUi::lay_sheet(float width, float height, float k) const {
    CharacterLayout out;
    const auto& in = world_hud.layout_input;
    const float u = geometry::unit_of(in);
    const CharacterFrame frame = character_frame(width, height, k);
    const float r = 44 * k;
    const float g = 8 * u;
    const float x0 = frame.panel.x + frame.margin;
    // The floors here and on the visible height keep both sizes positive when the panel is smaller
    // than its margins.
    const float w = std::max(frame.panel.w - 2 * frame.margin, u);
    const float top = frame.panel.y + frame.margin + frame.list_top;
    const float visible = std::max(frame.panel.y + frame.panel.h - frame.margin - top, 1.0f);
    out.panel = frame.panel;
    out.heading = {x0, frame.panel.y + frame.margin, w, frame.list_top};
    out.region = {x0, top, w, visible};
    out.scroll = sheet_scroll;
    out.focus_seen = focus_seen;
    const bool phone = in.screen == hud::layout::kPhone;
    const bool controller = in.input == hud::layout::kGamepad || in.input == hud::layout::kRemote;
    const auto notice = characters_notice();

    const auto find_all = [&](Act kind) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            if (widgets[i].action.kind == kind) found.push_back(i);
        }
        return found;
    };
    const auto first = [&](Act kind) -> std::optional<std::size_t> {
        const auto all = find_all(kind);
        if (all.empty()) return std::nullopt;
        return all.front();
    };
    std::vector<std::pair<std::size_t, Rect>> spots;  // content-relative y
    // A missing widget is skipped, so callers can pass the result of first() unchecked. The stored
    // index refers to widgets, which is how drawing finds the label and action again.
    const auto place = [&](std::optional<std::size_t> index, Rect rect) {
        if (index) spots.push_back({*index, rect});
    };
    std::vector<std::size_t> rows;
    // Rows are the widgets whose action carries a character id, kept in widget order. The paging
    // below counts positions in this list, not widget indices.
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (widgets[i].action.selects()) rows.push_back(i);
    }
    std::vector<std::size_t> keys = find_all(Act::Key);

    // Lays the on-screen keyboard and moves y past it. It does nothing without key widgets, and in
    // that case the four command buttons get no place either.
    const auto place_keys = [&](float& y, float pitch, float key_w, float key_h, float command_w) {
        if (keys.empty()) return;
        for (std::size_t j = 0; j < keys.size(); ++j) {
            // Ten keys go in a row, so key 23 lands in column 3 of row 2, both counted from zero.
            spots.push_back({keys[j], {x0 + pitch * static_cast<float>(j % 10), y + r * static_cast<float>(j / 10), key_w, key_h}});
        }
        y += r * static_cast<float>(geometry::key_rows(keys.size()));
        const std::array<Act, 4> commands = {Act::KeyboardCase, Act::KeyboardSpace, Act::KeyboardErase, Act::KeyboardDone};
        for (std::size_t c = 0; c < 4; ++c) place(first(commands[c]), {x0 + w / 4 * static_cast<float>(c), y, command_w, key_h});
        y += r;
    };

    float content = 0;
    if (has(widgets, Act::People)) {
        out.full = true;
        float y = 0;
        for (std::size_t i : rows) {
            spots.push_back({i, {x0, y, w, r}});
            y += r + g;
        }
        if (notice) {
            out.notice = Rect{x0, y, w, 1.25f * r};
            y += 1.25f * r + g;
        }
        // Delete shares the row with Enter world and gets a place only when Enter world has one.
        if (const auto enter = first(Act::EnterWorld)) {
            place(enter, {x0, y, (w - g) / 2, r});
            place(first(Act::DeleteCharacter), {x0 + (w - g) / 2 + g, y, (w - g) / 2, r});
            y += r + 2 * g;
        }
        out.new_heading = Rect{x0, y, w, 24 * k};
        y += 24 * k + g / 2;
        const float pw = (w - 2 * g) / 3;
        for (std::size_t i : find_all(Act::People)) {
            // The six peoples fill a grid of three columns and two rows. A value of 5 becomes p =
            // 4, which is the middle column of the second row; the clamp keeps other values inside
            // the grid.
            const int p = std::clamp<int>(widgets[i].action.a, 1, 6) - 1;
            spots.push_back({i, {x0 + static_cast<float>(p % 3) * (pw + g), y + static_cast<float>(p / 3) * (1.1f * r + g), pw, 1.1f * r}});
        }
        // Two rows and the gap between them, plus half a gap before the note.
        y += 2 * 1.1f * r + g + g / 2;
        const float note_h = ftext::text_height(strings::text("people_for_good"), w, FontWeight::Regular, 14.4f * k, 0);
        out.people_note = Rect{x0, y, w, note_h};
        y += note_h + g;
        for (std::size_t i : find_all(Act::Form)) {
            const float fx = widgets[i].action.a >= 2 ? x0 + (w - g) / 2 + g : x0;
            spots.push_back({i, {fx, y, (w - g) / 2, r}});
        }
        y += r + g;
        const auto previous = first(Act::LookPrevious);
        const auto next = first(Act::LookNext);
        // The look row needs both buttons, since its label takes the width left between them.
        // Without the pair the row uses no height.
        if (previous && next) {
            const float bw = controller ? 88 * u : r;
            place(previous, {x0, y, bw, r});
            place(next, {x0 + w - bw, y, bw, r});
            out.look_label = Rect{x0 + bw, y, w - 2 * bw, r};
            y += r + g;
        }
        // The first pass lays the class row and the second the faith row. In a Look action b names
        // the row and a names the side, with 0 at the left. The label box is set even when a row
        // has no buttons.
        for (std::uint8_t part = 0; part < 2; ++part) {
            for (std::size_t i : find_all(Act::Look)) {
                if (widgets[i].action.b != part) continue;
                const float lx = widgets[i].action.a == 0 ? x0 : x0 + w - r;
                spots.push_back({i, {lx, y, r, r}});
            }
            (part == 0 ? out.class_label : out.faith_label) = Rect{x0 + r, y, w - 2 * r, r};
            y += r + g;
        }
        out.name_heading = Rect{x0, y, w, 24 * k};
        y += 24 * k;
        place(first(Act::NameField), {x0, y, w, r});
        y += r + g;
        place_keys(y, w / 10, w / 10 - 2 * u, r - 2 * u, w / 4 - 2 * u);
        place(first(Act::CreateCharacter), {x0, y, w, r});
        y += r + g;
        place(first(Act::ClearName), {x0, y, (w - g) / 2, r});
        place(first(Act::Back), {x0 + (w - g) / 2 + g, y, (w - g) / 2, r});
        y += r + g;
        // The tallest of the three hints is reserved whichever one applies, even when none does,
        // so the content height does not jump while the player fills in the form.
        float hint = 0;
        for (const char* key : {"create_needs_both", "create_needs_people", "create_needs_name"}) {
            hint = std::max(hint, ftext::text_height(strings::text(key), w, FontWeight::Regular, 14.4f * k, 0));
        }
        out.hint = Rect{x0, y, w, hint};
        y += hint;
        content = y;

        float offset = 0;
        // Short content is centred and cannot scroll: 600 high in a view of 800 starts 100 down.
        if (content < visible) {
            offset = (visible - content) / 2;
            out.scroll = 0;
        } else {
            // The stored scroll may be out of range after a resize or a change of content. With
            // content 1000 and a view of 600 it is held between 0 and 400.
            float scroll = std::clamp(sheet_scroll, 0.0f, content - visible);
            // The view follows the focus only when the focus has changed since the stored layout.
            // Without this test, scrolling away from the focused control would be undone on the
            // next layout.
            if (focus_seen != std::optional<std::size_t>(focus)) {
                for (const auto& [index, rect] : spots) {
                    if (index != focus) continue;
                    if (rect.y < scroll) scroll = rect.y;
                    // Scrolls just far enough to show the control. In a view of 600 at scroll 0, a
                    // control at y 700 with height 44 moves the scroll to 144.
                    if (rect.y + rect.h > scroll + visible) scroll = rect.y + rect.h - visible;
                }
            }
            out.scroll = scroll;
            offset = -scroll;
        }
        out.focus_seen = focus;
        const float dy = top + offset;
        for (auto& [index, rect] : spots) out.spots.push_back({index, {rect.x, rect.y + dy, rect.w, rect.h}});
        // These boxes were built in content coordinates like the spots and need the same shift.
        // The panel, heading and region are already in screen coordinates and must stay out of
        // this list; a new text box of the form has to be added to it.
        for (std::optional<Rect>* text : {&out.notice, &out.new_heading, &out.people_note, &out.look_label, &out.class_label,
                                          &out.faith_label, &out.name_heading, &out.hint}) {
            if (*text) (*text)->y += dy;
        }
        return out;
    }

    // The compact sheet: one page of rows and the buttons under it.
    const bool list = sheet.kind == Sheet::Kind::Market || sheet.kind == Sheet::Kind::FlightPoints;
    // Counted in row heights, not pixels. Each block that shares the page with the character rows
    // adds its share, so a new block below needs an entry here too.
    float reserved = list ? 0.0f : 2.75f;
    if (notice) reserved += phone && width < height ? 1.75f : 1.25f;
    if (has(widgets, Act::EnterWorld)) reserved += 1;
    if (!keys.empty()) reserved += static_cast<float>(geometry::key_rows(keys.size()) + 1);
    reserved += 2;  // the name row and the clear and back row
    // With room for 10 rows and a notice (1.25), the enter row (1), the fixed 2.75 and the last 2
    // reserved, 3 character rows fit. The minimum of one matters because page_of divides by this
    // number.
    const std::size_t fit = std::max<std::size_t>(text::whole(std::floor(visible / r - reserved)), 1);
    std::size_t page = 0;
    const auto page_of = [&](std::size_t position) { return position / fit; };
    const auto row_position = [&](auto pred) -> std::optional<std::size_t> {
        for (std::size_t j = 0; j < rows.size(); ++j) {
            if (pred(rows[j])) return j;
        }
        return std::nullopt;
    };
    // The page follows the focused row, or the selected character when the focus is elsewhere, or
    // else stays the first. With 3 rows to a page, focus on position 7 gives page 2 and shows
    // positions 6 to 8.
    if (const auto at = row_position([&](std::size_t i) { return i == focus; })) {
        page = page_of(*at);
    } else if (const auto chosen = row_position([&](std::size_t i) { return widgets[i].action.selects() == selected; })) {
        page = page_of(*chosen);
    }
    float y = 0;
    // Rows on other pages get no spot, so they are neither drawn nor returned by
    // characters_sheet_spots.
    for (std::size_t j = page * fit; j < std::min(rows.size(), (page + 1) * fit); ++j) {
        spots.push_back({rows[j], {x0, y, w, r - 4}});
        y += r;
    }
    if (notice) {
        out.notice = Rect{x0, y, w, (phone && width < height ? 1.75f : 1.25f) * r};
        y += out.notice->h;
    }
    if (const auto enter = first(Act::EnterWorld)) {
        const float bw = (w - 12 * k) / 2;
        place(enter, {x0, y, bw, r - 4});
        place(first(Act::DeleteCharacter), {x0 + bw + 12 * k, y, bw, r - 4});
        y += r;
    }
    const auto field = first(Act::NameField);
    const auto create = first(Act::CreateCharacter);
    if (field || create) {
        // Create takes at most 55 percent of the width, and the name field gets the rest less a
        // gap. Without a create button the field spans the whole row.
        const float bw = create ? std::min(6.5f * r, 0.55f * w) : 0.0f;
        place(field, {x0, y, create ? w - bw - 8 * u : w, r - 4});
        place(create, {x0 + w - bw, y, bw, r - 4});
        y += r;
    }
    const auto clear = first(Act::ClearName);
    const auto back = first(Act::Back);
    if (clear || back) {
        const float bw = (w - 12 * k) / 2;
        place(clear, {x0, y, bw, r - 4});
        place(back, {x0 + bw + 12 * k, y, bw, r - 4});
        y += r;
    }
    // Adding 4 to the width before dividing makes up for the gap after the last key. At a width of
    // 396 the pitch is 40 and the key 36, so the tenth key runs from 360 to 396 and ends flush.
    place_keys(y, (w + 4) / 10, (w + 4) / 10 - 4, r - 4, (w + 4) / 4 - 4);
    content = y;
    // The compact sheet pages instead of scrolling, so it is only centred when shorter than the
    // view and its scroll is reset to 0.
    const float offset = content < visible ? (visible - content) / 2 : 0.0f;
    for (auto& [index, rect] : spots) out.spots.push_back({index, {rect.x, rect.y + top + offset, rect.w, rect.h}});
    if (out.notice) out.notice->y += top + offset;
    out.scroll = 0;
    return out;
}

// Gives the screen rectangle of each placed widget for whatever is on top: the list sheets have
// their own layout, an open delete dialog hides the spots of the sheet behind it, and lay_sheet
// covers the rest. The first of each pair is an index into the widgets.
std::vector<std::pair<std::size_t, Rect>> characters_sheet_spots(const PlayUi& ui, float width, float height, float scale) {
    if (ui.sheet.kind == Sheet::Kind::Market || ui.sheet.kind == Sheet::Kind::FlightPoints) {
        std::vector<std::pair<std::size_t, Rect>> out;
        for (const auto& spot : ui.fit_list_sheet(width, height, scale).spots) out.push_back({spot.widget, spot.rect});
        return out;
    }
    if (const auto dialog = ui.delete_dialog_layout(width, height, scale)) return dialog->spots;
    return ui.lay_sheet(width, height, scale).spots;
}

// Adds the stop heading above the sheet, or nothing when stop_notice has no line.
void PlayUi::push_sheet_heading(FrontFrame& f, float width, float height, float k) const {
    const auto line = stop_notice();
    if (!line) return;
    const auto& in = world_hud.layout_input;
    const float u = geometry::unit_of(in);
    const geometry::Insets s = geometry::safe_insets(*this, width, height, true);
    front::layout::NoticeInput input;
    // The larger inset is used on both sides to keep the text column centred. With a unit of 1, a
    // left inset of 50 and none on the right, both sides become 50.
    const float side = std::max({20 * u, s.left, s.right});
    input.left = side;
    input.content_width = std::max(width - 2 * side, 1.0f);
    input.unit = u;
    input.text_scale = std::max(k / u, 1.0f);
    input.television = in.screen == hud::layout::kTelevision;
    front::layout::push_heading(f, *line, input, std::max(s.top, 20 * u));
}

// Fills the frame in order: the figure, the back panel, then either the delete dialog or the
// sheet, and the stop heading last. It is also where the scroll and focus computed by the layouts
// are written back to the object.
void PlayUi::draw_sheet(FrontFrame& f, float width, float height, float k) {
    const Theme& t = theme_of(f.day);
    const float u = geometry::unit_of(world_hud.layout_input);
    const CharacterFrame frame = character_frame(width, height, k);
    // The pointer refers into play_state.characters and holds only while that list is unchanged.
    // It is null for no id and for an id no longer in the list.
    const auto find_character = [&](std::optional<std::int64_t> id) -> const wire::Character* {
        if (!id) return nullptr;
        for (const auto& c : play_state.characters) {
            if (c.id == *id) return &c;
        }
        return nullptr;
    };
    const wire::Character* first_character = play_state.characters.empty() ? nullptr : &play_state.characters.front();

    // The figure.
    std::optional<qm_render::front::PeopleFigure> figure;
    const auto figure_of = [&](const wire::Character* c) {
        if (c != nullptr) figure = qm_render::front::PeopleFigure{frame.figure, frame.figure, c->people, c->form, c->look};
    };
    // Close stands in when the focus is past the last widget, so that none of the button cases
    // below match.
    const Act focused = focus < widgets.size() ? widgets[focus].action.kind : Act::Close;
    // The figure shows what the player is acting on: the character in the dialog, then a focused
    // row, then the target of a focused Enter world or Delete, then the character being created.
    // Otherwise it is the selected character, or the first one if the selection is not found. An
    // empty list with no people chosen leaves no figure.
    if (delete_dialog) {
        figure_of(find_character(delete_dialog->character));
    } else if (focus < widgets.size() && widgets[focus].action.selects()) {
        figure_of(find_character(widgets[focus].action.selects()));
    } else if (focused == Act::EnterWorld || focused == Act::DeleteCharacter) {
        const wire::Character* c = find_character(selected);
        figure_of(c != nullptr ? c : first_character);
    } else if (people_chosen) {
        // Each form keeps its own look for each people. Form 2 with people 3 reads looks[1][2],
        // and the figure receives form fi + 1, again 2.
        const std::size_t fi = form >= 2 ? 1 : 0;
        const std::uint8_t p = static_cast<std::uint8_t>(std::clamp<int>(people, 1, 6));
        figure = qm_render::front::PeopleFigure{frame.figure, frame.figure, p, static_cast<std::uint8_t>(fi + 1), looks[fi][p - 1]};
    } else {
        const wire::Character* c = find_character(selected);
        figure_of(c != nullptr ? c : first_character);
    }
    if (figure) {
        f.people.push_back(*figure);
        // The figure stands on the drum the encoder draws at the stage.
        f.stage = frame.pedestal;
    }

    const auto text_run = [&](std::string words, Rect box, Ink ink, float size, FontWeight face, bool wrap = false) {
        qm_render::front::TextRun r;
        r.text = std::move(words);
        r.rect = box;
        r.color = ink;
        r.size = size;
        r.weight = face;
        r.wrap = wrap;
        f.text_runs.push_back(std::move(r));
    };

    auto back = panel(frame.panel, 14 * u, theme_ink(t, 3), theme_ink(t, 4), std::max(u, 1.0f));
    back.shadow = qm_render::front::Panel::Shadow{t.shadow.ink, t.shadow.dx, t.shadow.dy, t.shadow.blur};
    f.panels.push_back(back);

    // From stage 1 on, the dialog replaces the sheet's contents inside the same panel. The early
    // return skips the sheet even when the dialog has no layout, leaving the panel and the stop
    // heading.
    if (delete_dialog && delete_dialog->stage != 0) {
        if (const auto d = delete_dialog_layout(width, height, k)) {
            // Keeps the scroll the dialog layout settled on, as sheet_scroll does for the sheet.
            delete_dialog->body_scroll = d->scroll;
            for (const auto& run : d->runs) f.text_runs.push_back(run);
            if (d->mark) f.hud_icons.push_back(*d->mark);
            for (const auto& [index, rect] : d->spots) {
                const Widget& w = widgets[index];
                qm_render::front::Control c;
                // The field shows the text typed so far instead of the widget's label, and the
                // caret below sits after its last byte.
                c.label = w.action.kind == Act::DeleteField ? delete_dialog->typed : w.label;
                c.rect = rect;
                c.size = 18 * k * 0.85f;
                c.focused = index == focus;
                c.pressed = hover == index;
                c.kind = w.action.kind == Act::DeleteField     ? ControlKind::TextField
                         : w.action.kind == Act::ConfirmDelete ? ControlKind::Primary
                                                               : ControlKind::Button;
                if (c.kind == ControlKind::TextField) c.caret = c.label.size();
                f.controls.push_back(std::move(c));
            }
        }
        push_sheet_heading(f, width, height, k);
        return;
    }

    const CharacterLayout layout = lay_sheet(width, height, k);
    // Storing the corrected scroll stops an out-of-range value from building up. Storing
    // focus_seen with it makes the next layout treat this focus as already brought into view.
    sheet_scroll = layout.scroll;
    focus_seen = layout.focus_seen;
    const float base = 18 * k;
    text_run(strings::format("characters_header",
                             {{"count", text::decimal(play_state.characters.size())}, {"most", text::decimal(kMostCharacters)}}),
             layout.heading, theme_ink(t, 5), 0.8f * base, FontWeight::Medium);

    // Both tests are needed, as the text comes from characters_notice and the box from the layout.
    if (const auto notice = characters_notice(); notice && layout.notice) {
        const Rect& box = *layout.notice;
        const float size = 0.85f * base;
        float x = box.x;
        if (notice->second != 255) {
            qm_render::front::icons::HudIconRun mark;
            mark.x = box.x;
            // Centres the icon on the first line of text, which is 1.35 times the text size high,
            // so it stays at the top when the notice wraps.
            mark.y = box.y + (1.35f * size - 20 * k) / 2;
            mark.size = 20 * k;
            mark.color = notice->second == 43 ? theme_ink(t, 13) : theme_ink(t, 10);
            mark.kind = notice->second;
            f.hud_icons.push_back(mark);
            x += 28 * k;
        }
        // The text box loses on the left what the icon took, so its right edge stays at the edge
        // of the notice box.
        text_run(notice->first, {x, box.y, box.x + box.w - x, box.h}, notice->second == 43 ? theme_ink(t, 13) : theme_ink(t, 5), size,
                 FontWeight::Regular, true);
    }
    if (layout.name_heading && rect_within(*layout.name_heading, layout.region)) {
        text_run(strings::game(61003), *layout.name_heading, theme_ink(t, 5), base, FontWeight::Medium);
    }
    if (layout.new_heading && rect_within(*layout.new_heading, layout.region)) {
        const Rect& h = *layout.new_heading;
        // The thin rule above the heading is as wide as the words, but never wider than the box.
        const float width_text = std::min(ftext::text_width(strings::text("character_new"), FontWeight::Medium, 0.75f * base, 0), h.w);
        const Ink rule = theme_ink(t, 5).with_alpha(theme_ink(t, 5).a * 0.25f);
        f.panels.push_back(panel({h.x, h.y - 4 * k, width_text, std::max(k, 1.0f)}, 0, rule, rule, 0));
        text_run(strings::text("character_new"), h, theme_ink(t, 5), 0.75f * base, FontWeight::Medium);
    }
    if (layout.look_label) {
        const std::size_t fi = form >= 2 ? 1 : 0;
        const std::string label = people_chosen
                                      ? strings::format("look_count", {{"look", text::decimal(looks[fi][std::clamp<int>(people, 1, 6) - 1])},
                                                                       {"looks", "1"}})
                                      : strings::text("look");
        text_run(label, *layout.look_label, theme_ink(t, 5), 0.8f * base, FontWeight::Regular);
    }
    // Names what is still missing: people and name, only the people, or only the name. When both
    // are given, the reserved space stays blank.
    if (layout.hint && rect_within(*layout.hint, layout.region)) {
        const bool long_enough = name_long_enough(name);
        std::optional<std::string> hint;
        if (!people_chosen) {
            hint = strings::text(long_enough ? "create_needs_people" : "create_needs_both");
        } else if (!long_enough) {
            hint = strings::text("create_needs_name");
        }
        if (hint) text_run(*hint, *layout.hint, theme_ink(t, 6), 14.4f * k, FontWeight::Regular, true);
    }
    const auto centred_label = [&](const std::optional<Rect>& box, std::string words) {
        if (!box || !rect_within(*box, layout.region)) return;
        const float size = 0.8f * base;
        qm_render::front::TextRun r;
        r.text = std::move(words);
        r.rect = {box->x, box->y + (box->h - 1.35f * size) / 2, box->w, 1.35f * size};
        r.color = theme_ink(t, 5);
        r.size = size;
        r.align = 1;
        f.text_runs.push_back(std::move(r));
    };
    // The clamp keeps the key within class_1 to class_6, and the faith key below within faith_1 to
    // faith_3.
    centred_label(layout.class_label, strings::format("create_class", {{"name", strings::text("class_" + text::decimal(std::clamp<int>(class_, 1, 6)))}}));
    centred_label(layout.faith_label, strings::format("create_faith", {{"name", strings::text("faith_" + text::decimal(std::clamp<int>(faith, 1, 3)))}}));
    if (layout.people_note && rect_within(*layout.people_note, layout.region)) {
        text_run(strings::text("people_for_good"), *layout.people_note, theme_ink(t, 6), 14.4f * k, FontWeight::Regular, true);
    }

    // Decides which row gets the filled diamond. While a new character is being made this is empty
    // and matches no row, because each row compared has an id.
    const std::optional<std::int64_t> shown = figure && !people_chosen ? selected_character() : std::nullopt;
    for (const auto& [index, rect] : layout.spots) {
        // Controls scrolled out of the region are not drawn, though characters_sheet_spots still
        // returns their rectangles.
        if (!rect_within(rect, layout.region)) continue;
        const Widget& w = widgets[index];
        qm_render::front::Control c;
        c.rect = rect;
        c.size = 0.85f * base;
        c.focused = index == focus;
        c.pressed = hover == index;
        c.label = w.label;
        if (const auto id = w.action.selects()) {
            const wire::Character* ch = find_character(id);
            // A level of 0, or a row whose character is no longer in the list, reads as level 1.
            // In the second case the widget's label stands in for the name.
            const std::string level = text::decimal(std::max<std::uint16_t>(ch ? ch->level : 1, 1));
            c.label = (shown == id ? "◆ " : "◇ ") +
                      text::fill_once(strings::text("character_row"), {{"name", ch ? ch->name : w.label}, {"level", level}});
            // The selection mark is separate from the diamond above: one follows the stored
            // selection, the other selected_character().
            c.selected = selected == id;
        } else if (w.action.kind == Act::NameField) {
            c.kind = ControlKind::TextField;
            c.label = name;
            c.caret = name.size();
        } else if (w.action.kind == Act::People) {
            c.selected = people_chosen && people == w.action.a;
        } else if (w.action.kind == Act::Form) {
            c.selected = form == w.action.a;
        } else if (w.action.kind == Act::CreateCharacter || w.action.kind == Act::EnterWorld) {
            c.kind = ControlKind::Primary;
        }
        f.controls.push_back(std::move(c));
    }
    push_sheet_heading(f, width, height, k);
}

}  // namespace qm_client::play
