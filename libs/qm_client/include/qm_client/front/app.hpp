// The front end's state: every screen before, between and beside world
// sessions. The shell drives it once per front frame on the main thread and
// reads and writes some of its fields directly, so they are public.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "qm_client/entry.hpp"
#include "qm_client/front/action.hpp"
#include "qm_client/front/auth.hpp"
#include "qm_client/front/text_field.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_net/client_config.hpp"

namespace qm_client::front {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

enum class Screen : std::uint8_t { Home = 0, SignIn = 1, Progress = 2, Settings = 3, LocalScene = 4 };

inline constexpr std::uint8_t kNoSavedScreen = 255;
inline constexpr std::uint8_t kKeyboardClosed = 255;
inline constexpr std::uint8_t kNoNativeRequest = 254;
inline constexpr std::uint8_t kSheetShowing = 255;
inline constexpr std::uint8_t kWindowModeFixed = 2;

// The sign-in steps (the sign-in screen's step byte).
namespace step {
inline constexpr std::uint8_t kChoose = 0;
inline constexpr std::uint8_t kPasskeyChoice = 1;
inline constexpr std::uint8_t kStarting = 2;
inline constexpr std::uint8_t kCodeEntry = 3;
inline constexpr std::uint8_t kCompleting = 4;
inline constexpr std::uint8_t kSystemSheet = 5;
inline constexpr std::uint8_t kWrongCode = 6;
inline constexpr std::uint8_t kMethodDisabled = 7;
inline constexpr std::uint8_t kNotAllowed = 8;
inline constexpr std::uint8_t kSignedIn = 9;
inline constexpr std::uint8_t kPasskeyOffered = 10;
inline constexpr std::uint8_t kPasskeyAdded = 11;
inline constexpr std::uint8_t kCancelled = 12;
inline constexpr std::uint8_t kExpired = 13;
inline constexpr std::uint8_t kFailed = 14;
inline constexpr std::uint8_t kBanned = 15;
inline constexpr std::uint8_t kAccountConflict = 16;
inline constexpr std::uint8_t kRateLimited = 17;
inline constexpr std::uint8_t kMethodAdded = 18;
inline constexpr std::uint8_t kPhoneRequired = 19;
inline constexpr std::uint8_t kPhoneNotMobile = 20;
inline constexpr std::uint8_t kPhoneUsed = 21;
inline constexpr std::uint8_t kBrowserWaiting = 22;
inline constexpr std::uint8_t kBrowserReturned = 23;
inline constexpr std::uint8_t kBrowserFailed = 24;
inline constexpr std::uint8_t kBrowserUnopened = 25;
}  // namespace step

// A refusal of the login service as rate limited, with its wait.
struct RateLimit {
    Instant since;
    std::uint64_t wait_seconds = 0;
    // Whole seconds elapsed since the refusal are fewer than the wait.
    bool runs(Instant now) const;
};

// What the shell hands to the world stage once a ticket is ready.
struct WorldEntry {
    qm_net::ClientConfig world;
    std::filesystem::path pack_folder;
    qm_net::ClientConfig sign_in;
    std::string session_token;
    entry::HeldTicket ticket;
};

// The status held while an update check shows "update_checking".
struct SavedStatus {
    std::string key;
    float progress = 0;
    bool final = false;
    std::optional<std::uint32_t> queue_position;
};

struct FrontApp {
    // Screen state.
    Screen screen = Screen::Home;
    Screen return_screen = Screen::Home;
    std::uint8_t saved_screen = kNoSavedScreen;  // a screen held during an update check
    std::uint8_t step = step::kChoose;
    std::size_t focus = 0;
    std::optional<std::size_t> hover;
    float scroll = 0;
    bool user_scrolled = false;
    bool pointer_mode = false;
    bool on_screen_keyboard = false;
    std::uint8_t keyboard_target = kKeyboardClosed;
    bool keyboard_shift = false;
    std::uint8_t selected_field = kIdentityField;
    bool pointer_dismissed = false;
    std::array<float, 2> pointer{0.5f, 0.5f};
    std::array<float, 2> window{1280, 720};
    double backdrop_clock = 0;

    // Status.
    std::string status_text;
    std::string status_key = "loading_read";
    float progress = 0;
    bool status_final = false;
    std::optional<std::uint32_t> queue_position;
    std::optional<std::string> status_override;
    std::string world_stop_text;

    std::array<TextField, 3> fields;

    // Sign-in.
    std::uint64_t request_counter = 0;
    std::optional<std::uint64_t> pending_request;
    bool device_resume_pending = false;
    std::optional<std::string> device_token;
    std::optional<Instant> device_resume_timer;
    std::uint32_t device_resume_attempts = 0;
    std::optional<RateLimit> rate_limit;
    std::optional<SignInMethod> requested_method;
    std::uint8_t native_state = kNoNativeRequest;
    bool adding_method = false;
    std::optional<std::string> not_allowed_code;
    bool signed_in = false;
    bool sign_in_ended = false;  // a stored sign-in was refused
    bool keep_signed_in = true;

    // Settings.
    settings::Settings settings;
    bool dark_appearance = true;
    bool reduce_motion = false;
    std::uint8_t windowed = kWindowModeFixed;  // 0 or 1; 2: the window mode cannot change
    bool in_world_settings = false;

    // Configuration.
    bool has_sign_in_config = false;
    bool has_settings_path = false;
    std::uint8_t platform_kind = 0;  // 0 desktop; 1 never offers the native Apple sheet; 2 a television box
    bool native_apple = true;
    bool browser_apple = false;
    bool television = false;
    bool single_pass = false;

    // Configuration held for the world entry.
    std::optional<qm_net::ClientConfig> sign_in_config;
    std::optional<std::pair<qm_net::ClientConfig, std::filesystem::path>> world_config;
    std::optional<std::string> session_token;
    std::optional<std::filesystem::path> pack_folder;  // local mode

    // Shell requests and workers.
    bool update_check_requested = false;
    bool update_check_running = false;
    SavedStatus saved_status;
    std::optional<WorldEntry> world_entry;
    bool world_waiting = false;
    bool local_mode_start = false;
    bool local_tile_uploaded = false;
    bool local_scene_trace = false;
    bool trace_loading = false;
    std::optional<qm_core::Channel<entry::EntryUpdate>::Receiver> entry_updates;
    // The sign-in worker's job sender and answer receiver.
    std::optional<auth::Worker> worker;
    std::uint64_t last_request_id = 0;

    // Screen changes with the clears every change makes.
    void change_screen(Screen next);
    void show_progress(std::string key, float fraction, bool final);
    void go_home();
    void open_settings();
    // Back: closes the on-screen keyboard, leaves settings, or abandons
    // what is under way and goes home.
    void back();
    // The world session ended with the reason key.
    void world_ended(std::string_view reason);
    // Sends the device-token resume when a token is stored; true when sent.
    bool resume_stored(bool continue_after);
    void check_for_update();
    void enter_world();
    // Drains the entry preparation's updates, in order.
    void drain_entry_updates();
    // Lines that tracing writes go to `trace` (standard error in the game).
    void did_present_frame(const std::function<void(std::string_view)>& trace);

    // A login request is pending or a native sign-in sheet is awaited.
    bool busy() const { return pending_request.has_value() || native_state == kSheetShowing; }
    // The code rate limit is on record for a code method.
    bool code_limited() const;
};

}  // namespace qm_client::front
