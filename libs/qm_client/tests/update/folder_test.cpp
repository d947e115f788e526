/*
 * Checks the files by which an update keeps its state: the process id in "handoff", the lock
 * beside the update folder, the stage, and the record of a rejected release. Tests work in a
 * temporary settings folder of their own, either writing raw file contents and reading them
 * through the functions, or calling the functions and looking at what is left on disk. Much of it
 * pins down the line between a file that is absent, one that is malformed and one that cannot be
 * read, because the functions answer differently to each.
 */
#include "qm_client/update/folder.hpp"

#include <gtest/gtest.h>

#include "../error_print.hpp"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../temp_folder.hpp"

namespace qm_client::update {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// The update folder is only named here, not made, so that the lock tests can see lock_folder
// create it. Other tests make it themselves or let write_file create the parent folders.
class UpdateFolder : public ::testing::Test {
protected:
    std::filesystem::path settings() const { return folder_.path(); }
    std::filesystem::path update() const { return folder_.path() / "update"; }

    TempFolder folder_;
};

TEST_F(UpdateFolder, HandoffHoldsExactlyADecimalProcessId) {
    std::filesystem::create_directories(update());
    // A row holds either the number expected or the error text. 4294967295 is the largest 32-bit
    // value and is read; one more is refused as too large. A leading plus sign is allowed, but
    // white space is not trimmed, so even a final newline spoils the number.
    const struct {
        std::string_view content;
        std::variant<std::uint32_t, std::string_view> result;
    } cases[] = {
        {"4242", 4242u},
        {"+4242", 4242u},
        {"4294967295", 4294967295u},
        {"4242\n", "invalid digit found in string"},
        {" 4242", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"", "cannot parse integer from empty string"},
        {"4294967296", "number too large to fit in target type"},
        {"\xff", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write_file(update() / "handoff", c.content);
        const auto pid = handoff_pid(update());
        // The alternative held by the variant tells whether the row expects success; an error text
        // is compared only in the other branch.
        if (const auto* expected = std::get_if<std::uint32_t>(&c.result)) {
            ASSERT_TRUE(pid) << c.content;
            EXPECT_EQ(*pid, *expected) << c.content;
        } else {
            ASSERT_FALSE(pid) << c.content;
            EXPECT_EQ(pid.error().message(), std::get<std::string_view>(c.result)) << c.content;
        }
    }
    std::filesystem::remove(update() / "handoff");
    // A missing file is a success without a value. Callers can thus tell "no hand-off" from a
    // hand-off they could not read.
    const auto absent = handoff_pid(update());
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);

    // A folder of that name exists but cannot be read as a file, and this must not pass for an
    // absent hand-off.
    std::filesystem::create_directories(update() / "handoff");
    const auto unreadable = handoff_pid(update());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "Is a directory");
    std::filesystem::remove(update() / "handoff");

    // Past its limit the file is refused by its size; the rest is a hole.
    write_file(update() / "handoff", "+4242");
    std::filesystem::resize_file(update() / "handoff", kMaxHandoffBytes + 1);
    // Read in full, the zero bytes of the hole would give a digit error. The size message shows
    // that the limit is applied before the content is parsed.
    const auto too_long = handoff_pid(update());
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "file is larger than 64 bytes");
}

TEST_F(UpdateFolder, LockMakesThePrivateFolderAndLiesBesideIt) {
    // Neither the update folder nor the lock file exists yet, so this one call has to make both.
    auto lock = lock_folder(update());
    ASSERT_TRUE(lock) << lock.error().chain();
    struct stat info {};
    ASSERT_EQ(::stat(update().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(settings() / ".quillmarn-update.lock"));
    EXPECT_FALSE(std::filesystem::exists(update() / ".quillmarn-update.lock"));
    EXPECT_EQ(lock_file(update()), settings() / ".quillmarn-update.lock");
    // Appending "" gives a path that ends in a slash. Its plain parent would be the update folder
    // itself, as the parent of "/s/update/" is "/s/update", and the lock would land inside unless
    // the slash is disregarded.
    EXPECT_EQ(lock_file(update() / ""), settings() / ".quillmarn-update.lock");
}

TEST_F(UpdateFolder, LockIsExclusiveAcrossProcessesAndReleasedOnClose) {
    auto lock = lock_folder(update());
    ASSERT_TRUE(lock);
    // Another process asks while this one holds it: refused at once.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child is a copy of the whole test process. It reports through its exit status and leaves
    // by _exit, so that neither the fixture's destructors nor any exit handlers run a second time.
    if (child == 0) {
        const auto second = lock_folder(update());
        ::_exit(!second && second.error() == Error("another update is in progress") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that was killed by a signal fails here too, not only one that found the lock free.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A second descriptor of this very process is refused as well.
    const auto again = lock_folder(update());
    // POSIX record locks from fcntl would grant this, as they belong to the process. The refusal
    // shows that the lock belongs to the open file, and tests that run a helper inside their own
    // process rely on that.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), Error("another update is in progress"));

    lock->close();
    // The lock taken here is a temporary and is given up again at the end of the statement.
    EXPECT_TRUE(lock_folder(update()));
}

TEST_F(UpdateFolder, LockRefusesAnUpdateFolderThatIsNotItsOwnFolder) {
    std::filesystem::create_directories(settings() / "real");
    // The link leads to a perfectly good folder; it is refused because the update folder itself
    // must not be a link.
    std::filesystem::create_directory_symlink(settings() / "real", update());
    const auto linked = lock_folder(update());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), Error("invalid update folder"));

    std::filesystem::remove(update());
    write_file(update(), "");
    const auto file = lock_folder(update());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), Error("invalid update folder"));

    std::filesystem::remove(update());
    std::filesystem::create_directories(update());
    // This path leads to the real update folder made just above, so only its spelling with ".."
    // can be the reason for the refusal.
    const auto roundabout = lock_folder(settings() / "real/../update");
    ASSERT_FALSE(roundabout);
    EXPECT_EQ(roundabout.error(), Error("invalid update folder"));
    // The lock file goes beside an update folder that already existed.
    EXPECT_TRUE(lock_folder(update()));
    EXPECT_TRUE(std::filesystem::exists(settings() / ".quillmarn-update.lock"));
}

TEST_F(UpdateFolder, RemoveStageRemovesWhateverIsThereWithoutFollowingLinks) {
    const auto keep = settings() / "keep";
    write_file(keep / "inner.txt", "kept");
    const auto stage = update() / "stage";
    write_file(stage / "quillmarn/bin/file", "x");
    EXPECT_TRUE(remove_stage(stage));
    EXPECT_FALSE(std::filesystem::exists(stage));
    EXPECT_TRUE(remove_stage(stage));  // already gone

    // With a link in the place of the stage, the link has to go and the folder behind it must keep
    // its content.
    std::filesystem::create_directory_symlink(keep, stage);
    EXPECT_TRUE(remove_stage(stage));
    // symlink_status looks at the link itself. A plain exists() follows links, so it would answer
    // for the target and not for what lies at the stage's path.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stage)));
    EXPECT_EQ(read_file(keep / "inner.txt"), "kept");

    write_file(stage, "a file");
    EXPECT_TRUE(remove_stage(stage));
    EXPECT_FALSE(std::filesystem::exists(stage));
}

TEST_F(UpdateFolder, ClearHandoffRemovesOnlyTheHandoffsFiles) {
    // The name is 64 hexadecimal digits, with capitals among them on purpose. Dropping the first
    // leaves 63, which is no longer a name that the clearing accepts, so that .zip stays.
    const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
    write_file(update() / "stage/quillmarn/quillmarn-release", "x");
    write_file(update() / (hex + ".part"), "partial");
    write_file(update() / (hex + ".zip"), "whole");
    write_file(update() / (hex.substr(1) + ".zip"), "short stem");
    write_file(update() / (hex + ".tar"), "other extension");
    write_file(update() / "rejected", R"(["/g/quillmarn",6])");
    write_file(update() / "ready-77", "");
    write_file(update() / "ready-78", "");
    write_file(update() / "handoff", "77");
    // The process id selects the marker: ready-77 goes and ready-78 stays. The stage, the .part
    // and .zip files and "handoff" go as well.
    ASSERT_TRUE(clear_handoff(update(), 77));
    // The list is in name order: the full name begins with 0 and the shortened one with 1, and
    // "ready-78" sorts before "rejected".
    const std::vector<std::string> left{hex + ".tar", hex.substr(1) + ".zip", "ready-78", "rejected"};
    EXPECT_EQ(folder_.names(update()), left);

    // "handoff" must still be there: a second clearing fails.
    const auto again = clear_handoff(update(), 77);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "No such file or directory");
}

TEST_F(UpdateFolder, RejectedRecordIsWrittenExactlyAndReplacesTheOldOne) {
    std::filesystem::create_directories(update());
    // The path contains two quotes and a backslash. In the record each of them must be preceded by
    // a backslash, as the raw string below shows.
    ASSERT_TRUE(record_rejected_release(update(), "/Games/Old \"Q\"\\game", 5));
    EXPECT_EQ(read_file(update() / "rejected"), R"(["/Games/Old \"Q\"\\game",5])");
    // Without a third argument the number written is 6, the release of this build.
    ASSERT_TRUE(record_rejected_release(update(), "/Games/quillmarn"));
    EXPECT_EQ(read_file(update() / "rejected"), R"(["/Games/quillmarn",6])");
    // No temporary file may remain beside the record once it has been replaced.
    EXPECT_EQ(folder_.names(update()), std::vector<std::string>{"rejected"});
    EXPECT_EQ(rejected_release(update()), (RejectedRelease{"/Games/quillmarn", 6}));

    // A path that is not valid UTF-8 cannot be written as JSON text. The call has to fail before
    // it touches the file, so the earlier record is still whole.
    const auto bad = record_rejected_release(update(), "/Games/\xff");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error("path contains invalid UTF-8 characters"));
    EXPECT_EQ(read_file(update() / "rejected"), R"(["/Games/quillmarn",6])");
}

TEST_F(UpdateFolder, RejectedRecordReaderTakesOnlyAPathAndANumber) {
    std::filesystem::create_directories(update());
    // The reader has no error to return: whatever is not exactly a path and an unsigned 32-bit
    // number counts as no record. White space between and after the parts is accepted, other text
    // after the bracket is not, and 4294967296 is one too large.
    const struct {
        std::string_view content;
        std::optional<RejectedRelease> record;
    } cases[] = {
        {R"(["/g/game",7])", RejectedRelease{"/g/game", 7}},
        {" [ \"/g/game\" ,\n 7 ] \n", RejectedRelease{"/g/game", 7}},
        {R"(["/g/game",7,8])", std::nullopt},
        {R"(["/g/game"])", std::nullopt},
        {R"({"path":"/g/game","number":7})", std::nullopt},
        {R"(["/g/game",-7])", std::nullopt},
        {R"(["/g/game",4294967296])", std::nullopt},
        {R"(["/g/game",7.5])", std::nullopt},
        {R"(["/g/game",7] x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(update() / "rejected", c.content);
        EXPECT_EQ(rejected_release(update()), c.record) << c.content;
    }
    std::filesystem::remove(update() / "rejected");
    EXPECT_FALSE(rejected_release(update()));
}

// A record past its limit is no record: neither read nor forgotten.
TEST_F(UpdateFolder, ARejectedRecordLargerThanItsLimitIsNone) {
    std::filesystem::create_directories(update());
    const std::string record = R"(["/g/game",7])";
    // The record takes 13 bytes and spaces fill the rest, up to exactly kMaxRejectedBytes. Spaces
    // after the bracket are allowed, so size is the only thing that differs from the second file,
    // which is one byte longer.
    write_file(update() / "rejected", record + std::string(kMaxRejectedBytes - record.size(), ' '));
    EXPECT_EQ(rejected_release(update()), (RejectedRelease{"/g/game", 7}));

    write_file(update() / "rejected", record + std::string(kMaxRejectedBytes - record.size() + 1, ' '));
    EXPECT_FALSE(rejected_release(update()));
    // The path in the file matches, yet the record is not deleted, because it was never read as
    // one. The call still succeeds.
    EXPECT_TRUE(forget_rejected_release(update(), "/g/game"));
    EXPECT_TRUE(std::filesystem::exists(update() / "rejected"));
}

TEST_F(UpdateFolder, ForgettingDeletesOnlyTheRecordOfThatInstallation) {
    std::filesystem::create_directories(update());
    EXPECT_TRUE(forget_rejected_release(update(), "/g/game"));  // none there

    write_file(update() / "rejected", R"(["/g/other",6])");
    EXPECT_TRUE(forget_rejected_release(update(), "/g/game"));
    EXPECT_TRUE(std::filesystem::exists(update() / "rejected"));

    // Text that cannot be understood names no installation, so it is left alone and is not an
    // error.
    write_file(update() / "rejected", "not a record");
    EXPECT_TRUE(forget_rejected_release(update(), "/g/game"));
    EXPECT_TRUE(std::filesystem::exists(update() / "rejected"));

    // Paths compare component by component.
    write_file(update() / "rejected", R"(["/g//game",6])");
    // Compared as paths, "/g//game" and "/g/game" are equal; a comparison of the strings would
    // have kept the record.
    EXPECT_TRUE(forget_rejected_release(update(), "/g/game"));
    EXPECT_FALSE(std::filesystem::exists(update() / "rejected"));

    // A record that exists but cannot be read is reported, unlike a malformed or missing one.
    std::filesystem::create_directories(update() / "rejected");
    const auto unreadable = forget_rejected_release(update(), "/g/game");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "Is a directory");
}

}  // namespace
}  // namespace qm_client::update
