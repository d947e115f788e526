// The icons a macro may show, shared by the macro editor and the action bar.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "qm_render/front/frame.hpp"

namespace qm_client::macro_icons {

struct MacroIcon {
    std::string_view name;  // as stored with a macro, lower-case ASCII
    qm_render::front::icons::HudIcon icon;
    std::string_view caption;  // UI text key
};

inline constexpr std::array<MacroIcon, 19> ICONS{{
    {"mount", 0, "macro_icon_mount"},
    {"harvest", 1, "macro_icon_harvest"},
    {"use", 2, "macro_icon_use"},
    {"jump", 28, "macro_icon_jump"},
    {"roll", 27, "macro_icon_roll"},
    {"bag", 29, "macro_icon_bag"},
    {"map", 15, "macro_icon_map"},
    {"compass", 10, "macro_icon_compass"},
    {"flight", 20, "macro_icon_flight"},
    {"bank", 17, "macro_icon_bank"},
    {"mailbox", 18, "macro_icon_mailbox"},
    {"auctioneer", 19, "macro_icon_auctioneer"},
    {"leaf", 3, "macro_icon_leaf"},
    {"moon", 4, "macro_icon_moon"},
    {"clear", 5, "macro_icon_clear"},
    {"cloudy", 6, "macro_icon_cloudy"},
    {"rain", 7, "macro_icon_rain"},
    {"snow", 8, "macro_icon_snow"},
    {"wind", 9, "macro_icon_wind"},
}};

// The HUD icon of the entry named exactly `name`; none for any other name.
constexpr std::optional<qm_render::front::icons::HudIcon> icon(std::string_view name) {
    for (const MacroIcon& m : ICONS) {
        if (m.name == name) return m.icon;
    }
    return std::nullopt;
}

}  // namespace qm_client::macro_icons
