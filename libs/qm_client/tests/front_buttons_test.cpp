/*
 * Checks how buttons are measured and placed: the width from label and padding, the height from
 * the wrapped label, the shared row of sign-in methods, and the clipping to a visible band.
 * Expected sizes are worked out with the same text measuring the layout uses, so they hold for
 * whatever font is loaded. Sizes come first in the layout and placement then takes a finished
 * rectangle.
 */
#include "qm_client/front/layout/buttons.hpp"

#include "front/state.hpp"

#include <gtest/gtest.h>

#include "qm_render/front/text.hpp"

namespace qm_client::front::layout {
namespace {

namespace sv = qm_proto::sign_in_value;
namespace text = qm_render::front::text;
using qm_render::front::FontWeight;
using K = ActionKind;

const Instant kNow{};

TEST(FrontButtons, WidthPaddingFollowsTheIcon) {
    State app;
    app.screen = Screen::SignIn;
    // from_name also gives a value for names outside the known methods, which lets the rows below
    // use near misses.
    const auto method = [](const char* name) { return Action::choose(*sv::SignInMethod::from_name(name)); };
    struct Case {
        Action action;
        float padding;
        FontWeight face;
    };
    // The wider padding of 52 goes with an exact method name: one letter less or more than
    // "passkey_create" falls back to 30. Continue is measured in the semi-bold face, and the
    // regular face would give another width.
    const Case cases[] = {
        {method("passkey_create"), 52, FontWeight::Regular},
        {method("passkey_creat"), 30, FontWeight::Regular},
        {method("passkey_create2"), 30, FontWeight::Regular},
        {method("apple"), 52, FontWeight::Regular},
        {Action(K::Continue), 30, FontWeight::SemiBold},
        {Action(K::Back), 30, FontWeight::Regular},
    };
    for (const Case& c : cases) {
        const float label = text::text_width(action_label(app, c.action), c.face, 16, 0);
        EXPECT_FLOAT_EQ(button_width(app, c.action, 16), label + c.padding);
    }
}

TEST(FrontButtons, HeightOfFieldsSwitchesAndNarrowButtons) {
    State app;
    app.fields[kCodeField].text = std::string(200, 'x');
    // A field's height ignores its text: 200 letters still give one line, 1.35 * 20 + 12 = 39. The
    // last argument is the least height, so 10 changes nothing and 60 wins.
    EXPECT_FLOAT_EQ(button_height(app, Action::field(kCodeField), 50, 20, 10), 1.35f * 20 + 12);
    EXPECT_FLOAT_EQ(button_height(app, Action::field(kCodeField), 50, 20, 60), 60);

    app.screen = Screen::Settings;
    const Action toggle = Action::toggle(3);
    // The label is measured at 140, which is the width of 200 less 60.
    const float measured = text::text_height(action_label(app, toggle), 140, FontWeight::Regular, 16, 0);
    EXPECT_FLOAT_EQ(button_height(app, toggle, 200, 16, 0), measured + 12);
    // A width below the padding measures at width 1.
    const float one = text::text_height(action_label(app, K::Back), 1, FontWeight::Regular, 16, 0);
    EXPECT_FLOAT_EQ(button_height(app, K::Back, 20, 16, 0), one + 12);
}

TEST(FrontButtons, OddLastMethodSpansAndIsNotAskedToFit) {
    State app;
    app.screen = Screen::SignIn;
    const std::vector<Action> list{K::Submit, Action::choose(sv::kPasskey), Action::choose(sv::kApple),
                                   Action::choose(sv::kEmailCode), Action::choose(sv::kTextCode),
                                   Action::choose(*sv::SignInMethod::from_name("a_method_with_a_very_long_label"))};
    const auto methods = method_actions(list);
    ASSERT_EQ(methods.size(), 5u);
    float widest_four = 0;
    // The fifth method is left out of the maximum on purpose. Its label is far longer, yet the
    // limit taken from the first four is enough.
    for (std::size_t i = 0; i < 4; ++i) widest_four = std::max(widest_four, button_width(app, methods[i], 16));
    EXPECT_FALSE(any_method_too_wide(methods, 5, app, 16, widest_four));
    EXPECT_TRUE(any_method_too_wide(methods, 5, app, 16, widest_four - 1));

    const float full = method_row_height(methods, app, 2, 5, 400, 1, 16, 0);
    const float narrow_fifth = button_height(app, methods[4], 1, 16, 0);
    const float full_fifth = button_height(app, methods[4], 400, 16, 0);
    EXPECT_GE(full, button_height(app, methods[0], 1, 16, 0));
    // The long label wraps into fewer lines at 400 than at 1, so the spanning button is lower.
    EXPECT_LT(full_fifth, narrow_fifth);
    EXPECT_TRUE(all_fit({}, app, 16, 0));
}

TEST(FrontButtons, PlacementDrawsOnlyInsideTheBand) {
    State app;
    app.screen = Screen::Progress;
    app.status_key = "world_failed";
    ScreenLayout out;
    const Band band{100, 300};
    // The band runs from 100 to 300 and a button needs 4 px of room: 104 is just enough at the
    // top, and 256 + 40 = 296 just enough at the bottom.
    place_button(out, app, K::Continue, 0, {0, 104, 50, 40}, 16, band, kNow);
    place_button(out, app, K::Back, 1, {0, 103, 50, 40}, 16, band, kNow);  // 3 px from the top
    place_button(out, app, K::Back, 1, {0, 256, 50, 40}, 16, band, kNow);  // ends 4 px above
    EXPECT_EQ(out.frame.controls.size(), 2u);
    EXPECT_EQ(out.spots.size(), 2u);
    // The button left undrawn still has its focus rectangle, so rectangles keep the same index as
    // their actions.
    EXPECT_EQ(out.focus_rects.size(), 3u);
}

}  // namespace
}  // namespace qm_client::front::layout
