// Our declarations of the part of the WebGPU C API this client uses, for the
// Dawn build shipped in tools/deps (libwebgpu_wrapper.so, which has no public
// header of its own).
//
// Every struct layout below was read from the library's debug information
// (`gdb -batch -ex 'set language c' -ex "ptype /o struct 'cimport.struct_WGPULimits'"`)
// and is pinned by a static_assert on its size, so a different build of the
// library fails to compile here instead of corrupting memory. The three structs
// the debug information does not carry (the WGSL source, the Xlib window source
// and the texture-binding view dimension) are chained extensions whose layout is
// a chain header plus their fields. Enumeration values were checked against the
// library's own validation messages, which print the value's name.
//
// Private to qm_render: nothing outside the GPU layer includes this file.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque objects.
struct WGPUAdapterImpl;
struct WGPUBindGroupImpl;
struct WGPUBindGroupLayoutImpl;
struct WGPUBufferImpl;
struct WGPUCommandBufferImpl;
struct WGPUCommandEncoderImpl;
struct WGPUDeviceImpl;
struct WGPUInstanceImpl;
struct WGPUPipelineLayoutImpl;
struct WGPUQuerySetImpl;
struct WGPUQueueImpl;
struct WGPURenderPassEncoderImpl;
struct WGPURenderPipelineImpl;
struct WGPUSamplerImpl;
struct WGPUShaderModuleImpl;
struct WGPUSurfaceImpl;
struct WGPUTextureImpl;
struct WGPUTextureViewImpl;

using WGPUAdapter = WGPUAdapterImpl*;
using WGPUBindGroup = WGPUBindGroupImpl*;
using WGPUBindGroupLayout = WGPUBindGroupLayoutImpl*;
using WGPUBuffer = WGPUBufferImpl*;
using WGPUCommandBuffer = WGPUCommandBufferImpl*;
using WGPUCommandEncoder = WGPUCommandEncoderImpl*;
using WGPUDevice = WGPUDeviceImpl*;
using WGPUInstance = WGPUInstanceImpl*;
using WGPUPipelineLayout = WGPUPipelineLayoutImpl*;
using WGPUQuerySet = WGPUQuerySetImpl*;
using WGPUQueue = WGPUQueueImpl*;
using WGPURenderPassEncoder = WGPURenderPassEncoderImpl*;
using WGPURenderPipeline = WGPURenderPipelineImpl*;
using WGPUSampler = WGPUSamplerImpl*;
using WGPUShaderModule = WGPUShaderModuleImpl*;
using WGPUSurface = WGPUSurfaceImpl*;
using WGPUTexture = WGPUTextureImpl*;
using WGPUTextureView = WGPUTextureViewImpl*;

using WGPUBool = std::uint32_t;
using WGPUFlags = std::uint64_t;

// Enumerations: the C API passes them as 32-bit values.
enum WGPUSType : std::uint32_t {
    // The number tells the library which struct stands behind a chain header, so it must match the
    // struct it heads: this one goes with WGPUShaderSourceWGSL.
    WGPUSType_ShaderSourceWGSL = 0x00000002,
    WGPUSType_SurfaceSourceXlibWindow = 0x00000006,
    WGPUSType_CompatibilityModeLimits = 0x00020000,
    WGPUSType_TextureBindingViewDimensionDescriptor = 0x00020001,
};

// Success is 1, not 0, so results have to be compared with the named value; the C habit of taking
// zero for success would misread them.
enum WGPUStatus : std::uint32_t { WGPUStatus_Success = 1, WGPUStatus_Error = 2 };

enum WGPUCallbackMode : std::uint32_t {
    // The callback runs only inside wgpuInstanceWaitAny, called on the future the request
    // returned.
    WGPUCallbackMode_WaitAnyOnly = 1,
    // The callback runs in such a wait or inside wgpuInstanceProcessEvents, whichever comes first.
    WGPUCallbackMode_AllowProcessEvents = 2,
    // The callback may also run from other API calls or on another thread, so it must not count on
    // the caller's thread.
    WGPUCallbackMode_AllowSpontaneous = 3,
};

// TimedOut is not a failure of the operation: the future stays pending and its callback can still
// run later, so the userdata has to stay valid.
enum WGPUWaitStatus : std::uint32_t { WGPUWaitStatus_Success = 1, WGPUWaitStatus_TimedOut = 2, WGPUWaitStatus_Error = 3 };

// This enum and the four after it declare only their success value. A failed request delivers some
// other number, which the fixed 32-bit underlying type can hold, so failure is tested as "not
// Success".
enum WGPURequestAdapterStatus : std::uint32_t { WGPURequestAdapterStatus_Success = 1 };
enum WGPURequestDeviceStatus : std::uint32_t { WGPURequestDeviceStatus_Success = 1 };
enum WGPUMapAsyncStatus : std::uint32_t { WGPUMapAsyncStatus_Success = 1 };
enum WGPUQueueWorkDoneStatus : std::uint32_t { WGPUQueueWorkDoneStatus_Success = 1 };
// Success says only that the scope was popped. Whether it caught an error is told by the separate
// WGPUErrorType argument, which is NoError when it did not.
enum WGPUPopErrorScopeStatus : std::uint32_t { WGPUPopErrorScopeStatus_Success = 1 };

enum WGPUErrorType : std::uint32_t {
    WGPUErrorType_NoError = 1,
    WGPUErrorType_Validation = 2,
    WGPUErrorType_OutOfMemory = 3,
    WGPUErrorType_Internal = 4,
    WGPUErrorType_Unknown = 5,
};

// wgpuDevicePushErrorScope takes one filter, so catching validation and out-of-memory errors of
// the same call takes two nested scopes, popped in reverse order. An error that no open scope
// matches goes to the uncaptured-error callback.
enum WGPUErrorFilter : std::uint32_t {
    WGPUErrorFilter_Validation = 1,
    WGPUErrorFilter_OutOfMemory = 2,
    WGPUErrorFilter_Internal = 3,
};

enum WGPUDeviceLostReason : std::uint32_t {
    WGPUDeviceLostReason_Unknown = 1,
    // Reported when the program itself destroyed the device, so it need not mean a fault.
    WGPUDeviceLostReason_Destroyed = 2,
    WGPUDeviceLostReason_CallbackCancelled = 3,
    // Comes with a device request that failed, so there was no working device to lose.
    WGPUDeviceLostReason_FailedCreation = 4,
};

// Undefined in WGPURequestAdapterOptions leaves the choice of backend to the library;
// WGPUAdapterInfo uses the same enum to tell which one was picked.
enum WGPUBackendType : std::uint32_t {
    WGPUBackendType_Undefined = 0,
    WGPUBackendType_Null = 1,
    WGPUBackendType_WebGPU = 2,
    WGPUBackendType_D3D11 = 3,
    WGPUBackendType_D3D12 = 4,
    WGPUBackendType_Metal = 5,
    WGPUBackendType_Vulkan = 6,
    WGPUBackendType_OpenGL = 7,
    WGPUBackendType_OpenGLES = 8,
};

// Compatibility asks for the reduced feature set that older APIs such as OpenGL ES can support,
// with the tighter rules that the two compatibility structs below deal with. Core asks for full
// WebGPU.
enum WGPUFeatureLevel : std::uint32_t { WGPUFeatureLevel_Compatibility = 1, WGPUFeatureLevel_Core = 2 };

// A hint only: the library may still hand back an adapter of the other kind.
enum WGPUPowerPreference : std::uint32_t {
    WGPUPowerPreference_Undefined = 0,
    WGPUPowerPreference_LowPower = 1,
    WGPUPowerPreference_HighPerformance = 2,
};

// Values checked against the library's own refusal texts ("Requested feature
// FeatureName::TimestampQuery is not supported").
enum WGPUFeatureName : std::uint32_t {
    // A feature has to be offered by the adapter (wgpuAdapterHasFeature) and also listed in
    // requiredFeatures when the device is requested; using it on a device made without it is a
    // validation error.
    WGPUFeatureName_TimestampQuery = 0x00000003,
    // Timestamp writes inside a render pass (wgpuRenderPassEncoderWriteTimestamp).
    WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses = 0x00050003,
};

// A timestamp resolves to a 64-bit number, so wgpuCommandEncoderResolveQuerySet needs 8 bytes per
// query: 4 queries fill 32 bytes.
enum WGPUQueryType : std::uint32_t { WGPUQueryType_Occlusion = 1, WGPUQueryType_Timestamp = 2 };

enum WGPUTextureFormat : std::uint32_t {
    WGPUTextureFormat_Undefined = 0x00,
    WGPUTextureFormat_R8Unorm = 0x01,
    WGPUTextureFormat_R8Uint = 0x03,
    // Without an optional feature the 32-bit float formats cannot be filtered, so a layout binds
    // them as UnfilterableFloat, for use with a NonFiltering sampler or textureLoad.
    WGPUTextureFormat_R32Float = 0x0C,
    WGPUTextureFormat_RGBA8Unorm = 0x12,
    // The Srgb formats store sRGB-encoded bytes: the GPU encodes the shader's linear output when
    // it writes and decodes when it samples, leaving alpha linear. Their Unorm twins store the
    // numbers unchanged.
    WGPUTextureFormat_RGBA8UnormSrgb = 0x13,
    // Blue comes first in memory, so pixels copied to a buffer need red and blue swapped before
    // they can be used as RGBA.
    WGPUTextureFormat_BGRA8Unorm = 0x17,
    WGPUTextureFormat_BGRA8UnormSrgb = 0x18,
    WGPUTextureFormat_RGBA16Float = 0x22,
    WGPUTextureFormat_RGBA32Float = 0x23,
    // The real precision is up to the implementation, so WebGPU does not allow copying these
    // texels to a buffer; Depth32Float can be read back that way.
    WGPUTextureFormat_Depth24Plus = 0x28,
    WGPUTextureFormat_Depth32Float = 0x2A,
};

enum WGPUTextureDimension : std::uint32_t { WGPUTextureDimension_2D = 2 };

enum WGPUTextureViewDimension : std::uint32_t {
    WGPUTextureViewDimension_Undefined = 0,
    WGPUTextureViewDimension_2D = 2,
    WGPUTextureViewDimension_2DArray = 3,
    // A cube view covers exactly six layers of a 2D texture, which is why WGPUTextureDimension
    // needs no cube value.
    WGPUTextureViewDimension_Cube = 4,
};

enum WGPUTextureAspect : std::uint32_t { WGPUTextureAspect_All = 1, WGPUTextureAspect_DepthOnly = 3 };

enum WGPUTextureSampleType : std::uint32_t {
    // Zero in the texture, sampler, buffer and storage-texture binding enums means that the entry
    // does not use that kind. A zero-filled WGPUBindGroupLayoutEntry thus starts with no kind
    // chosen, and exactly one has to be set.
    WGPUTextureSampleType_BindingNotUsed = 0,
    WGPUTextureSampleType_Float = 2,
    WGPUTextureSampleType_UnfilterableFloat = 3,
    WGPUTextureSampleType_Depth = 4,
    WGPUTextureSampleType_Sint = 5,
    WGPUTextureSampleType_Uint = 6,
};

enum WGPUSamplerBindingType : std::uint32_t {
    WGPUSamplerBindingType_BindingNotUsed = 0,
    WGPUSamplerBindingType_Filtering = 2,
    WGPUSamplerBindingType_NonFiltering = 3,
    // Matches WGSL's sampler_comparison and needs a sampler made with a `compare` function.
    WGPUSamplerBindingType_Comparison = 4,
};

enum WGPUBufferBindingType : std::uint32_t {
    WGPUBufferBindingType_BindingNotUsed = 0,
    WGPUBufferBindingType_Uniform = 2,
    WGPUBufferBindingType_Storage = 3,
    // The storage kind for the vertex stage: plain Storage is writable, which WebGPU forbids
    // there.
    WGPUBufferBindingType_ReadOnlyStorage = 4,
};

enum WGPUStorageTextureAccess : std::uint32_t { WGPUStorageTextureAccess_BindingNotUsed = 0 };

// At u = 1.25, for example, Repeat samples at 0.25, while ClampToEdge stays on the last texel.
enum WGPUAddressMode : std::uint32_t { WGPUAddressMode_ClampToEdge = 1, WGPUAddressMode_Repeat = 2 };
enum WGPUFilterMode : std::uint32_t { WGPUFilterMode_Nearest = 1, WGPUFilterMode_Linear = 2 };
enum WGPUMipmapFilterMode : std::uint32_t { WGPUMipmapFilterMode_Nearest = 1, WGPUMipmapFilterMode_Linear = 2 };

// The new value stands on the left: Less passes when the incoming depth is smaller than the stored
// one or, in a comparison sampler, when the reference is smaller than the sampled depth.
enum WGPUCompareFunction : std::uint32_t {
    // In a sampler descriptor this gives an ordinary sampler that does not compare.
    WGPUCompareFunction_Undefined = 0,
    WGPUCompareFunction_Never = 1,
    WGPUCompareFunction_Less = 2,
    WGPUCompareFunction_Equal = 3,
    WGPUCompareFunction_LessEqual = 4,
    WGPUCompareFunction_Greater = 5,
    WGPUCompareFunction_NotEqual = 6,
    WGPUCompareFunction_GreaterEqual = 7,
    WGPUCompareFunction_Always = 8,
};

enum WGPULoadOp : std::uint32_t { WGPULoadOp_Undefined = 0, WGPULoadOp_Load = 1, WGPULoadOp_Clear = 2 };
// Discard lets the driver drop the contents after the pass, which suits depth or multisampled
// targets that nothing reads later.
enum WGPUStoreOp : std::uint32_t { WGPUStoreOp_Undefined = 0, WGPUStoreOp_Store = 1, WGPUStoreOp_Discard = 2 };

// A strip of n vertices makes n - 2 triangles, so a quad takes 4 vertices as a strip and 6 as a
// list.
enum WGPUPrimitiveTopology : std::uint32_t { WGPUPrimitiveTopology_TriangleList = 4, WGPUPrimitiveTopology_TriangleStrip = 5 };
// An indexed strip pipeline names its index format in stripIndexFormat, and the highest index
// (0xFFFF or 0xFFFFFFFF) then restarts the strip. List pipelines must leave that field Undefined.
enum WGPUIndexFormat : std::uint32_t { WGPUIndexFormat_Undefined = 0, WGPUIndexFormat_Uint16 = 1, WGPUIndexFormat_Uint32 = 2 };
enum WGPUFrontFace : std::uint32_t { WGPUFrontFace_CCW = 1, WGPUFrontFace_CW = 2 };
// Which side counts as front follows from WGPUFrontFace and the triangle's winding on the screen,
// so a mirroring transform swaps the faces that are culled.
enum WGPUCullMode : std::uint32_t { WGPUCullMode_None = 1, WGPUCullMode_Front = 2, WGPUCullMode_Back = 3 };
// The third state lets the library tell an unset value from False. It is 2, so a zero-filled field
// reads as False, not as unset.
enum WGPUOptionalBool : std::uint32_t { WGPUOptionalBool_False = 0, WGPUOptionalBool_True = 1, WGPUOptionalBool_Undefined = 2 };

enum WGPUBlendOperation : std::uint32_t { WGPUBlendOperation_Add = 1 };
// The Add operation gives source * srcFactor + destination * dstFactor. With SrcAlpha and
// OneMinusSrcAlpha, a source of 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
enum WGPUBlendFactor : std::uint32_t {
    WGPUBlendFactor_Zero = 1,
    WGPUBlendFactor_One = 2,
    WGPUBlendFactor_SrcAlpha = 5,
    WGPUBlendFactor_OneMinusSrcAlpha = 6,
    // As the source factor, with Zero for the destination, this multiplies the two colours.
    WGPUBlendFactor_Dst = 7,
};

enum WGPUVertexStepMode : std::uint32_t { WGPUVertexStepMode_Vertex = 1, WGPUVertexStepMode_Instance = 2 };
enum WGPUVertexFormat : std::uint32_t {
    // Uint8x4 reaches the shader as whole numbers. Unorm8x4 maps 255 to 1.0, and Snorm8x4 maps 127
    // to 1.0 and both -127 and -128 to -1.0.
    WGPUVertexFormat_Uint8x4 = 0x03,
    WGPUVertexFormat_Unorm8x4 = 0x09,
    WGPUVertexFormat_Snorm8x4 = 0x0C,
    WGPUVertexFormat_Unorm16x2 = 0x14,
    WGPUVertexFormat_Float32 = 0x1C,
    WGPUVertexFormat_Float32x2 = 0x1D,
    WGPUVertexFormat_Float32x3 = 0x1E,
    WGPUVertexFormat_Float32x4 = 0x1F,
    WGPUVertexFormat_Uint32 = 0x20,
};

// Fifo shows frames in order and waits for the display's refresh, so no torn frame is seen.
enum WGPUPresentMode : std::uint32_t { WGPUPresentMode_Undefined = 0, WGPUPresentMode_Fifo = 1 };
// Opaque ignores the alpha that the frame holds, so a pixel with alpha 0 does not let the desktop
// show through.
enum WGPUCompositeAlphaMode : std::uint32_t { WGPUCompositeAlphaMode_Auto = 0, WGPUCompositeAlphaMode_Opaque = 1 };

enum WGPUSurfaceGetCurrentTextureStatus : std::uint32_t {
    WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 1,
    // The texture can still be drawn to and presented, but the surface would be better configured
    // anew.
    WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 2,
    WGPUSurfaceGetCurrentTextureStatus_Timeout = 3,
    // The surface no longer matches its configuration and has to be configured again before it
    // yields a texture; Lost calls for a new surface.
    WGPUSurfaceGetCurrentTextureStatus_Outdated = 4,
    WGPUSurfaceGetCurrentTextureStatus_Lost = 5,
    WGPUSurfaceGetCurrentTextureStatus_Error = 6,
};

// Bit flags (64-bit in this API).
inline constexpr WGPUFlags WGPUBufferUsage_MapRead = 0x0001;
// WebGPU allows MapWrite only beside CopySrc, and MapRead only beside CopyDst. Data the GPU has
// made is therefore read back through a separate buffer with usage 0x1 | 0x8 = 0x9.
inline constexpr WGPUFlags WGPUBufferUsage_MapWrite = 0x0002;
inline constexpr WGPUFlags WGPUBufferUsage_CopySrc = 0x0004;
inline constexpr WGPUFlags WGPUBufferUsage_CopyDst = 0x0008;
inline constexpr WGPUFlags WGPUBufferUsage_Index = 0x0010;
inline constexpr WGPUFlags WGPUBufferUsage_Vertex = 0x0020;
inline constexpr WGPUFlags WGPUBufferUsage_Uniform = 0x0040;
inline constexpr WGPUFlags WGPUBufferUsage_Storage = 0x0080;
// Needed on the buffer that wgpuCommandEncoderResolveQuerySet writes to. As MapRead cannot join
// it, that buffer also needs CopySrc to pass the results on to a mappable one.
inline constexpr WGPUFlags WGPUBufferUsage_QueryResolve = 0x0200;

// Usage is fixed when the texture is made: a target that is drawn to and later sampled needs 0x10
// | 0x04 = 0x14 from the start.
inline constexpr WGPUFlags WGPUTextureUsage_CopySrc = 0x01;
inline constexpr WGPUFlags WGPUTextureUsage_CopyDst = 0x02;
inline constexpr WGPUFlags WGPUTextureUsage_TextureBinding = 0x04;
inline constexpr WGPUFlags WGPUTextureUsage_StorageBinding = 0x08;
inline constexpr WGPUFlags WGPUTextureUsage_RenderAttachment = 0x10;

inline constexpr WGPUFlags WGPUMapMode_Read = 0x1;
// Stage bits for a layout entry's visibility; a binding read in both stages has 0x1 | 0x2 = 0x3.
inline constexpr WGPUFlags WGPUShaderStage_Vertex = 0x1;
inline constexpr WGPUFlags WGPUShaderStage_Fragment = 0x2;
// Red, green, blue and alpha are the bits 1, 2, 4 and 8. A zero mask writes no channel, so a
// zero-filled target state needs this set.
inline constexpr WGPUFlags WGPUColorWriteMask_All = 0xF;

// As a string view's length it says that the text ends at its zero byte; with a null `data` it
// stands for no string at all.
inline constexpr std::size_t WGPU_STRLEN = SIZE_MAX;
// Required in a colour attachment's depthSlice unless the view is 3D; a zero there means slice 0
// and fails validation for a 2D view.
inline constexpr std::uint32_t WGPU_DEPTH_SLICE_UNDEFINED = UINT32_MAX;
// Takes all levels from baseMipLevel to the last. Zero is no substitute: it asks for an empty
// range, which is invalid.
inline constexpr std::uint32_t WGPU_MIP_LEVEL_COUNT_UNDEFINED = UINT32_MAX;
// Takes what the view's dimension calls for: one layer for 2D, six for a cube, and all from
// baseArrayLayer on for a 2D array.
inline constexpr std::uint32_t WGPU_ARRAY_LAYER_COUNT_UNDEFINED = UINT32_MAX;
// The range runs from the given offset to the end of the buffer, so the caller need not know its
// size.
inline constexpr std::uint64_t WGPU_WHOLE_SIZE = UINT64_MAX;
// The mapping functions take std::size_t lengths, hence SIZE_MAX; on a 64-bit build it equals
// WGPU_WHOLE_SIZE.
inline constexpr std::uint64_t WGPU_WHOLE_MAP_SIZE = SIZE_MAX;

// The text need not end in a zero byte when the length is given. The view does not own the bytes:
// they have to live until the call it is passed to returns, and a message given to a callback must
// be copied if it is kept.
struct WGPUStringView {
    const char* data;
    std::size_t length;
};
static_assert(sizeof(WGPUStringView) == 16);

// The header that an extension struct begins with. Being the first member, it has the same address
// as the whole struct, so the library can follow a `nextInChain` pointer to the header, read
// `sType`, and then read the rest. A null `next` ends the chain.
struct WGPUChainedStruct {
    const WGPUChainedStruct* next;
    WGPUSType sType;
};
static_assert(sizeof(WGPUChainedStruct) == 16);

// Names one pending asynchronous call. It is a plain number, so it can be copied freely and has
// nothing to release.
struct WGPUFuture {
    std::uint64_t id;
};
static_assert(sizeof(WGPUFuture) == 8);

// wgpuInstanceWaitAny takes an array of these and sets `completed` on the finished ones, so after
// a wait on several futures the caller has to look at each. 8 + 4 bytes are padded to 16.
struct WGPUFutureWaitInfo {
    WGPUFuture future;
    WGPUBool completed;
};
static_assert(sizeof(WGPUFutureWaitInfo) == 16);

// Callbacks. The two userdata pointers come last in every one of them.
using WGPURequestAdapterCallback = void (*)(WGPURequestAdapterStatus, WGPUAdapter, WGPUStringView message, void*, void*);
using WGPURequestDeviceCallback = void (*)(WGPURequestDeviceStatus, WGPUDevice, WGPUStringView message, void*, void*);
using WGPUDeviceLostCallback = void (*)(const WGPUDevice*, WGPUDeviceLostReason, WGPUStringView message, void*, void*);
using WGPUUncapturedErrorCallback = void (*)(const WGPUDevice*, WGPUErrorType, WGPUStringView message, void*, void*);
using WGPUBufferMapCallback = void (*)(WGPUMapAsyncStatus, WGPUStringView message, void*, void*);
// This build passes a message to the work-done callback (checked by probing
// which argument carries the userdata).
using WGPUQueueWorkDoneCallback = void (*)(WGPUQueueWorkDoneStatus, WGPUStringView message, void*, void*);
using WGPUPopErrorScopeCallback = void (*)(WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView message, void*, void*);

// Every "...CallbackInfo" shares this layout: chain, mode, callback, userdata x2.
template <class Callback>
struct WGPUCallbackInfo {
    const WGPUChainedStruct* nextInChain;
    // Four bytes of padding follow, as the callback pointer must start at a multiple of 8: 8 + 4 +
    // 4 + 3 x 8 = 40.
    WGPUCallbackMode mode;
    Callback callback;
    // Both pointers come back unchanged as the callback's last arguments. The library does not own
    // what they point to, so that has to outlive the callback, which for device loss can come as
    // late as the device's end.
    void* userdata1;
    void* userdata2;
};
using WGPURequestAdapterCallbackInfo = WGPUCallbackInfo<WGPURequestAdapterCallback>;
using WGPURequestDeviceCallbackInfo = WGPUCallbackInfo<WGPURequestDeviceCallback>;
using WGPUDeviceLostCallbackInfo = WGPUCallbackInfo<WGPUDeviceLostCallback>;
using WGPUBufferMapCallbackInfo = WGPUCallbackInfo<WGPUBufferMapCallback>;
using WGPUQueueWorkDoneCallbackInfo = WGPUCallbackInfo<WGPUQueueWorkDoneCallback>;
using WGPUPopErrorScopeCallbackInfo = WGPUCallbackInfo<WGPUPopErrorScopeCallback>;
// Two instances stand for all of them, since the instances differ only in the type of one function
// pointer, not in its size.
static_assert(sizeof(WGPURequestAdapterCallbackInfo) == 40);
static_assert(sizeof(WGPUDeviceLostCallbackInfo) == 40);

// The uncaptured-error callback has no mode: it always fires from the call that
// raised the error.
struct WGPUUncapturedErrorCallbackInfo {
    const WGPUChainedStruct* nextInChain;
    WGPUUncapturedErrorCallback callback;
    void* userdata1;
    void* userdata2;
};
// With no mode there is no padding either: four pointers of 8 bytes.
static_assert(sizeof(WGPUUncapturedErrorCallbackInfo) == 32);

struct WGPUInstanceCapabilities {
    const WGPUChainedStruct* nextInChain;
    // wgpuInstanceWaitAny accepts a non-zero timeout only on an instance made with this on;
    // without it the call can only poll.
    WGPUBool timedWaitAnyEnable;
    std::size_t timedWaitAnyMaxCount;
};
static_assert(sizeof(WGPUInstanceCapabilities) == 24);

struct WGPUInstanceDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUInstanceCapabilities capabilities;
};
static_assert(sizeof(WGPUInstanceDescriptor) == 32);

struct WGPURequestAdapterOptions {
    const WGPUChainedStruct* nextInChain;
    WGPUFeatureLevel featureLevel;
    WGPUPowerPreference powerPreference;
    WGPUBool forceFallbackAdapter;
    WGPUBackendType backendType;
    // Restricts the choice to adapters that can present to this surface; null sets no such
    // condition, as suits drawing without a window.
    WGPUSurface compatibleSurface;
};
static_assert(sizeof(WGPURequestAdapterOptions) == 32);

// Filled by wgpuAdapterGetInfo, which allocates the strings. wgpuAdapterInfoFreeMembers takes the
// struct by value and frees them, so text that is still wanted must be copied out first.
struct WGPUAdapterInfo {
    WGPUChainedStruct* nextInChain;
    WGPUStringView vendor;
    WGPUStringView architecture;
    WGPUStringView device;
    WGPUStringView description;
    WGPUBackendType backendType;
    std::uint32_t adapterType;
    std::uint32_t vendorID;
    std::uint32_t deviceID;
    std::uint32_t subgroupMinSize;
    std::uint32_t subgroupMaxSize;
};
static_assert(sizeof(WGPUAdapterInfo) == 96);

// Serves in both directions: the two GetLimits functions fill it, and
// WGPUDeviceDescriptor::requiredLimits asks with it. The chain pointer is not const because the
// library also writes into structs chained to it, so it has to be set, or null, before such a
// call.
struct WGPULimits {
    WGPUChainedStruct* nextInChain;
    std::uint32_t maxTextureDimension1D;
    std::uint32_t maxTextureDimension2D;
    std::uint32_t maxTextureDimension3D;
    std::uint32_t maxTextureArrayLayers;
    std::uint32_t maxBindGroups;
    std::uint32_t maxBindGroupsPlusVertexBuffers;
    std::uint32_t maxBindingsPerBindGroup;
    std::uint32_t maxDynamicUniformBuffersPerPipelineLayout;
    std::uint32_t maxDynamicStorageBuffersPerPipelineLayout;
    std::uint32_t maxSampledTexturesPerShaderStage;
    std::uint32_t maxSamplersPerShaderStage;
    std::uint32_t maxStorageBuffersPerShaderStage;
    std::uint32_t maxStorageTexturesPerShaderStage;
    std::uint32_t maxUniformBuffersPerShaderStage;
    std::uint64_t maxUniformBufferBindingSize;
    std::uint64_t maxStorageBufferBindingSize;
    // For the two alignments a smaller number is the better limit. A binding's offset must be a
    // multiple of it: with 256, items of 80 bytes in one buffer lie 256 bytes apart.
    std::uint32_t minUniformBufferOffsetAlignment;
    std::uint32_t minStorageBufferOffsetAlignment;
    std::uint32_t maxVertexBuffers;
    // The chain pointer and fourteen 32-bit fields end at 64, two 64-bit fields at 80 and three
    // 32-bit ones at 92; four bytes of padding then put this field at 96.
    std::uint64_t maxBufferSize;
    std::uint32_t maxVertexAttributes;
    std::uint32_t maxVertexBufferArrayStride;
    std::uint32_t maxInterStageShaderVariables;
    std::uint32_t maxColorAttachments;
    std::uint32_t maxColorAttachmentBytesPerSample;
    std::uint32_t maxComputeWorkgroupStorageSize;
    std::uint32_t maxComputeInvocationsPerWorkgroup;
    std::uint32_t maxComputeWorkgroupSizeX;
    std::uint32_t maxComputeWorkgroupSizeY;
    std::uint32_t maxComputeWorkgroupSizeZ;
    std::uint32_t maxComputeWorkgroupsPerDimension;
    std::uint32_t maxImmediateSize;
};
// maxBufferSize ends at 104, and twelve 32-bit fields bring the total to 152.
static_assert(sizeof(WGPULimits) == 152);
// Catches shifts that the size misses: with one 32-bit field fewer before maxBufferSize and one
// more after it, the total would still round up to 152, but the offset would be 88.
static_assert(offsetof(WGPULimits, maxBufferSize) == 96);

// Chained to WGPULimits: compatibility mode counts storage buffers and
// storage textures per stage apart, and allows none in the vertex stage
// unless asked. Its sType was found by asking the adapter for it: only this
// value is filled in (the others fail the call).
struct WGPUCompatibilityModeLimits {
    // Held by value at offset 0; the address of this member is what goes into
    // WGPULimits::nextInChain.
    WGPUChainedStruct chain;
    std::uint32_t maxStorageBuffersInVertexStage;
    std::uint32_t maxStorageTexturesInVertexStage;
    std::uint32_t maxStorageBuffersInFragmentStage;
    std::uint32_t maxStorageTexturesInFragmentStage;
};
static_assert(sizeof(WGPUCompatibilityModeLimits) == 32);

struct WGPUSupportedFeatures {
    std::size_t featureCount;
    const WGPUFeatureName* features;
};
static_assert(sizeof(WGPUSupportedFeatures) == 16);

struct WGPUQueueDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};
static_assert(sizeof(WGPUQueueDescriptor) == 24);

// The device gets only what is asked for here: with null requiredLimits it has WebGPU's default
// limits, even on an adapter that offers more.
struct WGPUDeviceDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    std::size_t requiredFeatureCount;
    const WGPUFeatureName* requiredFeatures;
    const WGPULimits* requiredLimits;
    WGPUQueueDescriptor defaultQueue;
    // Both callbacks are fixed before the device exists; the function list below has no call to
    // change them later.
    WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
    WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
};
// Chain and label take 24 bytes, the count and two pointers 24, the queue 24 and the loss callback
// 40. That makes 112, where the last member's 32 bytes begin.
static_assert(sizeof(WGPUDeviceDescriptor) == 144);
static_assert(offsetof(WGPUDeviceDescriptor, uncapturedErrorCallbackInfo) == 112);

struct WGPUBufferDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUFlags usage;
    std::uint64_t size;
    // When true, the buffer starts out mapped, its size must be a multiple of 4, and it has to be
    // unmapped before the queue may use it.
    WGPUBool mappedAtCreation;
};
static_assert(sizeof(WGPUBufferDescriptor) == 48);

struct WGPUQuerySetDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUQueryType type;
    // Queries are addressed from 0 to count - 1; WebGPU allows at most 4096 in one set.
    std::uint32_t count;
};
static_assert(sizeof(WGPUQuerySetDescriptor) == 32);

struct WGPUExtent3D {
    std::uint32_t width;
    std::uint32_t height;
    // Counts layers for a 2D texture, so a plain image needs 1; a texture cannot be made with 0.
    std::uint32_t depthOrArrayLayers;
};
static_assert(sizeof(WGPUExtent3D) == 12);

struct WGPUOrigin3D {
    std::uint32_t x;
    std::uint32_t y;
    // Selects the first array layer of a 2D texture: z = 3 starts a copy at the fourth layer.
    std::uint32_t z;
};
static_assert(sizeof(WGPUOrigin3D) == 12);

struct WGPUTextureDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUFlags usage;
    WGPUTextureDimension dimension;
    WGPUExtent3D size;
    WGPUTextureFormat format;
    // Must be at least 1. A full chain for 256 x 64 has 9 levels, as the longer side halves from
    // 256 down to 1.
    std::uint32_t mipLevelCount;
    // WebGPU knows 1 and 4. A 4-sample texture has to be a render attachment with one mip level
    // and one layer.
    std::uint32_t sampleCount;
    // Lists further formats that views may use. They may differ from `format` only in the sRGB
    // encoding, such as RGBA8Unorm beside RGBA8UnormSrgb.
    std::size_t viewFormatCount;
    const WGPUTextureFormat* viewFormats;
};
static_assert(sizeof(WGPUTextureDescriptor) == 80);

// Compatibility mode fixes the one view dimension a texture may be bound with.
struct WGPUTextureBindingViewDimensionDescriptor {
    WGPUChainedStruct chain;
    // Chained to WGPUTextureDescriptor, so the choice is made with the texture, not with its
    // views.
    WGPUTextureViewDimension textureBindingViewDimension;
};
static_assert(sizeof(WGPUTextureBindingViewDimensionDescriptor) == 24);

struct WGPUTextureViewDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    // Undefined takes the texture's own format, and an Undefined dimension is derived from the
    // texture too. The two counts below have no such zero: they need a number or their UNDEFINED
    // constant.
    WGPUTextureFormat format;
    WGPUTextureViewDimension dimension;
    std::uint32_t baseMipLevel;
    std::uint32_t mipLevelCount;
    std::uint32_t baseArrayLayer;
    std::uint32_t arrayLayerCount;
    WGPUTextureAspect aspect;
    // Zero takes over the texture's usage.
    WGPUFlags usage;
};
static_assert(sizeof(WGPUTextureViewDescriptor) == 64);

struct WGPUSamplerDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUAddressMode addressModeU;
    WGPUAddressMode addressModeV;
    WGPUAddressMode addressModeW;
    WGPUFilterMode magFilter;
    WGPUFilterMode minFilter;
    WGPUMipmapFilterMode mipmapFilter;
    float lodMinClamp;
    // A zero here pins sampling to the base level, so a sampler for mipmapped textures needs a
    // larger value.
    float lodMaxClamp;
    WGPUCompareFunction compare;
    // Has to be at least 1, so a zero-filled descriptor is not valid until this is set; above 1,
    // all three filters must be Linear.
    std::uint16_t maxAnisotropy;
};
static_assert(sizeof(WGPUSamplerDescriptor) == 64);

struct WGPUBufferBindingLayout {
    const WGPUChainedStruct* nextInChain;
    WGPUBufferBindingType type;
    // When true, each wgpuRenderPassEncoderSetBindGroup call supplies an offset for this binding,
    // in order of binding number, so one bind group can serve many objects.
    WGPUBool hasDynamicOffset;
    // Zero moves the size check from the making of the bind group to each draw.
    std::uint64_t minBindingSize;
};
static_assert(sizeof(WGPUBufferBindingLayout) == 24);

struct WGPUSamplerBindingLayout {
    const WGPUChainedStruct* nextInChain;
    WGPUSamplerBindingType type;
};
static_assert(sizeof(WGPUSamplerBindingLayout) == 16);

struct WGPUTextureBindingLayout {
    const WGPUChainedStruct* nextInChain;
    WGPUTextureSampleType sampleType;
    WGPUTextureViewDimension viewDimension;
    // A multisampled texture cannot be filtered, so its sampleType must not be Float, and its view
    // must be 2D.
    WGPUBool multisampled;
};
static_assert(sizeof(WGPUTextureBindingLayout) == 24);

struct WGPUStorageTextureBindingLayout {
    const WGPUChainedStruct* nextInChain;
    WGPUStorageTextureAccess access;
    WGPUTextureFormat format;
    WGPUTextureViewDimension viewDimension;
};
static_assert(sizeof(WGPUStorageTextureBindingLayout) == 24);

struct WGPUBindGroupLayoutEntry {
    const WGPUChainedStruct* nextInChain;
    // Matches @binding in the shader. Numbers may leave gaps but not repeat within a layout.
    std::uint32_t binding;
    WGPUFlags visibility;
    std::uint32_t bindingArraySize;
    WGPUBufferBindingLayout buffer;
    WGPUSamplerBindingLayout sampler;
    WGPUTextureBindingLayout texture;
    WGPUStorageTextureBindingLayout storageTexture;
};
// Padding after `binding` and after `bindingArraySize` puts `buffer` at 32; 32 + 24 + 16 gives 72
// for `texture`, and two structs of 24 end at 120.
static_assert(sizeof(WGPUBindGroupLayoutEntry) == 120);
static_assert(offsetof(WGPUBindGroupLayoutEntry, texture) == 72);

struct WGPUBindGroupLayoutDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    std::size_t entryCount;
    const WGPUBindGroupLayoutEntry* entries;
};
static_assert(sizeof(WGPUBindGroupLayoutDescriptor) == 40);

// One of buffer, sampler and textureView is set, to suit the kind in the layout; offset and size
// matter only for a buffer. A uniform buffer's offset must be a multiple of
// minUniformBufferOffsetAlignment.
struct WGPUBindGroupEntry {
    const WGPUChainedStruct* nextInChain;
    std::uint32_t binding;
    WGPUBuffer buffer;
    std::uint64_t offset;
    std::uint64_t size;
    WGPUSampler sampler;
    WGPUTextureView textureView;
};
static_assert(sizeof(WGPUBindGroupEntry) == 56);

struct WGPUBindGroupDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    WGPUBindGroupLayout layout;
    std::size_t entryCount;
    // Has to hold one entry for each binding in the layout, though the order may differ.
    const WGPUBindGroupEntry* entries;
};
static_assert(sizeof(WGPUBindGroupDescriptor) == 48);

struct WGPUPipelineLayoutDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    std::size_t bindGroupLayoutCount;
    // Position i in this array is @group(i) in the shaders and the index given to
    // wgpuRenderPassEncoderSetBindGroup.
    const WGPUBindGroupLayout* bindGroupLayouts;
    std::uint32_t immediateSize;
};
static_assert(sizeof(WGPUPipelineLayoutDescriptor) == 48);

// Carries the shader text; WGPUShaderModuleDescriptor has no field for it and needs this chained
// to it.
struct WGPUShaderSourceWGSL {
    WGPUChainedStruct chain;
    WGPUStringView code;
};
static_assert(sizeof(WGPUShaderSourceWGSL) == 32);

struct WGPUShaderModuleDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};
static_assert(sizeof(WGPUShaderModuleDescriptor) == 24);

// Gives a WGSL `override` constant its value when the pipeline is made. The value travels as a
// double whatever the constant's type, which is exact for any 32-bit integer.
struct WGPUConstantEntry {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView key;
    double value;
};
static_assert(sizeof(WGPUConstantEntry) == 32);

struct WGPUVertexAttribute {
    const WGPUChainedStruct* nextInChain;
    WGPUVertexFormat format;
    std::uint64_t offset;
    std::uint32_t shaderLocation;
};
static_assert(sizeof(WGPUVertexAttribute) == 32);

struct WGPUVertexBufferLayout {
    const WGPUChainedStruct* nextInChain;
    WGPUVertexStepMode stepMode;
    // Bytes from one vertex or instance to the next, a multiple of 4. With 0, each one reads the
    // same element.
    std::uint64_t arrayStride;
    std::size_t attributeCount;
    const WGPUVertexAttribute* attributes;
};
static_assert(sizeof(WGPUVertexBufferLayout) == 40);

struct WGPUVertexState {
    const WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    // A null string picks the module's only entry point for the stage and fails if there are none
    // or several.
    WGPUStringView entryPoint;
    std::size_t constantCount;
    const WGPUConstantEntry* constants;
    std::size_t bufferCount;
    // Position i describes the buffer set at slot i by wgpuRenderPassEncoderSetVertexBuffer.
    const WGPUVertexBufferLayout* buffers;
};
static_assert(sizeof(WGPUVertexState) == 64);

struct WGPUPrimitiveState {
    const WGPUChainedStruct* nextInChain;
    WGPUPrimitiveTopology topology;
    WGPUIndexFormat stripIndexFormat;
    WGPUFrontFace frontFace;
    WGPUCullMode cullMode;
    WGPUBool unclippedDepth;
};
static_assert(sizeof(WGPUPrimitiveState) == 32);

// Zeros stand for the defaults, always pass and keep the stored value, so a zero-filled face
// leaves the stencil alone.
struct WGPUStencilFaceState {
    WGPUCompareFunction compare;
    std::uint32_t failOp;
    std::uint32_t depthFailOp;
    std::uint32_t passOp;
};
static_assert(sizeof(WGPUStencilFaceState) == 16);

struct WGPUDepthStencilState {
    const WGPUChainedStruct* nextInChain;
    WGPUTextureFormat format;
    WGPUOptionalBool depthWriteEnabled;
    WGPUCompareFunction depthCompare;
    WGPUStencilFaceState stencilFront;
    WGPUStencilFaceState stencilBack;
    std::uint32_t stencilReadMask;
    std::uint32_t stencilWriteMask;
    // The three bias fields shift the depth by a constant plus the scale times the triangle's
    // steepest depth slope; a clamp of 0 sets no limit.
    std::int32_t depthBias;
    float depthBiasSlopeScale;
    float depthBiasClamp;
};
// After the chain pointer come sixteen 4-byte values, so there is no padding: 8 + 64 = 72.
static_assert(sizeof(WGPUDepthStencilState) == 72);

struct WGPUMultisampleState {
    const WGPUChainedStruct* nextInChain;
    // Has to equal the sample count of the attachments in the pass.
    std::uint32_t count;
    // A zero mask drops all samples and nothing is drawn, so a zero-filled state needs all bits
    // set here.
    std::uint32_t mask;
    WGPUBool alphaToCoverageEnabled;
};
static_assert(sizeof(WGPUMultisampleState) == 24);

struct WGPUBlendComponent {
    WGPUBlendOperation operation;
    WGPUBlendFactor srcFactor;
    WGPUBlendFactor dstFactor;
};
static_assert(sizeof(WGPUBlendComponent) == 12);

struct WGPUBlendState {
    WGPUBlendComponent color;
    WGPUBlendComponent alpha;
};
static_assert(sizeof(WGPUBlendState) == 24);

struct WGPUColorTargetState {
    const WGPUChainedStruct* nextInChain;
    WGPUTextureFormat format;
    // Null switches blending off: the shader's output replaces the stored colour.
    const WGPUBlendState* blend;
    WGPUFlags writeMask;
};
static_assert(sizeof(WGPUColorTargetState) == 32);

struct WGPUFragmentState {
    const WGPUChainedStruct* nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    std::size_t constantCount;
    const WGPUConstantEntry* constants;
    std::size_t targetCount;
    // Target i receives the fragment output @location(i), and its format must equal that of colour
    // attachment i.
    const WGPUColorTargetState* targets;
};
static_assert(sizeof(WGPUFragmentState) == 64);

struct WGPURenderPipelineDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    // Null has the library derive a layout from the shaders. Its group layouts then come from
    // wgpuRenderPipelineGetBindGroupLayout, and bind groups made from them fit only this pipeline.
    WGPUPipelineLayout layout;
    WGPUVertexState vertex;
    WGPUPrimitiveState primitive;
    const WGPUDepthStencilState* depthStencil;
    WGPUMultisampleState multisample;
    // Null makes a pipeline without a fragment stage, which writes depth alone.
    const WGPUFragmentState* fragment;
};
// The states lie inside by value: 24 + 8 + 64 + 32 + 8 + 24 = 160, where the `fragment` pointer
// starts. A change of size in one of them would show up here.
static_assert(sizeof(WGPURenderPipelineDescriptor) == 168);
static_assert(offsetof(WGPURenderPipelineDescriptor, fragment) == 160);

struct WGPUCommandEncoderDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};
static_assert(sizeof(WGPUCommandEncoderDescriptor) == 24);

struct WGPUCommandBufferDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};
static_assert(sizeof(WGPUCommandBufferDescriptor) == 24);

// The numbers are linear even for an Srgb target, which encodes them when it is cleared.
struct WGPUColor {
    double r;
    double g;
    double b;
    double a;
};
static_assert(sizeof(WGPUColor) == 32);

struct WGPURenderPassColorAttachment {
    const WGPUChainedStruct* nextInChain;
    WGPUTextureView view;
    std::uint32_t depthSlice;
    // The single-sampled view that receives the merged samples of a multisampled `view` at the end
    // of the pass; null for no resolve.
    WGPUTextureView resolveTarget;
    WGPULoadOp loadOp;
    WGPUStoreOp storeOp;
    WGPUColor clearValue;
};
static_assert(sizeof(WGPURenderPassColorAttachment) == 72);

struct WGPURenderPassDepthStencilAttachment {
    const WGPUChainedStruct* nextInChain;
    WGPUTextureView view;
    WGPULoadOp depthLoadOp;
    WGPUStoreOp depthStoreOp;
    // Used only when depthLoadOp is Clear, and must then lie between 0 and 1.
    float depthClearValue;
    // When true the pass cannot write depth, and both depth operations must be Undefined; the same
    // texture may then also be sampled.
    WGPUBool depthReadOnly;
    // Both stencil operations must stay Undefined for a format without stencil, such as
    // Depth32Float.
    WGPULoadOp stencilLoadOp;
    WGPUStoreOp stencilStoreOp;
    std::uint32_t stencilClearValue;
    WGPUBool stencilReadOnly;
};
static_assert(sizeof(WGPURenderPassDepthStencilAttachment) == 48);

struct WGPUPassTimestampWrites {
    const WGPUChainedStruct* nextInChain;
    WGPUQuerySet querySet;
    std::uint32_t beginningOfPassWriteIndex;
    // Must differ from the beginning's index, as one pass may not write the same query twice.
    std::uint32_t endOfPassWriteIndex;
};
static_assert(sizeof(WGPUPassTimestampWrites) == 24);

struct WGPURenderPassDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
    std::size_t colorAttachmentCount;
    const WGPURenderPassColorAttachment* colorAttachments;
    const WGPURenderPassDepthStencilAttachment* depthStencilAttachment;
    WGPUQuerySet occlusionQuerySet;
    const WGPUPassTimestampWrites* timestampWrites;
};
static_assert(sizeof(WGPURenderPassDescriptor) == 64);

struct WGPUTexelCopyBufferLayout {
    std::uint64_t offset;
    // A copy between a buffer and a texture needs a multiple of 256: a row of 100 RGBA8 pixels is
    // 400 bytes and takes 512. wgpuQueueWriteTexture has no such rule.
    std::uint32_t bytesPerRow;
    std::uint32_t rowsPerImage;
};
static_assert(sizeof(WGPUTexelCopyBufferLayout) == 16);

struct WGPUTexelCopyBufferInfo {
    WGPUTexelCopyBufferLayout layout;
    WGPUBuffer buffer;
};
static_assert(sizeof(WGPUTexelCopyBufferInfo) == 24);

struct WGPUTexelCopyTextureInfo {
    WGPUTexture texture;
    std::uint32_t mipLevel;
    WGPUOrigin3D origin;
    WGPUTextureAspect aspect;
};
// 8 + 4 + 12 + 4 = 28, rounded up to 32 for the pointer's alignment.
static_assert(sizeof(WGPUTexelCopyTextureInfo) == 32);

struct WGPUSurfaceSourceXlibWindow {
    WGPUChainedStruct chain;
    // Xlib's Display pointer, held as void* so that this header needs no X11 include. The
    // connection has to stay open as long as the surface is in use.
    void* display;
    std::uint64_t window;
};
static_assert(sizeof(WGPUSurfaceSourceXlibWindow) == 32);

// Names no window itself; the window's source struct has to be chained to it.
struct WGPUSurfaceDescriptor {
    const WGPUChainedStruct* nextInChain;
    WGPUStringView label;
};
static_assert(sizeof(WGPUSurfaceDescriptor) == 24);

// wgpuSurfaceGetCapabilities allocates the three arrays and wgpuSurfaceCapabilitiesFreeMembers
// frees them, so the chosen values must be copied out in between.
struct WGPUSurfaceCapabilities {
    WGPUChainedStruct* nextInChain;
    WGPUFlags usages;
    std::size_t formatCount;
    const WGPUTextureFormat* formats;
    std::size_t presentModeCount;
    const WGPUPresentMode* presentModes;
    std::size_t alphaModeCount;
    const WGPUCompositeAlphaMode* alphaModes;
};
static_assert(sizeof(WGPUSurfaceCapabilities) == 64);

// Has to be applied before the first texture is asked for, and again with the new width and height
// when the window's size changes.
struct WGPUSurfaceConfiguration {
    const WGPUChainedStruct* nextInChain;
    WGPUDevice device;
    WGPUTextureFormat format;
    WGPUFlags usage;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t viewFormatCount;
    const WGPUTextureFormat* viewFormats;
    WGPUCompositeAlphaMode alphaMode;
    WGPUPresentMode presentMode;
};
static_assert(sizeof(WGPUSurfaceConfiguration) == 64);

// `texture` can be used only with one of the two Success statuses. The caller owns that reference
// and releases it, and drawing to the texture must be submitted before wgpuSurfacePresent, which
// ends its use.
struct WGPUSurfaceTexture {
    WGPUChainedStruct* nextInChain;
    WGPUTexture texture;
    WGPUSurfaceGetCurrentTextureStatus status;
};
static_assert(sizeof(WGPUSurfaceTexture) == 24);

// The functions the client calls, resolved by name through wgpuGetProcAddress:
// X(name, return type, parameter list).
#define QM_WGPU_FUNCTIONS(X)                                                                                     \
    X(wgpuCreateInstance, WGPUInstance, (const WGPUInstanceDescriptor*))                                        \
    X(wgpuInstanceRelease, void, (WGPUInstance))                                                                \
    X(wgpuInstanceRequestAdapter, WGPUFuture,                                                                   \
      (WGPUInstance, const WGPURequestAdapterOptions*, WGPURequestAdapterCallbackInfo))                         \
    X(wgpuInstanceWaitAny, WGPUWaitStatus, (WGPUInstance, std::size_t, WGPUFutureWaitInfo*, std::uint64_t))     \
    X(wgpuInstanceProcessEvents, void, (WGPUInstance))                                                          \
    X(wgpuInstanceCreateSurface, WGPUSurface, (WGPUInstance, const WGPUSurfaceDescriptor*))                     \
    X(wgpuAdapterRelease, void, (WGPUAdapter))                                                                  \
    X(wgpuAdapterGetInfo, WGPUStatus, (WGPUAdapter, WGPUAdapterInfo*))                                          \
    X(wgpuAdapterInfoFreeMembers, void, (WGPUAdapterInfo))                                                      \
    X(wgpuAdapterGetLimits, WGPUStatus, (WGPUAdapter, WGPULimits*))                                             \
    X(wgpuAdapterHasFeature, WGPUBool, (WGPUAdapter, WGPUFeatureName))                                          \
    X(wgpuAdapterRequestDevice, WGPUFuture,                                                                     \
      (WGPUAdapter, const WGPUDeviceDescriptor*, WGPURequestDeviceCallbackInfo))                                \
    X(wgpuDeviceRelease, void, (WGPUDevice))                                                                    \
    X(wgpuDeviceGetLimits, WGPUStatus, (WGPUDevice, WGPULimits*))                                               \
    X(wgpuDeviceHasFeature, WGPUBool, (WGPUDevice, WGPUFeatureName))                                            \
    X(wgpuDeviceGetQueue, WGPUQueue, (WGPUDevice))                                                              \
    X(wgpuDeviceForceLoss, void, (WGPUDevice, WGPUDeviceLostReason, WGPUStringView))                            \
    X(wgpuDevicePushErrorScope, void, (WGPUDevice, WGPUErrorFilter))                                            \
    X(wgpuDevicePopErrorScope, WGPUFuture, (WGPUDevice, WGPUPopErrorScopeCallbackInfo))                         \
    X(wgpuDeviceCreateBuffer, WGPUBuffer, (WGPUDevice, const WGPUBufferDescriptor*))                            \
    X(wgpuDeviceCreateTexture, WGPUTexture, (WGPUDevice, const WGPUTextureDescriptor*))                         \
    X(wgpuDeviceCreateSampler, WGPUSampler, (WGPUDevice, const WGPUSamplerDescriptor*))                         \
    X(wgpuDeviceCreateBindGroupLayout, WGPUBindGroupLayout, (WGPUDevice, const WGPUBindGroupLayoutDescriptor*)) \
    X(wgpuDeviceCreateBindGroup, WGPUBindGroup, (WGPUDevice, const WGPUBindGroupDescriptor*))                   \
    X(wgpuDeviceCreatePipelineLayout, WGPUPipelineLayout, (WGPUDevice, const WGPUPipelineLayoutDescriptor*))    \
    X(wgpuDeviceCreateShaderModule, WGPUShaderModule, (WGPUDevice, const WGPUShaderModuleDescriptor*))          \
    X(wgpuDeviceCreateRenderPipeline, WGPURenderPipeline, (WGPUDevice, const WGPURenderPipelineDescriptor*))    \
    X(wgpuDeviceCreateCommandEncoder, WGPUCommandEncoder, (WGPUDevice, const WGPUCommandEncoderDescriptor*))    \
    X(wgpuDeviceCreateQuerySet, WGPUQuerySet, (WGPUDevice, const WGPUQuerySetDescriptor*))                      \
    X(wgpuQuerySetRelease, void, (WGPUQuerySet))                                                                \
    X(wgpuQueueRelease, void, (WGPUQueue))                                                                      \
    X(wgpuQueueSubmit, void, (WGPUQueue, std::size_t, const WGPUCommandBuffer*))                                \
    X(wgpuQueueWriteBuffer, void, (WGPUQueue, WGPUBuffer, std::uint64_t, const void*, std::size_t))             \
    X(wgpuQueueWriteTexture, void,                                                                              \
      (WGPUQueue, const WGPUTexelCopyTextureInfo*, const void*, std::size_t, const WGPUTexelCopyBufferLayout*,  \
       const WGPUExtent3D*))                                                                                    \
    X(wgpuQueueOnSubmittedWorkDone, WGPUFuture, (WGPUQueue, WGPUQueueWorkDoneCallbackInfo))                     \
    X(wgpuBufferRelease, void, (WGPUBuffer))                                                                    \
    X(wgpuBufferMapAsync, WGPUFuture, (WGPUBuffer, WGPUFlags, std::size_t, std::size_t, WGPUBufferMapCallbackInfo)) \
    X(wgpuBufferGetConstMappedRange, const void*, (WGPUBuffer, std::size_t, std::size_t))                       \
    X(wgpuBufferUnmap, void, (WGPUBuffer))                                                                      \
    X(wgpuTextureRelease, void, (WGPUTexture))                                                                  \
    X(wgpuTextureCreateView, WGPUTextureView, (WGPUTexture, const WGPUTextureViewDescriptor*))                  \
    X(wgpuTextureViewRelease, void, (WGPUTextureView))                                                          \
    X(wgpuSamplerRelease, void, (WGPUSampler))                                                                  \
    X(wgpuBindGroupLayoutRelease, void, (WGPUBindGroupLayout))                                                  \
    X(wgpuBindGroupRelease, void, (WGPUBindGroup))                                                              \
    X(wgpuPipelineLayoutRelease, void, (WGPUPipelineLayout))                                                    \
    X(wgpuShaderModuleRelease, void, (WGPUShaderModule))                                                        \
    X(wgpuRenderPipelineRelease, void, (WGPURenderPipeline))                                                    \
    X(wgpuRenderPipelineGetBindGroupLayout, WGPUBindGroupLayout, (WGPURenderPipeline, std::uint32_t))           \
    X(wgpuCommandEncoderRelease, void, (WGPUCommandEncoder))                                                    \
    X(wgpuCommandEncoderBeginRenderPass, WGPURenderPassEncoder,                                                 \
      (WGPUCommandEncoder, const WGPURenderPassDescriptor*))                                                    \
    X(wgpuCommandEncoderCopyBufferToBuffer, void,                                                               \
      (WGPUCommandEncoder, WGPUBuffer, std::uint64_t, WGPUBuffer, std::uint64_t, std::uint64_t))                \
    X(wgpuCommandEncoderCopyTextureToBuffer, void,                                                              \
      (WGPUCommandEncoder, const WGPUTexelCopyTextureInfo*, const WGPUTexelCopyBufferInfo*, const WGPUExtent3D*)) \
    X(wgpuCommandEncoderCopyTextureToTexture, void,                                                             \
      (WGPUCommandEncoder, const WGPUTexelCopyTextureInfo*, const WGPUTexelCopyTextureInfo*, const WGPUExtent3D*)) \
    X(wgpuCommandEncoderResolveQuerySet, void,                                                                  \
      (WGPUCommandEncoder, WGPUQuerySet, std::uint32_t, std::uint32_t, WGPUBuffer, std::uint64_t))              \
    X(wgpuCommandEncoderFinish, WGPUCommandBuffer, (WGPUCommandEncoder, const WGPUCommandBufferDescriptor*))    \
    X(wgpuCommandEncoderClearBuffer, void, (WGPUCommandEncoder, WGPUBuffer, std::uint64_t, std::uint64_t))      \
    X(wgpuCommandBufferRelease, void, (WGPUCommandBuffer))                                                      \
    X(wgpuRenderPassEncoderRelease, void, (WGPURenderPassEncoder))                                              \
    X(wgpuRenderPassEncoderSetPipeline, void, (WGPURenderPassEncoder, WGPURenderPipeline))                      \
    X(wgpuRenderPassEncoderSetViewport, void, (WGPURenderPassEncoder, float, float, float, float, float, float)) \
    X(wgpuRenderPassEncoderSetScissorRect, void,                                                                \
      (WGPURenderPassEncoder, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t))                      \
    X(wgpuRenderPassEncoderSetBindGroup, void,                                                                  \
      (WGPURenderPassEncoder, std::uint32_t, WGPUBindGroup, std::size_t, const std::uint32_t*))                 \
    X(wgpuRenderPassEncoderSetVertexBuffer, void,                                                               \
      (WGPURenderPassEncoder, std::uint32_t, WGPUBuffer, std::uint64_t, std::uint64_t))                         \
    X(wgpuRenderPassEncoderSetIndexBuffer, void,                                                                \
      (WGPURenderPassEncoder, WGPUBuffer, WGPUIndexFormat, std::uint64_t, std::uint64_t))                       \
    X(wgpuRenderPassEncoderDraw, void, (WGPURenderPassEncoder, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)) \
    X(wgpuRenderPassEncoderDrawIndexed, void,                                                                   \
      (WGPURenderPassEncoder, std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t))        \
    X(wgpuRenderPassEncoderWriteTimestamp, void, (WGPURenderPassEncoder, WGPUQuerySet, std::uint32_t))          \
    X(wgpuRenderPassEncoderEnd, void, (WGPURenderPassEncoder))                                                  \
    X(wgpuSurfaceRelease, void, (WGPUSurface))                                                                  \
    X(wgpuSurfaceGetCapabilities, WGPUStatus, (WGPUSurface, WGPUAdapter, WGPUSurfaceCapabilities*))             \
    X(wgpuSurfaceCapabilitiesFreeMembers, void, (WGPUSurfaceCapabilities))                                      \
    X(wgpuSurfaceConfigure, void, (WGPUSurface, const WGPUSurfaceConfiguration*))                               \
    X(wgpuSurfaceUnconfigure, void, (WGPUSurface))                                                              \
    X(wgpuSurfaceGetCurrentTexture, void, (WGPUSurface, WGPUSurfaceTexture*))                                   \
    X(wgpuSurfacePresent, void, (WGPUSurface))

// The one function looked up with dlsym; every other goes through it.
using WGPUProc = void (*)();
using WGPUGetProcAddress = WGPUProc (*)(WGPUStringView);
