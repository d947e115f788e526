// SHA-256 of a whole file, read in blocks so a large file is never held.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "qm_formats/manifest.hpp"

namespace qm_net::packs {

std::expected<qm_formats::manifest::Sha256, std::error_code> sha256_file(const std::filesystem::path& path);

}  // namespace qm_net::packs
