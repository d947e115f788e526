// The sample pack: every file passes its reader, the manifest lists every
// file with its size and digest, the files agree with one another, and the
// bytes are the same on every run and from the program.
#include "qm_sample_pack/sample_pack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

#include "qm_formats/client.hpp"
#include "qm_formats/continent.hpp"
#include "qm_formats/foliage.hpp"
#include "qm_formats/items.hpp"
#include "qm_formats/library.hpp"
#include "qm_formats/manifest.hpp"
#include "qm_formats/sounds.hpp"
#include "qm_formats/tile.hpp"
#include "qm_formats/townsfolk.hpp"

namespace qm_sample_pack {
namespace {

using namespace qm_formats;
using Bytes = std::vector<std::uint8_t>;

// A folder of its own under the system's temporary folder, removed after.
class TemporaryFolder {
public:
    TemporaryFolder() {
        static int count = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("qm-sample-pack-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
        std::filesystem::remove_all(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder's files by name.
std::map<std::string, Bytes> folder_files(const std::filesystem::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
}

// A reader's result: a record, or the reader's text, shown with the file.
template <class Result>
void expect_ok(const Result& result, const std::string& what) {
    EXPECT_TRUE(result.has_value()) << what << ": " << (result ? std::string_view() : result.error().text());
}

// The folder holds exactly the pack's files, byte for byte.
void expect_pack_in(const std::map<std::string, Bytes>& files, const std::vector<PackFile>& pack) {
    EXPECT_EQ(files.size(), pack.size());
    for (const PackFile& f : pack) EXPECT_TRUE(files.contains(f.path) && files.at(f.path) == f.bytes) << f.path;
}

using Key = std::pair<std::int32_t, std::int32_t>;

// The decoded pack, each file by its reader.
struct Decoded {
    manifest::Manifest manifest;
    std::map<Key, tile::ServerTile> server;
    std::map<Key, client::ClientTile> client;
    std::map<std::uint16_t, foliage::FoliageSpecies> species;
    std::optional<continent::Continent> continent;
    std::optional<library::Library> library;
    std::optional<items::ServicePoints> services;
};

// Decodes every file of a written pack: the manifest first, then each file it
// lists, checked against the listed size and digest and read by the reader
// its name calls for. Fails the test for any file no reader takes.
void decode_folder(const std::filesystem::path& folder, Decoded& d) {
    const std::map<std::string, Bytes> files = folder_files(folder);
    ASSERT_TRUE(files.contains("manifest.bin"));
    const auto m = manifest::Manifest::decode(files.at("manifest.bin"));
    expect_ok(m, "manifest.bin");
    if (!m) return;
    d.manifest = *m;
    std::set<std::string> listed = {"manifest.bin"};
    for (const manifest::PackChunk& chunk : m->chunks) {
        listed.insert(chunk.path);
        ASSERT_TRUE(files.contains(chunk.path)) << chunk.path;
        const Bytes& bytes = files.at(chunk.path);
        EXPECT_EQ(bytes.size(), chunk.size) << chunk.path;
        EXPECT_EQ(manifest::sha256(bytes), chunk.sha256) << chunk.path;
        const std::string& name = chunk.path;
        if (const auto key = chunk.tile_key("tile_", ".bin")) {
            const auto t = tile::ServerTile::decode(bytes);
            expect_ok(t, name);
            if (t) {
                EXPECT_EQ((qm_core::TileKey{t->x, t->z}), *key) << name;
                d.server[{key->x, key->z}] = *t;
            }
        } else if (const auto key = chunk.tile_key("client_", ".bin")) {
            const auto t = client::ClientTile::decode(bytes);
            expect_ok(t, name);
            if (t) {
                EXPECT_EQ(t->key, *key) << name;
                d.client[{key->x, key->z}] = *t;
            }
        } else if (name.starts_with("foliage_")) {
            const auto s = foliage::FoliageSpecies::decode(bytes);
            expect_ok(s, name);
            if (s) {
                EXPECT_EQ(name, "foliage_" + std::to_string(s->species) + ".bin");
                d.species[s->species] = *s;
            }
        } else if (name == "continent.bin") {
            const auto c = continent::Continent::decode(bytes);
            expect_ok(c, name);
            if (c) d.continent = *c;
        } else if (name == "library.bin") {
            const auto l = library::Library::decode(bytes);
            expect_ok(l, name);
            if (l) d.library = *l;
        } else if (name == "services.bin") {
            const auto s = items::ServicePoints::decode(bytes);
            expect_ok(s, name);
            if (s) d.services = *s;
        } else if (name == "mounts.bin") {
            expect_ok(continent::MountTable::decode(bytes), name);
        } else if (name == "items.bin") {
            expect_ok(items::ItemTable::decode(bytes), name);
        } else if (name == "sounds.bin") {
            expect_ok(sounds::SoundPack::decode(bytes), name);
        } else if (name == "townsfolk.json") {
            const auto t = townsfolk::TownsfolkTable::parse(bytes);
            EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().text());
            if (t) expect_ok(t->validate(), name);
        } else if (name != "envelope.bin") {
            ADD_FAILURE() << "no reader for " << name;
        }
    }
    // Nothing in the folder the manifest does not list.
    for (const auto& [name, bytes] : files) EXPECT_TRUE(listed.contains(name)) << name;
    // The manifest's own checks, with the envelope file it lists.
    const auto envelope = m->envelope(files.at("envelope.bin"));
    expect_ok(envelope, "envelope");
    if (envelope) {
        EXPECT_EQ(*envelope, (manifest::WorldEnvelope{kFirstTile, kFirstTile, kTilesPerSide, kTilesPerSide}));
    }
}

TEST(SamplePack, EveryFileItListsDecodes) {
    const TemporaryFolder folder;
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    Decoded d;
    decode_folder(folder.path(), d);
    EXPECT_EQ(d.server.size(), 9u);
    EXPECT_EQ(d.client.size(), 9u);
    EXPECT_EQ(d.species.size(), 1u);
    ASSERT_TRUE(d.continent && d.library && d.services);
    // The tiles, then the envelope, foliage, library, continent, mounts,
    // items, services, sounds and townsfolk files.
    EXPECT_EQ(d.manifest.chunks.size(), 2u * kTilesPerSide * kTilesPerSide + 9);
}

TEST(SamplePack, FilesAgreeWithOneAnother) {
    const TemporaryFolder folder;
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    Decoded d;
    decode_folder(folder.path(), d);
    ASSERT_TRUE(d.continent && d.library && d.services);
    const continent::Continent& c = *d.continent;
    ASSERT_EQ(c.platforms.size(), 1u);
    EXPECT_EQ(c.platforms[0].id, kPlatformId);
    EXPECT_EQ(c.flight.no_fly_areas.size(), 1u);
    std::size_t wet_cells = 0, sites = 0, colliders = 0, switched = 0;
    for (const auto& [key, client] : d.client) {
        SCOPED_TRACE(::testing::Message() << "tile " << key.first << " " << key.second);
        const tile::ServerTile& server = d.server.at(key);
        // Every site names the tree's slot; the species has its file, of the
        // sites' plant class, and collides through the tree table.
        for (std::uint8_t cls = 0; cls < plant::kClassCount; ++cls) {
            for (const plant::Site& site : client.sites[cls].sites) {
                const std::uint16_t code = client.slots.slots[cls][site.state.slot()];
                ASSERT_TRUE(d.species.contains(code));
                EXPECT_EQ(d.species.at(code).plant_class, cls);
                EXPECT_TRUE(std::ranges::any_of(c.trees.species, [&](const auto& s) { return s.code == code; }));
                ++sites;
            }
        }
        for (const client::Anchor& a : client.anchors) EXPECT_TRUE(d.species.contains(a.species));
        // Splat layers are the library's.
        for (const client::TerrainChunk& chunk : client.chunks) {
            for (std::uint8_t layer : chunk.layers) {
                if (layer != client::kUnusedLayer) {
                    EXPECT_LT(layer, d.library->terrain_layers.size());
                }
            }
        }
        // The server tile's water cells are the client tile's wet cells.
        for (std::uint32_t z = 0; z < tile::kCellsPerSide; ++z) {
            for (std::uint32_t x = 0; x < tile::kCellsPerSide; ++x) {
                const bool server_wet = server.water && server.water->cells.get(x, z);
                EXPECT_EQ(server_wet, client.water_map[x + tile::kCellsPerSide * z] != 0) << x << " " << z;
                wet_cells += server_wet ? 1 : 0;
            }
        }
        // Tile colliders carry no platform (the collision world refuses them);
        // moving parts ride the continent's platform.
        for (const tile::Prism& p : server.prisms) {
            EXPECT_FALSE(p.platform_id.has_value());
            switched += p.switch_id ? 1 : 0;
        }
        colliders += server.prisms.size() + server.cylinders.size();
        for (const client::StaticPart& part : client.parts) {
            for (std::uint64_t link : part.links) {
                if (link != 0) {
                    EXPECT_TRUE(std::ranges::any_of(c.platforms, [&](const auto& p) { return p.id == link; }));
                }
            }
        }
    }
    EXPECT_GT(wet_cells, 100u);
    EXPECT_GT(sites, 9u * 8u);
    EXPECT_EQ(colliders, 7u);  // five in the centre tile, the wall in two
    EXPECT_EQ(switched, 1u);
    // The wall across the border is one collider, stored alike in both tiles.
    EXPECT_EQ(d.server.at(Key{0, 0}).prisms.back(), d.server.at(Key{1, 0}).prisms.back());
    // Every service point stands on the world's ground.
    for (const items::ServicePoint& p : d.services->points) {
        EXPECT_GE(p.position[0], 512.0f * kFirstTile);
        EXPECT_LT(p.position[0], 512.0f * (kFirstTile + kTilesPerSide));
        EXPECT_GE(p.position[2], 512.0f * kFirstTile);
        EXPECT_LT(p.position[2], 512.0f * (kFirstTile + kTilesPerSide));
    }
}

TEST(SamplePack, SameBytesEveryRunAndFromTheFolder) {
    const std::vector<PackFile> first = sample_pack();
    const std::vector<PackFile> second = sample_pack();
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].path, second[i].path);
        EXPECT_TRUE(first[i].bytes == second[i].bytes) << first[i].path;
    }
    EXPECT_EQ(first.back().path, "manifest.bin");
    const TemporaryFolder folder;
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    const auto files = folder_files(folder.path());
    expect_pack_in(files, first);
    // Written again over itself, the folder is unchanged.
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    EXPECT_EQ(folder_files(folder.path()), files);
}

TEST(SamplePack, ReportsAFolderItCannotMake) {
    const TemporaryFolder folder;
    std::filesystem::create_directories(folder.path());
    std::ofstream(folder.path() / "file") << "x";
    const auto written = write_sample_pack(folder.path() / "file" / "pack");
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().starts_with("cannot write " + (folder.path() / "file" / "pack").string() + ": "))
        << written.error();
}

// The program writes the same pack, and says how to call it otherwise.
TEST(MakeSamplePack, WritesThePackAndHasAUsage) {
    const TemporaryFolder folder;
    const std::string program = QM_MAKE_SAMPLE_PACK;
    ASSERT_EQ(std::system((program + " '" + folder.path().string() + "' > /dev/null").c_str()), 0);
    expect_pack_in(folder_files(folder.path()), sample_pack());
    for (const std::string& args : {std::string(), std::string(" a b"), std::string(" ''")}) {
        const std::string out = (folder.path() / "usage").string();
        const int status = std::system((program + args + " 2> '" + out + "'").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
        const Bytes text = read_file(out);
        EXPECT_EQ(std::string(text.begin(), text.end()), "usage: make-sample-pack <folder>\n") << args;
    }
}

}  // namespace
}  // namespace qm_sample_pack
