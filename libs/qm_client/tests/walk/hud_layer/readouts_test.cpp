// The HUD's readouts as the in-world app's frame writes them, for a small
// scripted world: each field of the HUD state, of the minimap's glance line
// and of the HUD's layout input that the app sets, named for what it is set
// from. The world reported breath under water 2 s ago and a felling 1 s
// ago; its sky rains a little; the dock toggle was pressed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../../play/fixture.hpp"
#include "../../temp_folder.hpp"
#include "../field_table.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;
namespace wire = qm_proto::wire::schema::play;

const Clock::time_point kNow{std::chrono::hours(10)};
// Under the HUD's 0.01 for rain, which the glance line read as dry before.
constexpr float kRain = 0.2f;

struct Scripted {
    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
    maps::Context maps;
    hud::layout::LayoutInput frame_input;
    std::string failure;
};

std::unique_ptr<Scripted> run_script() {
    auto out = std::make_unique<Scripted>();
    auto options = Options::for_world({}, true, {}, out->folder.path());
    if (!options) {
        out->failure = options.error().text();
        return out;
    }
    out->app = App::create(std::move(*options));
    App& app = *out->app;
    set_clock(app, [] { return kNow; });
    setup(app).panels.play = play::PlayUi::with_content({}, {}, [] { return kNow; });
    play::PlayUi& ui = *panel_layer(app);
    ui.play_state.character = play::testing::character(1, "Ada");
    ui.play_state.character->hp = 40;
    ui.sheet_open = false;
    setup(app).mirror.own_state = OwnPlace{};
    ui.play_state.breath = wire::Breath{200, 300, 100, true};
    ui.breath_at = kNow - std::chrono::seconds(2);
    ui.world_hud.work = play::world_hud::WorkReadout{wire::TreeWork{7, true, 6000, 3000}, kNow - std::chrono::seconds(1)};
    setup(app).view.render_settings.rain = kRain;
    setup(app).view.sky_record.emplace();

    // The frame's steps that write the readouts, in the frame's order.
    bar_readouts(app);
    const hud::layout::LayoutInput in = hud_layout_input(inspect(app).interface_settings(), 1280, 720, menu::kKeyboardMode);
    world_hud_inputs(app, kNow, in);
    out->maps = parts(app).maps_context();
    // The dock toggle pressed over the HUD.
    ui.press_hud(7, 0, 0);
    out->frame_input = play::hud_frame_input(ui, 1280, 720, 1);
    return out;
}

class HudReadouts : public FieldTable<Scripted, play::world_hud::WorldHud, run_script> {};

std::vector<HudReadouts::Row> rows() {
    return {
        // ---- the HUD state ----
        {"Breath_FromTheWorldsLastReportEasedOnUnderWater",
         [](const play::world_hud::WorldHud& h, const Scripted&) {
             EXPECT_TRUE(h.hud.breath.shown);
             EXPECT_FLOAT_EQ(h.hud.breath.left, 18.0f);  // 20 s two seconds ago
             EXPECT_FLOAT_EQ(h.hud.breath.full, 30.0f);
         }},
        {"WorkProgress_FromTheTreeWorkTheWorldReports",
         [](const play::world_hud::WorldHud& h, const Scripted&) {
             ASSERT_TRUE(h.work_progress);
             EXPECT_EQ(h.work_progress->text, strings::text("hud_felling"));
             EXPECT_NEAR(h.work_progress->progress, 4.0f / 6, 1e-5);  // 3 s left of 6 a second ago
         }},
        {"Cast_TheWorkProgressWhileNothingIsCast",
         [](const play::world_hud::WorldHud& h, const Scripted& s) {
             ASSERT_TRUE(h.cast);
             EXPECT_EQ(h.cast->text, strings::text("hud_felling"));
             // The app's own HUD state draws the same cast bar.
             const auto& own = inspect(*s.app).hud.hud_state.cast;
             ASSERT_TRUE(own);
             EXPECT_EQ(own->text, h.cast->text);
             EXPECT_EQ(own->progress, h.cast->progress);
         }},
        // ---- the minimap's glance line ----
        {"GlanceSeasonAndDay_FromTheWorldHudsSkyReadout",
         [](const play::world_hud::WorldHud& h, const Scripted& s) {
             ASSERT_TRUE(s.maps.glance);
             EXPECT_FALSE(h.season_readout.empty());
             EXPECT_EQ(s.maps.glance->season, h.season_readout);
             EXPECT_EQ(s.maps.glance->day, h.season_day);
         }},
        {"GlanceWeather_TheHudsThresholds",
         [](const play::world_hud::WorldHud& h, const Scripted& s) {
             ASSERT_TRUE(s.maps.glance);
             EXPECT_EQ(h.weather, 2);
             EXPECT_EQ(s.maps.glance->weather, 2) << "rain";
         }},
        {"GlanceMoonlight_FromTheWorldHudsSteps",
         [](const play::world_hud::WorldHud& h, const Scripted& s) {
             ASSERT_TRUE(s.maps.glance);
             EXPECT_EQ(s.maps.glance->moonlight, h.moon_steps);
         }},
        {"GlanceMode_ShownOnceTheWorldsSkyArrived",
         [](const play::world_hud::WorldHud&, const Scripted& s) {
             ASSERT_TRUE(s.maps.glance);
             EXPECT_EQ(s.maps.glance->mode, 0);
             EXPECT_EQ(maps::sky_glance(play::world_hud::WorldHud{}, false).mode, 3) << "before the sky, hidden";
         }},
        // ---- the HUD's layout input ----
        {"BarPage_FromTheDockToggle",
         [](const play::world_hud::WorldHud&, const Scripted& s) { EXPECT_EQ(s.frame_input.bar_page, 1); }},
    };
}

TEST_P(HudReadouts, AreSetFromTheWorld) {
    ASSERT_TRUE(ran());
    GetParam().check(panel_layer(*script().app)->world_hud, script());
}

INSTANTIATE_TEST_SUITE_P(Fields, HudReadouts, ::testing::ValuesIn(rows()), HudReadouts::row_name);

}  // namespace
}  // namespace qm_client::walk
