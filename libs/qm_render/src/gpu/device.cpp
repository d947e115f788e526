/*
 * Loads a WebGPU library at run time and builds the chain from instance to adapter to device,
 * which then makes GPU objects and submits work. A shared Context ties these together: it holds
 * the function table, the releases queued by other threads and the list of errors raised by the
 * library's callbacks. Asynchronous requests become blocking calls by passing a local answer
 * record to a callback and waiting on the returned future. Creation calls compare the error list
 * before and after they run, so an error becomes the result of the call that raised it; errors
 * raised elsewhere surface in Device::pump.
 */
#include "gpu/device.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace qm_render::gpu {
namespace {

#ifndef QM_WEBGPU_SOURCE_PATH
#define QM_WEBGPU_SOURCE_PATH ""
#endif

// Installed next to the program as <prefix>/bin/quillmarn and
// <prefix>/lib/quillmarn/libwebgpu_wrapper.so.
constexpr const char* kInstalledLibrary = "../lib/quillmarn/libwebgpu_wrapper.so";

// Gives an empty path when the link cannot be read, which default_library_paths takes as a sign to
// leave out the installed library.
std::filesystem::path program_folder() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : exe.parent_path();
}

// dlerror clears its text once read, so this has to be called right after the dl call that failed,
// and once per failure.
std::string dl_error() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

// The switch has no default, so a compiler can warn about an enumerator without a case; a value
// outside the list still ends at "undefined".
std::string backend_name(WGPUBackendType backend) {
    switch (backend) {
        case WGPUBackendType_Null: return "Null";
        case WGPUBackendType_WebGPU: return "WebGPU";
        case WGPUBackendType_D3D11: return "D3D11";
        case WGPUBackendType_D3D12: return "D3D12";
        case WGPUBackendType_Metal: return "Metal";
        case WGPUBackendType_Vulkan: return "Vulkan";
        case WGPUBackendType_OpenGL: return "OpenGL";
        case WGPUBackendType_OpenGLES: return "OpenGLES";
        case WGPUBackendType_Undefined: break;
    }
    return "undefined";
}

const char* error_kind(WGPUErrorType type) {
    switch (type) {
        case WGPUErrorType_Validation: return "GPU validation error";
        case WGPUErrorType_OutOfMemory: return "GPU out of memory";
        case WGPUErrorType_Internal: return "GPU internal error";
        default: return "GPU error";
    }
}

// Where a request's callback leaves its answer for the waiting thread.
struct AdapterAnswer {
    WGPURequestAdapterStatus status{};
    WGPUAdapter adapter = nullptr;
    std::string message;
};

struct DeviceAnswer {
    WGPURequestDeviceStatus status{};
    WGPUDevice device = nullptr;
    std::string message;
};

struct WorkDoneAnswer {
    // Set by the callback alone, so wait_idle can tell a real answer from a record that was never
    // filled in.
    bool called = false;
    WGPUQueueWorkDoneStatus status{};
    std::string message;
};

// The message is copied because the library's text is valid only while the callback runs, whereas
// the answer is read after the wait returns.
void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* answer, void*) {
    auto& a = *static_cast<AdapterAnswer*>(answer);
    a.status = status;
    a.adapter = adapter;
    a.message = std::string(text(message));
}

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* answer, void*) {
    auto& a = *static_cast<DeviceAnswer*>(answer);
    a.status = status;
    a.device = device;
    a.message = std::string(text(message));
}

void on_work_done(WGPUQueueWorkDoneStatus status, WGPUStringView message, void* answer, void*) {
    auto& a = *static_cast<WorkDoneAnswer*>(answer);
    a.called = true;
    a.status = status;
    a.message = std::string(text(message));
}

void on_device_lost(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message, void* events, void*) {
    auto& e = *static_cast<Context::DeviceEvents*>(events);
    // Set before the reason is examined, so Device::lost turns true for a deliberate release as
    // well, although that records no error.
    e.lost = true;
    // Releasing the device or the instance ends it too; only a loss the
    // client did not cause is an error.
    if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled) return;
    e.context->record_error("the GPU device \"" + e.label + "\" was lost: " + std::string(text(message)));
}

void on_uncaptured_error(const WGPUDevice*, WGPUErrorType type, WGPUStringView message, void* events, void*) {
    auto& e = *static_cast<Context::DeviceEvents*>(events);
    e.context->record_error(std::string(error_kind(type)) + ": " + std::string(text(message)));
}

// Opens the library at one path and resolves every function of the table.
Result<Api> load_api(const std::filesystem::path& path) {
    // RTLD_LOCAL keeps Dawn's symbols out of the global namespace. The library
    // is never closed: Dawn leaves threads and exit handlers behind.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::unexpected(GpuError{dl_error()});
    // This is the one symbol looked up with dlsym; the functions of the table are then asked for
    // by name through it.
    auto get_proc = reinterpret_cast<WGPUGetProcAddress>(dlsym(library, "wgpuGetProcAddress"));
    if (get_proc == nullptr) {
        return std::unexpected(GpuError{path.string() + " is not a WebGPU library: it has no wgpuGetProcAddress"});
    }
    Api api;
    std::string missing;
// Expanded once per function in the table: it looks the function up by its own name and stores it
// in the field of that name. Just the first missing name is kept, so a library lacking ten
// functions is reported by one of them.
#define QM_WGPU_RESOLVE(name, result, params)                                    \
    api.name = reinterpret_cast<result(*) params>(get_proc(view(#name)));        \
    if (api.name == nullptr && missing.empty()) missing = #name;
    QM_WGPU_FUNCTIONS(QM_WGPU_RESOLVE)
#undef QM_WGPU_RESOLVE
    if (!missing.empty()) return std::unexpected(GpuError{path.string() + " has no " + missing});
    return api;
}

}  // namespace

// The order is the order of trial: the library installed beside the program comes before the one
// from the source tree. The list can be empty, which Instance::create reports as "no path to try".
std::vector<std::filesystem::path> default_library_paths() {
    std::vector<std::filesystem::path> paths;
    if (const auto folder = program_folder(); !folder.empty()) paths.push_back(folder / kInstalledLibrary);
    if (std::strlen(QM_WEBGPU_SOURCE_PATH) != 0) paths.emplace_back(QM_WEBGPU_SOURCE_PATH);
    return paths;
}

// Queued releases run before the instance goes, since they still call into the library for objects
// that came from it. Members are destroyed after this body, so callbacks fired by those releases
// still find the error list and the device events.
Context::~Context() {
    if (on_owner_thread()) drain_releases();
    // A context dropped by another thread leaks its queued releases rather
    // than calling the library from the wrong thread.
    if (instance_ != nullptr && on_owner_thread()) api_.wgpuInstanceRelease(instance_);
}

void Context::assert_owner() const {
    assert(on_owner_thread() && "GPU calls belong to the thread that created the device");
}

// A queued release holds a plain pointer to this context, so it may run no later than the
// destructor, which either drains the queue or drops it.
void Context::release(std::function<void()> release) {
    if (on_owner_thread()) {
        release();
        return;
    }
    std::lock_guard lock(releases_mutex_);
    releases_.push_back(std::move(release));
}

void Context::drain_releases() {
    assert_owner();
    std::vector<std::function<void()>> due;
    {
        // The queue is swapped out under the lock and run outside it, so threads dropping handles
        // do not wait for library calls. A release queued while these run stays for the next
        // drain.
        std::lock_guard lock(releases_mutex_);
        due.swap(releases_);
    }
    for (auto& release : due) release();
}

std::size_t Context::pending_releases() const {
    std::lock_guard lock(releases_mutex_);
    return releases_.size();
}

// Errors are appended at the end, so a count taken earlier remains a valid mark for where later
// errors start; Device::checked depends on that.
void Context::record_error(std::string text) { errors_.push_back(std::move(text)); }

// Removes what it returns and leaves older errors in place: with five recorded and first = 3, the
// last two are handed out and three stay. A mark at or past the end yields an empty list.
std::vector<std::string> Context::take_errors_since(std::size_t first) {
    std::vector<std::string> taken;
    if (first >= errors_.size()) return taken;
    taken.assign(std::make_move_iterator(errors_.begin() + static_cast<std::ptrdiff_t>(first)),
                 std::make_move_iterator(errors_.end()));
    errors_.resize(first);
    return taken;
}

// The library keeps the address of this entry for its callbacks, so entries are neither moved nor
// erased while the context lives. A device request that fails leaves its entry behind too.
Context::DeviceEvents& Context::add_device_events(std::string label) {
    return device_events_.emplace_back(DeviceEvents{this, std::move(label), false});
}

Result<Instance> Instance::create(const LoadOptions& options, Display display) {
    // Mesa picks its EGL platform from the environment when Dawn opens the
    // display; it must be settled before the first instance exists.
    if (display == Display::headless) {
        // The last argument makes this replace a value already set. The environment belongs to the
        // whole process, so the choice also reaches other EGL users in it.
        setenv("EGL_PLATFORM", "surfaceless", 1);
    } else if (const char* platform = std::getenv("EGL_PLATFORM"); platform && std::strcmp(platform, "surfaceless") == 0) {
        // Just the surfaceless setting is removed, since a window cannot be shown with it; a value
        // such as "x11" chosen by the user stays.
        unsetenv("EGL_PLATFORM");
    }

    // An explicitly given library is the sole candidate: if it fails to load, the default paths
    // are not tried.
    const std::vector<std::filesystem::path> paths =
        options.library.empty() ? default_library_paths() : std::vector{options.library};
    // The first library that loads completely wins. Failures are gathered along the way, separated
    // by "; ", and are reported only if no path succeeds.
    std::optional<Api> api;
    std::string tried;
    for (const auto& path : paths) {
        auto loaded = load_api(path);
        if (loaded) {
            api = *loaded;
            break;
        }
        if (!tried.empty()) tried += "; ";
        tried += loaded.error().text;
    }
    if (!api) {
        return std::unexpected(GpuError{"the WebGPU library could not be loaded (" +
                                        (tried.empty() ? std::string("no path to try") : tried) + ")"});
    }

    // Dawn's OpenGL ES backend opens EGL itself and, without it, just finds no
    // adapter; saying so here names the real cause.
    if (void* egl = dlopen(options.egl_library.c_str(), RTLD_NOW | RTLD_LOCAL); egl != nullptr) {
        dlclose(egl);
    } else {
        return std::unexpected(GpuError{"EGL could not be loaded (" + dl_error() +
                                        "); the GPU needs Mesa's EGL: libegl1, libegl-mesa0 and libegl-dev"});
    }

    WGPUInstanceDescriptor descriptor{};
    // Without this capability a wait with a nonzero timeout is refused, and the deadlines used by
    // the requests and by Device::wait would not work. The maximum counts futures in one timed
    // wait; the waits here pass one each.
    descriptor.capabilities.timedWaitAnyEnable = 1;
    descriptor.capabilities.timedWaitAnyMaxCount = 8;
    WGPUInstance instance = api->wgpuCreateInstance(&descriptor);
    if (instance == nullptr) return std::unexpected(GpuError{"the WebGPU instance could not be created"});

    Instance result;
    // The constructor records the current thread as the owner, so whichever thread calls create
    // must make the later GPU calls. It is private, which rules out std::make_shared.
    result.context_ = std::shared_ptr<Context>(new Context(*api, instance));
    return result;
}

Result<Surface> Instance::create_surface(void* x11_display, std::uint64_t x11_window, std::string label) {
    context_->assert_owner();
    // The window source is chained to the descriptor by address, so both must stay alive until the
    // create call returns.
    WGPUSurfaceSourceXlibWindow source{};
    source.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
    source.display = x11_display;
    source.window = x11_window;
    WGPUSurfaceDescriptor descriptor{};
    descriptor.nextInChain = &source.chain;
    descriptor.label = view(label);
    WGPUSurface surface = context_->api().wgpuInstanceCreateSurface(context_->instance(), &descriptor);
    // No device exists at this point to report errors through, so a null surface is the sign of
    // failure.
    if (surface == nullptr) return std::unexpected(GpuError{"surface \"" + label + "\" could not be created"});
    return Surface(context_, surface, std::move(label));
}

Result<Adapter> Instance::request_adapter(const AdapterRequest& request) {
    context_->assert_owner();
    const Api& api = context_->api();
    WGPURequestAdapterOptions options{};
    options.featureLevel = request.feature_level;
    options.powerPreference = request.power;
    options.backendType = request.backend;
    options.compatibleSurface = request.compatible_surface;
    AdapterAnswer answer;
    // In this mode the callback runs inside the wait below, on this thread, so the answer is
    // filled in by the time the wait reports success.
    const WGPURequestAdapterCallbackInfo callback{nullptr, WGPUCallbackMode_WaitAnyOnly, on_adapter, &answer, nullptr};
    WGPUFutureWaitInfo wait{api.wgpuInstanceRequestAdapter(context_->instance(), &options, callback), 0};
    const std::string wanted = backend_name(request.backend) +
                               (request.feature_level == WGPUFeatureLevel_Compatibility ? " in compatibility mode"
                                                                                          : " in core mode");
    // The wait takes nanoseconds, so the limit of 10,000 ms is passed as 10,000,000,000.
    const auto status = api.wgpuInstanceWaitAny(context_->instance(), 1, &wait,
                                                std::chrono::nanoseconds(kGpuWaitLimit).count());
    if (status != WGPUWaitStatus_Success) {
        return std::unexpected(GpuError{"no GPU adapter for " + wanted + ": the request did not finish"});
    }
    // A successful wait means just that the request was answered; the answer itself can still be a
    // refusal, so its own status and handle are checked as well.
    if (answer.status != WGPURequestAdapterStatus_Success || answer.adapter == nullptr) {
        return std::unexpected(GpuError{"no GPU adapter for " + wanted + ": " +
                                        (answer.message.empty() ? std::string("none found") : answer.message)});
    }

    Adapter adapter;
    adapter.context_ = context_;
    // The callback handed over a reference to the adapter; from here the handle owns it and
    // releases it.
    adapter.handle_ = Handle<WGPUAdapter>(context_, answer.adapter, "adapter");
    WGPUAdapterInfo info{};
    if (api.wgpuAdapterGetInfo(answer.adapter, &info) == WGPUStatus_Success) {
        // The texts are copied before wgpuAdapterInfoFreeMembers frees the library's strings. If
        // the query fails, the description stays empty and the adapter is still returned.
        adapter.description_.name = std::string(text(info.device));
        adapter.description_.backend = backend_name(info.backendType);
        adapter.description_.description = std::string(text(info.description));
        api.wgpuAdapterInfoFreeMembers(info);
    }
    // The compatibility limits are filled in through the chain during the same query.
    adapter.compatibility_limits_.chain.sType = WGPUSType_CompatibilityModeLimits;
    adapter.limits_.nextInChain = &adapter.compatibility_limits_.chain;
    api.wgpuAdapterGetLimits(answer.adapter, &adapter.limits_);
    // The link is cut again because it points into this very object: once the adapter is moved or
    // copied, it would still lead to the old place.
    adapter.limits_.nextInChain = nullptr;
    adapter.compatibility_limits_.chain = {nullptr, WGPUSType_CompatibilityModeLimits};
    return adapter;
}

bool Adapter::has_feature(WGPUFeatureName feature) const {
    return context_->api().wgpuAdapterHasFeature(handle_.get(), feature) != 0;
}

Result<Device> Adapter::request_device(const DeviceRequest& request) {
    context_->assert_owner();
    const Api& api = context_->api();
    // Registered before the request because the descriptor needs a lasting address for the loss
    // and error callbacks, which can fire long after this function returns.
    Context::DeviceEvents& events = context_->add_device_events(request.label);

    WGPUDeviceDescriptor descriptor{};
    descriptor.label = view(request.label);
    descriptor.requiredFeatureCount = request.features.size();
    descriptor.requiredFeatures = request.features.data();
    // Unless the caller names limits, the adapter's own are required, since a device otherwise
    // gets just the WebGPU defaults. They are copied so that the chain can be set without touching
    // the originals.
    WGPULimits required = request.limits ? *request.limits : limits_;
    WGPUCompatibilityModeLimits compatibility =
        request.compatibility_limits ? *request.compatibility_limits : compatibility_limits_;
    // Any link carried over from the caller's copy is overwritten, and the two local structures
    // are then joined for the length of this call.
    compatibility.chain = {nullptr, WGPUSType_CompatibilityModeLimits};
    required.nextInChain = &compatibility.chain;
    descriptor.requiredLimits = &required;
    descriptor.defaultQueue.label = view(request.label);
    // A loss in this mode can be delivered while pump processes events. The uncaptured-error
    // callback takes no mode and is not tied to a future.
    descriptor.deviceLostCallbackInfo = {nullptr, WGPUCallbackMode_AllowProcessEvents, on_device_lost, &events, nullptr};
    descriptor.uncapturedErrorCallbackInfo = {nullptr, on_uncaptured_error, &events, nullptr};

    DeviceAnswer answer;
    const WGPURequestDeviceCallbackInfo callback{nullptr, WGPUCallbackMode_WaitAnyOnly, on_device, &answer, nullptr};
    WGPUFutureWaitInfo wait{api.wgpuAdapterRequestDevice(handle_.get(), &descriptor, callback), 0};
    const auto status = api.wgpuInstanceWaitAny(context_->instance(), 1, &wait,
                                                std::chrono::nanoseconds(kGpuWaitLimit).count());
    if (status != WGPUWaitStatus_Success) return std::unexpected(GpuError{"device: the request did not finish"});
    if (answer.status != WGPURequestDeviceStatus_Success || answer.device == nullptr) {
        return std::unexpected(GpuError{"device: " + (answer.message.empty() ? std::string("refused") : answer.message)});
    }

    Device device;
    device.context_ = context_;
    device.events_ = &events;
    device.device_ = Handle<WGPUDevice>(context_, answer.device, request.label);
    // Getting the queue returns a reference of its own, so it needs a separate handle beside the
    // device's.
    device.queue_ = Handle<WGPUQueue>(context_, api.wgpuDeviceGetQueue(answer.device), request.label);
    device.compatibility_limits_.chain.sType = WGPUSType_CompatibilityModeLimits;
    device.limits_.nextInChain = &device.compatibility_limits_.chain;
    api.wgpuDeviceGetLimits(answer.device, &device.limits_);
    device.limits_.nextInChain = nullptr;
    device.compatibility_limits_.chain = {nullptr, WGPUSType_CompatibilityModeLimits};
    device.adapter_ = description_;
    // A device has only the features asked for when it was made, so this is false unless the
    // request listed timestamp queries, even if the adapter supports them.
    device.timestamps_ = api.wgpuDeviceHasFeature(answer.device, WGPUFeatureName_TimestampQuery) != 0;
    return device;
}

// A Device not filled in by request_device has no events entry and counts as lost.
bool Device::lost() const { return events_ == nullptr || events_->lost; }

// Reports the oldest error raised since the mark. Later ones from the same step are removed with
// it, so the next pump does not report them again.
Result<void> Device::first_error_since(std::size_t before, std::string_view what) {
    auto errors = context_->take_errors_since(before);
    if (errors.empty()) return {};
    return std::unexpected(GpuError{std::string(what) + ": " + errors.front()});
}

// The order matters: events are processed first and releases run next, and since both can raise
// errors, the list is read after them. The error list belongs to the context, so errors from
// another device of the same instance are collected here too.
Result<void> Device::pump() {
    context_->assert_owner();
    api().wgpuInstanceProcessEvents(context_->instance());
    context_->drain_releases();
    auto errors = context_->take_errors_since(0);
    if (!errors.empty()) {
        std::string text = errors.front();
        // Three errors give the first text followed by "(and 2 more)".
        if (errors.size() > 1) text += " (and " + std::to_string(errors.size() - 1) + " more)";
        return std::unexpected(GpuError{std::move(text)});
    }
    // The loss text is recorded once and taken by one pump; this check makes the later pumps fail
    // as well, and also covers a loss that recorded no error.
    if (lost()) return std::unexpected(GpuError{"the GPU device \"" + device_.label() + "\" is lost"});
    return {};
}

// Success says that the future completed, not that the operation behind it went well; the caller
// has to read the status its callback stored, as wait_idle does.
Result<void> Device::wait(WGPUFuture future, std::chrono::milliseconds timeout, std::string_view what) {
    context_->assert_owner();
    WGPUFutureWaitInfo info{future, 0};
    const auto status =
        api().wgpuInstanceWaitAny(context_->instance(), 1, &info, std::chrono::nanoseconds(timeout).count());
    if (status == WGPUWaitStatus_Success) return {};
    if (status == WGPUWaitStatus_TimedOut) {
        return std::unexpected(GpuError{std::string(what) + ": not done within " + std::to_string(timeout.count()) + " ms"});
    }
    return std::unexpected(GpuError{std::string(what) + ": the wait failed"});
}

Result<void> Device::wait_idle(std::chrono::milliseconds timeout) {
    WorkDoneAnswer answer;
    const WGPUQueueWorkDoneCallbackInfo callback{nullptr, WGPUCallbackMode_WaitAnyOnly, on_work_done, &answer, nullptr};
    if (auto waited = wait(api().wgpuQueueOnSubmittedWorkDone(queue(), callback), timeout, "GPU completion"); !waited) {
        return waited;
    }
    // The queue can answer with a failure status even though the wait succeeded.
    if (!answer.called || answer.status != WGPUQueueWorkDoneStatus_Success) {
        return std::unexpected(GpuError{"GPU completion: " + answer.message});
    }
    return {};
}

Result<Buffer> Device::create_buffer(std::string label, WGPUFlags usage, std::uint64_t size) {
    context_->assert_owner();
    WGPUBufferDescriptor descriptor{};
    descriptor.label = view(label);
    descriptor.usage = usage;
    descriptor.size = size;
    WGPUBuffer raw = nullptr;
    // The descriptor views the label, so the label may be moved into the handle only after this
    // call.
    auto made = checked("buffer \"" + label + "\"", [&] { raw = api().wgpuDeviceCreateBuffer(get(), &descriptor); });
    // The handle is made before the error check because WebGPU can return an object even when
    // validation fails; the early return below then releases it.
    Buffer buffer{Handle<WGPUBuffer>(context_, raw, std::move(label)), size, usage};
    if (!made) return std::unexpected(made.error());
    return buffer;
}

Result<Texture> Device::create_texture(const TextureSpec& desc) {
    context_->assert_owner();
    const std::string what = "texture \"" + desc.label + "\"";
    if (desc.width == 0 || desc.height == 0 || desc.layers == 0 || desc.mip_levels == 0 || desc.samples == 0) {
        return std::unexpected(GpuError{what + ": every size and count must be nonzero"});
    }
    // Compatibility mode on GL cannot multisample r32float; say so before the
    // backend fails in a less obvious place.
    if (desc.samples > 1 && desc.format == WGPUTextureFormat_R32Float) {
        return std::unexpected(GpuError{what + ": r32float cannot be multisampled in compatibility mode"});
    }
    // The binding dimension matters just for textures that shaders read, so a pure render target
    // skips both the check and the chained descriptor. For example, four layers bound as plain 2D
    // are refused, while 2D array and cube pass on.
    const bool bound = (desc.usage & WGPUTextureUsage_TextureBinding) != 0;
    if (bound && desc.layers > 1 && desc.binding_view == WGPUTextureViewDimension_2D) {
        return std::unexpected(GpuError{what + ": an array texture must be bound as a 2D array or a cube"});
    }

    WGPUTextureBindingViewDimensionDescriptor binding{};
    binding.chain.sType = WGPUSType_TextureBindingViewDimensionDescriptor;
    binding.textureBindingViewDimension = desc.binding_view;
    WGPUTextureDescriptor descriptor{};
    descriptor.nextInChain = bound ? &binding.chain : nullptr;
    descriptor.label = view(desc.label);
    descriptor.usage = desc.usage;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {desc.width, desc.height, desc.layers};
    descriptor.format = desc.format;
    descriptor.mipLevelCount = desc.mip_levels;
    descriptor.sampleCount = desc.samples;
    WGPUTexture raw = nullptr;
    auto made = checked(what, [&] { raw = api().wgpuDeviceCreateTexture(get(), &descriptor); });
    // The spec is kept with the texture, so create_view can derive a label from it.
    Texture texture{Handle<WGPUTexture>(context_, raw, desc.label), desc};
    if (!made) return std::unexpected(made.error());
    return texture;
}

Result<TextureView> Device::create_view(const Texture& texture, const WGPUTextureViewDescriptor* descriptor) {
    context_->assert_owner();
    // Without a label in the descriptor, a texture named "shadow" gives "shadow view". That name
    // serves the handle and error texts; the library sees just the descriptor, and a null one asks
    // for the default view.
    std::string label = descriptor != nullptr && descriptor->label.data != nullptr ? std::string(text(descriptor->label))
                                                                                    : texture.desc.label + " view";
    WGPUTextureView raw = nullptr;
    auto made = checked("view \"" + label + "\"", [&] { raw = api().wgpuTextureCreateView(texture.get(), descriptor); });
    TextureView result(context_, raw, std::move(label));
    if (!made) return std::unexpected(made.error());
    return result;
}

namespace {

// Creates one object through `create`, wrapping it in a handle labelled with
// the descriptor's label, and turns an error raised meanwhile into the result.
template <class Raw, class Create>
Result<Handle<Raw>> make_labelled(Device& device, const char* kind, WGPUStringView label, Create&& create) {
    device.context()->assert_owner();
    // Copied because the handle keeps its label after the caller's descriptor is gone.
    std::string name(text(label));
    Raw raw = nullptr;
    auto made = device.checked(std::string(kind) + " \"" + name + "\"", [&] { raw = create(); });
    Handle<Raw> handle(device.context(), raw, std::move(name));
    if (!made) return std::unexpected(made.error());
    // Catches a null object that came without any recorded error. The label is read from the
    // handle because name has been moved into it.
    if (!handle) return std::unexpected(GpuError{std::string(kind) + " \"" + handle.label() + "\" was not created"});
    return handle;
}

}  // namespace

Result<Sampler> Device::create_sampler(const WGPUSamplerDescriptor& descriptor) {
    return make_labelled<WGPUSampler>(*this, "sampler", descriptor.label,
                                      [&] { return api().wgpuDeviceCreateSampler(get(), &descriptor); });
}

Result<BindGroupLayout> Device::create_bind_group_layout(const WGPUBindGroupLayoutDescriptor& descriptor) {
    return make_labelled<WGPUBindGroupLayout>(*this, "bind group layout", descriptor.label,
                                              [&] { return api().wgpuDeviceCreateBindGroupLayout(get(), &descriptor); });
}

Result<BindGroup> Device::create_bind_group(const WGPUBindGroupDescriptor& descriptor) {
    return make_labelled<WGPUBindGroup>(*this, "bind group", descriptor.label,
                                        [&] { return api().wgpuDeviceCreateBindGroup(get(), &descriptor); });
}

Result<PipelineLayout> Device::create_pipeline_layout(const WGPUPipelineLayoutDescriptor& descriptor) {
    return make_labelled<WGPUPipelineLayout>(*this, "pipeline layout", descriptor.label,
                                             [&] { return api().wgpuDeviceCreatePipelineLayout(get(), &descriptor); });
}

Result<ShaderModule> Device::create_shader(std::string label, std::string_view wgsl) {
    // The source is chained by address and views the caller's WGSL text, so both have to last
    // until the module is created, which happens before this function returns.
    WGPUShaderSourceWGSL source{};
    source.chain.sType = WGPUSType_ShaderSourceWGSL;
    source.code = view(wgsl);
    WGPUShaderModuleDescriptor descriptor{};
    descriptor.nextInChain = &source.chain;
    descriptor.label = view(label);
    return make_labelled<WGPUShaderModule>(*this, "shader", descriptor.label,
                                           [&] { return api().wgpuDeviceCreateShaderModule(get(), &descriptor); });
}

Result<RenderPipeline> Device::create_render_pipeline(const WGPURenderPipelineDescriptor& descriptor) {
    return make_labelled<WGPURenderPipeline>(*this, "render pipeline", descriptor.label,
                                             [&] { return api().wgpuDeviceCreateRenderPipeline(get(), &descriptor); });
}

Result<CommandEncoder> Device::create_encoder(std::string label) {
    WGPUCommandEncoderDescriptor descriptor{};
    descriptor.label = view(label);
    return make_labelled<WGPUCommandEncoder>(*this, "command encoder", descriptor.label,
                                             [&] { return api().wgpuDeviceCreateCommandEncoder(get(), &descriptor); });
}

bool Device::has_feature(WGPUFeatureName feature) const {
    return api().wgpuDeviceHasFeature(get(), feature) != 0;
}

Result<QuerySet> Device::create_timestamp_queries(std::string label, std::uint32_t count) {
    WGPUQuerySetDescriptor descriptor{};
    descriptor.label = view(label);
    descriptor.type = WGPUQueryType_Timestamp;
    descriptor.count = count;
    return make_labelled<WGPUQuerySet>(*this, "query set", descriptor.label,
                                       [&] { return api().wgpuDeviceCreateQuerySet(get(), &descriptor); });
}

// Consumes the encoder: it is empty afterwards whether or not this succeeds, and the next batch
// needs a new one. Success means the work was handed to the queue; wait_idle waits for it to
// finish.
Result<void> Device::submit(CommandEncoder& encoder) {
    context_->assert_owner();
    WGPUCommandBufferDescriptor descriptor{};
    descriptor.label = view(encoder.label());
    // WebGPU holds back many encoding errors until the encoder is finished, so mistakes made while
    // recording tend to appear here, under the encoder's label.
    auto commands = make_labelled<WGPUCommandBuffer>(
        *this, "commands", descriptor.label, [&] { return api().wgpuCommandEncoderFinish(encoder.get(), &descriptor); });
    encoder.reset();
    if (!commands) return std::unexpected(commands.error());
    // The handle keeps the command buffer alive through the submit and releases it on return; the
    // queued work does not need it after that.
    const WGPUCommandBuffer raw = commands->get();
    return checked("submit \"" + commands->label() + "\"", [&] { api().wgpuQueueSubmit(queue(), 1, &raw); });
}

// The library copies the data before returning, so the caller may reuse its memory at once. Offset
// and size must be multiples of 4. An error is not returned here but stays in the context's list
// until a surrounding checked or the next pump takes it.
void Device::write_buffer(const Buffer& buffer, std::uint64_t offset, const void* data, std::size_t size) {
    context_->assert_owner();
    api().wgpuQueueWriteBuffer(queue(), buffer.get(), offset, data, size);
}

}  // namespace qm_render::gpu
