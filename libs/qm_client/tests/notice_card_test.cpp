/*
 * Checks how a notice card is measured and drawn. fit_text turns a notice line and the space
 * available into rectangles, and push_heading does the same and also adds the panels, icon and
 * title to a frame. The expected sizes are rebuilt here from the unit and the text scale, so a
 * change to a padding or a font size in the layout has to be made here too.
 */
#include "qm_client/front/layout/notice_card.hpp"

#include <gtest/gtest.h>

#include "qm_render/front/text.hpp"

namespace qm_client::front::layout {
namespace {

using qm_render::front::FontWeight;
namespace text = qm_render::front::text;

// The heading is given as "Warning" but measured and drawn in capitals, which is why the tests
// look for "WARNING".
entry_notice::Line line(std::string body, bool emphasis, std::uint8_t tone) {
    return entry_notice::Line{"Warning", std::move(body), emphasis, tone, kIconWarning};
}

NoticeInput input(float width) {
    NoticeInput in;
    in.content_width = width;
    in.unit = 2;
    in.text_scale = 1.5f;
    in.left = 10;
    return in;
}

TEST(NoticeCard, ShortCardTakesItsMeasuredWidthWithinTheBounds) {
    const auto l = line("Hi", false, 1);
    const NoticeCard c = fit_text(l, input(2000), 100);
    // Only the icon and the font sizes also grow with the text scale of 1.5; paddings, stripe and
    // letter spacing follow the unit alone. The fixed part is 28 + 7 + 54 + 16 + 28 = 133, and the
    // card is at least 520 wide.
    const float u = 2;
    const float stripe = 3.5f * u;
    const float icon = 18 * u * 1.5f;
    const float fixed = 14 * u + stripe + icon + 8 * u + 14 * u;
    const float title_block = u + text::text_width("WARNING", FontWeight::Bold, 11 * u * 1.5f, 0.8f * u);
    const float body = text::text_width("Hi", FontWeight::Regular, 15 * u * 1.5f, 0) + u;
    const float expected = std::max(fixed + std::max(body, title_block), 260 * u);
    EXPECT_FLOAT_EQ(c.card.w, expected);
    EXPECT_FLOAT_EQ(c.stripe_width, stripe);
    EXPECT_FLOAT_EQ(c.icon_x, 10 + stripe + 14 * u);
    EXPECT_FLOAT_EQ(c.text_x, c.icon_x + icon + 8 * u);
    EXPECT_TRUE(c.has_body);
    EXPECT_FLOAT_EQ(c.body.w, expected - fixed);
    EXPECT_FLOAT_EQ(c.card.h, 12 * u + c.header_height + 4 * u + c.body.h + 12 * u);
}

TEST(NoticeCard, LongBodyWrapsAtTheMaximumAndCompactFillsTheWidth) {
    const auto l = line(std::string(400, 'w'), true, 2);
    const NoticeCard wide = fit_text(l, input(5000), 0);
    // The cap is 540 units, 1080 here, although 5000 is available; television raises it to 1280. A
    // right limit of 700 leaves 676, which is below the cap and so decides.
    EXPECT_FLOAT_EQ(wide.card.w, 540 * 2);
    NoticeInput tv = input(5000);
    tv.television = true;
    EXPECT_FLOAT_EQ(fit_text(l, tv, 0).card.w, 640 * 2);
    NoticeInput limited = input(5000);
    limited.right_limit = 700;
    EXPECT_FLOAT_EQ(fit_text(l, limited, 0).card.w, 700 - 24);

    NoticeInput compact = input(300);
    compact.compact = true;
    // A compact card takes the full 300 even with no body, though the usual minimum would be 520.
    EXPECT_FLOAT_EQ(fit_text(line("", false, 0), compact, 0).card.w, 300);
}

TEST(NoticeCard, EmptyBodyHasNoGapAndNoBodyRun) {
    const auto l = line("", false, 0);
    qm_render::front::FrontFrame frame;
    const NoticeCard c = push_heading(frame, l, input(2000), 40);
    EXPECT_FALSE(c.has_body);
    EXPECT_EQ(c.body, Box{});
    // Just the two paddings of 12 units and the header: the gap of 4 units goes away with the
    // body.
    EXPECT_FLOAT_EQ(c.card.h, 24 * 2 + c.header_height);
    ASSERT_EQ(frame.text_runs.size(), 1u);
    EXPECT_EQ(frame.text_runs[0].text, "WARNING");
    EXPECT_EQ(frame.panels.size(), 2u);  // card and stripe
    EXPECT_FLOAT_EQ(frame.panels[0].border_width, 2);
}

TEST(NoticeCard, EmphasisAddsThePillAndDrawsTheTitleOnIt) {
    qm_render::front::FrontFrame night;
    const NoticeCard c = push_heading(night, line("Now", true, 2), input(2000), 0);
    ASSERT_EQ(night.panels.size(), 3u);
    // The pill comes after the card and the stripe, so it lies on top of them and under the title.
    EXPECT_EQ(night.panels[2].rect, (Box{c.text_x, c.header_top, c.title_block_width, c.header_height}));
    EXPECT_FLOAT_EQ(night.panels[0].border_width, 4);  // tone 2: 2 u
    EXPECT_EQ(night.text_runs[0].color, (qm_render::front::Color{0.102f, 0.141f, 0.122f, 1}));
    EXPECT_FLOAT_EQ(c.title.x, c.text_x + 10);  // 5 u of padding
    ASSERT_EQ(night.hud_icons.size(), 1u);
    EXPECT_EQ(night.hud_icons[0].kind, kIconWarning);

    qm_render::front::FrontFrame day;
    day.day = true;
    push_heading(day, line("Now", false, 0), input(2000), 0);
    EXPECT_EQ(day.text_runs[0].color, (qm_render::front::Color{0.157f, 0.365f, 0.318f, 1}));
    EXPECT_FLOAT_EQ(day.panels[0].shadow->blur, 24);
}

}  // namespace
}  // namespace qm_client::front::layout
