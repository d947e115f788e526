/*
 * Holds what is known locally of an account's settings: sections and macros with their versions,
 * the writes still waiting to be sent, and the macros set aside for each character. A write enters
 * the queue through wait_to_write; its answer comes back through settle, which hands the data to
 * apply and then takes the write off the queue. Reading the interface settings looks at the queue
 * before the stored section, so an unsent change is already visible. The methods do not lock the
 * copy, so callers sharing one between threads must do so, as AccountSettings does.
 */
#include "qm_client/settings/account_copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "files.hpp"
#include "qm_client/places.hpp"

namespace qm_client::settings {

std::mutex REFRESH_LOCK;
// One counter serves every copy in the process, and being atomic it gives two saves at the same
// moment different numbers.
std::atomic<std::uint64_t> SAVE_COUNTER{0};

namespace {

constexpr std::string_view kInterface = "interface";

using qm_proto::settings::operation::DeleteMacro;
using qm_proto::settings::operation::ReadAccount;
using qm_proto::settings::operation::ReadMacros;
using qm_proto::settings::operation::ReadSection;
using qm_proto::settings::operation::WriteMacro;
using qm_proto::settings::operation::WriteSection;

// A copy from the service replaces the stored one unless that one is newer.
template <class Map, class Key>
void store_copy(Map& copies, const Key& key, Copy incoming) {
    const auto it = copies.find(key);
    if (it == copies.end()) {
        // Equal versions count as not newer: with version 7 stored, an incoming 7 replaces it and
        // an incoming 6 is dropped.
        copies.emplace(key, std::move(incoming));
    } else if (it->second.version <= incoming.version) {
        it->second = std::move(incoming);
    }
}

// The answer to a read of one range of macros: stored macros of the range
// that the answer does not list are gone; every listed one is stored.
void fold_macro_list(MacroCopies& macros, bool character, MacroCopies incoming) {
    // The flag limits the removal to one range. With account macros A and B stored and an answer
    // listing B and C, A goes, B is replaced unless the stored one is newer, and C is added;
    // character macros stay. An empty answer clears the range.
    std::erase_if(macros, [&](const auto& entry) {
        return is_character_macro(entry.first) == character && !incoming.contains(entry.first);
    });
    for (auto& [id, copy] : incoming) store_copy(macros, id, std::move(copy));
}

bool is_section_write_of(const Operation& op, std::string_view section) {
    const auto* write = std::get_if<WriteSection>(&op.value);
    return write != nullptr && write->section == section;
}

MacroCopies character_macros(const MacroCopies& macros) {
    MacroCopies out;
    for (const auto& [id, copy] : macros) {
        if (is_character_macro(id)) out.emplace(id, copy);
    }
    return out;
}

}  // namespace

// Macro reads and writes carry the range as a flag, while a delete has only the id to tell it by.
// Section operations and whole-account reads do not count as character operations.
bool is_character_operation(const Operation& operation) {
    if (const auto* read = std::get_if<ReadMacros>(&operation.value)) return read->character;
    if (const auto* write = std::get_if<WriteMacro>(&operation.value)) return write->character;
    if (const auto* erase = std::get_if<DeleteMacro>(&operation.value)) return is_character_macro(erase->id);
    return false;
}

std::optional<std::filesystem::path> AccountCopy::path(std::uint64_t account_id) {
    return places::account_copy_file(account_id);
}

AccountCopy AccountCopy::load(const std::filesystem::path& path) {
    const auto text = files::read_regular(path, kMaxAccountCopyBytes);
    // A file that cannot be read and one that cannot be parsed both give an empty copy, so the
    // caller cannot tell either from an account with nothing stored.
    if (!text) return {};
    auto copy = qm_json::read<AccountCopy>(*text);
    if (!copy) return {};
    return std::move(*copy);
}

std::expected<void, std::string> AccountCopy::save(const std::filesystem::path& path) const {
    if (!path.has_parent_path()) return std::unexpected(std::string("missing cache folder"));
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(error.message());
    // The process id keeps processes apart, the counter the saves of this
    // one, whichever threads make them: 42.json saves through 42.501.0.tmp.
    const std::uint64_t number = SAVE_COUNTER.fetch_add(1);
    std::filesystem::path temporary = path;
    temporary.replace_extension(std::to_string(::getpid()) + "." + std::to_string(number) + ".tmp");
    // With kExclusive the save fails if the temporary name already exists, instead of writing into
    // that file.
    return files::replace(path, temporary, qm_json::to_json(*this), files::Temporary::kExclusive);
}

// Returns the reason for a refusal, or nothing once the operation is queued. Only writes can wait,
// so the three kinds of read are refused.
std::optional<ReplyReason> AccountCopy::wait_to_write(Operation operation) {
    if (const auto refused = operation.validate(kLimits)) return refused;
    const bool read = std::holds_alternative<ReadSection>(operation.value) ||
                      std::holds_alternative<ReadMacros>(operation.value) ||
                      std::holds_alternative<ReadAccount>(operation.value);
    if (read) return ReplyReason::kInvalid;
    if (const auto* write = std::get_if<WriteSection>(&operation.value)) {
        // A section write carries the whole value, so it takes the place of older queued writes of
        // that section, even one already on its way. Macro writes and deletes are not merged and
        // keep their order.
        std::erase_if(pending, [&](const Operation& queued) { return is_section_write_of(queued, write->section); });
    }
    pending.push_back(std::move(operation));
    return std::nullopt;
}

std::optional<Settings> AccountCopy::interface() const {
    const auto read = [](const qm_proto::Bytes& value) -> std::optional<Settings> {
        auto settings = Settings::from_json(value);
        if (!settings) return std::nullopt;
        return *settings;
    };
    // The newest queued write decides, readable or not.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        // An unreadable newest write gives no settings at all; neither an older write nor the
        // stored section stands in for it.
        if (is_section_write_of(*it, kInterface)) return read(std::get<WriteSection>(it->value).value);
    }
    const auto stored = sections.find(std::string(kInterface));
    if (stored == sections.end()) return std::nullopt;
    return read(stored->second.value);
}

void AccountCopy::apply(const Operation& answered, Reply reply) {
    // These two reasons leave the sections and macros as they are, even if the reply carries data.
    if (reply.reason == ReplyReason::kUnavailable || reply.reason == ReplyReason::kRate) return;
    const bool succeeded = !reply.reason.has_value();
    std::visit(
        [&](const auto& op) {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, ReadSection> || std::is_same_v<Op, WriteSection>) {
                // Whatever the reason: a write refused with the service's
                // current copy (a conflict) updates the stored section.
                if (reply.current) store_copy(sections, op.section, std::move(*reply.current));
            } else if constexpr (std::is_same_v<Op, ReadMacros>) {
                if (succeeded) fold_macro_list(macros, op.character, std::move(reply.macros));
            } else if constexpr (std::is_same_v<Op, ReadAccount>) {
                if (!succeeded) return;
                // Sections that the answer does not name stay stored, unlike macros, where a
                // missing one is removed.
                for (auto& [name, copy] : reply.sections) store_copy(sections, name, std::move(copy));
                // The false flag folds the list into the account's own macros, so those of the
                // current character are untouched.
                fold_macro_list(macros, false, std::move(reply.macros));
            } else {
                // Macro writes and deletes; the id may be one the service
                // just gave a new macro.
                if (!reply.id) return;
                // A current copy is stored even when the operation was refused. Success without a
                // current copy means the macro is gone, so it is erased here too.
                if (reply.current) {
                    store_copy(macros, *reply.id, std::move(*reply.current));
                } else if (succeeded) {
                    macros.erase(*reply.id);
                }
            }
        },
        answered.value);
}

void AccountCopy::settle(const Operation& answered, Reply reply) {
    // A write queued while the answered one travelled goes out with the
    // version the service now holds.
    const auto* written = std::get_if<WriteSection>(&answered.value);
    // This has to come before apply, which takes the reply by move. If a write queued at version 4
    // is waiting when the answer brings version 5, the waiting write is changed to version 5.
    if (!reply.reason && written != nullptr && reply.current) {
        for (Operation& queued : pending) {
            if (is_section_write_of(queued, written->section) && !(queued == answered)) {
                std::get<WriteSection>(queued.value).version = reply.current->version;
            }
        }
    }
    apply(answered, std::move(reply));
    // The caller settles only answers it accepts, whatever they say.
    if (const auto it = std::ranges::find(pending, answered); it != pending.end()) pending.erase(it);
}

// 0 stands for a section that is not stored.
std::int64_t AccountCopy::stored_version(std::string_view section) const {
    const auto it = sections.find(std::string(section));
    return it == sections.end() ? 0 : it->second.version;
}

void AccountCopy::drop_character_macros() {
    std::erase_if(macros, [](const auto& entry) { return is_character_macro(entry.first); });
}

void AccountCopy::switch_character(std::optional<std::string_view> outgoing, std::string_view incoming) {
    // The outgoing macros must be set aside before the drop, or they would be lost. Without an
    // outgoing key they are dropped unkept.
    if (outgoing) store_character_macros(*outgoing);
    drop_character_macros();
    const auto it = characters.find(std::string(incoming));
    // A character with no set stored starts without character macros.
    if (it == characters.end()) return;
    for (const auto& [id, copy] : it->second) macros.insert_or_assign(id, copy);
}

void AccountCopy::store_character_macros(std::string_view key) {
    // The earlier set of this character is replaced as a whole, also by an empty one, so macros
    // deleted since then do not return.
    characters.insert_or_assign(std::string(key), character_macros(macros));
}

}  // namespace qm_client::settings
