/*
 * Turns the current notice and the current planned stop into at most one line for the entry card.
 * lines() takes the first case that holds: a notice of downtime, a stop whose time has passed, a
 * stop within fifteen minutes, a warning, an information notice, and last a stop further away. A
 * near stop therefore hides a warning, while a warning hides a distant stop. No state is kept, and
 * the caller supplies the time.
 */
#include "qm_client/front/entry_notice.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "qm_client/strings.hpp"

namespace qm_client::front::entry_notice {
namespace {

using front::notice::CurrentNotice;
using front::notice::CurrentStop;
using qm_proto::NoticeSeverity;

// Stops this close are counted down on the card rather than announced.
constexpr std::int64_t kCountdownSeconds = 900;
constexpr std::int64_t kUrgentSeconds = 60;

// A value outside the enumerators falls back to the word for a restart, so the text key is still a
// complete one.
std::string_view reason_word(qm_proto::StopReason reason) {
    switch (reason) {
        case qm_proto::StopReason::kRestart: return "restart";
        case qm_proto::StopReason::kUpdate: return "update";
        case qm_proto::StopReason::kMaintenance: return "maintenance";
    }
    return "restart";
}

std::string keyed(std::string_view prefix, qm_proto::StopReason reason) {
    std::string key(prefix);
    key += reason_word(reason);
    return key;
}

// Whole seconds left, rounded up from whole milliseconds: 1 ms left is 1 s.
std::int64_t seconds_left(const CurrentStop& stop, front::notice::Instant now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(stop.deadline - now).count();
    if (ms <= 0) return 0;
    return ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
}

std::string two_digits(std::int64_t v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

Line down_line(const std::string& text) {
    return Line{strings::text("entry_notice_down"), text.empty() ? strings::text("entry_notice_down_body") : text, true,
                2, front::kIconStop};
}

}  // namespace

std::optional<Line> lines(const std::optional<CurrentNotice>& notice, const std::optional<CurrentStop>& stop,
                          bool force, front::notice::Instant now) {
    const std::int64_t remaining = stop ? seconds_left(*stop, now) : 0;
    if (notice && notice->severity == NoticeSeverity::kDown) return down_line(notice->text);
    // Holds just for a stop that exists, has no time left and is not forced, so stop has a value
    // here. With force, the same stop goes on to the "now" text below.
    if (!(force || !stop || remaining > 0)) return down_line(stop->text);

    if (stop && remaining <= kCountdownSeconds) {
        Line line;
        if (remaining > 0) {
            // 125 s gives "02:05"; the longest countdown is 900 s, "15:00".
            const std::string time = two_digits(remaining / 60) + ":" + two_digits(remaining % 60);
            line.title = strings::format(keyed("announce_countdown_", stop->reason), {{"time", time}});
        } else {
            line.title = strings::text(keyed("announce_now_", stop->reason));
        }
        line.body = stop->text;
        // From 60 s down to zero the line is emphasised with tone 2; at 61 s it still has tone 1.
        line.emphasis = remaining <= kUrgentSeconds;
        line.tone = line.emphasis ? 2 : 1;
        line.icon = front::kIconClock;
        return line;
    }
    if (notice && notice->severity == NoticeSeverity::kWarning) {
        return Line{strings::text("entry_notice_warning"), notice->text, false, 1, front::kIconWarning};
    }
    if (notice && notice->severity == NoticeSeverity::kInfo) {
        return Line{strings::text("entry_notice_info"), notice->text, false, 0, front::kIconInfo};
    }
    if (stop) {
        // Minutes are rounded up, so 901 s reads as 16.
        const std::string minutes = std::to_string(remaining / 60 + (remaining % 60 != 0 ? 1 : 0));
        return Line{strings::format(keyed("announce_planned_", stop->reason), {{"minutes", minutes}}), stop->text,
                    false, 0, front::kIconClock};
    }
    return std::nullopt;
}

}  // namespace qm_client::front::entry_notice
