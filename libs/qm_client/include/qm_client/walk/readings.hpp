// A read-only look at the in-world app's parts, for tests and checks: each
// part's own state as a const reference, and the app's lifecycle values.
// Nothing here is part of what the world stage calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm_client/walk/acting/actions.hpp"
#include "qm_client/walk/app.hpp"
#include "qm_client/walk/arrival/arrival.hpp"
#include "qm_client/walk/hud_layer/hud.hpp"
#include "qm_client/walk/input/input.hpp"
#include "qm_client/walk/maps/maps.hpp"
#include "qm_client/walk/mirror/mirror.hpp"
#include "qm_client/walk/panels/panels.hpp"
#include "qm_client/walk/view/world_view.hpp"

namespace qm_client::walk {

// The app's own few values beside its parts: the options it was made with,
// the failure it keeps, its clocks and the frame's timing samples.
struct AppLife {
    explicit AppLife(Options given) : options(std::move(given)) {}

    Options options;
    std::optional<std::string> failure;
    std::chrono::steady_clock::time_point created_at = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> attached_at;
    // The player asked to close the window.
    bool quit_requested = false;
    // The UI key the player ended the world with (back to the main menu),
    // once the frame has ended on it.
    std::optional<std::string> end_key;
    // The system's reduce-motion preference, as the stage last gave it.
    bool reduce_motion = false;
    // The window while the world holds it (for its title); set by the stage.
    std::shared_ptr<qm_render::window::Window> window;
    std::chrono::steady_clock::time_point frame_clock;
    // The previous step of the body's turn toward its target.
    std::chrono::steady_clock::time_point turn_clock;
    float frame_ms = 0;
    std::chrono::steady_clock::time_point report_clock;
    // The CPU time of the latest drawn frame advances, and of which the
    // renderer's frame (encode, submit, present), in milliseconds; the
    // renderer's part of the world frame being drawn.
    std::vector<float> advance_ms;
    std::vector<float> render_ms;
    float frame_render_ms = 0;
    static constexpr std::size_t kAdvanceSamples = 4096;
    // The monotonic clock, replaceable for tests (`testing::Seam`).
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    // The system's caps-lock state, read every frame (none without a window
    // system); replaceable for tests.
    std::function<std::optional<bool>()> caps_lock = qm_render::window::caps_lock_on;
};

struct Inspection {
    const AppLife& life;
    const mirror::MirrorState& mirror;
    const input::InputState& input;
    const view::ViewState& view;
    const maps::MapsState& maps;
    const acting::ActionsState& acting;
    const panels::PanelsState& panels;
    const hud_layer::HudLayerState& hud;
    const arrival::ArrivalState& arrival;

    // The one interface record the world shows: the account's, else the
    // app's own.
    settings::Settings interface_settings() const { return panels.account->interface().value_or(panels.interface); }
};

Inspection inspect(const App& app);

}  // namespace qm_client::walk
