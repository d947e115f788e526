// The characters sheet's deletion dialog inside the in-world app, on the
// test's clock: a world that never answers the check or the deletion does
// not leave the dialog waiting, and the sheet goes on working after it.
#include <gtest/gtest.h>

#include <string_view>

#include "qm_client/walk/app.hpp"
#include "../play/fixture.hpp"
#include "../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using namespace std::chrono_literals;
using play::Act;
using play::SheetAction;
using play::testing::character;
using play::testing::find_kind;
using play::testing::list_answer;

class AppDelete : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
        app->now = [this] { return t; };
        app->play = play::PlayUi::with_content(play::testing::test_items(), play::testing::test_names(),
                                               [this] { return t; });
        // Logged out: the account's characters on the sheet, one picked.
        app->play->apply(list_answer(1, {character(4, "Cato"), character(5, "Nell")}));
        const auto row = play::testing::find_widget(*app->play, SheetAction::play({play::wire::action::Select{5}}));
        ASSERT_TRUE(row);
        app->play->focus = *row;
        app->play->selected = 5;
    }
    // One frame that advances without drawing, as under the settings screen.
    void frame() { ASSERT_TRUE(app->advance_frame(false)); }
    std::uint8_t stage() const { return app->play->delete_dialog->stage; }
    // The deletion asked for and checked by the world, the word typed and
    // confirmed: the dialog waits for the world's answer to the deletion.
    void confirm_deletion() {
        app->play->begin_delete(0);
        auto passed = list_answer(app->play->delete_dialog->press, {character(4, "Cato"), character(5, "Nell")});
        app->play->apply(passed);
        ASSERT_TRUE(app->play->delete_dialog);
        ASSERT_EQ(stage(), 1);
        for (char32_t c : std::u32string_view(U"delete")) app->play->type_delete_char(c);
        app->play->activate(SheetAction::of(Act::ConfirmDelete), 0);
        ASSERT_EQ(stage(), 2);
    }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
    Clock::time_point t{std::chrono::hours(2)};
};

TEST_F(AppDelete, AnUnansweredCheckIsAbandonedAfterTenSecondsWithItsNotice) {
    app->play->begin_delete(0);
    ASSERT_TRUE(app->play->delete_dialog);
    t += 9999ms;
    frame();
    ASSERT_TRUE(app->play->delete_dialog) << "given up before ten seconds";
    EXPECT_EQ(stage(), 0);
    EXPECT_EQ(app->play->play_state.error, 0u);

    t += 1ms;
    frame();
    EXPECT_FALSE(app->play->delete_dialog);
    EXPECT_EQ(app->play->play_state.error, 61030u);
    // The sheet is the characters list again, the character still picked,
    // and a new deletion can begin.
    EXPECT_EQ(app->play->selected, 5);
    EXPECT_TRUE(find_kind(*app->play, Act::DeleteCharacter).has_value());
    app->play->begin_delete(0);
    ASSERT_TRUE(app->play->delete_dialog);
    EXPECT_EQ(stage(), 0);
    EXPECT_EQ(app->play->play_state.error, 0u);
}

TEST_F(AppDelete, AnUnansweredDeletionFailsAfterTenSecondsAndCanBeTriedAgain) {
    confirm_deletion();
    t += 9999ms;
    frame();
    EXPECT_EQ(stage(), 2);

    t += 1ms;
    frame();
    ASSERT_TRUE(app->play->delete_dialog);
    EXPECT_EQ(stage(), 4);
    ASSERT_LT(app->play->focus, app->play->widgets.size());
    EXPECT_EQ(app->play->widgets[app->play->focus].action.kind, Act::TryAgain);
    EXPECT_TRUE(find_kind(*app->play, Act::CancelDelete).has_value());

    // Trying again waits another ten seconds from the new request.
    t += 30s;
    app->play->activate(SheetAction::of(Act::TryAgain), 0);
    ASSERT_EQ(stage(), 2);
    t += 9999ms;
    frame();
    EXPECT_EQ(stage(), 2);
    t += 1ms;
    frame();
    EXPECT_EQ(stage(), 4);
    app->play->activate(SheetAction::of(Act::CancelDelete), 0);
    EXPECT_FALSE(app->play->delete_dialog);
    EXPECT_EQ(app->play->selected, 5);
}

TEST_F(AppDelete, TheDialogWaitingForThePlayerIsNeverSettled) {
    app->play->begin_delete(0);
    app->play->apply(list_answer(app->play->delete_dialog->press, {character(4, "Cato"), character(5, "Nell")}));
    ASSERT_EQ(stage(), 1);
    t += 1h;
    frame();
    ASSERT_TRUE(app->play->delete_dialog);
    EXPECT_EQ(stage(), 1);
    EXPECT_EQ(app->play->play_state.error, 0u);
}

}  // namespace
}  // namespace qm_client::walk
