// The world client task: one run per attach of the in-world application, on
// the world link thread's single-threaded runtime. It gets a world ticket,
// connects over QUIC, says hello (a new session, or a resume of the one it
// holds), serves the session, resumes when the connection is lost, retries
// with back-off when connecting fails, and ends with exactly one Ended
// message on the link channel, its only output.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "qm_move/records.hpp"
#include "qm_net/async.hpp"
#include "qm_net/client_config.hpp"
#include "qm_net/commands.hpp"
#include "qm_net/link.hpp"
#include "qm_net/login_client.hpp"
#include "qm_net/packs/tickets.hpp"

namespace qm_net::world_client {

// The client hello's parameters; their meaning is the world's.
struct HelloValues {
    std::uint8_t p1 = 0;
    std::uint16_t p2 = 0;
    std::uint16_t p3 = 0;
    friend bool operator==(const HelloValues&, const HelloValues&) = default;
};
inline constexpr HelloValues kDesktopHello{0, 150, 160};
inline constexpr HelloValues kTvHello{1, 60, 120};

// The durations of the task's life; tests shorten them.
struct Timing {
    std::chrono::milliseconds handshake{6'000};      // QUIC handshake, per address
    std::chrono::milliseconds hello{6'000};          // from the handshake to the world's hello
    std::chrono::milliseconds first_backoff{200};    // doubled after each wait
    std::chrono::milliseconds max_backoff{3'000};
    std::chrono::milliseconds give_up{120'000};      // of a streak of failures
    std::chrono::milliseconds busy_retry{500};       // after a Stamp refusal
    std::chrono::milliseconds queue_wait{5'000};     // after a queue place
    std::chrono::milliseconds ticket_reuse{40'000};  // a held ticket's life
    std::chrono::milliseconds silence{2'500};        // without a snapshot datagram
    std::chrono::milliseconds stats{1'000};          // between LinkStats
};

// The task's own time: back-off, retries, the queue, the held ticket's age,
// silence and statistics. The transport's deadlines (handshake, hello) stay
// on the steady clock. Tests give a clock they move themselves.
class TaskClock {
public:
    virtual ~TaskClock() = default;
    virtual Clock::time_point now() = 0;
    // Until the signal is notified or `until` has passed on this clock; the
    // caller looks again at what it waits for either way. Runs on the task's
    // runtime.
    virtual asio::awaitable<void> wait(Signal& wake, Clock::time_point until) = 0;
};

// The steady clock.
TaskClock& steady_clock();

struct Options {
    Timing timing{};
    login_client::Resolver resolver = login_client::resolve_with_system;
    // None: the steady clock. The clock is the caller's and outlives the run.
    // A plain pointer on purpose: g++ 12 may destroy a defaulted Options
    // passed into a co_await expression twice, which a plain pointer survives.
    TaskClock* clock = nullptr;
};

// Refusals with code 7 answered before the run gives up.
inline constexpr std::uint32_t kMaxBusyRetries = 5;
// Reply slots of one kind pending at once.
inline constexpr std::size_t kMaxPendingSlots = 64;
// Inputs carried by one input datagram.
inline constexpr std::size_t kMaxDatagramInputs = 5;

// The (tick, input) pairs of the last input commands, oldest first.
class InputHistory {
public:
    void add(std::uint32_t tick, const qm_move::QuantizedInput& input);
    const std::deque<std::pair<std::uint32_t, qm_move::QuantizedInput>>& entries() const { return entries_; }

private:
    std::deque<std::pair<std::uint32_t, qm_move::QuantizedInput>> entries_;
};

// Newest first: the held inputs of the tick, the tick before it and so on,
// stopping at the first tick missing (at most kMaxDatagramInputs).
std::vector<qm_move::QuantizedInput> recent_inputs(const InputHistory& history, std::uint32_t tick);

asio::awaitable<void> run(walk::network::LinkSender link, ClientConfig config, HelloValues hello,
                          packs::TicketProvider tickets, CommandReceiver commands, Options options = {});

}  // namespace qm_net::world_client
