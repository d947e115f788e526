// Inputs no valid scene produces but a session may still hand the step: it
// must end promptly, without undefined behaviour, and answer the same twice.
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

using testing::walking;

// Compares floats by their bits, because NaN is unequal to itself and == would report a difference
// between two identical results. It is also stricter than == for zeros: 0 and -0 count as
// different.
bool same_bits(const State& a, const State& b) {
    auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    return bits(a.position.x) == bits(b.position.x) && bits(a.position.y) == bits(b.position.y) &&
           bits(a.position.z) == bits(b.position.z) && bits(a.vertical_speed) == bits(b.vertical_speed) &&
           a.grounded == b.grounded && a.mode == b.mode && bits(a.slide_velocity.x) == bits(b.slide_velocity.x) &&
           bits(a.slide_velocity.z) == bits(b.slide_velocity.z) && a.platform == b.platform;
}

// The tiles are moved out of the sample, while the continent is a separate member and is still
// intact when it is passed.
World sample_world() {
    testing::SampleWorld s = testing::sample_world(2, 60, 3);
    return testing::world_of(std::move(s.tiles), s.continent);
}

TEST(HostileState, EndlessFallSpeedRunsNoSubstep) {
    // 3e38 m/s passes as finite, but the tick's move length is infinite; 1e18
    // is finite all through and would still ask for about 1e17 substeps.
    const World w = sample_world();
    const StepParameters p = testing::step_parameters(testing::person());
    // Covers both directions, and both an overflowing and a merely huge move.
    for (float speed : {-3e38f, 3e38f, -1e18f}) {
        State s;
        s.position = {100, 50, 100};
        s.mode = Mode::Fall;
        s.vertical_speed = speed;
        const StepResult r = w.step(s, walking(127), p);
        // Exact equality: the fall is dropped as a whole, not shortened to some largest allowed
        // distance.
        EXPECT_EQ(r.state.position.y, 50.0f) << speed;
        // Forward is held at full, so an unchanged x shows that the horizontal part of the tick is
        // dropped along with the fall.
        EXPECT_EQ(r.state.position.x, 100.0f);
        EXPECT_EQ(r.state.mode, Mode::Fall);
    }
}

TEST(HostileState, EndlessFlySpeedRunsNoSubstep) {
    const World w = sample_world();
    // The last speed is the flying one. One tick of it is about 1e37 m, which is still a finite
    // float, although its square is not.
    const StepParameters p = testing::step_parameters(testing::person(), {5, 3, 2, 1.5f, 3e38f}, 1.0f / 30, {}, true);
    State s;
    s.position = {100, 50, 100};
    s.mode = Mode::Fly;
    QuantizedInput q = walking(127);
    // Without this flag the flight would end and the huge speed would not be used.
    q.fly = 1;
    const StepResult r = w.step(s, q, p);
    EXPECT_EQ(r.state.mode, Mode::Fly);
    EXPECT_EQ(r.state.position.x, 100.0f);
}

TEST(HostileState, NonFiniteAndFarPositionsEndPromptlyAndRepeat) {
    const World w = sample_world();
    const StepParameters p = testing::step_parameters(testing::person(), {5, 3, 2, 1.5f, 10}, 1.0f / 30, {4, 8, 10, 6}, true);
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Mixes values that are not finite with finite ones far off the map. 3.4e38 is just below the
    // largest float, so nearly any sum or product with it can overflow.
    const float values[] = {kNan, kInf, -kInf, 1e30f, -1e30f, 3.4e38f};
    for (float v : values) {
        // Axes 0 to 2 spoil one coordinate each and leave the others on the map; 3 spoils the
        // slide velocity and keeps the position valid.
        for (int axis = 0; axis < 4; ++axis) {
            for (Mode mode : {Mode::Walk, Mode::Fall, Mode::Swim, Mode::Climb, Mode::Fly}) {
                State s = testing::standing(300, 5, 300);
                s.mode = mode;
                // Keeps the rest of the state consistent with the mode, so that the bad value is
                // the only thing wrong with it.
                s.grounded = mode == Mode::Walk;
                if (axis == 0) s.position.x = v;
                if (axis == 1) s.position.y = v;
                if (axis == 2) s.position.z = v;
                if (axis == 3) s.slide_velocity = {v, v};
                QuantizedInput q = walking(127, 40, 9'000);
                // The fly and climb flags follow the mode, so the step is asked to go on with it
                // and not to leave it at once.
                q.fly = mode == Mode::Fly;
                q.climb = mode == Mode::Climb;
                q.roll = 1;
                const StepResult a = w.step(s, q, p);
                // Same state, same input and a const world: a difference could only come from
                // something outside the arguments, such as an uninitialised value. What the result
                // should be is left open, as only its repetition is checked.
                const StepResult b = w.step(s, q, p);
                EXPECT_TRUE(same_bits(a.state, b.state)) << v << " " << axis;
            }
        }
    }
}

}  // namespace
}  // namespace qm_move
