/*
 * Carries sound from a mixer to the machine's output device. Output::start asks a facility for the
 * default device and its format, then moves the receiving end of a new channel into a
 * DataCallback, which the stream takes over; the Output keeps the sending end and the stream.
 * Whenever the device wants samples, fill applies the queued commands, renders stereo in chunks
 * and converts it to the device's sample type and channel count. Failures on the way come back as
 * text naming the step.
 */
#include "qm_audio/output.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace qm_audio::output {
namespace {

// Room for kChunkFrames interleaved stereo frames, allocated once.
constexpr std::size_t kMixFloats = 2 * DataCallback::kChunkFrames;

// Truncates towards zero, holding values beyond Int at its limits. Casting an out-of-range float
// is undefined behaviour, so the tests must come before the cast.
template <class Int>
Int saturated(float scaled) {
    // The minimum is exact as a float, while the 32-bit maximum 2147483647 would round up to
    // 2147483648.
    constexpr float kLow = static_cast<float>(std::numeric_limits<Int>::min());
    constexpr float kHigh = -kLow;  // one past the largest value, a power of two
    // Only NaN differs from itself; it would pass both range tests and reach the cast.
    if (scaled != scaled) return 0;
    if (scaled >= kHigh) return std::numeric_limits<Int>::max();
    if (scaled <= kLow) return std::numeric_limits<Int>::min();
    return static_cast<Int>(scaled);
}

}  // namespace

float to_f32(float x) { return x; }
std::int32_t to_i32(float x) { return saturated<std::int32_t>(x * 2147483648.0f); }
std::int16_t to_i16(float x) { return saturated<std::int16_t>(x * 32768.0f); }
// Moves the signed range up by half: -1.0 gives 0, silence 32768 and 1.0 gives 65535.
std::uint16_t to_u16(float x) { return static_cast<std::uint16_t>(to_i16(x) + 32768); }

// A channel count of 0 is raised to 1, because fill_samples divides by it.
DataCallback::DataCallback(Heard heard, std::uint32_t sample_rate, std::uint16_t channels, SampleType type)
    : mixer_(sample_rate),
      heard_(std::move(heard)),
      mix_(kMixFloats, 0.0f),
      channels_(std::max<std::uint16_t>(channels, 1)),
      type_(type) {}

template <class T, T (*Convert)(float)>
void DataCallback::fill_samples(std::span<T> out) {
    // Drained once per device buffer, so a command acts from the start of a buffer and never
    // between two of its chunks.
    heard_.drain(mixer_);
    // A chunk holds whole frames, so only the last one can end inside a frame.
    const std::size_t chunk = channels_ * kChunkFrames;
    for (std::size_t at = 0; at < out.size(); at += chunk) {
        const std::size_t length = std::min(chunk, out.size() - at);
        const std::size_t frames = length / channels_;
        mixer_.render(std::span<float>(mix_).first(2 * frames));
        T* sample = out.data() + at;
        for (std::size_t j = 0; j < frames; ++j) {
            const float left = mix_[2 * j];
            const float right = mix_[2 * j + 1];
            if (channels_ == 1) {
                *sample++ = Convert((left + right) * 0.5f);
                continue;
            }
            *sample++ = Convert(left);
            *sample++ = Convert(right);
            // Silence goes through Convert because for unsigned samples it is 32768, not 0.
            for (std::size_t c = 2; c < channels_; ++c) *sample++ = Convert(0.0f);
        }
        // A device buffer that ends inside a frame gets silence there.
        for (std::size_t rest = length - frames * channels_; rest > 0; --rest) *sample++ = Convert(0.0f);
    }
}

void DataCallback::fill(std::span<float> out) { fill_samples<float, to_f32>(out); }
void DataCallback::fill(std::span<std::int32_t> out) { fill_samples<std::int32_t, to_i32>(out); }
void DataCallback::fill(std::span<std::int16_t> out) { fill_samples<std::int16_t, to_i16>(out); }
void DataCallback::fill(std::span<std::uint16_t> out) { fill_samples<std::uint16_t, to_u16>(out); }

void DataCallback::fill_bytes(void* data, std::size_t bytes) {
    // The facility's buffers are allocated for samples of this type.
    switch (type_) {
        case SampleType::F32: fill(std::span(static_cast<float*>(data), bytes / sizeof(float))); return;
        case SampleType::I32: fill(std::span(static_cast<std::int32_t*>(data), bytes / sizeof(std::int32_t))); return;
        case SampleType::I16: fill(std::span(static_cast<std::int16_t*>(data), bytes / sizeof(std::int16_t))); return;
        case SampleType::U16: fill(std::span(static_cast<std::uint16_t*>(data), bytes / sizeof(std::uint16_t))); return;
    }
}

Output::Output(Feed feed, std::unique_ptr<Stream> stream, std::uint32_t sample_rate, std::uint16_t channels)
    : feed_(std::move(feed)), stream_(std::move(stream)), sample_rate_(sample_rate), channels_(channels) {}

std::expected<Output, std::string> Output::start() {
    // The facility lives only for this call; the SDL stream outlasts it by holding its own count
    // on the audio subsystem.
    const std::unique_ptr<Facility> facility = sdl_facility();
    return start(*facility);
}

std::expected<Output, std::string> Output::start(Facility& facility) {
    const std::expected<bool, std::string> device = facility.has_default_device();
    // A facility that cannot start says why: that is not a missing device.
    if (!device) return std::unexpected("the sound output did not start: " + device.error());
    if (!*device) return std::unexpected(std::string("this machine has no sound output device"));
    std::expected<Format, std::string> format = facility.default_format();
    if (!format) return std::unexpected("the sound output gave no format: " + format.error());
    auto [feed, heard] = channel();
    // Must precede the dereference of sample_type below, which is empty for a format without a
    // matching SampleType.
    if (!format->sample_type) return std::unexpected("the sound output wants samples as " + format->type_name);
    // DataCallback would turn 0 channels into 1 and no longer match the device's frames.
    if (format->channels == 0) {
        return std::unexpected(std::string("the sound output did not open: channel count must be at least 1"));
    }
    if (format->sample_rate == 0) {
        return std::unexpected(std::string("the sound output did not open: sample rate must be at least 1 Hz"));
    }
    auto callback =
        std::make_unique<DataCallback>(std::move(heard), format->sample_rate, format->channels, *format->sample_type);
    std::expected<std::unique_ptr<Stream>, std::string> stream = facility.build_stream(*format, std::move(callback));
    if (!stream) return std::unexpected("the sound output did not open: " + stream.error());
    if (std::expected<void, std::string> started = facility.start_stream(**stream); !started) {
        return std::unexpected("the sound output did not start: " + started.error());
    }
    return Output(std::move(feed), std::move(*stream), format->sample_rate, format->channels);
}

void report_stream_error(std::string_view text) {
    // A string_view need not end in a null character, so the length is passed along.
    std::fprintf(stderr, "sound output: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace qm_audio::output
