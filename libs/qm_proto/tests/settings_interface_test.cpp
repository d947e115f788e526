/*
 * Checks the interface section of the settings in two ways: interface_acceptable decides whether a
 * text may stand as the section, and the JSON reader turns it into an Interface record. The check
 * is stricter, since it accepts only an object and holds each number to its range, while the
 * reader also takes members by position. Members left out keep their defaults in both forms.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_proto/settings/interface.hpp"

namespace qm_proto::settings {
namespace {

// The check takes raw bytes, so the characters are viewed as such without being copied.
bool acceptable(std::string_view text) {
    return interface_acceptable(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Each range is tried at its ends and just outside them, and both ends belong to it.
TEST(InterfaceCheck, AcceptsOnlyObjectsWithinTheirBounds) {
    struct Case {
        const char* text;
        bool acceptable;
    };
    // Scales run from 0.75 to 2 for text and up to 1.5 for the HUD, camera sensitivity from 0.25
    // to 3, the dead zone from 0.05 to 0.4. Volumes are whole numbers from 0 to 100, so 50.0 and
    // 5e1 fail on notation alone. Their array may be shorter than five but not longer. A theme is
    // a name or an object with that one name and null. Names are case-sensitive, and a repeated or
    // unknown one is refused.
    const Case cases[] = {
        {"{}", true},
        {" {} \n\t", true},
        {R"({"text_scale":0.75})", true},
        {R"({"text_scale":2})", true},
        {R"({"text_scale":1})", true},
        {R"({"text_scale":0.7499})", false},
        {R"({"text_scale":2.0001})", false},
        {R"({"text_scale":1e39})", false},
        {R"({"text_scale":-1})", false},
        {R"({"text_scale":null})", false},
        {R"({"text_scale":"1.0"})", false},
        {R"({"hud_scale":1.5,"camera_sensitivity":0.25})", true},
        {R"({"hud_scale":1.5001})", false},
        {R"({"camera_sensitivity":3})", true},
        {R"({"camera_sensitivity":3.01})", false},
        {R"({"camera_sensitivity":0.2})", false},
        {R"({"gamepad_deadzone":0.05})", true},
        {R"({"gamepad_deadzone":0.4})", true},
        {R"({"gamepad_deadzone":0.0499})", false},
        {R"({"gamepad_deadzone":0.4001})", false},
        {R"({"volumes":{"master":100,"interface":0}})", true},
        {R"({"volumes":{"voices":101}})", false},
        {R"({"volumes":{"effects":256}})", false},
        {R"({"volumes":{"effects":-1}})", false},
        {R"({"volumes":{"effects":50.0}})", false},
        {R"({"volumes":{"effects":5e1}})", false},
        {R"({"volumes":[10,20]})", true},
        {R"({"volumes":[10,20,30,40,50]})", true},
        {R"({"volumes":[10,20,30,40,50,60]})", false},
        {R"({"volumes":{"bass":1}})", false},
        {R"({"volumes":{"master":1,"master":1}})", false},
        {R"({"volumes":null})", false},
        {R"({"theme":"day"})", true},
        {R"({"theme":{"day":null}})", true},
        {R"({"theme":{"day":1}})", false},
        {R"({"theme":{}})", false},
        {R"({"theme":{"day":null,"night":null}})", false},
        {R"({"theme":"dark"})", false},
        {R"({"theme":"Day"})", false},
        {R"({"remote_walk_mode":"strafe","chat_fade":"never"})", true},
        {R"({"chat_fade":"sixty"})", false},
        {R"({"invert_y":true,"single_pass":true})", true},
        {R"({"invert_y":1})", false},
        {R"({"invert_y":"true"})", false},
        {R"({"invert_y":null})", false},
        {R"({"Invert_y":true})", false},
        {R"({"extra":1})", false},
        {R"({"text_scale":1,"text_scale":1})", false},
        // The reader would take the array form; the section is an object.
        {"[]", false},
        {"[1.0]", false},
        {R"("text")", false},
        {"1", false},
        {"null", false},
        {"", false},
        {"{} x", false},
        {"{}{}", false},
        {"{", false},
    };
    for (const Case& c : cases) EXPECT_EQ(acceptable(c.text), c.acceptable) << c.text;
}

TEST(InterfaceCheck, AcceptsEveryMemberAtItsDefaultAndOthers) {
    // The pieces join into one text that names every member. The volumes all differ, so two that
    // were swapped would be noticed.
    const char* text = R"({"text_scale":1.25,"hud_scale":0.75,"camera_sensitivity":2.5,"invert_y":true,)"
                       R"("gamepad_deadzone":0.2,"remote_walk_mode":"strafe","reduce_flashing":true,"single_pass":true,)"
                       R"("day_theme":true,"theme":"night","plate_own":true,"plate_players":false,"plate_residents":false,)"
                       R"("plate_creatures":false,"minimap_turns":true,"clock_12_hour":true,"chat_fade":"thirty",)"
                       R"("dock_stacked":true,"sequence_fixed_icon":true,"cues_on_change":true,)"
                       R"("volumes":{"master":1,"effects":2,"creatures":3,"voices":4,"interface":5}})";
    EXPECT_TRUE(acceptable(text));
    const auto read = qm_json::read<Interface>(text);
    ASSERT_TRUE(read) << read.error();
    Interface expected;
    expected.text_scale = 1.25f;
    expected.hud_scale = 0.75f;
    expected.camera_sensitivity = 2.5f;
    expected.invert_y = true;
    // The member is a float, so the expected value needs the f suffix: 0.2 as a double is a
    // slightly different number.
    expected.gamepad_deadzone = 0.2f;
    expected.remote_walk_mode = RemoteWalkMode::kStrafe;
    expected.reduce_flashing = true;
    expected.single_pass = true;
    expected.day_theme = true;
    expected.theme = Theme::kNight;
    expected.plate_own = true;
    expected.plate_players = false;
    expected.plate_residents = false;
    expected.plate_creatures = false;
    expected.minimap_turns = true;
    expected.clock_12_hour = true;
    expected.chat_fade = ChatFade::kThirty;
    expected.dock_stacked = true;
    expected.sequence_fixed_icon = true;
    expected.cues_on_change = true;
    expected.volumes = {1, 2, 3, 4, 5};
    EXPECT_EQ(*read, expected);
}

// An empty object has to give exactly the record's own defaults, so the reader must not bring a
// second set of them.
TEST(InterfaceRecord, ReadsObjectsAndPositionsWithDefaults) {
    EXPECT_EQ(*qm_json::read<Interface>("{}"), Interface{});
    const Interface defaults;
    EXPECT_EQ(defaults.gamepad_deadzone, 0.15f);
    EXPECT_TRUE(defaults.plate_players && defaults.plate_residents && defaults.plate_creatures);
    EXPECT_EQ(defaults.volumes, (Volumes{100, 100, 100, 100, 100}));

    // The array form takes members by position; the trailing ones default.
    const auto positional = qm_json::read<Interface>("[1.5,1.25,2,true]");
    ASSERT_TRUE(positional);
    Interface expected;
    expected.text_scale = 1.5f;
    expected.hud_scale = 1.25f;
    expected.camera_sensitivity = 2.0f;
    expected.invert_y = true;
    EXPECT_EQ(*positional, expected);

    // All 21 members in order. The order of the members is thus part of the format: moving one in
    // the record would change what an array means.
    std::string full = "[1,1,1,false,0.15,\"steer\",false,false,false,\"system\"";
    full += ",true,true,true,true,true,true,\"fifteen\",false,false,false,[10,20]]";
    const auto all = qm_json::read<Interface>(full);
    ASSERT_TRUE(all) << all.error();
    EXPECT_TRUE(all->plate_own);
    EXPECT_EQ(all->chat_fade, ChatFade::kFifteen);
    // The inner array gives only the first two volumes, and the other three stay at 100.
    EXPECT_EQ(all->volumes, (Volumes{10, 20, 100, 100, 100}));
    // Cutting off the closing bracket and adding ",1]" makes a 22nd element, which no member can
    // take.
    EXPECT_FALSE(qm_json::read<Interface>(full.substr(0, full.size() - 1) + ",1]"));
}

}  // namespace
}  // namespace qm_proto::settings
