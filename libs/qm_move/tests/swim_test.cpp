// Swimming in terrain water and in water volumes.
#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;
using qm_formats::tile::ColliderKind;
using testing::standing;
using testing::walking;

StepParameters swim_params() { return testing::step_parameters(testing::person(), {4, 2, 2, 1.5f, 8}, 1.0f / 32); }

// Flat ground at 0: a lake 3 m deep over x, z in [80, 160), and 1 m deep
// water over x in [160, 240).
World lake_world() {
    auto t = ft::flat_server_tile(0, 0);
    t.water = ft::water_layer(3.0f);
    for (std::size_t j = 0; j < 129; ++j) {
        for (std::size_t i = 40; i < 129; ++i) t.water->heights[i + 129 * j] = 1.0f;
    }
    for (std::uint32_t z = 20; z < 40; ++z) {
        for (std::uint32_t x = 20; x < 60; ++x) ft::set_cell(t.water->cells, x, z);
    }
    return testing::world_of({t});
}

QuantizedInput stroke(std::int16_t pitch) {
    QuantizedInput q = walking(127);
    q.pitch = pitch;
    return q;
}

const float kFloat = (3.0f - 1.2f) + (-0.001f);  // surface - swim depth - 1 mm

TEST(Swim, DeepWaterFloatsTheCharacterAtTheFloatHeight) {
    const World w = lake_world();
    ASSERT_TRUE(w.has_terrain_water());
    const StepParameters p = swim_params();
    StepResult r = w.step(standing(100, 0, 100), stroke(0), p);
    EXPECT_EQ(r.state.mode, Mode::Swim);
    EXPECT_FALSE(r.state.grounded);
    EXPECT_EQ(r.state.position.y, 0.0f);  // level stroke: held on the bottom
    EXPECT_EQ(r.state.position.x, 100.0f + 2.0f / 32);
    EXPECT_EQ(r.submerged, 1);
    // Swimming upwards stops at the float height, with no speed left.
    r = testing::run(w, r.state, [](int) { return stroke(16'000); }, p, 64);
    EXPECT_EQ(r.state.mode, Mode::Swim);
    EXPECT_EQ(r.state.position.y, kFloat);
    EXPECT_EQ(r.state.vertical_speed, 0.0f);
    EXPECT_EQ(r.submerged, 0);
    // No gravity: a level stroke keeps the height.
    r = w.step(r.state, stroke(0), p);
    EXPECT_EQ(r.state.position.y, kFloat);
}

TEST(Swim, ShallowWaterIsWalked) {
    const World w = lake_world();
    const StepResult r = testing::run(w, standing(180, 0, 100), [](int) { return walking(127); }, swim_params(), 32);
    EXPECT_EQ(r.state.mode, Mode::Walk);
    EXPECT_TRUE(r.state.grounded);
    EXPECT_EQ(r.state.position.x, 184.0f);
}

TEST(Swim, FallingIntoDeepWaterStopsWhereTheFallCrossedTheFloatHeight) {
    const World w = lake_world();
    State s;
    s.position = {120, 6, 120};
    s.mode = Mode::Fall;
    s.vertical_speed = -10;
    StepResult r;
    r.state = s;
    for (int tick = 0; tick < 40 && r.state.mode != Mode::Swim; ++tick) {
        const float before = r.state.position.y;
        r = w.step(r.state, walking(0), swim_params());
        if (r.state.mode == Mode::Swim) {
            EXPECT_LT(r.state.position.y, kFloat);  // where the substep's fall put the feet
            EXPECT_GT(before, kFloat);
        }
    }
    EXPECT_EQ(r.state.mode, Mode::Swim);
    EXPECT_EQ(r.state.vertical_speed, 0.0f);
    EXPECT_FALSE(r.landing);
}

TEST(Swim, HighestOfOverlappingWaterVolumesWins) {
    auto t = ft::flat_server_tile(0, 0);
    auto low = ft::box_prism(1, {50, 50}, 4, -1, 3);
    low.kind = ColliderKind::water_volume;
    auto high = ft::box_prism(2, {52, 50}, 4, -1, 5);
    high.kind = ColliderKind::water_volume;
    t.prisms = {low, high};
    const World w = testing::world_of({t});
    ASSERT_TRUE(w.has_water_volumes());
    const StepResult r = testing::run(w, standing(50, 0, 50), [](int) { return stroke(16'000); }, swim_params(), 120);
    EXPECT_EQ(r.state.mode, Mode::Swim);
    EXPECT_EQ(r.state.position.y, (5.0f - 1.2f) + (-0.001f));
    // Out of the volumes the character falls back to the ground and walks.
    const StepResult out = testing::run(w, standing(70, 0, 50), [](int) { return walking(127); }, swim_params(), 8);
    EXPECT_EQ(out.state.mode, Mode::Walk);
}

}  // namespace
}  // namespace qm_move
