// The review's screen presets, cases, sample HUD state and scenes.
#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/review/review.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::review {
namespace {

// What a frame shows in words and shapes: two states that draw the same
// lists look the same to the reviewer.
std::vector<std::string> texts(const qm_render::front::FrontFrame& f) {
    std::vector<std::string> out;
    for (const auto& run : f.text_runs) out.push_back(run.text);
    return out;
}

// Colours are gathered in a fixed order: fill and border of each panel, then text, then icons. Two
// lists are equal when the same colours come in the same order; positions and sizes are not part
// of it.
std::vector<qm_render::front::Color> inks(const qm_render::front::FrontFrame& f) {
    std::vector<qm_render::front::Color> out;
    for (const auto& p : f.panels) {
        out.push_back(p.fill);
        out.push_back(p.border);
    }
    for (const auto& r : f.text_runs) out.push_back(r.color);
    for (const auto& i : f.hud_icons) out.push_back(i.color);
    return out;
}

// Both samples are drawn with the same flags, so a difference comes from the samples. The panel
// and icon counts are compared as well because the colour list is flat: one panel adds two
// entries, just as two icons do. A part that merely moves still counts as the same picture.
bool same_picture(const Sample& a, const Sample& b) {
    const auto fa = hud_frame(a, true, true);
    const auto fb = hud_frame(b, true, true);
    return texts(fa) == texts(fb) && inks(fa) == inks(fb) && fa.panels.size() == fb.panels.size() &&
           fa.hud_icons.size() == fb.hud_icons.size();
}

// Matches part of a single run, so a short phrase is found inside a longer line but not across two
// runs.
bool shows(const qm_render::front::FrontFrame& f, std::string_view words) {
    return std::ranges::any_of(f.text_runs, [&](const auto& r) { return r.text.find(words) != std::string::npos; });
}

TEST(ReviewPresets, TurnedScreensKeepTheirCutoutOnTheRightEdge) {
    // On a quarter turn the box swaps width and height along with the screen. Upright, preset 5
    // has its island 11 below the top; with one turn that gap is measured from the right edge, so
    // x is 852 - 11 - 37.333 = 803.667. With three turns it is measured from the left, so x is 11.
    const struct {
        std::size_t index;
        float width, height;
        Rect cutout;
    } cases[] = {
        {0, 1920, 1080, {}},
        {4, 667, 375, {}},  // no cutout: the sides swap
        {5, 393, 852, {133.667f, 11, 125.667f, 37.333f}},
        // Three turns put the island on the left, one on the right.
        {6, 852, 393, {11, 133.667f, 37.333f, 125.667f}},
        {7, 852, 393, {852 - 11 - 37.333f, 133.667f, 37.333f, 125.667f}},
        {15, 678, 466, {29.333f, 29.333f, 37, 37}},
        {16, 678, 466, {678 - 29.333f - 37, 399.667f, 37, 37}},
    };
    for (const auto& c : cases) {
        const Pose p = pose(presets()[c.index]);
        EXPECT_EQ(p.width, c.width) << c.index;
        EXPECT_EQ(p.height, c.height) << c.index;
        // The box values are thirds of a point rounded to three places in the table, such as
        // 133.667, so they get a small tolerance, while the screen sizes must match exactly.
        EXPECT_NEAR(p.cutout.x, c.cutout.x, 1e-3) << c.index;
        EXPECT_NEAR(p.cutout.y, c.cutout.y, 1e-3) << c.index;
        EXPECT_NEAR(p.cutout.w, c.cutout.w, 1e-3) << c.index;
        EXPECT_NEAR(p.cutout.h, c.cutout.h, 1e-3) << c.index;
    }
}

TEST(ReviewPresets, PhonesAreLaidOutAtTwoPixelsAPointWithTheirInsets) {
    // Windows and insets are in pixels. Preset 5 is 393 by 852 points, so 786 by 1704, and its
    // insets of 124 and 68 are 62 and 34 points. Turned sideways, both sides carry the 124,
    // whichever side the island is on.
    const struct {
        std::size_t index;
        hud::layout::Size window;
        std::array<float, 4> insets;  // top, right, bottom, left
        std::uint8_t input;
        float unit;
    } cases[] = {
        {0, {1920, 1080}, {0, 0, 0, 0}, hud::layout::kKeyboardMouse, 1},
        {2, {1920, 1080}, {0, 0, 0, 0}, hud::layout::kGamepad, 1},
        {3, {750, 1334}, {0, 0, 0, 0}, hud::layout::kTouch, 2},
        {5, {786, 1704}, {124, 0, 68, 0}, hud::layout::kTouch, 2},
        {6, {1704, 786}, {0, 124, 40, 124}, hud::layout::kTouch, 2},
        {14, {932, 1356}, {0, 0, 68, 0}, hud::layout::kTouch, 2},
        {16, {1356, 932}, {0, 0, 40, 0}, hud::layout::kTouch, 2},
        {17, {1338, 1902}, {0, 0, 0, 0}, hud::layout::kTouch, 2},
    };
    for (const auto& c : cases) {
        const hud::layout::LayoutInput in = preset_input(c.index);
        EXPECT_EQ(in.window, c.window) << c.index;
        EXPECT_EQ(in.insets, c.insets) << c.index;
        EXPECT_EQ(in.input, c.input) << c.index;
        EXPECT_EQ(in.unit, c.unit) << c.index;
        EXPECT_EQ(in.screen, presets()[c.index].screen) << c.index;
    }
    // The cutout is scaled along with the window: 11 points from the left become 22 pixels.
    EXPECT_NEAR(preset_input(6).cutout.x, 22, 1e-3);
}

TEST(ReviewPresets, CompassPlacementFollowsTheCutout) {
    // Without a cutout, or with one centred at the top, the compass stays horizontal. An island on
    // the side turns it vertical, and "right" tells which side. For the corner cutouts "lower"
    // follows the box: preset 15 has it at y 29.333 and preset 16 at 399.667 of 466.
    const struct {
        std::size_t index;
        std::string_view placement;
    } cases[] = {
        {0, "HorizontalCentre"},
        {4, "HorizontalCentre"},
        {5, "HorizontalCentre"},
        {6, "VerticalCentre { right: false }"},
        {7, "VerticalCentre { right: true }"},
        {14, "HorizontalCorner"},
        {15, "VerticalCorner { lower: false }"},
        {16, "VerticalCorner { lower: true }"},
    };
    for (const auto& c : cases) EXPECT_EQ(compass_placement(c.index), c.placement) << c.index;
}

TEST(ReviewPresets, PosesPrintsALinePerPreset) {
    std::ostringstream out;
    poses(out);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), kPresetCount);
    // The middle is the box's corner plus half its size: 11 + 37.333 / 2 = 29.667 and 133.667 +
    // 125.667 / 2 = 196.5, printed with one decimal.
    EXPECT_EQ(lines[6],
              "hud_pose=iphone-15-pro-island-left size=852x393 cutout=Island box=11.0,133.7,37.3,125.7 "
              "middle=29.7,196.5 turns=3 compass=VerticalCentre { right: false }");
    EXPECT_EQ(lines[0].rfind("hud_pose=mac-1080p size=1920x1080 cutout=None box=0.0,0.0,0.0,0.0", 0), 0u);
}

TEST(ReviewCases, EightCasesThenThePlainDesktop) {
    // The order is part of what is tested, since the other tests and the review's key steps reach
    // cases by index. The ninth entry, index 8, can be asked for here although the review's own
    // case index ends at 7.
    const struct {
        std::string_view name;
        std::uint8_t screen, input;
        hud::layout::Size window;
        bool day, chat;
    } cases[] = {
        {"mac-keyboard", hud::layout::kDesktop, hud::layout::kKeyboardMouse, {1920, 1080}, true, true},
        {"mac-gamepad", hud::layout::kDesktop, hud::layout::kGamepad, {1920, 1080}, true, true},
        {"tv-remote", hud::layout::kTelevision, hud::layout::kRemote, {1920, 1080}, true, false},
        {"tv-gamepad", hud::layout::kTelevision, hud::layout::kGamepad, {1920, 1080}, true, true},
        {"iphone-portrait", hud::layout::kPhone, hud::layout::kTouch, {402, 874}, true, false},
        {"iphone-portrait-chat", hud::layout::kPhone, hud::layout::kTouch, {402, 874}, true, true},
        {"iphone-landscape", hud::layout::kPhone, hud::layout::kTouch, {874, 402}, true, false},
        {"iphone-landscape-gamepad", hud::layout::kPhone, hud::layout::kGamepad, {874, 402}, false, false},
        {"desktop", hud::layout::kDesktop, hud::layout::kKeyboardMouse, {1920, 1080}, true, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ReviewCase c = review_case(i);
        EXPECT_EQ(c.name, cases[i].name);
        EXPECT_EQ(c.input.screen, cases[i].screen) << i;
        EXPECT_EQ(c.input.input, cases[i].input) << i;
        EXPECT_EQ(c.input.window, cases[i].window) << i;
        EXPECT_EQ(c.day, cases[i].day) << i;
        // The lowest bit of chat_pinned is what opens the chat, so the other bits are masked off
        // before comparing.
        EXPECT_EQ((c.input.chat_pinned & 1) != 0, cases[i].chat) << i;
    }
    // The landscape phone's insets: top 0, left 62, bottom 21, right 62.
    EXPECT_EQ(review_case(6).input.insets, (std::array<float, 4>{0, 62, 21, 62}));
    // Upright, the larger insets are at the top and bottom. The numbers are not doubled here: 62
    // and 34, where preset 5 above holds 124 and 68 at two pixels a point.
    EXPECT_EQ(review_case(4).input.insets, (std::array<float, 4>{62, 0, 34, 0}));
}

TEST(ReviewSample, ThePromptKeyFollowsTheInput) {
    // Remote and touch share the word "Click" and differ by shape, 3 against 0, so the label alone
    // does not tell them apart. The gamepad is the one input that changes the first slot's key.
    const struct {
        std::uint8_t input;
        std::string_view cap;
        std::uint8_t shape;
        std::string_view first_slot;
    } cases[] = {
        {hud::layout::kKeyboardMouse, "G", 0, "1"},
        {hud::layout::kGamepad, "X", 1, "Y"},
        {hud::layout::kRemote, "Click", 3, "1"},
        {hud::layout::kTouch, "Click", 0, "1"},
    };
    for (const auto& c : cases) {
        // Just the window and the input are set, so a difference between the rows comes from the
        // input.
        hud::layout::LayoutInput in;
        in.window = {1920, 1080};
        in.input = c.input;
        const Sample s = sample(in);
        // The prompt is tested before its key because both are optional; reading the key through
        // an empty prompt would be undefined.
        ASSERT_TRUE(s.hud.prompt && s.hud.prompt->key);
        EXPECT_EQ(s.hud.prompt->key->label, c.cap);
        EXPECT_EQ(s.hud.prompt->key->shape, c.shape);
        EXPECT_EQ(s.hud.slots[0].key, c.first_slot);
        // Only keyboard and mouse show the rail's key caps and the readout labels.
        EXPECT_EQ(s.hud.map_hint.has_value(), c.input == hud::layout::kKeyboardMouse);
        EXPECT_EQ(s.hud.roll_text.empty(), c.input != hud::layout::kKeyboardMouse);
    }
}

TEST(ReviewSample, HoldsTheNamedReadouts) {
    const Sample s = sample(review_case(0).input);
    EXPECT_EQ(s.character, "Wrenna");
    EXPECT_EQ(s.health, 83u);
    EXPECT_EQ(s.health_most, 100u);
    ASSERT_TRUE(s.hud.level);
    EXPECT_EQ(s.hud.level->level, 4);
    EXPECT_EQ(s.hud.level->experience, 1340u);
    EXPECT_EQ(s.hud.level->needed, 4000u);
    EXPECT_EQ(s.time_readout, "Dusk · 18:40");
    EXPECT_EQ(s.season, "Winter");
    EXPECT_EQ(s.season_day, 14u);
    EXPECT_EQ(s.moon_steps, 3);
    EXPECT_EQ(s.hud.compass.place, "North Watch");
    // The letters are optional, so they are compared with a filled optional: a slot without
    // letters then fails the check instead of being read while empty.
    EXPECT_EQ(s.hud.slots[4].letters, std::optional<std::string>("Harvest"));
    EXPECT_EQ(s.hud.slots[14].letters, std::optional<std::string>("Mount"));
    ASSERT_EQ(s.hud.chat.lines.size(), 3u);
    EXPECT_EQ(s.hud.chat.lines[1].text, "I will meet you by the bank.");
    // The case's chat flag opens the box.
    EXPECT_TRUE(s.hud.chat.reading);
    // Case 2 is the television with a remote, whose chat flag is off.
    EXPECT_FALSE(sample(review_case(2).input).hud.chat.reading);
}

TEST(ReviewScenes, UnknownNamesChangeNothing) {
    const Sample plain = sample(review_case(0).input);
    // The names must match exactly, capitals included: "Vital", "Empty" and "DOWNED" differ from
    // listed names by case alone. "sky" with "moon" is a known group with an unknown variant.
    const std::pair<std::string_view, std::string_view> unknown[] = {
        {"sky", "moon"}, {"slot", "Empty"}, {"Vital", "low"}, {"", ""}, {"breath", "DOWNED"}};
    for (const auto& [group, variant] : unknown) {
        Sample s = plain;
        scene(s, group, variant);
        EXPECT_TRUE(same_picture(s, plain)) << group << "/" << variant;
        // These fields are compared on their own because the picture does not show every change:
        // health can drop to 0 while the picture stays the same, as the downed test below shows.
        EXPECT_EQ(s.health, plain.health);
        EXPECT_EQ(s.weather, plain.weather);
        EXPECT_EQ(s.moon_steps, plain.moon_steps);
    }
}

TEST(ReviewScenes, EveryListedVariantThatShowsSomethingChangesThePicture) {
    const Sample plain = sample(review_case(0).input);
    // These show the sample as it is, or change a value the HUD keeps
    // elsewhere (health, the focus ring of a part drawn without one).
    const std::pair<std::string_view, std::string_view> quiet[] = {
        {"vital", "rest"},    {"vital", "full"},     {"vital", "low"},   {"vital", "critical"}, {"vital", "focus"},
        {"sky", "rest"},      {"sky", "focus"},      {"sky", "bright"},  {"sky", "clear"},      {"prompt", "rest"},
        {"slot", "rest"},     {"chat", "open"},      {"level", "part"},  {"chat", "glance"},    {"chat", "focus"},
        {"breath", "downed"}, {"prompt", "loading"}, {"slot", "focus"},  {"chat", "loading"},   {"chat", "disabled"},
        {"slot", "pressed"},  {"prompt", "focus"},   {"prompt", "pressed"}, {"chat", "scrolled"},
    };
    // The names come from the program's own list, so a newly added variant is tested without
    // touching this file. It must change the picture or be entered above.
    for (const SceneGroup& g : scene_groups()) {
        for (std::string_view v : g.variants) {
            if (std::ranges::find(quiet, std::pair{g.group, v}) != std::end(quiet)) continue;
            // Each variant starts from a fresh copy; otherwise changes left by earlier scenes
            // would count for later ones.
            Sample s = plain;
            scene(s, g.group, v);
            EXPECT_FALSE(same_picture(s, plain)) << g.group << "/" << v;
        }
    }
}

TEST(ReviewScenes, DownedWithoutAPromptOnlyEmptiesHealth) {
    Sample s = sample(review_case(0).input);
    // With the prompt removed, the scene must not make a new one. Health falls to 0, but that is
    // not part of the compared picture, so the picture stays equal to the one before.
    s.hud.prompt.reset();
    const Sample before = s;
    scene(s, "breath", "downed");
    EXPECT_EQ(s.health, 0u);
    EXPECT_FALSE(s.hud.prompt);
    EXPECT_TRUE(same_picture(s, before));

    Sample with_prompt = sample(review_case(0).input);
    // With a prompt present, the same scene rewrites it: the flag, title and detail all change to
    // the downed wording.
    scene(with_prompt, "breath", "downed");
    ASSERT_TRUE(with_prompt.hud.prompt);
    EXPECT_TRUE(with_prompt.hud.prompt->downed);
    EXPECT_EQ(with_prompt.hud.prompt->title, "Wake at Sanctuary");
    EXPECT_EQ(with_prompt.hud.prompt->detail, "You are Downed. You can still chat.");
}

TEST(ReviewScenes, LevelUpShowsTheBannerAndTheGainTogether) {
    Sample s = sample(review_case(0).input);
    scene(s, "level", "up");
    const auto f = hud_frame(s, true);
    EXPECT_TRUE(shows(f, "Level 5"));
    EXPECT_TRUE(shows(f, "+300 XP"));
    ASSERT_TRUE(s.hud.level);
    // The scene sets its figures and does not add to the sample's. Level 4 at 1340 of 4000 plus
    // the 300 shown would be 1640 and no new level, yet the result is level 5 with 40 of 5000.
    EXPECT_EQ(s.hud.level->experience, 40u);
    EXPECT_EQ(s.hud.level->needed, 5000u);

    // A level scene on a state without the experience group makes one.
    Sample none = s;
    none.hud.level.reset();
    scene(none, "level", "cap");
    ASSERT_TRUE(none.hud.level);
    EXPECT_EQ(none.hud.level->level, 10);
    // At the cap there is no further amount to reach and needed is 0, so code that works out a
    // share of it has to check for zero before dividing.
    EXPECT_EQ(none.hud.level->needed, 0u);
}

TEST(ReviewScenes, AlertScenesReplaceTheAlertList) {
    for (std::string_view v : {"warning", "countdown", "urgent", "long"}) {
        Sample s = sample(review_case(0).input);
        // Two alerts are put in first so that the count tells the outcomes apart: adding to the
        // list would give three and leaving it alone two, while replacing it gives one.
        s.hud.alerts = {hud::parts::sample_warning("old"), hud::parts::sample_warning("older")};
        scene(s, "alert", v);
        ASSERT_EQ(s.hud.alerts.size(), 1u) << v;
        EXPECT_NE(s.hud.alerts[0].text, "old") << v;
    }
}

TEST(ReviewScenes, TheFightPromptKeepsThePromptAndCastDropsIt) {
    Sample cast = sample(review_case(0).input);
    scene(cast, "fight", "cast");
    // Casting takes the prompt away and puts the cast in, and slot 12 starts cooling in the same
    // step.
    EXPECT_FALSE(cast.hud.prompt);
    ASSERT_TRUE(cast.hud.cast);
    EXPECT_EQ(cast.hud.cast->text, "Flare");
    EXPECT_TRUE(cast.hud.slots[12].cooling);
    Sample prompt = sample(review_case(0).input);
    scene(prompt, "fight", "prompt");
    EXPECT_TRUE(prompt.hud.prompt);
    // The exact comparison is sound because a literal is read back with no arithmetic in between;
    // the f keeps both sides in float, where 1.4 is rounded the same way.
    EXPECT_EQ(prompt.hud.roll_left, 1.4f);
}

}  // namespace
}  // namespace qm_client::review
