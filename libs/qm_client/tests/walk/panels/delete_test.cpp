// The characters sheet's deletion dialog inside the in-world app, on the
// test's clock: a world that never answers the check or the deletion does
// not leave the dialog waiting, and the sheet goes on working after it.
#include <gtest/gtest.h>

#include <string_view>

#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../../play/fixture.hpp"
#include "../../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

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
        set_clock(*app, [this] { return t; });
        setup(*app).panels.play = play::PlayUi::with_content(play::testing::test_items(), play::testing::test_names(),
                                               [this] { return t; });
        // Logged out: the account's characters on the sheet, one picked.
        panel_layer(*app)->apply(list_answer(1, {character(4, "Cato"), character(5, "Nell")}));
        const auto row = play::testing::find_widget(*panel_layer(*app), SheetAction::play({play::wire::action::Select{5}}));
        ASSERT_TRUE(row);
        panel_layer(*app)->focus = *row;
        panel_layer(*app)->selected = 5;
    }
    // One frame that advances without drawing, as under the settings screen.
    void frame() { ASSERT_TRUE(app->advance_frame(false)); }
    std::uint8_t stage() const { return panel_layer(*app)->delete_dialog->stage; }
    // The deletion asked for and checked by the world, the word typed and
    // confirmed: the dialog waits for the world's answer to the deletion.
    void confirm_deletion() {
        panel_layer(*app)->begin_delete(0);
        auto passed = list_answer(panel_layer(*app)->delete_dialog->press, {character(4, "Cato"), character(5, "Nell")});
        panel_layer(*app)->apply(passed);
        ASSERT_TRUE(panel_layer(*app)->delete_dialog);
        ASSERT_EQ(stage(), 1);
        for (char32_t c : std::u32string_view(U"delete")) panel_layer(*app)->type_delete_char(c);
        panel_layer(*app)->activate(SheetAction::of(Act::ConfirmDelete), 0);
        ASSERT_EQ(stage(), 2);
    }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
    Clock::time_point t{std::chrono::hours(2)};
};

TEST_F(AppDelete, AnUnansweredCheckIsAbandonedAfterTenSecondsWithItsNotice) {
    panel_layer(*app)->begin_delete(0);
    ASSERT_TRUE(panel_layer(*app)->delete_dialog);
    t += 9999ms;
    frame();
    ASSERT_TRUE(panel_layer(*app)->delete_dialog) << "given up before ten seconds";
    EXPECT_EQ(stage(), 0);
    EXPECT_EQ(panel_layer(*app)->play_state.error, 0u);

    t += 1ms;
    frame();
    EXPECT_FALSE(panel_layer(*app)->delete_dialog);
    EXPECT_EQ(panel_layer(*app)->play_state.error, 61030u);
    // The sheet is the characters list again, the character still picked,
    // and a new deletion can begin.
    EXPECT_EQ(panel_layer(*app)->selected, 5);
    EXPECT_TRUE(find_kind(*panel_layer(*app), Act::DeleteCharacter).has_value());
    panel_layer(*app)->begin_delete(0);
    ASSERT_TRUE(panel_layer(*app)->delete_dialog);
    EXPECT_EQ(stage(), 0);
    EXPECT_EQ(panel_layer(*app)->play_state.error, 0u);
}

TEST_F(AppDelete, AnUnansweredDeletionFailsAfterTenSecondsAndCanBeTriedAgain) {
    confirm_deletion();
    t += 9999ms;
    frame();
    EXPECT_EQ(stage(), 2);

    t += 1ms;
    frame();
    ASSERT_TRUE(panel_layer(*app)->delete_dialog);
    EXPECT_EQ(stage(), 4);
    ASSERT_LT(panel_layer(*app)->focus, panel_layer(*app)->widgets.size());
    EXPECT_EQ(panel_layer(*app)->widgets[panel_layer(*app)->focus].action.kind, Act::TryAgain);
    EXPECT_TRUE(find_kind(*panel_layer(*app), Act::CancelDelete).has_value());

    // Trying again waits another ten seconds from the new request.
    t += 30s;
    panel_layer(*app)->activate(SheetAction::of(Act::TryAgain), 0);
    ASSERT_EQ(stage(), 2);
    t += 9999ms;
    frame();
    EXPECT_EQ(stage(), 2);
    t += 1ms;
    frame();
    EXPECT_EQ(stage(), 4);
    panel_layer(*app)->activate(SheetAction::of(Act::CancelDelete), 0);
    EXPECT_FALSE(panel_layer(*app)->delete_dialog);
    EXPECT_EQ(panel_layer(*app)->selected, 5);
}

TEST_F(AppDelete, TheDialogWaitingForThePlayerIsNeverSettled) {
    panel_layer(*app)->begin_delete(0);
    panel_layer(*app)->apply(list_answer(panel_layer(*app)->delete_dialog->press, {character(4, "Cato"), character(5, "Nell")}));
    ASSERT_EQ(stage(), 1);
    t += 1h;
    frame();
    ASSERT_TRUE(panel_layer(*app)->delete_dialog);
    EXPECT_EQ(stage(), 1);
    EXPECT_EQ(panel_layer(*app)->play_state.error, 0u);
}

}  // namespace
}  // namespace qm_client::walk
