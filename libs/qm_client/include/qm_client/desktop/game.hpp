// The window loop's handler: `Game` routes every event to the front phase
// (`Desktop`: the window, the front renderer and the front end) or to the
// world phase, keeps the device token the front end hands over, starts and
// steps the world stage, and switches between fullscreen and a window. A
// world in a window nobody can see runs on without drawing.
//
// `Desktop` makes the window on the first resumed event, turns window input
// into front inputs, paces front frames at 1/60 s while the window can be
// seen (a screen that only waits far more seldom), draws each due frame
// (`front_frame`) and ends measured runs.
//
// Main thread only. Failures inside the loop are stored as text, the loop
// is told to end, and the run returns the failure afterwards.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "qm_client/desktop/loop.hpp"
#include "qm_client/desktop/report.hpp"
#include "qm_client/desktop/world.hpp"
#include "qm_client/error.hpp"
#include "qm_client/front/app.hpp"
#include "qm_client/pointer.hpp"
#include "qm_client/startup/config.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_client/update/release.hpp"
#include "qm_render/front/gpu.hpp"
#include "qm_render/mesh.hpp"
#include "qm_render/window.hpp"

namespace qm_client::desktop {

// Front frames are due every 1/60 s.
inline constexpr std::chrono::nanoseconds kFramePeriod{16'666'666};
// How often the loop wakes while nothing can be drawn.
inline constexpr std::chrono::milliseconds kHiddenWait{250};
// How long the loop rests after each frame of a screen that only waits (the
// progress screen) while nothing on it moves, however long the frame took;
// the player's input draws it at once.
inline constexpr std::chrono::milliseconds kWaitingRest{250};
// How often the world is drawn.
inline constexpr std::chrono::nanoseconds kWorldFramePeriod{16'000'000};
// A front frame above this counts towards the automatic single-pass fallback.
inline constexpr double kFallbackBudgetMs = 12.03125;
// What one presented front frame costs against that budget: the larger of
// its CPU time (the front end's and the renderer's acquire to submit) and
// its GPU time.
double front_frame_cost(double client_cpu, const qm_render::front::gpu::FrontTiming& timing);
// Controller sticks: how far they must lean, and how often they repeat.
inline constexpr float kStickThreshold = 0.65f;
inline constexpr std::chrono::milliseconds kStickRepeat{181};

// Where the shell's lines go: traces and messages, and the report lines.
struct Outputs {
    std::ostream* diagnostics = nullptr;  // standard error
    std::ostream* report = nullptr;       // standard output
};

// The limit L of presented frames after which a measured or capture run
// ends: exit-after-frames, else measure-frames + 100, else 60 for a capture
// without capture-on.
std::optional<std::uint64_t> frame_limit(const startup::Options& options);

// The progress screen only waits: for the world, a download, the service
// or the player's choice. Nothing on it moves but the backdrop and the bar.
bool only_waits(front::FrameScreen screen);

// Whether a frame shows something moving on from the frame before, whose
// progress was `previous` (none before the first): its backdrop, unless it
// is held still, or its progress value.
bool frame_moves(const qm_render::front::FrontFrame& frame, std::optional<float> previous);

// When the next front frame is due after one presented from `started` to
// `ended`: 1/60 s after its start and never before its end, so that a slow
// frame is not followed by a burst; on a screen that only waits with nothing
// `moving` on it, a rest after its end, so that a slow machine rests as long
// as a fast one.
Instant next_frame_due(front::FrameScreen screen, bool moving, Instant started, Instant ended);

// A device token has the form the keychain keeps: 64 of 0-9 and a-f.
bool is_device_token(std::string_view token);

// The front input of a pressed key under the modifier set; none for keys
// that give none. Page up and down scroll by half of `page_height` pixels.
// Typed characters come as text events and are not keys' inputs here.
std::optional<front::DeviceInput> key_input(const qm_render::window::Event& key, std::uint32_t modifiers,
                                            float page_height);

// The switch between fullscreen and a window, as Linux desktops have it:
// F11 pressed with no modifier held; and Ctrl+F outside the world. (The
// desktops keep chords with Super for themselves, and in the world a held
// Ctrl picks an action-bar tier, so Ctrl+F is that tier's F key there.)
bool is_window_mode_shortcut(const qm_render::window::Event& event, std::uint32_t modifiers, bool in_world);

// Sticks lean past 0.65 to count, at most once in 181 ms; any stick that
// counts restarts the interval.
class StickGate {
public:
    explicit StickGate(Instant start) : last_(start) {}
    bool pass(Instant now, float value);

private:
    Instant last_;
};

// The front input of a controller event; none for events that give none.
std::optional<qm_proto::settings::Control> controller_input(const qm_render::window::ControllerEvent& event,
                                                            StickGate& gate, Instant now);

// Writes "Gamepad unavailable: {reason}" to `out` for each controller
// failure the loop holds; the game goes on without that controller.
void report_controller_failures(qm_render::window::EventLoop& loop, std::ostream* out);

// Starts an update thread: the sign-in configuration, the settings path and
// the release numbers not to take. update::start unless a test says otherwise.
using StartUpdate =
    std::function<update::Check(ClientConfig, std::optional<std::filesystem::path>, std::set<std::uint32_t>)>;

// What the front phase needs for the self-update.
struct UpdateSetup {
    std::optional<ClientConfig> sign_in;
    std::optional<std::filesystem::path> settings_path;
    // The start-up check, when it runs; the front end goes on beside it and
    // shows nothing of it but its notice.
    std::optional<update::Check> startup_check;
    // This process's arguments without the program name, for the helper.
    std::vector<std::string> arguments;
    StartUpdate start;
    // False once the start-up found that this game runs from elsewhere than
    // an installed game folder, the only kind an update can replace: no
    // check runs then, and a player who asks is told how to install it.
    bool installed = true;
};

class Desktop {
public:
    struct Init {
        startup::Options options;
        front::FrontApp front;
        std::optional<std::filesystem::path> window_settings;
        // The loop whose controllers were opened; none without controllers.
        qm_render::window::EventLoop* controllers = nullptr;
        std::optional<std::chrono::seconds> wall_clock_limit;
        bool tracing = false;
        bool windowed = false;
        std::optional<std::string> kept_device_token;
        Outputs outputs;
        std::function<Instant()> now;
        UpdateSetup update = {};
    };
    explicit Desktop(Init init);

    void resumed(LoopControl& control);
    void window_event(LoopControl& control, const qm_render::window::Event& event);
    void about_to_wait(LoopControl& control);
    void report_window_timing();
    // One front frame; true when it reached the screen.
    Result<bool> front_frame();
    // Files each request of the front end where the shell carries it out.
    void carry_out(front::Requests requests);

    bool tracing() const { return last_heartbeat.has_value(); }
    // Settles the window's last fullscreen request: one the window manager
    // refused leaves a window of the size the window really has, and the
    // player reads once on standard error that fullscreen was refused.
    void settle_fullscreen(qm_render::window::Window& window);
    // The window is minimised, unmapped, covered, of zero size, or the
    // program suspended.
    bool hidden() const;
    void store_failure(LoopControl& control, std::string text);

    // ---- State (read and written by the game handler and the tests) ----
    startup::Options options;
    front::FrontApp front;
    std::optional<std::uint64_t> pending_sheet;
    std::optional<qm_render::front::gpu::FrontRenderer> renderer;
    qm_render::window::EventLoop* controllers = nullptr;
    TimingSeries series;
    // The last presented frame: its progress, and whether anything on it
    // moved on from the one before.
    std::optional<float> shown_progress;
    bool frame_moved = true;
    std::optional<std::string> kept_device_token;
    std::optional<std::filesystem::path> window_settings;
    std::optional<std::string> failure;
    struct CodeField {
        std::array<double, 4> rect{};  // points
        std::string text;
    };
    std::optional<CodeField> code_field;
    Instant previous_frame;
    StickGate stick_repeat;
    Instant deadline;
    bool pending = false;
    bool occluded = false;
    bool zero_sized = false;
    bool suspended = false;
    Instant measurement_start;
    Instant last_completed;
    std::optional<std::chrono::seconds> wall_clock_limit;
    std::uint64_t keyboard_events = 0;
    std::uint64_t ime_commits = 0;
    std::uint64_t pointer_presses = 0;
    std::uint64_t redraw_events = 0;
    std::uint64_t draw_attempts = 0;
    std::optional<Instant> last_heartbeat;
    pointer::CursorCache cursor_cache;
    std::shared_ptr<qm_render::window::Window> window;
    std::uint64_t surface_submissions = 0;
    std::uint64_t last_gpu_sample = 0;
    std::uint32_t modifiers = 0;
    // The self-update: the running check, whether the player asked for it,
    // the started helper's release (it holds the update lock until the
    // process ends), a release the start-up check readied that waits for a
    // safe moment and, once the player confirmed the restart, the presented
    // frame after which it is taken; the numbers of releases that failed in
    // this run, and whether the new game's hand-off was looked at.
    UpdateSetup update_setup;
    std::optional<update::Check> update_events;
    bool update_from_front = false;
    std::optional<update::StagedRelease> pending_relaunch;
    std::optional<update::StagedRelease> kept_release;
    std::optional<std::uint64_t> restart_after;
    std::set<std::uint32_t> failed_releases;
    bool handoff_done = false;
    bool restore_size_pending = false;
    bool composing = false;
    bool captured = false;
    bool cursor_inside = false;
    bool left_button_down = false;
    bool applied_windowed = false;
    bool fullscreen_refusal_told = false;
    std::optional<std::array<double, 2>> cursor_position;

    // What the front end asked for, waiting for its turn.
    using DeviceChange = std::variant<front::StoreDeviceToken, front::ForgetDeviceToken>;
    using NativeRequest = std::variant<front::SheetRequest, front::TextEntryRequest>;
    std::deque<DeviceChange> device_changes;
    std::deque<NativeRequest> native_requests;
    std::optional<front::WorldEntry> pending_world;
    std::optional<qm_render::Mesh> pending_mesh;
    bool quit_requested = false;

    std::function<Instant()> now;
    Outputs outputs;

private:
    void trace(const std::string& line) const;
    void pacing(LoopControl& control);
    // A frame as soon as the loop comes round, unless one is asked for.
    void redraw_soon();
    void end_of_run_check(LoopControl& control);
    void send(qm_proto::settings::Control control, decltype(front::DeviceInput::value) value = std::monostate{});
    void controller_input();
    void sheet_answers();
    void code_field_events();
    void place_code_field();
    Status window_capture(const qm_render::front::FrontFrame& frame);
    std::string surface_status() const;
    // The self-update's steps inside the frame.
    void drain_update_events();
    bool relaunching() const { return pending_relaunch.has_value(); }
    void start_player_update();
    void keep_release(update::StagedRelease staged);
    void confirm_restart();
    void complete_handoff();
    void update_ended(const update::Event& final_event);
    void relaunch(update::StagedRelease staged);
    void end_check(std::optional<std::string> notice);
};

class Game : public LoopHandler {
public:
    struct Init {
        Desktop::Init desktop;
        bool tv_tier = false;
        WorldStarter start_world;
        // Where the device token is kept; none: it is not kept.
        std::optional<std::filesystem::path> token_path;
    };
    explicit Game(Init init);

    void handle(const LoopEvent& event, LoopControl& control) override;

    void window_event(LoopControl& control, const qm_render::window::Event& event);
    void about_to_wait(LoopControl& control);
    void after_event();
    void apply_window_mode();
    void end_world();
    void return_to_front();
    bool in_world() const { return world && world->in_world(); }

    Desktop desktop;
    std::unique_ptr<WorldPhase> world;
    bool tv_tier = false;
    bool cursor_inside = false;
    WorldStarter start_world;
    std::optional<std::filesystem::path> token_path;
};

void dispatch_event(Game& game, const LoopEvent& event, LoopControl& control);

}  // namespace qm_client::desktop
