/*
 * Turns the front end's state into the status screen and the notice of the sign-in screen. The two
 * functions at the end that take the whole State copy the few fields that matter into a small
 * record, and their namesakes decide from that record alone. For the status screen a place in the
 * queue comes first, then the table row of the status key, then a general loading or failure
 * screen. Where the game must be updated, texts and buttons follow from the way this installation
 * gets its updates.
 */
#include "qm_client/front/status.hpp"

#include <array>

#include "front/state.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::front {
namespace {

using Buttons = std::span<const StatusButton>;

// The table rows and route texts below hold spans over these arrays, not copies, so the arrays
// must live as long as the program. The second value is the key of the label: Continue appears as
// "try_again", "characters" and "world_enter_again".
constexpr std::array kBack{StatusButton{ActionKind::Back, "back"}};
constexpr std::array kTryAgain{StatusButton{ActionKind::Continue, "try_again"}, StatusButton{ActionKind::Back, "back"}};
constexpr std::array kLeft{StatusButton{ActionKind::Continue, "characters"}, StatusButton{ActionKind::Back, "back"}};
constexpr std::array kBanned{StatusButton{ActionKind::SignOut, "sign_out"}, StatusButton{ActionKind::Back, "back"}};
constexpr std::array kEnterAgain{StatusButton{ActionKind::Continue, "world_enter_again"},
                                 StatusButton{ActionKind::Back, "back"}};
constexpr std::array kSignInHere{StatusButton{ActionKind::SignInHere, "sign_in_here"},
                                 StatusButton{ActionKind::Back, "back"}};
constexpr std::array kUpdateAgain{StatusButton{ActionKind::Update, "try_again"}, StatusButton{ActionKind::Back, "back"}};
constexpr std::array kUpdateNow{StatusButton{ActionKind::Update, "update_now"}, StatusButton{ActionKind::Back, "back"}};
constexpr std::array kLeaveLine{StatusButton{ActionKind::Back, "leave_line"}};

// A title or body key that the update route decides.
constexpr std::string_view kByRoute = "\x01";

// Rows are filled by position, and the last two flags share a type, so swapping them still
// compiles: first busy, then whether the state's detail text may be shown.
struct Row {
    std::string_view status;
    std::string_view title;
    std::string_view body;
    Buttons buttons;
    StatusTone tone;
    HudIcon icon;
    bool busy;
    bool detail;
};

using T = StatusTone;

// Buttons of kByRoute rows come from the route too.
const std::array kRows{
    Row{"world_connecting", "world_connecting", "", {}, T::Progress, kIconCheck, true, false},
    Row{"world_left", "world_left", "world_left_body", kLeft, T::Calm, kIconCheck, false, false},
    Row{"world_restarting", "world_restarting", "world_restarting_body", kBack, T::Caution, kIconClock, false, true},
    Row{"world_stopped", "world_stopped", "world_stopped_body", kBack, T::Caution, kIconWarning, false, false},
    Row{"world_stopped_update", "world_stopped_update", kByRoute, {}, T::Caution, kIconWarning, false, true},
    Row{"world_stopped_maintenance", "world_stopped_maintenance", "world_stopped_maintenance_body", kTryAgain,
        T::Caution, kIconWarning, false, true},
    Row{"game_outdated", kByRoute, kByRoute, {}, T::Caution, kIconWarning, false, true},
    Row{"world_failed", "world_failed", "world_failed_body", kTryAgain, T::Connection, kIconConnection, false, true},
    Row{"world_unreachable", "world_failed", "world_failed_body", kTryAgain, T::Connection, kIconConnection, false,
        true},
    Row{"world_not_reading", "world_not_reading", "world_not_reading_body", kTryAgain, T::Connection,
        kIconConnection, false, false},
    Row{"world_reconnecting", "world_connection_lost", "world_reconnecting", kBack, T::Connection, kIconConnection,
        false, false},
    Row{"world_connection_lost", "world_connection_lost", "world_reconnecting", kBack, T::Connection,
        kIconConnection, false, false},
    Row{"world_protocol", "world_protocol", "world_protocol_body", kTryAgain, T::Failure, kIconStop, false, false},
    Row{"world_banned", "world_banned", "world_banned_body", kBanned, T::Failure, kIconStop, false, false},
    Row{"world_replaced", "world_replaced", "world_replaced_body", kEnterAgain, T::Caution, kIconWarning, false,
        false},
    Row{"world_elsewhere", "world_elsewhere", "world_elsewhere_body", kSignInHere, T::Caution, kIconWarning, false,
        false},
    Row{"world_session_ended", "world_session_ended", "world_session_ended_body", kSignInHere, T::Caution,
        kIconWarning, false, false},
    Row{"update_checking", "update_downloading", "update_downloading_body", {}, T::Calm, kIconCheck, true, false},
    Row{"update_downloading", "update_downloading", "update_downloading_body", {}, T::Calm, kIconCheck, true, false},
    Row{"update_failed", "update_failed", "update_failed_body", kUpdateAgain, T::Failure, kIconStop, false, false},
    Row{"update_move_mac", "update_move", "update_move_mac", kBack, T::Caution, kIconWarning, false, false},
    Row{"update_move_windows", "update_move", "update_move_windows", kBack, T::Caution, kIconWarning, false, false},
    Row{"loading_packs_refused", "loading_packs_download", "loading_packs_refused", kBack, T::Caution, kIconWarning,
        true, false},
    Row{"loading_packs_failed", "loading_packs_failed", "loading_packs_failed_body", kTryAgain, T::Failure, kIconStop,
        false, false},
    Row{"loading_rate_limited", "loading_rate_limited_title", "loading_rate_limited", kTryAgain, T::Caution,
        kIconWarning, false, false},
    // What the system said of a fault of the machine's storage follows the
    // text, where the texts have no word for it.
    Row{"loading_failed", "loading_failed_title", "loading_failed", kTryAgain, T::Failure, kIconStop, false, true},
};

// Filled by position with three texts of one type; the title comes last although a screen shows it
// first.
struct RouteTexts {
    Buttons buttons;
    std::string_view outdated_body;
    std::string_view stopped_update_body;
    std::string_view outdated_title;
};

// Self is the one route with an update button; the others offer just the way back. TestFlightTv
// also changes the title of an outdated game.
RouteTexts route_texts(UpdateRoute route) {
    switch (route) {
        case UpdateRoute::Self: return {kUpdateNow, "game_outdated_body", "world_stopped_update_body", "game_outdated"};
        case UpdateRoute::ByHand: return {kBack, "update_body_by_hand", "update_body_by_hand", "game_outdated"};
        case UpdateRoute::TestFlightTv:
            return {kBack, "game_outdated_testflight_tv", "world_stopped_update_testflight", "game_outdated_testflight"};
    }
    // A value that no case covers gets the same texts as ByHand, so a full record comes back in
    // that event too.
    return {kBack, "update_body_by_hand", "update_body_by_hand", "game_outdated"};
}

// Empty text counts as blank. The test knows the ASCII white space characters alone, so a space
// and a line feed are blank while a no-break space is not.
bool is_blank(std::string_view s) {
    for (const char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    }
    return true;
}

// An empty key means "no body" in the table, so it is answered here and not looked up.
std::string text_or_empty(std::string_view key) { return key.empty() ? std::string() : strings::text(key); }

}  // namespace

// The title goes straight to the lookup and so must be a real key, while the body may be empty.
// The buttons are copied out of the span; busy and detail stay at their defaults until the caller
// sets them.
StatusScreen StatusScreen::make(std::string_view title_key, std::string_view body_key, StatusTone tone, HudIcon icon,
                                std::span<const StatusButton> buttons) {
    StatusScreen s;
    s.title = strings::text(title_key);
    s.body = text_or_empty(body_key);
    s.buttons.assign(buttons.begin(), buttons.end());
    s.tone = tone;
    s.icon = icon;
    return s;
}

// The television test must come first: a television that also has a sign-in configuration and a
// settings path still gets TestFlightTv. Self needs both of these, and with either one missing the
// answer is ByHand.
UpdateRoute update_route(const StatusState& state) {
    if (state.television || state.platform == PlatformKind::Television) return UpdateRoute::TestFlightTv;
    if (state.has_sign_in_config && state.has_settings_path) return UpdateRoute::Self;
    return UpdateRoute::ByHand;
}

StatusScreen status_screen(const StatusState& state) {
    std::optional<std::string> detail;
    // Blank detail stays unset, so a row that allows detail does not show an empty text.
    if (!is_blank(state.detail)) detail = state.detail;

    // A queue position wins over whatever status key is set. The body is filled in afterwards
    // because its text takes the number, which make() has no way to insert: position 12 goes in as
    // "12".
    if (state.queue_position) {
        StatusScreen s = StatusScreen::make("world_full_title", "", StatusTone::Progress, kIconClock, kLeaveLine);
        s.body = strings::format("world_queue", {{"place", std::to_string(*state.queue_position)}});
        return s;
    }

    // Each status occurs once in the table, so the first match is the only one. The status need
    // not be the title's key: "world_unreachable" shows the texts of "world_failed".
    for (const Row& row : kRows) {
        if (row.status != state.status_key) continue;
        std::string_view title = row.title;
        std::string_view body = row.body;
        Buttons buttons = row.buttons;
        // The mark is not a text key and has to be replaced before the lookup in make(). On the
        // ByHand route "world_stopped_update" keeps its own title and gets the body
        // "update_body_by_hand" and the back button.
        if (title == kByRoute || body == kByRoute) {
            const RouteTexts route = route_texts(update_route(state));
            buttons = route.buttons;
            if (title == kByRoute) title = route.outdated_title;
            // The route's body and buttons are taken whichever of the two keys is marked, so a row
            // that marks its title has to leave its body to the route as well.
            body = row.status == "game_outdated" ? route.outdated_body : route.stopped_update_body;
        }
        StatusScreen s = StatusScreen::make(title, body, row.tone, row.icon, buttons);
        s.busy = row.busy;
        // Moving is fine inside the loop because the function returns right after; rows without
        // the flag drop the detail.
        if (row.detail) s.detail = std::move(detail);
        return s;
    }

    // A key without a row serves as the body itself. State starts with "loading_read", which has
    // none: the screen is titled "loading", shows that key's text, is busy and has no buttons.
    if (!state.final) {
        StatusScreen s = StatusScreen::make("loading", state.status_key, StatusTone::Calm, kIconCheck, {});
        s.busy = true;
        return s;
    }
    // Once the status is final, the same unlisted key becomes the body of a failure with a way
    // back.
    return StatusScreen::make("loading_failed_title", state.status_key, StatusTone::Failure, kIconStop, kBack);
}

std::optional<SignInNotice> sign_in_notice(const SignInNoticeState& state) {
    // Adding a method shows no notice, whatever the step.
    if (state.adding_method) return std::nullopt;
    // Looks up the title and each key; the lines keep the order of the keys.
    const auto notice = [](std::string_view title, std::initializer_list<std::string_view> keys, bool warning) {
        SignInNotice n{strings::text(title), {}, warning};
        for (const std::string_view key : keys) n.lines.push_back(strings::text(key));
        return n;
    };
    switch (state.step) {
        case Step::NotAllowed:
            // The step alone is not enough: without a held request code there is no notice.
            if (!state.request_code_held) return std::nullopt;
            return notice("not_allowed_title", {"not_allowed"}, false);
        case Step::RateLimited:
            // While the wait runs the notice is a warning, and once it has run out it says so
            // without one. With no limit on record for a code method there is nothing to show.
            if (state.code_limit == CodeLimit::Running) return notice("too_many_codes_title", {"too_many_codes"}, true);
            if (state.code_limit == CodeLimit::RunOut) return notice("codes_ready_title", {"codes_ready"}, false);
            return std::nullopt;
        case Step::PhoneRequired: return notice("phone_required_title", {"phone_required", "phone_required_kept"}, false);
        case Step::PhoneNotMobile: return notice("phone_not_mobile_title", {"phone_not_mobile"}, true);
        case Step::PhoneUsed: return notice("phone_used_title", {"phone_used", "phone_used_yours"}, true);
        case Step::BrowserWaiting: return notice("browser_waiting_title", {"browser_waiting"}, false);
        case Step::BrowserReturned: return notice("browser_returned_title", {"browser_returned"}, false);
        case Step::BrowserFailed: {
            SignInNotice n = notice("apple_unfinished_title", {"apple_unfinished_kept"}, true);
            // The status text is already looked up, so it cannot pass through the helper as a key.
            // It goes in front of the "apple_unfinished_kept" line.
            n.lines.insert(n.lines.begin(), state.status_text);
            return n;
        }
        case Step::BrowserUnopened: return notice("browser_unopened_title", {"browser_unopened"}, true);
        default: return std::nullopt;
    }
}

// The detail comes from world_stop_text, not from status_text, which only the sign-in notice reads
// here.
StatusState status_state(const State& app) {
    StatusState s;
    s.status_key = app.status_key;
    s.detail = app.world_stop_text;
    s.queue_position = app.queue_position;
    s.final = app.status_final;
    s.television = app.television;
    s.platform = app.platform;
    s.has_sign_in_config = app.sign_in_config.has_value();
    s.has_settings_path = app.settings_path.has_value();
    return s;
}

StatusScreen status_screen(const State& app) { return status_screen(status_state(app)); }

std::optional<SignInNotice> sign_in_notice(const State& app, Instant now) {
    SignInNoticeState s;
    s.adding_method = app.adding_method;
    s.step = app.step;
    s.request_code_held = app.not_allowed_code.has_value();
    // code_limited() has to be asked first, because rate_limit is an optional and is read here
    // without a check of its own. With a wait of 60 seconds the limit is Running until 60 whole
    // seconds have passed at `now`, then RunOut.
    if (app.code_limited()) s.code_limit = app.rate_limit->runs(now) ? CodeLimit::Running : CodeLimit::RunOut;
    s.status_text = app.status_text;
    return sign_in_notice(s);
}

}  // namespace qm_client::front
