// math-check: proves the portable math of qm_core against MPFR.
//
//   math-check [--threads N] [--stride S] [--pairs N] [--samples N] [sincosf] [atan2f] [binary64]
//
// sincosf   every finite binary32 input of sinf and cosf (both signs; with
//           --stride S only every S-th bit pattern) against the correctly
//           rounded result.
// atan2f    a dense sample of atan2f pairs (--pairs, default 2^27): uniform bit
//           patterns, the diagonal, near the axes, tiny and huge ratios,
//           subnormals, the table boundaries of the reduction.
// binary64  sin, cos, tan, asin, acos, atan2 and pow on a wide sample
//           (--samples per region, default 2^20): uniform bits, the working
//           ranges, near multiples of pi/2, near +-1 and +-1/2, pow's edge
//           regions, atan2's axes, diagonal, tiny and huge ratios, subnormals
//           and reduction table boundaries; reports the largest error in ulps.
// With no routine named, all three run. Exits 1 on any misrounded binary32
// result or a binary64 error of one ulp or more.
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qm_core/math.hpp"
#include "qm_core/testing/math_reference.hpp"
#include "qm_core/testing/split_mix.hpp"

namespace {

namespace m = qm_core::math;
using qm_core::testing::Function;

float f32(std::uint32_t b) { return std::bit_cast<float>(b); }
std::uint32_t u32(float f) { return std::bit_cast<std::uint32_t>(f); }
double f64(std::uint64_t b) { return std::bit_cast<double>(b); }

using qm_core::testing::SplitMix;

struct Options {
    unsigned threads = 4;
    std::uint64_t stride = 1;
    std::uint64_t pairs = 1ull << 27;
    std::uint64_t samples = 1ull << 20;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs body(first, last) over [0, count) in chunks on the given threads.
void parallel_for(unsigned threads, std::uint64_t count, const std::function<void(std::uint64_t, std::uint64_t)>& body) {
    constexpr std::uint64_t kChunk = 1 << 16;
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (;;) {
                const std::uint64_t first = next.fetch_add(kChunk);
                if (first >= count) return;
                body(first, std::min(count, first + kChunk));
            }
        });
    }
    for (std::thread& th : pool) th.join();
}

// Misrounded results, with the first few kept for the report.
struct Misrounded {
    std::atomic<std::uint64_t> count{0};
    std::mutex lock;
    std::vector<std::string> examples;
    void add(const char* what, const char* args) {
        if (count.fetch_add(1) < 20) {
            std::lock_guard<std::mutex> guard(lock);
            examples.push_back(std::string(what) + "(" + args + ")");
        }
    }
    void print() const {
        for (const std::string& e : examples) std::printf("  misrounded: %s\n", e.c_str());
    }
};

bool check_sincosf(const Options& opt) {
    // Every non-negative finite pattern, and its negation: sin is odd and cos
    // even, so one reference evaluation serves both signs.
    const std::uint64_t patterns = 0x7f800000u;
    const std::uint64_t count = (patterns + opt.stride - 1) / opt.stride;
    Misrounded bad;
    const auto start = std::chrono::steady_clock::now();
    parallel_for(opt.threads, count, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i < last; ++i) {
            const float x = f32(static_cast<std::uint32_t>(i * opt.stride));
            float s, c;
            qm_core::testing::reference_sincosf(x, s, c);
            char args[64];
            if (u32(m::sinf(x)) != u32(s)) { std::snprintf(args, sizeof args, "%a", x); bad.add("sinf", args); }
            if (u32(m::sinf(-x)) != u32(-s)) { std::snprintf(args, sizeof args, "%a", -x); bad.add("sinf", args); }
            if (u32(m::cosf(x)) != u32(c)) { std::snprintf(args, sizeof args, "%a", x); bad.add("cosf", args); }
            if (u32(m::cosf(-x)) != u32(c)) { std::snprintf(args, sizeof args, "%a", -x); bad.add("cosf", args); }
        }
    });
    std::printf("sinf, cosf: %llu inputs each (%s), %llu misrounded, %.1f s on %u threads\n",
                static_cast<unsigned long long>(count * 2), opt.stride == 1 ? "every finite binary32" : "strided",
                static_cast<unsigned long long>(bad.count.load()), seconds_since(start), opt.threads);
    bad.print();
    return bad.count.load() == 0;
}

// The i-th atan2f pair; the region cycles with i.
void atan2_pair(std::uint64_t i, float& y, float& x) {
    SplitMix rng{i * 0x2545f4914f6cdd1du + 1};
    const std::uint64_t r = rng.next();
    const std::uint32_t sign_y = static_cast<std::uint32_t>(r >> 63) << 31;
    const std::uint32_t sign_x = static_cast<std::uint32_t>((r >> 62) & 1) << 31;
    const std::uint32_t finite = 0x7f800000u;
    const std::uint32_t bx = static_cast<std::uint32_t>(rng.next() % finite);
    std::uint32_t by;
    switch (i % 8) {
        case 0: by = static_cast<std::uint32_t>(rng.next() % finite); break;  // any two floats
        case 1: by = bx + static_cast<std::uint32_t>(rng.next() % 4096) - 2048u; break;  // the diagonal
        case 2: {  // ratios 2^-40 .. 2^40, results near the axes
            const int shift = static_cast<int>(rng.next() % 81) - 40;
            by = bx + static_cast<std::uint32_t>(shift * (1 << 23)) + static_cast<std::uint32_t>(rng.next() % 256);
            break;
        }
        case 3: {  // tiny and huge ratios: results underflow or sit at pi/2
            const int shift = 40 + static_cast<int>(rng.next() % 200);
            by = bx > static_cast<std::uint32_t>(shift << 23) ? bx - static_cast<std::uint32_t>(shift << 23)
                                                               : static_cast<std::uint32_t>(rng.next() % 0x800000u);
            break;
        }
        case 4: by = static_cast<std::uint32_t>(rng.next() % 0x800000u); break;  // subnormal y
        case 5: {  // both in movement's range of lengths
            x = static_cast<float>(rng.unit() * 200.0 - 100.0);
            y = static_cast<float>(rng.unit() * 200.0 - 100.0);
            return;
        }
        case 6: {  // ratio near a table boundary (2k+1)/32 of the reduction
            const double k = static_cast<double>(rng.next() % 16);
            const float fx = f32(bx % 0x7e000000u + 0x00800000u);
            const float near = static_cast<float>(static_cast<double>(fx) * (2.0 * k + 1.0) / 32.0);
            by = u32(near) + static_cast<std::uint32_t>(rng.next() % 64) - 32u;
            break;
        }
        default: {  // subnormal x against anything
            by = static_cast<std::uint32_t>(rng.next() % finite);
            x = f32((static_cast<std::uint32_t>(rng.next() % 0x800000u)) | sign_x);
            y = f32(by | sign_y);
            if (!std::isfinite(y)) y = 1.0f;
            return;
        }
    }
    x = f32(bx | sign_x);
    y = f32((by & 0x7fffffffu) | sign_y);
    if (!std::isfinite(y)) y = f32(sign_y | 0x3f800000u);
}

bool check_atan2f(const Options& opt) {
    Misrounded bad;
    const auto start = std::chrono::steady_clock::now();
    parallel_for(opt.threads, opt.pairs, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i < last; ++i) {
            float y, x;
            atan2_pair(i, y, x);
            char args[96];
            if (u32(m::atan2f(y, x)) != u32(qm_core::testing::reference_atan2f(y, x))) {
                std::snprintf(args, sizeof args, "%a, %a", y, x);
                bad.add("atan2f", args);
            }
            if (u32(m::atan2f(x, y)) != u32(qm_core::testing::reference_atan2f(x, y))) {
                std::snprintf(args, sizeof args, "%a, %a", x, y);
                bad.add("atan2f", args);
            }
        }
    });
    std::printf("atan2f: %llu pairs in both orders, %llu misrounded, %.1f s on %u threads\n",
                static_cast<unsigned long long>(opt.pairs), static_cast<unsigned long long>(bad.count.load()),
                seconds_since(start), opt.threads);
    bad.print();
    return bad.count.load() == 0;
}

// ---- binary64 -------------------------------------------------------------------

struct Worst {
    std::mutex lock;
    double ulps = 0;
    double x = 0, y = 0;
    void offer(double e, double a, double b) {
        std::lock_guard<std::mutex> guard(lock);
        if (e > ulps) { ulps = e; x = a; y = b; }
    }
};

double finite_bits(SplitMix& rng) {
    for (;;) {
        const double v = f64(rng.next());
        if (std::isfinite(v)) return v;
    }
}

// Arguments of the trigonometric functions: region r of four.
double trig_argument(SplitMix& rng, int region) {
    switch (region) {
        case 0: return finite_bits(rng);
        case 1: return rng.unit() * 20.0 - 10.0;
        case 2: {  // next to a multiple of pi/2, up to 2^40 turns out
            const double k = std::ldexp(static_cast<double>(rng.next() >> 11), -static_cast<int>(rng.next() % 53));
            const double near = std::nearbyint(k) * 1.5707963267948966;
            return f64(std::bit_cast<std::uint64_t>(near) + rng.next() % 128 - 64);
        }
        default: return std::ldexp(rng.unit(), -static_cast<int>(rng.next() % 40));  // small
    }
}

double inverse_argument(SplitMix& rng, int region) {
    const double sign = (rng.next() & 1) ? -1.0 : 1.0;
    switch (region) {
        case 0: return sign * std::ldexp(rng.unit(), -static_cast<int>(rng.next() % 1100));
        case 1: return sign * rng.unit();
        case 2: return sign * f64(std::bit_cast<std::uint64_t>(1.0) - rng.next() % (1u << 20));  // near 1
        default: return sign * f64(std::bit_cast<std::uint64_t>(0.5) + rng.next() % (1u << 20) - (1u << 19));  // near 1/2
    }
}

void pow_arguments(SplitMix& rng, int region, double& x, double& y) {
    switch (region) {
        case 0: {  // any positive x, y so that the result stays in range
            x = std::fabs(finite_bits(rng));
            const double l = std::log2(x);
            y = (rng.unit() * 2098.0 - 1074.0) / (l == 0 ? 1.0 : l);
            break;
        }
        case 1: {  // x near 1, huge y
            x = f64(std::bit_cast<std::uint64_t>(1.0) + rng.next() % (1u << 24) - (1u << 23));
            y = std::ldexp(rng.unit() * 2.0 - 1.0, static_cast<int>(rng.next() % 60));
            break;
        }
        case 2: {  // negative x, integer y
            x = -(rng.unit() * 4.0);
            y = static_cast<double>(static_cast<int>(rng.next() % 400) - 200);
            break;
        }
        default: {  // results near overflow and deep in the subnormals
            x = 1.0 + rng.unit() * 15.0;
            const double target = (rng.next() & 1) ? 1023.0 + rng.unit() : -1022.0 - rng.unit() * 53.0;
            y = target / std::log2(x);
            break;
        }
    }
}

// Arguments of atan2 (y, x): region r of eight.
void atan2_arguments(SplitMix& rng, int region, double& y, double& x) {
    const double sign_y = (rng.next() & 1) ? -1.0 : 1.0;
    const double sign_x = (rng.next() & 1) ? -1.0 : 1.0;
    switch (region) {
        case 0:  // any two doubles
            y = finite_bits(rng);
            x = finite_bits(rng);
            return;
        case 1: {  // the diagonals: |y| within 2^12 ulps of |x|
            x = sign_x * std::fabs(finite_bits(rng));
            y = sign_y * f64(std::bit_cast<std::uint64_t>(std::fabs(x)) + rng.next() % 8192 - 4096);
            if (!std::isfinite(y)) y = sign_y;
            return;
        }
        case 2: {  // ratios 2^-60 .. 2^60: results near the axes, both folds
            x = sign_x * (1.0 + rng.unit()) * std::ldexp(1.0, static_cast<int>(rng.next() % 1200) - 600);
            y = sign_y * std::ldexp(std::fabs(x) * (1.0 + rng.unit()), static_cast<int>(rng.next() % 121) - 60);
            return;
        }
        case 3: {  // tiny and huge ratios: results underflow or sit at pi/2
            y = sign_y * std::ldexp(1.0 + rng.unit(), -1000 - static_cast<int>(rng.next() % 74));
            x = sign_x * std::ldexp(1.0 + rng.unit(), static_cast<int>(rng.next() % 1000));
            if (rng.next() & 1) std::swap(x, y);
            return;
        }
        case 4:  // subnormal against anything
            y = sign_y * f64(rng.next() % 0x0010000000000000u);
            x = finite_bits(rng);
            if (rng.next() & 1) std::swap(x, y);
            return;
        case 5:  // the range of positions and lengths
            y = rng.unit() * 2000.0 - 1000.0;
            x = rng.unit() * 2000.0 - 1000.0;
            return;
        case 6: {  // ratio near a table boundary (2k+1)/32 of the reduction
            x = sign_x * (1.0 + rng.unit()) * std::ldexp(1.0, static_cast<int>(rng.next() % 200) - 100);
            const double k = static_cast<double>(rng.next() % 16);
            const double near = std::fabs(x) * (2.0 * k + 1.0) / 32.0;
            y = sign_y * f64(std::bit_cast<std::uint64_t>(near) + rng.next() % 256 - 128);
            return;
        }
        default: {  // small integer lattice, exact ratios and diagonals included
            y = static_cast<double>(static_cast<int>(rng.next() % 65) - 32);
            x = static_cast<double>(static_cast<int>(rng.next() % 65) - 32);
            return;
        }
    }
}

bool check_binary64(const Options& opt) {
    struct Case {
        Function f;
        double (*ours)(double, double);
        int regions;
    };
    const Case cases[] = {
        {Function::kSin, [](double x, double) { return m::sin(x); }, 4},
        {Function::kCos, [](double x, double) { return m::cos(x); }, 4},
        {Function::kTan, [](double x, double) { return m::tan(x); }, 4},
        {Function::kAsin, [](double x, double) { return m::asin(x); }, 4},
        {Function::kAcos, [](double x, double) { return m::acos(x); }, 4},
        {Function::kPow, [](double x, double y) { return m::pow(x, y); }, 4},
        {Function::kAtan2, [](double y, double x) { return m::atan2(y, x); }, 8},
    };
    bool ok = true;
    for (const Case& c : cases) {
        Worst worst;
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t count = opt.samples * static_cast<std::uint64_t>(c.regions);
        parallel_for(opt.threads, count, [&](std::uint64_t first, std::uint64_t last) {
            for (std::uint64_t i = first; i < last; ++i) {
                SplitMix rng{i * 0x9e3779b97f4a7c15u + static_cast<std::uint64_t>(c.f)};
                const int region = static_cast<int>(i % static_cast<std::uint64_t>(c.regions));
                double x = 0, y = 0;
                switch (c.f) {
                    case Function::kSin:
                    case Function::kCos:
                    case Function::kTan: x = trig_argument(rng, region); break;
                    case Function::kAsin:
                    case Function::kAcos: x = inverse_argument(rng, region); break;
                    case Function::kPow: pow_arguments(rng, region, x, y); break;
                    case Function::kAtan2: atan2_arguments(rng, region, x, y); break;
                }
                const double e = qm_core::testing::error_in_ulps(c.f, c.ours(x, y), x, y);
                if (e > 0.5) worst.offer(e, x, y);
            }
        });
        std::printf("%s: %llu inputs, max error %.4f ulp", qm_core::testing::name(c.f),
                    static_cast<unsigned long long>(count), worst.ulps);
        if (worst.ulps > 0.5) {
            if (c.f == Function::kPow || c.f == Function::kAtan2) std::printf(" at (%a, %a)", worst.x, worst.y);
            else std::printf(" at %a", worst.x);
        }
        std::printf(", %.1f s\n", seconds_since(start));
        if (!(worst.ulps < 1.0)) ok = false;
    }
    return ok;
}

std::uint64_t parse_count(const char* text) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || *end != 0 || v == 0) {
        std::fprintf(stderr, "math-check: not a positive count: %s\n", text);
        std::exit(2);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    opt.threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::string> routines;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--threads" && has_value) opt.threads = static_cast<unsigned>(parse_count(argv[++i]));
        else if (arg == "--stride" && has_value) opt.stride = parse_count(argv[++i]);
        else if (arg == "--pairs" && has_value) opt.pairs = parse_count(argv[++i]);
        else if (arg == "--samples" && has_value) opt.samples = parse_count(argv[++i]);
        else if (arg == "sincosf" || arg == "atan2f" || arg == "binary64") routines.push_back(arg);
        else {
            std::fprintf(stderr,
                         "usage: math-check [--threads N] [--stride S] [--pairs N] [--samples N] "
                         "[sincosf] [atan2f] [binary64]\n");
            return 2;
        }
    }
    if (opt.threads > 1 && !qm_core::testing::reference_is_thread_safe()) {
        std::fprintf(stderr, "math-check: this MPFR is not thread-safe; running on one thread\n");
        opt.threads = 1;
    }
    if (routines.empty()) routines = {"sincosf", "atan2f", "binary64"};
    bool ok = true;
    for (const std::string& r : routines) {
        if (r == "sincosf") ok = check_sincosf(opt) && ok;
        if (r == "atan2f") ok = check_atan2f(opt) && ok;
        if (r == "binary64") ok = check_binary64(opt) && ok;
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}
