// Test-only helpers for the JSON messages of world frames.
#pragma once

#include <string_view>

#include "qm_proto/wire/bits.hpp"

namespace qm_proto::testing {

// The bytes of a JSON text, as a frame carries them.
inline wire::bits::Bytes as_bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace qm_proto::testing
