// The audio thread's work: 32 positional voices mixed for one second of
// 48 kHz stereo output through the data callback, in device buffers of the
// given size, with the listener moving every buffer (as the sound board sends
// it every frame), so every voice glides. The counter "per_second_of_sound"
// is the time the callback takes per second of output: as a fraction of a
// second, it is each buffer's cost as a fraction of its playing time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "qm_audio/feed.hpp"
#include "qm_audio/output.hpp"

namespace {

using namespace qm_audio;

constexpr std::uint32_t kRate = 48'000;

// One minute of a tone with overtones, shared by every voice.
Sound long_sound() {
    std::vector<float> samples(60 * kRate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / kRate;
        samples[i] = float(0.2 * std::sin(2 * 3.14159265 * 220 * t) + 0.1 * std::sin(2 * 3.14159265 * 660 * t));
    }
    return Sound{std::make_shared<const std::vector<float>>(std::move(samples)), kRate};
}

void fill_voices(const Feed& feed, const Sound& sound) {
    for (int i = 0; i < int(Mixer::kMaxVoices); ++i) {
        PlaySound r;
        r.sound = sound;
        r.position = Position{float(i % 8) * 3.0f - 10.0f, 1.0f, float(i / 8) * 4.0f - 6.0f};
        r.gain = 0.5f;
        r.jitter = 0.06f;
        feed.send(Command{Command::Play{r}});
    }
}

// Whether all 32 voices can play through the next second (jitter speeds
// them up by at most 6 %).
bool enough_left(const Mixer& mixer) {
    if (mixer.voices().size() < Mixer::kMaxVoices) return false;
    for (const Voice& v : mixer.voices()) {
        if (v.cursor + 1.1 * kRate >= double(v.sound.size())) return false;
    }
    return true;
}

template <class T>
void BM_MixOneSecond(benchmark::State& state, output::SampleType type) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const Sound sound = long_sound();
    auto [feed, heard] = channel();
    output::DataCallback callback(std::move(heard), kRate, 2, type);
    std::vector<T> buffer(2 * block);
    float x = 0;
    for (auto _ : state) {
        if (!enough_left(callback.mixer())) {
            state.PauseTiming();
            feed.send(Command{Command::Mute{true}});
            feed.send(Command{Command::Mute{false}});
            fill_voices(feed, sound);
            state.ResumeTiming();
        }
        for (std::size_t done = 0; done < kRate; done += block) {
            x += 0.01f;
            feed.send(Command{Command::StopAfter{0.5f}});
            feed.send(Command{Command::Listener{x, 1.5f, 0.0f, x * 0.1f}});
            callback.fill(std::span<T>(buffer));
            benchmark::DoNotOptimize(buffer.data());
        }
        if (callback.mixer().voices().size() != Mixer::kMaxVoices) state.SkipWithError("voices ended early");
    }
    // One iteration is one second of sound.
    state.counters["per_second_of_sound"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["buffers_per_second"] = double((kRate + block - 1) / block);
}

void BM_MixFloat(benchmark::State& state) { BM_MixOneSecond<float>(state, output::SampleType::F32); }
void BM_MixInt16(benchmark::State& state) { BM_MixOneSecond<std::int16_t>(state, output::SampleType::I16); }

BENCHMARK(BM_MixFloat)->Arg(256)->Arg(512)->Arg(1'024)->Arg(4'096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixInt16)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
