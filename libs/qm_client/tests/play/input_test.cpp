// Pointer, touch and control routing over the panel layer.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "qm_client/play/controller_notice.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::play {
namespace {

using namespace testing;

// Feeds pointer, touch and control events to a Panel and checks what it holds, what it puts in
// requests, and which sheet or notice stays open. The ItemsOpen tests start with the item sheet
// shown and requests emptied, so whatever is queued later comes from the gesture under test.
// Gestures run press, move, release in window pixels, and their points are worked out from the
// panel's own layout rather than written as fixed numbers. The later tests build their own Panel
// for the drag threshold, the controller notice, list scrolling and the new-character form.
ControlEvent key(Control c) { return {c, std::monostate{}}; }

struct ItemsOpen : ::testing::Test {
    Panel p;
    void SetUp() override {
        p->set_window(1280, 720, 1);
        p->apply(in_world(1, character(1, "Ada"), {item(1, kBread, 3, 0, 0), item(2, kRope, 1, 0, 1)}));
        p->show();
        // Applying the world and showing the sheet may queue requests of their own; dropping them
        // lets the tests expect an empty queue.
        p->requests.clear();
    }
    // Widget places are in cell units from the item origin, so the middle in pixels is origin +
    // cell * (x + w / 2), and the same for y. The origin is asked for at 1280 x 720, scale 1,
    // which must match the window given in SetUp or the points miss their widgets.
    std::array<float, 2> centre_of(const SheetAction& a) {
        const auto i = find_widget(*p, a);
        EXPECT_TRUE(i);
        const ItemOrigin o = p->item_origin(1280, 720, 1);
        const Rect& r = p->widgets[*i].place;
        return {o.x + o.cell * (r.x + r.w / 2), o.y + o.cell * (r.y + r.h / 2)};
    }
};

TEST_F(ItemsOpen, ASmallMoveIsNoDragAndThePickedItemStaysHeld) {
    const auto at = centre_of(SheetAction::slot_at(0, 0));
    p->pointer_press(at);
    EXPECT_EQ(p->held_item, 1);
    // Five pixels stay under the threshold of 6 that applies without a touch, so this remains a
    // click and the release leaves item 1 in hand.
    p->pointer_move({at[0] + 5, at[1]});
    p->pointer_release({at[0] + 5, at[1]}, 0);
    EXPECT_EQ(p->held_item, 1);
    EXPECT_TRUE(p->requests.empty());
}

TEST_F(ItemsOpen, DraggingTheHeldItemDropsItOnAnotherSlot) {
    const auto from = centre_of(SheetAction::slot_at(0, 0));
    const auto to = centre_of(SheetAction::slot_at(0, 3));
    p->pointer_press(from);
    // Seven pixels pass the threshold of 6, so the drag begins here; the next move only carries it
    // to the target.
    p->pointer_move({from[0] + 7, from[1]});
    p->pointer_move(to);
    p->pointer_release(to, 0);
    const auto* move = last_action<wire::action::Move>(*p);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->to, (wire::Place{0, 3}));
    // A drag released on empty sheet space lets go.
    p->requests.clear();
    p->pointer_press(from);
    p->pointer_move({from[0] + 40, from[1] + 300});
    p->pointer_release({5, 5}, 0);
    EXPECT_FALSE(p->held_item);
    EXPECT_TRUE(p->requests.empty());
}

TEST_F(ItemsOpen, AButtonActivatesOnlyWhenReleasedOverIt) {
    const auto logout = centre_of(SheetAction::play({wire::action::Logout{}}));
    p->pointer_press(logout);
    // Twenty pixels is more than a drag threshold, yet the press survives because the pointer is
    // back over the button when it is released.
    p->pointer_move({logout[0] + 20, logout[1]});
    p->pointer_move(logout);
    p->pointer_release(logout, 0);
    ASSERT_NE(last_action<wire::action::Logout>(*p), nullptr);
    p->requests.clear();
    const auto close = centre_of(SheetAction::of(Act::Close));
    // Pressed on Log out but released on Close: neither acts, so nothing is queued and the sheet
    // stays open.
    p->pointer_press(logout);
    p->pointer_move(close);
    p->pointer_release(close, 0);
    EXPECT_TRUE(p->requests.empty());
    EXPECT_TRUE(p->sheet_open);
}

TEST_F(ItemsOpen, AHeldTouchActsOnceAsASecondaryPress) {
    // The touch is set up by hand, and touch_hold gets the time as an argument, so the test can
    // probe 499 and 500 ms without moving the clock.
    p->touch.state = TouchHold::State::Fresh;
    p->touch.start = p.clock.now;
    p->pointer = centre_of(SheetAction::slot_at(0, 0));
    p->touch_hold(p.clock.now + std::chrono::milliseconds(499), 0);
    EXPECT_TRUE(p->requests.empty());
    p->world_hud.layout_input.unit = 1;
    // Bread has no equip slot: use it on a banked sheet so it moves.
    p->play_state.bank_open = true;
    p->touch_hold(p.clock.now + std::chrono::milliseconds(500), 0);
    ASSERT_EQ(p->requests.size(), 1u);
    EXPECT_TRUE(p->touch.fired);
    // The touch is still the same one and is marked as fired, so a later call at 900 ms must not
    // queue a second request.
    p->touch_hold(p.clock.now + std::chrono::milliseconds(900), 0);
    EXPECT_EQ(p->requests.size(), 1u);
}

TEST(DragThreshold, GrowsWithTheWindowWhileTouching) {
    Panel p;
    // Without a touch the threshold is 6.
    EXPECT_EQ(p->drag_threshold(), 6);
    p->touch.state = TouchHold::State::Fresh;
    p->window.height = 1440;
    EXPECT_EQ(p->drag_threshold(), 24);
    // Three times the height gives 36 and not 72, so the threshold stops growing in proportion on
    // very tall windows.
    p->window.height = 4320;
    EXPECT_EQ(p->drag_threshold(), 36);
}

TEST(ControllerNotice, OnlyConfirmAndBackDismiss) {
    Panel p;
    p->controller_notice.shown = true;
    p->controller_notice.scroll = 20;
    // One press up takes the scroll from 20 to 0 and never below it.
    p->control(key(Control::kRemoteUp), 0);
    EXPECT_EQ(p->controller_notice.scroll, 0);
    p->control(key(Control::kKeyboardA), 0);
    EXPECT_TRUE(p->controller_notice.shown);
    // Play/pause counts as a confirming control here, unlike the typed key before it. The time of
    // dismissal is recorded as well.
    p->control(key(Control::kRemotePlayPause), 0);
    EXPECT_FALSE(p->controller_notice.shown);
    EXPECT_EQ(p->controller_notice.dismissed, p.clock.now);
}

// The notice's OK button by pointer: a release inside it (edges included)
// dismisses; the notice is modal, so nothing under it is pressed either way.
TEST(ControllerNotice, APointerReleaseOnItsButtonDismissesIt) {
    const struct {
        const char* where;
        float fx, fy;  // the release as a share of the button's size from its corner
        float dy;      // and pixels beyond
        bool dismissed;
    } cases[] = {
        {"middle", 0.5f, 0.5f, 0, true},
        {"bottom right edge", 1, 1, 0, true},
        {"just below", 0.5f, 1, 1, false},
        {"above, on the text", 0.5f, 0, -40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        Panel p;
        p->apply(in_world(1, character(1, "Ada")));
        ASSERT_TRUE(p->world_overlay(1280, 720, 1));
        p->controller_notice.shown = true;
        const auto laid = controller_notice::lay(notice_state(*p), {1280, 720}, p->window.scale);
        const Rect b = laid.button;
        // The "bottom right edge" case lands on exactly x + w, y + h and still counts as inside;
        // "just below" adds one pixel to y + h and is outside.
        const std::array<float, 2> at{b.x + b.w * c.fx, b.y + b.h * c.fy + c.dy};
        // Moves the time away from the moment the panel was made, so the check on dismissed can
        // only pass if the release stored the current time.
        p.clock.advance(std::chrono::seconds(1));
        p->pointer_press(at);
        EXPECT_FALSE(p->world_hud.hud.pressed);
        p->pointer_release(at, 0);
        EXPECT_EQ(!p->controller_notice.shown, c.dismissed);
        if (c.dismissed) {
            EXPECT_EQ(p->controller_notice.dismissed, p.clock.now);
        }
        EXPECT_FALSE(p->sheet_open);
        EXPECT_TRUE(p->world_hud.pressed_queue.empty());
    }
}

TEST(ControllerNotice, DismissingOnTheCharactersSheetFocusesTheSelectedRow) {
    Panel p;
    p->apply(list_answer(1, {character(1, "Ada"), character(2, "Bo")}));
    // The focus starts on the Enter World button, so finding it on a character row afterwards
    // shows that the dismissal moved it.
    p->focus = *find_kind(*p, Act::EnterWorld);
    p->selected = 2;
    p->build_sheet();
    p->controller_notice.shown = true;
    p->dismiss_notice();
    EXPECT_EQ(p->selected, 2);
    EXPECT_EQ(p->widgets[p->focus].action.selects(), 2);
    // A selection that left the list falls back to the first character.
    p->selected = 9;
    // The first dismissal moved the focus to a row, so it is put back before the second try.
    p->focus = *find_kind(*p, Act::EnterWorld);
    p->dismiss_notice();
    EXPECT_EQ(p->selected, 1);
}

TEST(ListScroll, StepsAddUpBeforeMovingTheFocus) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->flight_points({1, 2, 3, 4}, {});
    p->pointer_scroll(0.4f);
    // 0.4 + 0.4 = 0.8 is less than a whole step, so the focus stays. The third scroll makes 1.2,
    // which moves it by one row, and the leftover 0.2 is dropped rather than kept for the next
    // step.
    p->pointer_scroll(0.4f);
    EXPECT_EQ(p->focus, 0u);
    p->pointer_scroll(0.4f);
    EXPECT_EQ(p->focus, 1u);
    EXPECT_EQ(p->scroll_sum, 0);
}

// A click on a people or form button of the new-character form is the
// choice the sheet then shows: that button drawn as chosen and the figure
// standing as the character being made, not as the listed one.
TEST(NewCharacterForm, AClickedChoiceIsDrawnAndStandsInTheFigure) {
    Panel p;
    p->set_window(1280, 1600, 1);
    auto ada = character(1, "Ada");
    // Ada's people value of 5 appears in no step below, so a figure still drawn from the listed
    // character would be noticed.
    ada.people = 5;
    ada.form = 1;
    p->apply(list_answer(1, {ada}));
    ASSERT_TRUE(p->sheet_open);
    // Finds the widget anew for each click, because a click may rebuild the sheet and shift the
    // indexes. The spots pair a widget index with its rectangle in window pixels.
    const auto click = [&](const SheetAction& a) {
        const auto i = find_widget(*p, a);
        ASSERT_TRUE(i);
        const auto spots = characters_sheet_spots(*p, 1280, 1600, sheet_scale(*p, 1280, 1600, 1));
        const auto spot = std::find_if(spots.begin(), spots.end(), [&](const auto& s) { return s.first == *i; });
        ASSERT_NE(spot, spots.end());
        const std::array<float, 2> at{spot->second.x + spot->second.w / 2, spot->second.y + spot->second.h / 2};
        p->pointer_move(at);
        p->pointer_press(at);
        p->pointer_release(at, 0);
    };
    // The steps build on one another: each changes one choice and must keep the other, as 3/1,
    // then 3/2, then 2/2.
    const struct {
        SheetAction pressed;
        std::uint8_t people, form;
    } steps[] = {
        {SheetAction::byte(Act::People, 3), 3, 1},
        {SheetAction::byte(Act::Form, 2), 3, 2},
        {SheetAction::byte(Act::People, 2), 2, 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.people) + "/" + std::to_string(s.form));
        click(s.pressed);
        const FrontFrame f = p->frame(1280, 1600, 1);
        ASSERT_EQ(f.people.size(), 1u);
        EXPECT_EQ(f.people.front().people, s.people);
        EXPECT_EQ(f.people.front().form, s.form);
        // The listed character's row keeps its own selection mark; only
        // the form's buttons are looked at here.
        const auto label = [](const char* key, int n) { return std::string(strings::text(key + std::to_string(n))); };
        std::vector<std::string> choices, chosen;
        for (int n = 1; n <= 6; ++n) choices.push_back(label("people_", n));
        for (int n = 1; n <= 2; ++n) choices.push_back(label("form_", n));
        for (const auto& c : f.controls) {
            if (c.selected && std::ranges::find(choices, c.label) != choices.end()) chosen.push_back(c.label);
        }
        const std::vector<std::string> wanted{label("people_", s.people), label("form_", s.form)};
        // The labels are collected in the order of the frame's controls, so this also expects the
        // people button to come before the form button.
        EXPECT_EQ(chosen, wanted);
    }
}

}  // namespace
}  // namespace qm_client::play
