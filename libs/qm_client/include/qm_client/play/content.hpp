// The panel layer's content files, taken from the pack only after their size
// and digest match the pack manifest's entry.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qm_formats/manifest.hpp"

namespace qm_client::play {

inline constexpr const char kContentAbsent[] = "item content is absent from the manifest";
inline constexpr const char kContentDiffers[] = "item content differs from the manifest";

// The bytes of the file the manifest names `name` (compared byte for byte),
// read afresh from the pack folder; or the reason it cannot be used: one of
// the two texts above, or the file system's error.
std::expected<std::vector<std::uint8_t>, std::string> check_item_content(const qm_formats::manifest::Manifest& manifest,
                                                                         const std::filesystem::path& pack,
                                                                         std::string_view name);

}  // namespace qm_client::play
