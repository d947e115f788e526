/*
 * Translates raw keyboard usages and pointer button numbers into controls. Letters and digits are
 * looked up in two tables by their distance from the first usage, and the remaining keys go
 * through a switch. Neither function keeps state, and input without a control gives an empty
 * optional.
 */
#include "qm_client/actions/keys.hpp"

#include <array>

namespace qm_client::actions {
namespace {

using C = Control;

// USB HID keyboard usages (page 7).
constexpr std::uint32_t kLetterA = 0x04;
constexpr std::uint32_t kDigit1 = 0x1E;
constexpr std::uint32_t kTab = 0x2B;

// The letters in alphabet order from usage 0x04; the controls only name some.
constexpr std::array<std::optional<Control>, 26> kLetters = {
    C::kKeyboardA, C::kKeyboardB, C::kKeyboardC, C::kKeyboardD, C::kKeyboardE, C::kKeyboardF, C::kKeyboardG,
    C::kKeyboardH, C::kKeyboardI, C::kKeyboardJ, C::kKeyboardK, C::kKeyboardL, C::kKeyboardM, C::kKeyboardN,
    C::kKeyboardO, std::nullopt, C::kKeyboardQ, C::kKeyboardR, C::kKeyboardS, C::kKeyboardT, C::kKeyboardU,
    C::kKeyboardV, C::kKeyboardW, C::kKeyboardX, C::kKeyboardY, C::kKeyboardZ,
};

// 1 to 9, then 0, from usage 0x1E.
constexpr std::array<Control, 10> kDigits = {
    C::kKeyboardDigit1, C::kKeyboardDigit2, C::kKeyboardDigit3, C::kKeyboardDigit4, C::kKeyboardDigit5,
    C::kKeyboardDigit6, C::kKeyboardDigit7, C::kKeyboardDigit8, C::kKeyboardDigit9, C::kKeyboardDigit0,
};

}  // namespace

// Usage 0x1A minus 0x04 is 22, the place of W; 0x27 minus 0x1E is 9, the place of 0. 0x13 lands on
// the empty entry for P and returns nothing without reaching the switch. The table order must
// therefore follow the usage order.
std::optional<Control> key_control(std::uint32_t usage, bool shift) {
    if (usage >= kLetterA && usage < kLetterA + kLetters.size()) return kLetters[usage - kLetterA];
    if (usage >= kDigit1 && usage < kDigit1 + kDigits.size()) return kDigits[usage - kDigit1];
    switch (usage) {
        case 0x28: return C::kKeyboardEnter;
        case 0x29: return C::kKeyboardEscape;
        case 0x2A: return C::kKeyboardBackspace;
        // Tab is the one key where shift picks another control; the shift keys still report
        // kKeyboardShift themselves.
        case kTab: return shift ? C::kKeyboardShiftTab : C::kKeyboardTab;
        case 0x2C: return C::kKeyboardSpace;
        case 0x2D: return C::kKeyboardMinus;
        case 0x2E: return C::kKeyboardEqual;
        case 0x39: return C::kKeyboardCapsLock;
        case 0x4A: return C::kKeyboardHome;
        case 0x4B: return C::kKeyboardPageUp;
        case 0x4C: return C::kKeyboardDelete;
        case 0x4D: return C::kKeyboardEnd;
        case 0x4E: return C::kKeyboardPageDown;
        case 0x4F: return C::kKeyboardRight;
        case 0x50: return C::kKeyboardLeft;
        case 0x51: return C::kKeyboardDown;
        case 0x52: return C::kKeyboardUp;
        case 0xE0: case 0xE4: return C::kKeyboardControl;  // left, right
        case 0xE1: case 0xE5: return C::kKeyboardShift;
        case 0xE2: case 0xE6: return C::kKeyboardAlt;
        default: return std::nullopt;
    }
}

// Buttons are counted from 1, so 0 and anything above 4 give no control.
std::optional<Control> button_control(std::uint8_t button) {
    switch (button) {
        case 1: return C::kPointerActivate;
        case 2: return C::kPointerMiddle;
        case 3: return C::kPointerSecondary;
        case 4: return C::kPointerBack;
        default: return std::nullopt;
    }
}

}  // namespace qm_client::actions
