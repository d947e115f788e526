// One front frame: feed the front end, let it build its drawing list, choose
// the cursor, draw, and keep the counters, series, fallback and capture of a
// presented frame.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>

#include "qm_client/desktop/game.hpp"
#include "qm_client/native.hpp"

namespace qm_client::desktop {
namespace {

using qm_proto::settings::Control;
using qm_render::window::ControllerEvent;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::optional<Control> button_input(ControllerEvent::Button button) {
    switch (button) {
        case ControllerEvent::Button::south: return Control::kGamepadConfirm;
        case ControllerEvent::Button::east: return Control::kGamepadBack;
        case ControllerEvent::Button::dpad_up: return Control::kGamepadDpadUp;
        case ControllerEvent::Button::dpad_right: return Control::kGamepadDpadRight;
        case ControllerEvent::Button::dpad_down: return Control::kGamepadDpadDown;
        case ControllerEvent::Button::dpad_left: return Control::kGamepadDpadLeft;
        default: return std::nullopt;
    }
}

bool is_stick(ControllerEvent::Axis axis) { return axis != ControllerEvent::Axis::other; }

}  // namespace

// Takes the larger of the CPU and GPU sides, not their sum: 4 ms of client work plus 3 ms of
// renderer CPU against 9 ms of GPU gives 9. A missing GPU time counts as 0, so the CPU side then
// decides alone.
double front_frame_cost(double client_cpu, const qm_render::front::gpu::FrontTiming& timing) {
    // The wait for an image and the present keep the display's pace; they
    // are no cost of the frame.
    return std::max(client_cpu + timing.cpu_frame_ms, timing.gpu_frame_ms.value_or(0.0));
}

// Only a value that passes moves last_, so a stick held over gives one input per kStickRepeat, and
// refused values do not push the next one back. The negated comparison also turns away a NaN,
// which would slip through a plain "<=" test.
bool StickGate::pass(Instant now, float value) {
    if (!(std::abs(value) > kStickThreshold)) return false;
    if (now - last_ < kStickRepeat) return false;
    last_ = now;
    return true;
}

// Buttons skip the gate and count on the press alone. All axes share the one gate, so a lean on
// left_x just after one on left_y gives nothing until the interval has run out.
std::optional<Control> controller_input(const ControllerEvent& event, StickGate& gate, Instant now) {
    if (event.kind == ControllerEvent::Kind::button) {
        if (!event.pressed) return std::nullopt;
        return button_input(event.button);
    }
    // Any stick that leans far enough restarts the repeat interval, whether
    // or not its axis gives the front end an input.
    if (!is_stick(event.axis) || !gate.pass(now, event.value)) return std::nullopt;
    // Positive y is up and positive x is right; the gate has already refused 0, so the two-way
    // choice needs no neutral case.
    if (event.axis == ControllerEvent::Axis::left_y) return event.value > 0 ? Control::kGamepadUp : Control::kGamepadDown;
    if (event.axis == ControllerEvent::Axis::left_x) return event.value < 0 ? Control::kGamepadLeft : Control::kGamepadRight;
    return std::nullopt;
}

void report_controller_failures(qm_render::window::EventLoop& loop, std::ostream* out) {
    while (auto reason = loop.take_controller_failure()) {
        // The queue is emptied even with nowhere to write, so old failures do not wait for a later
        // call.
        if (out == nullptr) continue;
        *out << "Gamepad unavailable: " << *reason << '\n';
        out->flush();
    }
}

void Desktop::controller_input() {
    if (controllers == nullptr) return;
    report_controller_failures(*controllers, outputs.diagnostics);
    while (auto event = controllers->take_controller_event()) {
        // The namespace is spelled out because the member function of the same name hides the free
        // one here.
        if (const auto control = desktop::controller_input(*event, stick_repeat, now())) send(*control);
    }
}

// Works in three steps: pass on the answers that have come in, look after the one open sheet, then
// start queued requests until a sheet stays open. Taking answers first lets a sheet answered since
// the last frame make room for the next in the same call.
void Desktop::sheet_answers() {
    while (auto answer = native::apple::take_answer()) {
        front.complete_authorization(answer->first, std::move(answer->second));
        // Each answer reaches the front end, but only the one whose id matches frees the slot; a
        // late answer for another sheet leaves the open one in place.
        if (pending_sheet == answer->first) pending_sheet.reset();
    }
    if (pending_sheet) {
        // A shown sheet holds the queue back until it is answered or given up.
        if (front.waits_for_sheet(*pending_sheet)) return;
        qm_native_auth_cancel(*pending_sheet);
        pending_sheet.reset();
    }
    while (!native_requests.empty()) {
        NativeRequest request = std::move(native_requests.front());
        native_requests.pop_front();
        if (auto* sheet = std::get_if<front::SheetRequest>(&request)) {
            // The slot is taken before the start. If the start fails, the front end gets the
            // failure as its answer, the slot is cleared and the loop goes on to the next request.
            pending_sheet = sheet->id;
            if (const auto failure = native::apple::start(sheet->id, sheet->challenge)) {
                front.complete_authorization(sheet->id, *failure);
                pending_sheet.reset();
            }
            // One sheet at a time: what is queued behind it waits.
            if (pending_sheet) return;
        } else {
            // A text request is answered at once with no text. std::get throws for any other
            // alternative, so a new kind of request needs its own branch before this one.
            front.complete_text(std::get<front::TextEntryRequest>(request).id, std::nullopt);
        }
    }
}

// Events are handled in the order they were taken, so text typed before a submit is in field 2
// when the submit reaches the front end. Requests that come out of handling one event are carried
// out before the next is taken.
void Desktop::code_field_events() {
    using Kind = native::code_field::CodeEvent::Kind;
    using E = front::FrontEvent;
    while (auto event = native::code_field::take_event()) {
        switch (event->kind) {
            case Kind::Changed: front.set_field_text(2, event->text); break;
            case Kind::Submit: carry_out(front.handle(E{E::Submit{}})); break;
            case Kind::Next: carry_out(front.handle(E{E::FocusCycle{true}})); break;
            case Kind::Previous: carry_out(front.handle(E{E::FocusCycle{false}})); break;
            case Kind::Back: carry_out(front.handle(E{E::Back{}})); break;
        }
    }
}

// Brings the native field in line with the front end once a frame. It is wanted only while the
// window has focus and the focused field is number 2; otherwise a field still up is hidden once
// and forgotten.
void Desktop::place_code_field() {
    std::optional<front::FieldRect> focused;
    if (window && window->focused()) focused = front.text_field_rect();
    const bool wanted = focused && focused->field == 2;
    if (!wanted) {
        if (code_field) {
            qm_native_code_field_hide();
            code_field.reset();
        }
        return;
    }
    const double scale = window->scale_factor();
    CodeField next;
    // The front end's rectangle is in pixels and the native field takes unscaled units: at scale 2
    // an edge at 300 becomes 150. front_frame multiplies by the same scale to get the pixels back.
    for (std::size_t i = 0; i < 4; ++i) next.rect[i] = focused->rect[i] / scale;
    next.text = front.field_text(2);
    // An unchanged place and text make no native call, so the field is not shown anew on each
    // frame.
    if (code_field && code_field->rect == next.rect && code_field->text == next.text) return;
    // A text with a NUL cannot cross the C interface: remembered, not shown.
    if (std::memchr(next.text.data(), '\0', next.text.size()) == nullptr) {
        qm_native_code_field_show(next.rect[0], next.rect[1], next.rect[2], next.rect[3], next.text.c_str(),
                                  native::code_field::on_event);
    }
    code_field = std::move(next);
}

// Returns true only when a frame was presented, false when there was none to present, and an error
// when drawing or the capture failed. Input, update, sheets and the code field come before the
// drawing list is built, so the list shows their effects.
Result<bool> Desktop::front_frame() {
    const Instant t0 = now();
    const Instant previous = std::exchange(previous_frame, t0);
    // A clock reading earlier than the last one gives a step of 0 instead of a negative one.
    const float dt = t0 >= previous ? std::chrono::duration<float>(t0 - previous).count() : 0.0f;

    drain_update_events();
    if (relaunching()) return false;

    controller_input();
    front.set_reduce_motion(qm_native_reduce_motion() != 0);
    // This system does not say whether it is light or dark; unknown is dark.
    if (window) front.set_dark_appearance(window->light_appearance() != std::optional<bool>(true));
    carry_out(front.update(dt));
    sheet_answers();
    code_field_events();
    place_code_field();
    // Without a renderer the front end still gets its input and time; only the drawing is left
    // out.
    if (!renderer) return false;

    const Instant t1 = now();
    if (pending_mesh) {
        // Taken out before the upload, so a failed mesh is reported to the front end once and not
        // tried again on the next frame.
        const qm_render::Mesh mesh = std::move(*pending_mesh);
        pending_mesh.reset();
        front.local_mesh_uploaded(renderer->upload_local_mesh(mesh).has_value());
    }
    const Instant t2 = now();

    qm_render::front::FrontFrame frame = front.frame();
    native::code_field::draw(frame);
    frame.backdrop_only = options.measure_backdrop;

    pointer::FrontCursorInput cursor_input;
    cursor_input.pointer_wanted = frame.pointer_parallax;
    cursor_input.left_button_down = left_button_down;
    if (code_field && window) {
        const double scale = window->scale_factor();
        cursor_input.code_field = std::array<float, 4>{
            static_cast<float>(code_field->rect[0] * scale), static_cast<float>(code_field->rect[1] * scale),
            static_cast<float>(code_field->rect[2] * scale), static_cast<float>(code_field->rect[3] * scale)};
    }
    if (window) cursor_input.window_scale = window->scale_factor();
    cursor_input.cursor_scale = front.cursor_scale();
    const pointer::CursorRequest request = pointer::front_cursor_request(frame, cursor_input);
    // Pixels per frame unit: a window 2560 pixels wide over a frame width of 1280 gives 2. The
    // lower bound of 1 keeps an empty frame from dividing by zero.
    const float scale = window ? static_cast<float>(window->pixel_size().first) / std::max(frame.width, 1.0f) : 1.0f;
    pointer::CursorRequest drawn;
    pointer::cursor_key(drawn, cursor_cache, request, scale);
    if (!frame.pointer_parallax) cursor_cache.set_current_form(pointer::kKeyHidden);
    frame.cursor = pointer::frame_cursor(drawn);

    const Instant t3 = now();
    auto drawn_frame = renderer->draw(frame);
    if (!drawn_frame) return fail(drawn_frame.error());
    // Nothing was presented, so the counters, series, fallback and capture below stay as they
    // were.
    if (!*drawn_frame) return false;

    if (!handoff_done) complete_handoff();
    ++surface_submissions;
    // Compares with the progress of the frame shown before, so it has to run before shown_progress
    // is overwritten.
    frame_moved = frame_moves(frame, shown_progress);
    shown_progress = frame.progress;
    const Instant presented = now();
    if (wall_clock_limit) last_completed = presented;

    const auto timing = renderer->timing();
    // Leaves out t1 to t2, the mesh upload, so a single upload does not look like a slow frame: 3
    // ms before it and 1 ms after it count as 4.
    const double client_cpu = milliseconds(t1 - t0) + milliseconds(t3 - t2);
    const double menu_cpu = client_cpu + timing.cpu_frame_ms;
    // The first 100 presented frames are left out of the series; the 101st is the first that
    // counts.
    const bool measured = options.measure_frames && surface_submissions > 100;
    if (measured) {
        series.client_cpu.push_back(client_cpu);
        series.menu_cpu.push_back(menu_cpu);
    }
    // The renderer may still hold the GPU times of an earlier frame, so they are recorded only
    // when the sample count has changed. The count is followed before measuring begins too, or an
    // early sample could enter the series late.
    if (timing.gpu_samples != last_gpu_sample) {
        last_gpu_sample = timing.gpu_samples;
        if (measured && timing.gpu_frame_ms) series.gpu.push_back(*timing.gpu_frame_ms);
        if (measured && timing.gpu_backdrop_ms) series.backdrop_gpu.push_back(*timing.gpu_backdrop_ms);
    }

    // Judging starts with the 61st presented frame. Frames of the LocalScene screen and costs that
    // are not finite are not reported to the front end.
    if (surface_submissions >= 61 && !options.no_auto_fallback) {
        const double cost = front_frame_cost(client_cpu, timing);
        if (front.frame_screen() != front::FrameScreen::LocalScene && std::isfinite(cost)) {
            front.note_frame_cost(cost > kFallbackBudgetMs);
        }
    }

    if (auto written = window_capture(frame); !written) return std::unexpected(std::move(written.error()));
    carry_out(front.did_present_frame());
    return true;
}

// Takes at most one picture per run. captured is set only after the files are written, and a
// failure on the way is returned, which makes front_frame fail as well.
Status Desktop::window_capture(const qm_render::front::FrontFrame& frame) {
    if (!options.capture || captured) return {};
    const front::FrameScreen screen = front.frame_screen();
    bool due = false;
    if (options.capture_on == "loading") {
        due = screen == front::FrameScreen::Loading && frame.progress < 1.0f;
    } else if (options.capture_on == "loading-complete") {
        due = screen == front::FrameScreen::Loading && frame.progress == 1.0f;
    } else if (!options.capture_on) {
        // With no screen named, the picture belongs to exactly one frame: with a limit of 120 it
        // is the 120th presented, as the count has already been raised for this frame. A
        // capture_on with any other text is never due.
        due = surface_submissions == frame_limit(options);
    }
    if (!due) return {};
    auto picture = renderer->capture_layers_rgba({frame});
    if (!picture) return fail(picture.error());
    const std::string description =
        capture_description(std::nullopt, picture->width, picture->height, frame.progress, screen);
    if (auto written = write_capture_files(*options.capture, *picture, description); !written) return written;
    if (outputs.report != nullptr) {
        *outputs.report << "capture=" << options.capture->string() << " width=" << picture->width
                        << " height=" << picture->height << " format=rgba8\n";
        outputs.report->flush();
    }
    captured = true;
    return {};
}

}  // namespace qm_client::desktop
