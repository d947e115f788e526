/*
 * Works out where a character and its parts are at time t from recorded samples, and how far a
 * roll has got. interpolate picks two neighbouring samples, blends positions and passes their roll
 * fields to roll_at. Samples must be in ascending time, counted in ticks.
 */
#include "qm_client/walk/characters/playback.hpp"

#include <algorithm>
#include <cmath>

#include "qm_core/math.hpp"

namespace qm_client::walk::playback {
namespace {

constexpr double kPi = 3.14159265358979323846;

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    const double x = b[0] - a[0], y = b[1] - a[1], z = b[2] - a[2];
    return qm_core::math::sqrt(x * x + y * y + z * z);
}

std::array<double, 3> between(const std::array<double, 3>& a, const std::array<double, 3>& b, double f) {
    return {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])};
}

// The ticks since a sample's roll began, when the roll is under way at t.
std::optional<double> since_roll(std::uint8_t roll_ticks, const RollState& s, double t) {
    const std::uint8_t k = s.roll_left;
    // Also rejects roll_ticks 0, so roll_at can't divide by zero.
    if (k < 1 || k > roll_ticks) return std::nullopt;
    // With 20 ticks, 15 left at time 100 and t 102.5, this is 2.5 + 5 = 7.5.
    const double e = (t - s.time) + static_cast<double>(roll_ticks - k);
    if (!std::isfinite(e) || e < 0 || e >= roll_ticks) return std::nullopt;
    return e;
}

}  // namespace

std::optional<Roll> roll_at(std::uint8_t roll_ticks, const RollState& older, const RollState& newer, double t) {
    const auto from = [&](const RollState& s, double e) -> Roll {
        return {static_cast<float>(e / roll_ticks),
                static_cast<float>(static_cast<double>(s.heading) * 2 * kPi / 65'536.0 + kPi / 2)};
    };
    // From the newer sample on, only that one decides, so a roll it no longer reports ends.
    if (t >= newer.time) {
        if (const auto e = since_roll(roll_ticks, newer, t)) return from(newer, *e);
        return std::nullopt;
    }
    if (const auto e = since_roll(roll_ticks, older, t)) return from(older, *e);
    if (t >= older.time) {
        // Catches a roll that began between the samples: newer at 104 with 18 of 20 left means a
        // start at 102.
        if (const auto e = since_roll(roll_ticks, newer, t)) return from(newer, *e);
    }
    return std::nullopt;
}

std::optional<Placed> interpolate(const Samples& samples, std::uint8_t roll_ticks, double t) {
    const std::size_t n = samples.size();
    if (n == 0) return std::nullopt;
    // Uses the last pair unless an inner sample is at or after t; a lone sample pairs with itself.
    std::size_t b = n - 1;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (samples[i].time >= t) {
            b = i;
            break;
        }
    }
    const std::size_t a = b == 0 ? 0 : b - 1;
    const Sample& older = samples[a];
    const Sample& newer = samples[b];

    const double span = newer.time - older.time;
    double f = 1;
    // Allows one tick past the newer sample: a span of 4 caps f at 1.25.
    if (span > 0) f = std::clamp((t - older.time) / span, 0.0, 1.0 + 1.0 / span);
    if (!std::isfinite(f)) f = 1;

    Placed out;
    out.position = distance(older.position, newer.position) > kSnapDistance ? newer.position
                                                                            : between(older.position, newer.position, f);
    out.roll = roll_at(roll_ticks, {older.time, older.roll_left, older.heading}, {newer.time, newer.roll_left, newer.heading}, t);
    out.parts.reserve(newer.parts.size());
    for (const Part& part : newer.parts) {
        const auto was = std::find_if(older.parts.begin(), older.parts.end(), [&](const Part& p) { return p.id == part.id; });
        Part placed = part;
        // New parts, and parts that moved too far, appear directly at their newer position.
        if (was != older.parts.end() && distance(was->position, part.position) <= kSnapDistance) {
            placed.position = between(was->position, part.position, f);
        }
        out.parts.push_back(placed);
    }
    return out;
}

}  // namespace qm_client::walk::playback
