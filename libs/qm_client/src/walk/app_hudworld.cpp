// The world HUD's situation each frame: the use prompt chosen from what lies
// within reach, the chat lines still alive over the world, and the labels
// over nearby service points drawn into the HUD frame.
#include "qm_client/strings.hpp"
#include "qm_client/walk/app.hpp"

namespace qm_client::walk {
namespace {

constexpr std::uint32_t kInteract = 61;

}  // namespace

void App::world_hud_step(Clock::time_point t, std::uint8_t input_kind) {
    read_services(options.pack_folder, services);
    const pick::Scene scene = pick_scene();
    PromptInputs in;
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

    if (prompt_hold.shown) {
        // The interact key's cap follows the bindings while a prompt shows.
        const auto hint = play::world_hud::key_hint(input_kind, kInteract, applied.bindings.rows);
        if (hint) interact_hint = hud::parts::KeyCap{hint->text, hint->shape};
        hud_state.prompt = prompt_of(*prompt_hold.shown, interact_hint);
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

void App::world_hud_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout) {
    use_prompt_rects.clear();
    labels_drawn = 0;
    frame_plates.clear();
    if (!frame_camera || !own_state || panels_open() || !services) return;
    const std::vector<WorldLabel> labels = world_labels(*services, {}, own_state->position);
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
    const pick::Scene scene = pick_scene();
    std::vector<markers::Named> named;
    named.reserve(scene.entities.size());
    for (const pick::Entity& e : scene.entities) {
        const auto it = session_state.entities.find(e.id);
        named.push_back({e, it != session_state.entities.end() ? it->second.label : std::string()});
    }
    markers::PlateInputs in{.camera = *frame_camera,
                            .width = frame.width,
                            .height = frame.height,
                            .text_scale = layout.text_scale,
                            .hud_scale = view.ui_scale,
                            .unit = layout.unit,
                            .day = frame.day,
                            .own = own_state->position,
                            .own_name = {},
                            .own_body = std::nullopt,
                            .safe = layout.safe,
                            .hud_rects = kept.rects,
                            .corners = kept.corners};
    frame_plates = markers::plates(named, *pack, interface, in);
    (void)markers::mark_names(frame, frame_plates, in);
}

}  // namespace qm_client::walk
