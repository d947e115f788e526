// A pack folder on disk for loader tests: a fresh directory removed again at
// the end, files written into it by name, and small valid tiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qm_formats/client.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/tile.hpp"

namespace qm_render::scene::testing {

class PackFolder {
public:
    PackFolder();
    ~PackFolder();
    PackFolder(const PackFolder&) = delete;
    PackFolder& operator=(const PackFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    void write(std::string_view name, std::span<const std::uint8_t> bytes) const;
    void write(std::string_view name, std::string_view text) const;
    void remove(std::string_view name) const;

    // A minimal "library.bin".
    void library() const;
    // "client_x_z.bin" and "tile_x_z.bin" of a flat tile at `height`.
    void tile(std::int32_t x, std::int32_t z, float height = 0) const;
    void tile(const qm_formats::client::ClientTile& client, const qm_formats::tile::ServerTile& server) const;

private:
    std::filesystem::path path_;
};

}  // namespace qm_render::scene::testing
