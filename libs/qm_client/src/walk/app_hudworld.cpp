// The world HUD's situation each frame: the use prompt chosen from what lies
// within reach (with the harvest or the felling under way), the action bar's
// key caps, the chat lines still alive over the world, and the labels over
// nearby service points and doors drawn into the HUD frame.
#include <algorithm>

#include "qm_client/strings.hpp"
#include "qm_client/walk/app.hpp"

namespace qm_client::walk {
namespace {

constexpr std::uint32_t kInteract = 61;

}  // namespace

std::uint64_t App::macro_clock(Clock::time_point t) const {
    if (t <= created_at) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t - created_at).count());
}

void App::world_hud_clocks(Clock::time_point t) {
    if (!play) return;
    play->world_hud.held_tier = held_tier(input.walk.modifiers());
    play->world_hud.macro_clock = macro_clock(t);
}

void App::world_hud_inputs(Clock::time_point t, const hud::layout::LayoutInput& in) {
    if (!play) return;
    play::PlayUi& ui = *play;
    play::world_hud::WorldHud& h = ui.world_hud;
    const settings::Settings interface = interface_settings();
    ui.set_window(in.window.w, in.window.h, 1);

    // The account's interface: the layout's screen, device and scales, the
    // theme, the clock, and the dock the setting starts the bar in (a press
    // of the dock toggle holds until the setting itself changes).
    h.layout_input = in;
    h.day = interface.day_theme;
    h.twelve_hour = interface.clock_12_hour;
    if (copied_dock != interface.dock_stacked) {
        ui.battle_dock = interface.dock_stacked;
        copied_dock = interface.dock_stacked;
    }
    // The key caps follow the player's own bindings.
    const std::vector<actions::Binding>& rows = applied.bindings.rows.empty() ? options.bindings : applied.bindings.rows;
    if (!rows.empty() && h.walk_bindings != rows) h.walk_bindings = rows;

    // Chat lines over the world fade as the setting says; a sheet or the
    // townsfolk over the world hides them.
    const ChatFadeRule rule = chat_fade_rule(interface.chat_fade);
    const bool covered = ui.townsfolk_open || (ui.sheet_open && ui.sheet.kind != play::Sheet::Kind::Chat);
    for (play::world_hud::ChatLine& line : h.chat.lines) {
        line.strength = covered ? 0.0f : chat_line_life(seconds_between(line.added, t), rule);
    }

    // The roll readout from the own movement.
    RollInputs roll;
    if (const std::optional<std::uint64_t> own = player_entity()) {
        const auto flight = session_state.flights.find(*own);
        roll.flying = flight != session_state.flights.end() && flight->second.start <= world_tick && world_tick < flight->second.end;
    }
    roll.mounted = own_view && own_view->mount != 0;
    roll.mode = own_state ? own_state->mode : 0;
    if (own_view) {
        roll.rolling_ticks = own_view->state.roll.ticks_left;
        roll.cooldown_ticks = own_view->state.roll.cooldown_left;
    }
    roll.cooldown_whole = session_state.roll_cooldown;
    roll.tick_rate = tick_rate;
    const RollReadout shown_roll = roll_readout(roll);
    ui.roll_state = shown_roll.state;
    ui.roll_block = shown_roll.block;
    ui.roll_left = shown_roll.left;
    ui.roll_total = shown_roll.total;

    // A new target (not the first) starts the macros' sequences again.
    const std::optional<wire_target_ref> target = current_target();
    if (target_changed(remembered_target, target ? std::optional<std::uint64_t>(target->entity) : std::nullopt)) {
        macros.reset_sequences();
    }

    // The place the player stands in names the market's and the shrine's
    // lines; it is written only when it changes.
    if (own_state) {
        const std::optional<std::string> place = world_map::place_at(world_map.places, own_state->position[0], own_state->position[2]);
        const std::string named = place.value_or(std::string());
        if (named != h.place) h.place = named;
    }

    // The chat box shows the chat sheet's entry as typed so far.
    ui.sync_chat_draft();

    // What the app decides of the HUD itself: the link, the compass's
    // state and the use prompt with its fade.
    parts_of_app(h.hud);

    ui.tick_announcements(t);
    play::world_hud::level_banner(ui, t);
    // The app's own alerts (the service notice) go before the world's.
    if (!hud_state.alerts.empty()) h.hud.alerts.insert(h.hud.alerts.begin(), hud_state.alerts.begin(), hud_state.alerts.end());
    play_world_hud_cues();
}

std::string App::target_readout(const wire_target_ref& target) {
    const std::string reading = strings::format(
        "hud_health_readout", {{"health", std::to_string(std::max(target.hp, 0))}, {"most", std::to_string(std::max(target.max_hp, 0))}});
    // A creature the world names as the target takes that name.
    if (const auto e = session_state.entities.find(target.entity);
        e != session_state.entities.end() && e->second.creature != 0 && !target.name.empty() && e->second.label != target.name) {
        e->second.label = target.name;
    }
    // Whom the target aims at: the player, or another it names.
    std::string aimed;
    if (target.aims != 0) {
        if (player_entity() == target.aims) {
            if (play && play->play_state.character) aimed = play->play_state.character->name;
        } else if (const auto e = session_state.entities.find(target.aims); e != session_state.entities.end()) {
            aimed = e->second.label;
            if (aimed.empty() && pack != nullptr) {
                if (const auto named = pack->creature_names.find(e->second.creature); named != pack->creature_names.end()) {
                    aimed = named->second;
                }
            }
        }
    }
    if (aimed.empty()) return reading;
    return strings::format("hud_target_aims", {{"reading", reading}, {"name", aimed}});
}

void App::parts_of_app(hud::parts::HudState& out) const {
    out.connection = hud_state.connection;
    out.compass_state = hud_state.compass_state;
    out.prompt = hud_state.prompt;
    out.prompt_since = hud_state.prompt_since;
    out.prompt_visible = hud_state.prompt_visible;
    // A macro's slot shows the macro's own emblem (its icon, else its letters).
    for (std::size_t k = 0; k < out.slots.size(); ++k) {
        if (!bar_macros[k]) continue;
        out.slots[k].icon = hud_state.slots[k].icon;
        out.slots[k].letters = hud_state.slots[k].letters;
    }
}

void App::play_world_hud_cues() {
    if (!play) return;
    std::vector<std::string> cues = std::exchange(play->world_hud.cues, {});
    const auto& feed = sound_board.feed();
    if (!feed) return;
    for (const std::string& cue : cues) {
        if (auto command = sound_board.table().play(cue, std::nullopt)) {
            feed->send(qm_audio::Command{qm_audio::Command::Play{std::move(*command)}});
        }
    }
}

void App::hud_requests() {
    if (!play) return;
    play::world_hud::WorldHud& h = play->world_hud;
    if (std::exchange(h.map_request, false) && has_world_view()) toggle_world_map();
    if (std::exchange(h.compass_request, false)) {
        world_map.minimap_zoom = static_cast<std::uint8_t>((world_map.minimap_zoom + 1) % 3);
    }
    if (std::exchange(h.third_request, false) && !play->sheet_open) world_map.third_request = true;
    if (std::exchange(play->jump_request, false)) input.walk.jump = true;
    if (std::exchange(play->roll_request, false)) ++input.walk.rolls;
}

void App::world_hud_step(Clock::time_point t, std::uint8_t input_kind) {
    read_services(options.pack_folder, services);
    const pick::Scene scene = pick_scene();
    PromptInputs in;
    // A chosen character without health lies downed: the prompt offers to
    // wake at the sanctuary.
    in.downed = play && play->play_state.character && play->play_state.character->hp < 1;
    if (own_state) in.own = own_state->position;
    in.services = scene.services;
    in.doors = scene.doors;
    in.entities = scene.entities;
    std::vector<pick::HerbMark> herbs;
    std::vector<pick::TreeMark> trees;
    if (scene.plants && scene.own) {
        herbs = pick::herbs_within(*scene.plants, *scene.own, 3);
        trees = pick::trees_within(*scene.plants, *scene.own, 4);
    }
    const acting::Inputs acting_in{.scene = &scene, .walk = &input.walk, .now = t};
    in.use_choice = acting::choose_use_target(acting_in, herbs, trees);
    in.trees = &trees;
    step_prompt(prompt_hold, choose_prompt(in), t, false);
    bar_hints(input_kind);

    if (prompt_hold.shown) {
        // The interact key's cap follows the bindings while a prompt shows.
        const auto hint = play::world_hud::key_hint(input_kind, kInteract, applied.bindings.rows);
        if (hint) interact_hint = hud::parts::KeyCap{hint->text, hint->shape};
        hud_state.prompt = prompt_of(*prompt_hold.shown, interact_hint);
        if (prompt_hold.shown->kind == PromptKind::herb) herb_readout(*hud_state.prompt, t);
        if (prompt_hold.shown->kind == PromptKind::tree) {
            wood_prompt(*hud_state.prompt,
                        WoodCut{play ? &play->world_hud : nullptr, action_record.felling_pending,
                                action_record.felling_notice},
                        t);
        }
        hud_state.prompt_since = static_cast<float>(std::max(0.0, seconds_between(prompt_hold.changed, t)));
        hud_state.prompt_visible = prompt_hold.visible;
    } else {
        hud_state.prompt.reset();
        hud_state.prompt_visible = false;
    }

    // The chat's recent lines over the world while no sheet covers it; the
    // open chat entry draws its own box.
    if (play && !panels_open()) {
        hud_state.chat.lines = chat_lines_over_world(play->world_hud.chat.lines, t,
                                                     chat_fade_rule(interface_settings().chat_fade));
    } else {
        hud_state.chat.lines.clear();
    }
}

// The action bar's key caps follow the walk bindings for the device in use:
// the keys of the eight hotbar actions over each tier's slots, and the two
// modifiers for the controller's tier row.
void App::bar_hints(std::uint8_t input_kind) {
    const std::vector<actions::Binding>& rows = applied.bindings.rows.empty() ? options.bindings : applied.bindings.rows;
    for (std::size_t k = 0; k < hud_state.slots.size(); ++k) {
        const auto hint = play::world_hud::slot_key_hint(input_kind, k, rows);
        hud_state.slots[k].key = hint ? hint->text : std::string();
    }
    const auto modifiers = play::world_hud::modifier_hints(rows);
    hud_state.shift_hint = hud::parts::KeyCap{modifiers[0].text, modifiers[0].shape};
    hud_state.ctrl_hint = hud::parts::KeyCap{modifiers[1].text, modifiers[1].shape};
}

// A harvest on its way shows as busy; a refusal the world gave shows for
// three seconds.
void App::herb_readout(hud::parts::Prompt& prompt, Clock::time_point t) const {
    if (action_record.harvest_pending) {
        prompt.work = strings::text("hud_harvesting");
        prompt.state = hud::parts::kPromptBusy;
        return;
    }
    if (!play || !play->world_hud.harvest_message) return;
    const auto& message = *play->world_hud.harvest_message;
    if (t >= message.at && t - message.at < std::chrono::seconds(3)) {
        prompt.detail = message.text;
        prompt.state = hud::parts::kPromptError;
    }
}

void App::world_hud_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout) {
    use_prompt_rects.clear();
    talk_spots.clear();
    labels_drawn = 0;
    frame_plates.clear();
    if (!frame_camera || !own_state || panels_open()) return;
    // Services of the pack first, then its doors and switches; a pack
    // without service points still labels its doors.
    const pick::Scene scene = pick_scene();
    const std::span<const qm_formats::items::ServicePoint> service_points =
        services ? std::span<const qm_formats::items::ServicePoint>(*services) : std::span<const qm_formats::items::ServicePoint>();
    const std::vector<WorldLabel> labels = world_labels(service_points, scene.doors, own_state->position);
    const hud::layout::Kept kept = layout.keep();
    const std::size_t runs_before = frame.text_runs.size();
    LabelView view{.camera = *frame_camera,
                   .width = frame.width,
                   .height = frame.height,
                   .ui_scale = hud_layout_input(interface_settings(), frame.width, frame.height, device_mode).hud_scale,
                   .day = frame.day,
                   .own = own_state->position,
                   .hud_rects = kept.rects,
                   .corners = kept.corners};
    for (const qm_render::front::Box& box : draw_world_labels(frame, labels, view)) {
        use_prompt_rects.push_back(pick::Rect{box.x, box.y, box.w, box.h});
    }
    // Two runs per label: its name and its second line.
    labels_drawn = (frame.text_runs.size() - runs_before) / 2;

    if (pack == nullptr) return;
    const settings::Settings interface = interface_settings();
    std::vector<markers::Named> named;
    named.reserve(scene.entities.size());
    for (const pick::Entity& e : scene.entities) {
        const auto it = session_state.entities.find(e.id);
        const bool known = it != session_state.entities.end();
        named.push_back({e, known ? it->second.label : std::string(), known ? it->second.health_override : std::nullopt});
    }
    markers::PlateInputs in{.camera = *frame_camera,
                            .width = frame.width,
                            .height = frame.height,
                            .text_scale = layout.text_scale,
                            .hud_scale = view.ui_scale,
                            .unit = layout.unit,
                            .day = frame.day,
                            .own = own_state->position,
                            .safe = layout.safe,
                            .hud_rects = kept.rects,
                            .corners = kept.corners,
                            .hovered = std::nullopt,
                            .selected = std::nullopt,
                            .pointer = std::nullopt,
                            .target = std::nullopt,
                            .now = {},
                            .cache = nullptr,
                            .blows = nullptr,
                            .own_id = std::nullopt};
    plate_marks(in);
    frame_plates = markers::plates(named, *pack, interface, in);
    talk_spots = markers::mark_names(frame, frame_plates, in).talk_spots;
}

}  // namespace qm_client::walk
