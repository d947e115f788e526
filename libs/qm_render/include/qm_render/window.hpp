// The window and its input events: the small interface the shell uses.
// One Linux implementation on SDL2 under X11; nothing outside qm_render sees
// SDL, X11 or EGL.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qm_render/gpu/image.hpp"

namespace qm_render::window {

// The X11 handles a GPU surface is made from.
struct NativeWindow {
    void* x11_display = nullptr;
    std::uint64_t x11_window = 0;
};

struct Event {
    enum class Kind : std::uint8_t {
        close_requested,
        resized,  // width and height: the new size in pixels
        shown,
        hidden,  // minimised or fully covered: nothing can be drawn
        focus_gained,
        focus_lost,
        key,           // scancode, pressed, repeat
        text,          // text: UTF-8 typed text
        mouse_motion,  // x, y (pixels) and dx, dy
        mouse_button,  // button (1 left, 2 middle, 3 right), pressed, x, y
        mouse_wheel,   // dx, dy: scroll steps
    };
    Kind kind = Kind::close_requested;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t scancode = 0;  // USB HID keyboard usage id
    bool pressed = false;
    bool repeat = false;
    std::uint8_t button = 0;
    float x = 0;
    float y = 0;
    float dx = 0;
    float dy = 0;
    std::string text;
};

struct WindowOptions {
    std::string title = "Quillmarn";
    std::uint32_t width = 1280;
    std::uint32_t height = 800;
    bool resizable = true;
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

    // Appends the events waiting now; never blocks.
    void poll_events(std::vector<Event>& events);
    // Waits at most `timeout` for a first event, then appends all waiting.
    void wait_events(std::chrono::milliseconds timeout, std::vector<Event>& events);

    std::pair<std::uint32_t, std::uint32_t> pixel_size() const;
    std::expected<NativeWindow, std::string> native() const;

    // The fallback presentation when no GPU surface can be made: shows a
    // picture read back from the GPU, scaled to the window, with SDL's
    // software renderer (never SDL's GL renderer: the GPU layer owns GL in
    // this process).
    std::expected<void, std::string> show_picture(const gpu::RgbaImage& picture);

private:
    struct State;
    explicit Window(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace qm_render::window
