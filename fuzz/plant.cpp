// Slot tables and site lists as a client tile embeds them, behind one byte
// naming the plant class: no crash on any input, what reads is valid and
// written back byte for byte, and the chunks of a list cover its sites.
#include <algorithm>
#include <cstdlib>

#include "qm_formats/plant.hpp"
#include "qm_formats/testing/plant.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t plant_class = data[0] % qm_formats::plant::kClassCount;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    qm_formats::Cursor in(input);
    const auto slots = qm_formats::plant::SlotTable::read(in);
    const auto list = qm_formats::plant::SiteList::read(in, plant_class);
    if (!in.ok()) return 0;
    (void)list.validate_states(plant_class, slots);

    std::size_t covered = 0;
    for (std::size_t c = 0; c < qm_formats::plant::kChunkCount; ++c) covered += list.chunk(c).size();
    if (covered != list.sites.size()) std::abort();

    qm_formats::testing::ByteWriter w;
    qm_formats::testing::write_slot_table(w, slots);
    qm_formats::testing::write_site_list(w, list);
    // What was read is a prefix of the input: the rest is ignored.
    const auto& bytes = w.view();
    if (bytes.size() > input.size() || !std::equal(bytes.begin(), bytes.end(), input.begin())) std::abort();
    // A validated list is already in the order from_sites gives.
    if (qm_formats::plant::SiteList::from_sites(list.sites) != list) std::abort();
    return 0;
}
