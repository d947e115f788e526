#include "qm_audio/synth.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "lcg.hpp"
#include "qm_core/math.hpp"

namespace qm_audio::synth {
namespace {

namespace math = qm_core::math;

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kRate = 48'000.0f;

constexpr std::uint32_t kThudSeed = 11;
constexpr std::uint32_t kSwishSeed = 7;

float time_of(std::size_t i) { return static_cast<float>(i) / kRate; }

// The noise of one call: advanced once per sample, then drawn in -1..1.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    float next() {
        state_ = detail::lcg_next(state_);
        return static_cast<float>(state_ >> 8) / 8388608.0f - 1.0f;
    }

private:
    std::uint32_t state_;
};

// `count` samples, each `value_at(t)` at its time t, in order: the stateful
// sounds (phase, filter, noise) rely on being called once per sample.
template <class ValueAt>
Sound sampled(std::size_t count, ValueAt value_at) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = value_at(time_of(i));
    return Sound{std::make_shared<const std::vector<float>>(std::move(samples)), kSampleRate};
}

}  // namespace

Sound tone(float frequency, float seconds) {
    if (!(seconds > 0)) return sampled(0, [](float) { return 0.0f; });
    seconds = std::min(seconds, kMaxToneSeconds);
    // At most 2,880,000: the truncation is of a checked value.
    const auto count = static_cast<std::size_t>(seconds * kRate);
    return sampled(count, [frequency, seconds](float t) {
        const float envelope = std::clamp(std::min(t / 0.02f, (seconds - t) / 0.02f), 0.0f, 1.0f);
        return math::sinf(kTwoPi * frequency * t) * 0.4f * envelope;
    });
}

Sound thud() {
    Noise noise(kThudSeed);
    float phase = 0;
    return sampled(7'680, [&noise, &phase](float t) {
        const float frequency = 150.0f + 90.0f * (t / -0.16f);
        // Advanced before use: the first sample already carries one step.
        phase = phase + frequency / kRate;
        const float body = math::sinf(kTwoPi * phase) * std::exp(-28.0f * t);
        const float burst = noise.next() * std::exp(-160.0f * t);
        return std::min(t / 0.001f, 1.0f) * 0.8f * (0.8f * body + 0.5f * burst);
    });
}

Sound chime() {
    return sampled(24'000, [](float t) {
        const float partials = math::sinf(kTwoPi * 660.0f * t) + 0.6f * math::sinf(kTwoPi * 990.0f * t);
        return std::min(t / 0.005f, 1.0f) * 0.3f * std::exp(-7.0f * t) * partials;
    });
}

Sound swish() {
    Noise noise(kSwishSeed);
    float filtered = 0;
    return sampled(8'640, [&noise, &filtered](float t) {
        const float envelope = math::sinf(t / 0.18f * kPi);
        // The filter opens with the envelope, so the swish brightens mid-way.
        filtered = filtered + (noise.next() - filtered) * (0.35f * envelope + 0.05f);
        return envelope * filtered * 0.5f;
    });
}

}  // namespace qm_audio::synth
