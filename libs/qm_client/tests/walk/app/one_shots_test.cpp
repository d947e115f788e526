// The panel layer's one-shot requests as the frame takes them: the jump and
// roll buttons' presses reach the walk input (a downed character's reach
// nothing, a roll under a sheet or the menu neither), and the characters
// sheet's way back ends the world with the main menu's key.
#include <gtest/gtest.h>

#include "../in_world_app.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

struct AppOneShots : InWorldApp {
    // The requests a frame takes, with the walk input's roll presses and
    // jump as they were before and after.
    void take(bool jump, bool roll) {
        play::PlayUi& ui = *panel_layer(*app);
        ui.jump_request = jump;
        ui.roll_request = roll;
        rolls_before = inspect(*app).input.walk.rolls;
        setup(*app).input.walk.jump = false;
        const std::optional<Status> ended = one_shot_requests(*app);
        EXPECT_FALSE(ended) << "a jump or a roll ended the world";
        EXPECT_FALSE(ui.jump_request);
        EXPECT_FALSE(ui.roll_request);
    }
    std::uint32_t rolled() const { return inspect(*app).input.walk.rolls - rolls_before; }
    bool jumped() const { return inspect(*app).input.walk.jump; }

    std::uint32_t rolls_before = 0;
};

TEST_F(AppOneShots, TheJumpAndRollButtonsReachTheWalkUnlessTheCharacterIsDownedOrCovered) {
    struct Row {
        const char* what;
        bool jump;
        bool roll;
        bool downed;
        bool sheet;
        bool menu;
        bool jumps;
        std::uint32_t rolls;
    };
    const Row rows[] = {
        {"a jump", true, false, false, false, false, true, 0},
        {"a roll, as the touch roll's press", false, true, false, false, false, false, 1},
        {"both", true, true, false, false, false, true, 1},
        {"a downed jump takes the roll with it", true, true, true, false, false, false, 0},
        {"a downed roll", false, true, true, false, false, false, 0},
        {"a roll under a sheet", false, true, false, true, false, false, 0},
        {"a roll under the pause menu", false, true, false, false, true, false, 0},
        {"a jump under the pause menu still jumps", true, false, false, false, true, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        play::PlayUi& ui = *panel_layer(*app);
        ui.play_state.character->hp = row.downed ? 0 : 100;
        ui.sheet_open = row.sheet;
        if (row.menu) {
            open_menu(*app);
        } else {
            close_menu(*app);
        }
        take(row.jump, row.roll);
        EXPECT_EQ(jumped(), row.jumps);
        EXPECT_EQ(rolled(), row.rolls);
        // The touch roll's release went with its press: nothing stays held.
        EXPECT_EQ(inspect(*app).input.walk.value(78), 0.0f);
    }
}

TEST_F(AppOneShots, TheCharactersSheetsWayBackEndsTheWorldForTheMainMenu) {
    play::PlayUi& ui = *panel_layer(*app);
    EXPECT_FALSE(one_shot_requests(*app)) << "nothing asked, nothing ended";
    ASSERT_TRUE(app->advance_frame(false));
    EXPECT_FALSE(app->end_key());

    // The frame ends on it, before the movement goes to the session.
    ui.characters_leave = true;
    ui.jump_request = true;
    const Status ended = app->advance_frame(false);
    ASSERT_FALSE(ended);
    EXPECT_EQ(app->end_key(), "main_menu");
    EXPECT_FALSE(ui.characters_leave) << "the request is taken once";
    EXPECT_TRUE(inspect(*app).input.walk.jump) << "the frame ended before the walk was sampled";
}

}  // namespace
}  // namespace qm_client::walk
