// The signed-in account's settings in the running program: one owner of the
// sections, the macros, the action bar and the one queue of writes not yet
// answered. The front end holds it from sign-in to sign-out; the world stage
// hands the same owner to the in-world app, and the refresh thread folds the
// login service's answers into it. Every screen reads the settings here and
// writes them through here, so no screen keeps a copy that drifts.
//
// Every change is kept in the account's file at once (settings/<id>.json in
// the cache), which carries the settings and the queue to the next start. A
// file that cannot be written loses nothing of this run: the change holds
// in memory and goes to the service; the failure is said once on standard
// error.
//
// Any thread may call in; one lock guards the copy, and is never held across
// a network wait.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/settings/account_copy.hpp"
#include "qm_client/settings/front_settings.hpp"

namespace qm_client::settings {

class AccountSettings {
public:
    // Where an account's copy is kept; none keeps it in memory only.
    using PathOf = std::function<std::optional<std::filesystem::path>(std::uint64_t)>;
    // `diagnostics` is standard error unless a test gives another stream.
    explicit AccountSettings(PathOf path_of = &AccountCopy::path, std::ostream* diagnostics = nullptr);
    AccountSettings(const AccountSettings&) = delete;
    AccountSettings& operator=(const AccountSettings&) = delete;

    // The signed-in account, with its copy as its file keeps it (an empty
    // copy when there is none or it does not read); none signs out and holds
    // nothing. Setting the account already held keeps what is held.
    void set_account(std::optional<std::uint64_t> account);
    std::optional<std::uint64_t> account() const;

    // The copy as it stands now.
    AccountCopy copy() const;
    // Counts the changes of the copy: a reader that rebuilt at one count
    // rebuilds when the count moved on.
    std::uint64_t changes() const;

    // The newest queued interface write, else the stored section, read as
    // front settings; none when there is neither or it does not read.
    std::optional<Settings> interface() const;
    // The version a section write carries: the stored copy's, or 0.
    std::int64_t stored_version(std::string_view section) const;

    // Queues a write as `AccountCopy::wait_to_write` does, and keeps the
    // copy; none when queued, else the reason it was refused and dropped.
    // Signed out, the copy is held in memory only.
    std::optional<ReplyReason> queue(Operation operation);
    // A write of `section` with `text` on its stored version, queued; the
    // operation queued, none when refused.
    std::optional<Operation> queue_section(std::string_view section, std::string_view text);
    // The interface section written with `value`. Error: "interface settings
    // refused: {reason}".
    std::expected<void, std::string> queue_interface(const qm_proto::Bytes& value);

    // The login service's accepted answer to an operation that a refresh of
    // `account` sent (`AccountCopy::settle` without the file's reload);
    // dropped when another account signed in since.
    void settle(std::uint64_t account, const Operation& answered, Reply reply);

    // A change of the copy as `change` makes it, under the lock (it must not
    // wait on anything); kept and counted when it says it changed anything.
    bool edit(const std::function<bool(AccountCopy&)>& change);


    // Sending. The world's link and the refresh runs both send the queue,
    // and a section's write goes out from one of them at a time: a second
    // write of the section sent while the first travels would carry the
    // version the first replaces, the service would refuse it as a conflict,
    // and the player's newer change would be lost.
    //
    // A sender (the world's link, one refresh run) holds a mark for as long
    // as it may send; a section it holds is let go when it ends the send, or
    // when the last copy of its mark goes.
    struct SendMark {
        const AccountSettings* owner = nullptr;
        std::optional<std::uint64_t> account;
    };
    using Sender = std::shared_ptr<const SendMark>;
    // A mark for the account signed in now.
    Sender sender() const;
    // True when `sender` may send `operation` now; for a section write it
    // then holds the section until `end_send`. False when the section is
    // held already (its holder sends the newest write when its own is
    // answered), when `operation` is a write no longer queued (a newer one
    // replaced it or its answer settled it), or when the mark is of another
    // owner or account.
    bool begin_send(const Sender& sender, const Operation& operation);
    // `sender`'s send of `sent` ended, its answer settled (`settled`) or not
    // (no answer, or one that leaves the write queued). The section is let
    // go; after a settled answer the newest write of the section queued
    // meanwhile, already brought to the service's version, is held for
    // `sender` and returned for it to send next.
    std::optional<Operation> end_send(const Sender& sender, const Operation& sent, bool settled);

    // The operations a refresh sends to the login service: the queue without
    // what waits for the world (the character's own macros), with the
    // account they belong to and the run's mark; none while signed out.
    struct LoginWork {
        std::uint64_t account = 0;
        std::vector<Operation> operations;
        Sender sender;
    };
    std::optional<LoginWork> login_work() const;

    // The character played now: the macros of the one played before go under
    // its key, and the incoming character's come from theirs (none kept for
    // it: no character macros until the world's read answers).
    void switch_character(const std::optional<std::string>& outgoing, const std::string& incoming);

private:
    // Under the lock: the copy into the file, a failure said once.
    void keep_locked();

    PathOf path_of_;
    std::ostream* diagnostics_;
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> account_;
    std::optional<std::filesystem::path> path_;
    AccountCopy copy_;
    std::uint64_t changes_ = 0;
    bool keep_failed_ = false;
    // Section name to the sender holding its write in flight.
    std::map<std::string, std::weak_ptr<const SendMark>, std::less<>> sending_;
};

}  // namespace qm_client::settings
