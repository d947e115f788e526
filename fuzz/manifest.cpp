// The manifest and envelope readers on any bytes: no crash, and every
// manifest they accept is written back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "qm_formats/manifest.hpp"
#include "qm_formats/testing/manifest.hpp"

namespace {

using qm_formats::manifest::Manifest;

// A manifest that lists an envelope file, so the input is also tried as one.
const Manifest& with_envelope() {
    static const Manifest m{{},
                            {qm_formats::testing::listed_chunk("envelope.bin"),
                             qm_formats::testing::listed_chunk("tile_3_4.bin"),
                             qm_formats::testing::listed_chunk("tile_-1_0.bin")}};
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)with_envelope().envelope(bytes);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qm_formats::manifest::validate_path(text);
    (void)qm_formats::manifest::PackChunk{std::string(text), 0, {}}.tile_key("tile_", ".bin");

    const auto m = Manifest::decode(bytes);
    if (!m) return 0;
    (void)m->envelope(std::nullopt);
    if (!std::ranges::equal(qm_formats::testing::manifest_bytes(*m), bytes)) std::abort();
    return 0;
}
