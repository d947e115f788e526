// The front end's record behind FrontApp: every screen's state, the sign-in
// flow, the workers' channels and what is waiting to be handed to the shell.
// The layout reads it; FrontApp's entry points change it on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qm_client/auth.hpp"
#include "qm_client/browser_sign_in.hpp"
#include "qm_client/entry.hpp"
#include "qm_client/front/action.hpp"
#include "qm_client/front/app.hpp"
#include "qm_client/front/layout/screen.hpp"
#include "qm_client/front/notice_watcher.hpp"
#include "qm_client/front/sign_in_step.hpp"
#include "qm_client/front/text_field.hpp"
#include "qm_client/local_packs.hpp"
#include "qm_client/settings/account_settings.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_net/client_config.hpp"
#include "qm_proto/settings/rows.hpp"

namespace qm_client::front {

// The native request that is open: the system's text entry over text field
// 0, 1 or 2, none, or a sign-in sheet.
enum class NativeState : std::uint8_t { PhoneField = 0, IdentityField = 1, CodeField = 2, None = 254, Sheet = 255 };

constexpr NativeState native_field(std::uint8_t field) { return static_cast<NativeState>(field); }
constexpr bool is_field(NativeState s) { return static_cast<std::uint8_t>(s) < 3; }

// A refusal of the login service as rate limited, with its wait.
struct RateLimit {
    Instant since;
    std::uint64_t wait_seconds = 0;
    // Whole seconds elapsed since the refusal are fewer than the wait.
    bool runs(Instant now) const;
    // The seconds left of the wait; the full wait while the clock reads
    // earlier than its start.
    std::uint64_t left(Instant now) const;
};

// The status held while an update check shows "update_checking".
struct SavedStatus {
    std::string key;
    float progress = 0;
    bool final = false;
    std::optional<std::uint32_t> queue_position;
};

// A started sign-in waiting for its proof.
struct PendingFlow {
    std::string flow_id;
    std::string browser_state;  // apple_web only
    SignInMethod method;
};

// The browser hand-off under way: its listener, the address the browser
// opens and when the wait gives up.
struct BrowserWait {
    browser_sign_in::Listener listener;
    std::string address;
    Instant deadline;
    // The last opener started for the address.
    browser_sign_in::Opening opening;
};

// The open passkey offer and when it expires (unix seconds).
struct PasskeyOffer {
    std::uint64_t expires_at = 0;
};

// The text fields' byte limits, by field index.
inline constexpr std::array<std::size_t, 3> kFieldLimits{kPhoneFieldLimit, kEmailFieldLimit, kCodeFieldLimit};

// Surrounding white space removed.
std::string trimmed(std::string_view text);
// Fits the field's limit and holds no control character.
bool acceptable_field_text(std::uint8_t field, std::string_view text);
// The position of the first continue action of the sign-in screen, else 0.
std::size_t first_continue(const State& app);

// The built-in front bindings; a table that does not parse stops the program.
std::vector<qm_proto::settings::Binding> front_bindings();

struct FrontApp::State {
    // ---- Screen state ----
    Screen screen = Screen::Home;
    Screen return_screen = Screen::Home;
    std::optional<Screen> saved_screen;  // the screen an update check holds
    Step step = Step::Choose;
    std::size_t focus = 0;
    std::optional<std::size_t> hover;
    float scroll = 0;  // never negative
    bool user_scrolled = false;
    bool pointer_mode = false;
    // The last input came from a game controller or a remote.
    bool on_screen_keyboard = false;
    std::optional<std::uint8_t> keyboard_target;  // the open on-screen keyboard's field
    bool keyboard_shift = false;
    std::uint8_t selected_field = kIdentityField;
    bool pointer_dismissed = false;
    std::array<float, 2> pointer{0.5f, 0.5f};  // normalised to the window
    std::array<float, 2> window{1280, 720};
    double backdrop_clock = 0;

    // ---- Status ----
    std::string status_text;  // already looked up
    std::string status_key = "loading_read";
    float progress = 0;
    bool status_final = false;
    std::optional<std::uint32_t> queue_position;
    std::optional<std::string> status_override;
    std::string world_stop_text;
    SavedStatus saved_status;

    std::array<TextField, 3> fields;

    // ---- Sign-in ----
    std::optional<auth::Worker> worker;
    std::uint64_t request_counter = 0;
    std::optional<std::uint64_t> pending_request;
    bool device_resume_pending = false;
    std::optional<std::string> device_token;
    std::optional<Instant> device_resume_timer;
    std::uint32_t device_resume_attempts = 0;
    std::optional<RateLimit> rate_limit;
    std::optional<Instant> poll_timer;
    std::optional<Instant> connection_keep;
    std::optional<PendingFlow> pending_flow;
    std::optional<SignInMethod> requested_method;
    std::optional<BrowserWait> browser;
    std::optional<std::uint32_t> attempts_left;
    std::uint64_t native_request_id = 0;
    NativeState native_state = NativeState::None;
    bool adding_method = false;
    std::optional<PasskeyOffer> passkey_offer;
    std::optional<std::string> not_allowed_code;
    std::optional<std::string> display_name;
    bool signed_in = false;
    std::optional<std::uint64_t> account_id;
    std::optional<std::string> session_token;
    std::uint64_t session_expires = 0;
    bool sign_in_ended = false;  // a stored sign-in was refused
    bool continue_after_resume = false;
    // The device resume under way follows a world session that ended
    // (`world_ended`), so a refusal says the session is gone.
    bool resuming_ended_session = false;
    bool keep_signed_in = true;
    bool background_poll = false;

    // ---- Settings ----
    settings::Settings settings;
    // The signed-in account's settings: the one owner the world is handed
    // too, and the refresh threads fold their answers into.
    std::shared_ptr<settings::AccountSettings> account = std::make_shared<settings::AccountSettings>();
    // The owner's count of changes that `settings` last followed.
    std::uint64_t account_followed = 0;
    bool dark_appearance = true;
    bool reduce_motion = false;
    std::optional<bool> windowed;  // none: the window mode cannot change here
    bool in_world_settings = false;

    // ---- Configuration ----
    std::optional<qm_net::ClientConfig> sign_in_config;
    std::optional<std::pair<qm_net::ClientConfig, std::filesystem::path>> world_config;
    std::optional<std::filesystem::path> settings_path;
    std::optional<std::filesystem::path> local_tile;  // the local mode's tile
    std::optional<std::array<std::uint8_t, 32>> local_tile_sha256;
    PlatformKind platform = PlatformKind::Desktop;
    bool native_apple = true;
    bool browser_apple = false;
    bool television = false;
    bool single_pass = false;
    bool trace_loading = false;

    // ---- What waits for the shell, and the workers ----
    Requests outbox;
    bool world_waiting = false;
    bool update_check_requested = false;
    bool update_check_running = false;
    // A release waits for the player's restart (the shell holds it).
    bool release_ready = false;
    bool local_tile_loaded = false;  // handed over for upload, not yet acknowledged
    bool local_tile_uploaded = false;
    bool local_mode_start = false;
    bool local_scene_trace = false;
    std::uint32_t slow_frames = 0;
    std::optional<qm_core::Channel<entry::EntryUpdate>::Receiver> entry_updates;
    // The player's entry may still mend its content once: a world that
    // found a local file damaged is entered again after every file was
    // proven and each damaged one fetched anew.
    bool content_repair_left = false;
    std::optional<qm_core::Channel<local_packs::LoadEvent>::Receiver> local_events;
    std::optional<notice::Watcher> watcher;
    std::vector<qm_proto::settings::Binding> bindings;

    // ---- Seams ----
    std::function<Instant()> now = Clock::now;
    std::function<std::uint64_t()> unix_now;
    browser_sign_in::Opener open_url;
    std::function<void(std::uint64_t, qm_net::ClientConfig, std::string, bool)> start_refresh;
    std::function<void(std::string_view)> trace;
    std::function<qm_core::Channel<local_packs::LoadEvent>::Receiver(local_packs::LoadInput)> start_local_load;
    // The world entry's preparation; none: `entry::prepare` with the state's
    // configuration, session and pack folder.
    std::function<qm_core::Channel<entry::EntryUpdate>::Receiver(qm_net::packs::Proof)> start_preparation;

    State();

    // Screen changes, with the clears every change makes.
    void change_screen(Screen next);
    void show_progress(std::string key, float fraction, bool final);
    void go_home();
    void open_settings();
    // Closes the on-screen keyboard, leaves settings or a sign-in step, or
    // abandons what is under way and goes home.
    void back();
    void world_ended(std::string_view reason);
    void check_for_update();
    void enter_world();
    // Starts the preparation of a world entry; false without a session or
    // the configurations it needs.
    bool prepare_entry(qm_net::packs::Proof proof);
    void drain_entry_updates();
    void did_present_frame();

    // One front frame's step: the backdrop clock, then every worker drained.
    void update(float dt);
    // The account's interface settings, whenever they changed (the login
    // service's answers, a change made in the world), become the screens'.
    void follow_account();
    void drain_local_events();
    void start_local_mode();
    void save_settings();

    // Sign-in.
    void send(qm_proto::LoginRequest request, bool fresh);
    void send_close();
    void start_method(SignInMethod method);
    void resume_device(std::string token);
    // Resumes with the stored token; whether a device request is in flight.
    bool resume_stored(bool continue_after);
    void show_sign_in();
    void require_phone();
    void add_method(SignInMethod method);
    void apply_identity(const qm_proto::SignInIdentity& identity);
    void open_code_field(std::uint8_t field);
    void cancel_sign_in();
    void sign_out();
    void finish(qm_proto::SignInProof proof);
    void fail_sign_in(Step code, std::string_view key);
    // The same with a text that is not a key: the connection's own words for
    // a fault of the sign-in configuration.
    void fail_sign_in_saying(Step code, std::string text);
    void complete_authorization(std::uint64_t id, native::Result answer);
    void complete_text(std::uint64_t id, std::optional<std::string> text);
    std::uint64_t rate_limit_left() const;
    void start_account_refresh(bool read_all);

    // The sign-in side of update.
    void fire_device_resume_timer();
    // True when an answer started an update check: update then stops.
    bool drain_answers();
    void handle_device_answer(std::optional<qm_proto::LoginResponse> response);
    void handle_answer(std::optional<qm_proto::LoginResponse> response,
                       std::optional<std::string> configuration_fault = std::nullopt);
    void handle_started(const qm_proto::LoginResponse::Started& started);
    void handle_rejected(const qm_proto::LoginResponse::Rejected& rejected, bool polled);
    void retry_device_resume_later();
    void poll_browser();
    void poll_not_allowed();
    void expire_passkey_offer();

    // Input.
    void handle_device(const DeviceInput& input);
    void dispatch_action(std::uint32_t id, const DeviceInput& input);
    void handle(const FrontEvent& event);
    void edit(FrontEvent::Edit edit);
    void press(const Action& action);
    void submit();
    void retry();
    void move_focus(long step);
    void scroll_by(float delta);
    void reveal_focus();
    std::optional<std::size_t> action_under_pointer() const;
    std::optional<FieldRect> text_field_rect() const;
    // The text field that typing edits, and its limit.
    TextField* edited_field();
    std::size_t edited_limit() const;
    layout::ScreenLayout lay_out() const;

    // The update check an update check's caller starts: screen and status kept.
    void begin_update_check();
    void end_update_check(std::optional<std::string> status_override);

    bool update_check_in_progress() const { return saved_screen.has_value(); }
    // A login request is pending or a native sign-in sheet is awaited.
    bool busy() const { return pending_request.has_value() || native_state == NativeState::Sheet; }
    // The code rate limit is on record for a code method.
    bool code_limited() const;
    // Built in place: a request moved through a temporary variant upsets
    // the compiler's flow analysis.
    template <class R>
    void emit(R request) {
        outbox.emplace_back(std::in_place_type<R>, std::move(request));
    }
    // Hands the waiting requests over; a handed-over update check is the
    // shell's from then on.
    Requests take_requests();
    void trace_line(std::string_view line) const;
};

}  // namespace qm_client::front
