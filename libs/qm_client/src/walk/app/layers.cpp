// The front layers over the world: the HUD frame (the HUD layer's own state,
// or the panel layer's world HUD once the character is known, with the
// labels, plates, strip, map or minimap and calendar passed over it), the
// panel layer's sheets, the alert layer, the calendar's card, the pane or
// the pause menu, the controller notice and the cursor; and the world
// entry's backdrop while its ground loads.
#include <algorithm>

#include "walk/app/parts.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/play/world_hud.hpp"

namespace qm_client::walk {

using Frame = qm_render::front::FrontFrame;

Frame App::Parts::hud_frame() {
    const auto [width, height] = surface();
    const settings::Settings interface = panels.interface_settings();
    hud::layout::LayoutInput in = hud.begin_frame(width, height, hud_context());
    const Clock::time_point t = now();
    // The use prompt from what lies within reach of the pick scene.
    hud.read_pack_services(options.pack_folder);
    {
        const pick::Scene scene = acting.pick_scene(acting_context());
        hud_layer::Context c = hud_context();
        c.now = t;
        hud.world_hud_step(in.input, scene, c);
    }
    // The layout makes the prompt's place only when asked to.
    if (hud.prompt_shown(hud_context())) in.prompt_shown = 1;
    hud.focus_frame_step(hud_context());

    // With the own character known the panel layer's world HUD draws the
    // HUD; before it (or without play content) the HUD layer's own state does.
    std::optional<Frame> drawn;
    std::optional<hud::layout::Layout> laid;
    play::PlayUi* play = panels.ui();
    if (play && play->play_state.character) {
        hud_layer::Context c = hud_context();
        c.now = t;
        hud_layer::Asks asks;
        hud.world_hud_inputs(in, c, asks);
        carry_out(asks);
        // The open chat sheet's keys lie over the HUD; the townsfolk panel
        // takes the HUD's place.
        drawn = play->world_overlay(width, height, in.text_scale);
        if (drawn) laid = *play->world_hud.measured.borrow();
    }
    if (!drawn || !laid) {
        drawn.emplace();
        hud.draw_own(*drawn, laid, in);
    }
    const hud::layout::Layout& layout = *laid;
    Frame& frame = *drawn;
    frame.width = width;
    frame.height = height;
    frame.time = std::chrono::duration<double>(t - created_at).count();
    frame.day = interface.day_theme;
    frame.text_scale = in.text_scale;
    // Drawn over the world: no backdrop of its own.
    frame.overlay = true;
    frame.backdrop_opacity = 0;
    {
        hud_layer::Asks asks;
        hud.hud_requests(hud_context(), asks);
        carry_out(asks);
    }
    hud.world_hud_pass(frame, layout, [this] { return acting.pick_scene(acting_context()); }, hud_context());
    hud.strip_pass(frame, layout, view.state().character_draws, acting.state().walk_ring, hud_context());
    hud.keep_layout(layout, in);
    const maps::Context mc = maps_context();
    if (panels.chat_in_hud() || (play && play->townsfolk_open)) {
        // The chat box over the world keeps the minimap away, and so does
        // the townsfolk panel in the HUD's place; the calendar still lies
        // over the HUD.
        maps.drop_minimap();
        maps.calendar_pass(frame, layout, mc, mirror.state().pack.get());
    } else {
        maps.hud_pass(frame, layout, mc,
                      maps::PassInput{.pack = mirror.state().pack.get(),
                                      .upload = view.hud_renderer() ? map::uploader(*view.hud_renderer())
                                                                    : map::UploadPicture{},
                                      .pack_folder = options.pack_folder,
                                      .reconnecting = mirror.state().link_state.kind == LinkKind::Reconnecting});
    }
    return std::move(frame);
}

std::vector<Frame> App::Parts::over_world() {
    hud.drop_cursor_request();
    std::vector<Frame> frames;
    frames.push_back(hud_frame());
    // The open map's card over the map.
    if (auto card = maps.take_map_card_layer()) frames.push_back(std::move(*card));
    // The alert layer (connection line or first alert) sits over the HUD and
    // the sheets. It is laid out first: the sheets keep clear of the room it
    // takes this frame, not the room it took the frame before.
    std::optional<Frame> alert_layer;
    play::PlayUi* play = panels.ui();
    if (play && play->play_state.character) {
        const Frame& base = frames.front();
        if (auto alert = play->alert_layer(base.width, base.height, base.text_scale)) {
            // Drawn over the world as the HUD is, on the HUD's clock.
            alert->frame.overlay = true;
            alert->frame.backdrop_opacity = 0;
            alert->frame.time = base.time;
            alert->frame.text_scale = base.text_scale;
            alert_layer = std::move(alert->frame);
        }
    } else {
        alert_layer = hud.own_alert_layer(frames.front());
    }
    // The panel layer's sheets over the HUD.
    if (auto sheets = panels.panel_frame(frames.front().width, frames.front().height, now(), created_at)) {
        frames.push_back(std::move(*sheets));
    }
    if (alert_layer) frames.push_back(std::move(*alert_layer));
    // The calendar's card lies over the whole HUD.
    if (auto card = maps.take_calendar_layer()) frames.push_back(std::move(*card));
    const Clock::time_point t = now();
    {
        const hud_layer::HudLayerState& shown = hud.state();
        const panels::PaneFollow follow = pane_follow();
        std::optional<hud::layout::Rect> glance;
        if (const auto& minimap = maps.state().world_map.minimap) glance = minimap->card;
        panels::PaneInput pane{.layout = shown.hud_input.value_or(hud::layout::LayoutInput{}),
                               .pointer = input.state().pointer,
                               .primary_down = input.state().primary_down,
                               .now = t,
                               .laid = shown.hud_layout ? &*shown.hud_layout : nullptr,
                               .device_mode = follow.device_mode,
                               .app_scale = shown.hud_input ? shown.hud_input->unit : 1.0f,
                               .glance = glance};
        panels.follow_input(follow);
        panels::PaneOutcome outcome;
        std::optional<Frame> shown_pane = panels.pane_frame(pane, mirror.requests(), rebind(), outcome);
        pane_outcome(outcome);
        if (shown_pane) {
            frames.push_back(std::move(*shown_pane));
            return frames;
        }
    }
    {
        hud_layer::Context c = hud_context();
        c.now = t;
        hud.menu_layers(frames, c);
    }
    if (!frames.empty()) {
        if (auto notice = hud.notice_frame(frames.front().width, frames.front().height, hud_context())) {
            frames.push_back(std::move(*notice));
        }
    }
    return frames;
}

void App::Parts::pointer_cursor(std::vector<Frame>& frames) {
    const Clock::time_point t = now();
    input::CursorInputs in;
    const play::PlayUi* play = panels.ui();
    const std::optional<std::array<double, 2>>& pointer = input.state().pointer;
    if (play) {
        in.character_chosen = play->play_state.character.has_value();
        in.chat_open = play->sheet_open && play->sheet.kind == play::Sheet::Kind::Chat;
        if (pointer) {
            const std::array<float, 2> at{finite_or_zero((*pointer)[0]), finite_or_zero((*pointer)[1])};
            const auto part = play->hud_hit(at);
            if (part.part != play::world_hud::kNoPart) in.hud_hit = part.part;
            in.sheet_hit = play->sheet_hit(at).has_value();
        }
    }
    if (hud.state().hud_layout) in.ui_scale = hud.state().hud_layout->unit;
    const input::PointerPick picker = [this](input::Point at) -> std::optional<input::HoverPick> {
        return acting.hover_pick(at, acting_context());
    };
    const input::CursorChoice choice = input.cursor(layers(), in, picker, t);
    if (choice.drop_kept_pick) acting.drop_kept_pick();
    pointer::CursorRequest drawn;
    pointer::cursor_key(drawn, acting.cursor_cache(), choice.request.value_or(pointer::CursorRequest{}), 1.0f);
    if (!frames.empty()) frames.back().cursor = pointer::frame_cursor(drawn);
    if (window) pointer::apply_cursor(acting.cursor_cache(), *window, choice.request.has_value());
}

bool App::Parts::sheet_frame_due() {
    const play::PlayUi* play = panels.ui();
    return play && play->sheet_open && !play->townsfolk_open && play->sheet.kind != play::Sheet::Kind::Chat &&
           view.hud_renderer() != nullptr;
}

std::vector<Frame> App::Parts::sheet_layers() {
    play::PlayUi& play = *panels.ui();
    const auto [width, height] = surface();
    const Clock::time_point t = now();
    // The world HUD step, which keeps these going in a world frame, does not
    // run under a sheet. The sheet lays out at the player's text size.
    const float scale = panels.ui_scale();
    const float text_scale = panels.text_scale();
    play.set_window(width, height, scale);
    play.tick_announcements(t);
    play::world_hud::level_banner(play, t);
    hud.play_world_hud_cues(hud_context());

    // The alert layer first: the sheet keeps clear of the room it takes
    // this frame.
    const double time = std::chrono::duration<double>(t - created_at).count();
    std::optional<Frame> alert_layer;
    if (auto alert = play.alert_layer(width, height, text_scale)) {
        alert->frame.overlay = true;
        alert->frame.backdrop_opacity = 0;
        alert->frame.time = time;
        alert->frame.text_scale = text_scale;
        alert_layer = std::move(alert->frame);
    }
    std::vector<Frame> layers;
    Frame sheet = play.frame(width, height, scale);
    play.day_inks(sheet);
    sheet.width = width;
    sheet.height = height;
    sheet.day = play.world_hud.day;
    sheet.time = time;
    sheet.text_scale = text_scale;
    // The sheet carries the front end's backdrop: the world is not drawn.
    sheet.overlay = false;
    sheet.backdrop_opacity = 1;
    sheet.backdrop_mode = qm_render::front::kBackdropFront;
    layers.push_back(std::move(sheet));
    if (alert_layer) layers.push_back(std::move(*alert_layer));
    if (auto notice = hud.notice_frame(width, height, hud_context())) layers.push_back(std::move(*notice));
    pointer_cursor(layers);
    return layers;
}

Status App::Parts::render_sheet_frame() {
    qm_render::gpu::Renderer* renderer = view.world_renderer();
    if (renderer == nullptr) return fail("item panel without renderer");
    const std::vector<Frame> layers = sheet_layers();
    auto drawn = renderer->render_front_layers(*view.hud_renderer(), layers);
    if (!drawn) return fail(drawn.error());
    if (!*drawn) return {};
    const qm_render::front::gpu::FrontRenderer& front = *view.hud_renderer();
    arrival.keep_screen(layers.front(), front.universe_view(layers.front()), front.universe_bodies_view(layers.front()));
    view.sheet_drawn();
    return {};
}

Status App::Parts::render_entry_backdrop() {
    release_input();
    const Clock::time_point t = now();
    view.sky_refresh(t);

    const auto [width, height] = surface();
    const actions::WalkInput& walk = input.walk_input();
    auto plan = arrival.plan_backdrop(arrival::PlanInput{.settings = &view.state().render_settings,
                                                         .sky_arrived = view.state().sky_record.has_value(),
                                                         .sky = &mirror.state().session_state.sky,
                                                         .yaw = walk.camera_yaw,
                                                         .pitch = walk.camera_pitch,
                                                         .distance = walk.camera_distance,
                                                         .reduce_motion = reduce_motion,
                                                         .width = width,
                                                         .height = height},
                                      t);
    if (!plan) return fail(plan.error());
    if (view.world_renderer() == nullptr) return fail("entry backdrop without renderer");
    if (view.hud_renderer() == nullptr) return fail("entry backdrop without panels");

    // The world's own HUD frame carries the skip hint (no panel layer draws
    // over this world).
    Frame shown = hud_frame();
    const hud_layer::HudLayerState& state = hud.state();
    const settings::Settings front_look = panels.interface_settings();
    const std::vector<Frame> layers =
        arrival.backdrop_layers(*plan, std::move(shown),
                                arrival::OverlayInput{.layout = state.hud_layout ? &*state.hud_layout : nullptr,
                                                      .hud_scale = front_look.hud_scale,
                                                      .day = front_look.day_theme,
                                                      .text_scale = front_look.text_scale,
                                                      .reduce_motion = reduce_motion});
    auto drawn = view.world_renderer()->render_front_layers(*view.hud_renderer(), layers);
    if (!drawn) return fail(drawn.error());
    input.unlock();
    arrival.backdrop_drawn();
    return {};
}

}  // namespace qm_client::walk
