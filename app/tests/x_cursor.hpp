// The X server's view of the pointer, for cursor tests: the cursor image it
// shows now, and moving the pointer. Kept apart so X11's macros meet no
// other header.
#pragma once

#include <cstdint>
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
bool warp_pointer(const std::string& display, int x, int y);

}  // namespace quillmarn::testing
