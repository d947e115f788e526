#include "output_sdl.hpp"

#include <climits>

namespace qm_audio::output {
namespace {

// SDL's audio subsystem is counted: every holder inits it and quits it once.
class AudioSubsystem {
public:
    AudioSubsystem() : ok_(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        if (!ok_) failure_ = SDL_GetError();
    }
    ~AudioSubsystem() {
        if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    AudioSubsystem(const AudioSubsystem&) = delete;
    AudioSubsystem& operator=(const AudioSubsystem&) = delete;
    bool ok() const { return ok_; }
    // SDL's reason when it would not start, taken before a later call
    // replaces it.
    const std::string& failure() const { return failure_; }

private:
    bool ok_;
    std::string failure_;
};

SDL_AudioFormat sdl_format(SampleType type) {
    switch (type) {
        case SampleType::F32: return AUDIO_F32SYS;
        case SampleType::I32: return AUDIO_S32SYS;
        case SampleType::I16: return AUDIO_S16SYS;
        case SampleType::U16: return AUDIO_U16SYS;
    }
    return AUDIO_F32SYS;
}

std::optional<SampleType> sample_type_of(SDL_AudioFormat format) {
    switch (format) {
        case AUDIO_F32SYS: return SampleType::F32;
        case AUDIO_S32SYS: return SampleType::I32;
        case AUDIO_S16SYS: return SampleType::I16;
        case AUDIO_U16SYS: return SampleType::U16;
        default: return std::nullopt;
    }
}

class SdlStream final : public Stream {
public:
    explicit SdlStream(std::unique_ptr<DataCallback> callback) : callback_(std::move(callback)) {}

    ~SdlStream() override {
        if (device_ == 0) return;
        SDL_DelEventWatch(&SdlStream::watch, this);
        // Returns once the audio thread has left the data callback for good.
        SDL_CloseAudioDevice(device_);
    }

    SdlStream(const SdlStream&) = delete;
    SdlStream& operator=(const SdlStream&) = delete;

    std::expected<void, std::string> open(const Format& format) {
        if (!audio_.ok()) return std::unexpected(audio_.failure());
        if (format.sample_rate > static_cast<std::uint32_t>(INT_MAX) || format.channels > UINT8_MAX) {
            return std::unexpected(std::string("the format is beyond what the driver takes"));
        }
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(format.sample_rate);
        wanted.format = sdl_format(*format.sample_type);
        wanted.channels = static_cast<Uint8>(format.channels);
        wanted.samples = 0;  // the driver's default buffer size
        wanted.callback = &SdlStream::data;
        wanted.userdata = callback_.get();
        SDL_AudioSpec obtained{};
        // No changes allowed: SDL converts to whatever the device really takes.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (device_ == 0) return std::unexpected(std::string(SDL_GetError()));
        // A lost device is SDL's one report about a running stream.
        SDL_AddEventWatch(&SdlStream::watch, this);
        return {};
    }

    std::expected<void, std::string> start() {
        SDL_PauseAudioDevice(device_, 0);
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) {
            return std::unexpected(std::string("the device stayed paused"));
        }
        return {};
    }

    SDL_AudioDeviceID device() const { return device_; }

private:
    static void data(void* user, Uint8* bytes, int length) {
        static_cast<DataCallback*>(user)->fill_bytes(bytes, static_cast<std::size_t>(length > 0 ? length : 0));
    }

    // May run on any of SDL's threads; touches nothing but standard error.
    static int watch(void* user, SDL_Event* event) {
        const auto* stream = static_cast<const SdlStream*>(user);
        if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0 &&
            event->adevice.which == stream->device_) {
            report_stream_error("the output device was disconnected");
        }
        return 0;
    }

    AudioSubsystem audio_;
    std::unique_ptr<DataCallback> callback_;
    SDL_AudioDeviceID device_ = 0;
};

class SdlFacility final : public Facility {
public:
    std::expected<bool, std::string> has_default_device() override {
        if (!audio_.ok()) return std::unexpected(audio_.failure());
        // -1: the driver cannot list its devices, which says nothing against
        // its default one.
        return SDL_GetNumAudioDevices(0) != 0;
    }

    std::expected<Format, std::string> default_format() override {
        SDL_AudioSpec proposed{};
        if (SDL_GetDefaultAudioInfo(nullptr, &proposed, 0) == 0) {
            return Format{proposed.channels, proposed.freq > 0 ? static_cast<std::uint32_t>(proposed.freq) : 0,
                          sample_type_of(proposed.format), sdl::format_name(proposed.format)};
        }
        // Drivers that cannot name their default device's format (ALSA, and
        // the dummy and disk drivers) are given SDL's own stream format,
        // which SDL converts to whatever the device takes.
        return Format{2, 48'000, SampleType::F32, "f32"};
    }

    std::expected<std::unique_ptr<Stream>, std::string> build_stream(const Format& format,
                                                                   std::unique_ptr<DataCallback> callback) override {
        auto stream = std::make_unique<SdlStream>(std::move(callback));
        if (std::expected<void, std::string> opened = stream->open(format); !opened) {
            return std::unexpected(opened.error());
        }
        return stream;
    }

    std::expected<void, std::string> start_stream(Stream& stream) override {
        return static_cast<SdlStream&>(stream).start();
    }

private:
    AudioSubsystem audio_;
};

}  // namespace

std::unique_ptr<Facility> sdl_facility() { return std::make_unique<SdlFacility>(); }

namespace sdl {

SDL_AudioDeviceID device_of(const Stream& stream) { return static_cast<const SdlStream&>(stream).device(); }

std::string format_name(SDL_AudioFormat format) {
    std::string name = SDL_AUDIO_ISFLOAT(format) ? "f" : SDL_AUDIO_ISSIGNED(format) ? "i" : "u";
    const int bits = SDL_AUDIO_BITSIZE(format);
    name += std::to_string(bits);
    const bool big = SDL_AUDIO_ISBIGENDIAN(format);
    if (bits > 8 && big != (SDL_BYTEORDER == SDL_BIG_ENDIAN)) name += big ? "be" : "le";
    return name;
}

}  // namespace sdl
}  // namespace qm_audio::output
