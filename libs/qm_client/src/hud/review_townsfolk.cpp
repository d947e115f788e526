// The review's townsfolk and shrine pictures.
#include <ostream>

#include "qm_client/hud/review.hpp"

namespace qm_client::hud::review {

// Ignores both arguments and always returns a failure, so callers must handle that status; no
// picture or log output is produced.
Status npc_pictures(const std::filesystem::path&, std::ostream&) {
    return fail("the townsfolk review pictures are not part of this build");
}

Status shrine_pictures(const std::filesystem::path&, std::ostream&) {
    return fail("the shrine review pictures are not part of this build");
}

}  // namespace qm_client::hud::review
