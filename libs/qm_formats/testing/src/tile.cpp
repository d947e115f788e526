/*
 * Writes server tiles with their prisms and cylinders as file bytes, and builds flat ground,
 * water, boxes and cylinders to put in them. server_tile_bytes sets the order: header, heights,
 * holes, water if present, prisms, then cylinders unless the collision section is version 1. The
 * height grids go out without a count, and the builders fill them with kSampleCount values.
 */
#include "qm_formats/testing/tile.hpp"

#include <stdexcept>

namespace qm_formats::testing {

void write_prism(ByteWriter& w, const tile::Prism& p) {
    w.u64(p.id).u8(p.vertex_count).u8(static_cast<std::uint8_t>(p.kind)).u16(p.surface_type);
    w.f32(p.y_min).f32(p.top.x).f32(p.top.z).f32(p.top.constant);
    // A missing id is written as 0, so it looks the same as an id of 0.
    w.u64(p.switch_id.value_or(0)).u64(p.platform_id.value_or(0));
    for (const tile::Vec2& v : p.vertices) w.f32(v.x).f32(v.z);
    // Brings the record to 128 bytes.
    w.zeros(20);
}

void write_cylinder(ByteWriter& w, const tile::Cylinder& c) {
    w.u64(c.id).u8(static_cast<std::uint8_t>(c.kind)).u8(0).u16(c.surface_type);
    w.f32(c.centre_x).f32(c.centre_z).f32(c.radius).f32(c.bottom).f32(c.top);
    w.u64(c.switch_id.value_or(0)).u64(c.platform_id.value_or(0));
}

Bytes server_tile_bytes(const tile::ServerTile& t, std::uint16_t collision_version) {
    // Version 1 has no place for cylinders, so it throws rather than drop them silently.
    if (collision_version == 1 && !t.cylinders.empty()) {
        throw std::invalid_argument("collision section version 1 holds no cylinders");
    }
    ByteWriter w;
    w.header("QMTL", 1, collision_version).i32(t.x).i32(t.z).u8(t.water ? 1 : 0).zeros(3);
    for (float h : t.heights) w.f32(h);
    w.bytes(t.holes.bytes);
    if (t.water) {
        w.bytes(t.water->cells.bytes);
        for (float h : t.water->heights) w.f32(h);
    }
    w.u32(static_cast<std::uint32_t>(t.prisms.size()));
    for (const tile::Prism& p : t.prisms) write_prism(w, p);
    if (collision_version != 1) {
        w.u32(static_cast<std::uint32_t>(t.cylinders.size()));
        for (const tile::Cylinder& c : t.cylinders) write_cylinder(w, c);
    }
    return w.take();
}

tile::ServerTile flat_server_tile(std::int32_t x, std::int32_t z, float height) {
    tile::ServerTile t;
    t.x = x;
    t.z = z;
    t.heights.assign(tile::kSampleCount, height);
    return t;
}

tile::Water water_layer(float surface) {
    tile::Water w;
    w.heights.assign(tile::kSampleCount, surface);
    return w;
}

void set_cell(tile::CellMask& mask, std::uint32_t x, std::uint32_t z, bool value) {
    if (x >= tile::kCellsPerSide || z >= tile::kCellsPerSide) throw std::out_of_range("cell outside tile");
    // Cells run along x first, so cell (10, 0) is bit 2 of byte 1. Taking the bit from x alone
    // agrees with index only while the side is a multiple of 8.
    const std::uint32_t index = x + tile::kCellsPerSide * z;
    const auto bit = static_cast<std::uint8_t>(1u << (x % 8));
    if (value) {
        mask.bytes[index / 8] |= bit;
    } else {
        mask.bytes[index / 8] &= static_cast<std::uint8_t>(~bit);
    }
}

tile::Prism box_prism(std::uint64_t id, tile::Vec2 centre, float half, float bottom, float top) {
    tile::Prism p;
    p.id = id;
    p.vertex_count = 4;
    p.y_min = bottom;
    // A level top: both slopes are 0 and the constant is the height.
    p.top = {0, 0, top};
    p.vertices[0] = {centre.x - half, centre.z - half};
    p.vertices[1] = {centre.x + half, centre.z - half};
    p.vertices[2] = {centre.x + half, centre.z + half};
    p.vertices[3] = {centre.x - half, centre.z + half};
    return p;
}

tile::Cylinder upright_cylinder(std::uint64_t id, tile::Vec2 centre, float radius, float bottom, float top) {
    tile::Cylinder c;
    c.id = id;
    c.centre_x = centre.x;
    c.centre_z = centre.z;
    c.radius = radius;
    c.bottom = bottom;
    c.top = top;
    return c;
}

}  // namespace qm_formats::testing
