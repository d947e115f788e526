// The content pack the service offers: a pack folder with its manifest, each
// listed file checked against its size and SHA-256 when the service starts and
// again whenever it is served.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_formats/manifest.hpp"
#include "qm_proto/offers.hpp"

namespace qm_local_service {

// Lowercase hexadecimal of the bytes.
std::string hex(std::span<const std::uint8_t> bytes);

class ServedPack {
public:
    // Reads "manifest.bin" and checks every file it lists. An error names the
    // file: "pack file tile_0_0.bin: size 10 differs from the manifest's 12".
    static std::expected<ServedPack, std::string> open(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    const qm_formats::manifest::Manifest& manifest() const { return manifest_; }
    const std::vector<std::uint8_t>& manifest_bytes() const { return manifest_bytes_; }
    const qm_formats::manifest::Sha256& manifest_hash() const { return manifest_hash_; }

    // The offer of this pack with its manifest at the address.
    qm_proto::PackOffer offer(std::string manifest_url) const;

    // The bytes of a listed file, checked again; an error names the file.
    std::expected<std::vector<std::uint8_t>, std::string> read(std::string_view path) const;
    // The listed file whose SHA-256 is the lowercase hex text; none when no
    // file has it or the file no longer matches.
    std::optional<std::vector<std::uint8_t>> chunk(std::string_view sha256_hex) const;
    // The listed file of that path, if any.
    const qm_formats::manifest::PackChunk* entry(std::string_view path) const;

private:
    std::filesystem::path folder_;
    std::vector<std::uint8_t> manifest_bytes_;
    qm_formats::manifest::Manifest manifest_;
    qm_formats::manifest::Sha256 manifest_hash_{};
};

}  // namespace qm_local_service
