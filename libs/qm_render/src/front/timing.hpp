// GPU timing of the front passes on devices with timestamp queries: the query
// set the main pass writes into, and the three-step pipeline (work done,
// resolve and copy, mapped readback) that turns stamps into milliseconds
// without the windowed loop ever waiting for the GPU.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "gpu/device.hpp"
#include "qm_render/front/gpu.hpp"

namespace qm_render::front::gpu {

namespace wgpu = qm_render::gpu;

// A one-slot channel the GPU library's callback fills: `arrived` once the
// answer came, `ok` when it reported success. The callback owns a reference,
// so dropping the renderer's end while the GPU still works is safe.
struct GpuSignal {
    bool arrived = false;
    bool ok = false;
};

struct FrontTimestamps {
    wgpu::QuerySet queries;  // "Front GPU time"
    wgpu::Buffer resolve;    // "Front GPU time resolve", 256 bytes
    wgpu::Buffer readback;   // "Front GPU time readback", count x 8 bytes
    std::uint32_t count = 2;  // 3 with a middle stamp after the backdrop
    float period_ns = 1;      // nanoseconds per tick
    bool inside_pass = false;
    std::shared_ptr<GpuSignal> work_done;  // pending: the stamped frame's work
    std::shared_ptr<GpuSignal> mapped;     // pending: the readback mapping
    bool backdrop_only = false;            // of the frame whose stamps are in flight
    bool warned = false;                   // the invalid-readback line was printed

    // At most one measurement is in flight: a pass writes stamps only then.
    bool idle() const { return !work_done && !mapped; }
};

// The device's timestamp record, or none on a device without timestamp queries.
Result<std::optional<FrontTimestamps>> create_timestamps(wgpu::Device& device);

struct GpuTimes {
    double frame_ms = 0;
    std::optional<double> backdrop_ms;
};

// The times of one readback of `raw` stamps, or none when the readback is not
// valid: the period must be a positive finite number, exactly `count` stamps
// read, the first not 0, the last after the first and, with three stamps,
// the middle one between them (after the first, not after the last).
std::optional<GpuTimes> decode_timestamps(std::span<const std::uint64_t> raw, std::uint32_t count, float period_ns,
                                          bool inside_pass, bool backdrop_only);

// The line an invalid readback prints, line break included.
std::string invalid_readback_line(std::span<const std::uint64_t> raw, float period_ns);

// Takes one finished readback into the renderer's GPU times: none for a
// failed mapping; else the decoded times (counting a sample) or, for an
// invalid readback, none and the line on `log` the first time only.
void take_readback(FrontRenderer::State& state, FrontTimestamps& timestamps,
                   std::optional<std::span<const std::uint64_t>> raw, std::FILE* log);

}  // namespace qm_render::front::gpu
