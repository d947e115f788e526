/*
 * A detached thread keeps the shared notice and stop up to date, but only while somebody looks at
 * them. It wakes at a steady pace, and watch_once decides under the lock whether a check is due,
 * asks the network without the lock and stores the answer under it again. Interest comes from the
 * last_looked time that snapshot writes. The thread holds only a weak pointer between rounds, so
 * it ends once the shared state has no owner left.
 */
#include "qm_client/front/notice_watcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <thread>

#include "qm_net/login_client.hpp"

namespace qm_client::front::notice {
namespace {

constexpr auto kWake = std::chrono::milliseconds(500);
constexpr auto kInterest = std::chrono::seconds(3);
constexpr auto kRecheck = std::chrono::seconds(45);
constexpr auto kFastRecheck = std::chrono::seconds(10);
constexpr auto kFastThreshold = std::chrono::seconds(120);

std::chrono::seconds whole_seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d); }

void run(std::weak_ptr<Shared> shared, Fetch fetch) {
    // Starting at the present time makes the first check due as soon as somebody looks.
    Instant next = Clock::now();
    const std::function<Instant()> now = Clock::now;
    while (watch_once(shared, fetch, now, next)) std::this_thread::sleep_for(kWake);
}

}  // namespace

// Nobody having looked yet means no check. Ages are cut to whole seconds, so a look 2.9 seconds
// old counts as 2 and still shows interest, while one of 3 seconds does not.
bool check_due(const State& state, Instant now, Instant next) {
    if (!state.last_looked) return false;
    const bool interested = *state.last_looked > now || whole_seconds(now - *state.last_looked) < kInterest;
    return interested && now >= next;
}

// A stop that is near is followed more closely: with 119.9 seconds left the next check comes after
// 10 seconds, with 120 left after 45. A deadline already passed counts as zero left, and a failed
// fetch waits the longer time.
Instant next_check(const std::optional<Result>& result, Instant now) {
    if (result && result->stop) {
        const Clock::duration left = result->stop->deadline > now ? result->stop->deadline - now : Clock::duration{};
        if (whole_seconds(left) < kFastThreshold) return now + kFastRecheck;
    }
    return now + kRecheck;
}

bool watch_once(const std::weak_ptr<Shared>& weak, const Fetch& fetch, const std::function<Instant()>& now,
                Instant& next) {
    // The strong pointer keeps the state alive through the fetch, until the answer is stored.
    const std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return false;
    bool due = false;
    {
        const std::lock_guard lock(shared->mutex);
        due = check_due(shared->state, now(), next);
    }
    if (!due) return true;
    // No lock while the network is asked.
    std::optional<Result> result = fetch();
    // Counted from the end of the fetch, so a slow answer does not shorten the pause.
    next = next_check(result, now());
    const std::lock_guard lock(shared->mutex);
    // A failed fetch clears both values, so an old notice does not linger.
    shared->state.notice = result ? result->notice : std::nullopt;
    shared->state.stop = result ? result->stop : std::nullopt;
    return true;
}

// Runs one request to its end on a private io_context, blocking the caller. The result is empty if
// the connection or request fails or the answer is of another kind; an answer without notice or
// stop gives a Result with both unset.
std::optional<Result> fetch(const qm_net::ClientConfig& config) {
    asio::io_context io(1);
    std::optional<Result> out;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto link = co_await qm_net::login_client::connect(config);
            if (!link) {
                done = true;
                co_return;
            }
            // A named request: g++ 12 destroys a temporary built inside a
            // co_await expression twice, which frees the world name twice.
            qm_proto::LoginRequest request{qm_proto::LoginRequest::Notice{config.world}};
            auto answer = co_await qm_net::login_client::request(*link, std::move(request));
            co_await link->connection().close(0, "finished");
            if (answer) {
                if (const auto* n = std::get_if<qm_proto::LoginResponse::Notice>(&answer->value)) {
                    Result r;
                    if (n->notice) r.notice = CurrentNotice{n->notice->severity, n->notice->text};
                    if (n->stop) {
                        // The seconds left become a deadline on the local clock, which next_check
                        // can compare later.
                        r.stop = CurrentStop{n->stop->reason, Clock::now() + std::chrono::seconds(n->stop->seconds_left),
                                             n->stop->text};
                    }
                    out = std::move(r);
                }
            }
            done = true;
        },
        asio::detached);
    // run_one returns 0 when no work is left, which ends the loop even if done was never set.
    while (!done && io.run_one() > 0) {
    }
    return out;
}

Watcher Watcher::start_with(Fetch fetch) {
    Watcher w{std::make_shared<Shared>()};
    std::thread(run, std::weak_ptr<Shared>(w.shared), std::move(fetch)).detach();
    return w;
}

Watcher Watcher::start(std::optional<qm_net::ClientConfig> config) {
    // Without a configuration there is no thread, and the state is never filled from here.
    if (!config) return Watcher{std::make_shared<Shared>()};
    return start_with([config = std::move(*config)] { return fetch(config); });
}

}  // namespace qm_client::front::notice
