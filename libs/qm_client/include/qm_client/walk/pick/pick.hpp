// What the pointer (or the view centre) lies over in the world, and what lies
// within reach of the own character: doors and switches, service points,
// townsfolk, other characters and creatures, the own body, harvestable
// plants and trees, and open ground.
//
// Everything here is a pure function over a `Scene`, a read-only view of the
// app's state at one moment; nothing is kept between calls and nothing is
// sent. Acting on a pick is the app's (the use key, a click on a target).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <variant>
#include <vector>

#include "qm_client/walk/session/predict.hpp"
#include "qm_core/ids.hpp"
#include "qm_formats/items.hpp"
#include "qm_formats/plant.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_client::walk::pick {

using DVec3 = std::array<double, 3>;
using FVec3 = std::array<float, 3>;
using Instant = std::chrono::steady_clock::time_point;

// ---------------------------------------------------------------- targets

// A tree: a landmark (no site) or a tree site by its key (bit 63 set).
struct TreeTarget {
    std::optional<std::uint64_t> site;

    friend auto operator<=>(const TreeTarget&, const TreeTarget&) = default;
};

struct DoorTarget {
    std::uint64_t id = 0;
    friend bool operator==(const DoorTarget&, const DoorTarget&) = default;
};
struct HerbTarget {
    std::uint64_t key = 0;
    friend bool operator==(const HerbTarget&, const HerbTarget&) = default;
};
struct TreeHit {
    TreeTarget tree;
    friend bool operator==(const TreeHit&, const TreeHit&) = default;
};
struct TownsfolkTarget {
    std::uint64_t entity = 0;
    std::uint16_t reference = 0;
    friend bool operator==(const TownsfolkTarget&, const TownsfolkTarget&) = default;
};
// Other players, creatures that cannot be fought, and the own body (id 0).
struct CharacterTarget {
    std::uint64_t entity = 0;
    friend bool operator==(const CharacterTarget&, const CharacterTarget&) = default;
};
struct CreatureTarget {
    std::uint64_t entity = 0;
    friend bool operator==(const CreatureTarget&, const CreatureTarget&) = default;
};
struct ServiceTarget {
    std::uint64_t index = 0;  // into the pack's service points
    friend bool operator==(const ServiceTarget&, const ServiceTarget&) = default;
};

using Target = std::variant<DoorTarget, HerbTarget, TreeHit, TownsfolkTarget, CharacterTarget, CreatureTarget,
                            ServiceTarget>;

// The kind number other parts of the app use for a target: 0 landmark tree,
// 1 tree site, 2 door, 3 herb, 5 townsfolk, 6 character, 7 creature,
// 8 service.
std::uint8_t kind_number(const Target& target);

inline constexpr std::uint8_t kServiceBank = 0;
inline constexpr std::uint8_t kServiceFlight = 1;
inline constexpr std::uint8_t kServiceMailbox = 2;
inline constexpr std::uint8_t kServiceAuctioneer = 3;
inline constexpr std::uint8_t kServiceShrine = 4;

// What a click on the pick would act on, with what acting needs to know.
struct UseTarget {
    Target target;
    DVec3 position{};             // doors and trees
    std::uint8_t open = 0;        // doors
    std::uint8_t selected = 0;    // doors
    std::array<std::uint8_t, 6> door_bytes{};
    bool near = false;            // herbs, trees, townsfolk
    std::uint8_t service_kind = 0;
    bool in_reach = false;        // services

    friend bool operator==(const UseTarget&, const UseTarget&) = default;
};

struct Hover {
    bool is_character = false;  // townsfolk, characters and creatures
    std::uint64_t id = 0;       // entity id, door id, plant key, tree key or service index

    friend bool operator==(const Hover&, const Hover&) = default;
};

struct Pick {
    Hover hover;
    std::optional<UseTarget> use;
    bool at_service = false;  // the player point lies within reach of a service point

    friend bool operator==(const Pick&, const Pick&) = default;
};

// ---------------------------------------------------------------- scene

// A usable door or switch as the world listed it.
struct Door {
    std::uint64_t id = 0;  // the switch id of its colliders
    DVec3 position{};
    std::uint8_t open = 0;
    std::uint8_t selected = 0;  // the door the use key acts on
    std::array<std::uint8_t, 6> bytes{};
};

// A remote entity as picking reads it; the scene lists them in id order.
struct Entity {
    std::uint64_t id = 0;
    std::optional<DVec3> interpolated;
    std::optional<DVec3> newest;  // the newest received state's position, metres
    // The newest received state's health byte (0 unknown, 1 down, 255
    // full); none without a state. A creature at 0 cannot be fought.
    std::optional<std::uint8_t> health;
    std::uint8_t mode = 0;  // the newest state's movement mode
    std::uint8_t pose = 0;  // the newest state's pose byte
    std::uint16_t townsfolk = 0;  // 1-based resident number, 0 none
    std::uint16_t creature = 0;   // creature kind, 0 none
    std::uint16_t appearance = 0;  // figure code
    bool visible = true;

    std::optional<DVec3> place() const { return interpolated ? interpolated : newest; }
};

// A screen rectangle of the last HUD frame (left and top inclusive).
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool holds(double px, double py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct TalkSpot {
    Rect rect;
    std::uint64_t entity = 0;
    std::uint16_t reference = 0;
};

// One class of a tile's plant sites with its slot tables.
struct SiteClass {
    qm_formats::plant::SiteList sites;
    std::array<bool, 16> harvestable{};
    std::array<std::uint16_t, 16> species{};
};

struct PlantTile {
    SiteClass herbs;
    SiteClass trees;
    std::vector<FVec3> landmarks;  // tile-local positions
};

inline constexpr std::uint8_t kTreeLayer = 0;
inline constexpr std::uint8_t kHerbLayer = 2;

// tile x, tile z, chunk index, layer
using ChunkKey = std::tuple<std::int32_t, std::int32_t, std::uint8_t, std::uint8_t>;

// The live plants: the sites of each tile and, per chunk and layer, one state
// byte per site of that chunk (life stage high nibble, slot low nibble).
struct Plants {
    std::map<qm_core::TileKey, PlantTile> tiles;
    std::map<ChunkKey, std::vector<std::uint8_t>> states;
};

// The own character's people, form and variant bytes, for the own body.
struct Appearance {
    std::uint8_t people = 0;
    std::uint8_t form = 0;
    std::uint8_t variant = 0;
};

struct Scene {
    const qm_render::scene::Pack* pack = nullptr;
    std::optional<qm_render::camera::Camera> camera;
    float width = 0;  // window, pixels
    float height = 0;
    std::optional<FVec3> own;  // the own character's position
    std::span<const Door> doors;
    std::span<const qm_formats::items::ServicePoint> services;
    std::span<const Entity> entities;  // in id order
    const Plants* plants = nullptr;
    std::span<const Rect> use_prompts;
    std::span<const TalkSpot> talk_spots;
    float text_scale = 1;
    double camera_distance = 0;  // the walk input's
    // Present when the panel layer and the player's status record are.
    std::optional<Appearance> own_body;
};

// What stops the pointer pick: screens and sheets over the world.
struct Cover {
    bool pause_menu = false;
    bool macro_editor = false;
    bool controls = false;
    bool world_map = false;
    bool sheet_over_world = false;
    std::optional<Instant> last_sheet_change;
    bool reduce_motion = false;
};
bool picking_allowed(const Cover& cover, Instant now);

// ---------------------------------------------------------------- geometry

// The unit direction from the camera eye through a window point.
DVec3 screen_ray(const qm_render::camera::Camera& camera, float width, float height, double px, double py);
// The window point of a world point ahead of the camera; the inverse of
// `screen_ray`. None behind the eye.
std::optional<std::array<double, 2>> screen_point(const qm_render::camera::Camera& camera, float width, float height,
                                                  const DVec3& point);
// Möller–Trumbore; a hit needs a positive distance.
std::optional<double> ray_triangle(const DVec3& origin, const DVec3& dir, const DVec3& a, const DVec3& b,
                                   const DVec3& c);
// A vertical capped cylinder; the nearest positive distance.
std::optional<double> ray_cylinder(double centre_x, double centre_z, double radius, double bottom, double top,
                                   const DVec3& origin, const DVec3& dir);

// ---------------------------------------------------------------- proximity

struct HerbMark {
    std::uint64_t key = 0;  // site id bits 0..15, tile z bits 16..31, tile x bits 32..47
    DVec3 position{};
    float distance2 = 0;
    std::uint16_t species = 0;
};

struct TreeMark {
    TreeTarget target;
    DVec3 position{};
    float distance2 = 0;
    std::uint8_t standing = 1;  // 0 a felled log
};

std::uint64_t herb_key(std::int32_t tile_x, std::int32_t tile_z, std::uint32_t site);
std::uint64_t tree_key(std::int32_t tile_x, std::int32_t tile_z, std::uint32_t site);

// Harvestable plants within `radius` of the point, nearest first.
std::vector<HerbMark> herbs_within(const Plants& plants, const FVec3& point, float radius);
// Tree sites (standing and felled) nearest first, then landmark trees.
std::vector<TreeMark> trees_within(const Plants& plants, const FVec3& point, float radius);
// Service kinds in reach, each once, in the order bank, mailbox, auctioneer,
// flight point, shrine.
std::vector<std::uint8_t> services_in_reach(std::span<const qm_formats::items::ServicePoint> services,
                                            const DVec3& point);
// The service point a use at the point would reach; none out of reach.
std::optional<std::size_t> nearest_service(std::span<const qm_formats::items::ServicePoint> services,
                                           const DVec3& point);

struct NearTownsfolk {
    double distance2 = 0;
    std::uint64_t entity = 0;
    std::uint16_t reference = 0;
};
std::optional<NearTownsfolk> nearest_townsfolk(std::span<const Entity> entities, const DVec3& point);

// The drawn variant and its rotation about y of a herb, as the renderer
// places it.
struct Placement {
    std::uint8_t variant = 0;
    double angle = 0;  // radians
};
Placement herb_placement(std::uint32_t site, std::int32_t tile_x, std::int32_t tile_z, std::size_t variant_count);

// ---------------------------------------------------------------- picks

// The pointer pick at a window point; none when nothing is hit, without the
// pack or the camera, or for a point outside the window.
std::optional<Pick> pick_at(const Scene& scene, double px, double py);

// The height of an entity's body: by resident, creature kind or figure code;
// 1.8 m when none is found.
float entity_height(const qm_render::scene::Pack& pack, const Entity& entity);

struct GroundPoint {
    double x = 0;
    double z = 0;
    double distance = 0;  // planar, from the own character
};
// Where a click at the window point meets loaded ground within 300 m.
std::optional<GroundPoint> ground_point(const Scene& scene, double px, double py);

// The line of sight the world is asked to test for an entity within 40 m.
std::optional<predict::Probe> sight_probe(const qm_render::scene::Pack& pack, const Entity& entity,
                                          const DVec3& eye, const DVec3& player);

// Inserts or replaces the value kept for an entity.
void keep_entity_value(std::map<std::uint64_t, std::uint32_t>& values, std::uint64_t entity, std::uint32_t value);

}  // namespace qm_client::walk::pick
