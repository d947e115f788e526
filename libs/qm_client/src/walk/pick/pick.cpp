/*
 * Works out what lies under the pointer. pick_at turns the pixel into a world ray, tests it
 * against doors, services, characters and plants, and offers the hits to two nearest-hit trackers,
 * one for hovering and one for use. The ray functions return the distance along the ray or
 * nothing, so hits on different shapes can be compared directly. herbs_within and trees_within
 * narrow the plants to the cells around the player, and herb_placement rebuilds how a herb stands.
 * ground_point follows the same kind of ray down to the terrain, and sight_probe builds a segment
 * from the eye to an entity's head.
 */
#include "qm_client/walk/pick/pick.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

#include "qm_client/walk/pick/body_marks.hpp"
#include "qm_core/math.hpp"

namespace qm_client::walk::pick {

namespace qmath = qm_core::math;

namespace {

// Side of a tile in world units, made up of 16 plant cells of 32 units.
constexpr double kTile = 512.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kEntityRadius = 0.45;
constexpr float kDefaultHeight = 1.8f;
constexpr double kPromptDistance = 0.01;  // talk spots and use prompts win over anything farther
// herbs_within leaves out sites with this id or a higher one.
constexpr std::uint32_t kPlainHerbSites = 16'384;
// Ids below this fit the 16 bits that the plant keys keep for the site, so two accepted trees of
// one tile cannot share a key.
constexpr std::uint32_t kTreeSites = 65'536;
// Only herbs in this stage are picked, and the ray is tested against the mesh of this stage.
constexpr std::uint8_t kHerbStage = 4;
// The last stage trees_within accepts; it reports such a tree with standing 0.
constexpr std::uint8_t kFelledStage = 6;

DVec3 sub(const DVec3& a, const DVec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const DVec3& a, const DVec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
DVec3 cross(const DVec3& a, const DVec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
DVec3 widen(const FVec3& v) { return {v[0], v[1], v[2]}; }

// The camera's forward, right and up axes.
struct Basis {
    DVec3 forward;
    DVec3 right;
    DVec3 up;
};
// Yaw 0 and pitch 0 look along +x; right is then (0, 0, -1) and up is (0, 1, 0). Right is kept
// level, so the view does not roll.
Basis camera_basis(const qm_render::camera::Camera& camera) {
    const double ca = qmath::cos(camera.yaw), sa = qmath::sin(camera.yaw);
    const double cp = qmath::cos(camera.pitch), sp = qmath::sin(camera.pitch);
    Basis b;
    b.forward = {ca * cp, sp, sa * cp};
    const double length = qmath::sqrt(sa * sa + ca * ca);
    b.right = length == 0 ? DVec3{0, 1, 0} : DVec3{sa / length, 0, -ca / length};
    // forward × right, not right × forward: with this right axis the latter
    // points down, and a click above the view centre would pick below it.
    // The renderer's projection puts forward × right at the top of the screen.
    b.up = cross(b.forward, b.right);
    return b;
}

// IEEE total order on floats, so NaN distances still sort.
std::int32_t total_key(float value) {
    // The bits of negative floats grow as the value falls. Flipping the lower 31 reverses that:
    // -0.0 gets key -1, just below key 0 of 0.0.
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits < 0 ? bits ^ 0x7fffffff : bits;
}
bool total_less(float a, float b) { return total_key(a) < total_key(b); }

// Subtracts in double and narrows only the difference, which keeps short distances precise far
// from the origin.
float distance2(const DVec3& a, const FVec3& b) {
    const auto dx = static_cast<float>(a[0] - b[0]);
    const auto dy = static_cast<float>(a[1] - b[1]);
    const auto dz = static_cast<float>(a[2] - b[2]);
    return dx * dx + dy * dy + dz * dz;
}

// The reach is at least 4 units whatever the service's radius: a radius of 2.5 gives 4, a radius
// of 6 gives 6.
double service_reach(float radius) { return radius > 4.0f ? double{radius} : 4.0; }
double distance2(const DVec3& a, const DVec3& b) {
    const DVec3 d = sub(a, b);
    return dot(d, d);
}
// Height counts too, so a service straight above the player can be out of reach.
bool in_reach(const qm_formats::items::ServicePoint& s, const DVec3& point) {
    const double reach = service_reach(s.radius);
    return distance2(point, DVec3{s.position[0], s.position[1], s.position[2]}) <= reach * reach;
}

// The nine plant cells around a point, as (tile, chunk index); none when the
// point is not a usable coordinate.
struct Cell {
    qm_core::TileKey tile;
    std::uint8_t chunk = 0;
};
// The block of three by three cells covers at least 32 units in x and z on each side of the point.
// Callers must keep their radius within that, or plants at the rim are missed.
std::vector<Cell> cells_around(const FVec3& point) {
    std::vector<Cell> out;
    const double cx = std::floor(double{point[0]} / 32.0);
    const double cz = std::floor(double{point[2]} / 32.0);
    // Far outside any tile that fits in i16 (and not NaN): nothing to search.
    constexpr double kLimit = 32768.0 * 16.0 + 2.0;
    // Has to run before the casts, because converting a double that does not fit the integer type
    // is undefined.
    if (!(std::abs(cx) < kLimit) || !(std::abs(cz) < kLimit)) return out;
    const auto base_x = static_cast<std::int64_t>(cx);
    const auto base_z = static_cast<std::int64_t>(cz);
    for (std::int64_t z = base_z - 1; z <= base_z + 1; ++z) {
        for (std::int64_t x = base_x - 1; x <= base_x + 1; ++x) {
            // The shift rounds down for negative cells as well: cell -1 belongs to tile -1, at
            // index 15 there, and not to tile 0.
            const std::int64_t tx = x >> 4;
            const std::int64_t tz = z >> 4;
            // The plant keys hold 16 bits per tile coordinate, so neighbours past that range are
            // dropped one by one.
            if (tx < INT16_MIN || tx > INT16_MAX || tz < INT16_MIN || tz > INT16_MAX) continue;
            // The chunk index has x in its low four bits and z in the next four: x 3 and z 2
            // within the tile give 35.
            out.push_back({{static_cast<std::int32_t>(tx), static_cast<std::int32_t>(tz)},
                           static_cast<std::uint8_t>((x & 15) | (z & 15) << 4)});
        }
    }
    return out;
}

// Visits each site of a chunk with its state byte (bytes with the top bit
// set are skipped).
template <class Visit>
void each_site(const Plants& plants, const qm_core::TileKey& key, const SiteClass& sites, std::uint8_t chunk,
               std::uint8_t layer, Visit visit) {
    // The table needs one entry more than there are chunks, so that each chunk has a start and an
    // end. Without a full table no site is visited.
    if (sites.sites.chunk_table.size() != qm_formats::plant::kChunkCount + 1) return;
    const auto states = plants.states.find(ChunkKey{key.x, key.z, chunk, layer});
    if (states == plants.states.end()) return;
    const auto list = sites.sites.chunk(chunk);
    // The two lists are matched by position and may differ in length; sites without a state byte
    // are not visited.
    const std::size_t n = std::min(list.size(), states->second.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t state = states->second[i];
        if (state & 0x80) continue;
        // The high nibble is the stage and the low one the slot: 0x43 is stage 4, slot 3.
        visit(list[i], static_cast<std::uint8_t>(state >> 4), static_cast<std::uint8_t>(state & 15));
    }
}

// x and z are stored from the tile's corner, while the height is used as it is: tile x 2 with site
// x 10 gives 1034.
DVec3 site_position(const qm_core::TileKey& key, const qm_formats::plant::Site& site) {
    return {key.x * kTile + site.x, double{site.y}, key.z * kTile + site.z};
}

// The nearest-hit tracker: a candidate takes the place only when strictly
// nearer, so on equal distance the kind offered first keeps it.
template <class Record>
struct Tracker {
    std::optional<Record> record;
    double t = 0;
    // The first offer takes the place whatever its distance, so t means nothing until record is
    // set.
    void offer(double distance, Record candidate) {
        if (!record || distance < t) {
            record = std::move(candidate);
            t = distance;
        }
    }
};

struct HoverRecord {
    Target target;
    std::uint64_t id = 0;
};

// Ids of different kinds can coincide, such as door 3 and service 3, so an id alone does not name
// a target. A tree without a site gives 0.
std::uint64_t hover_id(const Target& target) {
    return std::visit(
        [](const auto& t) -> std::uint64_t {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, DoorTarget>) return t.id;
            else if constexpr (std::is_same_v<T, HerbTarget>) return t.key;
            else if constexpr (std::is_same_v<T, TreeHit>) return t.tree.site.value_or(0);
            else if constexpr (std::is_same_v<T, ServiceTarget>) return t.index;
            else return t.entity;
        },
        target);
}
// Sets the flag that goes with the id in Hover. Doors, services and plants answer false.
bool is_character(const Target& target) {
    return std::holds_alternative<TownsfolkTarget>(target) || std::holds_alternative<CharacterTarget>(target) ||
           std::holds_alternative<CreatureTarget>(target);
}

// hover gets each hit, use only those that can be acted on. With a plain character at 5 units and
// a door behind it at 8, the character is hovered and the door stays the use target.
struct Trackers {
    Tracker<HoverRecord> hover;
    Tracker<UseTarget> use;

    void both(double t, const UseTarget& use_target) {
        hover.offer(t, HoverRecord{use_target.target, hover_id(use_target.target)});
        use.offer(t, use_target);
    }
};

// An empty value means no hit and gives way to a real one; two empty values stay empty.
std::optional<double> min_hit(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// A prism collider as triangles: its sides and, with three or more corners,
// its caps.
std::optional<double> ray_prism(const qm_formats::tile::Prism& prism, double ox, double oz, const DVec3& origin,
                                const DVec3& dir) {
    // Eight is the size of the arrays below, so a larger count is cut down to it.
    const std::size_t n = std::min<std::size_t>(prism.vertex_count, 8);
    std::array<DVec3, 8> bottom{}, top{};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& v = prism.vertices[i];
        bottom[i] = {v.x + ox, double{prism.y_min}, v.z + oz};
        // The sloped top is sampled in the tile's own coordinates; the offset is added only to the
        // world position.
        top[i] = {v.x + ox, double{prism.top.height_at(v.x, v.z)}, v.z + oz};
    }
    std::optional<double> best;
    for (std::size_t i = 0; i < n; ++i) {
        // Wraps from the last corner to the first to close the wall. Each side is two triangles.
        const std::size_t j = (i + 1) % n;
        best = min_hit(best, ray_triangle(origin, dir, bottom[i], bottom[j], top[j]));
        best = min_hit(best, ray_triangle(origin, dir, bottom[i], top[j], top[i]));
    }
    if (n >= 3) {
        // Each cap is a fan from corner 0: four corners give k = 1 and 2, so two triangles per
        // cap. The fan matches the outline only if that is convex.
        for (std::size_t k = 1; k + 1 < n; ++k) {
            best = min_hit(best, ray_triangle(origin, dir, bottom[0], bottom[k], bottom[k + 1]));
            best = min_hit(best, ray_triangle(origin, dir, top[0], top[k], top[k + 1]));
        }
    }
    return best;
}

// The shape of a door is made up of the prisms and cylinders, in whatever tile, that carry its id
// as switch id. The nearest hit among them counts, and an id without colliders gives none.
std::optional<double> ray_door(const qm_render::scene::Pack& pack, std::uint64_t id, const DVec3& origin,
                               const DVec3& dir) {
    std::optional<double> best;
    for (const auto& tile : pack.tiles) {
        const double ox = tile.x * kTile, oz = tile.z * kTile;
        for (const auto& prism : tile.server.prisms) {
            if (prism.switch_id != id) continue;
            best = min_hit(best, ray_prism(prism, ox, oz, origin, dir));
        }
        for (const auto& c : tile.server.cylinders) {
            if (c.switch_id != id) continue;
            best = min_hit(best, ray_cylinder(c.centre_x + ox, c.centre_z + oz, c.radius, c.bottom, c.top, origin, dir));
        }
    }
    return best;
}

// The door's floating label, as a hit box around its projected point.
std::optional<double> ray_door_label(const Scene& scene, const Door& door, bool at_service, const DVec3& player,
                                     const DVec3& eye, const DVec3& dir, double px, double py) {
    // 400 is 20 units squared; beyond that only the door itself can be hit.
    if (distance2(door.position, player) > 400.0) return std::nullopt;
    // The label is anchored 4 units above the door's position.
    const DVec3 above{door.position[0], door.position[1] + 4.0, door.position[2]};
    const auto point = screen_point(*scene.camera, scene.width, scene.height, above);
    if (!point) return std::nullopt;
    // Sizes are meant for a window 720 high and grow with it. The window factor does not go below
    // one half. At 1080 with text_scale 1, s is 1.5 and the box of an unselected door is 330 wide.
    const double s = std::max(double{scene.height} / 720.0, 0.5) * scene.text_scale;
    const double w = (door.selected && !at_service ? 300.0 : 220.0) * s;
    const double left = (*point)[0] - w / 2;
    // Held at least 8 scaled pixels from the top edge, so the box does not slide out of the window
    // when the door is close or high up.
    const double top = std::max((*point)[1] - 58.0 * s, 8.0 * s);
    if (!(px >= left && px < left + w && py >= top && py < top + 50.0 * s)) return std::nullopt;
    // The box is flat on the screen, so its distance is taken from the door's position projected
    // onto the ray. That lets it compete with hits in the world; a door behind the eye gives no
    // hit.
    const double t = dot(sub(door.position, eye), dir);
    if (!(t > 0)) return std::nullopt;
    return t;
}

// Returns the mesh of a herb in kHerbStage and fills placement with its variant and angle. Use
// placement only when the result is not null. The mesh belongs to the pack.
const qm_formats::foliage::Lod* herb_mesh(const qm_render::scene::Pack& pack, const HerbMark& mark,
                                          Placement& placement) {
    const auto species = pack.species.find(mark.species);
    if (species == pack.species.end() || species->second.variants.empty()) return nullptr;
    const auto key = mark.key;
    const auto site = static_cast<std::uint32_t>(key & 0xffff);
    // The cast to signed 16 bits brings negative tiles back: tile -1 is stored as 0xffff in the
    // key.
    const auto tz = static_cast<std::int16_t>((key >> 16) & 0xffff);
    const auto tx = static_cast<std::int16_t>((key >> 32) & 0xffff);
    // The variant is drawn from the species' variant count, not from this stage's mesh list, so it
    // still has to be checked against that list below.
    placement = herb_placement(site, tx, tz, species->second.variants.size());
    const auto& meshes = species->second.stages[kHerbStage];
    if (placement.variant >= meshes.size() || meshes[placement.variant].empty()) return nullptr;
    const auto& lod = meshes[placement.variant].front();
    if (lod.indices.size() < 3) return nullptr;
    return &lod;
}

std::optional<double> ray_herb(const qm_render::scene::Pack& pack, const HerbMark& mark, const DVec3& origin,
                               const DVec3& dir) {
    Placement placement;
    const auto* lod = herb_mesh(pack, mark, placement);
    if (!lod) return std::nullopt;
    const double c = qmath::cos(placement.angle), s = qmath::sin(placement.angle);
    // Turns the vertex about the vertical axis first and then moves it to the herb's position; the
    // other order would swing it around the world origin.
    auto place = [&](std::uint16_t index) {
        const auto& p = lod->vertices[index].position;
        return DVec3{p[0] * c - p[2] * s + mark.position[0], p[1] + mark.position[1], p[0] * s + p[2] * c + mark.position[2]};
    };
    std::optional<double> best;
    const std::size_t count = lod->vertices.size();
    for (std::size_t i = 0; i + 2 < lod->indices.size(); i += 3) {
        const auto a = lod->indices[i], b = lod->indices[i + 1], d = lod->indices[i + 2];
        // Indices past the vertex list only come from a malformed pack.
        if (a >= count || b >= count || d >= count) continue;
        best = min_hit(best, ray_triangle(origin, dir, place(a), place(b), place(d)));
    }
    return best;
}

}  // namespace

// pick_cursor switches on these numbers, so both have to change together. A tree gives 1 with a
// site and 0 without one; no kind gives 4.
std::uint8_t kind_number(const Target& target) {
    return std::visit(
        [](const auto& t) -> std::uint8_t {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, DoorTarget>) return 2;
            else if constexpr (std::is_same_v<T, HerbTarget>) return 3;
            else if constexpr (std::is_same_v<T, TreeHit>) return t.tree.site ? 1 : 0;
            else if constexpr (std::is_same_v<T, TownsfolkTarget>) return 5;
            else if constexpr (std::is_same_v<T, CharacterTarget>) return 6;
            else if constexpr (std::is_same_v<T, CreatureTarget>) return 7;
            else return 8;
        },
        target);
}

// With reduce_motion the wait of 80 ms after a sheet change is skipped and picking resumes at
// once.
bool picking_allowed(const Cover& cover, Instant now) {
    if (cover.pause_menu || cover.macro_editor || cover.controls || cover.world_map) return false;
    if (cover.sheet_over_world) return false;
    // A sheet that has just gone still fades out over the world.
    if (!cover.reduce_motion && cover.last_sheet_change && now - *cover.last_sheet_change < std::chrono::milliseconds(80))
        return false;
    return true;
}

// Returns a unit vector, so the results of the ray tests are distances in world units. The centre
// pixel gives k = l = 0, which is the forward axis itself.
DVec3 screen_ray(const qm_render::camera::Camera& camera, float width, float height, double px, double py) {
    const Basis b = camera_basis(camera);
    const double t = qmath::tan(double{camera.fov_y} / 2);
    // Clamped so that a window of size zero does not divide by zero. screen_point clamps in the
    // same way and has to stay in step.
    const double w = std::max(double{width}, 1.0), h = std::max(double{height}, 1.0);
    // fov_y is the vertical angle, so the sideways part is scaled by the window's width over its
    // height.
    const double k = (2 * px / w - 1) * t * w / h;
    // Pixel rows count downward while the up axis points up, hence the reversed sign compared with
    // the line for k.
    const double l = (1 - 2 * py / h) * t;
    DVec3 d{b.forward[0] + k * b.right[0] + l * b.up[0], b.forward[1] + k * b.right[1] + l * b.up[1],
            b.forward[2] + k * b.right[2] + l * b.up[2]};
    const double length = qmath::sqrt(dot(d, d));
    if (length > 0) d = {d[0] / length, d[1] / length, d[2] / length};
    return d;
}

// The inverse of screen_ray: a point on a pixel's ray maps back to that pixel. Points beside the
// window still get coordinates, which may be negative or larger than its size.
std::optional<std::array<double, 2>> screen_point(const qm_render::camera::Camera& camera, float width, float height,
                                                  const DVec3& point) {
    const Basis b = camera_basis(camera);
    const DVec3 v = sub(point, camera.position);
    const double depth = dot(v, b.forward);
    // Points behind the eye or level with it have no place on the screen; dividing by their depth
    // would mirror them or give huge values.
    if (!(depth > 1e-6)) return std::nullopt;
    const double t = qmath::tan(double{camera.fov_y} / 2);
    const double w = std::max(double{width}, 1.0), h = std::max(double{height}, 1.0);
    const double k = dot(v, b.right) / depth;
    const double l = dot(v, b.up) / depth;
    return std::array<double, 2>{(k / (t * w / h) + 1) * w / 2, (1 - l / t) * h / 2};
}

// The Möller-Trumbore test, which solves for the weights u and v of b and c and for the distance
// t. Only the size of det is checked, so both faces can be hit and the winding does not matter.
std::optional<double> ray_triangle(const DVec3& origin, const DVec3& dir, const DVec3& a, const DVec3& b,
                                   const DVec3& c) {
    const DVec3 e1 = sub(b, a), e2 = sub(c, a);
    const DVec3 p = cross(dir, e2);
    const double det = dot(e1, p);
    // A det near zero means the ray runs along the plane or the triangle has no area. Leaving here
    // also protects the division below.
    if (std::abs(det) < 1e-10) return std::nullopt;
    const double inv = 1 / det;
    const DVec3 s = sub(origin, a);
    const double u = dot(s, p) * inv;
    if (u < 0 || u > 1) return std::nullopt;
    const DVec3 q = cross(s, e1);
    const double v = dot(dir, q) * inv;
    if (v < 0 || u + v > 1) return std::nullopt;
    const double t = dot(e2, q) * inv;
    // Triangles behind the origin, or touching it, do not count.
    if (!(t > 0)) return std::nullopt;
    return t;
}

// An upright cylinder with closed ends. Aimed straight at the axis from 10 units away, a radius of
// 0.6 gives side hits at 9.4 and 10.6, and the nearer is returned. From inside, the entry is
// negative, so the exit counts.
std::optional<double> ray_cylinder(double centre_x, double centre_z, double radius, double bottom, double top,
                                   const DVec3& origin, const DVec3& dir) {
    const double fx = origin[0] - centre_x, fz = origin[2] - centre_z;
    std::optional<double> best;
    auto count = [&](double t) {
        if (t > 0 && (!best || std::strong_order(t, *best) < 0)) best = t;
    };
    const double a = dir[0] * dir[0] + dir[2] * dir[2];
    // A vertical ray has a = 0 and can meet only the caps, so the side test, which divides by a,
    // is skipped.
    if (a > 1e-12) {
        const double b = fx * dir[0] + fz * dir[2];
        // b is half the usual linear term, so the roots need no factors of 2 or 4. A negative disc
        // means the ray passes beside the cylinder.
        const double disc = b * b - a * (fx * fx + fz * fz - radius * radius);
        if (disc >= 0) {
            const double root = qmath::sqrt(disc);
            for (const double t : {(-b - root) / a, (root - b) / a}) {
                const double y = origin[1] + t * dir[1];
                if (t > 0 && y >= bottom && y <= top) count(t);
            }
        }
    }
    // A level ray does not cross the planes of the caps, and dividing by its height change would
    // fail.
    if (std::abs(dir[1]) > 1e-12) {
        for (const double plane : {bottom, top}) {
            const double t = (plane - origin[1]) / dir[1];
            const double x = fx + t * dir[0], z = fz + t * dir[2];
            if (t > 0 && x * x + z * z <= radius * radius) count(t);
        }
    }
    return best;
}

// Site in bits 0 to 15, tile z in 16 to 31, tile x in 32 to 47. The casts to unsigned 16 bits keep
// the sign of a negative tile out of the higher fields: tile (-1, 2) with site 5 is
// 0xFFFF00020005.
std::uint64_t herb_key(std::int32_t tile_x, std::int32_t tile_z, std::uint32_t site) {
    return (std::uint64_t{site} & 0xffff) | std::uint64_t{static_cast<std::uint16_t>(tile_z)} << 16 |
           std::uint64_t{static_cast<std::uint16_t>(tile_x)} << 32;
}
// The top bit keeps trees apart from herbs of the same tile and site; a herb key does not use bits
// above 47.
std::uint64_t tree_key(std::int32_t tile_x, std::int32_t tile_z, std::uint32_t site) {
    return herb_key(tile_x, tile_z, site) | std::uint64_t{1} << 63;
}

// Returns the harvestable herbs within the radius, nearest first. Equal distances are ordered by
// key, so the result does not depend on the order in which cells are visited.
std::vector<HerbMark> herbs_within(const Plants& plants, const FVec3& point, float radius) {
    std::vector<HerbMark> out;
    const float r2 = radius * radius;
    for (const Cell& cell : cells_around(point)) {
        const auto tile = plants.tiles.find(cell.tile);
        if (tile == plants.tiles.end()) continue;
        const SiteClass& herbs = tile->second.herbs;
        each_site(plants, cell.tile, herbs, cell.chunk, kHerbLayer, [&](const auto& site, auto stage, auto slot) {
            // The slot looks up both whether the herb can be harvested and its species, in the
            // lists of the tile the cell lies in.
            if (stage != kHerbStage || !herbs.harvestable[slot] || site.id >= kPlainHerbSites) return;
            const DVec3 position = site_position(cell.tile, site);
            const float d2 = distance2(position, point);
            if (!(d2 <= r2)) return;
            out.push_back({herb_key(cell.tile.x, cell.tile.z, site.id), position, d2, herbs.species[slot]});
        });
    }
    std::sort(out.begin(), out.end(), [](const HerbMark& a, const HerbMark& b) {
        if (total_key(a.distance2) != total_key(b.distance2)) return total_less(a.distance2, b.distance2);
        return a.key < b.key;
    });
    return out;
}

// Site trees come first and landmarks after them, each part sorted by its own distance. The list
// as a whole is therefore not in order of distance.
std::vector<TreeMark> trees_within(const Plants& plants, const FVec3& point, float radius) {
    std::vector<TreeMark> sites;
    // The nine cells lie in at most four tiles. The set keeps each tile once, so its landmarks are
    // not added again for each cell.
    std::set<qm_core::TileKey> tiles;
    const float r2 = radius * radius;
    for (const Cell& cell : cells_around(point)) {
        const auto tile = plants.tiles.find(cell.tile);
        if (tile == plants.tiles.end()) continue;
        tiles.insert(cell.tile);
        each_site(plants, cell.tile, tile->second.trees, cell.chunk, kTreeLayer,
                  [&](const auto& site, auto stage, auto) {
                      // Stages 2 to 6 count as trees here, with 6 being felled.
                      if (stage < 2 || stage > kFelledStage || site.id >= kTreeSites) return;
                      const DVec3 position = site_position(cell.tile, site);
                      const float d2 = distance2(position, point);
                      if (!(d2 <= r2)) return;
                      sites.push_back({TreeTarget{tree_key(cell.tile.x, cell.tile.z, site.id)}, position, d2,
                                       static_cast<std::uint8_t>(stage == kFelledStage ? 0 : 1)});
                  });
    }
    std::sort(sites.begin(), sites.end(), [](const TreeMark& a, const TreeMark& b) {
        if (total_key(a.distance2) != total_key(b.distance2)) return total_less(a.distance2, b.distance2);
        return a.target < b.target;
    });
    std::vector<TreeMark> landmarks;
    for (const auto& key : tiles) {
        // Landmarks belong to the tile and not to a cell, so all of them are measured. They carry
        // an empty target, by which pick_at and kind_number tell them from site trees.
        for (const FVec3& local : plants.tiles.at(key).landmarks) {
            const DVec3 position{key.x * kTile + local[0], double{local[1]}, key.z * kTile + local[2]};
            const float d2 = distance2(position, point);
            if (d2 <= r2) landmarks.push_back({TreeTarget{}, position, d2, 1});
        }
    }
    // Landmarks have no key to break ties with, so the stable sort leaves equal ones in tile and
    // list order.
    std::stable_sort(landmarks.begin(), landmarks.end(),
                     [](const TreeMark& a, const TreeMark& b) { return total_less(a.distance2, b.distance2); });
    sites.insert(sites.end(), landmarks.begin(), landmarks.end());
    return sites;
}

// Lists a kind once however many of its points are in reach. The order is that of the list below,
// not distance.
std::vector<std::uint8_t> services_in_reach(std::span<const qm_formats::items::ServicePoint> services,
                                            const DVec3& point) {
    std::vector<std::uint8_t> out;
    for (const std::uint8_t kind : {kServiceBank, kServiceMailbox, kServiceAuctioneer, kServiceFlight, kServiceShrine}) {
        const bool found = std::any_of(services.begin(), services.end(),
                                       [&](const auto& s) { return s.kind == kind && in_reach(s, point); });
        if (found) out.push_back(kind);
    }
    return out;
}

// Among the services in reach the kind decides, not the distance: flight, mailbox, auctioneer,
// bank, shrine, then the rest. Two of the same kind leave the earlier one in place, since only a
// lower rank replaces it. The result is an index into the span.
std::optional<std::size_t> nearest_service(std::span<const qm_formats::items::ServicePoint> services,
                                           const DVec3& point) {
    auto rank = [](std::uint8_t kind) -> int {
        switch (kind) {
            case kServiceFlight: return 0;
            case kServiceMailbox: return 1;
            case kServiceAuctioneer: return 2;
            case kServiceBank: return 3;
            case kServiceShrine: return 4;
            default: return 5;
        }
    };
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < services.size(); ++i) {
        if (!in_reach(services[i], point)) continue;
        if (!best || rank(services[i].kind) < rank(services[*best].kind)) best = i;
    }
    return best;
}

// Looks no farther than 4 units, which is 16 squared. At equal distance the lower id wins, so the
// order of the entities does not matter.
std::optional<NearTownsfolk> nearest_townsfolk(std::span<const Entity> entities, const DVec3& point) {
    std::optional<NearTownsfolk> best;
    for (const Entity& e : entities) {
        if (e.townsfolk == 0) continue;
        const auto place = e.place();
        if (!place) continue;
        const double d2 = distance2(*place, point);
        if (!(d2 <= 16.0)) continue;
        if (!best || d2 < best->distance2 || (d2 == best->distance2 && e.id < best->entity))
            best = NearTownsfolk{d2, e.id, e.townsfolk};
    }
    return best;
}

Placement herb_placement(std::uint32_t site, std::int32_t tile_x, std::int32_t tile_z, std::size_t variant_count) {
    // The renderer's plant meshing places herbs by the same hash; the two
    // must agree or the pick tests a mesh other than the one drawn.
    const std::uint64_t seed = std::uint64_t{site} * 0x9E3779B97F4A7C15ull ^
                               (std::uint64_t{static_cast<std::uint32_t>(tile_x)} << 32 |
                                std::uint64_t{static_cast<std::uint32_t>(tile_z)}) ^
                               (std::uint64_t{1} << 57);
    // The products are meant to wrap at 64 bits. Changing a shift or constant here alone would
    // move the picked herbs away from the drawn ones.
    std::uint64_t m = seed ^ (seed >> 33);
    m *= 0xFF51AFD7ED558CCDull;
    m ^= m >> 33;
    const std::uint64_t full = m * 0xC4CEB9FE1A85EC53ull;
    const std::uint64_t mixed = full ^ (full >> 33);
    Placement p;
    // A count of zero is treated as one, which avoids a modulo by zero and gives variant 0.
    p.variant = static_cast<std::uint8_t>(mixed % std::max<std::uint64_t>(variant_count, 1));
    // Sixteen bits of the hash become an angle from 0 up to, but not including, a full turn:
    // 0x8000 gives pi.
    p.angle = static_cast<double>((full >> 40) & 0xffff) / 65536.0 * 2 * kPi;
    return p;
}

// Townsfolk and creatures that the pack does not know get kDefaultHeight, while a figure out of
// range gets the height of body 0, because figure_body falls back to that.
float entity_height(const qm_render::scene::Pack& pack, const Entity& entity) {
    std::optional<std::size_t> body;
    if (entity.townsfolk != 0) {
        if (const auto it = pack.townsfolk_bodies.find(entity.townsfolk); it != pack.townsfolk_bodies.end())
            body = it->second;
    } else if (entity.creature != 0) {
        if (const auto it = pack.creature_bodies.find(entity.creature); it != pack.creature_bodies.end())
            body = it->second;
    } else {
        body = figure_body(pack, entity.appearance);
    }
    if (!body || *body >= pack.bodies.size()) return kDefaultHeight;
    return pack.bodies[*body].height;
}

// Empty without a pack or camera, with the pointer outside the window, or when nothing is hit. use
// may be empty while hover is set, for instance over the player's own body; the reverse cannot
// happen, since each use hit is also offered to hover.
std::optional<Pick> pick_at(const Scene& scene, double px, double py) {
    if (!scene.pack || !scene.camera) return std::nullopt;
    if (!(px >= 0 && py >= 0 && px < scene.width && py < scene.height)) return std::nullopt;
    const qm_render::scene::Pack& pack = *scene.pack;
    const DVec3 eye = scene.camera->position;
    const DVec3 dir = screen_ray(*scene.camera, scene.width, scene.height, px, py);
    // Without an own position the eye stands in for the player in the reach and distance tests
    // below.
    const DVec3 player = scene.own ? widen(*scene.own) : eye;
    const auto chosen_service = nearest_service(scene.services, player);
    const bool at_service = chosen_service.has_value();

    Trackers trackers;
    for (const Door& door : scene.doors) {
        const auto body = ray_door(pack, door.id, eye, dir);
        const auto label = ray_door_label(scene, door, at_service, player, eye, dir, px, py);
        UseTarget use{.target = DoorTarget{door.id}, .position = door.position, .open = door.open,
                      .selected = door.selected, .door_bytes = door.bytes};
        // Body and label are offered separately, so a door can be picked by either and the nearer
        // hit sets its distance.
        if (body) trackers.both(*body, use);
        if (label) trackers.both(*label, use);
    }
    for (std::size_t i = 0; i < scene.services.size(); ++i) {
        const auto& s = scene.services[i];
        // Each service is hit as a cylinder of radius 0.6 and height 4, whatever its kind.
        const auto t = ray_cylinder(s.position[0], s.position[2], 0.6, s.position[1], double{s.position[1]} + 4.0, eye, dir);
        if (!t) continue;
        trackers.both(*t, UseTarget{.target = ServiceTarget{i}, .service_kind = s.kind, .in_reach = in_reach(s, player)});
    }
    // A prompt stands for the chosen service. It shares its distance with the talk spots but is
    // offered before them, so it wins where the two overlap.
    if (at_service && std::any_of(scene.use_prompts.begin(), scene.use_prompts.end(),
                                  [&](const Rect& r) { return r.holds(px, py); })) {
        trackers.both(kPromptDistance, UseTarget{.target = ServiceTarget{*chosen_service},
                                                 .service_kind = scene.services[*chosen_service].kind,
                                                 .in_reach = true});
    }
    for (const Entity& e : scene.entities) {
        if (!e.visible) continue;
        const auto place = e.place();
        if (!place) continue;
        const double height = entity_height(pack, e);
        const auto t = ray_cylinder((*place)[0], (*place)[2], kEntityRadius, (*place)[1], (*place)[1] + height, eye, dir);
        if (!t) continue;
        // Townsfolk can be used, creatures only with health left. The others, including creatures
        // whose health is zero or unknown, are offered to hover alone, so something usable behind
        // them can still be the use target.
        if (e.townsfolk != 0) {
            trackers.both(*t, UseTarget{.target = TownsfolkTarget{e.id, e.townsfolk},
                                        .near = distance2(*place, player) <= 16.0});
        } else if (e.creature != 0 && e.health.value_or(0) != 0) {
            trackers.both(*t, UseTarget{.target = CreatureTarget{e.id}});
        } else {
            trackers.hover.offer(*t, HoverRecord{CharacterTarget{e.id}, e.id});
        }
    }
    // Closer than 0.5 the own body is left out; with a radius of 0.45 its cylinder could otherwise
    // surround the eye and be hit from inside. The player is hovered under id 0.
    if (scene.camera_distance >= 0.5 && scene.own_body) {
        const auto& a = *scene.own_body;
        if (const auto* body = body_for_code(pack, body_code(a.people, a.form), a.variant)) {
            const auto t = ray_cylinder(player[0], player[2], kEntityRadius, player[1], player[1] + body->height, eye, dir);
            if (t) trackers.hover.offer(*t, HoverRecord{CharacterTarget{0}, 0});
        }
    }
    // Only the first spot under the pointer counts, so the order of talk_spots settles overlaps.
    for (const TalkSpot& spot : scene.talk_spots) {
        if (!spot.rect.holds(px, py)) continue;
        trackers.both(kPromptDistance, UseTarget{.target = TownsfolkTarget{spot.entity, spot.reference}, .near = true});
        break;
    }
    if (scene.plants) {
        const FVec3 from{static_cast<float>(player[0]), static_cast<float>(player[1]), static_cast<float>(player[2])};
        // A radius of 30 stays within the 32 units that cells_around is sure to cover.
        for (const HerbMark& mark : herbs_within(*scene.plants, from, 30.0f)) {
            const DVec3 v = sub(mark.position, eye);
            const double along = dot(v, dir);
            // A cheap test before the triangles: the herb must lie ahead of the eye and within 2
            // units of the ray. With a squared distance of 104 and 10 units along the ray, 104 -
            // 100 = 4 still passes.
            if (along < 0 || dot(v, v) - along * along > 4.0 || (mark.key & 0xffff) >= kPlainHerbSites) continue;
            const auto t = ray_herb(pack, mark, eye, dir);
            // 9 is 3 units squared; trees below count as near from 4 units.
            if (t) trackers.both(*t, UseTarget{.target = HerbTarget{mark.key}, .near = mark.distance2 <= 9.0f});
        }
        for (const TreeMark& mark : trees_within(*scene.plants, from, 30.0f)) {
            double radius = 0.6, height = 8.0;
            // Landmarks get a larger cylinder than standing site trees, and felled trees a low,
            // wide one.
            if (!mark.target.site) radius = 1.0, height = 12.0;
            else if (mark.standing == 0) radius = 1.6, height = 1.2;
            const auto t = ray_cylinder(mark.position[0], mark.position[2], radius, mark.position[1],
                                        mark.position[1] + height, eye, dir);
            if (t) {
                trackers.both(*t, UseTarget{.target = TreeHit{mark.target}, .position = mark.position,
                                            .near = mark.distance2 <= 16.0f});
            }
        }
    }
    // Without a hover record there is no use record either, so nothing is lost by leaving here.
    if (!trackers.hover.record) return std::nullopt;
    Pick pick;
    pick.hover = Hover{is_character(trackers.hover.record->target), trackers.hover.record->id};
    pick.use = trackers.use.record;
    pick.at_service = at_service;
    return pick;
}

// Steps along the ray until it is below the ground, then narrows the crossing down by halving. The
// result holds the x and z of the spot and its level distance from the player, without height.
std::optional<GroundPoint> ground_point(const Scene& scene, double px, double py) {
    if (!scene.pack || !scene.camera || !scene.own) return std::nullopt;
    const auto& tiles = scene.pack->tiles;
    const DVec3 eye = scene.camera->position;
    const DVec3 dir = screen_ray(*scene.camera, scene.width, scene.height, px, py);
    auto at = [&](double d) { return DVec3{eye[0] + dir[0] * d, eye[1] + dir[1] * d, eye[2] + dir[2] * d}; };
    // Whether a loaded tile holds the ray's point at `d` and the ray lies at
    // or below its ground there.
    auto below_ground = [&](double d) {
        const DVec3 p = at(d);
        for (const auto& tile : tiles) {
            const double lx = p[0] - tile.x * kTile, lz = p[2] - tile.z * kTile;
            // The bounds are half open, so a point on the edge between two tiles belongs to just
            // one of them.
            if (!(lx >= 0 && lx < kTile && lz >= 0 && lz < kTile)) continue;
            return p[1] <= tile.height_at(static_cast<float>(lx), static_cast<float>(lz));
        }
        // Where no tile is loaded there is no ground, and the march goes on.
        return false;
    };
    double d = 0;
    std::optional<std::pair<double, double>> span;
    while (d < 300.0) {
        // Steps are 0.25 up to a distance of 5 and 5% of the distance from there on, so at 100 the
        // next step is 5. This keeps the number of height lookups low for far points.
        const double next = d + std::max(0.05 * d, 0.25);
        if (below_ground(next)) {
            span = {d, next};
            break;
        }
        d = next;
    }
    if (!span) return std::nullopt;
    auto [near, far] = *span;
    // far stays at a point known to be below the ground, which is why it is the end returned.
    // Sixteen halvings bring a step of 5 units down to less than 0.0001.
    for (int i = 0; i < 16; ++i) {
        const double mid = (near + far) / 2;
        if (below_ground(mid)) far = mid;
        else near = mid;
    }
    const DVec3 p = at(far);
    const double dx = p[0] - (*scene.own)[0], dz = p[2] - (*scene.own)[2];
    return GroundPoint{p[0], p[2], qmath::sqrt(dx * dx + dz * dz)};
}

// Stricter than entity_height: an unknown townsfolk or creature number gives no probe instead of a
// default height. An entity with neither number uses body 0, and one without an interpolated
// position gives none.
std::optional<predict::Probe> sight_probe(const qm_render::scene::Pack& pack, const Entity& entity,
                                          const DVec3& eye, const DVec3& player) {
    if (!entity.interpolated) return std::nullopt;
    std::size_t body = 0;
    if (entity.townsfolk != 0) {
        const auto it = pack.townsfolk_bodies.find(entity.townsfolk);
        if (it == pack.townsfolk_bodies.end()) return std::nullopt;
        body = it->second;
    } else if (entity.creature != 0) {
        const auto it = pack.creature_bodies.find(entity.creature);
        if (it == pack.creature_bodies.end()) return std::nullopt;
        body = it->second;
    }
    if (body >= pack.bodies.size()) return std::nullopt;
    const DVec3& p = *entity.interpolated;
    // 1600 is 40 units squared, measured from the player and not from the eye.
    if (!(distance2(p, player) < 1600.0)) return std::nullopt;
    // The probe ends a quarter unit above the top of the body, not at its feet, where the entity's
    // position is.
    const double head = p[1] + pack.bodies[body].height + 0.25;
    return predict::Probe{.id = entity.id,
                          .from = {static_cast<float>(eye[0]), static_cast<float>(eye[1]), static_cast<float>(eye[2])},
                          .to = {static_cast<float>(p[0]), static_cast<float>(head), static_cast<float>(p[2])}};
}

// Replaces a value already held for the entity; a plain insert would keep the old one.
void keep_entity_value(std::map<std::uint64_t, std::uint32_t>& values, std::uint64_t entity, std::uint32_t value) {
    values.insert_or_assign(entity, value);
}

}  // namespace qm_client::walk::pick
