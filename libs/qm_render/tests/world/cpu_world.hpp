// A loaded world for tests of the CPU side of the world state (the live
// forest, covers, crown history, leaves, far forest layout): the per-tile
// records of a real upload but no GPU object, so no device is needed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/loaded_world.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::gpu::testing {

// The world of `pack` with every tile's plants, boxes and ranges, the
// species' level copies and litter meshes (without buffers), and empty
// litter.
std::unique_ptr<LoadedWorld> cpu_world(scene::Pack pack);

// A pack of the given tiles and species: flat tiles at `height` with
// default client tiles (no sites, no parts).
scene::Pack flat_pack(std::vector<std::pair<std::int32_t, std::int32_t>> keys, float height = 10.0f);

}  // namespace qm_render::gpu::testing
