/*
 * Exercises output start-up, buffer filling and sample conversion with no sound hardware. A fake
 * facility answers each start-up question with a value the test chose and keeps a pointer to the
 * data callback, so the test fills buffers itself, on its own thread. Commands go in through the
 * output's feed and are heard from the next fill on. Expected buffers come from a separate Mixer
 * given the same commands and rendered in chosen piece sizes, because where the pieces are cut
 * changes glides and countdowns. The output has to stay alive during a fill, since dropping it
 * destroys the stream that owns the callback.
 */
#include "qm_audio/output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "fixtures.hpp"

namespace qm_audio::output {
namespace {

using testing::constant_sound;
using testing::request;
using testing::request_at;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A facility that proposes what the test says and hands its streams' data
// callbacks to the test, which plays the audio thread.
class FakeFacility final : public Facility {
public:
    // Counts itself in the facility's live_streams through a reference, so the facility must
    // outlive its streams and stay where it is while one exists.
    struct FakeStream final : Stream {
        FakeStream(std::unique_ptr<DataCallback> c, int& live) : callback(std::move(c)), live(live) { ++live; }
        ~FakeStream() override { --live; }
        std::unique_ptr<DataCallback> callback;
        int& live;
    };

    // The facility's answers. They default to success, so a test changes just the step it wants to
    // fail. The device answer has three outcomes: true, false for no device, and an error when the
    // question itself failed.
    std::expected<bool, std::string> device = true;
    std::expected<Format, std::string> format = Format{2, 48'000, SampleType::F32, "f32"};
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
    int live_streams = 0;
    // Borrowed from the stream built last; it dangles once the output that owns that stream is
    // gone.
    DataCallback* callback = nullptr;

    std::expected<bool, std::string> has_default_device() override { return device; }
    std::expected<Format, std::string> default_format() override { return format; }
    std::expected<std::unique_ptr<Stream>, std::string> build_stream(const Format& f,
                                                                   std::unique_ptr<DataCallback> c) override {
        // A format with no sample type has to be refused before a stream is asked for, so the f64
        // and u8 cases must not get this far.
        EXPECT_TRUE(f.sample_type.has_value());
        if (build_error) return std::unexpected(*build_error);
        auto stream = std::make_unique<FakeStream>(std::move(c), live_streams);
        // Read back from the stream because c is empty after the move; the callback object itself
        // stays at the same address.
        callback = stream->callback.get();
        return stream;
    }
    std::expected<void, std::string> start_stream(Stream&) override {
        // The stream already exists at this point, so a failure here tests that start-up also
        // destroys what it had built.
        if (start_error) return std::unexpected(*start_error);
        return {};
    }
};

// Returned before any stream is built, so no stream can hold a reference to the counter of a
// moved-from facility.
FakeFacility facility_with(std::uint16_t channels, std::uint32_t rate, SampleType type = SampleType::F32) {
    FakeFacility f;
    f.format = Format{channels, rate, type, "any"};
    return f;
}

// The message is a fixed phrase for the step, followed by the facility's own words if it gave any:
// "device busy" from the build becomes "the sound output did not open: device busy". The fake
// accepts zero channels and a zero rate, so those two refusals have to come from the code under
// test.
TEST(OutputStart, FailuresNameTheirStep) {
    struct Case {
        const char* expected;
        std::function<void(FakeFacility&)> set_up;
    };
    const Case cases[] = {
        {"this machine has no sound output device", [](FakeFacility& f) { f.device = false; }},
        {"the sound output did not start: no driver answers",
         [](FakeFacility& f) { f.device = std::unexpected(std::string("no driver answers")); }},
        {"the sound output gave no format: no default sink",
         [](FakeFacility& f) { f.format = std::unexpected(std::string("no default sink")); }},
        {"the sound output wants samples as f64",
         [](FakeFacility& f) { f.format = Format{2, 48'000, std::nullopt, "f64"}; }},
        {"the sound output wants samples as u8", [](FakeFacility& f) { f.format = Format{2, 48'000, std::nullopt, "u8"}; }},
        {"the sound output did not open: channel count must be at least 1",
         [](FakeFacility& f) { f.format = Format{0, 48'000, SampleType::F32, "f32"}; }},
        {"the sound output did not open: sample rate must be at least 1 Hz",
         [](FakeFacility& f) { f.format = Format{2, 0, SampleType::I16, "i16"}; }},
        {"the sound output did not open: device busy", [](FakeFacility& f) { f.build_error = "device busy"; }},
        {"the sound output did not start: stayed paused", [](FakeFacility& f) { f.start_error = "stayed paused"; }},
    };
    for (const Case& c : cases) {
        // A new facility for each case keeps one case's failure out of the next and starts the
        // stream count at 0.
        FakeFacility facility;
        c.set_up(facility);
        const std::expected<Output, std::string> output = Output::start(facility);
        ASSERT_FALSE(output.has_value()) << c.expected;
        EXPECT_EQ(output.error(), c.expected);
        EXPECT_EQ(facility.live_streams, 0) << c.expected << ": a failed start leaves no stream behind";
    }
}

// The feed is copied out of the inner block so that it outlives the output, which shows that
// sending on it afterwards is harmless and keeps nothing.
TEST(OutputStart, KeepsTheProposedFormatAndStopsWhenDropped) {
    FakeFacility facility = facility_with(6, 44'100, SampleType::I16);
    std::optional<Feed> feed;
    {
        std::expected<Output, std::string> output = Output::start(facility);
        ASSERT_TRUE(output.has_value()) << output.error();
        EXPECT_EQ(output->sample_rate(), 44'100u);
        EXPECT_EQ(output->channels(), 6u);
        EXPECT_EQ(facility.live_streams, 1);
        ASSERT_NE(facility.callback, nullptr);
        EXPECT_EQ(facility.callback->mixer().device_rate(), 44'100u);
        feed.emplace(output->feed());
    }
    EXPECT_EQ(facility.live_streams, 0);
    const Sound sound = constant_sound(0.5f, 8);
    feed->send(Command{Command::Play{request(sound)}});
    // A command still waiting in a queue would hold a share of the samples and raise the count
    // above 1.
    EXPECT_EQ(sound.samples.use_count(), 1) << "a send after the stream is gone is dropped";
}

// What the mixer makes of `commands` rendered in pieces of these floats.
std::vector<float> mixed(std::uint32_t rate, const std::vector<std::vector<Command>>& batches,
                         const std::vector<std::vector<std::size_t>>& pieces) {
    // Piece sizes count floats, not frames: 1,024 floats are 512 stereo frames. Every batch needs
    // its own entry in pieces, even if that entry is empty.
    Mixer mixer(rate);
    std::vector<float> out;
    for (std::size_t b = 0; b < batches.size(); ++b) {
        for (const Command& c : batches[b]) mixer.apply(c);
        for (std::size_t floats : pieces[b]) {
            std::vector<float> piece(floats);
            mixer.render(piece);
            out.insert(out.end(), piece.begin(), piece.end());
        }
    }
    return out;
}

// Sends each batch, then fills one device buffer of that many samples.
template <class T>
std::vector<T> played(FakeFacility& facility, const Output& output, const std::vector<std::vector<Command>>& batches,
                      const std::vector<std::size_t>& samples) {
    std::vector<T> out;
    for (std::size_t b = 0; b < batches.size(); ++b) {
        for (const Command& c : batches[b]) output.feed().send(c);
        // The filler 77 makes a sample that the callback failed to write show up, where a zeroed
        // buffer would pass for silence. Sizes count samples over all channels, so 600 on a
        // six-channel device are 100 frames.
        std::vector<T> buffer(samples[b], T(77));
        facility.callback->fill(std::span<T>(buffer));
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    return out;
}

// A sound whose every sample differs, below the clipper's knee.
Sound ramp_sound(std::size_t count) {
    std::vector<float> samples(count);
    // Runs from 0 up to 0.6993 and starts over after 1,000 samples.
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.7f * float(i % 1000) / 1000.0f;
    return testing::sound_of(std::move(samples));
}

TEST(OutputCallback, StereoFloatBufferIsMixedInOnePieceAndCopiedUnchanged) {
    FakeFacility facility = facility_with(2, 48'000);
    const Output output = *Output::start(facility);
    const std::vector<std::vector<Command>> batches = {
        {Command{Command::Play{request(ramp_sound(5'000))}}},
        {Command{Command::MasterVolume{0.5f}}},  // glides over the whole next buffer
    };
    const std::vector<float> out = played<float>(facility, output, batches, {1'024, 1'024});
    EXPECT_EQ(out, mixed(48'000, batches, {{1'024}, {1'024}}));
    // Shows that the comparison above can tell the difference: rendered in two halves, the volume
    // glide would end after 256 frames instead of 512.
    EXPECT_NE(out, mixed(48'000, batches, {{1'024}, {512, 512}}));
}

TEST(OutputCallback, MonoDeviceGetsTheAverageOfLeftAndRight) {
    FakeFacility facility = facility_with(1, 48'000);
    const Output output = *Output::start(facility);
    // Straight ahead at 4 m: gains g, g with g = 0.5.
    const std::vector<std::vector<Command>> batches = {{Command{Command::Play{request_at(ramp_sound(600), {4, 0, 0})}}}};
    // 300 mono samples are 300 frames, which take 600 floats of the stereo mix.
    const std::vector<float> out = played<float>(facility, output, batches, {300});
    const std::vector<float> stereo = mixed(48'000, batches, {{600}});
    for (std::size_t j = 0; j < 300; ++j) {
        EXPECT_EQ(out[j], (stereo[2 * j] + stereo[2 * j + 1]) * 0.5f) << j;
        // With both gains at 0.5 the average is (0.5s + 0.5s) / 2 = 0.5s. The tolerance allows for
        // rounding in the gains, while the check above is exact.
        EXPECT_NEAR(out[j], 0.5f * (*ramp_sound(600).samples)[j], 1e-6) << j;
    }
}

TEST(OutputCallback, ChannelsBeyondTheSecondAreSilent) {
    FakeFacility facility = facility_with(6, 48'000);
    const Output output = *Output::start(facility);
    const std::vector<std::vector<Command>> batches = {{Command{Command::Play{request_at(ramp_sound(600), {1, 0, 1})}}}};
    const std::vector<float> out = played<float>(facility, output, batches, {6 * 100});
    const std::vector<float> stereo = mixed(48'000, batches, {{200}});
    for (std::size_t j = 0; j < 100; ++j) {
        EXPECT_EQ(out[6 * j], stereo[2 * j]) << j;
        EXPECT_EQ(out[6 * j + 1], stereo[2 * j + 1]) << j;
        // The extra channels must be written as zeros, not skipped, or the filler would remain in
        // them.
        for (std::size_t c = 2; c < 6; ++c) EXPECT_EQ(out[6 * j + c], 0.0f) << j << " channel " << c;
    }
}

TEST(OutputCallback, LargeBufferIsMixedInPiecesOf4096Frames) {
    // 4,096 frames a second, so that 2 s arm exactly two pieces' worth.
    FakeFacility facility = facility_with(2, 4'096);
    const Output output = *Output::start(facility);
    // The sound's 40,000 samples outlast the 10,001 frames played here, so silence at the end can
    // come only from the countdown.
    const std::vector<std::vector<Command>> batches = {
        {Command{Command::Play{request(testing::constant_sound(0.5f, 40'000, 4'096))}}},
        {Command{Command::MasterVolume{0.5f}}, Command{Command::StopAfter{2.0f}}},
    };
    const std::vector<float> out = played<float>(facility, output, batches, {2, 20'000});
    // 20,000 floats split into two pieces of 4,096 frames (8,192 floats each) and a rest of 3,616
    // floats, or 1,808 frames.
    EXPECT_EQ(out, mixed(4'096, batches, {{2}, {8'192, 8'192, 3'616}}));
    // The glide ends with the first piece; the countdown runs out with the
    // second, so the third is silent.
    EXPECT_EQ(out[2 + 2 * 4'095], 0.25f);
    // The last frame before the countdown ends: 2 s at 4,096 frames a second are 8,192 frames,
    // numbered 0 to 8,191. The leading 2 skips the single frame of the first buffer.
    EXPECT_EQ(out[2 + 2 * 8'191], 0.25f);
    EXPECT_EQ(out[2 + 2 * 8'192], 0.0f);
    EXPECT_EQ(out.back(), 0.0f);
}

TEST(OutputCallback, CommandsSentBetweenBuffersTakeEffectAtTheNextOne) {
    FakeFacility facility = facility_with(2, 48'000);
    const Output output = *Output::start(facility);
    // Starts at 1 so that the first fill has to overwrite it with silence even though no command
    // has been sent.
    std::vector<float> buffer(8, 1.0f);
    facility.callback->fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, std::vector<float>(8, 0.0f));
    output.feed().send(Command{Command::Play{request(constant_sound(0.5f, 100))}});
    facility.callback->fill(std::span<float>(buffer));
    EXPECT_EQ(buffer, std::vector<float>(8, 0.5f));
}

struct Converted {
    float in;
    std::int32_t i32;
    std::int16_t i16;
    std::uint16_t u16;
};

// The scale is 2^31 for 32 bits and 2^15 for 16 bits, and the unsigned form is the signed one plus
// 32,768. So 0.5 gives 2^30, 16,384 and 49,152. At 1.0 the scaled value is one past the signed
// maximum and saturates, while -1.0 fits exactly. NaN becomes silence.
TEST(OutputConversion, IntegersAreTruncatedAndSaturated) {
    // This is 1 - 2^-24; times 2^31 it gives 2,147,483,520, which still fits without saturating.
    const float just_below_one = std::nextafter(1.0f, 0.0f);
    const Converted cases[] = {
        {0.0f, 0, 0, 32'768},
        {0.5f, 1 << 30, 16'384, 49'152},
        {-0.5f, -(1 << 30), -16'384, 16'384},
        {just_below_one, 2'147'483'520, 32'767, 65'535},
        {-just_below_one, -2'147'483'520, -32'767, 1},
        {1.0f, 2'147'483'647, 32'767, 65'535},
        {-1.0f, -2'147'483'647 - 1, -32'768, 0},
        {3.0f, 2'147'483'647, 32'767, 65'535},
        {1.0f / 65'536.0f, 32'768, 0, 32'768},  // half a 16-bit step truncates to 0
        {-1.0f / 65'536.0f, -32'768, 0, 32'768},
        {kNaN, 0, 0, 32'768},
    };
    for (const Converted& c : cases) {
        EXPECT_EQ(to_i32(c.in), c.i32) << c.in;
        EXPECT_EQ(to_i16(c.in), c.i16) << c.in;
        EXPECT_EQ(to_u16(c.in), c.u16) << c.in;
    }
}

template <class T>
std::vector<T> filled_bytes(SampleType type, std::size_t samples) {
    FakeFacility facility = facility_with(2, 48'000, type);
    const Output output = *Output::start(facility);
    output.feed().send(Command{Command::Play{request(constant_sound(0.5f, 100))}});
    std::vector<T> buffer(samples, T(77));
    // The length is passed in bytes and the pointer carries no type, so the callback must go by
    // the sample type of the format it was started with.
    facility.callback->fill_bytes(buffer.data(), buffer.size() * sizeof(T));
    return buffer;
}

// The sound lasts 100 samples, so the silent fifth sample comes from the incomplete frame and not
// from the sound ending. Silence is 0 except in the unsigned type, where it is the midpoint
// 32,768.
TEST(OutputCallback, WritesEachSampleTypeAndSilenceAfterTheLastWholeFrame) {
    // Five samples on a stereo device: two frames and a lone sample.
    EXPECT_EQ(filled_bytes<float>(SampleType::F32, 5), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.0f}));
    EXPECT_EQ(filled_bytes<std::int32_t>(SampleType::I32, 5),
              (std::vector<std::int32_t>{1 << 30, 1 << 30, 1 << 30, 1 << 30, 0}));
    EXPECT_EQ(filled_bytes<std::int16_t>(SampleType::I16, 5),
              (std::vector<std::int16_t>{16'384, 16'384, 16'384, 16'384, 0}));
    EXPECT_EQ(filled_bytes<std::uint16_t>(SampleType::U16, 5),
              (std::vector<std::uint16_t>{49'152, 49'152, 49'152, 49'152, 32'768}));
}

}  // namespace
}  // namespace qm_audio::output
