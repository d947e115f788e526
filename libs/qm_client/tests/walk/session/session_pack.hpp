// A small content pack for the world session's tests, written with the
// content writers into a fresh folder: flat tiles around tile (0, 0), a door,
// one tree site with its log, the continent with the tree's species, a mount
// table and a flight route, all listed by the manifest. A test changes,
// drops or spoils files before it writes the pack.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qm_formats/client.hpp"
#include "qm_formats/continent.hpp"
#include "qm_formats/tile.hpp"

namespace qm_client::walk::testing {

inline constexpr std::uint64_t kPackDoor = 5;
// The tree site 3 of tile (0, 0) and its log.
inline constexpr std::uint64_t kPackSite = 0x8000'0000'0000'0003;
inline constexpr std::uint64_t kPackLog = 0xC000'0000'0000'0003;
inline constexpr std::uint16_t kPackSpecies = 3;
inline constexpr std::uint64_t kPackRoute = 900;

class SessionPack {
public:
    SessionPack();
    ~SessionPack();
    SessionPack(const SessionPack&) = delete;
    SessionPack& operator=(const SessionPack&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // The records the files are written from; change them before write().
    std::map<std::pair<std::int32_t, std::int32_t>, qm_formats::tile::ServerTile> server;
    qm_formats::client::ClientTile client;  // of tile (0, 0)
    qm_formats::continent::Continent continent;
    qm_formats::continent::MountTable mounts;
    std::string flight_routes;  // the JSON text
    // Files written as given, in place of a record's file or besides them;
    // and the files kept out of the pack.
    std::map<std::string, std::vector<std::uint8_t>> extra;
    std::vector<std::string> left_out;

    // Writes every file and the manifest listing them.
    void write();
    // Overwrites a listed file on disk after write(), so that it no longer
    // matches the manifest.
    void spoil(const std::string& name, std::vector<std::uint8_t> bytes) const;

    // A route from flight point 20 to 21 along two nodes, `travel` steps of
    // 1/20 s apart.
    static std::string route(std::uint64_t id, std::uint32_t travel, float end_x = 20);

private:
    std::filesystem::path folder_;
};

}  // namespace qm_client::walk::testing
