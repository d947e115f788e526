// Element readers (a texture, a level of detail, a site list) run as whole
// decoders over a test's bytes, so that their cases go through the same
// tables as the file decoders.
#pragma once

#include <cstdint>
#include <span>

#include "qm_formats/file.hpp"

namespace qm_formats::testing {

// Succeeds only when `read` leaves the cursor good with every byte taken.
template <class Read>
Checked read_whole(std::span<const std::uint8_t> bytes, Read read) {
    Cursor in(bytes);
    read(in);
    if (in.ok()) in.finish();
    if (!in.ok()) return std::unexpected(in.error());
    return {};
}

}  // namespace qm_formats::testing
