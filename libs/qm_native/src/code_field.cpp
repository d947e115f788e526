/*
 * Holds one code entry field and turns key presses and typed text into edits of its UTF-8 text,
 * reporting them through a front-end callback. show() must come first: until then, and after
 * hide(), key() and text() take nothing and look() gives none. One mutex guards the state. The
 * editing calls gather their events under it and send them after it is released, so a callback may
 * call back into the field without a deadlock.
 */
#include "qm_native/code_field.hpp"

#include <array>

#include "qm_core/utf8.hpp"

namespace qm_native {
namespace {

// USB HID keyboard usage ids.
constexpr std::uint32_t kReturn = 40;
constexpr std::uint32_t kEscape = 41;
constexpr std::uint32_t kBackspace = 42;
constexpr std::uint32_t kTab = 43;
constexpr std::uint32_t kHome = 74;
constexpr std::uint32_t kDelete = 76;
constexpr std::uint32_t kEnd = 77;
constexpr std::uint32_t kRight = 79;
constexpr std::uint32_t kLeft = 80;
constexpr std::uint32_t kKeypadEnter = 88;
constexpr std::uint32_t kLeftShift = 225;
constexpr std::uint32_t kRightShift = 229;

// Sequences can only be decoded forwards, so this walks from the start and keeps the last position
// before `at`. For "aé" (3 bytes) and `at` 3 it visits 0 and 1 and returns 1; for `at` 0 it
// returns 0.
std::size_t previous_boundary(std::string_view text, std::size_t at) {
    std::size_t i = 0;
    std::size_t last = 0;
    while (i < at) {
        last = i;
        i += qm_core::utf8::decode_or_replace(text, i).length;
    }
    return last;
}

std::size_t next_boundary(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    return at + qm_core::utf8::decode_or_replace(text, at).length;
}

}  // namespace

// A null callback also marks a slot that key() left unused. The text pointer belongs to the Send,
// so it is good only for the length of the call.
void CodeField::send(const Send& s) {
    if (s.callback == nullptr) return;
    s.callback(s.event, s.text ? s.text->c_str() : nullptr);
}

void CodeField::show(Rect rect, std::string_view text, qm_native_code_callback callback) {
    const std::lock_guard lock(mutex_);
    callback_ = callback;
    const bool was_shown = shown_;
    shown_ = true;
    rect_ = rect;
    // Showing the same text again leaves the caret where the player put it. Other text, or the
    // same text after hide(), puts it at the end.
    if (text_ != text) {
        text_ = std::string(text);
        caret_ = text_.size();
    } else if (!was_shown) {
        caret_ = text_.size();
    }
}

void CodeField::hide() {
    const std::lock_guard lock(mutex_);
    shown_ = false;
    // key() ignores a hidden field, so a release of Shift after this would never be seen.
    shift_ = false;
}

void CodeField::release_keys() {
    const std::lock_guard lock(mutex_);
    shift_ = false;
}

// True means the field took the key, even where nothing changes, as for Backspace at the start;
// false leaves the key to the caller.
bool CodeField::key(std::uint32_t scancode, bool pressed, bool repeat) {
    // Two slots, since Return sends the text and then the submit; they go out in slot order.
    std::array<Send, 2> sends{};
    {
        const std::lock_guard lock(mutex_);
        if (!shown_) return false;
        const auto event = [&](std::size_t slot, std::int32_t e, std::optional<std::string> t = std::nullopt) {
            sends[slot] = Send{callback_, e, std::move(t)};
        };
        // A command fires once per press; editing keys repeat.
        const bool command = pressed && !repeat;
        switch (scancode) {
            case kLeftShift:
            case kRightShift:
                shift_ = pressed;
                return false;  // modifiers stay the game's too
            case kReturn:
            case kKeypadEnter:
                // The front end reads the text before it acts on the submit.
                if (command) event(0, code_event::kChanged, text_), event(1, code_event::kSubmit);
                break;
            case kTab:
                if (command) event(0, shift_ ? code_event::kPrevious : code_event::kNext);
                break;
            case kEscape:
                if (command) event(0, code_event::kBack);
                break;
            case kBackspace:
                if (pressed && caret_ > 0) {
                    const std::size_t from = previous_boundary(text_, caret_);
                    text_.erase(from, caret_ - from);
                    caret_ = from;
                    event(0, code_event::kChanged, text_);
                }
                break;
            case kDelete:
                if (pressed && caret_ < text_.size()) {
                    text_.erase(caret_, next_boundary(text_, caret_) - caret_);
                    event(0, code_event::kChanged, text_);
                }
                break;
            case kLeft:
                if (pressed) caret_ = previous_boundary(text_, caret_);
                break;
            case kRight:
                if (pressed) caret_ = next_boundary(text_, caret_);
                break;
            case kHome:
                if (pressed) caret_ = 0;
                break;
            case kEnd:
                if (pressed) caret_ = text_.size();
                break;
            default: return false;
        }
    }
    for (const Send& s : sends) send(s);
    return true;
}

bool CodeField::text(std::string_view typed) {
    Send changed;
    {
        const std::lock_guard lock(mutex_);
        if (!shown_) return false;
        std::string insert;
        insert.reserve(typed.size());
        for (const char c : typed) {
            const auto b = static_cast<unsigned char>(c);
            // Bytes from 0x80 up pass, so multi-byte characters stay whole, while tabs, line
            // breaks and DEL are dropped.
            if (b >= 0x20 && b != 0x7f) insert += c;
        }
        // Input of control bytes alone still counts as taken, but sends no change.
        if (insert.empty()) return true;
        text_.insert(caret_, insert);
        caret_ += insert.size();
        changed = Send{callback_, code_event::kChanged, text_};
    }
    send(changed);
    return true;
}

std::optional<CodeField::Look> CodeField::look() const {
    const std::lock_guard lock(mutex_);
    if (!shown_) return std::nullopt;
    return Look{rect_, text_, caret_};
}

CodeField& shared_code_field() {
    static CodeField* const field = new CodeField();  // lives as long as the process
    return *field;
}

}  // namespace qm_native
