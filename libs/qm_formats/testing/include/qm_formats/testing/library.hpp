// Writer of the texture library ("library.bin") for fixtures and sample packs.
#pragma once

#include "qm_formats/library.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// The file's bytes for the library as it stands (no check is made).
Bytes library_bytes(const library::Library& lib);

// A palette page of `seasons` seasons, colour i of season s being
// (i, s × 64, 255 - i).
library::PalettePage palette_page(std::size_t seasons);

// A valid library: the four palette pages and nothing else.
library::Library minimal_library();

// A valid library using every section: two terrain layers, a tuft level and
// a further texture.
library::Library sample_library();

}  // namespace qm_formats::testing
