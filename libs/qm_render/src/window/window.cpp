#include "qm_render/window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

namespace qm_render::window {
namespace {

std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

bool translate(const SDL_Event& in, std::uint32_t window_id, Event& out) {
    out = Event{};
    switch (in.type) {
        case SDL_QUIT: out.kind = Event::Kind::close_requested; return true;
        case SDL_WINDOWEVENT:
            if (in.window.windowID != window_id) return false;
            switch (in.window.event) {
                case SDL_WINDOWEVENT_CLOSE: out.kind = Event::Kind::close_requested; return true;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    out.kind = Event::Kind::resized;
                    out.width = static_cast<std::uint32_t>(std::max(in.window.data1, 0));
                    out.height = static_cast<std::uint32_t>(std::max(in.window.data2, 0));
                    return true;
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_EXPOSED: out.kind = Event::Kind::shown; return true;
                case SDL_WINDOWEVENT_HIDDEN:
                case SDL_WINDOWEVENT_MINIMIZED: out.kind = Event::Kind::hidden; return true;
                case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = Event::Kind::focus_gained; return true;
                case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = Event::Kind::focus_lost; return true;
                default: return false;
            }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            out.kind = Event::Kind::key;
            out.scancode = static_cast<std::uint32_t>(in.key.keysym.scancode);
            out.pressed = in.type == SDL_KEYDOWN;
            out.repeat = in.key.repeat != 0;
            return true;
        case SDL_TEXTINPUT:
            out.kind = Event::Kind::text;
            out.text = in.text.text;
            return true;
        case SDL_MOUSEMOTION:
            out.kind = Event::Kind::mouse_motion;
            out.x = static_cast<float>(in.motion.x);
            out.y = static_cast<float>(in.motion.y);
            out.dx = static_cast<float>(in.motion.xrel);
            out.dy = static_cast<float>(in.motion.yrel);
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            out.kind = Event::Kind::mouse_button;
            out.button = in.button.button;
            out.pressed = in.type == SDL_MOUSEBUTTONDOWN;
            out.x = static_cast<float>(in.button.x);
            out.y = static_cast<float>(in.button.y);
            return true;
        case SDL_MOUSEWHEEL:
            out.kind = Event::Kind::mouse_wheel;
            out.dx = in.wheel.preciseX;
            out.dy = in.wheel.preciseY;
            return true;
        default: return false;
    }
}

}  // namespace

struct Window::State {
    SDL_Window* window = nullptr;
    std::uint32_t id = 0;
    // The software fallback, made on its first use.
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* picture = nullptr;
    std::uint32_t picture_width = 0;
    std::uint32_t picture_height = 0;

    ~State() {
        if (picture != nullptr) SDL_DestroyTexture(picture);
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

std::expected<Window, std::string> Window::open(const WindowOptions& options) {
    // The window framebuffer must be X11's own (no GL behind SDL's back) and
    // any SDL renderer the software one: GL belongs to the GPU layer.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_error("window system"));
    auto state = std::make_unique<State>();
    const Uint32 flags = SDL_WINDOW_SHOWN | (options.resizable ? SDL_WINDOW_RESIZABLE : 0);
    state->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     static_cast<int>(options.width), static_cast<int>(options.height), flags);
    if (state->window == nullptr) return std::unexpected(sdl_error("window"));
    state->id = SDL_GetWindowID(state->window);
    return Window(std::move(state));
}

Window::Window(std::unique_ptr<State> state) : state_(std::move(state)) {}
Window::Window(Window&& other) noexcept = default;
Window& Window::operator=(Window&& other) noexcept = default;
Window::~Window() = default;

void Window::poll_events(std::vector<Event>& events) {
    SDL_Event in;
    Event out;
    while (SDL_PollEvent(&in) != 0) {
        if (translate(in, state_->id, out)) events.push_back(std::move(out));
    }
}

void Window::wait_events(std::chrono::milliseconds timeout, std::vector<Event>& events) {
    SDL_Event in;
    Event out;
    if (SDL_WaitEventTimeout(&in, static_cast<int>(timeout.count())) != 0 && translate(in, state_->id, out)) {
        events.push_back(std::move(out));
    }
    poll_events(events);
}

std::pair<std::uint32_t, std::uint32_t> Window::pixel_size() const {
    int width = 0;
    int height = 0;
    SDL_GetWindowSizeInPixels(state_->window, &width, &height);
    return {static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
}

std::expected<NativeWindow, std::string> Window::native() const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(state_->window, &info) != SDL_TRUE) return std::unexpected(sdl_error("window handles"));
    if (info.subsystem != SDL_SYSWM_X11) return std::unexpected(std::string("window handles: not an X11 window"));
    return NativeWindow{info.info.x11.display, static_cast<std::uint64_t>(info.info.x11.window)};
}

std::expected<void, std::string> Window::show_picture(const gpu::RgbaImage& picture) {
    State& s = *state_;
    if (picture.width == 0 || picture.height == 0 || picture.width > INT32_MAX / 4 ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * 4) {
        return std::unexpected(std::string("window picture: size does not match its pixels"));
    }
    if (s.renderer == nullptr) {
        s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
        if (s.renderer == nullptr) return std::unexpected(sdl_error("software renderer"));
    }
    if (s.picture == nullptr || s.picture_width != picture.width || s.picture_height != picture.height) {
        if (s.picture != nullptr) SDL_DestroyTexture(s.picture);
        // ABGR8888 is R, G, B, A in memory on a little-endian machine.
        s.picture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING,
                                      static_cast<int>(picture.width), static_cast<int>(picture.height));
        if (s.picture == nullptr) return std::unexpected(sdl_error("software renderer picture"));
        s.picture_width = picture.width;
        s.picture_height = picture.height;
    }
    if (SDL_UpdateTexture(s.picture, nullptr, picture.pixels.data(), static_cast<int>(picture.width * 4)) != 0 ||
        SDL_RenderCopy(s.renderer, s.picture, nullptr, nullptr) != 0) {
        return std::unexpected(sdl_error("software renderer"));
    }
    SDL_RenderPresent(s.renderer);
    return {};
}

}  // namespace qm_render::window
