// The build's own identity: shown in the banner, sent in the release request
// and compared with offered and installed releases by the self-update.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm_client::build {

inline constexpr std::string_view kReleaseName = "26.12.04";
// Fixed when the program is linked: the library carries the release's number
// as a weak definition, so that a program built from the same library for the
// self-update's own tests can stand for a later release by defining it again.
extern const std::uint32_t kReleaseNumber;
// The commit the build was made from, short, as git names it; "unknown" for a
// build made outside a checkout.
extern const std::string_view kCommit;

}  // namespace qm_client::build
