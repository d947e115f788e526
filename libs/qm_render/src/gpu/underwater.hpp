// The tile under the camera and, when the camera is below its water, the
// tint the post pass gives the picture: the surface above the camera, the
// fog length and the deep and shallow colours of the water's look.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "gpu/sky.hpp"
#include "qm_formats/library.hpp"

namespace qm_render::gpu {

struct CameraTile {
    std::size_t index = 0;  // in load order
    float local_x = 0;      // metres from the tile's corner
    float local_z = 0;
    friend bool operator==(const CameraTile&, const CameraTile&) = default;
};

// The first loaded tile (tile x, tile z) whose 512 m square holds the camera,
// the square's east and south edges belonging to the next tile.
std::optional<CameraTile> camera_tile(std::span<const std::array<std::int32_t, 2>> tiles, double camera_x,
                                      double camera_z);

struct Underwater {
    float surface = 0;     // the water's surface relative to the camera
    float fog_length = 0;  // metres, 4 .. 20
    float under = 0;       // 1 under water
    Rgb deep{};            // linear
    Rgb shallow{};
    friend bool operator==(const Underwater&, const Underwater&) = default;
};

// For a camera `depth` metres below the surface (<= 0: not under water, all
// 0), with the palette's season `season` and the water's look: deep colour
// at the low byte of `look_word`, shallow at its high byte, fog from
// `look_byte`. Without palette pages the camera is not tinted.
Underwater underwater(float depth, float season, std::span<const qm_formats::library::PalettePage> pages,
                      std::uint16_t look_word, std::uint8_t look_byte);

}  // namespace qm_render::gpu
