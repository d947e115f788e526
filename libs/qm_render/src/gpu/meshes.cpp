/*
 * Uploads meshes as pairs of vertex and index buffers. All uploads go through buffer_with, which
 * pads the bytes, while the mesh keeps the unpadded index count so that padding is never drawn.
 * Grass tufts and fallen leaves share small_mesh and its 16-byte vertex; foliage levels take their
 * vertex bytes from a function the caller passes in. Each builder returns the first device error
 * it meets and drops what it had built until then.
 */
#include "gpu/meshes.hpp"

#include <cstring>

#include "le_bytes.hpp"

namespace qm_render::gpu {
namespace {

// A buffer of `bytes`, its size rounded up to whole words with a zero tail.
Result<Buffer> buffer_with(Device& device, const std::string& label, WGPUFlags usage, std::span<const std::uint8_t> bytes) {
    // 6 bytes round up to 8; empty input rounds to 0 and is raised to one word on creation.
    const std::uint64_t size = (bytes.size() + 3) / 4 * 4;
    auto buffer = device.create_buffer(label, usage | WGPUBufferUsage_CopyDst, std::max<std::uint64_t>(size, 4));
    if (!buffer) return std::unexpected(buffer.error());
    std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
    // The copy grows to the buffer's own size, so the write covers the whole buffer and its tail
    // is zero.
    padded.resize(buffer->size, 0);
    device.write_buffer(*buffer, 0, padded.data(), padded.size());
    return buffer;
}

}  // namespace

Result<std::optional<GpuMesh>> init_buffer(Device& device, const std::string& label,
                                           std::span<const std::uint8_t> vertex_bytes,
                                           std::span<const std::uint32_t> indices) {
    // No indices means nothing to draw: the result is a success holding no mesh, so callers must
    // check both the Result and the optional.
    if (indices.empty()) return std::optional<GpuMesh>{};
    auto vertices = buffer_with(device, label, WGPUBufferUsage_Vertex, vertex_bytes);
    if (!vertices) return std::unexpected(vertices.error());
    std::vector<std::uint8_t> index_data(indices.size() * 4);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Stored low byte first, independent of the host's byte order.
        for (int b = 0; b < 4; ++b) index_data[4 * i + b] = static_cast<std::uint8_t>(indices[i] >> (8 * b));
    }
    auto index_buffer = buffer_with(device, label, WGPUBufferUsage_Index, index_data);
    if (!index_buffer) return std::unexpected(index_buffer.error());
    return std::optional<GpuMesh>{GpuMesh{std::move(*vertices), std::move(*index_buffer),
                                          static_cast<std::uint32_t>(indices.size())}};
}

std::vector<std::uint8_t> index_bytes(std::span<const std::uint16_t> indices) {
    std::vector<std::uint8_t> out;
    // The 2 spare bytes leave room for the padding index without a second allocation.
    out.reserve(indices.size() * 2 + 2);
    for (std::uint16_t index : indices) {
        out.push_back(static_cast<std::uint8_t>(index));
        out.push_back(static_cast<std::uint8_t>(index >> 8));
    }
    // Three indices make 6 bytes, and one more zero index brings them to 8.
    if (indices.size() % 2 != 0) out.insert(out.end(), {0, 0});
    return out;
}

std::vector<std::uint8_t> small_mesh_vertices(std::span<const std::array<float, 3>> positions,
                                              std::span<const std::uint8_t> palette_indices,
                                              std::span<const std::uint8_t> bends) {
    constexpr std::uint8_t kPlantsPage = 1;
    std::vector<std::uint8_t> out;
    out.reserve(positions.size() * 16);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Three floats take 12 bytes and the four single bytes below complete the 16, so any field
        // added or moved here changes the layout the vertex is read with.
        for (float p : positions[i]) put_f32(out, p);
        // Palette indices, like bends, may run short of the positions; the missing ones become 0
        // instead of being read past the end.
        out.push_back(i < palette_indices.size() ? palette_indices[i] : 0);
        out.push_back(i < bends.size() ? bends[i] : 0);
        out.push_back(kPlantsPage);
        out.push_back(0);
    }
    return out;
}

Result<GpuMesh> small_mesh(Device& device, std::span<const std::array<float, 3>> positions,
                           std::span<const std::uint8_t> palette_indices, std::span<const std::uint8_t> bends,
                           std::span<const std::uint16_t> indices) {
    auto vertices = buffer_with(device, "small mesh", WGPUBufferUsage_Vertex,
                                small_mesh_vertices(positions, palette_indices, bends));
    if (!vertices) return std::unexpected(vertices.error());
    auto index_buffer = buffer_with(device, "small mesh", WGPUBufferUsage_Index, index_bytes(indices));
    if (!index_buffer) return std::unexpected(index_buffer.error());
    // Counts the caller's indices, not the padded ones: 3 indices are drawn as 3 although the
    // buffer holds 4.
    return GpuMesh{std::move(*vertices), std::move(*index_buffer), static_cast<std::uint32_t>(indices.size())};
}

std::vector<std::uint16_t> tuft_indices(std::size_t vertex_count) {
    std::vector<std::uint16_t> out(vertex_count);
    // Indices are 16-bit, so a tuft may have at most 65,536 vertices for each to keep its own
    // number.
    for (std::size_t i = 0; i < vertex_count; ++i) out[i] = static_cast<std::uint16_t>(i);
    return out;
}

Result<std::vector<GpuMesh>> grass_meshes(Device& device, std::span<const qm_formats::library::Tuft> tufts) {
    std::vector<GpuMesh> out;
    for (const auto& tuft : tufts) {
        // The tuft's first list serves as palette indices and its second as bends. One mesh is
        // appended per tuft, so a mesh's position in the result is the tuft's position in the
        // input.
        auto mesh = small_mesh(device, tuft.points, tuft.first, tuft.second, tuft_indices(tuft.points.size()));
        if (!mesh) return std::unexpected(mesh.error());
        out.push_back(std::move(*mesh));
    }
    return out;
}

Result<SpeciesGpu> species_meshes(Device& device, const qm_formats::foliage::FoliageSpecies& species,
                                  std::uint32_t first_texture_layer, FoliageVertexBytes foliage_vertices) {
    SpeciesGpu out;
    out.first_texture_layer = first_texture_layer;
    // The stage number is also the slot in the fixed array of 8, so a species may not have more
    // stages than that. A stage without variants leaves its slot empty and the later ones do not
    // move up.
    for (std::size_t stage = 0; stage < species.stages.size(); ++stage) {
        for (const auto& variant : species.stages[stage]) {
            std::vector<LodGpu> levels;
            for (const auto& lod : variant) {
                auto vertices = buffer_with(device, "foliage", WGPUBufferUsage_Vertex, foliage_vertices(lod));
                if (!vertices) return std::unexpected(vertices.error());
                auto indices = buffer_with(device, "foliage", WGPUBufferUsage_Index, index_bytes(lod.indices));
                if (!indices) return std::unexpected(indices.error());
                // Filled by position, so this list must follow the field order of LodGpu:
                // clump_ends becomes leaf_index_counts and wood_count becomes base_index_count.
                // The vertices and indices are copied for the CPU side, while the buffers are
                // moved in.
                levels.push_back({lod.vertices, lod.indices, lod.clump_ends, lod.wood_count, std::move(*vertices),
                                  std::move(*indices)});
            }
            out.stages[stage].push_back(std::move(levels));
        }
    }
    for (const auto& leaf : species.litter_meshes) {
        // Leaves pass no bends, so each of their vertices gets bend 0.
        auto mesh = small_mesh(device, leaf.positions, leaf.colours, {}, leaf.indices);
        if (!mesh) return std::unexpected(mesh.error());
        out.leaves.push_back(std::move(*mesh));
    }
    return out;
}

// Only a plant looks at its cover flag. Whatever is neither plant nor grass yields 3, so a new
// alternative in MeshKey would be drawn as a leaf until it gets its own case here.
std::uint32_t kind_code(const MeshKey& key) {
    if (const auto* plant = std::get_if<PlantMesh>(&key)) return plant->cover ? 1 : 0;
    return std::holds_alternative<GrassMesh>(key) ? 2 : 3;
}

}  // namespace qm_render::gpu
