// Decoding throughput of the largest pack files beside a plain copy of the
// same bytes: a server tile with its water layer and every collider it may
// hold, and a manifest listing the most chunks a pack may have.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qm_formats/manifest.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_formats/tile.hpp"

namespace {

using namespace qm_formats;

// A fixed pseudo-random sequence, so every run decodes the same file.
struct Sequence {
    std::uint64_t state = 0x9e37'79b9'7f4a'7c15;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1 << 24); }
};

// A regular n-gon of radius r around (cx, cz): convex, either winding.
tile::Prism polygon_prism(std::uint64_t id, std::uint8_t n, float cx, float cz, float r) {
    tile::Prism p = testing::box_prism(id, {cx, cz}, r, 0, 3);
    p.vertex_count = n;
    p.vertices = {};
    // Vertices from a table of the eight compass points scaled by r; n of
    // them spread around evenly keeps the outline convex.
    static const float kX[8] = {1, 0.7071f, 0, -0.7071f, -1, -0.7071f, 0, 0.7071f};
    static const float kZ[8] = {0, 0.7071f, 1, 0.7071f, 0, -0.7071f, -1, -0.7071f};
    for (std::uint8_t i = 0; i < n; ++i) {
        const std::size_t k = i * 8u / n;
        p.vertices[i] = {cx + r * kX[k], cz + r * kZ[k]};
    }
    p.top = {0.001f, -0.002f, 4};  // above the bottom anywhere on the tile
    return p;
}

// The water layer, and `prisms` prisms plus `cylinders` cylinders of 3 to 8
// vertices scattered over the tile, every one valid.
testing::Bytes large_tile(std::size_t prisms, std::size_t cylinders) {
    Sequence seq;
    tile::ServerTile t = testing::flat_server_tile(4, 9, 20);
    for (std::size_t k = 0; k < t.heights.size(); ++k) t.heights[k] = 20 + 3 * seq.unit();
    t.water = testing::water_layer(18.5f);
    for (std::uint32_t x = 0; x < 128; x += 3) testing::set_cell(t.water->cells, x, x);
    for (std::size_t i = 0; i < prisms; ++i) {
        const auto n = static_cast<std::uint8_t>(3 + i % 6);
        t.prisms.push_back(polygon_prism(seq.next() | 1, n, 512 * seq.unit(), 512 * seq.unit(), 0.5f + seq.unit()));
    }
    for (std::size_t i = 0; i < cylinders; ++i) {
        t.cylinders.push_back(
            testing::upright_cylinder(seq.next() | 1, {512 * seq.unit(), 512 * seq.unit()}, 0.3f, 0, 5));
    }
    if (!t.validate()) std::abort();
    return testing::server_tile_bytes(t);
}

// The most chunks a manifest may list: server tiles, overviews and deeper paths.
testing::Bytes large_manifest() {
    manifest::Manifest m;
    m.stamp.bytes.fill(3);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(manifest::kMaxChunks); ++i) {
        const std::int32_t x = i % 256 - 128, z = i / 256 - 128;
        switch (i % 4) {
            case 0: m.chunks.push_back(testing::listed_chunk(testing::server_tile_path(x, z))); break;
            case 1: m.chunks.push_back(testing::listed_chunk("client/tile_" + std::to_string(x) + "_" + std::to_string(z) + ".bin")); break;
            case 2: m.chunks.push_back(testing::listed_chunk("overview_" + std::to_string(x) + "_" + std::to_string(z) + ".bin")); break;
            default: m.chunks.push_back(testing::listed_chunk("people/gear/set_" + std::to_string(i) + "/body.bin")); break;
        }
    }
    return testing::manifest_bytes(m);
}

const testing::Bytes& file_for(std::int64_t which) {
    static const testing::Bytes typical_tile = large_tile(4'096, 2'048);
    static const testing::Bytes largest_tile = large_tile(65'536, 0);
    static const testing::Bytes manifest = large_manifest();
    switch (which) {
        case 0: return typical_tile;
        case 1: return largest_tile;
        default: return manifest;
    }
}

void BM_Memcpy(benchmark::State& state) {
    const testing::Bytes& bytes = file_for(state.range(0));
    std::vector<std::uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Arg(2)->ArgName("file");

void BM_ServerTileDecode(benchmark::State& state) {
    const testing::Bytes& bytes = file_for(state.range(0));
    for (auto _ : state) {
        auto tile = tile::ServerTile::decode(bytes);
        if (!tile) state.SkipWithError("tile refused");
        benchmark::DoNotOptimize(tile);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ServerTileDecode)->Arg(0)->Arg(1)->ArgName("file");

void BM_ManifestDecode(benchmark::State& state) {
    const testing::Bytes& bytes = file_for(2);
    for (auto _ : state) {
        auto m = manifest::Manifest::decode(bytes);
        if (!m) state.SkipWithError("manifest refused");
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ManifestDecode)->Arg(2)->ArgName("file");

}  // namespace
