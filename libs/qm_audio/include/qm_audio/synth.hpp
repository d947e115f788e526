// Four short mono sounds computed from formulas, for the cues a content pack
// brings no sound for. Every function returns the same samples on every call
// (the noise comes from fixed seeds) at 48,000 samples per second.
//
// The arithmetic is 32-bit with the portable sine of qm_core::math (no
// library of the client calls the platform's trigonometry) and the C
// library's exponential.
#pragma once

#include <cstdint>

#include "qm_audio/mixer.hpp"

namespace qm_audio::synth {

inline constexpr std::uint32_t kSampleRate = 48'000;
// The longest tone made; a longer (or infinite) length is taken as this.
inline constexpr float kMaxToneSeconds = 60.0f;

// A sine of `frequency` Hz, `seconds` long (truncated to whole samples; none
// for a negative or not-a-number length), rising over its first 20 ms and
// falling over its last 20 ms to a peak of 0.4.
Sound tone(float frequency, float seconds);
// 0.16 s: a sine falling from 150 Hz to 60 Hz under a burst of noise.
Sound thud();
// 0.5 s: two partials a fifth apart (660 and 990 Hz), decaying.
Sound chime();
// 0.18 s: noise through a low-pass filter that opens and closes.
Sound swish();

}  // namespace qm_audio::synth
