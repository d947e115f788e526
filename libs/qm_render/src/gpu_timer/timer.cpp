/*
 * Turns raw GPU timestamps into pass times and cycles the readback buffers through their states. A
 * frame calls `begin_frame`, then `time_pass` for each pass, then `submitted`, which sets its
 * buffer to mapping. `mapped` later marks the outcome, and a following `begin_frame` collects the
 * times and frees the buffer.
 */
#include "gpu_timer/timer.hpp"

#include <algorithm>
#include <limits>

namespace qm_render::gpu_timer {
namespace {

std::uint64_t u64_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint64_t value = 0;
    // Runs from the highest byte down, so bytes 2, 1 and six zeros give 258.
    for (std::size_t i = 8; i-- > 0;) value = value << 8 | bytes[offset + i];
    return value;
}

// Callers subtract ticks as integers first, since a float would round large absolute tick values.
// 2,500,000 ticks of 1 ns are 2.5 ms.
float ticks_to_ms(std::uint64_t ticks, float period_ns) {
    return static_cast<float>(ticks) * period_ns / 1'000'000.0f;
}

}  // namespace

FrameTime read_resolved(std::span<const std::uint8_t> bytes, float period_ns, std::uint64_t frame) {
    FrameTime time;
    time.frame = frame;
    if (bytes.size() < kResolvedBytes) return time;  // a short view reads as no times at all
    std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t last = 0;
    for (std::uint32_t i = 0; i < kPassSlots; ++i) {
        const std::uint64_t begin = u64_at(bytes, 16 * i);
        const std::uint64_t end = u64_at(bytes, 16 * i + 8);
        // The comparison keeps the unsigned difference from wrapping to a huge time.
        time.pass_ms[i] = ticks_to_ms(end > begin ? end - begin : 0, period_ns);
        time.total_ms += time.pass_ms[i];
        // An unwritten slot must not pull `first` down to 0. Passes at 100 to 300 and 200 to 500
        // total 500 ticks but span 400, as they overlap.
        if (end != 0) {
            first = std::min(first, begin);
            last = std::max(last, end);
            time.span = 1;
        }
    }
    if (time.span) time.span_ms = ticks_to_ms(last > first ? last - first : 0, period_ns);
    return time;
}

void Timer::begin_frame(const std::function<std::span<const std::uint8_t>(std::size_t)>& view,
                        const std::function<void(std::size_t)>& unmap) {
    for (std::size_t i = 0; i < kReadbackBuffers; ++i) {
        switch (state(i)) {
            case ReadbackState::ready: {
                const FrameTime time = read_resolved(view(i), period_ns_, frames_[i]);
                // A readback without any positive time leaves the latest times and the history as
                // they were.
                if (time.total_ms > 0) {
                    measured_ = 1;
                    total_ms_ = time.total_ms;
                    pass_ms_ = time.pass_ms;
                    span_ = time.span;
                    span_ms_ = time.span_ms;
                    if (history_.size() == kKeptFrameTimes) history_.pop_front();
                    history_.push_back(time);
                }
                // The mapped bytes are read before this, and the buffer becomes free only after
                // it, so no frame can choose it while it is mapped.
                unmap(i);
                set_state(i, ReadbackState::free);
                break;
            }
            case ReadbackState::failed:
                set_state(i, ReadbackState::free);  // that frame's times are lost
                break;
            case ReadbackState::free:
            case ReadbackState::mapping:
                break;
        }
    }
    // If no buffer is free this stays empty, and `time_pass` then gives no queries for the whole
    // frame.
    chosen_.reset();
    for (std::size_t i = 0; i < kReadbackBuffers; ++i) {
        if (state(i) == ReadbackState::free) {
            chosen_ = i;
            break;
        }
    }
    timed_ = 0;
}

std::optional<QueryPair> Timer::time_pass() {
    if (!chosen_ || timed_ >= kPassSlots) return std::nullopt;
    // The third pass, with `timed_` at 2, gets queries 4 and 5.
    const QueryPair pair{2 * timed_, 2 * timed_ + 1};
    ++timed_;
    return pair;
}

std::optional<std::size_t> Timer::submitted() {
    const std::optional<std::size_t> index = chosen_;
    if (index) {
        // Only frames that have a buffer use up a number, starting at 1.
        frames_[*index] = next_frame_++;
        // Set before the caller gets the index to request the mapping, so it cannot overwrite the
        // callback's result.
        set_state(*index, ReadbackState::mapping);
    }
    chosen_.reset();
    timed_ = 0;
    return index;
}

// Stores nothing but the state; the render thread reads the bytes later. An index out of range is
// ignored.
void Timer::mapped(std::size_t index, bool success) {
    if (index >= kReadbackBuffers) return;
    set_state(index, success ? ReadbackState::ready : ReadbackState::failed);
}

void Timer::fill(gpu::Counters& counters) const {
    counters.gpu_measured = measured_;
    counters.gpu_total_ms = total_ms_;
    counters.gpu_span = span_;
    counters.gpu_span_ms = span_ms_;
    counters.pass_ms = pass_ms_;
}

}  // namespace qm_render::gpu_timer
