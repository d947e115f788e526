// The machine's own copy of the player's interface preferences: read once
// when the front end starts (before any sign-in), written after each change,
// so text size, theme, name plates and the rest apply on the sign-in screens
// and survive between runs. The same JSON text is the value of the account's
// "interface" section.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "qm_json/json.hpp"
#include "qm_proto/settings/interface.hpp"

namespace qm_client::settings {

using qm_proto::settings::ChatFade;
using qm_proto::settings::RemoteWalkMode;
using qm_proto::settings::Theme;
using qm_proto::settings::Volumes;

// Every member of the interface section but single_pass, with its defaults.
// The largest front settings file read.
inline constexpr std::uint64_t kMaxFrontSettingsBytes = 1'048'576;

struct Settings {
    float text_scale = 1.0f;
    float hud_scale = 1.0f;
    float camera_sensitivity = 1.0f;
    bool invert_y = false;
    float gamepad_deadzone = 0.15f;
    RemoteWalkMode remote_walk_mode = RemoteWalkMode::kSteer;
    bool reduce_flashing = false;
    bool day_theme = false;
    Theme theme = Theme::kSystem;
    bool plate_own = false;
    bool plate_players = true;
    bool plate_residents = true;
    bool plate_creatures = true;
    bool minimap_turns = false;
    bool clock_12_hour = false;
    ChatFade chat_fade = ChatFade::kFifteen;
    bool dock_stacked = false;
    bool sequence_fixed_icon = false;
    bool cues_on_change = false;
    Volumes volumes;

    // Compact JSON: the fifteen members every text holds, then chat_fade,
    // dock_stacked, sequence_fixed_icon, cues_on_change and volumes only when
    // they differ from their defaults.
    std::string to_json() const;
    // Unknown members are skipped (the section may hold single_pass); values
    // are neither clamped nor repaired.
    static qm_json::Result<Settings> from_json(std::span<const std::uint8_t> text);

    // The four scales held to their ranges; one that is no number takes its
    // default. What every reader of settings from outside (a file, the
    // account) does before a screen uses them.
    Settings kept_in_ranges() const;

    // Never fails: no path, an unreadable or malformed file (one longer than
    // kMaxFrontSettingsBytes included) give the defaults; the four scales are
    // then kept within their ranges.
    static Settings load(const std::optional<std::filesystem::path>& path);
    // Silent: a failure leaves whatever the file held, which the next load
    // reads by the same rules.
    void save(const std::optional<std::filesystem::path>& path) const;

    // front-settings.json in the configuration home (places.hpp); none
    // without one.
    static std::optional<std::filesystem::path> home_path();

    friend bool operator==(const Settings&, const Settings&) = default;
};

constexpr auto describe(qm_json::Tag<Settings>) {
    using qm_json::field;
    using S = Settings;
    return qm_json::record<S>(
               "Settings", field("text_scale", &S::text_scale).defaulted(),
               field("hud_scale", &S::hud_scale).defaulted(),
               field("camera_sensitivity", &S::camera_sensitivity).defaulted(),
               field("invert_y", &S::invert_y).defaulted(), field("gamepad_deadzone", &S::gamepad_deadzone).defaulted(),
               field("remote_walk_mode", &S::remote_walk_mode).defaulted(),
               field("reduce_flashing", &S::reduce_flashing).defaulted(), field("day_theme", &S::day_theme).defaulted(),
               field("theme", &S::theme).defaulted(), field("plate_own", &S::plate_own).defaulted(),
               field("plate_players", &S::plate_players).defaulted(),
               field("plate_residents", &S::plate_residents).defaulted(),
               field("plate_creatures", &S::plate_creatures).defaulted(),
               field("minimap_turns", &S::minimap_turns).defaulted(),
               field("clock_12_hour", &S::clock_12_hour).defaulted(), field("chat_fade", &S::chat_fade).defaulted(),
               field("dock_stacked", &S::dock_stacked).defaulted(),
               field("sequence_fixed_icon", &S::sequence_fixed_icon).defaulted(),
               field("cues_on_change", &S::cues_on_change).defaulted(), field("volumes", &S::volumes).defaulted())
        .open();
}

}  // namespace qm_client::settings
