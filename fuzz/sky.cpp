// The sky on arbitrary orbit settings, place and time, as the world service
// might send them: either a refusal or a state whose every value is a finite
// number, and a shadow caster that names a light with a strength in [0, 1].
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qm_core/orbit.hpp"

namespace {

struct Doubles {
    const std::uint8_t* data;
    std::size_t size;

    double next() {
        double value = 0;
        if (size >= sizeof value) {
            std::memcpy(&value, data, sizeof value);
            data += sizeof value;
            size -= sizeof value;
        }
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm_core::orbit;
    Doubles in{data, size};
    OrbitSettings settings;
    settings.axial_tilt_deg = in.next();
    for (MoonOrbit& moon : settings.moons) {
        moon = MoonOrbit{in.next(), in.next(), in.next(), in.next(), in.next(), in.next(), in.next()};
    }
    const Observer observer{in.next(), in.next(), in.next()};
    const double t = in.next();

    const auto sky = SkyState::at(settings, observer, t);
    if (!sky) return 0;
    const ShadowCaster caster = sky->shadow_caster();
    if (caster.light > 3 || !(caster.strength >= 0.0 && caster.strength <= 1.0)) std::abort();
    for (double v : caster.direction) {
        if (!std::isfinite(v)) std::abort();
    }
    if (!(sky->rotation >= 0.0 && sky->rotation < 6.283185307179586)) std::abort();
    return 0;
}
