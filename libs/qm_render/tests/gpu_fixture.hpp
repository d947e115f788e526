// A headless device for the GPU tests, and the few helpers every pass test
// repeats: a pipeline from one WGSL module and a checked readback.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gpu/device.hpp"
#include "gpu/readback.hpp"
#include "gpu/target.hpp"

namespace qm_render::gpu::testing {

// Makes the device once per test; a machine without the GPU stack fails the
// test with the layer's own message instead of skipping it.
// A headless instance and device labelled `label`, or the layer's error.
struct HeadlessGpu {
    Instance instance;
    Device device;
};
Result<HeadlessGpu> headless_gpu(const std::string& label);

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    Device& device() { return *device_; }

    struct PipelineSpec {
        std::string label{};
        std::string wgsl{};
        std::vector<WGPUTextureFormat> colors{};  // one target per entry
        std::optional<WGPUTextureFormat> depth{};
        WGPUCompareFunction depth_compare = WGPUCompareFunction_Always;
        std::uint32_t samples = 1;
        WGPUPipelineLayout layout = nullptr;  // null: derived from the shader
    };
    // vs_main / fs_main of `wgsl`; a pipeline without colours has no fragment stage.
    RenderPipeline pipeline(const PipelineSpec& desc);
    // Fails the test on any error the device reported since the last call.
    void expect_no_gpu_errors();

private:
    std::optional<Instance> instance_;
    std::optional<Device> device_;
};

}  // namespace qm_render::gpu::testing
