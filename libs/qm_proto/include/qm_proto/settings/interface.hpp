// The account's "interface" section: the player's interface preferences as
// one JSON object. On the client the record is only the schema of the check
// every write of the section passes; the machine's own copy of the same
// preferences is the front settings record built on these types.
#pragma once

#include <cstdint>
#include <span>

#include "qm_json/json.hpp"

namespace qm_proto::settings {

enum class RemoteWalkMode : std::uint8_t { kSteer, kStrafe };
enum class Theme : std::uint8_t { kSystem, kDay, kNight };
// Chat lines fade after 15 seconds, after 30 seconds, or never.
enum class ChatFade : std::uint8_t { kFifteen, kThirty, kNever };

// Percent per sound group; the check allows at most 100, the readers 0 to 255.
struct Volumes {
    std::uint8_t master = 100;
    std::uint8_t effects = 100;
    std::uint8_t creatures = 100;
    std::uint8_t voices = 100;
    std::uint8_t interface = 100;

    friend bool operator==(const Volumes&, const Volumes&) = default;
};

inline constexpr std::uint8_t kMaxVolume = 100;

// A range of a scale member, inclusive, compared as 32-bit floats.
struct ScaleRange {
    float low;
    float high;
};
inline constexpr ScaleRange kTextScaleRange{0.75f, 2.0f};
inline constexpr ScaleRange kHudScaleRange{0.75f, 1.5f};
inline constexpr ScaleRange kCameraSensitivityRange{0.25f, 3.0f};
inline constexpr ScaleRange kGamepadDeadzoneRange{0.05f, 0.4f};

// A scale read from outside (the account, a file another program wrote) as
// the screens use it: held to its range, and `fallback` when it is no number
// at all (NaN or an infinity), since clamping NaN would keep it.
float kept_within(float value, ScaleRange range, float fallback = 1.0f);

struct Interface {
    float text_scale = 1.0f;
    float hud_scale = 1.0f;
    float camera_sensitivity = 1.0f;
    bool invert_y = false;
    float gamepad_deadzone = 0.15f;
    RemoteWalkMode remote_walk_mode = RemoteWalkMode::kSteer;
    bool reduce_flashing = false;
    bool single_pass = false;
    bool day_theme = false;  // the look in effect when the front end saved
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

    friend bool operator==(const Interface&, const Interface&) = default;
};

// Whether the bytes are an acceptable "interface" section value: one JSON
// object read as an Interface, every scale finite and within its range, every
// volume at most 100. The reader's messages are not kept.
bool interface_acceptable(std::span<const std::uint8_t> value);

constexpr auto describe(qm_json::Tag<RemoteWalkMode>) { return qm_json::enumeration<RemoteWalkMode>("steer", "strafe"); }
constexpr auto describe(qm_json::Tag<Theme>) { return qm_json::enumeration<Theme>("system", "day", "night"); }
constexpr auto describe(qm_json::Tag<ChatFade>) { return qm_json::enumeration<ChatFade>("fifteen", "thirty", "never"); }

constexpr auto describe(qm_json::Tag<Volumes>) {
    using qm_json::field;
    return qm_json::record<Volumes>("Volumes", field("master", &Volumes::master).defaulted(),
                                    field("effects", &Volumes::effects).defaulted(),
                                    field("creatures", &Volumes::creatures).defaulted(),
                                    field("voices", &Volumes::voices).defaulted(),
                                    field("interface", &Volumes::interface).defaulted());
}

// Every member may be left out; unknown and repeated members are refused.
constexpr auto describe(qm_json::Tag<Interface>) {
    using qm_json::field;
    using I = Interface;
    return qm_json::record<I>(
        "Interface", field("text_scale", &I::text_scale).defaulted(), field("hud_scale", &I::hud_scale).defaulted(),
        field("camera_sensitivity", &I::camera_sensitivity).defaulted(), field("invert_y", &I::invert_y).defaulted(),
        field("gamepad_deadzone", &I::gamepad_deadzone).defaulted(),
        field("remote_walk_mode", &I::remote_walk_mode).defaulted(),
        field("reduce_flashing", &I::reduce_flashing).defaulted(), field("single_pass", &I::single_pass).defaulted(),
        field("day_theme", &I::day_theme).defaulted(), field("theme", &I::theme).defaulted(),
        field("plate_own", &I::plate_own).defaulted(), field("plate_players", &I::plate_players).defaulted(),
        field("plate_residents", &I::plate_residents).defaulted(),
        field("plate_creatures", &I::plate_creatures).defaulted(),
        field("minimap_turns", &I::minimap_turns).defaulted(), field("clock_12_hour", &I::clock_12_hour).defaulted(),
        field("chat_fade", &I::chat_fade).defaulted(), field("dock_stacked", &I::dock_stacked).defaulted(),
        field("sequence_fixed_icon", &I::sequence_fixed_icon).defaulted(),
        field("cues_on_change", &I::cues_on_change).defaulted(), field("volumes", &I::volumes).defaulted());
}

}  // namespace qm_proto::settings
