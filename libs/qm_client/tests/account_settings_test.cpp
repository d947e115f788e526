// The one owner of the account's settings in the running program: what it
// reads at sign-in, how every change is queued and kept in the account's
// file, the refresh's answers folded in, the character's macros, and a file
// that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "qm_client/settings/account_settings.hpp"
#include "qm_core/macros.hpp"
#include "temp_folder.hpp"

namespace qm_client::settings {
namespace {

using testing::TempFolder;
using testing::write_file;
using WS = Operation::WriteSection;
using WM = Operation::WriteMacro;

constexpr std::uint32_t kChar = kCharacterMacroBit;

qm_proto::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

qm_proto::Bytes interface_text(float text_scale) {
    Settings s;
    s.text_scale = text_scale;
    return bytes_of(s.to_json());
}

qm_proto::Bytes record() {
    qm_core::macros::Macro macro;
    macro.name = "m";
    const auto encoded = macro.encode();
    EXPECT_TRUE(encoded);
    return encoded.value_or(qm_proto::Bytes{});
}

// Leaves the reason unset, so the owner takes these replies as accepted.
Reply answer(std::optional<std::uint32_t> id, std::optional<Copy> current) {
    Reply r;
    r.id = id;
    r.current = std::move(current);
    return r;
}

// An owner whose accounts keep their copies in a private folder.
struct Owner {
    // The order of the members matters. They are destroyed in reverse, so the settings, which hold
    // a pointer to the stream and a callback into this object, go before the stream and the
    // folder. The callback captures this, so an Owner must stay where it was built and not be
    // copied or moved.
    TempFolder folder;
    std::ostringstream said;
    AccountSettings settings{[this](std::uint64_t id) {
                                 return std::optional(folder.path() / "settings" / (std::to_string(id) + ".json"));
                             },
                             &said};
    // Has to spell the same path as the callback above; otherwise the tests would look at a file
    // the settings never touch.
    std::filesystem::path file(std::uint64_t id) const {
        return folder.path() / "settings" / (std::to_string(id) + ".json");
    }
};

TEST(AccountSettings, SignInReadsTheAccountsFileAndSignOutHoldsNothing) {
    Owner owner;
    AccountCopy kept;
    kept.sections["interface"] = {4, interface_text(1.5f)};
    kept.pending.push_back(Operation{WS{"action_bar", 0, bytes_of("[]")}});
    ASSERT_TRUE(kept.save(owner.file(42)));

    EXPECT_FALSE(owner.settings.interface());
    // Only growth of this counter is checked, not by how much, so a caller can compare two
    // readings to learn that something changed but not how many changes there were.
    const std::uint64_t before = owner.settings.changes();
    owner.settings.set_account(42);
    EXPECT_EQ(owner.settings.copy(), kept);
    EXPECT_GT(owner.settings.changes(), before);
    ASSERT_TRUE(owner.settings.interface());
    EXPECT_FLOAT_EQ(owner.settings.interface()->text_scale, 1.5f);

    // The account already held keeps what this run changed.
    ASSERT_TRUE(owner.settings.queue_interface(interface_text(2.0f)));
    owner.settings.set_account(42);
    // The stored section still has 1.5; the 2.0 comes from the write waiting in the queue.
    EXPECT_FLOAT_EQ(owner.settings.interface()->text_scale, 2.0f);

    owner.settings.set_account(std::nullopt);
    EXPECT_EQ(owner.settings.copy(), AccountCopy{});
    EXPECT_FALSE(owner.settings.login_work());
    // Another account starts from its own file (none here).
    owner.settings.set_account(7);
    // The first account's file still exists at this point, so an empty copy also shows that its
    // content did not carry over to account 7.
    EXPECT_EQ(owner.settings.copy(), AccountCopy{});
}

TEST(AccountSettings, EveryQueuedChangeIsKeptInTheFileAtOnce) {
    Owner owner;
    owner.settings.set_account(42);
    AccountCopy stored;
    // The stored version is set to 9 so that it can be followed: queue_interface takes no version
    // from its caller and puts this one on the write it queues.
    stored.sections["interface"] = {9, interface_text(1.0f)};
    ASSERT_TRUE(owner.settings.edit([&](AccountCopy& copy) {
        copy = stored;
        return true;
    }));
    ASSERT_TRUE(owner.settings.queue_interface(interface_text(1.75f)));
    const std::optional<Operation> bar = owner.settings.queue_section("action_bar", R"([{"slot":1,"macro_id":3}])");
    ASSERT_TRUE(bar);
    // No action bar is stored, so the write starts at version 0. The operation comes back to the
    // caller, who needs the exact one for begin_send.
    EXPECT_EQ(*bar, (Operation{WS{"action_bar", 0, bytes_of(R"([{"slot":1,"macro_id":3}])")}}));
    const Operation macro{WM{false, std::nullopt, 0, record()}};
    EXPECT_EQ(owner.settings.queue(macro), std::nullopt);

    const std::vector<Operation> queued{Operation{WS{"interface", 9, interface_text(1.75f)}}, *bar, macro};
    EXPECT_EQ(owner.settings.copy().pending, queued);
    // Loading the file right after the changes shows that each was saved as it was queued, with no
    // separate call to save.
    EXPECT_EQ(AccountCopy::load(owner.file(42)), owner.settings.copy());
    EXPECT_TRUE(owner.said.str().empty());

    // What is refused is neither queued nor kept.
    struct Case {
        const char* what;
        qm_proto::Bytes value;
        const char* error;
    };
    // The error text ends with the name of the reason, so a value out of range and one that is too
    // long can be told apart by the message alone.
    for (const Case& c : {Case{"a scale out of range", bytes_of(R"({"hud_scale":3})"), "interface settings refused: Invalid"},
                          Case{"too long", qm_proto::Bytes(65537, ' '), "interface settings refused: Size"}}) {
        const auto refused = owner.settings.queue_interface(c.value);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error(), c.error);
    }
    EXPECT_FALSE(owner.settings.queue_section("bindings.touch", R"([{"control":"keyboard_w","action":21}])"));
    EXPECT_EQ(owner.settings.queue(Operation{Operation::ReadAccount{}}), ReplyReason::kInvalid);
    EXPECT_EQ(owner.settings.copy().pending, queued);
    // The file is read again because a refused value could be missing from memory and still have
    // reached the disk.
    EXPECT_EQ(AccountCopy::load(owner.file(42)).pending, queued);
}

// The world's link and a refresh run each hold a mark; a section's write
// goes out from one of them at a time.
TEST(AccountSettings, ASectionIsHeldByOneSenderUntilItsSendEndsOrItsMarkGoes) {
    Owner owner;
    owner.settings.set_account(42);
    const std::optional<Operation> first = owner.settings.queue_section("action_bar", "[]");
    ASSERT_TRUE(first);
    // A sender is a mark that identifies who is sending. A hold on a section lasts no longer than
    // the mark, which is why the run's mark is not const and can be reset below.
    const AccountSettings::Sender world = owner.settings.sender();
    AccountSettings::Sender run = owner.settings.sender();
    const Operation read{Operation::ReadSection{"action_bar"}};

    ASSERT_TRUE(owner.settings.begin_send(world, *first));
    EXPECT_FALSE(owner.settings.begin_send(run, *first));
    EXPECT_FALSE(owner.settings.begin_send(world, *first)) << "one write of a section in flight, even from one sender";
    EXPECT_TRUE(owner.settings.begin_send(run, read)) << "reads never wait";
    // Only the holder lets go.
    EXPECT_EQ(owner.settings.end_send(run, *first, true), std::nullopt);
    EXPECT_FALSE(owner.settings.begin_send(run, *first));
    // Passing false says the send ended without an answer. The section is free again and the write
    // stays queued, so the run can take it next.
    EXPECT_EQ(owner.settings.end_send(world, *first, false), std::nullopt);
    ASSERT_TRUE(owner.settings.begin_send(run, *first));
    // A sender that ends without a word lets go too.
    run.reset();
    ASSERT_TRUE(owner.settings.begin_send(world, *first));

    // Settled, the newest write queued meanwhile is the holder's to send;
    // the replaced one is sent by no one.
    ASSERT_TRUE(owner.settings.queue_section("action_bar", R"([{"slot":1,"macro_id":3}])"));
    const std::optional<Operation> newest = owner.settings.queue_section("action_bar", R"([{"slot":2,"macro_id":3}])");
    ASSERT_TRUE(newest);
    // Passing true says the write was settled. The section is not released but passes straight to
    // the newest write, still held by the same sender, so no other sender can slip in between the
    // two.
    EXPECT_EQ(owner.settings.end_send(world, *first, true), newest);
    EXPECT_FALSE(owner.settings.begin_send(owner.settings.sender(), *newest));
    // The hold taken over for the newest write ends like any other, and only then can the section
    // be taken again.
    EXPECT_EQ(owner.settings.end_send(world, *newest, false), std::nullopt);
    EXPECT_FALSE(owner.settings.begin_send(world, *first)) << "no longer queued";
    EXPECT_TRUE(owner.settings.begin_send(world, *newest));

    // A mark is of its owner's account: another account's holds nothing.
    owner.settings.set_account(7);
    // A read is refused as well, although reads do not wait for a section, so it is the mark that
    // is no longer accepted.
    EXPECT_FALSE(owner.settings.begin_send(world, read));
    AccountSettings other{AccountSettings::PathOf{}};
    other.set_account(42);
    // The account number is 42 again, the one the mark was made under, but the mark came from a
    // different AccountSettings. The number alone is not enough.
    EXPECT_FALSE(other.begin_send(world, read));
}

TEST(AccountSettings, TheLoginWorkLeavesTheCharactersOwnOperationsForTheWorld) {
    Owner owner;
    owner.settings.set_account(42);
    const Operation account_write{WM{false, std::nullopt, 0, record()}};
    const Operation character_write{WM{true, std::nullopt, 0, record()}};
    // A delete carries no character flag, so the bit in its id is the only thing that marks it as
    // the character's.
    const Operation character_delete{Operation::DeleteMacro{kChar | 4, 1}};
    const Operation bar{WS{"action_bar", 0, bytes_of("[]")}};
    // The operations are queued with the two kinds alternating, so the result shows both that the
    // character's are left out and that the others keep their order.
    for (const Operation& o : {character_write, account_write, character_delete, bar}) {
        ASSERT_EQ(owner.settings.queue(o), std::nullopt);
    }
    const auto work = owner.settings.login_work();
    ASSERT_TRUE(work);
    // The account travels with the work, because settle needs it later to tell whether the answer
    // still belongs to whoever is signed in.
    EXPECT_EQ(work->account, 42u);
    EXPECT_EQ(work->operations, (std::vector<Operation>{account_write, bar}));
}

TEST(AccountSettings, AnswersForAnAccountSignedOutSinceAreDropped) {
    Owner owner;
    owner.settings.set_account(42);
    const Operation sent{WS{"interface", 0, interface_text(1.25f)}};
    ASSERT_EQ(owner.settings.queue(sent), std::nullopt);
    owner.settings.set_account(7);
    // Without the account number this answer would store version 3 of the interface in the copy of
    // account 7.
    owner.settings.settle(42, sent, answer(std::nullopt, Copy{3, interface_text(1.25f)}));
    EXPECT_EQ(owner.settings.copy(), AccountCopy{});

    owner.settings.set_account(42);
    // The waiting write was read back from the file of account 42 and is compared by content, so
    // the answer finds it although the copy in memory is a new one.
    owner.settings.settle(42, sent, answer(std::nullopt, Copy{3, interface_text(1.25f)}));
    EXPECT_TRUE(owner.settings.copy().pending.empty());
    EXPECT_EQ(owner.settings.stored_version("interface"), 3);
    EXPECT_EQ(AccountCopy::load(owner.file(42)), owner.settings.copy());
}

TEST(AccountSettings, CharactersTakeTheirOwnMacrosAlong) {
    Owner owner;
    owner.settings.set_account(42);
    ASSERT_TRUE(owner.settings.edit([](AccountCopy& copy) {
        copy.macros[1] = {1, {1}};
        copy.macros[kChar | 3] = {1, {3}};  // left by an earlier run's character
        copy.characters["w/b"] = {{kChar | 8, {2, {8}}}};
        return true;
    }));
    // Macro kChar | 3 has no known character, so it is dropped and not given to w/a.
    owner.settings.switch_character(std::nullopt, "w/a");
    EXPECT_EQ(owner.settings.copy().macros, (MacroCopies{{1, {1, {1}}}}));
    ASSERT_TRUE(owner.settings.edit([](AccountCopy& copy) {
        copy.macros[kChar | 7] = {1, {7}};
        return true;
    }));
    owner.settings.switch_character("w/a", "w/b");
    EXPECT_EQ(owner.settings.copy().macros, (MacroCopies{{1, {1, {1}}}, {kChar | 8, {2, {8}}}}));
    // Kept for the next run.
    const AccountCopy file = AccountCopy::load(owner.file(42));
    // The macros of w/a were never stored by the test itself. They are in the file because the
    // switch to w/b filed them under the character being left.
    EXPECT_EQ(file.characters.at("w/a"), (MacroCopies{{kChar | 7, {1, {7}}}}));
    EXPECT_EQ(file.macros, owner.settings.copy().macros);
}

// A copy that cannot be written loses nothing of the run: every change holds
// in memory and waits to be sent, the answers fold in, and the failure is
// said once.
TEST(AccountSettings, AnAccountFileThatCannotBeWrittenLosesNothing) {
    struct Case {
        const char* what;
        // Prepares the obstacle at the path the account's file would have, before the owner signs
        // in.
        std::function<void(const std::filesystem::path& file)> block;
    };
    // The first case makes the final rename fail, while the second leaves no folder to write the
    // temporary file in.
    std::vector<Case> cases = {
        {"a folder in the file's place", [](const auto& file) { write_file(file / "inside", "x"); }},
        {"a file in the folder's place", [](const auto& file) { write_file(file.parent_path(), "x"); }},
    };
    // The superuser writes into a read-only folder all the same.
    if (::geteuid() != 0) {
        // Mode 0555 lets the folder be read but not written, so no file can be created in it. The
        // end of the loop sets 0755 again, before the owner and its folder go.
        cases.push_back({"a read-only folder", [](const auto& file) {
                             std::filesystem::create_directories(file.parent_path());
                             ::chmod(file.parent_path().c_str(), 0555);
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Owner owner;
        // The obstacle must stand before sign-in, so that not even the first save gets through.
        c.block(owner.file(42));
        owner.settings.set_account(42);
        // The call succeeds although nothing reaches the disk; a failed save is reported on the
        // stream and not to the caller.
        ASSERT_TRUE(owner.settings.queue_interface(interface_text(1.5f)));
        const Operation macro{WM{false, std::nullopt, 0, record()}};
        EXPECT_EQ(owner.settings.queue(macro), std::nullopt);
        ASSERT_TRUE(owner.settings.interface());
        EXPECT_FLOAT_EQ(owner.settings.interface()->text_scale, 1.5f);
        const auto work = owner.settings.login_work();
        ASSERT_TRUE(work);
        // Stops the test if the count is wrong, because the first operation is taken by index
        // below.
        ASSERT_EQ(work->operations.size(), 2u);

        owner.settings.settle(42, work->operations[0], answer(std::nullopt, Copy{2, interface_text(1.5f)}));
        // The macro was queued without an id. The reply names it 5, and that is where the copy is
        // stored.
        owner.settings.settle(42, macro, answer(5, Copy{1, record()}));
        EXPECT_TRUE(owner.settings.copy().pending.empty());
        EXPECT_EQ(owner.settings.stored_version("interface"), 2);
        EXPECT_TRUE(owner.settings.copy().macros.contains(5));

        const std::string said = owner.said.str();
        // Two queued changes and two answers have all tried the file by now, so a single line
        // shows that the failure is not repeated for each of them.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("quillmarn settings: the account's settings cannot be kept in " + owner.file(42).string()),
                  std::string::npos)
            << said;
        ::chmod(owner.file(42).parent_path().c_str(), 0755);
    }
}

TEST(AccountSettings, ChangesFromTwoThreadsAreAllKept) {
    Owner owner;
    owner.settings.set_account(42);
    constexpr int kEach = 40;
    std::thread settles([&] {
        for (int i = 0; i < kEach; ++i) {
            const auto id = static_cast<std::uint32_t>(1 + i);
            // This operation was never queued, so settling it removes nothing and only stores the
            // reply under its own id, 1 to 40 over the loop. The number of macros at the end thus
            // counts the answers that were kept.
            owner.settings.settle(42, Operation{WM{false, std::nullopt, 0, record()}}, answer(id, Copy{1, {}}));
        }
    });
    for (int i = 0; i < kEach; ++i) {
        // Each write replaces the one before it, so a single interface write is left at the end
        // however the two threads interleave.
        EXPECT_TRUE(owner.settings.queue_interface(interface_text(1.0f + static_cast<float>(i) / 100)));
    }
    settles.join();
    const AccountCopy result = AccountCopy::load(owner.file(42));
    // The file must match memory once both threads are done. A save that wrote an older state
    // after a newer one would show up here.
    EXPECT_EQ(result, owner.settings.copy());
    EXPECT_EQ(result.macros.size(), static_cast<std::size_t>(kEach));
    ASSERT_EQ(result.pending.size(), 1u);
    // The last round has i = 39, which gives 1.0 + 39 / 100 = 1.39. No answer ever stored an
    // interface section, so the version is still 0.
    EXPECT_EQ(result.pending[0], (Operation{WS{"interface", 0, interface_text(1.39f)}}));
    // After 80 changes from two threads only the account's file is left, so no save abandoned its
    // temporary.
    EXPECT_EQ(owner.folder.names(owner.folder.path() / "settings"), std::vector<std::string>{"42.json"});
}

}  // namespace
}  // namespace qm_client::settings
