// The sample pack's files by family, each family made in a source file of its
// own from the shared landscape.
#pragma once

#include <cstdint>
#include <vector>

#include "qm_formats/overview.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_sample_pack {

// "characters.bin" and "gear.bin" (the broad build), the reed build's pair,
// the twelve people pairs with their faces, "mount-bodies.bin" and
// "creature-bodies.bin".
std::vector<PackFile> figure_files();

// The tile overviews, the continent overview over the pack's tiles and
// "planet.bin".
std::vector<PackFile> overview_files();

// The planet and the whole continent, as records.
qm_formats::overview::Planet the_planet();
qm_formats::overview::ContinentOverview whole_continent();

}  // namespace qm_sample_pack
