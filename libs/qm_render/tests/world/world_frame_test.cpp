// Whole world frames on the sample pack: what each pass draws by the
// frame's counters, the frame's own vertex buffers and their caps, the
// draw record's switches, and the prepared world's life: installation, its
// replacement and release, and the GPU objects it leaves behind (none).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../gpu_fixture.hpp"
#include "world_fixture.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;

class WorldFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gpu_ = testing::world_gpu(kWidth, kHeight); }
    static void TearDownTestSuite() { gpu_.reset(); }
    void SetUp() override { ASSERT_TRUE(gpu_ && gpu_->renderer && gpu_->renderer->has_world()); }
    void TearDown() override {
        auto pumped = gpu_->device->pump();
        EXPECT_TRUE(pumped) << pumped.error();
    }

    static Renderer& renderer() { return *gpu_->renderer; }
    static float ground(double x, double z) { return *renderer().state().world->pack->ground(x, z); }
    static DrawRecord over_the_house(double hour = 6) {
        return testing::record_at({175, ground(175, 175) + 6.0, 175}, 0.785, -0.15, testing::equinox_day_at(hour));
    }
    static Counters frame(const DrawRecord& record) {
        auto drawn = renderer().render_frame(record);
        EXPECT_TRUE(drawn) << (drawn ? "" : drawn.error());
        return drawn && *drawn ? **drawn : Counters{};
    }

    static inline std::unique_ptr<testing::WorldGpu> gpu_;
};

TEST_F(WorldFrames, ADayFrameDrawsEveryPassOfTheWorld) {
    const Counters c = frame(over_the_house());
    EXPECT_GT(c.terrain_triangles, 0u);
    EXPECT_GT(c.part_triangles, 0u) << "the house";
    EXPECT_GT(c.part_draws, 0u);
    EXPECT_GT(c.plant_triangles, 0u);
    EXPECT_GT(c.shadow_draws, 0u);
    EXPECT_GT(c.shadow_triangles, 0u);
    EXPECT_GT(c.part_shadow_draws, 0u);
    EXPECT_EQ(c.post_draws, 1u);
    EXPECT_GE(c.main_triangles, c.terrain_triangles + c.part_triangles + c.plant_triangles);
    EXPECT_EQ(c.gpu_measured, 0u) << "this device has no timestamp queries";
    EXPECT_GT(c.texture_memory, renderer().state().targets.memory_bytes) << "the world's textures count too";
    EXPECT_GT(c.cpu_ms, 0.0f);
}

TEST_F(WorldFrames, AtNightNoLightCastsShadowsAndNothingIsDrawnIntoTheCascades) {
    DrawRecord record = over_the_house(0);
    for (auto& moon : record.settings.orbit.moons) moon.albedo = 0;  // dark moons: nothing lights the scene
    const Counters c = frame(record);
    EXPECT_EQ(c.shadow_draws, 0u);
    EXPECT_EQ(c.shadow_triangles, 0u);
    EXPECT_GT(c.terrain_triangles, 0u);
    // A moonlit night does cast shadows.
    EXPECT_GT(frame(over_the_house(0)).shadow_draws, 0u);
}

TEST_F(WorldFrames, HiddenPartsSwitchLeavesTheBuildingsOut) {
    DrawRecord record = over_the_house();
    record.settings.hide_parts = true;
    const Counters c = frame(record);
    EXPECT_EQ(c.part_draws, 0u);
    EXPECT_EQ(c.part_triangles, 0u);
    EXPECT_EQ(c.part_shadow_draws, 0u);
    EXPECT_GT(c.terrain_triangles, 0u);
}

TEST_F(WorldFrames, SolidsAreCappedByTheTier) {
    std::vector<Solid> solids(600);
    for (std::size_t i = 0; i < solids.size(); ++i) {
        const double x = 175 + 0.01 * static_cast<double>(i);
        solids[i].corners = {WorldPoint{x, ground(175, 175) + 5.0, 180}, WorldPoint{x + 1, ground(175, 175) + 5.0, 180},
                             WorldPoint{x, ground(175, 175) + 6.0, 180}};
        solids[i].colour = {1, 0, 0};
    }
    DrawRecord record = over_the_house();
    record.solids = solids;
    EXPECT_EQ(frame(record).solid_triangles, 512u);
    record.settings.desktop = false;
    EXPECT_EQ(frame(record).solid_triangles, 256u);
    record.settings.desktop = true;
    EXPECT_EQ(frame(record).solid_triangles, 512u) << "back on the desktop tier";
}

TEST_F(WorldFrames, GroundMarksAreCutAtTheBufferLimit) {
    GroundArc arc;
    arc.centre = {175, ground(175, 175), 180};
    arc.radius = 2;
    arc.width = 0.3f;
    arc.sweep = 6.2831853f;  // 60 segments, 120 triangles
    std::vector<GroundArc> arcs(420, arc);  // 50,400 triangles: beyond 49,152 vertices
    GroundPiece piece;
    piece.corners = {WorldPoint{175, 20, 180}, WorldPoint{176, 20, 180}, WorldPoint{175, 20, 181}};
    DrawRecord record = over_the_house();
    // A frame first, so that the litter about the camera has settled and
    // the two frames differ by the marks alone.
    (void)frame(record);
    record.ground_arcs = arcs;
    record.ground_pieces = std::span(&piece, 1);
    const Counters with = frame(record);
    record.ground_arcs = {};
    record.ground_pieces = {};
    const Counters without = frame(record);
    EXPECT_EQ(with.main_triangles - without.main_triangles, 49'152u / 3);
    EXPECT_EQ(with.main_draws - without.main_draws, 1u);
}

TEST_F(WorldFrames, TheTierFollowsTheSettingsAndRebuildsItsTargetsOnce) {
    DrawRecord record = over_the_house();
    record.settings.desktop = false;
    frame(record);
    EXPECT_EQ(renderer().state().targets.cascade_count, 2u);
    const WGPUTexture shadow = renderer().state().targets.shadow.get();
    frame(record);
    EXPECT_EQ(renderer().state().targets.shadow.get(), shadow) << "kept while the tier stays";
    record.settings.desktop = true;
    frame(record);
    EXPECT_EQ(renderer().state().targets.cascade_count, 3u);
}

TEST_F(WorldFrames, LiveForestCallsReachTheWorldAndTolerateTilesNotLoaded) {
    renderer().enable_live_forest();
    EXPECT_TRUE(renderer().state().world->tile_gpus[0].pack_plants);
    EXPECT_TRUE(renderer().set_forest_sites(50, 50, 0, 0, std::vector<std::uint8_t>{1, 2}, 0));
    EXPECT_TRUE(renderer().set_crown_history(50, 50, 0, {}));
    renderer().set_forest_cover(50, 50, 0, 0xff);
    // A frame draws the live forest (the far forest laid out again).
    EXPECT_GT(frame(over_the_house()).terrain_triangles, 0u);
    renderer().reset_live_forest();
    EXPECT_FALSE(renderer().state().world->tile_gpus[0].pack_plants);
}

// The HUD's front renderer on the world's device takes the loaded planet's
// continent (the sample pack has one) for its universe.
TEST_F(WorldFrames, BuildsAFrontRendererWithTheWorldsUniverse) {
    auto front = renderer().front_renderer();
    ASSERT_TRUE(front) << front.error();
}

// Waits until the detached release threads have dropped every replaced
// world and the device thread has released what they queued.
std::int64_t settled_objects(Device& device, std::int64_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::int64_t live = device.context()->live_objects();
    while (live != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        (void)device.pump();
        live = device.context()->live_objects();
    }
    return live;
}

// Loading and unloading worlds leaks no GPU object: each replaced world is
// released whole (on its own thread, the releases done by the device's
// thread), and dropping the renderer releases everything it made.
TEST(WorldLifetime, LoadingAndUnloadingLeaksNoGpuObject) {
    auto gpu = testing::headless_gpu("lifetime device");
    ASSERT_TRUE(gpu) << gpu.error();
    auto device = std::make_shared<Device>(std::move(gpu->device));
    const std::int64_t before_renderer = device->context()->live_objects();
    {
        auto made = make_world_renderer(device, "test (OpenGLES)", WGPUTextureFormat_RGBA8UnormSrgb, 32, 32, true);
        ASSERT_TRUE(made) << made.error();
        Renderer renderer = std::move(*made);
        ASSERT_TRUE(renderer.capture_output());
        const std::int64_t empty = device->context()->live_objects();
        EXPECT_GT(empty, before_renderer);

        const DrawRecord record = testing::record_at({256, 40, 100}, 1.2, -0.3, testing::equinox_day_at(6));
        std::optional<std::int64_t> loaded;
        std::size_t variants_loaded = 0;
        for (int round = 0; round < 3; ++round) {
            auto world = renderer.tile_uploader().build(testing::sample_pack(), false, 0);
            ASSERT_TRUE(world) << world.error();
            ASSERT_TRUE(renderer.set_prepared(std::move(*world)));
            // A replacing world arrives over frames; the first goes up whole.
            int frames = 0;
            do {
                auto drawn = renderer.render_frame(record);
                ASSERT_TRUE(drawn) << drawn.error();
            } while (renderer.state().incoming && ++frames < 400);
            ASSERT_FALSE(renderer.state().incoming);
            ASSERT_TRUE(device->wait_idle(kGpuWaitLimit));
            // The same world and view each round: as many objects each time,
            // so every replaced world went whole. Only the renderer's own
            // shader variants may have grown, a frame making one at a time;
            // they stay with the renderer, not the world.
            if (!loaded) {
                ASSERT_TRUE(device->pump());  // nothing was replaced yet
                loaded = device->context()->live_objects();
                variants_loaded = renderer.state().variants.size();
            } else {
                const std::int64_t expected =
                    *loaded + static_cast<std::int64_t>(renderer.state().variants.size() - variants_loaded);
                EXPECT_EQ(settled_objects(*device, expected), expected) << "round " << round;
            }
        }
        EXPECT_GT(*loaded, empty);
    }
    EXPECT_EQ(settled_objects(*device, before_renderer), before_renderer);
}

// The frames alone release replaced worlds: while a world is shown nothing
// else pumps the device, so what the release threads queue must go with a
// later frame, whether the world or only the layers are drawn.
TEST(WorldLifetime, FramesAloneReleaseReplacedWorlds) {
    auto gpu = testing::headless_gpu("frame release device");
    ASSERT_TRUE(gpu) << gpu.error();
    auto device = std::make_shared<Device>(std::move(gpu->device));
    auto made = make_world_renderer(device, "test (OpenGLES)", WGPUTextureFormat_RGBA8UnormSrgb, 32, 32, true);
    ASSERT_TRUE(made) << made.error();
    Renderer renderer = std::move(*made);
    ASSERT_TRUE(renderer.capture_output());
    auto front = renderer.front_renderer();
    ASSERT_TRUE(front) << front.error();
    const DrawRecord record = testing::record_at({256, 40, 100}, 1.2, -0.3, testing::equinox_day_at(6));
    using Frame = std::function<std::expected<void, std::string>()>;
    const Frame kFrames[] = {
        [&]() -> std::expected<void, std::string> {
            auto drawn = renderer.render_frame(record);
            if (!drawn) return std::unexpected(drawn.error());
            return {};
        },
        [&]() -> std::expected<void, std::string> {
            auto drawn = renderer.render_front_layers(*front, {});
            if (!drawn) return std::unexpected(drawn.error());
            return {};
        },
    };
    auto first = renderer.tile_uploader().build(testing::sample_pack(), false, 0);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(renderer.set_prepared(std::move(*first)));
    ASSERT_TRUE(kFrames[0]());
    ASSERT_TRUE(device->wait_idle(kGpuWaitLimit));
    ASSERT_TRUE(device->pump());
    const std::int64_t shown = device->context()->live_objects();
    for (std::size_t which = 0; which < std::size(kFrames); ++which) {
        // Two arrive before the frame: the first is replaced unseen, then the
        // drawn one when the second is all up.
        for (int round = 0; round < 2; ++round) {
            auto world = renderer.tile_uploader().build(testing::sample_pack(), false, 0);
            ASSERT_TRUE(world) << world.error();
            ASSERT_TRUE(renderer.set_prepared(std::move(*world)));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::int64_t live = -1;
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(kFrames[which]()) << "frame kind " << which;
            live = device->context()->live_objects();
            if (!renderer.state().incoming && live <= shown + static_cast<std::int64_t>(renderer.state().variants.size()))
                break;
            std::this_thread::yield();
        }
        EXPECT_FALSE(renderer.state().incoming) << "frame kind " << which;
        EXPECT_LE(live, shown + static_cast<std::int64_t>(renderer.state().variants.size())) << "frame kind " << which;
        EXPECT_EQ(device->context()->pending_releases(), 0u) << "frame kind " << which;
    }
}

// Every library call belongs to the device's thread: a call from any other
// thread stops the program (debug and default builds assert it).
TEST(WorldLifetimeDeathTest, AGpuCallOffTheDeviceThreadIsCaught) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            auto gpu = testing::headless_gpu("wrong thread device");
            if (!gpu) std::abort();
            std::thread([&] { (void)gpu->device.create_buffer("off the thread", WGPUBufferUsage_Vertex, 64); }).join();
        },
        "GPU calls belong to the thread that created the device");
}

// The prepared world is built with no device at all: on any thread.
TEST(WorldLifetime, APreparedWorldIsBuiltOnAnyThreadWithoutTheDevice) {
    std::expected<PreparedWorld, std::string> built = std::unexpected("not built");
    std::thread([&] { built = TileUploader(256).build(testing::sample_pack(), false, 2); }).join();
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->tile_count(), 9u);
    EXPECT_GT(built->texture_bytes(), 0u);
    const auto refused = TileUploader(1).build(testing::sample_pack(), false, 0);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with("object textures exceed this device's 1 array layers")) << refused.error();
}

}  // namespace
}  // namespace qm_render::gpu
