// Client tiles: no crash, hang or huge allocation on any input, and what
// decodes is valid and survives a write and a second decode. (The optional
// part details make several byte forms decode alike.)
#include "qm_formats/client.hpp"
#include "qm_formats/testing/client.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qm_fuzz::check_round_trip(
        std::span(data, size), qm_formats::client::ClientTile::decode,
        [](const qm_formats::client::ClientTile& t) { return qm_formats::testing::client_tile_bytes(t); },
        qm_fuzz::Canonical::kNo);
    return 0;
}
