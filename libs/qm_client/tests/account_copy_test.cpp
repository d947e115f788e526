#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "qm_client/settings/account_copy.hpp"
#include "qm_core/macros.hpp"
#include "temp_folder.hpp"

namespace qm_client::settings {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;
using WS = Operation::WriteSection;
using WM = Operation::WriteMacro;
using DM = Operation::DeleteMacro;

constexpr std::uint32_t kChar = kCharacterMacroBit;

qm_proto::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

qm_proto::Bytes record() {
    qm_core::macros::Macro macro;
    macro.name = "m";
    const auto encoded = macro.encode();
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
    EXPECT_EQ(copy.pending, (std::vector<Operation>{bar1, macro, macro, iface2, Operation{DM{5, 1}}}));
    EXPECT_TRUE(copy.sections.empty() && copy.macros.empty() && copy.characters.empty());
}

TEST(AccountCopyQueue, RefusedOperationsAreDroppedWithTheirReason) {
    struct Case {
        const char* what;
        Operation operation;
        ReplyReason reason;
    };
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

    copy.pending.push_back(section_write("interface", 2, interface_text(1.5f)));
    copy.pending.push_back(section_write("action_bar", 0, bytes_of("[]")));
    EXPECT_EQ(copy.interface()->text_scale, 1.5f);
    // Not settings: none, although the stored section reads.
    copy.pending.push_back(section_write("interface", 2, bytes_of("[1,2,3")));
    EXPECT_EQ(copy.interface(), std::nullopt);

    AccountCopy stored_only;
    stored_only.sections["interface"] = {2, bytes_of("not json")};
    EXPECT_EQ(stored_only.interface(), std::nullopt);
    // Values are not clamped here.
    stored_only.sections["interface"] = {2, bytes_of(R"({"text_scale":9,"single_pass":true})")};
    EXPECT_EQ(stored_only.interface()->text_scale, 9.0f);
}

TEST(AccountCopyInterface, QueueingStartsFromTheFileAndSavesIt) {
    TempFolder folder;
    const auto path = folder.path() / "settings" / "42.json";
    AccountCopy on_file;
    on_file.sections["interface"] = {9, interface_text(1.0f)};
    on_file.macros[3] = {1, record()};
    on_file.pending.push_back(section_write("interface", 8, interface_text(0.8f)));
    ASSERT_TRUE(on_file.save(path));

    AccountCopy mine;  // what this copy held is not used
    mine.macros[77] = {1, record()};
    ASSERT_TRUE(mine.queue_interface(path, interface_text(1.75f)));
    AccountCopy expected = on_file;
    expected.pending = {{WS{"interface", 9, interface_text(1.75f)}}};
    EXPECT_EQ(mine, expected);
    EXPECT_EQ(AccountCopy::load(path), expected);
    EXPECT_EQ(mine.interface()->text_scale, 1.75f);

    // Without a stored section the base version is 0.
    TempFolder other;
    AccountCopy fresh;
    ASSERT_TRUE(fresh.queue_interface(other.path() / "1.json", bytes_of("{}")));
    EXPECT_EQ(fresh.pending, (std::vector<Operation>{{WS{"interface", 0, bytes_of("{}")}}}));
}

// Queueing in the file starts from the file and leaves the caller's copy
// alone; a refused operation leaves the file as it was.
TEST(AccountCopyQueueInFile, QueuesInTheFileAsItStands) {
    TempFolder folder;
    const auto path = folder.path() / "settings" / "42.json";
    AccountCopy on_file;
    on_file.sections["interface"] = {9, interface_text(1.0f)};
    on_file.pending.push_back(section_write("interface", 9, interface_text(0.8f)));
    ASSERT_TRUE(on_file.save(path));

    const Operation bar = section_write("action_bar", 0, bytes_of("[]"));
    ASSERT_TRUE(AccountCopy::queue_in_file(path, bar));
    AccountCopy expected = on_file;
    expected.pending.push_back(bar);
    EXPECT_EQ(AccountCopy::load(path), expected);

    const auto refused = AccountCopy::queue_in_file(path, Operation{Operation::ReadSection{"interface"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused: Invalid");
    EXPECT_EQ(AccountCopy::load(path), expected);
}

TEST(AccountCopyInterface, RefusalsAndFailedSavesChangeNothing) {
    TempFolder folder;
    const auto path = folder.path() / "42.json";
    AccountCopy on_file;
    on_file.sections["interface"] = {1, interface_text(1.0f)};
    ASSERT_TRUE(on_file.save(path));
    const auto before = read_file(path);

    AccountCopy mine;
    mine.macros[5] = {1, {}};
    const AccountCopy kept = mine;
    const auto refused = mine.queue_interface(path, bytes_of(R"({"hud_scale":3})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "interface settings refused: Invalid");
    EXPECT_EQ(mine, kept);
    EXPECT_EQ(read_file(path), before);

    const auto too_long = mine.queue_interface(path, qm_proto::Bytes(65537, ' '));
    EXPECT_EQ(too_long.error(), "interface settings refused: Size");

    const auto blocked = folder.path() / "7.json";
    write_file(blocked / "inside", "x");
    const auto unsaved = mine.queue_interface(blocked, bytes_of("{}"));
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error(), "Is a directory");
    EXPECT_EQ(mine, kept);
}

// What apply leaves, from a copy with two sections and three macros.
TEST(AccountCopyApply, FoldsEachKindOfAnswer) {
    AccountCopy base;
    base.sections["interface"] = {7, bytes_of("{}")};
    base.sections["action_bar"] = {8, bytes_of("[]")};
    base.macros[1] = {1, {1}};
    base.macros[2] = {2, {2}};
    base.macros[kChar | 5] = {5, {5}};

    struct Case {
        const char* what;
        Operation answered;
        Reply reply;
        std::map<std::string, std::int64_t> sections;  // name to version
        std::map<std::uint32_t, std::int64_t> macros;  // id to version
    };
    Reply read_macros_reply;
    read_macros_reply.macros = {{1, {4, {}}}, {3, {1, {}}}};
    Reply read_character_macros = read_macros_reply;
    read_character_macros.macros = {{kChar | 6, {1, {}}}};
    Reply account_reply;
    account_reply.sections = {{"interface", {9, {}}}, {"bindings.gamepad", {1, {}}}, {"action_bar", {3, {}}}};
    account_reply.macros = {{2, {2, {}}}};
    Reply refused_account = account_reply;
    refused_account.reason = ReplyReason::kLimit;
    Reply rate_with_copy = reply_with(ReplyReason::kRate, std::nullopt, Copy{99, {}});
    Reply unavailable_macros = read_macros_reply;
    unavailable_macros.reason = ReplyReason::kUnavailable;

    const std::map<std::string, std::int64_t> kSections{{"action_bar", 8}, {"interface", 7}};
    const std::map<std::uint32_t, std::int64_t> kMacros{{1, 1}, {2, 2}, {kChar | 5, 5}};
    const Operation write_interface{WS{"interface", 7, bytes_of("{}")}};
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
        EXPECT_EQ(copy.pending, base.pending) << c.what;
    }
    // An equal version replaces the stored value; a greater stored one stays.
    AccountCopy copy = base;
    copy.apply(write_interface, reply_with(ReplyReason::kConflict, std::nullopt, Copy{7, {1}}));
    EXPECT_EQ(copy.sections["interface"].value, qm_proto::Bytes{1});
}

TEST(AccountCopySettle, StartsFromTheFileAndRemovesTheAnsweredOperation) {
    TempFolder folder;
    const auto path = folder.path() / "42.json";
    const Operation sent{WS{"interface", 3, interface_text(1.5f)}};
    const Operation macro{WM{false, std::nullopt, 0, record()}};
    AccountCopy on_file;
    on_file.sections["interface"] = {3, interface_text(1.0f)};
    ASSERT_EQ(on_file.wait_to_write(macro), std::nullopt);
    ASSERT_EQ(on_file.wait_to_write(sent), std::nullopt);
    ASSERT_EQ(on_file.wait_to_write(macro), std::nullopt);
    ASSERT_TRUE(on_file.save(path));

    AccountCopy mine;
    ASSERT_TRUE(mine.settle(path, sent, reply_with(std::nullopt, std::nullopt, Copy{4, interface_text(1.5f)})));
    EXPECT_EQ(mine.pending, (std::vector<Operation>{macro, macro}));
    EXPECT_EQ(mine.sections["interface"], (Copy{4, interface_text(1.5f)}));
    EXPECT_EQ(AccountCopy::load(path), mine);

    // Only the first equal operation goes, whatever the answer says.
    ASSERT_TRUE(mine.settle(path, macro, reply_with(ReplyReason::kLimit, std::nullopt, std::nullopt)));
    EXPECT_EQ(mine.pending, std::vector<Operation>{macro});
    EXPECT_EQ(AccountCopy::load(path).pending, std::vector<Operation>{macro});
}

TEST(AccountCopySettle, LaterWritesOfTheSectionTakeTheServiceVersion) {
    TempFolder folder;
    const auto path = folder.path() / "42.json";
    const Operation sent{WS{"interface", 3, interface_text(1.5f)}};
    const Operation newer{WS{"interface", 3, interface_text(2.0f)}};
    const Operation bar{WS{"action_bar", 3, bytes_of("[]")}};
    AccountCopy on_file;
    // The newer write replaced the sent one in the queue while it travelled.
    ASSERT_EQ(on_file.wait_to_write(sent), std::nullopt);
    ASSERT_EQ(on_file.wait_to_write(bar), std::nullopt);
    ASSERT_EQ(on_file.wait_to_write(newer), std::nullopt);
    ASSERT_TRUE(on_file.save(path));

    AccountCopy mine;
    ASSERT_TRUE(mine.settle(path, sent, reply_with(std::nullopt, std::nullopt, Copy{9, interface_text(1.5f)})));
    EXPECT_EQ(mine.pending, (std::vector<Operation>{bar, {WS{"interface", 9, interface_text(2.0f)}}}));
    EXPECT_EQ(mine.sections["interface"].version, 9);

    // A refused answer moves no version.
    AccountCopy other = on_file;
    ASSERT_TRUE(other.save(path));
    ASSERT_TRUE(other.settle(path, sent, reply_with(ReplyReason::kConflict, std::nullopt, Copy{12, {}})));
    EXPECT_EQ(other.pending, (std::vector<Operation>{bar, newer}));
    EXPECT_EQ(other.sections["interface"].version, 12);
}

TEST(AccountCopySettle, AFailedSaveKeepsTheFoldedCopyInMemory) {
    TempFolder folder;
    const auto blocked = folder.path() / "7.json";
    write_file(blocked / "inside", "x");
    AccountCopy mine;
    mine.macros[1] = {1, {}};  // replaced by the (empty) load
    const auto result = mine.settle(blocked, {DM{3, 1}}, reply_with(std::nullopt, 3, Copy{2, {7}}));
    ASSERT_FALSE(result);
    AccountCopy expected;
    expected.macros[3] = {2, {7}};
    EXPECT_EQ(mine, expected);
}

TEST(AccountCopySettle, ConcurrentChangesOfTheFileAreNotLost) {
    TempFolder folder;
    const auto path = folder.path() / "42.json";
    constexpr int kThreads = 6;
    constexpr int kEach = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const auto id = static_cast<std::uint32_t>(1 + t * kEach + i);
                AccountCopy copy;
                if (t == 0) {
                    // The front end's interface writes interleave with the settles.
                    EXPECT_TRUE(copy.queue_interface(path, interface_text(1.0f + static_cast<float>(i) / 100)));
                } else {
                    EXPECT_TRUE(copy.settle(path, {WM{false, std::nullopt, 0, record()}},
                                            reply_with(std::nullopt, id, Copy{1, {}})));
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const AccountCopy result = AccountCopy::load(path);
    EXPECT_EQ(result.macros.size(), static_cast<std::size_t>((kThreads - 1) * kEach));
    ASSERT_EQ(result.pending.size(), 1u);
    EXPECT_EQ(result.pending[0], (Operation{WS{"interface", 0, interface_text(1.14f)}}));
    EXPECT_EQ(folder.names(folder.path()), std::vector<std::string>{"42.json"});
}

TEST(AccountCopyWorld, CharactersKeepTheirOwnMacros) {
    AccountCopy copy;
    copy.macros[1] = {1, {1}};
    copy.macros[kChar | 1] = {1, {2}};
    copy.macros[kChar | 2] = {1, {3}};
    AccountCopy in_world = copy;
    in_world.drop_character_macros();
    EXPECT_EQ(in_world.macros, (MacroCopies{{1, {1, {1}}}}));

    // The first character: nothing to keep, nothing stored for it yet.
    in_world.macros[kChar | 7] = {1, {7}};
    in_world.switch_character(std::nullopt, "w/a");
    EXPECT_EQ(in_world.macros, (MacroCopies{{1, {1, {1}}}}));
    in_world.macros[kChar | 7] = {2, {7}};
    in_world.store_character_macros("w/a");
    EXPECT_EQ(in_world.characters["w/a"], (MacroCopies{{kChar | 7, {2, {7}}}}));

    in_world.switch_character("w/a", "w/b");
    EXPECT_EQ(in_world.macros, (MacroCopies{{1, {1, {1}}}}));
    in_world.macros[kChar | 8] = {1, {8}};
    in_world.switch_character("w/b", "w/a");
    EXPECT_EQ(in_world.macros, (MacroCopies{{1, {1, {1}}}, {kChar | 7, {2, {7}}}}));
    EXPECT_EQ(in_world.characters["w/b"], (MacroCopies{{kChar | 8, {1, {8}}}}));
}

// The world's copy takes the interface section as the account file holds
// it after the settings screen, and nothing else of the file.
TEST(AccountCopyWorld, TakesOnlyTheInterfaceOfTheFile) {
    const Operation bindings = section_write("bindings.keyboard_mouse", 2, bytes_of("[]"));
    const Operation bar = section_write("action_bar", 3, bytes_of("[]"));
    const Operation camera = section_write("interface", 4, interface_text(1.25f));
    const Operation theme = section_write("interface", 4, interface_text(1.75f));
    AccountCopy world;
    world.sections["interface"] = {4, interface_text(1.0f)};
    world.sections["action_bar"] = {3, bytes_of("[]")};
    world.macros[kChar | 2] = {1, {2}};
    world.pending = {bindings, camera, bar};

    struct Case {
        const char* label;
        std::map<std::string, Copy> stored;  // the file's
        std::vector<Operation> queued;       // the file's
        std::vector<Operation> pending;      // the world's after
        Copy interface;                      // the world's stored copy after
    };
    const std::vector<Case> cases = {
        // The settings screen queued a write over the world's camera change.
        {"a newer write queued", {{"interface", {4, interface_text(1.0f)}}}, {bar, theme},
         {bindings, bar, theme}, {4, interface_text(1.0f)}},
        // The service already took the screen's write.
        {"a newer copy stored", {{"interface", {5, interface_text(1.75f)}}}, {},
         {bindings, bar}, {5, interface_text(1.75f)}},
        // A file as old as the world's start, or older.
        {"nothing newer", {{"interface", {3, interface_text(2.0f)}}}, {}, {bindings, camera, bar},
         {4, interface_text(1.0f)}},
        {"no file", {}, {}, {bindings, camera, bar}, {4, interface_text(1.0f)}},
        // The same write: it keeps its place in the queue.
        {"the world's own write", {}, {camera}, {bindings, camera, bar}, {4, interface_text(1.0f)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AccountCopy file;
        file.sections = c.stored;
        file.sections["action_bar"] = {9, bytes_of("[{\"slot\":1,\"macro_id\":3}]")};
        file.pending = c.queued;
        AccountCopy taken = world;
        taken.take_interface_of(file);
        EXPECT_EQ(taken.pending, c.pending);
        EXPECT_EQ(taken.sections["interface"], c.interface);
        EXPECT_EQ(taken.sections["action_bar"], world.sections["action_bar"]) << "another section followed the file";
        EXPECT_EQ(taken.macros, world.macros);
    }
}

TEST(AccountCopyWorld, AnswersFoldOnSuccessOrConflictOnly) {
    const Operation write{WM{false, 4, 1, record()}};
    AccountCopy base;
    base.macros[4] = {1, {}};
    ASSERT_EQ(base.wait_to_write(write), std::nullopt);
    ASSERT_EQ(base.wait_to_write(Operation{DM{6, 1}}), std::nullopt);
    ASSERT_EQ(base.wait_to_write(write), std::nullopt);
    EXPECT_EQ(base.stored_version("interface"), 0);

    AccountCopy ok = base;
    ok.take_world_answer(write, reply_with(std::nullopt, 4, Copy{2, {1}}));
    EXPECT_EQ(ok.macros[4].version, 2);
    EXPECT_EQ(ok.pending, (std::vector<Operation>{{DM{6, 1}}}));

    AccountCopy conflict = base;
    conflict.take_world_answer(write, reply_with(ReplyReason::kConflict, 4, Copy{5, {}}));
    EXPECT_EQ(conflict.macros[4].version, 5);
    EXPECT_EQ(conflict.pending, (std::vector<Operation>{{DM{6, 1}}}));

    for (const ReplyReason reason : {ReplyReason::kInvalid, ReplyReason::kLimit, ReplyReason::kRate}) {
        AccountCopy refused = base;
        refused.take_world_answer(write, reply_with(reason, 4, Copy{5, {}}));
        EXPECT_EQ(refused, base);
    }

    AccountCopy sections;
    sections.sections["action_bar"] = {6, {}};
    EXPECT_EQ(sections.stored_version("action_bar"), 6);
}

}  // namespace
}  // namespace qm_client::settings
