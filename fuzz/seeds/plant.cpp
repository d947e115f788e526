// Inputs of the plant harness: a class byte, a slot table and one site list.
#include "qm_formats/testing/client.hpp"
#include "qm_formats/testing/plant.hpp"
#include "registry.hpp"

namespace {

const qm_fuzz::Register kPlant{"plant", [] {
    using namespace qm_formats::testing;
    const auto tile = sample_client_tile();
    qm_fuzz::Seeds seeds;
    for (std::uint8_t plant_class : {0, 2, 4}) {
        ByteWriter w;
        w.u8(plant_class);
        write_slot_table(w, tile.slots);
        write_site_list(w, tile.sites[plant_class]);
        seeds.push_back(w.take());
    }
    return seeds;
}};

}  // namespace
