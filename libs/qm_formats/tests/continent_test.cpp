/*
 * Exercises the decoding and validation of two binary formats, the continent file ("QMCN") and the
 * mount table ("QMMT"), plus the platform and flight pose calculations built on path nodes.
 * Decoder tests start from bytes laid out by hand, patch one field at a known offset and compare
 * the error text, which pins both the layout and the order of checks. Validator tests instead copy
 * a valid record, edit it and read back the first fault reported. Many cases carry two faults at
 * once, so reordering checks breaks them even if each check still works. Round-trip tests close
 * the loop by encoding a record and decoding it again.
 */
#include "qm_formats/continent.hpp"

#include "qm_core/math.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "decode_cases.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"

namespace qm_formats::continent {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;

// NaN and infinity are tried separately because they slip past different checks: NaN makes every
// ordering comparison false, while infinity satisfies a plain "greater than zero".
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string_view error_of(const Bytes& bytes) { return text_of(Continent::decode(bytes)); }


// Offsets of the hand-built file below.
constexpr std::size_t kAreaAt = 16;
// An area record takes 76 bytes: id 8, vertex count 1, reserved 3 and eight vertex slots of 8. So
// 16 + 76 = 92.
constexpr std::size_t kPlatformCountAt = 92;
// The platform's 8-byte id sits between the platform count and this one: 92 + 4 + 8 = 104.
constexpr std::size_t kPrismCountAt = 104;
constexpr std::size_t kPrismAt = 108;
// One prism record takes 128 bytes, so 108 + 128 = 236. Any change to the prism layout moves this
// offset and all those after it.
constexpr std::size_t kNodeCountAt = 236;
constexpr std::size_t kNodeAt = 240;
// Two nodes of 24 bytes follow the node count: 240 + 48 = 288.
constexpr std::size_t kFlagAt = 288;
// The flag is one byte padded by three reserved ones, which puts the species count at 288 + 4.
constexpr std::size_t kSpeciesCountAt = 292;
constexpr std::size_t kSpeciesAt = 296;
// A species record takes 80 bytes: code 2, reserved 2, eight trunks of 8 and a log of 12. So 296 +
// 80 = 376.
constexpr std::size_t kFileSize = 376;

// One no-fly area, one platform of one prism and two nodes, the log flag set
// and one tree species, laid out by hand from the byte tables.
Bytes one_of_each() {
    ByteWriter w;
    w.header("QMCN", 3).f32(350.0f).u32(1);
    // Three vertices are in use, (0,0), (10,0) and (0,10); the 40 zero bytes are the five slots
    // left empty out of eight.
    w.u64(900).u8(3).zeros(3).f32(0).f32(0).f32(10).f32(0).f32(0).f32(10).zeros(40);
    w.u32(1).u64(77).u32(1);
    // The 0 before the final 77 is the switch id, which decodes to an absent value. The 77 must
    // equal the platform's own id, or validation refuses the prism.
    w.u64(5).u8(4).u8(0).u16(3).f32(-1).f32(0).f32(0).f32(0).u64(0).u64(77);
    // Four corners, then 32 bytes for the four empty vertex slots and 20 more zeros that complete
    // the 128-byte record.
    w.f32(-2).f32(-2).f32(2).f32(-2).f32(2).f32(2).f32(-2).f32(2).zeros(32).zeros(20);
    w.u32(2);
    // The heading is a 16-bit fraction of a turn, 65,536 being a full circle. It is followed by
    // two reserved bytes, the wait ticks and the travel ticks.
    w.f32(1).f32(2).f32(3).u16(65'300).zeros(2).u32(0).u32(2);
    w.f32(5).f32(2).f32(-3).u16(500).zeros(2).u32(0).u32(2);
    w.u8(1).zeros(3).u32(1);
    // Trunks are stored as radius, then height. Stages 0 and 1 have radius 0 because validation
    // refuses a colliding trunk at those stages; their heights may still be nonzero.
    w.u16(12).zeros(2).f32(0).f32(0.1f).f32(0).f32(0.5f);
    for (int stage = 2; stage < 8; ++stage) w.f32(0.25f).f32(3.0f);
    w.f32(0.3f).f32(0.3f).f32(4.0f);
    return w.take();
}

// The 28 bytes are the 8-byte header, the ceiling, three counts of 4 bytes each and the flag with
// its three reserved bytes. Empty sections still store their counts.
TEST(Continent, MinimalFileIsACeilingAndNothingElse) {
    const Bytes bytes = ByteWriter().header("QMCN", 3).f32(120.0f).u32(0).u32(0).u8(0).zeros(3).u32(0).take();
    ASSERT_EQ(bytes.size(), 28u);
    const auto c = Continent::decode(bytes);
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->flight.ceiling, 120.0f);
    EXPECT_TRUE(c->flight.no_fly_areas.empty());
    EXPECT_TRUE(c->platforms.empty());
    EXPECT_TRUE(c->trees.species.empty());
    EXPECT_FALSE(c->log_flag);
}

TEST(Continent, ReadsEveryRecordAtItsOffset) {
    const Bytes bytes = one_of_each();
    // Checked first because the offsets above are only meaningful while the hand-built file has
    // exactly this size.
    ASSERT_EQ(bytes.size(), kFileSize);
    const auto c = Continent::decode(bytes);
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->flight.ceiling, 350.0f);
    ASSERT_EQ(c->flight.no_fly_areas.size(), 1u);
    EXPECT_EQ(c->flight.no_fly_areas[0].id, 900u);
    EXPECT_EQ(c->flight.no_fly_areas[0].vertex_count, 3);
    EXPECT_EQ(c->flight.no_fly_areas[0].vertices[2], (tile::Vec2{0, 10}));
    ASSERT_EQ(c->platforms.size(), 1u);
    const Platform& p = c->platforms[0];
    EXPECT_EQ(p.id, 77u);
    ASSERT_EQ(p.prisms.size(), 1u);
    EXPECT_EQ(p.prisms[0].id, 5u);
    EXPECT_EQ(p.prisms[0].surface_type, 3);
    EXPECT_EQ(p.prisms[0].platform_id, 77u);
    // A stored switch id of 0 stands for "no switch", so it must come back as an empty optional
    // and not as id 0.
    EXPECT_EQ(p.prisms[0].switch_id, std::nullopt);
    ASSERT_EQ(p.path.size(), 2u);
    EXPECT_EQ(p.path[0], (PathNode{{1, 2, 3}, 65'300, 0, 2}));
    EXPECT_EQ(p.path[1], (PathNode{{5, 2, -3}, 500, 0, 2}));
    EXPECT_TRUE(c->log_flag);
    ASSERT_EQ(c->trees.species.size(), 1u);
    const trees::TreeSpecies& s = c->trees.species[0];
    EXPECT_EQ(s.code, 12);
    EXPECT_EQ(s.trunks[1], (trees::Trunk{0, 0.5f}));
    EXPECT_EQ(s.trunks[7], (trees::Trunk{0.25f, 3.0f}));
    EXPECT_EQ(s.log, (Vec3{0.3f, 0.3f, 4.0f}));
}

TEST(Continent, ChecksInTheFixedOrder) {
    // The "beyond the bytes" counts are mostly the smallest that cannot fit. After the area count
    // 360 bytes remain: four areas need 304, five need 380. After the platform count 280 remain,
    // and a platform takes at least 16 bytes (id and two counts), so 17 would pass this check and
    // 18 does not.
    const Bytes good = one_of_each();
    // With every section empty, the platform count lies at offset 16 and the species count at 24,
    // which is why the cases patching this file use those numbers instead of the constants.
    const Bytes bare = ByteWriter().header("QMCN", 3).f32(1).u32(0).u32(0).u8(0).zeros(3).u32(0).take();
    testing::expect_decoded(testing::header_cases(good, 3, "unsupported continent format"), &Continent::decode);
    // Cutting one byte gives different errors for the two files. With a species present, its count
    // no longer fits the 79 bytes left, so the count is refused before any record is read. Without
    // one, the cut falls inside the count itself and the read is truncated. The last two rows show
    // that leftover bytes are reported before the decoded values are validated.
    testing::expect_decoded(
        {
            {"version 2", testing::patched_u16(good, 4, 2), "unsupported continent format"},
            {"15 bytes", Bytes(good.begin(), good.begin() + 15), "truncated record"},
            {"area count 65,537", testing::patched_u32(bare, 12, 65'537), "invalid no-fly area count"},
            {"area count beyond the bytes", testing::patched_u32(good, 12, 5), "invalid no-fly area count"},
            {"area reserved", testing::patched_u8(good, kAreaAt + 10, 1), "nonzero reserved bytes"},
            {"platform count missing", Bytes(good.begin(), good.begin() + kPlatformCountAt + 3), "truncated record"},
            {"platform count 4,097", testing::patched_u32(bare, 16, 4'097), "invalid platform count"},
            {"platform count beyond the bytes", testing::patched_u32(good, kPlatformCountAt, 18), "invalid platform count"},
            {"prism count 257", testing::patched_u32(good, kPrismCountAt, 257), "invalid platform prism count"},
            {"prism count beyond the bytes", testing::patched_u32(good, kPrismCountAt, 3), "invalid platform prism count"},
            {"prism kind 3", testing::patched_u8(good, kPrismAt + 9, 3), "unknown collider kind"},
            {"prism reserved", testing::patched_u8(good, kPrismAt + 110, 1), "nonzero reserved bytes"},
            {"node count 1,025", testing::patched_u32(good, kNodeCountAt, 1'025), "invalid platform path length"},
            {"node count beyond the bytes", testing::patched_u32(good, kNodeCountAt, 6), "invalid platform path length"},
            {"node reserved", testing::patched_u8(good, kNodeAt + 24 + 15, 1), "nonzero reserved bytes"},
            {"no byte for the flag", Bytes(good.begin(), good.begin() + kFlagAt), "truncated record"},
            {"log flag 2", testing::patched_u8(good, kFlagAt, 2), "invalid log flag"},
            {"log flag 2, cut after it", Bytes{'Q', 'M', 'C', 'N', 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
             "invalid log flag"},
            {"reserved after the flag cut", Bytes(good.begin(), good.begin() + kFlagAt + 3), "truncated record"},
            {"reserved after the flag", testing::patched_u8(good, kFlagAt + 2, 1), "nonzero reserved bytes"},
            {"species count missing", Bytes(good.begin(), good.begin() + kSpeciesCountAt + 2), "truncated record"},
            {"species count 65,537", testing::patched_u32(bare, 24, 65'537), "invalid tree species count"},
            {"species count beyond the bytes", testing::patched_u32(good, kSpeciesCountAt, 2), "invalid tree species count"},
            {"species reserved", testing::patched_u8(good, kSpeciesAt + 3, 1), "nonzero reserved bytes"},
            {"cut by one", testing::truncated(good), "invalid tree species count"},
            {"cut by one without species", testing::truncated(bare), "truncated record"},
            {"one extra byte", testing::appended(good), "trailing bytes"},
            {"trailing before validation", testing::appended(testing::patched_f32(good, 8, kNaN)), "trailing bytes"},
            {"validation last", testing::patched_f32(good, 8, kNaN), "flight ceiling must be finite"},
        },
        &Continent::decode);
}

// A file of exactly the limit gets as far as the header check, which refuses its zeros. One byte
// more must be refused for its size before the header is looked at.
TEST(Continent, RefusesFilesAbove64MiB) {
    Bytes bytes(kMaxContinentBytes, 0);
    EXPECT_EQ(error_of(bytes), "unsupported continent format");
    bytes.push_back(0);
    EXPECT_EQ(error_of(bytes), "continent exceeds format limit");
}

// Area and platform ids are distinct and species codes ascend, so this record passes validation
// and each edit below starts from a faultless state.
Continent valid_continent() {
    Continent c = testing::empty_continent();
    c.flight.no_fly_areas = {testing::square_no_fly_area(1, {0, 0}, 10), testing::square_no_fly_area(2, {50, 0}, 10)};
    c.platforms = {testing::shuttle_platform(10, {0, 0, 0}, {10, 0, 0}),
                   testing::shuttle_platform(11, {0, 5, 0}, {0, 5, 10})};
    c.trees.species = {testing::tree_species(3), testing::tree_species(9)};
    return c;
}

TEST(Continent, ValidateChecksFlightThenPlatformsThenTrees) {
    ASSERT_TRUE(valid_continent().validate().has_value());
    // Each call edits a fresh copy, so faults never carry over from one expectation to the next.
    auto with = [](auto edit) {
        Continent c = valid_continent();
        edit(c);
        return text_of(c.validate());
    };
    // Both the ceiling and a platform are broken; the flight section must be the one reported.
    EXPECT_EQ(with([](Continent& c) { c.flight.ceiling = kInf, c.platforms[0].id = 0; }), "flight ceiling must be finite");
    // The added areas all repeat the first one's id, so this also shows that the count is checked
    // before the ids.
    EXPECT_EQ(with([](Continent& c) { c.flight.no_fly_areas.resize(65'537, c.flight.no_fly_areas[0]); }),
              "too many no-fly areas");
    // Area 1 has a zero id and no vertices; within one area the id is judged before the footprint.
    EXPECT_EQ(with([](Continent& c) { c.flight.no_fly_areas[1].id = 0, c.flight.no_fly_areas[1].vertex_count = 0; }),
              "no-fly area ids must be nonzero and unique");
    EXPECT_EQ(with([](Continent& c) { c.flight.no_fly_areas[1].id = 1; }), "no-fly area ids must be nonzero and unique");
    EXPECT_EQ(with([](Continent& c) { c.flight.no_fly_areas[0].vertex_count = 9; }), "footprint requires 3 to 8 vertices");
    // Repeating a vertex creates an edge of zero length, which can't belong to a strictly convex
    // outline.
    EXPECT_EQ(with([](Continent& c) { c.flight.no_fly_areas[1].vertices[1] = c.flight.no_fly_areas[1].vertices[0]; }),
              "prism footprint must be strictly convex and nondegenerate");
    // An earlier area's footprint fault comes before a later area's repeated id.
    EXPECT_EQ(with([](Continent& c) {
                  c.flight.no_fly_areas[0].vertices[0].x = kNaN;
                  c.flight.no_fly_areas[1].id = 1;
              }),
              "footprint vertices must be finite");
    EXPECT_EQ(with([](Continent& c) { c.platforms.resize(4'097, c.platforms[0]); }), "too many platforms");
    // The platform is rebuilt rather than given a new id, since its prisms name their platform.
    // Changing only the id would trip that check before the duplicate is noticed.
    EXPECT_EQ(with([](Continent& c) { c.platforms[1] = testing::shuttle_platform(10, {0, 0, 0}, {1, 0, 0}); }),
              "duplicate platform id");
    // The second platform repeats an id and has an empty path. Its own validation runs first, so
    // the path is reported and the duplicate is not.
    EXPECT_EQ(with([](Continent& c) {
                  c.platforms[1] = testing::shuttle_platform(10, {0, 0, 0}, {1, 0, 0});
                  c.platforms[1].path.clear();
              }),
              "a platform path needs 1 to 1024 nodes");
    EXPECT_EQ(with([](Continent& c) { c.trees.species[1].code = 3; }), "tree species sorted by unique code");
}

// Errors are expected in the order id, prism count, each prism, path length, node positions and
// finally the period. An edit with several faults shows the earliest of them.
TEST(Platform, ChecksInTheFixedOrder) {
    const Platform good = testing::shuttle_platform(8, {0, 0, 0}, {4, 0, 0});
    ASSERT_TRUE(good.validate().has_value());
    auto with = [&](auto edit) {
        Platform p = good;
        edit(p);
        return text_of(p.validate());
    };
    EXPECT_EQ(with([](Platform& p) { p.id = 0, p.prisms.clear(); }), "platform id must be nonzero");
    EXPECT_EQ(with([](Platform& p) { p.prisms.clear(); }), "a platform needs 1 to 256 prisms");
    EXPECT_EQ(with([](Platform& p) { p.prisms.resize(257, p.prisms[0]); }), "a platform needs 1 to 256 prisms");
    EXPECT_EQ(with([](Platform& p) { p.prisms[0].id = 0; }), "collider and optional reference ids must be nonzero");
    // Zero also differs from the platform's id 8, but the collider's general rule against zero ids
    // is applied before the rule about naming the right platform.
    EXPECT_EQ(with([](Platform& p) { p.prisms[0].platform_id = 0; }), "collider and optional reference ids must be nonzero");
    EXPECT_EQ(with([](Platform& p) { p.prisms[0].kind = tile::ColliderKind::water_volume; }),
              "platform prisms are solid, unswitched and name their platform");
    EXPECT_EQ(with([](Platform& p) { p.prisms[0].switch_id = 4; }),
              "platform prisms are solid, unswitched and name their platform");
    EXPECT_EQ(with([](Platform& p) { p.prisms[0].platform_id.reset(); }),
              "platform prisms are solid, unswitched and name their platform");
    // Naming another platform, even one that exists, is refused.
    EXPECT_EQ(with([](Platform& p) { p.prisms[0].platform_id = 9; }),
              "platform prisms are solid, unswitched and name their platform");
    EXPECT_EQ(with([](Platform& p) { p.prisms.push_back(p.prisms[0]); }), "duplicate prism id in platform");
    // The third prism repeats the first one's id and has a forbidden kind. The kind must win, so
    // uniqueness is tested only after a prism passes the platform rules.
    EXPECT_EQ(with([](Platform& p) {
                  p.prisms.push_back(p.prisms[0]);
                  p.prisms.back().id = 2;
                  p.prisms.push_back(p.prisms[0]);
                  p.prisms.back().kind = tile::ColliderKind::climb_surface;
              }),
              "platform prisms are solid, unswitched and name their platform");
    EXPECT_EQ(with([](Platform& p) { p.path.clear(); }), "a platform path needs 1 to 1024 nodes");
    EXPECT_EQ(with([](Platform& p) { p.path.resize(1'025, p.path[0]); }), "a platform path needs 1 to 1024 nodes");
    // 1,024 nodes is the last accepted length, one below the refused 1,025. Repeated identical
    // nodes are allowed.
    EXPECT_EQ(with([](Platform& p) { p.path.resize(1'024, p.path[0]); }), "ok");
    EXPECT_EQ(with([](Platform& p) { p.path[1].position[1] = kNaN, p.path[0].wait_ticks = 0; }),
              "platform path positions must be finite");
    // A path is replayed modulo its total of wait and travel ticks, so a total of zero would leave
    // nothing to divide by.
    EXPECT_EQ(with([](Platform& p) {
                  for (PathNode& n : p.path) n.wait_ticks = n.travel_ticks = 0;
              }),
              "a platform path needs a nonzero period");
    // Summed in 64 bits: these two would wrap to zero in 32.
    EXPECT_EQ(with([](Platform& p) {
                  p.path[0].wait_ticks = 0xffff'ffff, p.path[0].travel_ticks = 1;
                  p.path[1].wait_ticks = p.path[1].travel_ticks = 0;
              }),
              "ok");
}

TEST(Platform, PoseWaitsThenTravelsTheShortWayRound) {
    Platform p = testing::shuttle_platform(1, {1, 2, 3}, {5, 2, -3});
    // These headings lie on either side of zero. Going forward from 65,300 to 500 is 736 units,
    // against 64,800 backward, so the platform must pass through zero.
    p.path[0].heading = 65'300;
    p.path[1].heading = 500;
    for (PathNode& n : p.path) n.wait_ticks = 0, n.travel_ticks = 2;
    ASSERT_TRUE(p.validate().has_value());
    // Pose times are counted in 1/65,536 of a tick. A leg of 2 ticks is thus 131,072 units long,
    // and the whole path here 4 ticks or 262,144 units.
    constexpr std::uint64_t kTick = kTickFraction;
    EXPECT_EQ(p.pose(0), (Pose{{1, 2, 3}, 65'300}));
    // One tick in: halfway, turned 368 forward through zero.
    EXPECT_EQ(p.pose(kTick), (Pose{{3, 2, 0}, 132}));
    EXPECT_EQ(p.pose(2 * kTick), (Pose{{5, 2, -3}, 500}));
    // Back from B to A the turn is -736, truncated toward zero in quarters.
    EXPECT_EQ(p.pose(2 * kTick + kTick / 2), (Pose{{4, 2, -1.5f}, 500 - 184}));
    EXPECT_EQ(p.pose(2 * kTick + 1).heading, 500);  // -736 / 131,072 truncates to 0
    // One unit before the period ends the turn is -736 * 131,071 / 131,072, about -735.99,
    // truncated to -735. The heading wraps to 65,301, one short of the 65,300 reached at the next
    // unit.
    EXPECT_EQ(p.pose(4 * kTick - 1).heading, static_cast<std::uint16_t>(500 - 735));
    // A whole period wraps to the first node.
    EXPECT_EQ(p.pose(4 * kTick), p.pose(0));
    EXPECT_EQ(p.pose(4'000 * kTick + kTick), p.pose(kTick));
    // The largest time must be reduced without overflowing. It lands on unit 262,143, the last one
    // of the period.
    EXPECT_EQ(p.pose(std::numeric_limits<std::uint64_t>::max()), p.pose(std::numeric_limits<std::uint64_t>::max() % (4 * kTick)));
}

// With one node the path leads from the node back to itself, and a travel time of 0 gives a leg
// that can't be divided by. The wait fills the whole 10-tick period, so no time falls into that
// leg.
TEST(Platform, PoseOfASingleWaitingNodeNeverMoves) {
    Platform p = testing::shuttle_platform(1, {7, 8, 9}, {0, 0, 0});
    p.path.resize(1);
    p.path[0].heading = 1'234;
    p.path[0].wait_ticks = 10;
    p.path[0].travel_ticks = 0;
    ASSERT_TRUE(p.validate().has_value());
    // The times cover the start, one unit later, the last unit of the period, the exact wrap back
    // to zero and a time far beyond it.
    for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{1}, 10 * kTickFraction - 1, 10 * kTickFraction,
                            std::uint64_t{1} << 63}) {
        EXPECT_EQ(p.pose(t), (Pose{{7, 8, 9}, 1'234})) << t;
    }
}

// The coordinates mix very different magnitudes so that rounding an intermediate step to float
// could change the last bit. Exact equality then holds only if the work is done in double and
// converted once at the end.
TEST(Platform, PoseInterpolatesInDoubleAndRoundsOnce) {
    const Vec3 from = {0.1f, -1e7f, 3.0f};
    const Vec3 to = {0.3f, 1e7f, 1e-3f};
    const Platform p = testing::shuttle_platform(1, from, to, 0, 3);
    const Pose at = p.pose(kTickFraction);  // a third of the way
    const double f = 1.0 / 3.0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double a = from[k], b = to[k];
        EXPECT_EQ(at.position[k], static_cast<float>(a + (b - a) * f)) << k;
    }
    // Half a turn as a signed 16-bit difference is -32,768: the platform
    // turns backwards, a third of the way being -10,922 (truncated).
    EXPECT_EQ(at.heading, static_cast<std::uint16_t>(-10'922));
}

// A route from A (heading 100) to B (heading 16,384) in 20 route ticks, then
// 10 ticks waiting at B: a period of 30 ticks of 1/20 s.
std::vector<PathNode> diagonal_route(Vec3 b = {20, 3, 20}) {
    // Node fields run position, heading, wait, travel. A leaves at once and travels 20 ticks; B
    // waits 10 and has no travel back, so the route ends there. With the default B, route time t
    // up to 20 lies at (t, 3, t).
    return {{{0, 3, 0}, 100, 0, 20}, {b, 16'384, 10, 0}};
}

// Takes dz before dx, so yaw 0 points along +x and a quarter turn along +z. Using the same arc
// tangent as the library lets the tests ask for exact equality.
double yaw_of(double dz, double dx) { return qm_core::math::atan2(dz, dx); }

TEST(FlightPoseAt, NothingWithoutARateOrBeforeTheStart) {
    const auto route = diagonal_route();
    // The arguments are the route, the start tick and whether it is flown backward, then the
    // current world tick and the tick rate. Here the rate is 0; the next lines try a tick before
    // the start, an empty route and a route with no duration.
    EXPECT_EQ(flight_pose_at({route, 100, false}, 100, 0), std::nullopt);
    EXPECT_EQ(flight_pose_at({route, 100, false}, 99, 20), std::nullopt);
    EXPECT_EQ(flight_pose_at({{}, 100, false}, 100, 20), std::nullopt);
    const std::vector<PathNode> timeless = {{{0, 0, 0}, 0, 0, 0}};
    EXPECT_EQ(flight_pose_at({timeless, 100, false}, 100, 20), std::nullopt);
    // 32,768 nodes of the longest timing, a period of 2^48 - 2^16 route
    // ticks, can still be timed in 1/65,536 ticks; one more node cannot.
    std::vector<PathNode> endless(32'768, PathNode{{0, 0, 0}, 0, 0xffff'ffff, 0xffff'ffff});
    // In 1/65,536 ticks this period is 2^64 - 2^32, which still fits in 64 bits. Another node adds
    // 2^33 - 2 ticks and would overflow, so the function has to return nothing instead of a
    // wrapped time.
    EXPECT_TRUE(flight_pose_at({endless, 0, false}, 5, 20).has_value());
    endless.push_back(endless.back());
    EXPECT_EQ(flight_pose_at({endless, 0, false}, 5, 20), std::nullopt);
}

TEST(FlightPoseAt, FacesAlongTheRoute) {
    const auto route = diagonal_route();
    constexpr double kPi = 3.14159265358979323846;
    // At its start a forward flight looks ahead a quarter second (q = 5 at
    // 20 ticks a second): from A towards (5, 5).
    const auto start = flight_pose_at({route, 100, false}, 100, 20);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(*start, yaw_of(5, 5));
    // The yaw is taken in double precision: pi/4 to the last bit, not the
    // binary32 arc tangent widened.
    EXPECT_EQ(*start, kPi / 4);
    // Guards the check above: if float and double gave the same value here, equality with pi/4
    // would prove nothing about precision.
    EXPECT_NE(*start, static_cast<double>(qm_core::math::atan2f(5, 5)));
    // Mid-way it spans a tick before and after.
    EXPECT_EQ(flight_pose_at({route, 100, false}, 110, 20), yaw_of(10, 10));
    // Along +z alone the yaw is a quarter turn; along -x half a turn.
    const auto north = diagonal_route({0, 3, 50});
    // A tolerance is used because this compares against pi itself and not against the library's
    // own arc tangent.
    EXPECT_NEAR(*flight_pose_at({north, 0, false}, 7, 20), kPi / 2, 1e-7);
    const auto west = diagonal_route({-50, 3, 0});
    EXPECT_NEAR(*flight_pose_at({west, 0, false}, 7, 20), kPi, 1e-7);
    // Backwards, the rider faces from B back to A.
    const auto back = flight_pose_at({route, 100, true}, 115, 20);
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(*back, -3 * kPi / 4, 1e-7);
}

TEST(FlightPoseAt, StandsAtTheLastNodeFromTheEndOn) {
    const auto route = diagonal_route();
    // Heading units become radians by 2 pi / 65,536, so B's 16,384 is pi/2.
    constexpr double kQuarterTurn = 16'384 * (2 * 3.14159265358979323846) / 65'536;
    // From route time P on the flight is capped at the last node and barely
    // moves, so it takes that node's heading.
    for (std::uint64_t tick : {std::uint64_t{130}, std::uint64_t{131}, std::uint64_t{10'000}, UINT64_MAX}) {
        // The last tick is the largest possible value: adding the look-ahead to it must not wrap
        // round to an early route time.
        EXPECT_EQ(flight_pose_at({route, 100, false}, tick, 20), kQuarterTurn) << tick;
    }
    // Waiting at B while 5 ticks before and after both fall in the wait.
    EXPECT_EQ(flight_pose_at({route, 100, false}, 125, 20), kQuarterTurn);
    // A backward flight starts at the last node, turned half a turn.
    EXPECT_EQ(flight_pose_at({route, 100, true}, 100, 20), 3 * kQuarterTurn);
    // Movement of at most 0.01 m counts as standing: the yaw is the current
    // pose's heading, halfway through its turn from 100 to 16,384.
    const auto creep = diagonal_route({0.004f, 3, 0.004f});
    // Even the full way from A to B is only about 0.0057 m here, so the heading is used: 100 +
    // 8,142 = 8,242 units.
    EXPECT_EQ(flight_pose_at({creep, 0, false}, 10, 20), (100 + 16'284 / 2) * (2 * 3.14159265358979323846) / 65'536);
}

// Route nodes are timed at 20 ticks a second whatever the world's rate, so elapsed world ticks are
// multiplied by 20 and divided by the rate. The look-ahead is a quarter of the rate in whole ticks
// and at least 1. At rate 1 that single tick is worth 20 route ticks and spans the whole way from
// A to B.
TEST(FlightPoseAt, ScalesWorldTicksToRouteTicks) {
    const auto route = diagonal_route();
    // At 40 ticks a second, world tick 20 is route tick 10 and q = 10 world
    // ticks spans 5 route ticks either side.
    EXPECT_EQ(flight_pose_at({route, 0, false}, 20, 40), yaw_of(10, 10));
    // At 60, q = 15: world ticks 15 and 45 are route ticks 5 and 15.
    EXPECT_EQ(flight_pose_at({route, 0, false}, 30, 60), yaw_of(10, 10));
    // Backwards from the end at 60: route times P - 5 and P - 15 lie on A -> B.
    EXPECT_NEAR(*flight_pose_at({route, 0, true}, 20, 60), -3 * 3.14159265358979323846 / 4, 1e-7);
    // A rate below 4 still looks one tick ahead.
    EXPECT_EQ(flight_pose_at({route, 0, false}, 0, 1), yaw_of(20, 20));
}

TEST(TreeTable, ChecksInTheFixedOrder) {
    auto with = [](auto edit) {
        trees::TreeTable t{{testing::tree_species(3), testing::tree_species(5)}};
        edit(t);
        return text_of(t.validate());
    };
    EXPECT_EQ(with([](trees::TreeTable&) {}), "ok");
    // Every added species repeats code 3, so the count must be checked before the order.
    EXPECT_EQ(with([](trees::TreeTable& t) { t.species.resize(65'537, t.species[0]); }), "too many tree species");
    EXPECT_EQ(with([](trees::TreeTable& t) { t.species[1].code = 3; }), "tree species sorted by unique code");
    EXPECT_EQ(with([](trees::TreeTable& t) { t.species[1].code = 2; }), "tree species sorted by unique code");
    // The order is checked over all species before any species' sizes.
    EXPECT_EQ(with([](trees::TreeTable& t) {
                  t.species[0].log[0] = -1;
                  t.species.push_back(testing::tree_species(4));
              }),
              "tree species sorted by unique code");
    // Edits the second species only, so the first stays valid and the reported fault comes from
    // the trunk given here.
    auto trunk = [&](std::size_t stage, float radius, float height) {
        return with([&](trees::TreeTable& t) { t.species[1].trunks[stage] = {radius, height}; });
    };
    EXPECT_EQ(trunk(0, 0.1f, 1), "a planted or sapling trunk never collides");
    EXPECT_EQ(trunk(1, 1e-30f, 1), "a planted or sapling trunk never collides");
    // For stages 0 and 1 a radius above zero is refused before its finiteness matters, so infinity
    // gets this message. NaN and negative radii are not above zero and fall through to the size
    // check.
    EXPECT_EQ(trunk(1, kInf, 1), "a planted or sapling trunk never collides");
    EXPECT_EQ(trunk(0, -0.1f, 1), "invalid trunk size");
    EXPECT_EQ(trunk(1, kNaN, 1), "invalid trunk size");
    EXPECT_EQ(trunk(0, 0, kInf), "invalid trunk size");
    // With radius 0 nothing collides, so the height may be negative. It must still be finite, as
    // the case above shows.
    EXPECT_EQ(trunk(1, 0, -5), "ok");
    EXPECT_EQ(trunk(0, -0.0f, 1), "ok");
    EXPECT_EQ(trunk(2, 0, -1), "ok");
    // A trunk that does collide needs a height above zero as well as a positive radius.
    EXPECT_EQ(trunk(2, 0.5f, 0), "invalid trunk size");
    EXPECT_EQ(trunk(7, 0.5f, -1), "invalid trunk size");
    EXPECT_EQ(trunk(3, -0.5f, 2), "invalid trunk size");
    EXPECT_EQ(trunk(4, kInf, 2), "invalid trunk size");
    EXPECT_EQ(trunk(5, kNaN, 2), "invalid trunk size");
    EXPECT_EQ(trunk(6, 0.5f, kNaN), "invalid trunk size");
    EXPECT_EQ(trunk(6, 0, kInf), "invalid trunk size");
    // The smallest positive float is accepted for both: the limit is strictly above zero, with no
    // practical minimum.
    EXPECT_EQ(trunk(6, 1e-45f, 1e-45f), "ok");
    // A later stage 1 fault beats an earlier stage 2..7 fault: the young stages come first.
    EXPECT_EQ(with([](trees::TreeTable& t) {
                  t.species[0].trunks[2] = {-1, 1};
                  t.species[0].trunks[1] = {1, 1};
              }),
              "a planted or sapling trunk never collides");
    // Each log component must be finite and not negative; zero, including negative zero, is
    // allowed.
    EXPECT_EQ(with([](trees::TreeTable& t) { t.species[0].log[2] = -1; }), "invalid log size");
    EXPECT_EQ(with([](trees::TreeTable& t) { t.species[0].log[0] = kNaN; }), "invalid log size");
    EXPECT_EQ(with([](trees::TreeTable& t) { t.species[0].log[1] = kInf; }), "invalid log size");
    EXPECT_EQ(with([](trees::TreeTable& t) { t.species[0].log = {0, -0.0f, 0}; }), "ok");
    // Sizes are checked species by species, so the first one's log is reported before the second
    // one's trunk.
    EXPECT_EQ(with([](trees::TreeTable& t) {
                  t.species[0].log[0] = -1;
                  t.species[1].trunks[0].radius = 1;
              }),
              "invalid log size");
}

// The flag is set and one path gets a third node, so the round trip also covers a value other than
// the default and platforms with paths of different lengths.
TEST(Writer, ContinentBytesDecodeToTheSameRecord) {
    Continent c = valid_continent();
    c.log_flag = true;
    c.platforms[1].path.push_back({{3, 4, 5}, 7, 8, 9});
    const Bytes bytes = testing::continent_bytes(c);
    const auto decoded = Continent::decode(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c);
}

TEST(PointRecords, AnyNonfinitePoint) {
    std::vector<PointRecord> points = {{1, 2, 3, 0}, {-4, 5e30f, 0, 0}};
    EXPECT_FALSE(any_nonfinite_point(points));
    EXPECT_FALSE(any_nonfinite_point({}));
    // A nonzero word makes the result true even when all coordinates are finite. The steps below
    // reset each change so that a single cause is tested at a time.
    points[1].word = 1;
    EXPECT_TRUE(any_nonfinite_point(points));
    points[1].word = 0;
    points[0].y = kNaN;
    EXPECT_TRUE(any_nonfinite_point(points));
    points[0].y = 0;
    points[1].z = -kInf;
    EXPECT_TRUE(any_nonfinite_point(points));
}

// "mounts.bin": header, u16 count, then 79-byte records: code, 19 f32, flight byte.
ByteWriter mounts_head(std::uint16_t count) {
    ByteWriter w;
    w.header("QMMT", 1).u16(count);
    return w;
}

// Writes the 19 parameters in order, p0 = 1.5 up to p8 = 3 and then ten zeros. With the code and
// the flight byte that makes 2 + 76 + 1 = 79 bytes. The writer is returned by reference so that
// take() can be chained.
ByteWriter& mount_record(ByteWriter& w, std::uint16_t code, std::uint8_t flight = 0, float p5 = 0.5f) {
    w.u16(code).f32(1.5f).f32(8).f32(4).f32(0).f32(2).f32(p5).f32(1).f32(1).f32(3);
    for (int k = 9; k < 19; ++k) w.f32(0);
    return w.u8(flight);
}


TEST(MountTable, MinimalFileIsAnEmptyTable) {
    const Bytes bytes = mounts_head(0).take();
    ASSERT_EQ(bytes.size(), 10u);
    const auto t = MountTable::decode(bytes);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_TRUE(t->mounts.empty());
}

TEST(MountTable, ReadsRecordsByCode) {
    ByteWriter w = mounts_head(2);
    // Code 40 is written before 7, yet the first entry must be 7: the table is ordered by code and
    // not by place in the file.
    mount_record(w, 40, 1);
    mount_record(w, 7, 0, 1.0f);
    const Bytes bytes = w.take();
    ASSERT_EQ(bytes.size(), 10u + 2 * 79);
    const auto t = MountTable::decode(bytes);
    ASSERT_TRUE(t.has_value()) << t.error();
    ASSERT_EQ(t->mounts.size(), 2u);
    EXPECT_EQ(t->mounts.begin()->first, 7);
    EXPECT_FALSE(t->mounts.at(7).can_fly);
    EXPECT_EQ(t->mounts.at(7).parameters[5], 1.0f);
    EXPECT_TRUE(t->mounts.at(40).can_fly);
    EXPECT_EQ(t->mounts.at(40).parameters[1], 8.0f);
    EXPECT_EQ(t->mounts.at(40).parameters[18], 0.0f);
}

TEST(MountTable, ChecksInTheFixedOrder) {
    ByteWriter one = mounts_head(1);
    const Bytes good = mount_record(one, 3).take();
    ByteWriter twice = mounts_head(2);
    mount_record(twice, 7);
    mount_record(twice, 7);
    ByteWriter twice_bad_flight = mounts_head(2);
    mount_record(twice_bad_flight, 7);
    // The second record repeats code 7 and also has a bad flight byte. The byte is checked while
    // the record is read, before the code is looked up.
    mount_record(twice_bad_flight, 7, 2);
    ByteWriter twice_invalid = mounts_head(2);
    // A p5 of 5 is outside its range, but parameters are judged only after decoding, so the
    // repeated code is reported first.
    mount_record(twice_invalid, 7, 0, 5.0f);
    mount_record(twice_invalid, 7, 0, 5.0f);
    ByteWriter code_zero = mounts_head(1);
    mount_record(code_zero, 0);
    ByteWriter bad_after_good = mounts_head(2);
    // Code 9 comes first in the file and is invalid with p5 = 0; code 2 is valid. Validation
    // visits 2 first and must go on to find the fault in 9.
    mount_record(bad_after_good, 9, 0, 0.0f);
    mount_record(bad_after_good, 2);
    testing::expect_decoded(testing::header_cases(good, 1, kUnsupported), &MountTable::decode);
    testing::expect_decoded(
        {
            {"count missing", Bytes(good.begin(), good.begin() + 9), "truncated record"},
            {"count beyond the records", testing::patched_u16(good, 8, 2), "truncated record"},
            {"count 65,535 and one record", testing::patched_u16(good, 8, 65'535), "truncated record"},
            {"cut by one", testing::truncated(good), "truncated record"},
            {"flight permission 2", testing::patched_u8(good, good.size() - 1, 2), "invalid mount flight permission"},
            {"repeated code", twice.take(), "duplicate mount code"},
            {"flight permission before the repeat", twice_bad_flight.take(), "invalid mount flight permission"},
            {"repeat before validation", twice_invalid.take(), "duplicate mount code"},
            {"one extra byte", testing::appended(good), "trailing bytes"},
            {"code 0 decodes but is refused", code_zero.take(), "invalid mount"},
            {"validated in code order", bad_after_good.take(), "invalid mount"},
            {"the good file", good, "ok"},
        },
        &MountTable::decode);
}

// The cases pin these relations: p0 above 0, p1 above p2, p2 at least p4, p4 not negative, p5
// above 0 and at most 1, p8 above 0 and below p1. The tested p15 to p17 may have either sign but
// must be finite. The other tested parameters may not be negative, though negative zero passes.
TEST(MountTable, ParameterConstraints) {
    struct Case {
        std::size_t index;
        float value;
        bool valid;
    };
    // The valid mount has p1 = 8, p2 = 4, p4 = 2, p8 = 3.
    const Case cases[] = {
        {0, 0.0f, false},  {0, 1e-45f, true},  {1, 0.0f, false},  {1, 4.0f, false},  {1, 4.5f, true},
        {2, 8.0f, false},  {2, 7.9f, true},    {2, -1.0f, false}, {2, 1.0f, false},  {2, 2.0f, true},
        {3, -0.5f, false}, {3, -0.0f, true},   {4, 4.0f, true},   {4, 4.1f, false},  {4, -1.0f, false},
        {5, 1.0f, true},   {5, 0.0f, false},   {5, 1.0001f, false}, {5, -0.5f, false},
        {6, -1.0f, false}, {7, -1.0f, false},  {8, 8.0f, false},  {8, 0.0f, false},  {8, 7.99f, true},
        {9, -1.0f, false}, {12, -1e-45f, false}, {14, -0.0f, true}, {18, -2.0f, false}, {18, -0.0f, true},
        {15, -1e30f, true}, {16, 1e30f, true}, {17, -5.0f, true},
        {15, kNaN, false}, {17, kInf, false},   {11, kInf, false},  {0, kNaN, false},
    };
    for (const Case& c : cases) {
        // A new table for each case keeps the other 18 parameters at their valid values, so the
        // outcome depends on the one changed.
        MountTable t;
        t.mounts[4] = testing::valid_mount();
        t.mounts[4].parameters[c.index] = c.value;
        EXPECT_EQ(t.validate().has_value(), c.valid) << "p" << c.index << " = " << c.value;
        if (!c.valid) {
            EXPECT_EQ(t.validate().error().text(), "invalid mount");
        }
    }
}

TEST(Writer, MountTableBytesDecodeToTheSameRecord) {
    MountTable t;
    t.mounts[9] = testing::valid_mount(true);
    t.mounts[2] = testing::valid_mount();
    // A negative p15 is legal, so the sign has to survive the round trip.
    t.mounts[2].parameters[15] = -3;
    const Bytes bytes = testing::mount_table_bytes(t);
    EXPECT_EQ(bytes.size(), 10u + 2 * 79);
    const auto decoded = MountTable::decode(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, t);
}

}  // namespace
}  // namespace qm_formats::continent
