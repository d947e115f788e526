// Manifests and envelope files built with the writers.
#include "registry.hpp"
#include "qm_formats/testing/manifest.hpp"

namespace {

using namespace qm_formats;
using testing::listed_chunk;

const qm_fuzz::Register kManifest{"manifest", [] {
    manifest::Manifest tiles;
    tiles.stamp.bytes.fill(7);
    tiles.chunks = {listed_chunk("tile_0_0.bin"), listed_chunk("tile_-3_12.bin"), listed_chunk("sounds.bin"),
                    listed_chunk("a/b/c.bin"), listed_chunk("envelope.bin")};
    manifest::Manifest bad = tiles;
    bad.chunks.push_back(listed_chunk("a/../b"));
    bad.chunks.push_back(listed_chunk("tile_03_1.bin"));
    return qm_fuzz::Seeds{
        testing::manifest_bytes({}),
        testing::manifest_bytes(tiles),
        testing::manifest_bytes(bad),
        testing::envelope_bytes({-4, -2, 16, 20}),
        testing::envelope_bytes({0, 0, 257, 1}),
    };
}};

}  // namespace
