// Throughput of the shared text helpers on pack-sized inputs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qm_core/text.hpp"

namespace {

void BM_Hex(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
    // 131 is odd, so the low byte takes all 256 values before repeating; index 2 gives 262, stored
    // as 6.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131);
    for (auto _ : state) benchmark::DoNotOptimize(qm_core::hex(bytes));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Hex)->Arg(32)->Arg(1 << 16);

void BM_IsUtf8(benchmark::State& state) {
    // Grows by whole phrases, so the end never cuts a multi-byte character.
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += "Halvane \xc3\xa9t\xc3\xa9 \xe2\x82\xac ";
    for (auto _ : state) benchmark::DoNotOptimize(qm_core::is_utf8(text));
    // Counts the text's real size, which overshoots the argument: 3641 phrases of 18 bytes make
    // 65538, not 65536.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_IsUtf8)->Arg(1 << 16);

}  // namespace
