// One instance of a shared mesh (a plant, a grass tuft, a fallen leaf) as the
// foliage and small-mesh pipelines read it from vertex slot 1: 40 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qm_render::scene {

struct Instance {
    std::array<float, 3> position{};  // tile-local metres
    float yaw = 0;                    // radians about the vertical
    float scale = 1;
    std::uint32_t tile = 0;           // slot of the tile in the frame's tiles table
    std::uint32_t texture_base = 0;   // first object texture layer of the mesh's species (0 for leaves)
    float phase = 0;                  // wind phase 0..1
    float tilt = 0;                   // plants: 1 sways, 0 still; small meshes: tumble angle (radians)
    float growth = 1;

    // Appends the ten 32-bit fields in order, each little-endian.
    void write(std::vector<std::uint8_t>& bytes) const;

    friend bool operator==(const Instance&, const Instance&) = default;
};

inline constexpr std::size_t kInstanceBytes = 40;
static_assert(sizeof(Instance) == kInstanceBytes);

}  // namespace qm_render::scene
