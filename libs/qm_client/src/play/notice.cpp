// Dismissing the controller pairing notice, and what the notice reads of the
// panel layer.
#include <algorithm>

#include "qm_client/play/controller_notice.hpp"
#include "qm_client/play/play_ui.hpp"

namespace qm_client::play {

controller_notice::NoticeState notice_state(const PlayUi& ui) {
    controller_notice::NoticeState s;
    s.shown = ui.controller_notice.shown;
    s.changed = ui.controller_notice.dismissed;
    s.scroll = ui.controller_notice.scroll;
    s.day = ui.world_hud.day;
    s.sheet_open = ui.sheet_open;
    s.layout = ui.world_hud.layout_input;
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
