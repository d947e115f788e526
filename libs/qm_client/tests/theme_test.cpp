/*
 * Compares the two colour schemes, kDayTheme and kNightTheme, with each other and with fixed
 * values. The list of member pointers lets one loop visit the colour fields, so a new colour field
 * is covered only once it is added there.
 */
#include "qm_client/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qm_client {
namespace {

// Every colour field, by name.
constexpr Color Theme::*kColours[] = {
    &Theme::panel,  &Theme::raised,    &Theme::sunken, &Theme::glass,  &Theme::panel_edge, &Theme::text,
    &Theme::text_soft, &Theme::text_off, &Theme::hairline, &Theme::edge, &Theme::accent, &Theme::on_accent,
    &Theme::good,   &Theme::caution,   &Theme::danger, &Theme::quiet,  &Theme::deep,       &Theme::pressed,
};

TEST(Theme, DayAndNightDifferInEveryColourOnly) {
    for (const auto colour : kColours) EXPECT_NE(kDayTheme.*colour, kNightTheme.*colour);
    // Sizes and text styles must match, so a change to one record has to be made in the other too.
    EXPECT_EQ(kDayTheme.radii, kNightTheme.radii);
    EXPECT_EQ(kDayTheme.lengths, kNightTheme.lengths);
    EXPECT_EQ(kDayTheme.numbers, kNightTheme.numbers);
    EXPECT_EQ(kDayTheme.title_text, kNightTheme.title_text);
    EXPECT_EQ(kDayTheme.body_text, kNightTheme.body_text);
    EXPECT_EQ(kDayTheme.small_text, kNightTheme.small_text);
    EXPECT_EQ(kDayTheme.tiny_text, kNightTheme.tiny_text);
    EXPECT_EQ(kDayTheme.final_word, 1540u);
    EXPECT_EQ(kNightTheme.final_word, 1540u);
}

TEST(Theme, SharedInksOfTheDayRecord) {
    // In the day record accent and good are one colour, and so are on_accent and panel; change
    // them together.
    EXPECT_EQ(kDayTheme.accent, kDayTheme.good);
    EXPECT_NE(kNightTheme.accent, kNightTheme.good);
    EXPECT_EQ(kDayTheme.on_accent, kDayTheme.panel);
}

TEST(Theme, ColoursAreTheirBytesOver255) {
    // The floats read back as the bytes the records are written with.
    const auto byte = [](float f) { return static_cast<int>(std::lround(f * 255.0f)); };
    EXPECT_EQ(byte(kNightTheme.glass.a), 245);
    EXPECT_EQ(byte(kDayTheme.edge.a), 136);
    EXPECT_NEAR(kNightTheme.shadow.ink.a, 0.4510f, 5e-5f);
    EXPECT_NEAR(kDayTheme.shadow.ink.r, 0.0784f, 5e-5f);
    EXPECT_EQ(kNightTheme.shadow.dy, 5.0f);
    EXPECT_EQ(kDayTheme.shadow.blur, 12.0f);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(kNightTheme.title_text, (TextStyle{17, 22, FontWeight::Medium}));
    EXPECT_EQ(kNightTheme.tiny_text, (TextStyle{12, 16, FontWeight::Regular}));
    // Addresses are compared, so theme must return the records themselves and not copies.
    EXPECT_EQ(&theme(true), &kDayTheme);
    EXPECT_EQ(&theme(false), &kNightTheme);
}

}  // namespace
}  // namespace qm_client
