// The HUD over the world each frame: the action bar's readings of the
// player's combat record and its macro emblems; the use prompt chosen from
// what lies within reach (with the harvest or the felling under way), the
// action bar's key caps and the chat lines still alive over the world; the
// panel layer's world HUD fed with the interface, the roll, the place and
// what the app decides of the HUD itself; the labels over nearby service
// points and doors, the name plates, the slot strip and the walk-target
// ring drawn into the HUD frame; and the foot halo for the world frame.
#include <algorithm>
#include <cmath>

#include "qm_client/macro_editor.hpp"
#include "qm_client/pane.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/sound.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/walk/acting/actions.hpp"
#include "qm_client/walk/arrival/sequence.hpp"
#include "qm_client/walk/hud_layer/hud.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_client::walk::hud_layer {
namespace {

namespace wire = qm_proto::wire::schema::play;

constexpr std::uint32_t kInteract = 61;

// The compass reads degrees clockwise from north; the camera's yaw turns
// the other way from east.
float compass_heading(double camera_yaw) {
    double heading = std::fmod(90 - camera_yaw * 57.29577951308232, 360.0);
    if (heading < 0) heading += 360;
    if (!(heading == heading)) heading = 0;
    return static_cast<float>(heading);
}

// The HUD's connection readout: 0 in the world, 3 while the character
// loads, 1 while the link comes back.
std::uint8_t connection_of(LinkKind kind) {
    switch (kind) {
        case LinkKind::InWorld: return 0;
        case LinkKind::Reconnecting: return 1;
        case LinkKind::Entering:
        case LinkKind::Queued: return 3;
    }
    return 3;
}

// The bindings the key caps follow: the account's, else the built-in preset.
const std::vector<actions::Binding>& bound_rows(const Context& c) {
    return c.applied->bindings.rows.empty() ? *c.preset : c.applied->bindings.rows;
}

// What labels, plates and strips keep out of: the HUD's parts, then the
// compass's instrument and lobe and the minimap's card as it was last drawn.
hud::layout::Kept kept_clear(const hud::layout::Layout& layout, const Context& c) {
    return layout.keep_clear(c.minimap ? std::optional<hud::layout::Rect>(c.minimap->card) : std::nullopt);
}

}  // namespace

// ---- The action bar ----

void Hud::bar_readouts(const Context& c) {
    play::PlayUi* play = c.panels;
    if (!play) return;
    const Clock::time_point t = play->now();
    // The tier the held modifiers show and the macro clock.
    play->world_hud.held_tier = held_tier(c.walk->modifiers());
    play->world_hud.macro_clock = acting::Actions::macro_clock(c.origin, c.now);
    // The work under way shows in the cast bar while nothing is cast.
    play->world_hud.work_progress = work_progress(play->world_hud, c.action_record->harvest_pending, t);
    play::world_hud::lay_readouts(*play, *c.render_settings, false, *c.macros, c.applied->action_bar, t,
                                  c.walk->camera_yaw);
    const play::world_hud::WorldHud& h = play->world_hud;
    // A slot with a macro shows the macro (the macro step draws it); the
    // others show what the combat record puts there.
    for (std::size_t k = 0; k < hud_state.slots.size(); ++k) {
        if (bar_macros[k]) continue;
        hud::parts::SlotState& slot = hud_state.slots[k];
        const hud::parts::SlotState& shown = h.hud.slots[k];
        slot.icon = shown.icon;
        slot.letters = shown.icon == 255 ? shown.letters : std::nullopt;
        slot.count = shown.count;
        slot.armed = shown.armed;
        slot.state = shown.state;
        slot.cooling = h.slots[k].cooling != 0;
    }
    // The cast bar: the player's own cast from its combat record, else the
    // work under way.
    hud_state.cast = h.cast ? std::optional<hud::parts::CastReadout>(hud::parts::CastReadout{h.cast->text, h.cast->progress})
                            : std::nullopt;
}

void Hud::bar_emblems(const input::Applied& applied) {
    std::array<std::optional<std::uint32_t>, 24> shown{};
    for (const qm_proto::settings::BarSlot& row : applied.action_bar) {
        if (row.slot < 1 || row.slot > shown.size()) continue;
        if (applied.macros.contains(row.macro_id)) shown[row.slot - 1u] = row.macro_id;
    }
    for (std::size_t k = 0; k < shown.size(); ++k) {
        hud::parts::SlotState& slot = hud_state.slots[k];
        if (shown[k]) {
            const qm_core::macros::Macro& macro = applied.macros.at(*shown[k]);
            const pane::Emblem emblem = macro_editor::macro_emblem(macro.icon, macro.name);
            if (emblem.kind == pane::Emblem::Kind::Icon) {
                slot.icon = emblem.icon;
                slot.letters.reset();
            } else {
                slot.icon = 255;
                slot.letters = emblem.text;
            }
        } else if (bar_macros[k]) {
            // The macro left the slot: so does what showed it.
            slot.icon = 255;
            slot.letters.reset();
        }
    }
    bar_macros = shown;
}

// ---- The HUD frame ----

hud::layout::LayoutInput Hud::begin_frame(float width, float height, const Context& c) {
    hud_state.connection = connection_of(c.link);
    hud_state.compass_state = hud_state.connection == 3 ? 3 : 0;
    hud_state.compass.heading = compass_heading(c.walk->camera_yaw);
    static const std::vector<qm_render::place::PlaceLabel> kNoPlaces;
    if (c.own) {
        read_nearest_place(hud_state.compass, c.pack ? c.pack->places : kNoPlaces, c.own->position[0], c.own->position[2]);
    } else {
        read_nearest_place(hud_state.compass, kNoPlaces, 0, 0);
    }
    hud::layout::LayoutInput in = hud_layout_input(c.interface, width, height, device_mode, c.screen);
    in.tier = hud_state.tier;
    return in;
}

void Hud::read_pack_services(const std::filesystem::path& pack_folder) { read_services(pack_folder, services); }

void Hud::world_hud_step(std::uint8_t input_kind, const pick::Scene& scene, const Context& c) {
    const Clock::time_point t = c.now;
    const play::PlayUi* play = c.panels;
    PromptInputs in;
    // A chosen character without health lies downed: the prompt offers to
    // wake at the sanctuary.
    in.downed = play && play->play_state.character && play->play_state.character->hp < 1;
    if (c.own) in.own = c.own->position;
    in.services = scene.services;
    in.doors = scene.doors;
    in.entities = scene.entities;
    std::vector<pick::HerbMark> herbs;
    std::vector<pick::TreeMark> trees;
    if (scene.plants && scene.own) {
        herbs = pick::herbs_within(*scene.plants, *scene.own, 3);
        trees = pick::trees_within(*scene.plants, *scene.own, 4);
    }
    const acting::Inputs acting_in{.scene = &scene, .walk = c.walk, .now = t};
    in.use_choice = acting::choose_use_target(acting_in, herbs, trees);
    in.trees = &trees;
    step_prompt(prompt_hold, choose_prompt(in), t, false);
    bar_hints(input_kind, c);

    if (prompt_hold.shown) {
        // The interact key's cap follows the bindings while a prompt shows.
        const auto hint = play::world_hud::key_hint(input_kind, kInteract, c.applied->bindings.rows);
        if (hint) interact_hint = hud::parts::KeyCap{hint->text, hint->shape};
        hud_state.prompt = prompt_of(*prompt_hold.shown, interact_hint);
        if (prompt_hold.shown->kind == PromptKind::herb) herb_readout(*hud_state.prompt, c);
        if (prompt_hold.shown->kind == PromptKind::tree) {
            wood_prompt(*hud_state.prompt,
                        WoodCut{play ? &play->world_hud : nullptr, c.action_record->felling_pending,
                                c.action_record->felling_notice},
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
    if (play && !c.panels_open) {
        hud_state.chat.lines = chat_lines_over_world(play->world_hud.chat.lines, t, chat_fade_rule(c.interface.chat_fade));
    } else {
        hud_state.chat.lines.clear();
    }
}

bool Hud::prompt_shown(const Context& c) const {
    // The layout makes the prompt's place only when asked to; the cast bar
    // sits there too.
    const bool cast = c.panels ? c.panels->world_hud.cast.has_value() : hud_state.cast.has_value();
    return hud_state.prompt || cast;
}

// The action bar's key caps follow the walk bindings for the device in use:
// the keys of the eight hotbar actions over each tier's slots, and the two
// modifiers for the controller's tier row.
void Hud::bar_hints(std::uint8_t input_kind, const Context& c) {
    const std::vector<actions::Binding>& rows = bound_rows(c);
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
void Hud::herb_readout(hud::parts::Prompt& prompt, const Context& c) const {
    if (c.action_record->harvest_pending) {
        prompt.work = strings::text("hud_harvesting");
        prompt.state = hud::parts::kPromptBusy;
        return;
    }
    if (!c.panels || !c.panels->world_hud.harvest_message) return;
    const auto& message = *c.panels->world_hud.harvest_message;
    if (c.now >= message.at && c.now - message.at < std::chrono::seconds(3)) {
        prompt.detail = message.text;
        prompt.state = hud::parts::kPromptError;
    }
}

void Hud::world_hud_inputs(const hud::layout::LayoutInput& in, const Context& c, Asks& asks) {
    if (!c.panels) return;
    const Clock::time_point t = c.now;
    play::PlayUi& ui = *c.panels;
    play::world_hud::WorldHud& h = ui.world_hud;
    const settings::Settings& interface = c.interface;
    ui.set_window(in.window.w, in.window.h, c.panel_scale);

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
    const std::vector<actions::Binding>& rows = bound_rows(c);
    if (!rows.empty() && h.walk_bindings != rows) h.walk_bindings = rows;

    // Chat lines over the world fade as the setting says; a sheet or the
    // townsfolk over the world hides them.
    const ChatFadeRule rule = chat_fade_rule(interface.chat_fade);
    const bool covered = ui.townsfolk_open || (ui.sheet_open && ui.sheet.kind != play::Sheet::Kind::Chat);
    for (play::world_hud::ChatLine& line : h.chat.lines) {
        line.strength = covered ? 0.0f : chat_line_life(seconds_between(line.added, t), rule);
    }

    // The roll readout from the own movement.
    const app_session::AppSession& world = *c.world;
    RollInputs roll;
    if (const std::optional<std::uint64_t> own = c.player) {
        const auto flight = world.flights.find(*own);
        roll.flying = flight != world.flights.end() && flight->second.start <= c.world_tick && c.world_tick < flight->second.end;
    }
    roll.mounted = c.own_view && c.own_view->mount != 0;
    roll.mode = c.own ? c.own->mode : 0;
    if (c.own_view) {
        roll.rolling_ticks = c.own_view->state.roll.ticks_left;
        roll.cooldown_ticks = c.own_view->state.roll.cooldown_left;
    }
    roll.cooldown_whole = world.roll_cooldown;
    roll.tick_rate = c.tick_rate;
    const RollReadout shown_roll = roll_readout(roll);
    ui.roll_state = shown_roll.state;
    ui.roll_block = shown_roll.block;
    ui.roll_left = shown_roll.left;
    ui.roll_total = shown_roll.total;

    // A new target (not the first) starts the macros' sequences again.
    const std::optional<wire::CombatTarget>& target = c.target;
    if (target_changed(remembered_target, target ? std::optional<std::uint64_t>(target->entity) : std::nullopt)) {
        asks.reset_macro_sequences = true;
    }

    // The place the player stands in names the market's and the shrine's
    // lines; it is written only when it changes.
    if (c.own) {
        const std::optional<std::string> place = world_map::place_at(*c.places, c.own->position[0], c.own->position[2]);
        const std::string named = place.value_or(std::string());
        if (named != h.place) h.place = named;
    }

    // The chat box shows the chat sheet's entry as typed so far.
    ui.sync_chat_draft();

    // What the app decides of the HUD itself: the link, the compass's
    // state and the use prompt with its fade.
    parts_of_app(h.hud);
    // The breath meter eased on from the world's last report, on the panel
    // layer's clock that stamped it.
    const auto& chosen = ui.play_state.character;
    h.hud.breath = breath_meter(ui.play_state.breath, ui.breath_at,
                                chosen ? std::optional<std::int32_t>(chosen->hp) : std::nullopt, ui.now());

    ui.tick_announcements(t);
    play::world_hud::level_banner(ui, t);
    // The app's own alerts (the service notice) go before the world's.
    if (!hud_state.alerts.empty()) h.hud.alerts.insert(h.hud.alerts.begin(), hud_state.alerts.begin(), hud_state.alerts.end());
    play_world_hud_cues(c);
}

void Hud::draw_own(qm_render::front::FrontFrame& frame, std::optional<hud::layout::Layout>& laid,
                   const hud::layout::LayoutInput& in) const {
    laid = hud::layout::Layout::make(hud::parts::measure(in, hud_state));
    frame = qm_render::front::FrontFrame{};
    hud::parts::draw(frame, *laid, hud_state);
}

std::string Hud::target_readout(const wire::CombatTarget& target, const Context& c) {
    const std::string reading = strings::format(
        "hud_health_readout", {{"health", std::to_string(std::max(target.hp, 0))}, {"most", std::to_string(std::max(target.max_hp, 0))}});
    auto& entities = c.world->entities;
    // A creature the world names as the target takes that name.
    if (const auto e = entities.find(target.entity);
        e != entities.end() && e->second.creature != 0 && !target.name.empty() && e->second.label != target.name) {
        e->second.label = target.name;
    }
    // Whom the target aims at: the player, or another it names.
    std::string aimed;
    if (target.aims != 0) {
        if (c.player == target.aims) {
            if (c.panels && c.panels->play_state.character) aimed = c.panels->play_state.character->name;
        } else if (const auto e = entities.find(target.aims); e != entities.end()) {
            aimed = e->second.label;
            if (aimed.empty() && c.pack != nullptr) {
                if (const auto named = c.pack->creature_names.find(e->second.creature); named != c.pack->creature_names.end()) {
                    aimed = named->second;
                }
            }
        }
    }
    if (aimed.empty()) return reading;
    return strings::format("hud_target_aims", {{"reading", reading}, {"name", aimed}});
}

void Hud::parts_of_app(hud::parts::HudState& out) const {
    out.connection = hud_state.connection;
    out.compass_state = hud_state.compass_state;
    // The heading is the world HUD's own; the place it points to is the app's.
    out.compass.has_target = hud_state.compass.has_target;
    out.compass.bearing = hud_state.compass.bearing;
    out.compass.distance = hud_state.compass.distance;
    if (out.compass.place != hud_state.compass.place) out.compass.place = hud_state.compass.place;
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

void Hud::play_world_hud_cues(const Context& c) {
    if (!c.panels) return;
    std::vector<std::string> cues = std::exchange(c.panels->world_hud.cues, {});
    const auto& feed = c.sound->feed();
    if (!feed) return;
    for (const std::string& cue : cues) {
        if (auto command = c.sound->table().play(cue, std::nullopt)) {
            feed->send(qm_audio::Command{qm_audio::Command::Play{std::move(*command)}});
        }
    }
}

void Hud::hud_requests(const Context& c, Asks& asks) {
    play::PlayUi* play = c.panels;
    if (!play) return;
    play::world_hud::WorldHud& h = play->world_hud;
    if (std::exchange(h.map_request, false) && c.world_view) asks.toggle_world_map = true;
    if (std::exchange(h.compass_request, false)) asks.next_minimap_zoom = true;
    if (std::exchange(h.third_request, false) && !play->sheet_open) asks.third_request = true;
}

void Hud::world_hud_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout,
                         const std::function<pick::Scene()>& scene_now, const Context& c) {
    use_prompt_rects.clear();
    talk_spots.clear();
    labels_drawn = 0;
    frame_plates.clear();
    if (!c.frame_camera || !c.own || c.panels_open) return;
    const qm_render::camera::Camera& camera = *c.frame_camera;
    const std::array<double, 3> own = c.own->position;
    // Services of the pack first, then its doors and switches; a pack
    // without service points still labels its doors.
    const pick::Scene scene = scene_now();
    const std::span<const qm_formats::items::ServicePoint> service_points =
        services ? std::span<const qm_formats::items::ServicePoint>(*services) : std::span<const qm_formats::items::ServicePoint>();
    const std::vector<WorldLabel> labels = world_labels(service_points, scene.doors, own);
    // The HUD's parts come first in the list, the compass and the card after
    // them: labels are dropped by the first and move off the others.
    const hud::layout::Kept kept = kept_clear(layout, c);
    const std::size_t parts_kept = std::min(layout.keep().rects.size(), kept.rects.size());
    const std::span<const hud::layout::Rect> kept_rects(kept.rects);
    const std::size_t runs_before = frame.text_runs.size();
    LabelView view{.camera = camera,
                   .width = frame.width,
                   .height = frame.height,
                   .ui_scale = hud_layout_input(c.interface, frame.width, frame.height, device_mode, c.screen).hud_scale,
                   .day = frame.day,
                   .own = own,
                   .hud_rects = kept_rects.first(parts_kept),
                   .glance_rects = kept_rects.subspan(parts_kept),
                   .corners = kept.corners};
    for (const qm_render::front::Box& box : draw_world_labels(frame, labels, view)) {
        use_prompt_rects.push_back(pick::Rect{box.x, box.y, box.w, box.h});
    }
    // Two runs per label: its name and its second line.
    labels_drawn = (frame.text_runs.size() - runs_before) / 2;

    if (c.pack == nullptr) return;
    const settings::Settings& interface = c.interface;
    std::vector<markers::Named> named;
    named.reserve(scene.entities.size());
    for (const pick::Entity& e : scene.entities) {
        const auto it = c.world->entities.find(e.id);
        const bool known = it != c.world->entities.end();
        named.push_back({e, known ? it->second.label : std::string(), known ? it->second.health_override : std::nullopt});
    }
    markers::PlateInputs in{.camera = camera,
                            .width = frame.width,
                            .height = frame.height,
                            .text_scale = layout.text_scale,
                            .hud_scale = view.ui_scale,
                            .unit = layout.unit,
                            .day = frame.day,
                            .own = own,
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
    plate_marks(in, c);
    frame_plates = markers::plates(named, *c.pack, interface, in);
    talk_spots = markers::mark_names(frame, frame_plates, in).talk_spots;
}

void Hud::plate_marks(markers::PlateInputs& in, const Context& c) {
    in.now = c.now;
    in.cache = &plate_cache;
    const play::PlayUi* play = c.panels;
    const input::InputState& input_now = *c.input;
    // The own plate names the chosen character over the body it is drawn with.
    if (play && play->play_state.character && c.pack) {
        const auto& chosen = *play->play_state.character;
        in.own_name = chosen.name;
        in.own_body = markers::appearance_body(*c.pack, markers::figure_code(&chosen));
    }
    // A near resident's plate says the use key would greet it while the
    // pointer is the device in use or the use key is held; never while the
    // pointer looks around.
    if (!input_now.look_capture) {
        std::vector<qm_proto::settings::Control> held = input::held_controls(*c.walk);
        held.insert(held.end(), held_codes.begin(), held_codes.end());
        in.reveal = device_mode == menu::kPointerMode || interact_held(held, bound_rows(c));
    }
    // The effect chips and cast bars come from the fight's records.
    in.blows = c.fight;
    in.own_id = c.player;
    const std::optional<wire::CombatTarget>& target = c.target;
    if (target) {
        in.target = std::pair{target->entity, target_readout(*target, c)};
        in.selected = target->entity;
    } else if (c.combat_target) {
        in.selected = c.combat_target;
    }
    // The pointer shows what it is over only while it is free over the world.
    if (input_now.pointer && !input_now.look_capture) {
        in.pointer = std::array<float, 2>{static_cast<float>((*input_now.pointer)[0]), static_cast<float>((*input_now.pointer)[1])};
        // What the pointer's cursor picked last, kept while the pointer rests.
        if (c.hovered) in.hovered = c.hovered;
    } else if (target) {
        in.hovered = target->entity;
    }
}

HaloInputs Hud::halo_inputs(const Context& c) {
    HaloInputs in;
    if (!c.panels) return in;
    play::world_hud::WorldHud& hud = c.panels->world_hud;
    const play::world_hud::Status s = hud.fades(c.now);
    in.health_shown = s.ghost;
    in.previous = s.ghost_fraction;
    in.highlight = s.ghost_strength;
    in.health = s.health_fraction;
    in.resource_shown = s.resource;
    in.resource = s.resource_fraction;
    in.resource_kind = s.resource_kind;
    if (hud.combat) {
        in.pips_lit = hud.combat->combat.momentum.first;
        in.pips_total = hud.combat->combat.momentum.second;
    }
    // The strip's slots and fade come from the same reading of the bars. A
    // strip that was never woken (no cooldown, no fight yet) stays hidden.
    strip_fade = hud.bars_active ? s.group_strength : 0.0f;
    for (std::size_t i = 0; i < strip_slots.size(); ++i) {
        StripSlot& slot = strip_slots[i];
        const auto& first = s.first_slots[i];
        slot = StripSlot{};
        slot.disabled = first[3] != 0;
        slot.icon = first[4];
        slot.progress = s.sweeps[i].first;
        slot.fraction = s.sweeps[i].second;
    }
    return in;
}

std::span<const qm_render::gpu::GroundArc> Hud::halo_record(std::span<const qm_render::character::CharacterDraw> draws,
                                                            const Context& c) {
    halo_arcs.clear();
    if (!c.own || !c.frame_camera) return {};
    const std::array<float, 16> ground = c.own_view ? c.own_view->ground : std::array<float, 16>{};
    halo_arcs = foot_halo(halo_inputs(c), c.own->position, c.frame_camera->position, ground);
    // Under the current target, three arcs pointing the way it faces.
    if (const auto& target = c.target) {
        for (const auto& d : draws) {
            if (d.entity != target->entity) continue;
            const auto arcs = markers::foot_halo(d.position, static_cast<float>(d.heading - 1.5707963267948966),
                                                 c.interface.day_theme);
            halo_arcs.insert(halo_arcs.end(), arcs.begin(), arcs.end());
            break;
        }
    }
    return halo_arcs;
}

void Hud::strip_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout,
                     std::span<const qm_render::character::CharacterDraw> draws, const WalkRing& ring, const Context& c) {
    strip_box.reset();
    ring_segments = 0;
    if (!c.frame_camera || !c.own || c.panels_open || c.pack == nullptr) return;
    const MarkView view{.camera = *c.frame_camera, .width = frame.width, .height = frame.height};
    const hud::layout::Kept kept = kept_clear(layout, c);
    const float unit = layout.unit;
    if (!draws.empty()) {
        const StripInputs in{.view = view,
                             .player = c.own->position,
                             .unit = unit,
                             .fade = strip_fade,
                             .day = frame.day,
                             .hud_rects = kept.rects,
                             .corners = kept.corners};
        strip_box = draw_slot_strip(frame, strip_slots, in);
    }
    ring_segments = draw_walk_ring(frame, ring, *c.pack, view, unit, c.now);
}

void Hud::keep_layout(const hud::layout::Layout& layout, const hud::layout::LayoutInput& in) {
    hud_layout = layout;
    hud_input = in;
}

}  // namespace qm_client::walk::hud_layer
