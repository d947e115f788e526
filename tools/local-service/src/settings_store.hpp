// One account's settings as the service keeps them: sections and macros, each
// a stored copy with its version, and the one operation at a time that reads
// or changes them. The same store answers the login service's "settings"
// exchange and the world's settings frames.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "qm_proto/settings.hpp"

namespace qm_local_service {

// What the service lets an account hold; the first two are the limits the
// client validates against.
inline constexpr std::uint64_t kSectionValueBytes = 65'536;
inline constexpr std::uint64_t kMacroRecordBytes = 1'024;
inline constexpr std::size_t kMaxMacrosPerList = 120;

class SettingsStore {
public:
    // The answer to one operation, the store changed as it says. A write names
    // the version it replaces (0 for a new section or macro); any other
    // version is a conflict and the answer carries the stored copy.
    qm_proto::settings::Reply apply(const qm_proto::settings::Operation& operation);

private:
    qm_proto::settings::Reply run(const qm_proto::settings::operation::ReadSection& op);
    qm_proto::settings::Reply run(const qm_proto::settings::operation::WriteSection& op);
    qm_proto::settings::Reply run(const qm_proto::settings::operation::ReadMacros& op);
    qm_proto::settings::Reply run(const qm_proto::settings::operation::ReadAccount& op);
    qm_proto::settings::Reply run(const qm_proto::settings::operation::WriteMacro& op);
    qm_proto::settings::Reply run(const qm_proto::settings::operation::DeleteMacro& op);

    std::map<std::uint32_t, qm_proto::settings::Copy>& macros(bool character) {
        return character ? character_macros_ : account_macros_;
    }

    std::map<std::string, qm_proto::settings::Copy> sections_;
    std::map<std::uint32_t, qm_proto::settings::Copy> account_macros_;
    // The macros of the account's one character: the service has no
    // character sheet, so every session plays the same character.
    std::map<std::uint32_t, qm_proto::settings::Copy> character_macros_;
    std::uint32_t next_account_macro_ = 1;
    std::uint32_t next_character_macro_ = 1;
};

}  // namespace qm_local_service
