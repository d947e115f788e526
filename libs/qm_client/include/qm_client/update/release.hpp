// The release check of a running game: on a thread of its own it asks the
// login service for a newer release, decides whether this installation may
// take it, downloads the archive with resume, has it unpacked and verified
// into the stage folder and reports the outcome as events on a channel the
// front frame drains. Nothing here installs anything.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "qm_client/build.hpp"
#include "qm_client/error.hpp"
#include "qm_client/startup/config.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_core/channel.hpp"
#include "qm_net/login_client.hpp"
#include "qm_proto/offers.hpp"

namespace asio {
class io_context;
}

namespace qm_client::update {

// ---------------------------------------------------------------- events

// A release unpacked and verified in the stage folder. The record owns the
// update lock: dropping it releases the lock.
struct StagedRelease {
    std::filesystem::path installed_game;
    std::filesystem::path staged_game;
    std::filesystem::path update_folder;
    FolderLock lock;
    std::uint32_t release_number = 0;
};

struct Event {
    struct Progress {
        std::uint8_t percent = 0;  // 0..100
    };
    // This installation cannot update itself where it is.
    struct MoveToApplications {};
    // Nothing to do: no acceptable release, a hand-off still running, or the
    // offer was rejected for this installation before.
    struct NoUpdate {};
    // The release number is present once an offer had been accepted.
    struct Failed {
        std::optional<std::uint32_t> release;
    };
    struct Ready {
        StagedRelease release;
    };
    std::variant<Progress, MoveToApplications, NoUpdate, Failed, Ready> value;
};

// ---------------------------------------------------------------- channel

// The unbounded FIFO from the update thread to the main thread. A run sends
// any number of Progress events, then exactly one final event, then drops its
// sender; the receiver next sees the channel closed. Events still queued when
// the receiver goes are dropped (a Ready record releases its lock then).
using EventChannel = qm_core::Channel<Event>;
using EventSender = EventChannel::Sender;
using EventReceiver = EventChannel::Receiver;

std::pair<EventSender, EventReceiver> event_channel();

// ---------------------------------------------------------------- the check

// What ends a running check early: the game quitting. A connection still
// being made and a download under way stop within a moment (the partial file
// stays for the next check); the check then ends without an event.
class StopSignal {
public:
    // Any thread.
    void stop();
    bool stopped() const;
    // Waits up to `time`; true when the check was stopped meanwhile.
    bool wait_for(std::chrono::milliseconds time);
    // The runtime the check's connections run on, stopped with the check;
    // none once it is gone.
    void attach(asio::io_context* runtime);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    asio::io_context* runtime_ = nullptr;
};

// What the thread body and the running check share: the accepted release
// number, the last reported percentage and what stops it.
struct CheckState {
    explicit CheckState(EventSender& sender, StopSignal* stop = nullptr) : events(sender), stop(stop) {}
    EventSender& events;
    std::optional<std::uint32_t> accepted;
    std::atomic<std::uint8_t> last_percent{0};
    StopSignal* stop = nullptr;
    bool stopped() const { return stop != nullptr && stop->stopped(); }
};

// A release check running on a thread of its own, and its events. The value
// owns the thread: when it goes, the check is stopped and waited for, so no
// check outlives the game (no thread is left inside a transfer at exit). One
// made from a bare receiver has no thread (the caller feeds the channel).
class Check {
public:
    Check() = default;
    explicit Check(EventReceiver events) : events_(std::move(events)) {}
    Check(EventReceiver events, std::shared_ptr<StopSignal> stop, std::thread thread);
    Check(Check&& other) noexcept = default;
    Check& operator=(Check&& other) noexcept;
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;
    ~Check();

    std::optional<Event> try_receive() { return events_.try_receive(); }
    // Waits for the next event; none once the channel is closed.
    std::optional<Event> receive() { return events_.receive(); }
    bool closed() const { return events_.closed(); }

private:
    void finish();

    EventReceiver events_;
    std::shared_ptr<StopSignal> stop_;
    std::thread thread_;
};

// Whether this process runs from an installed game folder, the only kind an
// update can replace. A game run from anywhere else (its build folder) says
// so on `diagnostics`: "updates apply to an installed game; this one runs
// from <its folder>".
bool runs_installed(std::ostream& diagnostics);

// Starts the update thread ("update-check") and returns at once.
Check start(ClientConfig config, std::optional<std::filesystem::path> settings_path, std::set<std::uint32_t> excluded);

// The thread body: one check on a runtime of its own, then its final event
// (Failed with "update unavailable: ..." on `diagnostics` for an error); a
// check that was stopped sends and prints nothing.
void run_check(ClientConfig config, std::optional<std::filesystem::path> settings_path,
               std::set<std::uint32_t> excluded, EventSender events, std::ostream& diagnostics,
               qm_net::login_client::Options login = {}, StopSignal* stop = nullptr);

// Asks the login service for a release newer than this one and, for an offer,
// goes on with `take_offer` on the running game's bundle.
asio::awaitable<Result<Event>> check_release(ClientConfig config, std::optional<std::filesystem::path> settings_path,
                                             std::set<std::uint32_t> excluded, CheckState& state,
                                             qm_net::login_client::Options login = {});

// The check from the installed game on: whether this installation may take
// the offer, the update lock, a stale hand-off, the rejected-release record
// and the download. An absent offer is NoUpdate.
Result<Event> take_offer(const std::optional<qm_proto::ReleaseOffer>& offer,
                         const std::filesystem::path& installed_game,
                         const std::optional<std::filesystem::path>& settings_path,
                         const std::set<std::uint32_t>& excluded, CheckState& state);

// Downloads the offered archive into the update folder (resuming a partial
// one), checks its size and SHA-256, and unpacks and verifies it into the
// stage folder. The staged game's bundle.
Result<std::filesystem::path> download_release(const std::filesystem::path& update_folder,
                                               const std::filesystem::path& installed_game,
                                               const qm_proto::ReleaseOffer& offer, CheckState& state);

// The offer when its number is newer than `own`, not excluded and not the
// rolled-back one.
std::optional<qm_proto::ReleaseOffer> acceptable_offer(const std::optional<qm_proto::ReleaseOffer>& offer,
                                                       std::uint32_t own, const std::set<std::uint32_t>& excluded,
                                                       std::optional<std::uint32_t> rolled_back);

// A release an earlier run of this installation downloaded and verified but
// did not apply, found in the stage folder: sealed, newer than the installed
// game and exactly the number its release file names, neither rolled back
// here nor rejected for this installation, with no hand-off running. It
// holds the update lock. A stage that holds no game, or one rolled back or
// rejected here, is removed (none); one that fails its checks is removed
// too, and its fault is the error. None when no release waits.
Result<std::optional<StagedRelease>> kept_release(const std::filesystem::path& installed_game,
                                                  const std::optional<std::filesystem::path>& settings_path);

// Starts the staged release's update helper ("--apply-update", the installed
// game, the update folder, this process's id, `return_screen` and then
// `arguments`, this process's own) without the hand-off's variables, and
// registers it as "handoff". A helper that cannot be registered is stopped.
Status start_helper(const StagedRelease& staged, std::string_view return_screen,
                    const std::vector<std::string>& arguments);

// Decimal digits with an optional leading "+" to an unsigned 32-bit number;
// anything else is none.
std::optional<std::uint32_t> parse_release_number(const std::optional<std::string>& text);

// Sends Progress with floor(done * 100 / total), total taken as 1 below 2,
// capped at 100, only when it differs from the last percentage sent.
void report_progress(CheckState& state, std::uint64_t total, std::uint64_t done);

// "localhost", or after stripping every leading and trailing "[" and "]", an
// IPv4 address whose first octet is 127, or the IPv6 address ::1.
bool loopback_host(std::string_view host);

}  // namespace qm_client::update
