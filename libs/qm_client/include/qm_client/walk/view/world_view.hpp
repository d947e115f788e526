// The world view: the world renderer with its HUD front renderer on the same
// device, the walk camera on the drawn own place, the world's sky eased in
// on the render settings, the characters drawn this frame, the sound board
// following the drawn character, and the draw record handed to the renderer.
//
// The frame hands the view what it reads of the other parts in each step's
// input (the own place and view, the walk input's camera, the world record's
// entities, the panel layer's chosen character, the fight's marks); what the
// view gives back is the frame's camera, its character draws and the draw
// record, which the frame completes (the fight's solids and ground shapes,
// the foot halo) before `render`. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qm_client/settings/front_settings.hpp"
#include "qm_client/sound.hpp"
#include "qm_client/walk/characters/blows.hpp"
#include "qm_client/walk/characters/draws.hpp"
#include "qm_client/walk/mirror/mirror.hpp"
#include "qm_client/walk/view/world_sky.hpp"
#include "qm_render/camera/walk.hpp"
#include "qm_render/front/gpu.hpp"
#include "qm_render/gpu/renderer.hpp"
#include "qm_render/settings.hpp"

namespace qm_client::play {
struct PlayUi;
}

namespace qm_client::walk {

namespace testing {
struct Seam;
}

namespace view {

using Clock = std::chrono::steady_clock;

// What the walk camera was last given: its update's arguments, the trunks
// it keeps clear of (their count, once per world reset) and the site
// switches it was given this frame.
struct CameraInput {
    std::array<double, 3> position{};
    std::array<double, 3> velocity{};
    double yaw = 0;
    double pitch = 0;
    double distance = 0;
    double dt = 0;
    std::optional<std::size_t> trunks;
    std::map<std::uint64_t, bool> site_switches;
};

struct ViewState {
    qm_render::settings::Settings render_settings;
    // The world's last weather and calendar record, eased in on the sky.
    std::optional<KeptSky> sky_record;
    std::optional<qm_render::front::gpu::FrontRenderer> front;
    std::optional<qm_render::gpu::Renderer> renderer;
    qm_render::camera::WalkCamera walk_camera;
    std::optional<qm_render::camera::Camera> frame_camera;
    std::optional<std::array<double, 3>> player_place;
    std::size_t others_peak = 0;
    // The characters drawn: the per-character records kept between frames
    // and this frame's draws, which the draw record points into.
    markers::Characters characters;
    std::vector<qm_render::character::CharacterDraw> character_draws;
    sound::Board sound_board;
    std::optional<std::filesystem::path> sound_folder;
    sound::Steps footfalls;
    // Frames shown in the world session: world frames, and sheets drawn
    // over the backdrop in place of the world; of which those that drew the
    // world.
    std::uint32_t frames = 0;
    std::uint32_t world_frames = 0;
    // World frames that drew a character posed from its body's clips: a
    // measured or captured run that shows none has not shown the world.
    std::uint32_t animated_frames = 0;
    // What the renderer counted in the latest world frame it drew.
    qm_render::gpu::Counters drawn;
    // The walk camera's last input and the last record handed to the
    // renderer (its spans point into this frame's draws until the next).
    std::optional<CameraInput> camera_input;
    std::optional<qm_render::gpu::DrawRecord> last_record;
    // What the draw record takes of the world's state, kept here so that
    // its pointers hold for the frame: the platforms' decks where this
    // tick put them, by mover id, and the shared leaf clock.
    std::map<std::uint64_t, qm_render::gpu::WorldPoint> moved_parts;
    std::optional<qm_render::gpu::SharedLeafTick> leaf_tick;
    // The leaf clock's pushes (the world's recent kicks and the own
    // predicted ones, in the order they play) and the tick each kicker is
    // drawn at.
    std::vector<qm_render::kicks::Push> pushes;
    std::map<std::uint64_t, std::uint32_t> display_ticks;
};

// What the walk camera is moved with this frame.
struct CameraStep {
    const qm_render::scene::Pack* pack = nullptr;
    std::array<double, 3> place{};  // the drawn own place
    double yaw = 0;                 // the walk input's camera
    double pitch = 0;
    double distance = 0;
    double dt = 0;
    // The standing trunks, once per world reset (taken from the world record).
    std::optional<std::vector<qm_move::Trunk>> trunks;
    // The confirmed switch map (site id -> state byte, 0 off: open), every
    // frame; none leaves the camera's as it was.
    const std::map<std::uint64_t, std::uint8_t>* switches = nullptr;
    std::size_t remote_entities = 0;
};

// What the draw record takes of the world's state this frame.
struct WorldInput {
    // The platforms where this tick's view put them.
    std::span<const session::app::PlatformView> platforms;
    // The world's tick and tick rate, the own character's entity (0: none)
    // and the litter clock of the world's environment, once it came.
    std::uint32_t tick = 0;
    std::uint32_t rate = 20;
    std::uint64_t local_entity = 0;
    std::optional<qm_render::gpu::LeafClockValue> clock;
    // The world's recent kicks and the own character's predicted ones.
    const app_session::KickMaps* kicks = nullptr;
    // The tick the own character is drawn at, once its samples began.
    std::optional<std::uint32_t> own_tick{};
};

// What the characters are drawn from this frame.
struct CharactersInput {
    const qm_render::scene::Pack* pack = nullptr;
    std::optional<OwnPlace> own;
    const session::app::OwnView* own_view = nullptr;
    app_session::AppSession* world = nullptr;  // its entities' states are played back
    const play::PlayUi* panels = nullptr;
    const std::map<std::uint64_t, std::vector<blows::Mark>>* marks = nullptr;  // the fight's
    double heading = 0;  // the walk input's body heading
    Clock::time_point now{};
    Clock::time_point origin{};  // the app's creation: the animation clock
};

class WorldView : private ViewState {
public:
    using State = ViewState;
    const State& state() const { return *this; }

    // The render settings' tier: the desktop tier when set.
    void set_desktop(bool desktop) { render_settings.desktop = desktop; }
    // Takes the world renderer, makes the HUD front renderer on its device
    // (the failure text when it cannot be made) and starts the people
    // figures' build from the pack.
    std::optional<std::string> attach(qm_render::gpu::Renderer given, const std::filesystem::path& pack_folder);
    qm_render::gpu::Renderer* world_renderer() { return renderer ? &*renderer : nullptr; }
    qm_render::front::gpu::FrontRenderer* hud_renderer() { return front ? &*front : nullptr; }
    // The renderer's surface, none without a renderer.
    std::optional<std::array<float, 2>> surface() const;
    // A new window size for both renderers (a side of zero: nothing to follow).
    void resize(std::uint32_t width, std::uint32_t height);
    void focus(bool focused) { sound_board.focus(focused); }
    sound::Board& sound() { return sound_board; }
    // The characters drawn, whose gaits the fight's clips go to.
    markers::Characters& drawn_characters() { return characters; }
    // A newly arrived weather and calendar record.
    void take_sky(const SkyRecord& record, Clock::time_point arrived);

    // ---- the drawn frame, in its order ----
    // The own place's velocity and the walk camera's update; the camera.
    qm_render::camera::Camera move_camera(CameraStep step);
    // The frame's camera as the entry's descent left it.
    void set_frame_camera(const qm_render::camera::Camera& camera) { frame_camera = camera; }
    // Sound follows the drawn character; the board reopens only for a new pack.
    void sound_step(const std::array<double, 3>& place, const std::filesystem::path& pack_folder,
                    const settings::Settings& interface, double camera_yaw);
    // The own character's footfalls at its feet, while it walks the ground
    // on its own feet (not riding the mount the world confirms under it).
    void footstep_step(const std::array<double, 3>& place, const OwnPlace* own, const app_session::AppSession& world,
                       double dt);
    // The kept sky record refreshed at `now` (the entry's backdrop).
    void sky_refresh(Clock::time_point now) {
        if (sky_record) frame_sky(render_settings, sky_record, now);
    }
    // The sky of the frame and the animation clock (seconds since the app began).
    void sky_step(Clock::time_point now, double seconds);
    // This frame's character draws, the local character first; attackers
    // lean and struck bodies are tinted in them before the record is drawn.
    std::span<qm_render::character::CharacterDraw> frame_characters(const CharactersInput& in);
    // The moved parts and the leaf clock of the frame, from the world's state.
    void world_step(const WorldInput& in);
    // The draw record of the frame over `camera`: the settings, the walk
    // camera's cover, the characters, the moved parts and the leaf clock.
    qm_render::gpu::DrawRecord record(const qm_render::camera::Camera& camera) const;
    // Draws the record with the front layers over it (with a front
    // renderer); a drawn frame's counters (none: the window could not be
    // drawn this time).
    qm_render::front::gpu::Result<qm_render::gpu::FrameOutcome> render(
        const qm_render::gpu::DrawRecord& record, std::span<const qm_render::front::FrontFrame> layers);
    // A world frame was drawn: counted, and the first one said on standard
    // output; with the pack it was drawn from, whether it showed an animated
    // character.
    void frame_drawn(const qm_render::gpu::Counters& counters, const qm_render::scene::Pack* pack);
    // A sheet was drawn over the backdrop: the world was not.
    void sheet_drawn() { ++frames; }

private:
    friend struct walk::testing::Seam;
};

// Some coordinate moved by more than 4 m.
bool positions_differ(const std::array<double, 3>& a, const std::array<double, 3>& b);

}  // namespace view

using view::positions_differ;

}  // namespace qm_client::walk
