// The drawing helpers of the sheets.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qm_client/play/draw.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play {
namespace {

namespace ftext = qm_render::front::text;
using qm_render::front::FontWeight;

TEST(FittedLabel, ALongWordShrinksTheSizeButNotBelowSix) {
    const std::string word = "Lantern";
    const float width = ftext::text_width(word, FontWeight::Medium, 20, 0);
    FrontFrame f;
    // Half the width needed at size 20 brings the size down to about 10.
    push_fitted_label(f, {0, 0, width / 2, 40}, word, 1, {1, 1, 1, 1}, 20);
    ASSERT_EQ(f.text_runs.size(), 1u);
    EXPECT_NEAR(f.text_runs[0].size, 10, 0.01);
    EXPECT_TRUE(f.text_runs[0].wrap);
    FrontFrame tiny;
    // One pixel would ask for a far smaller size, so the floor of 6 applies.
    push_fitted_label(tiny, {0, 0, 1, 40}, word, 1, {1, 1, 1, 1}, 20);
    EXPECT_EQ(tiny.text_runs[0].size, 6);
    FrontFrame short_words;
    // The line can break at its spaces, so only the widest word has to fit. These are single
    // letters, and the size stays 20.
    push_fitted_label(short_words, {0, 0, width, 40}, "a b c d e f g h i", 1, {1, 1, 1, 1}, 20);
    EXPECT_EQ(short_words.text_runs[0].size, 20);
}

TEST(FittedLabel, ACountAboveOneTakesABandAtTheBottom) {
    FrontFrame one;
    push_fitted_label(one, {0, 0, 50, 40}, "Bread", 1, {}, 10);
    ASSERT_EQ(one.text_runs.size(), 1u);
    EXPECT_EQ(one.text_runs[0].rect.h, 40);
    FrontFrame two;
    push_fitted_label(two, {0, 0, 50, 40}, "Bread", 2, {}, 10);
    ASSERT_EQ(two.text_runs.size(), 2u);
    // A count takes 13 of the 40 pixels, so the label keeps 27 and the number starts where it
    // ends. A count of 1 is not written and leaves the label the full height.
    EXPECT_EQ(two.text_runs[0].rect.h, 27);
    EXPECT_EQ(two.text_runs[1].text, "2");
    EXPECT_EQ(two.text_runs[1].rect.y, 27);
    EXPECT_EQ(two.text_runs[1].align, 2);
}

TEST(ItemSlot, AnEmptySlotIsDashedAndAFocusedOneRinged) {
    FrontFrame f;
    push_slot(f, {0, 0, 40, 40}, std::nullopt, 1, true, false, false);
    ASSERT_EQ(f.panels.size(), 2u);
    EXPECT_TRUE(f.panels[0].dash);
    EXPECT_EQ(f.panels[0].fill.a, 0);
    EXPECT_FALSE(f.panels[1].dash);
    // The ring lies 1.5 pixels outside the slot on the left, hence the negative position.
    EXPECT_EQ(f.panels[1].rect.x, -1.5f);
    EXPECT_TRUE(f.text_runs.empty());
}

TEST(Coins, PartsReadLeftToRight) {
    struct Case {
        std::int64_t amount;
        std::vector<std::string> numbers;  // left to right
    };
    // The amount splits into its last two digits, the two before them and the rest: 10203 reads 1,
    // 2, 3. Parts that are zero are left out, except that 0 itself shows one, and the sign goes on
    // the leading part. The smallest int64 is included because its positive counterpart does not
    // fit the type.
    const std::vector<Case> cases = {
        {-10203, {"-1", "2", "3"}}, {10000, {"1"}}, {5, {"5"}}, {0, {"0"}}, {10003, {"1", "3"}},
        {std::numeric_limits<std::int64_t>::min(), {"-922337203685477", "58", "8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        FrontFrame f;
        const float width = push_coins(f, c.amount, false, 200, 50, 10);
        std::vector<std::pair<float, std::string>> runs;
        for (const auto& r : f.text_runs) runs.push_back({r.rect.x, r.text});
        // Sorted by position, so the check reads left to right whatever order the parts were
        // pushed in.
        std::sort(runs.begin(), runs.end());
        std::vector<std::string> numbers;
        for (const auto& r : runs) numbers.push_back(r.second);
        EXPECT_EQ(numbers, c.numbers);
        ASSERT_EQ(f.panels.size(), c.numbers.size());
        // The smallest part's disc ends at the right edge.
        EXPECT_EQ(f.panels.front().rect.x + f.panels.front().rect.w, 200);
        // The returned width reaches from the right edge, 200, to the leftmost number.
        EXPECT_NEAR(width, 200 - runs.front().first, 0.001);
    }
}

TEST(Tabs, OneTabAndAnUnderlineNoWiderThanTheTab) {
    FrontFrame f;
    // The label is far longer than its 30 pixel tab, so the underline must be capped at the tab's
    // width.
    push_tabs(f, {Tab{"A very long label for a tab", {10, 0, 30, 20}, true}}, 1, false);
    ASSERT_EQ(f.panels.size(), 2u);
    EXPECT_EQ(f.panels[0].rect.x, 10);
    EXPECT_EQ(f.panels[0].rect.w, 30);
    EXPECT_EQ(f.panels[1].rect.w, 30);
    FrontFrame none;
    push_tabs(none, {}, 1, false);
    EXPECT_TRUE(none.panels.empty());
}

TEST(TownsfolkText, AMissingKeyGivesNone) {
    namespace wire = qm_proto::wire::schema::play;
    EXPECT_FALSE(townsfolk_text({wire::TownsfolkText::Key{"no_such_text_key"}}));
    EXPECT_EQ(townsfolk_text({wire::TownsfolkText::Key{"townsfolk_corven_name"}}), "Steward Corven");
    // Literal text is passed through with its braces untouched; only with_name() puts a name into
    // a stored string.
    EXPECT_EQ(townsfolk_text({wire::TownsfolkText::Text{"as {said}"}}), "as {said}");
    EXPECT_EQ(with_name("townsfolk_thinking", "Veth"), "Veth is thinking");
}

}  // namespace
}  // namespace qm_client::play
