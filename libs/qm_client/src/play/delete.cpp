// Deleting a character: the guarded dialog on the characters sheet, from the
// check with the world through the typed confirmation to the answer, and its
// layout.
#include <algorithm>

#include "play/geometry.hpp"
#include "play/text.hpp"
#include "qm_client/play/draw.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play {
namespace {

using qm_render::front::FontWeight;
namespace ftext = qm_render::front::text;

// Compared with text::characters, not with the byte length of the typed string.
constexpr std::size_t kMostTyped = 16;

}  // namespace

// Opens the dialog at stage 0 and sends the check for the selected character. When nothing is
// selected, or the selected id is no longer in the list, no request is sent and no dialog opens.
void PlayUi::begin_delete(std::uint32_t after) {
    if (play_state.characters.empty() || !selected) return;
    const auto found = std::find_if(play_state.characters.begin(), play_state.characters.end(),
                                    [&](const auto& c) { return c.id == *selected; });
    if (found == play_state.characters.end()) return;
    const std::string who = found->name;
    const std::int64_t id = found->id;
    play_state.error = 0;
    push_request({wire::action::DeleteCheck{id}}, after);
    DeleteDialog d;
    d.name = who;
    d.sent_at = now();
    d.character = id;
    // Read after push_request. apply takes an answer as this dialog's own when its press equals
    // this number.
    d.press = press_counter;
    // Stage 0 waits for the check, 1 takes the typed confirmation, 2 waits for the deletion, 3
    // shows a refusal over a bid, and 4 shows a failure with a retry.
    d.stage = 0;
    delete_dialog = std::move(d);
}

// Takes typing at stage 1 only. Control characters, and characters past the sixteenth, are dropped
// without a message.
void PlayUi::type_delete_char(char32_t c) {
    if (!delete_dialog || delete_dialog->stage != 1) return;
    if (text::is_control(c)) return;
    if (text::characters(delete_dialog->typed) >= kMostTyped) return;
    text::append(delete_dialog->typed, c);
}

// Closes the dialog and goes back to the list with the same character selected. The id is copied
// first because the reset destroys the dialog that holds it. When no row selects that id, the
// sheet stays as first built.
void PlayUi::end_delete() {
    if (!delete_dialog) return;
    const std::int64_t id = delete_dialog->character;
    delete_dialog.reset();
    keyboard_shown = false;
    text_pad_open = false;
    selected = id;
    build_sheet();
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (widgets[i].action.selects() == id) {
            // The dialog's buttons stood where the list's rows stand now, and
            // the list takes its selection from the focused row: built again
            // on the character's own row, it keeps the character.
            focus = i;
            selected = id;
            build_sheet();
            return;
        }
    }
}

// Stages 0 and 2 are the ones that wait for the world. This only reports that the wait has run
// out; settle_delete is what ends it.
bool PlayUi::delete_unanswered() const {
    if (!delete_dialog || (delete_dialog->stage != 0 && delete_dialog->stage != 2)) return false;
    return now() - delete_dialog->sent_at >= kDeleteAnswerWait;
}

// Ends a wait for an answer. An unanswered check closes the dialog and leaves an error on the
// sheet, since no deletion was asked for yet. An unanswered deletion keeps the dialog open at
// stage 4 with the focus on trying again. Other stages are left alone.
void PlayUi::settle_delete() {
    if (!delete_dialog) return;
    if (delete_dialog->stage == 0) {
        delete_dialog.reset();
        play_state.error = 61030;
        build_sheet();
    } else if (delete_dialog->stage == 2) {
        delete_dialog->stage = 4;
        build_and_focus(SheetAction::of(Act::TryAgain));
    }
}

// Builds the card from the bottom up: the widget rows take the height they need, the text above
// gets the rest and scrolls when it is longer. There is no layout at stage 0, while the check is
// still out.
std::optional<DeleteLayout> PlayUi::delete_dialog_layout(float width, float height, float k) const {
    if (!delete_dialog || delete_dialog->stage == 0) return std::nullopt;
    const DeleteDialog& d = *delete_dialog;
    const Theme& th = theme_of(world_hud.day);
    Rect frame = character_frame(width, height, k).panel;
    {
        const geometry::Insets s = geometry::safe_insets(*this, width, height, true);
        const float left = std::max(frame.x, s.left);
        const float top = std::max(frame.y, s.top);
        const float right = std::min(frame.x + frame.w, width - s.right);
        const float bottom = std::min(frame.y + frame.h, height - s.bottom);
        // The card is cut down to the safe area, and the floor of 1 keeps its sides positive when
        // the insets leave no room.
        frame = {left, top, std::max(right - left, 1.0f), std::max(bottom - top, 1.0f)};
    }
    DeleteLayout out;
    out.card = frame;
    const float margin = 20 * k;
    const float bw = std::max(frame.w - 40 * k, 1.0f);
    const float x0 = frame.x + margin;

    std::string title;
    std::vector<std::pair<std::string, bool>> body;  // text, secondary
    std::uint8_t mark = 43;
    const auto named = [&](const char* key) { return text::fill_once(strings::text(key), {{"name", d.name}}); };
    if (d.stage == 1 || d.stage == 2) {
        title = named("delete_title");
        body = {{named("delete_warning"), false}, {strings::text("delete_what_happens"), true}};
    } else if (d.stage == 3) {
        title = named("delete_bid_title");
        body = {{named("delete_bid"), false}, {named("delete_bid_when"), true}};
        mark = 42;
    } else {
        title = named("delete_failed_title");
        body = {{strings::text("delete_failed"), false}};
    }

    // The widgets' area at the bottom of the card, in rows 44k apart.
    const float row = 44 * k;
    const float pad = text_pad_open ? text_pad_height + 8 * k : 0.0f;
    std::vector<std::pair<std::size_t, Rect>> rows;  // relative to the area's top
    float area = 0;
    const auto find = [&](Act kind) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            if (widgets[i].action.kind == kind) return i;
        }
        return std::nullopt;
    };
    const bool landscape_pad = world_hud.layout_input.screen == hud::layout::kPhone && width > height && text_pad_open;
    if (d.stage == 1) {
        area += 1.35f * 0.85f * 18 * k;  // the field's label line
        const auto field = find(Act::DeleteField);
        const auto confirm = find(Act::ConfirmDelete);
        const auto cancel = find(Act::CancelDelete);
        if (landscape_pad) {
            // Field and both buttons share one row to save height. With k = 1 and bw = 400 a
            // button is 114.4 wide and the field 147.2. On a narrow card the second limit makes
            // all three equally wide.
            const float b = std::min(2.6f * row, (bw - 24 * k) / 3);
            if (field) rows.push_back({*field, {0, area, bw - 2 * (b + 12 * k), row - 4}});
            if (confirm) rows.push_back({*confirm, {bw - 2 * b - 12 * k, area, b, row - 4}});
            if (cancel) rows.push_back({*cancel, {bw - b, area, b, row - 4}});
            area += row;
        } else {
            if (field) rows.push_back({*field, {0, area, bw, row - 4}});
            area += row;
            std::size_t first = widgets.size();
            std::size_t keys = 0;
            for (std::size_t i = 0; i < widgets.size(); ++i) {
                if (widgets[i].action.kind == Act::Key) {
                    // The keys are later addressed as first + j, so they must stand next to each
                    // other in widgets, with the bottom row's four widgets right behind them.
                    if (first == widgets.size()) first = i;
                    ++keys;
                }
            }
            if (keys > 0) {
                // Adding one gap of 4 before dividing makes ten keys and nine gaps fill the width
                // exactly: bw = 396 gives q = 40 and keys 36 wide, the last ending at 360 + 36 =
                // 396. Key 13 lands in column 3 of the second row.
                const float q = (bw + 4) / 10;
                for (std::size_t j = 0; j < keys; ++j) {
                    rows.push_back({first + j, {q * static_cast<float>(j % 10), area + row * static_cast<float>(j / 10), q - 4, row - 4}});
                }
                area += row * static_cast<float>(geometry::key_rows(keys));
                const float q4 = (bw + 4) / 4;
                for (std::size_t c = 0; c < 4 && first + keys + c < widgets.size(); ++c) {
                    rows.push_back({first + keys + c, {q4 * static_cast<float>(c), area, q4 - 4, row - 4}});
                }
                area += row;
            }
            const float b = std::min(6 * row, (bw - 12 * k) / 2);
            if (confirm) rows.push_back({*confirm, {0, area, b, row - 4}});
            // Without a confirm button, cancel moves to the left edge instead of leaving a hole.
            if (cancel) rows.push_back({*cancel, {confirm ? b + 12 * k : 0, area, b, row - 4}});
            area += row;
        }
    } else {
        // At the other stages the widgets stand in one row in their own order, and a DeletingNote
        // takes the full width.
        const float b = std::min(6 * row, (bw - 12 * k) / 2);
        float x = 0;
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            const bool full = widgets[i].action.kind == Act::DeletingNote;
            rows.push_back({i, {x, area, full ? bw : b, row - 4}});
            x += b + 12 * k;
        }
        area += row;
    }

    // The title gives up 28 * k for the mark at its left, which is 22 * k wide with a gap of 6 *
    // k.
    const float title_w = std::max(bw - 28 * k, 1.0f);
    const float title_h = ftext::text_height(title, title_w, FontWeight::Medium, 18 * k, 0);
    const float title_row = std::max(22 * k, title_h);
    const float inner = frame.h - 2 * margin - pad;
    // The text keeps at least the title's row even when the widget rows would use up the card.
    const float text_h = std::max(inner - area, title_row);
    out.text_area = {x0, frame.y + margin, bw, text_h};
    const float area_top = out.text_area.y + text_h;
    // Only now is the height of the text known, so the rows collected from zero can be moved to
    // their place on the card.
    for (auto& [index, rect] : rows) out.spots.push_back({index, {x0 + rect.x, area_top + rect.y, rect.w, rect.h}});

    float content = title_row;
    std::vector<std::tuple<std::string, float, Ink, float>> lines;  // text, size, ink, top
    for (const auto& [words, secondary] : body) {
        const float size = secondary ? 0.85f * 18 * k : 18 * k;
        const float h = ftext::text_height(words, bw, FontWeight::Regular, size, 0);
        // The top is counted from the start of the text without any scroll; the scroll is taken
        // off once, in top below.
        lines.push_back({words, size, secondary ? theme_ink(th, 6) : theme_ink(th, 5), content + 6 * k});
        content += 6 * k + h;
    }
    out.content_height = content;
    out.overflow = std::max(content - text_h, 0.0f);
    // body_scroll is limited here on each layout, so it falls back to 0 when the text fits.
    out.scroll = std::clamp(d.body_scroll, 0.0f, out.overflow);

    const float top = out.text_area.y - out.scroll;
    qm_render::front::TextRun t;
    t.text = title;
    t.rect = {x0 + 28 * k, top + (title_row - title_h) / 2, title_w, title_h};
    t.color = theme_ink(th, 5);
    t.size = 18 * k;
    t.wrap = true;
    t.weight = FontWeight::Medium;
    t.clip = out.text_area;
    out.runs.push_back(std::move(t));
    for (auto& [words, size, ink, y] : lines) {
        qm_render::front::TextRun r;
        r.text = std::move(words);
        // Measured on r.text because words was moved from on the line before.
        r.rect = {x0, top + y, bw, ftext::text_height(r.text, bw, FontWeight::Regular, size, 0)};
        r.color = ink;
        r.size = size;
        r.wrap = true;
        r.clip = out.text_area;
        out.runs.push_back(std::move(r));
    }
    if (d.stage == 1) {
        qm_render::front::TextRun label;
        label.text = strings::text("delete_type");
        label.rect = {x0, area_top, bw, 1.35f * 0.85f * 18 * k};
        label.color = theme_ink(th, 6);
        label.size = 0.85f * 18 * k;
        out.runs.push_back(std::move(label));
    }
    // Unlike the texts, the icon is given no clip, so it is left out once the scroll has reached
    // its full height.
    if (out.scroll < 22 * k) {
        qm_render::front::icons::HudIconRun icon;
        icon.x = x0;
        icon.y = top + (title_row - 22 * k) / 2;
        icon.size = 22 * k;
        icon.color = mark == 43 ? theme_ink(th, 13) : theme_ink(th, 10);
        icon.kind = mark;
        out.mark = icon;
    }
    return out;
}

}  // namespace qm_client::play
