/*
 * Opens X11 windows through SDL2 and turns SDL's single event queue into the program's own events.
 * A window or an event loop drains the queue through `drain`, which hands each SDL event to
 * `translate`; controller events are split off into a separate queue that the event loop gives out
 * one at a time. One process-wide record, reached through `pump()`, holds what must last between
 * events: modifiers, occlusion, open pads and the redraw event type. The hints must be set before
 * SDL's video starts, so both ways in set them first, and the matching shutdowns sit in the
 * destructors of the two State structs. Synthetic input is pushed into the same SDL queue where it
 * can be, so it takes the path that real input takes.
 */
#include "qm_render/window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>

namespace qm_render::window {
namespace {

// Reads SDL's last error at the moment of the call, so call it before another SDL call can replace
// the message.
std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

// Needs a window that already exists. `open` runs it between creating the window and showing it.
std::expected<void, std::string> set_class(SDL_Window* window, const WindowOptions& options) {
    SDL_SysWMinfo info;
    // SDL compares this version with its own to learn which layout of the struct the caller has,
    // and the query fails when it is not filled in.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return std::unexpected(sdl_error("window handles"));
    if (info.subsystem != SDL_SYSWM_X11) return std::unexpected(std::string("window handles: not an X11 window"));
    // XClassHint takes pointers to writable characters, hence the copies. Xlib sends the strings
    // to the server as a property during the call, so the copies may end with this function.
    std::string instance = options.instance_name;
    std::string name = options.class_name;
    XClassHint hint{instance.data(), name.data()};
    XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
    return {};
}

// The size the X server gives the window, in its units.
std::optional<std::pair<int, int>> x_size(::Display* display, ::Window window) {
    XWindowAttributes attributes{};
    // Zero means that the server could not answer; the caller then gets no size rather than the
    // zeros of the empty struct.
    if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
    return std::pair{attributes.width, attributes.height};
}

// The atoms of one 32-bit property of `window` (a list of atoms or windows).
std::vector<unsigned long> property_items(::Display* display, ::Window window, const char* name, Atom type) {
    std::vector<unsigned long> items;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so at most 1024 items are read from the start. A
    // property that is absent or has another type yields no items, and the result is an empty
    // list.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            // Xlib hands out 32-bit items as an array of C longs, which are 8 bytes wide on 64-bit
            // Linux. Reading them as 32-bit integers would give every second value as padding.
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
        // Xlib allocated the buffer, so it is released here whatever its format was, also when no
        // items were taken from it.
        XFree(data);
    }
    return items;
}

// Whether a window manager runs that announces fullscreen, as the desktop
// standard has it: the root names a check window that names itself, and the
// root's list of supported hints holds the fullscreen state.
bool announces_fullscreen(::Display* display) {
    const ::Window root = DefaultRootWindow(display);
    const auto check = property_items(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    // Anything but exactly one window id means that no window manager has announced itself.
    if (check.size() != 1) return false;
    // The check window must carry the same property with its own id. A value left on the root by a
    // window manager that has ended is thus not enough to pass.
    const auto named = property_items(display, static_cast<::Window>(check[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (named != check) return false;
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    const auto supported = property_items(display, root, "_NET_SUPPORTED", XA_ATOM);
    return std::find(supported.begin(), supported.end(), fullscreen) != supported.end();
}

// The window must be X11's own (no GL behind SDL's back) and any SDL
// renderer the software one: GL belongs to the GPU layer.
void set_hints() {
    // SDL picks its video driver during initialisation, so these hints must come before
    // SDL_InitSubSystem. An environment variable with a hint's name wins over a value set at this
    // priority, so the driver can still be another one; the code that needs X11 handles checks the
    // subsystem itself.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    // A controller's events count while another window has focus, as they
    // do for the system's own controller handling.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
}

// What the translation keeps between events. SDL has one event queue per
// process, so this is one record per process, used on the main thread only.
struct Pump {
    Uint32 redraw_type = 0;  // the registered event type of redraw requests
    // The set last reported in a modifiers event. `translate` compares each key event with it, so
    // a change is reported once.
    std::uint32_t modifiers = 0;
    std::unordered_map<std::uint32_t, bool> occluded;  // by window id: the last report
    // On from `open_controllers` until `close_pads`. While it is off, controller events are still
    // taken out of the stream but queue nothing.
    bool controllers = false;
    std::deque<ControllerEvent> controller_events;
    // Owns the open handles, keyed by SDL's instance id, which stays with a pad while it is
    // plugged in, unlike its device index.
    std::unordered_map<SDL_JoystickID, SDL_GameController*> pads;
    // By pad: whether its left and right triggers are past half.
    std::unordered_map<SDL_JoystickID, std::array<bool, 2>> triggers;
    // Messages from failed opens wait here until `take_controller_failure` fetches them.
    // `close_pads` leaves them in place, so they outlast the pads.
    std::deque<std::string> controller_failures;
};

// Registers the redraw event type on the first call. SDL answers with the largest Uint32 when it
// has no types left, and SDL_USEREVENT then stands in. Both outcomes are nonzero, so the
// registration is not repeated.
Pump& pump() {
    static Pump state;
    if (state.redraw_type == 0) {
        const Uint32 type = SDL_RegisterEvents(1);
        state.redraw_type = type == static_cast<Uint32>(-1) ? static_cast<Uint32>(SDL_USEREVENT) : type;
    }
    return state;
}

// Each KMOD mask used here covers the left and the right key, so either of them sets the bit.
std::uint32_t modifiers_of(Uint16 mod) {
    std::uint32_t set = 0;
    if ((mod & KMOD_SHIFT) != 0) set |= kShift;
    if ((mod & KMOD_CTRL) != 0) set |= kControl;
    if ((mod & KMOD_ALT) != 0) set |= kOption;
    if ((mod & KMOD_GUI) != 0) set |= kCommand;
    return set;
}

// The way back from `modifiers_of`, for synthetic keys. It picks the left key of each pair, which
// is enough for `modifiers_of` to find the same set again.
Uint16 sdl_modifiers(std::uint32_t set) {
    Uint16 mod = KMOD_NONE;
    if ((set & kShift) != 0) mod |= KMOD_LSHIFT;
    if ((set & kControl) != 0) mod |= KMOD_LCTRL;
    if ((set & kOption) != 0) mod |= KMOD_LALT;
    if ((set & kCommand) != 0) mod |= KMOD_LGUI;
    return mod;
}

struct NamedKey {
    SDL_Keycode code;
    Key key;
};

// Searched in both directions, and the first match wins, so the order counts. `Key::enter` stands
// in two rows: both keys read as enter, but `sdl_key` turns enter into SDLK_RETURN because that
// row comes first.
constexpr NamedKey kNamedKeys[] = {
    {SDLK_RETURN, Key::enter},       {SDLK_KP_ENTER, Key::enter},    {SDLK_TAB, Key::tab},
    {SDLK_UP, Key::up},              {SDLK_DOWN, Key::down},         {SDLK_LEFT, Key::left},
    {SDLK_RIGHT, Key::right},        {SDLK_HOME, Key::home},         {SDLK_END, Key::end},
    {SDLK_PAGEUP, Key::page_up},     {SDLK_PAGEDOWN, Key::page_down}, {SDLK_BACKSPACE, Key::backspace},
    {SDLK_DELETE, Key::delete_key},  {SDLK_ESCAPE, Key::escape},     {SDLK_SPACE, Key::space},
};

// The table is searched before the character test because some named keys have plain code points
// too: space is 0x20 and would otherwise come out as a character. For example, the A key has code
// 0x61 and becomes a character, while F1 carries the scancode mask, has no row and becomes
// `Key::other`.
void read_key(SDL_Keycode code, Event& out) {
    for (const NamedKey& named : kNamedKeys) {
        if (named.code == code) {
            out.key = named.key;
            return;
        }
    }
    // Character keys have their code point as key code; named keys carry
    // the scancode mask.
    if ((code & SDLK_SCANCODE_MASK) == 0 && code >= 0x20 && code != 0x7f && code <= 0x10ffff) {
        out.key = Key::character;
        out.character = static_cast<char32_t>(code);
        return;
    }
    out.key = Key::other;
}

// Undoes `read_key` for synthetic keys. A key without a row gives SDLK_UNKNOWN, which is 0, and
// `read_key` turns that back into `Key::other`.
SDL_Keycode sdl_key(Key key, char32_t character) {
    if (key == Key::character) return static_cast<SDL_Keycode>(character);
    for (const NamedKey& named : kNamedKeys) {
        if (named.key == key) return named.code;
    }
    return SDLK_UNKNOWN;
}

// Pixels per window unit of the window with this id; 1 when it is not known.
double scale_of(std::uint32_t window_id) {
    // Events can still name a window that has been destroyed. The lookup then gives null, and
    // their coordinates pass through unscaled.
    SDL_Window* window = SDL_GetWindowFromID(window_id);
    if (window == nullptr) return 1.0;
    int points = 0, pixels = 0, unused = 0;
    SDL_GetWindowSize(window, &points, &unused);
    SDL_GetWindowSizeInPixels(window, &pixels, &unused);
    // A size of zero would make the factor zero or infinite. Callers divide by the result, so it
    // must stay positive and finite.
    if (points <= 0 || pixels <= 0) return 1.0;
    // Taken from the width alone and used for both axes: 1600 pixels over 800 units gives 2.
    return static_cast<double>(pixels) / points;
}

// The raw range is lopsided, from -32768 to 32767. The lowest value divides to slightly below -1,
// and the clamp brings it back to exactly -1.
float axis_value(Sint16 raw) { return std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f); }

// Maps by position, not by label: SDL's A is the lower button of the four, whatever is printed on
// the pad.
ControllerEvent::Button button_of(Uint8 button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A: return ControllerEvent::Button::south;
        case SDL_CONTROLLER_BUTTON_B: return ControllerEvent::Button::east;
        case SDL_CONTROLLER_BUTTON_X: return ControllerEvent::Button::west;
        case SDL_CONTROLLER_BUTTON_Y: return ControllerEvent::Button::north;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return ControllerEvent::Button::dpad_up;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return ControllerEvent::Button::dpad_right;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return ControllerEvent::Button::dpad_down;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return ControllerEvent::Button::dpad_left;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return ControllerEvent::Button::left_shoulder;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return ControllerEvent::Button::right_shoulder;
        case SDL_CONTROLLER_BUTTON_BACK: return ControllerEvent::Button::select;
        case SDL_CONTROLLER_BUTTON_START: return ControllerEvent::Button::start;
        case SDL_CONTROLLER_BUTTON_LEFTSTICK: return ControllerEvent::Button::left_stick;
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return ControllerEvent::Button::right_stick;
        case SDL_CONTROLLER_BUTTON_GUIDE: return ControllerEvent::Button::guide;
        // Buttons without a counterpart, such as paddles, are still reported, but they can't be
        // told apart afterwards.
        default: return ControllerEvent::Button::other;
    }
}

Uint8 sdl_button(ControllerEvent::Button button) {
    switch (button) {
        case ControllerEvent::Button::south: return SDL_CONTROLLER_BUTTON_A;
        case ControllerEvent::Button::east: return SDL_CONTROLLER_BUTTON_B;
        case ControllerEvent::Button::west: return SDL_CONTROLLER_BUTTON_X;
        case ControllerEvent::Button::north: return SDL_CONTROLLER_BUTTON_Y;
        case ControllerEvent::Button::dpad_up: return SDL_CONTROLLER_BUTTON_DPAD_UP;
        case ControllerEvent::Button::dpad_right: return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
        case ControllerEvent::Button::dpad_down: return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
        case ControllerEvent::Button::dpad_left: return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
        case ControllerEvent::Button::left_shoulder: return SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
        case ControllerEvent::Button::right_shoulder: return SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
        case ControllerEvent::Button::select: return SDL_CONTROLLER_BUTTON_BACK;
        case ControllerEvent::Button::start: return SDL_CONTROLLER_BUTTON_START;
        case ControllerEvent::Button::left_stick: return SDL_CONTROLLER_BUTTON_LEFTSTICK;
        case ControllerEvent::Button::right_stick: return SDL_CONTROLLER_BUTTON_RIGHTSTICK;
        case ControllerEvent::Button::guide: return SDL_CONTROLLER_BUTTON_GUIDE;
        // SDL has no button codes for triggers, which it reports as axes. `synthetic::controller`
        // therefore handles them before it comes to this function.
        case ControllerEvent::Button::left_trigger:
        case ControllerEvent::Button::right_trigger:
        case ControllerEvent::Button::other: break;
    }
    // The invalid code is -1, which becomes 255 as a Uint8. `button_of` has no case for 255, so
    // such a button comes back as `other`.
    return SDL_CONTROLLER_BUTTON_INVALID;
}

// SDL's vertical stick axes grow downwards; the standard layout the shell
// reads grows upwards.
struct AxisRule {
    Uint8 sdl;
    ControllerEvent::Axis axis;
    bool flipped;
};
// Used in both directions: `route_controller` searches by SDL axis, `synthetic::controller` by
// ours. Each axis has a single row and a flip is its own inverse, so a value sent one way comes
// back with its sign. A stick pushed fully down reads 32767 in SDL and -1 here.
constexpr AxisRule kAxes[] = {
    {SDL_CONTROLLER_AXIS_LEFTX, ControllerEvent::Axis::left_x, false},
    {SDL_CONTROLLER_AXIS_LEFTY, ControllerEvent::Axis::left_y, true},
    {SDL_CONTROLLER_AXIS_RIGHTX, ControllerEvent::Axis::right_x, false},
    {SDL_CONTROLLER_AXIS_RIGHTY, ControllerEvent::Axis::right_y, true},
};

// Takes a device index, which is a position in SDL's present list and may shift as devices come
// and go, and converts it at once to the lasting instance id. Joysticks that SDL has no controller
// mapping for are passed over.
void open_pad(Pump& p, int device_index) {
    if (SDL_IsGameController(device_index) != SDL_TRUE) return;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    // The same pad can arrive twice, once from the scan in `open_controllers` and once from SDL's
    // own added event. This keeps one handle and one connected event for it.
    if (p.pads.contains(id)) return;
    SDL_GameController* pad = SDL_GameControllerOpen(device_index);
    // The pad does not enter the map, so no connected event is queued for it and a later added
    // event may try again.
    if (pad == nullptr) {
        p.controller_failures.emplace_back(SDL_GetError());
        return;
    }
    p.pads[id] = pad;
    ControllerEvent event;
    event.kind = ControllerEvent::Kind::connected;
    event.pad = static_cast<std::uint32_t>(id);
    p.controller_events.push_back(event);
}

// Must run while the controller subsystem is still up, since it closes handles that belong to it.
// Events not yet fetched are dropped, without a disconnected event for each pad, and clearing the
// flag stops new ones from queueing.
void close_pads(Pump& p) {
    for (auto& [id, pad] : p.pads) SDL_GameControllerClose(pad);
    p.pads.clear();
    p.triggers.clear();
    p.controller_events.clear();
    p.controllers = false;
}

// Controller events go to their own queue; true when `in` was one.
bool route_controller(Pump& p, const SDL_Event& in) {
    switch (in.type) {
        case SDL_CONTROLLERDEVICEADDED:
            // In an added event `which` is a device index, in a removed event it is the instance
            // id. That is why this one goes through `open_pad` while the removal below looks in
            // the map directly.
            if (p.controllers) open_pad(p, in.cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            // A pad that was never opened has no entry and gives no disconnected event. The SDL
            // event still counts as handled.
            if (auto found = p.pads.find(in.cdevice.which); found != p.pads.end()) {
                SDL_GameControllerClose(found->second);
                p.pads.erase(found);
                // Without this, the trigger states of a pad that has gone would stay in the map.
                p.triggers.erase(in.cdevice.which);
                ControllerEvent event;
                event.kind = ControllerEvent::Kind::disconnected;
                event.pad = static_cast<std::uint32_t>(in.cdevice.which);
                p.controller_events.push_back(event);
            }
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (p.controllers) {
                ControllerEvent event;
                event.kind = ControllerEvent::Kind::button;
                event.button = button_of(in.cbutton.button);
                event.pressed = in.type == SDL_CONTROLLERBUTTONDOWN;
                event.pad = static_cast<std::uint32_t>(in.cbutton.which);
                p.controller_events.push_back(event);
            }
            return true;
        case SDL_CONTROLLERAXISMOTION:
            if (p.controllers && (in.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ||
                                  in.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) {
                // A trigger is a button to the game: one event each time it
                // crosses half its travel.
                const bool left = in.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT;
                // A pad's first trigger event creates its entry with both values false, so a
                // trigger starts out as released.
                bool& held = p.triggers[in.caxis.which][left ? 0 : 1];
                // Half of 32767 is 16383.5, so 16383 is released and 16384 is pressed. A pull that
                // reads 0, 20000, 30000, 1000 gives one press at 20000 and one release at 1000.
                const bool now = in.caxis.value >= 16384;
                if (now != held) {
                    held = now;
                    ControllerEvent event;
                    event.kind = ControllerEvent::Kind::button;
                    event.button = left ? ControllerEvent::Button::left_trigger : ControllerEvent::Button::right_trigger;
                    event.pressed = now;
                    event.pad = static_cast<std::uint32_t>(in.caxis.which);
                    p.controller_events.push_back(event);
                }
            } else if (p.controllers) {
                ControllerEvent event;
                event.kind = ControllerEvent::Kind::axis;
                event.pad = static_cast<std::uint32_t>(in.caxis.which);
                event.value = axis_value(in.caxis.value);
                for (const AxisRule& rule : kAxes) {
                    if (rule.sdl != in.caxis.axis) continue;
                    event.axis = rule.axis;
                    // Negated after `axis_value` has scaled and clamped, because -32768 has no
                    // positive counterpart in 16 bits. Fully up goes from -32768 to -1 and then to
                    // 1.
                    if (rule.flipped) event.value = -event.value;
                }
                p.controller_events.push_back(event);
            }
            return true;
        // Claims the rest of SDL's controller range, such as remapping, touchpad and sensor
        // events, without queueing anything. Plain joystick events have lower type numbers and go
        // on to `translate`, which ignores them.
        default: return in.type >= SDL_CONTROLLERAXISMOTION && in.type < SDL_FINGERDOWN;
    }
}

// A window id of 0 marks an event that belongs to no window, and `drain` lets those through its
// filter.
Event window_event(Event::Kind kind, std::uint32_t window_id) {
    Event out;
    out.kind = kind;
    out.window = window_id;
    return out;
}

// A window not seen before counts as not occluded, because the map creates its entry as false.
// With `only_on_change` a report equal to the last one is swallowed. Exposures need that since
// they come with ordinary repainting: after a minimise the first exposure reports the end, and
// later ones say nothing.
void occlusion(Pump& p, std::uint32_t window_id, bool occluded, bool only_on_change, std::vector<Event>& out) {
    bool& last = p.occluded[window_id];
    if (only_on_change && last == occluded) return;
    last = occluded;
    Event event = window_event(Event::Kind::occluded, window_id);
    event.on = occluded;
    out.push_back(std::move(event));
}

void translate_window(Pump& p, const SDL_WindowEvent& in, std::vector<Event>& out) {
    const std::uint32_t id = in.windowID;
    switch (in.event) {
        case SDL_WINDOWEVENT_CLOSE: out.push_back(window_event(Event::Kind::close_requested, id)); return;
        // SDL sends SIZE_CHANGED for each change of size, whether the program or the user made it.
        // Its RESIZED event can come in addition, so handling that too would report some changes
        // twice.
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            Event event = window_event(Event::Kind::resized, id);
            // The event's size is in window units; the shell works in pixels.
            int w = 0, h = 0;
            if (SDL_Window* window = SDL_GetWindowFromID(id); window != nullptr) {
                SDL_GetWindowSizeInPixels(window, &w, &h);
            } else {
                // The window can no longer be found, so the size in the event, in window units, is
                // the best there is.
                w = in.data1;
                h = in.data2;
            }
            // Negative sizes are cut to 0 before the cast, which would otherwise turn them into
            // huge unsigned numbers.
            event.width = static_cast<std::uint32_t>(std::max(w, 0));
            event.height = static_cast<std::uint32_t>(std::max(h, 0));
            out.push_back(std::move(event));
            return;
        }
        // X11 tells when a window is unmapped or iconified, not when other
        // windows cover it: those two count as occlusion, and showing,
        // restoring or the first exposure after them as its end.
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED: occlusion(p, id, true, false, out); return;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED: occlusion(p, id, false, false, out); return;
        case SDL_WINDOWEVENT_EXPOSED: occlusion(p, id, false, true, out); return;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST: {
            Event event = window_event(Event::Kind::focused, id);
            event.on = in.event == SDL_WINDOWEVENT_FOCUS_GAINED;
            out.push_back(std::move(event));
            return;
        }
        case SDL_WINDOWEVENT_ENTER: out.push_back(window_event(Event::Kind::cursor_entered, id)); return;
        case SDL_WINDOWEVENT_LEAVE: out.push_back(window_event(Event::Kind::cursor_left, id)); return;
        default: return;
    }
}

// One SDL event as ours (none, one, or a modifiers change and a key);
// redraw requests are collected in `redraws`.
void translate(Pump& p, const SDL_Event& in, std::vector<Event>& out, std::vector<std::uint32_t>& redraws) {
    // The type is known only at run time, so it can't be a case in the switch below.
    if (in.type == p.redraw_type) {
        const auto id = static_cast<std::uint32_t>(in.user.windowID);
        // Repeated requests for one window within a batch collapse here: three calls to
        // `request_redraw` before a drain give one redraw event.
        if (std::find(redraws.begin(), redraws.end(), id) == redraws.end()) redraws.push_back(id);
        return;
    }
    // Controller events go to the queue in Pump and leave `out` as it was, so on their own they
    // don't end `EventLoop::wait`.
    if (route_controller(p, in)) return;
    switch (in.type) {
        case SDL_QUIT: out.push_back(window_event(Event::Kind::close_requested, 0)); return;
        case SDL_APP_WILLENTERBACKGROUND: out.push_back(window_event(Event::Kind::suspended, 0)); return;
        case SDL_APP_DIDENTERFOREGROUND: out.push_back(window_event(Event::Kind::resumed, 0)); return;
        case SDL_APP_LOWMEMORY: out.push_back(window_event(Event::Kind::memory_warning, 0)); return;
        case SDL_WINDOWEVENT: translate_window(p, in.window, out); return;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const std::uint32_t modifiers = modifiers_of(in.key.keysym.mod);
            // The change goes out ahead of the key, so a reader has the new modifiers when the key
            // arrives. Pressing Shift gives a modifiers event and then the key; pressing A while
            // Shift is held gives the key alone.
            if (modifiers != p.modifiers) {
                p.modifiers = modifiers;
                Event changed = window_event(Event::Kind::modifiers, in.key.windowID);
                changed.modifiers = modifiers;
                out.push_back(std::move(changed));
            }
            Event event = window_event(Event::Kind::key, in.key.windowID);
            event.scancode = static_cast<std::uint32_t>(in.key.keysym.scancode);
            event.modifiers = modifiers;
            event.pressed = in.type == SDL_KEYDOWN;
            event.repeat = in.key.repeat != 0;
            read_key(in.key.keysym.sym, event);
            out.push_back(std::move(event));
            return;
        }
        case SDL_TEXTINPUT: {
            // Text comes apart from the key event of the same stroke, so a reader that handles
            // both sees one letter as a key and as text.
            Event event = window_event(Event::Kind::text, in.text.windowID);
            event.text = in.text.text;
            out.push_back(std::move(event));
            return;
        }
        case SDL_TEXTEDITING: {
            Event event = window_event(Event::Kind::preedit, in.edit.windowID);
            event.text = in.edit.text;
            out.push_back(std::move(event));
            return;
        }
        case SDL_MOUSEMOTION: {
            // SDL gives mouse positions in window units, so they are scaled to pixels: x = 100 at
            // a scale of 2 becomes 200.
            const double scale = scale_of(in.motion.windowID);
            Event moved = window_event(Event::Kind::cursor_moved, in.motion.windowID);
            moved.x = static_cast<float>(in.motion.x * scale);
            moved.y = static_cast<float>(in.motion.y * scale);
            out.push_back(std::move(moved));
            // Sent with each motion and with window 0, so it passes the filter in `drain` for
            // whichever window is polled. It carries the relative movement, which goes on in
            // relative mode when the position says little.
            Event raw = window_event(Event::Kind::raw_motion, 0);
            raw.dx = static_cast<float>(in.motion.xrel * scale);
            raw.dy = static_cast<float>(in.motion.yrel * scale);
            out.push_back(std::move(raw));
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const double scale = scale_of(in.button.windowID);
            Event event = window_event(Event::Kind::mouse_button, in.button.windowID);
            // SDL's own number is passed on: 1 is left, 2 is middle and 3 is right.
            event.button = in.button.button;
            event.pressed = in.type == SDL_MOUSEBUTTONDOWN;
            event.x = static_cast<float>(in.button.x * scale);
            event.y = static_cast<float>(in.button.y * scale);
            out.push_back(std::move(event));
            return;
        }
        case SDL_MOUSEWHEEL: {
            Event event = window_event(Event::Kind::mouse_wheel, in.wheel.windowID);
            // With a flipped direction SDL reports the values with the opposite sign, and
            // multiplying by -1 restores the usual one. The precise values are used because they
            // keep fractions of a notch, which the whole-number fields lose.
            const float flip = in.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            event.dx = in.wheel.preciseX * flip;
            event.dy = in.wheel.preciseY * flip;
            out.push_back(std::move(event));
            return;
        }
        default: return;
    }
}

// Runs after the whole queue has been translated, so a redraw follows the input and resizes of its
// batch and can draw their result.
void append_redraws(const std::vector<std::uint32_t>& redraws, std::vector<Event>& out) {
    for (std::uint32_t id : redraws) out.push_back(window_event(Event::Kind::redraw_requested, id));
}

// Drains SDL's queue; `only` keeps the events of one window (and those of
// no window), for programs that own one window and no loop.
void drain(std::vector<Event>& out, std::optional<std::uint32_t> only, const SDL_Event* first = nullptr) {
    // Fills a batch of its own first, since the redraws must go last and the filter runs over the
    // finished list.
    Pump& p = pump();
    std::vector<Event> batch;
    std::vector<std::uint32_t> redraws;
    // A wait call has already taken this event off the queue. It is older than what is still
    // waiting, so it is translated first to keep the order.
    if (first != nullptr) translate(p, *first, batch, redraws);
    SDL_Event in;
    while (SDL_PollEvent(&in) != 0) translate(p, in, batch, redraws);
    append_redraws(redraws, batch);
    for (Event& event : batch) {
        // Events of other windows are dropped here and not put back, though they have already
        // updated the state in Pump.
        if (only && event.window != 0 && event.window != *only) continue;
        out.push_back(std::move(event));
    }
}

// Returns 0 only when the deadline has been reached, and `EventLoop::wait` stops on that value.
// With 0.2 ms left the result is 1; rounding down would give 0 and end the wait too soon.
int wait_milliseconds(Clock::duration left) {
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up, so the wait never ends before the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // SDL takes an int, which holds a little under 25 days of milliseconds. A longer wait is cut
    // to that, and the loop in `EventLoop::wait` then goes round again.
    return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

// SDL copies the event into its queue, so callers can pass a local variable.
void push(SDL_Event& event) {
    event.common.timestamp = SDL_GetTicks();
    SDL_PushEvent(&event);
}

}  // namespace

// ------------------------------------------------------------------ Cursor

std::expected<Cursor, std::string> Cursor::from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                     std::uint32_t height, std::uint32_t hot_x, std::uint32_t hot_y) {
    constexpr std::uint32_t kLargest = 1024;
    // The limits come first and keep the casts to int and the row length within range; the product
    // is taken in 64 bits. A 32 by 32 picture needs exactly 4096 bytes.
    if (width == 0 || height == 0 || width > kLargest || height > kLargest ||
        rgba.size() != std::uint64_t{width} * height * 4) {
        return std::unexpected(std::string("cursor picture: size does not match its pixels"));
    }
    // SDL reads the pixels while it makes the cursor and keeps none of them.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(rgba.data()),
                                                              static_cast<int>(width), static_cast<int>(height), 32,
                                                              static_cast<int>(width * 4), SDL_PIXELFORMAT_ABGR8888);
    if (surface == nullptr) return std::unexpected(sdl_error("cursor picture"));
    // SDL refuses a hot spot outside the picture, so it is pulled to the edge: 40 on a width of 32
    // becomes 31. The subtraction can't wrap because a zero width was turned away above.
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, static_cast<int>(std::min(hot_x, width - 1)),
                                               static_cast<int>(std::min(hot_y, height - 1)));
    // Freed before the result is checked, so both outcomes release it. The surface only borrowed
    // the pixels, which stay with the caller.
    SDL_FreeSurface(surface);
    if (cursor == nullptr) return std::unexpected(sdl_error("cursor"));
    return Cursor(cursor);
}

// The source is left with a null handle, so its destructor frees nothing and the cursor has one
// owner.
Cursor::Cursor(Cursor&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Cursor& Cursor::operator=(Cursor&& other) noexcept {
    // Without this test a self-move would free the cursor and then keep the pointer to it.
    if (this != &other) {
        if (handle_ != nullptr) SDL_FreeCursor(static_cast<SDL_Cursor*>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Cursor::~Cursor() {
    // SDL puts the default cursor back when the current one goes.
    if (handle_ != nullptr) SDL_FreeCursor(static_cast<SDL_Cursor*>(handle_));
}

// ------------------------------------------------------------------ Window

struct Window::State {
    // Owned, and null until SDL_CreateWindow succeeds. The destructor copes with a State that is
    // only partly set up.
    SDL_Window* window = nullptr;
    // SDL's id for the window, the one its events carry. It is kept here because the filter, the
    // scale lookup and the synthetic events need it.
    std::uint32_t id = 0;
    // When fullscreen was last asked for, until it is settled.
    std::optional<Instant> fullscreen_asked;
    // The software fallback, made on its first use.
    SDL_Renderer* renderer = nullptr;
    // A streaming texture that is reused from one picture to the next. It belongs to the renderer,
    // so it must go before the renderer does.
    SDL_Texture* picture = nullptr;
    // The size the texture was made with, compared with each new picture to see whether it still
    // fits.
    std::uint32_t picture_width = 0;
    std::uint32_t picture_height = 0;

    ~State() {
        // Texture, renderer, window: each depends on the next, so they go in this order.
        // Destroying the renderer first would destroy the texture along with it and leave this
        // pointer dangling.
        if (picture != nullptr) SDL_DestroyTexture(picture);
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        if (window != nullptr) {
            // Drops the window's last occlusion report, which would otherwise stay in the
            // process-wide map.
            pump().occluded.erase(id);
            SDL_DestroyWindow(window);
        }
        // Pairs with the SDL_InitSubSystem in `open`. SDL counts these calls, so video stays up
        // while another window or an event loop still holds it.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

std::expected<Window, std::string> Window::open(const WindowOptions& options) {
    set_hints();
    // Fails before a State exists, so nothing is left to undo and the destructor does not quit a
    // subsystem that never started.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_error("window system"));
    // From here on an early return destroys the State, which closes the window and gives video
    // back. The error text is built before that happens, so the cleanup can't overwrite it.
    auto state = std::make_unique<State>();
    // Made hidden: the class must be on the window before it is mapped, when
    // the window manager reads it.
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // SDL takes signed sizes and needs at least 1: a 0 becomes 1 and 20000 becomes 16384.
    const auto side = [](std::uint32_t v) { return static_cast<int>(std::clamp<std::uint32_t>(v, 1, 16384)); };
    state->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     side(options.width), side(options.height), flags);
    if (state->window == nullptr) return std::unexpected(sdl_error("window"));
    state->id = SDL_GetWindowID(state->window);
    if (auto named = set_class(state->window, options); !named) return std::unexpected(std::move(named.error()));
    SDL_ShowWindow(state->window);
    // Starts the time that `settle_fullscreen` measures before it gives up on a fullscreen the
    // server has not granted.
    if (options.fullscreen) state->fullscreen_asked = Clock::now();
    if (options.min_width > 0 || options.min_height > 0) {
        // If just one minimum is given, the other is 0 and becomes 1, which is no real limit.
        SDL_SetWindowMinimumSize(state->window, side(options.min_width), side(options.min_height));
    }
    return Window(std::move(state));
}

Window::Window(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from window holds no State, and the methods use the State without checking, so it may
// only be assigned to or destroyed.
Window::Window(Window&& other) noexcept = default;
Window& Window::operator=(Window&& other) noexcept = default;
// Defaulted here and not in the header because destroying the State needs its full definition.
Window::~Window() = default;

std::uint32_t Window::id() const { return state_->id; }

// Adds to the vector and does not clear it, so the caller empties it between polls.
void Window::poll_events(std::vector<Event>& events) { drain(events, state_->id); }

void Window::wait_events(std::chrono::milliseconds timeout, std::vector<Event>& events) {
    SDL_Event in;
    // A negative timeout becomes 0, a plain check without waiting. SDL would take -1 to mean
    // waiting without end.
    const int ms = static_cast<int>(std::clamp<long long>(timeout.count(), 0, std::numeric_limits<int>::max()));
    // Waits once at most. If the event that ends the wait translates to nothing or belongs to
    // another window, the call can return early with nothing added, unlike `EventLoop::wait`.
    if (SDL_WaitEventTimeout(&in, ms) != 0) {
        drain(events, state_->id, &in);
    } else {
        drain(events, state_->id);
    }
}

std::pair<std::uint32_t, std::uint32_t> Window::pixel_size() const {
    int width = 0;
    int height = 0;
    SDL_GetWindowSizeInPixels(state_->window, &width, &height);
    return {static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
}

double Window::scale_factor() const { return scale_of(state_->id); }

std::expected<NativeWindow, std::string> Window::native() const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(state_->window, &info) != SDL_TRUE) return std::unexpected(sdl_error("window handles"));
    if (info.subsystem != SDL_SYSWM_X11) return std::unexpected(std::string("window handles: not an X11 window"));
    // The handles are borrowed: the display connection belongs to SDL, and the window id is good
    // only while this Window lives.
    return NativeWindow{info.info.x11.display, static_cast<std::uint64_t>(info.info.x11.window)};
}

std::optional<std::pair<std::int32_t, std::int32_t>> Window::position() const {
    int x = 0, y = 0;
    SDL_GetWindowPosition(state_->window, &x, &y);
    return std::pair{x, y};
}

std::optional<bool> Window::visible() const {
    const Uint32 flags = SDL_GetWindowFlags(state_->window);
    if ((flags & SDL_WINDOW_SHOWN) != 0) return true;
    if ((flags & SDL_WINDOW_HIDDEN) != 0) return false;
    return std::nullopt;
}

std::optional<bool> Window::minimized() const {
    return (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool Window::focused() const { return (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_INPUT_FOCUS) != 0; }

// SDL2 cannot ask the desktop for its appearance.
std::optional<bool> Window::light_appearance() const { return std::nullopt; }

void Window::set_title(const std::string& title) { SDL_SetWindowTitle(state_->window, title.c_str()); }

void Window::set_fullscreen(bool fullscreen) {
    SDL_SetWindowFullscreen(state_->window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Asking again restarts the grace period, and leaving fullscreen cancels the check.
    state_->fullscreen_asked = fullscreen ? std::optional(Clock::now()) : std::nullopt;
}

// Meant to be called repeatedly with the current time while a request is open. It returns true
// only on the call that gives up and puts the window back; otherwise the fullscreen came, is still
// awaited or can't be checked.
bool Window::settle_fullscreen(Instant now) {
    State& s = *state_;
    if (!s.fullscreen_asked) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Without X11 handles the real size can't be asked for, so the request counts as settled.
    if (SDL_GetWindowWMInfo(s.window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        s.fullscreen_asked.reset();
        return false;
    }
    // SDL takes the window to be the display's size as soon as it asks; only
    // the X server knows the size the window really has.
    const std::optional<std::pair<int, int>> real = x_size(info.info.x11.display, info.info.x11.window);
    int width = 0, height = 0;
    SDL_GetWindowSize(s.window, &width, &height);
    // Equal sizes mean the server has followed SDL. If the server gives no answer, SDL's view is
    // kept. With SDL at 1920 by 1080 and the server still at 1280 by 720, the request stays open.
    if (!real || *real == std::pair{width, height}) {
        s.fullscreen_asked.reset();
        return false;
    }
    // The grace period applies only when a window manager has announced that it handles
    // fullscreen. Without one there is nothing to wait for, and the window goes back at once.
    if (announces_fullscreen(info.info.x11.display) && now - *s.fullscreen_asked < kFullscreenGrace) return false;
    s.fullscreen_asked.reset();
    SDL_SetWindowFullscreen(s.window, 0);
    // Leaving a fullscreen that never came keeps SDL's idea of the size; the
    // window's own size puts it right (and reaches the shell as a resize).
    SDL_SetWindowSize(s.window, real->first, real->second);
    return true;
}

// The desktop fullscreen flag contains this bit, so the test covers it. The answer is SDL's belief
// and can be true before the server has followed.
bool Window::fullscreen() const { return (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_FULLSCREEN) != 0; }

std::optional<std::pair<std::uint32_t, std::uint32_t>> Window::request_inner_size(std::uint32_t width,
                                                                                  std::uint32_t height) {
    const double scale = scale_factor();
    const auto units = [scale](std::uint32_t pixels) {
        // Sizes are asked for in whole window units, so not every pixel size can be met. At a
        // scale of 2, 801 pixels give 400.5, rounded to 401 units or 802 pixels.
        const double value = std::round(static_cast<double>(pixels) / scale);
        return static_cast<int>(std::clamp(value, 1.0, 16384.0));
    };
    SDL_SetWindowSize(state_->window, units(width), units(height));
    const auto now = pixel_size();
    // A size is returned only when the window already has exactly the one asked for. Otherwise the
    // caller gets nothing and learns the real size from a resized event.
    if (now.first == width && now.second == height) return now;
    return std::nullopt;
}

void Window::set_cursor_visible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

void Window::set_cursor_grab(Grab grab) {
    // SDL's relative mode is one switch for the process; it hides the
    // pointer and reports raw motion while on.
    SDL_SetRelativeMouseMode(grab == Grab::locked ? SDL_TRUE : SDL_FALSE);
    // Locked turns on both the relative mode and the grab, confined only the grab, and none turns
    // both off.
    SDL_SetWindowGrab(state_->window, grab == Grab::none ? SDL_FALSE : SDL_TRUE);
}

Window::Grab Window::cursor_grab() const {
    // Asked first because a locked pointer has the grab on as well and would otherwise read as
    // confined.
    if (SDL_GetRelativeMouseMode() == SDL_TRUE) return Grab::locked;
    return SDL_GetWindowGrab(state_->window) == SDL_TRUE ? Grab::confined : Grab::none;
}

void Window::warp_cursor(double x, double y) {
    // A NaN would pass through the clamp unchanged, and converting it to int is undefined.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // The event layer works in pixels, SDL's warp in window units.
    const double scale = scale_of(state_->id);
    int w = 0, h = 0;
    SDL_GetWindowSize(state_->window, &w, &h);
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    // In a window 800 units wide at a scale of 2, x = 1700 gives 850 and is held at 799.
    const double ux = std::clamp(x / scale, 0.0, static_cast<double>(std::max(w - 1, 0)));
    const double uy = std::clamp(y / scale, 0.0, static_cast<double>(std::max(h - 1, 0)));
    SDL_WarpMouseInWindow(state_->window, static_cast<int>(ux), static_cast<int>(uy));
}

bool caps_lock() { return (SDL_GetModState() & KMOD_CAPS) != 0; }

void Window::allow_composition() {
    // SDL's text input is one switch for the whole process.
    SDL_StartTextInput();
}

// Goes through SDL's queue instead of drawing at once, so it also wakes a loop that is blocked in
// a wait.
void Window::request_redraw() const {
    SDL_Event event{};
    event.type = pump().redraw_type;
    event.user.windowID = state_->id;
    push(event);
}

void Window::set_cursor(const Cursor& cursor) {
    // A moved-from cursor has a null handle and is ignored. SDL_SetCursor given null would just
    // redraw the present cursor.
    if (cursor.handle_ != nullptr) SDL_SetCursor(static_cast<SDL_Cursor*>(cursor.handle_));
}

void Window::set_arrow_cursor() { SDL_SetCursor(SDL_GetDefaultCursor()); }

std::expected<void, std::string> Window::show_picture(const gpu::RgbaImage& picture) {
    State& s = *state_;
    // SDL takes the row length as an int in bytes, so the width is held to what still fits after
    // multiplying by 4.
    if (picture.width == 0 || picture.height == 0 || picture.width > INT32_MAX / 4 ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * 4) {
        return std::unexpected(std::string("window picture: size does not match its pixels"));
    }
    // Made once and kept until the State goes, so later pictures only need an upload.
    if (s.renderer == nullptr) {
        s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
        if (s.renderer == nullptr) return std::unexpected(sdl_error("software renderer"));
    }
    if (s.picture == nullptr || s.picture_width != picture.width || s.picture_height != picture.height) {
        if (s.picture != nullptr) SDL_DestroyTexture(s.picture);
        // ABGR8888 is R, G, B, A in memory on a little-endian machine.
        s.picture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING,
                                      static_cast<int>(picture.width), static_cast<int>(picture.height));
        // On failure the pointer is null, so the next call tries again and the destructor does not
        // destroy the old texture twice. The stored size changes only after a success.
        if (s.picture == nullptr) return std::unexpected(sdl_error("software renderer picture"));
        s.picture_width = picture.width;
        s.picture_height = picture.height;
    }
    // The null rectangles mean the whole picture onto the whole window, so it is stretched when
    // their sizes differ.
    if (SDL_UpdateTexture(s.picture, nullptr, picture.pixels.data(), static_cast<int>(picture.width * 4)) != 0 ||
        SDL_RenderCopy(s.renderer, s.picture, nullptr, nullptr) != 0) {
        return std::unexpected(sdl_error("software renderer"));
    }
    SDL_RenderPresent(s.renderer);
    return {};
}

// ------------------------------------------------------------------ EventLoop

struct EventLoop::State {
    // Whether this loop has started the controller subsystem and so must stop it again. The flag
    // of the same name in Pump decides whether events are queued.
    bool controllers = false;
    ~State() {
        if (controllers) {
            // The pads must be closed before the subsystem that owns them is shut down.
            close_pads(pump());
            SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }
};

std::expected<EventLoop, std::string> EventLoop::create() {
    set_hints();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return std::unexpected(sdl_error("window system"));
    // Called for its effect: the redraw type is registered before the first event is read.
    pump();
    return EventLoop(std::make_unique<State>());
}

EventLoop::EventLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventLoop::EventLoop(EventLoop&& other) noexcept = default;
EventLoop& EventLoop::operator=(EventLoop&& other) noexcept = default;
EventLoop::~EventLoop() = default;

void EventLoop::poll(std::vector<Event>& events) { drain(events, std::nullopt); }

void EventLoop::wait(std::optional<Instant> deadline, std::vector<Event>& events) {
    // The caller's vector may already hold events, so the wait ends when it grows, not when it is
    // non-empty.
    const std::size_t before = events.size();
    // What is already queued is delivered without waiting, even if the deadline has passed.
    drain(events, std::nullopt);
    // Events that translate to nothing (a joystick's own reports) do not end
    // the wait early.
    while (events.size() == before) {
        SDL_Event in;
        int got = 0;
        if (!deadline) {
            got = SDL_WaitEvent(&in);
        } else {
            const int ms = wait_milliseconds(*deadline - Clock::now());
            // A result of 0 means that the deadline is here, and the call returns with nothing
            // added.
            if (ms == 0) return;
            got = SDL_WaitEventTimeout(&in, ms);
        }
        if (got == 0) {
            if (!deadline) return;  // the wait failed: nothing more to do here
            // With a deadline, 0 is usually a timeout. Going round again works out the time left,
            // so the return above is the one place that decides the deadline has passed.
            continue;
        }
        // The event that ended the wait is off SDL's queue already, so it is handed over here or
        // it would be lost.
        drain(events, std::nullopt, &in);
    }
}

bool EventLoop::open_controllers() {
    // Calling it again does nothing, so the subsystem is started once per loop and the single quit
    // in the destructor matches.
    if (state_->controllers) return true;
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        pump().controller_failures.emplace_back(SDL_GetError());
        return false;
    }
    state_->controllers = true;
    Pump& p = pump();
    // Set before any further events are routed, as `route_controller` ignores added pads while it
    // is off.
    p.controllers = true;
    // Picks up the pads that are already plugged in. The result is true even when there are none
    // or one fails to open; such a failure waits in `take_controller_failure`.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) open_pad(p, i);
    return true;
}

bool EventLoop::controllers_open() const { return state_->controllers; }

std::optional<ControllerEvent> EventLoop::take_controller_event() {
    Pump& p = pump();
    // SDL is asked only once our own queue is empty, so events are given out in the order they
    // came.
    if (p.controller_events.empty()) {
        // Events that came after the last batch wait in SDL's queue.
        SDL_PumpEvents();
        SDL_Event in;
        // Takes just this range of types, so window, key and mouse events stay in SDL's queue for
        // the next drain.
        while (SDL_PeepEvents(&in, 1, SDL_GETEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERDEVICEREMAPPED) == 1) {
            route_controller(p, in);
        }
    }
    if (p.controller_events.empty()) return std::nullopt;
    ControllerEvent event = p.controller_events.front();
    p.controller_events.pop_front();
    return event;
}

// Hands out the oldest message first and each of them once.
std::optional<std::string> EventLoop::take_controller_failure() {
    Pump& p = pump();
    if (p.controller_failures.empty()) return std::nullopt;
    std::string reason = std::move(p.controller_failures.front());
    p.controller_failures.pop_front();
    return reason;
}

std::optional<bool> caps_lock_on() {
    // Without video SDL tracks no keyboard, so the answer is unknown here, where `caps_lock` would
    // say false.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return std::nullopt;
    return (SDL_GetModState() & KMOD_CAPS) != 0;
}

// ------------------------------------------------------------------ synthetic input

namespace synthetic {

// The modifiers travel inside the event because pushing it doesn't change SDL's own modifier
// state. If they differ from the last set seen, `translate` puts out a modifiers event ahead of
// this key.
void key(const Window& window, std::uint32_t scancode, Key key, char32_t character, std::uint32_t modifiers,
         bool pressed, bool repeat) {
    SDL_Event event{};
    event.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = window.id();
    event.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    event.key.keysym.sym = sdl_key(key, character);
    event.key.keysym.mod = sdl_modifiers(modifiers);
    push(event);
}

// Goes straight into the record, as SDL has no event for a failed open.
void controller_failure(std::string_view reason) { pump().controller_failures.emplace_back(reason); }

// Changes one bit of SDL's record and keeps the other modifiers. `caps_lock` and `caps_lock_on`
// read that record; the real keyboard is not touched.
void caps_lock(bool on) {
    const SDL_Keymod mod = SDL_GetModState();
    SDL_SetModState(static_cast<SDL_Keymod>(on ? (mod | KMOD_CAPS) : (mod & ~KMOD_CAPS)));
}

void text(const Window& window, std::string_view text) {
    // SDL's text events hold at most 31 bytes; longer text comes in parts,
    // as it does from the system.
    while (!text.empty()) {
        // One byte stays free for the closing zero, which the zeroed event supplies. The loop
        // below steps back while the next part would begin inside a UTF-8 character: with 30 ASCII
        // bytes and then a two-byte letter, 31 shrinks to 30 and the letter goes whole into the
        // second part.
        std::size_t take = std::min<std::size_t>(text.size(), SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
        while (take < text.size() && take > 0 && (static_cast<unsigned char>(text[take]) & 0xc0) == 0x80) --take;
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = window.id();
        std::copy_n(text.data(), take, event.text.text);
        push(event);
        text.remove_prefix(take);
    }
}

void preedit(const Window& window, std::string_view text) {
    SDL_Event event{};
    event.type = SDL_TEXTEDITING;
    event.edit.windowID = window.id();
    // Sent as one event, not in parts, because each composition text replaces the one before. At
    // most 31 bytes go in, and the zeroed event ends the string.
    const std::size_t take = std::min<std::size_t>(text.size(), SDL_TEXTEDITINGEVENT_TEXT_SIZE - 1);
    std::copy_n(text.data(), take, event.edit.text);
    event.edit.length = static_cast<Sint32>(take);
    push(event);
}

void cursor_moved(const Window& window, float x, float y) {
    const double scale = window.scale_factor();
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = window.id();
    // Undoes the scaling in `translate`, to the nearest whole unit. At a scale of 2, 101 pixels
    // become 51 units and arrive as 102. The relative fields stay 0, so the raw motion that
    // follows reports no movement.
    event.motion.x = static_cast<Sint32>(std::lround(x / scale));
    event.motion.y = static_cast<Sint32>(std::lround(y / scale));
    push(event);
}

void cursor_left(const Window& window) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = window.id();
    event.window.event = SDL_WINDOWEVENT_LEAVE;
    push(event);
}

void mouse_button(const Window& window, std::uint8_t button, bool pressed, float x, float y) {
    const double scale = window.scale_factor();
    SDL_Event event{};
    event.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = window.id();
    event.button.button = button;
    event.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    // Given in pixels and stored in window units, rounded as in `cursor_moved`, so the position
    // can come back up to half a unit off.
    event.button.x = static_cast<Sint32>(std::lround(x / scale));
    event.button.y = static_cast<Sint32>(std::lround(y / scale));
    push(event);
}

void mouse_wheel(const Window& window, float dx, float dy) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = window.id();
    event.wheel.preciseX = dx;
    event.wheel.preciseY = dy;
    // `translate` reads the precise fields. These whole notches are cut towards zero, so 0.5 gives
    // 0 here but still arrives as 0.5.
    event.wheel.x = static_cast<Sint32>(dx);
    event.wheel.y = static_cast<Sint32>(dy);
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    push(event);
}

void close_requested(const Window& window) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = window.id();
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    push(event);
}

// Takes effect only while controllers are open, since `route_controller` drops buttons and axes
// otherwise. The pad number need not belong to a device that is plugged in.
void controller(const ControllerEvent& in) {
    SDL_Event event{};
    const bool trigger =
        in.button == ControllerEvent::Button::left_trigger || in.button == ControllerEvent::Button::right_trigger;
    if (in.kind == ControllerEvent::Kind::connected || in.kind == ControllerEvent::Kind::disconnected) {
        return;  // only a device can come or go
    } else if (in.kind == ControllerEvent::Kind::button && trigger) {
        // Sent as an axis so it goes through the half-travel test like a real trigger: 32767 is a
        // press and 0 a release. Repeating the state it is already in therefore gives no event.
        event.type = SDL_CONTROLLERAXISMOTION;
        event.caxis.which = static_cast<SDL_JoystickID>(in.pad);
        event.caxis.axis = in.button == ControllerEvent::Button::left_trigger ? SDL_CONTROLLER_AXIS_TRIGGERLEFT
                                                                              : SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        event.caxis.value = in.pressed ? 32767 : 0;
    } else if (in.kind == ControllerEvent::Kind::button) {
        event.type = in.pressed ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        event.cbutton.which = static_cast<SDL_JoystickID>(in.pad);
        event.cbutton.button = sdl_button(in.button);
        event.cbutton.state = in.pressed ? SDL_PRESSED : SDL_RELEASED;
    } else {
        event.type = SDL_CONTROLLERAXISMOTION;
        // A value that is not finite becomes 0, because rounding it to an integer below has no
        // defined result.
        float value = std::isfinite(in.value) ? std::clamp(in.value, -1.0f, 1.0f) : 0.0f;
        event.caxis.which = static_cast<SDL_JoystickID>(in.pad);
        event.caxis.axis = SDL_CONTROLLER_AXIS_INVALID;
        for (const AxisRule& rule : kAxes) {
            if (rule.axis != in.axis) continue;
            event.caxis.axis = rule.sdl;
            if (rule.flipped) value = -value;
        }
        // Scaling by 32767 matches the divisor in `axis_value`, so full travel survives the trip:
        // left_y at 1 is flipped to -1, sent as -32767, read as -1 and flipped back to 1.
        event.caxis.value = static_cast<Sint16>(std::lround(value * 32767.0f));
    }
    push(event);
}

}  // namespace synthetic
}  // namespace qm_render::window
