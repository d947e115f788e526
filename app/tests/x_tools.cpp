/*
 * Acts on an X display as a separate client: it reads the cursor, window names and places, sends
 * pointer and key input, and runs a minimal window manager on a thread. The functions outside the
 * manager each open a connection, do one task and close it, so they share only what the server
 * holds. The manager keeps one connection for its whole life: start prepares it, the thread serves
 * requests on it, and the destructor ends both. While it runs, map and iconify requests from the
 * other functions reach that thread as events.
 */
#include "x_tools.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <atomic>
#include <map>
#include <thread>

namespace quillmarn::testing {

// Gives nullopt when the display can't be opened, lacks XFixes or returns no image. The pixels are
// copied out because the image is freed before the return.
std::optional<XCursorImage> current_cursor(const std::string& display) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return std::nullopt;
    int event_base = 0, error_base = 0;
    std::optional<XCursorImage> out;
    if (XFixesQueryExtension(x, &event_base, &error_base)) {
        if (XFixesCursorImage* image = XFixesGetCursorImage(x); image != nullptr) {
            out.emplace();
            out->width = image->width;
            out->height = image->height;
            out->hot_x = image->xhot;
            out->hot_y = image->yhot;
            // One entry per pixel, row by row: a 24 by 24 cursor gives 576. The size_t operand
            // keeps the product from being computed in a narrower type.
            for (std::size_t i = 0; i < std::size_t{out->width} * out->height; ++i) {
                out->argb.push_back(static_cast<std::uint32_t>(image->pixels[i]));
            }
            XFree(image);
        }
    }
    XCloseDisplay(x);
    return out;
}

// Looks only at direct children of the root, whether mapped or not. An empty list can mean that
// the display did not open or that no child has a class hint.
std::vector<XWindowNames> top_level_windows(const std::string& display) {
    std::vector<XWindowNames> out;
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return out;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
        const Atom net_name = XInternAtom(x, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
        for (unsigned i = 0; i < count; ++i) {
            XClassHint hint{};
            // Windows without a class hint are left out altogether, even if they carry a name.
            if (XGetClassHint(x, children[i], &hint) == 0) continue;
            XWindowNames names;
            if (hint.res_name != nullptr) names.instance = hint.res_name;
            if (hint.res_class != nullptr) names.class_name = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // The length limit counts 32-bit units, so up to 4096 bytes of the name are read. A
            // window without this property, or with one of another type, keeps an empty name.
            if (XGetWindowProperty(x, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                                   &data) == Success &&
                data != nullptr) {
                names.name.assign(reinterpret_cast<const char*>(data), items);
                XFree(data);
            }
            out.push_back(std::move(names));
        }
        XFree(children);
    }
    XCloseDisplay(x);
    return out;
}

bool warp_pointer(const std::string& display, int x_position, int y_position) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, x_position, y_position);
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

// Compares the whole title, case included, and stops at the first match in the server's
// bottom-to-top stacking order. The title comes from WM_NAME, while top_level_windows reads
// _NET_WM_NAME.
std::optional<std::uint64_t> window_named(const std::string& display, const std::string& name) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return std::nullopt;
    std::optional<std::uint64_t> found;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && !found; ++i) {
            char* title = nullptr;
            if (XFetchName(x, children[i], &title) != 0 && title != nullptr) {
                if (name == title) found = static_cast<std::uint64_t>(children[i]);
                XFree(title);
            }
        }
        if (children != nullptr) XFree(children);
    }
    XCloseDisplay(x);
    return found;
}

// True means the request was sent, not that the window has changed. With a window manager running,
// the map is redirected to it and may happen after this returns; an unmap is not redirected.
bool set_window_mapped(const std::string& display, std::uint64_t window, bool mapped) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    if (mapped) {
        XMapWindow(x, static_cast<::Window>(window));
    } else {
        XUnmapWindow(x, static_cast<::Window>(window));
    }
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

// Xlib sends the root window a WM_CHANGE_STATE message, and hiding the window is left to the
// window manager. The result tells only whether that message was sent.
bool iconify_window(const std::string& display, std::uint64_t window) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    const bool sent = XIconifyWindow(x, static_cast<::Window>(window), DefaultScreen(x)) != 0;
    XSync(x, False);
    XCloseDisplay(x);
    return sent;
}

std::optional<XPlace> window_place(const std::string& display, std::uint64_t window) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return std::nullopt;
    std::optional<XPlace> place;
    XWindowAttributes attributes{};
    ::Window child = 0;
    int root_x = 0, root_y = 0;
    // The attributes give a position relative to the parent, so the window's own origin is
    // translated to root coordinates instead. Both calls must succeed for a place to be returned.
    if (XGetWindowAttributes(x, static_cast<::Window>(window), &attributes) != 0 &&
        XTranslateCoordinates(x, static_cast<::Window>(window), DefaultRootWindow(x), 0, 0, &root_x, &root_y,
                              &child) != 0) {
        place = XPlace{root_x, root_y, static_cast<std::uint32_t>(attributes.width),
                       static_cast<std::uint32_t>(attributes.height)};
    }
    XCloseDisplay(x);
    return place;
}

namespace {

// The display with the test extension, or none.
::Display* open_with_xtest(const std::string& display) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return nullptr;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Closes the connection here, so a caller that gets null has nothing left to close.
    if (!XTestQueryExtension(x, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(x);
        return nullptr;
    }
    return x;
}

}  // namespace

bool real_click(const std::string& display, int screen_x, int screen_y, unsigned button) {
    ::Display* x = open_with_xtest(display);
    if (x == nullptr) return false;
    // The pointer moves there first, as a hand's does, and the server sends
    // the motion before the press.
    XTestFakeMotionEvent(x, -1, screen_x, screen_y, CurrentTime);
    XSync(x, False);
    XTestFakeButtonEvent(x, button, True, CurrentTime);
    XTestFakeButtonEvent(x, button, False, CurrentTime);
    // The press and release must reach the server before the connection closes.
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

// Presses and releases the one key that carries the keysym, with no modifier: XK_A and XK_a share
// a key, so both type a lower-case letter unless shift is already held. False also covers a keysym
// the keyboard mapping lacks.
bool real_key(const std::string& display, unsigned long keysym) {
    ::Display* x = open_with_xtest(display);
    if (x == nullptr) return false;
    const KeyCode code = XKeysymToKeycode(x, static_cast<KeySym>(keysym));
    if (code != 0) {
        XTestFakeKeyEvent(x, code, True, CurrentTime);
        XTestFakeKeyEvent(x, code, False, CurrentTime);
        XSync(x, False);
    }
    XCloseDisplay(x);
    return code != 0;
}

// What the manager's thread works on. The connection passes from start to the thread and, after
// the join, to the destructor, so no two threads use it at once; only the stop flag is shared
// while the thread runs.
struct WindowManager::State {
    ::Display* x = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;
    struct Geometry {
        int x = 0, y = 0;
        unsigned width = 1, height = 1;
    };
    // Holds the place each fullscreen window returns to. Having an entry here is also what marks a
    // window as fullscreen.
    std::map<::Window, Geometry> before_fullscreen;

    void set_state(::Window window, bool fullscreen) {
        const Atom state = XInternAtom(x, "_NET_WM_STATE", False);
        Atom full = XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False);
        // A count of 0 leaves the property present but empty, which tells the client that it is no
        // longer fullscreen.
        XChangeProperty(x, window, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&full),
                        fullscreen ? 1 : 0);
    }

    void fullscreen(::Window window, long action) {
        const bool now = before_fullscreen.contains(window);
        // Actions are 0 to remove, 1 to add and 2 to toggle: a toggle on a window without a saved
        // place gives now false and wanted true.
        const bool wanted = action == 2 ? !now : action == 1;
        // A repeated request must stop here; otherwise a second add would save the screen-sized
        // geometry over the one to restore.
        if (wanted == now) return;
        if (wanted) {
            ::Window root = 0;
            Geometry g;
            unsigned border = 0, depth = 0;
            XGetGeometry(x, window, &root, &g.x, &g.y, &g.width, &g.height, &border, &depth);
            before_fullscreen[window] = g;
            XMoveResizeWindow(x, window, 0, 0, DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x)));
        } else {
            const Geometry g = before_fullscreen[window];
            before_fullscreen.erase(window);
            XMoveResizeWindow(x, window, g.x, g.y, g.width, g.height);
        }
        set_state(window, wanted);
    }

    // The ICCCM's WM_STATE: 1 normal, 3 iconic.
    void set_wm_state(::Window window, long value) {
        const Atom wm_state = XInternAtom(x, "WM_STATE", False);
        // Xlib takes format 32 data as an array of long, even where long has 64 bits. The second
        // item is the icon window, here none.
        long data[2] = {value, static_cast<long>(None)};
        XChangeProperty(x, window, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
    }

    bool asks_fullscreen(::Window window) {
        const Atom state = XInternAtom(x, "_NET_WM_STATE", False);
        const Atom full = XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(x, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data != nullptr) {
            // Format 32 items come back as longs, the width of Atom, so the buffer can be read as
            // atoms directly.
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == full;
            XFree(data);
        }
        return found;
    }

    void run() {
        const Atom state = XInternAtom(x, "_NET_WM_STATE", False);
        const Atom full = XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False);
        const Atom change_state = XInternAtom(x, "WM_CHANGE_STATE", False);
        pollfd wait{ConnectionNumber(x), POLLIN, 0};
        while (!stop) {
            // Checks Xlib's own queue before waiting, since poll sees only the socket and would
            // miss events already read from it. The 50 ms limit bounds how long a stop request
            // goes unnoticed.
            if (XPending(x) == 0) {
                poll(&wait, 1, 50);
                continue;
            }
            XEvent e;
            XNextEvent(x, &e);
            switch (e.type) {
                case MapRequest:
                    // A window may ask for fullscreen before it is shown.
                    if (asks_fullscreen(e.xmaprequest.window)) fullscreen(e.xmaprequest.window, 1);
                    set_wm_state(e.xmaprequest.window, NormalState);
                    // The redirect held the client's map back, so the window appears only through
                    // this call. Any fullscreen resize has been sent by then, so it first shows at
                    // that size.
                    XMapWindow(x, e.xmaprequest.window);
                    break;
                case ConfigureRequest: {
                    const XConfigureRequestEvent& r = e.xconfigurerequest;
                    XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
                    // The mask passes on only the fields the client asked to change; the others in
                    // the struct are ignored.
                    XConfigureWindow(x, r.window, static_cast<unsigned>(r.value_mask), &changes);
                    break;
                }
                case ClientMessage:
                    if (e.xclient.message_type == change_state && e.xclient.format == 32 &&
                        e.xclient.data.l[0] == IconicState) {
                        XUnmapWindow(x, e.xclient.window);
                        set_wm_state(e.xclient.window, IconicState);
                    } else if (e.xclient.message_type == state && e.xclient.format == 32 &&
                        (static_cast<Atom>(e.xclient.data.l[1]) == full || static_cast<Atom>(e.xclient.data.l[2]) == full)) {
                        // One message can name two states, so either slot may hold the fullscreen
                        // atom; the action comes from the first item.
                        fullscreen(e.xclient.window, e.xclient.data.l[0]);
                    }
                    break;
                default: break;
            }
            XFlush(x);
        }
    }
};

std::unique_ptr<WindowManager> WindowManager::start(const std::string& display) {
    auto state = std::make_unique<State>();
    state->x = XOpenDisplay(display.c_str());
    if (state->x == nullptr) return nullptr;
    ::Display* x = state->x;
    const ::Window root = DefaultRootWindow(x);
    // The redirect turns other clients' map and configure requests on the root's children into
    // events for this connection. The server grants it to one client at a time.
    XSelectInput(x, root, SubstructureRedirectMask | SubstructureNotifyMask);
    // The window manager check and the states it carries out, as the desktop
    // standard announces them.
    const ::Window check = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(x, root, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    // The check window also points to itself, so clients can tell a live manager from a stale
    // property on the root.
    XChangeProperty(x, check, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    Atom supported[] = {XInternAtom(x, "_NET_WM_STATE", False), XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False)};
    XChangeProperty(x, root, XInternAtom(x, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 2);
    // Once this returns, the server has the redirect and the announcements, so a client started
    // afterwards finds the manager in place.
    XSync(x, False);
    // The thread keeps a plain pointer, which stays valid because moving the unique_ptr does not
    // move the State.
    State* s = state.get();
    state->thread = std::thread([s] { s->run(); });
    return std::unique_ptr<WindowManager>(new WindowManager(std::move(state)));
}

WindowManager::WindowManager(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The order matters: the thread must have left its loop before the connection it reads from is
// closed and the State is freed.
WindowManager::~WindowManager() {
    state_->stop = true;
    if (state_->thread.joinable()) state_->thread.join();
    XCloseDisplay(state_->x);
}

}  // namespace quillmarn::testing
