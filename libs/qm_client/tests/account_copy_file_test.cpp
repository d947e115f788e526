/*
 * Checks how an account's settings copy travels between memory and its JSON file. A fixed sample
 * copy and the exact text it must produce serve as the reference: saving has to write that text,
 * and loading it has to give back an equal copy. Loading reports no error of its own, so a default
 * AccountCopy is the sign of an absent, oversized or refused file, while a failed save returns an
 * error text. The save tests also list the folder afterwards, because a save works through a
 * temporary file beside its target and must not leave that file behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "qm_client/settings/account_copy.hpp"
#include "settings/files.hpp"
#include "temp_folder.hpp"

namespace qm_client::settings {
namespace {

using testing::read_file;
using testing::ScopedHome;
using testing::TempFolder;
using testing::write_file;

// Holds the values the text form must keep apart: a negative version, an empty value, a macro id
// with the character bit, a new macro without an id and a character without macros. Sections and
// characters are added out of order, yet kSampleText has them sorted.
AccountCopy sample() {
    AccountCopy copy;
    copy.sections["interface"] = {7, {'{', '}'}};
    copy.sections["action_bar"] = {-2, {}};
    copy.macros[7] = {1, {1, 0}};
    copy.macros[kCharacterMacroBit | 2] = {3, {1}};
    copy.pending.push_back({Operation::WriteMacro{false, std::nullopt, 0, {1, 0}}});
    copy.pending.push_back({Operation::WriteSection{"interface", 7, {'{', '}'}}});
    copy.pending.push_back({Operation::DeleteMacro{7, 1}});
    copy.pending.push_back({Operation::WriteMacro{true, kCharacterMacroBit | 2, 3, {1}}});
    copy.characters["w1/c9"][kCharacterMacroBit | 4] = {2, {1, 2}};
    copy.characters["w1/c10"] = {};
    return copy;
}

// Bytes are written as numbers, so '{' and '}' become 123 and 125. Section and character names
// follow string order, which puts w1/c10 before w1/c9 because '1' sorts before '9'. Macro ids
// follow numeric order: 7 comes before 2147483650, the character bit 2147483648 plus 2. The queue
// keeps the order in which operations were added, since that is the order they wait in.
constexpr const char* kSampleText =
    R"({"sections":{"action_bar":{"version":-2,"value":[]},"interface":{"version":7,"value":[123,125]}},)"
    R"("macros":{"7":{"version":1,"value":[1,0]},"2147483650":{"version":3,"value":[1]}},)"
    R"("pending":[{"op":"write_macro","character":false,"id":null,"version":0,"record":[1,0]},)"
    R"({"op":"write_section","section":"interface","version":7,"value":[123,125]},)"
    R"({"op":"delete_macro","id":7,"version":1},)"
    R"({"op":"write_macro","character":true,"id":2147483650,"version":3,"record":[1]}],)"
    R"("characters":{"w1/c10":{},"w1/c9":{"2147483652":{"version":2,"value":[1,2]}}}})";

TEST(AccountCopyFile, PathIsTheAccountIdInTheCacheFolder) {
    {
        ScopedHome home("/home/ann");
        EXPECT_EQ(AccountCopy::path(42), std::filesystem::path("/home/ann/.cache/quillmarn/settings/42.json"));
        // The largest 64-bit id must be printed unsigned; taken as signed it would name the file
        // -1.json.
        EXPECT_EQ(AccountCopy::path(18446744073709551615u)->filename(), "18446744073709551615.json");
    }
    {
        ScopedHome home(nullptr);
        EXPECT_FALSE(AccountCopy::path(42));
    }
    {
        ScopedHome home("");
        EXPECT_FALSE(AccountCopy::path(42));
    }
}

TEST(AccountCopyFile, WritesCompactlyInItsMemberOrder) {
    TempFolder folder;
    // The test does not create the settings folder itself, so save has to make it before it can
    // write.
    const auto path = folder.path() / "settings" / "42.json";
    ASSERT_TRUE(sample().save(path));
    EXPECT_EQ(read_file(path), kSampleText);
    EXPECT_EQ(AccountCopy::load(path), sample());
    EXPECT_EQ(folder.names(path.parent_path()), std::vector<std::string>{"42.json"});
}

TEST(AccountCopyFile, ReadsEveryAcceptedForm) {
    TempFolder folder;
    const auto path = folder.path() / "1.json";
    struct Case {
        std::string text;
        std::string written;  // empty: loads as an empty copy
    };
    const std::string empty = R"({"sections":{},"macros":{},"pending":[],"characters":{}})";
    // Three rules meet in this table. A repeated key of a map is accepted and the later entry
    // wins, but a repeated member of a record refuses the file. An unknown member is skipped
    // inside a stored copy, but refused at the top level. Records may also come as arrays by
    // position, where [3,[]] is version 3 with an empty value and the pending and characters parts
    // may be left off the end. Macro keys must be plain decimal 32-bit numbers: 4294967295 loads,
    // 4294967296 and "07" do not.
    const Case cases[] = {
        {kSampleText, kSampleText},
        {" {\n \"macros\" : { } ,\t\"sections\":{}}\r\n", empty},
        {R"({"sections":{"a":{"value":[1],"version":1,"note":{"x":[1]}}},"macros":{}})",
         R"({"sections":{"a":{"version":1,"value":[1]}},"macros":{},"pending":[],"characters":{}})"},
        {R"({"sections":{"a":{"version":1,"value":[1]},"a":{"version":2,"value":[]}},"macros":{}})",
         R"({"sections":{"a":{"version":2,"value":[]}},"macros":{},"pending":[],"characters":{}})"},
        {R"([{"a":[3,[]]},{"4294967295":[1,[2]]}])",
         R"({"sections":{"a":{"version":3,"value":[]}},"macros":{"4294967295":{"version":1,"value":[2]}},"pending":[],"characters":{}})"},
        {R"([{},{},[["read_account"]],{"k":{"0":[0,[]]},"k":{}}])", R"({"sections":{},"macros":{},"pending":[{"op":"read_account"}],"characters":{"k":{}}})"},
        // Everything below loads as an empty copy.
        {"", ""},
        {"   ", ""},
        {"null", ""},
        {R"({"sections":{}})", ""},
        {R"({"macros":{}})", ""},
        {R"({"sections":{},"macros":{},"extra":1})", ""},
        {R"({"sections":{},"macros":{},"macros":{}})", ""},
        {R"({"sections":{"a":{"value":[]}},"macros":{}})", ""},
        {R"({"sections":{"a":{"version":1,"version":1,"value":[]}},"macros":{}})", ""},
        {R"({"sections":{},"macros":{"07":[1,[]]}})", ""},
        {R"({"sections":{},"macros":{"+7":[1,[]]}})", ""},
        {R"({"sections":{},"macros":{"-1":[1,[]]}})", ""},
        {R"({"sections":{},"macros":{"1.0":[1,[]]}})", ""},
        {R"({"sections":{},"macros":{"7 ":[1,[]]}})", ""},
        {R"({"sections":{},"macros":{"4294967296":[1,[]]}})", ""},
        {R"({"sections":{},"macros":{},"pending":[{"op":"write_section","section":"a","version":1}]})", ""},
        {R"({"sections":{},"macros":{}} {})", ""},
        {R"([{}])", ""},
        {R"([{},{},[],{},1])", ""},
    };
    for (const Case& c : cases) {
        write_file(path, c.text);
        const AccountCopy copy = AccountCopy::load(path);
        if (c.written.empty()) {
            EXPECT_EQ(copy, AccountCopy{}) << c.text;
        } else {
            // Comparing the text written back, not the text read, shows what the reader made of
            // it: defaults filled in, skipped members gone, and the array form turned into
            // objects.
            EXPECT_EQ(qm_json::to_json(copy), c.written) << c.text;
        }
    }
}

TEST(AccountCopyFile, RefusesNestingOf128Levels) {
    TempFolder folder;
    const auto path = folder.path() / "1.json";
    // The record, a section's copy and its value take three levels; the
    // skipped member of the copy nests the rest.
    const auto nested = [](int levels) {
        // The outer object, its sections and the entry "a" are the three braces still open when
        // the brackets start. For 127 levels that leaves 124 brackets, for 128 it leaves 125.
        return R"({"sections":{"a":{"version":1,"value":[],"x":)" + std::string(levels - 3, '[') +
               std::string(levels - 3, ']') + "}},\"macros\":{}}";
    };
    write_file(path, nested(127));
    // One section proves that the deepest accepted text really loaded, since a refused one would
    // also return without an error.
    EXPECT_EQ(AccountCopy::load(path).sections.size(), 1u);
    write_file(path, nested(128));
    EXPECT_EQ(AccountCopy::load(path), AccountCopy{});
}

TEST(AccountCopyFile, MissingOrUnreadableFilesLoadEmpty) {
    TempFolder folder;
    EXPECT_EQ(AccountCopy::load(folder.path() / "absent.json"), AccountCopy{});
    EXPECT_EQ(AccountCopy::load(folder.path()), AccountCopy{});
    const auto fifo = folder.path() / "fifo.json";
    // Opening a fifo for reading normally blocks until a writer appears, and none does here. A
    // loader that opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(AccountCopy::load(fifo), AccountCopy{});
}

// The settings files' reader takes a file up to its limit and no byte more;
// a file past the account copy's limit is a hole, so nothing is written.
TEST(AccountCopyFile, AFileLongerThanItsLimitIsNone) {
    TempFolder folder;
    const auto path = folder.path() / "7.json";
    write_file(path, "0123456789");
    EXPECT_EQ(settings::files::read_regular(path, 10), "0123456789");
    EXPECT_FALSE(settings::files::read_regular(path, 9));

    write_file(path, qm_json::to_json(sample()));
    // Proves the file loads before it is resized, so the empty result below can come only from the
    // resize.
    ASSERT_EQ(AccountCopy::load(path), sample());
    std::filesystem::resize_file(path, kMaxAccountCopyBytes + 1);
    EXPECT_EQ(AccountCopy::load(path), AccountCopy{});
}

TEST(AccountCopyFile, EachSaveHasATemporaryNameOfItsOwn) {
    TempFolder folder;
    const auto path = folder.path() / "42.json";
    // Spells the temporary name as save builds it: the target's stem, the process id, the save's
    // number, then .tmp. For save 5 of process 100 that is 42.100.5.tmp.
    const auto temporary = [&](std::uint64_t n) {
        return "42." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
    };
    ASSERT_TRUE(sample().save(path));
    // The next save's name is taken: that save fails and the file stays.
    const std::uint64_t next = SAVE_COUNTER.load();
    write_file(folder.path() / temporary(next), "someone else's");
    // Saves an empty copy, which differs from the sample, so a save that got through would show in
    // the text of the file.
    const auto failed = AccountCopy{}.save(path);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "File exists");
    EXPECT_EQ(read_file(path), kSampleText);
    EXPECT_EQ(read_file(folder.path() / temporary(next)), "someone else's");
    // The one after uses the following number.
    ASSERT_TRUE(AccountCopy{}.save(path));
    EXPECT_EQ(AccountCopy::load(path), AccountCopy{});
    // The failed save used up its number too: it took next, the good one took next + 1, and the
    // counter now stands at next + 2.
    EXPECT_EQ(SAVE_COUNTER.load(), next + 2);
    EXPECT_EQ(folder.names(folder.path()), (std::vector<std::string>{temporary(next), "42.json"}));
}

TEST(AccountCopyFile, SaveFailuresLeaveTheFileAndNoTemporary) {
    TempFolder folder;
    // A bare file name has no parent folder, and save refuses it before looking any further.
    EXPECT_EQ(sample().save("42.json").error(), "missing cache folder");

    // A file where a folder should be.
    write_file(folder.path() / "plain", "x");
    const auto not_folder = sample().save(folder.path() / "plain" / "settings" / "42.json");
    ASSERT_FALSE(not_folder);
    EXPECT_FALSE(not_folder.error().empty());

    // The rename fails over a folder that is not empty.
    const auto blocked = folder.path() / "7.json";
    // Writing a file inside 7.json turns that path into a folder with content, which a rename
    // cannot replace with a file.
    write_file(blocked / "inside", "x");
    const auto not_renamed = sample().save(blocked);
    ASSERT_FALSE(not_renamed);
    EXPECT_EQ(not_renamed.error(), "Is a directory");
    // By the time the rename fails the temporary has been written, so its absence here shows that
    // save removes it on this path as well.
    EXPECT_EQ(folder.names(folder.path()), (std::vector<std::string>{"7.json", "plain"}));
}

}  // namespace
}  // namespace qm_client::settings
