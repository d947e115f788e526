/*
 * Packs baked character levels into bytes and turns those bytes into GPU buffers, textures and a
 * bind group. The data functions touch no device; their results go by value to the upload
 * functions, which move out what they keep. A world's levels are baked with their faces, packed,
 * and later uploaded in the same order, so slot and level numbers agree in both halves. The first
 * failed upload ends the call with its error.
 */
#include "gpu/character_upload.hpp"

#include <algorithm>

#include "gpu/binding.hpp"
#include "gpu/layouts.hpp"
#include "gpu/meshes.hpp"
#include "qm_render/scene/pack.hpp"
#include "scene/bytes_out.hpp"

namespace qm_render::gpu {
namespace {

void append_colour(std::vector<std::uint8_t>& out, std::uint32_t colour) {
    scene::BytesOut(out).u32(colour);
}

// `bytes_per_texel` has to agree with `format`: 1 for R8Uint, 4 for RGBA8UnormSrgb.
TextureData texture_data(const char* label, std::uint32_t width, std::uint32_t height, WGPUTextureFormat format,
                         std::uint32_t bytes_per_texel, std::vector<std::uint8_t> texels) {
    TextureData t;
    t.desc.label = label;
    t.desc.width = width;
    t.desc.height = height;
    t.desc.format = format;
    t.desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
    t.bytes_per_texel = bytes_per_texel;
    t.texels = std::move(texels);
    return t;
}

}  // namespace

// The write order is the vertex layout: position at byte 0, normal 12, hull normal 16, bones 20,
// weights 24, material 28, uv 32, ending at 36. A change here must go together with
// `kCharacterVertexBytes` and the pipelines' vertex attributes.
std::vector<std::uint8_t> character_vertex_bytes(std::span<const qm_formats::character::CharacterVertex> vertices) {
    std::vector<std::uint8_t> out;
    out.reserve(vertices.size() * kCharacterVertexBytes);
    scene::BytesOut w(out);
    for (const qm_formats::character::CharacterVertex& v : vertices) {
        for (float p : v.position) w.f32(p);
        // The cast keeps the bit pattern, so -1 is written as 255 and can be read back as a signed
        // byte.
        const auto byte = [](std::int8_t b) { return static_cast<std::uint8_t>(b); };
        w.bytes(byte(v.normal[0]), byte(v.normal[1]), byte(v.normal[2]), byte(v.normal[3]));
        w.bytes(byte(v.hull_normal[0]), byte(v.hull_normal[1]), byte(v.hull_normal[2]), byte(v.hull_normal[3]));
        w.bytes(v.bones[0], v.bones[1], v.bones[2], v.bones[3]);
        w.bytes(v.weights[0], v.weights[1], v.weights[2], v.weights[3]);
        w.bytes(v.material, 0, 0, 0);
        w.u16(v.uv[0]);
        w.u16(v.uv[1]);
    }
    return out;
}

CharacterLodData character_lod_data(const gear::BakedLod& level, bool direct) {
    CharacterLodData d;
    const gear::IndexedAtlas& atlas = level.atlas;
    // Rows of colours: rest, then each expression; never empty.
    std::vector<const std::vector<std::uint32_t>*> rows = {&atlas.colours};
    for (const auto& expression : atlas.expressions) rows.push_back(&expression);
    const std::vector<std::uint32_t> black = {0};
    const bool no_colours = atlas.colours.empty();
    // An empty rest row would make a texture of width 0. Each row, expressions included, is
    // pointed at the single colour instead, so the width becomes 1 and the height stays.
    if (no_colours) {
        for (auto& row : rows) row = &black;
    }
    // An index past the end of a row, as in an expression row shorter than the rest row, reads as
    // 0.
    const auto colour_at = [&](const std::vector<std::uint32_t>& row, std::uint8_t index) {
        return index < row.size() ? row[index] : 0u;
    };

    std::vector<std::uint8_t> colours;
    const auto height = static_cast<std::uint32_t>(rows.size());
    if (direct) {
        // With side 256 and two expressions there are 3 rows, so the texture is 256 x 768 and
        // takes 786432 bytes. Texels missing at the end of the atlas count as index 0.
        const std::uint32_t side = level.side;
        colours.reserve(std::size_t{side} * side * height * 4);
        for (const auto* row : rows) {
            for (std::size_t t = 0; t < std::size_t{side} * side; ++t) {
                append_colour(colours, colour_at(*row, t < atlas.texels.size() ? atlas.texels[t] : 0));
            }
        }
        // Both modes fill the same two bindings, so an index texture must exist even when the
        // colours are already resolved.
        d.index_texture = texture_data("character indices", 1, 1, WGPUTextureFormat_R8Uint, 1, {0});
        d.colour_texture = texture_data("character colours", side, side * height, WGPUTextureFormat_RGBA8UnormSrgb, 4,
                                        std::move(colours));
    } else {
        // The rest row sets the width: shorter expression rows are filled up with 0 and longer
        // ones are cut. The byte cast in the loop needs a width of at most 256, because column 256
        // would wrap to colour 0.
        const auto width = static_cast<std::uint32_t>(rows.front()->size());
        colours.reserve(std::size_t{width} * height * 4);
        for (const auto* row : rows) {
            for (std::uint32_t c = 0; c < width; ++c) append_colour(colours, colour_at(*row, static_cast<std::uint8_t>(c)));
        }
        d.index_texture = texture_data("character indices", level.side, level.side, WGPUTextureFormat_R8Uint, 1,
                                       atlas.texels);
        d.colour_texture = texture_data("character colours", width, height, WGPUTextureFormat_RGBA8UnormSrgb, 4,
                                        std::move(colours));
    }

    // `first` must not be asked for more than the span holds, so the count is clamped.
    const std::size_t floor = std::min(level.floor_indices, level.indices.size());
    d.floor_mesh = character::FloorMesh::build(level.vertices, std::span(level.indices).first(floor));
    d.vertices = {"character vertices", WGPUBufferUsage_Vertex, character_vertex_bytes(level.vertices)};
    d.indices = {"character indices", WGPUBufferUsage_Index, index_bytes(level.indices)};
    d.texel_count = std::uint64_t{level.side} * level.side;
    d.mesh_bytes = d.vertices.bytes.size() + d.indices.bytes.size();
    d.texture_bytes = d.colour_texture.texels.size() + d.index_texture.texels.size();
    // Taken from the indices and not from the buffer size, which may include the padding 0: 5
    // indices fill 12 bytes, yet only 5 are drawn.
    d.index_count = static_cast<std::uint32_t>(level.indices.size());
    return d;
}

Result<CharacterLodGpu> upload_character(Device& device, WGPUBindGroupLayout texture_layout, CharacterLodData data) {
    CharacterLodGpu out;
    auto index_texture = upload(device, data.index_texture);
    if (!index_texture) return std::unexpected(index_texture.error());
    auto colour_texture = upload(device, data.colour_texture);
    if (!colour_texture) return std::unexpected(colour_texture.error());
    auto index_view = device.create_view(*index_texture);
    if (!index_view) return std::unexpected(index_view.error());
    auto colour_view = device.create_view(*colour_texture);
    if (!colour_view) return std::unexpected(colour_view.error());
    // A level without triangles has nothing to bind; it keeps no buffers and
    // draws nothing.
    if (data.index_count > 0) {
        auto vertices = upload(device, data.vertices);
        if (!vertices) return std::unexpected(vertices.error());
        auto indices = upload(device, data.indices);
        if (!indices) return std::unexpected(indices.error());
        out.vertices = std::move(*vertices);
        out.indices = std::move(*indices);
    }
    // `texture_layout` has to declare the index view at binding 0 and the colour view at 1. The
    // raw handles are read here, before the views move into `out`.
    const std::array entries{view_binding(0, index_view->get()), view_binding(1, colour_view->get())};
    auto group = make_bind_group(device, "character texture", texture_layout, entries);
    if (!group) return std::unexpected(group.error());

    out.floor_mesh = std::move(data.floor_mesh);
    out.index_texture = std::move(*index_texture);
    out.colour_texture = std::move(*colour_texture);
    out.index_view = std::move(*index_view);
    out.colour_view = std::move(*colour_view);
    out.texture_group = std::move(*group);
    out.texel_count = data.texel_count;
    out.mesh_bytes = data.mesh_bytes;
    out.texture_bytes = data.texture_bytes;
    out.index_count = data.index_count;
    return out;
}

Result<CharacterLodGpu> upload_character(Device& device, WGPUBindGroupLayout texture_layout,
                                         const gear::BakedLod& level, bool direct) {
    return upload_character(device, texture_layout, character_lod_data(level, direct));
}

WorldCharactersData world_characters_data(const scene::Pack& pack, std::size_t slots, bool direct) {
    WorldCharactersData out;
    if (pack.bodies.empty() || slots == 0) return out;
    for (std::size_t j = 0; j < slots; ++j) {
        // Slots wrap around the bodies: with 3 bodies, slots 0 to 4 show 0, 1, 2, 0, 1. A repeated
        // body is packed again for its slot, so the byte totals count it each time.
        const std::size_t b = j % pack.bodies.size();
        out.slot_bodies.push_back(b);
        const auto faces = pack.faces.find(b);
        const qm_formats::character::FaceFile* face = faces != pack.faces.end() ? faces->second.get() : nullptr;
        std::vector<CharacterLodData>& levels = out.lods.emplace_back();
        const std::vector<qm_formats::character::CharacterLod>& body_levels = pack.bodies[b].levels;
        for (std::size_t k = 0; k < body_levels.size(); ++k) {
            const qm_formats::character::FaceLevel* face_level =
                face != nullptr && face->levels.size() > k ? &face->levels[k] : nullptr;
            auto baked = gear::BakedLod::bare_with_face(body_levels[k], face_level);
            if (!baked && face_level != nullptr) baked = gear::BakedLod::bare_with_face(body_levels[k], nullptr);
            // Stopping instead of skipping keeps position k in `levels` equal to body level k,
            // which `plan_characters` relies on.
            if (!baked) break;
            CharacterLodData& level = levels.emplace_back(character_lod_data(*baked, direct));
            out.mesh_bytes += level.mesh_bytes;
            out.texture_bytes += level.texture_bytes;
        }
    }
    return out;
}

Result<WorldCharacters> upload_world_characters(Device& device, WGPUBindGroupLayout texture_layout,
                                                WorldCharactersData data) {
    WorldCharacters out;
    out.slot_bodies = std::move(data.slot_bodies);
    out.mesh_bytes = data.mesh_bytes;
    out.texture_bytes = data.texture_bytes;
    for (std::vector<CharacterLodData>& slot : data.lods) {
        // A slot without levels still gets its empty entry, so `lods` stays in step with
        // `slot_bodies`.
        std::vector<CharacterLodGpu>& levels = out.lods.emplace_back();
        for (CharacterLodData& level : slot) {
            auto uploaded = upload_character(device, texture_layout, std::move(level));
            if (!uploaded) return std::unexpected(uploaded.error());
            levels.push_back(std::move(*uploaded));
        }
    }
    return out;
}

}  // namespace qm_render::gpu
