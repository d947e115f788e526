/*
 * Pins the text form of the front end's settings and how they are read from and saved to disk. The
 * first tests work on text alone: the exact output of to_json, what from_json accepts, and a round
 * trip between the two. The later ones go through load and save in a TempFolder, where load clamps
 * the values the reader let through and falls back to the defaults when the text is refused. A
 * ScopedHome stands in for the home directory where the path is derived from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qm_client/settings/front_settings.hpp"
#include "qm_proto/settings/interface.hpp"
#include "temp_folder.hpp"

namespace qm_client::settings {
namespace {

using testing::ScopedHome;
using testing::TempFolder;
using testing::write_file;

// The comparison is exact, so member order and number form (1.0, not 1) count as well. A changed
// default or a new member that is written every time has to be entered here too.
constexpr const char* kDefaultText =
    R"({"text_scale":1.0,"hud_scale":1.0,"camera_sensitivity":1.0,"invert_y":false,"gamepad_deadzone":0.15,)"
    R"("remote_walk_mode":"steer","reduce_flashing":false,"day_theme":false,"theme":"system","plate_own":false,)"
    R"("plate_players":true,"plate_residents":true,"plate_creatures":true,"minimap_turns":false,"clock_12_hour":false})";

// A view without a copy: the text must outlive the span. A temporary string works as long as the
// span is used up within the same expression.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(FrontSettingsJson, DefaultsWriteOnlyTheAlwaysWrittenMembers) {
    EXPECT_EQ(Settings{}.to_json(), kDefaultText);
    EXPECT_GE(Settings{}.to_json().capacity(), 128u);
    // The account's interface section takes the same text.
    EXPECT_TRUE(qm_proto::settings::interface_acceptable(bytes_of(Settings{}.to_json())));
}

TEST(FrontSettingsJson, WritesOptionalMembersOnlyWhenTheyDiffer) {
    Settings s;
    s.text_scale = 1.25f;
    s.gamepad_deadzone = 0.05f;
    s.remote_walk_mode = RemoteWalkMode::kStrafe;
    s.theme = Theme::kNight;
    s.day_theme = true;
    s.chat_fade = ChatFade::kNever;
    s.dock_stacked = true;
    s.volumes.voices = 80;
    // Optional members follow the fixed ones in a set order, and those still at their default are
    // left out. Volumes are written whole once one differs: voices at 80 brings the other four
    // along at 100.
    EXPECT_EQ(s.to_json(),
              R"({"text_scale":1.25,"hud_scale":1.0,"camera_sensitivity":1.0,"invert_y":false,"gamepad_deadzone":0.05,)"
              R"("remote_walk_mode":"strafe","reduce_flashing":false,"day_theme":true,"theme":"night","plate_own":false,)"
              R"("plate_players":true,"plate_residents":true,"plate_creatures":true,"minimap_turns":false,)"
              R"("clock_12_hour":false,"chat_fade":"never","dock_stacked":true,)"
              R"("volumes":{"master":100,"effects":100,"creatures":100,"voices":80,"interface":100}})");

    Settings t;
    t.chat_fade = ChatFade::kThirty;
    t.sequence_fixed_icon = true;
    t.cues_on_change = true;
    t.camera_sensitivity = std::numeric_limits<float>::infinity();
    const std::string text = t.to_json();
    // JSON has no infinity, so the number is written as null and the text stays valid JSON.
    EXPECT_NE(text.find(R"("camera_sensitivity":null,)"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(R"("chat_fade":"thirty","sequence_fixed_icon":true,"cues_on_change":true})")) << text;
}

TEST(FrontSettingsJson, ReadsObjectsAndPositionsByTheInterfaceRules) {
    struct Case {
        const char* text;
        bool reads;
    };
    // The array form goes by position and may stop early; 20 places are known and a 21st is
    // refused. An unknown name such as "extra" is skipped at the top level but refused inside
    // volumes. Repeated names, wrong types and text after the value are refused. Ranges are not
    // checked here beyond what the type holds: a master of 150 reads, 256 does not fit its byte,
    // and 50.0 is not written as an integer.
    const Case cases[] = {
        {"{}", true},
        {" {}\n", true},
        {R"({"single_pass":true,"extra":{"deep":[1,{"x":null}]}})", true},
        {R"({"text_scale":5,"volumes":{"master":150}})", true},
        {"[1.5,1.25]", true},
        {"[1,1,1,false,0.15,\"steer\",false,false,\"system\",false,true,true,true,false,false,\"never\",false,false,false,[1]]", true},
        {"[1,1,1,false,0.15,\"steer\",false,false,\"system\",false,true,true,true,false,false,\"never\",false,false,false,[1],1]", false},
        {R"({"text_scale":1,"text_scale":1})", false},
        {R"({"text_scale":null})", false},
        {R"({"text_scale":"1"})", false},
        {R"({"theme":"dark"})", false},
        {R"({"theme":{"day":null}})", true},
        {R"({"volumes":{"bass":1}})", false},
        {R"({"volumes":{"master":256}})", false},
        {R"({"volumes":{"master":50.0}})", false},
        {R"({"volumes":[1,2,3,4,5,6]})", false},
        {R"({"invert_y":0})", false},
        {"{} x", false},
        {"", false},
        {"null", false},
        {"\"{}\"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Settings::from_json(bytes_of(c.text)).has_value(), c.reads) << c.text;

    // An enum value may also be written as an object with one name and null. The short volumes
    // array sets the first two entries and leaves the other three at 100.
    const auto read = Settings::from_json(bytes_of(R"({"theme":{"day":null},"volumes":[10,20],"text_scale":5})"));
    ASSERT_TRUE(read);
    Settings expected;
    expected.theme = Theme::kDay;
    expected.volumes = {10, 20, 100, 100, 100};
    expected.text_scale = 5.0f;  // not clamped by the reader
    EXPECT_EQ(*read, expected);
    // Four places are filled, so plate_players, further along, keeps its default of true.
    const auto positional = Settings::from_json(bytes_of("[1.5,1.25,2,true]"));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->camera_sensitivity, 2.0f);
    EXPECT_TRUE(positional->invert_y);
    EXPECT_TRUE(positional->plate_players);
}

TEST(FrontSettingsJson, RoundTripsRecordsWithinTheirRanges) {
    Settings s;
    s.text_scale = 0.75f;
    s.hud_scale = 1.5f;
    // 0.3 has no exact binary form, so the equality at the end holds only if the text carries
    // enough digits to give back the same float.
    s.camera_sensitivity = 0.3f;
    s.invert_y = true;
    s.gamepad_deadzone = 0.4f;
    s.reduce_flashing = true;
    s.plate_own = true;
    s.plate_creatures = false;
    s.minimap_turns = true;
    s.clock_12_hour = true;
    s.chat_fade = ChatFade::kThirty;
    s.sequence_fixed_icon = true;
    // 0 and 255 are both ends of a byte; the reader must take each without clamping.
    s.volumes = {0, 255, 1, 99, 100};
    const std::string text = s.to_json();
    const auto back = Settings::from_json(bytes_of(text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

TEST(FrontSettingsFile, LoadsDefaultsOrClampedValues) {
    TempFolder folder;
    const auto path = folder.path() / "front-settings.json";
    struct Case {
        const char* text;
        float text_scale, hud_scale, camera_sensitivity, gamepad_deadzone;
        std::uint8_t master;
    };
    // Text scale is held to 0.75 to 2.0 and the dead zone to 0.05 to 0.4, so 5 becomes 2.0 and -3
    // becomes 0.05. 1e39 is too large for a float, and a sensitivity of that size, with either
    // sign, falls back to 1.0 while its neighbours are kept. In the refused records the valid
    // text_scale of 1.5 serves as a marker: reading 1.0 shows that the whole record was dropped.
    const Case cases[] = {
        {R"({"text_scale":5})", 2.0f, 1.0f, 1.0f, 0.15f, 100},
        {R"({"hud_scale":0.1})", 1.0f, 0.75f, 1.0f, 0.15f, 100},
        {R"({"gamepad_deadzone":1})", 1.0f, 1.0f, 1.0f, 0.4f, 100},
        {R"({"gamepad_deadzone":-3,"text_scale":0.1})", 0.75f, 1.0f, 1.0f, 0.05f, 100},
        {R"({"camera_sensitivity":1e39})", 1.0f, 1.0f, 1.0f, 0.15f, 100},
        {R"({"camera_sensitivity":-1e39,"hud_scale":1.25})", 1.0f, 1.25f, 1.0f, 0.15f, 100},
        {R"({"volumes":{"master":150}})", 1.0f, 1.0f, 1.0f, 0.15f, 150},
        // Any refusal gives the whole defaults.
        {R"({"text_scale":1.5,"volumes":{"master":256}})", 1.0f, 1.0f, 1.0f, 0.15f, 100},
        {R"({"text_scale":1.5,"volumes":{"master":50.0}})", 1.0f, 1.0f, 1.0f, 0.15f, 100},
        {R"({"text_scale":1.5,"volumes":{"bass":1}})", 1.0f, 1.0f, 1.0f, 0.15f, 100},
        {R"({"text_scale":1.5,"text_scale":1.5})", 1.0f, 1.0f, 1.0f, 0.15f, 100},
        {R"({"text_scale":1.5,"hud_scale":null})", 1.0f, 1.0f, 1.0f, 0.15f, 100},
        {R"({"text_scale":1.5,"theme":"dark"})", 1.0f, 1.0f, 1.0f, 0.15f, 100},
        {R"({"text_scale":1.5}x)", 1.0f, 1.0f, 1.0f, 0.15f, 100},
        {R"({"text_scale":1.5,"other":{"nested":[1,2]}})", 1.5f, 1.0f, 1.0f, 0.15f, 100},
        {"{}", 1.0f, 1.0f, 1.0f, 0.15f, 100},
        {"", 1.0f, 1.0f, 1.0f, 0.15f, 100},
    };
    for (const Case& c : cases) {
        write_file(path, c.text);
        const Settings s = Settings::load(path);
        EXPECT_EQ(s.text_scale, c.text_scale) << c.text;
        EXPECT_EQ(s.hud_scale, c.hud_scale) << c.text;
        EXPECT_EQ(s.camera_sensitivity, c.camera_sensitivity) << c.text;
        EXPECT_EQ(s.gamepad_deadzone, c.gamepad_deadzone) << c.text;
        EXPECT_EQ(s.volumes.master, c.master) << c.text;
    }
    write_file(path, R"({"theme":"night","plate_own":true})");
    EXPECT_EQ(Settings::load(path).theme, Theme::kNight);
    EXPECT_TRUE(Settings::load(path).plate_own);

    // White space after the record counts against the file's limit.
    const std::string record = R"({"theme":"night"})";
    // Padded to exactly the limit the file still loads; with one byte more the defaults come back,
    // although the record itself is intact.
    write_file(path, record + std::string(kMaxFrontSettingsBytes - record.size(), ' '));
    EXPECT_EQ(Settings::load(path).theme, Theme::kNight);
    write_file(path, record + std::string(kMaxFrontSettingsBytes - record.size() + 1, ' '));
    EXPECT_EQ(Settings::load(path), Settings{});
}

TEST(FrontSettingsFile, MissingOrUnreadableFilesAndNoPathGiveDefaults) {
    TempFolder folder;
    EXPECT_EQ(Settings::load(std::nullopt), Settings{});
    EXPECT_EQ(Settings::load(folder.path() / "absent.json"), Settings{});
    // A folder in the file's place.
    std::filesystem::create_directory(folder.path() / "front-settings.json");
    EXPECT_EQ(Settings::load(folder.path() / "front-settings.json"), Settings{});
    Settings s;
    s.plate_own = true;
    s.save(std::nullopt);
    // Saving without a path wrote nothing: the folder created above is still the sole entry.
    EXPECT_TRUE(folder.names(folder.path()) == std::vector<std::string>{"front-settings.json"});
}

TEST(FrontSettingsFile, SaveCreatesTheFoldersAndReplacesTheFileInOneRename) {
    TempFolder folder;
    // The temporary folder becomes the home for this scope. The folders below it do not exist yet,
    // so save has to create them.
    ScopedHome home(folder.path().c_str());
    const auto path = Settings::home_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, folder.path() / ".config/quillmarn/front-settings.json");
    Settings s;
    s.text_scale = 1.5f;
    s.save(path);
    EXPECT_EQ(testing::read_file(*path), s.to_json());
    EXPECT_EQ(Settings::load(path), s);

    // A leftover temporary of this process does not stop the next save, and
    // the save leaves only the file behind.
    const auto quillmarn = path->parent_path();
    // The temporary's name carries the process id, so this stale file has the very name the next
    // save will use and must be overwritten.
    write_file(quillmarn / ("front-settings.json." + std::to_string(::getpid()) + ".tmp"), "stale");
    s.dock_stacked = true;
    s.save(path);
    EXPECT_EQ(Settings::load(path), s);
    EXPECT_EQ(folder.names(quillmarn), std::vector<std::string>{"front-settings.json"});
}

TEST(FrontSettingsFile, FailedSavesAreSilentAndKeepTheOldFile) {
    TempFolder folder;
    const auto path = folder.path() / "front-settings.json";
    const std::string temporary = "front-settings.json." + std::to_string(::getpid()) + ".tmp";
    Settings s;
    s.save(path);
    // The temporary cannot be created: a folder stands in its place.
    std::filesystem::create_directory(folder.path() / temporary);
    Settings changed;
    changed.plate_own = true;
    changed.save(path);
    // The failure shows neither as a return value nor as an exception; the earlier record is still
    // there because the target is replaced only by the final rename.
    EXPECT_EQ(Settings::load(path), s);
    EXPECT_EQ(folder.names(folder.path()), (std::vector<std::string>{"front-settings.json", temporary}));
    // Cleared away so that the listing below shows just what the second failure leaves behind.
    std::filesystem::remove(folder.path() / temporary);

    // The rename fails: the target is a folder that is not empty. The
    // temporary is gone afterwards.
    const auto blocked = folder.path() / "blocked.json";
    // Writing a file inside it makes blocked.json a folder with content, which a rename of a plain
    // file cannot replace.
    write_file(blocked / "inside", "x");
    changed.save(blocked);
    EXPECT_EQ(folder.names(folder.path()), (std::vector<std::string>{"blocked.json", "front-settings.json"}));
    EXPECT_EQ(Settings::load(blocked), Settings{});
}

TEST(FrontSettingsFile, NoHomeNoPath) {
    {
        // No home at all and an empty one are treated alike. A path built on the empty string
        // would be relative and land in the working directory.
        ScopedHome home(nullptr);
        EXPECT_FALSE(Settings::home_path());
    }
    {
        ScopedHome home("");
        EXPECT_FALSE(Settings::home_path());
    }
}

}  // namespace
}  // namespace qm_client::settings
