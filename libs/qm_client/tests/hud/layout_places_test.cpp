// Exact places of the HUD parts on screens that each lean on other placement
// rules: the landscape phone's gamepad bar, the touch bars, the television's
// centred bar, the parts measured around the keyboard bar, the open chat's
// controls and a compass column. Places that follow from the compass's own
// design are checked against the compass rather than pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "qm_client/hud/layout.hpp"

namespace qm_client::hud::layout {
namespace {

std::string text(const std::optional<Rect>& r) {
    if (!r) return "none";
    char out[96];
    std::snprintf(out, sizeof out, "{%.9g, %.9g, %.9g, %.9g}", static_cast<double>(r->x), static_cast<double>(r->y),
                  static_cast<double>(r->w), static_cast<double>(r->h));
    return out;
}

// One part's expected rectangle; an absent `want` means the part must be absent.
struct Place {
    const char* part;
    std::optional<Rect> got;
    std::optional<Rect> want;
};

void expect_places(std::initializer_list<Place> places) {
    for (const Place& p : places) EXPECT_EQ(p.got, p.want) << p.part << " is " << text(p.got);
}

Rect compass_union(const Layout& l) {
    const Rect a = l.compass.instrument_rect();
    const Rect b = l.compass.lobe_rect();
    const float x = std::min(a.x, b.x);
    const float y = std::min(a.y, b.y);
    return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

// Every placed part of `l`, one per line.
std::string describe(const Layout& l) {
    std::string out;
    auto add = [&](const std::string& name, const std::optional<Rect>& r) {
        out.append(name).append(" ").append(text(r)).append("\n");
    };
    add("safe", l.safe);
    add("band", l.band);
    add("vital", l.vital);
    add("compass box", l.compass_box);
    add("chat", l.chat);
    add("ghost", l.ghost);
    add("chat list", l.chat_list);
    const std::pair<const char*, const std::optional<Rect>*> optional[] = {
        {"prompt", &l.prompt}, {"dock", &l.dock}, {"hint", &l.hint}, {"menu", &l.menu}, {"rail", &l.rail},
        {"map", &l.map}, {"bags", &l.bags}, {"chat button", &l.chat_button}, {"jump", &l.jump}, {"roll", &l.roll},
        {"more", &l.more}, {"end cell", &l.end_cell}, {"fifth cell", &l.fifth_cell}, {"roll pill", &l.roll_pill},
        {"jump pill", &l.jump_pill}, {"tier tab", &l.tier_tab}, {"cast", &l.cast}, {"pin", &l.pin},
        {"expand", &l.expand}, {"new lines", &l.new_lines}, {"picker", &l.picker}, {"field", &l.field},
        {"send", &l.send}};
    for (const auto& [name, r] : optional) add(name, *r);
    for (const SlotRect& s : l.slots) add("slot " + std::to_string(s.slot), s.rect);
    for (const Rect& r : l.tier_tabs) add("tier tab", r);
    for (const Rect& r : l.chat_tabs) add("chat tab", r);
    for (const Rect& r : l.chat_keys) add("chat key", r);
    char scales[64];
    std::snprintf(scales, sizeof scales, "unit %.9g text scale %.9g\n", static_cast<double>(l.unit),
                  static_cast<double>(l.text_scale));
    return out + scales;
}

LayoutInput phone(float w, float h, std::uint8_t input) {
    LayoutInput in;
    in.window = {w, h};
    in.screen = kPhone;
    in.input = input;
    in.radii = {55, 55, 55, 55};
    in.insets = w < h ? std::array<float, 4>{62, 0, 34, 0} : std::array<float, 4>{0, 62, 21, 62};
    return in;
}

TEST(LayoutPlaces, LandscapePhoneGamepadBarSitsRightWithItsTiersStacked) {
    auto in = phone(874, 402, kGamepad);
    in.prompt_shown = 1;
    in.tier = 1;
    const Layout l = Layout::make(in);
    EXPECT_EQ(l.safe, (Rect{62, 12, 750, 369}));
    expect_places({
        // x = band right - 127 - width, as the left limit (band x + g + the
        // default prompt width 199) allows.
        {"dock", l.dock, Rect{354, 274, 331, 107}},
        // The hint goes above the chat row at the band's left, 18 above it;
        // the prompt ends 17 above the hint.
        {"chat", l.chat, Rect{62, 341, 129, 40}},
        {"hint", l.hint, Rect{62, 283, 156, 40}},
        {"prompt", l.prompt, Rect{62, 226, 199, 40}},
        {"rail", l.rail, Rect{680, 12, 132, 96}},
        {"menu", l.menu, std::nullopt},
        {"more", l.more, std::nullopt},
    });
    ASSERT_EQ(l.slots.size(), 4u);
    EXPECT_EQ(l.slots[0].rect, (Rect{453, 320, 48, 48}));
    EXPECT_EQ(l.slots[3].rect, (Rect{621, 320, 48, 48}));
    EXPECT_EQ(l.slots[0].slot, 8u);
    EXPECT_EQ(l.slots[3].slot, 11u);
    ASSERT_EQ(l.tier_tabs.size(), 3u);
    EXPECT_EQ(l.tier_tabs[0], (Rect{367, 287, 78, 16}));
    EXPECT_EQ(l.tier_tabs[2], (Rect{367, 327, 78, 16}));
    // The faded lines sit under the empty vital block and end g before the
    // compass.
    EXPECT_EQ(l.ghost_under_vital, 1);
    EXPECT_FLOAT_EQ(l.ghost.x, 62);
    EXPECT_FLOAT_EQ(l.ghost.y, 12);
    EXPECT_FLOAT_EQ(l.ghost.h, 40);
    EXPECT_FLOAT_EQ(l.ghost.right() + 8, compass_union(l).x);
}

TEST(LayoutPlaces, PortraitTouchPhoneStacksTheFourSlotBar) {
    auto in = phone(402, 874, kTouch);
    in.prompt_shown = 1;
    const Layout l = Layout::make(in);
    expect_places({
        {"dock", l.dock, Rect{22, 702, 358, 130}},
        // The closed chat row moves above the bar, the pair beside it.
        {"chat", l.chat, Rect{22, 650, 129, 44}},
        {"jump", l.jump, Rect{336, 650, 44, 44}},
        {"roll", l.roll, Rect{284, 650, 44, 44}},
        {"end cell", l.end_cell, Rect{289, 715, 48, 104}},
        {"fifth cell", l.fifth_cell, std::nullopt},
        {"more", l.more, std::nullopt},
        // Centred, g above the chat row; narrower than the room the strip
        // leaves it.
        {"prompt", l.prompt, Rect{112, 598, 178, 44}},
    });
    EXPECT_FLOAT_EQ(l.prompt_room, 306);
    ASSERT_EQ(l.slots.size(), 8u);
    EXPECT_EQ(l.slots[0].rect, (Rect{65, 715, 48, 48}));
    EXPECT_EQ(l.slots[0].slot, 4u);
    EXPECT_EQ(l.slots[4].rect, (Rect{65, 771, 48, 48}));
    EXPECT_EQ(l.slots[4].slot, 0u);
    // The menu column starts under the compass at the band's right edge.
    const float below_compass = compass_union(l).bottom() + 8;
    ASSERT_TRUE(l.menu && l.rail);
    EXPECT_EQ(*l.menu, (Rect{336, below_compass, 44, 44}));
    EXPECT_EQ(*l.rail, (Rect{336, below_compass + 52, 44, 132}));
    EXPECT_FLOAT_EQ(l.vital.y, below_compass);
    EXPECT_FLOAT_EQ(l.ghost.w, 0);
}

TEST(LayoutPlaces, LandscapeTouchPhoneBarPagesItsFourSlots) {
    auto in = phone(874, 402, kTouch);
    in.bar_page = 1;
    in.tier = 2;
    const Layout l = Layout::make(in);
    expect_places({
        // Centred between the chat row and the touch pair.
        {"dock", l.dock, Rect{276.5f, 307, 354, 74}},
        {"fifth cell", l.fifth_cell, Rect{513.5f, 320, 48, 48}},
        {"end cell", l.end_cell, Rect{569.5f, 320, 48, 48}},
        {"rail", l.rail, Rect{628, 12, 132, 44}},
        {"map", l.map, Rect{628, 12, 44, 44}},
        {"chat button", l.chat_button, Rect{716, 12, 44, 44}},
        {"menu", l.menu, Rect{768, 12, 44, 44}},
        {"jump", l.jump, Rect{768, 337, 44, 44}},
        {"roll", l.roll, Rect{716, 337, 44, 44}},
        {"prompt", l.prompt, std::nullopt},
    });
    ASSERT_EQ(l.slots.size(), 4u);
    EXPECT_EQ(l.slots[0].rect, (Rect{289.5f, 320, 48, 48}));
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(l.slots[i].slot, 20 + i);
}

TEST(LayoutPlaces, TelevisionRemoteBarCentresBetweenChatAndHint) {
    LayoutInput in;
    in.window = {1920, 1080};
    in.screen = kTelevision;
    in.input = kRemote;
    const Layout l = Layout::make(in);
    EXPECT_FLOAT_EQ(l.unit, 1.75f);
    expect_places({
        // Five columns and the more cell, centred between the chat column
        // (80 + 380 hu = 745) and the hint: 745 + (1616 - 745 - 619.5) / 2.
        {"dock", l.dock, Rect{870.75f, 890.5f, 619.5f, 129.5f}},
        {"more", l.more, Rect{1383.5f, 913.25f, 84, 84}},
        {"hint", l.hint, Rect{1616, 950, 224, 70}},
        {"chat", l.chat, Rect{80, 950, 225.75f, 70}},
        {"ghost", l.ghost, Rect{80, 845, 770, 105}},
        {"rail", l.rail, Rect{1609, 60, 231, 168}},
    });
    ASSERT_EQ(l.slots.size(), 5u);
    EXPECT_EQ(l.slots[0].rect, (Rect{893.5f, 913.25f, 84, 84}));
}

TEST(LayoutPlaces, DesktopKeyboardMeasuredPartsAroundTheBar) {
    LayoutInput in;
    in.window = {1920, 1080};
    in.prompt_shown = 1;
    in.tier_labels = std::array<float, 3>{30, 40, 50};
    in.pill_widths = std::pair{50.0f, 60.0f};
    in.vital_height = 64;
    in.cast_size = Size{150, 12};
    in.prompt_size = Size{120, 36};
    const Layout l = Layout::make(in);
    expect_places({
        {"dock", l.dock, Rect{723, 978, 474, 74}},
        {"vital", l.vital, Rect{28, 28, 192, 64}},
        {"tier tab", l.tier_tab, Rect{731, 958, 126, 20}},
        {"roll pill", l.roll_pill, Rect{1205, 1001, 50, 28}},
        {"jump pill", l.jump_pill, Rect{1263, 1001, 60, 28}},
        // The prompt's place ends g above the tier tab (at 950); the cast bar
        // takes its top, and the prompt shrinks to its measured size at its
        // bottom.
        {"cast", l.cast, Rect{885, 910, 150, 12}},
        {"prompt", l.prompt, Rect{900, 914, 120, 36}},
        {"ghost", l.ghost, Rect{28, 932, 380, 80}},
    });
    EXPECT_EQ(l.tier_cells[0], (Rect{734, 961, 30, 14}));
    EXPECT_EQ(l.tier_cells[2], (Rect{804, 961, 50, 14}));
}

TEST(LayoutPlaces, TierTabGivesWayToTheChatLiftedOverTheBar) {
    // A bar as wide as the band meets the chat row, which moves up over the
    // bar's left end, where the tier tab would go.
    LayoutInput in;
    in.window = {520, 700};
    in.tier_labels = std::array<float, 3>{30, 40, 50};
    const Layout narrow = Layout::make(in);
    expect_places({
        {"dock", narrow.dock, Rect{28, 598, 464, 74}},
        {"chat", narrow.chat, Rect{28, 550, 174, 40}},
        {"ghost", narrow.ghost, Rect{28, 470, 380, 80}},
        {"tier tab", narrow.tier_tab, std::nullopt},
    });
    EXPECT_EQ(narrow.tier_cells[0], (Rect{}));
    in.window = {1000, 700};
    const Layout wide = Layout::make(in);
    EXPECT_EQ(wide.tier_tab, (Rect{271, 578, 126, 20}));
    EXPECT_EQ(wide.chat, (Rect{28, 632, 174, 40}));
}

TEST(LayoutPlaces, ATallChatNeverRisesAboveTheSafeTop) {
    for (const Size window : {Size{1280, 720}, Size{1024, 600}, Size{800, 480}}) {
        for (const std::uint8_t screen : {kDesktop, kTelevision}) {
            for (const std::uint8_t input : {kKeyboardMouse, kGamepad}) {
                for (const float text_scale : {1.0f, 2.0f}) {
                    LayoutInput in;
                    in.window = window;
                    in.screen = screen;
                    in.input = input;
                    in.chat_open = 1;
                    in.chat_tall = 1;
                    in.text_scale = text_scale;
                    const Layout l = Layout::make(in);
                    const std::string name = std::to_string(int(window.w)) + "x" + std::to_string(int(window.h)) + " screen " +
                                             std::to_string(screen) + " input " + std::to_string(input) + " text " +
                                             std::to_string(text_scale);
                    EXPECT_GE(l.chat.y, l.safe.y - 0.01f) << name;
                    EXPECT_LE(l.chat.bottom(), l.safe.bottom() + 0.01f) << name;
                    for (const Rect& tab : l.chat_tabs) EXPECT_GE(tab.y, l.safe.y - 0.01f) << name;
                }
            }
        }
    }
}

TEST(LayoutPlaces, OpenTallChatHoldsTheGamepadsControls) {
    LayoutInput in;
    in.window = {1920, 1080};
    in.input = kGamepad;
    in.chat_open = 1;
    in.chat_tall = 1;
    in.text_scale = 1.5f;
    const Layout l = Layout::make(in);
    expect_places({
        // (open height 237 + g + line 42) x 1.75, at the safe bottom.
        {"chat", l.chat, Rect{28, 549.75f, 570, 502.25f}},
        {"pin", l.pin, Rect{519, 561.75f, 31.5f, 31.5f}},
        {"expand", l.expand, Rect{554.5f, 561.75f, 31.5f, 31.5f}},
        {"picker", l.picker, Rect{40, 998, 120, 42}},
        {"field", l.field, Rect{168, 998, 418, 42}},
        {"send", l.send, std::nullopt},
        {"chat list", l.chat_list, Rect{40, 611.75f, 546, 328.25f}},
        {"new lines", l.new_lines, Rect{214, 904.5f, 198, 31.5f}},
        {"dock", l.dock, Rect{627, 873, 666, 179}},
        {"hint", l.hint, Rect{1658, 1001, 234, 51}},
    });
    ASSERT_EQ(l.chat_tabs.size(), 4u);
    EXPECT_EQ(l.chat_tabs[0], (Rect{40, 561.75f, 114.75f, 42}));
    EXPECT_EQ(l.chat_tabs[3], (Rect{396.25f, 561.75f, 114.75f, 42}));
    ASSERT_EQ(l.chat_keys.size(), 3u);
    EXPECT_EQ(l.chat_keys[0], (Rect{40, 948, 530.0f / 3, 42}));
    EXPECT_FLOAT_EQ(l.chat_keys[2].right(), 586);
    ASSERT_EQ(l.tier_tabs.size(), 3u);
    EXPECT_EQ(l.tier_tabs[0], (Rect{640, 886, 56, 24}));
    EXPECT_EQ(l.tier_tabs[1], (Rect{700, 886, 288, 24}));
    EXPECT_FLOAT_EQ(l.ghost.w, 0);
}

TEST(LayoutPlaces, CompassColumnKeepsTheBandBesideIt) {
    // A landscape phone with the island at its left: the compass stands in a
    // column there and every part of the band keeps to its right.
    LayoutInput in;
    in.window = {1704, 786};
    in.unit = 2;
    in.screen = kPhone;
    in.input = kTouch;
    in.cutout = {22, 267, 75, 252};
    in.cutout_kind = kIsland;
    in.insets = {0, 124, 40, 124};
    in.radii = {110, 110, 110, 110};
    in.vital_height = 80;
    in.prompt_shown = 1;
    const Layout l = Layout::make(in);
    const float g = 16;
    EXPECT_EQ(l.safe, (Rect{124, 24, 1456, 722}));
    ASSERT_GT(l.compass_box.w, 0);
    EXPECT_EQ(l.compass_box, compass_union(l));
    EXPECT_FLOAT_EQ(l.band.x, l.compass_box.right() + g);
    EXPECT_FLOAT_EQ(l.band.right(), l.safe.right());
    EXPECT_EQ(l.vital, (Rect{l.band.x, 24, 384, 80}));
    EXPECT_EQ(l.chat, (Rect{l.band.x, 658, 258, 88}));
    EXPECT_EQ(l.ghost, (Rect{l.band.x, 120, 500, 80}));
    EXPECT_EQ(l.ghost_under_vital, 1);
    EXPECT_FLOAT_EQ(l.prompt_room, l.band.w - 104);
    expect_places({
        {"prompt", l.prompt, Rect{674, 494, 356, 88}},
        {"rail", l.rail, Rect{1212, 24, 264, 88}},
        {"menu", l.menu, Rect{1492, 24, 88, 88}},
        {"jump", l.jump, Rect{1492, 658, 88, 88}},
        {"roll", l.roll, Rect{1388, 658, 88, 88}},
    });
    ASSERT_TRUE(l.dock);
    EXPECT_FLOAT_EQ(l.dock->y, 598);
    EXPECT_FLOAT_EQ(l.dock->w, 708);
    EXPECT_GE(l.dock->x, l.chat.right() + g);
}

TEST(LayoutPlaces, ScalesOutsideTheirRangeLayOutAtTheNearestBound) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        float text, hud;            // as the settings give them
        float same_text, same_hud;  // the scales they lay out as
    } scales[] = {
        {kNaN, kNaN, 1, 1}, {0.5f, 0.5f, 0.75f, 0.75f}, {3, 9, 2, 1.5f}, {-kInf, kInf, 0.75f, 1.5f}, {kNaN, 2, 1, 1.5f},
    };
    LayoutInput desktop;
    desktop.window = {1920, 1080};
    desktop.prompt_shown = 1;
    desktop.tier_labels = std::array<float, 3>{30, 40, 50};
    LayoutInput television;
    television.window = {1920, 1080};
    television.screen = kTelevision;
    television.input = kGamepad;
    television.chat_open = 1;
    LayoutInput portrait = phone(402, 874, kTouch);
    portrait.prompt_shown = 1;
    for (const LayoutInput& base : {desktop, television, portrait}) {
        for (const auto& c : scales) {
            LayoutInput given = base;
            given.text_scale = c.text;
            given.hud_scale = c.hud;
            LayoutInput bound = base;
            bound.text_scale = c.same_text;
            bound.hud_scale = c.same_hud;
            const Layout l = Layout::make(given);
            EXPECT_EQ(describe(l), describe(Layout::make(bound))) << "text " << c.text << " hud " << c.hud;
            EXPECT_FLOAT_EQ(l.text_scale, c.same_text);
            EXPECT_FLOAT_EQ(l.unit, c.same_hud * (base.screen == kTelevision ? 1.75f : 1.0f));
        }
    }
}

}  // namespace
}  // namespace qm_client::hud::layout
