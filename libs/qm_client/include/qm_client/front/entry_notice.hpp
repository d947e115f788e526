// The entry notice line: the login service's notice and an announced stop of
// the world with its countdown, worded as one heading and body. The front
// screens and the in-world announcements share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qm_client/front/notice.hpp"
#include "qm_client/front/status.hpp"

namespace qm_client::front::entry_notice {

struct Line {
    std::string title;
    std::string body;
    // Urgent: the card draws its title in a filled pill.
    bool emphasis = false;
    std::uint8_t tone = 0;  // 0 calm, 1 caution, 2 alarm
    front::HudIcon icon = front::kIconInfo;
    friend bool operator==(const Line&, const Line&) = default;
};

// A countdown of 15 minutes or less outranks a warning or info notice, a
// notice outranks a planned stop further away, and a down notice (or a stop
// whose deadline passed, unless `force`) outranks everything.
std::optional<Line> lines(const std::optional<front::notice::CurrentNotice>& notice,
                          const std::optional<front::notice::CurrentStop>& stop, bool force,
                          front::notice::Instant now);

}  // namespace qm_client::front::entry_notice
