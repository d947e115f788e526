// GPU timing of the front passes, the off-screen measurement and the timing
// record the shell prints in its reports.
#include "front/timing.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <charconv>
#include <vector>

#include "front/encoder.hpp"

namespace qm_render::front::gpu {
namespace {

// Room to spare: three stamps of 8 bytes take 24, written from offset 0.
constexpr std::uint64_t kResolveBytes = 256;

// The callbacks' end of a GpuSignal: the library calls each exactly once
// (with a cancelled status when the instance goes first), and the reference
// it holds is dropped there.
void on_work_done(WGPUQueueWorkDoneStatus status, WGPUStringView, void* slot, void*) {
    auto* signal = static_cast<std::shared_ptr<GpuSignal>*>(slot);
    (*signal)->arrived = true;
    (*signal)->ok = status == WGPUQueueWorkDoneStatus_Success;
    // Frees only the heap-allocated pointer made for this callback; the signal itself lives on
    // while the renderer still holds its own reference.
    delete signal;
}

void on_mapped(WGPUMapAsyncStatus status, WGPUStringView, void* slot, void*) {
    auto* signal = static_cast<std::shared_ptr<GpuSignal>*>(slot);
    (*signal)->arrived = true;
    (*signal)->ok = status == WGPUMapAsyncStatus_Success;
    delete signal;
}

// Two references to one signal are made: the caller keeps one, the callback gets the other on the
// heap. The chosen mode delivers the callback while events are processed, so the signal changes
// during a pump or a wait.
std::shared_ptr<GpuSignal> watch_work_done(wgpu::Device& device) {
    auto signal = std::make_shared<GpuSignal>();
    const WGPUQueueWorkDoneCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents, on_work_done,
                                                 new std::shared_ptr<GpuSignal>(signal), nullptr};
    device.api().wgpuQueueOnSubmittedWorkDone(device.queue(), callback);
    return signal;
}

// From this call until the unmap in read_timestamps the buffer belongs to the mapping, and no
// submitted work may use it.
std::shared_ptr<GpuSignal> map_for_reading(wgpu::Device& device, const wgpu::Buffer& buffer, std::uint64_t size) {
    auto signal = std::make_shared<GpuSignal>();
    const WGPUBufferMapCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents, on_mapped,
                                             new std::shared_ptr<GpuSignal>(signal), nullptr};
    device.api().wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, static_cast<std::size_t>(size), callback);
    return signal;
}

// For example, 2,500,000 ticks of 1 ns are 2.5 ms.
double milliseconds(std::uint64_t ticks, float period_ns) {
    return static_cast<double>(ticks) * static_cast<double>(period_ns) / 1'000'000.0;
}

}  // namespace

Result<std::optional<FrontTimestamps>> create_timestamps(wgpu::Device& device) {
    // An empty optional is a success, not an error: the renderer goes on without GPU times.
    if (!device.has_timestamps()) return std::optional<FrontTimestamps>{};
    FrontTimestamps t;
    t.inside_pass = device.has_feature(WGPUFeatureName_ChromiumExperimentalTimestampQueryInsidePasses);
    // The middle stamp falls inside the pass, so it needs the feature queried above; without it
    // only the start and end are stamped.
    t.count = t.inside_pass ? 3 : 2;
    // This library converts its stamps to nanoseconds itself: one tick is 1 ns.
    t.period_ns = 1.0f;
    auto queries = device.create_timestamp_queries("Front GPU time", t.count);
    if (!queries) return std::unexpected(queries.error().text);
    auto resolve = device.create_buffer("Front GPU time resolve", WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc,
                                        kResolveBytes);
    if (!resolve) return std::unexpected(resolve.error().text);
    // A second buffer is needed because WebGPU lets a MapRead buffer be combined only with
    // CopyDst, so queries cannot be resolved into it directly.
    auto readback = device.create_buffer("Front GPU time readback", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                                         std::uint64_t{t.count} * 8);
    if (!readback) return std::unexpected(readback.error().text);
    t.queries = std::move(*queries);
    t.resolve = std::move(*resolve);
    t.readback = std::move(*readback);
    return std::optional<FrontTimestamps>{std::move(t)};
}

std::optional<GpuTimes> decode_timestamps(std::span<const std::uint64_t> raw, std::uint32_t count, float period_ns,
                                          bool inside_pass, bool backdrop_only) {
    // Comes before any indexing: with at least two stamps and a matching size, raw[0], raw[1] and
    // raw[last] exist. An empty raw is turned away here as well.
    if (!(std::isfinite(period_ns) && period_ns > 0) || count < 2 || raw.size() != count) return std::nullopt;
    const std::size_t last = count - 1;
    // A last stamp above the first also keeps the unsigned subtraction below from wrapping.
    if (raw[0] == 0 || raw[last] <= raw[0]) return std::nullopt;
    if (count == 3 && !(raw[0] < raw[1] && raw[1] <= raw[2])) return std::nullopt;
    GpuTimes times;
    // Stamps 1,000,000, 3,000,000 and 9,000,000 at 1 ns per tick give a frame of 8 ms and a
    // backdrop of 2 ms.
    times.frame_ms = milliseconds(raw[last] - raw[0], period_ns);
    // Two stamps of a backdrop-only frame time the backdrop too.
    if (inside_pass || backdrop_only) times.backdrop_ms = milliseconds(raw[1] - raw[0], period_ns);
    return times;
}

std::string invalid_readback_line(std::span<const std::uint64_t> raw, float period_ns) {
    std::string stamps = "[";
    for (std::size_t i = 0; i < raw.size(); ++i) stamps += (i > 0 ? ", " : "") + std::to_string(raw[i]);
    stamps += "]";
    // The shortest decimal that reads back as the same number ("1", "0.5").
    char period[32];
    // to_chars writes no terminating zero, so the string is built from the start and the returned
    // end.
    const auto written = std::to_chars(period, period + sizeof period, period_ns);
    return "GPU timestamp readback invalid: raw=" + stamps + "; period_ns=" + std::string(period, written.ptr) + "\n";
}

void take_readback(FrontRenderer::State& s, FrontTimestamps& t, std::optional<std::span<const std::uint64_t>> raw,
                   std::FILE* log) {
    // Cleared before anything is decided, so a failed or invalid readback shows no times instead
    // of those of an older frame.
    s.gpu_frame_ms.reset();
    s.gpu_backdrop_ms.reset();
    if (!raw) return;  // the mapping failed
    const auto times = decode_timestamps(*raw, t.count, t.period_ns, t.inside_pass, t.backdrop_only);
    if (!times) {
        if (!t.warned) {
            const std::string line = invalid_readback_line(*raw, t.period_ns);
            std::fputs(line.c_str(), log);
            t.warned = true;
        }
        return;
    }
    s.gpu_frame_ms = times->frame_ms;
    s.gpu_backdrop_ms = times->backdrop_ms;
    // Counted for valid readbacks only; draw_offscreen relies on this to tell whether its own
    // frame was measured.
    ++s.gpu_samples;
}

// Takes a measurement at most one step further per call: once the work is done it resolves, copies
// and asks for the mapping, and a later call reads the stamps. While an answer is pending it only
// pumps.
Result<void> FrontRenderer::read_timestamps() {
    State& s = *state_;
    wgpu::Device& device = *s.device;
    // Delivers what the GPU has finished; a failing device is fatal to the frame.
    if (auto pumped = device.pump(); !pumped) return std::unexpected(pumped.error().text);
    if (!s.timestamps) return {};
    FrontTimestamps& t = *s.timestamps;
    const std::uint64_t stamp_bytes = std::uint64_t{t.count} * 8;

    if (t.work_done && t.work_done->arrived) {
        // Dropped before the steps that can fail, so an error return leaves the record idle and
        // not stuck on an answered signal.
        t.work_done.reset();
        auto encoder = device.create_encoder("Completed front GPU timestamp resolve");
        if (!encoder) return std::unexpected(encoder.error().text);
        device.api().wgpuCommandEncoderResolveQuerySet(encoder->get(), t.queries.get(), 0, t.count, t.resolve.get(), 0);
        device.api().wgpuCommandEncoderCopyBufferToBuffer(encoder->get(), t.resolve.get(), 0, t.readback.get(), 0,
                                                          stamp_bytes);
        if (auto submitted = device.submit(*encoder); !submitted) return std::unexpected(submitted.error().text);
        // Asked for after the submit, because WebGPU rejects submitted work that uses a buffer
        // with a pending mapping.
        t.mapped = map_for_reading(device, t.readback, stamp_bytes);
        return {};  // the mapping is answered by a later pump at the earliest
    }

    if (t.mapped && t.mapped->arrived) {
        // Read before the reset, which lets go of the last reference: the callback has already
        // deleted its own.
        const bool ok = t.mapped->ok;
        t.mapped.reset();
        if (!ok) {
            take_readback(s, t, std::nullopt, stderr);
            return {};
        }
        const auto* bytes = static_cast<const std::uint8_t*>(
            device.api().wgpuBufferGetConstMappedRange(t.readback.get(), 0, static_cast<std::size_t>(stamp_bytes)));
        std::vector<std::uint64_t> raw;
        if (bytes != nullptr) {
            raw.resize(t.count);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                std::uint64_t v = 0;
                // Puts the bytes together from the highest down, lowest address least significant:
                // 0x10, 0x27 and six zeros give 0x2710, which is 10,000.
                for (int b = 7; b >= 0; --b) v = (v << 8) | bytes[8 * i + static_cast<std::size_t>(b)];
                raw[i] = v;
            }
        }
        // No mapped range reads as no stamps: an invalid readback.
        take_readback(s, t, std::span<const std::uint64_t>(raw), stderr);
        // The stamps are already copied into raw, and the buffer must be unmapped before the next
        // measurement can copy into it.
        device.api().wgpuBufferUnmap(t.readback.get());
    }
    return {};
}

void FrontRenderer::after_submit(bool timestamps_written, bool backdrop_only) {
    State& s = *state_;
    if (!timestamps_written || !s.timestamps) return;
    // Must follow the submit, since the signal covers only work submitted before it. Setting it
    // makes the record busy, and the frame's kind is kept beside it because decoding happens in a
    // later call.
    s.timestamps->work_done = watch_work_done(*s.device);
    s.timestamps->backdrop_only = backdrop_only;
}

FrontTiming FrontRenderer::timing() const {
    const State& s = *state_;
    // The values fill the result by position, so their order must follow the fields of
    // FrontTiming.
    return {s.gpu_frame_ms,  s.gpu_backdrop_ms, s.adapter_name,      s.surface_status,       s.cpu_frame_ms,
            s.gpu_samples,   s.single_pass,     s.fallback_engaged,  s.timestamps.has_value(), s.frame_ms};
}

Result<void> FrontRenderer::draw_offscreen(const FrontFrame& frame) {
    State& s = *state_;
    if (!s.offscreen_target) return std::unexpected("offscreen measurement requires a headless renderer");
    wgpu::Device& device = *s.device;
    s.gpu_frame_ms.reset();
    s.gpu_backdrop_ms.reset();
    if (auto read = read_timestamps(); !read) return read;
    // Taken after the read above, which may itself finish an earlier measurement and count a
    // sample that is not this frame's.
    const std::uint64_t samples_before = s.gpu_samples;

    const auto t0 = std::chrono::steady_clock::now();
    auto encoder = device.create_encoder("Offscreen front GPU measurement");
    if (!encoder) return std::unexpected(encoder.error().text);
    auto written = encode_frame(s, frame, s.offscreen_target->view.get(), *encoder, true);
    if (!written) return std::unexpected(written.error());
    if (s.timestamps && !*written) return std::unexpected("front pass did not produce an offscreen GPU timestamp sample");
    if (auto submitted = device.submit(*encoder); !submitted) return std::unexpected(submitted.error().text);
    after_submit(*written, frame.backdrop_only);
    // Covers encoding and submitting only; the wait for the GPU comes later and goes into
    // frame_ms, measured from the same start.
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    s.cpu_frame_ms = elapsed > 0 ? elapsed : 0.0;

    // Also lets the work-done signal arrive; without it the next read could find the signal
    // pending and start no resolve.
    if (auto done = device.wait_idle(wgpu::kGpuWaitLimit); !done) {
        return std::unexpected("offscreen GPU completion: " + done.error().text);
    }
    // The whole frame, the GPU's drawing included: devices without timestamp
    // queries show their cost only here.
    const double whole = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    s.frame_ms = whole > 0 ? whole : 0.0;
    note_frame_time(s);
    // A device without timestamp queries still draws and times the frame on
    // the CPU; its GPU times stay "not measured".
    if (!s.timestamps) {
        s.surface_status = "offscreen";
        return {};
    }
    if (auto read = read_timestamps(); !read) return read;  // resolve, copy and map
    // The second wait is for the copy and its mapping, which the following read needs to find
    // answered.
    if (auto done = device.wait_idle(wgpu::kGpuWaitLimit); !done) {
        return std::unexpected("offscreen GPU timestamp completion: " + done.error().text);
    }
    if (auto read = read_timestamps(); !read) return read;  // the stamps
    // read_timestamps reports no error for a failed mapping or invalid stamps, so only the
    // unchanged count reveals them here.
    if (s.gpu_samples != samples_before + 1) {
        return std::unexpected("offscreen GPU timestamp readback produced no valid completed sample");
    }
    s.surface_status = "offscreen";
    return {};
}

}  // namespace qm_render::front::gpu
