// Seeds for the mixer harness: short programs of plays, listener moves,
// volume changes and renders, laid out as the harness reads them.
#include <cstring>

#include "registry.hpp"

namespace {

// Builds one seed as raw bytes through chained calls. Each helper writes its opcode byte first and
// then its operands, and the order of the calls is the byte order of the finished program.
class Program {
public:
    template <class T>
    Program& put(T value) {
        // The width written is the size of T, so one-byte fields name std::uint8_t explicitly; a
        // bare literal such as 5 would add the four bytes of an int.
        const auto at = bytes_.size();
        bytes_.resize(at + sizeof value);
        std::memcpy(bytes_.data() + at, &value, sizeof value);
        return *this;
    }
    Program& play(bool positioned, float x, float z, std::uint16_t length, float gain, float pitch) {
        put<std::uint8_t>(0).put<std::uint8_t>(positioned ? 1 : 0);
        // Coordinates are written only when the flag byte before them is 1; otherwise the length
        // follows the flag directly.
        if (positioned) put(x).put(1.5f).put(z);
        put(length);
        // A ramp that restarts every 50 samples, from -0.45 at i = 0 through 0 at i = 25 to 0.432
        // at i = 49.
        for (std::uint16_t i = 0; i < length; ++i) put(0.9f * float(i % 50) / 50.0f - 0.45f);
        return put<std::uint32_t>(48'000).put(gain).put(pitch).put(0.06f).put<std::uint8_t>(0);
    }
    Program& listener(float x, float z, float yaw) { return put<std::uint8_t>(1).put(x).put(0.0f).put(z).put(yaw); }
    Program& render(std::uint16_t floats) { return put<std::uint8_t>(6).put(floats); }
    Program& fill(std::uint16_t samples) { return put<std::uint8_t>(7).put(samples); }
    // Moves the buffer out, so a program is taken once, after its last operation.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

const qm_fuzz::Register kAudioMix{"audio_mix", [] {
    Program loud;
    loud.put<std::uint32_t>(48'000).put<std::uint8_t>(2).put<std::uint8_t>(0);
    // Even plays are positioned, at x = 0, 2, up to 32; the 17 odd ones carry no coordinates.
    for (int i = 0; i < 34; ++i) loud.play(i % 2 == 0, float(i), 3.0f, 40, 4.0f, 1.0f);
    loud.render(1'024).fill(2'048).listener(5, 5, 1.0f).render(1'024);

    Program devices;
    devices.put<std::uint32_t>(44'100).put<std::uint8_t>(6).put<std::uint8_t>(2);
    devices.play(true, 0.5f, -0.5f, 200, 1.0f, 0.75f).put<std::uint8_t>(5).put(0.01f).fill(12'000).fill(12'000);
    devices.put<std::uint8_t>(3).put(1.5f).put<std::uint8_t>(4).put<std::uint8_t>(1).render(8);

    return qm_fuzz::Seeds{loud.take(), devices.take()};
}};

}  // namespace
