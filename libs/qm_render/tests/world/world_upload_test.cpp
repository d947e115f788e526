#include "gpu/world_upload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

#include "gpu/world.hpp"
#include "qm_render/gpu/image.hpp"
#include "world_fixture.hpp"

namespace qm_render::gpu {
namespace {

TEST(FrameShare, RunsUpToTheUploadThatReachesTheBudgetAndAlwaysOne) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> bytes;
        std::uint64_t budget;
        std::size_t expected;
    };
    const Case cases[] = {
        {"nothing ahead", {}, 100, 0},
        {"all below the budget", {10, 20, 30}, 100, 3},
        {"the one reaching it exactly is the last", {40, 60, 5}, 100, 2},
        {"the one passing it is the last", {40, 70, 5}, 100, 2},
        {"one larger than the budget still runs", {500, 5}, 100, 1},
        {"uploads of no bytes run along", {0, 0, 100, 0}, 100, 3},
        {"a zero budget runs one", {7, 7}, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_share(c.bytes, c.budget), c.expected) << c.name;
}

std::unique_ptr<WorldUpload> sample_upload(const Renderer& renderer) {
    auto prepared = renderer.tile_uploader().build(testing::sample_pack(), false, 0);
    if (!prepared) {
        ADD_FAILURE() << prepared.error();
        return nullptr;
    }
    return prepared->take();
}

// The sample world goes up over several frames, none moving much more than
// the budget: each frame stops at the upload that reaches it, and no single
// upload is larger than a frame's budget.
TEST(WorldUpload, TheSampleWorldGoesUpABudgetAFrame) {
    auto gpu = testing::world_gpu(32, 32);
    ASSERT_TRUE(gpu);
    Renderer::State& s = gpu->renderer->state();
    std::unique_ptr<WorldUpload> upload = sample_upload(*gpu->renderer);
    ASSERT_TRUE(upload);
    const std::uint64_t total = upload->bytes_left();
    const auto ahead = upload->bytes_ahead();
    const std::uint64_t largest = *std::ranges::max_element(ahead);
    EXPECT_EQ(std::accumulate(ahead.begin(), ahead.end(), std::uint64_t{0}), total);
    EXPECT_LE(largest, kUploadBytesPerFrame);
    ASSERT_GT(total, 3 * kUploadBytesPerFrame) << "the sample world should need several frames";

    std::uint64_t moved_in_all = 0;
    int frames = 0;
    while (!upload->done()) {
        const std::uint64_t left = upload->bytes_left();
        auto moved = upload->advance(*s.device, {&s.groups, &s.frame}, kUploadBytesPerFrame);
        ASSERT_TRUE(moved) << moved.error().text;
        ++frames;
        EXPECT_EQ(upload->bytes_left(), left - *moved);
        EXPECT_LT(*moved, kUploadBytesPerFrame + largest);
        if (!upload->done()) {
            EXPECT_GE(*moved, kUploadBytesPerFrame) << "frame " << frames;
        }
        moved_in_all += *moved;
    }
    EXPECT_EQ(moved_in_all, total);
    EXPECT_GE(static_cast<std::uint64_t>(frames), total / (kUploadBytesPerFrame + largest));

    std::unique_ptr<LoadedWorld> world = upload->finish();
    ASSERT_TRUE(world);
    EXPECT_TRUE(world->textures.frame_group);
    EXPECT_TRUE(world->terrain_worker);
    ASSERT_EQ(world->tile_gpus.size(), 9u);
    for (const TileGpu& tile : world->tile_gpus) EXPECT_TRUE(tile.terrain_mesh);
    for (const auto& [slot, species] : world->species_meshes) {
        for (const auto& stage : species.stages) {
            for (const auto& variant : stage) {
                for (const LodGpu& lod : variant) EXPECT_TRUE(lod.vertex_buffer.get() && lod.index_buffer.get()) << slot;
            }
        }
    }
    EXPECT_TRUE(s.device->wait_idle(kGpuWaitLimit));
}

struct Frame {
    Counters counters;
    RgbaImage image;
};

// One frame into the capture output: what it drew and its picture.
Frame frame_of(Renderer& renderer, const DrawRecord& record) {
    auto frame = renderer.render_frame(record);
    if (!frame || !*frame) {
        ADD_FAILURE() << (frame ? "no frame" : frame.error());
        return {};
    }
    auto capture = renderer.read_capture();
    if (!capture) {
        ADD_FAILURE() << capture.error();
        return {};
    }
    if (auto pumped = renderer.state().device->pump(); !pumped) ADD_FAILURE() << pumped.error();
    return {**frame, RgbaImage{capture->width, capture->height, std::move(capture->pixels)}};
}

// Renders frames until the arriving world is in (failing past `limit`),
// returning how many it took; each frame goes to `each`.
template <class Each>
int frames_until_in(Renderer& renderer, const DrawRecord& record, int limit, Each&& each) {
    int frames = 0;
    while (renderer.state().incoming && frames < limit) {
        each(frame_of(renderer, record));
        ++frames;
    }
    EXPECT_FALSE(renderer.state().incoming) << "still arriving after " << limit << " frames";
    return frames;
}

// A world installed while another is drawn: the frame that takes it makes
// nothing of it, the drawn world stays on screen, unchanged, until every
// upload of the new one is done, and the frame after the last upload draws
// the new one whole. The world state sent meanwhile reaches both.
TEST(WorldInstall, TheDrawnWorldStaysUntilTheArrivingOneIsWhole) {
    auto gpu = testing::world_gpu(160, 96);
    ASSERT_TRUE(gpu);
    Renderer& renderer = *gpu->renderer;
    Renderer::State& s = renderer.state();
    // Replace the fixture's world with one tile only, so that the tiles
    // round it are missing until the whole world arrives.
    auto corner = scene::Pack::load_near(testing::sample_pack_folder(), 0, 0, 0);
    ASSERT_TRUE(corner) << corner.error();
    ASSERT_EQ(corner->tiles.size(), 1u);
    const std::int32_t corner_x = corner->tiles[0].x;
    const std::int32_t corner_z = corner->tiles[0].z;
    auto one_tile = renderer.tile_uploader().build(std::move(*corner), false, 0);
    ASSERT_TRUE(one_tile) << one_tile.error();
    ASSERT_TRUE(renderer.set_prepared(std::move(*one_tile)));
    // From above the tile, looking across its east edge at the ones beyond.
    const double edge_x = 256.0 * (corner_x + 1);
    const double mid_z = 256.0 * corner_z + 128.0;
    const DrawRecord record = testing::record_at({edge_x - 40, 70, mid_z}, 1.5708, -0.5, testing::equinox_day_at(6));
    frames_until_in(renderer, record, 200, [](const Frame&) {});
    ASSERT_EQ(s.world->tile_gpus.size(), 1u);
    const Frame before = frame_of(renderer, record);
    ASSERT_TRUE(write_png(testing::output_folder("world_upload") / "before.png", before.image));
    const LoadedWorld* drawn = s.world.get();

    auto whole = renderer.tile_uploader().build(testing::sample_pack(), false, 0);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_TRUE(renderer.set_prepared(std::move(*whole)));
    EXPECT_EQ(s.world.get(), drawn) << "taking a world must not swap it in";
    ASSERT_TRUE(s.incoming);
    EXPECT_EQ(s.incoming->steps_left(), s.incoming->bytes_ahead().size());
    // What the app reads of the world is what is drawn: the corner alone.
    ASSERT_TRUE(renderer.has_world());
    EXPECT_EQ(renderer.world_pack()->tiles.size(), 1u);

    renderer.receive_kicks(1234, 20, {});
    EXPECT_EQ(s.world->leaf_tick.value_or(LeafTick{}).tick, 1234u);
    EXPECT_EQ(s.incoming->world().leaf_tick.value_or(LeafTick{}).tick, 1234u);

    // In flight the frames draw the corner tile alone, as before, to the
    // pixel; once the world is in they draw its tiles round the corner too.
    const auto same_draws = [&](const Counters& c) {
        return std::tuple{c.main_draws, c.main_triangles, c.terrain_triangles, c.plant_triangles, c.part_triangles};
    };
    int in_flight = 0;
    const int frames = frames_until_in(renderer, record, 400, [&](const Frame& frame) {
        if (!s.incoming) return;  // the frame the last upload went up on draws the new world
        ++in_flight;
        EXPECT_EQ(s.world.get(), drawn);
        EXPECT_EQ(renderer.world_pack()->tiles.size(), 1u) << "frame " << in_flight;
        EXPECT_EQ(same_draws(frame.counters), same_draws(before.counters)) << "frame " << in_flight;
        EXPECT_EQ(frame.image.pixels, before.image.pixels) << "frame " << in_flight;
        if (in_flight == 1) {
            ASSERT_TRUE(write_png(testing::output_folder("world_upload") / "in_flight.png", frame.image));
        }
    });
    EXPECT_GT(in_flight, 1) << "the world went up in " << frames << " frames";
    ASSERT_NE(s.world.get(), drawn);
    EXPECT_EQ(s.world->tile_gpus.size(), 9u);
    EXPECT_EQ(renderer.world_pack()->tiles.size(), 9u);
    EXPECT_EQ(s.world->leaf_tick.value_or(LeafTick{}).tick, 1234u);
    const Frame after = frame_of(renderer, record);
    ASSERT_TRUE(write_png(testing::output_folder("world_upload") / "after.png", after.image));
    EXPECT_GT(after.counters.terrain_triangles, before.counters.terrain_triangles);
    EXPECT_GT(after.counters.plant_triangles, before.counters.plant_triangles);
    EXPECT_GT(after.counters.main_draws, before.counters.main_draws);
}

// A world taken while another is still arriving replaces it unseen: the
// drawn world stays until the last one taken is whole.
TEST(WorldInstall, ALaterWorldReplacesOneStillArriving) {
    auto gpu = testing::world_gpu(32, 32);
    ASSERT_TRUE(gpu);
    Renderer& renderer = *gpu->renderer;
    Renderer::State& s = renderer.state();
    const LoadedWorld* drawn = s.world.get();
    const DrawRecord record = testing::record_at({256, 40, 100}, 1.2, -0.3, testing::equinox_day_at(6));
    auto first = renderer.tile_uploader().build(testing::sample_pack(), false, 0);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(renderer.set_prepared(std::move(*first)));
    (void)testing::render(renderer, record);
    ASSERT_TRUE(s.incoming);
    auto corner = scene::Pack::load_near(testing::sample_pack_folder(), 0, 0, 0);
    ASSERT_TRUE(corner) << corner.error();
    auto second = renderer.tile_uploader().build(std::move(*corner), false, 0);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(renderer.set_prepared(std::move(*second)));
    EXPECT_EQ(s.incoming->tile_count(), 1u);
    frames_until_in(renderer, record, 400, [&](const Frame&) {
        if (s.incoming) {
            EXPECT_EQ(s.world.get(), drawn);
        }
    });
    EXPECT_EQ(s.world->tile_gpus.size(), 1u);
}

// While only the layers are drawn (the world held back behind a backdrop,
// or a sheet over it) no world is on screen to keep drawing: an arriving
// world goes up whole in that one frame, as the first does.
TEST(WorldInstall, AWorldArrivingWhileOnlyLayersAreDrawnGoesUpWhole) {
    auto gpu = testing::world_gpu(32, 32);
    ASSERT_TRUE(gpu);
    Renderer& renderer = *gpu->renderer;
    Renderer::State& s = renderer.state();
    auto front = renderer.front_renderer();
    ASSERT_TRUE(front) << front.error();
    auto corner = scene::Pack::load_near(testing::sample_pack_folder(), 0, 0, 0);
    ASSERT_TRUE(corner) << corner.error();
    auto one_tile = renderer.tile_uploader().build(std::move(*corner), false, 0);
    ASSERT_TRUE(one_tile) << one_tile.error();
    // The corner tile drawn in place of the fixture's world.
    ASSERT_TRUE(renderer.set_prepared(std::move(*one_tile)));
    ASSERT_TRUE(advance_upload(s, std::numeric_limits<std::uint64_t>::max()));
    auto whole = renderer.tile_uploader().build(testing::sample_pack(), false, 0);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_TRUE(renderer.set_prepared(std::move(*whole)));
    ASSERT_TRUE(s.incoming);
    EXPECT_EQ(renderer.world_pack()->tiles.size(), 1u);
    ASSERT_TRUE(renderer.render_front_layers(*front, {}));
    EXPECT_FALSE(s.incoming);
    EXPECT_EQ(renderer.world_pack()->tiles.size(), 9u);
}

}  // namespace
}  // namespace qm_render::gpu
