// The mixer and the output's data callback under any sequence of commands
// and buffers: positions, gains, pitches and volumes as hostile as the world
// service or a broken caller could make them. No crash and no undefined
// behaviour, never more than 32 voices, and no finite output sample beyond
// magnitude 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qm_audio/feed.hpp"
#include "qm_audio/output.hpp"

namespace {

struct Program {
    const std::uint8_t* data;
    std::size_t size;

    template <class T>
    T next() {
        T value{};
        if (size >= sizeof value) {
            std::memcpy(&value, data, sizeof value);
            data += sizeof value;
            size -= sizeof value;
        } else {
            size = 0;
        }
        return value;
    }
};

void check(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isfinite(samples[i]) && std::fabs(samples[i]) > 1.0f) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm_audio;
    Program in{data, size};
    const auto rate = in.next<std::uint32_t>();
    const auto channels = static_cast<std::uint16_t>(in.next<std::uint8_t>() % 9);
    const auto type = static_cast<output::SampleType>(in.next<std::uint8_t>() % 4);
    auto [feed, heard] = channel();
    output::DataCallback callback(std::move(heard), rate, channels, type);
    Mixer mixer(rate);
    std::vector<float> mixed;
    std::vector<std::uint8_t> device;
    // Every command reaches the callback's mixer through the channel and a
    // second mixer directly.
    const auto both = [&](Command c) {
        feed.send(c);
        mixer.apply(std::move(c));
    };

    while (in.size > 0) {
        switch (in.next<std::uint8_t>() % 8) {
            case 0: {
                PlaySound r;
                if (in.next<std::uint8_t>() & 1) {
                    r.position = Position{in.next<float>(), in.next<float>(), in.next<float>()};
                }
                const std::size_t length = in.next<std::uint16_t>() % 3'000;
                auto samples = std::make_shared<std::vector<float>>(length);
                for (float& s : *samples) s = in.next<float>();
                r.sound = Sound{std::move(samples), in.next<std::uint32_t>()};
                r.gain = in.next<float>();
                r.pitch = in.next<float>();
                r.jitter = in.next<float>();
                r.group = static_cast<Group>(in.next<std::uint8_t>() % kGroups);
                both(Command{Command::Play{std::move(r)}});
                break;
            }
            case 1: {
                const float x = in.next<float>();
                const float y = in.next<float>();
                const float z = in.next<float>();
                both(Command{Command::Listener{x, y, z, in.next<float>()}});
                break;
            }
            case 2: {
                const float volume = in.next<float>();
                both(Command{Command::GroupVolume{volume, static_cast<Group>(in.next<std::uint8_t>() % kGroups)}});
                break;
            }
            case 3: both(Command{Command::MasterVolume{in.next<float>()}}); break;
            case 4: both(Command{Command::Mute{(in.next<std::uint8_t>() & 1) != 0}}); break;
            case 5: both(Command{Command::StopAfter{in.next<float>()}}); break;
            case 6: {
                mixed.assign(in.next<std::uint16_t>() % 2'049, 0.0f);
                mixer.render(mixed);
                check(mixed.data(), mixed.size());
                break;
            }
            case 7: {
                // Up to 12,000 samples (more than one piece of 4,096 frames for
                // one or two channels) in the device's type; floats are checked like the mix.
                device.assign(in.next<std::uint16_t>() % 12'000 * 4, 0);
                callback.fill_bytes(device.data(), device.size());
                if (type == output::SampleType::F32) {
                    std::vector<float> floats(device.size() / 4);
                    if (!floats.empty()) std::memcpy(floats.data(), device.data(), device.size());
                    check(floats.data(), floats.size());
                }
                break;
            }
        }
        if (mixer.voices().size() > Mixer::kMaxVoices) std::abort();
        if (callback.mixer().voices().size() > Mixer::kMaxVoices) std::abort();
    }
    return 0;
}
