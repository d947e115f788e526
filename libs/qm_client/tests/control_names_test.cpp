/*
 * Pins the words the controls screen uses for physical controls and for the things they can be
 * bound to. A control has a readable label and a shorter text for its key cap, and several fall
 * back on their own name for both. Targets are named from a kind and a number, with an empty
 * string for an action number that has no name.
 */
#include "qm_client/controls/names.hpp"

#include <gtest/gtest.h>

namespace qm_client::controls {
namespace {

using Kind = BindingTarget::Kind;

TEST(ControlNames, LabelsAndCaps) {
    struct Case {
        Control control;
        const char* label;
        const char* cap;
    };
    const Case cases[] = {
        // As a Linux keyboard prints them.
        {Control::kKeyboardAlt, "Alt", "Alt"},
        {Control::kKeyboardControl, "Ctrl", "Ctrl"},
        {Control::kKeyboardEnter, "Enter", "Enter"},
        {Control::kPointerActivate, "Left click", "Mouse 1"},
        {Control::kPointerSecondary, "Right click", "Mouse 2"},
        {Control::kGamepadUp, "Stick up", "Up"},
        {Control::kGamepadDpadUp, "D-pad up", "DpadUp"},
        {Control::kKeyboardDigit0, "0", "0"},
        {Control::kKeyboardDigit1, "1", "1"},
        {Control::kKeyboardMinus, "-", "-"},
        {Control::kKeyboardEqual, "=", "="},
        {Control::kKeyboardW, "W", "W"},
        {Control::kKeyboardSpace, "Space", "Space"},
        {Control::kKeyboardCapsLock, "Caps Lock", "CapsLock"},
        {Control::kKeyboardEscape, "Esc", "Escape"},
        {Control::kKeyboardShift, "Shift", "Shift"},
        {Control::kKeyboardShiftTab, "Shift+Tab", "Shift+Tab"},
        {Control::kKeyboardWalk, "Walk", "Walk"},
        {Control::kGamepadView, "View", "View"},
        {Control::kGamepadConfirm, "A", "A"},
        {Control::kGamepadAscend, "RT", "RT"},
        {Control::kRemotePlayPause, "PlayPause", "PlayPause"},
        {Control::kRemoteLongPress, "LongPress", "LongPress"},
        {Control::kRemoteConfirm, "Confirm", "Confirm"},
        {Control::kRemoteDoubleClick, "Double click", "Double click"},
        {Control::kPointerMove, "PointerMove", "PointerMove"},
        {Control::kPointerMiddle, "Mouse 3", "Mouse 3"},
        {Control::kCameraHorizontal, "CameraHorizontal", "CameraHorizontal"},
        {Control::kTouchRoll, "TouchRoll", "TouchRoll"},
    };
    // Label and cap are checked side by side because they may differ for one control: "Left click"
    // against "Mouse 1", or "Esc" against "Escape". The control's settings name is printed on
    // failure.
    for (const Case& c : cases) {
        EXPECT_EQ(control_label(c.control), c.label) << qm_proto::settings::name(c.control);
        EXPECT_EQ(cap_text(c.control), c.cap) << qm_proto::settings::name(c.control);
    }
    // Unlike the labels and caps, this form keeps the device in front.
    EXPECT_EQ(camel_name(Control::kKeyboardDigit1), "KeyboardDigit1");
    EXPECT_EQ(camel_name(Control::kGamepadRightStickClick), "GamepadRightStickClick");
    // Runs over the whole range of controls, so one added later without any cap text fails here
    // even if the table above doesn't list it.
    for (std::size_t c = 0; c < qm_proto::settings::kControlCount; ++c) {
        EXPECT_FALSE(cap_text(static_cast<Control>(c)).empty()) << c;
    }
}

TEST(ControlNames, TargetNames) {
    struct Case {
        BindingTarget target;
        const char* name;
    };
    const Case cases[] = {
        {{Kind::kAction, 63}, "Slot 1"},
        {{Kind::kAction, 74}, "Slot 12"},
        {{Kind::kAction, 75}, "Next bar page"},
        {{Kind::kAction, 27}, "Jump"},
        {{Kind::kAction, 86}, "Previous name"},
        {{Kind::kAction, 0}, ""},
        {{Kind::kAction, 96}, ""},
        {{Kind::kMacro, 1}, "Macro"},
        {{Kind::kMacro, 0xFFFFFFFFu}, "Macro"},
        {{Kind::kModifier, 1}, "Tier 2, held"},
        {{Kind::kModifier, 2}, "Tier 3, held"},
        {{Kind::kModifier, 3}, "Macro condition, held"},
        {{Kind::kModifier, 0xFFFFFFFFu}, "Tier 4294967296, held"},
    };
    // Slots 1 to 12 are actions 63 to 74, the number less 62. A macro's number doesn't enter its
    // name. A modifier is shown one higher, so the largest 32-bit number must give 4294967296,
    // which needs a sum wider than 32 bits; in 32 bits it would wrap to 0.
    for (const Case& c : cases) EXPECT_EQ(target_name(c.target), c.name) << c.target.value;
}

}  // namespace
}  // namespace qm_client::controls
