/*
 * Sets up the front renderer's GPU side: adapter and device, surface configuration, textures,
 * buffers, and the pipelines that draw instanced primitives. create() goes from instance to
 * adapter to device, configures the surface if there is one, and leaves the rest to
 * create_resources, which can also work on an existing device. One full pipeline can draw the
 * primitives, while run_family sorts them into families with cheaper pipelines of their own. The
 * full pipeline and the run pipelines bind the same frame uniforms, glyph atlas, sampler and
 * picture sheet, so the binding numbers must agree across both layouts and the shader.
 */
#include "front/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "front/stored.hpp"
#include "gpu/binding.hpp"
#include "gpu/world.hpp"

namespace qm_render::front::gpu {
namespace {

constexpr const char* kDeviceLabel = "Quillmarn front device";

bool is_srgb(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_RGBA8UnormSrgb || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

// Turns the GPU layer's error into the front's plain string. It reads the error without a test, so
// it may be called only on a failed result.
template <class T>
std::unexpected<std::string> text_error(const wgpu::Result<T>& result) {
    return std::unexpected(result.error().text);
}

// A texture and its default view.
Result<Target> make_target(wgpu::Device& device, const wgpu::TextureSpec& desc) {
    auto texture = device.create_texture(desc);
    if (!texture) return std::unexpected(texture.error().text);
    auto view = device.create_view(*texture);
    if (!view) return std::unexpected(view.error().text);
    return Target{std::move(*texture), std::move(*view)};
}

// Usable only as a render attachment: a pass can test and write this depth, but no shader can
// sample it and nothing can copy it.
Result<Target> depth_target(wgpu::Device& device, std::string label, std::uint32_t width, std::uint32_t height) {
    return make_target(device, {.label = std::move(label), .width = width, .height = height,
                                .format = WGPUTextureFormat_Depth32Float, .usage = WGPUTextureUsage_RenderAttachment});
}

// A square texture that the queue can write and the shader can sample, which is what the atlas and
// the picture sheet both need.
Result<Target> sampled_texture(wgpu::Device& device, std::string label, std::uint32_t size, WGPUTextureFormat format) {
    return make_target(device, {.label = std::move(label), .width = size, .height = size, .format = format,
                                .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst});
}

// "Native front screens": instanced quads over the five primitive vectors,
// straight-alpha blending into one colour target, no depth; the run
// pipelines differ only in their entry points and take its layout.
Result<wgpu::RenderPipeline> front_pipeline(wgpu::Device& device, const wgpu::ShaderModule& shader,
                                            WGPUTextureFormat format, const char* label = "Native front screens",
                                            const char* vertex_entry = "vs_front", const char* fragment_entry = "fs_front",
                                            WGPUPipelineLayout layout = nullptr, bool blend = true) {
    // Five vectors of four floats at bytes 0, 16, 32, 48 and 64, so a Primitive must begin with
    // these 80 bytes in this order. The stride is taken from the struct itself.
    std::array<WGPUVertexAttribute, 5> attributes{};
    for (std::uint32_t i = 0; i < attributes.size(); ++i) {
        attributes[i].format = WGPUVertexFormat_Float32x4;
        attributes[i].offset = 16u * i;
        attributes[i].shaderLocation = i;
    }
    WGPUVertexBufferLayout instance_layout{};
    // The buffer advances once an instance, not once a vertex; the vertex shader makes the quad's
    // corners itself, so no vertex buffer of corners is bound.
    instance_layout.stepMode = WGPUVertexStepMode_Instance;
    instance_layout.arrayStride = sizeof(Primitive);
    instance_layout.attributeCount = attributes.size();
    instance_layout.attributes = attributes.data();

    return make_pipeline(device, shader,
                         {.label = label, .vertex_entry = vertex_entry, .fragment_entry = fragment_entry,
                          .vertices = &instance_layout, .format = format, .blend = blend, .layout = layout});
}

// Group 0 of the run pipelines: the full pipeline's bindings (frame, atlas,
// sampler, picture sheet) in a layout of their own, shared by all of them.
Result<wgpu::BindGroupLayout> run_group_layout(wgpu::Device& device) {
    // The vertex stage also reads the frame uniforms, while the textures and the sampler are
    // visible to the fragment stage alone. The binding numbers must match the entries that
    // create_resources fills in.
    constexpr WGPUFlags kBoth = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    const std::array<WGPUBindGroupLayoutEntry, 4> entries{
        wgpu::buffer_entry(0, kBoth, WGPUBufferBindingType_Uniform),
        wgpu::texture_entry(1, WGPUShaderStage_Fragment, WGPUTextureSampleType_Float),
        wgpu::sampler_entry(2, WGPUShaderStage_Fragment, WGPUSamplerBindingType_Filtering),
        wgpu::texture_entry(3, WGPUShaderStage_Fragment, WGPUTextureSampleType_Float),
    };
    WGPUBindGroupLayoutDescriptor descriptor{};
    descriptor.label = wgpu::view("Front run pipelines group layout");
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    auto layout = device.create_bind_group_layout(descriptor);
    if (!layout) return std::unexpected(layout.error().text);
    return std::move(*layout);
}

// Each run pipeline gets a bind group object of its own over the same
// bindings: the OpenGL backend binds textures to the units of the pipeline
// in use only when the bind group object changes, and the pipelines' units
// differ.
Result<RunPipelines> run_pipelines(wgpu::Device& device, const wgpu::ShaderModule& shader, WGPUTextureFormat format,
                                   std::span<const WGPUBindGroupEntry> bindings) {
    // An explicit layout is needed here: one derived by the library belongs to its own pipeline,
    // and the run pipelines could not then share a group layout.
    auto group_layout = run_group_layout(device);
    if (!group_layout) return std::unexpected(group_layout.error());
    const WGPUBindGroupLayout groups[] = {group_layout->get()};
    WGPUPipelineLayoutDescriptor descriptor{};
    descriptor.label = wgpu::view("Front run pipelines layout");
    descriptor.bindGroupLayoutCount = 1;
    descriptor.bindGroupLayouts = groups;
    auto layout = device.create_pipeline_layout(descriptor);
    if (!layout) return std::unexpected(layout.error().text);
    RunPipelines made;
    // Each row points into the result being built, so that object must stay where it is until the
    // loop below has filled it.
    const struct {
        RunPipeline* run;
        const char* label;
        const char* vertex;
        const char* fragment;
    } runs[] = {
        {&made.ground, "Front ground runs", "vs_front", "fs_ground"},
        {&made.stroke, "Front stroke runs", "vs_stroke", "fs_stroke"},
        {&made.ring, "Front ring runs", "vs_ring", "fs_stroke"},
        {&made.glyph, "Front glyph runs", "vs_glyph", "fs_glyph"},
        {&made.panel, "Front panel runs", "vs_front", "fs_panel"},
        {&made.rounded, "Front rounded box runs", "vs_front", "fs_rounded"},
        {&made.shadow, "Front shadow runs", "vs_front", "fs_shadow"},
        {&made.picture, "Front picture runs", "vs_front", "fs_picture"},
        {&made.cached_ground, "Front cached ground", "vs_front", "fs_cached_ground"},
    };
    // The cached ground reads one more texture, bound as group 1 so that group 0 stays the same
    // for each run pipeline.
    const std::array<WGPUBindGroupLayoutEntry, 1> cache_entries{
        wgpu::texture_entry(0, WGPUShaderStage_Fragment, WGPUTextureSampleType_Float)};
    WGPUBindGroupLayoutDescriptor cache_descriptor{};
    cache_descriptor.label = wgpu::view("Front ground cache layout");
    cache_descriptor.entryCount = cache_entries.size();
    cache_descriptor.entries = cache_entries.data();
    auto cache_layout = device.create_bind_group_layout(cache_descriptor);
    if (!cache_layout) return std::unexpected(cache_layout.error().text);
    const WGPUBindGroupLayout cache_groups[] = {group_layout->get(), cache_layout->get()};
    WGPUPipelineLayoutDescriptor cache_pipeline{};
    cache_pipeline.label = wgpu::view("Front cached ground layout");
    cache_pipeline.bindGroupLayoutCount = 2;
    cache_pipeline.bindGroupLayouts = cache_groups;
    auto cached_layout = device.create_pipeline_layout(cache_pipeline);
    if (!cached_layout) return std::unexpected(cached_layout.error().text);

    for (const auto& run : runs) {
        // The row is recognised by the address it fills, so a new row gets the ordinary layout and
        // blending without further change.
        const bool cached = run.run == &made.cached_ground;
        // The cached ground is opaque: it replaces what it covers, as
        // blending it would, without reading the target back.
        auto pipeline = front_pipeline(device, shader, format, run.label, run.vertex, run.fragment,
                                       cached ? cached_layout->get() : layout->get(), !cached);
        if (!pipeline) return std::unexpected(pipeline.error());
        WGPUBindGroupDescriptor group{};
        group.label = wgpu::view(run.label);
        // This is group 0 only, for the cached ground too; its group 1 needs the cache texture and
        // is not made here.
        group.layout = group_layout->get();
        group.entryCount = bindings.size();
        group.entries = bindings.data();
        auto bind_group = device.create_bind_group(group);
        if (!bind_group) return std::unexpected(bind_group.error().text);
        run.run->pipeline = std::move(*pipeline);
        run.run->bind_group = std::move(*bind_group);
    }
    // Kept with the pipelines because a bind group for the cache texture has to be made from this
    // layout.
    made.cache_layout = std::move(*cache_layout);
    return made;
}

}  // namespace

// Picks the cheapest pipeline that can still draw the instance; whatever no rule claims goes to
// the full one. The order of the tests matters, because later ones assume the earlier cases are
// gone. The code is rounded first, so a style.x of 2.5 becomes 2 and counts as a stroke.
RunFamily run_family(const Primitive& instance) {
    // The shader rounds half to even, as nearbyint does in the default mode.
    const float code = std::nearbyint(instance.style.x);
    const bool backdrop = instance.style.w > 0.5f;
    // A ground that asks for the backdrop needs the full shader, and the same holds for code 7
    // below.
    if (code == 0) return backdrop ? RunFamily::full : RunFamily::ground;
    if (code == 2 || code == 4) return RunFamily::stroke;
    // Only equal rect.z and rect.w qualify for the ring's own vertex stage. The comparison is
    // exact, so a slight difference already sends the shape to the stroke pipeline.
    if (code == 3) return instance.rect.z == instance.rect.w ? RunFamily::ring : RunFamily::stroke;
    if (code == 7) return backdrop ? RunFamily::full : RunFamily::glyph;
    // The interface's rounded boxes and shadows, by far the most of a HUD's
    // pixels, and its pictures (the minimap's) take pipelines without the
    // other shapes' work.
    const bool dashed = instance.uv.x > 0 && instance.uv.y > 0;
    if (code == 10 && !backdrop && !dashed) return RunFamily::rounded;
    if (code == 11 && !backdrop) return RunFamily::shadow;
    if (code == 13 && !backdrop) return RunFamily::picture;
    // Codes 10 and 11 come back here for what the tests above turned down, such as a dashed box or
    // a shadow with the backdrop. Code 13 is not in this list, so a picture with the backdrop
    // takes the full pipeline.
    if (code == 1 || code == 8 || code == 9 || code == 10 || code == 11) return RunFamily::panel;
    return RunFamily::full;
}

// Six vertices a quad; a ring's band has 32 sides of six (the shader's ring_sides).
std::uint32_t run_vertices(RunFamily family) { return family == RunFamily::ring ? 32 * 6 : 6; }

// Shared by the front pipelines and the local tile's. The descriptor only points at the blend,
// target and fragment structs, so they are built here as locals that outlive the creation call.
Result<wgpu::RenderPipeline> make_pipeline(wgpu::Device& device, const wgpu::ShaderModule& shader,
                                           const PipelineShape& shape) {
    WGPUBlendState blend{};
    // Colour is straight alpha: white at alpha 0.25 over black gives 0.25.
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
    // Alpha takes a source factor of One instead, so an opaque target stays opaque: 0.5 over 1.0
    // gives 0.5 + 0.5 = 1.0. With SrcAlpha it would fall to 0.75.
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    WGPUColorTargetState target{};
    target.format = shape.format;
    // A null blend state makes the fragment overwrite the target.
    target.blend = shape.blend ? &blend : nullptr;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment{};
    fragment.module = shader.get();
    fragment.entryPoint = wgpu::view(shape.fragment_entry);
    fragment.targetCount = 1;
    fragment.targets = &target;

    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = wgpu::view(shape.label);
    // A null layout asks the library to derive one from the shader, as the full pipeline and the
    // tile's do; the run pipelines pass an explicit one.
    descriptor.layout = shape.layout;
    descriptor.vertex.module = shader.get();
    descriptor.vertex.entryPoint = wgpu::view(shape.vertex_entry);
    descriptor.vertex.bufferCount = 1;
    descriptor.vertex.buffers = shape.vertices;
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    // A strip index format is allowed only with strip topologies, so a triangle list must leave it
    // undefined.
    descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
    descriptor.primitive.frontFace = shape.front_face;
    descriptor.primitive.cullMode = shape.cull;
    // Null means the pipeline has no depth state and can be used only in a pass without a depth
    // attachment.
    descriptor.depthStencil = shape.depth;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFF'FFFFu;
    descriptor.fragment = &fragment;
    auto pipeline = device.create_render_pipeline(descriptor);
    if (!pipeline) return std::unexpected(pipeline.error().text);
    return std::move(*pipeline);
}

namespace {

// Reads the finished state, so it can run only after create_resources has succeeded. It writes to
// stderr and leaves standard output alone.
void print_start_line(const FrontRenderer::State& state) {
    const auto& adapter = state.device->adapter();
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    const bool timestamps = state.timestamps.has_value();
    // This library has no separate feature for timestamp writes on command
    // encoders, so the front device never has them.
    std::fprintf(stderr,
                 "Quillmarn front renderer: adapter=%s; backend=%s; GPU timestamps=%s; backdrop timestamps=%s; "
                 "encoder timestamps=%s; max texture dimension=%u\n",
                 adapter.name.c_str(), adapter.backend.c_str(), flag(timestamps),
                 flag(timestamps && state.timestamps->inside_pass), flag(false),
                 state.device->limits().maxTextureDimension2D);
}

}  // namespace

// Used for the first configuration and again whenever the size changes or the surface goes stale.
// The view formats are passed as a pointer into config, which must stay alive for the call. The
// call returns no status of its own, so its errors are gathered by the device's check.
Result<void> configure_surface(wgpu::Device& device, WGPUSurface surface, const SurfaceConfig& config) {
    WGPUSurfaceConfiguration configuration{};
    configuration.device = device.get();
    configuration.format = config.format;
    configuration.usage = config.usage;
    configuration.width = config.width;
    configuration.height = config.height;
    configuration.viewFormatCount = config.view_formats.size();
    configuration.viewFormats = config.view_formats.data();
    configuration.alphaMode = config.alpha_mode;
    configuration.presentMode = config.present_mode;
    auto configured =
        device.checked("front surface configuration", [&] { device.api().wgpuSurfaceConfigure(surface, &configuration); });
    if (!configured) return std::unexpected(configured.error().text);
    return {};
}

// Writes one rectangle of mip 0. The caller must keep it inside the texture and supply
// bytes_per_row times height bytes: 48 x 10 RGBA texels take 192 bytes a row and 1920 in all.
// Queue writes need no 256-byte row alignment, unlike buffer copies, and the bytes are taken
// during the call, so the caller may free them afterwards.
void write_texture(wgpu::Device& device, const Target& target, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height, const std::uint8_t* texels, std::uint32_t bytes_per_row) {
    const WGPUTexelCopyTextureInfo destination{target.texture.get(), 0, {x, y, 0}, WGPUTextureAspect_All};
    const WGPUTexelCopyBufferLayout layout{0, bytes_per_row, height};
    const WGPUExtent3D extent{width, height, 1};
    device.api().wgpuQueueWriteTexture(device.queue(), &destination, texels,
                                       std::size_t{bytes_per_row} * height, &layout, &extent);
}

// Shrinks both sides by one factor so that the larger meets the limit, and leaves a size that
// already fits as it is. With a limit of 4096, 5000 x 10 becomes 4096 x 8, as 8.19 is cut down.
std::array<std::uint32_t, 2> fit_texture_limit(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
    // A limit of 0 is taken as 1, so the result never has a zero side. The values are widened
    // because 16384 times 300000 already exceeds 32 bits.
    const std::uint64_t d = std::max<std::uint32_t>(limit, 1);
    const std::uint64_t larger = std::max(width, height);
    if (larger <= d) return {width, height};
    const auto scale = [&](std::uint64_t side) {
        // The floor of 1 matters for very thin sizes: 100000 x 1 at a limit of 4096 would
        // otherwise give a height of 0. Dividing last keeps the loss to under one texel.
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, d * side / larger));
    };
    return {scale(width), scale(height)};
}

// Takes the first sRGB format in the surface's own order, or its first format if it has none: from
// BGRA8Unorm and BGRA8UnormSrgb it picks the second. Undefined comes back only for an empty list,
// which create() refuses beforehand.
WGPUTextureFormat choose_surface_format(std::span<const WGPUTextureFormat> formats) {
    if (formats.empty()) return WGPUTextureFormat_Undefined;
    const auto srgb = std::find_if(formats.begin(), formats.end(), is_srgb);
    return srgb != formats.end() ? *srgb : formats.front();
}

// Texture sizes and layers follow the adapter, so large windows work where the hardware allows
// them. The other limits are fixed apart from the uniform binding size, which is capped. An
// adapter that cannot meet a fixed value makes the device request fail.
WGPULimits front_device_limits(const WGPULimits& adapter) {
    WGPULimits limits{};
    limits.maxTextureDimension1D = adapter.maxTextureDimension1D;
    limits.maxTextureDimension2D = adapter.maxTextureDimension2D;
    limits.maxTextureDimension3D = adapter.maxTextureDimension3D;
    limits.maxTextureArrayLayers = adapter.maxTextureArrayLayers;
    // The front's pipelines use at most two of these, the cached ground being the one that needs
    // the second.
    limits.maxBindGroups = 4;
    limits.maxBindGroupsPlusVertexBuffers = 24;
    limits.maxBindingsPerBindGroup = 1000;
    limits.maxDynamicUniformBuffersPerPipelineLayout = 8;
    limits.maxDynamicStorageBuffersPerPipelineLayout = 4;
    limits.maxSampledTexturesPerShaderStage = 16;
    limits.maxSamplersPerShaderStage = 16;
    limits.maxStorageBuffersPerShaderStage = 4;
    limits.maxStorageTexturesPerShaderStage = 4;
    limits.maxUniformBuffersPerShaderStage = 12;
    // The world renderer binds its lights (32 KiB) as a uniform: a storage
    // read costs llvmpipe a loop over each block's pixels.
    limits.maxUniformBufferBindingSize = std::min<std::uint64_t>(adapter.maxUniformBufferBindingSize, 32'768);
    limits.maxStorageBufferBindingSize = 134'217'728;
    limits.minUniformBufferOffsetAlignment = 256;
    limits.minStorageBufferOffsetAlignment = 256;
    limits.maxVertexBuffers = 8;
    // The local mesh check compares against the device's limit. At 36 bytes a vertex this much
    // holds 7,456,540 whole vertices, so the buffer size refuses a mesh long before the 32-bit
    // count does.
    limits.maxBufferSize = 268'435'456;
    limits.maxVertexAttributes = 16;
    limits.maxVertexBufferArrayStride = 2048;
    limits.maxInterStageShaderVariables = 15;
    limits.maxColorAttachments = 4;
    limits.maxColorAttachmentBytesPerSample = 32;
    limits.maxComputeWorkgroupStorageSize = 16'352;
    limits.maxComputeInvocationsPerWorkgroup = 256;
    limits.maxComputeWorkgroupSizeX = 256;
    limits.maxComputeWorkgroupSizeY = 256;
    limits.maxComputeWorkgroupSizeZ = 64;
    limits.maxComputeWorkgroupsPerDimension = 65'535;
    limits.maxImmediateSize = 0;
    return limits;
}

Result<Target> people_depth_target(wgpu::Device& device, std::uint32_t width, std::uint32_t height) {
    return depth_target(device, "people depth", width, height);
}

// Must be remade at each change of the frame's size; create_resources, resize and show_front do
// so.
Result<Target> tile_depth_target(wgpu::Device& device, std::uint32_t width, std::uint32_t height) {
    return depth_target(device, "Local tile depth", width, height);
}

// Stands in for the window's image when there is no surface, with the same format and size so that
// the same pipelines can draw into it.
Result<Target> offscreen_front_target(wgpu::Device& device, const SurfaceConfig& config) {
    return make_target(device, {.label = "Persistent offscreen front target", .width = config.width, .height = config.height,
                                .format = config.format, .usage = WGPUTextureUsage_RenderAttachment});
}

// Each step needs the one before it, so the first failure returns at once with its own text. With
// a surface the result presents to the window; without one it draws into an offscreen target.
Result<FrontRenderer> create(wgpu::Instance instance, std::optional<wgpu::Surface> surface, std::uint32_t width,
                             std::uint32_t height) {
    // Refused before any GPU work, since neither a surface nor a texture can have a zero side.
    if (width == 0 || height == 0) return std::unexpected("front surface size must be nonzero");

    wgpu::Instance::AdapterRequest request;
    request.power = surface ? WGPUPowerPreference_HighPerformance : WGPUPowerPreference_Undefined;
    // Limits the choice to adapters that can present to this surface; null leaves the choice open.
    request.compatible_surface = surface ? surface->get() : nullptr;
    auto adapter = instance.request_adapter(request);
    if (!adapter) return std::unexpected("front adapter: " + adapter.error().text);

    // Timestamp queries only where the adapter has them (without them GPU
    // times read "not measured"), with stamps inside passes where offered.
    std::vector<WGPUFeatureName> features;
    // The second feature is asked for only together with the first, because stamps inside passes
    // need the timestamp queries themselves. Asking for a feature the adapter lacks would fail the
    // device request.
    if (adapter->has_feature(WGPUFeatureName_TimestampQuery)) {
        features.push_back(WGPUFeatureName_TimestampQuery);
        if (adapter->has_feature(WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses)) {
            features.push_back(WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses);
        }
    }
    wgpu::Adapter::DeviceRequest device_request{kDeviceLabel, std::move(features), front_device_limits(adapter->limits())};
    auto device = adapter->request_device(device_request);
    // The layer's text reads "device: ...".
    if (!device) return std::unexpected("front " + device.error().text);
    // Shared ownership, because a world renderer made by world_renderer() uses the same device and
    // may outlive this object.
    auto shared = std::make_shared<wgpu::Device>(std::move(*device));

    // Uses the limit of the device as granted. From here on the configured size can be smaller
    // than the window's.
    const auto [fitted_width, fitted_height] = fit_texture_limit(width, height, shared->limits().maxTextureDimension2D);
    SurfaceConfig config;
    config.width = fitted_width;
    config.height = fitted_height;
    // Without a surface, the format, usage and modes keep the defaults of SurfaceConfig.
    if (surface) {
        const wgpu::Api& api = shared->api();
        WGPUSurfaceCapabilities capabilities{};
        const bool known = api.wgpuSurfaceGetCapabilities(surface->get(), adapter->get(), &capabilities) == WGPUStatus_Success;
        if (!known || capabilities.formatCount == 0) {
            // The library allocates the capability lists only when the query succeeds, so only
            // then are they freed. Both this return and the normal path below release them.
            if (known) api.wgpuSurfaceCapabilitiesFreeMembers(capabilities);
            return std::unexpected("adapter cannot present to game window");
        }
        // The span points into the library's list, so the choice is made before that list is
        // freed.
        config.format = choose_surface_format({capabilities.formats, capabilities.formatCount});
        // The cached ground is copied into the frame where the surface takes copies.
        if ((capabilities.usages & WGPUTextureUsage_CopyDst) != 0) config.usage |= WGPUTextureUsage_CopyDst;
        config.alpha_mode = WGPUCompositeAlphaMode_Auto;
        // Fifo is the one mode each surface must support. It holds frames to the display's pace,
        // and that wait is what present_frame keeps out of the frame's cost.
        config.present_mode = WGPUPresentMode_Fifo;
        api.wgpuSurfaceCapabilitiesFreeMembers(capabilities);
        if (auto configured = configure_surface(*shared, surface->get(), config); !configured) {
            return std::unexpected(configured.error());
        }
    }
    const auto& description = adapter->description();
    auto renderer = create_resources(std::move(surface), std::move(shared), std::move(config), description.text(),
                                     description.name);
    // Once per renderer made here; the world renderer's second front
    // renderer, built on its device, prints nothing.
    if (renderer) print_start_line(renderer->state());
    return renderer;
}

// The missing surface makes create_resources build the offscreen target, and draw() answers such a
// renderer with an error.
Result<FrontRenderer> FrontRenderer::headless(std::uint32_t width, std::uint32_t height) {
    auto instance = wgpu::Instance::create({}, wgpu::Display::headless);
    if (!instance) return std::unexpected("front adapter: " + instance.error().text);
    return create(std::move(*instance), std::nullopt, width, height);
}

// Builds each object into a local and assembles the state at the end, so a failure part way
// returns an error and the finished parts are released by their owners. The config must already
// hold a nonzero size within the device's limit and the final format, since the pipelines are
// built for that format.
Result<FrontRenderer> create_resources(std::optional<wgpu::Surface> surface, std::shared_ptr<wgpu::Device> device,
                                       SurfaceConfig config, std::string adapter_text, std::string adapter_name) {
    // Stays valid after the pointer is moved into the state, because the device object itself does
    // not move.
    wgpu::Device& d = *device;
    auto frame_uniforms =
        d.create_buffer("Front frame uniforms", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, kFrameUniformBytes);
    if (!frame_uniforms) return text_error(frame_uniforms);
    // Allocated once at full capacity, so a frame can hold at most kMaxInstances primitives and
    // drawing never has to grow the buffer.
    auto instances = d.create_buffer("Preallocated front vector instances",
                                     WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst, kMaxInstances * sizeof(Primitive));
    if (!instances) return text_error(instances);
    // One byte a texel, the same form as the coverage bytes that RasterFonts produces.
    auto glyph_atlas = sampled_texture(d, "Front glyph atlas", kAtlasSize, WGPUTextureFormat_R8Unorm);
    if (!glyph_atlas) return std::unexpected(glyph_atlas.error());
    // Four bytes a texel, which is the size picture_fits counts with.
    auto picture_sheet = sampled_texture(d, "Front picture sheet", kPictureSheetSize, WGPUTextureFormat_RGBA8Unorm);
    if (!picture_sheet) return std::unexpected(picture_sheet.error());

    WGPUSamplerDescriptor sampler{};
    sampler.label = wgpu::view("Glyph coverage sampler");
    // Clamping keeps a sample at a texture's border from wrapping round to the opposite side.
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = WGPUAddressMode_ClampToEdge;
    sampler.magFilter = sampler.minFilter = WGPUFilterMode_Linear;
    sampler.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    sampler.lodMinClamp = 0.0f;
    sampler.lodMaxClamp = 32.0f;
    sampler.compare = WGPUCompareFunction_Undefined;
    sampler.maxAnisotropy = 1;
    auto glyph_sampler = d.create_sampler(sampler);
    if (!glyph_sampler) return text_error(glyph_sampler);

    auto shader = d.create_shader("Front vectors and spectral cosmos", stored::front_shader());
    if (!shader) return text_error(shader);
    // Built without a layout, so its group 0 is derived from the shader and fetched below. The run
    // pipelines cannot use that group and get their own over the same entries.
    auto pipeline = front_pipeline(d, *shader, config.format);
    if (!pipeline) return std::unexpected(pipeline.error());

    // Group 0 of the derived layout: frame, atlas, sampler, picture sheet.
    const WGPUBindGroupLayout layout_raw = d.api().wgpuRenderPipelineGetBindGroupLayout(pipeline->get(), 0);
    // The wrapper takes over the reference the call returned and is needed only until the bind
    // group exists.
    wgpu::BindGroupLayout layout(d.context(), layout_raw, "Front atlas and frame layout");
    // Used twice, for the full pipeline's group and for each run pipeline's. A binding added here
    // also has to be added to run_group_layout and the shader.
    const std::array<WGPUBindGroupEntry, 4> entries{
        wgpu::buffer_binding(0, frame_uniforms->get()),
        wgpu::view_binding(1, glyph_atlas->view.get()),
        wgpu::sampler_binding(2, glyph_sampler->get()),
        wgpu::view_binding(3, picture_sheet->view.get()),
    };
    WGPUBindGroupDescriptor group{};
    group.label = wgpu::view("Front atlas and frame");
    group.layout = layout.get();
    group.entryCount = entries.size();
    group.entries = entries.data();
    auto bind_group = d.create_bind_group(group);
    if (!bind_group) return text_error(bind_group);
    auto runs = run_pipelines(d, *shader, config.format, entries);
    if (!runs) return std::unexpected(runs.error());

    auto timestamps = create_timestamps(d);
    if (!timestamps) return std::unexpected(timestamps.error());

    auto tile_depth = tile_depth_target(d, config.width, config.height);
    if (!tile_depth) return std::unexpected(tile_depth.error());
    std::optional<Target> offscreen;
    // Only a renderer without a surface gets this target; resize uses its presence to tell which
    // of the two to follow.
    if (!surface) {
        auto target = offscreen_front_target(d, config);
        if (!target) return std::unexpected(target.error());
        offscreen.emplace(std::move(*target));
    }

    // Made before the state, whose constructor takes the fonts.
    auto fonts = RasterFonts::create();
    if (!fonts) return std::unexpected(fonts.error());

    auto state = std::make_unique<FrontRenderer::State>(std::move(*fonts));
    state->device = std::move(device);
    state->surface = std::move(surface);
    state->config = std::move(config);
    state->pipeline = std::move(*pipeline);
    state->run_pipelines = std::move(*runs);
    state->frame_uniforms = std::move(*frame_uniforms);
    state->instances = std::move(*instances);
    state->glyph_atlas = std::move(*glyph_atlas);
    state->picture_sheet = std::move(*picture_sheet);
    state->glyph_sampler = std::move(*glyph_sampler);
    state->bind_group = std::move(*bind_group);
    state->tile_depth = std::move(*tile_depth);
    state->offscreen_target = std::move(offscreen);
    state->timestamps = std::move(*timestamps);
    // The CPU copy of the atlas, one byte a texel. It starts at zero, as WebGPU textures do, so
    // the two agree before the first glyph is written.
    state->atlas_pixels.assign(std::size_t{kAtlasSize} * kAtlasSize, 0);
    state->adapter_name = std::move(adapter_name);
    state->adapter_text = std::move(adapter_text);
    return FrontRenderer(std::move(state));
}

// The special members are defined here, where State is complete, because a unique_ptr must see the
// whole type to destroy it.
FrontRenderer::FrontRenderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
FrontRenderer::FrontRenderer(FrontRenderer&&) noexcept = default;
FrontRenderer& FrontRenderer::operator=(FrontRenderer&&) noexcept = default;
FrontRenderer::~FrontRenderer() = default;

// Width and height are the configured size, after fitting to the texture limit, and may be smaller
// than the window asked for.
std::uint32_t FrontRenderer::width() const { return state_->config.width; }
std::uint32_t FrontRenderer::height() const { return state_->config.height; }
// False for a headless renderer, and also between show_world and show_front, while the world
// renderer holds the surface.
bool FrontRenderer::has_surface() const { return state_->surface.has_value(); }
const std::string& FrontRenderer::adapter_text() const { return state_->adapter_text; }

}  // namespace qm_render::front::gpu

namespace qm_render::front::gpu {

// The new renderer gets the same device, format and size, which is what lets show_world pass the
// surface and its configuration across unchanged. It starts without the surface; only show_world
// hands that over.
Result<qm_render::gpu::Renderer> FrontRenderer::world_renderer(bool tier) {
    auto world = qm_render::gpu::make_world_renderer(state_->device, state_->adapter_text, state_->config.format,
                                                     state_->config.width, state_->config.height, tier);
    if (!world) return std::unexpected("world renderer: " + world.error().text);
    return std::move(*world);
}

}  // namespace qm_render::front::gpu
