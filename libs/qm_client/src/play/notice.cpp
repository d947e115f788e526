// Dismissing the controller pairing notice, and what the notice reads of the
// panel layer.
#include <algorithm>

#include "qm_client/play/controller_notice.hpp"
#include "qm_client/play/play_ui.hpp"

namespace qm_client::play {

bool character_form_shown(const PlayUi& ui) {
    return ui.sheet_open && ui.sheet.kind == Sheet::Kind::Characters && !ui.play_state.character;
}

controller_notice::NoticeState notice_state(const PlayUi& ui) {
    controller_notice::NoticeState s;
    s.shown = ui.controller_notice.shown;
    s.changed = ui.controller_notice.dismissed;
    s.scroll = ui.controller_notice.scroll;
    s.day = ui.world_hud.day;
    const bool form = character_form_shown(ui);
    s.sheet_open = ui.sheet_open && !form;
    s.layout = ui.world_hud.layout_input;
    // The notice stands beside the character list when there is room right
    // of its rows, laid out as the last frame drew them. Only a notice that
    // shows or is still fading out is laid out at all.
    if (form && (s.shown || ui.now() < s.changed + controller_notice::kFade)) {
        const float k = sheet_scale(ui, ui.window.width, ui.window.height, ui.window.scale);
        for (const auto& [index, rect] : ui.lay_sheet(ui.window.width, ui.window.height, k).spots) {
            if (index >= ui.widgets.size() || !ui.widgets[index].action.selects()) continue;
            s.list_right = std::max(s.list_right.value_or(rect.x + rect.w), rect.x + rect.w);
        }
    }
    return s;
}

void PlayUi::dismiss_notice() {
    std::optional<std::int64_t> candidate;
    if (focus < widgets.size()) candidate = widgets[focus].action.selects();
    const auto& characters = play_state.characters;
    if (!candidate && selected &&
        std::any_of(characters.begin(), characters.end(), [&](const auto& c) { return c.id == *selected; })) {
        candidate = selected;
    }
    if (!candidate && !characters.empty()) candidate = characters.front().id;
    if (controller_notice.shown) {
        controller_notice.shown = false;
        controller_notice.dismissed = now();
    }
    controller_notice.in_world = play_state.character.has_value();
    if (!play_state.character && candidate) {
        selected = candidate;
        build_and_focus(SheetAction::play({wire::action::Select{*candidate}}));
    }
}

}  // namespace qm_client::play
