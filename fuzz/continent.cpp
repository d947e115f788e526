// The continent reader on any bytes: no crash, every continent it accepts is
// written back to the same bytes, and every accepted platform has a pose at
// any time and a facing when ridden as a flight route.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "qm_formats/continent.hpp"
#include "qm_formats/testing/continent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto continent = qm_formats::continent::Continent::decode(bytes);
    if (!continent) return 0;
    if (!std::ranges::equal(qm_formats::testing::continent_bytes(*continent), bytes)) std::abort();

    // Times taken from the input itself, so the fuzzer steers them too.
    std::uint64_t t = 0;
    std::memcpy(&t, data + size - std::min<std::size_t>(size, 8), std::min<std::size_t>(size, 8));
    for (const auto& platform : continent->platforms) {
        const std::uint64_t period = qm_formats::continent::path_period(platform.path);
        for (std::uint64_t time : {t, ~t, t % (period * 65'536 + 1), std::uint64_t{0}}) (void)platform.pose(time);
        // The same path as a flight route, at rates and ticks from the input.
        const auto rate = static_cast<std::uint32_t>(t >> 32);
        for (bool backwards : {false, true}) {
            const qm_formats::continent::FlightInProgress flight{platform.path, t & 0xffff, backwards};
            for (std::uint64_t tick : {t, t & 0xffff, (t & 0xffff) + (t >> 48), ~std::uint64_t{0}}) {
                for (std::uint32_t r : {rate, rate & 0xff, std::uint32_t{20}}) (void)flight_pose_at(flight, tick, r);
            }
        }
    }
    return 0;
}
