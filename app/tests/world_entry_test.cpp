// Entering the world through the window loop, against the local development
// service: sign in with the code it sends, continue, let the front end fetch
// the pack and the ticket, and see the shell's answer to the world entry.
// Once the game is given a starter that refuses, so the start fails and the
// player is told the world could not be reached; once the pack is already
// there, proven and read-only, and the world is entered on it as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "front/state.hpp"
#include "qm_net/packs/storage.hpp"
#include "shared_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;
using qm_client::front::FrameScreen;

// The entered character's line tells whether the world drawn as the world
// entered the character holds the ground under it: the line on standard
// error, read against what the renderer drew at that moment.
TEST(WorldEntry, TheEnteredCharactersGroundLineTellsTheWorldDrawnThen) {
    WorldRun run;
    ::testing::internal::CaptureStderr();
    const bool started = run.start("entered@example.com");
    // Whether a world was drawn before the frame that entered the character.
    std::optional<bool> drawn_when_entered;
    bool drawn = false;
    const auto watch = [&](qm_client::desktop::Game& game) {
        if (!game.in_world() || drawn_when_entered) return;
        qm_client::walk::App& app = app_of(game);
        const auto* ui = panel_layer(app);
        if (ui && ui->play_state.character) {
            drawn_when_entered = drawn;
            return;
        }
        drawn = inspect(app).view.renderer && inspect(app).view.renderer->world_pack() != nullptr;
    };
    bool done = false;
    if (started) {
        done = run.shell->run({
            step_entering_world(*run.shell),
            {"the character in the world",
             [&](auto& game) {
                 watch(game);
                 return drawn_when_entered.has_value() && game.in_world() && !inspect(app_of(game)).arrival.entry;
             },
             [](auto&) {}},
        });
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started);
    ASSERT_TRUE(done) << run.shell->failure << "\n" << run.console.all();
    ASSERT_TRUE(drawn_when_entered);
    const std::string prefix = "entry_ground accepted tile=TileKey { x: 0, z: 0 } ";
    const std::size_t at = err.find(prefix);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    std::printf("%s (a world was%s drawn)\n", line.c_str(), *drawn_when_entered ? "" : " not");
    // The sample world's nine tiles, the spawn on the centre one, when drawn.
    EXPECT_EQ(line, prefix + (*drawn_when_entered ? "tile_resident=true resident_tiles=9"
                                                   : "tile_resident=false resident_tiles=0") +
                        " coarse=planet_and_continent");
}

namespace fs = std::filesystem;

// What a folder holds as the file system tells it: each entry's path, kind,
// size, inode, mode and last change; any write shows in it.
using FolderState = std::vector<std::tuple<std::string, bool, std::uintmax_t, ino_t, mode_t, std::int64_t>>;
FolderState folder_state(const fs::path& folder) {
    FolderState out;
    const auto note = [&](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return;
        out.emplace_back(fs::relative(path, folder).string(), S_ISDIR(info.st_mode),
                         static_cast<std::uintmax_t>(info.st_size), info.st_ino, info.st_mode,
                         std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec);
    };
    note(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) note(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WorldEntry, AWorldThatCannotStartEndsOnTheStatusScreenWithItsLine) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;

    ShellLoop::Setup setup;
    setup.display_width = 640;
    setup.display_height = 480;
    setup.limit = kWorldRunLimit;
    setup.arguments = world->arguments(640, 480);
    setup.prepare_home = [](const std::filesystem::path& home, std::vector<std::string>& arguments) {
        arguments.insert(arguments.end(), {"--packs", (home / "client-pack").string()});
    };
    setup.start_world = qm_client::desktop::unavailable_world();
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);
    std::uint64_t shown_from = 0;
    const std::string failed_line =
        "quillmarn world could not start: the world stage is not available in this build\n";
    std::vector<Step> steps = steps_signing_in(*shell, "player@example.com", kFixedCode);
    steps.push_back(
        {"the world start refused",
         [&](auto& game) {
             return shell->diagnostics().find(failed_line) != std::string::npos &&
                    game.desktop.front.frame_screen() == FrameScreen::Loading && showing(game, "world_failed");
         },
         [&](auto& game) {
             EXPECT_FALSE(game.world);
             EXPECT_FALSE(game.desktop.pending_world);
             shown_from = shell->presented();
         }});
    // The display shows a frame a little after it was presented.
    steps.push_back({"the status on the display", [&](auto&) { return shell->presented() >= shown_from + 3; },
                     [&](auto&) { shell->screenshot("world-failed"); }});
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure << "\n" << shell->diagnostics();
    // The pack came down from the service into the client's own folder.
    EXPECT_TRUE(std::filesystem::exists(shell->home().path() / "client-pack" / "manifest.bin"));
}

// A player's pack folder after the first start: the content already came
// down and was proven, and the folder may only be read. The world is
// entered on it as it is: nothing fetched again, nothing written there.
TEST(WorldEntry, AProvenPackInAReadOnlyFolderIsEnteredWithNothingFetchedOrWritten) {
    const auto shared = shared_pack();
    ASSERT_TRUE(shared) << shared.error();
    const fs::path pack = shared->client;
    const FolderState before = folder_state(pack);
    ASSERT_FALSE(before.empty());
    for (const auto& entry : before) {
        EXPECT_EQ(std::get<4>(entry) & 0222, 0u) << std::get<0>(entry) << " may be written";
    }
    // The client's own download left it: every file the client keeps is
    // proven in its record, and the files only the world service uses are
    // not there.
    const auto manifest = qm_net::packs::local_manifest(pack);
    ASSERT_TRUE(manifest);
    const qm_net::packs::VerifiedMap proven = qm_net::packs::read_verified(pack);
    for (const auto& chunk : manifest->chunks) {
        if (qm_net::packs::server_only(chunk.path)) {
            EXPECT_FALSE(fs::exists(pack / chunk.path)) << chunk.path;
            continue;
        }
        const auto entry = proven.find(chunk.path);
        ASSERT_NE(entry, proven.end()) << chunk.path;
        EXPECT_EQ(entry->second, (qm_net::packs::VerifiedEntry{chunk.size, chunk.sha256})) << chunk.path;
    }

    WorldRun run;
    ASSERT_TRUE(run.start("reader@example.com"));
    auto& shell = run.shell;
    const ConsoleLines& console = run.console;
    std::vector<std::string> statuses;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world on screen",
         [&](auto& game) {
             const std::string& key = game.desktop.front.state().status_key;
             if (statuses.empty() || statuses.back() != key) statuses.push_back(key);
             return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry &&
                    inspect(app_of(game)).view.frames >= 3;
         },
         [&](auto&) {
             shell->screenshot("world-on-a-kept-pack");
             // The game runs with a player's rights: the folder refuses a
             // new file to it as to the program's own threads.
             const fs::path probe = pack / "written.part";
             const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
             EXPECT_LT(fd, 0) << "a file could be made in the read-only folder";
             if (fd >= 0) {
                 ::close(fd);
                 ::unlink(probe.c_str());
             }
         }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
    // Straight to the ticket: no download was shown, none was served.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "loading_packs_download"), 0)
        << ::testing::PrintToString(statuses);
    EXPECT_EQ(console.count({"pack manifest sent"}), 0u) << console.all();
    EXPECT_EQ(console.count({"pack file sent: "}), 0u) << console.all();
    // Every file as it was, and nothing beside them.
    EXPECT_EQ(folder_state(pack), before);
    EXPECT_TRUE(qm_net::packs::missing(pack, *manifest).empty());
}

}  // namespace
}  // namespace quillmarn::testing
