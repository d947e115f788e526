/*
 * Defines the release number weakly, so a strong definition elsewhere replaces it.
 */
#include "qm_client/desktop/build.hpp"

namespace qm_client::desktop {

[[gnu::weak]] extern const std::uint32_t kReleaseNumber = 6;

}  // namespace qm_client::desktop
