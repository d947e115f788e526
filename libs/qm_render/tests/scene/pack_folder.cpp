/*
 * Builds pack fixtures in a uniquely named temporary directory that lives as long as its object
 * and starts out empty. The library and tile helpers turn in-memory values into file bytes and
 * pass them to the byte-span write, which replaces an earlier file of the same name, so a test can
 * put a broken file over a good one.
 */
#include "pack_folder.hpp"

#include <atomic>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "qm_formats/testing/client.hpp"
#include "qm_formats/testing/library.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_formats/testing/tile.hpp"

namespace qm_render::scene::testing {

namespace fmt = qm_formats;

PackFolder::PackFolder() {
    // The process id keeps test processes running side by side apart; the counter does so for
    // folders within one process.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("qm_scene_pack_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Process ids are reused, so a run that ended without its destructors may have left files
    // under this name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

PackFolder::~PackFolder() {
    // With an error code the removal reports failure without throwing, which in a destructor would
    // end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void PackFolder::write(std::string_view name, std::span<const std::uint8_t> bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write fixture file");
}

void PackFolder::write(std::string_view name, std::string_view text) const {
    write(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void PackFolder::remove(std::string_view name) const { std::filesystem::remove(path_ / name); }

void PackFolder::library() const { write("library.bin", fmt::testing::library_bytes(fmt::testing::minimal_library())); }

void PackFolder::tile(std::int32_t x, std::int32_t z, float height) const {
    fmt::client::ClientTile client;
    client.key = {x, z};
    tile(client, fmt::testing::flat_server_tile(x, z, height));
}

void PackFolder::tile(const fmt::client::ClientTile& client, const fmt::tile::ServerTile& server) const {
    // Each file is named by its own tile's key, so differing keys give files that do not pair up.
    write(fmt::testing::client_tile_path(client.key.x, client.key.z), fmt::testing::client_tile_bytes(client));
    write(fmt::testing::server_tile_path(server.x, server.z), fmt::testing::server_tile_bytes(server));
}

}  // namespace qm_render::scene::testing
