// The device layer: loading the WebGPU library, the instance, adapter and
// device, RAII handles, error reporting and the blocking waits.
//
// Threads. Dawn's OpenGL ES backend only works from the thread that made the
// device: a call from any other thread loses the device or draws garbage, even
// with its implicit synchronisation. So every call into the library belongs to
// the thread that created the instance (the owner), and debug builds assert it.
// Work meant for other threads is CPU preparation: they build `BufferData` and
// `TextureData` records (prepared.hpp) and hand them to the owner, which turns
// them into GPU objects. A handle dropped on another thread is not released
// there; its release is queued and done by the owner's next `pump`.
//
// Waiting. The instance is made with timed waits enabled; each blocking step
// (adapter, device, a mapping, queue completion) waits for its own future with
// a deadline, and a frame calls `pump` once to deliver everything else.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gpu/webgpu.h"
#include "qm_render/gpu/error.hpp"

namespace qm_render::gpu {

// The resolved function table of the library.
struct Api {
#define QM_WGPU_FIELD(name, result, params) result(*name) params = nullptr;
    QM_WGPU_FUNCTIONS(QM_WGPU_FIELD)
#undef QM_WGPU_FIELD
};

// Where the library and the EGL it needs are found.
struct LoadOptions {
    // Empty: the install path beside the program, then the pinned copy in the
    // source tree.
    std::filesystem::path library;
    // The unversioned name Dawn itself opens; it comes with libegl-dev.
    std::string egl_library = "libEGL.so";
};

// Which EGL platform Mesa is to use: it reads EGL_PLATFORM when Dawn opens the
// display, so this is set before the instance is made. Headless needs no X
// server ("surfaceless"); a window needs it not to be surfaceless.
enum class Display : std::uint8_t { headless, window };

// The paths tried, in order, when LoadOptions::library is empty.
std::vector<std::filesystem::path> default_library_paths();

// Views a text as the API's string view (no copy; the text must outlive the call).
inline WGPUStringView view(std::string_view text) { return {text.data(), text.size()}; }
inline std::string_view text(WGPUStringView v) {
    if (v.data == nullptr) return {};
    return v.length == WGPU_STRLEN ? std::string_view(v.data) : std::string_view(v.data, v.length);
}

// Shared by every object made from one instance. Lives as long as any handle.
class Context {
public:
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();

    const Api& api() const { return api_; }
    WGPUInstance instance() const { return instance_; }
    // Library objects made through handles and not yet released: a world
    // loaded and dropped again must bring this back where it was.
    std::int64_t live_objects() const { return live_objects_.load(std::memory_order_relaxed); }
    void object_made() { live_objects_.fetch_add(1, std::memory_order_relaxed); }
    void object_released() { live_objects_.fetch_sub(1, std::memory_order_relaxed); }
    bool on_owner_thread() const { return std::this_thread::get_id() == owner_; }
    void assert_owner() const;

    // Runs `release` now on the owner thread, else queues it for the owner's next pump.
    void release(std::function<void()> release);
    // Runs the queued releases; owner thread only.
    void drain_releases();
    std::size_t pending_releases() const;

    // Errors raised by the library's callbacks, oldest first.
    void record_error(std::string text);
    // The state a device's callbacks write. It lives as long as the context,
    // because the library may call a device's loss callback while it releases
    // the device, after the Device object is gone.
    struct DeviceEvents {
        Context* context = nullptr;
        std::string label;
        bool lost = false;
    };
    DeviceEvents& add_device_events(std::string label);
    std::size_t error_count() const { return errors_.size(); }
    std::vector<std::string> take_errors_since(std::size_t first);

private:
    friend class Instance;
    Context(Api api, WGPUInstance instance) : api_(api), instance_(instance), owner_(std::this_thread::get_id()) {}

    Api api_;
    WGPUInstance instance_ = nullptr;
    std::thread::id owner_;
    mutable std::mutex releases_mutex_;
    std::vector<std::function<void()>> releases_;  // guarded by releases_mutex_
    std::vector<std::string> errors_;              // owner thread only
    std::list<DeviceEvents> device_events_;        // owner thread only; stable addresses
    std::atomic<std::int64_t> live_objects_{0};
};

// Which release function belongs to which object type.
inline auto release_function(const Api& api, WGPUAdapter) { return api.wgpuAdapterRelease; }
inline auto release_function(const Api& api, WGPUDevice) { return api.wgpuDeviceRelease; }
inline auto release_function(const Api& api, WGPUQueue) { return api.wgpuQueueRelease; }
inline auto release_function(const Api& api, WGPUSurface) { return api.wgpuSurfaceRelease; }
inline auto release_function(const Api& api, WGPUBuffer) { return api.wgpuBufferRelease; }
inline auto release_function(const Api& api, WGPUTexture) { return api.wgpuTextureRelease; }
inline auto release_function(const Api& api, WGPUTextureView) { return api.wgpuTextureViewRelease; }
inline auto release_function(const Api& api, WGPUSampler) { return api.wgpuSamplerRelease; }
inline auto release_function(const Api& api, WGPUBindGroupLayout) { return api.wgpuBindGroupLayoutRelease; }
inline auto release_function(const Api& api, WGPUBindGroup) { return api.wgpuBindGroupRelease; }
inline auto release_function(const Api& api, WGPUPipelineLayout) { return api.wgpuPipelineLayoutRelease; }
inline auto release_function(const Api& api, WGPUShaderModule) { return api.wgpuShaderModuleRelease; }
inline auto release_function(const Api& api, WGPURenderPipeline) { return api.wgpuRenderPipelineRelease; }
inline auto release_function(const Api& api, WGPUCommandEncoder) { return api.wgpuCommandEncoderRelease; }
inline auto release_function(const Api& api, WGPUCommandBuffer) { return api.wgpuCommandBufferRelease; }
inline auto release_function(const Api& api, WGPURenderPassEncoder) { return api.wgpuRenderPassEncoderRelease; }
inline auto release_function(const Api& api, WGPUQuerySet) { return api.wgpuQuerySetRelease; }

// Owns one reference to a library object and remembers its label. Movable to
// any thread; dropping it off the owner thread defers the release.
template <class Raw>
class Handle {
public:
    Handle() = default;
    Handle(std::shared_ptr<Context> context, Raw raw, std::string label)
        : context_(std::move(context)), raw_(raw), label_(std::move(label)) {
        if (raw_ != nullptr && context_) context_->object_made();
    }
    Handle(Handle&& other) noexcept
        : context_(std::move(other.context_)), raw_(std::exchange(other.raw_, nullptr)), label_(std::move(other.label_)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            context_ = std::move(other.context_);
            raw_ = std::exchange(other.raw_, nullptr);
            label_ = std::move(other.label_);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    Raw get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    const std::string& label() const { return label_; }

    void reset() {
        if (raw_ != nullptr && context_) {
            auto release = release_function(context_->api(), raw_);
            Context* context = context_.get();
            // The context outlives the queued release: the queue is drained
            // (or dropped unrun) by the context itself.
            context_->release([release, raw = raw_, context] {
                release(raw);
                context->object_released();
            });
        }
        raw_ = nullptr;
        context_.reset();
    }

private:
    std::shared_ptr<Context> context_;
    Raw raw_ = nullptr;
    std::string label_;
};

using Surface = Handle<WGPUSurface>;
using TextureView = Handle<WGPUTextureView>;
using Sampler = Handle<WGPUSampler>;
using BindGroupLayout = Handle<WGPUBindGroupLayout>;
using BindGroup = Handle<WGPUBindGroup>;
using PipelineLayout = Handle<WGPUPipelineLayout>;
using ShaderModule = Handle<WGPUShaderModule>;
using RenderPipeline = Handle<WGPURenderPipeline>;
using CommandEncoder = Handle<WGPUCommandEncoder>;
using CommandBuffer = Handle<WGPUCommandBuffer>;
using RenderPass = Handle<WGPURenderPassEncoder>;
using QuerySet = Handle<WGPUQuerySet>;

struct Buffer {
    Handle<WGPUBuffer> handle;
    std::uint64_t size = 0;
    WGPUFlags usage = 0;
    WGPUBuffer get() const { return handle.get(); }
};

// A 2D or 2D-array texture as the client makes them.
struct TextureSpec {
    std::string label;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t layers = 1;
    std::uint32_t mip_levels = 1;
    std::uint32_t samples = 1;
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
    WGPUFlags usage = WGPUTextureUsage_RenderAttachment;
    // Compatibility mode fixes at creation the one view dimension a texture
    // is bound with; an array texture must say 2D array (or cube).
    WGPUTextureViewDimension binding_view = WGPUTextureViewDimension_2D;
};

struct Texture {
    Handle<WGPUTexture> handle;
    TextureSpec desc;
    WGPUTexture get() const { return handle.get(); }
};

// What the adapter says about itself; `text()` is "name (backend)".
struct AdapterDescription {
    std::string name;
    std::string backend;
    std::string description;
    std::string text() const { return name + " (" + backend + ")"; }
};

class Device;

class Adapter {
public:
    const AdapterDescription& description() const { return description_; }
    const WGPULimits& limits() const { return limits_; }
    const WGPUCompatibilityModeLimits& compatibility_limits() const { return compatibility_limits_; }
    bool has_feature(WGPUFeatureName feature) const;
    WGPUAdapter get() const { return handle_.get(); }

    struct DeviceRequest {
        std::string label;
        std::vector<WGPUFeatureName> features;
        std::optional<WGPULimits> limits;  // none: the adapter's own
        // None: the adapter's own. The world renderer's character bones are
        // a storage buffer read by vertex shaders, which compatibility mode
        // allows only when asked for.
        std::optional<WGPUCompatibilityModeLimits> compatibility_limits{};
    };
    // Blocks until the device is made. Failure: "device: <library's text>".
    Result<Device> request_device(const DeviceRequest& request);

private:
    friend class Instance;
    std::shared_ptr<Context> context_;
    Handle<WGPUAdapter> handle_;
    AdapterDescription description_;
    WGPULimits limits_{};
    WGPUCompatibilityModeLimits compatibility_limits_{};
};

class Instance {
public:
    // Loads the library and makes an instance with timed waits. Errors name
    // what is missing: the library (with the paths tried), or EGL.
    static Result<Instance> create(const LoadOptions& options, Display display);

    // A surface for an X11 window (Xlib display and window id).
    Result<Surface> create_surface(void* x11_display, std::uint64_t x11_window, std::string label);

    struct AdapterRequest {
        WGPUSurface compatible_surface = nullptr;
        WGPUPowerPreference power = WGPUPowerPreference_Undefined;
        // This machine's Mesa offers an adapter only on OpenGL ES in
        // compatibility mode; an undefined backend would give Dawn's null one.
        WGPUBackendType backend = WGPUBackendType_OpenGLES;
        WGPUFeatureLevel feature_level = WGPUFeatureLevel_Compatibility;
    };
    // Blocks until answered. Failure: "no GPU adapter for <backend> ...".
    Result<Adapter> request_adapter(const AdapterRequest& request);

    const std::shared_ptr<Context>& context() const { return context_; }

private:
    std::shared_ptr<Context> context_;
};

// A device and its queue. Every method runs on the owner thread.
class Device {
public:
    // Every library call goes through here, so this is where a call from the
    // wrong thread is caught (debug and default builds assert it).
    const Api& api() const {
        context_->assert_owner();
        return context_->api();
    }
    const std::shared_ptr<Context>& context() const { return context_; }
    WGPUDevice get() const { return device_.get(); }
    WGPUQueue queue() const { return queue_.get(); }
    const WGPULimits& limits() const { return limits_; }
    const WGPUCompatibilityModeLimits& compatibility_limits() const { return compatibility_limits_; }
    const AdapterDescription& adapter() const { return adapter_; }
    // Timestamp queries; absent on this machine's GL backend, where GPU
    // timing reports "not measured".
    bool has_timestamps() const { return timestamps_; }
    bool has_feature(WGPUFeatureName feature) const;

    // Once per frame: delivers pending callbacks, runs deferred releases and
    // reports the first error the library raised since the last pump (the
    // device's loss included).
    Result<void> pump();
    // Blocks until `future` completes or `timeout` passes.
    Result<void> wait(WGPUFuture future, std::chrono::milliseconds timeout, std::string_view what);
    // Blocks until all work submitted so far is done.
    Result<void> wait_idle(std::chrono::milliseconds timeout);
    bool lost() const;

    // Object creation. A failure carries the object's label and the
    // library's text.
    Result<Buffer> create_buffer(std::string label, WGPUFlags usage, std::uint64_t size);
    Result<Texture> create_texture(const TextureSpec& desc);
    Result<TextureView> create_view(const Texture& texture, const WGPUTextureViewDescriptor* descriptor = nullptr);
    Result<Sampler> create_sampler(const WGPUSamplerDescriptor& descriptor);
    Result<BindGroupLayout> create_bind_group_layout(const WGPUBindGroupLayoutDescriptor& descriptor);
    Result<BindGroup> create_bind_group(const WGPUBindGroupDescriptor& descriptor);
    Result<PipelineLayout> create_pipeline_layout(const WGPUPipelineLayoutDescriptor& descriptor);
    Result<ShaderModule> create_shader(std::string label, std::string_view wgsl);
    Result<RenderPipeline> create_render_pipeline(const WGPURenderPipelineDescriptor& descriptor);
    Result<CommandEncoder> create_encoder(std::string label);
    // `count` timestamp queries; only on a device with timestamp queries.
    Result<QuerySet> create_timestamp_queries(std::string label, std::uint32_t count);
    // Finishes the encoder and submits its commands.
    Result<void> submit(CommandEncoder& encoder);
    void write_buffer(const Buffer& buffer, std::uint64_t offset, const void* data, std::size_t size);

    // Every error the library raised while `run` ran, as "<what>: <text>".
    template <class F>
    Result<void> checked(std::string_view what, F&& run) {
        const std::size_t before = context_->error_count();
        std::forward<F>(run)();
        return first_error_since(before, what);
    }

private:
    friend class Adapter;
    Result<void> first_error_since(std::size_t before, std::string_view what);

    std::shared_ptr<Context> context_;
    Context::DeviceEvents* events_ = nullptr;
    Handle<WGPUDevice> device_;
    Handle<WGPUQueue> queue_;
    WGPULimits limits_{};
    WGPUCompatibilityModeLimits compatibility_limits_{};
    AdapterDescription adapter_;
    bool timestamps_ = false;
};

// The blocking steps wait this long at most.
inline constexpr std::chrono::milliseconds kGpuWaitLimit{10'000};

}  // namespace qm_render::gpu
