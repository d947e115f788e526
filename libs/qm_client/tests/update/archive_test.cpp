/*
 * Builds zip archives from a sealed release 6 bundle, spoils them in one way or another, and
 * checks what unpack_and_verify makes of them next to an installed release 5. A test takes the
 * entry list of a good bundle, adds or alters entries, writes the archive into the update folder
 * and unpacks it into the stage. The outcome is either the path of the staged game or an error,
 * and after a refused archive the stage must not exist. The last test leaves archives aside and
 * runs check_unpacked_entry over a tree planted by hand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "qm_client/update/platform.hpp"
#include "releases.hpp"

namespace qm_client::update::platform {
namespace {

using qm_client::testing::read_file;
using qm_client::testing::write_file;
using qm_client::testing::write_zip;
using qm_client::testing::ZipEntry;
using qm_client::testing::zip_entries_of;

class Archive : public qm_client::testing::Releases {
protected:
    // The update folder is made here but the stage is not: unpacking has to create the stage
    // itself and refuses one that already exists.
    void SetUp() override {
        installed_ = install("5");
        std::filesystem::create_directories(update());
    }

    // The entries of a sealed release 6 bundle named `name`.
    std::vector<ZipEntry> release_entries(const std::string& name = "quillmarn") {
        // The bundle is built outside the update folder, in a folder of its own for each name, so
        // that making the entries never brings the stage into being.
        const auto built = bundle(root() / ("built-" + name), "6", nullptr, name);
        return zip_entries_of(built, name);
    }

    // The path is the same on each call, so a test must be done with one archive before it writes
    // the next.
    std::filesystem::path archive(const std::vector<ZipEntry>& entries) {
        const auto path = update() / "release.zip";
        write_zip(path, entries);
        return path;
    }

    // The 6 matches the release that release_entries() seals, so a failure comes from what the
    // test did to the entries.
    Result<std::filesystem::path> unpack(const std::filesystem::path& archive_path) {
        return unpack_and_verify(archive_path, stage(), installed_, 6);
    }

    std::filesystem::path installed_;
};

TEST_F(Archive, UnpacksAndVerifiesTheRelease) {
    auto entries = release_entries();
    // These two entries lie outside the game's folder, yet the archive must still count as holding
    // one game only.
    entries.push_back({"__MACOSX/", "", S_IFDIR | 0755});
    entries.push_back({"__MACOSX/quillmarn/._quillmarn-release", "resource fork", S_IFREG | 0644});
    const auto staged = unpack(archive(entries));
    ASSERT_TRUE(staged) << staged.error().chain();
    EXPECT_EQ(*staged, stage() / "quillmarn");
    // The metadata folder is checked, never written.
    EXPECT_EQ(folder_.names(stage()), std::vector<std::string>{"quillmarn"});
    struct stat info {};
    ASSERT_EQ(::stat(stage().c_str(), &info), 0);
    // The stage is open to its owner alone, whatever modes the entries carry.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((*staged / "bin/quillmarn").c_str(), &info), 0);
    // The wider mask 07777 takes in the set-id and sticky bits too, so equality with 0755 also
    // proves that none of them is set.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(*staged / "share/quillmarn/notice.txt"), "release 6\n");
}

TEST_F(Archive, TakesAHalvaneBundleToo) {
    // The installed game is a quillmarn here, so the staged path must follow the archive's top
    // folder and not the name of the installation.
    const auto staged = unpack(archive(release_entries("halvane")));
    ASSERT_TRUE(staged) << staged.error().chain();
    EXPECT_EQ(*staged, stage() / "halvane");
}

// The bad entry is added after a complete, valid release. An unpacker that checked each entry just
// before writing it would have put the whole game down by the time it met the bad one.
TEST_F(Archive, RefusesUnsafeEntriesBeforeWritingAnything) {
    // A row has to trip one rule only. "halvane/bin/x" is a well-formed path and is refused just
    // because quillmarn entries come before it, while "README" fails for lying outside a game
    // folder. The data of a link entry is its target.
    const struct {
        const char* name;
        ZipEntry entry;
        std::string_view message;
    } cases[] = {
        {"absolute", {"/etc/cron.d/x", "x", S_IFREG | 0644}, "unsafe archive path"},
        {"parent", {"quillmarn/../../x", "x", S_IFREG | 0644}, "unsafe archive path"},
        {"dot", {"quillmarn/./x", "x", S_IFREG | 0644}, "unsafe archive path"},
        {"empty part", {"quillmarn//x", "x", S_IFREG | 0644}, "unsafe archive path"},
        {"colon", {"quillmarn/a:b", "x", S_IFREG | 0644}, "unsafe archive path"},
        {"backslash", {"quillmarn\\..\\x", "x", S_IFREG | 0644}, "unsafe archive path"},
        {"top-level file", {"README", "x", S_IFREG | 0644}, "unexpected Mac archive entry"},
        {"other game", {"halvane/bin/x", "x", S_IFREG | 0644}, "Mac update must contain only one game"},
        {"link", {"quillmarn/bin/link", "/etc/passwd", S_IFLNK | 0777}, "symlinks are not supported in update archives"},
        {"device", {"quillmarn/bin/fifo", "", S_IFIFO | 0644}, "unsupported archive file type"},
    };
    for (const auto& c : cases) {
        auto entries = release_entries();
        entries.push_back(c.entry);
        const auto staged = unpack(archive(entries));
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().message(), c.message) << c.name;
        EXPECT_FALSE(std::filesystem::exists(stage())) << c.name;
        // Catches an absolute name that was not refused but written below the test's root instead.
        EXPECT_FALSE(std::filesystem::exists(root() / "etc")) << c.name;
    }
}

TEST_F(Archive, RefusesEncryptedEntries) {
    // Whether AES is available depends on how libzip was built; the second argument asks about
    // encrypting, not decrypting.
    if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "libzip cannot encrypt here";
    auto entries = release_entries();
    // The last field asks for encryption. The other entries stay plain, so a single encrypted one
    // must be enough to refuse the archive.
    entries.push_back({"quillmarn/share/secret", "x", S_IFREG | 0644, true});
    const auto staged = unpack(archive(entries));
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), Error("encrypted update archive"));
}

TEST_F(Archive, RefusesArchivesWithoutAGame) {
    // An archive of no entries is its end record alone.
    write_file(update() / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    const auto only_metadata = archive({{"__MACOSX/._x", "x", S_IFREG | 0644}});
    // Both archives open without trouble; one has metadata alone and the other nothing, and
    // neither may leave an empty stage behind.
    for (const auto& path : {only_metadata, update() / "empty.zip"}) {
        const auto staged = unpack(path);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error(), Error("Mac update holds no game"));
        EXPECT_FALSE(std::filesystem::exists(stage()));
    }
    // The bytes start like a local file header but no end record follows, so this fails on
    // opening, with libzip's own text.
    write_file(update() / "damaged.zip", "PK\x03\x04 not really an archive");
    const auto damaged = unpack(update() / "damaged.zip");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), Error("Not a zip archive"));
    EXPECT_FALSE(std::filesystem::exists(stage()));
}

TEST_F(Archive, EntriesWithoutUnixModesGetPlainOnes) {
    auto entries = release_entries();
    // With its mode reset the entry tells nothing about permissions, and the unpacker has to
    // choose them. No stat is needed afterwards, since the seal check passes only when the choice
    // agrees with the sealed mode.
    for (auto& entry : entries) {
        if (entry.name.ends_with("notice.txt")) entry.unix_mode.reset();
    }
    // The seal holds the notice's mode 0644, which is what a plain file gets.
    const auto staged = unpack(archive(entries));
    ASSERT_TRUE(staged) << staged.error().chain();
}

TEST_F(Archive, ClashingEntriesFailTheUnpacking) {
    auto entries = release_entries();
    // The bundle already has quillmarn-release as a file, and this entry needs a folder of that
    // name. The path itself is well formed, so the clash shows up only while writing, when part of
    // the stage is already there to be removed.
    entries.push_back({"quillmarn/quillmarn-release/inner", "x", S_IFREG | 0644});
    const auto staged = unpack(archive(entries));
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message(), "unpack Mac release");
    EXPECT_FALSE(std::filesystem::exists(stage()));
}

TEST_F(Archive, AVerificationFailureRemovesTheStage) {
    auto entries = release_entries();
    for (auto& entry : entries) {
        // The seal was made before this change and still describes the old text, so only the check
        // after unpacking can notice it.
        if (entry.name.ends_with("notice.txt")) entry.data = "tampered after sealing";
    }
    const auto staged = unpack(archive(entries));
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message(), "sealed file modified: share/quillmarn/notice.txt (seal status 4)");
    EXPECT_FALSE(std::filesystem::exists(stage()));

    // A mode changed in the archive is a change too: no set-id bit survives.
    auto setuid = release_entries();
    for (auto& entry : setuid) {
        if (entry.name.ends_with("bin/quillmarn")) entry.unix_mode = S_IFREG | 04755;
    }
    // This second run also depends on the first one's cleanup: a leftover stage would make it fail
    // with "File exists". The archive asks for 04755, and the set-user-ID bit 04000 is dropped on
    // unpacking, which leaves the sealed 0755.
    const auto staged_setuid = unpack(archive(setuid));
    ASSERT_TRUE(staged_setuid) << staged_setuid.error().chain();
    struct stat info {};
    ASSERT_EQ(::stat((*staged_setuid / "bin/quillmarn").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(Archive, StageMustBeANewAbsoluteFolderInAPlainParent) {
    const auto path = archive(release_entries());
    // These calls go past unpack() in order to vary the stage. A relative path is refused first;
    // "/" is absolute but has no parent other than itself.
    EXPECT_EQ(unpack_and_verify(path, "update/stage", installed_, 6).error(), Error("absolute update stage required"));
    EXPECT_EQ(unpack_and_verify(path, "/", installed_, 6).error(), Error("update staging parent"));
    std::filesystem::create_directory_symlink(update(), root() / "linked");
    // The link leads to the real update folder, so the stage would land in a valid place; the path
    // is refused for its form.
    EXPECT_EQ(unpack_and_verify(path, root() / "linked/stage", installed_, 6).error(),
              Error("update path contains a symlink"));
    // Cleanup after a failure must touch only a stage that the call made itself, so the file
    // planted here has to survive.
    write_file(stage() / "left", "x");
    EXPECT_EQ(unpack(path).error(), Error("File exists"));
    EXPECT_TRUE(std::filesystem::exists(stage() / "left"));
}

TEST_F(Archive, UnpackedTreeHoldsOnlyFilesFoldersAndLinksWithin) {
    write_file(stage() / "quillmarn/file", "x");
    // The stage is given both as the boundary and as the entry to start from, so the check walks
    // the tree below it.
    EXPECT_TRUE(check_unpacked_entry(stage(), stage()));
    std::filesystem::create_symlink(stage() / "quillmarn/file", stage() / "quillmarn/inside");
    EXPECT_TRUE(check_unpacked_entry(stage(), stage()));
    // Each bad entry is removed before the next is planted; otherwise the earlier one could supply
    // the error. The good link stays throughout.
    std::filesystem::create_symlink(root(), stage() / "quillmarn/outside");
    EXPECT_EQ(check_unpacked_entry(stage(), stage()).error(), Error("unpacked symlink leaves staging"));
    std::filesystem::remove(stage() / "quillmarn/outside");
    // The target would lie inside the stage, but it does not exist, so the link cannot be resolved
    // and counts as a failure.
    std::filesystem::create_symlink(stage() / "gone", stage() / "quillmarn/dangling");
    EXPECT_EQ(check_unpacked_entry(stage(), stage()).error(), Error("No such file or directory"));
    std::filesystem::remove(stage() / "quillmarn/dangling");
    ASSERT_EQ(::mkfifo((stage() / "quillmarn/fifo").c_str(), 0600), 0);
    EXPECT_EQ(check_unpacked_entry(stage(), stage()).error(), Error("unpacked entry is not a regular file"));
}

}  // namespace
}  // namespace qm_client::update::platform
