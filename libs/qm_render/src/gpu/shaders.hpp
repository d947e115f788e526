// The world renderer's five shader modules, assembled from the WGSL sources
// stored in the program.
//
// The prelude is a template with insertion points ("//!insert <name>" on a
// line of its own) for the spherical view and the shared Loom and cloud
// functions; the terrain, foliage, world and character modules are the
// filled prelude followed by their own code. The post module is its own
// template, filled with the same Loom and cloud text and the planet zoom.
// Both features are always compiled in and switched off at run time (a
// planet radius of 0, an orbit share of 0).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "gpu/device.hpp"

namespace qm_render::gpu {

enum class WorldModule : std::uint8_t { terrain, foliage, world, post, character };
inline constexpr std::array kWorldModules{WorldModule::terrain, WorldModule::foliage, WorldModule::world,
                                          WorldModule::post, WorldModule::character};

// The module's label: "terrain", "foliage", "world", "post", "character".
const char* module_label(WorldModule module);

// The prelude with its insertion points filled.
std::string filled_prelude();
// The whole WGSL text of one module.
std::string module_source(WorldModule module);

// Fills every "//!insert <name>" line of `text` with `insert(name)`.
// An unknown name is a programming error in the stored sources.
std::string fill_template(std::string_view text, std::string_view (*insert)(std::string_view name));

struct ShaderModules {
    gpu::ShaderModule terrain;
    gpu::ShaderModule foliage;
    gpu::ShaderModule world;
    gpu::ShaderModule post;
    gpu::ShaderModule character;
};

Result<ShaderModules> create_shader_modules(Device& device);

}  // namespace qm_render::gpu
