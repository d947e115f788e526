/*
 * Checks how the session carries a rider along a flight route, both for the own character and for
 * remote ones. Flights sit in the session's table by entity; a step or a snapshot finds the
 * rider's flight there and turns the tick into a place on the route. The own flight is followed
 * tick by tick through landing and into ordinary movement, then flight_move_state is called on its
 * own for its time limits and the roll. The cases share a single two-node route.
 */
#include <gtest/gtest.h>

#include "rig.hpp"

namespace qm_client::walk::testing {
namespace {

namespace continent = qm_formats::continent;

// Two seconds from (100, 0, 100) to (110, 5, 100).
std::shared_ptr<const continent::FlightRoute> route() {
    continent::FlightRoute r;
    r.points = {1, 2};
    r.path.id = 9;
    r.path.path = {{{100, 0, 100}, 0, 0, 40}, {{110, 5, 100}, 0, 0, 0}};
    return std::make_shared<const continent::FlightRoute>(r);
}

// The route's 40 steps of a twentieth of a second are 2 s, hence 60 ticks at the rate of 30 used
// here.
session::Flight flight(std::uint32_t start, bool reverse) {
    return {route(), start, start + 60, 0, reverse};
}

TEST(SessionFlight, TheRiderFollowsTheRouteAndLandsOnExactlyOneTick) {
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse);
        Rig rig;
        rig.enter(30);
        rig.s.own_entity = 7;
        rig.s.flights[7] = flight(1001, reverse);
        {
            std::lock_guard guard(rig.s.shared->lock);
            // A roll is pending, so the zero rolls checked below come from the flight and not from
            // the lack of a request.
            rig.s.shared->roll_countdown = 100;
        }
        rig.walk(127, 0);
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(session::step(rig.s).has_value());
        // Tick 1030 is 29 ticks in: 29 * 1,310,720 / 30 of 40 * 65,536.
        const double f = static_cast<double>(29ull * 1'310'720 / 30) / (40.0 * 65'536);
        const double along = reverse ? 1 - f : f;
        EXPECT_FLOAT_EQ(rig.s.state->position.x, static_cast<float>(100 + 10 * along));
        EXPECT_FLOAT_EQ(rig.s.state->position.y, static_cast<float>(5 * along));
        EXPECT_EQ(rig.s.state->mode, qm_move::Mode::Fly);
        EXPECT_EQ(rig.s.state->platform, 9u);
        for (const auto& input : rig.inputs()) EXPECT_EQ(input.input.roll, 0);  // no rolling while carried

        for (int i = 0; i < 30; ++i) ASSERT_TRUE(session::step(rig.s).has_value());
        EXPECT_EQ(rig.s.state->mode, qm_move::Mode::Fly);  // tick 1060, 59 ticks in
        ASSERT_TRUE(session::step(rig.s).has_value());     // tick 1061: the landing
        EXPECT_EQ(rig.s.state->mode, qm_move::Mode::Walk);
        EXPECT_TRUE(rig.s.state->grounded);
        EXPECT_FALSE(rig.s.state->platform);
        EXPECT_EQ(rig.s.state->position.x, reverse ? 100.0f : 110.0f);
        ASSERT_TRUE(session::step(rig.s).has_value());  // ordinary movement again
        EXPECT_NE(rig.s.state->mode, qm_move::Mode::Fly);
        EXPECT_FALSE(rig.s.state->platform);
    }
}

TEST(SessionFlight, NoStateBeforeTheStartOrAfterTheLanding) {
    Rig rig;
    rig.enter(30);
    const auto f = flight(2000, false);
    const auto& w = *rig.s.world;
    EXPECT_FALSE(session::flight_move_state(f, 1999, 30, w, *rig.s.mover, *rig.s.state));
    EXPECT_TRUE(session::flight_move_state(f, 2000, 30, w, *rig.s.mover, *rig.s.state));
    // The end tick itself still gives a state, the landed one; only the tick after it gives none.
    EXPECT_TRUE(session::flight_move_state(f, 2060, 30, w, *rig.s.mover, *rig.s.state));
    EXPECT_FALSE(session::flight_move_state(f, 2061, 30, w, *rig.s.mover, *rig.s.state));
}

TEST(SessionFlight, ARunningRollBecomesTheFullCooldownInFlight) {
    Rig rig;
    rig.enter(30);
    qm_move::State rolling = *rig.s.state;
    rolling.roll = {3, 500, 0, 0};
    auto next = session::flight_move_state(flight(1000, false), 1000, 30, *rig.s.world, *rig.s.mover, rolling);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->roll.ticks_left, 0);
    EXPECT_EQ(next->roll.direction, 0);
    EXPECT_EQ(next->roll.cooldown_left, 19);  // the mover's 20, counted down once
}

TEST(SessionFlight, RemoteRidersArePlacedAlongTheirRoute) {
    Rig rig;
    rig.enter(30);
    rig.s.flights[5] = flight(1000, true);
    session::SnapshotUpdate u;
    u.clock.tick = 1001;
    session::RemoteSlice slice;
    slice.entity = 5;
    slice.frame_kind = 1;
    slice.frame_id = 9;
    slice.tick = 1000;
    // 64 is 1 m; the rider faces towards falling x from 110, so the place comes out at 109.
    slice.state.x = 64;  // 1 m ahead of the rider's frame
    u.slices.push_back(slice);
    ASSERT_TRUE(session::apply_snapshot(rig.s, u).has_value());
    // A reversed flight starts at the last node, facing back along the route.
    const auto& at = rig.s.remote_last.at(5);
    EXPECT_NEAR(at.x, 109.0, 1e-9);
    EXPECT_NEAR(at.y, 5.0, 1e-9);
    EXPECT_NEAR(at.z, 100.0, 1e-9);
    EXPECT_EQ(rig.s.remote_states, 1u);
}

}  // namespace
}  // namespace qm_client::walk::testing
