// The sound output: the machine's default output device in the format it
// proposes, a mixer and command channel, and a running stream whose data
// callback drains the channel and renders the mix into the device's buffers.
//
// The platform's audio facility sits behind `Facility` (SDL2's audio on
// Linux; a fake in tests), so nothing outside this library sees SDL.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_audio/feed.hpp"
#include "qm_audio/mixer.hpp"

namespace qm_audio::output {

// The device sample types the output writes.
enum class SampleType : std::uint8_t { F32, I32, I16, U16 };

// The format a device proposes for its default output.
struct Format {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::optional<SampleType> sample_type;  // absent: a type the output does not write
    std::string type_name;                 // its short name: "f32", "i16", "u8", "f64" ...
};

// A mixed float (|x| < 1 after the soft clip) as a device sample: integers are
// truncated towards zero and saturated; not-a-number becomes silence.
float to_f32(float x);
std::int32_t to_i32(float x);
std::int16_t to_i16(float x);
std::uint16_t to_u16(float x);  // offset binary: the signed 16-bit value + 32768

// What the data callback owns: the mixer, the receiving end and the mix
// buffer, all made before the stream starts. Filling a device buffer never
// allocates, never blocks and never fails.
class DataCallback {
public:
    // A device buffer of any size is mixed in pieces of at most this many frames.
    static constexpr std::size_t kChunkFrames = 4'096;

    // `channels` is raised to 1 when 0.
    DataCallback(Heard heard, std::uint32_t sample_rate, std::uint16_t channels, SampleType type);

    // One device buffer of interleaved samples: applies every queued command,
    // then renders. The first two channels carry left and right, any further
    // ones silence; a mono device gets their average.
    void fill(std::span<float> out);
    void fill(std::span<std::int32_t> out);
    void fill(std::span<std::int16_t> out);
    void fill(std::span<std::uint16_t> out);
    // The same for a raw buffer of `bytes` bytes in this callback's sample type.
    void fill_bytes(void* data, std::size_t bytes);

    const Mixer& mixer() const { return mixer_; }

private:
    template <class T, T (*Convert)(float)>
    void fill_samples(std::span<T> out);

    Mixer mixer_;
    Heard heard_;
    std::vector<float> mix_;
    std::size_t channels_;
    SampleType type_;
};

// A running output stream; destroying it stops the stream and releases its
// data callback.
class Stream {
public:
    virtual ~Stream() = default;
};

// The platform's audio output facility, asked in this order by `Output::start`.
class Facility {
public:
    virtual ~Facility() = default;
    // Whether a default output device is there; error: the facility itself
    // could not start, in its own words.
    virtual std::expected<bool, std::string> has_default_device() = 0;
    // Error: the facility's own text.
    virtual std::expected<Format, std::string> default_format() = 0;
    // A stream on the default device in `format` (whose sample type is set),
    // with the facility's default buffer size, calling `callback` on its
    // audio thread. Error: the facility's own text.
    virtual std::expected<std::unique_ptr<Stream>, std::string> build_stream(const Format& format,
                                                                           std::unique_ptr<DataCallback> callback) = 0;
    virtual std::expected<void, std::string> start_stream(Stream& stream) = 0;
};

// SDL2's audio, the facility of the Linux client.
std::unique_ptr<Facility> sdl_facility();

class Output {
public:
    // Starts the default output on SDL2's audio. Prints nothing: the error
    // text is the caller's to report.
    static std::expected<Output, std::string> start();
    static std::expected<Output, std::string> start(Facility& facility);

    Output(Feed feed, std::unique_ptr<Stream> stream, std::uint32_t sample_rate, std::uint16_t channels);

    const Feed& feed() const { return feed_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint16_t channels() const { return channels_; }

private:
    Feed feed_;
    std::unique_ptr<Stream> stream_;
    std::uint32_t sample_rate_;
    std::uint16_t channels_;
};

// Writes "sound output: <text>" on standard error: what a running stream's
// error report becomes. The game goes on.
void report_stream_error(std::string_view text);

}  // namespace qm_audio::output
