// Throughput of the portable math beside glibc's libm on the same inputs.
// Names read <routine>/<input set>/<implementation>; items are calls.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qm_core/math.hpp"
#include "qm_core/testing/split_mix.hpp"

namespace {

namespace m = qm_core::math;

// Each routine runs over a prepared array of inputs and its results are summed, once with
// qm_core::math and once with the global C function. The arrays are filled from fixed seeds during
// static initialisation, so both sides get identical values in every run. QM_UNARY generates the
// pair of benchmarks for a one-argument routine, while the two-argument ones are written out and
// go through run_binary. The cost of the loop and the sum is part of both figures.
constexpr std::size_t kCount = 4096;

using qm_core::testing::SplitMix;

std::vector<float> floats(double lo, double hi, std::uint64_t seed) {
    SplitMix rng{seed};
    std::vector<float> v(kCount);
    // The value is drawn as a double and then rounded to float.
    for (float& x : v) x = static_cast<float>(rng.uniform(lo, hi));
    return v;
}

// Finite floats of magnitude 2^21 and more: the integer reduction.
std::vector<float> huge_floats() {
    SplitMix rng{9};
    std::vector<float> v(kCount);
    // 0x4a000000 is the bit pattern of 2^21 and the largest sum, 0x7f7fffff, is the largest finite
    // float; one more would be infinity. Drawing bit patterns spreads the values evenly over the
    // exponents. The sign bit stays clear, so all are positive.
    for (float& x : v) x = std::bit_cast<float>(static_cast<std::uint32_t>(0x4a000000u + rng.next() % 0x35800000u));
    return v;
}

std::vector<double> doubles(double lo, double hi, std::uint64_t seed) {
    SplitMix rng{seed};
    std::vector<double> v(kCount);
    for (double& x : v) x = rng.uniform(lo, hi);
    return v;
}

// Passing the sum to DoNotOptimize keeps the compiler from dropping the calls. F is a template
// parameter, so the lambda itself can be inlined.
template <typename T, typename F>
void run_unary(benchmark::State& state, const std::vector<T>& in, F f) {
    for (auto _ : state) {
        T sum = 0;
        for (const T x : in) sum += f(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

// b is indexed up to a.size(), so it must be at least as long; the sets here all hold kCount
// values.
template <typename T, typename F>
void run_binary(benchmark::State& state, const std::vector<T>& a, const std::vector<T>& b, F f) {
    for (auto _ : state) {
        T sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i) sum += f(a[i], b[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(a.size()));
}

// binary32 input sets: inside [-pi/4, pi/4] (no reduction), a turn either
// way (movement's headings), up to 10^4 and beyond 2^21.
const std::vector<float> kQuarter = floats(-0.78, 0.78, 1);
// 6.3 lies just above 2 pi, about 6.283.
const std::vector<float> kTurn = floats(-6.3, 6.3, 2);
const std::vector<float> kWide = floats(-1e4, 1e4, 3);
const std::vector<float> kHuge = huge_floats();
const std::vector<float> kPlaneX = floats(-100, 100, 4);
// A seed different from kPlaneX's keeps the coordinates independent, so the pairs fall in all four
// quadrants.
const std::vector<float> kPlaneZ = floats(-100, 100, 5);

const std::vector<double> kAngles = doubles(-1e4, 1e4, 6);
// asin and acos are defined only on [-1, 1].
const std::vector<double> kUnit = doubles(-1, 1, 7);
// Bases are not negative because pow of a negative base with a fractional exponent is NaN. The
// largest results, near 100^20 = 1e40, fit easily in a double.
const std::vector<double> kBases = doubles(0, 100, 8);
const std::vector<double> kExponents = doubles(-20, 20, 9);
const std::vector<double> kPlaneXD = doubles(-100, 100, 10);
const std::vector<double> kPlaneZD = doubles(-100, 100, 11);

// The set argument is pasted after k to find the array: (sinf, Quarter, ...) reads kQuarter,
// defines BM_sinf_Quarter_qm and registers it as "sinf/Quarter/qm". The functions called are
// wrapped in lambdas so that overloaded names resolve at the call.
#define QM_UNARY(name, set, ours, theirs)                                                                     \
    void BM_##name##_##set##_qm(benchmark::State& s) { run_unary(s, k##set, [](auto x) { return ours(x); }); } \
    void BM_##name##_##set##_glibc(benchmark::State& s) {                                                     \
        run_unary(s, k##set, [](auto x) { return theirs(x); });                                               \
    }                                                                                                         \
    BENCHMARK(BM_##name##_##set##_qm)->Name(#name "/" #set "/qm");                                           \
    BENCHMARK(BM_##name##_##set##_glibc)->Name(#name "/" #set "/glibc");

// Routines ending in f take float sets and the others double sets. A mismatched set would still
// compile through implicit conversion, so check the pairing when adding a line.
QM_UNARY(sinf, Quarter, m::sinf, ::sinf)
QM_UNARY(sinf, Turn, m::sinf, ::sinf)
QM_UNARY(sinf, Wide, m::sinf, ::sinf)
QM_UNARY(sinf, Huge, m::sinf, ::sinf)
QM_UNARY(cosf, Quarter, m::cosf, ::cosf)
QM_UNARY(cosf, Turn, m::cosf, ::cosf)
QM_UNARY(cosf, Wide, m::cosf, ::cosf)
QM_UNARY(cosf, Huge, m::cosf, ::cosf)
QM_UNARY(sin, Angles, m::sin, ::sin)
QM_UNARY(cos, Angles, m::cos, ::cos)
QM_UNARY(tan, Angles, m::tan, ::tan)
QM_UNARY(asin, Unit, m::asin, ::asin)
QM_UNARY(acos, Unit, m::acos, ::acos)

void BM_atan2f_qm(benchmark::State& s) { run_binary(s, kPlaneZ, kPlaneX, [](float y, float x) { return m::atan2f(y, x); }); }
void BM_atan2f_glibc(benchmark::State& s) { run_binary(s, kPlaneZ, kPlaneX, [](float y, float x) { return ::atan2f(y, x); }); }
BENCHMARK(BM_atan2f_qm)->Name("atan2f/Plane/qm");
BENCHMARK(BM_atan2f_glibc)->Name("atan2f/Plane/glibc");

// The first array supplies y and the second x, matching atan2's argument order.
void BM_atan2_qm(benchmark::State& s) { run_binary(s, kPlaneZD, kPlaneXD, [](double y, double x) { return m::atan2(y, x); }); }
void BM_atan2_glibc(benchmark::State& s) { run_binary(s, kPlaneZD, kPlaneXD, [](double y, double x) { return ::atan2(y, x); }); }
BENCHMARK(BM_atan2_qm)->Name("atan2/Plane/qm");
BENCHMARK(BM_atan2_glibc)->Name("atan2/Plane/glibc");

// The first array is the base and the second the exponent.
void BM_pow_qm(benchmark::State& s) { run_binary(s, kBases, kExponents, [](double x, double y) { return m::pow(x, y); }); }
void BM_pow_glibc(benchmark::State& s) { run_binary(s, kBases, kExponents, [](double x, double y) { return ::pow(x, y); }); }
BENCHMARK(BM_pow_qm)->Name("pow/Bases/qm");
BENCHMARK(BM_pow_glibc)->Name("pow/Bases/glibc");

}  // namespace
