// The session's reads of the content pack: every file it reads is one the
// pack's manifest lists, and its bytes must be exactly the ones listed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qm_formats/manifest.hpp"

namespace qm_client::walk {

using PackBytes = std::vector<std::uint8_t>;

// The whole file of at most `limit` bytes, or "{path}: {the system's text}"
// ("{path}: file is larger than {limit} bytes" for a longer one).
std::expected<PackBytes, std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit);

// The bytes of one listed file; a byte count or SHA-256 other than the
// entry's fails with "pack hash mismatch: {path}", and the path is added to
// `damaged` when one is given. The size is checked before anything is read.
std::expected<PackBytes, std::string> read_pack_file(const std::filesystem::path& folder,
                                                     const qm_formats::manifest::PackChunk& entry,
                                                     std::vector<std::string>* damaged = nullptr);

// The first entry of the manifest with exactly that path, read as above;
// "pack has no {name}" when none has it.
std::expected<PackBytes, std::string> read_pack_entry(const qm_formats::manifest::Manifest& manifest,
                                                      const std::filesystem::path& folder, std::string_view name,
                                                      std::vector<std::string>* damaged = nullptr);

// The first entry with exactly that path; null when none.
const qm_formats::manifest::PackChunk* find_entry(const qm_formats::manifest::Manifest& manifest,
                                                  std::string_view name);

}  // namespace qm_client::walk
