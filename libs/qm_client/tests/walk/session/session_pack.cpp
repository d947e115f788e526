/*
 * Builds a small content pack in memory and puts it on disk. The constructor makes a temporary
 * folder and fills the public records with defaults that agree with one another; a test may then
 * change them before write() encodes them, applies the extra and left-out files and lists the
 * result in a manifest. spoil() belongs after write(), because it replaces a file's bytes and
 * leaves the manifest as it was. The destructor removes the folder with everything in it.
 */
#include "session_pack.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "qm_formats/manifest.hpp"
#include "qm_formats/testing/client.hpp"
#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_formats/testing/tile.hpp"

namespace qm_client::walk::testing {

namespace ft = qm_formats::testing;
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

SessionPack::SessionPack() {
    // mkdtemp replaces the six X's in place, so it needs a writable string, and the name is the
    // real folder only after the call.
    std::string name = (fs::temp_directory_path() / "qm-session-pack-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = name;

    for (std::int32_t z = -1; z <= 1; ++z) {
        for (std::int32_t x = -1; x <= 1; ++x) server[{x, z}] = ft::flat_server_tile(x, z, 0.0f);
    }
    qm_formats::tile::ServerTile& centre = server[{0, 0}];
    auto door = ft::box_prism(1, {20, 20}, 1, 0, 3);
    door.switch_id = kPackDoor;
    auto log = ft::box_prism(4, {52, 50}, 1, 0, 1.5f);
    log.switch_id = kPackLog;
    centre.prisms = {door, log};
    auto trunk = ft::upright_cylinder(10, {50, 50}, 0.5f, 0, 9);
    trunk.switch_id = kPackSite;
    centre.cylinders = {trunk};

    client.key = {0, 0};
    client.slots.slots[0][0] = kPackSpecies;
    qm_formats::plant::Site site;
    site.id = 3;
    site.x = 50;
    site.z = 50;
    // Stage 6 in species slot 0, which was given kPackSpecies above. The site's id 3 and its place
    // (50, 50) have to agree with the switch ids and the trunk cylinder of the server tile, or the
    // load finds a tree switch without its site.
    site.state = qm_formats::plant::SiteState::make(6, 0);
    client.sites[0] = qm_formats::plant::SiteList::from_sites({site});

    continent = ft::empty_continent();
    continent.trees.species = {ft::tree_species(kPackSpecies)};
    continent.log_flag = true;
    mounts.mounts[2] = ft::valid_mount();
    flight_routes = "[" + route(kPackRoute, 30) + "]";
}

SessionPack::~SessionPack() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string SessionPack::route(std::uint64_t id, std::uint32_t travel, float end_x) {
    auto node = [](float x, std::uint32_t travel_ticks) {
        return R"({"position": [)" + std::to_string(x) + R"(, 10, 0], "heading": 0, "wait_ticks": 0, "travel_ticks": )" +
               std::to_string(travel_ticks) + "}";
    };
    return R"({"points": [20, 21], "path": {"id": )" + std::to_string(id) + R"(, "prisms": [], "path": [)" +
           node(0, travel) + ", " + node(end_x, 0) + "]}}";
}

void SessionPack::write() {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& [key, tile] : server) files[ft::server_tile_path(key.first, key.second)] = ft::server_tile_bytes(tile);
    files[ft::client_tile_path(0, 0)] = ft::client_tile_bytes(client);
    files["continent.bin"] = ft::continent_bytes(continent);
    files["mounts.bin"] = ft::mount_table_bytes(mounts);
    files["flight-routes.json"] = std::vector<std::uint8_t>(flight_routes.begin(), flight_routes.end());
    for (const auto& [name, bytes] : extra) files[name] = bytes;
    // Erased last, so a name that is both in extra and left out stays out of the pack and of the
    // manifest.
    for (const std::string& name : left_out) files.erase(name);

    qm_formats::manifest::Manifest manifest;
    for (const auto& [name, bytes] : files) {
        write_file(folder_ / name, bytes);
        manifest.chunks.push_back(ft::pack_chunk(name, bytes));
    }
    write_file(folder_ / "manifest.bin", ft::manifest_bytes(manifest));
}

void SessionPack::spoil(const std::string& name, std::vector<std::uint8_t> bytes) const {
    write_file(folder_ / name, bytes);
}

}  // namespace qm_client::walk::testing
