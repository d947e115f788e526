/*
 * Puts one AccountCopy behind a mutex and ties it to the account in use. Queued writes, answers
 * and edits change the copy, raise changes_ and save the file before the lock is released. For
 * sending, login_work or sender hands out a mark naming this object and the account; begin_send
 * uses it to claim a section, so that one write of a section travels at a time, and end_send gives
 * the claim up or moves it to the next write. A mark is refused while a different account is set.
 */
#include "qm_client/settings/account_settings.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

namespace qm_client::settings {

namespace {

const Operation::WriteSection* section_write(const Operation& operation) {
    return std::get_if<Operation::WriteSection>(&operation.value);
}

}  // namespace

// A null stream means std::cerr. A stream passed in is held by pointer and must outlive this
// object.
AccountSettings::AccountSettings(PathOf path_of, std::ostream* diagnostics)
    : path_of_(std::move(path_of)), diagnostics_(diagnostics != nullptr ? diagnostics : &std::cerr) {}

void AccountSettings::set_account(std::optional<std::uint64_t> account) {
    const std::lock_guard lock(mutex_);
    // Setting the same account again neither reloads the copy nor forgets the sends under way.
    if (account == account_) return;
    account_ = account;
    // Without an account or a path the copy starts empty and lives in memory only, as keep_locked
    // then returns at once.
    path_ = account && path_of_ ? path_of_(*account) : std::nullopt;
    copy_ = path_ ? AccountCopy::load(*path_) : AccountCopy{};
    keep_failed_ = false;
    // The claims belong to the previous account; left in place, they could hold back the new
    // account's writes of the same sections.
    sending_.clear();
    ++changes_;
}

std::optional<std::uint64_t> AccountSettings::account() const {
    const std::lock_guard lock(mutex_);
    return account_;
}

AccountCopy AccountSettings::copy() const {
    const std::lock_guard lock(mutex_);
    // The caller gets its own copy, which can be read without the lock but does not follow later
    // changes.
    return copy_;
}

std::uint64_t AccountSettings::changes() const {
    const std::lock_guard lock(mutex_);
    return changes_;
}

std::optional<Settings> AccountSettings::interface() const {
    const std::lock_guard lock(mutex_);
    return copy_.interface();
}

std::int64_t AccountSettings::stored_version(std::string_view section) const {
    const std::lock_guard lock(mutex_);
    return copy_.stored_version(section);
}

std::optional<ReplyReason> AccountSettings::queue(Operation operation) {
    const std::lock_guard lock(mutex_);
    if (const std::optional<ReplyReason> refused = copy_.wait_to_write(std::move(operation))) return refused;
    ++changes_;
    keep_locked();
    return std::nullopt;
}

std::optional<Operation> AccountSettings::queue_section(std::string_view section, std::string_view text) {
    const std::lock_guard lock(mutex_);
    Operation operation{Operation::WriteSection{.section = std::string(section),
                                                .version = copy_.stored_version(section),
                                                .value = qm_proto::Bytes(text.begin(), text.end())}};
    // A copy is queued so that the operation itself can be returned to the caller. A value from
    // wait_to_write is a refusal, hence the empty result.
    if (copy_.wait_to_write(operation)) return std::nullopt;
    ++changes_;
    keep_locked();
    return operation;
}

std::expected<void, std::string> AccountSettings::queue_interface(const qm_proto::Bytes& value) {
    const std::lock_guard lock(mutex_);
    Operation operation{
        Operation::WriteSection{.section = "interface", .version = copy_.stored_version("interface"), .value = value}};
    if (const std::optional<ReplyReason> refused = copy_.wait_to_write(std::move(operation))) {
        return std::unexpected("interface settings refused: " + std::string(qm_proto::settings::display_name(*refused)));
    }
    ++changes_;
    keep_locked();
    return {};
}

void AccountSettings::settle(std::uint64_t account, const Operation& answered, Reply reply) {
    const std::lock_guard lock(mutex_);
    // An answer that arrives after the account has changed must not be folded into the other
    // account's copy.
    if (account_ != account) return;
    copy_.settle(answered, std::move(reply));
    ++changes_;
    keep_locked();
}

// The change runs with the lock held, so other threads wait until it returns. It must return false
// only if it left the copy alone: false skips both the count and the save, but undoes nothing.
bool AccountSettings::edit(const std::function<bool(AccountCopy&)>& change) {
    const std::lock_guard lock(mutex_);
    if (!change(copy_)) return false;
    ++changes_;
    keep_locked();
    return true;
}

std::optional<AccountSettings::LoginWork> AccountSettings::login_work() const {
    const std::lock_guard lock(mutex_);
    if (!account_) return std::nullopt;
    // The mark and the list are made under one lock, so both belong to the same account.
    LoginWork work{.account = *account_,
                   .operations = {},
                   .sender = std::make_shared<const SendMark>(SendMark{.owner = this, .account = account_})};
    for (const Operation& o : copy_.pending) {
        // Character operations are left out of the login work but stay in the queue.
        if (!is_character_operation(o)) work.operations.push_back(o);
    }
    return work;
}

AccountSettings::Sender AccountSettings::sender() const {
    const std::lock_guard lock(mutex_);
    return std::make_shared<const SendMark>(SendMark{.owner = this, .account = account_});
}

// True means the caller may send now. Operations other than section writes need no claim and pass
// once the mark fits.
bool AccountSettings::begin_send(const Sender& sender, const Operation& operation) {
    const std::lock_guard lock(mutex_);
    if (!sender || sender->owner != this || sender->account != account_) return false;
    const Operation::WriteSection* write = section_write(operation);
    if (write == nullptr) return true;
    // Since the caller took the operation, a newer write may have replaced it or settle may have
    // changed its version. It then no longer equals a queued one and must not go out.
    if (std::ranges::find(copy_.pending, operation) == copy_.pending.end()) return false;
    // The claim is a weak pointer, so it lapses when the last holder of the mark lets go, even
    // without end_send. A section not seen before gets an empty pointer, which counts as expired.
    std::weak_ptr<const SendMark>& holder = sending_[write->section];
    if (!holder.expired()) return false;
    holder = sender;
    return true;
}

std::optional<Operation> AccountSettings::end_send(const Sender& sender, const Operation& sent, bool settled) {
    const std::lock_guard lock(mutex_);
    const Operation::WriteSection* write = section_write(sent);
    if (!sender || sender->owner != this || sender->account != account_ || write == nullptr) return std::nullopt;
    const auto held = sending_.find(write->section);
    // Only the mark that holds the claim can end it.
    if (held == sending_.end() || held->second.lock() != sender) return std::nullopt;
    sending_.erase(held);
    // An unsettled send frees the section but names no next write.
    if (!settled) return std::nullopt;
    // Searching from the back finds the newest write. If W2 was queued while W1 travelled,
    // settling W1 gives W2 the new version and this returns W2, so settle has to run before
    // end_send.
    const auto newest = std::ranges::find_if(copy_.pending.rbegin(), copy_.pending.rend(), [&](const Operation& o) {
        const Operation::WriteSection* queued = section_write(o);
        return queued != nullptr && queued->section == write->section && !(o == sent);
    });
    if (newest == copy_.pending.rend()) return std::nullopt;
    // The claim passes straight to the follow-up. The caller sends it without begin_send, which
    // would refuse it, and calls end_send again afterwards.
    sending_.emplace(write->section, sender);
    return *newest;
}

void AccountSettings::switch_character(const std::optional<std::string>& outgoing, const std::string& incoming) {
    const std::lock_guard lock(mutex_);
    copy_.switch_character(outgoing, incoming);
    ++changes_;
    keep_locked();
}

// The caller must hold mutex_. A failed save does not undo the change in memory.
void AccountSettings::keep_locked() {
    if (!path_) return;
    const std::expected<void, std::string> saved = copy_.save(*path_);
    // The failure is reported once until set_account changes the account; later changes still try
    // to save.
    if (saved || keep_failed_) return;
    keep_failed_ = true;
    *diagnostics_ << "quillmarn settings: the account's settings cannot be kept in " << path_->string() << ": "
                  << saved.error() << "; this run keeps them and sends them to the service\n";
    diagnostics_->flush();
}

}  // namespace qm_client::settings
