// Loading the pack around a tile: the file steps, their order, the tile
// window and the cross-checks, each with its exact message.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pack_folder.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/client.hpp"
#include "qm_formats/testing/foliage.hpp"
#include "qm_formats/testing/items.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_formats/testing/overview.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::scene {
namespace {

namespace fmt = qm_formats;
namespace ft = qm_formats::testing;
using testing::PackFolder;

// Folds a load into one string, "loaded" or the error, so a test can compare the whole message.
// The defaults ask for the single tile (0, 0).
std::string load_error(const PackFolder& folder, std::int32_t radius = 0, std::int32_t x = 0, std::int32_t z = 0) {
    auto pack = Pack::load_near(folder.path(), x, z, radius);
    return pack ? std::string("loaded") : pack.error();
}

// Keeps the pack's own order, so comparing the result checks which tiles were loaded and also how
// they are sorted.
std::vector<qm_core::TileKey> keys(const Pack& pack) {
    std::vector<qm_core::TileKey> out;
    for (const TileData& t : pack.tiles) out.push_back({t.x, t.z});
    return out;
}

TEST(PackLoad, NegativeRadiusFailsBeforeAnyFileIsRead) {
    // The folder does not exist, so touching any file first would give a different message.
    auto pack = Pack::load_near("/nonexistent/pack", 0, 0, -1);
    ASSERT_FALSE(pack);
    EXPECT_EQ(pack.error(), "negative tile radius");
}

TEST(PackLoad, LibraryIsRequiredAndDecoded) {
    PackFolder folder;
    folder.tile(0, 0);
    // A file that cannot be opened is reported with its full path, while the decode failure below
    // carries the bare file name.
    EXPECT_EQ(load_error(folder), (folder / "library.bin").string() + ": No such file or directory");
    folder.write("library.bin", ft::Bytes{'Q', 'M', 'X', 'X'});
    EXPECT_EQ(load_error(folder), "library.bin: unsupported format or version");
}

TEST(PackLoad, LoadsTheWindowAndNothingOutsideIt) {
    PackFolder folder;
    folder.library();
    // Each tile's height equals its x, so a height read back later tells which tile's server data
    // it came from.
    for (std::int32_t x = -1; x <= 1; ++x) folder.tile(x, 0, static_cast<float>(x));
    // One tile beyond the window is never opened, so its corrupt bytes do not matter.
    folder.write("client_2_0.bin", ft::Bytes{1, 2, 3});
    // The radius counts tiles along both axes: radius 1 around (0, 0) covers -1 to 1, which leaves
    // out x 2 above and z -2 here.
    folder.write("client_0_-2.bin", ft::Bytes{1, 2, 3});

    auto centre = Pack::load_near(folder.path(), 0, 0, 0);
    ASSERT_TRUE(centre) << centre.error();
    EXPECT_EQ(keys(*centre), (std::vector<qm_core::TileKey>{{0, 0}}));

    auto wide = Pack::load_near(folder.path(), 0, 0, 1);
    ASSERT_TRUE(wide) << wide.error();
    // Byte order of the file names: "client_-1_0.bin" < "client_0_0.bin" < "client_1_0.bin".
    EXPECT_EQ(keys(*wide), (std::vector<qm_core::TileKey>{{-1, 0}, {0, 0}, {1, 0}}));
    EXPECT_EQ(wide->folder, folder.path());
    // The first tile is (-1, 0), so its height must be -1; this ties the server data to the right
    // key after sorting.
    EXPECT_EQ(wide->tiles[0].server.heights[0], -1.0f);
}

// Bytes another load read already are taken as they are: the file on disk
// is not read again (here it is gone), and a kept file goes with its read.
TEST(PackLoad, KeptFilesAreTakenInsteadOfReadAgain) {
    PackFolder folder;
    folder.library();
    folder.tile(0, 0, 7.0f);
    PackFiles files(folder.path());
    // Reading does not keep the bytes by itself; the caller hands them back with keep under the
    // same name, and the load then finds them there.
    for (const char* name : {"client_0_0.bin", "tile_0_0.bin"}) {
        auto bytes = files.read(name);
        ASSERT_TRUE(bytes) << bytes.error();
        files.keep(name, std::move(*bytes));
    }
    // From here on only the kept bytes can supply this tile. A kept name counts as existing even
    // though the disk no longer has it.
    folder.remove("tile_0_0.bin");
    EXPECT_TRUE(files.exists("tile_0_0.bin"));
    EXPECT_EQ(files.kept(), 2u);

    auto pack = Pack::load_near(files, 0, 0, 0);
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(keys(*pack), (std::vector<qm_core::TileKey>{{0, 0}}));
    EXPECT_EQ(pack->tiles[0].server.heights[0], 7.0f);
    // The load took both entries out, so the existence check below falls back to the disk, where
    // the file is gone.
    EXPECT_EQ(files.kept(), 0u);
    EXPECT_FALSE(files.exists("tile_0_0.bin"));
}

// A file no manifest lists is read whole up to a limit; past it (here a
// sparse file, so nothing is written for its length) it is refused by its
// size before anything is held.
TEST(PackLoad, AnUnlistedFilePastTheLimitIsRefused) {
    PackFolder folder;
    folder.library();
    folder.tile(0, 0, 7.0f);
    std::filesystem::resize_file(folder / "tile_0_0.bin", kMaxPackFileBytes + 1);
    PackFiles files(folder.path());
    const auto refused = files.read("tile_0_0.bin");
    ASSERT_FALSE(refused);
    // The message states the limit, not the file's size: 268,435,456 is 256 x 1024 x 1024 bytes.
    EXPECT_EQ(refused.error(), (folder / "tile_0_0.bin").string() + ": file is larger than 268435456 bytes");
}

// "manifest.bin" listing the named files with what they hold now.
void list_in_manifest(const PackFolder& folder, const std::vector<std::string>& names) {
    fmt::manifest::Manifest m;
    for (const std::string& name : names) {
        std::ifstream in(folder / name, std::ios::binary);
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function instead of a byte vector.
        const ft::Bytes contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        m.chunks.push_back(ft::pack_chunk(name, contents));
    }
    // The entries describe the files as they were when read, so any later write to a listed file
    // makes it disagree with the manifest. Call this after all listed files are in place.
    folder.write("manifest.bin", ft::manifest_bytes(m));
}

// A file that cannot be opened gives an empty vector rather than an error, so callers must name
// one that exists.
ft::Bytes file_bytes(const PackFolder& folder, std::string_view name) {
    std::ifstream in(folder / name, std::ios::binary);
    return ft::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file the manifest lists is taken only as the very bytes it lists: one
// byte changed or one byte more fails the load with the file's name, before
// the bytes are decoded or used, and the load names it as damaged.
TEST(PackLoad, ListedFilesMustHoldTheListedBytes) {
    const std::vector<std::string> listed = {"library.bin", "client_0_0.bin", "tile_0_0.bin", "overview_0_0.bin",
                                             "foliage_1.bin"};
    for (const std::string& name : listed) {
        // One variant keeps the length and changes the content, the other keeps all listed bytes
        // and adds one. Comparing only lengths would miss the first, comparing only the listed
        // length's worth of bytes the second.
        for (const bool longer : {false, true}) {
            SCOPED_TRACE(name + (longer ? ", one byte more" : ", one byte changed"));
            PackFolder folder;
            folder.library();
            folder.tile(0, 0);
            folder.write("overview_0_0.bin", ft::tile_overview_bytes(ft::flat_tile_overview(0, 0)));
            folder.write("foliage_1.bin", ft::foliage_bytes(ft::minimal_species(1)));
            list_in_manifest(folder, listed);
            // The untouched folder has to load first; otherwise the failure below could come from
            // the fixture instead of the damage.
            ASSERT_EQ(load_error(folder), "loaded");

            ft::Bytes bytes = file_bytes(folder, name);
            if (longer) {
                bytes.push_back(0);
            } else {
                // Flipping the lowest bit of the last byte always changes the content and leaves
                // the size alone.
                bytes.back() ^= 0x01;
            }
            folder.write(name, bytes);
            // The overload taking PackFiles is used because the list of damaged names is read from
            // that object after the load has failed.
            PackFiles files(folder.path());
            auto pack = Pack::load_near(files, 0, 0, 0);
            ASSERT_FALSE(pack);
            EXPECT_EQ(pack.error(), name + " does not match the pack manifest");
            EXPECT_EQ(files.damaged(), std::vector<std::string>{name});
        }
    }
}

TEST(PackLoad, TilesComeInByteOrderOfTheirFileNames) {
    PackFolder folder;
    folder.library();
    for (std::int32_t x : {10, 2, 0, -1}) folder.tile(x, 0);
    // Radius 10 around x 5 covers -5 to 15, so all four tiles are inside. Names compare as text:
    // '-' sorts before the digits, and "10" before "2" because '1' is below '2'.
    auto pack = Pack::load_near(folder.path(), 5, 0, 10);
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(keys(*pack), (std::vector<qm_core::TileKey>{{-1, 0}, {0, 0}, {10, 0}, {2, 0}}));
}

TEST(PackLoad, FolderWithoutClientTileInTheWindowFails) {
    PackFolder folder;
    folder.library();
    // Tile (5, 5) lies outside the window of -1 to 1, so its files do not count, and neither does
    // the foliage file.
    folder.tile(5, 5);
    folder.write("foliage_1.bin", ft::foliage_bytes(ft::minimal_species(1)));
    EXPECT_EQ(load_error(folder, 1), folder.path().string() + " holds no client tile");
}

TEST(PackLoad, ClientFileNamesNameTheirTile) {
    PackFolder folder;
    folder.library();
    folder.tile(3, -4);
    // These names carry the client prefix but lack two plain numbers or the .bin ending. They are
    // passed over and do not fail the load.
    folder.write("client_a_b.bin", ft::Bytes{1});
    folder.write("client_.bin", ft::Bytes{1});
    folder.write("client_1_2_3.bin", ft::Bytes{1});
    folder.write("client_0_0.txt", ft::Bytes{1});
    auto pack = Pack::load_near(folder.path(), 3, -4, 0);
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(keys(*pack), (std::vector<qm_core::TileKey>{{3, -4}}));

    // With the client file still in place, the load expects its server tile too; a missing one is
    // an error, not a skipped tile.
    folder.remove("tile_3_-4.bin");
    EXPECT_EQ(load_error(folder, 0, 3, -4), (folder / "tile_3_-4.bin").string() + ": No such file or directory");
}

TEST(PackLoad, TileKeysMustMatchTheFileName) {
    PackFolder folder;
    folder.library();
    fmt::client::ClientTile client;
    // Only the client key is off here: it says z 5 under a name that says 4, while the server tile
    // agrees with the name.
    client.key = {3, 5};
    folder.write("client_3_4.bin", ft::client_tile_bytes(client));
    folder.write("tile_3_4.bin", ft::server_tile_bytes(ft::flat_server_tile(3, 4)));
    EXPECT_EQ(load_error(folder, 0, 3, 4), "client_3_4.bin: the tile key does not match its file name");

    client.key = {3, 4};
    folder.write("client_3_4.bin", ft::client_tile_bytes(client));
    folder.write("tile_3_4.bin", ft::server_tile_bytes(ft::flat_server_tile(3, 5)));
    // Now the server tile holds the wrong key, yet the message still names the client file.
    EXPECT_EQ(load_error(folder, 0, 3, 4), "client_3_4.bin: the tile key does not match its file name");
}

TEST(PackLoad, DecodeFailuresNameTheirFile) {
    PackFolder folder;
    folder.library();
    folder.tile(0, 0);
    folder.write("tile_0_0.bin", ft::truncated(ft::server_tile_bytes(ft::flat_server_tile(0, 0))));
    EXPECT_EQ(load_error(folder), "tile_0_0.bin: truncated record");

    // Rewriting both files repairs the server tile, so the next failure can only come from the
    // client bytes.
    folder.tile(0, 0);
    folder.write("client_0_0.bin", ft::Bytes{'Q', 'M'});
    EXPECT_EQ(load_error(folder), "client_0_0.bin: truncated record");
}

TEST(PackLoad, OverviewIsReadWhenPresentAndNamedByItsPath) {
    PackFolder folder;
    folder.library();
    folder.tile(0, 0);
    folder.tile(1, 0);
    folder.write("overview_1_0.bin", ft::tile_overview_bytes(ft::flat_tile_overview(1, 0, 7.0f)));
    auto pack = Pack::load_near(folder.path(), 0, 0, 1);
    ASSERT_TRUE(pack) << pack.error();
    // A tile without an overview file still loads and leaves the field empty.
    EXPECT_FALSE(pack->tiles[0].overview);
    ASSERT_TRUE(pack->tiles[1].overview);
    EXPECT_EQ(pack->tiles[1].overview->first[0], 7.0f);

    folder.write("overview_1_0.bin", ft::Bytes{1, 2});
    // An overview that is present must decode. Its error carries the full path, unlike those of
    // the client and server tiles.
    EXPECT_EQ(load_error(folder, 1), (folder / "overview_1_0.bin").string() + ": truncated record");
}

TEST(PackLoad, FoliageFileNamesMustNameTheSpeciesTheyHold) {
    struct Case {
        const char* name;
        bool loads;
    };
    const Case cases[] = {
        {"foliage_012.bin", true}, {"foliage_+12.bin", true},   {"foliage_12.bin", true},
        {"foliage_-12.bin", false}, {"foliage_.bin", false},    {"foliage_70000.bin", false},
        {"foliage_13.bin", false},  {"foliage_++12.bin", false}, {"foliage_1 2.bin", false},
    };
    // Every case stores species 12, so only the name decides. Leading zeros and a single plus sign
    // still read as 12; a name that is no number and one that gives another number fail with the
    // same message, which states the code found inside.
    for (const Case& c : cases) {
        PackFolder folder;
        folder.library();
        folder.tile(0, 0);
        folder.write(c.name, ft::foliage_bytes(ft::minimal_species(12)));
        auto pack = Pack::load_near(folder.path(), 0, 0, 0);
        if (c.loads) {
            ASSERT_TRUE(pack) << c.name << ": " << pack.error();
            EXPECT_EQ(pack->species.size(), 1u) << c.name;
            EXPECT_TRUE(pack->species.contains(12)) << c.name;
        } else {
            ASSERT_FALSE(pack) << c.name;
            EXPECT_EQ(pack.error(), std::string(c.name) + " holds game code 12");
        }
    }
}

TEST(PackLoad, LaterFoliageFileOfOneCodeReplacesTheEarlier) {
    PackFolder folder;
    folder.library();
    folder.tile(0, 0);
    fmt::foliage::FoliageSpecies first = ft::minimal_species(12);
    fmt::foliage::FoliageSpecies second = ft::minimal_species(12);
    // The palette row is what tells the two species apart after loading. "foliage_012.bin" sorts
    // before "foliage_12.bin" because '0' is below '1', so row 7 must win.
    second.palette_rows = {7};
    folder.write("foliage_012.bin", ft::foliage_bytes(first));   // sorts first
    folder.write("foliage_12.bin", ft::foliage_bytes(second));
    auto pack = Pack::load_near(folder.path(), 0, 0, 0);
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->species.at(12).palette_rows, std::vector<std::uint8_t>{7});

    // One undecodable foliage file fails the whole load, even though the others are fine.
    folder.write("foliage_5.bin", ft::Bytes{'Q', 'M', 'F', 'O'});
    EXPECT_EQ(load_error(folder), "foliage_5.bin: truncated record");
}

TEST(PackLoad, ServiceAnchorIsTheFirstFlightPointOfCode20) {
    PackFolder folder;
    folder.library();
    folder.tile(0, 0);
    fmt::items::ServicePoints points;
    // Only kind, code and x vary. Each flight point has its own x, so the 10.25 expected below
    // identifies the point chosen, and it converts from float to double exactly.
    const auto point = [](std::uint8_t kind, std::uint16_t code, float x) {
        return fmt::items::ServicePoint{kind, code, {x, 2.5f, 3}, 1};
    };
    // Flight points carry unique codes, so there is one of code 20 at most;
    // the points of other kinds before it do not count.
    points.points = {point(0, 0, 1), point(4, 3, 5), point(1, 21, 2), point(1, 20, 10.25f), point(0, 0, 4)};
    folder.write("services.bin", ft::service_points_bytes(points));
    auto pack = Pack::load_near(folder.path(), 0, 0, 0);
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->service_anchor, (Position{10.25, 2.5, 3}));

    // Code 21 alone gives no anchor, and the load still succeeds.
    points.points = {point(1, 21, 2)};
    folder.write("services.bin", ft::service_points_bytes(points));
    pack = Pack::load_near(folder.path(), 0, 0, 0);
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_FALSE(pack->service_anchor);

    folder.write("services.bin", ft::Bytes{'Q', 'M'});
    // This message has no file name in front, unlike the other decode failures.
    EXPECT_EQ(load_error(folder), "truncated record");
}

TEST(PackLoad, JsonFilesAreReadWhenPresentWithTheirNameOnFailure) {
    PackFolder folder;
    folder.library();
    folder.tile(0, 0);
    // JSON object keys are strings; the load turns them into numbers, so "7" is looked up as 7.
    folder.write("creature-names.json", R"({"7": "heron", "12": "hare"})");
    folder.write("festivals.json", R"([{"name": "thaw", "first": [1, 2], "last": [1, 5]}])");
    folder.write("places.json", R"([{"name": "Marl", "position": [10.5, -3]}])");
    auto pack = Pack::load_near(folder.path(), 0, 0, 0);
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->creature_names, (CreatureNames{{7, "heron"}, {12, "hare"}}));
    ASSERT_EQ(pack->festivals.size(), 1u);
    EXPECT_EQ(pack->festivals[0].name, "thaw");
    ASSERT_EQ(pack->places.size(), 1u);
    EXPECT_EQ(pack->places[0].position, (std::array<float, 2>{10.5f, -3}));

    struct Case {
        const char* file;
        const char* text;
    };
    // Each text is well-formed JSON of the wrong shape: an array for an object, an object for an
    // array, and a number where a place object belongs. Shape errors must therefore report a
    // position just as syntax errors would.
    for (const Case& c : {Case{"creature-names.json", "[]"}, Case{"festivals.json", "{}"},
                          Case{"places.json", "[1]"}}) {
        PackFolder broken;
        broken.library();
        broken.tile(0, 0);
        broken.write(c.file, c.text);
        const std::string error = load_error(broken);
        // The two extra characters are the colon and space after the file name. The wording after
        // that and the exact column are left open.
        EXPECT_EQ(error.substr(0, std::string(c.file).size() + 2), std::string(c.file) + ": ") << error;
        EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
    }
}

TEST(PackLoad, PlanetIsDecodedWhenPresent) {
    PackFolder folder;
    folder.library();
    folder.tile(0, 0);
    folder.write("planet.bin", ft::planet_bytes(ft::small_planet()));
    auto pack = Pack::load_near(folder.path(), 0, 0, 0);
    ASSERT_TRUE(pack) << pack.error();
    ASSERT_TRUE(pack->planet);
    // The width comes from the small planet fixture and shows that the decoded content reached the
    // pack.
    EXPECT_EQ(pack->planet->width, 4);
    folder.write("planet.bin", ft::Bytes{'Q'});
    EXPECT_EQ(load_error(folder), "planet.bin: truncated record");
}

TEST(PackLoad, ModifiedIsTheManifestTimeOrTheEpoch) {
    PackFolder folder;
    // With no manifest in the folder there is no time at all, so the result is empty.
    EXPECT_FALSE(pack_modified(folder.path()));
    // A single "x" is no valid manifest, yet a time is returned: only the file's modification time
    // matters here, not its content.
    folder.write("manifest.bin", "x");
    const std::optional<FileTime> time = pack_modified(folder.path());
    ASSERT_TRUE(time);
    EXPECT_GT(time->seconds, 1'600'000'000);
    // The nanoseconds are the part within the second, so they stay below one full second.
    EXPECT_LT(time->nanoseconds, 1'000'000'000u);
}

TEST(PackLoad, TileCountIsCheckedLast) {
    // The check is called directly, so both ends of the range can be tried without writing
    // hundreds of tiles: 0 and 961 fail, 1 and 960 pass.
    EXPECT_EQ(check_tile_count("/p", 0).error(), "/p holds no client tile");
    EXPECT_TRUE(check_tile_count("/p", 1));
    EXPECT_TRUE(check_tile_count("/p", 960));
    EXPECT_EQ(check_tile_count("/p", 961).error(), "at most 960 tiles are drawn at once");

    // A broken planet is reported before the missing tiles.
    PackFolder folder;
    folder.library();
    folder.write("planet.bin", ft::Bytes{'Q'});
    EXPECT_EQ(load_error(folder), "planet.bin: truncated record");
}

// Both numbers must use up their whole text and fit 32 signed bits: -2147483648 is accepted, while
// 2147483648, one past the maximum, is refused rather than wrapped. A leading plus and leading
// zeros are allowed; a lone sign, a space or a third number is not.
TEST(PackKeys, ClientKeysAreTwoSignedDecimalNumbers) {
    struct Case {
        const char* text;
        std::optional<qm_core::TileKey> key;
    };
    const Case cases[] = {
        {"3_-4", qm_core::TileKey{3, -4}},
        {"+3_+4", qm_core::TileKey{3, 4}},
        {"-2147483648_2147483647", qm_core::TileKey{-2'147'483'648, 2'147'483'647}},
        {"007_0", qm_core::TileKey{7, 0}},
        {"2147483648_0", std::nullopt},
        {"a_b", std::nullopt},
        {"", std::nullopt},
        {"3", std::nullopt},
        {"3_", std::nullopt},
        {"_3", std::nullopt},
        {"3_4_5", std::nullopt},
        {"-_4", std::nullopt},
        {"3 _4", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_client_key(c.text), c.key) << c.text;
}

TEST(PackGround, FirstTileHoldingThePointAnswers) {
    PackFolder folder;
    folder.library();
    // Every tile has its own flat height, so the height returned tells which tile answered.
    folder.tile(0, 0, 1.0f);
    folder.tile(1, 0, 2.0f);
    folder.tile(-1, -1, 3.0f);
    auto pack = Pack::load_near(folder.path(), 0, 0, 1);
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->ground(0, 0), 1.0f);
    EXPECT_EQ(pack->ground(511.99, 100), 1.0f);
    // The east edge belongs to the next tile.
    EXPECT_EQ(pack->ground(512, 100), 2.0f);
    // Tiles are 512 wide and negative points round down: -0.5 / 512 falls in tile -1, not 0, on
    // both axes.
    EXPECT_EQ(pack->ground(-0.5, -0.5), 3.0f);
    // This point belongs to tile (-1, 0), which was never written, so there is no ground even
    // though three other tiles are loaded.
    EXPECT_EQ(pack->ground(-0.5, 0.5), std::nullopt);
    // 1024 / 512 is 2, one tile past the last loaded column; the east edge is excluded here as
    // well.
    EXPECT_EQ(pack->ground(1024, 0), std::nullopt);
}

}  // namespace
}  // namespace qm_render::scene
