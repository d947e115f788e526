// The per-frame values of the frame uniform that follow from the render
// settings and the camera alone (wind and its gust, the season blend, the
// cascade splits, the drifting cloud pattern, the night look), and the
// growth rule of the long-lived per-frame buffers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "gpu/device.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu {

// The product of two slow waves, each squared: 0 .. 1. Evaluated with a
// fixed polynomial so that every machine sways the same.
float gust(float seconds);

// (cos d x s, sin d x s, t, gust) for wind direction d (radians), strength s
// and animation seconds t.
Vec4 wind_values(float direction, float strength, float seconds);

// Season a, season b = (a + 1) mod 4, the blend toward b and the winter
// weight, for a season value in seasons (any real: it wraps every 4).
Vec4 season_values(float season);

// Far edges of the cascades in use (the third 0 on a two-cascade tier) and
// their count.
Vec4 split_values(std::span<const float> far_edges);

// The cloud pattern's offset at the camera's world x and z, drifting with
// the wind (12 m per second per unit of strength) and repeating every 8192 m:
// both in [0, 8192).
std::array<float, 2> cloud_offsets(double x, double z, float seconds, float wind_x, float wind_z);

// The night-look amount: the fixed one when given, else from the sunlight;
// 0 .. 1 either way.
float night_look(std::optional<float> fixed, float sunlight);

// The smallest power of two not below `needed` when it outgrows `current`,
// else `current`: growing buffers never shrink.
std::uint64_t grown_size(std::uint64_t current, std::uint64_t needed);

// Grows `buffer` for `bytes` (a new buffer of the same label and usage) and
// writes them at offset 0, zero-padded to whole 4-byte words as the queue
// takes them; nothing when `bytes` is empty. True when the
// buffer was replaced (a bind group on it must be made again).
Result<bool> write_growing(Device& device, Buffer& buffer, const std::string& label, std::span<const std::uint8_t> bytes);

}  // namespace qm_render::gpu
