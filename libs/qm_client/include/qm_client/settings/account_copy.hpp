// The client's local copy of one account's settings as the services last
// reported them, with the queue of operations decided on but not yet
// answered. One JSON file per account keeps both across runs, crashes and
// lost connections.
//
// Three owners each hold a copy of their own: the front end (queues interface
// writes, shows the effective interface settings), the refresh thread (sends
// the queue to the login service and settles each answer into the file) and
// the in-world app (queues its writes and folds in the world service's
// answers). The file is what they share: queue_interface, queue_in_file and
// settle start from the file, never from memory, under COPY_LOCK. No owner
// saves its whole copy over the file, which would drop what another queued
// there meanwhile. A copy is a plain value; copying
// it is the deep clone the refresh thread and the in-world app take.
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

#include "qm_core/channel.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_net/client_config.hpp"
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

    // Under COPY_LOCK: a fresh copy from the file, an "interface" write
    // queued on the stored section's version (0 without one), saved. Only a
    // success replaces this copy. Errors: "interface settings refused:
    // {reason}" or the save's.
    std::expected<void, std::string> queue_interface(const std::filesystem::path& path,
                                                     const qm_proto::Bytes& value);

    // Under COPY_LOCK: a fresh copy from the file with `operation` queued in
    // it (as `wait_to_write` does), saved. This copy is left as it is: its
    // owner queues the operation in memory itself. Errors: "refused:
    // {reason}" (the file unchanged) or the save's.
    static std::expected<void, std::string> queue_in_file(const std::filesystem::path& path, const Operation& operation);

    // The newest queued "interface" write, else the stored section, read as
    // front settings; none when there is neither or it does not read.
    std::optional<Settings> interface() const;

    // Starts the refresh thread for the signed-in account: it loads the copy
    // and sends it, reads the whole account first when `read_all`, sends the
    // queued account operations one by one, settles each answer into the
    // file, and sends the final copy after a complete run. Nothing is
    // reported otherwise; dropping the receiver does not stop the run.
    static qm_core::Channel<AccountCopy>::Receiver refresh_login(std::uint64_t account_id, qm_net::ClientConfig config,
                                                        std::string session_token, bool read_all);

    // Folds one answer in, in memory. Stored copies give way only to copies
    // of an equal or greater version.
    void apply(const Operation& answered, Reply reply);

    // Under COPY_LOCK: reloads from the file, brings queued writes of an
    // answered section write up to the service's version, folds the answer
    // in, drops the answered operation from the queue and saves. On a failed
    // save this copy holds the folded state the file lacks.
    std::expected<void, std::string> settle(const std::filesystem::path& path, const Operation& answered, Reply reply);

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
    // The "interface" section as `other` holds it, everything else of this
    // copy left as it is: the stored copy when of an equal or greater
    // version, and the queued interface writes in place of this copy's when
    // `other` queues any or stores a newer copy. `other` is the account file,
    // where the front end queues its interface writes.
    void take_interface_of(const AccountCopy& other);
    // A world service answer: folded in, and every queued operation equal to
    // the answered one dropped, when it succeeded or met a conflict; any other
    // reason leaves the copy and the queue as they are.
    void take_world_answer(const Operation& answered, Reply reply);

    friend bool operator==(const AccountCopy&, const AccountCopy&) = default;
};

// Held by queue_interface and settle around their load, change and save.
extern std::mutex COPY_LOCK;
// Held by a refresh run for its whole length; always taken before COPY_LOCK.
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
