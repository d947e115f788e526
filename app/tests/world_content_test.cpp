// Damaged content through the window loop, against the local development
// service: the client's pack is whole and proven, then one byte of a stored
// client tile changes. Loading the world finds it, the player is told the
// local content could not be loaded, and Try again fetches that one file from
// the service again before the world is entered on whole content.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "qm_net/packs/storage.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using qm_client::front::FrameScreen;
namespace fs = std::filesystem;

// A client tile of the sample pack that only the render pack reads, off the
// spawn's own tile.
constexpr const char* kDamaged = "client_0_1.bin";
constexpr std::string_view kSent = "pack file sent: ";

std::vector<char> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The served pack copied into the client's folder and proven file by file,
// as a finished download leaves it; then one byte in the middle of the
// damaged file turned, its size unchanged.
void install_damaged(const fs::path& served, const fs::path& pack) {
    fs::create_directories(pack);
    for (const auto& entry : fs::directory_iterator(served)) {
        fs::copy_file(entry.path(), pack / entry.path().filename());
    }
    const auto manifest = qm_net::packs::local_manifest(pack);
    ASSERT_TRUE(manifest);
    ASSERT_TRUE(qm_net::packs::missing(pack, *manifest).empty());
    const fs::path damaged = pack / kDamaged;
    const auto middle = static_cast<std::streamoff>(fs::file_size(damaged) / 2);
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(middle);
    const int byte = file.get();
    file.seekp(middle);
    file.put(static_cast<char>(byte ^ 0x10));
    ASSERT_TRUE(file);
}

TEST(WorldContent, ADamagedTileIsFetchedAgainAndTheWorldEnteredOnWholeContent) {
    ConsoleLines console;
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error, [&](qm_local_service::Options& o) {
        o.console = [&console](const std::string& line) { console.add(line); };
    });
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("mender@example.com");
    ASSERT_EQ(token.size(), 64u);
    const fs::path served = world->pack;

    ShellLoop::Setup setup = world->shell_setup(960, 540, token, kWorldRunLimit, Packs::downloaded);
    auto keep_token = setup.prepare_home;
    fs::path client_pack;
    std::size_t proven = 0;
    setup.prepare_home = [&](const fs::path& home, std::vector<std::string>& arguments) {
        keep_token(home, arguments);
        client_pack = home / "client-pack";
        install_damaged(served, client_pack);
        proven = qm_net::packs::read_verified(client_pack).size();
    };
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    std::uint64_t shown_from = 0;
    const bool done = shell->run({
        step_entering_world(*shell),
        // Either the load refuses the damaged file, or the world shows on it.
        {"the world's content refused or the world shown",
         [&](auto& game) {
             return (!game.world && game.desktop.front.frame_screen() == FrameScreen::Loading &&
                     showing(game, "loading_failed")) ||
                    (game.in_world() && inspect(app_of(game)).view.frames >= 1);
         },
         [&](auto& game) {
             ASSERT_FALSE(game.in_world()) << "the world was entered on the damaged " << kDamaged;
             // The load let go of the file's proof, for the next check to fetch it.
             EXPECT_FALSE(qm_net::packs::read_verified(client_pack).contains(kDamaged));
             EXPECT_EQ(qm_net::packs::read_verified(client_pack).size(), proven - 1);
             EXPECT_EQ(console.count({kSent}), 0u) << console.all();
             shown_from = shell->presented();
         }},
        // The display shows a frame a little after it was presented.
        {"the status on the display", [&](auto&) { return shell->presented() >= shown_from + 3; },
         [&](auto& game) {
             shell->screenshot("content-not-loaded");
             const auto again = control_labelled(game, "try_again");
             ASSERT_TRUE(again);
             click(shell->window(), *again);
         }},
        {"the world on screen",
         [](auto& game) { return game.in_world() && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3; },
         [&](auto&) { shell->screenshot("world-entered"); }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();

    // The one damaged file came down again, and nothing else did.
    EXPECT_EQ(console.count({kSent}), 1u) << console.all();
    EXPECT_EQ(console.count({std::string(kSent) + kDamaged}), 1u) << console.all();
    EXPECT_EQ(file_bytes(client_pack / kDamaged), file_bytes(served / kDamaged));
    EXPECT_EQ(qm_net::packs::read_verified(client_pack).size(), proven);
}

}  // namespace
}  // namespace quillmarn::testing
