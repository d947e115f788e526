/*
 * Checks the generated sounds against the same formulas worked out in double precision. The three
 * fixed effects are compared sample by sample with reference vectors; the references that use
 * noise, a running phase or a filter carry state from one sample to the next, so their loops must
 * run in order from the first sample. Tones are checked by their closed formula at a few points,
 * by their peaks near the edges, and by their length for unusual durations.
 */
#include "qm_audio/synth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace qm_audio::synth {
namespace {

constexpr double kRate = 48'000;
constexpr double kPi = 3.14159265358979323846;

// Covers from up to but not including to, cut off at the sound's end; an empty range gives 0.
float peak(const Sound& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float p = 0;
    for (std::size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::fabs((*s.samples)[i]));
    return p;
}

// The same formulas in 64-bit arithmetic, as the reference the 32-bit
// sounds must stay close to; the noise draws are exact in both.
class ReferenceNoise {
public:
    explicit ReferenceNoise(std::uint32_t seed) : state_(seed) {}
    double next() {
        // Relies on unsigned arithmetic wrapping at 2^32. The state advances before it is used, so
        // the seed itself is never a draw.
        state_ = state_ * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^23, less 1, give values from -1 up to just below 1; 24
        // bits also fit a float exactly.
        return double(state_ >> 8) / 8388608.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

std::vector<double> reference_thud() {
    ReferenceNoise noise(11);
    std::vector<double> out(7'680);
    double phase = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        // Phase is counted in cycles and summed, because the pitch falls from 150 Hz towards 60 Hz
        // over the 0.16 s; multiplying the current pitch by t would give a different sweep.
        phase += (150.0 + 90.0 * (t / -0.16)) / kRate;
        const double body = std::sin(2 * kPi * phase) * std::exp(-28.0 * t);
        const double burst = noise.next() * std::exp(-160.0 * t);
        out[i] = std::min(t / 0.001, 1.0) * 0.8 * (0.8 * body + 0.5 * burst);
    }
    return out;
}

std::vector<double> reference_chime() {
    std::vector<double> out(24'000);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        out[i] = std::min(t / 0.005, 1.0) * 0.3 * std::exp(-7.0 * t) *
                 (std::sin(2 * kPi * 660 * t) + 0.6 * std::sin(2 * kPi * 990 * t));
    }
    return out;
}

std::vector<double> reference_swish() {
    ReferenceNoise noise(7);
    std::vector<double> out(8'640);
    double filtered = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        const double envelope = std::sin(t / 0.18 * kPi);
        // A one-pole low-pass whose coefficient rises from 0.05 to 0.40 mid-sound and falls back,
        // so the noise is brightest where it is loudest.
        filtered += (noise.next() - filtered) * (0.35 * envelope + 0.05);
        out[i] = envelope * filtered * 0.5;
    }
    return out;
}

struct Made {
    const char* name;
    std::function<Sound()> make;
    std::function<std::vector<double>()> reference;
    float peak;  // the largest magnitude, about
};

TEST(Synth, SoundsFollowTheirFormulas) {
    const Made cases[] = {
        {"thud", thud, reference_thud, 0.91f},
        {"chime", chime, reference_chime, 0.44f},
        {"swish", swish, reference_swish, 0.39f},
    };
    for (const Made& c : cases) {
        const Sound s = c.make();
        const std::vector<double> reference = c.reference();
        // Stops the test on a mismatch, since the loop below indexes both buffers by the
        // reference's size.
        ASSERT_EQ(s.size(), reference.size()) << c.name;
        EXPECT_EQ(s.sample_rate, 48'000u) << c.name;
        EXPECT_EQ((*s.samples)[0], 0.0f) << c.name << ": the envelope starts at 0";
        double worst = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            worst = std::max(worst, std::fabs((*s.samples)[i] - reference[i]));
        }
        EXPECT_LT(worst, 2e-5) << c.name;
        EXPECT_NEAR(peak(s), c.peak, 0.01) << c.name;
        EXPECT_LT(peak(s), 1.0f) << c.name;
    }
}

// Equal contents require the noise to restart from its seed on each call; distinct buffers mean
// the two sounds share no storage.
TEST(Synth, EveryCallReturnsTheSameSamplesInItsOwnBuffer) {
    for (const auto& make : {thud, chime, swish}) {
        const Sound a = make();
        const Sound b = make();
        EXPECT_EQ(*a.samples, *b.samples);
        EXPECT_NE(a.samples.get(), b.samples.get());
    }
}

TEST(Synth, ToneHasSoftEdgesAndPeaksAtFourTenths) {
    const Sound s = tone(440.0f, 0.5f);
    ASSERT_EQ(s.size(), 24'000u);
    EXPECT_EQ(s.sample_rate, 48'000u);
    EXPECT_EQ((*s.samples)[0], 0.0f);
    // The 20 ms edges take 960 samples each, so full level spans samples 960 to 23,040 inclusive.
    EXPECT_NEAR(peak(s, 960, 23'041), 0.4f, 1e-4);
    EXPECT_LE(peak(s), 0.4f);
    // Within the first 10 ms the envelope is below one half.
    EXPECT_LE(peak(s, 0, 480), 0.2f);
    EXPECT_LE(peak(s, 24'000 - 480), 0.2f);
    // One point in the rise (envelope 100 / 960), one at full level and one in the fall.
    for (std::size_t i : {100u, 5'000u, 23'900u}) {
        const double t = double(i) / kRate;
        const double envelope = std::clamp(std::min(t / 0.02, (0.5 - t) / 0.02), 0.0, 1.0);
        EXPECT_NEAR((*s.samples)[i], std::sin(2 * kPi * 440 * t) * 0.4 * envelope, 2e-5) << i;
    }
}

TEST(Synth, ShortToneNeverReachesFullLevel) {
    // 25 Hz puts the sine's crest at 10 ms, the middle of a 20 ms tone.
    const Sound s = tone(25.0f, 0.02f);
    ASSERT_EQ(s.size(), 960u);
    // Rise and fall meet here at 0.01 / 0.02 = 0.5, so the crest is 0.4 * 0.5 = 0.2.
    EXPECT_NEAR((*s.samples)[480], 0.2f, 1e-5);
    EXPECT_LE(peak(s), 0.2f + 1e-6f);
}

// The float nearest 0.12 lies slightly below it, so truncating an exact product would give 5,759
// rather than 5,760. Infinity is capped at 60 s of samples; negative and NaN lengths give an empty
// tone.
TEST(Synth, ToneLengthIsTruncatedToWholeSamples) {
    const std::pair<float, std::size_t> cases[] = {
        {0.0f, 0},
        {-1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
        {0.12f, 5'760},
        {1.0f / 48'000.0f * 2.5f, 2},
        {std::numeric_limits<float>::infinity(), 2'880'000},  // the longest tone
    };
    for (const auto& [seconds, count] : cases) {
        const Sound s = tone(440.0f, seconds);
        EXPECT_EQ(s.size(), count) << seconds;
        // Even an empty tone carries a sample buffer.
        ASSERT_NE(s.samples, nullptr);
    }
}

}  // namespace
}  // namespace qm_audio::synth
