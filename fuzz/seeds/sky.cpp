// Seeds for the sky harness: plausible orbit settings, places and times, laid
// out as the harness reads them (26 doubles, native byte order).
#include <cstring>

#include "registry.hpp"

namespace {

std::vector<std::uint8_t> doubles(std::initializer_list<double> values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(double));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

const qm_fuzz::Register kSky{"sky", [] {
    return qm_fuzz::Seeds{
        doubles({23.44, 27.3, 60, 0.52, 5.1, 125, 40, 0.12, -9.1, 20, 0.9, 30, 10, 200, 0.3,
                 80, 140, 0.2, 2, 300, 310, 0.5, 51.5, -0.1, 6.4e6, 1.7e9}),
        doubles({0, 1, 1, 0, 0, 0, 0, 1, 1e-3, 1e3, 179, 90, -360, 1e6, 0, 365, 2, 1, 0, 0, 0, 0,
                 -90, 180, 1, -1e12}),
    };
}};

}  // namespace
