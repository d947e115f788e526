// The release check of a running game: on a thread of its own it asks the
// login service for a newer release, decides whether this installation may
// take it, downloads the archive with resume, has it unpacked and verified
// into the stage folder and reports the outcome as events on a channel the
// front frame drains. Nothing here installs anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "qm_client/build.hpp"
#include "qm_client/error.hpp"
#include "qm_client/startup/config.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_core/channel.hpp"
#include "qm_net/login_client.hpp"
#include "qm_proto/offers.hpp"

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

// What the thread body and the running check share: the accepted release
// number and the last reported percentage.
struct CheckState {
    explicit CheckState(EventSender& sender) : events(sender) {}
    EventSender& events;
    std::optional<std::uint32_t> accepted;
    std::atomic<std::uint8_t> last_percent{0};
};

// Whether this process runs from an installed game folder, the only kind an
// update can replace. A game run from anywhere else (its build folder) says
// so on `diagnostics`: "updates apply to an installed game; this one runs
// from <its folder>".
bool runs_installed(std::ostream& diagnostics);

// Starts the update thread (detached) and returns at once.
EventReceiver start(ClientConfig config, std::optional<std::filesystem::path> settings_path,
                    std::set<std::uint32_t> excluded);

// The thread body: one check on a runtime of its own, then its final event
// (Failed with "update unavailable: ..." on `diagnostics` for an error).
void run_check(ClientConfig config, std::optional<std::filesystem::path> settings_path,
               std::set<std::uint32_t> excluded, EventSender events, std::ostream& diagnostics,
               qm_net::login_client::Options login = {});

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
