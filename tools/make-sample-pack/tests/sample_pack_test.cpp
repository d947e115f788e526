// The sample pack: every file passes its reader, the manifest lists every
// file with its size and digest, the files agree with one another, and the
// bytes are the same on every run and from the program.
#include "qm_sample_pack/sample_pack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

#include "qm_formats/character.hpp"
#include "qm_formats/client.hpp"
#include "qm_formats/continent.hpp"
#include "qm_formats/flight_routes.hpp"
#include "qm_formats/foliage.hpp"
#include "qm_formats/gear.hpp"
#include "qm_formats/items.hpp"
#include "qm_formats/library.hpp"
#include "qm_formats/manifest.hpp"
#include "qm_formats/overview.hpp"
#include "qm_formats/sounds.hpp"
#include "qm_formats/tile.hpp"
#include "qm_formats/townsfolk.hpp"
#include "qm_json/json.hpp"
#include "qm_render/character/pose.hpp"
#include "qm_render/gear.hpp"
#include "qm_render/mesh.hpp"
#include "qm_render/scene/content.hpp"
#include "qm_render/scene/pack.hpp"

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

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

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
    std::optional<items::ItemTable> items;
    std::map<Key, overview::TileOverview> tile_overviews;
    std::map<std::uint16_t, overview::ContinentOverview> continent_overviews;
    std::optional<overview::Planet> planet;
    std::map<std::string, character::CharacterFile> characters;
    std::map<std::string, gear::GearFile> gear;
    std::map<std::string, character::FaceFile> faces;
    std::map<std::uint32_t, std::string> item_names;
    std::optional<continent::FlightRoutes> flight_routes;
};

// A JSON file's reader result: the record, or the reader's message.
template <class Result>
void expect_read(const Result& result, const std::string& what) {
    EXPECT_TRUE(result.has_value()) << what << ": " << (result ? std::string() : std::string(result.error()));
}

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
            // Any of them can be shown by the front end's local tile viewer.
            const auto mesh = qm_render::Mesh::from_tile_bytes(bytes);
            EXPECT_TRUE(mesh.has_value()) << name << ": " << (mesh ? "" : mesh.error());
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
            const auto t = items::ItemTable::decode(bytes);
            expect_ok(t, name);
            if (t) d.items = *t;
        } else if (name == "sounds.bin") {
            expect_ok(sounds::SoundPack::decode(bytes), name);
        } else if (name == "townsfolk.json") {
            const auto t = townsfolk::TownsfolkTable::parse(bytes);
            EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().text());
            if (t) expect_ok(t->validate(), name);
        } else if (const auto key = chunk.tile_key("overview_", ".bin")) {
            const auto o = overview::TileOverview::decode(bytes);
            expect_ok(o, name);
            if (o) {
                EXPECT_EQ((qm_core::TileKey{o->tile_x, o->tile_z}), *key) << name;
                d.tile_overviews[{key->x, key->z}] = *o;
            }
        } else if (name.starts_with("continent_")) {
            const auto o = overview::ContinentOverview::decode(bytes);
            expect_ok(o, name);
            if (o) {
                EXPECT_EQ(name, "continent_" + std::to_string(o->continent) + ".bin");
                d.continent_overviews[o->continent] = *o;
            }
        } else if (name == "planet.bin") {
            const auto p = overview::Planet::decode(bytes);
            expect_ok(p, name);
            if (p) d.planet = *p;
        } else if (name.starts_with("characters") || name == "mount-bodies.bin" || name == "creature-bodies.bin") {
            const auto c = character::CharacterFile::decode(bytes);
            expect_ok(c, name);
            if (c) d.characters[name] = *c;
        } else if (name.starts_with("gear")) {
            const auto g = gear::GearFile::decode(bytes);
            expect_ok(g, name);
            if (g) d.gear[name] = *g;
        } else if (name.starts_with("faces-")) {
            const auto f = character::FaceFile::decode(bytes);
            expect_ok(f, name);
            if (f) d.faces[name] = *f;
        } else if (name == "item-names.json") {
            auto names = qm_json::read<std::map<std::uint32_t, std::string>>(as_text(bytes));
            EXPECT_TRUE(names.has_value()) << (names ? "" : names.error().text());
            if (names) d.item_names = std::move(*names);
        } else if (name == "flight-routes.json") {
            auto routes = continent::parse_flight_routes(bytes);
            EXPECT_TRUE(routes.has_value()) << (routes ? "" : routes.error().text());
            if (!routes) continue;
            auto loaded = continent::load_flight_routes(std::move(*routes));
            expect_ok(loaded, name);
            if (loaded) d.flight_routes = std::move(*loaded);
        } else if (name == "festivals.json") {
            expect_read(qm_render::scene::read_festivals(bytes), name);
        } else if (name == "places.json") {
            expect_read(qm_render::scene::read_places(bytes), name);
        } else if (name == "creature-names.json") {
            expect_read(qm_render::scene::read_creature_names(bytes), name);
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
    // The tree and the herb.
    EXPECT_EQ(d.species.size(), 2u);
    ASSERT_TRUE(d.continent && d.library && d.services && d.planet && d.flight_routes);
    EXPECT_EQ(d.tile_overviews.size(), 9u);
    EXPECT_EQ(d.continent_overviews.size(), 1u);
    // characters.bin, the reed build, the twelve people pairs, mounts and creatures.
    EXPECT_EQ(d.characters.size(), 16u);
    EXPECT_EQ(d.gear.size(), 14u);
    EXPECT_EQ(d.faces.size(), 12u);
    // The tiles and their overviews; the envelope, two foliage files, the
    // library, continent, mounts, items, services, sounds and townsfolk
    // files; five more JSON files; the figures; the continent overview and
    // the planet.
    EXPECT_EQ(d.manifest.chunks.size(), 3u * kTilesPerSide * kTilesPerSide + 10 + 5 + 42 + 2);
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
    // One no-fly area out west, the shrine's grounds and a strip inside
    // each side of the world.
    EXPECT_EQ(c.flight.no_fly_areas.size(), 6u);
    std::size_t wet_cells = 0, sites = 0, colliders = 0, switched = 0;
    for (const auto& [key, client] : d.client) {
        SCOPED_TRACE(::testing::Message() << "tile " << key.first << " " << key.second);
        const tile::ServerTile& server = d.server.at(key);
        // Every site names a slot of its class; the species has its file, of
        // the sites' plant class, and a tree collides through the tree table
        // (herbs do not collide).
        for (std::uint8_t cls = 0; cls < plant::kClassCount; ++cls) {
            for (const plant::Site& site : client.sites[cls].sites) {
                const std::uint16_t code = client.slots.slots[cls][site.state.slot()];
                ASSERT_TRUE(d.species.contains(code));
                EXPECT_EQ(d.species.at(code).plant_class, cls);
                if (cls == kTreeClass) {
                    EXPECT_TRUE(std::ranges::any_of(c.trees.species, [&](const auto& s) { return s.code == code; }));
                }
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
    // Seven in the centre tile, the wall in two and the world's rim: one
    // piece a side of each border tile.
    EXPECT_EQ(colliders, 9u + 12u);
    EXPECT_EQ(switched, 1u);
    // The wall across the border is one collider, stored alike in both tiles.
    const auto wall = [&](const Key& key) {
        const auto& prisms = d.server.at(key).prisms;
        return *std::ranges::find(prisms, std::uint64_t{1'004}, &tile::Prism::id);
    };
    EXPECT_EQ(wall(Key{0, 0}), wall(Key{1, 0}));
    // Every service point stands on the world's ground.
    for (const items::ServicePoint& p : d.services->points) {
        EXPECT_GE(p.position[0], 512.0f * kFirstTile);
        EXPECT_LT(p.position[0], 512.0f * (kFirstTile + kTilesPerSide));
        EXPECT_GE(p.position[2], 512.0f * kFirstTile);
        EXPECT_LT(p.position[2], 512.0f * (kFirstTile + kTilesPerSide));
    }
}

// The ground's look: dirt on the paths, sand on the lake's shore and rock
// on the steep ridge along the world's border.
TEST(SamplePack, GroundLayersFollowThePathsTheShoreAndTheSlopes) {
    const TemporaryFolder folder;
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    Decoded d;
    decode_folder(folder.path(), d);
    ASSERT_TRUE(d.library);
    // The layers by name: grass, dirt, rock, sand, as every chunk lists them.
    ASSERT_EQ(d.library->terrain_layers.size(), 4u);
    std::size_t sandy = 0, sandy_away = 0, rocky_inside = 0, rocky_rim = 0, inside = 0, rim = 0;
    std::optional<std::array<std::uint8_t, 4>> on_path;
    for (const auto& [key, client] : d.client) {
        for (std::size_t c = 0; c < client::kChunkCount; ++c) {
            const client::TerrainChunk& chunk = client.chunks[c];
            ASSERT_EQ(chunk.layers, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));
            for (std::size_t s = 0; s < client::kChunkSamples; ++s) {
                const double x = 512.0 * key.first + 4.0 * static_cast<double>(8 * (c % 16) + s % 9);
                const double z = 512.0 * key.second + 4.0 * static_cast<double>(8 * (c / 16) + s / 9);
                const auto& w = chunk.weights[s];
                EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 255);
                if (x == kOnPath[0] && z == kOnPath[1]) on_path = w;
                const double from_lake = std::hypot(x - kLakeCentre[0], z - kLakeCentre[1]);
                if (w[3] > 128) ++(from_lake < kLakeRadius + 14.0 ? sandy : sandy_away);
                const double to_border = std::min({x - 512.0 * kFirstTile, 512.0 * (kFirstTile + kTilesPerSide) - x,
                                                   z - 512.0 * kFirstTile, 512.0 * (kFirstTile + kTilesPerSide) - z});
                ++(to_border < 50.0 ? rim : inside);
                if (w[2] > 128) ++(to_border < 50.0 ? rocky_rim : rocky_inside);
            }
        }
    }
    ASSERT_TRUE(on_path);
    EXPECT_GT((*on_path)[1], 200) << "dirt on the path";
    EXPECT_GT(sandy, 100u);
    EXPECT_EQ(sandy_away, 0u);
    // Most of the ridge along the border is rock, little of the land within.
    EXPECT_GT(static_cast<double>(rocky_rim) / static_cast<double>(rim), 0.5);
    EXPECT_LT(static_cast<double>(rocky_inside) / static_cast<double>(inside), 0.1);
}

// What the game plays by name is in the pack's sound table, which replaces
// the game's own whole: a cue is looked up whole, then without its last
// dotted part.
TEST(SamplePack, EveryCueTheGamePlaysHasItsSounds) {
    const TemporaryFolder folder;
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    const auto pack = sounds::SoundPack::decode(read_file(folder.path() / "sounds.bin"));
    ASSERT_TRUE(pack.has_value()) << pack.error().text();
    const auto sounds_of = [&](const std::string& cue) -> const std::vector<std::uint16_t>* {
        if (const auto whole = pack->events.find(cue); whole != pack->events.end()) return &whole->second;
        const auto dot = cue.rfind('.');
        if (dot == std::string::npos) return nullptr;
        const auto shorter = pack->events.find(cue.substr(0, dot));
        return shorter == pack->events.end() ? nullptr : &shorter->second;
    };
    for (const char* cue : {"swing.blade", "swing.bite", "land.blade.flesh", "land.blade.hide", "land.heavy.flesh",
                            "land.heavy.hide", "land.bite.flesh", "land.bite.hide", "voice.hurt", "cast.start",
                            "cast.release", "refuse", "door_push", "notice_warning_appear", "countdown_pill_appear",
                            "countdown_one_minute", "countdown_zero", "countdown_cancelled", "footstep.grass",
                            "footstep.stone", "ambience.lake"}) {
        SCOPED_TRACE(cue);
        const auto* found = sounds_of(cue);
        ASSERT_NE(found, nullptr);
        EXPECT_FALSE(found->empty());
        for (std::uint16_t i : *found) EXPECT_LT(i, pack->sounds.size());
    }
}

// The forest west of the village, and the leaves trees drop under them.
TEST(SamplePack, AForestStandsWestOfTheVillageAndItsTreesDropLitter) {
    const TemporaryFolder folder;
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    Decoded d;
    decode_folder(folder.path(), d);
    // Trees a square kilometre west of the forest's edge and east of where
    // it wavers, on the tiles of the village's row.
    double west = 0, east = 0;
    for (const auto& [key, client] : d.client) {
        if (key.second != 0) continue;
        for (const plant::Site& site : client.sites[kTreeClass].sites) {
            const double x = 512.0 * key.first + site.x;
            if (x < kForestEdge) ++west;
            if (x > 100.0) ++east;
        }
    }
    const double west_area = (kForestEdge + 512.0) * 512.0 / 1e6, east_area = (1024.0 - 100.0) * 512.0 / 1e6;
    EXPECT_GT(west / west_area, 1'500.0);
    EXPECT_GT(west / west_area, 10.0 * east / east_area);
    ASSERT_TRUE(d.species.contains(kTreeSpecies));
    const foliage::FoliageSpecies& tree = d.species.at(kTreeSpecies);
    EXPECT_TRUE(std::ranges::all_of(tree.litter_amounts, [](std::uint16_t a) { return a > 0; }));
    ASSERT_FALSE(tree.litter_meshes.empty());
    for (const foliage::LitterMesh& mesh : tree.litter_meshes) {
        EXPECT_EQ(mesh.indices.size() % 3, 0u);
        for (auto i : mesh.indices) EXPECT_LT(i, mesh.positions.size());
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


// The scene's pack loader takes the whole pack: every build, people pair,
// face, mount and creature body, the townsfolk's bodies, the JSON files and
// the planet.
TEST(SamplePack, LoadsWholeAsTheSceneReadsIt) {
    const TemporaryFolder folder;
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    const auto pack = qm_render::scene::Pack::load_near(folder.path(), 0, 0, 1);
    ASSERT_TRUE(pack.has_value()) << pack.error();
    for (const qm_render::scene::TileData& t : pack->tiles) EXPECT_TRUE(t.overview.has_value()) << t.x << " " << t.z;
    // Two broad bodies, one reed, twelve people, two mounts, two creatures.
    EXPECT_EQ(pack->bodies.size(), 19u);
    ASSERT_EQ(pack->builds.size(), 14u);
    EXPECT_EQ(pack->builds[0].end - pack->builds[0].first, 2u);
    ASSERT_EQ(pack->people_builds.size(), 12u);
    for (std::size_t pair = 0; pair < 12; ++pair) EXPECT_EQ(pack->people_builds[pair], pair + 2);
    EXPECT_EQ(pack->faces.size(), 12u);
    ASSERT_EQ(pack->mount_bodies.size(), 2u);
    EXPECT_EQ(pack->mount_bodies.begin()->first, 1u);
    EXPECT_EQ(pack->creature_bodies, (std::map<std::uint16_t, std::size_t>{{kBoarCreature, 17}, {kCrowCreature, 18}}));
    // The ferryman and the woodcutter wear the first broad body, the miller
    // and the weaver the reed body.
    EXPECT_EQ(pack->townsfolk_bodies, (std::map<std::uint16_t, std::size_t>{{1, 0}, {2, 2}, {3, 2}, {4, 0}}));
    EXPECT_EQ(pack->creature_names.at(kCrowCreature), "Crow");
    EXPECT_EQ(pack->festivals.size(), 3u);
    EXPECT_EQ(pack->places.size(), 4u);
    ASSERT_TRUE(pack->planet && !pack->planet->places.empty());
    EXPECT_EQ(pack->planet->places[0].continent, kContinent);
    ASSERT_TRUE(pack->service_anchor.has_value());
    // Registry code 20 is the flight point by the village.
    EXPECT_EQ(pack->service_anchor->x, 250.0);
    EXPECT_EQ(pack->service_anchor->z, 250.0);
}

// Every clip of every body moves it: some bone matrix differs from the bind
// pose at some time, and every matrix stays finite.
TEST(SamplePack, EveryBodyPoses) {
    const std::vector<PackFile> files = sample_pack();
    std::size_t clips = 0;
    for (const PackFile& f : files) {
        if (!f.path.starts_with("characters") && !f.path.ends_with("-bodies.bin")) continue;
        const auto file = character::CharacterFile::decode(f.bytes);
        ASSERT_TRUE(file.has_value()) << f.path;
        for (const character::CharacterBody& body : file->bodies) {
            const auto bind = qm_render::character::bone_matrices(body, qm_render::character::bind_pose(body));
            ASSERT_FALSE(body.clips.empty()) << f.path;
            for (const character::Clip& clip : body.clips) {
                bool moved = false;
                for (std::size_t frame = 0; frame < clip.frames.size(); ++frame) {
                    const auto posed = qm_render::character::bone_matrices(body, clip.frames[frame]);
                    for (std::size_t b = 0; b < posed.size(); ++b) {
                        for (std::size_t k = 0; k < 16; ++k) {
                            ASSERT_TRUE(std::isfinite(posed[b][k])) << f.path << " " << clip.name;
                            moved = moved || std::fabs(posed[b][k] - bind[b][k]) > 1e-3f;
                        }
                    }
                }
                EXPECT_TRUE(moved) << f.path << " " << clip.name;
                ++clips;
            }
        }
    }
    EXPECT_GT(clips, 100u);
}

// Every build's gear lays out on every body of the build at every level of
// detail, all pieces worn at once and each alone; each people's faces fit
// its body and become the expression rows of its atlas.
TEST(SamplePack, GearAndFacesFitTheirBodies) {
    const TemporaryFolder folder;
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    const auto pack = qm_render::scene::Pack::load_near(folder.path(), 0, 0, 0);
    ASSERT_TRUE(pack.has_value()) << pack.error();
    const gear::WornGear everything = kAllGear;
    for (const qm_render::scene::CharacterBuild& build : pack->builds) {
        const auto& skeleton = pack->bodies[build.first].bones;
        for (std::size_t b = build.first; b < build.end; ++b) {
            const character::CharacterBody& body = pack->bodies[b];
            for (std::size_t level = 0; level < body.levels.size(); ++level) {
                SCOPED_TRACE(::testing::Message() << "body " << b << " level " << level);
                const auto all = build.gear.layout(skeleton, body, everything, level);
                ASSERT_TRUE(all.has_value()) << all.error().text();
                EXPECT_EQ(all->levels.size(), 5u);
                for (std::size_t slot = 0; slot < gear::kSlotCount; ++slot) {
                    if (everything[slot] == 0) continue;
                    gear::WornGear one{};
                    one[slot] = everything[slot];
                    const auto alone = build.gear.layout(skeleton, body, one, level);
                    EXPECT_TRUE(alone.has_value()) << slot << ": " << (alone ? "" : alone.error().text());
                }
                const auto face = pack->faces.find(b);
                if (face == pack->faces.end()) continue;
                const auto bare = qm_render::gear::BakedLod::bare_with_face(body.levels[level], &face->second->levels[level]);
                ASSERT_TRUE(bare.has_value()) << bare.error();
                EXPECT_EQ(bare->atlas.expressions.size(), 2u);
                // Blinking and talking change some colours and keep the rest.
                EXPECT_NE(bare->atlas.expressions[0], bare->atlas.colours);
                EXPECT_NE(bare->atlas.expressions[1], bare->atlas.colours);
            }
        }
    }
    EXPECT_EQ(pack->faces.size(), 12u);
}

// The items: every one is named, and every worn item's gear code is a gear
// family of its slot in every build. The flight route joins the two flight
// points of the services.
TEST(SamplePack, ItemsAndRoutesAgreeWithTheirTables) {
    const TemporaryFolder folder;
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    Decoded d;
    decode_folder(folder.path(), d);
    ASSERT_TRUE(d.items && d.services && d.flight_routes);
    EXPECT_EQ(d.item_names.size(), d.items->items.size());
    std::size_t worn = 0;
    for (const items::ItemDef& item : d.items->items) {
        ASSERT_TRUE(d.item_names.contains(item.code)) << item.code;
        EXPECT_FALSE(d.item_names.at(item.code).empty());
        if (item.value_d == 0) continue;
        ++worn;
        for (const auto& [name, file] : d.gear) {
            ASSERT_TRUE(file.families.contains(item.value_d)) << name << " " << item.value_d;
            const std::uint8_t slot = file.families.at(item.value_d).slot;
            EXPECT_EQ(slot, *item.slot >= 6 ? 6 : *item.slot) << name << " " << item.code;
        }
    }
    EXPECT_EQ(worn, 4u);
    ASSERT_EQ(d.flight_routes->size(), 1u);
    const continent::FlightRoute& route = *d.flight_routes->begin()->second;
    // The route joins the flight points by their place in "services.bin",
    // the ids the world offers; the registry codes stay, code 20 the start.
    EXPECT_EQ(route.points, (std::array<std::uint16_t, 2>{qm_sample_pack::kFlightPoints[0], qm_sample_pack::kFlightPoints[1]}));
    for (std::size_t end = 0; end < 2; ++end) {
        ASSERT_LT(route.points[end], d.services->points.size());
        const auto point = d.services->points.begin() + route.points[end];
        EXPECT_EQ(point->kind, 1u) << route.points[end];
        EXPECT_EQ(point->registry_code, qm_sample_pack::kFlightCodes[end]);
        const Vec3& node = end == 0 ? route.path.path.front().position : route.path.path.back().position;
        EXPECT_EQ(node[0], point->position[0]);
        EXPECT_EQ(node[2], point->position[2]);
        EXPECT_GT(node[1], point->position[1]);
    }
}

// The overviews show the tiles: each tile overview sample is the server
// tile's height where they meet, water where the lake is; the continent
// overview likewise every 64 m; the planet's first place names it.
TEST(SamplePack, OverviewsShowTheTiles) {
    const TemporaryFolder folder;
    ASSERT_TRUE(write_sample_pack(folder.path()).has_value());
    Decoded d;
    decode_folder(folder.path(), d);
    ASSERT_TRUE(d.planet);
    ASSERT_EQ(d.planet->places.size(), 1u);
    ASSERT_TRUE(d.continent_overviews.contains(d.planet->places[0].continent));
    const overview::ContinentOverview& c = d.continent_overviews.at(kContinent);
    const std::int32_t last = kFirstTile + kTilesPerSide - 1;
    EXPECT_EQ((std::array{c.x0, c.z0, c.x1, c.z1}), (std::array{kFirstTile, kFirstTile, last, last}));
    std::size_t wet = 0, dry = 0;
    for (const auto& [key, o] : d.tile_overviews) {
        const tile::ServerTile& server = d.server.at(key);
        for (std::size_t i = 0; i < overview::kTileSamplesPerSide; ++i) {
            for (std::size_t j = 0; j < overview::kTileSamplesPerSide; ++j) {
                const std::size_t at = i * overview::kTileSamplesPerSide + j;
                ASSERT_EQ(o.first[at], server.heights[4 * j + tile::kSamplesPerSide * 4 * i]) << j << " " << i;
                const bool water = o.second[at] > o.first[at];
                (water ? wet : dry) += 1;
                // Water only where the tile holds the lake's water round it.
                if (water && i < 32 && j < 32) {
                    ASSERT_TRUE(server.water.has_value());
                    EXPECT_TRUE(server.water->cells.get(static_cast<std::uint32_t>(4 * j), static_cast<std::uint32_t>(4 * i)) ||
                                server.water->cells.get(static_cast<std::uint32_t>(4 * j + 1), static_cast<std::uint32_t>(4 * i + 1)))
                        << j << " " << i;
                }
            }
        }
        // Forest cover where the trees stand, and only there.
        EXPECT_TRUE(std::ranges::any_of(o.bytes, [](std::uint8_t b) { return b >= 96; })) << key.first << key.second;
    }
    EXPECT_GT(wet, 10u);
    EXPECT_GT(dry, 9u * 1'000u);
    const std::size_t columns = 8 * kTilesPerSide + 1;
    for (std::size_t r = 0; r < columns; ++r) {
        for (std::size_t col = 0; col < columns; ++col) {
            // Sample (col, r) lies on the tile lattice of tile (col / 8, r / 8),
            // or on the far edge of the last one.
            const std::size_t tx = std::min<std::size_t>(col / 8, kTilesPerSide - 1), tz = std::min<std::size_t>(r / 8, kTilesPerSide - 1);
            const tile::ServerTile& server =
                d.server.at({kFirstTile + static_cast<std::int32_t>(tx), kFirstTile + static_cast<std::int32_t>(tz)});
            const std::size_t i = 16 * (col - 8 * tx), j = 16 * (r - 8 * tz);
            ASSERT_EQ(c.first[r * columns + col], server.heights[i + tile::kSamplesPerSide * j]) << col << " " << r;
        }
    }
}

// Every season colour of the overviews and the planet is a finite number, as
// the backdrop's upload checks.
bool finite_colours(const std::vector<Vec3>& colours) {
    return std::ranges::all_of(colours, [](const Vec3& v) { return std::ranges::all_of(v, [](float f) { return std::isfinite(f); }); });
}

// The program's front backdrop: the planet the pack holds and the whole
// continent round the pack's tiles, at the sizes of the original files, with
// both land and sea and the pack's tiles inside.
TEST(SamplePack, FrontPlanetFiles) {
    const std::vector<std::uint8_t> planet_bytes = front_planet_file();
    const std::vector<std::uint8_t> continent_bytes = front_continent_file();
    EXPECT_EQ(planet_bytes.size(), 30'776u);
    EXPECT_EQ(continent_bytes.size(), 1'649'968u);
    const std::vector<PackFile> pack = sample_pack();
    const auto in_pack = std::ranges::find_if(pack, [](const PackFile& f) { return f.path == "planet.bin"; });
    ASSERT_NE(in_pack, pack.end());
    EXPECT_TRUE(in_pack->bytes == planet_bytes);

    const auto planet = overview::Planet::decode(planet_bytes);
    ASSERT_TRUE(planet.has_value()) << planet.error().text();
    const auto continent = overview::ContinentOverview::decode(continent_bytes);
    ASSERT_TRUE(continent.has_value()) << continent.error().text();
    ASSERT_EQ(planet->places.size(), 1u);
    EXPECT_EQ(planet->places[0].continent, continent->continent);
    EXPECT_TRUE(std::ranges::count(planet->flags, 1) > 0 && std::ranges::count(planet->flags, 0) > 0);
    // The globe gives the planet's land it hides the colour of the first sea
    // cell in grid order: it must be open water in every season, blue well
    // above its red and green (not ice, whose channels are near alike).
    const auto first_sea = std::ranges::find(planet->flags, 1);
    ASSERT_NE(first_sea, planet->flags.end());
    const Vec3 sea_colour = planet->triples[static_cast<std::size_t>(first_sea - planet->flags.begin())];
    std::array<std::uint8_t, 12> rgb{};
    std::memcpy(rgb.data(), sea_colour.data(), rgb.size());
    for (std::size_t season = 0; season < 4; ++season) {
        EXPECT_GT(rgb[3 * season + 2], rgb[3 * season + 1] + 15) << season;
        EXPECT_GT(rgb[3 * season + 2], rgb[3 * season] + 30) << season;
    }
    EXPECT_TRUE(finite_colours(planet->triples));
    EXPECT_TRUE(finite_colours(continent->third));
    EXPECT_LE(continent->x0, kFirstTile);
    EXPECT_GE(continent->x1, kFirstTile + kTilesPerSide - 1);
    EXPECT_LE(continent->z0, kFirstTile);
    EXPECT_GE(continent->z1, kFirstTile + kTilesPerSide - 1);
    std::size_t sea = 0, land = 0, lake = 0;
    for (std::size_t i = 0; i < continent->first.size(); ++i) {
        if (continent->second[i] == 0.0f && continent->first[i] < 0.0f) ++sea;
        if (continent->second[i] == kWaterLevel) ++lake;
        if (continent->second[i] < continent->first[i] && continent->first[i] > 0.0f) ++land;
    }
    EXPECT_GT(sea, continent->first.size() / 5);
    EXPECT_GT(land, continent->first.size() / 5);
    EXPECT_GT(lake, 0u);
}

}  // namespace
}  // namespace qm_sample_pack
