// The bookkeeping of GPU pass timing: which of the four readback buffers a
// frame's timestamps go to, which query pair each timed pass gets, and what
// the resolved timestamps of an earlier frame say once their buffer is
// mapped. The renderer never waits for a readback: a frame that finds every
// buffer still mapping is simply not timed, and the latest times stay until a
// readback with a positive total arrives.
//
// The render thread calls everything except `mapped`, which the mapping
// callback calls during a device poll; the buffer states are the only state
// the two share.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>

#include "qm_render/gpu/counters.hpp"

namespace qm_render::gpu_timer {

inline constexpr std::uint32_t kPassSlots = 8;
inline constexpr std::uint32_t kQueryCount = 2 * kPassSlots;  // begin and end of each pass
inline constexpr std::size_t kResolvedBytes = 16 * kPassSlots;
inline constexpr std::size_t kReadbackBuffers = 4;
inline constexpr std::size_t kKeptFrameTimes = 8;

enum class ReadbackState : std::uint8_t { free = 0, mapping = 1, ready = 2, failed = 3 };

// One readback's times: pass i lasted from the begin to the end tick of slot i.
struct FrameTime {
    std::uint32_t span = 0;  // 1 when some pass has an end tick
    float span_ms = 0;       // smallest begin to largest end over those passes
    std::uint64_t frame = 0;
    std::array<float, kPassSlots> pass_ms{};
    float total_ms = 0;
    friend bool operator==(const FrameTime&, const FrameTime&) = default;
};

// Reads the resolved layout (slot i: begin u64 at 16 i, end u64 at 16 i + 8,
// little-endian ticks); `bytes` holds at least kResolvedBytes. A slot never
// written reads 0 and drops out; an end below its begin lasts 0.
FrameTime read_resolved(std::span<const std::uint8_t> bytes, float period_ns, std::uint64_t frame);

// The query pair of a timed pass: begin at 2 k, end at 2 k + 1.
struct QueryPair {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    friend bool operator==(const QueryPair&, const QueryPair&) = default;
};

class Timer {
public:
    explicit Timer(float period_ns) : period_ns_(period_ns) {}

    // Start of a frame, after the device poll: takes the times of every mapped
    // buffer (`view` gives its mapped bytes, `unmap` releases them) and frees
    // failed ones, then picks the first free buffer for this frame.
    void begin_frame(const std::function<std::span<const std::uint8_t>(std::size_t)>& view,
                     const std::function<void(std::size_t)>& unmap);

    // At each pass begin: the pass's queries, or none when this frame is not
    // timed or eight passes already are.
    std::optional<QueryPair> time_pass();

    // Whether this frame writes queries, into which readback buffer, and how
    // many passes it timed (the resolve covers queries 0 .. 2 x that).
    std::optional<std::size_t> chosen() const { return chosen_; }
    std::uint32_t timed_passes() const { return timed_; }

    // After the submit: the buffer whose mapping to request, now waiting for
    // it under this frame's number; none when the frame wrote no queries.
    std::optional<std::size_t> submitted();

    // The mapping callback's outcome for buffer `index`.
    void mapped(std::size_t index, bool success);

    // The latest times into the frame's counters.
    void fill(gpu::Counters& counters) const;

    ReadbackState state(std::size_t index) const {
        return static_cast<ReadbackState>(states_[index].load(std::memory_order_acquire));
    }
    std::uint64_t next_frame() const { return next_frame_; }
    // The last eight readbacks with a positive total, oldest first.
    const std::deque<FrameTime>& history() const { return history_; }

private:
    void set_state(std::size_t index, ReadbackState state) {
        states_[index].store(static_cast<std::uint8_t>(state), std::memory_order_release);
    }

    float period_ns_;
    std::array<std::atomic<std::uint8_t>, kReadbackBuffers> states_{};
    std::array<std::uint64_t, kReadbackBuffers> frames_{};
    std::uint64_t next_frame_ = 1;
    std::optional<std::size_t> chosen_;
    std::uint32_t timed_ = 0;

    std::uint32_t measured_ = 0;
    float total_ms_ = 0;
    std::uint32_t span_ = 0;
    float span_ms_ = 0;
    std::array<float, kPassSlots> pass_ms_{};
    std::deque<FrameTime> history_;
};

}  // namespace qm_render::gpu_timer
