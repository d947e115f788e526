// A HUD state with something in every part, for drawing tests and captures.
#pragma once

#include "qm_client/hud/parts.hpp"

namespace qm_client::hud::testing {

// Input 1 gives gamepad names for the prompt and the slots; other values give keyboard names. The
// remaining hints are the same for both.
inline parts::HudState sample_hud(std::uint8_t input) {
    parts::HudState hud;
    hud.compass = {72, true, 118, 240, "Millbrook"};
    hud.headline = parts::Banner{"Level 7", 1};
    hud.subline = parts::Banner{"Discovered Millbrook · +120 XP", 0.8f};
    hud.prompt = parts::Prompt{"Harvest", "", "Sage", "", parts::KeyCap{input == 1 ? "A" : "G", input == 1 ? std::uint8_t{1} : std::uint8_t{0}},
                               std::nullopt, false, parts::kPromptReady};
    hud.map_hint = parts::KeyCap{"M", 0};
    hud.bags_hint = parts::KeyCap{"B", 0};
    hud.chat_hint = parts::KeyCap{"Enter", 0};
    // Copied from the chat hint, so this has to follow the line that sets it.
    hud.chat_key_hint = hud.chat_hint;
    const char* keys[8] = {"1", "2", "3", "4", "Q", "E", "R", "F"};
    const char* pad_keys[8] = {"Y", "B", "A", "X", "DpadUp", "DpadRight", "DpadDown", "DpadLeft"};
    // The 24 slots form three rows of eight that repeat the same keys. In each row the first five
    // get an icon, numbered from 48: slots 0 to 4 have 48 to 52, slots 8 to 12 have 56 to 60.
    for (std::size_t i = 0; i < 24; ++i) {
        parts::SlotState& s = hud.slots[i];
        s.key = input == 1 ? pad_keys[i % 8] : keys[i % 8];
        if (i % 8 < 5) s.icon = static_cast<parts::HudIcon>(48 + i);
    }
    hud.slots[2].count = 12;
    hud.slots[4].state = 2;
    hud.slots[9].cooling = true;
    hud.slots[17].cooling = true;
    // Slot 6 is one of those without an icon from the loop, so letters are given instead.
    hud.slots[6].letters = std::string("Mount");
    hud.roll_state = parts::kRollCooling;
    hud.roll_left = 1.23f;
    hud.roll_total = 3;
    hud.roll_text = "Alt · Roll";
    hud.jump_text = "Space · Jump";
    hud.shift_hint = {"LT", 6};
    hud.ctrl_hint = {"RT", 6};
    hud.notice = std::string("You can't roll while mounted.");
    hud.interface_hint = parts::KeyCap{"View", 10};
    // 820 and 90 make 910 of 1000, so the rested part ends short of the bar's end.
    hud.level = parts::LevelReadout{7, 820, 1000, 90, std::string("+120 XP"), 1};
    hud.chat.unread = {3, 1, 2, 0};
    hud.chat.lines = {{"Tobin", "Anyone heading to the shrine?", 1, 0},
                      {"Maren", "On my way", 0.8f, 1},
                      {"", "The restart is cancelled.", 0.6f, 2}};
    hud.chat.channel_label = "Say";
    return hud;
}

}  // namespace qm_client::hud::testing
