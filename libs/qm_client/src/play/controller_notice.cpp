// The controller pairing notice and its dismissal.
#include "qm_client/play/controller_notice.hpp"

#include <algorithm>

#include "qm_client/play/draw.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play {

namespace controller_notice {

Layout lay(const PlayUi& ui, float width, float height, float scale) {
    const float u = std::max(ui.world_hud.layout_input.unit, 0.01f) * std::max(scale, 0.5f);
    const float w = std::min(width - 40 * u, 520 * u);
    const std::string body = strings::text("controller_notice_body");
    const float text_w = std::max(w - 48 * u, 1.0f);
    const float text_h = qm_render::front::text::text_height(body, text_w, qm_render::front::FontWeight::Regular, 15 * u, 0);
    const float room = std::max(height - 40 * u - 150 * u, 44 * u);
    const float shown = std::min(text_h, room);
    const float h = 24 * u + 30 * u + shown + 16 * u + 44 * u + 24 * u;
    Layout out;
    out.card = {(width - w) / 2, std::max((height - h) / 2, 20 * u), w, h};
    out.text = {out.card.x + 24 * u, out.card.y + 24 * u + 30 * u, text_w, shown};
    out.button = {out.card.x + w - 24 * u - 160 * u, out.card.y + h - 24 * u - 44 * u, 160 * u, 44 * u};
    out.scroll = std::clamp(ui.controller_notice.scroll, 0.0f, std::max(text_h - shown, 0.0f));
    return out;
}

bool check(const PlayUi& ui, Instant now) {
    return ui.controller_notice.shown || now - ui.controller_notice.dismissed < std::chrono::milliseconds(80);
}

void draw(const PlayUi& ui, FrontFrame& frame, Instant now) {
    if (!check(ui, now)) return;
    const Layout l = lay(ui, frame.width, frame.height, ui.window.scale);
    const Theme& t = theme_of(frame.day);
    const float u = l.button.h / 44;
    auto card = panel(l.card, 14 * u, theme_ink(t, 0), theme_ink(t, 4), u);
    card.shadow = qm_render::front::Panel::Shadow{t.shadow.ink, t.shadow.dx, t.shadow.dy, t.shadow.blur};
    frame.panels.push_back(card);
    qm_render::front::TextRun title;
    title.text = strings::text("controller_notice_title");
    title.rect = {l.text.x, l.card.y + 24 * u, l.text.w, 24 * u};
    title.color = theme_ink(t, 5);
    title.size = 17 * u;
    title.weight = qm_render::front::FontWeight::Medium;
    frame.text_runs.push_back(std::move(title));
    qm_render::front::TextRun body;
    body.text = strings::text("controller_notice_body");
    body.rect = {l.text.x, l.text.y - l.scroll, l.text.w, l.text.h + l.scroll};
    body.clip = l.text;
    body.color = theme_ink(t, 6);
    body.size = 15 * u;
    body.wrap = true;
    frame.text_runs.push_back(std::move(body));
    qm_render::front::Control button;
    button.label = strings::text("controller_notice_ok");
    button.rect = l.button;
    button.size = 15 * u;
    button.focused = true;
    button.kind = qm_render::front::ControlKind::Primary;
    frame.controls.push_back(std::move(button));
}

}  // namespace controller_notice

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
