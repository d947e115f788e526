// The client's local copy of one account's settings as the services last
// reported them, with the queue of operations decided on but not yet
// answered. One JSON file per account keeps both across runs, crashes and
// lost connections.
//
// In the running program one owner holds the copy (`AccountSettings`), and
// the front end, the world and the refresh thread all go through it; this
// record is the copy itself, its file form and its folds. A copy is a plain
// value; copying it is a deep clone.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/settings/front_settings.hpp"
#include "qm_json/json.hpp"
#include "qm_proto/settings.hpp"

namespace qm_client::settings {

using qm_proto::settings::Copy;
using qm_proto::settings::Operation;
using qm_proto::settings::Reply;
using qm_proto::settings::ReplyReason;

// Ids of 2^31 and above are character macros, the others the account's.
inline constexpr std::uint32_t kCharacterMacroBit = std::uint32_t{1} << 31;
constexpr bool is_character_macro(std::uint32_t id) { return (id & kCharacterMacroBit) != 0; }
// The operations on the character's own macros ("read_macros" and
// "write_macro" for the character, "delete_macro" of a character macro):
// they wait for the world, which plays the character, and are kept per
// character.
bool is_character_operation(const Operation& operation);

// What the client passes to operation validation.
inline constexpr qm_proto::settings::Limits kLimits{1024, 65536};

using MacroCopies = std::map<std::uint32_t, Copy>;

// The largest account copy read: every section and macro of the account and
// of its characters, and the writes still waiting for an answer.
inline constexpr std::uint64_t kMaxAccountCopyBytes = 64 * 1'048'576;

struct AccountCopy {
    // Section name to its stored copy; the built-in sections hold JSON text.
    std::map<std::string, Copy> sections;
    MacroCopies macros;
    std::vector<Operation> pending;  // oldest first
    // Character key to that character's macros, kept by the in-world app.
    std::map<std::string, MacroCopies> characters;

    // settings/<account id>.json in the cache home (places.hpp); none
    // without one. The name is the id in decimal digits, so it
    // cannot leave the folder.
    static std::optional<std::filesystem::path> path(std::uint64_t account_id);

    // Never fails: a missing, unreadable or malformed file (one longer than
    // kMaxAccountCopyBytes included) is an empty copy, which the next save
    // overwrites.
    static AccountCopy load(const std::filesystem::path& path);
    // Writes the whole copy under a temporary name unique in the process and
    // renames it over the file. Errors: "missing cache folder", or the
    // system's message; the old file then stays as it was. Takes no lock.
    std::expected<void, std::string> save(const std::filesystem::path& path) const;

    // Queues a write after validation; none when queued, else the reason it
    // was refused and dropped. Reads are never queued (invalid). A section
    // write replaces every queued write of the same section; macro writes
    // and deletes never replace anything. Changes only the queue in memory.
    std::optional<ReplyReason> wait_to_write(Operation operation);

    // The newest queued "interface" write, else the stored section, read as
    // front settings; none when there is neither or it does not read.
    std::optional<Settings> interface() const;

    // Folds one answer in, in memory. Stored copies give way only to copies
    // of an equal or greater version.
    void apply(const Operation& answered, Reply reply);

    // An answer the login service gave and the caller accepts: queued writes
    // of an answered section write are brought up to the service's version,
    // the answer is folded in, and the answered operation leaves the queue.
    void settle(const Operation& answered, Reply reply);

    // The in-world app's side of the copy.
    //
    // The version a section write carries: the stored copy's, or 0.
    std::int64_t stored_version(std::string_view section) const;
    // Removes every character macro: they belong to the character played.
    void drop_character_macros();
    // Keeps the character macros under the outgoing character's key (when
    // there is one), removes them, and takes the incoming character's macros
    // from its key when it has one.
    void switch_character(std::optional<std::string_view> outgoing, std::string_view incoming);
    // Keeps the current character macros under the character's key again.
    void store_character_macros(std::string_view key);

    friend bool operator==(const AccountCopy&, const AccountCopy&) = default;
};

// Held by a refresh run for its whole length: one run at a time, each
// taking the queue as the run before it left it.
extern std::mutex REFRESH_LOCK;
// Numbers the temporary files of the saves of this process.
extern std::atomic<std::uint64_t> SAVE_COUNTER;

constexpr auto describe(qm_json::Tag<AccountCopy>) {
    using qm_json::field;
    return qm_json::record<AccountCopy>("AccountCopy", field("sections", &AccountCopy::sections),
                                        field("macros", &AccountCopy::macros),
                                        field("pending", &AccountCopy::pending).defaulted(),
                                        field("characters", &AccountCopy::characters).defaulted());
}

}  // namespace qm_client::settings
