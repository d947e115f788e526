// FrontApp's construction and the entry points the shell calls; each entry
// point hands back the requests that arose while it ran.
#include "qm_client/front/app.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "front/state.hpp"
#include "qm_client/front/actions.hpp"
#include "qm_client/front/layout/screen.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::front {
namespace {

// The front screens' own bindings; rows without a context hold everywhere.
constexpr std::string_view kFrontBindings = R"([
{"control":"keyboard_page_up","action":20},
{"control":"keyboard_page_down","action":20},
{"control":"keyboard_tab","action":1},
{"control":"keyboard_shift_tab","action":2},
{"control":"keyboard_enter","action":9},
{"control":"keyboard_escape","action":4},
{"control":"keyboard_up","action":5},
{"control":"keyboard_down","action":6},
{"control":"keyboard_left","action":7},
{"control":"keyboard_right","action":8},
{"control":"keyboard_backspace","action":11},
{"control":"keyboard_delete","action":12},
{"control":"keyboard_home","action":13},
{"control":"keyboard_end","action":14},
{"control":"keyboard_select_all","action":17},
{"control":"keyboard_text","action":10},
{"control":"gamepad_up","action":5},
{"control":"gamepad_down","action":6},
{"control":"gamepad_left","action":7},
{"control":"gamepad_right","action":8},
{"control":"gamepad_confirm","action":3},
{"control":"gamepad_back","action":4},
{"control":"remote_up","action":5},
{"control":"remote_down","action":6},
{"control":"remote_left","action":7},
{"control":"remote_right","action":8},
{"control":"remote_confirm","action":3},
{"control":"remote_back","action":4},
{"control":"pointer_move","action":18},
{"control":"pointer_activate","action":19},
{"control":"pointer_scroll","action":20},
{"control":"keyboard_left","context":"text","action":15},
{"control":"keyboard_right","context":"text","action":16},
{"control":"gamepad_dpad_up","action":5},
{"control":"gamepad_dpad_down","action":6},
{"control":"gamepad_dpad_left","action":7},
{"control":"gamepad_dpad_right","action":8},
{"control":"remote_play_pause","action":3}
])";

// The plain function that State's constructor takes as its wall clock; create() swaps it for the
// caller's own when one is given.
std::uint64_t system_unix_seconds() { return unix_seconds(); }

// A string_view need not end in a zero byte, so the line is written by its length and the newline
// added separately.
void to_standard_error(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

// Just the exact value "1" turns tracing on; an unset variable, an empty one or "true" leaves it
// off. The null test has to come first, because a string_view cannot be built from a null pointer.
// create() stores the answer once, so a later change of the environment has no effect on that
// front end.
bool tracing_loading() {
    const char* value = std::getenv("QUILLMARN_TRACE_LOADING");
    return value && std::string_view(value) == "1";
}

}  // namespace

// The switch has no default label, so a compiler that checks enum switches can report a screen
// left out here. The last return covers a value outside the enumerators.
std::string_view name(FrameScreen screen) {
    switch (screen) {
        case FrameScreen::Title: return "Title";
        case FrameScreen::SignIn: return "SignIn";
        case FrameScreen::Loading: return "Loading";
        case FrameScreen::Settings: return "Settings";
        case FrameScreen::LocalScene: return "LocalScene";
        case FrameScreen::Overlay: return "Overlay";
    }
    return "Title";
}

// Parses the embedded table anew on each call, so the caller owns its rows. The action numbers in
// the table are the case labels of State::dispatch_action(), and the two must change together.
std::vector<qm_proto::settings::Binding> front_bindings() {
    auto rows = qm_proto::settings::binding_rows(kFrontBindings);
    // The table is part of the program: a failure here is a fault of the build.
    if (!rows) throw std::logic_error("valid bundled front bindings");
    return std::move(*rows);
}

// Sets working defaults for the clock, the opener and the trace, which create() may then replace.
// The launcher sits in a shared_ptr so that the lambda can be copied and its copies share one
// launcher.
State::State()
    : unix_now(system_unix_seconds),
      // The launcher lives as long as the opener that holds it: its reaping
      // thread ends with the front end.
      open_url([launcher = std::make_shared<browser_sign_in::Launcher>()](const std::string& address) {
          return launcher->open(address);
      }),
      trace(to_standard_error) {}

// Fills a State in a fixed order: defaults first, then the caller's seams, then the watcher and
// the worker, and last the options that can be moved away. If the sign-in worker cannot start, an
// error is returned and the half-built State is destroyed with its unique_ptr.
Result<FrontApp> FrontApp::create(Options options) {
    auto state = std::make_unique<State>();
    State& s = *state;
    s.bindings = front_bindings();
    // The shell settles the path; none (a headless tool run) means the
    // defaults, and nothing of the player's file is read or written.
    s.settings = settings::Settings::load(options.settings_path);
    // The pointer is kept as fractions of the window, so this is the centre whatever size
    // set_view_size() gives later.
    s.pointer = {0.5f, 0.5f};
    s.status_text = strings::text("sign_in_intro");

    Seams& seams = options.seams;
    // A seam replaces its default just when it is set; moving an empty one in would leave State
    // with a function that cannot be called.
    if (seams.now) s.now = std::move(seams.now);
    if (seams.unix_now) s.unix_now = std::move(seams.unix_now);
    if (seams.open_url) s.open_url = std::move(seams.open_url);
    if (options.trace) s.trace = std::move(options.trace);
    if (seams.refresh) s.start_refresh = std::move(seams.refresh);

    if (seams.notice_fetch) {
        s.watcher = notice::Watcher::start_with(std::move(*seams.notice_fetch));
    } else {
        s.watcher = notice::Watcher::start(options.sign_in);
    }

    if (seams.connector) {
        s.worker = auth::Worker::start_with(std::move(*seams.connector));
    } else {
        auto worker = auth::Worker::start(options.sign_in);
        if (!worker) return fail("cannot start sign-in worker");
        s.worker = std::move(*worker);
    }

    s.trace_loading = tracing_loading();
    // The options are moved out only from here on: the watcher and the worker above still read
    // sign_in, and Settings::load() read settings_path.
    s.sign_in_config = std::move(options.sign_in);
    s.settings_path = std::move(options.settings_path);
    s.local_tile = std::move(options.local_tile);
    s.local_tile_sha256 = options.local_tile_sha256;
    s.platform = options.platform;
    // A first guess from the platform alone: native sign-in unless the platform is NoNativeApple,
    // and no browser hand-off. set_apple_sign_in() overwrites both flags.
    s.native_apple = s.platform != PlatformKind::NoNativeApple;
    s.browser_apple = false;
    s.television = s.platform == PlatformKind::Television;
    return FrontApp(std::move(state));
}

FrontApp::FrontApp(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is a complete type: deleting the
// State held by the unique_ptr needs its full definition.
FrontApp::FrontApp(FrontApp&&) noexcept = default;
FrontApp& FrontApp::operator=(FrontApp&&) noexcept = default;
FrontApp::~FrontApp() = default;

void FrontApp::set_apple_sign_in(bool native_sheet, bool browser_hand_off) {
    state_->native_apple = native_sheet;
    state_->browser_apple = browser_hand_off;
}

// The television flag follows the display both ways, while single_pass and reduce_flashing can be
// switched on here but not off. A missing text scale keeps the present one. The settings change in
// memory and are not saved by this call.
void FrontApp::set_display(const Display& display) {
    State& s = *state_;
    s.television = display.television;
    if (display.single_pass) s.single_pass = true;
    if (display.reduce_flashing) s.settings.reduce_flashing = true;
    if (display.text_scale) s.settings.text_scale = *display.text_scale;
}

// Replaces an earlier world and folder as a pair. Until this has been called, prepare_entry()
// refuses, and Continue with a valid session starts the local scene instead of a world.
void FrontApp::set_world(qm_net::ClientConfig world, std::filesystem::path pack_folder) {
    state_->world_config.emplace(std::move(world), std::move(pack_folder));
}

// This call and the others that return void do not hand back requests. What they emit stays in the
// outbox until the next call that ends in take_requests(), such as update().
void FrontApp::show_settings() { state_->open_settings(); }
void FrontApp::show_sign_in() { state_->show_sign_in(); }
void FrontApp::resume_device(std::string token) { state_->resume_device(std::move(token)); }

void FrontApp::update_check_ended(std::optional<std::string> status_override) {
    state_->end_update_check(std::move(status_override));
}

// Here nullopt clears the override, whereas in update_check_ended() nullopt leaves the present one
// standing.
void FrontApp::set_update_notice(std::optional<std::string> text) { state_->status_override = std::move(text); }

// Changes the text and the bar but not the screen, which begin_update_check() has already switched
// to progress. A fraction outside the range is held to it, so 1.2 shows as a full bar.
void FrontApp::show_update_progress(float fraction) {
    state_->status_key = "update_downloading";
    state_->progress = std::clamp(fraction, 0.0f, 1.0f);
}

void FrontApp::set_release_ready(bool ready) { state_->release_ready = ready; }

// Clearing release_ready makes a further press of Restart do nothing until the shell calls
// set_release_ready(true) again.
void FrontApp::show_restart() {
    State& s = *state_;
    s.release_ready = false;
    s.show_progress("update_downloading", 1.0f, false);
}

// If the check began at a stop for an outdated game, begin_update_check() saved that key, and the
// player goes back to that message. From elsewhere the check ends on the progress screen with
// "update_failed".
void FrontApp::player_update_found_nothing() {
    State& s = *state_;
    if (s.saved_screen && s.saved_status.key == "game_outdated") return s.end_update_check(std::nullopt);
    end_player_update("update_failed");
}

// Unlike State::end_update_check(), this drops the saved screen instead of returning to it, so the
// message given by the key stays in view. Both check flags are cleared, so a new check can be
// asked for.
void FrontApp::end_player_update(std::string key) {
    State& s = *state_;
    s.saved_screen.reset();
    s.saved_status = {};
    s.update_check_requested = false;
    s.update_check_running = false;
    s.show_progress(std::move(key), 0, false);
}

std::optional<bool> FrontApp::windowed() const { return state_->windowed; }
// The Windowed action flips this value just when one is present, so the shell has to report the
// mode before the control can do anything.
void FrontApp::set_windowed(bool windowed) { state_->windowed = windowed; }

// The size must be in the same units as pointer positions, since State::handle() divides those by
// it.
void FrontApp::set_view_size(float width, float height) { state_->window = {width, height}; }
void FrontApp::set_reduce_motion(bool on) { state_->reduce_motion = on; }
void FrontApp::set_dark_appearance(bool dark) { state_->dark_appearance = dark; }

Requests FrontApp::handle_device(const DeviceInput& input) {
    state_->handle_device(input);
    return state_->take_requests();
}

Requests FrontApp::handle(const FrontEvent& event) {
    state_->handle(event);
    return state_->take_requests();
}

Requests FrontApp::update(float dt) {
    State& s = *state_;
    // Taken before the step so that a change made inside s.update() can be seen afterwards.
    const Screen screen = s.screen;
    const Step step = s.step;
    s.update(dt);
    // An answer that moved to another screen or step may leave the focus
    // out of view.
    if (s.screen != screen || s.step != step) s.reveal_focus();
    return s.take_requests();
}

void FrontApp::complete_authorization(std::uint64_t request_id, native::Result answer) {
    state_->complete_authorization(request_id, std::move(answer));
}

void FrontApp::complete_text(std::uint64_t request_id, std::optional<std::string> text) {
    state_->complete_text(request_id, std::move(text));
}

// Both parts must hold: a sheet is open and the id is that of the latest request. An id left over
// from an earlier sheet gives false.
bool FrontApp::waits_for_sheet(std::uint64_t request_id) const {
    return state_->native_state == NativeState::Sheet && state_->native_request_id == request_id;
}

void FrontApp::set_field_text(std::uint8_t field, std::string_view text) {
    // Refused whole when too long or holding a control character.
    if (!acceptable_field_text(field, text)) return;
    TextField& f = state_->fields[field];
    f.text = std::string(text);
    // The cursor is a byte offset, so the size of the text puts it after the last character.
    f.cursor = f.text.size();
    f.all_selected = false;
}

// The reference points into State and shows later edits of the field. A field number past the end
// yields a static empty string, so the reference stays valid after the call.
const std::string& FrontApp::field_text(std::uint8_t field) const {
    static const std::string kNone;
    return field < state_->fields.size() ? state_->fields[field].text : kNone;
}

std::optional<FieldRect> FrontApp::text_field_rect() const { return state_->text_field_rect(); }

// The shell's answer to the UploadLocalMesh request from drain_local_events(). local_tile_loaded
// marks that an answer is awaited; it is used up here, so a second answer, or one that arrives
// after back() cleared the flag, is ignored.
void FrontApp::local_mesh_uploaded(bool ok) {
    State& s = *state_;
    if (!s.local_tile_loaded) return;
    s.local_tile_loaded = false;
    if (!ok) {
        s.status_final = true;
        s.status_key = "loading_failed";
        return;
    }
    s.progress = 1.0f;
    // The screen does not change yet: did_present_frame() moves to the local scene once a frame
    // has been presented after this point.
    s.local_tile_uploaded = true;
    if (s.trace_loading) s.trace_line("quillmarn_loading event=gpu_upload_acknowledged progress=1.000");
}

qm_render::front::FrontFrame FrontApp::frame() {
    qm_render::front::FrontFrame f = state_->lay_out().frame;
    // An update check covers the settings screen with its own progress, so the preview is left out
    // for as long as it runs.
    if (state_->screen == Screen::Settings && !state_->update_check_in_progress()) {
        f.hud_preview = layout::hud_preview(*state_);
    }
    return f;
}

FrameScreen FrontApp::frame_screen() const {
    switch (state_->screen) {
        case Screen::Home: return FrameScreen::Title;
        case Screen::SignIn: return FrameScreen::SignIn;
        case Screen::Progress: return FrameScreen::Loading;
        case Screen::Settings: return state_->in_world_settings ? FrameScreen::Overlay : FrameScreen::Settings;
        case Screen::LocalScene: return FrameScreen::LocalScene;
    }
    return FrameScreen::Title;
}

float FrontApp::progress() const { return state_->progress; }

Requests FrontApp::did_present_frame() {
    state_->did_present_frame();
    return state_->take_requests();
}

// Counts over-budget frames in a row; one frame within budget starts the count again, so 119 slow
// frames and a quick one change nothing. The 120th in a row turns single_pass on, and nothing here
// turns it off again.
void FrontApp::note_frame_cost(bool over_budget) {
    State& s = *state_;
    if (!over_budget) {
        s.slow_frames = 0;
        return;
    }
    // The count stops at its largest value instead of wrapping round to zero.
    if (s.slow_frames < UINT32_MAX) ++s.slow_frames;
    if (s.slow_frames >= 120) s.single_pass = true;
}

float FrontApp::cursor_scale() const { return state_->settings.hud_scale; }

void FrontApp::world_starting() {
    state_->world_waiting = true;
    state_->show_progress("world_connecting", 0, false);
}

Requests FrontApp::world_ended(std::string_view reason_key) {
    state_->world_ended(reason_key);
    return state_->take_requests();
}

// ---- The record's small rules ----

bool RateLimit::runs(Instant now) const { return left(now) > 0; }

// Elapsed time is cut to whole seconds, so the rest is rounded up: with a wait of 30 s, 10.9 s
// elapsed counts as 10 and leaves 20. A clock before the start gives the full wait, which also
// keeps a negative count out of the unsigned cast. The last test stops the subtraction from
// wrapping below zero.
std::uint64_t RateLimit::left(Instant now) const {
    if (now < since) return wait_seconds;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    const auto whole = static_cast<std::uint64_t>(elapsed);
    return whole >= wait_seconds ? 0 : wait_seconds - whole;
}

// Tells whether a recorded limit belongs to a code sent by mail or text. It does not look at the
// clock; whether the limit still runs is for RateLimit to say.
bool State::code_limited() const {
    using qm_proto::sign_in_value::kEmailCode;
    using qm_proto::sign_in_value::kTextCode;
    return rate_limit && requested_method && (*requested_method == kEmailCode || *requested_method == kTextCode);
}

// Handing over a CheckForUpdate ends the "requested" stage, while update_check_running stays set
// until the check ends. The outbox is left empty, so a request is delivered once.
Requests State::take_requests() {
    for (const Request& r : outbox) {
        if (std::holds_alternative<CheckForUpdate>(r)) update_check_requested = false;
    }
    return std::exchange(outbox, {});
}

void State::trace_line(std::string_view line) const {
    if (trace) trace(line);
}

}  // namespace qm_client::front
