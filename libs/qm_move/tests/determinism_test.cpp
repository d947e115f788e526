// The tables, a built world and a few queries on it, hashed bit for bit. The
// pinned values were taken once; an -O0 and an -O2 build must both reproduce
// them, as must the world service's build of the same data.
#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "qm_move/tables.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

// FNV-1a with 64 bits: each byte is mixed in before the multiplication, so the order of the values
// matters as much as the values. Reordering any hashing call changes the pinned results.
struct Fnv {
    std::uint64_t value = 0xCBF2'9CE4'8422'2325ull;
    void byte(std::uint8_t b) { value = (value ^ b) * 0x0000'0100'0000'01B3ull; }
    void u64(std::uint64_t v) {
        // Takes the low byte first by shifting, so the byte order of the machine plays no part.
        for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Hashes the bit pattern rather than the value, so 0.0 and -0.0 count as different.
    void f(float v) { u64(std::bit_cast<std::uint32_t>(v)); }
    // The comma fold runs from left to right, so the arguments are hashed in the order written.
    template <class... F>
    void fs(F... v) {
        (f(v), ...);
    }
};

// Goes field by field instead of over the raw bytes, so padding inside Item cannot leak into the
// hash.
void hash_item(Fnv& h, const Item& i) {
    h.fs(i.min_x, i.min_z, i.max_x, i.max_z);
    h.u64(i.shape);
    h.u64(i.first_column);
    h.u64(i.first_row);
}

void hash_world(Fnv& h, const World& w) {
    for (const Cell& c : w.cells()) {
        h.fs(c.h00, c.h10, c.h01, c.h11, c.slope_a, c.slope_b, c.solid_slope);
        h.u64(c.covered);
        h.u64(c.hole);
        h.u64(c.flags);
    }
    for (const WaterCell& c : w.water_cells()) h.fs(c.w00, c.w10, c.w01, c.w11);
    for (const Shape& s : w.shapes()) {
        h.fs(s.bottom, s.a, s.b, s.c, s.slope, s.centre_x, s.centre_z, s.radius);
        h.u64(s.link);
        h.u64(static_cast<std::uint64_t>(s.kind));
        const ShapeEdges edges = w.edges(s);
        for (std::uint32_t i = 0; i < edges.size(); ++i) {
            h.fs(edges[i].start_x, edges[i].start_z, edges[i].normal_x, edges[i].normal_z, edges[i].inverse_length2);
        }
    }
    for (const Item& i : w.items()) hash_item(h, i);
    // Stops before the last entry, which only closes the list and has no items of its own.
    for (std::uint32_t cell = 0; cell + 1 < w.grid_cells().size(); ++cell) {
        const GridCell& g = w.grid_cells()[cell];
        h.u64(g.start);
        h.fs(g.solid_slope, g.top);
        h.u64(g.solid_count);
        h.u64(g.water_volume);
        h.u64(g.only_solid);
        for (const Item& i : w.cell_solid_items(cell)) hash_item(h, i);
        h.u64(w.dynamic_cell(cell));
    }
    for (const dynamic::PlacedItem& p : w.platforms().placed()) {
        h.u64(p.cell);
        hash_item(h, p.item);
    }
    h.fs(w.min_solid_slope(), w.platforms().min_slope());
    for (std::uint64_t id : w.switch_ids()) h.u64(id);
}

void hash_queries(Fnv& h, const World& w) {
    const Parameters body = testing::person();
    // Start and step are multiples of 1/16, so the running sums stay exact. The loops visit 41 by
    // 66 points at three heights, 8,118 positions spread over the 1536 m of a world of 3 by 3
    // tiles.
    for (float z = 3.3125f; z < 1536; z += 37.75f) {
        for (float x = 5.0625f; x < 1536; x += 23.5f) {
            for (float y : {-1.0f, 1.5f, 4.0f}) {
                const Position p{x, y, z};
                const Support s = w.vertical(p, body, w.terrain_sample(x, z));
                h.fs(s.gradient_x, s.gradient_z, s.ground, s.ceiling, s.slope);
                h.u64(static_cast<std::uint32_t>(s.reference));
                h.u64(w.overlaps(p, body));
                h.u64(w.solid_overlap(p, body));
                // A position without a climb surface in reach adds nothing to the hash.
                if (const auto c = w.climb_contact(p, body)) h.fs(c->contact_x, c->contact_z, c->top, c->bottom);
            }
        }
    }
}

TEST(Determinism, TablesAreBitIdenticalToThePinnedBuild) {
    Fnv h;
    for (float a : AXIS) h.f(a);
    for (const SinCos& e : YAW_TRIG.entries()) h.fs(e.sin, e.cos);
    for (const SinCos& e : PITCH_TRIG.entries()) h.fs(e.sin, e.cos);
    // On a mismatch the value actually reached is printed in hex, ready to compare with the pinned
    // one.
    EXPECT_EQ(h.value, 0xfd8c'bd3b'b534'59b0ull) << std::hex << h.value;
}

TEST(Determinism, WorldConstructionAndQueriesAreBitIdenticalToThePinnedBuild) {
    // Size, collider count and seed are part of the pinned value: 9 tiles with 200 colliders each.
    testing::SampleWorld sample = testing::sample_world(3, 200, 7);
    World w = testing::world_of(std::move(sample.tiles), sample.continent);
    Fnv h;
    hash_world(h, w);
    hash_queries(h, w);
    // Platforms half way along their paths, a door closed and a trunk grown.
    w.set_platform_time(70 * 65'536, 71 * 65'536);
    // Sets two of the sample world's door switches, 3 off and 4 on.
    const SwitchChange doors[] = {{3, false}, {4, true}};
    ASSERT_TRUE(w.begin_tick_with_trunks(doors, {}));
    // The same hash runs on over the changed world, so the pinned value covers both states. The
    // parts a tick does not touch are hashed twice, which also catches a tick that alters them.
    hash_world(h, w);
    hash_queries(h, w);
    EXPECT_EQ(h.value, 0xcd8f'a2e8'f076'8c5dull) << std::hex << h.value;
}

}  // namespace
}  // namespace qm_move
