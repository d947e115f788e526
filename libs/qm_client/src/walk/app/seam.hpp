// The tests' one way into the in-world app beyond what the world stage
// calls and `inspect` shows: the app's parts with their glue, the state a
// test sets up in a part (`write`), the replaceable clock, and the single
// steps tests run by themselves, each handed what the frame would hand it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qm_client/walk/readings.hpp"
#include "walk/app/parts.hpp"

namespace qm_client::walk::testing {

// Reaches through the app's `parts_` and hands it out as one `App::Parts` reference, which the
// free functions below build on. A typical helper takes that reference, asks it for a fresh
// context and runs one step of a part with it. Where a helper takes an instant, it goes into the
// context or is passed as an argument, so the app's own clock stays as it was. HUD steps that want
// something done outside the HUD fill an `Asks`, which the helper gives to `carry_out` before it
// returns.
struct Seam {
    // Hands out the app's own object, not a copy: what a test writes through it is what the next
    // step reads. The reference must not outlive the app's parts.
    static App::Parts& parts(App& app) { return *app.parts_; }
    // A part's own state, to write what a test sets up.
    template <class Part>
    static typename Part::State& write(Part& part) {
        // Compiles only for a part that converts implicitly to its nested `State&`, as a class
        // derived from its state does. No copy is made, so a write here changes the part itself.
        return part;
    }
    // Replaces the clock for whatever reads `now` afterwards, until it is set again. Helpers that
    // take a `t` do not consult this function for that value, so a test that mixes both has to
    // keep the two in agreement.
    static void set_clock(App& app, std::function<Clock::time_point()> now) { app.parts_->now = std::move(now); }

    // The private steps tests run one at a time.
    static void approach_step(App& app, Clock::time_point t) {
        App::Parts& p = parts(app);
        // The step receives the instant as an argument of its own; the context is built as usual
        // and its contents are not adjusted to `t`.
        p.acting.approach_step(t, p.acting_context());
    }
    static void plate_marks(App& app, markers::PlateInputs& in) {
        App::Parts& p = parts(app);
        p.hud.plate_marks(in, p.hud_context());
    }
    static void menu_look(App& app, menu::Look& look, Clock::time_point t) {
        App::Parts& p = parts(app);
        hud_layer::Context c = p.hud_context();
        // The context is a local copy, so this moves the time for this one call only. It has to
        // come before the call, or the look would be worked out at the time the context was built
        // with.
        c.now = t;
        p.hud.menu_look(look, c);
    }
    // What the mirror keeps of one session message for the HUD's countdown.
    static void note_countdown(App& app, const session::AppMessage& message, Clock::time_point t) {
        parts(app).mirror.note_countdown(message, t);
    }
    // Needs no app: a test can hand in a maps part and a context it made itself, while
    // `map_context` below takes both from a running app.
    static world_map::FrameContext map_context_of(const maps::Maps& m, const maps::Context& c) { return m.frame_context(c); }
    static world_map::FrameContext map_context(App& app) {
        App::Parts& p = parts(app);
        return p.maps.frame_context(p.maps_context());
    }
};

inline App::Parts& parts(App& app) { return Seam::parts(app); }

// Each part's own state, writable, for what a test sets up; `inspect`
// reads the same.
struct Setup {
    AppLife& life;
    mirror::MirrorState& mirror;
    input::InputState& input;
    view::ViewState& view;
    maps::MapsState& maps;
    acting::ActionsState& acting;
    panels::PanelsState& panels;
    hud_layer::HudLayerState& hud;
    arrival::ArrivalState& arrival;
};
// Gathers references, not values, so one `Setup` can be kept and written through between steps, as
// long as the app's parts live. `life` binds to the parts object itself; the other fields go
// through `Seam::write`.
inline Setup setup(App& app) {
    App::Parts& p = parts(app);
    return Setup{.life = p,
                 .mirror = Seam::write(p.mirror),
                 .input = Seam::write(p.input),
                 .view = Seam::write(p.view),
                 .maps = Seam::write(p.maps),
                 .acting = Seam::write(p.acting),
                 .panels = Seam::write(p.panels),
                 .hud = Seam::write(p.hud),
                 .arrival = Seam::write(p.arrival)};
}
inline void set_clock(App& app, std::function<Clock::time_point()> now) { Seam::set_clock(app, std::move(now)); }
// The world view on this renderer, without a session started: the view's
// failure, if any.
inline std::optional<std::string> attach_view(App& app, qm_render::gpu::Renderer renderer) {
    App::Parts& p = parts(app);
    // The renderer is taken over by the view, so the caller's object is moved from whether or not
    // attaching succeeds. The pack folder comes from the app's options, which must be set by then.
    return p.view.attach(std::move(renderer), p.options.pack_folder);
}
// The panel layer's one-shot requests as the frame takes them.
inline std::optional<Status> one_shot_requests(App& app) { return parts(app).one_shot_requests(); }
// The input part itself, for the account changes tests make through it.
inline input::Input& input_part(App& app) { return parts(app).input; }
// The panel layer, none without play content.
inline play::PlayUi* panel_layer(App& app) { return parts(app).panels.ui(); }
// Reads the pointer through `inspect`, so a const app yields a const layer and no writable way in.
inline const play::PlayUi* panel_layer(const App& app) { return inspect(app).panels.play.get(); }

// ---- The HUD layer ----
inline bool hud_control(App& app, qm_proto::settings::Control code, bool pressed) {
    return parts(app).hud_control(code, pressed);
}
inline bool notice_control(App& app, qm_proto::settings::Control code, bool pressed) {
    return parts(app).notice_control(code, pressed);
}
inline void notice_pads(App& app, std::span<const input::PadEvent> pads) {
    App::Parts& p = parts(app);
    p.hud.notice_pads(pads, p.hud_context());
}
inline bool toggle_menu(App& app, std::uint32_t action) {
    App::Parts& p = parts(app);
    // Filled by the HUD and run by `carry_out` afterwards. Without that second call the menu would
    // change, but whatever it asked of the other parts would be dropped.
    hud_layer::Asks asks;
    const bool acted = p.hud.toggle_menu(action, p.hud_context(), asks);
    p.carry_out(asks);
    return acted;
}
inline void open_menu(App& app) {
    App::Parts& p = parts(app);
    hud_layer::Asks asks;
    p.hud.open_menu(p.hud_context(), asks);
    p.carry_out(asks);
}
inline void close_menu(App& app) {
    App::Parts& p = parts(app);
    // Closing takes no `Asks`, so unlike opening there is nothing to carry out afterwards.
    p.hud.close_menu(p.hud_context());
}
inline void menu_row(App& app, menu::Row row) {
    App::Parts& p = parts(app);
    hud_layer::Asks asks;
    p.hud.menu_row(row, p.hud_context(), asks);
    p.carry_out(asks);
}
inline bool bar_action(App& app, std::uint32_t action) {
    App::Parts& p = parts(app);
    return p.hud.bar_action(action, p.hud_context());
}
inline bool hud_focus_set(App& app) {
    App::Parts& p = parts(app);
    return p.hud.hud_focus_set(p.hud_context());
}
inline void focus_frame_step(App& app) {
    App::Parts& p = parts(app);
    p.hud.focus_frame_step(p.hud_context());
}
inline std::optional<qm_render::front::FrontFrame> notice_frame(App& app, float width, float height) {
    App::Parts& p = parts(app);
    return p.hud.notice_frame(width, height, p.hud_context());
}
inline void note_countdown(App& app, const session::AppMessage& message, Clock::time_point t) {
    Seam::note_countdown(app, message, t);
}
inline void notice_alerts(App& app, Clock::time_point t) {
    App::Parts& p = parts(app);
    hud_layer::Context c = p.hud_context();
    c.now = t;
    p.hud.notice_alerts(c);
}
inline void bar_readouts(App& app) {
    App::Parts& p = parts(app);
    p.hud.bar_readouts(p.hud_context());
}
// Runs the HUD's world step with its inputs prepared in order: the pack's services are read, the
// scene is picked, and only then is the HUD context built, so the context reflects whatever the
// first two changed.
inline void world_hud_step(App& app, Clock::time_point t, std::uint8_t input_kind) {
    App::Parts& p = parts(app);
    p.hud.read_pack_services(p.options.pack_folder);
    const pick::Scene scene = p.acting.pick_scene(p.acting_context());
    hud_layer::Context c = p.hud_context();
    c.now = t;
    p.hud.world_hud_step(input_kind, scene, c);
}
inline void world_hud_inputs(App& app, Clock::time_point t, const hud::layout::LayoutInput& in) {
    App::Parts& p = parts(app);
    hud_layer::Context c = p.hud_context();
    // Set before the inputs are handled; `carry_out` gets only the asks, not this context, so the
    // chosen instant does not reach it this way.
    c.now = t;
    hud_layer::Asks asks;
    p.hud.world_hud_inputs(in, c, asks);
    p.carry_out(asks);
}
inline void hud_requests(App& app) {
    App::Parts& p = parts(app);
    hud_layer::Asks asks;
    p.hud.hud_requests(p.hud_context(), asks);
    p.carry_out(asks);
}
inline std::string target_readout(App& app, const qm_proto::wire::schema::play::CombatTarget& target) {
    App::Parts& p = parts(app);
    return p.hud.target_readout(target, p.hud_context());
}
inline void plate_marks(App& app, markers::PlateInputs& in) { Seam::plate_marks(app, in); }
inline void menu_look(App& app, menu::Look& look, Clock::time_point t) { Seam::menu_look(app, look, t); }

// ---- The maps ----
inline void toggle_world_map(App& app) { parts(app).toggle_world_map(); }
// The pause menu's layers (the menu, or the fading copy of its last frame)
// as a frame at `t` would add them.
inline std::vector<qm_render::front::FrontFrame> menu_layers(App& app, Clock::time_point t) {
    // Starts empty, so the result holds just what the menu adds: an empty list means it drew
    // nothing at `t`.
    std::vector<qm_render::front::FrontFrame> frames;
    hud_layer::Context c = parts(app).hud_context();
    c.now = t;
    parts(app).hud.menu_layers(frames, c);
    return frames;
}
inline world_map::FrameContext map_context(App& app) { return Seam::map_context(app); }

// ---- The actions ----
inline pick::Scene pick_scene(App& app) {
    App::Parts& p = parts(app);
    return p.acting.pick_scene(p.acting_context());
}
inline pick::Cover pick_cover(App& app) {
    App::Parts& p = parts(app);
    return p.acting.pick_cover(p.acting_context());
}
inline std::optional<pick::Pick> pick_under_pointer(App& app, double x, double y) {
    App::Parts& p = parts(app);
    return p.acting.pick_under_pointer(x, y, p.acting_context());
}
inline void pick_step(App& app) {
    App::Parts& p = parts(app);
    p.acting.pick_step(p.acting_context());
}
inline bool press_talk_spot(App& app, float x, float y) {
    App::Parts& p = parts(app);
    return p.acting.press_talk_spot(x, y, p.acting_context());
}
inline void run_hud_actions(App& app) {
    App::Parts& p = parts(app);
    // The macros assigned to the bar live in the HUD's state, so they are handed over beside the
    // acting context.
    p.acting.run_hud_actions(p.hud.state().bar_macros, p.acting_context());
}
inline void run_macros(App& app) {
    App::Parts& p = parts(app);
    p.acting.run_macros(p.acting_context());
}
inline void run_actions(App& app) {
    App::Parts& p = parts(app);
    p.acting.run_actions(p.acting_context());
}
inline void pending_ability_step(App& app) {
    App::Parts& p = parts(app);
    p.acting.pending_ability_step(p.acting_context());
}
inline void approach_step(App& app, Clock::time_point t) { Seam::approach_step(app, t); }
inline void present_combat(App& app) {
    App::Parts& p = parts(app);
    // C++ does not fix which argument is evaluated first, so taking the blows and building the
    // context must not depend on each other's order.
    p.acting.present_combat(p.mirror.take_blows(), p.acting_context());
}
inline std::optional<qm_proto::wire::schema::play::CombatTarget> current_target(App& app) {
    App::Parts& p = parts(app);
    return p.acting.current_target(p.acting_context());
}
inline std::vector<std::uint64_t> combat_creatures(App& app) {
    App::Parts& p = parts(app);
    return p.acting.combat_creatures(p.acting_context());
}
inline std::optional<std::array<double, 3>> actor_position(App& app, const std::optional<std::uint64_t>& actor) {
    App::Parts& p = parts(app);
    return p.acting.actor_position(actor, p.acting_context());
}
inline std::uint64_t macro_clock(App& app, Clock::time_point t) {
    // A static function that uses no part state: the app's creation instant is the origin and `t`
    // the moment to convert, so the replaceable clock plays no role.
    return acting::Actions::macro_clock(parts(app).created_at, t);
}
inline std::optional<std::uint64_t> player_entity(App& app) { return parts(app).mirror.player_entity(); }

// ---- The panels and the account's settings ----
inline void settings_step(App& app, Clock::time_point t) { parts(app).settings_step(t); }
inline std::vector<qm_render::front::FrontFrame> sheet_layers(App& app) { return parts(app).sheet_layers(); }
// Returned by value: setting `now` on the result does not alter the contexts later helpers build.
inline hud_layer::Context hud_context(App& app) { return parts(app).hud_context(); }
inline void macros_step(App& app) { parts(app).macros_step(); }
inline std::vector<macro_editor::ListEntry> macro_list(App& app) { return parts(app).panels.macro_list(); }
inline void send_settings_operation(App& app, Operation operation) {
    App::Parts& p = parts(app);
    // The operation is moved on, and the way out for requests comes from the mirror, as the panels
    // part is handed it for each call.
    p.panels.send_settings_operation(std::move(operation), p.mirror.requests());
}

// ---- The world entry ----
inline void begin_entry(App& app) {
    App::Parts& p = parts(app);
    // Entry begins only once the mirror holds the player's own state. Before that the call does
    // nothing and reports nothing, so a test must set `own_state` first.
    if (p.mirror.state().own_state) p.begin_entry();
}
inline std::optional<Status> entry_hold_step(App& app, bool render) { return parts(app).entry_hold_step(render); }
inline Status render_entry_backdrop(App& app) { return parts(app).render_entry_backdrop(); }
inline void measure_entry(App& app, Clock::time_point t, double receive_ms, double frame_ms) {
    // Both durations are supplied in milliseconds by the test, so slow or fast frames can be
    // played out without waiting for them.
    parts(app).arrival.measure(t, receive_ms, frame_ms);
}
inline void count_frame(App& app, const qm_render::gpu::Counters& counters) { parts(app).arrival.count_frame(counters); }

// The status line the frame prints every two seconds.
inline std::string status_line(App& app) { return walk::status_line(parts(app)); }

}  // namespace qm_client::walk::testing
