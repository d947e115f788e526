// The front phase: its window, input, pacing, traces and watchdogs.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <sstream>

#include "qm_client/desktop/game.hpp"
#include "qm_client/front/planet.hpp"
#include "qm_client/startup/config.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::desktop {
namespace {

using qm_proto::settings::Control;
using qm_render::window::Event;
using qm_render::window::Key;
using EventKind = qm_render::window::Event::Kind;

const char* yes_no(bool value) { return value ? "true" : "false"; }

// Three-way text for a state the window system may not know: an empty value prints as "None",
// which keeps unknown apart from false.
std::string maybe(std::optional<bool> value) {
    if (!value) return "None";
    return *value ? "Some(true)" : "Some(false)";
}

// Stream formatting drops trailing zeros: 2.0 prints as "2" and 1.5 as "1.5", where std::to_string
// would give "1.500000".
std::string number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Either key counts, so the same shortcuts work with Control and with Command.
bool has_control(std::uint32_t modifiers) {
    return (modifiers & (qm_render::window::kControl | qm_render::window::kCommand)) != 0;
}

}  // namespace

// The first matching option wins. An explicit frame count beats a measurement, which runs 100
// frames beyond those asked for (200 gives 300), and a plain capture stops at 60. An empty result
// means no frame count ends the run; end_of_run_check then looks at the capture instead.
std::optional<std::uint64_t> frame_limit(const startup::Options& options) {
    if (options.exit_after_frames_given) return options.exit_after_frames;
    if (options.measure_frames) return *options.measure_frames + 100;
    if (options.capture && !options.capture_on) return 60;
    return std::nullopt;
}

bool only_waits(front::FrameScreen screen) { return screen == front::FrameScreen::Loading; }

// When neither still flag is set the frame moves. If either is set, only a changed progress counts
// as movement, and a first frame with nothing to compare against counts as moved.
bool frame_moves(const qm_render::front::FrontFrame& frame, std::optional<float> previous) {
    if (!frame.still && !frame.backdrop_still) return true;
    // Compared as stored: a NaN progress stays as it was.
    return !previous || std::bit_cast<std::uint32_t>(*previous) != std::bit_cast<std::uint32_t>(frame.progress);
}

// A still waiting screen rests for kWaitingRest, counted from the end of the frame. Other frames
// are spaced from start to start, so drawing time is part of the period: were the period 16 ms, a
// 5 ms frame would leave 11 ms to wait. A 20 ms frame makes the next one due at once, and the lost
// time is not caught up.
Instant next_frame_due(front::FrameScreen screen, bool moving, Instant started, Instant ended) {
    if (only_waits(screen) && !moving) return ended + kWaitingRest;
    return std::max(started + kFramePeriod, ended);
}

// Exactly 64 lowercase hexadecimal digits; uppercase A to F is refused, as is an empty string.
bool is_device_token(std::string_view token) {
    if (token.size() != 64) return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Translates a pressed key into a front-end control, or nothing if the key has no control of its
// own. Typed characters and space give nothing here, because their text arrives as a separate text
// event in window_event.
std::optional<front::DeviceInput> key_input(const Event& key, std::uint32_t modifiers, float page_height) {
    const bool control = has_control(modifiers);
    const bool shift = (modifiers & qm_render::window::kShift) != 0;
    front::DeviceInput input;
    switch (key.key) {
        case Key::enter: input.control = Control::kKeyboardEnter; return input;
        case Key::tab: input.control = shift ? Control::kKeyboardShiftTab : Control::kKeyboardTab; return input;
        case Key::up: input.control = Control::kKeyboardUp; return input;
        case Key::down: input.control = Control::kKeyboardDown; return input;
        case Key::left: input.control = Control::kKeyboardLeft; return input;
        case Key::right: input.control = Control::kKeyboardRight; return input;
        case Key::home: input.control = Control::kKeyboardHome; return input;
        case Key::end: input.control = Control::kKeyboardEnd; return input;
        case Key::page_up:
            input.control = Control::kKeyboardPageUp;
            // Half a page in pixels, negative for up: a height of 800 gives -400. The sign agrees
            // with the wheel, where downwards is positive.
            input.value = -0.5f * page_height;
            return input;
        case Key::page_down:
            input.control = Control::kKeyboardPageDown;
            input.value = 0.5f * page_height;
            return input;
        case Key::backspace: input.control = Control::kKeyboardBackspace; return input;
        case Key::delete_key: input.control = Control::kKeyboardDelete; return input;
        case Key::escape: input.control = Control::kKeyboardEscape; return input;
        case Key::character:
            // Both letter cases are accepted, so a held Shift does not defeat the shortcut.
            if (control && (key.character == U'a' || key.character == U'A')) {
                input.control = Control::kKeyboardSelectAll;
                return input;
            }
            return std::nullopt;
        case Key::space:
        case Key::other: return std::nullopt;
    }
    return std::nullopt;
}

// Matches by scancode, on presses only. F11 works everywhere but needs all four modifiers
// released; the F key needs Control alone and is left to the world while the player is in it.
bool is_window_mode_shortcut(const Event& event, std::uint32_t modifiers, bool in_world) {
    using namespace qm_render::window;
    constexpr std::uint32_t kMask = kShift | kControl | kOption | kCommand;
    if (event.kind != EventKind::key || !event.pressed) return false;
    // Modifier bits outside the mask are ignored, while a further one inside it breaks the match:
    // Control with Shift and F is not the shortcut.
    const std::uint32_t held = modifiers & kMask;
    if (event.scancode == kScancodeF11) return held == 0;
    return event.scancode == kScancodeF && held == kControl && !in_world;
}

Desktop::Desktop(Init init)
    : options(std::move(init.options)),
      front(std::move(init.front)),
      controllers(init.controllers),
      kept_device_token(std::move(init.kept_device_token)),
      window_settings(std::move(init.window_settings)),
      stick_repeat(Instant{}),
      wall_clock_limit(init.wall_clock_limit),
      applied_windowed(init.windowed),
      now(init.now ? std::move(init.now) : std::function<Instant()>(&Clock::now)),
      outputs(init.outputs) {
    update_setup = std::move(init.update);
    // The startup check is taken out of the setup and leaves it empty, so it has a single owner
    // from here on.
    update_events = std::exchange(update_setup.startup_check, std::nullopt);
    // One reading of the clock, taken through the replaceable now, starts all the timers, so they
    // agree with each other.
    const Instant start = now();
    previous_frame = deadline = measurement_start = last_completed = start;
    stick_repeat = StickGate(start);
    // Setting this switches the heartbeat on: about_to_wait prints none while it is empty.
    if (init.tracing) last_heartbeat = start;
}

// Takes the window as an argument because resumed calls this before the window member is set.
void Desktop::settle_fullscreen(qm_render::window::Window& w) {
    if (!w.settle_fullscreen(now())) return;
    // The flag is set before the stream is tested, so the notice is given at most once, and a
    // refusal without a stream also uses it up.
    if (std::exchange(fullscreen_refusal_told, true) || outputs.diagnostics == nullptr) return;
    const auto [width, height] = w.pixel_size();
    *outputs.diagnostics << "quillmarn could not go fullscreen: the window manager refused it; the game goes on in a "
                         << width << " x " << height << " window (F11 switches)\n";
    outputs.diagnostics->flush();
}

// Does not ask whether tracing is on; callers do that first, which also spares them building the
// line. The flush gets each line out even if the process dies right after.
void Desktop::trace(const std::string& line) const {
    if (outputs.diagnostics == nullptr) return;
    *outputs.diagnostics << line << '\n';
    outputs.diagnostics->flush();
}

// Only asks the loop to end. Callers must still return themselves, or they go on working after the
// failure.
void Desktop::store_failure(LoopControl& control, std::string text) {
    failure = std::move(text);
    control.exit();
}

// Answers the window cannot give count as shown: an unknown minimized state is taken as false and
// an unknown visibility as true. With no window yet, the flags alone decide.
bool Desktop::hidden() const {
    const bool minimized = window && window->minimized().value_or(false);
    // An unmapped window is not shown, whatever else was last heard of it.
    const bool unmapped = window && !window->visible().value_or(true);
    return minimized || unmapped || occluded || zero_sized || suspended;
}

// Asks for a frame ahead of the deadline. The pending flag keeps it to one outstanding request,
// and makes pacing draw even though the deadline has not come.
void Desktop::redraw_soon() {
    if (!window || hidden() || pending) return;
    window->request_redraw();
    pending = true;
}

std::string Desktop::surface_status() const {
    return renderer ? renderer->timing().surface_status : std::string("uninitialized");
}

// Sorts the front end's requests by type. Device changes, native requests, the world entry, the
// mesh and quitting are only stored here for a later step, while update and restart requests act
// at once. The chain has no final else, so a new request type compiles and does nothing until it
// gets a branch. The list is taken by value so that payloads can be moved out.
void Desktop::carry_out(front::Requests requests) {
    for (front::Request& request : requests) {
        std::visit(
            [this](auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, front::StoreDeviceToken> || std::is_same_v<R, front::ForgetDeviceToken>) {
                    device_changes.emplace_back(std::move(r));
                } else if constexpr (std::is_same_v<R, front::SheetRequest> ||
                                     std::is_same_v<R, front::TextEntryRequest>) {
                    native_requests.emplace_back(std::move(r));
                } else if constexpr (std::is_same_v<R, front::EnterWorld>) {
                    // A single slot: a second entry before the first is picked up replaces it. The
                    // mesh below works the same way.
                    pending_world = std::move(r.entry);
                } else if constexpr (std::is_same_v<R, front::Quit>) {
                    // Only noted here; pacing takes the flag after its drawing step and ends the
                    // loop.
                    quit_requested = true;
                } else if constexpr (std::is_same_v<R, front::CheckForUpdate> ||
                                     std::is_same_v<R, front::UpdateNow>) {
                    start_player_update();
                } else if constexpr (std::is_same_v<R, front::RestartForRelease>) {
                    confirm_restart();
                } else if constexpr (std::is_same_v<R, front::UploadLocalMesh>) {
                    pending_mesh = std::move(r.mesh);
                }
            },
            request);
    }
}

// Common path for inputs that do not come from key_input: wraps the control and value, and carries
// out whatever the front end asks for in reply.
void Desktop::send(Control control, decltype(front::DeviceInput::value) value) {
    front::DeviceInput input;
    input.control = control;
    input.value = std::move(value);
    carry_out(front.handle_device(input));
}

// Can run more than once. With a window in place it only clears the suspension and makes a frame
// due; otherwise it opens the window and builds the renderer. Both go into locals first and reach
// the members together at the end, so a failure on the way leaves neither set.
void Desktop::resumed(LoopControl& control) {
    if (tracing()) {
        trace("quillmarn_desktop event=resumed pid=" + std::to_string(::getpid()) +
              " existing_window=" + yes_no(window != nullptr));
    }
    suspended = false;
    // A redraw asked for before the suspension may not be served any more, so it is forgotten and
    // a new one can be requested at once.
    pending = false;
    deadline = now();
    if (window) return;

    qm_render::window::WindowOptions attributes;
    attributes.title = strings::text("title");
    attributes.width = options.width;
    attributes.height = options.height;
    attributes.min_width = 640;
    attributes.min_height = 480;
    attributes.fullscreen = !applied_windowed;
    auto opened = qm_render::window::Window::open(attributes);
    if (!opened) return store_failure(control, opened.error());
    auto made = std::make_shared<qm_render::window::Window>(std::move(*opened));
    made->allow_composition();
    // Without a window manager that carries fullscreen out, the window is a
    // window from the start: its renderer is made at the size it has.
    settle_fullscreen(*made);

    const auto [width, height] = made->pixel_size();
    if (tracing()) {
        const auto position = made->position();
        trace("quillmarn_desktop event=window_created pid=" + std::to_string(::getpid()) + " window=WindowId(" +
              std::to_string(made->id()) + ") width=" + std::to_string(width) + " height=" + std::to_string(height) +
              " scale=" + number(made->scale_factor()) + " visible=" + maybe(made->visible()) +
              " focused=" + yes_no(made->focused()) + " minimized=" + maybe(made->minimized()) + " position=" +
              (position ? "(" + std::to_string(position->first) + ", " + std::to_string(position->second) + ")"
                        : std::string("None")));
    }
    // A side of zero is raised to 1, so the front end is not given an empty view.
    front.set_view_size(static_cast<float>(std::max(width, 1u)), static_cast<float>(std::max(height, 1u)));

    auto created = qm_render::front::gpu::FrontRenderer::for_window(*made);
    if (!created) return store_failure(control, created.error());
    front::load_planet(*created, startup::packs_cache_folder(options.packs));
    if (options.no_auto_fallback) created->set_fallback_allowed(false);

    // Moving the shared pointer leaves the window object at its address, the one the renderer was
    // made with.
    window = std::move(made);
    renderer.emplace(std::move(*created));
    // The clocks restart here, so the time spent opening the window and making the renderer is
    // charged neither to the first frame nor to the measurement's limits.
    const Instant t = now();
    previous_frame = t;
    if (wall_clock_limit) measurement_start = last_completed = t;
}

// Works in three stages: note state and trace counters, offer the event to the code field, then
// act on it. The first stage comes before the field's early return, so button, cursor and counter
// state stay current even for events the field takes.
void Desktop::window_event(LoopControl& control, const Event& event) {
    switch (event.kind) {
        case EventKind::cursor_moved: cursor_inside = true; break;
        case EventKind::cursor_left: cursor_inside = false; break;
        case EventKind::mouse_button:
            // Button 1 is the left one.
            if (event.button == 1) left_button_down = event.pressed;
            if (event.pressed && tracing()) ++pointer_presses;
            break;
        case EventKind::focused:
            // The release may go to another window once focus is lost, so the button is taken as
            // up.
            if (!event.on) left_button_down = false;
            if (tracing()) trace(std::string("quillmarn_desktop event=focus focused=") + yes_no(event.on));
            break;
        case EventKind::resized:
            if (tracing()) {
                trace("quillmarn_desktop event=resize width=" + std::to_string(event.width) +
                      " height=" + std::to_string(event.height));
            }
            break;
        case EventKind::occluded:
            if (tracing()) trace(std::string("quillmarn_desktop event=occlusion occluded=") + yes_no(event.on));
            break;
        case EventKind::key:
            if (event.pressed && tracing()) ++keyboard_events;
            break;
        case EventKind::text:
            // Must be read here, since the commit clears composing further down.
            if (composing && tracing()) ++ime_commits;
            break;
        case EventKind::redraw_requested:
            if (tracing()) ++redraw_events;
            break;
        default: break;
    }

    // While the code field is shown, its keys and text are its own (it also
    // hears the window losing focus, which lets go of its held keys). What it
    // made of them reaches the front end at once, so that a later event of
    // the same batch finds the field's text already in place.
    if (native::code_field::feed(event)) return code_field_events();

    // A screen drawn seldom answers the player's keys and clicks at once.
    if (only_waits(front.frame_screen())) {
        switch (event.kind) {
            case EventKind::key:
            case EventKind::text:
            case EventKind::mouse_button:
            case EventKind::mouse_wheel: redraw_soon(); break;
            default: break;
        }
    }

    switch (event.kind) {
        case EventKind::resized:
            // One zero side is enough to stop drawing through hidden(). The front end and renderer
            // then keep their last size until a usable one arrives.
            zero_sized = event.width == 0 || event.height == 0;
            pending = false;
            // Makes a frame due at once, so the next about_to_wait requests a redraw without
            // sitting out the old deadline.
            deadline = now();
            if (!zero_sized) {
                front.set_view_size(static_cast<float>(event.width), static_cast<float>(event.height));
                if (renderer) (void)renderer->resize(event.width, event.height);
            }
            return;
        case EventKind::close_requested: return control.exit();
        case EventKind::focused:
            // Gaining focus while reported visible ends an occlusion without waiting for its own
            // event. Unlike in hidden(), an unknown visibility counts as not visible here.
            if (event.on && window && window->visible().value_or(false) && occluded) {
                occluded = false;
                pending = false;
                deadline = now();
            }
            return;
        case EventKind::key:
            if (event.pressed) {
                // Page keys scroll by the window's real pixel height; the configured height stands
                // in only while there is no window.
                const float height = window ? static_cast<float>(window->pixel_size().second)
                                            : static_cast<float>(options.height);
                if (auto input = key_input(event, modifiers, height)) carry_out(front.handle_device(*input));
            }
            return;
        // An empty preedit closes the composition, so the next text is treated as ordinary typing.
        case EventKind::preedit: composing = !event.text.empty(); return;
        case EventKind::text:
            // A text event is a composition's commit while one is open, and
            // otherwise the text of a typed key, which Control or Command
            // turn into a shortcut.
            if (composing) {
                // A commit is delivered even with Control held; the modifier test applies only to
                // typed text.
                composing = false;
            } else if (has_control(modifiers)) {
                // Without this, Control and A would both select all and type a letter.
                return;
            }
            if (!event.text.empty()) send(Control::kKeyboardText, event.text);
            return;
        case EventKind::cursor_moved:
            send(Control::kPointerMove, front::DeviceInput::Point{event.x, event.y});
            // Many moves between two frames still cost one request, because redraw_soon does
            // nothing while one is pending.
            redraw_soon();
            return;
        case EventKind::mouse_wheel:
            // Wheels scroll by lines here, 36 pixels each, downwards positive.
            send(Control::kPointerScroll, event.dy * -36.0f);
            return;
        case EventKind::mouse_button:
            // Only the press activates; the release matters just for left_button_down above.
            if (event.button == 1 && event.pressed) send(Control::kPointerActivate);
            return;
        case EventKind::occluded:
            occluded = event.on;
            // A request made before the change may go unserved, so it is dropped and a frame is
            // made due for when the window can be seen again.
            pending = false;
            deadline = now();
            return;
        case EventKind::redraw_requested: return pacing(control);
        default: return;
    }
}

// Serves a redraw request. It draws if we asked for the frame or one is due, so a redraw event
// arriving early and unasked is passed over. Quitting and the end of the run are checked whether
// or not anything was drawn.
void Desktop::pacing(LoopControl& control) {
    const Instant t = now();
    if (hidden()) {
        pending = false;
    } else if (pending || t >= deadline) {
        if (tracing()) ++draw_attempts;
        auto drawn = front_frame();
        const Instant after = now();
        if (!drawn) {
            // Failure is told apart from a frame that was merely not drawn: an error ends the
            // loop, while a false result falls to the last branch and tries again.
            store_failure(control, drawn.error().message());
        } else if (*drawn) {
            // Paced from the time before drawing, with the end time as the lower bound; see
            // next_frame_due.
            deadline = next_frame_due(front.frame_screen(), frame_moved, t, after);
            pending = false;
        } else {
            // Nothing was drawn, so the retry waits kHiddenWait instead of spinning at the frame
            // rate.
            deadline = after + kHiddenWait;
            pending = false;
        }
    }
    if (std::exchange(quit_requested, false)) control.exit();
    end_of_run_check(control);
}

// A frame limit takes over completely: while there is one, a finished capture does not end the
// run. The comparison is with at least, so overshooting the limit still stops it.
void Desktop::end_of_run_check(LoopControl& control) {
    if (const auto limit = frame_limit(options)) {
        if (surface_submissions >= *limit) {
            report_window_timing();
            control.exit();
        }
        return;
    }
    if (options.capture_on && captured) {
        report_window_timing();
        control.exit();
    }
}

// Runs before the loop sleeps: it updates the cursor, prints the heartbeat, checks the watchdogs,
// requests a due redraw and sets the next wake-up. The watchdogs come before the redraw so that a
// stalled run ends without asking for another frame.
void Desktop::about_to_wait(LoopControl& control) {
    if (window) pointer::apply_cursor(cursor_cache, *window, cursor_inside);
    const Instant t = now();

    // At least a second lies between lines. The next is counted from the one printed, so after a
    // long sleep one line appears, not a burst.
    if (last_heartbeat && t - *last_heartbeat >= std::chrono::seconds(1)) {
        const bool focused = window && window->focused();
        const std::optional<bool> visible = window ? window->visible() : std::nullopt;
        const std::optional<bool> minimized = window ? window->minimized() : std::nullopt;
        trace("quillmarn_desktop event=heartbeat pid=" + std::to_string(::getpid()) +
              " screen=" + std::string(front::name(front.frame_screen())) + " focused=" + yes_no(focused) +
              " visible=" + maybe(visible) + " minimized=" + maybe(minimized) + " occluded=" + yes_no(occluded) +
              " suspended=" + yes_no(suspended) + " zero_sized=" + yes_no(zero_sized) + " pending=" + yes_no(pending) +
              " keyboard_events=" + std::to_string(keyboard_events) + " ime_commits=" + std::to_string(ime_commits) +
              " pointer_presses=" + std::to_string(pointer_presses) + " redraw_events=" +
              std::to_string(redraw_events) + " draw_attempts=" + std::to_string(draw_attempts) +
              " surface_submissions=" + std::to_string(surface_submissions) + " surface_status=" + surface_status());
        last_heartbeat = t;
    }

    // Both watchdogs exist only with a limit. With a limit of 120 seconds, 30 seconds without a
    // completed frame ends the run early; with one of 10, the stall limit shrinks to 10 as well.
    if (wall_clock_limit) {
        std::optional<std::string> watchdog;
        if (t - measurement_start >= *wall_clock_limit) {
            watchdog = "measurement exceeded its wall-clock limit";
        } else if (t - last_completed >= std::min<Clock::duration>(*wall_clock_limit, std::chrono::seconds(30))) {
            watchdog = "measurement stalled without a completed frame for 30 seconds";
        }
        if (watchdog) {
            // The timings gathered so far are written before the failure is stored, so a broken
            // measurement still leaves its numbers.
            report_window_timing();
            store_failure(control, *watchdog + "; presented_frames=" + std::to_string(surface_submissions) +
                                       " surface_status=" + surface_status() + " occluded=" + yes_no(occluded) +
                                       " zero_sized=" + yes_no(zero_sized));
            return;
        }
    }

    // A request that was never served by its deadline is taken as lost.
    if (pending && t >= deadline) pending = false;
    if (window && !hidden() && !pending && t >= deadline) {
        window->request_redraw();
        pending = true;
        // While the request is pending, the deadline serves as its time limit: if it passes
        // unserved, the check above clears the flag and a new request goes out in the same pass.
        deadline = t + kFramePeriod;
    }
    if (hidden()) {
        // hidden() asks the window for its state anew, so waking at this interval notices a change
        // that came without an event.
        control.wait_until(t + kHiddenWait);
    } else if (deadline <= t) {
        // Reached when there is no window to ask for a redraw. Waiting until a deadline already
        // past would make the loop spin.
        control.wait_until(t + kFramePeriod);
    } else {
        control.wait_until(deadline);
    }
}

// Does nothing unless a measurement was asked for and there are both a renderer and a report
// stream, so callers need not check first.
void Desktop::report_window_timing() {
    if (!options.measure_frames || !renderer || outputs.report == nullptr) return;
    const auto timing = renderer->timing();
    std::ostream& out = *outputs.report;
    out << "execution=window front_frames=" << surface_submissions << " adapter=" << timing.adapter
        << " single_pass=" << yes_no(timing.single_pass) << " automatic_fallback=" << yes_no(timing.automatic_fallback)
        << " surface_status=" << timing.surface_status << '\n';
    print_all_series(out, series);
}

}  // namespace qm_client::desktop
