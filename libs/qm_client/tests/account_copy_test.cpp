/*
 * Checks the rules by which an AccountCopy changes in memory, without any file. A local change
 * enters through wait_to_write, which refuses it with a reason or appends it to the pending queue;
 * the stored sections and macros stay as they were. When the service answers, settle takes the
 * operation off the queue and folds the reply into the stored copies, following the same rules the
 * apply tests check alone. Reading the interface settings looks at the queue first and at the
 * stored section second. The last test moves macros between the live set and the set kept for each
 * character.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_client/settings/account_copy.hpp"
#include "qm_core/macros.hpp"

namespace qm_client::settings {
namespace {

using WS = Operation::WriteSection;
using WM = Operation::WriteMacro;
using DM = Operation::DeleteMacro;

constexpr std::uint32_t kChar = kCharacterMacroBit;

qm_proto::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

qm_proto::Bytes record() {
    // The record is produced by the real encoder, because wait_to_write checks what it queues and
    // made-up bytes could be refused for a reason the test is not about.
    qm_core::macros::Macro macro;
    macro.name = "m";
    const auto encoded = macro.encode();
    // EXPECT is used because an ASSERT returns without a value and so cannot stand in a function
    // that returns one. If encoding fails, the test is marked failed and goes on with empty bytes.
    EXPECT_TRUE(encoded);
    return encoded.value_or(qm_proto::Bytes{});
}

qm_proto::Bytes interface_text(float text_scale) {
    Settings s;
    s.text_scale = text_scale;
    return bytes_of(s.to_json());
}

// A section write; built in one place, as braced temporaries of the
// operation variant make GCC 12 warn about uninitialized members.
Operation section_write(std::string section, std::int64_t version, qm_proto::Bytes value) {
    Operation op;
    op.value = WS{std::move(section), version, std::move(value)};
    return op;
}

// An unset reason means the service accepted the operation. A set one means it refused, though a
// refusal may still carry the current copy.
Reply reply_with(std::optional<ReplyReason> reason, std::optional<std::uint32_t> id, std::optional<Copy> current) {
    Reply r;
    r.reason = reason;
    r.id = id;
    r.current = std::move(current);
    return r;
}

TEST(AccountCopyQueue, SectionWritesReplaceEarlierOnesOfTheSameSection) {
    AccountCopy copy;
    const Operation bar1{WS{"action_bar", 0, bytes_of("[[1,5]]")}};
    const Operation iface1{WS{"interface", 3, interface_text(1.5f)}};
    const Operation macro{WM{false, std::nullopt, 0, record()}};
    const Operation iface2{WS{"interface", 4, interface_text(2.0f)}};
    EXPECT_EQ(copy.wait_to_write(bar1), std::nullopt);
    EXPECT_EQ(copy.wait_to_write(iface1), std::nullopt);
    EXPECT_EQ(copy.wait_to_write(macro), std::nullopt);
    EXPECT_EQ(copy.wait_to_write(macro), std::nullopt);
    EXPECT_EQ(copy.wait_to_write(iface2), std::nullopt);
    EXPECT_EQ(copy.wait_to_write(Operation{DM{5, 1}}), std::nullopt);
    // The second interface write does not take over the first one's place: the old entry is
    // removed and the new one goes to the end, behind both macros. Macro writes are not merged
    // even when equal, since each write without an id asks for a new macro.
    EXPECT_EQ(copy.pending, (std::vector<Operation>{bar1, macro, macro, iface2, Operation{DM{5, 1}}}));
    EXPECT_TRUE(copy.sections.empty() && copy.macros.empty() && copy.characters.empty());
}

TEST(AccountCopyQueue, RefusedOperationsAreDroppedWithTheirReason) {
    struct Case {
        const char* what;
        Operation operation;
        ReplyReason reason;
    };
    // The reserved name is judged before the kind of operation: a read of addon.x gives kReserved,
    // while a read of interface gives kInvalid. The last case shows that the character flag and
    // the bit in the id must agree, as kChar | 5 is refused for an account macro.
    const Case cases[] = {
        {"read of the whole account", {Operation::ReadAccount{}}, ReplyReason::kInvalid},
        {"read of a section", {Operation::ReadSection{"interface"}}, ReplyReason::kInvalid},
        {"read of macros", {Operation::ReadMacros{true}}, ReplyReason::kInvalid},
        {"add-on read", {Operation::ReadSection{"addon.x"}}, ReplyReason::kReserved},
        {"add-on write", {WS{"addon.x", 0, {}}}, ReplyReason::kReserved},
        {"bad interface", {WS{"interface", 0, bytes_of(R"({"text_scale":9})")}}, ReplyReason::kInvalid},
        {"section too long", {WS{"action_bar", 0, qm_proto::Bytes(65537, ' ')}}, ReplyReason::kSize},
        {"record too long", {WM{false, 5, 0, qm_proto::Bytes(1025, 1)}}, ReplyReason::kSize},
        {"character id for the account", {WM{false, kChar | 5, 1, record()}}, ReplyReason::kInvalid},
    };
    for (const Case& c : cases) {
        AccountCopy copy;
        // The write waiting here is for the interface section, the same one the bad interface case
        // writes to. The check therefore has to come before the replacement; in the other order a
        // refused write would already have removed this valid one.
        const Operation queued{WS{"interface", 0, bytes_of("{}")}};
        ASSERT_EQ(copy.wait_to_write(queued), std::nullopt);
        EXPECT_EQ(copy.wait_to_write(c.operation), c.reason) << c.what;
        EXPECT_EQ(copy.pending, std::vector<Operation>{queued}) << c.what;
    }
}

TEST(AccountCopyInterface, TheNewestQueuedWriteDecides) {
    AccountCopy copy;
    EXPECT_EQ(copy.interface(), std::nullopt);
    copy.sections["interface"] = {2, interface_text(1.25f)};
    ASSERT_TRUE(copy.interface());
    EXPECT_EQ(copy.interface()->text_scale, 1.25f);

    // Operations are pushed straight into the queue here, past the checks of wait_to_write. That
    // is how two writes of one section, and a value that cannot be read, can stand in it at once.
    copy.pending.push_back(section_write("interface", 2, interface_text(1.5f)));
    copy.pending.push_back(section_write("action_bar", 0, bytes_of("[]")));
    // The last entry is for the action bar, so the search has to pass over it to the newest write
    // of the interface: 1.5, not the stored 1.25.
    EXPECT_EQ(copy.interface()->text_scale, 1.5f);
    // Not settings: none, although the stored section reads.
    copy.pending.push_back(section_write("interface", 2, bytes_of("[1,2,3")));
    // An unreadable newest write does not fall back to the queued 1.5 or the stored 1.25. A caller
    // gets none.
    EXPECT_EQ(copy.interface(), std::nullopt);

    AccountCopy stored_only;
    stored_only.sections["interface"] = {2, bytes_of("not json")};
    EXPECT_EQ(stored_only.interface(), std::nullopt);
    // Values are not clamped here.
    stored_only.sections["interface"] = {2, bytes_of(R"({"text_scale":9,"single_pass":true})")};
    // The same scale of 9 is refused by wait_to_write, so a caller that shows these settings
    // cannot count on them being in range.
    EXPECT_EQ(stored_only.interface()->text_scale, 9.0f);
}

// What apply leaves, from a copy with two sections and three macros.
TEST(AccountCopyApply, FoldsEachKindOfAnswer) {
    // The versions differ from entry to entry, so a result that took its version from the wrong
    // place shows. Macro kChar | 5 belongs to the character and must outlive answers about the
    // account's macros.
    AccountCopy base;
    base.sections["interface"] = {7, bytes_of("{}")};
    base.sections["action_bar"] = {8, bytes_of("[]")};
    base.macros[1] = {1, {1}};
    base.macros[2] = {2, {2}};
    base.macros[kChar | 5] = {5, {5}};

    // Only names, ids and versions are compared here. Whether a value was replaced is checked
    // once, after the loop.
    struct Case {
        const char* what;
        Operation answered;
        Reply reply;
        std::map<std::string, std::int64_t> sections;  // name to version
        std::map<std::uint32_t, std::int64_t> macros;  // id to version
    };
    Reply read_macros_reply;
    // A list of macros replaces the whole kind that was asked for. Against the base, macro 1 goes
    // to version 4, macro 3 is new, and macro 2 is dropped because the list lacks it.
    read_macros_reply.macros = {{1, {4, {}}}, {3, {1, {}}}};
    Reply read_character_macros = read_macros_reply;
    read_character_macros.macros = {{kChar | 6, {1, {}}}};
    Reply account_reply;
    // Sections are merged one by one instead: interface moves from 7 to 9, the gamepad bindings
    // are added, and the action bar stays at 8 because 3 is older.
    account_reply.sections = {{"interface", {9, {}}}, {"bindings.gamepad", {1, {}}}, {"action_bar", {3, {}}}};
    account_reply.macros = {{2, {2, {}}}};
    Reply refused_account = account_reply;
    refused_account.reason = ReplyReason::kLimit;
    // The copy has version 99, far above the stored 7, so only the reason kRate can keep it out.
    Reply rate_with_copy = reply_with(ReplyReason::kRate, std::nullopt, Copy{99, {}});
    Reply unavailable_macros = read_macros_reply;
    unavailable_macros.reason = ReplyReason::kUnavailable;

    // What a case expects when an answer must change nothing; the same as the versions in base.
    const std::map<std::string, std::int64_t> kSections{{"action_bar", 8}, {"interface", 7}};
    const std::map<std::uint32_t, std::int64_t> kMacros{{1, 1}, {2, 2}, {kChar | 5, 5}};
    const Operation write_interface{WS{"interface", 7, bytes_of("{}")}};
    // A copy in an answer counts even when the write was refused for a conflict, or a read
    // answered kMissing, as long as it is not older than the stored one. Macro answers are filed
    // under the id in the reply, not the one in the operation: a new macro has no id until the
    // reply gives it 9, and an answer without an id changes nothing even though the operation
    // names macro 2. A delete removes the macro only when it was accepted; a refused one with a
    // copy stores that copy, here version 4.
    const Case cases[] = {
        {"conflict with a copy of the same version", write_interface,
         reply_with(ReplyReason::kConflict, std::nullopt, Copy{7, {1}}), kSections, kMacros},
        {"conflict with an older copy", write_interface, reply_with(ReplyReason::kConflict, std::nullopt, Copy{6, {}}),
         kSections, kMacros},
        {"conflict with a newer copy", write_interface, reply_with(ReplyReason::kConflict, std::nullopt, Copy{8, {}}),
         {{"action_bar", 8}, {"interface", 8}}, kMacros},
        {"successful write", write_interface, reply_with(std::nullopt, std::nullopt, Copy{8, {}}),
         {{"action_bar", 8}, {"interface", 8}}, kMacros},
        {"write without a copy", write_interface, reply_with(std::nullopt, std::nullopt, std::nullopt), kSections, kMacros},
        {"read of a new section", {Operation::ReadSection{"bindings.touch"}}, reply_with(ReplyReason::kMissing, std::nullopt, Copy{1, {}}),
         {{"action_bar", 8}, {"bindings.touch", 1}, {"interface", 7}}, kMacros},
        {"rate limited", write_interface, rate_with_copy, kSections, kMacros},
        {"account macros", {Operation::ReadMacros{false}}, read_macros_reply, kSections, {{1, 4}, {3, 1}, {kChar | 5, 5}}},
        {"character macros", {Operation::ReadMacros{true}}, read_character_macros, kSections, {{1, 1}, {2, 2}, {kChar | 6, 1}}},
        {"unavailable macros", {Operation::ReadMacros{false}}, unavailable_macros, kSections, kMacros},
        {"refused macros", {Operation::ReadMacros{false}}, reply_with(ReplyReason::kInvalid, std::nullopt, std::nullopt),
         kSections, kMacros},
        {"whole account", {Operation::ReadAccount{}}, account_reply,
         {{"action_bar", 8}, {"bindings.gamepad", 1}, {"interface", 9}}, {{2, 2}, {kChar | 5, 5}}},
        {"refused account", {Operation::ReadAccount{}}, refused_account, kSections, kMacros},
        {"new macro", {WM{false, std::nullopt, 0, {1}}}, reply_with(std::nullopt, 9, Copy{0, {1}}), kSections,
         {{1, 1}, {2, 2}, {9, 0}, {kChar | 5, 5}}},
        {"macro conflict", {WM{false, 2, 1, {1}}}, reply_with(ReplyReason::kConflict, 2, Copy{3, {}}), kSections,
         {{1, 1}, {2, 3}, {kChar | 5, 5}}},
        {"macro answer without id", {WM{false, 2, 1, {1}}}, reply_with(std::nullopt, std::nullopt, Copy{3, {}}), kSections,
         kMacros},
        {"deleted", {DM{2, 2}}, reply_with(std::nullopt, 2, std::nullopt), kSections, {{1, 1}, {kChar | 5, 5}}},
        {"delete of a character macro", {DM{kChar | 5, 5}}, reply_with(std::nullopt, kChar | 5, std::nullopt), kSections,
         {{1, 1}, {2, 2}}},
        {"delete answer without id", {DM{2, 2}}, reply_with(std::nullopt, std::nullopt, std::nullopt), kSections, kMacros},
        {"refused delete", {DM{2, 2}}, reply_with(ReplyReason::kMissing, 2, std::nullopt), kSections, kMacros},
        {"refused delete with the stored copy", {DM{2, 1}}, reply_with(ReplyReason::kConflict, 2, Copy{4, {}}), kSections,
         {{1, 1}, {2, 4}, {kChar | 5, 5}}},
    };
    for (const Case& c : cases) {
        AccountCopy copy = base;
        copy.apply(c.answered, c.reply);
        std::map<std::string, std::int64_t> sections;
        for (const auto& [name, stored] : copy.sections) sections[name] = stored.version;
        std::map<std::uint32_t, std::int64_t> macros;
        for (const auto& [id, stored] : copy.macros) macros[id] = stored.version;
        EXPECT_EQ(sections, c.sections) << c.what;
        EXPECT_EQ(macros, c.macros) << c.what;
        // Folding an answer in leaves the queue alone. Taking the operation off it is the work of
        // settle.
        EXPECT_EQ(copy.pending, base.pending) << c.what;
    }
    // An equal version replaces the stored value; a greater stored one stays.
    AccountCopy copy = base;
    // The version is 7 before and after, so the value is the only thing that can show the
    // replacement: "{}" becomes the single byte 1.
    copy.apply(write_interface, reply_with(ReplyReason::kConflict, std::nullopt, Copy{7, {1}}));
    EXPECT_EQ(copy.sections["interface"].value, qm_proto::Bytes{1});
}

TEST(AccountCopySettle, RemovesTheFirstAnsweredOperationWhateverTheAnswerSays) {
    const Operation sent{WS{"interface", 3, interface_text(1.5f)}};
    const Operation macro{WM{false, std::nullopt, 0, record()}};
    AccountCopy copy;
    copy.sections["interface"] = {3, interface_text(1.0f)};
    ASSERT_EQ(copy.wait_to_write(macro), std::nullopt);
    // The interface write waits between two equal macro writes, so settling it must find it by
    // comparison and not just take the front of the queue.
    ASSERT_EQ(copy.wait_to_write(sent), std::nullopt);
    ASSERT_EQ(copy.wait_to_write(macro), std::nullopt);

    copy.settle(sent, reply_with(std::nullopt, std::nullopt, Copy{4, interface_text(1.5f)}));
    EXPECT_EQ(copy.pending, (std::vector<Operation>{macro, macro}));
    EXPECT_EQ(copy.sections["interface"], (Copy{4, interface_text(1.5f)}));

    // Only the first equal operation goes, whatever the answer says.
    copy.settle(macro, reply_with(ReplyReason::kLimit, std::nullopt, std::nullopt));
    EXPECT_EQ(copy.pending, std::vector<Operation>{macro});
}

TEST(AccountCopySettle, LaterWritesOfTheSectionTakeTheServiceVersion) {
    const Operation sent{WS{"interface", 3, interface_text(1.5f)}};
    const Operation newer{WS{"interface", 3, interface_text(2.0f)}};
    const Operation bar{WS{"action_bar", 3, bytes_of("[]")}};
    AccountCopy queued;
    // The newer write replaced the sent one in the queue while it travelled.
    ASSERT_EQ(queued.wait_to_write(sent), std::nullopt);
    ASSERT_EQ(queued.wait_to_write(bar), std::nullopt);
    ASSERT_EQ(queued.wait_to_write(newer), std::nullopt);

    AccountCopy mine = queued;
    // The queue no longer holds the sent write, so nothing is removed. The accepted answer still
    // moves the waiting interface write from version 3 to 9, since it would otherwise name a
    // version the service has left behind. The action bar write also says 3 but belongs to another
    // section and keeps it.
    mine.settle(sent, reply_with(std::nullopt, std::nullopt, Copy{9, interface_text(1.5f)}));
    EXPECT_EQ(mine.pending, (std::vector<Operation>{bar, {WS{"interface", 9, interface_text(2.0f)}}}));
    EXPECT_EQ(mine.sections["interface"].version, 9);

    // A refused answer moves no version.
    AccountCopy other = queued;
    // The stored section takes version 12 from the conflict, but the waiting write keeps 3, so the
    // two differ from here on.
    other.settle(sent, reply_with(ReplyReason::kConflict, std::nullopt, Copy{12, {}}));
    EXPECT_EQ(other.pending, (std::vector<Operation>{bar, newer}));
    EXPECT_EQ(other.sections["interface"].version, 12);
}

TEST(AccountCopyWorld, CharactersKeepTheirOwnMacros) {
    AccountCopy copy;
    copy.macros[1] = {1, {1}};
    // Shares its low bits with the account macro 1. Only the character bit tells them apart, and
    // only this one may be dropped.
    copy.macros[kChar | 1] = {1, {2}};
    copy.macros[kChar | 2] = {1, {3}};
    AccountCopy in_world = copy;
    in_world.drop_character_macros();
    EXPECT_EQ(in_world.macros, (MacroCopies{{1, {1, {1}}}}));

    // The first character: nothing to keep, nothing stored for it yet.
    in_world.macros[kChar | 7] = {1, {7}};
    // With no previous character there is no name to keep the live character macros under, so
    // kChar | 7 is discarded and not filed under w/a.
    in_world.switch_character(std::nullopt, "w/a");
    EXPECT_EQ(in_world.macros, (MacroCopies{{1, {1, {1}}}}));
    in_world.macros[kChar | 7] = {2, {7}};
    in_world.store_character_macros("w/a");
    EXPECT_EQ(in_world.characters["w/a"], (MacroCopies{{kChar | 7, {2, {7}}}}));

    in_world.switch_character("w/a", "w/b");
    EXPECT_EQ(in_world.macros, (MacroCopies{{1, {1, {1}}}}));
    in_world.macros[kChar | 8] = {1, {8}};
    // A switch first stores the live character macros under the character being left, then drops
    // them, then brings in those of the new one. So kChar | 8 ends up under w/b and kChar | 7
    // returns at version 2, while account macro 1 stays throughout.
    in_world.switch_character("w/b", "w/a");
    EXPECT_EQ(in_world.macros, (MacroCopies{{1, {1, {1}}}, {kChar | 7, {2, {7}}}}));
    EXPECT_EQ(in_world.characters["w/b"], (MacroCopies{{kChar | 8, {1, {8}}}}));
}

}  // namespace
}  // namespace qm_client::settings
