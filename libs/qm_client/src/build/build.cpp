/*
 * Gives the release number as a weak symbol, replaceable at link time.
 */
#include "qm_client/build.hpp"

namespace qm_client::build {

[[gnu::weak]] extern const std::uint32_t kReleaseNumber = 6;

}  // namespace qm_client::build
