#include <cmath>
#include <utility>

#include "qm_client/sound.hpp"

namespace qm_client::sound {
namespace {

// A walking stride and a running one, in metres of ground per footfall; the
// run begins where the gait's does.
constexpr double kWalkStride = 0.75;
constexpr double kRunStride = 1.2;
constexpr double kRunSpeed = 5.0;
// Slower than this the character stands.
constexpr double kStandingSpeed = 0.1;
// A move longer than this in one frame, and faster than anything goes on
// foot, is a snap of the drawn place. A slow frame on a busy machine can
// carry an honest walk of more than the length alone.
constexpr double kSnap = 4.0;
constexpr double kFastestOnFoot = 15.0;
// The first footfall of a walk comes this far into its first stride.
constexpr double kFirstStep = 0.5;

}  // namespace

std::optional<std::string_view> Steps::advance(const std::array<double, 3>& place, std::uint8_t mode, bool on_part,
                                               double dt) {
    const std::optional<std::array<double, 3>> last = std::exchange(last_, place);
    const double moved = last ? std::hypot(place[0] - (*last)[0], place[2] - (*last)[2]) : 0;
    const bool walking = last && mode == 0 && dt > 0 && std::isfinite(moved) && !(moved > kSnap && moved / dt > kFastestOnFoot) &&
                         moved / dt >= kStandingSpeed;
    if (!walking) {
        travelled_.reset();
        return std::nullopt;
    }
    const double stride = moved / dt > kRunSpeed ? kRunStride : kWalkStride;
    double travelled = travelled_.value_or(stride * (1 - kFirstStep)) + moved;
    const bool falls = travelled >= stride;
    if (falls) travelled = std::fmod(travelled, stride);
    travelled_ = travelled;
    if (!falls) return std::nullopt;
    return on_part ? std::string_view("footstep.stone") : std::string_view("footstep.grass");
}

}  // namespace qm_client::sound
