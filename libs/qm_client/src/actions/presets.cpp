// The three binding presets stored in the program, as the bindings
// documents the account sections also hold; parsing one yields its rows in
// the order written here, which is the order lookups that take the first
// match rely on.
#include "qm_client/actions/bindings.hpp"

namespace qm_client::actions {
namespace {

// The in-world bindings of keyboard, mouse, touch and gamepad; the default
// the controls screen resets to.
constexpr std::string_view kWalkPreset = R"json([
  {"control": "keyboard_escape", "action": 62},
  {"control": "keyboard_w", "action": 21},
  {"control": "keyboard_s", "action": 22},
  {"control": "keyboard_a", "action": 23},
  {"control": "keyboard_d", "action": 24},
  {"control": "keyboard_c", "action": 25},
  {"control": "keyboard_x", "action": 26},
  {"control": "touch_roll", "action": 78},
  {"control": "keyboard_space", "action": 27},
  {"control": "camera_horizontal", "action": 28},
  {"control": "camera_vertical", "action": 29},
  {"control": "camera_distance", "action": 30},
  {"control": "keyboard_caps_lock", "action": 31},
  {"control": "keyboard_v", "action": 32},
  {"control": "keyboard_g", "action": 61},
  {"control": "keyboard_m", "action": 60},
  {"control": "keyboard_shift", "modifier": 1},
  {"control": "keyboard_control", "modifier": 2},
  {"control": "keyboard_b", "action": 56},
  {"control": "keyboard_enter", "action": 58},
  {"control": "keyboard_tab", "action": 90},
  {"control": "keyboard_shift_tab", "action": 94},
  {"control": "keyboard_h", "action": 77},
  {"control": "keyboard_alt", "action": 78},
  {"control": "pointer_back", "action": 78},
  {"control": "pointer_middle", "action": 95},
  {"control": "keyboard_l", "action": 79},
  {"control": "keyboard_digit1", "action": 63},
  {"control": "keyboard_digit2", "action": 64},
  {"control": "keyboard_digit3", "action": 65},
  {"control": "keyboard_digit4", "action": 66},
  {"control": "keyboard_q", "action": 67},
  {"control": "keyboard_e", "action": 68},
  {"control": "keyboard_r", "action": 69},
  {"control": "keyboard_f", "action": 70},
  {"control": "keyboard_r", "action": 54, "held": 1},
  {"control": "gamepad_up", "action": 21},
  {"control": "gamepad_down", "action": 22},
  {"control": "gamepad_left", "action": 23},
  {"control": "gamepad_right", "action": 24},
  {"control": "gamepad_view", "action": 77},
  {"control": "gamepad_fly", "action": 63},
  {"control": "gamepad_back", "action": 64},
  {"control": "gamepad_confirm", "action": 65},
  {"control": "gamepad_use", "action": 66},
  {"control": "gamepad_dpad_up", "action": 67},
  {"control": "gamepad_dpad_right", "action": 68},
  {"control": "gamepad_dpad_down", "action": 69},
  {"control": "gamepad_dpad_left", "action": 70},
  {"control": "gamepad_descend", "modifier": 1},
  {"control": "gamepad_ascend", "modifier": 2},
  {"control": "gamepad_left_shoulder", "action": 27},
  {"control": "gamepad_right_shoulder", "action": 78},
  {"control": "gamepad_right_stick_click", "action": 90},
  {"control": "gamepad_mount", "action": 61}
])json";

// The alternative gamepad layout: modifier 3 on the right trigger and the
// eight action-bar slots again under each held modifier.
constexpr std::string_view kControllerPreset = R"json([
  {"control": "gamepad_up", "action": 21},
  {"control": "gamepad_down", "action": 22},
  {"control": "gamepad_left", "action": 23},
  {"control": "gamepad_right", "action": 24},
  {"control": "gamepad_view", "action": 77},
  {"control": "gamepad_confirm", "action": 27},
  {"control": "gamepad_back", "action": 78},
  {"control": "gamepad_use", "action": 61},
  {"control": "gamepad_fly", "action": 90},
  {"control": "gamepad_right_shoulder", "action": 90},
  {"control": "gamepad_descend", "modifier": 1},
  {"control": "gamepad_left_shoulder", "modifier": 2},
  {"control": "gamepad_ascend", "modifier": 3},
  {"control": "gamepad_fly", "action": 63, "held": 4},
  {"control": "gamepad_back", "action": 64, "held": 4},
  {"control": "gamepad_confirm", "action": 65, "held": 4},
  {"control": "gamepad_use", "action": 66, "held": 4},
  {"control": "gamepad_dpad_up", "action": 67, "held": 4},
  {"control": "gamepad_dpad_right", "action": 68, "held": 4},
  {"control": "gamepad_dpad_down", "action": 69, "held": 4},
  {"control": "gamepad_dpad_left", "action": 70, "held": 4},
  {"control": "gamepad_fly", "action": 63, "held": 1},
  {"control": "gamepad_back", "action": 64, "held": 1},
  {"control": "gamepad_confirm", "action": 65, "held": 1},
  {"control": "gamepad_use", "action": 66, "held": 1},
  {"control": "gamepad_dpad_up", "action": 67, "held": 1},
  {"control": "gamepad_dpad_right", "action": 68, "held": 1},
  {"control": "gamepad_dpad_down", "action": 69, "held": 1},
  {"control": "gamepad_dpad_left", "action": 70, "held": 1},
  {"control": "gamepad_fly", "action": 63, "held": 2},
  {"control": "gamepad_back", "action": 64, "held": 2},
  {"control": "gamepad_confirm", "action": 65, "held": 2},
  {"control": "gamepad_use", "action": 66, "held": 2},
  {"control": "gamepad_dpad_up", "action": 67, "held": 2},
  {"control": "gamepad_dpad_right", "action": 68, "held": 2},
  {"control": "gamepad_dpad_down", "action": 69, "held": 2},
  {"control": "gamepad_dpad_left", "action": 70, "held": 2}
])json";

// Focus, text editing, scrolling and pointing on every screen outside the
// world view; never overlaid with account rows.
constexpr std::string_view kFrontPreset = R"json([
  {"control": "keyboard_page_up", "action": 20},
  {"control": "keyboard_page_down", "action": 20},
  {"control": "keyboard_tab", "action": 1},
  {"control": "keyboard_shift_tab", "action": 2},
  {"control": "keyboard_enter", "action": 9},
  {"control": "keyboard_escape", "action": 4},
  {"control": "keyboard_up", "action": 5},
  {"control": "keyboard_down", "action": 6},
  {"control": "keyboard_left", "action": 7},
  {"control": "keyboard_right", "action": 8},
  {"control": "keyboard_backspace", "action": 11},
  {"control": "keyboard_delete", "action": 12},
  {"control": "keyboard_home", "action": 13},
  {"control": "keyboard_end", "action": 14},
  {"control": "keyboard_select_all", "action": 17},
  {"control": "keyboard_text", "action": 10},
  {"control": "gamepad_up", "action": 5},
  {"control": "gamepad_down", "action": 6},
  {"control": "gamepad_left", "action": 7},
  {"control": "gamepad_right", "action": 8},
  {"control": "gamepad_confirm", "action": 3},
  {"control": "gamepad_back", "action": 4},
  {"control": "remote_up", "action": 5},
  {"control": "remote_down", "action": 6},
  {"control": "remote_left", "action": 7},
  {"control": "remote_right", "action": 8},
  {"control": "remote_confirm", "action": 3},
  {"control": "remote_back", "action": 4},
  {"control": "pointer_move", "action": 18},
  {"control": "pointer_activate", "action": 19},
  {"control": "pointer_scroll", "action": 20},
  {"control": "keyboard_left", "action": 15, "context": "text"},
  {"control": "keyboard_right", "action": 16, "context": "text"},
  {"control": "gamepad_dpad_up", "action": 5},
  {"control": "gamepad_dpad_down", "action": 6},
  {"control": "gamepad_dpad_left", "action": 7},
  {"control": "gamepad_dpad_right", "action": 8},
  {"control": "remote_play_pause", "action": 3}
])json";

}  // namespace

// The view points at a literal that lives as long as the program, so callers may keep it. Here
// keyboard_shift is modifier 1 and keyboard_control modifier 2, which WalkInput::modifiers() turns
// into the values 1 and 2. keyboard_r has two rows: alone it gives 69, with shift held the set is
// 1 and it gives 54. With both held the set is 3, no row has that, and the plain 69 decides again.
// gamepad_descend and gamepad_ascend set the same two bits. Controls may share an action, as
// keyboard_w and gamepad_up do with 21, and the stronger one then counts.
std::string_view walk_preset_text() { return kWalkPreset; }
// Holds gamepad rows and nothing else, so a table made from it alone leaves keyboard, mouse and
// touch unbound. A held number is a bit set: modifier 3 has the value 4, so gamepad_confirm gives
// 27 alone and 65 while gamepad_ascend is down. Two modifiers together, such as 1 and 2, make 3,
// which has no row, and the plain row decides. The gamepad_dpad controls have no plain row and do
// nothing unless exactly one modifier is held. An action-bar change must be made three times, once
// in each held group, to keep them alike.
std::string_view controller_preset_text() { return kControllerPreset; }
// The rows with context text are tried first by Bindings::resolve() when its text flag is set, and
// find() passes over them, so their place in the list does not matter. keyboard_home has no such
// row and gives 13 either way. No row here needs a held modifier, and resolve() looks at rows with
// held 0 alone, so one added with a held value would not be picked. touch_roll is absent and
// resolves to false with its own number. front_bindings() parses this text on each call and throws
// std::logic_error if it is not a valid bindings document.
std::string_view front_preset_text() { return kFrontPreset; }

}  // namespace qm_client::actions
