/*
 * Tests the file system, process and verification steps an update is built from, each against real
 * folders, links and child processes in a temporary tree. The path rules come first: where a game
 * lies, which paths are refused, and how folders are moved, exchanged and copied. Waiting for a
 * process to exit follows, and then the checks on a staged release, which combine the seal, the
 * release number and the program itself. Refusals are compared by their exact error text, so a
 * case that fails for another reason than the intended one is noticed.
 */
#include "qm_client/update/platform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "qm_client/update/process.hpp"
#include "releases.hpp"

namespace qm_client::update::platform {
namespace {

using qm_client::testing::read_file;
using qm_client::testing::ScopedHome;
using qm_client::testing::SealKey;
using qm_client::testing::write_file;

class Platform : public qm_client::testing::Releases {};

TEST_F(Platform, AGameFolderHoldsTheExecutablesBinFolderAndTheReleaseFile) {
    write_file(root() / "games/quillmarn/quillmarn-release", "release=6\n");
    write_file(root() / "games/halvane/quillmarn-release", "release=6\n");
    write_file(root() / "games/sbin/quillmarn-release", "release=6\n");
    std::filesystem::create_directories(root() / "games/quillmarn-release");  // not a regular file
    std::filesystem::create_directories(root() / "build/app");
    // The game folder is two levels above the executable, and the level between must be called
    // "bin". "/quillmarn" has a parent but nothing above it, and a bare "quillmarn" has no parent
    // at all, so those two end earlier and with errors of their own.
    const struct {
        std::filesystem::path executable;
        std::optional<std::filesystem::path> game;  // none: refused with `refusal`
        std::string_view refusal;
    } cases[] = {
        {root() / "games/quillmarn/bin/quillmarn", root() / "games/quillmarn", ""},
        {root() / "games/halvane/bin/halvane", root() / "games/halvane", ""},
        // Another folder than "bin", and a "bin" whose folder has no release
        // file (a build tree, or the system's own "/usr/bin").
        {root() / "games/quillmarn/sbin/quillmarn", std::nullopt, "game is not installed"},
        {root() / "games/bin/quillmarn", std::nullopt, "game is not installed"},
        {root() / "build/app/quillmarn", std::nullopt, "game is not installed"},
        {"/usr/bin/quillmarn", std::nullopt, "game is not installed"},
        {"/bin/quillmarn", std::nullopt, "game is not installed"},
        {"/quillmarn", std::nullopt, "game folder"},
        {"quillmarn", std::nullopt, "game executable folder"},
    };
    for (const auto& c : cases) {
        const auto game = bundle_of_executable(c.executable);
        // With a folder in the table the result must equal it; with none the call must fail with
        // the given refusal.
        if (c.game) {
            ASSERT_TRUE(game) << c.executable << ": " << game.error().message();
            EXPECT_EQ(*game, *c.game) << c.executable;
        } else {
            ASSERT_FALSE(game) << c.executable;
            EXPECT_EQ(game.error().message(), c.refusal) << c.executable;
        }
    }
    // The test program itself runs from the build tree.
    EXPECT_EQ(installed_game().error().message(), "game is not installed");
}

TEST_F(Platform, GameExecutableIsQuillmarnElseHalvane) {
    const auto game = root() / "game";
    std::filesystem::create_directories(game / "bin");
    // With neither file present the answer is still bin/quillmarn, so callers get a path that need
    // not exist.
    EXPECT_EQ(game_executable(game), game / "bin/quillmarn");
    write_file(game / "bin/halvane", "");
    EXPECT_EQ(game_executable(game), game / "bin/halvane");
    std::filesystem::create_directories(game / "bin/quillmarn");  // not a regular file
    EXPECT_EQ(game_executable(game), game / "bin/halvane");
    std::filesystem::remove(game / "bin/quillmarn");
    write_file(game / "bin/quillmarn", "");
    // Both files exist now, and quillmarn wins over halvane.
    EXPECT_EQ(game_executable(game), game / "bin/quillmarn");
}

TEST_F(Platform, PathsMustBeAbsoluteAndFreeOfLinks) {
    std::filesystem::create_directories(games() / "real");
    std::filesystem::create_directory_symlink(games() / "real", games() / "linked");
    EXPECT_TRUE(check_no_symlink(games() / "real"));
    EXPECT_EQ(check_no_symlink("Games/real").error(), Error("absolute update path required"));
    EXPECT_EQ(check_no_symlink("").error(), Error("absolute update path required"));
    EXPECT_EQ(check_no_symlink(games() / "linked").error(), Error("update path contains a symlink"));
    // A trailing slash makes the system follow the link and look at its target, so a check that
    // passes the path on unchanged would see a real folder here.
    EXPECT_EQ(check_no_symlink(games() / "linked/").error(), Error("update path contains a symlink"));
    std::filesystem::create_directories(games() / "real/deeper");
    // The last component is a real folder; the link sits above it. Looking at the final component
    // alone would let this path through.
    EXPECT_EQ(check_no_symlink(games() / "linked/deeper").error(), Error("update path contains a symlink"));
    EXPECT_EQ(check_no_symlink(games() / "missing").error(), Error("No such file or directory"));
}

TEST_F(Platform, CanUpdateOnlyFromAWritableRealFolder) {
    const auto game = install();
    std::filesystem::create_directory_symlink(games(), root() / "Linked");
    std::filesystem::create_directories(root() / "home/Downloads/quillmarn");
    std::filesystem::create_directories(root() / "private/var/AppTranslocation/X/quillmarn");
    // Sets the home folder that the Downloads case below lies in.
    const ScopedHome home((root() / "home").c_str());
    const struct {
        std::filesystem::path path;
        bool allowed;
    } cases[] = {
        {game, true},
        {root() / "Linked/quillmarn", false},
        {root() / "home/Downloads/quillmarn", false},
        {root() / "private/var/AppTranslocation/X/quillmarn", false},
        {"Games/quillmarn", false},
        {"", false},
        {root() / "missing/quillmarn", false},
    };
    for (const auto& c : cases) EXPECT_EQ(can_update(c.path), c.allowed) << c.path;
    // The probe leaves nothing behind.
    EXPECT_EQ(folder_.names(games()), std::vector<std::string>{"quillmarn"});
}

TEST_F(Platform, MovesNeverReplaceWhatIsThere) {
    const auto from = root() / "from";
    write_file(from / "file", "moved");
    const auto to = root() / "to";
    ASSERT_TRUE(destination_folder(from, to));
    EXPECT_EQ(read_file(to / "file"), "moved");
    EXPECT_FALSE(std::filesystem::exists(from));

    write_file(from / "file", "second");
    // The target exists now, so the move has to fail and leave both sides as they were: "moved" at
    // the target and "second" at the source.
    const auto refused = destination_folder(from, to);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error("File exists"));
    EXPECT_EQ(read_file(to / "file"), "moved");
    EXPECT_EQ(read_file(from / "file"), "second");

    // The refused move above left the source in place, so from here on the errors come from the
    // paths and not from a missing source.
    EXPECT_EQ(destination_folder(from, "to").error(), Error("absolute update destination required"));
    EXPECT_EQ(destination_folder(from, "/").error(), Error("update destination folder"));
    std::filesystem::create_directory_symlink(root(), root() / "link");
    EXPECT_EQ(destination_folder(from, root() / "link/elsewhere").error(), Error("update path contains a symlink"));
    // Links are refused on the source side as well as on the destination side.
    EXPECT_EQ(destination_folder(root() / "link/from", root() / "x").error(), Error("update path contains a symlink"));
}

TEST_F(Platform, AnExchangeSwapsTwoFoldersInOneStep) {
    const auto installed_folder = root() / "installed";
    const auto copy = root() / "copy";
    write_file(installed_folder / "file", "previous");
    write_file(copy / "file", "new");
    const auto swapped = platform::exchange_folders(copy, installed_folder);
    ASSERT_TRUE(swapped);
    // The result has three outcomes: an error, false when the file system has no such operation,
    // and true after a swap. False is no failure, hence the skip.
    if (!*swapped) GTEST_SKIP() << "this file system cannot exchange folders";
    EXPECT_EQ(read_file(installed_folder / "file"), "new");
    EXPECT_EQ(read_file(copy / "file"), "previous");

    // An exchange needs both folders; with one missing it fails instead of turning into a plain
    // move.
    EXPECT_FALSE(platform::exchange_folders(copy, root() / "missing"));
    std::filesystem::create_directory_symlink(root(), root() / "link");
    EXPECT_EQ(platform::exchange_folders(root() / "link/copy", installed_folder).error(),
              Error("update path contains a symlink"));
    // The two failed calls must not have swapped anything back.
    EXPECT_EQ(read_file(installed_folder / "file"), "new");
}

TEST_F(Platform, TheIdentifierComesFromTheReleaseFile) {
    const auto game = root() / "game";
    EXPECT_FALSE(bundle_identifier(game));
    // The key must start its line and match in full, so "identifiers=" and a key after a space do
    // not count. A carriage return at the end of a line is dropped, the first of two entries wins,
    // and an empty value or one that is not UTF-8 (a lone 0xff byte) counts as no identifier.
    const struct {
        std::string file;
        std::optional<std::string> identifier;
    } cases[] = {
        {qm_client::testing::release_file("org.halvane.quillmarn", "6"), "org.halvane.quillmarn"},
        {"release=6\r\nidentifier=org.halvane.quillmarn\r\n", "org.halvane.quillmarn"},
        {"identifier=first\nidentifier=second", "first"},
        {"identifiers=org.example\n identifier=org.example\n", std::nullopt},
        {"release=6\n", std::nullopt},
        {"identifier=\n", std::nullopt},
        {"identifier=\xff\n", std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(game / "quillmarn-release", c.file);
        EXPECT_EQ(bundle_identifier(game), c.identifier) << c.file;
    }
    // A file longer than its limit counts as missing.
    const std::string file = qm_client::testing::release_file("org.halvane.quillmarn", "6");
    // Padding with newlines up to exactly kMaxReleaseFileBytes keeps the content valid and tests
    // the limit itself: a file of that size is still read, and one byte more is refused.
    write_file(game / "quillmarn-release", file + std::string(kMaxReleaseFileBytes - file.size(), '\n'));
    EXPECT_EQ(bundle_identifier(game), "org.halvane.quillmarn");
    write_file(game / "quillmarn-release", file + std::string(kMaxReleaseFileBytes - file.size() + 1, '\n'));
    EXPECT_FALSE(bundle_identifier(game));
}

TEST(WaitForExit, RefusesIdsThatNameNoGame) {
    // To kill(2), 0 and negative numbers address process groups rather than one process, so they
    // have to be refused before any probe is made.
    EXPECT_EQ(wait_for_exit(0, std::chrono::milliseconds(0)).error(), Error("invalid game process id"));
    EXPECT_EQ(wait_for_exit(-4, std::chrono::milliseconds(0)).error(), Error("invalid game process id"));
}

TEST(WaitForExit, EndsWhenTheProcessIsGone) {
    auto game = spawn(qm_client::testing::kFakeGame, {}, {});
    ASSERT_TRUE(game);
    // A child that has ended keeps its process id until its parent waits for it. Without this wait
    // the id would still name a process and the probe would find it.
    ASSERT_TRUE(game->wait());
    // Reaped, so no longer there: success at the first probe.
    EXPECT_TRUE(wait_for_exit(game->pid(), std::chrono::milliseconds(0)));
}

TEST(WaitForExit, GivesUpOnAProcessThatRunsOn) {
    auto game = spawn(qm_client::testing::kFakeGame, {"--behave", "hang"}, {{}, {{"QUILLMARN_UPDATE_READY", "/none"}}});
    ASSERT_TRUE(game);
    // A timeout of zero still probes once and then gives up, without sleeping.
    EXPECT_EQ(wait_for_exit(game->pid(), std::chrono::milliseconds(0)).error(),
              Error("game did not exit before update timeout"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_exit(game->pid(), std::chrono::milliseconds(120)).error(),
              Error("game did not exit before update timeout"));
    // Only the lower bound is checked: the wait must not give up early, while a busy machine may
    // make it take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));

    // It ends (and is reaped) while being waited for.
    std::thread reaper([&] {
        // The pause lets the main thread enter its wait first, so the process disappears between
        // two probes and not before the first. Both kill and wait are needed, as the id stays
        // taken until the child is reaped.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)game->kill();
        (void)game->wait();
    });
    // EXPECT and not ASSERT: an early return would destroy the thread before its join, which
    // terminates the program.
    EXPECT_TRUE(wait_for_exit(game->pid(), std::chrono::milliseconds(10'000)));
    reaper.join();
}

TEST_F(Platform, CopyKeepsModesAndRefusesWhatItCannotCopy) {
    const auto source = install();
    const auto copy = root() / "copy";
    ASSERT_TRUE(copy_tree(source, copy));
    // The copy has to pass the same seal check as an installed game, which covers the content of
    // the sealed files in one step.
    EXPECT_TRUE(check_seal(copy, kReleaseRequirement));
    struct stat info {};
    ASSERT_EQ(::stat((copy / "bin/quillmarn").c_str(), &info), 0);
    // The mask 07777 includes the set-id and sticky bits, so the comparison also shows that none
    // of them was added.
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    EXPECT_EQ(copy_tree(source, copy).error(), Error("File exists"));
    // A link makes the whole copy fail; it is neither followed nor recreated.
    std::filesystem::create_symlink("/etc/passwd", source / "bin/link");
    EXPECT_FALSE(copy_tree(source, root() / "second"));
}

class Verify : public qm_client::testing::Releases {};

TEST_F(Verify, AcceptsTheNextReleaseOfTheSameGame) {
    const auto old_game = install("5");
    const auto next = bundle(root() / "next", "6");
    EXPECT_TRUE(verify_release(next, old_game, 6));
    const auto named_halvane = [&] {
        qm_client::testing::BundleRecipe recipe;
        recipe.version = "6";
        recipe.program = qm_client::testing::kFakeGame;
        // The program may be called halvane instead of quillmarn; the release is accepted under
        // either name.
        recipe.executable_name = "halvane";
        std::filesystem::create_directories(root() / "halvane");
        return qm_client::testing::make_bundle(root() / "halvane", recipe, key_);
    }();
    EXPECT_TRUE(verify_release(named_halvane, old_game, 6));
}

TEST_F(Verify, RefusesWhatIsNotTheOfferedNewerReleaseOfThisGame) {
    const SealKey stranger;
    const auto old_game = install("5");
    // The installed game is release 5. Staged 5 and 4 match their offers but are not newer. Staged
    // 7 is newer but was offered as 6, so its number gives it away.
    const struct {
        const char* name;
        std::string staged_version;
        std::uint32_t expected;
        std::string_view message;
    } cases[] = {
        {"same", "5", 5, "release must be newer than the installed game"},
        {"older", "4", 4, "release must be newer than the installed game"},
        {"other offer", "7", 6, "signed release number differs from offer"},
    };
    for (const auto& c : cases) {
        const auto staged = bundle(root() / c.name, c.staged_version);
        EXPECT_EQ(verify_release(staged, old_game, c.expected).error().message(), c.message) << c.name;
    }

    // Content and number are fine here; the bundle is sealed with a key other than the installed
    // game's.
    const auto other_key = bundle(root() / "stranger", "6", &stranger);
    EXPECT_EQ(verify_release(other_key, old_game, 6).error().message(), "sealed by another identity (seal status 9)");

    const auto changed = bundle(root() / "changed", "6");
    write_file(changed / "share/quillmarn/notice.txt", "tampered");
    const auto refused = verify_release(changed, old_game, 6);
    EXPECT_EQ(refused.error().message(), "sealed file modified: share/quillmarn/notice.txt (seal status 4)");

    // Sealed, but not a program this machine runs.
    const auto script = bundle(root() / "script", "6");
    write_file(script / "bin/quillmarn", "#!/bin/sh\necho hi\n");
    // Sealing again after the change lets the seal check pass, so the refusal has to come from the
    // check of the program itself.
    qm_client::testing::seal_bundle(script, key_);
    EXPECT_EQ(verify_release(script, old_game, 6).error(), Error("release is not notarised Developer ID code"));
    EXPECT_EQ(assess(script).error(), Error("release is not notarised Developer ID code"));
    EXPECT_EQ(assess(changed).error().message(), "Gatekeeper refused release");
    EXPECT_TRUE(assess(bundle(root() / "fine", "6")));
}

TEST_F(Verify, AnInstalledGameOfReleaseZeroRefusesEveryRelease) {
    const auto zero = install("0");
    // Release 6 is greater than 0, yet it is refused: an installed number of 0 is not taken as a
    // base for comparison.
    EXPECT_EQ(verify_release(bundle(root() / "next", "6"), zero, 6).error(),
              Error("release must be newer than the installed game"));
}

TEST_F(Verify, PathsWithLinksAreRefusedFirst) {
    const auto old_game = install("5");
    bundle(root() / "real", "6");
    std::filesystem::create_directory_symlink(root() / "real", root() / "linked");
    // The link is in the middle of the path and the release behind it would pass, so the link
    // alone is the reason for the refusal.
    EXPECT_EQ(verify_release(root() / "linked/quillmarn", old_game, 6).error(),
              Error("update path contains a symlink"));
}

TEST_F(Verify, RunningGameMustBeThisRelease) {
    // The running build is release 6, so a sealed bundle of release 5 does not belong to it. "+6"
    // passes, because the number is parsed and a leading plus is allowed.
    EXPECT_TRUE(verify_running(install("6")));
    EXPECT_EQ(verify_running(bundle(root() / "five", "5")).error(), Error("running release number differs"));
    const auto unsigned_version = bundle(root() / "plus", "+6");
    EXPECT_TRUE(verify_running(unsigned_version));
    const auto words = bundle(root() / "words", "six");
    EXPECT_EQ(read_signed_version(words).error(), Error("invalid digit found in string"));
    const auto missing = bundle(root() / "missing", "6");
    // The release line is left out and the bundle sealed again, so the missing number is what
    // fails and not a broken seal.
    write_file(missing / "quillmarn-release", "identifier=org.halvane.quillmarn\n");
    qm_client::testing::seal_bundle(missing, key_);
    EXPECT_EQ(read_signed_version(missing).error(), Error("read signed bundle version"));
}

}  // namespace
}  // namespace qm_client::update::platform
