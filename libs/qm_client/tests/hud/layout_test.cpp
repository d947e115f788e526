/*
 * Checks how a LayoutInput, holding the window, input method, scales and measured sizes, becomes a
 * Layout of rectangles. The early tests take the safe margins and the corner clearing on their
 * own. Later ones build whole layouts through Layout::make, some pinning places derived from the
 * margins and others sweeping many screens for parts that overlap or leave the safe area. One
 * sweep first passes its input through parts::measure, so it works from the sizes of sample HUD
 * content. The last two tests cover small helpers from parts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/hud/parts/place.hpp"
#include "qm_client/review/sample.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::hud::layout {
namespace {

// Fills in only the window, kind and input; the rest keeps LayoutInput's defaults until a test
// changes it.
LayoutInput screen(float w, float h, std::uint8_t kind = kDesktop, std::uint8_t input = kKeyboardMouse) {
    LayoutInput in;
    in.window = {w, h};
    in.screen = kind;
    in.input = input;
    return in;
}

// Expected margins run top, right, bottom, left, the same order as the insets. A corner of radius
// r beside a margin m needs r - sqrt((r - c)^2 - (r - m)^2) on its other side, where c is the
// clearance of 8 units; the larger of that and the plain margin wins.
TEST(SafeFrame, MarginsPerScreenKind) {
    const struct {
        const char* name;
        LayoutInput in;
        float top, right, bottom, left;
    } cases[] = {
        {"desktop", screen(1920, 1080), 28, 28, 28, 28},
        {"desktop unit 2", [] { auto in = screen(3840, 2160); in.unit = 2; return in; }(), 56, 56, 56, 56},
        {"unknown kind is desktop", screen(1920, 1080, 7), 28, 28, 28, 28},
        {"television", screen(1920, 1080, kTelevision), 60, 80, 60, 80},
        // Portrait: sides at 22u; a 55 radius with a 22 side margin needs
        // 55 - sqrt(47^2 - 33^2) = 21.5, rounded up to 22, under the inset's 67.
        {"phone portrait",
         [] {
             // The top is the inset plus the clearance, 59 + 8 = 67, and the bottom likewise 34 +
             // 8 = 42.
             auto in = screen(390, 844, kPhone);
             in.insets = {59, 0, 34, 0};
             in.radii = {55, 55, 55, 55};
             return in;
         }(),
         67, 22, 42, 22},
        // With no top inset the corners decide; unit 2 rounds to even pixels:
        // 44 side margins, 55 - sqrt(39^2 - 11^2) = 17.6 -> 18.
        {"phone portrait corner wins",
         [] {
             auto in = screen(780, 1688, kPhone);
             in.unit = 2;
             in.radii = {55, 55, 0, 0};
             return in;
         }(),
         18, 44, 16, 44},
        // Landscape: the bottom is the inset exactly; the top at least 12u;
        // the sides clear the corners given those margins.
        {"phone landscape", [] {
             auto in = screen(844, 390, kPhone);
             in.insets = {0, 59, 21, 59};
             in.radii = {55, 55, 55, 55};
             return in;
         }(), 12, 59, 21, 59},
        // A bottom margin under the clearance needs the whole radius.
        {"phone landscape no insets", [] {
             auto in = screen(844, 390, kPhone);
             // Only the left corners are round. The top one, beside a margin of 12, needs 40 -
             // sqrt(32^2 - 28^2) = 24.5; the bottom one, beside a margin of 0, leaves a negative
             // root and needs all 40, so the left becomes 40 while the right stays 0.
             in.radii = {40, 0, 0, 40};
             return in;
         }(), 12, 0, 0, 40},
        // A margin at or beyond the radius needs nothing.
        {"phone landscape margin beyond radius", [] {
             auto in = screen(844, 390, kPhone);
             in.insets = {20, 0, 20, 0};
             in.radii = {20, 20, 20, 20};
             return in;
         }(), 20, 0, 20, 0},
    };
    for (const auto& c : cases) {
        const SafeFrame f = c.in.frame();
        EXPECT_FLOAT_EQ(f.top, c.top) << c.name;
        EXPECT_FLOAT_EQ(f.right, c.right) << c.name;
        EXPECT_FLOAT_EQ(f.bottom, c.bottom) << c.name;
        EXPECT_FLOAT_EQ(f.left, c.left) << c.name;
        EXPECT_FLOAT_EQ(f.corners.clearance, 8 * std::max(c.in.unit, 0.01f)) << c.name;
    }
    auto tv = screen(1920, 1080, kTelevision);
    tv.radii = {30, 30, 30, 30};
    EXPECT_EQ(tv.frame().corners.radii, (std::array<float, 4>{}));
}

// Each corner compares a purely horizontal move with a purely vertical one, both measured from the
// rectangle's gaps to that corner's edges. The shorter is taken, and a tie goes horizontal.
TEST(Corners, ClearMovesInwardByTheSmallerMove) {
    // Radii run clockwise from the top left, so the bottom right has 20 and the bottom left is
    // square; the box is 100 x 100 with a clearance of 8.
    const Corners corners{{40, 40, 20, 0}, 100, 100, 8};
    const struct {
        const char* name;
        Rect in;
        Rect out;
    } cases[] = {
        {"clear of every corner", {30, 30, 40, 40}, {30, 30, 40, 40}},
        {"tie moves horizontally", {0, 0, 10, 10}, {40, 0, 10, 10}},
        // gap x 10, gap y 0: dx = ceil(40 - 10) = 30, dy = ceil(28.86) = 29.
        {"vertical is smaller", {10, 0, 20, 20}, {10, 29, 20, 20}},
        // Top right, gap x 0 and gap y 2: dx = 40, dy = 38, so it moves down.
        {"right corner moves down", {95, 2, 5, 5}, {95, 40, 5, 5}},
        {"bottom right moves left", {90, 95, 10, 5}, {70, 95, 10, 5}},
        {"square corner never moves", {0, 90, 10, 10}, {0, 90, 10, 10}},
        // Both top corners are measured on the rectangle as given, so their
        // opposite moves cancel out.
        {"moves add up", {0, 0, 100, 10}, {0, 0, 100, 10}},
    };
    for (const auto& c : cases) EXPECT_EQ(corners.clear(c.in), c.out) << c.name;
}

TEST(Layout, DesktopKeyboardBarHasEightColumnsAndAMiddleGap) {
    const Layout l = Layout::make(screen(1920, 1080));
    EXPECT_EQ(l.safe, (Rect{28, 28, 1864, 1024}));
    EXPECT_EQ(l.band, l.safe);
    ASSERT_TRUE(l.dock);
    // Eight cells of 48, six gaps of 8, the middle gap of 16 and a padding of 13 at each end give
    // 384 + 48 + 16 + 26 = 474, centred at (1920 - 474) / 2 = 723. The height of 48 + 26 = 74 ends
    // at the safe bottom of 1052.
    EXPECT_EQ(*l.dock, (Rect{723, 978, 474, 74}));
    EXPECT_FALSE(l.more);
    ASSERT_EQ(l.slots.size(), 8u);
    for (std::uint64_t i = 0; i < 8; ++i) {
        EXPECT_EQ(l.slots[i].slot, i);
        EXPECT_FLOAT_EQ(l.slots[i].rect.w, 48);
        EXPECT_FLOAT_EQ(l.slots[i].rect.y, 991);
    }
    EXPECT_FLOAT_EQ(l.slots[0].rect.x, 736);
    EXPECT_FLOAT_EQ(l.slots[1].rect.x - l.slots[0].rect.right(), 8);
    EXPECT_FLOAT_EQ(l.slots[4].rect.x - l.slots[3].rect.right(), 16);
    EXPECT_FLOAT_EQ(l.slots[7].rect.right(), l.dock->right() - 13);
    // The closed chat row sits at the bottom left, the faded lines above it.
    EXPECT_EQ(l.chat, (Rect{28, 1052 - 40, 174, 40}));
    EXPECT_EQ(l.ghost, (Rect{28, 1012 - 80, 380, 80}));
    EXPECT_FALSE(l.hint);
    ASSERT_TRUE(l.rail);
    EXPECT_FLOAT_EQ(l.rail->right(), 1892);
    EXPECT_FALSE(l.menu);
}

TEST(Layout, StackedBarShowsEveryTierBottomUpAndTierCountsAtMostTwo) {
    auto in = screen(1920, 1080);
    in.dock_stacked = 1;
    in.tier = 1;
    const Layout stacked = Layout::make(in);
    ASSERT_TRUE(stacked.dock);
    // Two gaps of 8, three rows of 48 and the padding of 13 above and below.
    EXPECT_FLOAT_EQ(stacked.dock->h, 16 + 144 + 26);
    ASSERT_EQ(stacked.slots.size(), 24u);
    for (std::uint64_t i = 0; i < 24; ++i) EXPECT_EQ(stacked.slots[i].slot, i);
    // y grows downward, so the lowest tier has the greatest y, and each further row lies one cell
    // and one gap, 48 + 8 = 56, higher.
    EXPECT_GT(stacked.slots[0].rect.y, stacked.slots[8].rect.y);
    EXPECT_GT(stacked.slots[8].rect.y, stacked.slots[16].rect.y);
    EXPECT_FLOAT_EQ(stacked.slots[8].rect.y + 56, stacked.slots[0].rect.y);

    in.dock_stacked = 0;
    // A tier past the end counts as the last one, 2, so the single row runs from 2 x 8 = 16 to 23.
    in.tier = 5;
    const Layout one = Layout::make(in);
    ASSERT_EQ(one.slots.size(), 8u);
    EXPECT_EQ(one.slots.front().slot, 16u);
    EXPECT_EQ(one.slots.back().slot, 23u);
}

TEST(Layout, OpenChatHeightIsFixedOnlyAtTextScaleOne) {
    const struct {
        const char* name;
        std::uint8_t kind;
        float ts;
        float height;
    } cases[] = {
        {"desktop", kDesktop, 1, 184},
        {"phone", kPhone, 1, 208},
        {"television", kTelevision, 1, 320},
        // (66 ts + 54) hu + 2 x max(32, 20 ts + 12) hu.
        {"desktop above one", kDesktop, 1.0001f, 66 * 1.0001f + 54 + 2 * 32.002f},
    };
    for (const auto& c : cases) {
        auto in = screen(c.kind == kPhone ? 390 : 1920, c.kind == kPhone ? 844 : 1080, c.kind);
        in.text_scale = c.ts;
        in.chat_open = 1;
        const Layout l = Layout::make(in);
        // At 1.0001 the formula gives 66.0066 + 54 + 64.004 = 184.0106, some ten tolerances away
        // from the fixed 184, so the two can be told apart.
        EXPECT_NEAR(l.chat.h, c.height, 1e-3f) << c.name;
        EXPECT_FLOAT_EQ(l.chat.bottom(), l.safe.bottom()) << c.name;
        EXPECT_FLOAT_EQ(l.ghost.w, 0) << c.name;
    }
}

// Each position takes a cell and a gap, and the count is rounded down. One position goes to the
// more cell, which is why 6 positions leave 5 slots; a single position still leaves one slot, and
// six is the upper limit.
TEST(Layout, NarrowRemoteBarKeepsAtLeastOneColumnAndAtMostSix) {
    // A remote on the desktop: available = min(409.14 hu, band - hint - g).
    const struct {
        const char* name;
        // A window of 320 has a safe band of 264, and taking off the button's 156 and a gap of 8
        // leaves the 100 of the first case.
        float width;
        float ts;
        std::size_t columns;
    } cases[] = {
        {"one position", 320, 1, 1},   // (8 + 100 - 26) / 56 -> 1
        {"two positions", 376, 1, 1},  // (8 + 156 - 26) / 56 -> 2, minus the more cell
        {"wide", 1920, 1, 5},          // (8 + 409.1 - 26) / 56 -> 6
        {"wide small text", 1920, 0.75f, 6},  // (8 + 409.1 - 26) / 44 -> 8, capped
    };
    for (const auto& c : cases) {
        auto in = screen(c.width, 1080, kDesktop, kRemote);
        // Text at 0.75 shrinks a cell from 48 to 36, and so the pitch from 56 to 44.
        in.text_scale = c.ts;
        const Layout l = Layout::make(in);
        EXPECT_EQ(l.slots.size(), c.columns) << c.name;
        ASSERT_TRUE(l.more) << c.name;
        EXPECT_FLOAT_EQ(l.more->x, l.slots.back().rect.right() + 8) << c.name;
        ASSERT_TRUE(l.hint) << c.name;
    }
}

TEST(Layout, CompactPhoneWithChatOpenHasNoBarMenuOrRail) {
    for (std::uint8_t input : {kKeyboardMouse, kGamepad, kTouch}) {
        for (int pinned = 0; pinned < 2; ++pinned) {
            auto in = screen(390, 844, kPhone, input);
            // Open and pinned are tried one at a time, as either alone takes the bar, menu and
            // rail away.
            in.chat_open = pinned ? 0 : 1;
            in.chat_pinned = pinned ? 1 : 0;
            const Layout l = Layout::make(in);
            EXPECT_FALSE(l.dock);
            EXPECT_TRUE(l.slots.empty());
            EXPECT_FALSE(l.menu);
            EXPECT_FALSE(l.rail);
            // Touch may keep its jump button, and nothing is demanded of it here; for the other
            // inputs it has to be absent.
            EXPECT_FALSE(l.jump.has_value() && input != kTouch);
        }
    }
}

TEST(Layout, KeepListsOccupiedRectanglesInOrderWithoutEmptyOnes) {
    auto in = screen(1920, 1080, kDesktop, kGamepad);
    in.prompt_shown = 1;
    in.vital_height = 60;
    const Layout l = Layout::make(in);
    const Kept kept = l.keep();
    // The order of the kept list is checked too: vital, chat, faded lines, prompt, bar, button,
    // rail.
    std::vector<Rect> expected{l.vital};
    // No compass box on the desktop: it is empty and dropped.
    EXPECT_FLOAT_EQ(l.compass_box.w, 0);
    expected.push_back(l.chat);
    if (l.ghost.w > 0) expected.push_back(l.ghost);
    expected.push_back(*l.prompt);
    expected.push_back(*l.dock);
    expected.push_back(*l.hint);
    expected.push_back(*l.rail);
    EXPECT_EQ(kept.rects, expected);
    EXPECT_EQ(kept.corners, l.corners);

    const Layout empty = Layout::make(screen(1920, 1080));
    for (const Rect& r : empty.keep().rects) EXPECT_TRUE(r.w > 0 && r.h > 0);
    EXPECT_FLOAT_EQ(empty.vital.h, 0);
}

// keep_clear() is keep() followed by the compass's two rectangles and, last, the card when one is
// passed. The lists are compared in that order, and empty rectangles are left out.
TEST(Layout, PlatesKeepOutOfTheCompassAndTheMinimapCard) {
    for (const auto& in : {screen(1920, 1080), screen(390, 844, kPhone, kTouch)}) {
        const Layout l = Layout::make(in);
        const Rect card{40, 300, 210, 290};
        std::vector<Rect> expected = l.keep().rects;
        for (const Rect& r : {l.compass.instrument_rect(), l.compass.lobe_rect()}) {
            if (r.w > 0 && r.h > 0) expected.push_back(r);
        }
        ASSERT_GT(expected.size(), l.keep().rects.size());  // the compass is there
        EXPECT_EQ(l.keep_clear(std::nullopt).rects, expected);
        expected.push_back(card);
        EXPECT_EQ(l.keep_clear(card).rects, expected);
        // The expected list holds the card by now, so one less means only the card is missing.
        EXPECT_EQ(l.keep_clear(Rect{}).rects.size(), expected.size() - 1);  // an empty card is dropped
        EXPECT_EQ(l.keep_clear(card).corners, l.corners);
    }
}

TEST(Layout, PartsStayInsideTheSafeAreaAndApart) {
    struct Screen {
        const char* name;
        float w, h;
        std::uint8_t kind;
    };
    const Screen screens[] = {{"desktop", 1920, 1080, kDesktop},  {"small desktop", 1280, 720, kDesktop},
                              {"television", 1920, 1080, kTelevision}, {"phone portrait", 390, 844, kPhone},
                              {"phone landscape", 844, 390, kPhone}};
    for (const Screen& s : screens) {
        for (std::uint8_t input = 0; input < 4; ++input) {
            for (float ts : {0.75f, 1.0f, 1.5f}) {
                // The number packs two switches: an odd one opens the chat, and 2 or 3 raise the
                // HUD scale to 1.25.
                for (int chat = 0; chat < 4; ++chat) {
                    auto in = screen(s.w, s.h, s.kind, input);
                    in.text_scale = ts;
                    in.hud_scale = chat >= 2 ? 1.25f : 1.0f;
                    in.chat_open = static_cast<std::uint8_t>(chat & 1);
                    in.prompt_shown = 1;
                    in.insets = s.kind == kPhone ? std::array<float, 4>{20, 0, 20, 0} : std::array<float, 4>{};
                    const Layout l = Layout::make(in);
                    const std::string what = std::string(s.name) + " input " + std::to_string(input) + " ts " +
                                             std::to_string(ts) + " chat " + std::to_string(chat);
                    std::vector<Rect> parts{l.chat};
                    if (l.dock) parts.push_back(*l.dock);
                    if (l.hint) parts.push_back(*l.hint);
                    for (const Rect& r : parts) EXPECT_TRUE(l.safe.contains(r, 0.01f)) << what;
                    for (std::size_t i = 0; i < parts.size(); ++i) {
                        for (std::size_t j = i + 1; j < parts.size(); ++j) {
                            EXPECT_FALSE(parts[i].overlaps(parts[j])) << what << " parts " << i << " " << j;
                        }
                    }
                    // The bar is read without a check because slots are expected only together
                    // with a bar; an empty list never reaches the read.
                    for (const SlotRect& cell : l.slots) EXPECT_TRUE(l.dock->contains(cell.rect, 0.01f)) << what;
                    if (l.prompt && l.dock) {
                        EXPECT_FALSE(l.prompt->overlaps(*l.dock)) << what;
                    }
                    if (l.ghost.w > 0) {
                        EXPECT_FALSE(l.ghost.overlaps(l.chat)) << what;
                        if (l.dock) {
                            EXPECT_FALSE(l.ghost.overlaps(*l.dock)) << what;
                        }
                    }
                }
            }
        }
    }
}

TEST(Layout, MeasuredPartsKeepOffEachOtherOnEveryReviewScreen) {
    // Measured as the HUD measures them, on the review's screens and on the
    // small windows where parts met: a controller's Interface button beside
    // an 800 x 600 bar with the chat down, and the rail over the compass's
    // nearest-place readout at 640 x 540 with a larger HUD.
    std::vector<LayoutInput> screens;
    for (std::size_t i = 0; i < review::kPresetCount; ++i) screens.push_back(review::preset_input(i));
    for (const auto& [w, h] : {std::pair{800.0f, 600.0f}, {640.0f, 540.0f}, {960.0f, 540.0f}, {1280.0f, 720.0f}}) {
        screens.push_back(screen(w, h));
    }
    struct Case {
        std::uint8_t input;
        float text_scale;
        float hud_scale;
        int chat;  // 0 closed, 1 pinned, 2 open
    };
    std::vector<Case> cases;
    for (std::uint8_t input = 0; input < 4; ++input) {
        for (const float ts : {1.0f, 1.5f}) {
            for (const float hs : {1.0f, 1.25f}) {
                for (int chat = 0; chat < 3; ++chat) cases.push_back({input, ts, hs, chat});
            }
        }
    }
    for (const LayoutInput& base : screens) {
        for (const Case& c : cases) {
            LayoutInput in = base;
            in.input = c.input;
            in.text_scale = c.text_scale;
            in.hud_scale = c.hud_scale;
            in.chat_pinned = c.chat == 1 ? 1 : 0;
            in.chat_open = c.chat == 2 ? 1 : 0;
            // The sample is made from the input, so the case's settings have to be in place first.
            review::Sample s = review::sample(in);
            s.hud.interface_hint = parts::KeyCap{"View", parts::pad("View")};
            // measure() turns the HUD content into the sizes the layout needs, so its result, not
            // the plain input, is laid out.
            const Layout l = Layout::make(parts::measure(in, s.hud));
            const std::string what = std::to_string(int(in.window.w)) + "x" + std::to_string(int(in.window.h)) +
                                     " screen " + std::to_string(in.screen) + " input " + std::to_string(c.input) +
                                     " text " + std::to_string(c.text_scale) + " hud " + std::to_string(c.hud_scale) +
                                     " chat " + std::to_string(c.chat);
            struct Part {
                const char* name;
                std::optional<Rect> rect;
            };
            // The order matters below: indices 4 and 5 have to stay the compass's two rectangles,
            // as they are excused from the safe area check and from each other.
            const Part placed[] = {{"interface button", l.hint},
                                   {"bar", l.dock},
                                   {"rail", l.rail},
                                   {"menu", l.menu},
                                   {"compass", l.compass.instrument_rect()},
                                   {"compass readout", l.compass.lobe_rect()}};
            for (std::size_t i = 0; i < std::size(placed); ++i) {
                const auto& a = placed[i].rect;
                if (!a || !(a->w > 0 && a->h > 0)) continue;
                EXPECT_TRUE(l.safe.contains(*a, 0.01f) || i >= 4) << what << ": " << placed[i].name << " off the safe area";
                // The compass's own two parts are drawn as one.
                for (std::size_t j = i + 1; j < std::size(placed); ++j) {
                    // At index 4 only the readout is left to compare, so stopping here skips just
                    // that pair. The compass is still held against the four parts before it, which
                    // meet it as the second of a pair.
                    if (i == 4) break;
                    const auto& b = placed[j].rect;
                    if (!b || !(b->w > 0 && b->h > 0)) continue;
                    EXPECT_FALSE(a->overlaps(*b)) << what << ": " << placed[i].name << " over " << placed[j].name << " ("
                                                  << a->x << "," << a->y << " " << a->w << "x" << a->h << " and " << b->x
                                                  << "," << b->y << " " << b->w << "x" << b->h << ")";
                }
            }
        }
    }
}

TEST(Layout, MeasuredCastShrinksThePromptOrDropsIt) {
    auto in = screen(1920, 1080);
    in.prompt_shown = 1;
    const Rect placed = *Layout::make(in).prompt;
    EXPECT_FLOAT_EQ(placed.w, 199);
    EXPECT_FLOAT_EQ(placed.bottom(), 978 - 8);

    in.cast_size = Size{120, 10};
    // A cast takes the top of the prompt's place, and without a measured size of its own the
    // prompt is dropped.
    EXPECT_FALSE(Layout::make(in).prompt);
    in.prompt_size = Size{100, 30};
    const Layout l = Layout::make(in);
    // Both are centred in the 199 wide place, by (199 - 120) / 2 = 39.5 and (199 - 100) / 2 =
    // 49.5, the cast at its top and the prompt at its bottom.
    EXPECT_EQ(*l.cast, (Rect{placed.x + 39.5f, placed.y, 120, 10}));
    EXPECT_EQ(*l.prompt, (Rect{placed.x + 49.5f, placed.bottom() - 30, 100, 30}));
}

TEST(Layout, TierTabSitsAboveTheBarsLeftEnd) {
    auto in = screen(1920, 1080);
    in.tier_labels = std::array<float, 3>{30, 40, 50};
    const Layout l = Layout::make(in);
    ASSERT_TRUE(l.tier_tab);
    // The width is the three labels plus an edge of 3 at each side, 120 + 6 = 126, and the tab
    // starts 8 in from the bar's left at 723.
    EXPECT_EQ(*l.tier_tab, (Rect{731, 978 - 20, 126, 20}));
    EXPECT_EQ(l.tier_cells[1], (Rect{731 + 3 + 30, 958 + 3, 40, 14}));
    in.dock_stacked = 1;
    // A stacked bar shows all tiers at once and has no tab.
    EXPECT_FALSE(Layout::make(in).tier_tab);
}

TEST(Layout, GamepadTierTabsFillTheInnerWidth) {
    auto in = screen(1920, 1080, kDesktop, kGamepad);
    in.tier = 1;
    const Layout l = Layout::make(in);
    ASSERT_EQ(l.tier_tabs.size(), 3u);
    const float inner = l.dock->w - 26;
    // The chosen tier's tab keeps a width of 40, and the outer two share the rest evenly.
    EXPECT_FLOAT_EQ(l.tier_tabs[1].w, 40);
    EXPECT_FLOAT_EQ(l.tier_tabs[0].w, l.tier_tabs[2].w);
    EXPECT_NEAR(l.tier_tabs[2].right() - l.tier_tabs[0].x, inner, 1e-3f);
    ASSERT_EQ(l.slots.size(), 8u);
    EXPECT_FALSE(l.more);
    EXPECT_EQ(l.slots[0].slot, 8u);
}

TEST(Layout, OpenChatControlsFitTheBox) {
    auto in = screen(1920, 1080, kDesktop, kGamepad);
    in.chat_open = 1;
    const Layout l = Layout::make(in);
    ASSERT_TRUE(l.pin && l.expand && l.picker && l.field && l.new_lines);
    EXPECT_FALSE(l.send);
    EXPECT_EQ(l.chat_tabs.size(), 4u);
    ASSERT_EQ(l.chat_keys.size(), 3u);
    EXPECT_FLOAT_EQ(l.expand->right(), l.chat.right() - 12);
    EXPECT_FLOAT_EQ(l.pin->right(), l.expand->x - 4);
    EXPECT_FLOAT_EQ(l.field->right(), l.chat.right() - 12);
    EXPECT_FLOAT_EQ(l.field->bottom(), l.chat.bottom() - 12);
    // From the bottom up the box holds the field, the row of keys and the list, none reaching into
    // the next.
    EXPECT_LT(l.chat_keys[0].bottom(), l.field->y);
    EXPECT_LE(l.chat_list.bottom(), l.chat_keys[0].y);
    for (const Rect& r : {*l.pin, *l.expand, *l.picker, *l.field, l.chat_list}) {
        EXPECT_TRUE(l.chat.contains(r, 0.01f));
    }
    in.tab_label = 200;  // no room for four tabs of that label
    EXPECT_EQ(Layout::make(in).chat_tabs.size(), 1u);
}

TEST(Layout, TouchPhoneHasJumpRollAndAClusterClearOfTheRest) {
    const Layout l = Layout::make(screen(390, 844, kPhone, kTouch));
    ASSERT_TRUE(l.jump && l.roll && l.menu && l.rail && l.map && l.bags && l.chat_button);
    EXPECT_FLOAT_EQ(l.roll->right() + l.unit * 8, l.jump->x);
    for (const Rect& r : l.keep().rects) {
        // The menu and rail would overlap themselves, so both are skipped by value; the two are
        // therefore not compared with each other here.
        if (r == *l.menu || r == *l.rail) continue;
        EXPECT_FALSE(l.menu->overlaps(r));
        EXPECT_FALSE(l.rail->overlaps(r));
    }
    EXPECT_TRUE(l.end_cell.has_value());
}

// Labels match by exact case, so a lower case "lb" gets the same shape 1 as an empty label.
TEST(Parts, HintShapesAndRollReasons) {
    const struct {
        const char* label;
        parts::HintShape shape;
    } cases[] = {{"LB", 2}, {"RB", 2}, {"A", 1}, {"L", 7}, {"LT", 6}, {"RS", 8}, {"Menu", 9}, {"Start", 9},
                 {"View", 10}, {"", 1}, {"lb", 1}};
    for (const auto& c : cases) EXPECT_EQ(parts::pad(c.label), c.shape) << c.label;
    EXPECT_EQ(parts::reason(parts::RollBlock::FlightPath), strings::text("hud_roll_flight_path"));
    EXPECT_EQ(parts::reason(parts::RollBlock::Swimming), strings::text("hud_roll_swimming"));
}

TEST(Parts, NearestFreeTakesTheFirstNearestCandidate) {
    const Rect bounds{0, 0, 100, 100};
    // With the spacing of 5, a 10 x 10 box clears this square at 40 - 5 - 10 = 25 or 60 + 5 = 65
    // on either axis. From 45 each is 20 away, so the order of the search decides.
    const std::vector<Rect> obstacles{{40, 40, 20, 20}};
    const struct {
        const char* name;
        Rect preferred;
        // The result is held within the bounds, so 95 becomes 100 - 10 = 90. A box wider than the
        // bounds fits nowhere and comes back where it was asked for, and a negative width is taken
        // as 0.
        Rect placed;
    } cases[] = {
        {"already free", {0, 0, 10, 10}, {0, 0, 10, 10}},
        // x is the outer loop: (45, 65) is the first pair at distance 20,
        // ahead of (45, 25), (65, 45) and (25, 45).
        {"pushed by the first nearest", {45, 45, 10, 10}, {45, 65, 10, 10}},
        {"kept inside bounds", {95, 95, 10, 10}, {90, 90, 10, 10}},
        {"nowhere to go", {0, 0, 200, 10}, {0, 0, 200, 10}},
        {"negative size", {10, 10, -5, 4}, {10, 10, 0, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(parts::nearest_free(c.preferred, bounds, obstacles, 5), c.placed) << c.name;
}

}  // namespace
}  // namespace qm_client::hud::layout
