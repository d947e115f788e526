/*
 * Checks the way from a command line to a game ready to run. The first argument picks a mode in
 * run; for the game, start_game settles options, paths and the sign-in configuration, and
 * prepare_game then takes that result by move and builds the front end. Many tests compare whole
 * error chains or the whole diagnostics text, so rewording a message breaks them. Home folder and
 * environment variables are process-wide state, which the tests change for their own length and
 * put back. One test stands apart and measures the heap after the allocator is tuned.
 */
#include "qm_client/program/run.hpp"

#include <gtest/gtest.h>

#include "../error_print.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "../temp_folder.hpp"
#include "qm_client/startup/config.hpp"
#include "front/state.hpp"

namespace qm_client::program {
namespace {

using Args = std::vector<std::string>;
using Kind = ReviewRequest::Kind;
using testing::ScopedHome;
using testing::ScopedVariable;
using testing::TempFolder;
using testing::write_file;

// The short commit git names for the tree the build came from; "unknown"
// when the tree is no checkout.
std::string tree_commit() {
    const char* tree = std::getenv("QM_SOURCE_DIR");
    if (tree == nullptr) return "unknown";
    // The quotes keep a path with spaces in one piece, and git's own complaints are dropped, since
    // failure is read from the exit status.
    const std::string command = "git -C '" + std::string(tree) + "' rev-parse --short HEAD 2>/dev/null";
    std::FILE* git = ::popen(command.c_str(), "r");
    if (git == nullptr) return "unknown";
    std::string out;
    // fgets stops at a full buffer or a line end, so the loop joins pieces and a long output is
    // not cut at 63 characters.
    char chunk[64];
    while (std::fgets(chunk, sizeof chunk, git) != nullptr) out += chunk;
    // pclose waits for git and gives its exit status, so it comes after the output is read. Text
    // from a run that failed is discarded below.
    const int status = ::pclose(git);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return status == 0 && !out.empty() ? out : "unknown";
}

// Built during static initialisation, so git runs once per process, before any test and whichever
// tests are selected. The release and number are written out and must change together with the
// client's own banner.
const std::string kBanner = "Quillmarn client: release 26.12.04 number 6 commit " + tree_commit() + "\n";

// What a frame frees at the heap's top stays with the heap: 16 MiB of
// blocks below the mapped size, taken and freed, leave their memory there.
// The list of blocks is made first: grown among them, its last buffer would
// sit in their midst and keep the half below it from the top.
TEST(TuneAllocator, KeepsAFramesFreedMemoryAtTheHeapsTop) {
    // Must come before the blocks are taken and freed, because the setting decides what the frees
    // below do with the memory.
    tune_allocator();
    std::vector<void*> blocks;
    blocks.reserve(256);
    for (int i = 0; i < 256; ++i) {
        void* block = std::malloc(std::size_t{64} << 10);
        ASSERT_NE(block, nullptr);
        // The volatile write makes the block really used, so the compiler cannot drop the
        // allocation together with its free.
        static_cast<volatile char*>(block)[0] = 1;
        blocks.push_back(block);
    }
    // Freed newest first, so each block borders the free space at the top and can merge into it at
    // once.
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
    // keepcost is the free space at the heap's top that could be given back. glibc by default
    // trims the top once it passes a small threshold. Asking for 8 MiB of the 16 freed leaves
    // slack for other allocations.
    EXPECT_GE(::mallinfo2().keepcost, std::size_t{8} << 20);
}

TEST(ReviewArguments, FollowTheRuleTable) {
    // Each row expects either a request (kind, directory, faults flag) or the exact error text. A
    // picture option without its directory has a message of its own, while --capture-dir without
    // one shares the message for unknown options. --faults counts only after --sweep; alone it is
    // refused as unknown.
    const struct {
        Args args;
        std::variant<ReviewRequest, std::string_view> result;
    } cases[] = {
        {{}, ReviewRequest{}},
        {{"--npc-pictures", "d"}, ReviewRequest{Kind::kNpcPictures, "d", false}},
        {{"--shrine-pictures", "d"}, ReviewRequest{Kind::kShrinePictures, "d", false}},
        {{"--shrine-pictures", "d", "more"}, "unexpected HUD review argument"},
        {{"--alert-pictures", "d"}, ReviewRequest{Kind::kAlertPictures, "d", false}},
        {{"--level-pictures", "d"}, ReviewRequest{Kind::kLevelPictures, "d", false}},
        {{"--pose-pictures", "d"}, ReviewRequest{Kind::kPosePictures, "d", false}},
        {{"--npc-pictures"}, "capture directory required"},
        {{"--pose-pictures"}, "capture directory required"},
        {{"--sweep"}, ReviewRequest{Kind::kSweep, {}, false}},
        {{"--sweep", "--faults"}, ReviewRequest{Kind::kSweep, {}, true}},
        {{"--sweep", "--faults", "more"}, "unexpected HUD review argument"},
        {{"--sweep", "more"}, "unexpected HUD review argument"},
        {{"--poses"}, ReviewRequest{Kind::kPoses, {}, false}},
        {{"--poses", "more"}, "unexpected HUD review argument"},
        {{"--capture-dir", "d"}, ReviewRequest{Kind::kCaptures, "d", false}},
        {{"--capture-dir"}, "expected --capture-dir PATH, or no arguments for interactive review"},
        {{"--capture-dir", "d", "more"}, "unexpected HUD review argument"},
        {{"--faults"}, "expected --capture-dir PATH, or no arguments for interactive review"},
        // Option names are exact bytes.
        {{"--Sweep"}, "expected --capture-dir PATH, or no arguments for interactive review"},
        {{"d"}, "expected --capture-dir PATH, or no arguments for interactive review"},
    };
    for (const auto& c : cases) {
        const auto request = read_review_arguments(c.args);
        // front() on an empty list is undefined, and the first row is empty, so it gets a label of
        // its own.
        const std::string line = c.args.empty() ? "(none)" : c.args.front();
        if (const auto* expected = std::get_if<ReviewRequest>(&c.result)) {
            // Stops the test here on failure, because the next line reads the value and a failed
            // result has none.
            ASSERT_TRUE(request) << line << ": " << request.error().message();
            EXPECT_EQ(*request, *expected) << line;
        } else {
            ASSERT_FALSE(request) << line;
            EXPECT_EQ(request.error().message(), std::get<std::string_view>(c.result)) << line;
        }
    }
}

struct RunResult {
    Status outcome;
    std::string diagnostics;
};

// Gives back the outcome together with all that was written during the run, so a test can check
// that an error is returned and not also printed.
RunResult run_with(const Args& args) {
    std::ostringstream diagnostics;
    // Kept in a local so that run has finished before the stream's text is taken.
    Status outcome = run(args, diagnostics);
    return {std::move(outcome), diagnostics.str()};
}

TEST(Run, ModesAreChosenByTheFirstArgumentOnly) {
    // Every row ends in an argument error, so run returns before it would open a window or replace
    // anything. The same option gives different errors by place: --apply-update first lacks its
    // game, and after --windowed it is unknown.
    const struct {
        Args args;
        std::string_view message;
        bool banner;
    } cases[] = {
        // Review and helper modes print no banner.
        {{"--hud-review", "--poses", "x"}, "unexpected HUD review argument", false},
        {{"--hud-review", "--sweep", "--faults", "x"}, "unexpected HUD review argument", false},
        {{"--hud-review", "--npc-pictures"}, "capture directory required", false},
        {{"--apply-update"}, "missing installed game", false},
        // Anywhere else they are game arguments the game does not know; the
        // banner comes first, before any option error.
        {{"--windowed", "--apply-update"}, "unknown desktop argument \"--apply-update\"", true},
        {{"--windowed", "--hud-review"}, "unknown desktop argument \"--hud-review\"", true},
        {{"--width", "10"}, "window size too small", true},
    };
    for (const auto& c : cases) {
        const auto result = run_with(c.args);
        ASSERT_FALSE(result.outcome) << c.args.front();
        EXPECT_EQ(result.outcome.error().message(), c.message) << c.args.front();
        // Compared whole: the diagnostics hold the banner and nothing else, or nothing at all.
        EXPECT_EQ(result.diagnostics, c.banner ? kBanner : "") << c.args.front();
    }
}

TEST(Run, GameModeWithoutADisplayEndsWithTheWindowSystemsError) {
    const TempFolder folder;
    const ScopedHome home(folder.path().c_str());
    const char* display = std::getenv("DISPLAY");
    // Copied into a string because the pointer from getenv may no longer be valid once the
    // environment changes.
    const std::optional<std::string> kept = display ? std::optional<std::string>(display) : std::nullopt;
    ::unsetenv("DISPLAY");
    const auto result = run_with({"--windowed"});
    // Restored before the first ASSERT, which leaves the function on failure and would otherwise
    // leave the variable unset for later tests.
    if (kept) ::setenv("DISPLAY", kept->c_str(), 1);
    ASSERT_FALSE(result.outcome);
    // The front end was built; the window loop could not start.
    EXPECT_EQ(result.outcome.error().message().rfind("window system: ", 0), 0u) << result.outcome.error().message();
    EXPECT_EQ(result.diagnostics, kBanner);
}

TEST(StartGame, SettlesTheSettingsPath) {
    const TempFolder folder;
    const ScopedHome home(folder.path().c_str());
    std::ostringstream diagnostics;
    // A window run falls back to the file under the home folder, a headless run to no file at all.
    // An explicit --settings wins in both and is kept as typed, so "mine.json" stays relative.
    const struct {
        Args args;
        std::optional<std::filesystem::path> settings;
    } cases[] = {
        {{}, folder.path() / ".config/quillmarn/front-settings.json"},
        {{"--settings", "mine.json"}, "mine.json"},
        {{"--headless-measure"}, std::nullopt},
        {{"--headless-capture", "--capture", "c.png"}, std::nullopt},
        {{"--headless-measure", "--settings", "mine.json"}, "mine.json"},
    };
    for (const auto& c : cases) {
        const auto start = start_game(c.args, diagnostics);
        ASSERT_TRUE(start) << start.error().chain();
        EXPECT_EQ(start->settings_path, c.settings);
    }
    // Replaces the outer home for the rest of the test; the two are undone in reverse order.
    // Without a home there is no default path, and that is not an error: the start succeeds with
    // no settings file.
    const ScopedHome no_home(nullptr);
    const auto homeless = start_game({}, diagnostics);
    ASSERT_TRUE(homeless);
    EXPECT_FALSE(homeless->settings_path);
}

TEST(StartGame, ReadsTheSignInConfigurationAfterTheChecks) {
    const TempFolder folder;
    // The entries are read by position, and the fifth, the world, may be left out, as later tests
    // do.
    write_file(folder.path() / "signin.json",
               R"(["login.example:4433","login.example","a.pem","b.pem","North"])");
    std::ostringstream diagnostics;
    const auto start = start_game(Args{"--login-config", (folder.path() / "signin.json").native()}, diagnostics);
    ASSERT_TRUE(start) << start.error().chain();
    ASSERT_TRUE(start->login_config);
    EXPECT_EQ(start->login_config->world, "North");
    // A relative root is resolved against the configuration's own folder, not the working
    // directory. No a.pem exists here, so start_game settles the path without opening the file.
    EXPECT_EQ(start->login_config->active_root, folder.path() / "a.pem");

    const auto missing = start_game(Args{"--login-config", (folder.path() / "none.json").native()}, diagnostics);
    ASSERT_FALSE(missing);
    // The chain runs from the step through the file to the system's reason, so both the path and
    // the wording are fixed here.
    EXPECT_EQ(missing.error().chain(),
              "read sign-in configuration: " + (folder.path() / "none.json").string() + ": No such file or directory");

    // A bad line fails before the file is read.
    const auto too_small =
        start_game(Args{"--login-config", (folder.path() / "none.json").native(), "--width", "1"}, diagnostics);
    ASSERT_FALSE(too_small);
    EXPECT_EQ(too_small.error().message(), "window size too small");
}

// The player's front settings belong to the game's window runs: a headless
// tool run starts from the defaults and leaves the file as it was.
TEST(PrepareGame, HeadlessRunsNeitherReadNorWriteThePlayersFrontSettings) {
    const TempFolder folder;
    const ScopedHome home(folder.path().c_str());
    const std::filesystem::path file = folder.path() / ".config/quillmarn/front-settings.json";
    // All three values differ from the defaults checked below (1.0, 1.0 and the system theme), so
    // reading the file by mistake would show.
    const std::string players = R"({"text_scale":1.5,"hud_scale":1.25,"theme":"day"})";
    for (const Args& args : {Args{"--headless-measure"}, Args{"--headless-capture", "--capture", "c.raw"}}) {
        // Written anew for each run, so the second does not depend on what the first left.
        write_file(file, players);
        std::ostringstream diagnostics;
        auto start = start_game(args, diagnostics);
        ASSERT_TRUE(start) << start.error().chain();
        // start is moved from here and must not be read afterwards; whatever a test needs from it
        // has to be checked before.
        auto prepared = prepare_game(std::move(*start), diagnostics);
        ASSERT_TRUE(prepared) << prepared.error().chain();
        // A reference into prepared, valid only while prepared lives.
        front::State& state = prepared->front.state();
        EXPECT_FLOAT_EQ(state.settings.text_scale, 1.0f) << args[0];
        EXPECT_FLOAT_EQ(state.settings.hud_scale, 1.0f) << args[0];
        EXPECT_EQ(state.settings.theme, settings::Theme::kSystem) << args[0];
        // A change made in the run stays in the run.
        state.screen = front::Screen::Settings;
        state.press(front::Action{front::ActionKind::TextLarger});
        // Shows that the press took effect, one step from 1.0 to 1.25. Without this, an unchanged
        // file on the next line would prove nothing.
        EXPECT_FLOAT_EQ(state.settings.text_scale, 1.25f) << args[0];
        EXPECT_EQ(testing::read_file(file), players) << args[0];
    }
    // Without any file the run creates none.
    std::filesystem::remove_all(folder.path() / ".config");
    std::ostringstream diagnostics;
    auto start = start_game(Args{"--headless-measure"}, diagnostics);
    ASSERT_TRUE(start);
    auto prepared = prepare_game(std::move(*start), diagnostics);
    ASSERT_TRUE(prepared);
    // Again a real change of setting, this time with no file or folder there, so a save would have
    // to create one and be seen below.
    prepared->front.state().press(front::Action{front::ActionKind::TextSmaller});
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A world configuration that does not read is called one, with its file:
// the sign-in configuration beside it is fine.
TEST(PrepareGame, ABadWorldConfigurationIsNamedAsTheWorldsWithItsFile) {
    const TempFolder folder;
    const ScopedHome home(folder.path().c_str());
    const ScopedVariable no_stored_token("QUILLMARN_UPDATE_SIGNIN", "1");
    const std::string signin = (folder.path() / "signin.json").native();
    const std::string world = (folder.path() / "world.json").native();
    // Valid on its own, so the error expected below can come only from the world file.
    write_file(signin, R"(["127.0.0.1:9","login.test","a.pem","b.pem"])");
    // An object with nothing but a server address, which is refused as a world configuration.
    write_file(world, R"({"server":"127.0.0.1:9"})");
    std::ostringstream diagnostics;
    auto start = start_game(Args{"--login-config", signin, "--world-config", world, "--packs", "p"}, diagnostics);
    // The start succeeds although the world file is bad: start_game does not judge its contents,
    // and the error appears only in prepare_game.
    ASSERT_TRUE(start) << start.error().chain();
    const auto prepared = prepare_game(std::move(*start), diagnostics);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().chain(), "invalid world configuration: " + world);
}

// An update replaces an installed game only. A game run from anywhere else
// (this test program runs from the build tree) says so once at start, where
// it would have checked for a release, and checks for none.
TEST(PrepareGame, AGameThatIsNotInstalledSaysOnceThatUpdatesApplyToAnInstalledGame) {
    const TempFolder folder;
    const ScopedHome home(folder.path().c_str());
    // A null value unsets the variable for the length of the test.
    const ScopedVariable not_handed_over("QUILLMARN_UPDATE_READY", nullptr);
    const ScopedVariable no_stored_token("QUILLMARN_UPDATE_SIGNIN", "1");
    const std::string config = (folder.path() / "signin.json").native();
    write_file(config, R"(["127.0.0.1:9","login.test","a.pem","b.pem"])");
    // The note names the folder of the running program, which differs between build trees, so the
    // expected text is put together from the real path.
    const auto program = startup::program_path();
    ASSERT_TRUE(program);
    const std::string note = "updates apply to an installed game; this one runs from " +
                             program->parent_path().string() + "\n";
    // The note needs both a window run and a sign-in configuration. The second row drops the
    // window and the third the configuration, and each alone is enough to silence it.
    const struct {
        const char* name;
        Args args;
        bool said;  // where the check would have run
    } cases[] = {
        {"window run", {"--login-config", config}, true},
        {"headless run", {"--login-config", config, "--headless-measure"}, false},
        {"no sign-in configuration", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so a note from one run is not counted in the next.
        std::ostringstream diagnostics;
        auto start = start_game(c.args, diagnostics);
        ASSERT_TRUE(start) << start.error().chain();
        auto prepared = prepare_game(std::move(*start), diagnostics);
        ASSERT_TRUE(prepared) << prepared.error().chain();
        const std::string said = diagnostics.str();
        std::size_t times = 0;
        // Counts every occurrence, starting each search one past the last hit, so a note printed
        // twice fails as surely as a missing one.
        for (std::size_t at = said.find(note); at != std::string::npos; at = said.find(note, at + 1)) ++times;
        EXPECT_EQ(times, c.said ? 1u : 0u) << said;
        EXPECT_EQ(said.find("update unavailable"), std::string::npos) << said;
        // installed turns false only in the run that looked. The other two leave it true although
        // the program sits in the same folder, so true does not prove that the game is installed.
        EXPECT_EQ(prepared->update.installed, !c.said);
        EXPECT_FALSE(prepared->update.startup_check);
    }
}

}  // namespace
}  // namespace qm_client::program
