// Small sounds for the mixer and output tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qm_audio/mixer.hpp"

namespace qm_audio::testing {

// The samples move into a shared buffer, whose use count lets tests see who still holds the sound.
inline Sound sound_of(std::vector<float> samples, std::uint32_t rate = 48'000) {
    return Sound{std::make_shared<const std::vector<float>>(std::move(samples)), rate};
}

inline Sound constant_sound(float value, std::size_t count, std::uint32_t rate = 48'000) {
    return sound_of(std::vector<float>(count, value), rate);
}

// Fields not set here keep PlaySound's defaults; request_at builds on this and adds only the
// position.
inline PlaySound request(Sound sound, float gain = 1.0f) {
    PlaySound r;
    r.sound = std::move(sound);
    r.gain = gain;
    return r;
}

inline PlaySound request_at(Sound sound, Position position, float gain = 1.0f) {
    PlaySound r = request(std::move(sound), gain);
    r.position = position;
    return r;
}

}  // namespace qm_audio::testing
