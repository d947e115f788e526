// The in-world app's pick scene over what the session's messages said: the
// remote entities as picking sees them, the camera, the own place.
#include <gtest/gtest.h>

#include "qm_client/walk/app.hpp"
#include "../temp_folder.hpp"

namespace qm_client::walk {
namespace {

std::unique_ptr<App> make_app(const std::filesystem::path& folder) {
    auto options = Options::for_world({}, true, {}, folder);
    EXPECT_TRUE(options) << options.error().text();
    return App::create(std::move(*options));
}

TEST(AppPick, TheSceneCarriesTheEntitiesTheWorldSent) {
    qm_client::testing::TempFolder folder;
    auto app = make_app(folder.path());
    ASSERT_TRUE(app);
    auto& boar = app->session_state.entities[12];
    boar.creature = 3;
    qm_proto::wire::schema::EntityState state;
    state.x = 64 * 10;
    state.y = 32;
    state.z = -64 * 4;
    state.mode = 2;
    boar.states.emplace_back(5, state);
    auto& resident = app->session_state.entities[4];
    resident.resident = 2;
    resident.body = 300;  // no state yet: no place, no health
    OwnPlace own;
    own.position = {1, 2, 3};
    app->own_state = own;
    app->frame_camera = qm_render::camera::Camera{};

    const pick::Scene scene = app->pick_scene();
    ASSERT_EQ(scene.entities.size(), 2u);
    // In id order, as the pick visits them.
    EXPECT_EQ(scene.entities[0].id, 4u);
    EXPECT_EQ(scene.entities[0].townsfolk, 2);
    EXPECT_EQ(scene.entities[0].appearance, 300);
    EXPECT_FALSE(scene.entities[0].place());
    EXPECT_FALSE(scene.entities[0].health);
    const pick::Entity& e = scene.entities[1];
    EXPECT_EQ(e.id, 12u);
    EXPECT_EQ(e.creature, 3);
    ASSERT_TRUE(e.place());
    EXPECT_EQ(*e.place(), (pick::DVec3{10, 0.5, -4}));
    EXPECT_EQ(e.mode, 2);
    EXPECT_TRUE(e.health.has_value());
    ASSERT_TRUE(scene.own);
    EXPECT_EQ(*scene.own, (pick::FVec3{1, 2, 3}));
    EXPECT_TRUE(scene.camera);
    EXPECT_EQ(scene.camera_distance, app->input.walk.camera_distance);
    // No window to pick in without the renderer.
    EXPECT_FALSE(app->pick_under_pointer(0, 0));
}

TEST(AppPick, TheWalkInputsUseAndHarvestRequestsAreTakenOnce) {
    qm_client::testing::TempFolder folder;
    auto app = make_app(folder.path());
    ASSERT_TRUE(app);
    app->input.walk.use = true;
    app->input.walk.harvest = true;
    app->run_actions();
    EXPECT_FALSE(app->input.walk.use);
    EXPECT_FALSE(app->input.walk.harvest);
    // Without an own character the use key leaves no press behind.
    EXPECT_FALSE(app->action_record.use_press);
}

}  // namespace
}  // namespace qm_client::walk
