// The window, its input events and the event loop's waiting: the small
// interface the shell uses. One Linux implementation on SDL2 under X11;
// nothing outside qm_render sees SDL, X11 or EGL.
//
// Everything here runs on the main thread, except Window::request_redraw,
// which any thread may call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qm_render/gpu/image.hpp"

namespace qm_render::window {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The modifier set the shell works with. Command is the Super (logo) key
// here: it plays the part the command key plays on other desktops.
inline constexpr std::uint32_t kShift = 0x4;
inline constexpr std::uint32_t kControl = 0x20;
inline constexpr std::uint32_t kOption = 0x100;
inline constexpr std::uint32_t kCommand = 0x800;

// Physical key positions are USB HID keyboard usage ids.
inline constexpr std::uint32_t kScancodeA = 4;
inline constexpr std::uint32_t kScancodeF = 9;
inline constexpr std::uint32_t kScancodeF11 = 68;

// The logical key of a key event under the current keyboard layout.
enum class Key : std::uint8_t {
    other = 0,   // a named key the shell has no use for
    character,   // `character` holds its code point (as the layout gives it, unshifted)
    enter,
    tab,
    up,
    down,
    left,
    right,
    home,
    end,
    page_up,
    page_down,
    backspace,
    delete_key,
    escape,
    space,
};

// The X11 handles a GPU surface is made from.
struct NativeWindow {
    void* x11_display = nullptr;
    std::uint64_t x11_window = 0;
};

struct Event {
    enum class Kind : std::uint8_t {
        close_requested,   // the window's close button, or the process was asked to end (window 0)
        resized,           // width and height: the new inner size in pixels
        focused,           // on: the window took (true) or lost (false) keyboard focus
        occluded,          // on: nothing of the window can be seen (hidden, minimised)
        key,               // scancode, key, character, pressed, repeat; `modifiers` at the time
        text,              // text: typed or committed text (UTF-8)
        preedit,           // text: the open composition; empty when it closed
        modifiers,         // modifiers: the new set, before the key event that changed it
        cursor_moved,      // x, y: pixels in the window
        cursor_entered,
        cursor_left,
        mouse_button,      // button (1 left, 2 middle, 3 right), pressed, x, y
        mouse_wheel,       // dx, dy: scroll lines, y up
        redraw_requested,  // once per batch however often it was asked for
        // Not bound to a window:
        raw_motion,        // dx, dy: relative mouse motion in pixels
        suspended,
        resumed,
        memory_warning,
    };
    Kind kind = Kind::close_requested;
    std::uint32_t window = 0;  // the window's id; 0 for events of no window
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t scancode = 0;
    std::uint32_t modifiers = 0;
    char32_t character = 0;
    Key key = Key::other;
    bool on = false;
    bool pressed = false;
    bool repeat = false;
    std::uint8_t button = 0;
    float x = 0;
    float y = 0;
    float dx = 0;
    float dy = 0;
    std::string text;
};

// Game controllers in the standard layout.
// A pad's triggers come as buttons, pressed past half their travel.
// `connected` and `disconnected` carry only the pad.
struct ControllerEvent {
    enum class Kind : std::uint8_t { button, axis, connected, disconnected };
    enum class Button : std::uint8_t {
        south, east, west, north, dpad_up, dpad_right, dpad_down, dpad_left,
        left_shoulder, right_shoulder, left_trigger, right_trigger, select, start, left_stick, right_stick, guide,
        other,
    };
    // The vertical stick axes read positive upwards.
    enum class Axis : std::uint8_t { left_x, left_y, right_x, right_y, other };
    Kind kind = Kind::button;
    Button button = Button::other;
    Axis axis = Axis::other;
    bool pressed = false;
    float value = 0;  // axes: -1 to 1
    std::uint32_t pad = 0;  // which pad, stable while it stays connected
    friend bool operator==(const ControllerEvent&, const ControllerEvent&) = default;
};

// A system cursor made from an RGBA picture; the window shows it while it is
// set and alive.
class Cursor {
public:
    // Rows top first, four bytes a pixel; the hot spot in pixels.
    static std::expected<Cursor, std::string> from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t hot_x, std::uint32_t hot_y);
    Cursor(Cursor&& other) noexcept;
    Cursor& operator=(Cursor&& other) noexcept;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor();

private:
    explicit Cursor(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
    friend class Window;
};

struct WindowOptions {
    std::string title = "Quillmarn";
    std::uint32_t width = 1280;  // inner size in pixels
    std::uint32_t height = 800;
    bool resizable = true;
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    bool fullscreen = false;  // borderless fullscreen on the current display
    // The window's class (X11's WM_CLASS), by which the desktop ties the
    // window to its desktop entry and groups it in the task list: the
    // program's name and its class.
    std::string instance_name = "quillmarn";
    std::string class_name = "Quillmarn";
};

class Window {
public:
    // Opens and shows a window on the X display named by DISPLAY.
    static std::expected<Window, std::string> open(const WindowOptions& options);

    Window(Window&& other) noexcept;
    Window& operator=(Window&& other) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    std::uint32_t id() const;

    // Appends the events waiting now for this window, and those of no
    // window; never blocks. For programs without an EventLoop.
    void poll_events(std::vector<Event>& events);
    // Waits at most `timeout` for a first event, then appends all waiting.
    void wait_events(std::chrono::milliseconds timeout, std::vector<Event>& events);

    std::pair<std::uint32_t, std::uint32_t> pixel_size() const;
    // Pixels per window coordinate unit (1 on ordinary X11 displays).
    double scale_factor() const;
    std::expected<NativeWindow, std::string> native() const;
    std::optional<std::pair<std::int32_t, std::int32_t>> position() const;
    // As far as the window system tells: none when it cannot say.
    std::optional<bool> visible() const;
    std::optional<bool> minimized() const;
    // The window has keyboard focus (it is the key window).
    bool focused() const;
    // The system's light or dark appearance; none: this system does not say.
    std::optional<bool> light_appearance() const;

    void set_title(const std::string& title);
    // Borderless fullscreen on the window's display, or back to a window.
    void set_fullscreen(bool fullscreen);
    bool fullscreen() const;
    // What became of the last fullscreen request, looked at `now`. Where no
    // window manager carries fullscreen out (none runs, or the one that runs
    // does not announce it), or the window still is not the size asked for a
    // while after the request, fullscreen was refused: the window leaves it
    // and keeps the size it really has, so that what is drawn, the surface
    // and the pointer agree. True once for each refused request.
    bool settle_fullscreen(Instant now);
    // How long a window manager that announces fullscreen has to carry it out.
    static constexpr std::chrono::seconds kFullscreenGrace{2};
    // Asks for a new inner size in pixels; the size when the window took it
    // at once, none when it will arrive later as a resized event.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> request_inner_size(std::uint32_t width,
                                                                              std::uint32_t height);
    void set_cursor_visible(bool visible);
    // Where the pointer may go: anywhere, kept inside this window, or held
    // in place with only raw motion reported (mouse look).
    enum class Grab : std::uint8_t { none, confined, locked };
    void set_cursor_grab(Grab grab);
    Grab cursor_grab() const;
    // Puts the pointer at (x, y) pixels in the window.
    void warp_cursor(double x, double y);
    // Input-method composition (preedit and commit events) for this window.
    void allow_composition();
    // A redraw_requested event in the coming batch; any thread.
    void request_redraw() const;
    // The cursor over this window: a picture cursor, or the system arrow.
    void set_cursor(const Cursor& cursor);
    void set_arrow_cursor();

    // The fallback presentation when no GPU surface can be made: shows a
    // picture read back from the GPU, scaled to the window, with SDL's
    // software renderer (never SDL's GL renderer: the GPU layer owns GL in
    // this process).
    std::expected<void, std::string> show_picture(const gpu::RgbaImage& picture);

    struct State;

private:
    explicit Window(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Whether Caps Lock is on now.
bool caps_lock();

// The process's one event loop: owns the window system while it lives.
class EventLoop {
public:
    static std::expected<EventLoop, std::string> create();
    EventLoop(EventLoop&& other) noexcept;
    EventLoop& operator=(EventLoop&& other) noexcept;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    ~EventLoop();

    // Appends what is waiting; when nothing is, waits for the first event
    // until `deadline` (none: until an event comes). A batch ends with the
    // windows' redraw requests, one per window.
    void wait(std::optional<Instant> deadline, std::vector<Event>& events);
    void poll(std::vector<Event>& events);

    // Opens the game-controller system; their events queue for
    // take_controller_event from then on. False when it cannot start.
    bool open_controllers();
    bool controllers_open() const;
    std::optional<ControllerEvent> take_controller_event();
    // The system's reason each time the controller system would not start or
    // a connected pad would not open, oldest first.
    std::optional<std::string> take_controller_failure();

    struct State;

private:
    explicit EventLoop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Whether the system's keyboard has caps lock on now (not as of the last
// event); none while no window system is running.
std::optional<bool> caps_lock_on();

// Input that arrives as the system's would: through the system's event
// queue and the same translation. For tests and tools driving the program.
namespace synthetic {

void key(const Window& window, std::uint32_t scancode, Key key, char32_t character, std::uint32_t modifiers,
         bool pressed, bool repeat = false);
void text(const Window& window, std::string_view text);
void preedit(const Window& window, std::string_view text);
void cursor_moved(const Window& window, float x, float y);
void cursor_left(const Window& window);
void mouse_button(const Window& window, std::uint8_t button, bool pressed, float x, float y);
void mouse_wheel(const Window& window, float dx, float dy);
void close_requested(const Window& window);
void controller(const ControllerEvent& event);
// The keyboard's caps-lock state as the system keeps it.
void caps_lock(bool on);
// A pad that would not open, for the reason given.
void controller_failure(std::string_view reason);

}  // namespace synthetic

}  // namespace qm_render::window
