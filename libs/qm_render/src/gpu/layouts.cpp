/*
 * Builds the GPU-side descriptions that shaders, buffers and pipelines have to agree on. Bind
 * group layouts come first, and pipeline layouts are then assembled from their handles, with the
 * position in the list becoming the group number in the shader. Vertex layouts are constant tables
 * looked up by kind and need no device. Creation stops at the first failure and returns its error,
 * so a caller gets a complete set or none.
 */
#include "gpu/layouts.hpp"

#include <string>
#include <tuple>

#include "gpu/binding.hpp"
#include "qm_render/gpu/uniforms.hpp"
#include "qm_render/scene/instance.hpp"

namespace qm_render::gpu {
namespace {

constexpr WGPUFlags kV = WGPUShaderStage_Vertex;
constexpr WGPUFlags kF = WGPUShaderStage_Fragment;
constexpr WGPUFlags kVF = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;

// The descriptor borrows the label and the entries, so both must outlive the create call.
Result<BindGroupLayout> make_layout(Device& device, const char* label, std::span<const WGPUBindGroupLayoutEntry> entries) {
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.label = view(label);
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    return device.create_bind_group_layout(descriptor);
}

// Takes the location first for readable tables, while the WebGPU struct wants format, offset and
// then location.
constexpr WGPUVertexAttribute attribute(std::uint32_t location, WGPUVertexFormat format, std::uint64_t offset) {
    return {nullptr, format, offset, location};
}

// Offsets are bytes from the start of a vertex. The last attribute starts at 24 and takes 4 bytes,
// which gives the stride of 28 in vertex_layout; adding or widening an attribute means changing
// that stride too.
constexpr std::array kTerrain{
    attribute(0, WGPUVertexFormat_Float32x3, 0), attribute(1, WGPUVertexFormat_Snorm8x4, 12),
    attribute(2, WGPUVertexFormat_Uint8x4, 16), attribute(3, WGPUVertexFormat_Unorm8x4, 20),
    attribute(4, WGPUVertexFormat_Unorm8x4, 24)};
// The attributes end at byte 28 but the stride is 32, so the last four bytes of a vertex reach no
// shader input.
constexpr std::array kFoliage{
    attribute(0, WGPUVertexFormat_Float32x3, 0), attribute(1, WGPUVertexFormat_Snorm8x4, 12),
    attribute(2, WGPUVertexFormat_Float32x2, 16), attribute(3, WGPUVertexFormat_Uint8x4, 24)};
// Locations start at 5 because a pipeline's vertex buffers share one set of location numbers, and
// the mesh bound beside the instances takes the low ones. kParts and kCharacter use location 5
// themselves, so neither can be paired with this table.
constexpr std::array kInstances{
    attribute(5, WGPUVertexFormat_Float32x3, 0), attribute(6, WGPUVertexFormat_Float32, 12),
    attribute(7, WGPUVertexFormat_Float32, 16),  attribute(8, WGPUVertexFormat_Uint32, 20),
    attribute(9, WGPUVertexFormat_Uint32, 24),   attribute(10, WGPUVertexFormat_Float32, 28),
    attribute(11, WGPUVertexFormat_Float32, 32), attribute(12, WGPUVertexFormat_Float32, 36)};
constexpr std::array kSmallMesh{attribute(0, WGPUVertexFormat_Float32x3, 0), attribute(1, WGPUVertexFormat_Uint8x4, 12)};
constexpr std::array kFarForest{attribute(0, WGPUVertexFormat_Float32x3, 0), attribute(1, WGPUVertexFormat_Snorm8x4, 12),
                                attribute(2, WGPUVertexFormat_Uint8x4, 16)};
// The last two attributes are integers and reach the shader unconverted, unlike the Unorm and
// Snorm ones, which arrive as floats.
constexpr std::array kParts{
    attribute(0, WGPUVertexFormat_Float32x3, 0), attribute(1, WGPUVertexFormat_Snorm8x4, 12),
    attribute(2, WGPUVertexFormat_Float32x2, 16), attribute(3, WGPUVertexFormat_Unorm8x4, 24),
    attribute(4, WGPUVertexFormat_Uint32, 28),    attribute(5, WGPUVertexFormat_Uint32, 32)};
constexpr std::array kWater{attribute(0, WGPUVertexFormat_Float32x3, 0), attribute(1, WGPUVertexFormat_Uint8x4, 12),
                            attribute(2, WGPUVertexFormat_Float32x2, 16), attribute(3, WGPUVertexFormat_Float32, 24)};
// Matches what the ground and solid builders write: three position floats, then four colour
// floats, 28 bytes in all.
constexpr std::array kColour{attribute(0, WGPUVertexFormat_Float32x3, 0), attribute(1, WGPUVertexFormat_Float32x4, 12)};
constexpr std::array kOverview{attribute(0, WGPUVertexFormat_Float32x3, 0), attribute(1, WGPUVertexFormat_Unorm8x4, 12),
                               attribute(2, WGPUVertexFormat_Unorm8x4, 16), attribute(3, WGPUVertexFormat_Unorm8x4, 20)};
// Unorm16x2 packs two values into the last 4 bytes, from 32 to 36, each arriving as a float from 0
// to 1.
constexpr std::array kCharacter{
    attribute(0, WGPUVertexFormat_Float32x3, 0), attribute(1, WGPUVertexFormat_Snorm8x4, 12),
    attribute(2, WGPUVertexFormat_Snorm8x4, 16), attribute(3, WGPUVertexFormat_Uint8x4, 20),
    attribute(4, WGPUVertexFormat_Unorm8x4, 24), attribute(5, WGPUVertexFormat_Uint8x4, 28),
    attribute(6, WGPUVertexFormat_Unorm16x2, 32)};

}  // namespace

Result<BindGroupLayouts> create_bind_group_layouts(Device& device) {
    // The object texture sizes here, and the lights and the light grid of
    // the main pass and the post pass, are uniforms, not read-only storage: on
    // llvmpipe every storage read in a fragment shader is a loop over the
    // pixels of its block, lane by lane, where a uniform read is one load
    // (the same index for all) or a gather.
    const std::array frame{
        buffer_entry(0, kVF, WGPUBufferBindingType_Uniform),
        // The vertex stages read the palette colours a whole triangle shares
        // (a flat palette index, the frame's grass tint) once a vertex.
        texture_entry(1, kVF, WGPUTextureSampleType_UnfilterableFloat),
        texture_entry(2, kF, WGPUTextureSampleType_Uint, WGPUTextureViewDimension_2DArray),
        texture_entry(3, kF, WGPUTextureSampleType_Uint, WGPUTextureViewDimension_2DArray),
        buffer_entry(4, kF, WGPUBufferBindingType_Uniform),
        texture_entry(5, kF, WGPUTextureSampleType_Uint, WGPUTextureViewDimension_2DArray)};
    // Visible to the vertex stage alone, so a fragment shader used with the shadow layout cannot
    // read this uniform.
    const std::array shadow_cascade{buffer_entry(0, kV, WGPUBufferBindingType_Uniform, true)};
    // Numbering starts at 1; WebGPU allows gaps, but bind groups and shaders must use these same
    // numbers. The depth array and the comparison sampler belong together: the shader gets the
    // result of a depth test, not the depth itself.
    const std::array main_pass{
        texture_entry(1, kF, WGPUTextureSampleType_Depth, WGPUTextureViewDimension_2DArray),
        sampler_entry(2, kF, WGPUSamplerBindingType_Comparison),
        buffer_entry(3, kF, WGPUBufferBindingType_Uniform),
        buffer_entry(4, kF, WGPUBufferBindingType_Uniform)};
    // Compatibility mode reads a multisampled depth texture only as
    // texture_multisampled_2d<f32> through an unfilterable-float entry.
    const std::array post{
        buffer_entry(0, kF, WGPUBufferBindingType_Uniform),
        texture_entry(1, kF, WGPUTextureSampleType_UnfilterableFloat),
        multisampled_depth_entry(2, kF),
        buffer_entry(3, kF, WGPUBufferBindingType_Uniform),
        buffer_entry(4, kF, WGPUBufferBindingType_Uniform)};
    // Storage is acceptable here because the vertex stage reads it; the cost described above is
    // that of fragment shaders.
    const std::array character_bones{buffer_entry(0, kV, WGPUBufferBindingType_ReadOnlyStorage)};
    // Neither texture can go through a filtering sampler: integer and unfilterable-float textures
    // are read texel by texel, so any smoothing is up to the shader.
    const std::array character_texture{texture_entry(0, kF, WGPUTextureSampleType_Uint),
                                       texture_entry(1, kF, WGPUTextureSampleType_UnfilterableFloat)};
    const std::array palette_blend{buffer_entry(0, kF, WGPUBufferBindingType_Uniform),
                                   texture_entry(1, kF, WGPUTextureSampleType_UnfilterableFloat)};

    BindGroupLayouts layouts;
    // Pairs the member to fill with its label and entries, so one loop creates them all. The spans
    // point into the local arrays above and must not leave this function. A new layout needs a row
    // here and a larger count.
    const std::array<std::tuple<BindGroupLayout BindGroupLayouts::*, const char*, std::span<const WGPUBindGroupLayoutEntry>>, 7>
        table{{{&BindGroupLayouts::frame, "frame", frame},
               {&BindGroupLayouts::shadow_cascade, "shadow cascade", shadow_cascade},
               {&BindGroupLayouts::main_pass, "main pass", main_pass},
               {&BindGroupLayouts::post, "post", post},
               {&BindGroupLayouts::character_bones, "character bones", character_bones},
               {&BindGroupLayouts::character_texture, "character texture", character_texture},
               {&BindGroupLayouts::palette_blend, "palette blend", palette_blend}}};
    for (const auto& [slot, label, entries] : table) {
        auto made = make_layout(device, label, entries);
        // Leaving here destroys the layouts already stored in the local struct, so a half-filled
        // set never gets out.
        if (!made) return std::unexpected(made.error());
        layouts.*slot = std::move(*made);
    }
    return layouts;
}

// The label is taken by value, so the view in the descriptor points at a string that lives until
// the call returns.
Result<PipelineLayout> create_pipeline_layout(Device& device, std::string label,
                                              std::span<const WGPUBindGroupLayout> groups) {
    WGPUPipelineLayoutDescriptor descriptor{};
    descriptor.label = view(label);
    descriptor.bindGroupLayoutCount = groups.size();
    descriptor.bindGroupLayouts = groups.data();
    return device.create_pipeline_layout(descriptor);
}

// Main and shadow both put the frame layout at group 0, so one frame bind group serves both. The
// two character layouts take part in none of these four pipeline layouts.
Result<PipelineLayouts> create_pipeline_layouts(Device& device, const BindGroupLayouts& layouts) {
    PipelineLayouts result;
    // These are borrowed handles; the layouts object keeps ownership and must be alive during the
    // create calls.
    const std::array main{layouts.frame.get(), layouts.main_pass.get()};
    auto made = create_pipeline_layout(device, "main", main);
    if (!made) return std::unexpected(made.error());
    result.main = std::move(*made);
    const std::array shadow{layouts.frame.get(), layouts.shadow_cascade.get()};
    // Reuses the result whose value was just moved out; the assignment replaces it completely
    // before it is read again.
    made = create_pipeline_layout(device, "shadow", shadow);
    if (!made) return std::unexpected(made.error());
    result.shadow = std::move(*made);
    const std::array post{layouts.post.get()};
    made = create_pipeline_layout(device, "post", post);
    if (!made) return std::unexpected(made.error());
    result.post = std::move(*made);
    const std::array blend{layouts.palette_blend.get()};
    made = create_pipeline_layout(device, "palette blend", blend);
    if (!made) return std::unexpected(made.error());
    result.palette_blend = std::move(*made);
    return result;
}

// The rows are found by the enum's number, so they must stay in the order of VertexKind: water is
// 6 and picks the seventh row, with stride 28 and kWater. Inserting a kind in the middle of one
// list but not the other would silently give later kinds the wrong layout. There is no range
// check, so the kind must be a declared one. The returned reference stays valid because the table
// is static.
const VertexLayout& vertex_layout(VertexKind kind) {
    static const std::array<VertexLayout, 10> layouts{{
        {28, WGPUVertexStepMode_Vertex, kTerrain},
        {32, WGPUVertexStepMode_Vertex, kFoliage},
        {scene::kInstanceBytes, WGPUVertexStepMode_Instance, kInstances},
        {16, WGPUVertexStepMode_Vertex, kSmallMesh},
        {20, WGPUVertexStepMode_Vertex, kFarForest},
        {36, WGPUVertexStepMode_Vertex, kParts},
        {28, WGPUVertexStepMode_Vertex, kWater},
        {28, WGPUVertexStepMode_Vertex, kColour},
        {24, WGPUVertexStepMode_Vertex, kOverview},
        {36, WGPUVertexStepMode_Vertex, kCharacter},
    }};
    return layouts[static_cast<std::size_t>(kind)];
}

// The entries must cover exactly the bindings of the layout, with matching numbers and resource
// types; for the main pass these are 1 to 4.
Result<BindGroup> make_bind_group(Device& device, const char* label, WGPUBindGroupLayout layout,
                                  std::span<const WGPUBindGroupEntry> entries) {
    WGPUBindGroupDescriptor descriptor{};
    descriptor.label = view(label);
    descriptor.layout = layout;
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    return device.create_bind_group(descriptor);
}

// Fits the comparison entry of the main pass, which accepts only samplers that have a compare
// function set.
Result<Sampler> create_shadow_sampler(Device& device) {
    WGPUSamplerDescriptor descriptor{};
    descriptor.label = view("shadow");
    // A lookup beyond the edge of the shadow map repeats the border texel rather than wrapping to
    // the opposite side.
    descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
    descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
    descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
    // With a comparison sampler, linear filtering blends the results of the depth tests and not
    // the depths, which softens shadow edges.
    descriptor.magFilter = WGPUFilterMode_Linear;
    descriptor.minFilter = WGPUFilterMode_Linear;
    descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    descriptor.lodMinClamp = 0;
    descriptor.lodMaxClamp = 32;
    // The test passes when the reference depth is at most the stored one, meaning that nothing
    // nearer to the light was recorded.
    descriptor.compare = WGPUCompareFunction_LessEqual;
    // The zeroed descriptor would leave 0 here, which WebGPU rejects; a value above 1 would
    // require linear filtering throughout, mipmaps included.
    descriptor.maxAnisotropy = 1;
    return device.create_sampler(descriptor);
}

}  // namespace qm_render::gpu
