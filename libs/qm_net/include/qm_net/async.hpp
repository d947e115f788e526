// The pieces of the single-threaded async runtime the network code shares:
// its clock, deadlines, and a broadcast wake-up for coroutines that wait for
// a state to change.
#pragma once

#include <chrono>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

namespace qm_net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Coroutines on one executor wait on it for "something changed"; each then
// looks again at the state it waits for. Not thread-safe: notify() and every
// wait() run on the executor's thread.
class Signal {
public:
    explicit Signal(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Wakes every coroutine waiting now; later waits are not affected.
    void notify();

    // Until the next notify() (true) or the deadline (false). A cancelled
    // wait also answers false.
    asio::awaitable<bool> wait(Deadline deadline);

private:
    struct Waiter {
        asio::steady_timer* timer;
        bool notified;
    };
    asio::any_io_executor executor_;
    std::vector<Waiter*> waiters_;
};

// Waits until the time; a cancelled sleep ends early.
asio::awaitable<void> sleep_until(Deadline deadline);

}  // namespace qm_net
