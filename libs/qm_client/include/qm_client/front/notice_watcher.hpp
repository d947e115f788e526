// The notice watcher: a thread that asks the login service for its notice
// and announced stop while somebody looks at them, and leaves the latest
// answer in the shared notice state. It holds the state only weakly, so it
// ends once the front end drops its watcher.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "qm_client/front/notice.hpp"
#include "qm_net/client_config.hpp"

namespace qm_client::front::notice {

// One check's result: the answer's notice and stop.
struct Result {
    std::optional<CurrentNotice> notice;
    std::optional<CurrentStop> stop;
};

// One check; none when it failed in any way.
using Fetch = std::function<std::optional<Result>()>;

// The check over a fresh login connection, closed with "finished".
std::optional<Result> fetch(const qm_net::ClientConfig& config);

// A check is due when a reader looked less than 3 whole seconds ago (or
// "in the future") and `next` has come.
bool check_due(const State& state, Instant now, Instant next);
// 10 s after a check whose stop is under 120 whole seconds away, else 45 s.
Instant next_check(const std::optional<Result>& result, Instant now);

// One pass of the watcher's loop: false when the state is gone.
bool watch_once(const std::weak_ptr<Shared>& shared, const Fetch& fetch, const std::function<Instant()>& now,
                Instant& next);

struct Watcher {
    std::shared_ptr<Shared> shared;

    // Starts the thread only with a configuration; without one the state
    // stays empty for good.
    static Watcher start(std::optional<qm_net::ClientConfig> config);
    static Watcher start_with(Fetch fetch);
};

}  // namespace qm_client::front::notice
