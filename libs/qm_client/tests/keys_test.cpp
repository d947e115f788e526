/*
 * Checks how raw key usages and pointer button numbers turn into controls, and that numbers
 * without a control give none.
 */
#include "qm_client/actions/keys.hpp"

#include <gtest/gtest.h>

namespace qm_client::actions {
namespace {

// The usages are those of the USB HID keyboard page. Shift matters for Tab only among these cases:
// A stays the same control with it. Left and right modifiers share one control, as 0xE1 and 0xE5
// both give Shift.
TEST(Keys, UsagesBecomeControls) {
    struct Case {
        std::uint32_t usage;
        bool shift;
        std::optional<Control> control;
    };
    const Case cases[] = {
        {0x04, false, Control::kKeyboardA},     {0x1A, false, Control::kKeyboardW},
        {0x1D, false, Control::kKeyboardZ},     {0x13, false, std::nullopt},  // P names no control
        {0x1E, false, Control::kKeyboardDigit1}, {0x27, false, Control::kKeyboardDigit0},
        {0x2B, false, Control::kKeyboardTab},   {0x2B, true, Control::kKeyboardShiftTab},
        {0x04, true, Control::kKeyboardA},      {0x29, false, Control::kKeyboardEscape},
        {0x39, false, Control::kKeyboardCapsLock}, {0x52, false, Control::kKeyboardUp},
        {0xE1, false, Control::kKeyboardShift}, {0xE5, true, Control::kKeyboardShift},
        {0xE0, false, Control::kKeyboardControl}, {0xE6, false, Control::kKeyboardAlt},
        {0x03, false, std::nullopt},            {0x28, false, Control::kKeyboardEnter},
        {0xFFFFFFFFu, false, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(key_control(c.usage, c.shift), c.control) << c.usage;
}

// Buttons 1 to 4 are known; 0 and 5 test both sides of that range. Button 2 is the middle one and
// 3 the secondary.
TEST(Keys, ButtonsBecomePointerControls) {
    EXPECT_EQ(button_control(1), Control::kPointerActivate);
    EXPECT_EQ(button_control(2), Control::kPointerMiddle);
    EXPECT_EQ(button_control(3), Control::kPointerSecondary);
    EXPECT_EQ(button_control(4), Control::kPointerBack);
    EXPECT_EQ(button_control(0), std::nullopt);
    EXPECT_EQ(button_control(5), std::nullopt);
}

}  // namespace
}  // namespace qm_client::actions
