// Picking and acting in the in-world app: the pick scene over the app's
// state, the pointer pick and the click on its use target, and the walk
// input's use and harvest requests.
#include <mutex>

#include "qm_client/walk/app.hpp"

namespace qm_client::walk {

namespace {

namespace wire = qm_proto::wire::schema::play;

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
            if (harvest) app_.harvest_press = number;
            if (felling) app_.felling_press = number;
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
    std::optional<std::int32_t> hit_points() const override { return std::nullopt; }
    // Without the status record the reach of a plain blow.
    float attack_range() const override { return 2.0f; }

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

pick::Scene App::pick_scene() {
    pick_entities.clear();
    for (const auto& [id, e] : session_state.entities) {
        pick::Entity entity;
        entity.id = id;
        entity.newest = e.position();
        if (!e.states.empty()) {
            // The world's entity states carry no health: a creature the world
            // still sends is standing.
            entity.health = 1;
            entity.mode = e.states.back().second.mode;
        }
        entity.townsfolk = e.resident;
        entity.creature = e.creature;
        entity.appearance = e.body;
        pick_entities.push_back(entity);
    }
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
    if (services) scene.services = *services;
    scene.use_prompts = use_prompt_rects;
    scene.camera_distance = input.walk.camera_distance;
    return scene;
}

std::optional<pick::Pick> App::pick_under_pointer(double x, double y) {
    if (!pick::picking_allowed(pick::Cover{}, now())) return std::nullopt;
    return pick::pick_at(pick_scene(), x, y);
}

bool App::pick_at_pointer() {
    if (!input.pointer || !pick::picking_allowed(pick::Cover{}, now())) return false;
    const pick::Scene scene = pick_scene();
    const auto picked = pick::pick_at(scene, (*input.pointer)[0], (*input.pointer)[1]);
    if (!picked || !picked->use) return false;
    SessionPanel panel(*this);
    const acting::Inputs in{.scene = &scene,
                             .panel = &panel,
                             .walk = &input.walk,
                             .running = link_state.kind == LinkKind::InWorld,
                             .both_mouse_look = input.left_held && input.right_held,
                             .frame = frames,
                             .now = now()};
    acting::act_on_target(in, action_record, pick::act_for_pick(*picked->use, picked->at_service));
    return true;
}

void App::run_actions() {
    const bool use = std::exchange(input.walk.use, false);
    const bool harvest = std::exchange(input.walk.harvest, false);
    if (use || harvest) {
        const pick::Scene scene = pick_scene();
        SessionPanel panel(*this);
        const acting::Inputs in{.scene = &scene,
                                 .panel = &panel,
                                 .walk = &input.walk,
                                 .running = link_state.kind == LinkKind::InWorld,
                                 .both_mouse_look = input.left_held && input.right_held,
                                 .frame = frames,
                                 .now = now()};
        if (use) acting::use_hud_target(in, action_record);
        if (harvest) acting::harvest_hud(in, action_record, false, 0);
    }
    if (std::exchange(action_record.use_press, false) && session) {
        auto& shared = session->input();
        std::lock_guard guard(shared.lock);
        shared.use = true;
    }
}

}  // namespace qm_client::walk
