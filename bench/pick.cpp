// The pointer pick over the sample pack's world with a crowd in view: what a
// frame pays when the pointer moves (the pick is kept while it rests).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qm_client/walk/pick/pick.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "sample_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace pick = qm_client::walk::pick;

using bench::SampleFolder;

// 100 characters in a fan ahead of the camera, some townsfolk and creatures,
// on the sample pack's 3 x 3 tiles.
void BM_PointerPickWithACrowd(benchmark::State& state) {
    const SampleFolder folder{"pick"};
    if (folder.path().empty()) {
        state.SkipWithError("cannot write the sample pack");
        return;
    }
    auto pack = qm_render::scene::Pack::load_near(folder.path(), 0, 0, 1);
    if (!pack) {
        state.SkipWithError(pack.error().c_str());
        return;
    }
    const double ground = pack->ground(256, 256).value_or(0);
    std::vector<pick::Entity> crowd;
    for (std::uint64_t i = 0; i < 100; ++i) {
        pick::Entity e;
        e.id = i + 1;
        const double along = 4.0 + static_cast<double>(i % 20) * 1.5;
        const double across = (static_cast<double>(i / 20) - 2.0) * 2.5;
        e.interpolated = pick::DVec3{256 + along, ground, 256 + across};
        e.health = 50;
        if (i % 10 == 0) e.townsfolk = 1;
        if (i % 10 == 5) e.creature = qm_sample_pack::kBoarCreature;
        e.appearance = 300;
        crowd.push_back(e);
    }
    pick::Scene scene;
    scene.pack = &*pack;
    qm_render::camera::Camera camera;
    camera.position = {252, ground + 2.0, 256};
    camera.yaw = 0;
    camera.pitch = -0.1;
    scene.camera = camera;
    scene.width = 1280;
    scene.height = 720;
    scene.own = pick::FVec3{256, static_cast<float>(ground), 256};
    scene.entities = crowd;
    scene.camera_distance = 4;
    // Sweep the pointer over the crowd so hits and misses both count.
    double x = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        x = x + 37 > 1280 ? 0 : x + 37;
        const auto p = pick::pick_at(scene, x, 380);
        hits += p.has_value();
        benchmark::DoNotOptimize(p);
    }
    state.counters["hit share"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PointerPickWithACrowd)->Unit(benchmark::kMicrosecond);

}  // namespace
