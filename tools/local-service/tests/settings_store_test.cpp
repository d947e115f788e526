/*
 * Each test sends operations to a fresh store through apply() and checks the reply: a reason when
 * the operation is refused, otherwise the record's version, its id or the rows read. The calls
 * within a test build on each other, since a write to an existing record must name the version
 * that the calls before it left behind. A first write names version 0 and yields version 1.
 */
#include "../src/settings_store.hpp"

#include <gtest/gtest.h>

#include "qm_core/macros.hpp"
#include "qm_json/json.hpp"
#include "qm_proto/settings/interface.hpp"

namespace qm_local_service {
namespace {

namespace settings = qm_proto::settings;
using settings::Operation;
using settings::ReplyReason;

// An interface section and a macro record the client's own check accepts.
qm_proto::Bytes empty_value() {
    const std::string text = qm_json::to_json(qm_proto::settings::Interface{});
    return {text.begin(), text.end()};
}
// A failed encode marks the test as failed but still returns, with empty bytes: ASSERT_TRUE would
// not compile in a function that returns a value.
qm_proto::Bytes macro_record(std::string name) {
    qm_core::macros::Macro m;
    m.name = std::move(name);
    auto record = m.encode();
    EXPECT_TRUE(record);
    return record ? *record : qm_proto::Bytes{};
}

TEST(SettingsStore, WritesVersionAfterVersionAndRefusesAStaleOne) {
    SettingsStore store;
    EXPECT_EQ(store.apply({Operation::ReadSection{"interface"}}).reason, ReplyReason::kMissing);
    const auto first = store.apply({Operation::WriteSection{"interface", 0, empty_value()}});
    ASSERT_FALSE(first.reason);
    ASSERT_TRUE(first.current);
    EXPECT_EQ(first.current->version, 1);
    const auto second = store.apply({Operation::WriteSection{"interface", 1, empty_value()}});
    EXPECT_EQ(second.current->version, 2);

    // The store is at version 2 by now, so a write based on 1 is refused. The reply still carries
    // the current version, and the read below shows that the refused write left it at 2.
    const auto stale = store.apply({Operation::WriteSection{"interface", 1, empty_value()}});
    EXPECT_EQ(stale.reason, ReplyReason::kConflict);
    ASSERT_TRUE(stale.current);
    EXPECT_EQ(stale.current->version, 2);
    const auto all = store.apply({Operation::ReadAccount{}});
    ASSERT_EQ(all.sections.size(), 1u);
    EXPECT_EQ(all.sections.at("interface").version, 2);
}

TEST(SettingsStore, RefusesWhatTheClientsCheckRefuses) {
    SettingsStore store;
    EXPECT_EQ(store.apply({Operation::WriteSection{"addon.radar", 0, {}}}).reason, ReplyReason::kReserved);
    EXPECT_EQ(store.apply({Operation::WriteSection{"no_such_section", 0, {}}}).reason, ReplyReason::kInvalid);
    // One byte over the limit, so the reason must be the size, whatever the zero bytes would mean
    // as a record.
    EXPECT_EQ(store.apply({Operation::WriteMacro{false, std::nullopt, 0, qm_proto::Bytes(kMacroRecordBytes + 1)}}).reason,
              ReplyReason::kSize);
}

TEST(SettingsStore, MacrosGetIdsOfTheirListAndVersionsGuardChanges) {
    SettingsStore store;
    const qm_proto::Bytes record = macro_record("one");
    const auto account = store.apply({Operation::WriteMacro{false, std::nullopt, 0, record}});
    const auto character = store.apply({Operation::WriteMacro{true, std::nullopt, 0, record}});
    ASSERT_TRUE(account.id && character.id);
    // The top bit of an id tells its list: clear for the account's macros, set for the
    // character's.
    EXPECT_EQ(*account.id & 0x8000'0000u, 0u);
    EXPECT_EQ(*character.id & 0x8000'0000u, 0x8000'0000u);
    EXPECT_EQ(store.apply({Operation::ReadMacros{true}}).macros.size(), 1u);

    // The macro is at version 1, so 5 conflicts while 1 is accepted and makes it 2; the delete
    // must then name 2.
    EXPECT_EQ(store.apply({Operation::WriteMacro{false, *account.id, 5, record}}).reason, ReplyReason::kConflict);
    const auto changed = store.apply({Operation::WriteMacro{false, *account.id, 1, macro_record("two")}});
    EXPECT_EQ(changed.current->version, 2);
    EXPECT_EQ(store.apply({Operation::DeleteMacro{*account.id, 1}}).reason, ReplyReason::kConflict);
    EXPECT_FALSE(store.apply({Operation::DeleteMacro{*account.id, 2}}).reason);
    EXPECT_EQ(store.apply({Operation::DeleteMacro{*account.id, 2}}).reason, ReplyReason::kMissing);
    EXPECT_TRUE(store.apply({Operation::ReadMacros{false}}).macros.empty());
}

}  // namespace
}  // namespace qm_local_service
