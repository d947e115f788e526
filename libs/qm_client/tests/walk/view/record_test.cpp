// The world view's output for a small scripted session: each field of the
// draw record handed to the renderer and each input of the walk camera,
// named for the session state it is set from. A field nothing hands over
// yet is named NotWrittenYet with its reason and keeps its empty value
// while the session holds what it would be written from.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "qm_client/walk/app.hpp"
#include "qm_client/walk/readings.hpp"
#include "qm_render/camera/walk.hpp"
#include "qm_render/front/gpu.hpp"
#include "walk/app/seam.hpp"
#include "../../temp_folder.hpp"
#include "../field_table.hpp"

namespace qm_client::walk {
namespace {

using namespace std::chrono_literals;
using namespace qm_client::walk::testing;

// The script: the own character stands at kPlace, having stood half a metre
// west of it a frame of kStep before; the walk input's camera looks along
// kYaw; the world record holds one standing trunk, two confirmed switches
// (one closed, one open), one platform where the tick put it, the world's
// tick and rate, the weather with its litter clock, the world's recent
// kicks and one push the own character's step predicts; the own view names
// the own character, whose one sample stands at kPlace.
constexpr std::array<double, 3> kPlace{10.0, 2.0, 20.0};
constexpr std::array<double, 3> kEarlier{9.5, 2.0, 20.0};
constexpr double kStep = 0.05;
constexpr double kYaw = 0.75;
constexpr double kPitch = -0.2;
constexpr double kDistance = 4.5;
constexpr std::uint64_t kTrunk = 7;
constexpr std::uint64_t kSwitch = 42;
constexpr std::uint64_t kOpenSwitch = 43;
constexpr std::uint64_t kPlatform = 5;
constexpr std::uint32_t kTick = 123456;
constexpr std::uint32_t kRate = 30;
constexpr float kWind = 0.6f;
constexpr std::int64_t kLitterEpoch = 1'700'000'000;
constexpr std::uint64_t kOwnEntity = 77;
constexpr std::uint32_t kOwnBase = kTick - 2;

qm_render::kicks::Push push_by(std::uint64_t entity, std::uint32_t tick) {
    qm_render::kicks::Push p;
    p.entity = entity;
    p.tick = tick;
    p.after = tick - 2;
    return p;
}

// What one drawn frame of the script left.
struct Drawn {
    qm_client::testing::TempFolder folder;
    std::shared_ptr<qm_render::scene::Pack> pack = std::make_shared<qm_render::scene::Pack>();
    std::unique_ptr<App> app;
    std::string failure;  // why the frame could not be drawn at all
};

std::unique_ptr<Drawn> draw_script() {
    auto out = std::make_unique<Drawn>();
    auto front = qm_render::front::gpu::FrontRenderer::headless(64, 48);
    if (!front) {
        out->failure = front.error();
        return out;
    }
    auto world = front->world_renderer(true);
    if (!world) {
        out->failure = world.error();
        return out;
    }
    auto options = Options::for_world({}, true, {}, out->folder.path());
    if (!options) {
        out->failure = options.error().text();
        return out;
    }
    out->app = App::create(std::move(*options));
    App& app = *out->app;
    if (std::optional<std::string> failed = attach_view(app, std::move(*world))) {
        out->failure = *failed;
        return out;
    }

    const Clock::time_point start = Clock::time_point{} + 1h;
    set_clock(app, [start] { return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kStep)); });
    Setup s = setup(app);
    s.life.created_at = start;
    s.life.frame_clock = start;
    s.life.report_clock = start;
    out->pack->bodies.resize(2);
    s.mirror.pack = out->pack;
    s.mirror.world_installed = true;
    s.mirror.own_state = OwnPlace{.position = kPlace, .mode = 0, .platform = std::nullopt};
    s.mirror.session_state.trunks = std::vector<qm_move::Trunk>{{.id = kTrunk, .size = {0.4f, 6.0f}}};
    s.mirror.session_state.switches[kSwitch] = 1;
    s.mirror.session_state.switches[kOpenSwitch] = 0;
    s.mirror.session_state.tick_view.platforms.push_back({.id = kPlatform, .x = 12.25, .y = 2.5, .z = 21.75, .heading = 0});
    // The world's clock as the last drain read it back from the record.
    s.mirror.session_state.current_tick = s.mirror.world_tick = kTick;
    s.mirror.session_state.tick_rate = s.mirror.tick_rate = kRate;
    s.mirror.session_state.environment = qm_proto::wire::schema::Environment{};
    s.mirror.session_state.environment->wind_strength = kWind;
    s.mirror.session_state.environment->litter_epoch_unix = kLitterEpoch;
    // Kicks of the world's history keyed by (tick, kicker), one from before
    // the world's tick; the own push predicted ahead of it.
    auto& kicks = s.mirror.session_state.kicks;
    kicks.history[{kTick - 5, 7}] = push_by(7, kTick - 3);
    kicks.history[{kTick - 1, 9}] = push_by(9, kTick + 1);
    kicks.history[{kTick, 8}] = push_by(8, kTick + 1);
    kicks.predicted[kTick + 3] = push_by(kOwnEntity, kTick + 5);
    session::app::OwnView own;
    own.own_entity = static_cast<std::int64_t>(kOwnEntity);
    s.mirror.own_view = own;
    auto& samples = s.mirror.session_state.own;
    samples.base_tick = kOwnBase;
    samples.samples.push_back({.platforms = {}, .time = 0, .x = kPlace[0], .z = kPlace[2], .y = kPlace[1]});
    samples.render_time = -1.15;
    s.view.player_place = kEarlier;
    s.input.walk.camera_yaw = kYaw;
    s.input.walk.camera_pitch = kPitch;
    s.input.walk.camera_distance = kDistance;

    // The record is kept as it is handed over, whether or not the window
    // could show it.
    (void)app.advance_frame(true);
    if (!inspect(app).view.last_record) out->failure = "no draw record was handed to the renderer";
    return out;
}

class WorldViewOutput : public FieldTable<Drawn, Inspection, draw_script> {};

bool near(double a, double b) { return std::abs(a - b) < 1e-9; }

std::vector<WorldViewOutput::Row> rows() {
    return {
        // ---- the draw record ----
        {"Camera_FromTheWalkCameraOnTheDrawnPlace",
         [](const Inspection& in, const Drawn& drawn) {
             ASSERT_TRUE(in.view.frame_camera);
             const qm_render::camera::Camera& camera = in.view.last_record->camera;
             EXPECT_EQ(camera.position, in.view.frame_camera->position);
             // A walk camera given the same place, motion and look.
             qm_render::camera::WalkCamera same;
             const std::pair<std::uint64_t, std::pair<float, float>> trunk{kTrunk, {0.4f, 6.0f}};
             same.set_trunks(std::span(&trunk, 1));
             const qm_render::camera::Camera expected =
                 same.update(*drawn.pack, kPlace, {(kPlace[0] - kEarlier[0]) / kStep, 0, 0}, kYaw, kPitch, kDistance, kStep);
             for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(camera.position[i], expected.position[i], 1e-9) << i;
             EXPECT_NEAR(camera.yaw, expected.yaw, 1e-9);
             EXPECT_NEAR(camera.pitch, expected.pitch, 1e-9);
         }},
        {"Settings_FromTheViewsRenderSettings",
         [](const Inspection& in, const Drawn&) {
             EXPECT_TRUE(in.view.last_record->settings.desktop);
             EXPECT_EQ(in.view.last_record->settings.desktop, in.view.render_settings.desktop);
         }},
        {"Solids_FromTheFight",
         [](const Inspection& in, const Drawn&) {
             EXPECT_EQ(in.view.last_record->solids.data(), in.acting.fight_solids.data());
             EXPECT_EQ(in.view.last_record->solids.size(), in.acting.fight_solids.size());
         }},
        {"GroundArcs_FromTheFootHaloUnderTheDrawnPlace",
         [](const Inspection& in, const Drawn&) {
             EXPECT_FALSE(in.view.last_record->ground_arcs.empty());
             EXPECT_EQ(in.view.last_record->ground_arcs.data(), in.hud.halo_arcs.data());
             EXPECT_EQ(in.view.last_record->ground_arcs.size(), in.hud.halo_arcs.size());
         }},
        {"GroundPieces_FromTheFight",
         [](const Inspection& in, const Drawn&) {
             EXPECT_EQ(in.view.last_record->ground_pieces.data(), in.acting.fight_ground.data());
             EXPECT_EQ(in.view.last_record->ground_pieces.size(), in.acting.fight_ground.size());
         }},
        {"Characters_TheOwnCharacterFirstAtTheDrawnPlace",
         [](const Inspection& in, const Drawn&) {
             const auto& drawn = in.view.last_record->characters;
             ASSERT_FALSE(drawn.empty());
             EXPECT_EQ(drawn.data(), in.view.character_draws.data());
             EXPECT_EQ(drawn.front().position, kPlace);
         }},
        {"WalkCover_FromTheWalkCamera",
         [](const Inspection& in, const Drawn&) { EXPECT_EQ(in.view.last_record->walk_cover, &in.view.walk_camera.cover()); }},
        {"HiddenParts_NotWrittenYet_NothingTheSessionHoldsCarriesHideIds",
         [](const Inspection& in, const Drawn&) { EXPECT_EQ(in.view.last_record->hidden_parts, nullptr); }},
        {"MovedParts_FromTheTicksPlatforms",
         [](const Inspection& in, const Drawn&) {
             const auto* moved = in.view.last_record->moved_parts;
             ASSERT_NE(moved, nullptr);
             EXPECT_EQ(moved, &in.view.moved_parts) << "the map lives in the view for the frame";
             const std::map<std::uint64_t, qm_render::gpu::WorldPoint> expected{{kPlatform, {12.25, 2.5, 21.75}}};
             EXPECT_EQ(*moved, expected);
         }},
        {"LeafTick_FromTheWorldTickRateAndLitterClock",
         [](const Inspection& in, const Drawn&) {
             const qm_render::gpu::SharedLeafTick* leaf = in.view.last_record->leaf_tick;
             ASSERT_NE(leaf, nullptr);
             ASSERT_TRUE(in.view.leaf_tick);
             EXPECT_EQ(leaf, &*in.view.leaf_tick);
             EXPECT_EQ(in.mirror.world_tick, kTick);
             EXPECT_EQ(leaf->tick, kTick);
             EXPECT_EQ(leaf->rate, kRate);
             ASSERT_TRUE(leaf->clock);
             EXPECT_EQ(leaf->clock->wind, kWind);
             EXPECT_EQ(leaf->clock->epoch, kLitterEpoch);
         }},
        {"LeafTickPushes_FromTheKickHistoryAndTheOwnPredictionsInTheOrderTheyPlay",
         [](const Inspection& in, const Drawn&) {
             const qm_render::gpu::SharedLeafTick* leaf = in.view.last_record->leaf_tick;
             ASSERT_NE(leaf, nullptr);
             EXPECT_EQ(leaf->pushes.data(), in.view.pushes.data()) << "the pushes live in the view for the frame";
             // By tick from the world's, then by kicker.
             std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
             for (const auto& p : leaf->pushes) order.emplace_back(p.entity, p.tick);
             const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected{
                 {7, kTick - 3}, {8, kTick + 1}, {9, kTick + 1}, {kOwnEntity, kTick + 5}};
             EXPECT_EQ(order, expected);
             EXPECT_EQ(leaf->local_entity, kOwnEntity);
         }},
        {"LeafTickDisplayTicks_TheOwnCharactersFromItsSamplesDrawnTime",
         [](const Inspection& in, const Drawn&) {
             const qm_render::gpu::SharedLeafTick* leaf = in.view.last_record->leaf_tick;
             ASSERT_NE(leaf, nullptr);
             ASSERT_EQ(leaf->display_ticks, &in.view.display_ticks);
             // The frame eased the drawn time on from the base tick.
             const double drawn = in.mirror.session_state.own.render_time;
             const std::map<std::uint64_t, std::uint32_t> expected{
                 {kOwnEntity, kOwnBase + static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(drawn)))}};
             EXPECT_EQ(*leaf->display_ticks, expected);
         }},
        // ---- the walk camera's inputs ----
        {"CameraPosition_FromTheDrawnPlace",
         [](const Inspection& in, const Drawn&) {
             ASSERT_TRUE(in.view.camera_input);
             EXPECT_EQ(in.view.camera_input->position, kPlace);
         }},
        {"CameraVelocity_FromTheLastDrawnPlace",
         [](const Inspection& in, const Drawn&) {
             ASSERT_TRUE(in.view.camera_input);
             EXPECT_NEAR(in.view.camera_input->velocity[0], (kPlace[0] - kEarlier[0]) / kStep, 1e-6);
             EXPECT_EQ(in.view.camera_input->velocity[1], 0.0);
             EXPECT_EQ(in.view.camera_input->velocity[2], 0.0);
         }},
        {"CameraYawPitchAndDistance_FromTheWalkInput",
         [](const Inspection& in, const Drawn&) {
             ASSERT_TRUE(in.view.camera_input);
             EXPECT_TRUE(near(in.view.camera_input->yaw, kYaw));
             EXPECT_TRUE(near(in.view.camera_input->pitch, kPitch));
             EXPECT_TRUE(near(in.view.camera_input->distance, kDistance));
         }},
        {"CameraStep_FromTheFrameClock",
         [](const Inspection& in, const Drawn&) {
             ASSERT_TRUE(in.view.camera_input);
             EXPECT_NEAR(in.view.camera_input->dt, kStep, 1e-9);
         }},
        {"CameraTrunks_FromTheWorldRecordOncePerReset",
         [](const Inspection& in, const Drawn&) {
             ASSERT_TRUE(in.view.camera_input);
             EXPECT_EQ(in.view.camera_input->trunks, 1u);
             EXPECT_FALSE(in.mirror.session_state.trunks) << "the record's trunks are taken by the camera";
         }},
        {"CameraSiteSwitches_FromTheConfirmedSwitchMap",
         [](const Inspection& in, const Drawn&) {
             ASSERT_TRUE(in.view.camera_input);
             // A closed switch (state 1) keeps its obstacles, an open one (0) drops them.
             const std::map<std::uint64_t, bool> expected{{kSwitch, true}, {kOpenSwitch, false}};
             EXPECT_EQ(in.view.camera_input->site_switches, expected);
             EXPECT_EQ(in.view.walk_camera.site_switches, expected);
         }},
    };
}

TEST_P(WorldViewOutput, IsSetFromTheSession) {
    ASSERT_TRUE(ran());
    GetParam().check(inspect(*script().app), script());
}

INSTANTIATE_TEST_SUITE_P(Fields, WorldViewOutput, ::testing::ValuesIn(rows()), WorldViewOutput::row_name);

}  // namespace
}  // namespace qm_client::walk
