// The panel layer's scale inside the in-world app: the window's panel scale
// (the two common full-screen sizes pinned, any other following the system's
// factor) over the world, and the account's text scale while a sheet covers
// the world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../../play/fixture.hpp"
#include "../../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

TEST(PanelScale, TheCommonScreensArePinnedAndOthersFollowTheSystemsFactor) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::uint32_t width, height;
        double factor;
        float scale;
    } cases[] = {
        {1920, 1080, 1.5, 1.0f}, {3840, 2160, 1.0, 2.0f}, {1280, 720, 1.25, 1.25f},
        // Turned on its side the size is no longer the pinned one.
        {1080, 1920, 2.0, 2.0f}, {2560, 1440, 0.0, 0.01f}, {1920, 1200, nan, 1.0f},
        {1920, 1080, nan, 1.0f}, {800, 600, -3.0, 0.01f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(panels::panel_scale(c.width, c.height, c.factor), c.scale)
            << c.width << "x" << c.height << " at " << c.factor;
    }
}

class AppPanelScale : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
        set_clock(*app, [this] { return t; });
        setup(*app).panels.play = play::PlayUi::with_content(play::testing::test_items(), play::testing::test_names(),
                                                             [this] { return t; });
        setup(*app).panels.interface.text_scale = 1.25f;
        setup(*app).panels.interface.hud_scale = 1.2f;
        parts(*app).panels.set_panel_scale(2);
    }
    float scale() { return parts(*app).panels.ui_scale(); }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
    Clock::time_point t{std::chrono::hours(2)};
};

TEST_F(AppPanelScale, SheetsLayOutAtTheAccountsTextScaleAndTheWorldAtThePanelScale) {
    play::PlayUi& ui = *panel_layer(*app);
    ui.sheet_open = false;
    EXPECT_FLOAT_EQ(scale(), 2);
    // The text scale alone, before a character is chosen and after: the
    // HUD scale is the HUD's.
    ui.sheet_open = true;
    ui.sheet.kind = play::Sheet::Kind::Characters;
    EXPECT_FLOAT_EQ(scale(), 1.25f);
    ui.play_state.character = play::wire::Character{};
    ui.sheet.kind = play::Sheet::Kind::Items;
    EXPECT_FLOAT_EQ(scale(), 1.25f);
    // The chat and the townsfolk dialog lie over the world, not instead of it.
    ui.sheet.kind = play::Sheet::Kind::Chat;
    EXPECT_FLOAT_EQ(scale(), 2);
    ui.sheet.kind = play::Sheet::Kind::Items;
    ui.townsfolk_open = true;
    EXPECT_FLOAT_EQ(scale(), 2);
    ui.townsfolk_open = false;

    // The drawn sheet is laid out at that scale and its layer keeps it.
    const auto drawn = parts(*app).panels.panel_frame(1280, 720, t, t);
    ASSERT_TRUE(drawn);
    EXPECT_FLOAT_EQ(ui.window.scale, 1.25f);
}

// A sheet that covers the world is laid out at the player's text size, and
// after the alert layer over it: it keeps clear of the room the alert takes
// in the same frame.
TEST_F(AppPanelScale, TheCoveringSheetTakesTheTextSizeAndKeepsClearOfThisFramesAlert) {
    play::PlayUi& ui = *panel_layer(*app);
    ui.play_state.character = play::wire::Character{};
    ui.play_state.character->name = "Ada";
    ui.sheet_open = true;
    ui.sheet.kind = play::Sheet::Kind::Items;
    ui.announce_stop(0, "", 30, t);  // a planned stop: an alert over the sheet
    ASSERT_EQ(ui.world_hud.alert_reserve, 0);

    const std::vector<qm_render::front::FrontFrame> layers = sheet_layers(*app);
    ASSERT_GE(layers.size(), 2u);
    EXPECT_FLOAT_EQ(ui.window.scale, 1.25f);
    EXPECT_FLOAT_EQ(layers.front().text_scale, 1.25f);
    const float reserve = ui.world_hud.alert_reserve;
    ASSERT_GT(reserve, 0);
    const auto title = std::ranges::find_if(layers.front().text_runs,
                                            [](const auto& r) { return r.text.find("Ada") != std::string::npos; });
    ASSERT_NE(title, layers.front().text_runs.end());
    EXPECT_GE(title->rect.y, reserve);
}

// The townsfolk panel is drawn in the HUD's place, never again as a sheet.
TEST_F(AppPanelScale, TheTownsfolkPanelIsNoSheetOfItsOwn) {
    play::PlayUi& ui = *panel_layer(*app);
    ui.play_state.character = play::wire::Character{};
    ui.open_services({0}, std::nullopt, 0);
    ASSERT_TRUE(ui.townsfolk_open);
    EXPECT_FALSE(parts(*app).panels.panel_frame(1280, 720, t, t));
    const auto overlay = ui.world_overlay(1280, 720, 1.25f);
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->text_runs.empty());
}

}  // namespace
}  // namespace qm_client::walk
