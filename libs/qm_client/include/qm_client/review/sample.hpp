// The HUD review tool's vocabulary: the screen presets and review cases it
// lays the HUD out for, the one fixed sample of the HUD state every picture
// starts from, and the named scenes that change a few parts of it. The same
// names appear in picture file names and sweep lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"

namespace qm_client::review {

using Rect = qm_render::front::Box;

// A screen the HUD is reviewed on, as its maker describes it: upright, in
// points, with the camera cutout's box (zero for none) and the quarter turns
// that give the pose.
struct Preset {
    std::string_view name;
    float width = 0;
    float height = 0;
    Rect cutout;
    std::uint8_t screen = hud::layout::kDesktop;
    std::uint8_t cutout_kind = hud::layout::kNoCutout;
    std::uint8_t turns = 0;
};

inline constexpr std::size_t kPresetCount = 18;
const std::array<Preset, kPresetCount>& presets();

// A preset after its turns, still in points.
struct Pose {
    float width = 0;
    float height = 0;
    Rect cutout;
};
Pose pose(const Preset& preset);

// The layout input of preset `index` (0..17): the pose, the screen and cutout
// kinds, the input kind the screen comes with, and on a phone two pixels a
// point with the safe insets of its kind.
hud::layout::LayoutInput preset_input(std::size_t index);

// The compass placement a preset asks for, as "hud_pose=" lines name it.
std::string compass_placement(std::size_t index);

// One of the eight cases the review window steps through.
struct ReviewCase {
    std::string_view name;
    hud::layout::LayoutInput input;
    bool day = true;
};
inline constexpr std::size_t kReviewCases = 8;
// An index above 7 gives a plain desktop case: keyboard, day, chat closed.
ReviewCase review_case(std::size_t index);

// The review's HUD state: what the HUD painters read, the layout input it is
// laid out with, and the readouts the HUD shows elsewhere (the glance line's
// season, day, weather and moonlight) or keeps for the panels.
struct Sample {
    hud::parts::HudState hud;
    hud::layout::LayoutInput input;
    std::string character;
    std::uint32_t health = 0;
    std::uint32_t health_most = 1;
    std::string time_readout;
    std::string season;
    std::uint32_t season_day = 0;
    std::uint8_t moon_steps = 0;
    std::uint8_t weather = 0;  // 0 clear, 1 cloudy, 2 rain, 3 snow, 4 wind
    // The chat record behind the channel picker's text.
    std::uint8_t chat_channel = 0;  // 0 say, 1 whisper, 2 system
    std::string reply_name;
};

// The fixed sample on `input` (a case's or a preset's layout input).
Sample sample(const hud::layout::LayoutInput& input);

// Applies the scene (group, variant) to `s`; names are compared byte for
// byte and an unknown one changes nothing.
void scene(Sample& s, std::string_view group, std::string_view variant);

// The scene groups the captures walk, in order, with their variants.
struct SceneGroup {
    std::string_view group;
    std::span<const std::string_view> variants;
};
std::span<const SceneGroup> scene_groups();

// The weather names in weather order: clear, cloudy, rain, snow, wind.
std::span<const std::string_view> weather_names();

}  // namespace qm_client::review
