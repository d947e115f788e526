#include "gpu/frame_values.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "qm_core/math.hpp"

namespace qm_render::gpu {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr double kCloudRepeat = 8192;
constexpr double kCloudDrift = 12;  // metres per second per unit of wind strength

// (1 + sin 2 pi u) / 2 with the turn folded into a quarter and sine by its
// odd series to the ninth power.
float wave(float u) {
    float f = u - std::floor(u);
    if (f >= 0.25f) f = f < 0.75f ? 0.5f - f : f - 1.0f;
    const float x = kTwoPi * f;
    const float x2 = x * x;
    const float x3 = x2 * x;
    const float x5 = x3 * x2;
    const float x7 = x5 * x2;
    const float x9 = x7 * x2;
    const float sine = x - x3 / 6.0f + x5 / 120.0f - x7 / 5040.0f + x9 / 362880.0f;
    return (1.0f + sine) / 2.0f;
}

double wrap(double v) {
    double w = v - kCloudRepeat * std::trunc(v / kCloudRepeat);
    if (w < 0) w += kCloudRepeat;
    return w;
}

float smoothstep01(float c) { return c * c * (3.0f - 2.0f * c); }

}  // namespace

float gust(float seconds) {
    const float a = wave(0.059f * seconds);
    const float b = wave(0.0175f * seconds + 0.207f);
    return a * a * b * b;
}

Vec4 wind_values(float direction, float strength, float seconds) {
    return {qm_core::math::cosf(direction) * strength, qm_core::math::sinf(direction) * strength, seconds,
            gust(seconds)};
}

Vec4 season_values(float season) {
    float m = std::fmod(season, 4.0f);
    if (m < 0) m += 4.0f;
    if (!(m >= 0 && m < 4)) m = 0;  // NaN, or a tiny negative that rounded up to 4
    const float whole = std::floor(m);
    const auto a = static_cast<std::uint32_t>(whole);
    const float blend = m - whole;
    const float winter = a == 2 ? blend : a == 3 ? 1.0f - blend : 0.0f;
    return {static_cast<float>(a), static_cast<float>((a + 1) % 4), blend, winter};
}

Vec4 split_values(std::span<const float> far_edges) {
    Vec4 splits{};
    const std::size_t count = std::min(far_edges.size(), kMaxCascades);
    for (std::size_t i = 0; i < count; ++i) splits[i] = far_edges[i];
    splits[3] = static_cast<float>(count);
    return splits;
}

std::array<float, 2> cloud_offsets(double x, double z, float seconds, float wind_x, float wind_z) {
    const double t = seconds;
    return {static_cast<float>(wrap(x - t * wind_x * kCloudDrift)),
            static_cast<float>(wrap(z - t * wind_z * kCloudDrift))};
}

float night_look(std::optional<float> fixed, float sunlight) {
    float amount = 0;
    if (fixed) {
        amount = *fixed;
    } else {
        const float c = std::clamp((sunlight - 0.05f) / 0.3f, 0.0f, 1.0f);
        amount = 1.0f - smoothstep01(c);
    }
    return std::clamp(amount, 0.0f, 1.0f);
}

std::uint64_t grown_size(std::uint64_t current, std::uint64_t needed) {
    if (needed <= current) return current;
    // Beyond 2^63 there is no power of two to round to; no device grants such a size anyway.
    if (needed > std::uint64_t{1} << 63) return needed;
    return std::bit_ceil(needed);
}

Result<bool> write_growing(Device& device, Buffer& buffer, const std::string& label, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    // The queue writes whole 4-byte words: an odd tail goes out zero-padded.
    const std::uint64_t words = (static_cast<std::uint64_t>(bytes.size()) + 3) / 4 * 4;
    bool replaced = false;
    if (words > buffer.size) {
        auto grown = device.create_buffer(label, buffer.usage, grown_size(buffer.size, words));
        if (!grown) return std::unexpected(grown.error());
        buffer = std::move(*grown);
        replaced = true;
    }
    if (words == bytes.size()) {
        device.write_buffer(buffer, 0, bytes.data(), bytes.size());
    } else {
        std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
        padded.resize(static_cast<std::size_t>(words), 0);
        device.write_buffer(buffer, 0, padded.data(), padded.size());
    }
    return replaced;
}

}  // namespace qm_render::gpu
