/*
 * Pins the JSON reading of the world records: the welcome with its mover, sky and state, and the
 * environment with its calendar. Records are tested on two levels. outcome gives either the record
 * written out in full or the reader's exact error with its column, which shows defaults, member
 * order and the point of refusal. Event decoding of the same kind of text reduces a failure to one
 * fixed text per event type. The shared JSON constants at the top feed both levels, and several
 * expected columns depend on their exact length.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "event_cases.hpp"
#include "json_outcome.hpp"
#include "qm_proto/testing/json.hpp"
#include "qm_proto/world_records.hpp"

namespace qm_proto::world {
namespace {

using testing::outcome;
using wire::schema::Environment;
using wire::schema::Event;
using wire::schema::Welcome;

// This text is 165 characters long, and the columns expected in the SkySettings test count on
// that. Whole numbers such as 60 are given without a fraction to show that they are read as
// floating point and written as 60.0.
const std::string kMoon =
    R"({"sidereal_period_days":27.5,"distance_radii":60,"angular_diameter_deg":0.5,"inclination_deg":5,)"
    R"("ascending_node_deg":0,"argument_at_epoch_deg":-12.25,"albedo":0.125})";
const std::string kSky = R"({"orbits":{"axial_tilt_deg":23.5,"moons":[)" + kMoon + "," + kMoon + "," + kMoon +
                         R"(]},"planet_radius_m":6000000,"continent":{"continent":2,"latitude":10.5,"longitude":-20,"heading":90}})";
const std::string kMover = R"({"body":[0.4,1.8,0.5,0.25,0.3,0.7,20,8,1.25],"speeds":[5,3,2,1.5,10]})";
// There is no roll here, and platform is null; the written form then has a zero roll and no
// platform member.
const std::string kState =
    R"({"position":[1,2.5,-3],"vertical_speed":0,"grounded":true,"mode":"walk","slide_velocity":[0,0],"platform":null})";

// Mover and state are passed as JSON text, so a case can spoil either while the sky and heading
// stay valid.
std::string welcome(const std::string& mover, const std::string& state) {
    return R"({"mover":)" + mover + R"(,"sky":)" + kSky + R"(,"heading":16384,"state":)" + state + "}";
}

// The mover gives just its body and speeds, so flying, the roll and both roll settings take their
// defaults, as does the roll of the state. Written text names its members in a fixed order and
// gives floating-point values a fraction.
TEST(Welcome, ReadsEveryRecordAndTakesTheDefaults) {
    const std::string moon =
        R"({"sidereal_period_days":27.5,"distance_radii":60.0,"angular_diameter_deg":0.5,"inclination_deg":5.0,)"
        R"("ascending_node_deg":0.0,"argument_at_epoch_deg":-12.25,"albedo":0.125})";
    EXPECT_EQ(outcome<Welcome>(welcome(kMover, kState)),
              R"({"mover":{"body":[0.4,1.8,0.5,0.25,0.3,0.7,20.0,8.0,1.25],"speeds":[5.0,3.0,2.0,1.5,10.0],)"
              R"("may_fly":false,"roll":{"distance":0.0,"duration_ticks":0,"cooldown_ticks":0,"buffer_ticks":0},)"
              R"("roll_landing_divisor":0,"roll_double_click_seconds":0.0},)"
              R"("sky":{"orbits":{"axial_tilt_deg":23.5,"moons":[)" + moon + "," + moon + "," + moon +
                  R"(]},"planet_radius_m":6000000.0,"continent":{"continent":2,"latitude":10.5,"longitude":-20.0,"heading":90.0}},)"
                  R"("heading":16384,"state":{"position":[1.0,2.5,-3.0],"vertical_speed":0.0,"grounded":true,"mode":"walk",)"
                  R"("slide_velocity":[0.0,0.0],"roll":{"ticks_left":0,"direction":0,"cooldown_left":0,"buffer_left":0}}})");

    // The written text alone can't show that an array element reached the right member, since a
    // reader and writer with the same mix-up would agree. So the event is decoded and single
    // members are looked at.
    const auto event = Event::decode(0x100, testing::as_bytes(welcome(kMover, kState)), 10);
    ASSERT_TRUE(event.has_value());
    const Welcome& w = std::get<Welcome>(event->value);
    EXPECT_EQ(w.heading, 16384);
    // Body values are matched by place: the first is the radius, the ninth the swim depth. 0.4 has
    // no exact binary form, so the comparison needs the float literal; the double 0.4 is another
    // number.
    EXPECT_EQ(w.mover.body.radius, 0.4f);
    EXPECT_EQ(w.mover.body.swim_depth, 1.25f);
    EXPECT_EQ(w.mover.speeds[qm_move::kFlySpeed], 10.0f);
    EXPECT_EQ(w.sky.orbits.moons[2].argument_at_epoch_deg, -12.25);
    EXPECT_EQ(w.sky.continent.longitude, -20.0);
    EXPECT_EQ(w.state.position.y, 2.5f);
    EXPECT_FALSE(w.state.platform.has_value());
}

// A record may come as an object or as an array in member order, and an array may stop early when
// the rest have defaults, as after may_fly here. Fixed-length arrays must match exactly: eight
// body values are reported at the closing bracket, column 25, ten at the first surplus one, column
// 28. A wrong type is reported before its opening brace is consumed, so the map at column 38 gives
// column 37.
TEST(Mover, RefusesWrongBodiesAndOutOfRangeRollNumbers) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"body":[1,2,3,4,5,6,7,8,9],"speeds":[1,2,3,4,5],"may_fly":true,"roll":[2.5,6,20,4],)"
         R"("roll_landing_divisor":3,"roll_double_click_seconds":0.25})",
         R"({"body":[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0],"speeds":[1.0,2.0,3.0,4.0,5.0],"may_fly":true,)"
         R"("roll":{"distance":2.5,"duration_ticks":6,"cooldown_ticks":20,"buffer_ticks":4},)"
         R"("roll_landing_divisor":3,"roll_double_click_seconds":0.25})"},
        {R"([[1,2,3,4,5,6,7,8,9],[1,2,3,4,5],true])",
         R"({"body":[1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0],"speeds":[1.0,2.0,3.0,4.0,5.0],"may_fly":true,)"
         R"("roll":{"distance":0.0,"duration_ticks":0,"cooldown_ticks":0,"buffer_ticks":0},)"
         R"("roll_landing_divisor":0,"roll_double_click_seconds":0.0})"},
        {R"({"body":[1,2,3,4,5,6,7,8],"speeds":[1,2,3,4,5]})",
         "invalid length 8, expected an array of length 9 at line 1 column 25"},
        {R"({"body":[1,2,3,4,5,6,7,8,9,10],"speeds":[1,2,3,4,5]})", "trailing characters at line 1 column 28"},
        {R"({"body":[1,2,3,4,5,6,7,8,9],"speeds":{"ground":1}})",
         "invalid type: map, expected an array of length 5 at line 1 column 37"},
        {R"({"body":[1,2,3,4,5,6,7,8,9],"speeds":[1,2,3,4,5],"roll":[1,300,0,0]})",
         "invalid value: integer `300`, expected u8 at line 1 column 62"},
        {R"({"body":[1,2,3,4,5,6,7,8,9],"speeds":[1,2,3,4,5],"gait":1})",
         "unknown field `gait`, expected one of `body`, `speeds`, `may_fly`, `roll`, `roll_landing_divisor`, "
         "`roll_double_click_seconds` at line 1 column 55"},
        {R"({"speeds":[1,2,3,4,5]})", "missing field `body` at line 1 column 22"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<Mover>(c.text), c.expected) << c.text;
}

// An object may leave out platform, but an array must hold its place: six elements with null pass
// and five are refused. A roll may be missing or null and is then zero, but a roll that is given
// needs its four elements. A mode is a lowercase name, or an object with that name and null.
// Direction runs up to 65535.
TEST(MoveState, ReadsModesPlatformAndRollByTheirRules) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string head = R"({"position":[0,0,0],"vertical_speed":-1.5,"grounded":false,"slide_velocity":[0.5,0],)";
    const std::string zero_roll = R"("roll":{"ticks_left":0,"direction":0,"cooldown_left":0,"buffer_left":0})";
    const std::string written_head =
        R"({"position":[0.0,0.0,0.0],"vertical_speed":-1.5,"grounded":false,"mode":)";
    const Case cases[] = {
        {head + R"("mode":"climb","platform":7})",
         written_head + R"("climb","slide_velocity":[0.5,0.0],"platform":7,)" + zero_roll + "}"},
        {head + R"("mode":{"fly":null},"platform":null,"roll":null})",
         written_head + R"("fly","slide_velocity":[0.5,0.0],)" + zero_roll + "}"},
        {head + R"("mode":"swim","roll":{"ticks_left":3,"direction":65535,"cooldown_left":0,"buffer_left":0}})",
         written_head +
             R"("swim","slide_velocity":[0.5,0.0],"roll":{"ticks_left":3,"direction":65535,"cooldown_left":0,"buffer_left":0}})"},
        {R"([[1,2,3],0,true,"fall",[0,0],null])",
         R"({"position":[1.0,2.0,3.0],"vertical_speed":0.0,"grounded":true,"mode":"fall","slide_velocity":[0.0,0.0],)" +
             zero_roll + "}"},
        {R"([[1,2,3],0,true,"fall",[0,0]])",
         "invalid length 5, expected struct MoveState with 7 elements at line 1 column 29"},
        {head + R"("mode":"Walk"})",
         "unknown variant `Walk`, expected one of `walk`, `fall`, `swim`, `climb`, `fly` at line 1 column 97"},
        {head + R"("mode":"walk","platform":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 111"},
        {head + R"("mode":"walk","roll":{"ticks_left":0,"direction":65536,"cooldown_left":0,"buffer_left":0}})",
         "invalid value: integer `65536`, expected u16 at line 1 column 138"},
        {head + R"("mode":"walk","roll":[0,0,0]})",
         "invalid length 3, expected struct RollState with 4 elements at line 1 column 112"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<MoveState>(c.text), c.expected) << c.text;
}

TEST(SkySettings, RefusesItsOwnUnknownsAndSkipsThoseOfTheCalendarRecords) {
    // The column follows from the lengths: 39 characters up to the opening bracket, then 165 + 1 +
    // 165 for two moons, so the closing bracket is at 371.
    EXPECT_EQ(outcome<SkySettings>(R"({"orbits":{"axial_tilt_deg":1,"moons":[)" + kMoon + "," + kMoon +
                                   R"(]},"planet_radius_m":1,"continent":[1,2,3,4]})"),
              "invalid length 2, expected an array of length 3 at line 1 column 371");
    // Three moons and their two commas take 497 characters and end at 536. The comma is at 537 and
    // the fourth moon starts at 538.
    EXPECT_EQ(outcome<SkySettings>(R"({"orbits":{"axial_tilt_deg":1,"moons":[)" + kMoon + "," + kMoon + "," + kMoon +
                                   "," + kMoon + R"(]},"planet_radius_m":1,"continent":[1,2,3,4]})"),
              "trailing characters at line 1 column 538");
    EXPECT_EQ(outcome<SkySettings>(R"({"orbits":{"axial_tilt_deg":1,"moons":[]},"planet_radius_m":1})"),
              "invalid length 0, expected an array of length 3 at line 1 column 40");
    // In array form there is no name to skip by, so a surplus third element of orbits is refused,
    // at its opening quote.
    EXPECT_EQ(outcome<SkySettings>(R"({"orbits":[1,[)" + kMoon + "," + kMoon + "," + kMoon +
                                   R"(],"spin"],"planet_radius_m":1})"),
              "trailing characters at line 1 column 514");
    // Array form of a place, and an unknown member skipped inside it.
    EXPECT_EQ(outcome<qm_formats::overview::ContinentPlace>(R"({"heading":1,"name":"north","continent":4,"latitude":-90,"longitude":180})"),
              R"({"continent":4,"latitude":-90.0,"longitude":180.0,"heading":1.0})");
    EXPECT_EQ(outcome<qm_formats::overview::ContinentPlace>("[4,-90,180,1]"),
              R"({"continent":4,"latitude":-90.0,"longitude":180.0,"heading":1.0})");
    // The continent is missing as well, but an unknown name is refused as soon as it has been
    // read, here at its closing quote. Missing members are noticed only at the closing brace, as
    // in the next case.
    EXPECT_EQ(outcome<SkySettings>(R"({"orbits":{"axial_tilt_deg":1,"moons":[)" + kMoon + "," + kMoon + "," + kMoon +
                                   R"(]},"planet_radius_m":1,"clouds":2})"),
              "unknown field `clouds`, expected one of `orbits`, `planet_radius_m`, `continent` at line 1 column 567");
    EXPECT_EQ(outcome<SkySettings>(R"({"orbits":{"axial_tilt_deg":1,"moons":[)" + kMoon + "," + kMoon + "," + kMoon +
                                   R"(]},"planet_radius_m":1})"),
              "missing field `continent` at line 1 column 559");
}

// Numbers are held to the range of their type and no further. Month 13 and day 40 pass, for the
// error of that case comes from the later second_of_game_day at column 74, whereas 256 doesn't fit
// the month. A game day may be negative, a second of the day may not. The unknown weekday is
// skipped and isn't written back.
TEST(WorldCalendar, MembersAreNotTestedAgainstEachOther) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"unix_seconds":0,"date":{"year":1970,"month":1,"day":1,"weekday":"thu"},"game_day":5,"second_of_game_day":0})",
         R"({"unix_seconds":0,"date":{"year":1970,"month":1,"day":1},"game_day":5,"second_of_game_day":0})"},
        {R"([-1,[1969,12,31],-1,43199])",
         R"({"unix_seconds":-1,"date":{"year":1969,"month":12,"day":31},"game_day":-1,"second_of_game_day":43199})"},
        {R"({"unix_seconds":0,"date":[1970,13,40],"game_day":0,"second_of_game_day":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 74"},
        {R"({"unix_seconds":0,"date":[1970,256,1],"game_day":0,"second_of_game_day":0})",
         "invalid value: integer `256`, expected u8 at line 1 column 34"},
        {R"([0,[1970,1,1],0])", "invalid length 3, expected struct WorldCalendar with 4 elements at line 1 column 16"},
        {R"({"unix_seconds":0,"date":[1970,1,1],"game_day":0})", "missing field `second_of_game_day` at line 1 column 49"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<qm_core::clock::WorldCalendar>(c.text), c.expected) << c.text;
}

// The tail supplies the last members, so a case can leave one out, repeat one or add an unknown
// one. The wind is spliced in as bare JSON text, which lets a case pass a number too large for its
// type.
std::string environment(const std::string& tail, const std::string& wind = "49152") {
    return R"({"rain":0.5,"snow":0,"snow_depth":0.25,"cloud_cover":1,"wind_strength":3,"wind_direction":)" + wind +
           R"(,"calendar":{"unix_seconds":86400,"date":[1970,1,2],"game_day":2,"second_of_game_day":0},)" +
           tail + "}";
}

TEST(EventDecode, JsonEventsBecomeTheirRecordsOrTheirOneText) {
    using wire::schema::decoded;
    using wire::schema::result_of;
    using testing::as_bytes;

    // The unknown "fog" doesn't stop the decoding: the environment skips names it doesn't know,
    // unlike the welcome, which refuses "version" below.
    const Environment e = decoded<Environment>(0x104, as_bytes(environment(R"("unix_seconds":-5,"litter_epoch_unix":7,"fog":1)")));
    EXPECT_EQ(e.rain, 0.5f);
    EXPECT_EQ(e.wind_direction, 49152);
    EXPECT_EQ(e.calendar.date.day, 2);
    EXPECT_EQ(e.unix_seconds, -5);
    EXPECT_EQ(e.litter_epoch_unix, 7);

    struct Case {
        std::uint16_t type;
        std::string payload;
        std::string_view expected;
    };
    // Left open and without a mode, so each case adds its own mode and the closing brace.
    const std::string state_head =
        R"({"position":[1,2,3],"vertical_speed":0,"grounded":true,"slide_velocity":[0,0],"platform":null,)";
    // Whitespace around the document is fine, but a second value after it is not, nor is an empty
    // payload. The insert at index 1 puts an unknown member right behind the opening brace. The
    // wind direction 70000 exceeds 65535. Repeating unix_seconds is refused even though the
    // environment skips unknown names, and leaving out the heading or litter_epoch_unix is refused
    // because neither has a default.
    const Case cases[] = {
        {0x100, " \n" + welcome(kMover, kState) + "\r\n\t ", "ok"},
        {0x100, welcome(kMover, state_head + R"("mode":"run"})"), "invalid welcome"},
        {0x100, welcome(kMover, state_head + R"("mode":"walk","roll":null})"), "ok"},
        {0x100, R"({"mover":)" + kMover + R"(,"sky":)" + kSky + R"(,"state":)" + kState + "}", "invalid welcome"},
        {0x100, welcome(kMover, kState).insert(1, R"("version":1,)"), "invalid welcome"},
        {0x100, "", "invalid welcome"},
        {0x104, environment(R"("unix_seconds":1,"litter_epoch_unix":0)"), "ok"},
        {0x104, environment(R"("unix_seconds":1,"litter_epoch_unix":0)", "70000"), "invalid environment"},
        {0x104, environment(R"("unix_seconds":1)"), "invalid environment"},
        {0x104, environment(R"("unix_seconds":1,"litter_epoch_unix":0)") + "{}", "invalid environment"},
        {0x104, environment(R"("unix_seconds":1,"litter_epoch_unix":0,"unix_seconds":2)"), "invalid environment"},
    };
    for (const Case& c : cases) EXPECT_EQ(result_of(c.type, as_bytes(c.payload)), c.expected) << c.payload;
}

TEST(EventDecode, WelcomeAndEnvironmentSurviveWritingAndReading) {
    const Welcome welcome_record = testing::sample_welcome();
    // The decode result is compared as a whole with the expected event, so a refusal fails the
    // test just as a changed member does.
    EXPECT_EQ(Event::decode(0x100, testing::json_payload(welcome_record), 10), Event{welcome_record});
    const Environment environment_record = testing::sample_environment();
    EXPECT_EQ(Event::decode(0x104, testing::json_payload(environment_record), 10), Event{environment_record});
}

}  // namespace
}  // namespace qm_proto::world
