// Client tiles ("client_<x>_<z>.bin", magic "QMCT"): everything the client
// shows of one 512 m tile beyond what the collision world needs.
//
// Fields described only by their width are carried unchanged for the tile's
// users (renderer, sound board, camera, world session); the reader fixes their
// place and width and nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qm_core/ids.hpp"
#include "qm_formats/file.hpp"
#include "qm_formats/foliage.hpp"
#include "qm_formats/plant.hpp"

namespace qm_formats::client {

inline constexpr std::size_t kChunkCount = 256;           // 16 × 16 chunks of 32 m
inline constexpr std::size_t kChunkSamples = 81;          // 9 × 9 at 4 m, edges shared with neighbours
inline constexpr std::size_t kHeightSamples = 16'641;     // 129 × 129 at 4 m, index 129 z + x
inline constexpr std::size_t kWaterCells = 16'384;        // 128 × 128 cells of 4 m
inline constexpr std::size_t kLitterCells = 65'536;       // 256 × 256 cells of 2 m, index x + 256 z
inline constexpr std::size_t kMaxRecords = 65'536;        // per list of records
inline constexpr std::uint8_t kUnusedLayer = 255;
inline constexpr std::uint32_t kNoPart = 0xffff'ffff;

// Four ground layers of the texture library (kUnusedLayer: none) and, per
// sample, one weight per layer.
struct TerrainChunk {
    std::array<std::uint8_t, 4> layers{0, kUnusedLayer, kUnusedLayer, kUnusedLayer};
    std::vector<std::array<std::uint8_t, 4>> weights =
        std::vector<std::array<std::uint8_t, 4>>(kChunkSamples, {255, 0, 0, 0});

    friend bool operator==(const TerrainChunk&, const TerrainChunk&) = default;
};

struct GroundCover {
    std::uint8_t amount = 0;  // 0: none
    std::uint8_t plant = 0;   // index into the scatter plants

    friend bool operator==(const GroundCover&, const GroundCover&) = default;
};

// A hand-placed plant.
struct Anchor {
    std::uint16_t species = 1;
    std::optional<plant::LifeStage> life_stage = 0;  // none is stored as 15
    std::uint8_t variant = 0;                        // 0..2
    Vec3 position{};                                 // tile metres
    std::uint16_t yaw = 0;                           // 1/65,536 turn about the vertical
    float scale = 1;

    friend bool operator==(const Anchor&, const Anchor&) = default;
};

// 28 bytes in the file. The normal's fourth component is the floor mark:
// above 0.5 (as a signed normalised value) where the Loom may show on this
// upward-facing floor. The first three light bytes colour the surface indoors.
struct StaticVertex {
    Vec3 position{};
    std::array<std::int8_t, 4> normal{};
    std::array<float, 2> uv{};
    std::array<std::uint8_t, 4> light{};

    friend bool operator==(const StaticVertex&, const StaticVertex&) = default;
};

// Kind 0 draws the part at every distance; otherwise bit 0 nearer than near,
// bit 1 from near to far and bit 2 beyond far, the distance measured from the
// camera to the centre. A night texture k > 0 is the k-th texture of the tile.
struct PartDetail {
    std::uint8_t kind = 0;
    std::uint8_t emission = 0;
    std::uint16_t night_texture = 0;
    Vec3 centre{};
    float near = 0;
    float far = 0;

    friend bool operator==(const PartDetail&, const PartDetail&) = default;
};

// A static building part. A part with either link nonzero is drawn as a
// moving part, displaced by its linked object's position minus the reference
// point, rather than merged into the tile's fixed geometry.
struct StaticPart {
    std::uint32_t value = 0;
    std::array<std::uint8_t, 2> bytes{};
    std::uint16_t texture = 0;  // index into the tile's textures
    std::array<std::uint64_t, 2> links{};
    Vec3 reference{};
    std::vector<StaticVertex> vertices;
    std::vector<std::uint32_t> indices;  // three per triangle
    PartDetail detail;                   // all zero when the file has no part details

    friend bool operator==(const StaticPart&, const StaticPart&) = default;
};

using Point2 = std::array<float, 2>;  // x and z

struct StoreyVolume {
    std::uint32_t id = 1;  // nonzero
    std::uint8_t value = 0;
    std::vector<Point2> footprint;  // 3 to 32 points
    float bottom = 0;
    float top = 1;

    friend bool operator==(const StoreyVolume&, const StoreyVolume&) = default;
};

// The renderer uses the kind's low two bits (0 campfire, 1 lantern) and the
// seed's low 14 bits; a mist radius above 0 draws a glow of mist.
struct LocalLight {
    Vec3 position{};
    Vec3 colour{1, 1, 1};
    float radius = 1;
    std::uint8_t kind = 0;
    std::uint8_t value = 0;
    std::uint32_t seed = 0;
    float mist_radius = 0;
    std::uint64_t extra = 0;

    friend bool operator==(const LocalLight&, const LocalLight&) = default;
};

struct SoundPlacement {
    Vec3 position{};
    float radius = 1;
    std::uint32_t value = 0;
    std::uint64_t extra = 0;

    friend bool operator==(const SoundPlacement&, const SoundPlacement&) = default;
};

// Colours are indices on palette page 0. Clarity runs from opacity 0.92 at 0
// to 0.55 at 255; the shore band is in tenths of a metre.
struct WaterLook {
    std::uint8_t deep = 0;
    std::uint8_t shallow = 0;
    std::uint8_t clarity = 0;
    std::uint8_t shore_band = 0;
    Point2 flow{};  // metres per second along x and z
    std::uint64_t extra = 0;

    friend bool operator==(const WaterLook&, const WaterLook&) = default;
};

// A box the camera must not enter; with kind 3 and a named part the camera
// ties it to that part.
struct CameraBlocker {
    Vec3 centre{};
    Vec3 half_extents{1, 1, 1};
    std::uint16_t yaw = 0;
    std::uint8_t kind = 0;
    std::uint32_t part = kNoPart;

    friend bool operator==(const CameraBlocker&, const CameraBlocker&) = default;
};

// Only zones with flag 1 count for the camera.
struct CameraZone {
    std::uint8_t flag = 1;
    std::vector<Point2> footprint;  // 3 to 32 points
    float bottom = 0;
    float top = 1;
    std::uint64_t extra = 0;

    friend bool operator==(const CameraZone&, const CameraZone&) = default;
};

struct ClientTile {
    qm_core::TileKey key;  // not examined by the reader
    std::vector<TerrainChunk> chunks = std::vector<TerrainChunk>(kChunkCount);
    std::vector<std::array<std::int8_t, 4>> normals =
        std::vector<std::array<std::int8_t, 4>>(kHeightSamples, {0, 127, 0, 0});
    std::vector<GroundCover> ground_cover = std::vector<GroundCover>(kHeightSamples);
    std::vector<std::uint16_t> scatter_plants;  // species codes, at most 255
    plant::SlotTable slots;
    std::array<plant::SiteList, plant::kClassCount> sites;
    std::vector<Anchor> anchors;
    std::vector<foliage::IndexedTexture> textures;
    std::vector<StaticPart> parts;
    std::vector<StoreyVolume> storeys;
    std::vector<LocalLight> lights;
    std::vector<SoundPlacement> sounds;
    std::vector<WaterLook> water_looks;  // at most 255
    std::vector<std::uint8_t> water_map = std::vector<std::uint8_t>(kWaterCells, 0);  // 0 none, k look k (1-based)
    std::vector<CameraBlocker> camera_blockers;
    std::vector<CameraZone> camera_zones;
    std::optional<std::vector<std::uint8_t>> litter_map;

    static Decoded<ClientTile> decode(std::span<const std::uint8_t> bytes);
    Checked validate() const;

    friend bool operator==(const ClientTile&, const ClientTile&) = default;
};

// 3 to 32 footprint points, all finite, and finite bottom below a finite top.
bool volume_is_valid(std::span<const Point2> footprint, float bottom, float top);

}  // namespace qm_formats::client
