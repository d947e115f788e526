/*
 * Answers reads, writes and deletes on one account's sections and macros. apply validates an
 * operation, then std::visit picks the run overload for its type, which builds the Reply. A change
 * to a stored entry goes through only when it names that entry's current version, so a client
 * working from an old copy cannot overwrite a newer one. No lock is taken here, so calls must not
 * overlap.
 */
#include "settings_store.hpp"

#include <variant>

namespace qm_local_service {
namespace {

namespace settings = qm_proto::settings;
using settings::Copy;
using settings::Reply;
using settings::ReplyReason;

// Bit 31 of a macro id marks the character's macros.
constexpr std::uint32_t kCharacterBit = std::uint32_t{1} << 31;

Reply refused(ReplyReason reason) {
    Reply r;
    r.reason = reason;
    return r;
}

}  // namespace

Reply SettingsStore::apply(const settings::Operation& operation) {
    // The service refuses exactly what the client's own check refuses, so a
    // refusal never surprises a client that checked first.
    if (const auto refusal = operation.validate({kMacroRecordBytes, kSectionValueBytes})) return refused(*refusal);
    return std::visit([this](const auto& op) { return run(op); }, operation.value);
}

Reply SettingsStore::run(const settings::operation::ReadSection& op) {
    const auto it = sections_.find(op.section);
    if (it == sections_.end()) return refused(ReplyReason::kMissing);
    Reply r;
    r.current = it->second;
    r.sections.emplace(it->first, it->second);
    return r;
}

Reply SettingsStore::run(const settings::operation::WriteSection& op) {
    const auto it = sections_.find(op.section);
    // An absent section counts as version 0, so a first write names 0 and is stored as 1. A write
    // naming 3 while 5 is stored gets kConflict with copy 5.
    const std::int64_t stored = it == sections_.end() ? 0 : it->second.version;
    if (op.version != stored) {
        Reply r = refused(ReplyReason::kConflict);
        if (it != sections_.end()) r.current = it->second;
        return r;
    }
    // The map takes its own copy before the reply moves from this one.
    Copy copy{stored + 1, op.value};
    sections_.insert_or_assign(op.section, copy);
    Reply r;
    r.current = std::move(copy);
    return r;
}

Reply SettingsStore::run(const settings::operation::ReadMacros& op) {
    Reply r;
    r.macros = macros(op.character);
    return r;
}

Reply SettingsStore::run(const settings::operation::ReadAccount&) {
    Reply r;
    r.sections = sections_;
    r.macros = account_macros_;
    return r;
}

Reply SettingsStore::run(const settings::operation::WriteMacro& op) {
    auto& list = macros(op.character);
    if (!op.id) {
        if (op.version != 0) return refused(ReplyReason::kInvalid);
        if (list.size() >= kMaxMacrosPerList) return refused(ReplyReason::kLimit);
        std::uint32_t& next = op.character ? next_character_macro_ : next_account_macro_;
        // The counter must stay below bit 31: an account id with that bit would send DeleteMacro
        // to the character's list. Counters never step back, so a deleted macro's id is not given
        // out again.
        if (next >= kCharacterBit) return refused(ReplyReason::kLimit);
        // With the counter at 3, a character macro gets 0x80000003 and an account macro gets 3.
        const std::uint32_t id = op.character ? (next | kCharacterBit) : next;
        ++next;
        Copy copy{1, op.record};
        list.emplace(id, copy);
        Reply r;
        r.id = id;
        r.current = std::move(copy);
        return r;
    }
    const auto it = list.find(*op.id);
    if (it == list.end()) return refused(ReplyReason::kMissing);
    if (it->second.version != op.version) {
        Reply r = refused(ReplyReason::kConflict);
        r.id = *op.id;
        r.current = it->second;
        return r;
    }
    // The versions matched above, so this is the stored version plus one.
    it->second = Copy{op.version + 1, op.record};
    Reply r;
    r.id = *op.id;
    r.current = it->second;
    return r;
}

Reply SettingsStore::run(const settings::operation::DeleteMacro& op) {
    // The id alone selects the list here, through bit 31.
    auto& list = macros((op.id & kCharacterBit) != 0);
    const auto it = list.find(op.id);
    if (it == list.end()) return refused(ReplyReason::kMissing);
    if (it->second.version != op.version) {
        Reply r = refused(ReplyReason::kConflict);
        r.id = op.id;
        r.current = it->second;
        return r;
    }
    list.erase(it);
    Reply r;
    r.id = op.id;
    return r;
}

}  // namespace qm_local_service
