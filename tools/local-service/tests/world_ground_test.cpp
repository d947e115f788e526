// The sample world's ground as the world service steps a player on it: its
// border holds walkers, jumpers and flyers in, its watchtower's face climbs,
// its lake swims, and flying keeps to the ceiling and off the no-fly areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "../src/pack.hpp"
#include "../src/world.hpp"
#include "../src/world_load.hpp"
#include "../src/world_travel.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_local_service {
namespace {

using qm_move::Mode;
using qm_move::QuantizedInput;
using qm_move::State;

constexpr float kTickHz = 20.0f;
constexpr double kWorldLow = 512.0 * qm_sample_pack::kFirstTile;
constexpr double kWorldHigh = 512.0 * (qm_sample_pack::kFirstTile + qm_sample_pack::kTilesPerSide);

class SampleWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new qm_net::testing::TempFolder();
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder_->path() / "pack"));
        auto pack = ServedPack::open(folder_->path() / "pack");
        ASSERT_TRUE(pack);
        pack_ = new ServedPack(std::move(*pack));
        auto built = load_collision_world(*pack_);
        ASSERT_TRUE(built) << built.error();
        world_ = new qm_move::World(std::move(*built));
    }
    static void TearDownTestSuite() {
        delete world_;
        delete pack_;
        delete folder_;
        world_ = nullptr;
        pack_ = nullptr;
        folder_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(world_, nullptr); }

    static qm_move::StepParameters params() {
        const auto m = player_mover();
        return qm_move::StepParameters::derive(m.body, m.speeds, 1.0f / kTickHz, m.roll, m.may_fly);
    }
    static float ground(double x, double z) {
        return world_->terrain_sample(static_cast<float>(x), static_cast<float>(z)).height;
    }
    // A player settled on the ground at (x, z).
    static State standing(double x, double z) {
        State s;
        s.position = {static_cast<float>(x), ground(x, z) + 0.05f, static_cast<float>(z)};
        s.mode = Mode::Fall;
        for (int i = 0; i < 40; ++i) s = world_->step(s, {}, params()).state;
        return s;
    }
    // Steps `ticks` ticks on the input `at` gives for each, calling `seen`
    // with every state reached.
    static State run(State s, int ticks, const std::function<QuantizedInput(int)>& at,
                     const std::function<void(const State&)>& seen = {}) {
        const auto p = params();
        for (int t = 0; t < ticks; ++t) {
            s = world_->step(s, at(t), p).state;
            if (seen) seen(s);
        }
        return s;
    }

    static qm_net::testing::TempFolder* folder_;
    static ServedPack* pack_;
    static qm_move::World* world_;
};
qm_net::testing::TempFolder* SampleWorld::folder_ = nullptr;
ServedPack* SampleWorld::pack_ = nullptr;
qm_move::World* SampleWorld::world_ = nullptr;

QuantizedInput ahead(std::uint16_t yaw) {
    QuantizedInput in;
    in.yaw = yaw;
    in.forward = 127;
    return in;
}

TEST_F(SampleWorld, NobodyWalksJumpsOrFliesOffTheWorld) {
    struct Side {
        const char* name;
        double x, z;  // a start 80 m inside the border
        std::uint16_t yaw;  // facing the border
    };
    const Side sides[] = {{"west", kWorldLow + 80, 200, 32'768},
                          {"east", kWorldHigh - 80, 200, 0},
                          {"south", 200, kWorldLow + 80, 49'152},
                          {"north", 200, kWorldHigh - 80, 16'384}};
    for (const Side& side : sides) {
        SCOPED_TRACE(side.name);
        const auto inside = [&](const State& s) {
            return s.position.x > kWorldLow && s.position.x < kWorldHigh && s.position.z > kWorldLow &&
                   s.position.z < kWorldHigh;
        };
        bool always_inside = true;
        const auto watch = [&](const State& s) { always_inside = always_inside && inside(s); };
        // Fifty seconds walking and jumping at the border, then ten walking.
        const State walked = run(standing(side.x, side.z), 60 * 20, [&](int t) {
            QuantizedInput in = ahead(side.yaw);
            in.jump = t < 50 * 20 && t % 10 == 0 ? 1 : 0;
            return in;
        }, watch);
        EXPECT_TRUE(always_inside);
        EXPECT_EQ(walked.mode, Mode::Walk);
        EXPECT_TRUE(walked.grounded);
        // A minute flying at it, climbing all the while, from 20 m up.
        State aloft = standing(side.x, side.z);
        aloft.position.y += 20.0f;
        aloft.mode = Mode::Fall;
        const State flown = run(aloft, 60 * 20, [&](int) {
            QuantizedInput in = ahead(side.yaw);
            in.pitch = 8'000;
            in.fly = 1;
            return in;
        }, watch);
        EXPECT_TRUE(always_inside);
        EXPECT_EQ(flown.mode, Mode::Fly);
        // Held off the border by the no-fly strip along it, under the ceiling.
        const double to_border = std::min({flown.position.x - kWorldLow, kWorldHigh - flown.position.x,
                                           flown.position.z - kWorldLow, kWorldHigh - flown.position.z});
        EXPECT_GT(to_border, 20.0);
        EXPECT_LE(flown.position.y + params().body.height, qm_sample_pack::kFlightCeiling);
    }
}

TEST_F(SampleWorld, TheWatchtowerBlocksAWalkerAndItsFaceClimbsToTheRoof) {
    const auto& start = qm_sample_pack::kClimbStart;
    const std::uint16_t north = 16'384;
    const double face = qm_sample_pack::kTowerCentre[1] - 2.5;
    // Walking into the tower gets nowhere.
    const State walked = run(standing(start[0], start[1]), 60, [&](int) { return ahead(north); });
    EXPECT_LT(walked.position.z, face);
    // Climbing goes up the face and over onto the roof, where the player
    // lets go of the climb key, walks on for 2 m and stops.
    const State at_foot = standing(start[0], start[1]);
    bool climbed = false;
    int on_roof = 0;  // ticks since the player came onto the roof
    const State up = run(at_foot, 10 * 20, [&](int) {
        QuantizedInput in = on_roof > 8 ? QuantizedInput{} : ahead(north);
        in.climb = on_roof > 0 ? 0 : 1;
        return in;
    }, [&](const State& s) {
        climbed = climbed || s.mode == Mode::Climb;
        if (on_roof > 0 || (climbed && s.mode == Mode::Walk && s.position.y > at_foot.position.y + 4.0f)) ++on_roof;
    });
    EXPECT_TRUE(climbed);
    EXPECT_GT(on_roof, 0);
    EXPECT_EQ(up.mode, Mode::Walk) << "ends on the roof";
    EXPECT_GT(up.position.y, at_foot.position.y + 4.0f);
    EXPECT_GT(up.position.z, face + 1.0);
}

TEST_F(SampleWorld, ThePlayerSwimsInTheLake) {
    const auto& lake = qm_sample_pack::kLakeCentre;
    const double from_z = lake[1] + qm_sample_pack::kLakeRadius + 10.0;
    bool swam = false;
    // Thirteen seconds' walk south from the shore, 65 m: well inside the lake.
    const State in_lake = run(standing(lake[0], from_z), 13 * 20, [](int) { return ahead(49'152); },
                              [&](const State& s) { swam = swam || s.mode == Mode::Swim; });
    EXPECT_TRUE(swam);
    EXPECT_EQ(in_lake.mode, Mode::Swim);
    EXPECT_LT(in_lake.position.z, from_z - 50.0);
    EXPECT_LT(in_lake.position.y, qm_sample_pack::kWaterLevel);
}

TEST_F(SampleWorld, FlyingStartsOnlyOutsideTheNoFlyAreasAndStopsAtTheCeiling) {
    struct Case {
        const char* where;
        std::array<double, 2> at;
        bool flies;
    };
    const Case cases[] = {{"meadow", qm_sample_pack::kMeadow, true},
                          {"shrine", qm_sample_pack::kShrine, false},
                          {"shrine grounds' corner",
                           {qm_sample_pack::kShrine[0] + 8.0, qm_sample_pack::kShrine[1] - 8.0},
                           false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        float top = 0.0f;
        const State s = run(standing(c.at[0], c.at[1]), 60 * 20, [](int) {
            QuantizedInput up;
            up.fly = 1;
            up.up = 127;
            return up;
        }, [&](const State& s) { top = std::max(top, s.position.y); });
        EXPECT_EQ(s.mode == Mode::Fly, c.flies);
        if (c.flies) {
            // A minute straight up at 10 m/s reaches the ceiling and stays there.
            EXPECT_NEAR(top + params().body.height, qm_sample_pack::kFlightCeiling, 0.01f);
        } else {
            EXPECT_LT(top, ground(c.at[0], c.at[1]) + 1.0f);
        }
    }
}

TEST_F(SampleWorld, AFlightFollowsItsRouteAndSetsTheCharacterDownByTheFarPoint) {
    auto travel = world_travel::Travel::load(*pack_);
    ASSERT_TRUE(travel) << travel.error();
    const auto [near, far] = qm_sample_pack::kFlightPoints;
    EXPECT_FALSE(travel->flight(near, 99, 1'000, 20)) << "no route to an unknown point";
    const auto flight = travel->flight(near, far, 1'000, 20);
    ASSERT_TRUE(flight);
    EXPECT_FALSE(flight->reverse);
    EXPECT_GT(flight->end, flight->start + 20 * 20);
    const auto back = travel->flight(far, near, 1'000, 20);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->reverse);

    const auto body = params().body;
    State s = standing(250.0, 251.0);
    EXPECT_FALSE(world_travel::flight_state(*flight, 999, 20, *world_, body, 8, s)) << "before it starts";
    // Tick by tick along the route: flying, never faster than 60 m/s.
    std::array<float, 3> last{s.position.x, s.position.y, s.position.z};
    for (std::uint32_t t = flight->start; t < flight->end; ++t) {
        const auto at = world_travel::flight_state(*flight, t, 20, *world_, body, 8, s);
        ASSERT_TRUE(at) << t;
        EXPECT_EQ(at->mode, Mode::Fly);
        if (t > flight->start) {
            EXPECT_LT(std::hypot(at->position.x - last[0], at->position.z - last[2]), 3.0f) << t;
        }
        last = {at->position.x, at->position.y, at->position.z};
        s = *at;
    }
    // Set down on its end tick by the far point, on the ground, and then
    // the flight is over.
    const auto landed = world_travel::flight_state(*flight, flight->end, 20, *world_, body, 8, s);
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->mode, Mode::Walk);
    EXPECT_TRUE(landed->grounded);
    EXPECT_LT(std::hypot(landed->position.x - (-300.0f), landed->position.z - (-200.0f)), 10.0f);
    // The route ends 2 m over the ground, whence the character drops.
    const float below = ground(landed->position.x, landed->position.z);
    EXPECT_GE(landed->position.y, below - 0.01f);
    EXPECT_LE(landed->position.y, below + 2.5f);
    EXPECT_FALSE(world_travel::flight_state(*flight, flight->end + 1, 20, *world_, body, 8, *landed));
}

TEST_F(SampleWorld, ARiderStepsWithTheMountsBodyAndNeverFlies) {
    auto travel = world_travel::Travel::load(*pack_);
    ASSERT_TRUE(travel) << travel.error();
    EXPECT_FALSE(travel->riding(999, 0.05f));
    const auto riding = travel->riding(world_travel::kRidingMount, 0.05f);
    ASSERT_TRUE(riding);
    EXPECT_FALSE(riding->may_fly);
    const auto mount = travel->body(world_travel::kRidingMount);
    ASSERT_TRUE(mount);
    EXPECT_EQ(riding->body.radius, mount->radius);
    EXPECT_EQ(riding->body.height, mount->height);
    EXPECT_NE(mount->radius, params().body.radius) << "a mount's own body, not the player's";
    // Up and away on the fly key: the rider stays on the ground.
    QuantizedInput up;
    up.fly = 1;
    up.up = 127;
    State s = standing(qm_sample_pack::kMeadow[0], qm_sample_pack::kMeadow[1]);
    for (int t = 0; t < 40; ++t) s = world_->step(s, up, *riding).state;
    EXPECT_NE(s.mode, Mode::Fly);
}

}  // namespace
}  // namespace qm_local_service
