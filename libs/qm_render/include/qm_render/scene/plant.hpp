// One plant to draw: made from a tile's plant data or by the live forest,
// drawn as an instance of its species' shared mesh.
#pragma once

#include <cstdint>

namespace qm_render::scene {

struct Plant {
    float x = 0;  // tile-local metres, x and z 0..512
    float y = 0;
    float z = 0;
    float yaw = 0;  // radians
    float scale = 1;
    std::uint32_t hash = 0;  // its low 16 bits give the wind phase
    std::uint16_t species = 0;  // species slot
    std::uint8_t variant = 0;
    std::uint8_t stage = 0;  // model stage 0..7

    // All nine fields equal, floats compared exactly.
    friend bool operator==(const Plant&, const Plant&) = default;
};

}  // namespace qm_render::scene
