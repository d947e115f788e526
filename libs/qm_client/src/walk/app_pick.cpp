// Picking and acting in the in-world app: the pick scene over the app's
// state, the pointer pick and the click on its use target, and the walk
// input's use and harvest requests.
#include <cmath>
#include <mutex>

#include "qm_client/walk/app.hpp"
#include "qm_client/walk/pick/body_marks.hpp"
#include "qm_client/walk/acting/requests.hpp"

namespace qm_client::walk {

namespace {

namespace wire = qm_proto::wire::schema::play;

// A target that came within reach is acted on this long after the walk up to
// it stopped, so that the character has settled where the world has it.
constexpr std::chrono::milliseconds kApproachSettle{150};

// The acting module's view of the panels: with a panel layer its requests and
// townsfolk dialogs go through it; without one the requests go straight to
// the session, numbered by the app's press counter, and the dialogs do nothing.
class SessionPanel final : public acting::Panel {
public:
    explicit SessionPanel(App& app) : app_(app) {}

    void push(wire::PlayAction action) override {
        const bool harvest = std::holds_alternative<wire::action::Harvest>(action.value);
        const bool felling = std::holds_alternative<wire::action::CutWood>(action.value);
        // A click's target is where the target key goes on from.
        if (const auto* target = std::get_if<wire::action::Target>(&action.value)) app_.combat_target = target->entity;
        if (const auto number = app_.push_play_action(std::move(action))) {
            if (harvest) {
                app_.harvest_press = number;
                // The panel layer keeps the world's answer for the herb prompt.
                if (app_.play) app_.play->world_hud.pending_harvest = number;
            }
            if (felling) {
                app_.felling_press = number;
                // The panel layer matches the world's work records to it.
                if (app_.play) {
                    auto& hud = app_.play->world_hud;
                    hud.pending_wood = number;
                    hud.wood_sent = app_.now();
                    hud.wood_message.reset();
                }
            }
        }
    }
    void greet(std::uint64_t entity, std::uint16_t index) override {
        if (app_.play) app_.play->greet_townsfolk(entity, index, app_.world_tick);
    }
    void close_townsfolk() override {
        if (app_.play) app_.play->close_townsfolk(app_.world_tick);
    }
    void open_shrine() override {
        if (app_.play) app_.play->open_shrine(app_.world_tick);
    }
    void open_service_choice(std::vector<std::uint8_t>, std::optional<pick::NearTownsfolk>) override {}
    std::optional<std::int32_t> hit_points() const override {
        if (!app_.play || !app_.play->play_state.character) return std::nullopt;
        return app_.play->play_state.character->hp;
    }
    // The reach of a plain blow from the combat record; none without one.
    float attack_range() const override {
        if (!app_.play || !app_.play->play_state.combat) return 0.0f;
        const float range = app_.play->play_state.combat->attack_range_m;
        return std::isfinite(range) ? range : 0.0f;
    }
    // The world's work record of a felling under way.
    bool working() const override { return app_.play && app_.play->world_hud.work.has_value(); }

private:
    App& app_;
};

}  // namespace

std::optional<std::uint32_t> App::push_play_action(wire::PlayAction action) {
    // With a panel layer every request shares its numbering, so that no
    // answer is taken for another's.
    if (play) {
        play->push_request(std::move(action), world_tick);
        return play->press_counter;
    }
    if (!session) return std::nullopt;
    wire::PlayRequest request;
    // A press number is never 0; the world's answer carries it back.
    if (++press_counter == 0) ++press_counter;
    request.press = press_counter;
    request.after = world_tick;
    request.action = std::move(action);
    (void)session->request(predict::Request{std::move(request)});
    return press_counter;
}

namespace {

// A remote entity as picking sees it: drawn where the last frame drew it.
pick::Entity pick_entity(std::uint64_t id, const app_session::RemoteEntity& e, const markers::Characters& characters) {
    pick::Entity entity;
    entity.id = id;
    entity.newest = e.position();
    if (const auto shown = characters.shown.find(id); shown != characters.shown.end())
        entity.interpolated = shown->second.position;
    if (!e.states.empty()) {
        // The world's entity states carry no health: a creature the world
        // still sends is standing.
        entity.health = 1;
        entity.mode = e.states.back().second.mode;
    }
    entity.townsfolk = e.resident;
    entity.creature = e.creature;
    entity.appearance = e.body;
    // Only what the last sight probe found in clear view is picked.
    entity.visible = e.probe_clear;
    return entity;
}

}  // namespace

pick::Scene App::pick_scene() {
    pick_entities.clear();
    for (const auto& [id, e] : session_state.entities) pick_entities.push_back(pick_entity(id, e, characters));
    pick::Scene scene;
    scene.pack = pack.get();
    scene.camera = frame_camera;
    if (renderer) {
        scene.width = static_cast<float>(renderer->width());
        scene.height = static_cast<float>(renderer->height());
    }
    if (own_state) {
        const auto& p = own_state->position;
        scene.own = pick::FVec3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    }
    scene.entities = pick_entities;
    pick_doors.clear();
    for (const session::app::SwitchView& s : session_state.tick_view.switches) {
        pick::Door door;
        door.id = s.id;
        door.position = {s.x, s.y, s.z};
        door.open = s.clear ? 1 : 0;
        door.selected = s.nearest ? 1 : 0;
        pick_doors.push_back(door);
    }
    scene.doors = pick_doors;
    scene.plants = &plants.update(pack.get(), session_state.live_forest);
    if (services) scene.services = *services;
    scene.use_prompts = use_prompt_rects;
    scene.talk_spots = talk_spots;
    scene.text_scale = interface_settings().text_scale;
    scene.camera_distance = input.walk.camera_distance;
    // The own body is picked only with the player's status record.
    if (play && play->play_state.character) scene.own_body = own_appearance();
    return scene;
}

pick::Cover App::pick_cover() const {
    pick::Cover cover;
    cover.pause_menu = menu.open;
    cover.macro_editor = std::holds_alternative<MacrosPane>(pane);
    cover.controls = std::holds_alternative<ControlsPane>(pane);
    cover.world_map = world_map.open();
    if (play) {
        cover.sheet_over_world = play->sheet_open;
        cover.last_sheet_change = sheet_changed_at;
        cover.reduce_motion = reduce_motion;
    }
    return cover;
}

void App::pick_step() {
    const Clock::time_point t = now();
    const bool open = play && play->sheet_open;
    if (open != sheet_seen_open) sheet_changed_at = t;
    sheet_seen_open = open;

    // Sight probes: from the eye to above the heads of those near, a few a
    // frame, round the entities in id order.
    if (pack == nullptr || !frame_camera || !session) return;
    const pick::DVec3 eye = frame_camera->position;
    pick::DVec3 player = eye;
    if (own_state) player = own_state->position;
    const ProbeSweep sweep = collect_probes(
        session_state.entities, next_probe_id, kProbeLimit,
        [&](std::uint64_t id, const app_session::RemoteEntity& e) {
            return pick::sight_probe(*pack, pick_entity(id, e, characters), eye, player);
        });
    next_probe_id = sweep.next_id;
    for (const predict::Probe& probe : sweep.probes) (void)session->request(predict::Request{probe});
}

bool App::press_talk_spot(float x, float y) {
    if (link_state.kind != LinkKind::InWorld || !pick::picking_allowed(pick_cover(), now())) return false;
    const auto spot = std::ranges::find_if(talk_spots, [&](const pick::TalkSpot& s) { return s.rect.holds(x, y); });
    if (spot == talk_spots.end()) return false;
    if (play) play->greet_townsfolk(spot->entity, spot->reference, world_tick);
    input.walk.clear_movement();
    action_record.move_target.reset();
    return true;
}

void App::pointer_cursor(std::vector<qm_render::front::FrontFrame>& frames) {
    const Clock::time_point t = now();
    input::CursorInputs in;
    if (play) {
        in.character_chosen = play->play_state.character.has_value();
        in.chat_open = play->sheet_open && play->sheet.kind == play::Sheet::Kind::Chat;
        if (input.pointer) {
            const std::array<float, 2> at{finite_or_zero((*input.pointer)[0]), finite_or_zero((*input.pointer)[1])};
            const auto part = play->hud_hit(at);
            if (part.part != play::world_hud::kNoPart) in.hud_hit = part.part;
            in.sheet_hit = play->sheet_hit(at).has_value();
        }
    }
    if (hud_layout) in.ui_scale = hud_layout->unit;
    const std::optional<std::uint64_t> talking =
        play && play->townsfolk_open && play->conversation ? std::optional{play->conversation->resident} : std::nullopt;
    const input::PointerPick picker = [&](input::Point at) -> std::optional<input::HoverPick> {
        kept_pick = pick_under_pointer(at[0], at[1]);
        if (!kept_pick) return std::nullopt;
        const PickCursor cursor = pick_cursor(kept_pick->use, kept_pick->at_service, talking);
        // A badge names what a click would do: solid when it can be done
        // from here, faint when the character walks up to it first.
        if (!cursor.form) return input::HoverPick{pointer::kFormArrow, 2};
        return input::HoverPick{cursor.reach == 1 ? pointer::kFormSolidBadge : pointer::kFormFaintBadge, *cursor.form};
    };
    const input::CursorChoice choice = input.cursor(layers(), in, picker, t);
    if (choice.drop_kept_pick) kept_pick.reset();
    pointer::CursorRequest drawn;
    pointer::cursor_key(drawn, world_cursor, choice.request.value_or(pointer::CursorRequest{}), 1.0f);
    if (!frames.empty()) frames.back().cursor = pointer::frame_cursor(drawn);
    if (window) pointer::apply_cursor(world_cursor, *window, choice.request.has_value());
}

acting::Inputs App::acting_inputs(const pick::Scene& scene, acting::Panel& panel, Clock::time_point t) {
    // The character and the creature as the last frame drew them.
    auto contact = [this](std::uint64_t entity) -> std::optional<double> {
        const auto own = player_entity();
        if (pack == nullptr || !own) return std::nullopt;
        const auto a = fight.seen.find(*own), b = fight.seen.find(entity);
        if (a == fight.seen.end() || b == fight.seen.end()) return std::nullopt;
        return blows::attack_contact(*pack, a->second.draw, b->second.draw);
    };
    return acting::Inputs{.scene = &scene,
                          .panel = &panel,
                          .walk = &input.walk,
                          .running = link_state.kind == LinkKind::InWorld,
                          .both_mouse_look = input.left_held && input.right_held,
                          .frame = frames,
                          .now = t,
                          .attack_contact = contact};
}

void App::approach_step(Clock::time_point t) {
    auto& pending = action_record.move_target;
    // An approach that was called off (a greeting, an attack that reached)
    // takes its walk with it.
    if (!pending) {
        approach_walked.reset();
        if (ground_walk && ground_walk->approach) end_ground_walk(t);
        return;
    }
    if (input.walk.moving() || link_state.kind != LinkKind::InWorld || !own_state) {
        pending.reset();
        approach_walked.reset();
        if (ground_walk && ground_walk->approach) end_ground_walk(t);
        return;
    }
    // A click on open ground since walks there instead.
    if (ground_walk && !ground_walk->approach) {
        pending.reset();
        approach_walked.reset();
        return;
    }
    const pick::Scene scene = pick_scene();
    SessionPanel panel(*this);
    const acting::Inputs in = acting_inputs(scene, panel, t);
    if (pending->arrival < 0) {
        const bool walking = ground_walk.has_value();
        if (!walking && approach_walked == pending->start) {
            // Its walk ended short of reach: held back, or the target moved
            // off faster than the character could follow.
            pending.reset();
            approach_walked.reset();
            return;
        }
        const acting::Location where = acting::locate_target(in, pending->target);
        if (where.arrival == -2) {
            pending.reset();
            approach_walked.reset();
            if (walking) end_ground_walk(t);
            return;
        }
        if (where.arrival >= 0) {
            // Within reach: the walk stops and the action waits a moment.
            pending->arrival = where.arrival;
            pending->start = t;
            approach_walked.reset();
            if (walking) end_ground_walk(t);
            return;
        }
        pending->x = where.position[0];
        pending->z = where.position[2];
        if (walking) {
            // The walk follows the target, keeping its progress.
            ground_walk->x = pending->x;
            ground_walk->z = pending->z;
        } else {
            ground_walk = GroundWalk{.x = pending->x,
                                     .z = pending->z,
                                     .best = pending->best,
                                     .progress_at = t,
                                     .from = own_state->position,
                                     .stepped = false,
                                     .approach = true};
            approach_walked = pending->start;
        }
        return;
    }
    // Within reach, once the walk has stopped and a moment has passed, the
    // target is acted on as it stands then.
    if (ground_walk || t - pending->start < kApproachSettle) return;
    const acting::Location where = acting::locate_target(in, pending->target);
    const pick::ApproachTarget target = pending->target;
    pending.reset();
    approach_walked.reset();
    if (where.arrival >= 0) acting::act_on_target(in, action_record, acting::arrival_act(target));
}

std::optional<pick::Pick> App::pick_under_pointer(double x, double y) {
    if (!pick::picking_allowed(pick_cover(), now())) return std::nullopt;
    return pick::pick_at(pick_scene(), x, y);
}

bool App::pick_at_pointer() {
    if (!input.pointer || !pick::picking_allowed(pick_cover(), now())) return false;
    const pick::Scene scene = pick_scene();
    const auto picked = pick::pick_at(scene, (*input.pointer)[0], (*input.pointer)[1]);
    if (!picked || !picked->use) return false;
    SessionPanel panel(*this);
    const acting::Inputs in = acting_inputs(scene, panel, now());
    acting::act_on_target(in, action_record, pick::act_for_pick(*picked->use, picked->at_service));
    return true;
}

void App::take_action_results() {
    // A harvest or a felling that left plays the character's "use".
    for (std::string& clip : std::exchange(action_record.gait_requests, {})) {
        if (characters.own_gait.requests.size() < acting::kMaxGaitRequests)
            characters.own_gait.requests.push_back(std::move(clip));
    }
    // The landmark's protection is said on the panel layer's alert line.
    if (auto alert = std::exchange(action_record.alert, std::nullopt); alert && play) {
        play->world_hud.set_notice(std::move(alert->first), alert->second);
    }
}

void App::run_actions() {
    const bool use = std::exchange(input.walk.use, false);
    const bool harvest = std::exchange(input.walk.harvest, false);
    if (use || harvest) {
        const pick::Scene scene = pick_scene();
        SessionPanel panel(*this);
        const acting::Inputs in = acting_inputs(scene, panel, now());
        if (use) acting::use_hud_target(in, action_record);
        if (harvest) acting::harvest_hud(in, action_record, false, 0);
    }
    take_action_results();
    if (std::exchange(action_record.use_press, false) && session) {
        auto& shared = session->input();
        std::lock_guard guard(shared.lock);
        shared.use = true;
    }
}

}  // namespace qm_client::walk
