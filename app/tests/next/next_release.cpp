// The self-update's tests need a program of a later release than the one
// the build makes: the same program, linked with a higher release number.
#include "qm_client/build.hpp"

namespace qm_client::build {

extern const std::uint32_t kReleaseNumber = 7;

}  // namespace qm_client::build
