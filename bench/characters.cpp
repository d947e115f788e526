// Characters on the CPU: one gear bake per level of detail (the worker's
// unit of work), and the frame's character step for 100 characters in view
// (levels, looks, culling, posing, the floor lift and the bone slots), which
// runs on the render thread every frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gpu/characters.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/gear.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace {

using namespace qm_render;

// Both benchmarks share this one pack: the function-local static is written and loaded on the
// first call, ahead of either timing loop, and later calls only return the reference. There is no
// benchmark state to report to here, so a failure prints its message and aborts.
const scene::Pack& pack() {
    static const scene::Pack loaded = [] {
        const auto folder = std::filesystem::temp_directory_path() / "qm-bench-characters";
        // Clears what an earlier run may have left, so the load sees just the files written now.
        std::filesystem::remove_all(folder);
        if (auto written = qm_sample_pack::write_sample_pack(folder); !written) {
            std::fprintf(stderr, "%s\n", written.error().c_str());
            std::abort();
        }
        auto p = scene::Pack::load_near(folder, 0, 0, 0);
        // Removed before the result is checked, so a failed load leaves no folder behind either.
        // From here on the benchmarks can rely only on what the load has already read.
        std::filesystem::remove_all(folder);
        if (!p) {
            std::fprintf(stderr, "%s\n", p.error().c_str());
            std::abort();
        }
        return std::move(*p);
    }();
    return loaded;
}

const qm_formats::gear::WornGear kAll = qm_sample_pack::kAllGear;

// The second body of the canonical build in everything it can wear, with a
// face when it has one: the base body's pieces fitted onto another shape.
void BM_BakeAtLevel(benchmark::State& state) {
    const scene::Pack& p = pack();
    const scene::CharacterBuild& build = p.builds.front();
    // The build's bodies are the half-open range from first to end, so end - 1 is its last body,
    // and the second one when the build has two.
    const std::size_t wearer = build.end - 1;
    const auto face = p.faces.find(wearer);
    const auto* faces = face != p.faces.end() ? face->second.get() : nullptr;
    const auto level = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto baked = gear::bake_with_faces(p.bodies[build.first], p.bodies[wearer], build.gear, kAll, level, faces);
        // SkipWithError does not leave the loop body; the line after it still runs, which is fine
        // because it never reads the baked value.
        if (!baked) state.SkipWithError(baked.error().c_str());
        benchmark::DoNotOptimize(baked);
    }
}
BENCHMARK(BM_BakeAtLevel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// 100 characters in a crowd ahead of the camera, from 3 to 60 m, a third of
// them dressed in looks already baked, walking or standing.
void BM_CharacterFrame(benchmark::State& state) {
    const scene::Pack& p = pack();
    gpu::WorldCharacters characters;
    gpu::WorldCharactersData data = gpu::world_characters_data(p, p.bodies.size(), false);
    characters.slot_bodies = data.slot_bodies;
    // Only the floor mesh and index count are filled in, so the step runs without a graphics
    // device; the other members keep their defaults.
    for (auto& slot : data.lods) {
        auto& levels = characters.lods.emplace_back();
        for (gpu::CharacterLodData& level : slot) {
            gpu::CharacterLodGpu g;
            g.floor_mesh = level.floor_mesh;
            g.index_count = level.index_count;
            levels.push_back(std::move(g));
        }
    }
    // The cache gets the sending end of the requests and the receiving end of the results. The
    // benchmark keeps the other two and acts as the worker, but never answers a request: the only
    // bakes that arrive are those sent below.
    auto [request_sender, request_receiver] = gpu::GearCache::Requests::make(gpu::kBakeRequestCapacity);
    auto [result_sender, result_receiver] = gpu::GearCache::Results::make(1000);
    gpu::GearCache cache(std::move(request_sender), std::move(result_receiver));

    const scene::CharacterBuild& build = p.builds.front();
    std::vector<character::CharacterDraw> draws;
    for (int i = 0; i < 100; ++i) {
        character::CharacterDraw d;
        d.entity = static_cast<std::uint64_t>(i + 1);
        d.body = build.first + static_cast<std::size_t>(i) % (build.end - build.first);
        const double distance = 3.0 + 0.57 * i;
        // The sideways offset grows with distance, giving nine fixed directions instead of a
        // column. For i = 8 the distance is 7.56 m and the offset 4 * 0.15 * 7.56, about 4.5 m.
        d.position = {distance, 0, (i % 9 - 4) * 0.15 * distance};
        d.base_clip = static_cast<std::uint64_t>(i % 2);  // idle, walk
        d.base_time = 0.37f * static_cast<float>(i);
        d.heading = 0.3f * static_cast<float>(i);
        d.face = static_cast<std::uint8_t>(i % 5 == 0);
        // 34 of the 100 are dressed, and three levels each make 102 results, well within the
        // channel's 1000. Characters that share a body send the same key again.
        if (i % 3 == 0) {
            d.gear = kAll;
            for (std::uint64_t lod = 0; lod < 3; ++lod) {
                auto baked = gear::bake_with_faces(p.bodies[build.first], p.bodies[d.body], build.gear, kAll, lod, nullptr);
                if (!baked) {
                    state.SkipWithError(baked.error().c_str());
                    return;
                }
                result_sender.send({gpu::BakeKey{d.body, kAll}, lod, std::move(*baked)});
            }
        }
        draws.push_back(d);
    }
    // Takes the place of the GPU upload: it keeps the same two members as the undressed levels
    // above and never fails.
    const gpu::GearCache::Upload upload = [](const gear::BakedLod& level) -> gpu::Result<gpu::CharacterLodGpu> {
        gpu::CharacterLodData data = gpu::character_lod_data(level, false);
        gpu::CharacterLodGpu g;
        g.floor_mesh = std::move(data.floor_mesh);
        g.index_count = data.index_count;
        return g;
    };
    // Takes the queued bakes in before timing starts. Clearing 102 results in 40 calls needs up to
    // three per call, so a larger crowd may need more calls.
    for (int frame = 0; frame < 40; ++frame) (void)cache.intake(true, upload);

    camera::Camera cam;
    cam.position = {0, 1.7, 0};
    cam.fov_y = 1.0f;
    const math::Mat4 view_proj = cam.view_projection(16.0f / 9.0f);
    const camera::Frustum frustum(view_proj);
    gpu::CharacterView view;
    view.camera = cam.position;
    // The view and the world below hold plain pointers, so the frustum, characters and cache must
    // outlive the loop.
    view.frustum = &frustum;
    view.view_proj = view_proj;
    view.fov_y = cam.fov_y;
    view.near = cam.near;
    const gpu::CharacterWorld world{&p, &characters, &cache};
    std::size_t drawn = 0;
    for (auto _ : state) {
        gpu::Counters counters;
        // Time moves on by a sixtieth of a second per iteration while the draws stay the same, so
        // successive frames are planned at different moments.
        view.seconds += 1.0f / 60;
        const gpu::CharacterFrame frame = gpu::plan_characters(world, draws, view, counters);
        // Counts the groups of the last planned frame, not characters.
        drawn = frame.groups.size();
        benchmark::DoNotOptimize(frame.bones.data());
    }
    state.counters["drawn"] = static_cast<double>(drawn);
}
BENCHMARK(BM_CharacterFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
