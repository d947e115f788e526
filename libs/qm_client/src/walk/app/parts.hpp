// The app's parts and the glue between them: the lifecycle's own few values
// (the options, the failure, the clocks, the window), the eight parts, and
// the functions that hand each part what it reads of the others. The frame
// (frame.cpp) reads top to bottom in the frame's order; the events go
// through routing.cpp; the HUD frame and the layers over the world are
// composed in layers.cpp; what each part's calls read is built in
// contexts.cpp.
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
#include "qm_client/walk/readings.hpp"
#include "qm_client/walk/input/input.hpp"
#include "qm_client/walk/maps/maps.hpp"
#include "qm_client/walk/mirror/mirror.hpp"
#include "qm_client/walk/panels/panels.hpp"
#include "qm_client/walk/view/world_view.hpp"

namespace qm_client::walk {

using Clock = std::chrono::steady_clock;

// The lifecycle values (`AppLife`) are the app's own; the parts follow,
// lowest first.
struct App::Parts : AppLife {
    explicit Parts(Options given);
    ~Parts();

    // ---- The parts, lowest first ----
    mirror::Mirror mirror;
    input::Input input;
    view::WorldView view;
    maps::Maps maps;
    acting::Actions acting;
    panels::Panels panels;
    hud_layer::Hud hud;
    arrival::Arrival arrival;

    // Controls a screen over the world took, until they are let go: the
    // frame's controller pass offers every held button again each frame,
    // and a press a screen took is let go after it closed without the
    // world seeing either half.
    std::vector<qm_proto::settings::Control> screen_held;

    // ---- The frame (frame.cpp) ----
    Status advance_frame(bool render);
    Status receive();
    void begin_entry();
    // The panel layer's one-shot requests, taken once a frame: an end of the
    // world when the player went back to the main menu.
    std::optional<Status> one_shot_requests();
    // The pointer's step and the controller's events of this frame.
    void input_step();
    void hand_off_movement();
    void macros_step();
    void settings_step(Clock::time_point t);
    std::optional<Status> entry_hold_step(bool render);
    Status render_entry_backdrop();
    Status render_world(double dt);
    // An open sheet other than the chat (and no townsfolk dialog) covers
    // the world: it is drawn over the cosmos backdrop and the world is not.
    bool sheet_frame_due();
    // The layers of that frame: the sheet at the player's text size, laid
    // out after the alert layer over it, the controller notice, the cursor.
    std::vector<qm_render::front::FrontFrame> sheet_layers();
    Status render_sheet_frame();
    void status_report();

    // ---- The HUD frame and the layers over the world (layers.cpp) ----
    // The HUD layer over this frame's world, sized to the renderer's surface.
    qm_render::front::FrontFrame hud_frame();
    // Every front layer over the world, bottom first: the HUD, the panel
    // layer's sheets, the alert layer, the calendar, then the pane or the
    // pause menu (or its fading copy), and the controller notice.
    std::vector<qm_render::front::FrontFrame> over_world();
    // The cursor over the world for this frame's layers.
    void pointer_cursor(std::vector<qm_render::front::FrontFrame>& frames);

    // ---- Events and what the parts ask of each other (routing.cpp) ----
    // What the other parts say about who takes input now.
    input::Layers layers();
    // Carries out what input asked of the app.
    void apply(input::Effects effects);
    void window_event(const qm_render::window::Event& event);
    void device_event(const qm_render::window::Event& event);
    void release_input();
    // A control pressed or let go while a screen lies over the world (a
    // pane, the calendar, a sheet of the panel layer): whether that screen
    // took it, so that the world never gets it.
    bool screen_control(qm_proto::settings::Control code, bool pressed);
    bool hud_control(qm_proto::settings::Control code, bool pressed);
    bool notice_control(qm_proto::settings::Control code, bool pressed);
    bool panel_control(qm_proto::settings::Control code, bool pressed);
    bool map_control(actions::Control control, bool pressed);
    void toggle_pause_menu();
    void use_device(std::uint8_t mode);
    // What a HUD call asked of the other parts, carried out in order.
    void carry_out(const hud_layer::Asks& asks);
    void toggle_world_map();
    // A pane's outcome: the front copy's camera values, held input let go.
    void pane_outcome(const panels::PaneOutcome& outcome);
    // How the panels' section changes rebuild the walk input.
    panels::Rebind rebind();

    // ---- What each part's calls read now (contexts.cpp) ----
    acting::Context acting_context();
    hud_layer::Context hud_context();
    maps::Context maps_context();
    panels::PointerInput panels_pointer() const;
    // What the panes follow of the device in use and the own character.
    panels::PaneFollow pane_follow() const;
    view::WorldInput view_world() const;
    // The surface's size, at least 1 on each side.
    std::array<float, 2> surface() const;
    bool has_world_view() const { return mirror.state().own_state.has_value(); }
    // The screen the HUD is laid out for (`hud_layer::Context::screen`).
    std::uint8_t screen_kind() const;
    bool ready_to_draw() const;
    std::uint32_t world_tick() const { return mirror.state().world_tick; }
};

// The window title of the status report: tick, drawn place, movement mode,
// pending and corrected predictions, others, and the reconnecting mark.
std::string status_title(const App::Parts& app);
// The per-second status line on standard output.
std::string status_line(const App::Parts& app);

}  // namespace qm_client::walk
