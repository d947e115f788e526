/*
 * Registers client tile seeds: a default tile, then one sample tile written twice, the second time
 * with PartDetails::kNever.
 */
#include "qm_formats/testing/client.hpp"
#include "registry.hpp"

namespace {

const qm_fuzz::Register kClient{"client", [] {
    using namespace qm_formats::testing;
    const auto sample = sample_client_tile();
    return qm_fuzz::Seeds{client_tile_bytes(qm_formats::client::ClientTile{}), client_tile_bytes(sample),
                          client_tile_bytes(sample, PartDetails::kNever)};
}};

}  // namespace
