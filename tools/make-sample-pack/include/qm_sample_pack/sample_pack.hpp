// The sample content pack: a small world of 3 x 3 tiles that every reader of
// the client accepts and whose files agree with one another, for running the
// client and for integration tests. The same bytes on every run.
//
// What it holds: rolling terrain round the village, taller hills farther out
// and a steep ridge with a wall along the world's border, a lake with sandy
// shores (water in the server tiles, water looks in the client tiles), dirt
// paths between the village's places, a house, a plinth with a sloped top, a
// switched gate, a watchtower with a climbable face, a wall across two tiles
// and two cylinders; a forest west of the village and trees scattered on
// every tile's plant sites with leaves on the ground under them, with its
// foliage file and tree table entry; the continent with a flight ceiling,
// no-fly areas (the shrine's grounds and a strip along every border) and a
// moving platform over the lake (its deck drawn as a moving part of the
// centre tile); mounts,
// items with their names, service points with two flight points and the
// flight route between them, sounds, the texture library, the townsfolk
// table, festivals, place labels; the tile and continent overviews and the
// planet; the bodies of the broad and reed builds, of the twelve peoples
// with their faces, of the mounts and of two creatures with their names, each
// build with gear that fits it; the world envelope and the manifest listing
// every other file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qm_sample_pack {

// Tiles x and z from kFirstTile to kFirstTile + kTilesPerSide - 1; the centre
// tile (0, 0) holds the buildings, the lake and the platform.
inline constexpr std::int32_t kFirstTile = -1;
inline constexpr std::int32_t kTilesPerSide = 3;

// The gate in front of the spawn point: a square collider (x, z of its middle
// and its half size, metres) that the use key turns.
inline constexpr std::array<double, 2> kGateCentre{200.0, 214.0};
inline constexpr double kGateHalf = 1.5;

// The pack's one foliage species: a tree (plant class 0) in "foliage_7.bin".
inline constexpr std::uint16_t kTreeSpecies = 7;
inline constexpr std::uint8_t kTreeClass = 0;
// A grown tree of that species a short walk west of the gate on the centre
// tile (world x, z in metres), the one nearest the spawn, for a player to fell.
inline constexpr std::array<double, 2> kFellingTree{190.0, 219.0};

// A herb to pick (plant class 2) in "foliage_9.bin", growing in a small patch
// east of the gate on the centre tile, and the item a picked one gives.
inline constexpr std::uint16_t kHerbSpecies = 9;
inline constexpr std::uint8_t kHerbClass = 2;
inline constexpr std::uint16_t kHerbItem = 4;

// The watchtower north-east of the gate: a character standing at
// kClimbStart and facing north (+z) has its south face before it, which it
// can climb onto the roof.
inline constexpr std::array<double, 2> kTowerCentre{232.0, 240.0};
inline constexpr std::array<double, 2> kClimbStart{232.0, 237.1};
// The shrine's service point, and the square of ground round it (half its
// side, metres) over which nobody may fly.
inline constexpr std::array<double, 2> kShrine{262.0, 316.0};
inline constexpr double kShrineGroundsHalf = 10.0;
// A point on the dirt path from the village past the flight point to the
// shrine.
inline constexpr std::array<double, 2> kOnPath{256.0, 280.0};
// Everything west of this world x is forest (its edge wavers between x 44
// and 96), planted far denser than the open land east of it.
inline constexpr double kForestEdge = 40.0;
// No flying above this height, metres.
inline constexpr float kFlightCeiling = 90.0f;
// Where the ground is sure to be dry, open and level enough to take off:
// a meadow north of the house, away from the no-fly areas.
inline constexpr std::array<double, 2> kMeadow{180.0, 262.0};

// The two flight points, the first by the village and the second far to the
// south-west, by the id the world knows them by: their place in
// "services.bin". Their registry codes are another matter: code 20 marks the
// first as the pack's start point.
inline constexpr std::array<std::uint16_t, 2> kFlightPoints{1, 5};
inline constexpr std::array<std::uint16_t, 2> kFlightCodes{20, 21};
// A bank 4.5 m south of the auctioneer (which stands at x 214, z 212): between
// the two, at kTwoServices, both are in reach.
inline constexpr std::array<double, 2> kBankByTheAuctioneer{214.0, 207.5};
inline constexpr std::array<double, 2> kTwoServices{214.0, 209.75};

// The moving platform of the continent.
inline constexpr std::uint64_t kPlatformId = 50;

// The lake's surface, metres, and its middle (world x, z) and radius, deep
// enough to swim in well inside it.
inline constexpr float kWaterLevel = 17.0f;
inline constexpr std::array<double, 2> kLakeCentre{380.0, 130.0};
inline constexpr double kLakeRadius = 80.0;

// The continent of the pack: "continent_1.bin" and the planet's one place.
inline constexpr std::uint16_t kContinent = 1;

// The gear families of every build's gear file, the gear codes of the items
// worn. The weapon's code is its weapon class: 8 is a one-handed weapon.
inline constexpr std::uint32_t kHatGear = 101;
inline constexpr std::uint32_t kTunicGear = 102;
inline constexpr std::uint32_t kTrousersGear = 103;
inline constexpr std::uint32_t kSwordGear = 8;
// The worn slots they are for: the equipped container's head, chest and legs
// and feet, and the hand.
inline constexpr std::uint8_t kHatSlot = 1;
inline constexpr std::uint8_t kTunicSlot = 3;
inline constexpr std::uint8_t kTrousersSlot = 5;
inline constexpr std::uint8_t kSwordSlot = 6;
// Every piece worn at once, one gear code a slot.
inline constexpr std::array<std::uint32_t, 7> kAllGear = [] {
    std::array<std::uint32_t, 7> worn{};
    worn[kHatSlot] = kHatGear;
    worn[kTunicSlot] = kTunicGear;
    worn[kTrousersSlot] = kTrousersGear;
    worn[kSwordSlot] = kSwordGear;
    return worn;
}();

// The creatures of "creature-bodies.bin"; the mounts' bodies carry the codes
// of "mounts.bin".
inline constexpr std::uint16_t kBoarCreature = 3;
inline constexpr std::uint16_t kCrowCreature = 4;

struct PackFile {
    std::string path;  // the file's name in the pack folder
    std::vector<std::uint8_t> bytes;
};

// Every file of the pack in the manifest's order (by name), then
// "manifest.bin", which lists all the others with their sizes and SHA-256.
std::vector<PackFile> sample_pack();

// Writes the pack into `folder` (made when missing): each file under its name
// with ".part" appended and then renamed over it, the manifest last, so that
// a folder with a manifest holds the whole pack. An error names the file.
std::expected<void, std::string> write_sample_pack(const std::filesystem::path& folder);

// The planet ("planet.bin", the pack's own) and the overview of the whole
// continent round the pack's tiles ("continent_1.bin", 32 x 40 tiles) that
// the program stores for its front backdrop, for when no local pack holds
// verified ones. The program is built with these bytes.
std::vector<std::uint8_t> front_planet_file();
std::vector<std::uint8_t> front_continent_file();

}  // namespace qm_sample_pack
