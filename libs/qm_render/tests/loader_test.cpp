// Loading the library and finding an adapter: each missing piece gives one
// error that names it, never a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "gpu/device.hpp"

namespace qm_render::gpu {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct MissingPiece {
    const char* name;
    LoadOptions options;
    const char* starts_with;
    const char* names;  // the part of the text that points at the cause
};

class LoaderRefuses : public ::testing::TestWithParam<MissingPiece> {};

TEST_P(LoaderRefuses, WithOneTextNamingTheMissingPiece) {
    const auto& piece = GetParam();
    auto instance = Instance::create(piece.options, Display::headless);
    ASSERT_FALSE(instance);
    EXPECT_THAT(instance.error().text, StartsWith(piece.starts_with));
    EXPECT_THAT(instance.error().text, HasSubstr(piece.names));
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, LoaderRefuses,
    ::testing::Values(
        MissingPiece{"NoLibraryFile", {"/nonexistent/libwebgpu_wrapper.so", "libEGL.so"},
                     "the WebGPU library could not be loaded (", "/nonexistent/libwebgpu_wrapper.so"},
        // A real shared library that is not WebGPU.
        MissingPiece{"NotWebGpu", {"/lib/x86_64-linux-gnu/libc.so.6", "libEGL.so"},
                     "the WebGPU library could not be loaded (", "is not a WebGPU library"},
        MissingPiece{"NoEgl", {{}, "libEGL-missing.so"}, "EGL could not be loaded (", "libEGL-missing.so"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, DefaultPathsEndWithTheCopyInTheSourceTree) {
    const auto paths = default_library_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back().filename(), "libwebgpu_wrapper.so");
    EXPECT_TRUE(std::filesystem::exists(paths.back())) << paths.back();
}

// This Mesa refuses Vulkan: asking for it must end in the no-adapter text.
TEST(Loader, ReportsNoAdapterForABackendTheMachineLacks) {
    auto instance = Instance::create({}, Display::headless);
    ASSERT_TRUE(instance) << instance.error();
    Instance::AdapterRequest request;
    request.backend = WGPUBackendType_Vulkan;
    auto adapter = instance->request_adapter(request);
    ASSERT_FALSE(adapter);
    EXPECT_THAT(adapter.error().text, StartsWith("no GPU adapter for Vulkan in compatibility mode: "));
}

TEST(Loader, FindsTheOpenGlesAdapterInCompatibilityMode) {
    auto instance = Instance::create({}, Display::headless);
    ASSERT_TRUE(instance) << instance.error();
    auto adapter = instance->request_adapter({});
    ASSERT_TRUE(adapter) << adapter.error();
    EXPECT_EQ(adapter->description().backend, "OpenGLES");
    EXPECT_FALSE(adapter->description().name.empty());
    EXPECT_GE(adapter->limits().maxTextureDimension2D, 2048u);
    auto device = adapter->request_device({"loader test", {}, std::nullopt});
    ASSERT_TRUE(device) << device.error();
    // No timestamp queries on this backend: GPU timing reports "not measured".
    EXPECT_FALSE(device->has_timestamps());
    EXPECT_TRUE(device->pump());
}

}  // namespace
}  // namespace qm_render::gpu
