// Character levels of detail on the GPU: one baked level (a bare body or a
// dressed one) as vertex and index buffers with its two textures, the index
// picture and the colour rows of its expressions, and the bare levels of
// every body slot of a world.
//
// Like every upload, two halves: `character_lod_data` and
// `world_characters_data` build the bytes on any thread (the streaming
// thread builds a world's, the gear worker's results are turned into them
// on the render thread); `upload_character` and `upload_world_characters`
// make the GPU objects on the device's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/device.hpp"
#include "gpu/prepared.hpp"
#include "qm_render/character/floor.hpp"
#include "qm_render/gear.hpp"

namespace qm_render::scene {
struct Pack;
}

namespace qm_render::gpu {

inline constexpr std::uint64_t kCharacterVertexBytes = 36;

// The bytes of one level ready for the GPU, with its floor mesh.
struct CharacterLodData {
    character::FloorMesh floor_mesh;  // the vertices and the first `floor_indices` indices
    BufferData vertices;              // "character vertices"
    BufferData indices;               // "character indices": u16, one 0 appended to an odd count
    TextureData index_texture;        // "character indices", R8Uint
    TextureData colour_texture;       // "character colours", Rgba8UnormSrgb
    std::uint64_t texel_count = 0;    // side x side
    std::uint64_t mesh_bytes = 0;     // vertex bytes + index bytes
    std::uint64_t texture_bytes = 0;  // colour bytes + index texture bytes
    std::uint32_t index_count = 0;
};

// Indexed (direct false): the index picture side x side and one colour row
// per expression, rest first. Direct: a 1 x 1 index texture holding 0 and
// the whole picture once per expression, stacked, each texel's index
// replaced by that row's colour. A level without colours gets one black
// colour, so its texture is never empty.
CharacterLodData character_lod_data(const gear::BakedLod& level, bool direct);

// The 36-byte vertex of the character pipelines: position, facet normal,
// hull normal, bones, weights, the material byte and three zeros, uv.
std::vector<std::uint8_t> character_vertex_bytes(std::span<const qm_formats::character::CharacterVertex> vertices);

struct CharacterLodGpu {
    character::FloorMesh floor_mesh;
    Buffer vertices;
    Buffer indices;
    Texture index_texture;
    Texture colour_texture;
    TextureView index_view;
    TextureView colour_view;
    BindGroup texture_group;  // "character texture": index view, colour view
    std::uint64_t texel_count = 0;
    std::uint64_t mesh_bytes = 0;
    std::uint64_t texture_bytes = 0;
    std::uint32_t index_count = 0;
};

// Device thread only.
Result<CharacterLodGpu> upload_character(Device& device, WGPUBindGroupLayout texture_layout, CharacterLodData data);
Result<CharacterLodGpu> upload_character(Device& device, WGPUBindGroupLayout texture_layout,
                                         const gear::BakedLod& level, bool direct);

// A world's bare bodies: body slot j shows body j modulo the pack's bodies,
// each level with its face when the face has that level and the level
// indexes with it. A level that cannot be indexed even without its face
// (more than 256 colours; the content is expected never to hold one) leaves
// its slot's remaining levels out, and the draws of that slot are skipped.
struct WorldCharactersData {
    std::vector<std::vector<CharacterLodData>> lods;  // per slot, its levels in order
    std::vector<std::size_t> slot_bodies;             // the pack body of each slot
    std::uint64_t mesh_bytes = 0;
    std::uint64_t texture_bytes = 0;
};
WorldCharactersData world_characters_data(const scene::Pack& pack, std::size_t slots, bool direct);

struct WorldCharacters {
    std::vector<std::vector<CharacterLodGpu>> lods;
    std::vector<std::size_t> slot_bodies;
    std::uint64_t mesh_bytes = 0;
    std::uint64_t texture_bytes = 0;
};
Result<WorldCharacters> upload_world_characters(Device& device, WGPUBindGroupLayout texture_layout,
                                                WorldCharactersData data);

}  // namespace qm_render::gpu
