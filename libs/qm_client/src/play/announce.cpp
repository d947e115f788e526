// Planned stops of the world and short warnings: chat lines at fixed
// milestones, the countdown message of the alert layer with its sound cues,
// the planned-stop readout and the gate that keeps a character from entering
// in the stop's last minute.
#include <array>

#include "play/text.hpp"
#include "qm_client/front/entry_notice.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::play {
namespace {

// Seconds left, in falling order; the search in tick_announcements relies on that. kNoMilestone is
// one past the last index and has to follow the length of this array.
constexpr std::array<std::uint64_t, 7> kMilestones = {900, 600, 300, 120, 60, 30, 10};
constexpr std::uint64_t kNoMilestone = 7;
constexpr std::uint8_t kWarningMark = 42;
constexpr std::uint8_t kCountdownMark = 47;
constexpr std::chrono::seconds kRepeatWindow{4};

// An unknown kind falls back to "restart", so each kind still leads to a text.
std::string_view suffix(std::uint8_t kind) {
    switch (kind) {
        case 1: return "update";
        case 2: return "maintenance";
        default: return "restart";
    }
}

// "announce_now_" with kind 2 gives "announce_now_maintenance". Every prefix used here therefore
// needs an entry for all three endings.
std::string keyed(std::string_view prefix, std::uint8_t kind) {
    std::string key(prefix);
    key += suffix(kind);
    return key;
}

// Whole seconds to the deadline, rounded up from whole milliseconds.
std::uint64_t remaining(const StopAnnouncement& stop, Instant t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(stop.deadline - t).count();
    if (ms <= 0) return 0;
    return static_cast<std::uint64_t>(ms / 1000 + (ms % 1000 != 0 ? 1 : 0));
}

// Holds for any time before the deadline too, however early. With 120 seconds of slack it stops
// holding exactly 120 seconds after the deadline.
bool before_or_within(Instant t, Instant deadline, std::chrono::seconds slack) { return t < deadline + slack; }

// True from 60 seconds before the deadline until 120 after it. remaining stays 0 once the deadline
// has passed, so only the second test ends the window.
bool final_window(const std::optional<StopAnnouncement>& stop, Instant t) {
    return stop && remaining(*stop, t) <= 60 && before_or_within(t, stop->deadline, std::chrono::seconds(120));
}

// Pads but never cuts: 7 becomes "07", while 125 stays "125".
std::string two_digits(std::uint64_t v) {
    std::string s = text::decimal(v);
    return s.size() < 2 ? "0" + s : s;
}

std::string with_words(std::string line, const std::string& words) {
    if (words.empty()) return line;
    return strings::format("announce_with_words", {{"line", line}, {"text", words}});
}

bool same_alerts(const std::vector<hud::parts::Alert>& a, const std::vector<hud::parts::Alert>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].urgent != b[i].urgent || a[i].title != b[i].title || a[i].text != b[i].text || a[i].icon != b[i].icon) {
            return false;
        }
    }
    return true;
}

// The first milestone still to announce for a countdown of `s` seconds: a
// milestone within five seconds of the announcement (fifteen for the last)
// is skipped.
std::uint64_t first_milestone(std::uint32_t s) {
    // For example, 605 seconds starts at index 1, the 600 milestone, while 604 starts at index 2,
    // so no second line follows moments later. 15 still gets the last milestone and 14 gets none.
    if (s > 904) return 0;
    if (s > 604) return 1;
    if (s > 304) return 2;
    if (s > 124) return 3;
    if (s > 64) return 4;
    if (s > 34) return 5;
    if (s >= 15) return 6;
    return kNoMilestone;
}

}  // namespace

std::optional<std::string> announce_planned_line(const PlayUi& ui, Instant t) {
    if (!ui.stop) return std::nullopt;
    const std::uint64_t r = remaining(*ui.stop, t);
    // The readout ends where the countdown starts: at 901 seconds it still shows, rounded up to 16
    // minutes, and from 900 on tick_announcements builds the alert instead.
    if (r < 901) return std::nullopt;
    const std::uint64_t minutes = r / 60 + (r % 60 != 0 ? 1 : 0);
    return with_words(strings::format(keyed("announce_planned_", ui.stop->kind), {{"minutes", text::decimal(minutes)}}),
                      ui.stop->text);
}

std::optional<std::uint8_t> PlayUi::imminent_stop() const {
    // Judged at the time of the last tick and not by a fresh clock, so the answer changes only
    // when tick_announcements runs.
    if (final_window(stop, last_tick)) return stop->kind;
    return std::nullopt;
}

std::optional<front::entry_notice::Line> PlayUi::stop_notice() const {
    std::optional<front::notice::CurrentStop> current;
    if (stop && before_or_within(last_tick, stop->deadline, std::chrono::seconds(120))) {
        // The kind is capped at 2 before the cast, so a larger value cannot go outside the range
        // used here.
        current = front::notice::CurrentStop{static_cast<qm_proto::StopReason>(std::min<std::uint8_t>(stop->kind, 2)),
                                             stop->deadline, stop->text};
    }
    return front::entry_notice::lines(world_notice, current, true, last_tick);
}

// Brings the alerts, cues, chat lines and planned readout up to time t. The functions below call
// it as well, so a new, changed or cancelled notice shows at once.
void PlayUi::tick_announcements(Instant t) {
    // Compares t with last_tick, so it must run before last_tick is set. The focus moves from
    // EnterWorld to Back only on the tick that enters the window; later ticks leave it alone.
    if (final_window(stop, t) && !final_window(stop, last_tick) && focus < widgets.size() &&
        widgets[focus].action.kind == Act::EnterWorld) {
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            if (widgets[i].action.kind == Act::Back) {
                focus = i;
                break;
            }
        }
    }
    last_tick = t;

    if (warning && t - warning->second >= std::chrono::seconds(10)) warning.reset();
    if (stop && t - stop->deadline >= std::chrono::seconds(600)) stop.reset();

    std::optional<hud::parts::Alert> warning_message;
    if (warning) {
        warning_message = hud::parts::Alert{"", strings::format("announce_warning", {{"text", warning->first}}), 0,
                                            kWarningMark};
    }

    std::optional<hud::parts::Alert> countdown;
    if (stop) {
        StopAnnouncement& s = *stop;
        const std::uint64_t r = remaining(s, t);
        std::optional<std::uint64_t> due;
        if (r == 0) {
            s.next_milestone = kNoMilestone;
        } else if (s.next_milestone < kNoMilestone && r <= kMilestones[s.next_milestone]) {
            // After a gap several milestones may have passed. With 600 due next and 100 seconds
            // left, the loop goes on to 120 and stops before 60, so one line is written and not
            // three.
            std::uint64_t j = s.next_milestone;
            while (j + 1 < kNoMilestone && r <= kMilestones[j + 1]) ++j;
            due = j;
            s.next_milestone = j + 1;
        }
        if (r <= 900 && before_or_within(t, s.deadline, std::chrono::seconds(60))) {
            std::string line;
            if (r == 0) {
                line = strings::text(keyed("announce_now_", s.kind));
            } else {
                line = strings::format(keyed("announce_countdown_", s.kind),
                                       {{"time", two_digits(r / 60) + ":" + two_digits(r % 60)}});
            }
            countdown = hud::parts::Alert{"", with_words(std::move(line), s.text), static_cast<std::uint8_t>(r <= 60 ? 1 : 0),
                                          kCountdownMark};
            countdown_shown = true;
            // A countdown first seen at zero gets no appear cue, though pill_shown is set all the
            // same.
            if (r > 0 && !s.pill_shown) world_hud.cues.push_back("countdown_pill_appear");
            s.pill_shown = true;
            if (r >= 1 && r <= 60 && !s.one_minute_cue) {
                world_hud.cues.push_back("countdown_one_minute");
                s.one_minute_cue = true;
            }
            if (r == 0 && !s.zero_cue) {
                world_hud.cues.push_back("countdown_zero");
                s.zero_cue = true;
            }
        }
        if (due) {
            const std::uint8_t kind = s.kind;
            // The line names the milestone and not the exact time left: at 100 seconds it still
            // gives the words for 120.
            push_system_line(
                strings::format(keyed("announce_line_", kind), {{"time", strings::time_words(kMilestones[*due])}}));
        }
    }

    std::vector<hud::parts::Alert> alerts;
    // An urgent countdown, at 60 seconds or less, goes above the warning; an earlier one goes
    // below it.
    const bool urgent_first = countdown && countdown->urgent != 0;
    if (urgent_first) alerts.push_back(*countdown);
    if (warning_message) alerts.push_back(*warning_message);
    if (countdown && !urgent_first) alerts.push_back(*countdown);
    if (!same_alerts(alerts, world_hud.hud.alerts)) world_hud.hud.alerts = std::move(alerts);

    auto planned = announce_planned_line(*this, t);
    if (planned != world_hud.planned_stop) world_hud.planned_stop = std::move(planned);
}

void PlayUi::announce_stop(std::uint8_t kind, std::string words, std::uint32_t seconds, Instant t) {
    const Instant deadline = t + std::chrono::seconds(seconds);
    if (stop && stop->kind == kind && stop->text == words) {
        const auto apart = deadline > stop->deadline ? deadline - stop->deadline : stop->deadline - deadline;
        // The world repeats its announcement: a deadline under 4 s from the
        // held one's is the same stop, not a new one.
        if (apart < kRepeatWindow) return;
    }
    std::string line = strings::format(keyed("announce_line_", kind), {{"time", strings::time_words(seconds)}});
    if (!words.empty()) line += " " + words;
    push_system_line(line);
    StopAnnouncement s;
    s.kind = kind;
    s.text = std::move(words);
    s.deadline = deadline;
    s.next_milestone = first_milestone(seconds);
    // A stop announced with 60 seconds or less counts the one-minute cue as already played, so it
    // does not sound on top of the announcement.
    s.one_minute_cue = seconds < 61;
    stop = std::move(s);
    countdown_shown = false;
    tick_announcements(t);
}

void PlayUi::warn(std::string words, Instant t) {
    // The chat line is pushed before words is moved into warning. A new warning replaces the one
    // held and starts its ten seconds afresh.
    push_system_line(words);
    warning = std::pair{std::move(words), t};
    world_hud.cues.push_back("notice_warning_appear");
    tick_announcements(t);
}

void PlayUi::cancel_stop(Instant t) {
    if (!stop) return;
    const std::uint8_t kind = stop->kind;
    // The kind and the cue are read before the reset, which clears the stop they come from. The
    // cue sounds only if the countdown was shown and had not reached zero.
    const bool cue = countdown_shown && !stop->zero_cue;
    stop.reset();
    stop_cancelled_at = t;
    push_system_line(strings::text(keyed("announce_cancelled_", kind)));
    if (cue) world_hud.cues.push_back("countdown_cancelled");
    tick_announcements(t);
}

}  // namespace qm_client::play
