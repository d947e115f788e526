// Once per frame: what of the loaded world this frame draws and in which
// form. The tiles table, the terrain level of each tile, the visible tiles
// (near, or as their overview), the far forest chunks, and every plant,
// grass tuft and fallen leaf near the camera as a 40-byte instance, grouped
// by the shared mesh it is drawn with, for the main pass and each shadow
// cascade. It also advances the terrain rebuilds and the kicked litter.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "gpu/loaded_world.hpp"
#include "gpu/meshes.hpp"
#include "gpu/parts.hpp"
#include "qm_render/camera/frustum.hpp"
#include "qm_render/gpu/counters.hpp"
#include "qm_render/gpu/draw_inputs.hpp"
#include "qm_render/gpu/uniforms.hpp"
#include "qm_render/settings.hpp"

namespace qm_render::gpu {

// One instanced draw: `instance_count` instances from byte `offset` of the
// frame's instance bytes, `index_count` indices of the key's mesh.
struct Group {
    std::uint64_t offset = 0;
    std::uint32_t index_count = 0;
    std::uint32_t instance_count = 0;
    MeshKey key;
    friend bool operator==(const Group&, const Group&) = default;
};

struct FarChunk {
    std::uint32_t tile = 0;
    std::uint32_t chunk = 0;
    friend bool operator==(const FarChunk&, const FarChunk&) = default;
};

// The world lists of one frame, empty on entry.
struct WorldFrame {
    std::vector<std::uint8_t> instances;
    std::vector<Group> main;
    std::array<std::vector<Group>, kMaxCascades> cascades;
    std::vector<FarChunk> far_chunks;  // tile order, chunk order within a tile
    std::vector<VisibleTile> visible;
};

using InstanceMap = std::map<MeshKey, std::vector<scene::Instance>>;
using LeafAmounts = std::map<std::uint16_t, std::uint8_t>;

// The species' leaf amounts at season `s` (seasons, any real): blended
// between the two seasons either side and rounded.
LeafAmounts leaf_amounts(const litter::SpeciesMap& species, float season);
// The far forest key: the hash of the leaf amounts, with the fixed state
// flag in the top bit.
std::uint32_t far_forest_key(const LeafAmounts& amounts, bool fixed_state);

// m = s mod 4 in [0, 4), rounded half away from zero, AND 3.
std::uint8_t season_index(float season);

// The distance from the origin to a box (camera-relative bounds): the
// length of the per-axis gaps.
double box_distance(double x0, double y0, double z0, double x1, double y1, double z1);

// The coarse ground level of a tile at distance d with the tile detail
// distance D: none within D (or with D = 0), else min(floor(log2(d / D)), 3).
std::optional<std::uint8_t> ground_level(double d, float detail_distance);

// The frame's inputs besides the world.
struct FrameView {
    WorldPoint camera{};
    const settings::Settings* settings = nullptr;
    settings::Limits limits;
    const camera::Frustum* frustum = nullptr;
    std::span<const float> cascade_edges;
};

// Fills `table` (each tile's origin relative to the camera), `out` and the
// counters, and updates the world's per-tile state. Device thread.
void prepare_world(LoadedWorld& world, Device& device, const FrameView& view, TilesTable& table, WorldFrame& out,
                   Counters& counters);

// The groups of an instance map in key order, their instances appended to
// `bytes`; keys whose index count comes out 0 are left out. With
// `plants_only` only plant keys are taken (the shadow cascades).
void build_groups(const LoadedWorld& world, const InstanceMap& map, const LeafAmounts& amounts, bool plants_only,
                  std::vector<std::uint8_t>& bytes, std::vector<Group>& groups);

}  // namespace qm_render::gpu
