// Damaged content through the window loop, against the local development
// service: the client's pack is whole and proven, then one byte changes in
// each of three stored files (the item table, the mount table and a client
// tile), their sizes unchanged, and a folder stands where the sound bank
// belongs. The entry fetches the sound bank (the folder moved aside); the
// world finds the first damaged file, every file is proven again in one
// pass, the three are fetched in that same attempt, and the world is
// entered on whole content without the player pressing Try again.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "front/state.hpp"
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

// Read by the panel layer, the welcome and the render pack (a client tile off
// the spawn's own tile).
constexpr const char* kDamaged[] = {"items.bin", "mounts.bin", "client_0_1.bin"};
// A folder in its place.
constexpr const char* kFolder = "sounds.bin";
constexpr std::string_view kSent = "pack file sent: ";

std::vector<char> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The served pack copied into the client's folder and proven file by file,
// as a finished download leaves it; then one byte in the middle of each
// damaged file turned, its size unchanged, and the folder put in place.
void install_damaged(const fs::path& served, const fs::path& pack) {
    fs::create_directories(pack);
    for (const auto& entry : fs::directory_iterator(served)) {
        if (entry.is_regular_file()) fs::copy_file(entry.path(), pack / entry.path().filename());
    }
    const auto manifest = qm_net::packs::local_manifest(pack);
    ASSERT_TRUE(manifest);
    ASSERT_TRUE(qm_net::packs::missing(pack, *manifest).empty());
    for (const char* name : kDamaged) {
        const fs::path damaged = pack / name;
        const auto middle = static_cast<std::streamoff>(fs::file_size(damaged) / 2);
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(middle);
        const int byte = file.get();
        file.seekp(middle);
        file.put(static_cast<char>(byte ^ 0x10));
        ASSERT_TRUE(file) << name;
    }
    fs::remove(pack / kFolder);
    fs::create_directories(pack / kFolder);
    std::ofstream(pack / kFolder / "notes.txt") << "the player's";
}

TEST(WorldContent, DamagedFilesAreAllFetchedInOneAttemptAndTheWorldEnteredWithoutTryAgain) {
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

    std::string failure_seen;
    const bool done = shell->run({
        step_entering_world(*shell),
        // Every frame on the way is watched for the failure and its Try again.
        {"the world on screen",
         [&](auto& game) {
             if (failure_seen.empty() && !game.world &&
                 (control_labelled(game, "try_again") || showing(game, "loading_failed_title"))) {
                 failure_seen = game.desktop.front.state().status_key;
                 shell->screenshot("content-failure-shown");
             }
             return game.in_world() && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3;
         },
         [&](auto&) { shell->screenshot("world-entered-on-mended-content"); }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << console.all();
    EXPECT_EQ(failure_seen, "") << "the player was shown the failure on the way";

    // Each damaged file came down once (the proof the record vouched for was
    // found wrong only in the world), and the sound bank in the folder's
    // place; nothing else did.
    std::size_t sent = 0;
    for (const char* name : kDamaged) {
        EXPECT_EQ(console.count({std::string(kSent) + name}), 1u) << name << "\n" << console.all();
        EXPECT_EQ(file_bytes(client_pack / name), file_bytes(served / name)) << name;
        ++sent;
    }
    EXPECT_EQ(console.count({std::string(kSent) + kFolder}), 1u) << console.all();
    EXPECT_EQ(console.count({kSent}), sent + 1) << console.all();
    EXPECT_EQ(file_bytes(client_pack / kFolder), file_bytes(served / kFolder));
    EXPECT_EQ(file_bytes(client_pack / (std::string(kFolder) + ".aside") / "notes.txt"),
              (std::vector<char>{'t', 'h', 'e', ' ', 'p', 'l', 'a', 'y', 'e', 'r', '\'', 's'}));
    EXPECT_EQ(qm_net::packs::read_verified(client_pack).size(), proven);
}

}  // namespace
}  // namespace quillmarn::testing
