/*
 * Holds one fixed table of actions and hands it out whole or one entry at a time by id. The table
 * is built at compile time, and a check beside it stops the build unless the ids run from 1 to the
 * entry count with no gap or repeat. The lookup leans on that check: the first row with a matching
 * id is also the only one. Nothing here changes at run time, so no call has to come before another
 * and concurrent reads need no lock.
 */
#include "qm_core/actions.hpp"

#include <array>

namespace qm_core::actions {
namespace {

// Rows are not sorted by id, so a row's position says nothing about its id:
// action_character_delete is the 38th row and has id 80. Macro records store ids, so renumbering a
// row changes what a stored record means, while moving a row only changes the order registry()
// shows. The second string may repeat, as arrow-up does in four rows, and cannot serve as a key.
// Only action_take_flight has 1 in the last column.
constexpr std::array<Action, kActionCount> kRegistry{{
    {"action_focus_next", "arrow-next", 1, Protection::kFront, 0},
    {"action_focus_previous", "arrow-previous", 2, Protection::kFront, 0},
    {"action_confirm", "confirm", 3, Protection::kFront, 0},
    {"action_back", "back", 4, Protection::kFront, 0},
    {"action_focus_up", "arrow-up", 5, Protection::kFront, 0},
    {"action_focus_down", "arrow-down", 6, Protection::kFront, 0},
    {"action_focus_left", "arrow-left", 7, Protection::kFront, 0},
    {"action_focus_right", "arrow-right", 8, Protection::kFront, 0},
    {"action_submit", "enter", 9, Protection::kFront, 0},
    {"action_text_insert", "text", 10, Protection::kFront, 0},
    {"action_text_backspace", "backspace", 11, Protection::kFront, 0},
    {"action_text_delete", "delete", 12, Protection::kFront, 0},
    {"action_text_home", "line-start", 13, Protection::kFront, 0},
    {"action_text_end", "line-end", 14, Protection::kFront, 0},
    {"action_text_left", "caret-left", 15, Protection::kFront, 0},
    {"action_text_right", "caret-right", 16, Protection::kFront, 0},
    {"action_text_select_all", "select-all", 17, Protection::kFront, 0},
    {"action_pointer_move", "pointer", 18, Protection::kFront, 0},
    {"action_pointer_activate", "pointer-confirm", 19, Protection::kFront, 0},
    {"action_scroll", "scroll", 20, Protection::kFront, 0},
    {"action_move_forward", "arrow-up", 21, Protection::kWalk, 0},
    {"action_move_backward", "arrow-down", 22, Protection::kWalk, 0},
    {"action_move_left", "arrow-left", 23, Protection::kWalk, 0},
    {"action_move_right", "arrow-right", 24, Protection::kWalk, 0},
    {"action_move_up", "arrow-up", 25, Protection::kWalk, 0},
    {"action_move_down", "arrow-down", 26, Protection::kWalk, 0},
    {"action_jump", "jump", 27, Protection::kWalk, 0},
    {"action_camera_yaw", "camera", 28, Protection::kWalk, 0},
    {"action_camera_pitch", "camera", 29, Protection::kWalk, 0},
    {"action_camera_distance", "camera", 30, Protection::kWalk, 0},
    {"action_move_slow", "walk", 31, Protection::kWalk, 0},
    {"action_fly", "fly", 32, Protection::kWalk, 0},
    {"action_use", "use", 33, Protection::kPlay, 0},
    {"action_character_list", "item", 34, Protection::kPlay, 0},
    {"action_character_create", "item", 35, Protection::kPlay, 0},
    {"action_character_select", "item", 36, Protection::kPlay, 0},
    {"action_character_logout", "item", 37, Protection::kPlay, 0},
    {"action_character_delete", "item", 80, Protection::kPlay, 0},
    {"action_wake", "item", 88, Protection::kPlay, 0},
    {"action_inventory", "item", 38, Protection::kPlay, 0},
    {"action_bank_open", "item", 39, Protection::kPlay, 0},
    {"action_bank_close", "item", 40, Protection::kPlay, 0},
    {"action_item_split", "item", 41, Protection::kPlay, 0},
    {"action_item_merge", "item", 42, Protection::kPlay, 0},
    {"action_item_move", "item", 43, Protection::kPlay, 0},
    {"action_item_swap", "item", 44, Protection::kPlay, 0},
    {"action_item_equip", "item", 45, Protection::kPlay, 0},
    {"action_item_unequip", "item", 46, Protection::kPlay, 0},
    {"action_item_destroy", "item", 47, Protection::kPlay, 0},
    {"action_trade_offer", "item", 48, Protection::kPlay, 0},
    {"action_trade_confirm", "item", 49, Protection::kPlay, 0},
    {"action_trade_cancel", "item", 50, Protection::kPlay, 0},
    {"action_harvest", "item", 51, Protection::kPlay, 0},
    {"action_cut_wood", "item", 89, Protection::kPlay, 0},
    {"action_target_next", "use", 90, Protection::kWalk, 0},
    {"action_target_previous", "use", 94, Protection::kWalk, 0},
    {"action_auto_run", "arrow-up", 95, Protection::kWalk, 0},
    {"action_combat_target", "use", 91, Protection::kPlay, 0},
    {"action_combat_attack", "use", 92, Protection::kPlay, 0},
    {"action_combat_ability", "use", 93, Protection::kPlay, 0},
    {"action_chat_say", "chat", 52, Protection::kPlay, 0},
    {"action_chat_whisper", "chat", 53, Protection::kPlay, 0},
    {"action_mount", "mount", 54, Protection::kPlay, 0},
    {"action_take_flight", "flight", 55, Protection::kPlay, 1},
    {"action_toggle_bags", "bag", 56, Protection::kWalk, 0},
    {"action_toggle_character", "character", 57, Protection::kWalk, 0},
    {"action_toggle_chat", "chat", 58, Protection::kWalk, 0},
    {"action_toggle_menu", "menu", 59, Protection::kWalk, 0},
    {"action_toggle_map", "map", 60, Protection::kWalk, 0},
    {"action_interact", "interact", 61, Protection::kWalk, 0},
    {"action_cancel_or_menu", "back", 62, Protection::kWalk, 0},
    {"action_hotbar_1", "hotbar", 63, Protection::kWalk, 0},
    {"action_hotbar_2", "hotbar", 64, Protection::kWalk, 0},
    {"action_hotbar_3", "hotbar", 65, Protection::kWalk, 0},
    {"action_hotbar_4", "hotbar", 66, Protection::kWalk, 0},
    {"action_hotbar_5", "hotbar", 67, Protection::kWalk, 0},
    {"action_hotbar_6", "hotbar", 68, Protection::kWalk, 0},
    {"action_hotbar_7", "hotbar", 69, Protection::kWalk, 0},
    {"action_hotbar_8", "hotbar", 70, Protection::kWalk, 0},
    {"action_hotbar_9", "hotbar", 71, Protection::kWalk, 0},
    {"action_hotbar_10", "hotbar", 72, Protection::kWalk, 0},
    {"action_hotbar_11", "hotbar", 73, Protection::kWalk, 0},
    {"action_hotbar_12", "hotbar", 74, Protection::kWalk, 0},
    {"action_hotbar_bank_next", "arrow-next", 75, Protection::kWalk, 0},
    {"action_hotbar_bank_prev", "arrow-previous", 76, Protection::kWalk, 0},
    {"action_hud_focus", "interface", 77, Protection::kWalk, 0},
    {"look_previous_name", "arrow-previous", 86, Protection::kFront, 0},
    {"look_next_name", "arrow-next", 87, Protection::kFront, 0},
    {"action_roll", "roll", 78, Protection::kWalk, 0},
    {"action_calendar", "calendar", 79, Protection::kWalk, 0},
    {"map2_zoom_in", "plus", 81, Protection::kWalk, 0},
    {"map2_zoom_out", "minus", 82, Protection::kWalk, 0},
    {"map2_center", "map", 83, Protection::kWalk, 0},
    {"map2_next", "map", 84, Protection::kWalk, 0},
    {"map2_mini_zoom", "map", 85, Protection::kWalk, 0},
}};

// The ids are exactly 1 to 95, each once: a stored id always names one action.
constexpr bool ids_are_one_to_count() {
    // One slot more than there are rows, so that an id can be the index itself; slot 0 stays
    // unused.
    std::array<bool, kActionCount + 1> seen{};
    for (const Action& action : kRegistry) {
        // The range tests must come first: || stops at the first one that holds, so an id of 96
        // never indexes past the end of seen. A second row with an id already used finds its slot
        // set and fails.
        if (action.id == 0 || action.id > kActionCount || seen[action.id]) return false;
        seen[action.id] = true;
    }
    // With as many rows as there are ids, all in range and none repeated, no id can be left out,
    // so gaps need no search of their own.
    return true;
}
static_assert(ids_are_one_to_count());

}  // namespace

// The span views the table itself, which lives as long as the program, so a caller may keep it.
std::span<const Action> registry() { return kRegistry; }

// Ids with no row, 0 and anything above 95 included, give nullopt, so an id read from a record can
// be passed in unchecked. The macro code does so and then accepts only kFront rows, which are ids
// 1 to 20, 86 and 87. Giving one of those rows another protection makes stored macros that name it
// as a plain registry action fail to decode.
std::optional<Action> find(std::uint32_t id) {
    // A scan rather than an index by id - 1, because the rows are out of id order.
    for (const Action& action : kRegistry) {
        if (action.id == id) return action;
    }
    return std::nullopt;
}

}  // namespace qm_core::actions
