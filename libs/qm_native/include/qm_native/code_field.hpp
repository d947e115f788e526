// The one-time-code field of this platform: a text field of our own that the
// front renderer draws over the front end's focused text field, which takes
// the keyboard while it is shown and mirrors every change back through the
// C callback, with Return, Tab, Shift-Tab and Escape as the field's commands.
//
// The field's state (rectangle, text, caret, callback) is one process-wide
// record under a mutex. The C entry points show and hide it; the shell feeds
// it the window's key and text events while it is shown and draws what
// look() gives. Callbacks run on the thread that fed the event, outside the
// lock, so a callback may call back in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qm_native/entry_points.hpp"

namespace qm_native {

// The field's events, as the callback receives them.
namespace code_event {
inline constexpr std::int32_t kChanged = 0;
inline constexpr std::int32_t kSubmit = 1;
inline constexpr std::int32_t kNext = 2;
inline constexpr std::int32_t kPrevious = 3;
inline constexpr std::int32_t kBack = 4;
}  // namespace code_event

class CodeField {
public:
    // Points of the window's content, top-left origin, y down.
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };
    // What the field shows.
    struct Look {
        Rect rect;
        std::string text;
        std::size_t caret = 0;  // a byte offset on a character boundary
        friend bool operator==(const Look&, const Look&) = default;
    };

    // Stores the callback (also when the rest is refused), places the field
    // and, when the text differs, replaces it. The caret goes to the end of
    // the text when the field was hidden or its text was replaced; a field
    // already shown keeps its caret.
    void show(Rect rect, std::string_view text, qm_native_code_callback callback);
    // The field and the callback stay for the next show.
    void hide();

    // A key by its USB HID usage id; true when the field took it. Only while
    // shown; keys the field has no use for (arrows up and down, function
    // keys, ...) are left to the game.
    bool key(std::uint32_t scancode, bool pressed, bool repeat);
    // Typed text inserted at the caret (control characters left out).
    bool text(std::string_view typed);
    // Whatever the keyboard had held when the window lost the focus is up.
    void release_keys();

    std::optional<Look> look() const;

private:
    struct Send {
        qm_native_code_callback callback = nullptr;
        std::int32_t event = 0;
        std::optional<std::string> text;
    };
    static void send(const Send& s);

    mutable std::mutex mutex_;
    bool shown_ = false;
    Rect rect_;
    std::string text_;
    std::size_t caret_ = 0;
    bool shift_ = false;
    qm_native_code_callback callback_ = nullptr;
};

// The process-wide field behind the C interface.
CodeField& shared_code_field();

}  // namespace qm_native
