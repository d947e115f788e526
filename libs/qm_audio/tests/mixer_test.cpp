/*
 * Checks the mixer's arithmetic and its voice bookkeeping without a sound device. The tests change
 * state through apply, start sounds with play, and read the outcome from gains, from the voice
 * list or from the floats that render writes. Many cases build a fresh Mixer, because volumes,
 * listener, countdown and jitter state persist from call to call. Several results are compared
 * exactly, so reordering float operations in the mixer can fail them. Use counts of the sample
 * buffers show whether a refused, finished or dropped voice let go of its sound.
 */
#include "qm_audio/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures.hpp"

namespace qm_audio {
namespace {

using testing::constant_sound;
using testing::request;
using testing::request_at;
using testing::sound_of;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kPi = 3.14159265358979323846;

std::vector<float> render(Mixer& mixer, std::size_t frames) {
    // The filler is far outside the output range, so a float that render fails to write stands out
    // in the comparisons.
    std::vector<float> out(2 * frames, 123.0f);
    mixer.render(out);
    return out;
}

// --- Gains ---

struct DistanceCase {
    Position position;
    double factor;  // attenuation × fade
};

// The attenuation is 2 / d, held at 1 up to distance 2. From 30 to 40 a fade of (40 - d) / 10
// multiplies it: at 35 that is 2 / 35 × 0.5, at 39.5 it is 2 / 39.5 × 0.05, and from 40 on nothing
// is heard.
TEST(MixerGains, DistanceFactorFollowsInverseDistanceAndFade) {
    const DistanceCase cases[] = {
        {{0, 0, 0}, 1.0},          {{1, 0, 0}, 1.0},          {{2, 0, 0}, 1.0},
        {{4, 0, 0}, 0.5},          {{30, 0, 0}, 2.0 / 30.0},  {{35, 0, 0}, 2.0 / 35.0 * 0.5},
        {{0, 35, 0}, 2.0 / 35.0 * 0.5},  // straight above: distance counts, pan does not
        {{39.5f, 0, 0}, 2.0 / 39.5 * 0.05}, {{40, 0, 0}, 0.0}, {{0, -40, 0}, 0.0}, {{1000, 0, 0}, 0.0},
    };
    const Mixer mixer(48'000);
    for (const DistanceCase& c : cases) {
        // The tolerance is relative, plus a tiny absolute part that leaves room for rounding where
        // the expected factor is 0.
        const Gains g = mixer.gains(Group::Effects, c.position, 1.0f);
        // Every case is heard from the centre: both channels carry the factor.
        EXPECT_NEAR(g.left, c.factor, 1e-6 * c.factor + 1e-9) << c.position[0] << "," << c.position[1];
        EXPECT_NEAR(g.right, c.factor, 1e-6 * c.factor + 1e-9) << c.position[0] << "," << c.position[1];
    }
}

TEST(MixerGains, NonFinitePositionsAreSilent) {
    // The last position is finite, but its square is beyond the range of a float.
    const Position cases[] = {{kNaN, 0, 0}, {0, kInf, 0}, {0, 0, -kInf}, {3e38f, 0, 0}};
    const Mixer mixer(48'000);
    for (const Position& p : cases) {
        EXPECT_EQ(mixer.gains(Group::Effects, p, 1.0f), (Gains{0, 0})) << p[0] << "," << p[1] << "," << p[2];
    }
}

struct PanCase {
    float yaw;
    Position listener;
    Position source;
    // Left follows the cosine and right the sine of this angle, so pi/4 is the centre.
    double angle;  // 0 fully left, pi/2 fully right
};

// The ears follow the picture: a listener with the walk camera's yaw 0 looks
// along +x and has (0, 0, -1) on the screen's right.
TEST(MixerGains, EqualPowerPanFollowsListenerFacing) {
    const PanCase cases[] = {
        {0, {0, 0, 0}, {0, 0, -5}, kPi / 2},
        {0, {0, 0, 0}, {0, 0, 5}, 0},
        {static_cast<float>(kPi / 2), {0, 0, 0}, {5, 0, 0}, kPi / 2},
        {static_cast<float>(kPi / 2), {0, 0, 0}, {-5, 0, 0}, 0},
        {static_cast<float>(kPi), {0, 0, 0}, {0, 0, 5}, kPi / 2},
        {0, {10, 3, -7}, {10, 0, -12}, kPi / 2},  // relative to the listener; y takes no part
        {0, {0, 0, 0}, {0, 0, -0.5f}, 1.5 * kPi / 4},  // within 1 m: drawn halfway to the centre
        {0, {0, 0, 0}, {0, 0, 0.5f}, 0.5 * kPi / 4},
        {0, {0, 0, 0}, {3, 0, 0}, kPi / 4},  // straight ahead
        {0, {0, 0, 0}, {0, 0, 0}, kPi / 4},  // at the listener
    };
    for (const PanCase& c : cases) {
        // A fresh mixer keeps one case's listener from leaking into the next.
        Mixer mixer(48'000);
        mixer.apply(Command{Command::Listener{c.listener[0], c.listener[1], c.listener[2], c.yaw}});
        const float dx = c.source[0] - c.listener[0];
        const float dy = c.source[1] - c.listener[1];
        const float dz = c.source[2] - c.listener[2];
        const double d = std::sqrt(double(dx) * dx + double(dy) * dy + double(dz) * dz);
        // No fade is needed here, as all sources are nearer than 30. With the raised listener, d
        // is sqrt(9 + 25), about 5.83, and the factor about 0.34: height lowers the volume though
        // it leaves the pan alone.
        const double factor = std::min(2.0 / std::max(d, 2.0), 1.0);
        const Gains g = mixer.gains(Group::Effects, c.source, 1.0f);
        // The factor sqrt(2) makes the centre come out at 1 per channel, the same as a sound
        // without position. Fully to one side, that channel reaches about 1.41 while the other is
        // near 0, so the summed power stays equal.
        EXPECT_NEAR(g.left, std::sqrt(2.0) * factor * std::cos(c.angle), 1e-6) << c.source[2] << " yaw " << c.yaw;
        EXPECT_NEAR(g.right, std::sqrt(2.0) * factor * std::sin(c.angle), 1e-6) << c.source[2] << " yaw " << c.yaw;
    }
}

TEST(MixerGains, BaseIsGainTimesGroupAndMasterVolume) {
    Mixer mixer(48'000);
    mixer.apply(Command{Command::GroupVolume{0.5f, Group::Creatures}});
    mixer.apply(Command{Command::MasterVolume{0.8f}});
    // Creatures get 0.5 × 0.5 × 0.8 = 0.2. Voices, whose group volume was not changed, get 0.5 ×
    // 0.8 = 0.4.
    EXPECT_EQ(mixer.gains(Group::Creatures, std::nullopt, 0.5f), (Gains{0.5f * 0.5f * 0.8f, 0.5f * 0.5f * 0.8f}));
    EXPECT_EQ(mixer.gains(Group::Voices, std::nullopt, 0.5f), (Gains{0.5f * 0.8f, 0.5f * 0.8f}));
}

TEST(MixerCommands, VolumesAreClampedAndNonFiniteIsSilence) {
    // Infinity is not clamped to 1 like other large volumes: each non-finite value is stored as 0.
    const std::pair<float, float> cases[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.3f, 0.3f}, {kNaN, 0.0f},
                                             {kInf, 0.0f}, {-kInf, 0.0f}, {1.0f, 1.0f}};
    for (const auto& [volume, stored] : cases) {
        Mixer mixer(48'000);
        mixer.apply(Command{Command::GroupVolume{volume, Group::Interface}});
        mixer.apply(Command{Command::MasterVolume{volume}});
        EXPECT_EQ(mixer.group_volume(Group::Interface), stored) << volume;
        EXPECT_EQ(mixer.group_volume(Group::Effects), 1.0f);
        EXPECT_EQ(mixer.master_volume(), stored) << volume;
    }
}

TEST(MixerCommands, ListenerIsStoredUnchanged) {
    Mixer mixer(48'000);
    // Unlike a volume, an infinite coordinate is not replaced on storing, and a yaw of more than a
    // full turn is not wrapped.
    mixer.apply(Command{Command::Listener{1.5f, -2.0f, kInf, 7.0f}});
    EXPECT_EQ(mixer.listener(), (Position{1.5f, -2.0f, kInf}));
    EXPECT_EQ(mixer.listener_yaw(), 7.0f);
}

// --- Play ---

TEST(MixerPlay, RefusesInvalidRequestsWithoutDrawingJitter) {
    struct Case {
        const char* what;
        PlaySound request;
    };
    std::vector<Case> cases;
    // Starts from a valid request and spoils one field, so a refusal can only come from that
    // field.
    const auto with = [](auto change) {
        PlaySound r = request(constant_sound(0.1f, 16));
        change(r);
        return r;
    };
    cases.push_back({"pitch 0", with([](PlaySound& r) { r.pitch = 0; })});
    cases.push_back({"negative pitch", with([](PlaySound& r) { r.pitch = -1; })});
    cases.push_back({"NaN pitch", with([](PlaySound& r) { r.pitch = kNaN; })});
    cases.push_back({"infinite pitch", with([](PlaySound& r) { r.pitch = kInf; })});
    cases.push_back({"NaN gain", with([](PlaySound& r) { r.gain = kNaN; })});
    cases.push_back({"infinite gain", with([](PlaySound& r) { r.gain = -kInf; })});
    cases.push_back({"no samples", with([](PlaySound& r) { r.sound = sound_of({}); })});
    cases.push_back({"no sample buffer", with([](PlaySound& r) { r.sound = Sound{nullptr, 48'000}; })});
    for (Case& c : cases) {
        Mixer mixer(48'000);
        // This copy holds one reference of its own, so a count of 1 after the refusal means the
        // mixer let go. The case with no buffer counts 0, hence the comparison with at most 1.
        const Sound kept = c.request.sound;
        EXPECT_FALSE(mixer.play(std::move(c.request))) << c.what;
        EXPECT_TRUE(mixer.voices().empty()) << c.what;
        // An invalid request must leave the generator alone, or it would shift the pitch of later
        // jittered sounds.
        EXPECT_EQ(mixer.jitter_state(), Mixer::kJitterSeed) << c.what;
        EXPECT_LE(kept.samples.use_count(), 1) << c.what << ": the refused request kept its sound";
    }
}

TEST(MixerPlay, AcceptsTheSmallestPositivePitchAndNegativeGainAsSilence) {
    Mixer mixer(48'000);
    PlaySound r = request(constant_sound(0.1f, 16), -3.0f);
    // About 1.4e-45. The step made from it must stay above 0, since a step of 0 would hold the
    // cursor in place for good.
    r.pitch = std::numeric_limits<float>::denorm_min();
    EXPECT_TRUE(mixer.play(std::move(r)));
    ASSERT_EQ(mixer.voices().size(), 1u);
    EXPECT_EQ(mixer.voices()[0].gain, 0.0f);
    // Negative zero equals 0.0f in the check above, so the sign has to be tested separately.
    EXPECT_FALSE(std::signbit(mixer.voices()[0].gain));
    EXPECT_GT(mixer.voices()[0].step, 0.0);
}

TEST(MixerPlay, MutedMixerRefusesEveryPlay) {
    Mixer mixer(48'000);
    mixer.apply(Command{Command::Mute{true}});
    EXPECT_FALSE(mixer.play(request(constant_sound(0.1f, 16))));
    EXPECT_TRUE(mixer.voices().empty());
    mixer.apply(Command{Command::Mute{false}});
    EXPECT_TRUE(mixer.play(request(constant_sound(0.1f, 16))));
}

TEST(MixerPlay, StepIsSourceRateOverDeviceRate) {
    Mixer mixer(44'100);
    ASSERT_TRUE(mixer.play(request(constant_sound(0.1f, 16, 48'000))));
    // The cursor moves about 1.088 source samples for each output frame.
    EXPECT_EQ(mixer.voices()[0].step, 48'000.0 / 44'100.0);
    EXPECT_EQ(mixer.voices()[0].cursor, 0.0);
    // Without previous gains the first render has nothing to glide from and starts at the target.
    EXPECT_FALSE(mixer.voices()[0].previous.has_value());
}

TEST(MixerPlay, ZeroDeviceRateIsRaisedToOne) {
    Mixer mixer(0);
    // The step divides by the device rate, so 0 must not get through; with rate 1 the step is
    // simply the source rate.
    EXPECT_EQ(mixer.device_rate(), 1u);
    ASSERT_TRUE(mixer.play(request(constant_sound(0.1f, 16, 8'000))));
    EXPECT_EQ(mixer.voices()[0].step, 8'000.0);
}

TEST(MixerPlay, JitterScalesPitchByTheGeneratorsDraw) {
    // The generator's first two states from its seed, worked out by hand:
    // 0x12345678 × 1664525 + 1013904223 = 0x75432777 (mod 2^32), then 0xCD305E6A.
    constexpr std::uint32_t kFirst = 0x75432777;
    constexpr std::uint32_t kSecond = 0xCD305E6A;
    // The upper 24 bits fit a float exactly. Divided by 2^24 they lie in 0..1 with 1 excluded,
    // then they are stretched to -1..1. The first draw is about -0.084 and the second about 0.603.
    const float u1 = float(kFirst >> 8) / 16777216.0f * 2.0f - 1.0f;
    const float u2 = float(kSecond >> 8) / 16777216.0f * 2.0f - 1.0f;
    struct Case {
        float jitter;
        // The jitter that takes effect: held to 0..0.5, with NaN counting as 0.
        float acting;
    };
    const Case cases[] = {{0.2f, 0.2f}, {0.5f, 0.5f}, {2.0f, 0.5f}, {-1.0f, 0.0f}, {kNaN, 0.0f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        Mixer mixer(48'000);
        PlaySound r = request(constant_sound(0.1f, 16));
        r.pitch = 2.0f;
        r.jitter = c.jitter;
        // Copied before the first play moves the request away.
        PlaySound again = r;
        ASSERT_TRUE(mixer.play(std::move(r)));
        // The generator advances even when the acting jitter is 0, so the sequence does not depend
        // on which sounds use jitter.
        EXPECT_EQ(mixer.jitter_state(), kFirst) << c.jitter;
        ASSERT_TRUE(mixer.play(std::move(again)));
        EXPECT_EQ(mixer.jitter_state(), kSecond) << c.jitter;
        // Worked out in float and widened afterwards, as the exact comparison requires. With
        // jitter 0.5 the first step is 2 × (1 - 0.042), about 1.916, and the second about 2.603.
        EXPECT_EQ(mixer.voices()[0].step, double(2.0f * (1.0f + c.acting * u1))) << c.jitter;
        EXPECT_EQ(mixer.voices()[1].step, double(2.0f * (1.0f + c.acting * u2))) << c.jitter;
    }
}

TEST(MixerPlay, FullJitterKeepsPitchWithinHalfToOneAndAHalf) {
    Mixer mixer(48'000);
    double lowest = 2;
    double highest = 0;
    for (int i = 0; i < 2'000; ++i) {
        PlaySound r = request(constant_sound(0.1f, 16));
        r.jitter = 0.5f;
        ASSERT_TRUE(mixer.play(std::move(r)));
        const double step = mixer.voices().back().step;
        lowest = std::min(lowest, step);
        highest = std::max(highest, step);
        // A full list would refuse the next request, which is only as loud as the voices in it,
        // and back() would no longer be the newest voice.
        if (mixer.voices().size() == Mixer::kMaxVoices) {
            // Clears the list; the generator runs on.
            mixer.apply(Command{Command::Mute{true}});
            mixer.apply(Command{Command::Mute{false}});
        }
    }
    // A draw can be exactly -1 but never 1, so 0.5 is allowed and 1.5 is not. The two narrower
    // bounds below make sure that the draws really spread over almost the whole range; the fixed
    // seed gives the same 2,000 draws on every run.
    EXPECT_GE(lowest, 0.5);
    EXPECT_LT(highest, 1.5);
    EXPECT_LT(lowest, 0.51);
    EXPECT_GT(highest, 1.49);
}

// --- Voice limit ---

// 32 voices without position at gains 0.5, except those listed.
Mixer full_mixer(std::vector<std::pair<std::size_t, float>> other_gains) {
    Mixer mixer(48'000);
    for (std::size_t i = 0; i < Mixer::kMaxVoices; ++i) {
        float gain = 0.5f;
        for (const auto& [index, g] : other_gains) {
            if (index == i) gain = g;
        }
        // The sample value tells the voices apart.
        EXPECT_TRUE(mixer.play(request(constant_sound(float(i) / 100.0f, 64), gain)));
    }
    return mixer;
}

// Reads the first sample as the voice's identity; this works because the tests here give each
// sound a constant value.
float marker(const Voice& v) { return (*v.sound.samples)[0]; }

TEST(MixerLimit, LouderRequestReplacesTheQuietestInPlace) {
    Mixer mixer = full_mixer({{7, 0.1f}, {20, 0.2f}});
    // 0.15 is louder than the 0.1 in slot 7 but quieter than the 0.2 in slot 20, so exactly one
    // voice can give way.
    EXPECT_TRUE(mixer.play(request(constant_sound(0.99f, 64), 0.15f)));
    ASSERT_EQ(mixer.voices().size(), Mixer::kMaxVoices);
    EXPECT_EQ(marker(mixer.voices()[7]), 0.99f);
    for (std::size_t i = 0; i < Mixer::kMaxVoices; ++i) {
        if (i != 7) {
            // The newcomer takes over the slot itself; removing and appending would shift the
            // voices behind it.
            EXPECT_EQ(marker(mixer.voices()[i]), float(i) / 100.0f) << i;
        }
    }
}

TEST(MixerLimit, EquallyLoudRequestIsRefusedButStillDrawsJitter) {
    Mixer mixer = full_mixer({{7, 0.1f}});
    const std::uint32_t state = mixer.jitter_state();
    const Sound sound = constant_sound(0.99f, 64);
    // A tie keeps the playing voice: the newcomer has to be strictly louder.
    EXPECT_FALSE(mixer.play(request(sound, 0.1f)));
    // Unlike an invalid request, this one passes the checks and draws its pitch before the limit
    // turns it away.
    EXPECT_NE(mixer.jitter_state(), state);
    EXPECT_EQ(sound.samples.use_count(), 1) << "the dropped voice kept its sound";
    EXPECT_EQ(marker(mixer.voices()[7]), 0.07f);
}

TEST(MixerLimit, EarliestOfEquallyQuietVoicesGivesWay) {
    Mixer mixer = full_mixer({{4, 0.1f}, {9, 0.1f}, {30, 0.1f}});
    EXPECT_TRUE(mixer.play(request(constant_sound(0.99f, 64), 1.0f)));
    EXPECT_EQ(marker(mixer.voices()[4]), 0.99f);
    // Slot 4 now plays at gain 1, which leaves slot 9 as the earliest of the two remaining quiet
    // voices.
    EXPECT_TRUE(mixer.play(request(constant_sound(0.98f, 64), 1.0f)));
    EXPECT_EQ(marker(mixer.voices()[9]), 0.98f);
}

TEST(MixerLimit, LoudnessCountsDistanceAndVolumes) {
    // Far away, even the largest gain is quieter than the voices nearby.
    Mixer far(48'000);
    for (std::size_t i = 0; i < Mixer::kMaxVoices; ++i) {
        const Sound sound = constant_sound(float(i) / 100.0f, 64);
        // At distance 20 a gain of 4 comes to at most 4 × 2 / 20 = 0.4, or about 0.57 on the side
        // it is panned to. Both are below the 0.7 requested next, while the other voices stand at
        // 1.
        ASSERT_TRUE(far.play(i == 5 ? request_at(sound, {0, 0, 20}, 4.0f) : request(sound)));
    }
    EXPECT_TRUE(far.play(request(constant_sound(0.99f, 64), 0.7f)));
    EXPECT_EQ(marker(far.voices()[5]), 0.99f);

    // A turned-down group makes its voices the quietest.
    Mixer quiet(48'000);
    for (std::size_t i = 0; i < Mixer::kMaxVoices; ++i) ASSERT_TRUE(quiet.play(request(constant_sound(0.5f, 64))));
    // Loudness uses the volumes of the moment, not those at the start of a voice. All voices drop
    // to 0.1, below the 0.2 of the interface sound, and slot 0 gives way as the earliest of
    // equals.
    quiet.apply(Command{Command::GroupVolume{0.1f, Group::Effects}});
    PlaySound ui = request(constant_sound(0.99f, 64), 0.2f);
    ui.group = Group::Interface;
    EXPECT_TRUE(quiet.play(std::move(ui)));
    EXPECT_EQ(marker(quiet.voices()[0]), 0.99f);
}

// --- Render ---

TEST(MixerRender, InterpolatesLinearlyAndTheLastSampleTowardsZero) {
    // Half speed: every second output frame falls between two samples.
    Mixer mixer(48'000);
    ASSERT_TRUE(mixer.play(request(sound_of({0.0f, 0.6f, 0.4f}, 24'000))));
    const std::vector<float> out = render(mixer, 8);
    // The cursor takes the positions 0, 0.5, 1, 1.5, 2 and 2.5. Frame 1 lies halfway between 0 and
    // 0.6, which is 0.3; frame 5 lies halfway between 0.4 and an assumed 0, which is 0.2. At 3 the
    // voice has ended.
    const float expected[] = {0.0f, 0.3f, 0.6f, 0.5f, 0.4f, 0.2f, 0.0f, 0.0f};
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(out[2 * k], expected[k]) << k;
        EXPECT_FLOAT_EQ(out[2 * k + 1], expected[k]) << k;
    }
    EXPECT_TRUE(mixer.voices().empty()) << "a voice past its end is removed";
}

TEST(MixerRender, VolumeChangeGlidesOverOneBufferAndNewVoicesStartAtTarget) {
    Mixer mixer(48'000);
    ASSERT_TRUE(mixer.play(request(constant_sound(0.5f, 100))));
    const std::vector<float> first = render(mixer, 4);
    for (float x : first) EXPECT_EQ(x, 0.5f);
    ASSERT_TRUE(mixer.voices()[0].previous.has_value());
    EXPECT_EQ(*mixer.voices()[0].previous, (Gains{1.0f, 1.0f}));

    mixer.apply(Command{Command::MasterVolume{0.5f}});
    const std::vector<float> second = render(mixer, 4);
    // The gain goes from 1 to 0.5 in four equal steps of 0.125. The first frame has already taken
    // one step and the last frame lands on the target, so the next buffer begins without a jump.
    const float ramp[] = {0.875f, 0.75f, 0.625f, 0.5f};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(second[2 * k], ramp[k] * 0.5f) << k;
        EXPECT_EQ(second[2 * k + 1], ramp[k] * 0.5f) << k;
    }
    const std::vector<float> third = render(mixer, 4);
    for (float x : third) EXPECT_EQ(x, 0.25f);
}

// One channel ends at a cosine of a quarter turn, a few ulps from 0: the
// glide is compared to within a millionth.
TEST(MixerRender, PanChangeGlidesPerChannel) {
    Mixer mixer(48'000);
    // The source sits at the left ear, and turning the listener by half a turn brings it to the
    // right. The peak of about 1.41 × 0.5 = 0.71 stays under the soft clip's knee at 0.75, so the
    // output still shows the plain gains.
    ASSERT_TRUE(mixer.play(request_at(constant_sound(0.5f, 100), {0, 0, 1})));
    render(mixer, 2);
    const Gains before = mixer.gains(Group::Effects, Position{0, 0, 1}, 1.0f);
    mixer.apply(Command{Command::Listener{0, 0, 0, static_cast<float>(kPi)}});
    const Gains after = mixer.gains(Group::Effects, Position{0, 0, 1}, 1.0f);
    const std::vector<float> out = render(mixer, 2);
    EXPECT_NEAR(out[0], (before.left + (after.left - before.left) * 0.5f) * 0.5f, 1e-6f);
    EXPECT_NEAR(out[1], (before.right + (after.right - before.right) * 0.5f) * 0.5f, 1e-6f);
    EXPECT_NEAR(out[2], after.left * 0.5f, 1e-6f);
    EXPECT_NEAR(out[3], after.right * 0.5f, 1e-6f);
}

TEST(MixerRender, SumsVoicesThenSoftClips) {
    Mixer mixer(48'000);
    ASSERT_TRUE(mixer.play(request(constant_sound(0.5f, 10))));
    ASSERT_TRUE(mixer.play(request(constant_sound(0.5f, 10))));
    const std::vector<float> out = render(mixer, 2);
    // The sum is 1.0, which the soft clip lowers to 0.875. Clipping each voice before adding would
    // leave both at 0.5 and give 1.0.
    for (float x : out) EXPECT_EQ(x, 0.875f);
}

TEST(MixerRender, SoftClipCurve) {
    // Up to 0.75 the value passes unchanged. Above it, with x = (|v| - 0.75) / 0.25, the result is
    // 0.75 + 0.25 × x / (1 + x), with the sign kept: 1.0 has x = 1 and gives 0.875, -2.0 has x =
    // 5.
    const std::pair<float, double> cases[] = {
        {0.0f, 0.0},      {0.5f, 0.5},     {0.75f, 0.75},   {-0.75f, -0.75},
        {1.0f, 0.875},    {-1.0f, -0.875}, {-2.0f, -(0.75 + 0.25 * 5.0 / 6.0)},
        {1.0e6f, 0.99999993750},  // approaches 1 without reaching it
    };
    for (const auto& [in, out] : cases) EXPECT_NEAR(soft_clip(in), out, 1e-7) << in;
    // The tolerance above would accept 1.0 itself, as the expected value is only 6.25e-8 away from
    // it.
    EXPECT_LT(soft_clip(1.0e6f), 1.0f);
    // Slope 1 at the knee: no step where the curve begins.
    EXPECT_NEAR((soft_clip(0.7501f) - soft_clip(0.75f)) / 0.0001f, 1.0, 1e-3);
}

TEST(MixerRender, NoFramesOnlyZeroesTheBuffer) {
    Mixer mixer(48'000);
    ASSERT_TRUE(mixer.play(request(constant_sound(0.5f, 10))));
    mixer.apply(Command{Command::StopAfter{1.0f}});
    // A single float is less than one stereo frame.
    std::vector<float> one{7.0f};
    mixer.render(one);
    EXPECT_EQ(one[0], 0.0f);
    mixer.render({});
    // Neither call may move the voice or the countdown, since no frame was produced.
    EXPECT_EQ(mixer.voices()[0].cursor, 0.0);
    EXPECT_EQ(mixer.stop_countdown(), 48'000u);
}

TEST(MixerRender, OddBufferLeavesItsLastFloatSilent) {
    Mixer mixer(48'000);
    ASSERT_TRUE(mixer.play(request(constant_sound(0.5f, 10))));
    // Five floats hold two whole frames and one float over, which must lose its filler too.
    std::vector<float> out(5, 9.0f);
    mixer.render(out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.0f}));
}

TEST(MixerRender, MuteDropsVoicesAndUnmuteRestoresNothing) {
    Mixer mixer(48'000);
    const Sound sound = constant_sound(0.5f, 10);
    ASSERT_TRUE(mixer.play(request(sound)));
    mixer.apply(Command{Command::Mute{true}});
    EXPECT_TRUE(mixer.voices().empty());
    // Muting releases the sound at once, without waiting for a render.
    EXPECT_EQ(sound.samples.use_count(), 1);
    mixer.apply(Command{Command::StopAfter{1.0f}});
    for (float x : render(mixer, 4)) EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(mixer.stop_countdown(), 48'000u) << "a muted render counts nothing down";
    mixer.apply(Command{Command::Mute{false}});
    for (float x : render(mixer, 4)) EXPECT_EQ(x, 0.0f);
}

TEST(MixerCommands, StopAfterArmsWholeFrames) {
    // The time is capped at 10 seconds, 480,000 frames at this rate. Infinity is not capped but
    // arms 0, as NaN and negative times do. An armed 0 differs from no countdown at all.
    const std::pair<float, std::uint64_t> cases[] = {
        {0.5f, 24'000}, {20.0f, 480'000}, {10.0f, 480'000}, {-1.0f, 0}, {kNaN, 0}, {kInf, 0}, {0.0f, 0},
    };
    for (const auto& [seconds, frames] : cases) {
        Mixer mixer(48'000);
        mixer.apply(Command{Command::StopAfter{seconds}});
        EXPECT_EQ(mixer.stop_countdown(), frames) << seconds;
    }
}

TEST(MixerRender, ExpiredCountdownSilencesUntilRearmed) {
    // Six frames a second: 0.5 s arms 3 frames.
    Mixer mixer(6);
    ASSERT_TRUE(mixer.play(request(constant_sound(0.5f, 100, 6))));
    mixer.apply(Command{Command::StopAfter{0.5f}});
    // The buffer in which the countdown runs out still plays in full.
    for (float x : render(mixer, 4)) EXPECT_EQ(x, 0.5f);
    // Four frames were rendered against three armed: the unsigned countdown stops at 0 and does
    // not wrap round.
    EXPECT_EQ(mixer.stop_countdown(), 0u);
    EXPECT_EQ(mixer.voices().size(), 1u);

    for (float x : render(mixer, 4)) EXPECT_EQ(x, 0.0f);
    EXPECT_TRUE(mixer.voices().empty());
    // Unlike a muted mixer, one whose countdown has expired still accepts the play; the next
    // render drops the voice.
    ASSERT_TRUE(mixer.play(request(constant_sound(0.5f, 100, 6))));
    for (float x : render(mixer, 4)) EXPECT_EQ(x, 0.0f);
    EXPECT_TRUE(mixer.voices().empty()) << "a voice played meanwhile is dropped";
    EXPECT_EQ(mixer.stop_countdown(), 0u);

    mixer.apply(Command{Command::StopAfter{1.0f}});
    ASSERT_TRUE(mixer.play(request(constant_sound(0.5f, 100, 6))));
    for (float x : render(mixer, 2)) EXPECT_EQ(x, 0.5f);
    // 1 second arms 6 frames, and 2 of them have been rendered.
    EXPECT_EQ(mixer.stop_countdown(), 4u);
}

TEST(MixerRender, NonFinitePositionPlaysSilentlyToItsEnd) {
    Mixer mixer(48'000);
    // A NaN position is accepted, unlike a NaN pitch or gain. The voice is silent but still
    // advances, and its 4 samples are used up after two renders of 2 frames.
    ASSERT_TRUE(mixer.play(request_at(constant_sound(0.5f, 4), {kNaN, 0, 0})));
    for (float x : render(mixer, 2)) EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(mixer.voices().size(), 1u);
    render(mixer, 2);
    EXPECT_TRUE(mixer.voices().empty());
}

TEST(MixerRender, FinishedVoicesLeaveAndTheOthersKeepTheirOrder) {
    Mixer mixer(48'000);
    ASSERT_TRUE(mixer.play(request(constant_sound(0.1f, 10))));
    ASSERT_TRUE(mixer.play(request(constant_sound(0.2f, 2))));
    ASSERT_TRUE(mixer.play(request(constant_sound(0.3f, 10))));
    // This copy keeps the buffer alive after the voice has gone, so a count of 1 at the end proves
    // that the mixer released it.
    const Sound short_one = mixer.voices()[1].sound;
    render(mixer, 2);
    ASSERT_EQ(mixer.voices().size(), 2u);
    EXPECT_EQ(marker(mixer.voices()[0]), 0.1f);
    EXPECT_EQ(marker(mixer.voices()[1]), 0.3f);
    EXPECT_EQ(short_one.samples.use_count(), 1);
}

TEST(MixerRender, HugePitchFinishesAtOnce) {
    Mixer mixer(8'000);
    PlaySound r = request(constant_sound(0.5f, 10, 96'000));
    // The first jitter draw makes the factor about 0.96 and the rates add 96,000 / 8,000 = 12, so
    // the step exceeds the range of a float. The first frame still plays from cursor 0; the second
    // is already past the end.
    r.pitch = std::numeric_limits<float>::max();
    r.jitter = 0.5f;
    ASSERT_TRUE(mixer.play(std::move(r)));
    const std::vector<float> out = render(mixer, 3);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0, 0, 0, 0}));
    EXPECT_TRUE(mixer.voices().empty());
}

}  // namespace
}  // namespace qm_audio
