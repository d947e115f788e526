// Whole-file reads with the system's error kept for the message.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qm_net::files {

std::expected<std::string, std::error_code> read_text(const std::filesystem::path& path);
std::expected<std::vector<std::uint8_t>, std::error_code> read_bytes(const std::filesystem::path& path);

}  // namespace qm_net::files
