/*
 * Returns the bytes of one packed file only when their size and SHA-256 hash match its manifest
 * entry; each failure comes back as a message.
 */
#include "qm_client/play/content.hpp"

#include "qm_core/file.hpp"

namespace qm_client::play {

std::expected<std::vector<std::uint8_t>, std::string> check_item_content(const qm_formats::manifest::Manifest& manifest,
                                                                         const std::filesystem::path& pack,
                                                                         std::string_view name) {
    const qm_formats::manifest::PackChunk* entry = nullptr;
    for (const auto& chunk : manifest.chunks) {
        // The first chunk with this exact path decides, and a later duplicate is not looked at.
        if (chunk.path == name) {
            entry = &chunk;
            break;
        }
    }
    if (entry == nullptr) return std::unexpected(kContentAbsent);
    // A file longer than the manifest's size differs from it whatever it
    // holds, and is refused before it is read whole.
    const std::filesystem::path path = pack / std::filesystem::path(std::string(name));
    auto bytes = qm_core::read_file_bytes(path, entry->size);
    // Tested ahead of the general read error, so an overlong file counts as differing content, not
    // as a failed read.
    if (!bytes && qm_core::is_too_large(bytes.error())) return std::unexpected(kContentDiffers);
    if (!bytes) return std::unexpected(path.string() + ": " + bytes.error().message());
    // The size is compared first, so a short file is refused without being hashed.
    if (bytes->size() != entry->size || qm_formats::manifest::sha256(*bytes) != entry->sha256) {
        return std::unexpected(kContentDiffers);
    }
    return std::move(*bytes);
}

}  // namespace qm_client::play
