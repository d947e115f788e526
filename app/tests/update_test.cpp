// The self-update from end to end, with the real programs: an installed game
// in a temporary folder, sealed by a key made for the test, finds a later
// release offered by the local development service and downloads and
// verifies it beside the player, who goes on signing in; the next start
// hands over to the helper, which swaps the release in and starts the new
// game; the new game reports ready and cleans up. The same run with a fault
// at each step must leave an installation that starts and is the old or the
// new release, never a mix.
//
// The games, the helper and the games it starts write to one log file each
// run; this test becomes their subreaper, so that the helper and the games it
// starts are its children once their parent has gone and can be reaped and
// stopped here.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "qm_client/testing/release.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_local_service/service.hpp"
#include "qm_net/testing/run.hpp"
#include "installed_games.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "support.hpp"
#include "x_display.hpp"

namespace quillmarn::testing {
namespace {

namespace platform = qm_client::update::platform;
using namespace std::chrono_literals;

class UpdateRun : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        root_ = std::filesystem::canonical(folder_.path());
        auto display = qm_render::testing::VirtualDisplay::start(640, 480);
        ASSERT_TRUE(display) << display.error();
        display_.emplace(std::move(*display));
        std::filesystem::create_directories(games());
        std::filesystem::create_directories(root_ / "home");
        std::filesystem::create_directories(root_ / "settings");
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(root_ / "service/pack"));
        ASSERT_EQ(bundle(games(), "6", QM_QUILLMARN, key_), installed());
    }

    void TearDown() override {
        end_games(root_);
    }

    std::filesystem::path games() const { return root_ / "Games"; }
    std::filesystem::path installed() const { return games() / "quillmarn"; }
    std::filesystem::path update_folder() const { return root_ / "settings/update"; }

    static std::filesystem::path bundle(const std::filesystem::path& folder, std::string version,
                                        std::filesystem::path program, const qm_client::testing::SealKey& key) {
        qm_client::testing::BundleRecipe recipe;
        recipe.version = std::move(version);
        recipe.program = std::move(program);
        std::filesystem::create_directories(folder);
        return qm_client::testing::make_bundle(folder, recipe, key);
    }

    // The release archive of the later program; `damage` may change the
    // sealed bundle before it is packed.
    std::filesystem::path release(const qm_client::testing::SealKey& key,
                                  const std::function<void(const std::filesystem::path&)>& damage = {}) {
        const auto made = bundle(root_ / "release", "7", QM_QUILLMARN_NEXT, key);
        if (damage) damage(made);
        const std::filesystem::path archive = root_ / "release.zip";
        qm_client::testing::write_zip(archive, qm_client::testing::zip_entries_of(made, "quillmarn"));
        return archive;
    }

    void start_service(const std::filesystem::path& archive) {
        qm_local_service::Options options;
        options.pack = root_ / "service/pack";
        options.state = root_ / "service/state";
        options.release = qm_local_service::ReleaseFile{archive, 7};
        options.console = [](const std::string&) {};
        auto started = qm_local_service::LocalService::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        service_ = std::move(*started);
        // A copy the test may break while games run.
        std::filesystem::copy_file(service_->signin_config(), login_config());
        for (const char* pin : {"root-a.pem", "root-b.pem"}) {
            std::filesystem::copy_file(root_ / "service/state" / pin, root_ / pin);
        }
    }
    std::filesystem::path login_config() const { return root_ / "signin.json"; }

    // Starts the installed game; it and whatever it starts write to `log`.
    pid_t start_installed(const std::filesystem::path& log, const std::vector<std::string>& more = {}) {
        std::vector<std::string> command{platform::game_executable(installed()).string(),
                                         "--windowed",
                                         "--width",
                                         "640",
                                         "--height",
                                         "480",
                                         "--login-config",
                                         login_config().string(),
                                         "--settings",
                                         (root_ / "settings/front-settings.json").string(),
                                         "--packs",
                                         (root_ / "packs").string()};
        command.insert(command.end(), more.begin(), more.end());
        return start_game(command, root_ / "home", display_->name(), log);
    }

    // The first run: the game is on its sign-in card while its start-up check
    // downloads and verifies the release, which then waits in the stage, the
    // game going on as it was; then the player quits it.
    void stage_while_signing_in(const std::filesystem::path& log) {
        const pid_t game = start_installed(log, {"--screen", "signin"});
        ASSERT_GT(game, 0);
        ASSERT_TRUE(wait_until([&] { return std::filesystem::is_directory(update_folder() / "stage/quillmarn"); }, 300s))
            << read_text(log);
        // A few heartbeats later the player still signs in on the old game.
        const std::size_t staged_at = read_text(log).size();
        ASSERT_TRUE(wait_until([&] { return count_after(read_text(log), "event=heartbeat", staged_at) >= 3; }, 60s))
            << read_text(log);
        const std::string text = read_text(log);
        EXPECT_EQ(::kill(game, 0), 0) << "the old game runs on";
        EXPECT_FALSE(helper_pid()) << text;
        EXPECT_FALSE(has(text, "number 7 ")) << text;
        EXPECT_EQ(count_after(text, "event=heartbeat", staged_at),
                  count_after(text, "screen=SignIn", staged_at)) << "every heartbeat since on the sign-in card\n"
                                                                 << text;
        EXPECT_TRUE(installed_release(6));
        screenshot("signing-in-beside-the-release");
        stop_games();
        EXPECT_TRUE(processes_below(root_).empty());
        EXPECT_TRUE(std::filesystem::is_directory(update_folder() / "stage/quillmarn")) << "kept for the next start";
    }

    static std::size_t count_after(const std::string& text, std::string_view part, std::size_t from) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part, from); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    void stop_games() { stop_processes_below(root_); }

    ::testing::AssertionResult installed_release(std::uint32_t number) {
        return testing::installed_release(installed(), number);
    }

    void screenshot(const std::string& name) { save_screenshot(*display_, name); }

    std::optional<std::uint32_t> helper_pid() {
        const auto registered = qm_client::update::handoff_pid(update_folder());
        if (!registered || !*registered) return std::nullopt;
        return **registered;
    }

    qm_net::testing::TempFolder folder_;
    std::filesystem::path root_;
    std::optional<qm_render::testing::VirtualDisplay> display_;
    qm_client::testing::SealKey key_;
    std::unique_ptr<qm_local_service::LocalService> service_;
};

TEST_F(UpdateRun, AReleaseFoundAtStartUpWaitsForTheNextStartWhichRunsIt) {
    start_service(release(key_));
    stage_while_signing_in(root_ / "first.log");

    const auto log = root_ / "game.log";
    ASSERT_GT(start_installed(log), 0);
    ASSERT_TRUE(wait_until([&] { return release_presents(read_text(log), 7); }, 300s)) << read_text(log);
    // The helper has gone once the new game reported ready; the new game
    // then clears the hand-off.
    ASSERT_TRUE(wait_until([&] { return names_in(update_folder()).empty(); }, 90s))
        << ::testing::PrintToString(names_in(update_folder())) << read_text(log);
    EXPECT_TRUE(installed_release(7));
    EXPECT_EQ(names_in(games()), std::vector<std::string>{"quillmarn"});
    EXPECT_EQ(processes_below(root_).size(), 1u) << "the new game runs on its own";
    const std::string text = read_text(log);
    EXPECT_TRUE(has(text, "number 6 ")) << text;
    EXPECT_FALSE(has(text, "update could not start")) << text;
    EXPECT_FALSE(has(text, "update cleanup")) << text;
    screenshot("new-release");
}

// Faults before the relaunch: the old game keeps running and nothing of the
// release is left in place.
TEST_F(UpdateRun, AReleaseThatCannotBeTakenLeavesTheOldGameRunning) {
    const struct {
        const char* name;
        std::function<std::filesystem::path(UpdateRun&)> archive;
        std::function<void(const std::filesystem::path&)> after_start;
    } cases[] = {
        {"cut-download", [](UpdateRun& t) { return t.release(t.key_); },
         [](const std::filesystem::path& archive) {
             std::filesystem::resize_file(archive, std::filesystem::file_size(archive) / 2);
         }},
        {"corrupt-bundle",
         [](UpdateRun& t) {
             return t.release(t.key_, [](const std::filesystem::path& made) {
                 std::fstream program(platform::game_executable(made), std::ios::in | std::ios::out | std::ios::binary);
                 program.seekp(4096);
                 program.put('\x5a');
             });
         },
         {}},
        {"wrong-seal",
         [](UpdateRun& t) {
             const qm_client::testing::SealKey other;
             return t.release(other);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stop_games();
        service_.reset();
        for (const char* gone : {"release", "release.zip", "service/state", "signin.json", "root-a.pem", "root-b.pem",
                                 "settings"}) {
            std::filesystem::remove_all(root_ / gone);
        }
        std::filesystem::create_directories(root_ / "settings");
        const auto archive = c.archive(*this);
        start_service(archive);
        if (c.after_start) c.after_start(archive);
        const auto log = root_ / (std::string(c.name) + ".log");
        const pid_t game = start_installed(log);
        ASSERT_GT(game, 0);

        ASSERT_TRUE(wait_until([&] { return has(read_text(log), "update unavailable: "); }, 300s)) << read_text(log);
        ASSERT_TRUE(wait_until([&] { return release_presents(read_text(log), 6); }, 120s)) << read_text(log);
        EXPECT_EQ(::kill(game, 0), 0) << "the old game runs on";
        EXPECT_TRUE(installed_release(6));
        EXPECT_EQ(names_in(games()), std::vector<std::string>{"quillmarn"});
        EXPECT_FALSE(std::filesystem::exists(update_folder() / "stage"));
        EXPECT_FALSE(std::filesystem::exists(update_folder() / "handoff"));
        EXPECT_FALSE(has(read_text(log), "number 7 ")) << read_text(log);
    }
    screenshot("old-release");
}

// A new game that never reports ready: the helper puts the old game back
// and records the release, which the old game then no longer takes.
TEST_F(UpdateRun, ANewGameThatDoesNotReportReadyIsRolledBack) {
    start_service(release(key_));
    stage_while_signing_in(root_ / "first.log");
    const std::string config = read_text(login_config());
    const auto log = root_ / "game.log";
    ASSERT_GT(start_installed(log), 0);
    // Once the helper is registered the old game has read its configuration;
    // the games the helper starts find it broken and end before their front
    // screen.
    ASSERT_TRUE(wait_until([&] { return helper_pid().has_value(); }, 300s)) << read_text(log);
    write_text(login_config(), "{ not a configuration");
    ASSERT_TRUE(wait_until([&] { return has(read_text(log), "new game exited before its front screen"); }, 120s))
        << read_text(log);
    ASSERT_TRUE(wait_until([&] { return processes_below(root_).empty(); }, 60s)) << read_text(log);
    EXPECT_TRUE(installed_release(6));
    const auto rejected = qm_client::update::rejected_release(update_folder());
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->release_number, 7u);
    EXPECT_EQ(rejected->installed_game, installed());

    write_text(login_config(), config);
    const auto again = root_ / "again.log";
    ASSERT_GT(start_installed(again), 0);
    ASSERT_TRUE(wait_until([&] { return release_presents(read_text(again), 6); }, 300s)) << read_text(again);
    // Its start-up check found the release rejected here: nothing downloads.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(std::filesystem::exists(update_folder() / "stage"));
    EXPECT_FALSE(has(read_text(again), "number 7 ")) << read_text(again);
    EXPECT_TRUE(installed_release(6));
    screenshot("rolled-back");
}

// The helper killed while it puts the new game in place: the installation
// is one whole release, and it starts.
TEST_F(UpdateRun, AHelperKilledMidSwapLeavesOneWholeRelease) {
    start_service(release(key_));
    stage_while_signing_in(root_ / "first.log");
    const auto log = root_ / "game.log";
    ASSERT_GT(start_installed(log), 0);
    std::optional<std::uint32_t> helper;
    ASSERT_TRUE(wait_until(
        [&] {
            helper = helper_pid();
            if (!helper) return false;
            for (const auto& name : names_in(games())) {
                if (name.starts_with(".quillmarn-update-")) return true;
            }
            return false;
        },
        300s))
        << read_text(log);
    ASSERT_EQ(::kill(static_cast<pid_t>(*helper), SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return processes_below(root_).empty(); }, 60s)) << read_text(log);

    const bool old_in_place = installed_release(6);
    const bool new_in_place = installed_release(7);
    ASSERT_TRUE(old_in_place || new_in_place) << installed_release(6).message() << " / " << installed_release(7).message();

    const auto again = root_ / "again.log";
    ASSERT_GT(start_installed(again), 0);
    // The old release may take the offer again, this time to the end.
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string text = read_text(again);
            return release_presents(text, 7) || (old_in_place && release_presents(text, 6));
        },
        300s))
        << read_text(again);
    screenshot("after-killed-helper");
}

}  // namespace
}  // namespace quillmarn::testing
