// Binding and action-bar rows: the parsed form of the bindings documents (the
// four binding sections and the built-in presets) and of the action-bar
// section. Both readers are pure and return rows that have passed every rule,
// or one message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qm_json/json.hpp"

namespace qm_proto::settings {

// The named input controls. A control's value is its position in this list;
// binding documents name it, so neither names nor positions ever change.
enum class Control : std::uint8_t {
    kKeyboardWalk, kKeyboardShift, kKeyboardControl, kKeyboardAlt, kKeyboardR, kKeyboardCapsLock,
    kGamepadLeftShoulder, kGamepadRightShoulder, kRemoteLongPress, kKeyboardW, kKeyboardA, kKeyboardS,
    kKeyboardD, kKeyboardSpace, kKeyboardQ, kKeyboardE, kKeyboardF, kKeyboardM, kKeyboardG,
    kCameraHorizontal, kCameraVertical, kCameraDistance, kKeyboardUp, kKeyboardDown, kKeyboardLeft,
    kKeyboardRight, kKeyboardTab, kKeyboardShiftTab, kKeyboardEnter, kKeyboardEscape, kKeyboardBackspace,
    kKeyboardDelete, kKeyboardHome, kKeyboardEnd, kKeyboardSelectAll, kKeyboardText, kKeyboardPageUp,
    kKeyboardPageDown, kGamepadAscend, kGamepadDescend, kGamepadFly, kGamepadUse, kGamepadMount,
    kGamepadUp, kGamepadDown, kGamepadLeft, kGamepadRight, kGamepadConfirm, kGamepadBack, kRemoteUp,
    kRemoteDown, kRemoteLeft, kRemoteRight, kRemoteConfirm, kRemoteBack, kPointerMove, kPointerActivate,
    kPointerScroll, kKeyboardDigit1, kKeyboardDigit2, kKeyboardDigit3, kKeyboardDigit4, kKeyboardDigit5,
    kKeyboardDigit6, kKeyboardDigit7, kKeyboardDigit8, kKeyboardDigit9, kKeyboardDigit0, kKeyboardMinus,
    kKeyboardEqual, kKeyboardB, kKeyboardV, kKeyboardX, kKeyboardC, kPointerSecondary, kGamepadDpadUp,
    kGamepadDpadRight, kGamepadDpadDown, kGamepadDpadLeft, kGamepadView, kRemotePlayPause, kKeyboardZ,
    kGamepadRightStickClick, kTouchRoll, kRemoteDoubleClick, kKeyboardH, kKeyboardI, kKeyboardJ,
    kKeyboardK, kKeyboardL, kKeyboardN, kKeyboardO, kKeyboardT, kKeyboardU, kKeyboardY, kPointerBack,
    kPointerMiddle,
};

inline constexpr std::size_t kControlCount = 97;

inline constexpr std::array<std::string_view, kControlCount> kControlNames = {
    "keyboard_walk", "keyboard_shift", "keyboard_control", "keyboard_alt", "keyboard_r", "keyboard_caps_lock",
    "gamepad_left_shoulder", "gamepad_right_shoulder", "remote_long_press", "keyboard_w", "keyboard_a",
    "keyboard_s", "keyboard_d", "keyboard_space", "keyboard_q", "keyboard_e", "keyboard_f", "keyboard_m",
    "keyboard_g", "camera_horizontal", "camera_vertical", "camera_distance", "keyboard_up", "keyboard_down",
    "keyboard_left", "keyboard_right", "keyboard_tab", "keyboard_shift_tab", "keyboard_enter",
    "keyboard_escape", "keyboard_backspace", "keyboard_delete", "keyboard_home", "keyboard_end",
    "keyboard_select_all", "keyboard_text", "keyboard_page_up", "keyboard_page_down", "gamepad_ascend",
    "gamepad_descend", "gamepad_fly", "gamepad_use", "gamepad_mount", "gamepad_up", "gamepad_down",
    "gamepad_left", "gamepad_right", "gamepad_confirm", "gamepad_back", "remote_up", "remote_down",
    "remote_left", "remote_right", "remote_confirm", "remote_back", "pointer_move", "pointer_activate",
    "pointer_scroll", "keyboard_digit1", "keyboard_digit2", "keyboard_digit3", "keyboard_digit4",
    "keyboard_digit5", "keyboard_digit6", "keyboard_digit7", "keyboard_digit8", "keyboard_digit9",
    "keyboard_digit0", "keyboard_minus", "keyboard_equal", "keyboard_b", "keyboard_v", "keyboard_x",
    "keyboard_c", "pointer_secondary", "gamepad_dpad_up", "gamepad_dpad_right", "gamepad_dpad_down",
    "gamepad_dpad_left", "gamepad_view", "remote_play_pause", "keyboard_z", "gamepad_right_stick_click",
    "touch_roll", "remote_double_click", "keyboard_h", "keyboard_i", "keyboard_j", "keyboard_k", "keyboard_l",
    "keyboard_n", "keyboard_o", "keyboard_t", "keyboard_u", "keyboard_y", "pointer_back", "pointer_middle",
};
static_assert(static_cast<std::size_t>(Control::kPointerMiddle) + 1 == kControlCount);

constexpr std::string_view name(Control control) { return kControlNames[static_cast<std::size_t>(control)]; }

// The binding section a control may be stored in; each control belongs to
// exactly one family.
enum class ControlFamily : std::uint8_t { kTouch, kRemote, kGamepad, kKeyboardMouse };

ControlFamily family(Control control);
bool is_gamepad(Control control);
// Only the keyboard_ controls; their family also takes the camera and pointer
// controls.
bool is_keyboard_mouse(Control control);

// What a bound control drives.
struct BindingTarget {
    enum class Kind : std::uint8_t { kAction, kMacro, kModifier };

    Kind kind = Kind::kAction;
    // A registered action id, a macro id (not 0) or a modifier number (1 to 3).
    std::uint32_t value = 0;

    friend bool operator==(const BindingTarget&, const BindingTarget&) = default;
};

enum class BindingContext : std::uint8_t {
    kAny,   // everywhere
    kText,  // while text is being entered
};

struct Binding {
    Control control = Control::kKeyboardWalk;
    BindingTarget target;
    std::uint8_t held = 0;  // bit m-1 set: modifier m is held with the control
    BindingContext context = BindingContext::kAny;

    friend bool operator==(const Binding&, const Binding&) = default;
};

struct BarSlot {
    std::uint8_t slot = 0;  // 1 to 24
    std::uint32_t macro_id = 0;

    friend bool operator==(const BarSlot&, const BarSlot&) = default;
};

// A bindings document: [{"control":"keyboard_r","held":1,"action":54}, ...].
std::expected<std::vector<Binding>, std::string> binding_rows(std::string_view text);
// An action-bar document: [{"slot":1,"macro_id":5}] or [[1,5]].
std::expected<std::vector<BarSlot>, std::string> bar_rows(std::string_view text);

constexpr auto describe(qm_json::Tag<Control>) { return qm_json::Enumeration<Control, kControlCount>{kControlNames}; }

constexpr auto describe(qm_json::Tag<BindingContext>) {
    return qm_json::enumeration<BindingContext>("any", "text");
}

constexpr auto describe(qm_json::Tag<BarSlot>) {
    return qm_json::record<BarSlot>("BarSlot", qm_json::field("slot", &BarSlot::slot),
                                    qm_json::field("macro_id", &BarSlot::macro_id));
}

}  // namespace qm_proto::settings
