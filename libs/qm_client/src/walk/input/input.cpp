/*
 * Turns window events, raw mouse motion and game controller state into walk input, panel events
 * and flags that the caller acts on. Window events enter through window_event and pads through
 * controller; both first pass the gate that swallows input during the entry sequence, then the
 * layers over the world (HUD, pane, menu, map, panel), and what is left reaches the walk input
 * through apply_walk. The handlers report what happened as Effects, which merge folds together.
 * Held buttons, drags and the look capture live in Input between calls, and pointer_step settles
 * the capture from them. hand_off then samples the walk input and writes it under the lock into
 * the shared state, which release_input also stops when input is lost.
 */
#include "qm_client/walk/input/input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "qm_client/actions/keys.hpp"
#include "qm_client/walk/pick/body_marks.hpp"

namespace qm_client::walk {

// The self-comparison catches NaN and the bounds catch infinities. Out-of-range values become 0
// rather than the nearest bound: 2e9 gives 0, while 1e9 itself passes.
float finite_or_zero(double value) {
    if (!(value == value) || value > 1e9 || value < -1e9) return 0;
    return static_cast<float>(value);
}

}  // namespace qm_client::walk

namespace qm_client::walk::input {
namespace {

using C = Control;
using Event = qm_render::window::Event;
using Kind = qm_proto::settings::BindingTarget::Kind;

constexpr double kTurn = 6.283185307179586;
// How long an entry that is neither on hold nor skipped keeps input; the next constant replaces it
// when motion is reduced.
constexpr auto kEntryTime = std::chrono::seconds(8);
constexpr auto kReducedEntryTime = std::chrono::milliseconds(400);
// Longest press of the right button that still counts as a click, with the limit itself included.
constexpr auto kTapTime = std::chrono::milliseconds(400);
// For this long after the layer's settle instant the pointer still counts as busy, see
// pointer_busy.
constexpr auto kPointerSettle = std::chrono::milliseconds(80);
// Raw motion of a drag in pixels before it counts as one rather than a click.
constexpr double kDragThreshold = 5.0;
// Radians of camera turn per pixel of raw motion.
constexpr double kLookPerPixel = 0.003;
// Radians the camera may pitch to either side of zero in a left drag. A right drag goes through
// the walk input's camera controls instead and does not use this limit.
constexpr double kLeftDragPitchLimit = 1.3;
// Look stick speeds per second of frame time, yaw and pitch.
constexpr double kStickYaw = 2.2;
constexpr double kStickPitch = 1.7;

// USB HID usages the in-world table names beyond the shared letters and
// digits.
constexpr std::uint32_t kUsageSlash = 0x38;
constexpr std::uint32_t kUsageEscape = 0x29;
constexpr std::uint32_t kUsageNumpadSubtract = 0x56;
constexpr std::uint32_t kUsageNumpadAdd = 0x57;

// a mod 2 pi in [0, 2 pi).
double wrap(double a) {
    // fmod keeps the sign of its first argument, so -0.5 stays -0.5 here and becomes about 5.783
    // once a turn is added.
    double r = std::fmod(a, kTurn);
    if (r < 0) r += kTurn;
    // A tiny negative remainder such as -1e-20 rounds to exactly one turn when the turn is added.
    // Mapping that to 0 keeps the upper end of the range open.
    return r >= kTurn ? 0.0 : r;
}

bool finite(float v) { return std::isfinite(v); }

// Seconds from `from` to `to`; a clock that went backwards gives 0.
Clock::duration since(Instant from, Instant to) { return to > from ? to - from : Clock::duration::zero(); }

// Remote codes are let past the entry gate: entry_code does not swallow them, and host_device does
// not let them end the entry.
bool is_remote(C code) {
    switch (code) {
        case C::kRemoteLongPress: case C::kRemoteUp: case C::kRemoteDown: case C::kRemoteLeft:
        case C::kRemoteRight: case C::kRemoteConfirm: case C::kRemoteBack: case C::kRemotePlayPause:
        case C::kRemoteDoubleClick:
            return true;
        default: return false;
    }
}

// The d-pad reaches the panel layer as the stick's directions.
C direction_of(C code) {
    switch (code) {
        case C::kGamepadDpadUp: return C::kGamepadUp;
        case C::kGamepadDpadRight: return C::kGamepadRight;
        case C::kGamepadDpadDown: return C::kGamepadDown;
        case C::kGamepadDpadLeft: return C::kGamepadLeft;
        default: return code;
    }
}

// The stick's direction: none below half deflection, else the larger axis.
std::optional<C> stick_direction(float x, float y) {
    const float m = std::max(std::fabs(x), std::fabs(y));
    // Written as a negation so that a NaN deflection gives no direction. The next test is strict,
    // so a tie such as (0.7, 0.7) goes to the vertical axis and gives kGamepadUp.
    if (!(m >= 0.5f)) return std::nullopt;
    if (std::fabs(x) > std::fabs(y)) return x > 0 ? C::kGamepadRight : C::kGamepadLeft;
    return y > 0 ? C::kGamepadUp : C::kGamepadDown;
}

// host_gamepad_move walks this list to let go of the directions the stick no longer points in.
constexpr std::array<C, 4> kDirections = {C::kGamepadUp, C::kGamepadDown, C::kGamepadLeft, C::kGamepadRight};

// The buttons read each frame, in this order.
constexpr std::array<std::pair<PadEvent::Button, C>, 15> kPolled = {{
    {PadEvent::Button::left_shoulder, C::kGamepadLeftShoulder},
    {PadEvent::Button::right_shoulder, C::kGamepadRightShoulder},
    {PadEvent::Button::south, C::kGamepadConfirm},
    {PadEvent::Button::east, C::kGamepadBack},
    {PadEvent::Button::west, C::kGamepadUse},
    {PadEvent::Button::north, C::kGamepadFly},
    {PadEvent::Button::left_stick, C::kGamepadMount},
    {PadEvent::Button::right_stick, C::kGamepadRightStickClick},
    {PadEvent::Button::right_trigger, C::kGamepadAscend},
    {PadEvent::Button::left_trigger, C::kGamepadDescend},
    {PadEvent::Button::dpad_up, C::kGamepadDpadUp},
    {PadEvent::Button::dpad_right, C::kGamepadDpadRight},
    {PadEvent::Button::dpad_down, C::kGamepadDpadDown},
    {PadEvent::Button::dpad_left, C::kGamepadDpadLeft},
    {PadEvent::Button::select, C::kGamepadView},
}};

// Keys an open panel takes as named controls; every other key reaches it
// only as the text it types.
std::optional<C> panel_key(std::uint32_t usage) {
    switch (usage) {
        case 0x2A: return C::kKeyboardBackspace;
        case 0x28: return C::kKeyboardEnter;
        case 0x2B: return C::kKeyboardDown;  // Tab steps down a list
        case 0x51: return C::kKeyboardDown;
        case 0x52: return C::kKeyboardUp;
        case 0x50: return C::kKeyboardLeft;
        case 0x4F: return C::kKeyboardRight;
        case kUsageEscape: return C::kKeyboardEscape;
        default: return std::nullopt;
    }
}

// HID numbers the arrows without a gap: right 0x4F, left 0x50, down 0x51, up 0x52.
bool is_arrow(std::uint32_t usage) { return usage >= 0x4F && usage <= 0x52; }

// The walk keys keep moving the character under the open world map.
bool is_walk_key(C control) {
    return control == C::kKeyboardW || control == C::kKeyboardA || control == C::kKeyboardS ||
           control == C::kKeyboardD;
}

// A plain row binds the code to an action the world runs.
bool bound_to_action(const actions::Bindings& bindings, C code) {
    const actions::Binding* row = bindings.find(code, 0);
    // Values 0 and 255 are outside the range and count as unbound. host_held uses the answer to
    // decide whether a press goes to the world or to a HUD panel.
    return row != nullptr && row->target.kind == Kind::kAction && row->target.value >= 1 && row->target.value <= 254;
}

// Removes the first match only. The entry lists are filled through add_once, so one removal is
// enough to clear a value from them.
template <typename T>
bool remove_from(std::vector<T>& list, T value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Keeps the lists free of duplicates. A second copy of a held key would survive its release and
// keep the input locked.
template <typename T>
void add_once(std::vector<T>& list, T value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// A value taken into [lo, hi]; one that is not a number keeps `fallback`.
float bounded(float v, float lo, float hi, float fallback) {
    // The test comes first because std::clamp hands a NaN back unchanged. Infinities need no such
    // care: they clamp to the nearer end.
    if (std::isnan(v)) return fallback;
    return std::clamp(v, lo, hi);
}

// The view borrows the bytes, so it must not outlive them.
std::string_view text_of(const qm_proto::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The enum's number is the bit position in pad_buttons, so reads and writes of that set both go
// through here.
std::size_t button_bit(PadEvent::Button b) { return static_cast<std::size_t>(b); }

}  // namespace

// Folds a later result into this one. Plain flags are joined with or, single values such as the
// pointer or the grab are taken from the later result when it has one, and panel events are
// appended, so that they stay in the order they happened.
void Effects::merge(Effects other) {
    consumed = consumed || other.consumed;
    // The first route chosen wins, unlike the single values below, where the last one does.
    if (route == Route::none) route = other.route;
    entry_skipped = entry_skipped || other.entry_skipped;
    released = released || other.released;
    // Two toggles cancel out: a menu button pressed twice between frames leaves the menu as it
    // was. A plain or would turn that into one toggle.
    toggle_pause_menu = toggle_pause_menu != other.toggle_pause_menu;
    cancel = cancel || other.cancel;
    open_chat = open_chat || other.open_chat;
    pick_at_pointer = pick_at_pointer || other.pick_at_pointer;
    drop_kept_pick = drop_kept_pick || other.drop_kept_pick;
    left_press_world = left_press_world || other.left_press_world;
    clear_highlight = clear_highlight || other.clear_highlight;
    device_changed = device_changed || other.device_changed;
    pointer_moved = pointer_moved || other.pointer_moved;
    for (PanelEvent& e : other.panel) panel.push_back(std::move(e));
    if (other.panel_pointer) panel_pointer = other.panel_pointer;
    // Scroll steps add up, so 1.5 followed by -0.5 gives 1.0; an absent step counts as 0 only when
    // the other side has one.
    if (other.panel_scroll) panel_scroll = panel_scroll.value_or(0.0) + *other.panel_scroll;
    if (other.panel_press) panel_press = other.panel_press;
    panel_secondary = panel_secondary || other.panel_secondary;
    if (other.resize) resize = other.resize;
    if (other.focus) focus = other.focus;
    close = close || other.close;
    redraw = redraw || other.redraw;
    if (other.grab) grab = other.grab;
    if (other.warp_cursor) warp_cursor = other.warp_cursor;
    chat_lines += other.chat_lines;
}

// Maps the enums name by name, so the window's numbering and PadEvent's may differ. That matters
// because PadEvent's numbers index pad_buttons and pad_axes.
PadEvent from_window(const qm_render::window::ControllerEvent& event) {
    using W = qm_render::window::ControllerEvent;
    PadEvent pad;
    switch (event.kind) {
        case W::Kind::button: pad.kind = PadEvent::Kind::button; break;
        case W::Kind::axis: pad.kind = PadEvent::Kind::axis; break;
        case W::Kind::connected: pad.kind = PadEvent::Kind::connected; break;
        case W::Kind::disconnected: pad.kind = PadEvent::Kind::disconnected; break;
    }
    pad.pad = event.pad;
    pad.pressed = event.pressed;
    pad.value = event.value;
    switch (event.button) {
        case W::Button::south: pad.button = PadEvent::Button::south; break;
        case W::Button::east: pad.button = PadEvent::Button::east; break;
        case W::Button::west: pad.button = PadEvent::Button::west; break;
        case W::Button::north: pad.button = PadEvent::Button::north; break;
        case W::Button::dpad_up: pad.button = PadEvent::Button::dpad_up; break;
        case W::Button::dpad_right: pad.button = PadEvent::Button::dpad_right; break;
        case W::Button::dpad_down: pad.button = PadEvent::Button::dpad_down; break;
        case W::Button::dpad_left: pad.button = PadEvent::Button::dpad_left; break;
        case W::Button::left_shoulder: pad.button = PadEvent::Button::left_shoulder; break;
        case W::Button::right_shoulder: pad.button = PadEvent::Button::right_shoulder; break;
        case W::Button::left_trigger: pad.button = PadEvent::Button::left_trigger; break;
        case W::Button::right_trigger: pad.button = PadEvent::Button::right_trigger; break;
        case W::Button::select: pad.button = PadEvent::Button::select; break;
        case W::Button::start: pad.button = PadEvent::Button::start; break;
        case W::Button::left_stick: pad.button = PadEvent::Button::left_stick; break;
        case W::Button::right_stick: pad.button = PadEvent::Button::right_stick; break;
        case W::Button::guide: pad.button = PadEvent::Button::guide; break;
        case W::Button::other: pad.button = PadEvent::Button::other; break;
    }
    switch (event.axis) {
        case W::Axis::left_x: pad.axis = PadEvent::Axis::left_x; break;
        case W::Axis::left_y: pad.axis = PadEvent::Axis::left_y; break;
        case W::Axis::right_x: pad.axis = PadEvent::Axis::right_x; break;
        case W::Axis::right_y: pad.axis = PadEvent::Axis::right_y; break;
        case W::Axis::other: pad.axis = PadEvent::Axis::other; break;
    }
    return pad;
}

// Adds an event while keeping the queue at or below the limit. Axis motion is folded into what is
// already queued where that changes no order, and when the queue is full something has to go,
// releases last.
void queue_pad_event(std::vector<PadEvent>& queue, const PadEvent& event, std::size_t limit) {
    if (event.kind == PadEvent::Kind::axis) {
        for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
            // The search back covers only the unbroken run of axis events from this pad at the
            // end. With left_x 0.2 and left_y 0.5 queued, a new left_x 0.4 overwrites the 0.2;
            // with a button event in between it is appended instead, so a stick value never jumps
            // ahead of a press.
            if (it->kind != PadEvent::Kind::axis || it->pad != event.pad) break;
            if (it->axis == event.axis) {
                it->value = event.value;
                return;
            }
        }
    }
    // A limit of 0 stores nothing; it also keeps the erase below from running on an empty queue.
    if (limit == 0) return;
    if (queue.size() >= limit) {
        // Releases and disconnects are the last to be dropped: without them a button would stay
        // down for the reader of the queue.
        const auto lets_go = [](const PadEvent& e) {
            return (e.kind == PadEvent::Kind::button && !e.pressed) || e.kind == PadEvent::Kind::disconnected;
        };
        // Drops the oldest event that lets go of nothing. Only when the whole queue consists of
        // releases and disconnects does its front go.
        auto oldest = std::find_if_not(queue.begin(), queue.end(), lets_go);
        if (oldest == queue.end()) oldest = queue.begin();
        queue.erase(oldest);
    }
    queue.push_back(event);
}

// Start, guide and other are not in kPolled and give no code; controller handles start on its own
// before it asks here.
std::optional<Control> button_code(PadEvent::Button button) {
    for (const auto& [b, code] : kPolled) {
        if (b == button) return code;
    }
    return std::nullopt;
}

std::optional<Control> world_key(std::uint32_t usage, bool shift_tab) {
    switch (usage) {
        // The page keys are not world keys.
        case 0x4B: case 0x4E: return std::nullopt;
        // The right Alt composes characters.
        case 0xE6: return std::nullopt;
        default: return actions::key_control(usage, shift_tab);
    }
}

float dead_zoned(float value, float deadzone) {
    // With the dead zone held to 0.4 at most, the divisor below is at least 0.6. A NaN setting
    // falls back to 0.05.
    const float d = bounded(deadzone, 0.05f, 0.4f, 0.05f);
    if (!finite(value)) return 0.0f;
    const float a = std::fabs(value);
    if (a < d) return 0.0f;
    // Stretches what lies beyond the dead zone back to the full range, so output starts at 0 at
    // the edge instead of jumping. With a dead zone of 0.2, 0.2 gives 0, 0.6 gives 0.4 / 0.8 = 0.5
    // and 1.0 gives 1.0.
    const float r = std::min((a - d) / (1.0f - d), 1.0f);
    return value < 0 ? -r : r;
}

// Finds the bucket for the whole second `now` falls in, counted from start: 2.7 seconds in is
// bucket 2. Gives null until start is set. The pointer is into the vector and goes stale when a
// later call makes it grow.
SecondBucket* FrameStats::second_bucket(Instant now) {
    if (!start) return nullptr;
    const auto s = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(since(*start, now)).count());
    // Growing to s + 1 also makes empty buckets for seconds in which no frame was counted, so the
    // index stays equal to the second.
    if (s >= buckets.size()) buckets.resize(s + 1);
    return &buckets[s];
}

void FrameStats::count_frame(Instant now, const FrameRecord& frame) {
    SecondBucket* b = second_bucket(now);
    if (b == nullptr) return;
    b->frames += 1;
    b->frame_seconds += frame.seconds;
    // The optional time has its own count, because dividing its sum by all frames would be wrong
    // when some carried none.
    if (frame.second) {
        b->second_seconds += *frame.second;
        b->second_count += 1;
    }
    b->count_a += frame.count_a;
    b->count_b += frame.count_b;
    b->largest = std::max(b->largest, frame.largest);
    b->last_count += frame.last_count;
    b->last_value += frame.last_value;
}

// The index into walk.held is the control's number, so the result comes out in that order. A slot
// without a value counts as not held.
std::vector<Control> held_controls(const actions::WalkInput& walk) {
    std::vector<Control> held;
    for (std::size_t i = 0; i < walk.held.size(); ++i) {
        if (walk.held[i].value_or(0) > 0) held.push_back(static_cast<Control>(i));
    }
    return held;
}

// The walk input keeps its own copy of these two settings; take_interface refreshes it later in
// the same way.
Input::Input(std::vector<actions::Binding> walk_rows) : InputState(std::move(walk_rows)) {
    walk.sensitivity = interface.camera_sensitivity;
    walk.invert = interface.invert_y;
}

// An entry on hold keeps input without a time limit, even after a skip. Otherwise a skip ends it
// at once, and without one it runs out by time: under normal motion it still holds at 7.9 seconds
// and no longer at 8.
bool Input::entry_holds(Instant now) const {
    if (!entry) return false;
    if (entry->hold) return true;
    if (entry->skipped) return false;
    const Clock::duration limit = reduce_motion ? Clock::duration(kReducedEntryTime) : Clock::duration(kEntryTime);
    return since(entry->started, now) < limit;
}

// The lock outlasts the entry: skip_entry sets it, and frame_release lifts it once everything
// pressed meanwhile has been let go.
bool Input::held(Instant now) const { return entry_holds(now) || input_locked; }

// True means the HUD took the control and the caller should stop there. Without a callback nothing
// is taken. Releases are passed on as well as presses.
bool Input::hud(const Layers& layers, Control code, bool pressed) const {
    return layers.hud_control && layers.hud_control(code, pressed);
}

// Keeps NaN and infinities out of the walk input; such a value leaves the control as it was.
void Input::apply_walk(Control control, float value) {
    if (!finite(value)) return;
    walk.control(control, value);
}

// Reports device_changed only on an actual switch, and does nothing while the panel layer is away.
void Input::switch_to_controller(const Layers& layers, Effects& effects) {
    if (!layers.panel_layer || device_mode == DeviceMode::controller) return;
    device_mode = DeviceMode::controller;
    effects.device_changed = true;
}

Effects Input::skip_entry(Instant now) {
    if (entry) entry->skipped = true;
    // Set before release_input below, which asks held(): with the lock on, a queued roll or mount
    // is dropped too instead of running right after the entry.
    input_locked = true;
    // The sticks were probably deflected when the player reached for the
    // pad: they act again only after coming back to rest.
    move_locked = true;
    look_locked = true;
    Effects effects = release_input(now);
    effects.entry_skipped = true;
    effects.consumed = true;
    return effects;
}

// Lets go of movement and mouse buttons and stops the shared walk state. The key slots in
// walk.held are not emptied wholesale here; the loss of window focus does that separately.
Effects Input::release_input(Instant now) {
    Effects effects;
    effects.released = true;
    effects.drop_kept_pick = true;
    walk.clear_movement();
    left_held = false;
    right_held = false;
    both_held = false;
    right_drag = 0;
    left_drag = 0;
    right_drag_live = false;
    left_moved = false;
    chat_drag_from.reset();
    if (shared == nullptr) return effects;
    // A roll or mount asked for before the release is kept when input was free, as on a loss of
    // focus, and dropped when the entry or its lock holds input.
    const bool keep_queued = !held(now);
    std::lock_guard guard(shared->lock);
    // Heading and pitch stay: the session sends them every tick, and a
    // cleared heading would turn the character north until the next frame.
    shared->forward = 0;
    shared->strafe = 0;
    shared->vertical = 0;
    shared->jump = false;
    shared->fly_toggle = false;
    shared->use = false;
    if (!keep_queued) {
        shared->roll_countdown = 0;
        shared->mount = false;
    }
    return effects;
}

// The gate for named controls. True means the code was swallowed and the caller must do nothing
// more with it.
bool Input::entry_code(Control code, bool pressed, Instant now, Effects& effects) {
    if (is_remote(code)) return false;
    // A code pressed during the entry is swallowed up to and including its release, so the walk
    // input never gets a release whose press it did not see.
    if (std::find(entry_held_codes.begin(), entry_held_codes.end(), code) != entry_held_codes.end()) {
        if (!pressed) remove_from(entry_held_codes, code);
        effects.consumed = true;
        return true;
    }
    if (!held(now)) return false;
    if (pressed) {
        // Recording the code keeps the lock on until its release. A release without a recorded
        // press ends no entry and is just swallowed.
        add_once(entry_held_codes, code);
        effects.merge(skip_entry(now));
    }
    effects.consumed = true;
    return true;
}

// Offers a control to its takers in a fixed order: the entry gate, the HUD, an open panel, a paged
// list, a HUD panel, and last the walk input. The first to take it ends the search.
Effects Input::host_held(Control code, bool pressed, const Layers& layers, Instant now) {
    Effects effects;
    if (entry_code(code, pressed, now, effects)) return effects;
    if (!pressed) {
        // A release reaches the walk input before the HUD is asked. If the HUD could stop it, a
        // control pressed before the HUD part appeared would stay held.
        apply_walk(code, 0.0f);
        effects.consumed = hud(layers, code, false);
        return effects;
    }
    if (hud(layers, code, true)) {
        effects.consumed = true;
        return effects;
    }
    // With a panel open the press ends here unconsumed and does not act on the world.
    if (layers.panel_open) return effects;
    if ((code == C::kGamepadLeftShoulder || code == C::kGamepadRightShoulder) && layers.paged_list) {
        effects.panel.push_back({code, {}});
        return effects;
    }
    // A HUD panel takes codes not bound to a world action; bound ones go on to the walk input.
    // host_device asks the HUD again, now with the d-pad turned into stick directions:
    // kGamepadDpadUp was offered above, kGamepadUp is offered there.
    if (layers.panel_layer && layers.hud_panel && !bound_to_action(walk.bindings, code)) {
        effects.merge(host_device({direction_of(code), {}}, layers, now));
        return effects;
    }
    apply_walk(code, 1.0f);
    return effects;
}

// A press and its release in one call, for sources that report no separate release. It counts as
// consumed if the HUD took either half.
Effects Input::host_tap(Control code, const Layers& layers, Instant now) {
    Effects effects = host_held(code, true, layers, now);
    // No release will follow, so a code listed during the entry has to be taken off here, or the
    // input lock would never lift.
    remove_from(entry_held_codes, code);
    apply_walk(code, 0.0f);
    if (hud(layers, code, false)) effects.consumed = true;
    return effects;
}

Effects Input::host_device(const PanelEvent& event, const Layers& layers, Instant now) {
    const bool text = event.control == C::kKeyboardText;
    // During the entry anything but a remote code, typed text included, ends the entry, and the
    // event itself goes no further.
    if (!(!text && is_remote(event.control)) && held(now)) return skip_entry(now);
    Effects effects;
    // In the pause menu controls go to the HUD only, and typed text is dropped.
    if (layers.pause_menu) {
        if (!text) effects.consumed = hud(layers, event.control, true);
        return effects;
    }
    if (!text && hud(layers, event.control, true)) {
        effects.consumed = true;
        return effects;
    }
    // Without a panel layer the event has no taker and is returned unconsumed.
    if (layers.panel_layer) effects.panel.push_back(event);
    return effects;
}

// Moves by stick, or steps through a list when the layers ask for stick navigation. In either case
// the stick must have come back to rest after an entry was skipped.
Effects Input::host_move(float x, float y, const Layers& layers, Instant now) {
    Effects effects;
    // A stick that reports something that is no number is at rest.
    if (!finite(x) || !finite(y)) x = y = 0;
    if (layers.pause_menu || layers.world_map) return effects;
    if (held(now) || move_locked) {
        // Only an exact (0, 0) counts as rest, which dead_zoned gives inside the dead zone. The
        // call that lifts the lock does not move anything yet.
        if (x == 0 && y == 0) move_locked = false;
        return effects;
    }
    // An open panel ends a walk to a point and stops the character, even if the stick is at rest.
    if (layers.panel_open) {
        walk.go_to = false;
        walk.clear_movement();
    }
    if (layers.stick_navigation) {
        const std::optional<C> direction = stick_direction(x, y);
        const std::uint8_t byte = direction ? static_cast<std::uint8_t>(*direction) : kNoDirection;
        // A direction is sent when it changes, not while it is kept: y values of 0.3, 0.7 and 0.9
        // send a single kGamepadUp. Falling below half deflection stores kNoDirection, so the next
        // push counts again.
        if (byte != last_stick_direction && direction) effects.merge(host_device({*direction, {}}, layers, now));
        last_stick_direction = byte;
        return effects;
    }
    // Leaving navigation forgets the direction, so the first push after it starts again is sent.
    last_stick_direction = kNoDirection;
    x = std::clamp(x, -1.0f, 1.0f);
    y = std::clamp(y, -1.0f, 1.0f);
    // The player's own steering replaces a walk to a point.
    if (x != 0 || y != 0) walk.go_to = false;
    // One signed axis feeds two one-sided controls, and both are written in each call so that the
    // opposite side and a centred stick are let go. An x of -0.4 gives kGamepadRight 0 and
    // kGamepadLeft 0.4.
    apply_walk(C::kGamepadUp, std::max(y, 0.0f));
    apply_walk(C::kGamepadDown, std::max(-y, 0.0f));
    apply_walk(C::kGamepadRight, std::max(x, 0.0f));
    apply_walk(C::kGamepadLeft, std::max(-x, 0.0f));
    return effects;
}

// The pad's left stick, seen once per controller call. The map and the HUD get the first look at
// it; the rest goes to host_move.
Effects Input::host_gamepad_move(float x, float y, const Layers& layers, Instant now) {
    Effects effects;
    // A stick that reports something that is no number is at rest.
    if (!finite(x) || !finite(y)) x = y = 0;
    const bool away = x != 0 || y != 0;
    if (layers.world_map) {
        // The map pans with the stick, so the walk directions are set to zero; otherwise one held
        // when the map opened would keep the character moving.
        for (C d : kDirections) apply_walk(d, 0.0f);
        map_stick = {x, y};
        if (away) switch_to_controller(layers, effects);
        return effects;
    }
    if (held(now) || move_locked) {
        if (!away) move_locked = false;
        return effects;
    }
    if (away) switch_to_controller(layers, effects);
    // A pane takes the stick's directions as it takes the d-pad's: they move
    // its focus.
    const std::optional<C> direction = stick_direction(x, y);
    bool took = false;
    for (C d : kDirections) {
        // An empty direction differs from all four, so a stick at rest releases them all to the
        // HUD.
        if (d != direction) hud(layers, d, false);
    }
    if (direction) took = hud(layers, *direction, true);
    // Once the HUD lets go, a stick still held that way counts as a fresh direction in host_move.
    if (took) last_stick_direction = kNoDirection;
    // A HUD part with the focus stops the walk even when it did not take this direction, so the
    // character does not wander while the player works the HUD.
    if (took || (layers.panel_layer && layers.hud_focus)) {
        walk.go_to = false;
        walk.clear_movement();
        effects.consumed = true;
        return effects;
    }
    if (layers.pause_menu) return effects;
    effects.merge(host_move(x, y, layers, now));
    return effects;
}

// Takes camera steps already scaled for the time passed, not raw deflection; controller does the
// scaling. Look has its own lock after a skipped entry, so each stick is freed when it comes to
// rest by itself.
Effects Input::host_look(float x, float y, const Layers& layers, Instant now) {
    Effects effects;
    if (!finite(x) || !finite(y)) return effects;
    if (held(now) || look_locked) {
        if (x == 0 && y == 0) look_locked = false;
        return effects;
    }
    // Behind a screen over the world the camera stays where it is.
    if (layers.panel_open || layers.pause_menu || layers.pane || layers.calendar) return effects;
    apply_walk(C::kCameraHorizontal, x);
    apply_walk(C::kCameraVertical, y);
    return effects;
}

// Turns the camera from raw mouse motion while a button is held. With both buttons down the right
// one decides, since its branch is tested first.
Effects Input::device_event(float dx, float dy, const Layers& layers, Instant now) {
    Effects effects;
    // A device that reports no number moved nothing we could act on.
    if (!finite(dx) || !finite(dy)) return effects;
    if (held(now)) return effects;
    if ((dx != 0 || dy != 0) && layers.panel_layer) effects.clear_highlight = true;
    if (layers.panel_open || layers.pause_menu) return effects;
    // The panel layer holds the pointer (a press on a HUD part): no look.
    if (pointer_busy(layers, now)) return effects;
    // The sum of both axes, so a move of (3, 4) counts as 7 pixels. It is added up along the path,
    // so a small back-and-forth motion also becomes a drag.
    const double d = std::fabs(static_cast<double>(dx)) + std::fabs(static_cast<double>(dy));
    const double yaw = static_cast<double>(dx) * kLookPerPixel;
    const double pitch = static_cast<double>(dy) * -kLookPerPixel;
    if (right_held) {
        right_drag += d;
        // The motion that crosses the threshold already turns the camera; the pixels before it are
        // not made up for.
        if (right_drag > kDragThreshold) right_drag_live = true;
        if (right_drag_live) {
            effects.drop_kept_pick = true;
            apply_walk(C::kCameraHorizontal, static_cast<float>(yaw));
            apply_walk(C::kCameraVertical, static_cast<float>(pitch));
        }
    } else if (left_held) {
        left_drag += d;
        // The camera follows a left drag from the first pixel. The threshold only sets left_moved,
        // which lets pointer_step lock the cursor.
        if (left_drag > kDragThreshold) left_moved = true;
        // This branch writes the camera angles directly instead of using the camera controls, so
        // it applies sensitivity and inversion itself. At sensitivity 1, a dx of 10 lowers the yaw
        // by 0.03 radians.
        const double sensitivity = static_cast<double>(walk.sensitivity);
        walk.camera_yaw = wrap(walk.camera_yaw - yaw * sensitivity);
        const double step = pitch * sensitivity;
        walk.camera_pitch =
            std::clamp(walk.camera_pitch + (walk.invert ? -step : step), -kLeftDragPitchLimit, kLeftDragPitchLimit);
    }
    return effects;
}

// Sorts a window event. The entry gate comes first, then events about the window itself, then the
// layers that take events whole, named in route, and last the handlers for keys, text, pointer,
// wheel and buttons.
Effects Input::window_event(const Event& event, const Layers& layers, Instant now) {
    Effects effects;
    const bool is_key = event.kind == Event::Kind::key;
    const bool is_button = event.kind == Event::Kind::mouse_button;
    const bool is_wheel = event.kind == Event::Kind::mouse_wheel;

    // The entry sequence: what was pressed while it held input stays
    // swallowed until let go.
    if (is_key || is_button) {
        // Keys are remembered by scancode and buttons by number, apart from the named codes that
        // entry_code tracks.
        const bool in_list = is_key ? std::find(entry_held_keys.begin(), entry_held_keys.end(), event.scancode) !=
                                          entry_held_keys.end()
                                    : std::find(entry_held_buttons.begin(), entry_held_buttons.end(), event.button) !=
                                          entry_held_buttons.end();
        if (in_list) {
            if (!event.pressed) {
                if (is_key) remove_from(entry_held_keys, event.scancode);
                else remove_from(entry_held_buttons, event.button);
            }
            effects.consumed = true;
            return effects;
        }
    }
    if ((is_key || is_button || is_wheel || event.kind == Event::Kind::text) && held(now)) {
        // A repeat does not end the entry, so a key already down when it began cannot skip it by
        // being held. The repeat is swallowed all the same.
        if ((is_key || is_button) && event.pressed && !event.repeat) {
            if (is_key) add_once(entry_held_keys, event.scancode);
            else add_once(entry_held_buttons, event.button);
            effects.merge(skip_entry(now));
        }
        // A wheel turn is no press: it is swallowed but lets the entry run on.
        effects.consumed = true;
        return effects;
    }

    switch (event.kind) {
        case Event::Kind::focused:
            if (!event.on) {
                // A release outside the window may never arrive, so the cursor's pressed look is
                // ended here.
                primary_down = false;
                effects.merge(release_input(now));
                effects.focus = false;
                // Keys let go while another window had the focus never send
                // their release here: modifier and macro keys go too, or
                // Shift would stay down for good.
                walk.held.fill(std::nullopt);
                walk.latched.reset();
                shift_held = false;
            } else {
                effects.focus = true;
            }
            return effects;
        case Event::Kind::cursor_entered: pointer_inside = true; return effects;
        case Event::Kind::cursor_left: pointer_inside = false; return effects;
        case Event::Kind::resized:
            // A window can report a zero size, for example when minimised. No resize is passed on
            // for it.
            if (event.width != 0 && event.height != 0) effects.resize = std::array{event.width, event.height};
            return effects;
        case Event::Kind::close_requested: effects.close = true; return effects;
        case Event::Kind::redraw_requested: effects.redraw = true; return effects;
        // Raw motion leaves here and does not take part in the routing below; device_event does
        // its own checks of the layers.
        case Event::Kind::raw_motion: return device_event(event.dx, event.dy, layers, now);
        case Event::Kind::modifiers: shift_held = (event.modifiers & qm_render::window::kShift) != 0; return effects;
        default: break;
    }

    if (event.kind == Event::Kind::cursor_moved) {
        if (!finite(event.x) || !finite(event.y)) return effects;
        pointer_inside = true;
        // While the cursor is locked its reported places are ignored, so `pointer` keeps its last
        // value from before the capture.
        if (look_capture) {
            effects.consumed = true;
            return effects;
        }
        const Point at{event.x, event.y};
        if (layers.panel_open && pointer != at) effects.clear_highlight = true;
        // A move to where the pointer already was (the cursor put back after
        // a mouse-look drag) is no one reaching for the mouse.
        if (pointer != at) effects.pointer_moved = true;
        pointer = at;
    }
    // Tracked before any layer can take the event, so that the drawn cursor knows about a press in
    // a pane or menu as well.
    if (is_button && event.button == 1) primary_down = event.pressed;
    if (layers.panel_open && ((is_key && event.pressed) || (is_button && event.pressed))) effects.clear_highlight = true;

    const bool pointer_event = event.kind == Event::Kind::cursor_moved || is_wheel || is_button;
    // A pane takes pointer, key and text events whole. The pause menu below takes pointer events
    // only; its keys go through key_event, where the HUD is asked first.
    if (layers.pane && (pointer_event || is_key || event.kind == Event::Kind::text)) {
        effects.route = Route::pane;
        effects.consumed = true;
        return effects;
    }
    if (layers.pause_menu && pointer_event) {
        effects.route = Route::pause_menu;
        effects.consumed = true;
        return effects;
    }
    if (layers.world_map) {
        // Arrows count with their repeats, so holding one keeps working the map, while the numpad
        // plus and minus count without them. Other keys go on to key_event.
        const bool map_key = is_key && (is_arrow(event.scancode) || ((event.scancode == kUsageNumpadAdd ||
                                                                       event.scancode == kUsageNumpadSubtract) &&
                                                                      !event.repeat));
        if (event.kind == Event::Kind::cursor_moved || is_wheel || (is_button && event.button == 1) || map_key) {
            effects.route = Route::world_map;
            effects.consumed = true;
            return effects;
        }
    } else if ((is_wheel || (is_button && event.button == 1)) &&
               (layers.pointer_in_chat || layers.chat_dragging || chat_drag_from)) {
        // A drag that began in the chat box stays with it: once chat_drag_from is set, the release
        // reaches the chat even when the pointer has left the box, and so ends the drag.
        effects.merge(chat_event(event));
        effects.route = Route::chat;
        effects.consumed = true;
        return effects;
    } else if (event.kind == Event::Kind::cursor_moved && chat_drag_from) {
        // Cursor moves of a chat drag scroll the chat but are not consumed, so the panel layer
        // still learns where the pointer is.
        effects.merge(chat_event(event));
    }
    // The calendar takes presses only. Releases go on, so that a key or button held when it opened
    // is still let go.
    if (layers.calendar && ((is_button && event.button == 1 && event.pressed) || (is_key && event.pressed))) {
        effects.route = Route::calendar;
        effects.consumed = true;
        return effects;
    }

    switch (event.kind) {
        case Event::Kind::key: effects.merge(key_event(event, layers, now)); return effects;
        case Event::Kind::text:
            // The key press that opened the chat is followed by its own text event. That one slash
            // is swallowed; any other text clears the flag and is treated as typing.
            if (slash_opened_chat && event.text == "/") {
                slash_opened_chat = false;
                return effects;
            }
            slash_opened_chat = false;
            if (layers.panel_open && !event.text.empty()) effects.panel.push_back({C::kKeyboardText, event.text});
            return effects;
        case Event::Kind::cursor_moved:
            if (layers.panel_layer && pointer) effects.panel_pointer = pointer;
            return effects;
        case Event::Kind::mouse_wheel: {
            if (!finite(event.dy)) return effects;
            // The sign is turned: a dy of 1 scrolls a panel by -1, or moves the camera distance by
            // -1 when the pointer is not in an open panel.
            const double delta = -static_cast<double>(event.dy);
            if (layers.panel_open && layers.pointer_in_panel) effects.panel_scroll = delta;
            else apply_walk(C::kCameraDistance, static_cast<float>(delta));
            effects.consumed = true;
            return effects;
        }
        case Event::Kind::mouse_button: effects.merge(button_event(event, layers, now)); return effects;
        default: return effects;
    }
}

// Scrolls the chat by wheel or drag. A cursor_moved event may only come here while chat_drag_from
// is set, since it is read without a check; window_event sees to that.
Effects Input::chat_event(const Event& event) {
    Effects effects;
    // The wheel and a drag move the box by whole lines; what is left of a
    // line waits for the next turn. A drag moves a line per 40 pixels, as a
    // wheel's pixel steps do.
    constexpr double kPixelsPerLine = 40;
    const auto whole_lines = [&](double& pending) {
        // Rounds toward zero, so both directions behave alike: 2.6 gives 2 lines and leaves 0.6,
        // -2.6 gives -2 and leaves -0.6.
        const double lines = std::trunc(pending);
        pending -= lines;
        // Converting a double that does not fit an int32 is undefined, so the count is limited
        // first.
        effects.chat_lines += static_cast<std::int32_t>(std::clamp(lines, -1000.0, 1000.0));
    };
    switch (event.kind) {
        case Event::Kind::mouse_wheel:
            if (!finite(event.dy)) return effects;
            chat_wheel += static_cast<double>(event.dy);
            whole_lines(chat_wheel);
            return effects;
        case Event::Kind::mouse_button:
            // Without a known pointer position there is nothing to measure from, and no drag
            // starts.
            if (event.pressed && pointer) chat_drag_from = static_cast<double>((*pointer)[1]);
            if (!event.pressed) chat_drag_from.reset();
            return effects;
        case Event::Kind::cursor_moved: {
            // Dragging the lines down brings older ones into the box.
            double pending = (static_cast<double>(event.y) - *chat_drag_from) / kPixelsPerLine;
            const double before = pending;
            // The start point then moves by the lines used up. A drag from y 100 to 190 is 2.25
            // lines: 2 are scrolled, the start becomes 180, and the last 10 pixels count towards
            // the next line.
            whole_lines(pending);
            *chat_drag_from += (before - pending) * kPixelsPerLine;
            return effects;
        }
        default: return effects;
    }
}

// Handles a key no layer took whole. The HUD gets the first look at a press, a release goes to the
// walk input before anything else, and only a press that no layer claims moves the character.
Effects Input::key_event(const Event& event, const Layers& layers, Instant) {
    Effects effects;
    if (event.scancode == kUsageSlash) {
        // Slash names no control; it opens the chat on a slash command.
        if (event.pressed && !event.repeat && !layers.panel_open && layers.panel_layer) {
            effects.open_chat = true;
            slash_opened_chat = true;
            // Keys held at this moment are let go, or the character would keep walking while the
            // player types.
            walk.clear();
            effects.consumed = true;
        }
        return effects;
    }
    // Shift may be known from the modifier event, from this event or from the walk input; one of
    // the three is enough. It only affects which control world_key finds.
    const bool shift = shift_held || (event.modifiers & qm_render::window::kShift) != 0 ||
                       walk.held[static_cast<std::size_t>(C::kKeyboardShift)].value_or(0) > 0;
    const std::optional<C> found = world_key(event.scancode, shift);
    if (!found) return effects;
    const C control = *found;
    const bool press = event.pressed && !event.repeat;
    const bool release = !event.pressed;
    if (press && hud(layers, control, true)) {
        effects.consumed = true;
        return effects;
    }
    if (release) {
        // Comes before the checks of the layers below, so a release gets through whatever has
        // opened since the press.
        apply_walk(control, 0.0f);
        if (hud(layers, control, false)) {
            effects.consumed = true;
            return effects;
        }
    }
    if (layers.pause_menu) {
        effects.consumed = true;
        return effects;
    }
    // Repeats are swallowed here too. Releases are not, as they were already applied above.
    if (layers.world_map && event.pressed && !is_walk_key(control)) {
        effects.consumed = true;
        return effects;
    }
    // A HUD part with the focus keeps keys from the world, unless the panel takes keys, in which
    // case they go on to it.
    if (layers.panel_layer && layers.hud_focus && !layers.panel_takes_keys) {
        effects.consumed = true;
        return effects;
    }
    // Macro keys work over an open panel as long as it does not take keys. A repeat sends 1 again,
    // like the first press.
    if (walk.macro_control(control) && (!layers.panel_layer || !layers.panel_takes_keys)) {
        apply_walk(control, release ? 0.0f : 1.0f);
        effects.consumed = true;
        return effects;
    }
    if (release) return effects;  // already let go in the walk input above
    if (event.repeat) {
        // A repeat carries on what its press started; a press an open panel
        // took never reached the walk input.
        if (control != C::kKeyboardEscape && !layers.panel_open) apply_walk(control, 1.0f);
        return effects;
    }
    if (layers.panel_open) {
        if (const std::optional<C> named = panel_key(event.scancode)) effects.panel.push_back({*named, {}});
        // Consumed even when the key has no named control: what it types arrives as a separate
        // text event.
        effects.consumed = true;
        return effects;
    }
    // Reached only with no panel open, since an open one gets Escape through panel_key. Here it
    // becomes a cancel and is not passed to the walk input.
    if (control == C::kKeyboardEscape) {
        effects.cancel = true;
        effects.consumed = true;
        return effects;
    }
    apply_walk(control, 1.0f);
    effects.consumed = true;
    return effects;
}

// Button 1 is the left and 3 the right one. Buttons 2 and 4 act as bindable controls and take the
// same way as pad buttons; other numbers are ignored.
Effects Input::button_event(const Event& event, const Layers& layers, Instant now) {
    Effects effects;
    if (event.button == 2 || event.button == 4) {
        const C code = event.button == 2 ? C::kPointerMiddle : C::kPointerBack;
        return host_held(code, event.pressed, layers, now);
    }
    if (event.button == 1) {
        left_held = event.pressed;
        moved = false;
        if (event.pressed) {
            // Kept for pointer_step, which locks the cursor at the place of the press and puts it
            // back there after a drag.
            press_position = pointer;
            left_drag = 0;
            left_moved = false;
        } else {
            left_moved = false;
        }
        // The panel layer gets both press and release, so that it can end what a press began. The
        // world below gets the press only, and not while a panel is open.
        if (layers.panel_layer && layers.pointer_on_layer) {
            effects.panel_press = event.pressed;
            effects.consumed = true;
        } else if (!layers.panel_open && event.pressed && pointer) {
            effects.left_press_world = true;
            effects.consumed = true;
        }
    } else if (event.button == 3) {
        if (event.pressed) {
            right_held = true;
            right_pressed_at = now;
            press_position = pointer;
            right_drag = 0;
            right_drag_live = false;
            if (layers.panel_layer && layers.pointer_on_layer) effects.panel_secondary = true;
        } else {
            // A click needs a press that was seen, no left button joining in, no drag past the
            // threshold and at most 400 ms between press and release. It is worked out before the
            // lines below reset that state.
            const bool tap = right_held && !moved && !right_drag_live && right_pressed_at &&
                             since(*right_pressed_at, now) <= Clock::duration(kTapTime);
            right_held = false;
            right_drag_live = false;
            right_pressed_at.reset();
            if (tap) effects.pick_at_pointer = true;
        }
        // Bound by the player: the press acts as that control unless the
        // panel layer took it; the release always goes, tap or not, so that
        // nothing stays held.
        if (walk.bindings.find(C::kPointerSecondary, 0) != nullptr &&
            (!event.pressed || !effects.panel_secondary)) {
            effects.merge(host_held(C::kPointerSecondary, event.pressed, layers, now));
        }
        effects.consumed = true;
    } else {
        return effects;
    }
    // Both buttons together make the character run forward, through run_forward in hand_off.
    both_held = left_held && right_held;
    // Set after the branches above because a left event clears it there. It stops a right release
    // from picking something while the left button is still down.
    if (both_held) moved = true;
    return effects;
}

bool Input::pointer_busy(const Layers& layers, Instant now) const {
    if (!layers.panel_layer) return false;
    // A hold makes the pointer busy even with reduced motion; the settle time after it is skipped
    // in that case.
    if (layers.pointer_hold) return true;
    if (layers.panel_reduced_motion || !layers.pointer_settle) return false;
    // A clock that reads before the settle instant counts as busy.
    return now < *layers.pointer_settle || now - *layers.pointer_settle < kPointerSettle;
}

// Brings the cursor capture in line with the buttons and drags: it starts a capture once a drag is
// under way and ends it when the drag stops, the panel layer takes the pointer or a screen opens.
Effects Input::pointer_step(const Layers& layers, Instant now) {
    Effects effects;
    const bool screen_open = layers.pane || layers.calendar || layers.world_map;
    const bool busy = !screen_open && pointer_busy(layers, now);
    if (busy) {
        effects.drop_kept_pick = true;
        hover_cache.reset();
        // If the layer takes the pointer in the middle of a drag, the drag and both buttons are
        // forgotten. Otherwise the capture would start again as soon as the layer let go, with the
        // button still down from before.
        if (look_capture) {
            press_position.reset();
            right_pressed_at.reset();
            left_held = false;
            right_held = false;
            both_held = false;
            moved = false;
            left_moved = false;
            right_drag_live = false;
            right_drag = 0;
            left_drag = 0;
        }
    }
    // A screen that opens over the world ends a capture too: the cursor must
    // not stay locked behind it.
    const bool wants = !screen_open && !busy && ((right_held && right_drag_live) || (left_held && left_moved));
    if (screen_open && !look_capture) return effects;
    if (wants && !look_capture) {
        // The place of the press is preferred over the current one, since the pointer has moved on
        // by the time a drag is recognised. With neither known no capture starts, and the next
        // call tries again.
        const std::optional<Point> at = press_position ? press_position : pointer;
        if (at) {
            look_capture = at;
            effects.grab = Grab::locked;
        }
    } else if (!wants && look_capture) {
        // The cursor is put back on whole pixels and `pointer` gets the same rounded values. The
        // cursor_moved event this causes then compares equal and is not taken for the player
        // reaching for the mouse.
        const Point back{std::round((*look_capture)[0]), std::round((*look_capture)[1])};
        look_capture.reset();
        effects.grab = Grab::none;
        effects.warp_cursor = back;
        pointer = back;
        if (layers.panel_layer) effects.panel_pointer = back;
    }
    return effects;
}

// Works in two passes: first the queued events, for presses and releases, then the state they
// leave, for sticks and buttons held. Only one pad is current at a time.
Effects Input::controller(std::span<const PadEvent> events, bool window_focused, double dt, const Layers& layers,
                          Instant now) {
    Effects effects;
    // Without the focus the events are dropped unread.
    if (!window_focused) return effects;
    // Read once, so the whole batch is treated alike: the first press in it ends the entry and the
    // later ones do nothing more.
    const bool was_held = held(now);
    bool skipped = false;
    for (const PadEvent& e : events) {
        if (e.kind == PadEvent::Kind::disconnected) {
            // Losing the current pad lets go of all input, since no releases will follow. Another
            // pad going away changes nothing.
            if (current_pad == e.pad) {
                current_pad.reset();
                pad_buttons.reset();
                pad_axes = {};
                effects.merge(release_input(now));
            }
            continue;
        }
        // Connecting, pressing a button or moving an axis makes a pad the current one; a release
        // does not. On a change the old pad's buttons and axes are forgotten, so that none stay
        // down.
        if (e.kind == PadEvent::Kind::connected || (e.kind == PadEvent::Kind::button && e.pressed) ||
            e.kind == PadEvent::Kind::axis) {
            if (current_pad != e.pad) {
                pad_buttons.reset();
                pad_axes = {};
            }
            current_pad = e.pad;
        }
        if (current_pad != e.pad) continue;
        if (e.kind == PadEvent::Kind::axis && e.axis != PadEvent::Axis::other) {
            pad_axes[static_cast<std::size_t>(e.axis)] = finite(e.value) ? std::clamp(e.value, -1.0f, 1.0f) : 0.0f;
        }
        if (e.kind != PadEvent::Kind::button) continue;
        // Recorded even during the entry, so that the loop over the polled buttons can see which
        // are still down.
        pad_buttons.set(button_bit(e.button), e.pressed);
        if (was_held) {
            if (e.pressed && !skipped) {
                effects.merge(skip_entry(now));
                skipped = true;
            }
            continue;
        }
        if (e.pressed) switch_to_controller(layers, effects);
        if (e.button == PadEvent::Button::start) {
            // Flips rather than sets, so two presses in one batch cancel out, in line with merge.
            if (e.pressed) effects.toggle_pause_menu = !effects.toggle_pause_menu;
            continue;
        }
        if (const std::optional<C> code = button_code(e.button)) {
            effects.merge(host_held(*code, e.pressed, layers, now));
        }
    }
    if (!current_pad) {
        map_stick = {0, 0};
        return effects;
    }
    const float deadzone = interface.gamepad_deadzone;
    const float lx = dead_zoned(pad_axes[0], deadzone);
    const float ly = dead_zoned(pad_axes[1], deadzone);
    const float rx = dead_zoned(pad_axes[2], deadzone);
    const float ry = dead_zoned(pad_axes[3], deadzone);
    if (rx != 0 || ry != 0) switch_to_controller(layers, effects);
    effects.merge(host_gamepad_move(lx, ly, layers, now));
    // A button down while input is held joins the swallowed list even if its press came in an
    // earlier call. One found up is taken off it, which lets frame_release lift the lock.
    // Otherwise the HUD hears the button's state in each pass, down or not.
    for (const auto& [button, code] : kPolled) {
        const bool down = pad_buttons.test(button_bit(button));
        if (down && held(now)) add_once(entry_held_codes, code);
        Effects swallowed;
        if (entry_code(code, down, now, swallowed)) {
            effects.merge(std::move(swallowed));
            continue;
        }
        hud(layers, code, down);
    }
    if (!layers.panel_layer || !layers.sheet_open) {
        // A long stall counts as at most 0.1 seconds, so a full stick turns by no more than 2.2 *
        // 0.1 = 0.22 before sensitivity. A dt that is not finite gives no turn.
        const double step = std::isfinite(dt) ? std::clamp(dt, 0.0, 0.1) : 0.0;
        effects.merge(host_look(static_cast<float>(rx * step * kStickYaw), static_cast<float>(ry * step * kStickPitch),
                                layers, now));
    }
    return effects;
}

Effects Input::frame_release(Instant now) {
    // What was pressed during the entry is all let go: input is free again.
    if (input_locked && entry_held_codes.empty() && entry_held_keys.empty() && entry_held_buttons.empty()) {
        input_locked = false;
    }
    // While input is held everything is released again in each call, so nothing gathered meanwhile
    // reaches the shared state.
    if (!held(now)) return {};
    return release_input(now);
}

// Samples the walk input and publishes it. Directions replace the old values, while one-time
// requests are added to those still waiting, so a request is not lost when two hand-offs come
// before a read.
void Input::hand_off(bool downed) {
    // Must be set before sampling, as the sample is where it can take effect.
    walk.run_forward = both_held;
    actions::WalkSample sample = walk.sample();
    // A downed character gets no movement, but heading and pitch are still published.
    if (downed) {
        sample.forward = 0;
        sample.strafe = 0;
        sample.vertical = 0;
        sample.roll = 0;
        sample.jump = 0;
    }
    // Taken and cleared even when the result goes unused, without shared state or while downed, so
    // that an old request does not fire later.
    const bool fly = std::exchange(walk.fly, false);
    const bool mount = std::exchange(walk.mount, false);
    if (shared == nullptr) return;
    std::lock_guard guard(shared->lock);
    shared->heading = sample.heading;
    shared->pitch = sample.pitch;
    shared->forward = sample.forward;
    shared->strafe = sample.strafe;
    shared->vertical = sample.vertical;
    shared->walk_point = walk.steered && !downed ? std::optional(walk.go_to_point) : std::nullopt;
    shared->jump = shared->jump || sample.jump != 0;
    // The sum stops at the largest value instead of wrapping round to a small one.
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - shared->roll_countdown;
    shared->roll_countdown += std::min<std::uint32_t>(sample.roll, room);
    if (downed) {
        // Being downed also cancels a roll or jump left waiting from an earlier hand-off.
        shared->roll_countdown = 0;
        shared->jump = false;
        return;
    }
    // Two toggles before a read cancel out, whereas mount below stays set once asked for.
    shared->fly_toggle = shared->fly_toggle != fly;
    shared->mount = shared->mount || mount;
}

void Input::take_interface(const settings::Settings& settings) {
    // Saved before the settings are overwritten, as the fallback for values that are not numbers.
    // Other values are brought into range: a sensitivity of 5 becomes 3.
    const float sensitivity = interface.camera_sensitivity;
    const float deadzone = interface.gamepad_deadzone;
    interface = settings;
    interface.camera_sensitivity = bounded(interface.camera_sensitivity, 0.25f, 3.0f, sensitivity);
    interface.gamepad_deadzone = bounded(interface.gamepad_deadzone, 0.05f, 0.4f, deadzone);
    walk.sensitivity = interface.camera_sensitivity;
    walk.invert = interface.invert_y;
}

// Takes over the account's settings, macros, action bar and key bindings. Parts that are missing
// or unreadable fall back on their own and do not stop the rest.
Applied Input::apply_account(const settings::AccountCopy& copy, std::span<const actions::Binding> preset) {
    Applied applied;
    if (const std::optional<settings::Settings> account = copy.interface()) take_interface(*account);
    walk.sensitivity = interface.camera_sensitivity;

    for (const auto& [id, record] : copy.macros) {
        auto decoded = qm_core::macros::Macro::decode(record.value);
        // A macro that does not decode is left out, so the default bar below cannot pick it
        // either.
        if (decoded) applied.macros.emplace(id, std::move(*decoded));
    }

    std::optional<std::string_view> bar_text;
    // Searched from the back, so the write queued last wins, and a waiting write wins over the
    // stored section. The view points into `copy`, which outlives its use here.
    for (auto it = copy.pending.rbegin(); it != copy.pending.rend() && !bar_text; ++it) {
        const auto* write = std::get_if<qm_proto::settings::Operation::WriteSection>(&it->value);
        if (write != nullptr && write->section == "action_bar") bar_text = text_of(write->value);
    }
    if (!bar_text) {
        if (auto stored = copy.sections.find("action_bar"); stored != copy.sections.end()) {
            bar_text = text_of(stored->second.value);
        }
    }
    bool have_bar = false;
    if (bar_text) {
        if (auto rows = qm_proto::settings::bar_rows(*bar_text)) {
            applied.action_bar = std::move(*rows);
            // A separate flag rather than a test for an empty bar: a bar that parses but has no
            // rows is kept, not replaced by the default.
            have_bar = true;
        }
    }
    if (!have_bar) {
        // The map is ordered by id; ids with the top bit set are the
        // character's macros, which the default bar leaves out.
        for (const auto& [id, macro] : applied.macros) {
            // The default bar takes the first three macros by id and numbers them 1 to 3, each
            // slot being the current size plus one.
            if (applied.action_bar.size() == 3) break;
            if (static_cast<std::int32_t>(id) < 0) continue;
            applied.action_bar.push_back({static_cast<std::uint8_t>(applied.action_bar.size() + 1), id});
        }
    }

    // Waiting writes are passed along with the stored sections, so a change shows before it is
    // confirmed.
    walk.set_bindings(actions::walk_bindings(preset, copy.sections, copy.pending));
    applied.bindings = walk.bindings;
    return applied;
}

// Decides where and in which form the cursor is drawn. A result without a request draws none: the
// layer does not show one, the controller is in use, the pointer is outside the window, or the
// chosen form is kNoCursor.
CursorChoice Input::cursor(const Layers& layers, const CursorInputs& inputs, const PointerPick& pick, Instant now) {
    CursorChoice choice;
    const bool shown = layers.panel_layer && (inputs.cursor_flag || layers.sheet_open || inputs.character_chosen);
    if (!shown) return choice;
    if (device_mode != DeviceMode::keyboard_mouse) {
        choice.kind = pointer::kKeyHidden;
        return choice;
    }
    const float ui = std::isfinite(inputs.ui_scale) ? std::max(inputs.ui_scale, 0.01f) : 1.0f;
    // A UI scale of 2 with a HUD scale of 1.5 gives 2 * 32 * 1.5 = 96. The lower limit on the UI
    // scale keeps the size above zero.
    const float size = ui * 32.0f * bounded(interface.hud_scale, 0.75f, 1.5f, 1.0f);

    Point at{};
    std::uint8_t form = pointer::kFormArrow;
    std::uint8_t kind = 0;
    // During a capture the cursor is drawn where it was locked, which is also where it returns to,
    // whatever `pointer` says.
    if (look_capture) {
        at = *look_capture;
        form = pointer::kFormDrawnOrbit;
    } else if (pointer && pointer_inside) {
        at = *pointer;
        const auto outside_text = [&] {
            if (!inputs.text_rect) return true;
            const auto& r = *inputs.text_rect;
            // The rectangle is x, y, width and height with the far edges left out: one 10 wide at
            // x 0 covers 0 up to, but not including, 10.
            return !(at[0] >= r[0] && at[0] < r[0] + r[2] && at[1] >= r[1] && at[1] < r[1] + r[3]);
        };
        // The world lies under the pointer when no sheet is open and no HUD part is hit, or when
        // the open chat leaves it uncovered at this spot with nothing selected.
        const bool world_shows =
            !layers.pointer_hold && !inputs.cursor_flag && inputs.character_chosen &&
            ((!layers.sheet_open && !inputs.hud_hit) ||
             (inputs.chat_open && inputs.selection == 255 && !inputs.hud_hit && !inputs.sheet_hit && outside_text()));
        if (pointer_busy(layers, now)) {
            form = pointer::kFormArrow;
        } else if (world_shows) {
            // A pick is reused while pick_still_fresh accepts its place and time, so the picking
            // callback need not run for each frame.
            const bool fresh = hover_cache && pick_still_fresh(at, now, hover_cache->pointer, hover_cache->at);
            if (fresh) {
                form = hover_cache->form;
                kind = hover_cache->kind;
            } else {
                const std::optional<HoverPick> found = pick ? pick(at) : std::nullopt;
                if (found) {
                    form = found->form;
                    kind = found->kind;
                } else {
                    choice.drop_kept_pick = true;
                    form = pointer::kFormArrow;
                    kind = 2;
                }
                // A miss is stored as well, so empty ground is not picked again on each call
                // either.
                hover_cache = HoverCache{now, at, kind, form};
            }
        } else {
            choice.drop_kept_pick = true;
            if (!inputs.hud_hit) form = pointer::kFormArrow;
            else if (*inputs.hud_hit == 16) form = pointer::kFormText;
            else form = primary_down ? pointer::kFormHover : pointer::kFormArrow;
        }
    } else {
        return choice;
    }
    if (form == pointer::kNoCursor) return choice;
    pointer::CursorRequest request;
    request.position = {static_cast<float>(at[0]), static_cast<float>(at[1])};
    request.size = size;
    request.fill = pointer::kCursorFill;
    request.outline = pointer::kCursorOutline;
    request.form = form;
    request.variant = kind;
    choice.request = request;
    return choice;
}

// Queues the change first and applies the account after, because apply_account prefers waiting
// writes: the new text takes effect at once. If nothing was queued, nothing is applied.
std::optional<Input::SectionChange> Input::change_section(settings::AccountSettings& account,
                                                           std::string_view section, std::string_view text,
                                                           std::span<const actions::Binding> preset) {
    std::optional<qm_proto::settings::Operation> operation = account.queue_section(section, text);
    if (!operation) return std::nullopt;
    Applied applied = apply_account(account.copy(), preset);
    return SectionChange{std::move(*operation), std::move(applied)};
}

// Turns character and camera together, in radians as given, and ends a walk to a point or a turn
// in progress so that these do not act on the old heading.
void Input::face(double heading) {
    walk.heading = heading;
    walk.camera_yaw = heading;
    walk.go_to = false;
    walk.turning = false;
    walk.facing = false;
}

}  // namespace qm_client::walk::input
