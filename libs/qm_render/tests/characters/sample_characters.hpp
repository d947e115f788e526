// The sample pack's characters, loaded once per test program: its bodies,
// builds with their gear, faces, mounts and creatures, around the centre tile.
#pragma once

#include "qm_render/scene/pack.hpp"

namespace qm_render::testing {

// The pack around tile (0, 0), radius 0; a failure to load stops the program.
const scene::Pack& sample_characters();

}  // namespace qm_render::testing
