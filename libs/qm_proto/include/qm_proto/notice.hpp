// The service notice and the announced stop of the world, read from the
// answer to a "notice" request.
#pragma once

#include <cstdint>
#include <string>

#include "qm_json/json.hpp"

namespace qm_proto {

enum class NoticeSeverity : std::uint8_t { kInfo, kWarning, kDown };
enum class StopReason : std::uint8_t { kRestart, kUpdate, kMaintenance };

struct WorldNotice {
    NoticeSeverity severity = NoticeSeverity::kInfo;
    std::string text;  // absent means empty; null is refused

    friend bool operator==(const WorldNotice&, const WorldNotice&) = default;
};

struct WorldStop {
    StopReason reason = StopReason::kRestart;
    std::uint32_t seconds_left = 0;  // from the moment the answer is read
    std::string text;

    friend bool operator==(const WorldStop&, const WorldStop&) = default;
};

constexpr auto describe(qm_json::Tag<NoticeSeverity>) {
    return qm_json::enumeration<NoticeSeverity>("info", "warning", "down").accepts_empty_object();
}

constexpr auto describe(qm_json::Tag<StopReason>) {
    return qm_json::enumeration<StopReason>("restart", "update", "maintenance").accepts_empty_object();
}

constexpr auto describe(qm_json::Tag<WorldNotice>) {
    return qm_json::record<WorldNotice>("WorldNotice", qm_json::field("severity", &WorldNotice::severity),
                                        qm_json::field("text", &WorldNotice::text).defaulted());
}

constexpr auto describe(qm_json::Tag<WorldStop>) {
    return qm_json::record<WorldStop>("WorldStop", qm_json::field("reason", &WorldStop::reason),
                                      qm_json::field("seconds_left", &WorldStop::seconds_left),
                                      qm_json::field("text", &WorldStop::text).defaulted());
}

}  // namespace qm_proto
