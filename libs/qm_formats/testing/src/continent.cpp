/*
 * Turns continent and mount structs into file bytes, and builds small sample structs to feed those
 * writers. One ByteWriter is passed by reference down to the element writers, so the order of
 * calls is the file layout, and take() ends it. Lists carry their count in front, while fixed
 * arrays such as trunks and mount parameters go out bare. Prisms come from the tile helpers, so a
 * platform shares its box layout with a tile.
 */
#include "qm_formats/testing/continent.hpp"

#include "qm_formats/testing/tile.hpp"

namespace qm_formats::testing {
namespace {

// Writes eight pairs whatever the area's vertex_count says, so areas keep one size and unused
// corners still take their 8 bytes.
void write_vertices(ByteWriter& w, const std::array<tile::Vec2, 8>& vertices) {
    for (const tile::Vec2& v : vertices) w.f32(v.x).f32(v.z);
}

}  // namespace

Bytes continent_bytes(const continent::Continent& c) {
    ByteWriter w;
    w.header("QMCN", 3).f32(c.flight.ceiling).u32(static_cast<std::uint32_t>(c.flight.no_fly_areas.size()));
    for (const continent::NoFlyArea& a : c.flight.no_fly_areas) {
        w.u64(a.id).u8(a.vertex_count).zeros(3);
        write_vertices(w, a.vertices);
    }
    w.u32(static_cast<std::uint32_t>(c.platforms.size()));
    for (const continent::Platform& p : c.platforms) {
        w.u64(p.id).u32(static_cast<std::uint32_t>(p.prisms.size()));
        for (const tile::Prism& prism : p.prisms) write_prism(w, prism);
        w.u32(static_cast<std::uint32_t>(p.path.size()));
        for (const continent::PathNode& n : p.path) {
            w.vec3(n.position).u16(n.heading).zeros(2).u32(n.wait_ticks).u32(n.travel_ticks);
        }
    }
    w.u8(c.log_flag ? 1 : 0).zeros(3).u32(static_cast<std::uint32_t>(c.trees.species.size()));
    for (const trees::TreeSpecies& s : c.trees.species) {
        w.u16(s.code).zeros(2);
        for (const trees::Trunk& t : s.trunks) w.f32(t.radius).f32(t.height);
        w.vec3(s.log);
    }
    return w.take();
}

// Takes the code apart from the mount because it is the map key, not a field of the mount.
void write_mount(ByteWriter& w, std::uint16_t code, const continent::Mount& m) {
    w.u16(code);
    for (float p : m.parameters) w.f32(p);
    w.u8(m.can_fly ? 1 : 0);
}

Bytes mount_table_bytes(const continent::MountTable& t) {
    ByteWriter w;
    w.header("QMMT", 1).u16(static_cast<std::uint16_t>(t.mounts.size()));
    for (const auto& [code, m] : t.mounts) write_mount(w, code, m);
    return w.take();
}

continent::Continent empty_continent(float ceiling) {
    continent::Continent c;
    c.flight.ceiling = ceiling;
    return c;
}

// Borrows the corners of a box prism; the heights 0 and 1 are dropped. Centre (10, 20) with half 5
// gives corners from (5, 15) to (15, 25).
continent::NoFlyArea square_no_fly_area(std::uint64_t id, tile::Vec2 centre, float half) {
    const tile::Prism box = box_prism(id, centre, half, 0, 1);
    return {id, box.vertex_count, box.vertices};
}

continent::Platform shuttle_platform(std::uint64_t id, Vec3 from, Vec3 to, std::uint32_t wait_ticks,
                                     std::uint32_t travel_ticks) {
    continent::Platform p;
    p.id = id;
    // The box is centred on the origin, not on from, and its top lies at height 0.
    p.prisms.push_back(box_prism(1, {0, 0}, 2, -0.5f, 0));
    p.prisms.back().platform_id = id;
    p.path = {{from, 0, wait_ticks, travel_ticks}, {to, 32'768, wait_ticks, travel_ticks}};
    return p;
}

trees::TreeSpecies tree_species(std::uint16_t code) {
    trees::TreeSpecies s;
    s.code = code;
    s.trunks[0] = {0, 0.2f};
    s.trunks[1] = {0, 1.0f};
    // Starts at 2 to keep the two stages of zero radius above; stage 3 gets radius 0.3 and height
    // 6.
    for (std::size_t stage = 2; stage < trees::kGrowthStages; ++stage) {
        s.trunks[stage] = {0.1f * static_cast<float>(stage), 2.0f * static_cast<float>(stage)};
    }
    s.log = {0.5f, 0.5f, 6.0f};
    return s;
}

continent::Mount valid_mount(bool can_fly) {
    continent::Mount m;
    // p1 above p2, p8 and p4 below p2, p5 in (0, 1]; the rest nonnegative.
    m.parameters = {1.5f, 8.0f, 4.0f, 0.0f, 2.0f, 0.5f, 1.0f, 1.0f, 3.0f, 0.0f,
                    1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -2.0f, 0.25f, -7.0f, 0.0f};
    m.can_fly = can_fly;
    return m;
}

}  // namespace qm_formats::testing
