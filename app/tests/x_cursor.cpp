/*
 * Reads the cursor picture the X server shows now and moves the pointer, each call over its own
 * short-lived connection, so nothing is kept between calls.
 */
#include "x_cursor.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace quillmarn::testing {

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
            for (std::size_t i = 0; i < std::size_t{out->width} * out->height; ++i) {
                // XFixes hands each pixel over as an unsigned long, which may be 64 bits wide,
                // with the ARGB value in the low 32, so it is narrowed here.
                out->argb.push_back(static_cast<std::uint32_t>(image->pixels[i]));
            }
            XFree(image);
        }
    }
    XCloseDisplay(x);
    return out;
}

bool warp_pointer(const std::string& display, int x_position, int y_position) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, x_position, y_position);
    // Waits until the server has handled the move before the connection closes.
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

}  // namespace quillmarn::testing
