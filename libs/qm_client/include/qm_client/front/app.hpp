// The front end: every screen before, between and beside world sessions.
//
// The shell drives it on the main thread, once per front frame, in the order
// the members below are listed, and forwards the player's input to it. What
// the front end cannot do itself (keychain writes, native sheets, starting a
// world, quitting, the update check) it returns as requests from the calls
// that give rise to them; the shell carries out each request once, in order.
// Nothing here is polled by the shell.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qm_client/auth.hpp"
#include "qm_client/browser_sign_in.hpp"
#include "qm_client/entry.hpp"
#include "qm_client/error.hpp"
#include "qm_client/front/notice_watcher.hpp"
#include "qm_client/native.hpp"
#include "qm_net/client_config.hpp"
#include "qm_proto/challenge.hpp"
#include "qm_proto/settings/rows.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/mesh.hpp"

namespace qm_client::front {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The screens, by their numbers.
enum class Screen : std::uint8_t { Home = 0, SignIn = 1, Progress = 2, Settings = 3, LocalScene = 4 };

// What a frame shows, by the name traces, reports and capture descriptions use.
enum class FrameScreen : std::uint8_t { Title = 0, SignIn = 1, Loading = 2, Settings = 3, LocalScene = 4, Overlay = 5 };
// "Title", "SignIn", "Loading", "Settings", "LocalScene" or "Overlay".
std::string_view name(FrameScreen screen);

// Kind 1 never offers the native Apple sheet; kind 2, a television box, asks
// for the system's text entry whenever a text field is chosen.
enum class PlatformKind : std::uint8_t { Desktop = 0, NoNativeApple = 1, Television = 2 };

// One front input: the control that fired and its payload.
struct DeviceInput {
    struct Point {
        float x = 0;
        float y = 0;
    };  // pixels
    qm_proto::settings::Control control = qm_proto::settings::Control::kKeyboardEnter;
    // A pointer position, a scroll amount in pixels, or typed text.
    std::variant<std::monostate, Point, float, std::string> value;
};

// One front event: what a bound front action, or the shell itself (input
// mode, the code field's submit, next, previous and back), asks for.
struct FrontEvent {
    enum class Direction : std::uint8_t { Up, Down, Left, Right };
    enum class Edit : std::uint8_t { Backspace, Delete, Home, End, CaretLeft, CaretRight, SelectAll };
    struct FocusMove {
        Direction direction = Direction::Down;
    };
    struct FocusCycle {
        bool forward = true;
    };
    struct Activate {};
    struct Back {};
    struct Text {
        std::string text;
    };
    struct PointerMove {
        DeviceInput::Point position;
    };
    struct PointerActivate {};
    struct Scroll {
        float amount = 0;
    };
    struct Submit {};
    struct InputMode {
        bool on_screen_keyboard = false;
    };
    std::variant<FocusMove, FocusCycle, Activate, Back, Text, Edit, PointerMove, PointerActivate, Scroll, Submit,
                 InputMode>
        value;
};

// What the world stage is started with.
struct WorldEntry {
    qm_net::ClientConfig world;
    std::filesystem::path pack_folder;
    qm_net::ClientConfig sign_in;
    std::string session_token;
    entry::HeldTicket ticket;
};

// ---- What the front end asks of the shell ----
// Keychain: keep this device token (the shell checks its 64-lowercase-hex form).
struct StoreDeviceToken {
    std::string token;
};
// Keychain: delete the device token.
struct ForgetDeviceToken {};
// Show the native sign-in sheet for the challenge; answer through
// complete_authorization with the same id.
struct SheetRequest {
    std::uint64_t id = 0;
    qm_proto::SignInChallenge challenge;
    std::uint64_t expires_at = 0;  // unix seconds
};
// Open the system's text entry over text field `field` ("phone", "email",
// "phone_or_email" or "code"); answer through complete_text.
struct TextEntryRequest {
    std::uint64_t id = 0;
    std::string kind;
    std::uint8_t field = 0;
    std::string text;
};
struct EnterWorld {
    WorldEntry entry;
};
struct Quit {};
// Run the update check; the front end already shows "update_checking" and
// waits for update_check_ended.
struct CheckForUpdate {};
// The player chose "update_now".
struct UpdateNow {};
// The player chose to restart into the release that waits (set_release_ready).
struct RestartForRelease {};
// Upload the local tile mesh, then call local_mesh_uploaded.
struct UploadLocalMesh {
    qm_render::Mesh mesh;
};
using Request = std::variant<StoreDeviceToken, ForgetDeviceToken, SheetRequest, TextEntryRequest, EnterWorld, Quit,
                             CheckForUpdate, UpdateNow, RestartForRelease, UploadLocalMesh>;
// In the order they arose.
using Requests = std::vector<Request>;

// A text field's rectangle in pixels; field 2 is the code field.
struct FieldRect {
    std::array<float, 4> rect{};
    std::uint8_t field = 0;
};

class FrontApp {
public:
    // What tests (and other front ends) may put in place of the real thing.
    struct Seams {
        // Opens the login connections of the sign-in worker.
        std::optional<auth::Connector> connector;
        // One notice check, in place of the watcher's own login exchange.
        std::optional<notice::Fetch> notice_fetch;
        // The monotonic clock and the wall clock in unix seconds.
        std::function<Instant()> now;
        std::function<std::uint64_t()> unix_now;
        // Opens an address in the user's browser.
        browser_sign_in::Opener open_url;
        // Starts an account settings refresh: account id, sign-in
        // configuration, session token, and whether to read the whole
        // account first.
        std::function<void(std::uint64_t, qm_net::ClientConfig, std::string, bool)> refresh;
    };

    struct Options {
        std::optional<qm_net::ClientConfig> sign_in;
        std::optional<std::filesystem::path> local_tile;  // "--tile"
        std::optional<std::array<std::uint8_t, 32>> local_tile_sha256;
        std::optional<std::filesystem::path> settings_path;
        PlatformKind platform = PlatformKind::Desktop;
        // Where trace lines go (standard error when empty).
        std::function<void(std::string_view)> trace;
        Seams seams;
    };
    // Fails with "cannot start sign-in worker".
    static Result<FrontApp> create(Options options);

    // Start-up configuration, in the shell's order.
    void set_apple_sign_in(bool native_sheet, bool browser_hand_off);
    struct Display {
        bool television = false;
        bool single_pass = false;      // only ever turns it on
        bool reduce_flashing = false;  // only ever turns it on
        std::optional<float> text_scale;
    };
    void set_display(const Display& display);
    void set_world(qm_net::ClientConfig world, std::filesystem::path pack_folder);
    void show_settings();
    void show_sign_in();
    void resume_device(std::string token);
    // Restores the screen and status an update check held; the override, when
    // given, is shown on the start card.
    void update_check_ended(std::optional<std::string> status_override);
    // The update notice line on the start card; none clears it.
    void set_update_notice(std::optional<std::string> text);
    // A release downloads: "update_downloading" at `fraction` (0 to 1).
    void show_update_progress(float fraction);
    // An update the player asked for ended without a relaunch: the loading
    // screen with `key` and its progress reset, the held screen let go.
    void end_player_update(std::string key);
    // A release is downloaded, verified and waits for a restart: the title
    // and home screens offer it, and nothing else changes.
    void set_release_ready(bool ready);
    // The player confirmed that restart: the progress screen says the game
    // restarts by itself, while the shell hands over to the release.
    void show_restart();
    // An update the player asked for found no newer release: the held
    // "game_outdated" screen comes back as it was; any other ends as
    // "update_failed".
    void player_update_found_nothing();
    // None: the window mode cannot change here.
    std::optional<bool> windowed() const;
    void set_windowed(bool windowed);

    // Each front frame, in the shell's calling order.
    void set_view_size(float width, float height);
    void set_reduce_motion(bool on);
    void set_dark_appearance(bool dark);
    Requests handle_device(const DeviceInput& input);
    Requests handle(const FrontEvent& event);
    Requests update(float dt);
    void complete_authorization(std::uint64_t request_id, native::Result answer);
    void complete_text(std::uint64_t request_id, std::optional<std::string> text);
    // A native sheet request with this id is open.
    bool waits_for_sheet(std::uint64_t request_id) const;
    void set_field_text(std::uint8_t field, std::string_view text);
    const std::string& field_text(std::uint8_t field) const;
    // The focused text field, where the shell places the system's text entry.
    std::optional<FieldRect> text_field_rect() const;
    // After UploadLocalMesh: progress 1.0, or "loading_failed".
    void local_mesh_uploaded(bool ok);
    qm_render::front::FrontFrame frame();
    FrameScreen frame_screen() const;
    float progress() const;
    Requests did_present_frame();
    // One front frame's cost against the budget; 120 slow frames in a row
    // switch the front screens to single-pass drawing.
    void note_frame_cost(bool over_budget);
    float cursor_scale() const;

    // World sessions.
    // The shell started the world stage: "world_connecting" until it shows.
    void world_starting();
    Requests world_ended(std::string_view reason_key);

    FrontApp(FrontApp&&) noexcept;
    FrontApp& operator=(FrontApp&&) noexcept;
    ~FrontApp();

    // The front end's record; tests and the layout include its header.
    struct State;
    const State& state() const { return *state_; }
    State& state() { return *state_; }

private:
    explicit FrontApp(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

using State = FrontApp::State;

}  // namespace qm_client::front
