// Building the sample pack in memory: every file's bytes and the manifest
// with its digests (what make-sample-pack writes).
#include <benchmark/benchmark.h>

#include "qm_sample_pack/sample_pack.hpp"

namespace {

void BM_SamplePack(benchmark::State& state) {
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const auto files = qm_sample_pack::sample_pack();
        bytes = 0;
        for (const auto& f : files) bytes += static_cast<std::int64_t>(f.bytes.size());
        benchmark::DoNotOptimize(files.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_SamplePack)->Unit(benchmark::kMillisecond);

}  // namespace
