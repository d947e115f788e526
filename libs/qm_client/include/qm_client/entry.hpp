// The world entry's preparation: the pack check, download and world ticket
// on a thread of their own, reported to the front end as updates; the held
// ticket that the first world connection uses; and the stored device token.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qm_core/channel.hpp"
#include "qm_net/packs/tickets.hpp"

namespace qm_native::keyring {
class SecretStore;
}  // namespace qm_native::keyring

namespace qm_client::entry {

using Clock = std::chrono::steady_clock;

struct HeldTicket {
    qm_net::packs::EntryTicket grant;
    std::optional<qm_proto::WorldAddress> world;
    Clock::time_point at;
};

struct EntryUpdate {
    struct Progress {
        std::string_view key;
        float fraction = 0;
    };
    struct SignInAgain {};
    struct Failed {
        std::string_view key;
        // What the system said of a fault of this machine's storage, shown
        // after the key's text; empty otherwise.
        std::string detail = {};
    };
    struct Ready {
        HeldTicket ticket;
    };
    std::variant<Progress, SignInAgain, Failed, Ready> value;
};

// The world server named during one preparation; the later name wins.
struct AddressSlot {
    std::mutex mutex;
    std::optional<qm_proto::WorldAddress> address;
};

// What one provider event shows: a progress update, or (for a world address)
// nothing but the slot's new content.
std::optional<EntryUpdate> progress_update(const qm_net::packs::EntryEvent& event, AddressSlot& slot);

// The pieces of a preparation run, replaceable for tests.
struct PrepareParts {
    // Builds the provider around the progress callback.
    std::function<qm_net::packs::TicketProvider(qm_net::packs::ProgressCallback)> provider;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(std::string_view)> log_line;  // standard error
    std::function<Clock::time_point()> now;
};

// Runs the attempts on the calling thread; at most 4 provider calls.
void run_preparation(const PrepareParts& parts, std::shared_ptr<qm_core::Channel<EntryUpdate>::Sender> out);

// Starts the detached preparation thread for the session and returns the
// receiving end of its updates.
// With `proof` every file (`Proof::kEveryFile`), the pack folder's files
// are all read and proven again in the first look at them.
qm_core::Channel<EntryUpdate>::Receiver prepare(qm_net::ClientConfig config, std::optional<std::string> world,
                                       std::string session_token, std::filesystem::path pack_folder,
                                       qm_net::packs::Proof proof = qm_net::packs::Proof::kRecorded);
qm_core::Channel<EntryUpdate>::Receiver prepare_with(PrepareParts parts);

// A provider that hands out the held ticket once, while younger than 20
// whole seconds, and otherwise asks `inner`.
qm_net::packs::TicketProvider held_first(std::optional<HeldTicket> held, qm_net::packs::TicketProvider inner,
                                         std::function<Clock::time_point()> now = Clock::now);

// The device token that lets a returning player resume without signing in.
// It lives in the desktop keyring (the Secret Service) when one takes it, and
// otherwise in a file only its user can read (0600) in the application's
// data folder. A token in the file is the newest (a store the keyring takes
// removes the file), so it wins at the next start and moves into the keyring
// once the keyring holds it. A log-out the keyring may not have carried out
// (a locked item stays) is recorded in the same file. It is never logged.
namespace device_token {

// "device-token" in the data home (places.hpp); none without one.
std::optional<std::filesystem::path> default_path();
// 64 lowercase hexadecimal characters, or none.
std::optional<std::string> load(const std::optional<std::filesystem::path>& path = default_path());
// Into the keyring (the file then goes), else written to a private temporary
// file and moved over the old one; true when kept.
bool store(std::string_view token, const std::optional<std::filesystem::path>& path = default_path());
// Clears the keyring and the file; where a keyring answered, the file keeps
// the record of the log-out until the next store.
void forget(const std::optional<std::filesystem::path>& path = default_path());
bool is_valid(std::string_view token);

// The same with a keyring of the caller's choosing in place of the desktop's.
std::optional<std::string> load(qm_native::keyring::SecretStore& keyring,
                                const std::optional<std::filesystem::path>& path);
bool store(qm_native::keyring::SecretStore& keyring, std::string_view token,
           const std::optional<std::filesystem::path>& path);
void forget(qm_native::keyring::SecretStore& keyring, const std::optional<std::filesystem::path>& path);

}  // namespace device_token
}  // namespace qm_client::entry
