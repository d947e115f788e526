// Scene content on the CPU: loading the sample pack's 3 x 3 tiles from a
// folder (reading, decoding and cross-checking every file), and the
// per-frame height and water queries of a tile, and the tile meshes built
// during tile preparation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "qm_render/scene/mesh.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "sample_folder.hpp"

namespace {

namespace fs = std::filesystem;

using bench::SampleFolder;

void BM_PackLoad(benchmark::State& state) {
    const SampleFolder folder{"scene"};
    if (folder.path().empty()) {
        state.SkipWithError("cannot write the sample pack");
        return;
    }
    for (auto _ : state) {
        auto pack = qm_render::scene::Pack::load_near(folder.path(), 0, 0, 1);
        if (!pack) {
            state.SkipWithError(pack.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(pack->tiles.data());
    }
    state.SetItemsProcessed(state.iterations() * 9);  // tiles
}
BENCHMARK(BM_PackLoad)->Unit(benchmark::kMillisecond);

// The sample pack's centre tile, rolling ground around a lake; none, with the
// benchmark skipped, when the pack cannot be written or loaded.
std::optional<qm_render::scene::Pack> centre_tile(benchmark::State& state) {
    const SampleFolder folder{"scene"};
    auto pack = qm_render::scene::Pack::load_near(folder.path(), 0, 0, 0);
    if (!pack) {
        state.SkipWithError(pack.error().c_str());
        return std::nullopt;
    }
    return std::move(*pack);
}

void BM_TileQueries(benchmark::State& state) {
    const std::optional<qm_render::scene::Pack> pack = centre_tile(state);
    if (!pack) return;
    const qm_render::scene::TileData& tile = pack->tiles.front();
    float x = 0.37f;
    for (auto _ : state) {
        // A walk over the tile that crosses cells, triangles and the lake.
        x += 3.71f;
        if (x >= 512) x -= 512;
        const float z = 511.0f - x * 0.75f;
        benchmark::DoNotOptimize(tile.height_at(x, z));
        benchmark::DoNotOptimize(tile.water_at(x, z));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TileQueries);

void BM_TileMeshes(benchmark::State& state) {
    const std::optional<qm_render::scene::Pack> pack = centre_tile(state);
    if (!pack) return;
    const qm_render::scene::TileData& tile = pack->tiles.front();
    for (auto _ : state) {
        auto terrain = qm_render::scene::terrain_mesh(tile);
        auto coarse = qm_render::scene::terrain_coarse_indices(tile, 0.5f);
        auto water = qm_render::scene::water_mesh(tile);
        benchmark::DoNotOptimize(terrain.vertices.data());
        benchmark::DoNotOptimize(coarse.data());
        benchmark::DoNotOptimize(water.vertices.data());
    }
    state.SetItemsProcessed(state.iterations());  // tiles
}
BENCHMARK(BM_TileMeshes)->Unit(benchmark::kMicrosecond);

}  // namespace
