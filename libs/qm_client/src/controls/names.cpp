/*
 * Turns controls and binding targets into the words shown for them. A control's label is sought
 * among the translated texts, then among the fixed caps, and is otherwise built from the control's
 * settings name. Targets take another path: bar slots and bar tiers are numbered and formatted
 * into a text, while other actions take theirs from the action table. Nothing here keeps state.
 */
#include "qm_client/controls/names.hpp"

#include <optional>
#include <string_view>

#include "qm_client/strings.hpp"
#include "qm_core/actions.hpp"

namespace qm_client::controls {
namespace {

using C = Control;

// The controls whose label is a UI text. The keys are named as a Linux
// keyboard prints them.
std::optional<std::string_view> label_text_id(Control control) {
    // Alt and the two mouse buttons also have a fixed cap below. control_label() asks here first,
    // so the translated text wins there, while a direct call of cap_text() gives the fixed one.
    switch (control) {
        case C::kKeyboardAlt: return "controls_key_alt";
        case C::kKeyboardCapsLock: return "controls_key_caps_lock";
        case C::kKeyboardUp: return "controls_key_up";
        case C::kKeyboardDown: return "controls_key_down";
        case C::kKeyboardLeft: return "controls_key_left";
        case C::kKeyboardRight: return "controls_key_right";
        case C::kKeyboardEscape: return "controls_key_escape";
        case C::kKeyboardPageUp: return "controls_key_page_up";
        case C::kKeyboardPageDown: return "controls_key_page_down";
        case C::kGamepadUp: return "controls_stick_up";
        case C::kGamepadDown: return "controls_stick_down";
        case C::kGamepadLeft: return "controls_stick_left";
        case C::kGamepadRight: return "controls_stick_right";
        case C::kPointerActivate: return "controls_mouse_left";
        case C::kPointerSecondary: return "controls_mouse_right";
        case C::kGamepadDpadUp: return "controls_dpad_up";
        case C::kGamepadDpadRight: return "controls_dpad_right";
        case C::kGamepadDpadDown: return "controls_dpad_down";
        case C::kGamepadDpadLeft: return "controls_dpad_left";
        default: return std::nullopt;
    }
}

// Caps that are printed as they are, in every language.
std::optional<std::string_view> fixed_cap(Control control) {
    switch (control) {
        case C::kKeyboardAlt: return "Alt";
        case C::kKeyboardControl: return "Ctrl";
        case C::kGamepadLeftShoulder: return "LB";
        case C::kGamepadRightShoulder: return "RB";
        case C::kKeyboardShiftTab: return "Shift+Tab";
        case C::kGamepadAscend: return "RT";
        case C::kGamepadDescend: return "LT";
        case C::kGamepadFly: return "Y";
        case C::kGamepadUse: return "X";
        case C::kGamepadMount: return "LS";
        case C::kGamepadConfirm: return "A";
        case C::kGamepadBack: return "B";
        case C::kPointerActivate: return "Mouse 1";
        case C::kKeyboardMinus: return "-";
        case C::kKeyboardEqual: return "=";
        case C::kPointerSecondary: return "Mouse 2";
        case C::kGamepadRightStickClick: return "RS";
        case C::kRemoteDoubleClick: return "Double click";
        case C::kPointerBack: return "Mouse 4";
        case C::kPointerMiddle: return "Mouse 3";
        default: return std::nullopt;
    }
}

// The action-bar actions, named by their slot rather than by their label.
constexpr std::uint32_t kFirstSlotAction = 63;
// Both ends count, so 63 to 74 covers twelve slots.
constexpr std::uint32_t kLastSlotAction = 74;
// The modifier that marks a macro condition rather than a bar tier.
constexpr std::uint32_t kConditionModifier = 3;

// Takes 64 bits so that target_name() can add 1 to the largest 32-bit value without wrapping to 0.
std::string decimal(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// Joins the words between underscores and raises the first letter of each: page_up becomes PageUp.
// Underscores leave no trace, even doubled or at the ends.
std::string camel_name(Control control) {
    const std::string_view snake = qm_proto::settings::name(control);
    std::string out;
    out.reserve(snake.size());
    bool word_start = true;
    for (const char c : snake) {
        if (c == '_') {
            word_start = true;
            continue;
        }
        // Only a to z are raised; a digit at the start of a word passes unchanged and still ends
        // the word start.
        out += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        word_start = false;
    }
    return out;
}

std::string cap_text(Control control) {
    if (const auto cap = fixed_cap(control)) return std::string(*cap);
    std::string cap = camel_name(control);
    // The list is walked once in this order, so KeyboardDigit7 loses Keyboard, then Digit, and
    // ends as 7.
    for (const std::string_view device : {"Keyboard", "Gamepad", "Remote", "Digit"}) {
        while (cap.starts_with(device)) cap.erase(0, device.size());
    }
    return cap;
}

std::string control_label(Control control) {
    if (const auto id = label_text_id(control)) return strings::text(*id);
    return cap_text(control);
}

std::string target_name(const BindingTarget& target) {
    switch (target.kind) {
        case BindingTarget::Kind::kAction: {
            // 63 reads as slot 1 and 74 as slot 12.
            if (target.value >= kFirstSlotAction && target.value <= kLastSlotAction) {
                const std::string n = decimal(target.value - kFirstSlotAction + 1);
                return strings::format("controls_slot", {{"n", n}});
            }
            // An id that the action table doesn't know gives an empty name, not an error.
            const auto action = qm_core::actions::find(target.value);
            return action ? strings::text(action->text_id) : std::string();
        }
        case BindingTarget::Kind::kMacro: return strings::text("controls_macro");
        case BindingTarget::Kind::kModifier: break;
    }
    // Modifiers leave the switch and arrive here. Number 3 has to be caught before the tier sum,
    // which would call it 4.
    if (target.value == kConditionModifier) return strings::text("controls_modifier_3");
    // Tier 1 is the bar without a held modifier, so modifier m holds tier m + 1.
    const std::string n = decimal(std::uint64_t{target.value} + 1);
    return strings::format("controls_set_held", {{"n", n}});
}

}  // namespace qm_client::controls
