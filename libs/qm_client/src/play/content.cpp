#include "qm_client/play/content.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qm_client::play {

namespace {

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::unexpected(path.string() + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, file.get());
        bytes.insert(bytes.end(), block, block + n);
        if (n < sizeof block) break;
    }
    if (std::ferror(file.get())) return std::unexpected(path.string() + ": " + std::strerror(errno));
    return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> check_item_content(const qm_formats::manifest::Manifest& manifest,
                                                                         const std::filesystem::path& pack,
                                                                         std::string_view name) {
    const qm_formats::manifest::PackChunk* entry = nullptr;
    for (const auto& chunk : manifest.chunks) {
        if (chunk.path == name) {
            entry = &chunk;
            break;
        }
    }
    if (entry == nullptr) return std::unexpected(kContentAbsent);
    auto bytes = read_file(pack / std::filesystem::path(std::string(name)));
    if (!bytes) return bytes;
    if (bytes->size() != entry->size || qm_formats::manifest::sha256(*bytes) != entry->sha256) {
        return std::unexpected(kContentDiffers);
    }
    return bytes;
}

}  // namespace qm_client::play
