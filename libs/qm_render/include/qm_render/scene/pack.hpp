// The renderer-side copy of the content pack for the tiles around one place:
// the terrain and client data of every tile in a square window, the texture
// library, the foliage species, every character body with its builds, gear
// and faces, the townsfolk with their bodies, mount and creature bodies, and
// the small JSON content files, all cross-checked against each other and
// against the pack manifest.
//
// A pack is loaded whole, on the calling thread, or not at all: a load either
// returns a complete record or the one message of the first fault it met.
// Afterwards the record is immutable and may be read from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm_formats/character.hpp"
#include "qm_formats/client.hpp"
#include "qm_formats/continent.hpp"
#include "qm_formats/foliage.hpp"
#include "qm_formats/gear.hpp"
#include "qm_formats/library.hpp"
#include "qm_formats/manifest.hpp"
#include "qm_formats/overview.hpp"
#include "qm_formats/tile.hpp"
#include "qm_formats/townsfolk.hpp"
#include "qm_render/scene/content.hpp"

namespace qm_render::scene {

namespace fmt = qm_formats;

// The most tiles a pack may hold: the slots of the frame uniform's tile table.
inline constexpr std::size_t kMaxTiles = 960;
inline constexpr double kTileMetres = 512.0;

// The water at a point of a tile: the surface and the cell's water look.
struct WaterSample {
    float level = 0;
    std::uint16_t look_word = 0;  // deep and shallow palette indices (deep in the low byte)
    std::uint8_t look_byte = 128;  // clarity

    friend bool operator==(const WaterSample&, const WaterSample&) = default;
};

// One loaded tile; `server` and `client` carry the key (x, z).
struct TileData {
    fmt::tile::ServerTile server;
    fmt::client::ClientTile client;
    std::optional<fmt::overview::TileOverview> overview;
    std::int32_t x = 0;
    std::int32_t z = 0;

    // The terrain height at a tile-local point (metres from the tile's
    // corner): two triangles per 4 m cell, split along the diagonal from
    // (i + 1, j) to (i, j + 1). Points off the tile are clamped onto its edge
    // cells; a NaN coordinate reads cell 0 and gives NaN.
    float height_at(float local_x, float local_z) const;
    // The water surface (bilinear over the cell's four water samples) and
    // look at a tile-local point; none without water or over a dry cell.
    std::optional<WaterSample> water_at(float local_x, float local_z) const;
};

// Whether the height sample at (column k, row b) of a coarse patch strays
// more than `tolerance` from the patch's fan of four triangles around its
// centre height. The patch is 2a samples wide (c = 2a) and starts at column
// o, row r of the tile's height grid.
struct Patch {
    float half = 2;           // a, in samples
    std::uint32_t width = 4;  // c = 2a
    std::uint32_t first_column = 0;
    std::uint32_t first_row = 0;
    float centre_height = 0;
    float tolerance = 0;
};
bool patch_deviates(const Patch& patch, const std::vector<float>& heights, std::uint32_t k, std::uint32_t b);

// A range of the pack's bodies and the gear file they are dressed from.
struct CharacterBuild {
    std::size_t first = 0;  // bodies first..end, never empty
    std::size_t end = 0;
    fmt::gear::GearFile gear;
};

// A file's modification time since the Unix epoch.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct MountBody {
    std::size_t body = 0;
    fmt::continent::Mount mount;
};

struct Position {
    double x = 0;
    double y = 0;
    double z = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

// Where the tiles of a load are taken from: the tiles within `radius` of
// (x, z) on both axes.
struct Window {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int32_t radius = 0;
};

// Where a pack load takes its files from: the folder, and files that a load
// beside it has read already (the session reads the tiles for its collision
// world first), so that every file is read from disk once. A kept file is
// handed over at its first read.
//
// Once the load knows the pack's manifest, a file it lists is taken only as
// the very bytes listed: each is hashed once, as it is read, before anything
// decodes it. Kept files were checked by the load that kept them.
// The largest file read whole that the manifest does not list: above the
// largest kind a pack holds.
inline constexpr std::uint64_t kMaxPackFileBytes = 256 * 1'048'576;

class PackFiles {
public:
    explicit PackFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }
    // The whole file, or "{path}: {the system's text}" ("{path}: file is
    // larger than {limit} bytes" past kMaxPackFileBytes); a listed file of
    // another size or digest fails with "{name} does not match the pack
    // manifest".
    std::expected<std::vector<std::uint8_t>, std::string> read(std::string_view name);
    // Kept, or its metadata can be read.
    bool exists(std::string_view name) const;
    void keep(std::string name, std::vector<std::uint8_t> bytes);
    std::size_t kept() const { return kept_.size(); }

    // Later reads of the files the manifest lists are checked against it.
    void check_with(const fmt::manifest::Manifest& manifest);
    // The listed files found holding other bytes, in the order found: the
    // ones to fetch again.
    const std::vector<std::string>& damaged() const { return damaged_; }

private:
    struct Listed {
        std::uint64_t size = 0;
        fmt::manifest::Sha256 sha256{};
    };

    std::filesystem::path folder_;
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> kept_;
    std::map<std::string, Listed, std::less<>> listed_;
    std::vector<std::string> damaged_;
};

struct Pack {
    std::filesystem::path folder;
    FileTime modified;  // of "manifest.bin" when the load began; the epoch when unknown
    fmt::library::Library library;
    std::vector<TileData> tiles;  // 1..960, in byte order of their client file names
    std::map<std::uint16_t, fmt::foliage::FoliageSpecies> species;
    std::vector<fmt::character::CharacterBody> bodies;
    std::vector<CharacterBuild> builds;  // canonical, named builds, then the people pairs
    // Empty, or 12 build indices: entry (form - 1) * 6 + (people - 1).
    std::vector<std::size_t> people_builds;
    std::map<std::size_t, std::shared_ptr<const fmt::character::FaceFile>> faces;
    std::map<std::uint16_t, MountBody> mount_bodies;
    std::map<std::uint16_t, std::size_t> creature_bodies;
    fmt::townsfolk::TownsfolkTable townsfolk;
    std::map<std::uint16_t, std::size_t> townsfolk_bodies;  // 1-based resident number to body
    CreatureNames creature_names;
    std::vector<festival::Festival> festivals;
    std::vector<place::PlaceLabel> places;
    std::optional<fmt::overview::Planet> planet;
    std::optional<Position> service_anchor;

    // The pack around a tile: every tile within `radius` tiles of (x, z) on
    // both axes. A negative radius fails at once with "negative tile radius".
    static std::expected<Pack, std::string> load_near(const std::filesystem::path& folder, std::int32_t x,
                                                      std::int32_t z, std::int32_t radius);
    static std::expected<Pack, std::string> load(const std::filesystem::path& folder, const Window& window);
    // The same, from the files given; those kept there are not read again.
    static std::expected<Pack, std::string> load_near(PackFiles& files, std::int32_t x, std::int32_t z,
                                                      std::int32_t radius);
    static std::expected<Pack, std::string> load(PackFiles& files, const Window& window);

    // The terrain height at a world point of the first loaded tile holding
    // it; none outside every loaded tile.
    std::optional<float> ground(double x, double z) const;

    // The body to draw for people 1..6 and form 1..2 with an appearance's
    // look byte; 0 when nothing fits.
    std::size_t player_body(std::uint8_t people, std::uint8_t form, std::uint8_t look) const;
};

// The last check of a load: "{folder} holds no client tile" for none, "at
// most 960 tiles are drawn at once" beyond kMaxTiles.
std::expected<void, std::string> check_tile_count(const std::filesystem::path& folder, std::size_t tiles);

// The modification time of "manifest.bin" in the folder; none when its
// metadata cannot be read or its time is not representable.
std::optional<FileTime> pack_modified(const std::filesystem::path& folder);

// The tile key of a client file name's middle ("3_-4" of "client_3_-4.bin"):
// two signed 32-bit decimal numbers split at the first "_", each an optional
// sign and digits only.
std::optional<qm_core::TileKey> parse_client_key(std::string_view text);

// The species code of a foliage file name's middle ("012" of
// "foliage_012.bin"): one optional "+", at least one digit, at most 65,535.
std::optional<std::uint16_t> parse_species_code(std::string_view text);

// The body a resident wears: the body `index` of the named build, else of
// "broad", falling back to the build's first body for an index beyond it;
// none when neither build exists.
std::optional<std::size_t> find_named(const std::map<std::string, std::pair<std::size_t, std::size_t>>& builds,
                                      std::string_view build, std::size_t index);

}  // namespace qm_render::scene
