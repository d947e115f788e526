// The announced stop of the world, shared by the login service (which names
// it in its notice answers) and the world (which counts it down, tells every
// session and closes the connections when it runs out).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "qm_proto/notice.hpp"

namespace qm_local_service {

using Steady = std::chrono::steady_clock;

struct PendingStop {
    qm_proto::StopReason reason = qm_proto::StopReason::kRestart;
    Steady::time_point at{};
    std::string text;

    // Whole seconds left from `now`, rounded up, 0 once it is due.
    std::uint32_t seconds_left(Steady::time_point now) const {
        if (now >= at) return 0;
        const auto left = std::chrono::ceil<std::chrono::seconds>(at - now).count();
        return static_cast<std::uint32_t>(left);
    }
};

class StopBoard {
public:
    // The longest countdown an announcement may carry: a week.
    static constexpr std::uint32_t kMaxSeconds = 604'800;

    void announce(qm_proto::StopReason reason, std::uint32_t seconds, std::string text, Steady::time_point now) {
        const std::lock_guard lock(mutex_);
        pending_ = PendingStop{reason, now + std::chrono::seconds(std::min(seconds, kMaxSeconds)), std::move(text)};
        ++generation_;
    }
    void cancel() {
        const std::lock_guard lock(mutex_);
        if (!pending_) return;
        pending_.reset();
        ++generation_;
    }
    // Done by the world once it has acted on a stop that ran out.
    void finished() {
        const std::lock_guard lock(mutex_);
        pending_.reset();
    }

    std::optional<PendingStop> pending() const {
        const std::lock_guard lock(mutex_);
        return pending_;
    }
    // Grows with every announcement and cancellation, so the world can tell a
    // change it has not passed on yet.
    std::uint64_t generation() const {
        const std::lock_guard lock(mutex_);
        return generation_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<PendingStop> pending_;
    std::uint64_t generation_ = 0;
};

}  // namespace qm_local_service
