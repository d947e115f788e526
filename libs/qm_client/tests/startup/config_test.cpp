/*
 * Checks how the program finds and reads its settings at the start: environment flags, sign-in and
 * world records, the window preference, and defaults looked up beside the program. Most tests
 * write real files into a temporary folder, call one function and compare the value or the error
 * text it returns. Some change state that belongs to the whole process, such as HOME, the file
 * size limit or a signal's handling, and have to put it back for the tests that follow. A helper
 * puts a FIFO in a file's place to show that such a file is refused without waiting on it.
 */
#include "qm_client/startup/config.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "../error_print.hpp"

#include "../temp_folder.hpp"

namespace qm_client::startup {
namespace {

using testing::ScopedHome;
using testing::ScopedVariable;
using testing::TempFolder;
using testing::write_file;

// One root is a relative path and the other an absolute one, so a single record covers both ways
// of resolving them. It has no world member.
constexpr std::string_view kRecord =
    R"({"server":"login.example:4433","server_name":"login.example","active_root":"pins/a.pem","backup_root":"/etc/b.pem"})";

// A view of the text's own memory, not a copy, so the text must outlive it.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A FIFO in a file's place, with a writer waiting to hand it `text`: a
// reader that opens it the blocking way gets the text; one that refuses a
// FIFO never meets the writer, which the end of the test lets go.
class FifoInPlace {
public:
    // The FIFO is made before the thread starts, so it is in place as soon as the constructor
    // returns. The thread reads the path through this object, which must therefore stay until the
    // thread is joined.
    FifoInPlace(std::filesystem::path path, std::string text) : path_(std::move(path)) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        writer_ = std::thread([this, text = std::move(text)] {
            // A reader that went before the write leaves a broken pipe.
            sigset_t pipe_signal;
            // Blocks the signal for this thread alone. A write to a pipe without a reader then
            // fails with an error, where the signal would by default end the whole test process.
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            // Waits here until something opens the FIFO for reading, be it the code under test or
            // the destructor.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            (void)!::write(fd, text.data(), text.size());
            ::close(fd);
        });
    }
    // Opening for reading with O_NONBLOCK returns at once and releases a writer still waiting in
    // its open. The descriptor is closed only after the join: closed sooner, it could be gone
    // before the writer reached its open, which would then wait forever.
    ~FifoInPlace() {
        const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_.join();
        if (reader >= 0) ::close(reader);
    }

private:
    std::filesystem::path path_;
    std::thread writer_;
};

TEST(EnvironmentFlags, CountOnlyWhenExactlyOne) {
    const struct {
        const char* value;  // nullptr: unset
        bool on;
    } cases[] = {{"1", true},  {nullptr, false}, {"", false},    {"true", false},
                 {"01", false}, {"1 ", false},    {" 1", false}, {"\xff", false}};
    for (const auto& c : cases) {
        // A null value unsets the variable for this round; an empty string leaves it set but
        // empty, and both count as off.
        const ScopedVariable variable("QM_SHELL_TEST_FLAG", c.value);
        EXPECT_EQ(env_is_one(lookup_env("QM_SHELL_TEST_FLAG")), c.on) << (c.value ? c.value : "unset");
    }
    // The byte 0xff never occurs in UTF-8. The lookup tells such a value from a variable that is
    // not set, though both count as off for a flag.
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
    // A relative root is taken from the folder of the record, not from the working directory; the
    // absolute one is kept as it is.
    EXPECT_EQ(config->active_root, folder.path() / "x/pins/a.pem");
    EXPECT_EQ(config->backup_root, std::filesystem::path("/etc/b.pem"));
    EXPECT_FALSE(config->world);
}

TEST(SignInConfiguration, FailuresCarryTheShellsTexts) {
    const TempFolder folder;
    std::string extra(kRecord);
    // Goes in before the closing brace, so the text stays valid JSON and is refused only for its
    // unknown member.
    extra.insert(extra.size() - 1, R"(,"port":4433)");
    write_file(folder.path() / "extra.json", extra);
    write_file(folder.path() / "broken.json", "{");

    for (const char* name : {"extra.json", "broken.json"}) {
        const auto file = folder.path() / name;
        const auto config = read_login_config(file);
        ASSERT_FALSE(config) << name;
        // The cause names just the file, so a syntax error and an unknown member give the same
        // error.
        EXPECT_EQ(config.error(), Error("invalid sign-in configuration", {file.string()})) << name;
        // A world configuration is called one, not a sign-in configuration.
        const auto world = read_world_config(file);
        ASSERT_FALSE(world) << name;
        EXPECT_EQ(world.error(), Error("invalid world configuration", {file.string()})) << name;
    }
    const auto none = folder.path() / "none.json";
    const auto missing = read_login_config(none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "read sign-in configuration");
    // Causes run from the outside in: first the path, then the system's own text for the failure.
    EXPECT_EQ(missing.error().causes(), (std::vector<std::string>{none.string(), "No such file or directory"}));
    const auto missing_world = read_world_config(none);
    ASSERT_FALSE(missing_world);
    EXPECT_EQ(missing_world.error().message(), "read world configuration");
}

TEST(HomeLocations, FollowHome) {
    const TempFolder folder;
    {
        // The inner scope ends this setting of HOME before the loop below sets its own.
        const ScopedHome home(folder.path().c_str());
        EXPECT_EQ(packs_cache_folder(std::nullopt), folder.path() / ".cache/quillmarn/packs");
        EXPECT_EQ(packs_cache_folder(std::filesystem::path("given")), std::filesystem::path("given"));
        EXPECT_EQ(front_settings_file(), folder.path() / ".config/quillmarn/front-settings.json");
    }
    // An empty HOME counts as none. The cast is needed because the element type cannot be deduced
    // from a bare nullptr beside a string literal.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        const ScopedHome unset(home);
        EXPECT_FALSE(packs_cache_folder(std::nullopt));
        EXPECT_EQ(packs_cache_folder(std::filesystem::path("given")), std::filesystem::path("given"));
        EXPECT_FALSE(front_settings_file());
    }
    // Replaces just the file name, so it needs no HOME.
    EXPECT_EQ(window_settings_file("/s/front-settings.json"), std::filesystem::path("/s/window-settings.json"));
}

// The value must be a real boolean, given once and alone; a one-element array is accepted in place
// of the object. White space around the record is fine, other text after it is not.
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
        // Turns the result into an optional, since here it matters only that a text is refused and
        // not with which error.
        EXPECT_EQ(windowed ? std::optional<bool>(*windowed) : std::nullopt, c.windowed) << c.text;
    }
}

TEST(WindowPreference, AnythingButAReadableTrueMeansFullscreen) {
    const TempFolder folder;
    const auto settings = folder.path() / "front-settings.json";
    // Without a settings path there is nothing to look beside, and in the next line the file does
    // not exist yet; both give fullscreen. The settings file itself is never written here: its
    // path only leads to the window file in the same folder.
    EXPECT_FALSE(windowed_preference(std::nullopt));
    EXPECT_FALSE(windowed_preference(settings));
    write_file(folder.path() / "window-settings.json", R"({"windowed":true})");
    EXPECT_TRUE(windowed_preference(settings));
    write_file(folder.path() / "window-settings.json", R"({"windowed":1})");
    EXPECT_FALSE(windowed_preference(settings));

    // White space is allowed around the record, up to the file's limit.
    const std::string record = R"({"windowed":true})";
    // Fills the file to exactly its limit, which is still read. The one further space written
    // below makes it too long, although the record in it is unchanged.
    const std::string padded = record + std::string(kMaxWindowSettingsBytes - record.size(), ' ');
    write_file(folder.path() / "window-settings.json", padded);
    EXPECT_TRUE(windowed_preference(settings));
    write_file(folder.path() / "window-settings.json", padded + " ");
    EXPECT_FALSE(windowed_preference(settings));
}

// A FIFO in the preference's place held the start before its window; only
// a regular file is the preference.
TEST(WindowPreference, AFifoInTheFilesPlaceMeansFullscreenAtOnce) {
    const TempFolder folder;
    // The writer offers a record that says true, so a reader that opened the FIFO and waited would
    // return true and fail the test.
    const FifoInPlace fifo(folder.path() / "window-settings.json", R"({"windowed":true})");
    EXPECT_FALSE(windowed_preference(folder.path() / "front-settings.json"));
}

TEST(SignInConfiguration, ReadsOnlyARegularFile) {
    const TempFolder folder;
    const FifoInPlace fifo(folder.path() / "signin.json", std::string(kRecord));
    const auto config = read_login_config(folder.path() / "signin.json");
    ASSERT_FALSE(config);
    // The last cause is the innermost one. The folder further down gives the same text as the
    // FIFO.
    EXPECT_EQ(config.error().causes().back(), "not a regular file") << config.error().chain();
    std::filesystem::create_directory(folder.path() / "folder.json");
    const auto folder_config = read_login_config(folder.path() / "folder.json");
    ASSERT_FALSE(folder_config);
    EXPECT_EQ(folder_config.error().causes().back(), "not a regular file");
}

TEST(WindowPreference, IsWrittenAsCompactJsonAndReadBack) {
    const TempFolder folder;
    // The folder "made" does not exist yet, so the write has to create it.
    const auto settings = folder.path() / "made/front-settings.json";
    const auto file = window_settings_file(settings);
    for (const bool windowed : {true, false}) {
        ASSERT_TRUE(write_window_preference(file, windowed));
        EXPECT_EQ(testing::read_file(file), windowed ? R"({"windowed":true})" : R"({"windowed":false})");
        EXPECT_EQ(windowed_preference(settings), windowed);
    }
    // After two writes the folder holds the one file, so no temporary was left beside it.
    EXPECT_EQ(folder.names(folder.path() / "made"), (std::vector<std::string>{"window-settings.json"}));
}

// A write the disk cannot take in full (here the process's file size limit,
// as a full disk would) leaves the preference that was there, and no
// temporary beside it.
TEST(WindowPreference, AWriteCutShortLeavesThePreviousPreferenceWhole) {
    const TempFolder folder;
    const auto file = folder.path() / "window-settings.json";
    ASSERT_TRUE(write_window_preference(file, true));
    rlimit kept{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &kept), 0);
    // Crossing the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with an error that can be checked.
    const auto signal_kept = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = kept;
    // Four bytes are fewer than the 18 of the new record. Only the soft limit is lowered, so the
    // process may raise it again without special rights.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after limit and signal are restored: a failing ASSERT
    // leaves the test at once and would otherwise leave both changed for the tests after it.
    const auto written = write_window_preference(file, false);
    ::setrlimit(RLIMIT_FSIZE, &kept);
    ::signal(SIGXFSZ, signal_kept);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large");
    EXPECT_EQ(testing::read_file(file), R"({"windowed":true})");
    EXPECT_TRUE(windowed_preference(folder.path() / "front-settings.json"));
    EXPECT_EQ(folder.names(folder.path()), (std::vector<std::string>{"window-settings.json"}));
}

class ProgramDefaults : public ::testing::Test {
protected:
    // <root>/game/bin/quillmarn beside <root>/game/share/quillmarn.
    std::filesystem::path program_folder() const { return folder_.path() / "game/bin"; }
    // The tests use this path to place files. The expected results are written with "../share"
    // instead, since paths compare part by part and the function returns them unnormalised.
    std::filesystem::path resources() const { return folder_.path() / "game/share/quillmarn"; }
    std::filesystem::path program() const { return program_folder() / "quillmarn"; }

    // Both folders start out empty for each test, as every test gets a fixture, and so a temporary
    // folder, of its own.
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
    // Starts from empty options again, because a value already set is kept and would hide the
    // second lookup.
    Options second;
    ASSERT_TRUE(fill_program_defaults(second, program()));
    EXPECT_EQ(second.login_config, program_folder() / "signin.json");

    // Only regular files count.
    std::filesystem::remove(program_folder() / "signin.json");
    // A folder with the right name must not be taken for the file, so the option stays empty.
    std::filesystem::create_directories(program_folder() / "signin.json");
    Options third;
    ASSERT_TRUE(fill_program_defaults(third, program()));
    EXPECT_FALSE(third.login_config);
}

// A world file alone is left out. Once a sign-in configuration is given, even one from elsewhere,
// the world file is taken from the program's own resources.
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
    // White space around the digest is ignored. Each pair of digits makes one byte, so 64 times
    // "c" gives bytes of 0xcc.
    write_file(resources() / "tile.sha256", "\n " + digest + "\n");
    Options options;
    ASSERT_TRUE(fill_program_defaults(options, program()));
    EXPECT_EQ(options.tile, program_folder() / "../share/quillmarn/tile.bin");
    ASSERT_TRUE(options.tile_sha256);
    EXPECT_EQ((*options.tile_sha256)[0], 0xcc);

    Options given;
    given.tile = "mine.bin";
    // Values already given win over the files, which are still in place here.
    given.tile_sha256.emplace().fill(1);
    ASSERT_TRUE(fill_program_defaults(given, program()));
    EXPECT_EQ(given.tile, std::filesystem::path("mine.bin"));
    EXPECT_EQ((*given.tile_sha256)[0], 1);

    // 63 digits are text but no digest, so the whole call fails. The two files after it are passed
    // over instead, and the call succeeds without a digest.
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
    // Present so that a lookup made by mistake would find something and change the options.
    write_file(resources() / "signin.json", "{}");
    Options options;
    ASSERT_TRUE(fill_program_defaults(options, std::nullopt));
    // A bare program name has no folder part to look beside, so it counts the same as no path at
    // all.
    ASSERT_TRUE(fill_program_defaults(options, std::filesystem::path("quillmarn")));
    EXPECT_EQ(options, Options{});
}

}  // namespace
}  // namespace qm_client::startup
