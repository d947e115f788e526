// The continent reader on any bytes: no crash, every continent it accepts is
// written back to the same bytes, and every accepted platform has a pose at
// any time.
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
    }
    return 0;
}
