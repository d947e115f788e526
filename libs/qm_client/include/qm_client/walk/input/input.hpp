// The in-world app's input: keys, mouse, raw motion and game controllers
// turned into the walk input, the mouse-look capture of the cursor, the hold
// that keeps input away while the world-entry sequence runs, and the hand-off
// of each frame's movement into the shared input.
//
// The app holds one `Input` and calls it per window event, per raw motion,
// once per frame with the controller's events, and whenever the account's
// settings change. Each call is told which other layers of the app take input
// now (`Layers`) and returns what the app itself must do (`Effects`): input
// never reaches into the HUD, the panel layer or the window. Main thread only;
// the shared input's lock is taken for short sections and never with another.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/actions/walk_input.hpp"
#include "qm_client/pointer.hpp"
#include "qm_client/settings/account_settings.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/walk/session/predict.hpp"
#include "qm_core/macros.hpp"
#include "qm_proto/settings/rows.hpp"
#include "qm_render/window.hpp"

namespace qm_client::walk::testing {
struct Seam;
}

namespace qm_client::walk {

// A window position for the panes and the panel layer: the window layer's
// positions are finite, and a stray value lands nowhere (0).
float finite_or_zero(double value);

}  // namespace qm_client::walk

namespace qm_client::walk::input {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using actions::Control;
using Point = std::array<double, 2>;

// No stick direction is held.
inline constexpr std::uint8_t kNoDirection = 255;

enum class DeviceMode : std::uint8_t { keyboard_mouse = 0, controller = 1, remote = 2, touch = 3 };

// How the window must hold the cursor.
enum class Grab : std::uint8_t { none, confined, locked };

// The world-entry sequence, as far as input cares: while it runs (and for 8 s
// after it began, 0.4 s with reduced motion, unless skipped) input is held.
struct Entry {
    Instant started;
    bool hold = false;  // the ground under the arriving character is not ready
    bool skipped = false;
};

// What the rest of the app says about who takes input now. The app fills it
// before each call; nothing here is kept.
struct Layers {
    bool panel_layer = false;       // the panel layer exists
    bool panel_open = false;        // a panel of the panel layer is open
    bool panel_takes_keys = false;  // a text field, a keyboard panel or a key-taking dialog
    bool sheet_open = false;        // a sheet of the panel layer (the chat among them)
    bool hud_panel = false;         // the panel layer shows its HUD panel
    bool hud_focus = false;         // a HUD part has the focus
    bool stick_navigation = false;  // the panel layer is steered by stick directions
    bool paged_list = false;        // the open panel shows a paged list
    bool pointer_in_panel = false;  // the pointer lies on the open panel (or it takes all input)
    bool pointer_on_layer = false;  // the pointer lies on something of the panel layer
    bool pointer_in_chat = false;   // the pointer lies in the chat box (world map closed)
    bool chat_dragging = false;     // a chat drag runs
    bool pause_menu = false;
    bool world_map = false;
    bool pane = false;  // the controls screen or the macro editor
    bool calendar = false;
    // The panel layer's pointer guard: it holds the pointer, or it settled
    // less than 80 ms ago (a guard that reduced motion turns off).
    bool pointer_hold = false;
    std::optional<Instant> pointer_settle;
    bool panel_reduced_motion = false;
    // The HUD's own handling of a control: true when it took it. Empty: the
    // HUD takes nothing.
    std::function<bool(Control, bool pressed)> hud_control;
};

// One event for the panel layer: a control, or typed text (control
// keyboard_text with its text).
struct PanelEvent {
    Control control = Control::kKeyboardText;
    std::string text;

    friend bool operator==(const PanelEvent&, const PanelEvent&) = default;
};

// Which layer of the app an event belongs to once input has seen it.
enum class Route : std::uint8_t { none, pane, pause_menu, world_map, chat, calendar };

// What a call asks of the app. Everything defaults to nothing.
struct Effects {
    bool consumed = false;
    Route route = Route::none;  // hand the event to that layer as it stands
    // The entry sequence was skipped by this input: clear the render
    // settings' entry flag.
    bool entry_skipped = false;
    // Held input was let go: the app drops its own held state too (the world
    // map's pan and zoom, the panel layer's held keys and pointer state, the
    // kept pick).
    bool released = false;
    bool toggle_pause_menu = false;
    bool cancel = false;     // Escape with nothing of input's to close
    bool open_chat = false;  // Slash: the chat opens holding "/"
    bool pick_at_pointer = false;  // a right-button tap
    bool drop_kept_pick = false;
    bool left_press_world = false;   // a left press in the world at a known pointer
    bool clear_highlight = false;    // the panel layer's keyboard-focus highlight
    bool device_changed = false;     // switched to the controller: clear the last pressed part, close more-slots
    bool pointer_moved = false;      // the pointer moved over the window as a free cursor
    std::vector<PanelEvent> panel;   // in order, for play::PlayUi::control
    std::optional<Point> panel_pointer;   // play::PlayUi::pointer_move
    std::optional<double> panel_scroll;   // play::PlayUi::pointer_scroll
    std::optional<bool> panel_press;      // play::PlayUi::pointer_press (true) / pointer_release
    bool panel_secondary = false;         // play::PlayUi::pointer_secondary
    std::optional<std::array<std::uint32_t, 2>> resize;
    std::optional<bool> focus;  // for the sound board
    bool close = false;         // end the event loop
    bool redraw = false;        // advance one frame, rendering
    // The mouse-look capture: the cursor grab to set and, when a capture
    // ends, where the cursor must go back to (whole pixels). A refused locked
    // grab is the app's to retry as confined.
    std::optional<Grab> grab;
    std::optional<Point> warp_cursor;
    // Whole lines the chat box scrolls by (positive: back to older lines).
    std::int32_t chat_lines = 0;

    // Adds what `other` asks for to this.
    void merge(Effects other);
};

// A game controller's event, in the standard pad layout.
struct PadEvent {
    enum class Kind : std::uint8_t { button, axis, connected, disconnected };
    enum class Button : std::uint8_t {
        south, east, north, west, left_shoulder, right_shoulder, left_trigger, right_trigger, select, start,
        left_stick, right_stick, dpad_up, dpad_right, dpad_down, dpad_left, guide, c, z, other,
    };
    enum class Axis : std::uint8_t { left_x, left_y, right_x, right_y, other };  // y positive upwards
    Kind kind = Kind::button;
    std::uint32_t pad = 0;
    Button button = Button::other;
    Axis axis = Axis::other;
    bool pressed = false;
    float value = 0;  // axes: -1 to 1
};

// The window layer's controller event as a pad event.
PadEvent from_window(const qm_render::window::ControllerEvent& event);

// Queues a pad event for the frame's controller pass, which may be many
// frames away while another window has the focus. The pass reads only where
// a stick ends up, so a stick's new value replaces an older one of the same
// pad and axis that only other axes of that pad follow. Past `limit` the
// oldest event goes, but a release or a disconnection only when nothing else
// is left: one lost would leave its buttons held.
void queue_pad_event(std::vector<PadEvent>& queue, const PadEvent& event, std::size_t limit);

// The input code of a pad button; none for start, guide, C, Z and unknown.
std::optional<Control> button_code(PadEvent::Button button);

// The in-world control of a physical key (USB HID usage), none for keys the
// world has no use for. Tab is Shift+Tab while `shift_tab` (Shift or
// Shift+Tab held).
std::optional<Control> world_key(std::uint32_t usage, bool shift_tab);

// The controls the walk input holds down now.
std::vector<Control> held_controls(const actions::WalkInput& walk);

// A stick axis past the dead zone, rescaled to 0..1 beyond it; the dead zone
// is taken into 0.05..0.4 first. A value that is not a number is at rest.
float dead_zoned(float value, float deadzone);

// The account's settings as the world uses them.
struct Applied {
    std::vector<qm_proto::settings::BarSlot> action_bar;  // slot 1..24 -> macro
    qm_core::macros::MacroMap macros;
    actions::Bindings bindings;  // what the walk input now holds; for the panel layer's key hints
};

// What the frame's cursor choice reads beyond the layers.
struct CursorInputs {
    bool cursor_flag = false;  // the panel layer asks for its cursor
    bool character_chosen = false;
    float ui_scale = 1.0f;                // the panel layer's
    std::optional<std::uint8_t> hud_hit;  // the HUD part kind under the pointer
    bool sheet_hit = false;               // the open sheet takes the pointer
    bool chat_open = false;               // the open sheet is the chat
    std::uint8_t selection = 255;         // the panel layer's selection, 255 none
    std::optional<std::array<double, 4>> text_rect;  // x, y, width, height
};

// The world pick under the pointer as the cursor shows it: its form and
// hover kind (the reach byte).
struct HoverPick {
    std::uint8_t form = pointer::kFormArrow;
    std::uint8_t kind = 2;
};
// Picks at a window position; none when nothing is there. The app keeps the
// pick it makes.
using PointerPick = std::function<std::optional<HoverPick>(Point)>;

struct CursorChoice {
    // The cursor kind byte: 7 the frame shows its own, 8 a controller or
    // remote is in use.
    std::uint8_t kind = pointer::kKeySystemArrow;
    std::optional<pointer::CursorRequest> request;  // the cursor key is made from it, at scale 1
    bool drop_kept_pick = false;
};

// The last pointer pick, kept for a tenth of a second at the same position.
struct HoverCache {
    Instant at;
    Point pointer{};
    std::uint8_t kind = 2;
    std::uint8_t form = pointer::kFormArrow;
};

// The statistics of one second of frames.
struct SecondBucket {
    std::uint32_t frames = 0;
    double frame_seconds = 0;
    double second_seconds = 0;
    std::uint32_t second_count = 0;
    std::uint64_t count_a = 0;
    std::uint64_t count_b = 0;
    float largest = 0;
    std::uint64_t last_count = 0;
    double last_value = 0;
};

// One frame as the statistics count it.
struct FrameRecord {
    double seconds = 0;
    std::optional<double> second;
    std::uint64_t count_a = 0;
    std::uint64_t count_b = 0;
    float largest = 0;
    std::uint64_t last_count = 0;
    double last_value = 0;
};

struct FrameStats {
    std::optional<Instant> start;
    std::vector<SecondBucket> buckets;

    // The bucket of the second `now` falls in, growing the list with zeroed
    // buckets up to it; null without a start.
    SecondBucket* second_bucket(Instant now);
    void count_frame(Instant now, const FrameRecord& frame);
};

struct InputState {
    explicit InputState(std::vector<actions::Binding> walk_rows = {}) : walk(std::move(walk_rows)) {}

    // The shared input the frame's movement goes to; set when attached.
    predict::SharedInput* shared = nullptr;

    actions::WalkInput walk;
    settings::Settings interface;  // camera sensitivity and dead zone clamped

    std::optional<Entry> entry;
    bool reduce_motion = false;
    bool input_locked = false;  // until everything pressed during the entry is let go
    std::vector<Control> entry_held_codes;
    std::vector<std::uint32_t> entry_held_keys;    // physical keys
    std::vector<std::uint8_t> entry_held_buttons;  // mouse buttons, wheel as 0

    bool look_locked = false;  // the look stick must return to rest first
    bool move_locked = false;
    std::uint8_t last_stick_direction = kNoDirection;
    DeviceMode device_mode = DeviceMode::keyboard_mouse;

    // The pointer in window pixels, and the mouse buttons.
    std::optional<Point> pointer;
    bool pointer_inside = false;
    bool primary_down = false;
    bool left_held = false;
    bool right_held = false;
    bool both_held = false;
    bool shift_held = false;
    std::optional<Point> press_position;
    std::optional<Instant> right_pressed_at;
    bool moved = false;  // the click detector's: no tap after this
    double right_drag = 0;
    bool right_drag_live = false;
    double left_drag = 0;
    bool left_moved = false;  // past the click threshold
    std::optional<Point> look_capture;

    // Controllers: the pad that drives the world, its buttons and sticks.
    std::optional<std::uint32_t> current_pad;
    std::bitset<32> pad_buttons;
    std::array<float, 4> pad_axes{};
    std::array<float, 2> map_stick{};  // the world map's stick pan
    std::optional<HoverCache> hover_cache;
    // Slash opened the chat holding "/": the text event of that same key
    // must not type a second one.
    bool slash_opened_chat = false;
    // The chat box's wheel, in lines not yet scrolled, and a drag over it:
    // the pointer's height where it last scrolled a line.
    double chat_wheel = 0;
    std::optional<double> chat_drag_from;

    // Whether the window has the focus, and the game controller events
    // waiting for the frame's controller pass, which takes them only while
    // it has (`queue_pad_event`).
    bool focused = true;
    std::vector<PadEvent> pad_events;
    static constexpr std::size_t kMaxPadEvents = 256;
};

// The input routing part of the in-world app: its state is read through
// `state()`, the walk input it builds is handed to the parts that steer it
// (`walk_input()`), and everything else goes through the calls below.
class Input : private InputState {
public:
    using State = InputState;
    explicit Input(std::vector<actions::Binding> walk_rows = {});
    const State& state() const { return *this; }
    actions::WalkInput& walk_input() { return walk; }
    const actions::WalkInput& walk_input() const { return walk; }

    // The front end's interface settings as they come, before any account.
    void set_interface(const settings::Settings& given) { interface = given; }
    // The session's shared input, once attached (none: detached).
    void attach(predict::SharedInput* to) { shared = to; }
    // The window shows the world again with the pointer where the window
    // system has it.
    void show(std::optional<Point> at, bool inside) {
        pointer = at;
        pointer_inside = inside;
    }
    // The world-entry sequence began now: input is held until its ground is
    // ready; the hold ends with it, and a world shown unlocks the rest.
    void begin_entry(Instant now, bool reduce) {
        entry = Entry{now, true, false};
        reduce_motion = reduce;
    }
    void end_entry_hold() {
        if (entry) entry->hold = false;
    }
    void drop_entry() { entry.reset(); }
    // A welcome faces the character, and the camera behind it, where the
    // world says; a walk to a point or a turn asked before it is over.
    void face(double heading);
    void unlock() { input_locked = false; }
    bool entry_skipped() const { return entry && entry->skipped; }
    // The world map closed or opened: its stick pan starts from rest.
    std::array<float, 2>& stick_pan() { return map_stick; }
    // Game controller events: queued as they come, taken by the frame's
    // controller pass while the window has the focus.
    void queue_pad(const PadEvent& event) { queue_pad_event(pad_events, event, kMaxPadEvents); }
    std::vector<PadEvent> take_pads() { return std::exchange(pad_events, {}); }
    void set_focus(bool on) { focused = on; }

    // Input is held: the entry sequence holds it, or it is locked.
    bool held(Instant now) const;
    // The entry sequence alone holds it.
    bool entry_holds(Instant now) const;

    // A window event. Events of the panes, the pause menu, the world map and
    // the calendar come back with their route once input has seen them.
    Effects window_event(const qm_render::window::Event& event, const Layers& layers, Instant now);
    // Raw mouse motion: camera look while a button drags.
    Effects device_event(float dx, float dy, const Layers& layers, Instant now);

    // Lets go of everything held; a queued roll and mount stay unless input
    // is held.
    Effects release_input(Instant now);
    // Whether the entry sequence swallowed a code.
    bool entry_code(Control code, bool pressed, Instant now, Effects& effects);
    Effects host_held(Control code, bool pressed, const Layers& layers, Instant now);
    Effects host_device(const PanelEvent& event, const Layers& layers, Instant now);
    Effects host_move(float x, float y, const Layers& layers, Instant now);
    Effects host_gamepad_move(float x, float y, const Layers& layers, Instant now);
    Effects host_look(float x, float y, const Layers& layers, Instant now);
    // A press and its release at once, as a touch button gives them: the
    // release is never held back by the entry sequence.
    Effects host_tap(Control code, const Layers& layers, Instant now);

    // Once per frame, in this order: the mouse-look capture, the controller
    // (its events of this frame; none while the window lacks the focus), the
    // release while input is held, and the movement hand-off.
    Effects pointer_step(const Layers& layers, Instant now);
    Effects controller(std::span<const PadEvent> events, bool window_focused, double dt, const Layers& layers,
                       Instant now);
    Effects frame_release(Instant now);
    // The frame's cursor, after the pointer step: its form, place and size,
    // with the hover pick under the pointer when the world shows through.
    CursorChoice cursor(const Layers& layers, const CursorInputs& inputs, const PointerPick& pick, Instant now);
    // The walk sample and one-shot presses into the shared input. A downed
    // character walks, rolls and jumps not at all.
    void hand_off(bool downed);

    // Takes interface settings (the front end's at start, the account's
    // later): camera sensitivity into 0.25..3, the dead zone into 0.05..0.4,
    // and the walk input's look sensitivity and pitch inversion with them.
    void take_interface(const settings::Settings& settings);
    // Rebuilds from the account copy: interface settings, bindings, macros
    // and the action bar. `preset` is the walk preset the bindings start from.
    Applied apply_account(const settings::AccountCopy& copy, std::span<const actions::Binding> preset);
    // The in-world change of one section: queued in the account's settings
    // on the stored version, and rebuilt. Gives the operation to send to the
    // world with what was rebuilt; none when the account refused it.
    struct SectionChange {
        qm_proto::settings::Operation operation;
        Applied applied;
    };
    std::optional<SectionChange> change_section(settings::AccountSettings& account, std::string_view section,
                                                std::string_view text, std::span<const actions::Binding> preset);

private:
    friend struct walk::testing::Seam;
    bool pointer_busy(const Layers& layers, Instant now) const;
    Effects skip_entry(Instant now);
    Effects key_event(const qm_render::window::Event& event, const Layers& layers, Instant now);
    Effects chat_event(const qm_render::window::Event& event);
    Effects button_event(const qm_render::window::Event& event, const Layers& layers, Instant now);
    void apply_walk(Control control, float value);
    bool hud(const Layers& layers, Control code, bool pressed) const;
    void switch_to_controller(const Layers& layers, Effects& effects);
};

}  // namespace qm_client::walk::input
