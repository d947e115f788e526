// X tools for window tests: the cursor image the server shows now, moving
// the pointer, a player's clicks and keys through the X server itself
// (XTest), and a tiny window manager that carries out fullscreen requests as
// a desktop's would (Xvfb has none). Kept apart so X11's macros meet no
// other header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmarn::testing {

struct XCursorImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t hot_x = 0;
    std::uint32_t hot_y = 0;
    std::vector<std::uint32_t> argb;  // premultiplied, rows from the top
};

std::optional<XCursorImage> current_cursor(const std::string& display);

// What the desktop's task list reads off a top-level window.
struct XWindowNames {
    std::string instance;  // WM_CLASS, first part
    std::string class_name;  // WM_CLASS, second part
    std::string name;  // _NET_WM_NAME (UTF-8)
};
// The top-level windows of the display that carry a class, in stacking order.
std::vector<XWindowNames> top_level_windows(const std::string& display);
bool warp_pointer(const std::string& display, int x, int y);

// The first top-level window of that name; none when there is none yet.
std::optional<std::uint64_t> window_named(const std::string& display, const std::string& name);
// Takes the window off the screen (unmaps it), or asks for it to be shown
// again (through the window manager when one runs).
bool set_window_mapped(const std::string& display, std::uint64_t window, bool mapped);
// Asks the window manager to iconify the window, as a desktop's minimise
// button does.
bool iconify_window(const std::string& display, std::uint64_t window);

// Where the window lies on the screen and how large the X server made it:
// its inner top-left corner on the root window and its size, in pixels.
struct XPlace {
    int x = 0;
    int y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<XPlace> window_place(const std::string& display, std::uint64_t window);

// A player's mouse and keyboard, through the X server's test extension: the
// events reach the program as the server's own would, through whatever
// window lies under the pointer. False when the display or the extension is
// missing.
bool real_click(const std::string& display, int screen_x, int screen_y, unsigned button = 1);
// Presses and releases the key of an X key symbol (for example 0xffc8 for F11).
bool real_key(const std::string& display, unsigned long keysym);

// Maps and configures windows as asked, puts a window in fullscreen (the
// display's whole size, at its corner) and back on the desktop standard's
// state messages, and iconifies one (unmaps it, its state iconic) when it
// asks to change to the iconic state; on a thread of its own until it goes.
class WindowManager {
public:
    static std::unique_ptr<WindowManager> start(const std::string& display);
    ~WindowManager();
    struct State;

private:
    explicit WindowManager(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quillmarn::testing
