// The build's own identity: shown in the banner, sent in the release request
// and compared with offered and installed releases by the self-update.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm_client::desktop {

inline constexpr std::string_view kReleaseName = "26.12.04";
inline constexpr std::uint32_t kReleaseNumber = 6;

}  // namespace qm_client::desktop
