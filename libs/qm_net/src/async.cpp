/*
 * Timed waiting for coroutines, built on steady timers. A waiting coroutine parks on a timer of
 * its own, and a notification ends the wait early by cancelling it; a notification with nobody
 * registered is not remembered.
 */
#include "qm_net/async.hpp"

#include <algorithm>
#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace qm_net {

void Signal::notify() {
    for (Waiter* w : waiters_) {
        // Set before the cancel: wait returns this flag, not the timer's error, to tell a wake-up
        // from a passed deadline.
        w->notified = true;
        w->timer->cancel();
    }
}

asio::awaitable<bool> Signal::wait(Deadline deadline) {
    asio::steady_timer timer(executor_, deadline);
    Waiter waiter{&timer, false};
    waiters_.push_back(&waiter);
    // The registration goes with the frame, also when the runtime destroys a
    // suspended coroutine instead of resuming it.
    struct Registration {
        std::vector<Waiter*>& list;
        Waiter* waiter;
        ~Registration() { std::erase(list, waiter); }
    } registration{waiters_, &waiter};
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return waiter.notified;
}

asio::awaitable<void> sleep_until(Deadline deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace qm_net
