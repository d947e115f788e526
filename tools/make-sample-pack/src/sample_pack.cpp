#include "qm_sample_pack/sample_pack.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <span>
#include <system_error>

#include "landscape.hpp"
#include "parts.hpp"
#include "qm_core/math.hpp"
#include "qm_formats/flight_routes.hpp"
#include "qm_formats/testing/client.hpp"
#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/foliage.hpp"
#include "qm_formats/testing/items.hpp"
#include "qm_formats/testing/library.hpp"
#include "qm_formats/testing/manifest.hpp"
#include "qm_formats/testing/sounds.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_formats/testing/townsfolk.hpp"
#include "qm_json/json.hpp"

namespace qm_sample_pack {
namespace {

using namespace qm_formats;
namespace land = landscape;
using testing::Bytes;

// ---- shared values ------------------------------------------------------------

// Collider ids of the centre tile; the wall's id is the same in both tiles
// that store it, as the collision world keeps one collider per id.
constexpr std::uint64_t kHouseId = 1'001;
constexpr std::uint64_t kPlinthId = 1'002;
constexpr std::uint64_t kGateId = 1'003;
constexpr std::uint64_t kWallId = 1'004;
constexpr std::uint64_t kWellId = 1'101;
constexpr std::uint64_t kPillarId = 1'102;
constexpr std::uint64_t kTowerId = 1'005;
constexpr std::uint64_t kClimbFaceId = 1'006;
// The world's wall: one collider a border tile and side, 2000 + 4 * tile
// (row by row from the south-west) + side (west, east, south, north).
constexpr std::uint64_t kRimWallId = 2'000;
// The gate's authored switch.
constexpr std::uint64_t kGateSwitch = 1;

// The two flight points and the route's path.
constexpr land::Place kFlightPointA = {250.0, 250.0};
constexpr land::Place kFlightPointB = {-300.0, -200.0};
constexpr std::uint16_t kFlightCodeA = qm_sample_pack::kFlightCodes[0];
constexpr std::uint16_t kFlightCodeB = qm_sample_pack::kFlightCodes[1];
constexpr std::uint64_t kFlightPathId = 900;

// Terrain layers of the texture library, as the client tiles name them.
constexpr std::uint8_t kGrass = 0;
constexpr std::uint8_t kDirt = 1;
constexpr std::uint8_t kRock = 2;
constexpr std::uint8_t kSand = 3;
// The lake's palette indices on the ground page: deep and shallow water.
constexpr std::uint8_t kDeepWater = 224;
constexpr std::uint8_t kShallowWater = 240;

// The life stage of a tree that was felled: its log lies where it stood.
constexpr plant::LifeStage kFelledStage = 6;

float f32(double v) { return static_cast<float>(v); }

float ground_at(land::Place p) { return f32(land::ground(p.x, p.z)); }

// Palette indices in a pattern of the texture's own: enough variation to see.
foliage::IndexedTexture patterned_texture(std::uint16_t side, std::uint8_t page, std::uint8_t base,
                                          std::uint8_t flag = 0) {
    foliage::IndexedTexture t = testing::indexed_texture(side, side, page, base);
    t.flag = flag;
    for (std::size_t y = 0; y < side; ++y) {
        for (std::size_t x = 0; x < side; ++x) {
            t.texels[y * side + x] = static_cast<std::uint8_t>(base + (x * 7 + y * 13 + (x ^ y)) % 16);
        }
    }
    return t;
}

// ---- server tiles -------------------------------------------------------------

// A regular footprint of n vertices around c, counter-clockwise.
tile::Prism regular_prism(std::uint64_t id, std::uint8_t n, land::Place c, double radius, float bottom) {
    tile::Prism p;
    p.id = id;
    p.vertex_count = n;
    p.y_min = bottom;
    // Vertices from the portable sine and cosine: the same bits everywhere.
    for (std::uint8_t i = 0; i < n; ++i) {
        const double angle = 2.0 * 3.14159265358979323846 * i / n;
        p.vertices[i] = {f32(c.x + radius * qm_core::math::cos(angle)), f32(c.z + radius * qm_core::math::sin(angle))};
    }
    return p;
}

// The sides of the world a tile borders: west (-x), east (+x), south (-z),
// north (+z).
std::array<bool, 4> border_sides(std::int32_t tx, std::int32_t tz) {
    const std::int32_t last = kFirstTile + kTilesPerSide - 1;
    return {tx == kFirstTile, tx == last, tz == kFirstTile, tz == last};
}

// The strip of the world's wall along one side of a tile, world metres:
// its lowest and highest x and z.
std::array<double, 4> wall_strip(std::int32_t tx, std::int32_t tz, std::size_t side) {
    const double x0 = land::kTileMetres * tx, z0 = land::kTileMetres * tz, t = land::kWallThickness;
    const double x1 = x0 + land::kTileMetres, z1 = z0 + land::kTileMetres;
    switch (side) {
        case 0: return {x0, x0 + t, z0, z1};
        case 1: return {x1 - t, x1, z0, z1};
        case 2: return {x0, x1, z0, z0 + t};
        default: return {x0, x1, z1 - t, z1};
    }
}

// The lowest and highest ground over a strip, sampled every 2 m.
std::pair<float, float> ground_range(const std::array<double, 4>& strip) {
    float low = ground_at({strip[0], strip[2]}), high = low;
    for (double z = strip[2]; z <= strip[3]; z += 2.0) {
        for (double x = strip[0]; x <= strip[1]; x += 2.0) {
            low = std::min(low, ground_at({x, z}));
            high = std::max(high, ground_at({x, z}));
        }
    }
    return {low, high};
}

tile::Prism strip_prism(std::uint64_t id, const std::array<double, 4>& strip, float bottom, float top) {
    tile::Prism p;
    p.id = id;
    p.vertex_count = 4;
    p.y_min = bottom;
    p.top = {0, 0, top};
    p.vertices[0] = {f32(strip[0]), f32(strip[2])};
    p.vertices[1] = {f32(strip[1]), f32(strip[2])};
    p.vertices[2] = {f32(strip[1]), f32(strip[3])};
    p.vertices[3] = {f32(strip[0]), f32(strip[3])};
    return p;
}

// The world's wall: solid from under the ridge's crest to well above the
// flight ceiling, so that nobody walks, jumps or flies off the world.
std::vector<tile::Prism> rim_prisms(std::int32_t tx, std::int32_t tz) {
    std::vector<tile::Prism> out;
    const auto sides = border_sides(tx, tz);
    for (std::size_t side = 0; side < sides.size(); ++side) {
        if (!sides[side]) continue;
        const auto strip = wall_strip(tx, tz, side);
        const auto [low, high] = ground_range(strip);
        // One wall piece a tile and side: an id names one collider however
        // many tiles hold it.
        const auto piece = static_cast<std::uint64_t>((tx - kFirstTile) + kTilesPerSide * (tz - kFirstTile));
        out.push_back(strip_prism(kRimWallId + 4 * piece + side, strip, low - 3.0f, kFlightCeiling + 20.0f));
    }
    return out;
}

// The watchtower's footprint and roof, and the climbable strip before its
// south face, whose top is the roof.
std::array<double, 4> tower_strip() {
    const double h = land::kTowerHalf;
    return {land::kTower.x - h, land::kTower.x + h, land::kTower.z - h, land::kTower.z + h};
}
std::array<double, 4> climb_strip() {
    const double h = land::kTowerHalf;
    const double face = land::kTower.z - h;
    return {land::kTower.x - 0.6 * h, land::kTower.x + 0.6 * h, face - land::kClimbDepth, face};
}
float tower_roof() { return ground_range(tower_strip()).second + f32(land::kTowerHeight); }

std::vector<tile::Prism> centre_prisms() {
    const float house_floor = ground_at(land::kHouse) - 1.0f;
    tile::Prism house = testing::box_prism(kHouseId, {f32(land::kHouse.x), f32(land::kHouse.z)}, f32(land::kHouseHalf),
                                           house_floor, house_floor + 1.0f + f32(land::kHouseHeight));
    // A plinth with a top sloping up towards +x: 5 cm a metre.
    tile::Prism plinth = regular_prism(kPlinthId, 5, land::kPlinth, 5.0, ground_at(land::kPlinth) - 1.0f);
    plinth.top = {0.05f, 0.0f, ground_at(land::kPlinth) + 1.0f - 0.05f * f32(land::kPlinth.x)};
    plinth.surface_type = 3;
    tile::Prism gate = testing::box_prism(kGateId, {f32(land::kGate.x), f32(land::kGate.z)}, f32(kGateHalf),
                                          ground_at(land::kGate) - 0.5f, ground_at(land::kGate) + 3.0f);
    gate.switch_id = kGateSwitch;
    const float tower_floor = ground_range(tower_strip()).first - 1.0f;
    tile::Prism tower = strip_prism(kTowerId, tower_strip(), tower_floor, tower_roof());
    tile::Prism climb = strip_prism(kClimbFaceId, climb_strip(), tower_floor, tower_roof());
    climb.kind = tile::ColliderKind::climb_surface;
    return {house, plinth, gate, tower, climb};
}

tile::Prism wall_prism() {
    return testing::box_prism(kWallId, {f32(land::kWall.x), f32(land::kWall.z)}, 3.0f, ground_at(land::kWall) - 2.0f,
                              ground_at(land::kWall) + 2.5f);
}

tile::ServerTile server_tile(std::int32_t tx, std::int32_t tz, const land::TileGround& ground) {
    tile::ServerTile t = testing::flat_server_tile(tx, tz);
    for (std::size_t j = 0; j < tile::kSamplesPerSide; ++j) {
        for (std::size_t i = 0; i < tile::kSamplesPerSide; ++i) {
            t.heights[i + tile::kSamplesPerSide * j] = f32(ground.height(static_cast<int>(i), static_cast<int>(j)));
        }
    }
    tile::Water water = testing::water_layer(kWaterLevel);
    bool wet = false;
    for (std::uint32_t cz = 0; cz < tile::kCellsPerSide; ++cz) {
        for (std::uint32_t cx = 0; cx < tile::kCellsPerSide; ++cx) {
            if (!ground.holds_water(cx, cz)) continue;
            testing::set_cell(water.cells, cx, cz);
            wet = true;
        }
    }
    if (wet) t.water = std::move(water);
    if (tx == 0 && tz == 0) {
        t.prisms = centre_prisms();
        t.cylinders = {testing::upright_cylinder(kWellId, {f32(land::kWell.x), f32(land::kWell.z)}, 1.2f,
                                                 ground_at(land::kWell) - 0.5f, ground_at(land::kWell) + 1.0f),
                       testing::upright_cylinder(kPillarId, {f32(land::kPillar.x), f32(land::kPillar.z)}, 0.5f,
                                                 ground_at(land::kPillar) - 0.5f, ground_at(land::kPillar) + 4.0f)};
    }
    if (tz == 0 && (tx == 0 || tx == 1)) t.prisms.push_back(wall_prism());
    for (tile::Prism& p : rim_prisms(tx, tz)) t.prisms.push_back(std::move(p));
    return t;
}

// ---- client tiles -------------------------------------------------------------

// One splat sample at a world position: grass, dirt on the paths and the
// lake's muddy bed, sand on its shore, rock where the ground is steep; the
// weights sum to 255.
std::array<std::uint8_t, 4> splat_at(double x, double z, double height, double up) {
    const double bed = std::clamp((kWaterLevel - height) / 0.5, 0.0, 1.0);
    const double dirt = std::max(std::clamp(land::path_cover(x, z) * 1.6, 0.0, 1.0), bed);
    const double lakeside = land::kLakeRadius + 14.0;
    const double near_lake = (x - land::kLakeCentre.x) * (x - land::kLakeCentre.x) +
                                     (z - land::kLakeCentre.z) * (z - land::kLakeCentre.z) <
                                 lakeside * lakeside
                             ? 1.0
                             : 0.0;
    const double sand = near_lake * std::clamp((kWaterLevel + 2.5 - height) / 2.0, 0.0, 1.0) * (1.0 - dirt);
    const double rock = std::clamp((0.97 - up) / 0.03, 0.0, 1.0) * (1.0 - dirt - sand);
    const auto d = static_cast<std::uint8_t>(std::lround(255.0 * dirt));
    const auto s = static_cast<std::uint8_t>(std::min<long>(std::lround(255.0 * sand), 255 - d));
    const auto r = static_cast<std::uint8_t>(std::min<long>(std::lround(255.0 * rock), 255 - d - s));
    return {static_cast<std::uint8_t>(255 - d - s - r), d, r, s};
}

// A closed box of 8 corners and 12 triangles, lit white, uv by face.
client::StaticPart box_part(std::uint16_t texture, Vec3 lo, Vec3 hi) {
    client::StaticPart p;
    p.texture = texture;
    for (int k = 0; k < 8; ++k) {
        const Vec3 corner = {(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]};
        const std::int8_t up = (k & 2) ? 127 : -127;
        p.vertices.push_back(
            {corner, {0, up, 0, 0}, {(k & 1) ? 1.0f : 0.0f, (k & 4) ? 1.0f : 0.0f}, {255, 255, 255, 255}});
    }
    const std::uint32_t faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                       {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    for (const auto& f : faces) p.indices.insert(p.indices.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
    return p;
}

std::vector<client::Point2> square(land::Place c, double half) {
    return testing::square_footprint(f32(c.x - half), f32(c.z - half), f32(2 * half));
}

// The house, its light, storey and camera records, and the platform's deck.
void build_centre(client::ClientTile& t) {
    t.textures = {patterned_texture(32, 2, 40), patterned_texture(16, 3, 80, 1)};
    const float floor = ground_at(land::kHouse) - 1.0f;
    const float roof = floor + 1.0f + f32(land::kHouseHeight);
    const double half = land::kHouseHalf;
    client::StaticPart house = box_part(0, {f32(land::kHouse.x - half), floor, f32(land::kHouse.z - half)},
                                        {f32(land::kHouse.x + half), roof, f32(land::kHouse.z + half)});
    // The deck rides the platform: drawn displaced by the platform's position
    // minus where it stands at its first node.
    const Vec3 deck_at = {f32(land::kPlatformFrom.x), kWaterLevel + f32(land::kDeckHeight), f32(land::kPlatformFrom.z)};
    client::StaticPart deck =
        box_part(1, {deck_at[0] - 2, deck_at[1] - 0.5f, deck_at[2] - 2}, {deck_at[0] + 2, deck_at[1], deck_at[2] + 2});
    deck.links = {kPlatformId, 0};
    deck.reference = deck_at;
    // The watchtower and its climbable face, drawn in the deck's planks.
    const auto tower = tower_strip(), climb = climb_strip();
    const float tower_floor = ground_range(tower).first - 1.0f;
    client::StaticPart tower_part =
        box_part(0, {f32(tower[0]), tower_floor, f32(tower[2])}, {f32(tower[1]), tower_roof(), f32(tower[3])});
    client::StaticPart climb_part =
        box_part(1, {f32(climb[0]), tower_floor, f32(climb[2])}, {f32(climb[1]), tower_roof(), f32(climb[3])});
    t.parts = {house, deck, tower_part, climb_part};
    t.storeys = {client::StoreyVolume{1, 0, square(land::kHouse, half), floor, roof}};
    t.lights = {client::LocalLight{{f32(land::kLantern.x), ground_at(land::kLantern) + 2.5f, f32(land::kLantern.z)},
                                   {1.0f, 0.8f, 0.5f}, 8.0f, 1, 0, 1'234, 1.5f, 0}};
    t.sounds = {client::SoundPlacement{{f32(land::kLakeCentre.x), kWaterLevel, f32(land::kLakeCentre.z)}, 60.0f, 0, 0}};
    t.camera_blockers = {client::CameraBlocker{{f32(land::kHouse.x), (floor + roof) / 2, f32(land::kHouse.z)},
                                               {f32(half), (roof - floor) / 2, f32(half)}, 0, 3, 0}};
    t.camera_zones = {client::CameraZone{1, square(land::kHouse, half - 0.5), floor, roof, 0}};
    const Vec3 anchor_at = {f32(land::kAnchorTree.x), ground_at(land::kAnchorTree), f32(land::kAnchorTree.z)};
    t.anchors = {client::Anchor{kTreeSpecies, 4, 1, anchor_at, 9'000, 1.25f}};
}

// The world's wall as the border tiles draw it: stone blocks of 32 m along
// the ridge's crest, each from under the ground to a little above it (the
// collider goes on up unseen).
void build_rim(client::ClientTile& t, std::int32_t tx, std::int32_t tz) {
    const auto sides = border_sides(tx, tz);
    if (std::ranges::none_of(sides, [](bool b) { return b; })) return;
    const std::uint16_t texture = static_cast<std::uint16_t>(t.textures.size());
    t.textures.push_back(patterned_texture(32, 2, 40));
    const double ox = land::kTileMetres * tx, oz = land::kTileMetres * tz;
    constexpr double kBlock = 32.0;
    for (std::size_t side = 0; side < sides.size(); ++side) {
        if (!sides[side]) continue;
        const auto strip = wall_strip(tx, tz, side);
        const bool along_x = side >= 2;
        for (double a = 0; a < land::kTileMetres; a += kBlock) {
            std::array<double, 4> block = strip;
            if (along_x) {
                block[0] = strip[0] + a;
                block[1] = strip[0] + a + kBlock;
            } else {
                block[2] = strip[2] + a;
                block[3] = strip[2] + a + kBlock;
            }
            const auto [low, high] = ground_range(block);
            t.parts.push_back(box_part(texture, {f32(block[0] - ox), low - 2.0f, f32(block[2] - oz)},
                                       {f32(block[1] - ox), high + 3.0f, f32(block[3] - oz)}));
        }
    }
}

client::ClientTile client_tile(std::int32_t tx, std::int32_t tz, const land::TileGround& ground) {
    client::ClientTile t;
    t.key = {tx, tz};
    for (std::size_t j = 0; j < tile::kSamplesPerSide; ++j) {
        for (std::size_t i = 0; i < tile::kSamplesPerSide; ++i) {
            const auto n = ground.normal(static_cast<int>(i), static_cast<int>(j));
            t.normals[i + tile::kSamplesPerSide * j] = {static_cast<std::int8_t>(std::lround(127.0 * n[0])),
                                                        static_cast<std::int8_t>(std::lround(127.0 * n[1])),
                                                        static_cast<std::int8_t>(std::lround(127.0 * n[2])), 0};
        }
    }
    // Chunk samples lie on the height lattice: sample (sx, sz) of chunk
    // (column, row) is lattice sample (8 column + sx, 8 row + sz).
    for (std::size_t c = 0; c < client::kChunkCount; ++c) {
        client::TerrainChunk& chunk = t.chunks[c];
        chunk.layers = {kGrass, kDirt, kRock, kSand};
        for (std::size_t s = 0; s < client::kChunkSamples; ++s) {
            const int i = static_cast<int>(8 * (c % 16) + s % 9), j = static_cast<int>(8 * (c / 16) + s / 9);
            chunk.weights[s] = splat_at(land::kTileMetres * tx + land::kCellMetres * i,
                                        land::kTileMetres * tz + land::kCellMetres * j, ground.height(i, j),
                                        ground.normal(i, j)[1]);
        }
    }
    t.slots.slots[kTreeClass][0] = kTreeSpecies;
    t.sites[kTreeClass] = plant::SiteList::from_sites(land::tree_sites(tx, tz));
    if (auto herbs = land::herb_sites(tx, tz); !herbs.empty()) {
        t.slots.slots[kHerbClass][0] = kHerbSpecies;
        t.sites[kHerbClass] = plant::SiteList::from_sites(std::move(herbs));
    }
    bool wet = false;
    for (std::uint32_t cz = 0; cz < tile::kCellsPerSide; ++cz) {
        for (std::uint32_t cx = 0; cx < tile::kCellsPerSide; ++cx) {
            if (!ground.holds_water(cx, cz)) continue;
            t.water_map[cx + tile::kCellsPerSide * cz] = 1;
            wet = true;
        }
    }
    if (wet) t.water_looks = {client::WaterLook{kDeepWater, kShallowWater, 128, 5, {0.1f, 0.0f}, 0}};
    if (tx == 0 && tz == 0) build_centre(t);
    build_rim(t, tx, tz);
    return t;
}

// ---- foliage, library, continent ----------------------------------------------

// A trunk triangle of wood and, unless bare, one leaf clump above it.
foliage::Lod tree_lod(float height, float crown, bool bare) {
    foliage::Lod lod;
    const auto vertex = [](float x, float y, std::uint16_t clump) {
        return foliage::FoliageVertex{{x, y, 0}, {0, 0, 127, 0}, {x, y}, 0, 40, 7, 0, clump};
    };
    lod.vertices = {vertex(-0.2f, 0, foliage::kWoodClump), vertex(0.2f, 0, foliage::kWoodClump),
                    vertex(0, height, foliage::kWoodClump)};
    lod.indices = {0, 1, 2};
    lod.wood_count = 3;
    if (!bare) {
        lod.vertices.insert(lod.vertices.end(), {vertex(-crown, height * 0.5f, 0), vertex(crown, height * 0.5f, 0),
                                                 vertex(0, height * 1.2f, 0)});
        lod.indices.insert(lod.indices.end(), {3, 4, 5});
        lod.clump_ends = {6};
    }
    return lod;
}

// A felled trunk lying on the ground: one quad of wood, knee-high, along
// the plant's x axis.
foliage::Lod log_lod(float length, float thickness) {
    foliage::Lod lod;
    const auto vertex = [](float x, float y) {
        return foliage::FoliageVertex{{x, y, 0}, {0, 0, 127, 0}, {x, y}, 0, 40, 7, 0, foliage::kWoodClump};
    };
    lod.vertices = {vertex(-length / 2, 0), vertex(length / 2, 0), vertex(length / 2, thickness),
                    vertex(-length / 2, thickness)};
    lod.indices = {0, 1, 2, 0, 2, 3};
    lod.wood_count = 6;
    return lod;
}

foliage::FoliageSpecies tree_species() {
    foliage::FoliageSpecies s = testing::minimal_species(kTreeSpecies, kTreeClass);
    s.palette_rows = {0, 1, 2, 3};
    // The renderer's leaf amounts, one byte per season from spring. The tree
    // is an evergreen with one leaf clump, drawn whenever the amount is at
    // least half: full in summer, shedding through autumn into winter, but
    // never bare (a winter amount below half left trunks alone on the hills
    // from late September to late February).
    s.value = 220u | 255u << 8 | 190u << 16 | 160u << 24;
    s.textures = {patterned_texture(32, 1, 16)};
    // Leaves on the ground under the crowns, most in autumn: two small
    // leaf shapes in the crown's colours (palette page 1, 16 to 31).
    s.litter_amounts = {40, 24, 110, 70};
    s.litter_meshes = {foliage::LitterMesh{{{-0.06f, 0, -0.04f}, {0.07f, 0, -0.02f}, {0.0f, 0, 0.08f}}, {18, 22, 26}, {0, 1, 2}},
                       foliage::LitterMesh{{{-0.05f, 0, 0}, {0, 0, -0.07f}, {0.05f, 0, 0}, {0, 0, 0.07f}},
                                           {28, 24, 20, 24},
                                           {0, 1, 2, 0, 2, 3}}};
    for (plant::LifeStage stage = 0; stage < plant::kLifeStageCount; ++stage) {
        if (s.stages[stage].empty()) continue;
        const float height = 1.0f + 2.5f * static_cast<float>(stage);
        if (stage == kFelledStage) {
            // The felled tree: its trunk on the ground, no crown.
            s.stages[stage] = {{log_lod(6.0f, 0.5f)}};
            s.stage_canopies[stage] = 0.0f;
            continue;
        }
        s.stages[stage] = {{tree_lod(height, 0.4f * height, stage == plant::kSnag)}};
        s.stage_canopies[stage] = stage == plant::kSnag ? 0.0f : 0.3f * height;
    }
    return s;
}

// A knee-high herb: a short stalk and a leafy tuft, smaller at each younger
// stage, in the grass-tuft colours.
foliage::FoliageSpecies herb_species() {
    foliage::FoliageSpecies s = testing::minimal_species(kHerbSpecies, kHerbClass);
    s.palette_rows = {0, 1, 2, 3};
    s.value = 255u | 255u << 8 | 255u << 16 | 255u << 24;
    s.textures = {patterned_texture(16, 1, 4)};
    for (plant::LifeStage stage = 0; stage < plant::kLifeStageCount; ++stage) {
        if (s.stages[stage].empty()) continue;
        const float height = 0.15f + 0.15f * static_cast<float>(stage);
        s.stages[stage] = {{tree_lod(height, 0.6f * height + 0.1f, false)}};
        s.stage_canopies[stage] = 0.5f * height;
    }
    return s;
}

// The colour of a palette index in a season, by what the pack paints with
// it: ground layers (grass, dirt, rock, sand) and water on page 0, grass tufts and
// leaves on page 1, walls on page 2 and roofs on page 3; every other index
// a plain grey. The low four bits of an index vary the shade a little.
library::Colour natural_colour(std::size_t page, std::uint8_t index, std::size_t season) {
    using C = std::array<double, 3>;
    const auto pick = [season](C spring, C summer, C autumn, C winter) {
        const C seasons[4] = {spring, summer, autumn, winter};
        return seasons[season % 4];
    };
    C c{128, 128, 128};
    if (page == 0 && index < 32) {
        c = pick({86, 140, 52}, {72, 122, 44}, {134, 120, 58}, {176, 178, 170});
    } else if (page == 0 && index < 64) {
        c = {122, 94, 64};
    } else if (page == 0 && index < 96) {
        c = {130, 128, 122};
    } else if (page == 0 && index < 128) {
        c = {198, 180, 132};
    } else if (page == 0 && index >= kDeepWater && index < kDeepWater + 16) {
        c = {24, 84, 140};
    } else if (page == 0 && index >= kShallowWater && index < kShallowWater + 16) {
        c = {70, 140, 160};
    } else if (page == 1 && index < 16) {
        c = pick({96, 150, 58}, {80, 132, 48}, {150, 136, 70}, {168, 166, 150});
    } else if (page == 1 && index < 32) {
        // The tree's crown: turning in autumn, a dark evergreen in winter.
        c = pick({64, 128, 48}, {46, 102, 38}, {176, 104, 40}, {50, 82, 56});
    } else if (page == 2 && index >= 40 && index < 56) {
        c = {178, 160, 134};
    } else if (page == 2 && index >= 120 && index < 136) {
        c = {222, 198, 120};
    } else if (page == 3 && index >= 80 && index < 96) {
        c = {152, 62, 44};
    }
    const double shade = 0.88 + 0.016 * (index % 16);
    return {static_cast<std::uint8_t>(std::min(255.0, c[0] * shade)), static_cast<std::uint8_t>(std::min(255.0, c[1] * shade)),
            static_cast<std::uint8_t>(std::min(255.0, c[2] * shade))};
}

library::Library texture_library() {
    library::Library lib = testing::minimal_library();
    for (std::size_t p = 0; p < lib.palette.size(); ++p) {
        for (std::size_t season = 0; season < lib.palette[p].seasons.size(); ++season) {
            auto& colours = lib.palette[p].seasons[season];
            for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = natural_colour(p, static_cast<std::uint8_t>(i), season);
        }
    }
    lib.terrain_layers = {{1, patterned_texture(64, 0, 0)}, {2, patterned_texture(64, 0, 32)},
                          {3, patterned_texture(64, 0, 64, 1)}, {4, patterned_texture(64, 0, 96)}};
    library::Tuft tuft;
    for (int k = 0; k < 6; ++k) {
        tuft.points.push_back({0.1f * static_cast<float>(k), 0.3f, -0.05f * static_cast<float>(k)});
        tuft.first.push_back(static_cast<std::uint8_t>(k));
        tuft.second.push_back(static_cast<std::uint8_t>(200 + k));
    }
    lib.tufts = {tuft};
    lib.textures = {patterned_texture(16, 2, 120)};
    return lib;
}

continent::Continent the_continent() {
    continent::Continent c = testing::empty_continent(kFlightCeiling);
    c.flight.no_fly_areas = {testing::square_no_fly_area(1, {-300.0f, -300.0f}, 40.0f),
                             testing::square_no_fly_area(2, {f32(land::kShrine.x), f32(land::kShrine.z)},
                                                         f32(kShrineGroundsHalf))};
    // A strip along the inside of every side of the world: a flyer is held
    // off the wall at any height.
    const double low = land::kWorldLow, high = land::kWorldHigh, w = land::kNoFlyWidth;
    const std::array<std::array<double, 4>, 4> strips = {
        {{low, low + w, low, high}, {high - w, high, low, high}, {low, high, low, low + w}, {low, high, high - w, high}}};
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const tile::Prism box = strip_prism(3 + i, strips[i], 0, 1);
        c.flight.no_fly_areas.push_back({3 + i, box.vertex_count, box.vertices});
    }
    const float deck = kWaterLevel + f32(land::kDeckHeight);
    c.platforms = {testing::shuttle_platform(kPlatformId,
                                             {f32(land::kPlatformFrom.x), deck, f32(land::kPlatformFrom.z)},
                                             {f32(land::kPlatformTo.x), deck, f32(land::kPlatformTo.z)}, 60, 400)};
    c.trees.species = {testing::tree_species(kTreeSpecies)};
    return c;
}

// ---- tables, sounds, townsfolk ------------------------------------------------

continent::MountTable mounts() {
    continent::MountTable t;
    t.mounts = {{1, testing::valid_mount(false)}, {2, testing::valid_mount(true)}};
    // The horse a character rides about the world: a body a little wider and
    // taller than a person's, and a gallop near twice a person's run, so
    // that riding is plain to see.
    t.mounts[1].parameters = {0.6f, 2.2f, 0.5f, 0.3f, 0.3f, 0.7f, 20.0f, 7.0f, 1.6f, 9.0f,
                              4.0f, 3.0f, 2.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Parameters 15 to 17 place the rider's seat from the mount body's
    // "saddle" bone: the riders of these bodies sit on the bone itself.
    for (auto& [code, mount] : t.mounts) std::fill(mount.parameters.begin() + 15, mount.parameters.begin() + 18, 0.0f);
    return t;
}

items::ItemTable item_table() {
    items::ItemTable t;
    items::ItemDef bread = testing::plain_item(1);
    items::ItemDef rope = testing::plain_item(2);
    rope.item_class = 1;
    items::ItemDef lantern_oil = testing::plain_item(3);
    lantern_oil.item_class = 2;
    lantern_oil.value_a = 25;
    const items::ItemDef herb = testing::plain_item(kHerbItem);
    // Worn items name the gear they show as; a ring (slot 9) shows nothing.
    const auto worn = [](std::uint16_t code, std::int16_t slot, std::uint32_t gear) {
        items::ItemDef d = testing::equipped_item(code, slot);
        d.value_d = gear;
        return d;
    };
    t.items = {bread,
               rope,
               lantern_oil,
               herb,
               worn(10, kTrousersSlot, kTrousersGear),
               worn(11, kSwordSlot, kSwordGear),
               worn(12, 9, 0),
               worn(13, kHatSlot, kHatGear),
               worn(14, kTunicSlot, kTunicGear)};
    return t;
}

// Every item's name, by item code.
std::map<std::uint32_t, std::string> item_names() {
    return {{1, "Bread"},         {2, "Rope"},       {3, "Lantern Oil"},  {kHerbItem, "Meadow Herb"}, {10, "Indigo Trousers"},
            {11, "Short Sword"},  {12, "Reed Ring"}, {13, "Felt Hat"},    {14, "Linen Tunic"}};
}

items::ServicePoints service_points() {
    const auto point = [](std::uint8_t kind, std::uint16_t code, land::Place p) {
        return items::ServicePoint{kind, code, {f32(p.x), ground_at(p), f32(p.z)}, 3.0f};
    };
    items::ServicePoints s;
    // A second bank beside the auctioneer makes a place where two services
    // are in reach at once; it comes last so the others keep their places.
    s.points = {point(0, 0, {212.0, 190.0}),       point(1, kFlightCodeA, kFlightPointA), point(2, 0, {188.0, 212.0}),
                point(3, 0, {214.0, 212.0}),       point(4, 1, {262.0, 316.0}),           point(1, kFlightCodeB, kFlightPointB),
                point(0, 0, {kBankByTheAuctioneer[0], kBankByTheAuctioneer[1]})};
    return s;
}

// The heading from a to b, 65,536 per turn (0 along +z, a quarter turn along +x).
std::uint16_t heading_from(land::Place a, land::Place b) {
    double turns = qm_core::math::atan2(b.x - a.x, b.z - a.z) / (2.0 * 3.14159265358979323846);
    if (turns < 0) turns += 1.0;
    return static_cast<std::uint16_t>(std::lround(turns * 65'536.0) & 0xffff);
}

// One route between the two flight points: up from the first, across at a
// steady 12 m/s, and down to the second, without a pause.
continent::FlightRoute flight_route() {
    constexpr double kCruise = 60.0;
    constexpr double kTicksPerMetre = 20.0 / 12.0;
    const land::Place a = kFlightPointA, b = kFlightPointB;
    const std::uint16_t heading = heading_from(a, b);
    const float top_a = ground_at(a) + f32(kCruise), top_b = ground_at(b) + f32(kCruise);
    const double across = qm_core::math::sqrt((b.x - a.x) * (b.x - a.x) + (b.z - a.z) * (b.z - a.z));
    const auto ticks = [&](double metres) { return static_cast<std::uint32_t>(std::lround(metres * kTicksPerMetre)); };
    continent::FlightRoute route;
    route.points = {qm_sample_pack::kFlightPoints[0], qm_sample_pack::kFlightPoints[1]};
    route.path.id = kFlightPathId;
    route.path.path = {{{f32(a.x), ground_at(a) + 2.0f, f32(a.z)}, heading, 0, ticks(kCruise)},
                       {{f32(a.x), top_a, f32(a.z)}, heading, 0, ticks(across)},
                       {{f32(b.x), top_b, f32(b.z)}, heading, 0, ticks(kCruise)},
                       {{f32(b.x), ground_at(b) + 2.0f, f32(b.z)}, heading, 0, 0}};
    return route;
}

// ---- small JSON files ---------------------------------------------------------

std::string festivals_json() {
    const struct {
        const char* name;
        std::array<std::uint8_t, 2> first, last;
        const char* place;
    } festivals[] = {{"Lake Fair", {6, 20}, {6, 23}, "Lakeside"},
                     {"Lantern Night", {10, 31}, {10, 31}, "Millhouse"},
                     {"Year's Turn", {12, 30}, {1, 2}, nullptr}};
    std::string out;
    qm_json::Writer w(out);
    w.begin_array();
    for (const auto& f : festivals) {
        w.begin_object();
        w.key("name");
        w.string(f.name);
        for (const auto& [key, day] : {std::pair{"first", f.first}, std::pair{"last", f.last}}) {
            w.key(key);
            w.begin_array();
            for (std::uint8_t v : day) w.unsigned_integer(v);
            w.end_array();
        }
        w.key("place");
        if (f.place != nullptr) {
            w.string(f.place);
        } else {
            w.null();
        }
        w.end_object();
    }
    w.end_array();
    return out;
}

std::string places_json() {
    const struct {
        const char* name;
        land::Place at;
        const char* kind;
        const char* key;
    } places[] = {{"Lakeside", land::kLakeCentre, "town", "lakeside"},
                  {"Millhouse", land::kHouse, "town", "millhouse"},
                  {"Westwood", {-300.0, -200.0}, "town", nullptr},
                  {"Reedmere", {256.0, 256.0}, "region", "reedmere"}};
    std::string out;
    qm_json::Writer w(out);
    w.begin_array();
    for (const auto& p : places) {
        w.begin_object();
        w.key("name");
        w.string(p.name);
        w.key("position");
        w.begin_array();
        w.f32(f32(p.at.x));
        w.f32(f32(p.at.z));
        w.end_array();
        w.key("kind");
        w.string(p.kind);
        if (p.key != nullptr) {
            w.key("key");
            w.string(p.key);
        }
        w.end_object();
    }
    w.end_array();
    return out;
}

std::map<std::uint16_t, std::string> creature_names() { return {{kBoarCreature, "Boar"}, {kCrowCreature, "Crow"}}; }

// A short sound from a small integer synthesiser: a triangle wave of the
// given period under a falling envelope, with a touch of noise. The sample
// world's sounds play at their recorded pitch, so that what reaches the
// speakers can be matched sample for sample with what the pack holds.
sounds::PackedSound synthesised(std::string name, std::uint8_t bus, std::uint32_t period, std::size_t samples) {
    sounds::PackedSound s = testing::short_sound(std::move(name), samples);
    s.bus = bus;
    s.spread = 0;
    std::uint32_t noise = 12'345;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::int64_t phase = static_cast<std::int64_t>(i % period);
        const std::int64_t triangle = 4 * std::min(phase, static_cast<std::int64_t>(period) - phase) - period;
        noise = noise * 1'103'515'245u + 12'345u;
        const std::int64_t envelope = static_cast<std::int64_t>(samples - i);
        const std::int64_t value = (triangle * 20'000 / period) * envelope / static_cast<std::int64_t>(samples) +
                                   static_cast<std::int64_t>(noise >> 24) - 128;
        s.samples[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(value, -32'768, 32'767));
    }
    return s;
}

// The sounds of the world and the cues the game plays them by. A cue's name
// is looked up whole and then without its last dotted part, so "land.blade"
// also serves "land.blade.flesh"; the interface's cues are named too, as a
// pack's table replaces the game's own whole.
sounds::SoundPack sound_pack() {
    sounds::SoundPack pack;
    pack.sounds = {synthesised("step.grass", 0, 90, 2'205),   synthesised("water.lap", 1, 400, 8'820),
                   synthesised("gate.creak", 2, 150, 4'410),  synthesised("swing.blade", 0, 30, 3'300),
                   synthesised("swing.bite", 1, 55, 2'600),   synthesised("land.blade", 0, 70, 2'900),
                   synthesised("land.heavy", 0, 140, 4'400),  synthesised("land.bite", 1, 110, 3'100),
                   synthesised("voice.hurt", 1, 260, 5'500),  synthesised("cast.start", 0, 45, 6'600),
                   synthesised("cast.release", 0, 24, 5'500), synthesised("land", 0, 160, 2'600),
                   synthesised("refuse", 3, 260, 2'600),      synthesised("notice", 3, 50, 6'600),
                   synthesised("countdown", 3, 75, 8'800),    synthesised("step.stone", 0, 60, 1'800)};
    pack.events = {{"footstep.grass", {0}},
                   {"footstep.stone", {15}},
                   {"ambience.lake", {1, 1}},
                   {"gate.open", {2}},
                   {"door_push", {2}},
                   {"swing.blade", {3}},
                   {"swing.bite", {4}},
                   {"land.blade", {5}},
                   {"land.heavy", {6}},
                   {"land.bite", {7}},
                   {"land", {11}},
                   {"voice.hurt", {8}},
                   {"cast.start", {9}},
                   {"cast.release", {10}},
                   {"refuse", {12}},
                   {"notice_warning_appear", {13}},
                   {"countdown_pill_appear", {13}},
                   {"countdown_one_minute", {14}},
                   {"countdown_zero", {14}},
                   {"countdown_cancelled", {13}}};
    return pack;
}

townsfolk::TownsfolkTable townsfolk_table() {
    townsfolk::TownsfolkTable t;
    townsfolk::TownsfolkDef ferryman = testing::resident("ferryman");
    ferryman.people = "reedfolk";
    ferryman.order = "ferrymen";
    ferryman.body = {"broad", 0};
    // The residents speak the client's own stored lines.
    ferryman.name_key = "townsfolk_veth_name";
    ferryman.fallback_keys = {"townsfolk_veth_fallback_1", "townsfolk_veth_fallback_2", "townsfolk_veth_fallback_3",
                              "townsfolk_veth_fallback_4", "townsfolk_veth_fallback_5"};
    ferryman.quick_picks = {"townsfolk_veth_quick_1", "townsfolk_veth_quick_2", "townsfolk_veth_quick_3"};
    ferryman.schedule = {{townsfolk::Activity::kStand, 0, "landing", 0, {"bark.ferry"}, {}},
                         {townsfolk::Activity::kWalk, 14'400, "lake_shore", 1, {}, {"wave"}},
                         {townsfolk::Activity::kRest, 36'000, "house", 2, {}, {}}};
    townsfolk::TownsfolkDef miller = testing::resident("miller");
    miller.body = {"reed", 0};
    miller.name_key = "townsfolk_miri_name";
    miller.fallback_keys = {"townsfolk_miri_fallback_1", "townsfolk_miri_fallback_2", "townsfolk_miri_fallback_3",
                            "townsfolk_miri_fallback_4", "townsfolk_miri_fallback_5"};
    miller.quick_picks = {"townsfolk_miri_quick_1", "townsfolk_miri_quick_2", "townsfolk_miri_quick_3",
                          "townsfolk_miri_quick_4"};
    miller.schedule = {{townsfolk::Activity::kStand, 3'600, "well", 0, {"bark.well"}, {"nod"}}, {townsfolk::Activity::kSit, 30'000, "house", 2, {}, {}}};
    // The weaver sits at her work by the house; the woodcutter goes to and
    // fro at the forest's edge.
    townsfolk::TownsfolkDef weaver = testing::resident("weaver");
    weaver.body = {"reed", 0};
    weaver.name_key = "townsfolk_sira_name";
    weaver.fallback_keys = {"townsfolk_sira_fallback_1", "townsfolk_sira_fallback_2", "townsfolk_sira_fallback_3",
                            "townsfolk_sira_fallback_4", "townsfolk_sira_fallback_5"};
    weaver.quick_picks = {"townsfolk_sira_quick_1", "townsfolk_sira_quick_2", "townsfolk_sira_quick_3",
                          "townsfolk_sira_quick_4"};
    weaver.schedule = {{townsfolk::Activity::kSit, 0, "house", 2, {}, {}}};
    townsfolk::TownsfolkDef woodcutter = testing::resident("woodcutter");
    woodcutter.body = {"broad", 0};
    woodcutter.name_key = "townsfolk_corven_name";
    woodcutter.fallback_keys = {"townsfolk_corven_fallback_1", "townsfolk_corven_fallback_2",
                                "townsfolk_corven_fallback_3", "townsfolk_corven_fallback_4",
                                "townsfolk_corven_fallback_5"};
    woodcutter.quick_picks = {"townsfolk_corven_quick_1", "townsfolk_corven_quick_2", "townsfolk_corven_quick_3",
                              "townsfolk_corven_quick_4"};
    woodcutter.schedule = {{townsfolk::Activity::kWalk, 0, "forest_edge", 0, {}, {}}};
    // By key: the world numbers its residents in this order.
    t.residents = {ferryman, miller, weaver, woodcutter};
    return t;
}

// ---- the pack -----------------------------------------------------------------

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The release's stamp: the digest of every listed path and digest, so that a
// change of any file names a new release.
qm_core::ContentStamp stamp_of(const std::vector<manifest::PackChunk>& chunks) {
    Bytes all;
    for (const manifest::PackChunk& c : chunks) {
        all.insert(all.end(), c.path.begin(), c.path.end());
        all.push_back(0);
        all.insert(all.end(), c.sha256.begin(), c.sha256.end());
    }
    return qm_core::ContentStamp{manifest::sha256(all)};
}

std::string error_text(const std::filesystem::path& path, const std::error_code& error) {
    return "cannot write " + path.string() + ": " + error.message();
}

// A file being written, closed on every way out.
class OutputFile {
public:
    explicit OutputFile(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~OutputFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_open() const { return file_ != nullptr; }

    // Writes the bytes and closes the file; the first error, if any.
    std::error_code write_and_close(std::span<const std::uint8_t> bytes) {
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
        const std::error_code write_error(written ? 0 : errno, std::generic_category());
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (write_error) return write_error;
        if (closed != 0) return {errno, std::generic_category()};
        return {};
    }

private:
    std::FILE* file_;
};

}  // namespace

std::vector<PackFile> sample_pack() {
    std::vector<PackFile> files;
    const std::int32_t last = kFirstTile + kTilesPerSide - 1;
    for (std::int32_t tz = kFirstTile; tz <= last; ++tz) {
        for (std::int32_t tx = kFirstTile; tx <= last; ++tx) {
            const land::TileGround ground(tx, tz);
            files.push_back(
                {testing::server_tile_path(tx, tz), testing::server_tile_bytes(server_tile(tx, tz, ground))});
            files.push_back(
                {testing::client_tile_path(tx, tz), testing::client_tile_bytes(client_tile(tx, tz, ground))});
        }
    }
    files.push_back({"envelope.bin", testing::envelope_bytes({kFirstTile, kFirstTile, kTilesPerSide, kTilesPerSide})});
    files.push_back({"foliage_" + std::to_string(kTreeSpecies) + ".bin", testing::foliage_bytes(tree_species())});
    files.push_back({"foliage_" + std::to_string(kHerbSpecies) + ".bin", testing::foliage_bytes(herb_species())});
    files.push_back({"library.bin", testing::library_bytes(texture_library())});
    files.push_back({"continent.bin", testing::continent_bytes(the_continent())});
    files.push_back({"mounts.bin", testing::mount_table_bytes(mounts())});
    files.push_back({"items.bin", testing::item_table_bytes(item_table())});
    files.push_back({"services.bin", testing::service_points_bytes(service_points())});
    files.push_back({"sounds.bin", testing::sound_pack_bytes(sound_pack())});
    files.push_back({"townsfolk.json", text_bytes(testing::townsfolk_json(townsfolk_table()))});
    files.push_back({"item-names.json", text_bytes(qm_json::to_json(item_names()))});
    files.push_back({"flight-routes.json", text_bytes(qm_json::to_json(std::vector{flight_route()}))});
    files.push_back({"festivals.json", text_bytes(festivals_json())});
    files.push_back({"places.json", text_bytes(places_json())});
    files.push_back({"creature-names.json", text_bytes(qm_json::to_json(creature_names()))});
    for (std::vector<PackFile> part : {figure_files(), overview_files()}) {
        for (PackFile& f : part) files.push_back(std::move(f));
    }
    std::ranges::sort(files, [](const PackFile& a, const PackFile& b) { return a.path < b.path; });

    manifest::Manifest m;
    for (const PackFile& f : files) m.chunks.push_back(testing::pack_chunk(f.path, f.bytes));
    m.stamp = stamp_of(m.chunks);
    files.push_back({"manifest.bin", testing::manifest_bytes(m)});
    return files;
}

std::expected<void, std::string> write_sample_pack(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(error_text(folder, error));
    for (const PackFile& file : sample_pack()) {
        const std::filesystem::path target = folder / file.path;
        std::filesystem::path part = target;
        part += ".part";
        OutputFile out(part);
        if (!out.is_open()) return std::unexpected(error_text(part, std::error_code(errno, std::generic_category())));
        if (const std::error_code failed = out.write_and_close(file.bytes)) {
            std::filesystem::remove(part, error);
            return std::unexpected(error_text(part, failed));
        }
        std::filesystem::rename(part, target, error);
        if (error) return std::unexpected(error_text(target, error));
    }
    return {};
}

}  // namespace qm_sample_pack
