#include "qm_client/startup/config.hpp"

#include <gtest/gtest.h>

#include "../error_print.hpp"

#include "../temp_folder.hpp"

namespace qm_client::startup {
namespace {

using testing::ScopedHome;
using testing::ScopedVariable;
using testing::TempFolder;
using testing::write_file;

constexpr std::string_view kRecord =
    R"({"server":"login.example:4433","server_name":"login.example","active_root":"pins/a.pem","backup_root":"/etc/b.pem"})";

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(EnvironmentFlags, CountOnlyWhenExactlyOne) {
    const struct {
        const char* value;  // nullptr: unset
        bool on;
    } cases[] = {{"1", true},  {nullptr, false}, {"", false},    {"true", false},
                 {"01", false}, {"1 ", false},    {" 1", false}, {"\xff", false}};
    for (const auto& c : cases) {
        const ScopedVariable variable("QM_SHELL_TEST_FLAG", c.value);
        EXPECT_EQ(env_is_one(lookup_env("QM_SHELL_TEST_FLAG")), c.on) << (c.value ? c.value : "unset");
    }
    const ScopedVariable bad("QM_SHELL_TEST_FLAG", "\xff");
    EXPECT_EQ(lookup_env("QM_SHELL_TEST_FLAG"), EnvValue(std::unexpected(EnvMissing::kNotText)));
    ::unsetenv("QM_SHELL_TEST_FLAG");
    EXPECT_EQ(lookup_env("QM_SHELL_TEST_FLAG"), EnvValue(std::unexpected(EnvMissing::kNotPresent)));
}

TEST(SignInConfiguration, ReadsTheRecordAndResolvesPinsBesideTheFile) {
    const TempFolder folder;
    const auto file = folder.path() / "x/signin.json";
    write_file(file, kRecord);
    const auto config = read_login_config(file);
    ASSERT_TRUE(config) << config.error().chain();
    EXPECT_EQ(config->server, "login.example:4433");
    EXPECT_EQ(config->server_name, "login.example");
    EXPECT_EQ(config->active_root, folder.path() / "x/pins/a.pem");
    EXPECT_EQ(config->backup_root, std::filesystem::path("/etc/b.pem"));
    EXPECT_FALSE(config->world);
}

TEST(SignInConfiguration, FailuresCarryTheShellsTexts) {
    const TempFolder folder;
    std::string extra(kRecord);
    extra.insert(extra.size() - 1, R"(,"port":4433)");
    write_file(folder.path() / "extra.json", extra);
    write_file(folder.path() / "broken.json", "{");

    for (const char* name : {"extra.json", "broken.json"}) {
        const auto config = read_login_config(folder.path() / name);
        ASSERT_FALSE(config) << name;
        EXPECT_EQ(config.error(), Error("invalid sign-in configuration")) << name;
    }
    const auto missing = read_login_config(folder.path() / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "read sign-in configuration");
    EXPECT_EQ(missing.error().causes(), (std::vector<std::string>{"No such file or directory"}));
}

TEST(HomeLocations, FollowHome) {
    const TempFolder folder;
    {
        const ScopedHome home(folder.path().c_str());
        EXPECT_EQ(packs_cache_folder(std::nullopt), folder.path() / ".cache/quillmarn/packs");
        EXPECT_EQ(packs_cache_folder(std::filesystem::path("given")), std::filesystem::path("given"));
        EXPECT_EQ(front_settings_file(), folder.path() / ".config/quillmarn/front-settings.json");
    }
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        const ScopedHome unset(home);
        EXPECT_FALSE(packs_cache_folder(std::nullopt));
        EXPECT_EQ(packs_cache_folder(std::filesystem::path("given")), std::filesystem::path("given"));
        EXPECT_FALSE(front_settings_file());
    }
    EXPECT_EQ(window_settings_file("/s/front-settings.json"), std::filesystem::path("/s/window-settings.json"));
}

TEST(WindowPreference, ReadsOnlyTheOneBooleanMember) {
    const struct {
        std::string_view text;
        std::optional<bool> windowed;  // none: refused
    } cases[] = {
        {R"({"windowed":true})", true},
        {" {\n \"windowed\" : false }\n", false},
        {"[true]", true},
        {R"({"windowed":1})", std::nullopt},
        {"{}", std::nullopt},
        {R"({"windowed":true,"windowed":true})", std::nullopt},
        {R"({"windowed":true,"fullscreen":false})", std::nullopt},
        {"[true,false]", std::nullopt},
        {R"({"windowed":true} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto windowed = read_window_settings(bytes(c.text));
        EXPECT_EQ(windowed ? std::optional<bool>(*windowed) : std::nullopt, c.windowed) << c.text;
    }
}

TEST(WindowPreference, AnythingButAReadableTrueMeansFullscreen) {
    const TempFolder folder;
    const auto settings = folder.path() / "front-settings.json";
    EXPECT_FALSE(windowed_preference(std::nullopt));
    EXPECT_FALSE(windowed_preference(settings));
    write_file(folder.path() / "window-settings.json", R"({"windowed":true})");
    EXPECT_TRUE(windowed_preference(settings));
    write_file(folder.path() / "window-settings.json", R"({"windowed":1})");
    EXPECT_FALSE(windowed_preference(settings));

    // White space is allowed around the record, up to the file's limit.
    const std::string record = R"({"windowed":true})";
    const std::string padded = record + std::string(kMaxWindowSettingsBytes - record.size(), ' ');
    write_file(folder.path() / "window-settings.json", padded);
    EXPECT_TRUE(windowed_preference(settings));
    write_file(folder.path() / "window-settings.json", padded + " ");
    EXPECT_FALSE(windowed_preference(settings));
}

class ProgramDefaults : public ::testing::Test {
protected:
    // <root>/game/bin/quillmarn beside <root>/game/share/quillmarn.
    std::filesystem::path program_folder() const { return folder_.path() / "game/bin"; }
    std::filesystem::path resources() const { return folder_.path() / "game/share/quillmarn"; }
    std::filesystem::path program() const { return program_folder() / "quillmarn"; }

    void SetUp() override {
        std::filesystem::create_directories(program_folder());
        std::filesystem::create_directories(resources());
    }

    TempFolder folder_;
};

TEST_F(ProgramDefaults, ResourcesWinOverTheProgramFolder) {
    write_file(resources() / "signin.json", "{}");
    write_file(program_folder() / "signin.json", "{}");
    Options options;
    ASSERT_TRUE(fill_program_defaults(options, program()));
    EXPECT_EQ(options.login_config, program_folder() / "../share/quillmarn/signin.json");

    std::filesystem::remove(resources() / "signin.json");
    Options second;
    ASSERT_TRUE(fill_program_defaults(second, program()));
    EXPECT_EQ(second.login_config, program_folder() / "signin.json");

    // Only regular files count.
    std::filesystem::remove(program_folder() / "signin.json");
    std::filesystem::create_directories(program_folder() / "signin.json");
    Options third;
    ASSERT_TRUE(fill_program_defaults(third, program()));
    EXPECT_FALSE(third.login_config);
}

TEST_F(ProgramDefaults, WorldConfigurationNeedsASignInConfiguration) {
    write_file(resources() / "world.json", "{}");
    Options alone;
    ASSERT_TRUE(fill_program_defaults(alone, program()));
    EXPECT_FALSE(alone.world_config);

    Options given;
    given.login_config = "elsewhere.json";
    ASSERT_TRUE(fill_program_defaults(given, program()));
    EXPECT_EQ(given.login_config, std::filesystem::path("elsewhere.json"));
    EXPECT_EQ(given.world_config, program_folder() / "../share/quillmarn/world.json");
}

TEST_F(ProgramDefaults, LocalTileAndItsDigest) {
    const std::string digest(64, 'c');
    write_file(resources() / "tile.bin", "tile");
    write_file(resources() / "tile.sha256", "\n " + digest + "\n");
    Options options;
    ASSERT_TRUE(fill_program_defaults(options, program()));
    EXPECT_EQ(options.tile, program_folder() / "../share/quillmarn/tile.bin");
    ASSERT_TRUE(options.tile_sha256);
    EXPECT_EQ((*options.tile_sha256)[0], 0xcc);

    Options given;
    given.tile = "mine.bin";
    given.tile_sha256.emplace().fill(1);
    ASSERT_TRUE(fill_program_defaults(given, program()));
    EXPECT_EQ(given.tile, std::filesystem::path("mine.bin"));
    EXPECT_EQ((*given.tile_sha256)[0], 1);

    write_file(resources() / "tile.sha256", digest.substr(1) + "\n");
    Options short_digest;
    const auto refused = fill_program_defaults(short_digest, program());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "SHA-256 must be 64 hexadecimal digits");

    // A digest that is not text is no digest at all.
    write_file(resources() / "tile.sha256", "\xff\xfe");
    Options not_text;
    ASSERT_TRUE(fill_program_defaults(not_text, program()));
    EXPECT_FALSE(not_text.tile_sha256);

    // Nor is one longer than its limit, however it is padded.
    write_file(resources() / "tile.sha256", digest + std::string(kMaxTileDigestBytes - digest.size() + 1, '\n'));
    Options too_long;
    ASSERT_TRUE(fill_program_defaults(too_long, program()));
    EXPECT_FALSE(too_long.tile_sha256);
}

TEST_F(ProgramDefaults, NothingWithoutAProgramPath) {
    write_file(resources() / "signin.json", "{}");
    Options options;
    ASSERT_TRUE(fill_program_defaults(options, std::nullopt));
    ASSERT_TRUE(fill_program_defaults(options, std::filesystem::path("quillmarn")));
    EXPECT_EQ(options, Options{});
}

}  // namespace
}  // namespace qm_client::startup
