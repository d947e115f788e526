// The world map, the minimap and the calendar in the in-world app: the map
// opens and closes on its binding, takes the keys it binds while open and
// the pointer's drags, wheel and clicks; the minimap follows the character
// in the HUD frame from a picture painted around it; the calendar opens on
// its binding on the day the world's sky shows.
//
// Every call is told what the maps read of the rest of the app now
// (`Context`); what they give back is their own state, read through
// `state()`. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "qm_client/calendar.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_client/play/world_hud.hpp"
#include "qm_client/walk/input/input.hpp"
#include "qm_client/walk/maps/world_map.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_render/settings.hpp"
#include "qm_render/window.hpp"

namespace qm_client::walk {

namespace testing {
struct Seam;
}
namespace app_session {
struct DiscoveryGrid;
}

namespace maps {

using Clock = std::chrono::steady_clock;

struct MapsState {
    world_map::WorldMap world_map;
    calendar::Selection calendar;
    // The sky was known when the calendar step last ran.
    bool calendar_sky_known = false;
    // The calendar drawn this frame, a layer over the HUD.
    std::optional<qm_render::front::FrontFrame> calendar_layer;
    // The open map's card for what the pointer or the focus is on, a layer
    // over the map drawn this frame.
    std::optional<qm_render::front::FrontFrame> map_card_layer;
};

// What the maps read of the rest of the app at a call.
struct Context {
    float width = 1;  // the renderer's surface, at least 1
    float height = 1;
    std::optional<hud::layout::Layout> layout;  // the HUD's last layout
    input::DeviceMode device = input::DeviceMode::keyboard_mouse;
    std::optional<std::array<double, 3>> own;  // the own character's place
    double heading = 0;     // the walk input's
    double camera_yaw = 0;  // the walk input's camera
    std::optional<std::array<double, 2>> pointer;
    // The one interface record the world shows (the HUD reads the same), and
    // the system's reduce-motion preference.
    settings::Settings interface;
    bool reduce_motion = false;
    Clock::time_point now{};
    // The walk input the map's keys are bound by and the calendar hands its
    // leftover keys to; input's stick pan, which the map takes and resets.
    actions::WalkInput* walk = nullptr;
    std::array<float, 2>* map_stick = nullptr;
    std::span<const actions::Binding> preset;  // the built-in walk preset
    // The world's sky as the frame shows it: the calendar's day.
    const qm_render::settings::Settings* sky = nullptr;
    bool sky_known = false;  // a sky record has arrived
    // The pack's service points, the map's and the minimap's markers.
    std::span<const qm_formats::items::ServicePoint> services;
    // The world's discovery grid, when it arrived or grew since the map
    // last took it: the explored cover.
    const app_session::DiscoveryGrid* discovery = nullptr;
    // The world's special events, the calendar's dots and lines.
    std::span<const qm_proto::wire::schema::SpecialEvent> special_events;
    // The glance line's words: the world HUD's sky readout; without a panel
    // layer they are read from the sky itself.
    std::optional<minimap::Glance> glance;
};

// The glance line of the world HUD's sky readout: its season, day, weather
// and moonlight; hidden until the world's sky has arrived, when the
// readout would tell of a sky nobody sees.
minimap::Glance sky_glance(const play::world_hud::WorldHud& hud, bool sky_known);

// What the HUD frame's map pass reads beyond the context.
struct PassInput {
    const qm_render::scene::Pack* pack = nullptr;
    // Into the HUD renderer's picture sheet; empty without one.
    map::UploadPicture upload;
    std::filesystem::path pack_folder;
    bool reconnecting = false;
};

class Maps : private MapsState {
public:
    using State = MapsState;
    const State& state() const { return *this; }
    bool map_open() const { return world_map.open(); }
    bool calendar_open() const { return calendar.open; }

    // Opens the map on the character (with one present), or closes it.
    void toggle_world_map(const Context& c);
    // Held input let go: the open map's held and stick pan and a press or
    // drag on it end.
    void release_held(const Context& c);
    // A control while the map is open; whether the map took it.
    bool map_key(actions::Control control, const Context& c);
    void map_command(const world_map::Command& command, std::optional<map::Point> anchor, const Context& c);
    // A left release with the map closed, at window point (x, y).
    void minimap_release(float x, float y, const Context& c);
    // The HUD's handling of a control for the map and the calendar: their
    // bindings open them, the open map takes its keys.
    bool map_control(actions::Control control, bool pressed, const Context& c);
    // A controller's or remote's press while the calendar is open, with the
    // world's time (its top face button goes to today): whether it took it
    // (false when it is closed, and for walking, which stays with the
    // world). Its own binding closes it as it opened it.
    bool calendar_control(actions::Control control, bool pressed, const Context& c);
    // A window event input routed to the map or the calendar, or a left
    // button over the minimap (not while a panel covers it).
    void window_event(const qm_render::window::Event& event, input::Route route, bool panels_open, const Context& c);
    // Once per frame: the map's pan from held keys and the stick.
    void frame(const Context& c);
    // The HUD frame's map pass: the open map over everything, else the
    // minimap and the calendar.
    void hud_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout, const Context& c,
                  const PassInput& in);
    // The calendar alone over the HUD frame (the chat box keeps the minimap away).
    void calendar_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout, const Context& c,
                       const qm_render::scene::Pack* pack);
    void drop_minimap() { world_map.minimap.reset(); }
    std::optional<qm_render::front::FrontFrame> take_map_card_layer() {
        return std::exchange(map_card_layer, std::nullopt);
    }
    std::optional<qm_render::front::FrontFrame> take_calendar_layer() {
        return std::exchange(calendar_layer, std::nullopt);
    }
    // The HUD's one-shot requests: the minimap's zoom, its third button.
    void next_minimap_zoom() { world_map.minimap_zoom = static_cast<std::uint8_t>((world_map.minimap_zoom + 1) % 3); }
    void request_third() { world_map.third_request = true; }
    void close_calendar() { calendar.open = false; }

private:
    friend struct walk::testing::Seam;
    world_map::FrameContext frame_context(const Context& c) const;
    // A press of one of the open map's buttons; the close button closes it.
    void press_button(map::MapButton button, const Context& c);
    void calendar_event(const qm_render::window::Event& event, const Context& c);
};

}  // namespace maps

}  // namespace qm_client::walk
