// The output on SDL2's audio, with the drivers that need no sound card:
// "dummy" (discards what it is given) and "disk" (writes it to a file).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixtures.hpp"
#include "output_sdl.hpp"

namespace qm_audio::output {
namespace {

using testing::request;

void use_driver(const char* name) { ::setenv("SDL_AUDIODRIVER", name, 1); }

// SDL's facility, keeping hold of the stream it builds.
class Recording final : public Facility {
public:
    std::expected<bool, std::string> has_default_device() override { return inner_->has_default_device(); }
    std::expected<Format, std::string> default_format() override { return inner_->default_format(); }
    std::expected<std::unique_ptr<Stream>, std::string> build_stream(const Format& format,
                                                                   std::unique_ptr<DataCallback> callback) override {
        auto stream = inner_->build_stream(format, std::move(callback));
        if (stream) built = stream->get();
        return stream;
    }
    std::expected<void, std::string> start_stream(Stream& stream) override { return inner_->start_stream(stream); }

    Stream* built = nullptr;

private:
    std::unique_ptr<Facility> inner_ = sdl_facility();
};

TEST(OutputSdl, StartsOnTheDummyDriver) {
    use_driver("dummy");
    std::expected<Output, std::string> output = Output::start();
    ASSERT_TRUE(output.has_value()) << output.error();
    // The dummy driver names no format, so SDL's converting stream is used.
    EXPECT_EQ(output->sample_rate(), 48'000u);
    EXPECT_EQ(output->channels(), 2u);
    output->feed().send(Command{Command::MasterVolume{0.5f}});
}

// SDL's audio that cannot start at all says why in its own words: the
// player reads that, not a missing device.
TEST(OutputSdl, AnAudioSystemThatCannotStartGivesSdlsReason) {
    use_driver("no_such_driver");
    const std::expected<Output, std::string> output = Output::start();
    ASSERT_FALSE(output.has_value());
    const std::string prefix = "the sound output did not start: ";
    EXPECT_EQ(output.error().substr(0, prefix.size()), prefix) << output.error();
    EXPECT_NE(output.error().find("no_such_driver"), std::string::npos) << output.error();
}

TEST(OutputSdl, TheMixReachesTheDevice) {
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) /
                                       ("qm_audio_disk_output." + std::to_string(::getpid()) + ".raw");
    std::filesystem::remove(file);
    use_driver("disk");
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    // One buffer a millisecond instead of in real time.
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    std::vector<float> samples(2'000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.001f * float(i % 500) + 0.01f;
    {
        std::expected<Output, std::string> output = Output::start();
        ASSERT_TRUE(output.has_value()) << output.error();
        output->feed().send(Command{Command::Play{request(testing::sound_of(samples))}});
        // A few buffers (of 4,096 frames of 8 bytes) hold the whole sound.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(file) || std::filesystem::file_size(file) < 4 * 4'096 * 8) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the disk driver wrote too little";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<float> written(std::filesystem::file_size(file) / sizeof(float));
    in.read(reinterpret_cast<char*>(written.data()), std::streamsize(written.size() * sizeof(float)));
    // Somewhere after the silence of the paused start: every sample twice,
    // left and right, unchanged.
    std::size_t start = 0;
    while (start < written.size() && written[start] == 0.0f) ++start;
    ASSERT_LE(start + 2 * samples.size(), written.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(written[start + 2 * i], samples[i]) << i;
        ASSERT_EQ(written[start + 2 * i + 1], samples[i]) << i;
    }
    EXPECT_EQ(written[start + 2 * samples.size()], 0.0f);
    std::filesystem::remove(file);
}

TEST(OutputSdl, LostDeviceIsReportedAndTheGameGoesOn) {
    use_driver("dummy");
    Recording facility;
    std::expected<Output, std::string> output = Output::start(facility);
    ASSERT_TRUE(output.has_value()) << output.error();
    ASSERT_NE(facility.built, nullptr);
    const SDL_AudioDeviceID device = sdl::device_of(*facility.built);

    const auto removed = [](SDL_AudioDeviceID which, Uint8 capture) {
        SDL_Event event{};
        event.type = SDL_AUDIODEVICEREMOVED;
        event.adevice.which = which;
        event.adevice.iscapture = capture;
        SDL_PushEvent(&event);
    };
    ::testing::internal::CaptureStderr();
    removed(device + 1, 0);
    removed(device, 1);
    removed(device, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "sound output: the output device was disconnected\n");
    output->feed().send(Command{Command::MasterVolume{0.5f}});
}

TEST(OutputSdl, FormatNames) {
    const std::pair<SDL_AudioFormat, const char*> cases[] = {
        {AUDIO_U8, "u8"},   {AUDIO_S8, "i8"},       {AUDIO_S16LSB, "i16"}, {AUDIO_S16MSB, "i16be"},
        {AUDIO_U16, "u16"}, {AUDIO_S32LSB, "i32"},  {AUDIO_F32LSB, "f32"}, {AUDIO_F32MSB, "f32be"},
    };
    for (const auto& [format, name] : cases) EXPECT_EQ(sdl::format_name(format), name) << format;
}

}  // namespace
}  // namespace qm_audio::output
