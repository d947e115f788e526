// The service notice and announced stop that the notice watcher keeps for
// the front end, the front texts and the world stage, under one lock held
// only to copy.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "qm_proto/notice.hpp"

namespace qm_client::front::notice {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

struct CurrentNotice {
    qm_proto::NoticeSeverity severity = qm_proto::NoticeSeverity::kInfo;
    std::string text;
    friend bool operator==(const CurrentNotice&, const CurrentNotice&) = default;
};

struct CurrentStop {
    qm_proto::StopReason reason = qm_proto::StopReason::kRestart;
    Instant deadline;
    std::string text;
    friend bool operator==(const CurrentStop&, const CurrentStop&) = default;
};

struct State {
    std::optional<CurrentNotice> notice;
    std::optional<CurrentStop> stop;
    // When the front end last looked; the watcher paces itself by it.
    std::optional<Instant> last_looked;
};

struct Shared {
    std::mutex mutex;
    State state;
};

struct Snapshot {
    std::optional<CurrentNotice> notice;
    std::optional<CurrentStop> stop;
};

// Records `now` as the front end's last look and copies the notice and stop.
Snapshot snapshot(Shared& shared, Instant now);

}  // namespace qm_client::front::notice
