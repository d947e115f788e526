/*
 * Writes a client tile section by section in a fixed order to one ByteWriter, and builds a sample
 * tile that fills the sections. Lists of varying length carry a count, while the grids, the site
 * lists and the maps go out without an outer one, so their sizes must already be right in the
 * tile. Textures, the slot table and site lists go through the writers shared with other kinds of
 * file. The part details come last because they may be missing altogether.
 */
#include "qm_formats/testing/client.hpp"

#include <algorithm>

#include "qm_formats/testing/foliage.hpp"
#include "qm_formats/testing/plant.hpp"

namespace qm_formats::testing {
namespace {

std::uint32_t count_of(std::size_t n) { return static_cast<std::uint32_t>(n); }

void write_points(ByteWriter& w, const std::vector<client::Point2>& points) {
    for (const client::Point2& p : points) w.f32(p[0]).f32(p[1]);
}

// A grid of small byte records is its own byte form.
template <class T>
void write_grid(ByteWriter& w, const std::vector<T>& grid) {
    // The memory is copied as it lies, so T must have no padding and no multi-byte members, whose
    // order would follow the machine.
    w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(grid.data()), grid.size() * sizeof(T)));
}

bool has_detail(const client::StaticPart& p) { return p.detail != client::PartDetail{}; }

}  // namespace

Bytes client_tile_bytes(const client::ClientTile& t, PartDetails details) {
    ByteWriter w;
    w.header("QMCT", 3).i32(t.key.x).i32(t.key.z);
    for (const client::TerrainChunk& c : t.chunks) {
        // Layers and weights alternate chunk by chunk; they are not two separate runs.
        w.bytes(c.layers);
        write_grid(w, c.weights);
    }
    write_grid(w, t.normals);
    write_grid(w, t.ground_cover);
    w.u32(count_of(t.scatter_plants.size()));
    for (std::uint16_t code : t.scatter_plants) w.u16(code);
    write_slot_table(w, t.slots);
    for (const plant::SiteList& list : t.sites) write_site_list(w, list);

    w.u32(count_of(t.anchors.size()));
    for (const client::Anchor& a : t.anchors) {
        // An anchor without a life stage is written with the kEmptyStage marker. The record takes
        // 24 bytes, the two zeros after the yaw included.
        w.u16(a.species).u8(a.life_stage.value_or(plant::kEmptyStage)).u8(a.variant).vec3(a.position).u16(a.yaw);
        w.zeros(2).f32(a.scale);
    }
    w.u32(count_of(t.textures.size()));
    for (const foliage::IndexedTexture& texture : t.textures) write_texture(w, texture);
    w.u32(count_of(t.parts.size()));
    for (const client::StaticPart& p : t.parts) {
        w.u32(p.value).bytes(p.bytes).u16(p.texture).u64(p.links[0]).u64(p.links[1]).vec3(p.reference);
        w.u32(count_of(p.vertices.size()));
        for (const client::StaticVertex& v : p.vertices) {
            w.vec3(v.position);
            for (std::int8_t n : v.normal) w.u8(static_cast<std::uint8_t>(n));
            w.f32(v.uv[0]).f32(v.uv[1]).bytes(v.light);
        }
        w.u32(count_of(p.indices.size()));
        for (std::uint32_t i : p.indices) w.u32(i);
    }
    w.u32(count_of(t.storeys.size()));
    for (const client::StoreyVolume& s : t.storeys) {
        // The corner count is a single byte, so a footprint must have at most 255 corners.
        w.u32(s.id).u8(s.value).u8(static_cast<std::uint8_t>(s.footprint.size())).zeros(2);
        write_points(w, s.footprint);
        w.f32(s.bottom).f32(s.top);
    }
    w.u32(count_of(t.lights.size()));
    for (const client::LocalLight& l : t.lights) {
        w.vec3(l.position).vec3(l.colour).f32(l.radius).u8(l.kind).u8(l.value).zeros(2);
        w.u32(l.seed).f32(l.mist_radius).u64(l.extra);
    }
    w.u32(count_of(t.sounds.size()));
    for (const client::SoundPlacement& s : t.sounds) w.vec3(s.position).f32(s.radius).u32(s.value).u64(s.extra);
    w.u32(count_of(t.water_looks.size()));
    for (const client::WaterLook& l : t.water_looks) {
        w.u8(l.deep).u8(l.shallow).u8(l.clarity).u8(l.shore_band).f32(l.flow[0]).f32(l.flow[1]).u64(l.extra);
    }
    w.bytes(t.water_map);
    w.u32(count_of(t.camera_blockers.size()));
    for (const client::CameraBlocker& b : t.camera_blockers) {
        w.vec3(b.centre).vec3(b.half_extents).u16(b.yaw).u8(b.kind).u8(0).u32(b.part);
    }
    w.u32(count_of(t.camera_zones.size()));
    for (const client::CameraZone& z : t.camera_zones) {
        w.u8(static_cast<std::uint8_t>(z.footprint.size())).u8(z.flag).zeros(2);
        write_points(w, z.footprint);
        w.f32(z.bottom).f32(z.top).u64(z.extra);
    }
    // The litter flag is written either way, which keeps it distinct from the details section
    // after it.
    if (t.litter_map) {
        w.u8(1).bytes(*t.litter_map);
    } else {
        w.u8(0);
    }
    // One part with a nonzero detail is enough to bring in the section for the whole tile. With
    // kNever, nonzero details are dropped without an error.
    const bool write_details = details == PartDetails::kAlways ||
                               (details == PartDetails::kWhenNonzero && std::ranges::any_of(t.parts, has_detail));
    // There is no flag 0 here: without details the file ends at the litter section. With them come
    // one flag byte and 24 bytes for each part in part order, with no count, so the sample's two
    // parts add 49 bytes.
    if (write_details) {
        w.u8(1);
        for (const client::StaticPart& p : t.parts) {
            const client::PartDetail& d = p.detail;
            w.u8(d.kind).u8(d.emission).u16(d.night_texture).vec3(d.centre).f32(d.near).f32(d.far);
        }
    }
    return w.take();
}

std::string client_tile_path(std::int32_t x, std::int32_t z) {
    // Negative coordinates keep their sign: (12, -40) gives "client_12_-40.bin".
    return "client_" + std::to_string(x) + "_" + std::to_string(z) + ".bin";
}

client::StaticPart static_part(std::uint16_t texture) {
    client::StaticPart p;
    p.texture = texture;
    p.vertices = {{{0, 0, 0}, {0, 127, 0, 0}, {0, 0}, {255, 255, 255, 255}},
                  {{1, 0, 0}, {0, 127, 0, 0}, {1, 0}, {255, 255, 255, 255}},
                  {{0, 1, 0}, {0, 127, 0, 0}, {0, 1}, {255, 255, 255, 255}}};
    p.indices = {0, 1, 2};
    return p;
}

std::vector<client::Point2> square_footprint(float x, float z, float size) {
    // The corners run around the square without repeating the first. For (4, 4) and size 8 they
    // are (4, 4), (12, 4), (12, 12) and (4, 12).
    return {{x, z}, {x + size, z}, {x + size, z + size}, {x, z + size}};
}

client::ClientTile sample_client_tile() {
    client::ClientTile t;
    t.key = {12, -40};
    t.chunks[3].layers = {1, 2, 255, 255};
    // Each weight entry adds up to 255 (128 + 127), all of it on the first two layers; the two
    // layers set to 255 get weight 0.
    t.chunks[3].weights.assign(81, {128, 127, 0, 0});
    t.normals[7] = {-1, 2, -3, 100};
    t.scatter_plants = {31, 32};
    t.ground_cover[9] = {200, 1};
    t.slots.slots[0] = {5, 6};
    // Slot 1 is left at its default, so the table has a gap between filled slots.
    t.slots.slots[2] = {8};
    // The sites are passed with id 3 before id 1, and the list at index 1 stays empty.
    t.sites[0] = plant::SiteList::from_sites({site(3, 100, 100, plant::SiteState::make(5, 1)),
                                              site(1, 1, 1, plant::SiteState::make(6, 0))});
    t.sites[2] = plant::SiteList::from_sites({site(9, 500, 500, plant::SiteState::make(1, 0))});
    t.anchors = {client::Anchor{5, 3, 1, {1, 2, 3}, 999, 0.75f}};
    t.textures = {indexed_texture(32, 16, 1, 4), indexed_texture()};
    // The first part uses texture 1 and the second texture 0, so both textures above are needed.
    t.parts = {static_part(1), static_part()};
    t.parts[0].links = {1, 0};
    // Only the first part gets a detail. It makes the default kWhenNonzero write the section,
    // where the second part's record holds its default values.
    t.parts[0].detail = {5, 6, 2, {1, 1, 1}, 0, 100};
    t.storeys = {client::StoreyVolume{3, 1, square_footprint(4, 4, 8), -1, 5}};
    t.lights = {client::LocalLight{{1, 2, 3}, {0.5f, 0.25f, 0}, 9, 1, 2, 1234, 3, 77}};
    t.sounds = {client::SoundPlacement{{7, 8, 9}, 12, 3, 4}};
    t.water_looks = {client::WaterLook{1, 2, 3, 4, {0.1f, 0.2f}, 5}};
    t.water_map[77] = 1;
    t.camera_blockers = {client::CameraBlocker{{1, 2, 3}, {4, 5, 6}, 7, 3, 1}};
    t.camera_zones = {client::CameraZone{1, square_footprint(0, 0, 10), 0, 20, 6}};
    // The parentheses matter: this is 65,536 bytes of value 2, not a list of two numbers.
    t.litter_map = Bytes(65'536, 2);
    return t;
}

}  // namespace qm_formats::testing
