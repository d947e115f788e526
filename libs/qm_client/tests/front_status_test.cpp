/*
 * Checks the rules that turn plain front-end state into what the player reads: `status_screen` for
 * waiting and failure screens, `update_route` for how an outdated game gets updated, and
 * `sign_in_notice` for the notice of a sign-in step. The tests fill a state struct, call the
 * function and compare texts looked up through `strings`, so they pin the choice of key and not
 * its wording.
 */
#include "qm_client/front/status.hpp"

#include <gtest/gtest.h>

#include "qm_client/strings.hpp"

namespace qm_client::front {
namespace {

// Sets only the key and the detail. The queue position, the platform, `final` and the rest keep
// their defaults, so a test that depends on them must set them on the result.
StatusState state_with(std::string key, std::string detail = "") {
    StatusState s;
    s.status_key = std::move(key);
    s.detail = std::move(detail);
    return s;
}

// Keeps the buttons' order and number but drops their labels.
std::vector<ActionKind> kinds(const StatusScreen& s) {
    std::vector<ActionKind> out;
    for (const StatusButton& b : s.buttons) out.push_back(b.action.kind);
    return out;
}

TEST(FrontStatus, KnownKeysPickTheirTextsAndCarryTheDetailOnlyWhereTheyShowIt) {
    struct Case {
        const char* key;
        const char* title;
        const char* body;
        StatusTone tone;
        HudIcon icon;
        bool busy;
        bool detail;
    };
    // A status key need not name its own texts: `world_unreachable` shares the `world_failed`
    // screen, and `update_checking` shows the `update_downloading` texts.
    const Case cases[] = {
        {"world_unreachable", "world_failed", "world_failed_body", StatusTone::Connection, kIconConnection, false, true},
        {"world_failed", "world_failed", "world_failed_body", StatusTone::Connection, kIconConnection, false, true},
        {"world_not_reading", "world_not_reading", "world_not_reading_body", StatusTone::Connection, kIconConnection,
         false, false},
        {"world_connecting", "world_connecting", "", StatusTone::Progress, kIconCheck, true, false},
        {"world_restarting", "world_restarting", "world_restarting_body", StatusTone::Caution, kIconClock, false, true},
        {"update_checking", "update_downloading", "update_downloading_body", StatusTone::Calm, kIconCheck, true, false},
        {"loading_packs_refused", "loading_packs_download", "loading_packs_refused", StatusTone::Caution,
         kIconWarning, true, false},
        {"world_banned", "world_banned", "world_banned_body", StatusTone::Failure, kIconStop, false, false},
        // What the system said of a storage fault follows the texts' words.
        {"loading_failed", "loading_failed_title", "loading_failed", StatusTone::Failure, kIconStop, false, true},
    };
    for (const Case& c : cases) {
        // Every case gets the same non-blank detail, so a screen without one shows that the key
        // drops it, not that there was none to show.
        const StatusScreen s = status_screen(state_with(c.key, "  Back at noon  "));
        EXPECT_EQ(s.title, strings::text(c.title)) << c.key;
        EXPECT_EQ(s.body, *c.body ? strings::text(c.body) : "") << c.key;
        EXPECT_EQ(s.tone, c.tone) << c.key;
        EXPECT_EQ(s.icon, c.icon) << c.key;
        EXPECT_EQ(s.busy, c.busy) << c.key;
        EXPECT_EQ(s.detail.has_value(), c.detail) << c.key;
    }
    EXPECT_EQ(kinds(status_screen(state_with("world_banned"))),
              (std::vector{ActionKind::SignOut, ActionKind::Back}));
}

TEST(FrontStatus, DetailIsShownUntrimmedAndNeverWhenBlank) {
    // Spaces and tabs alone count as blank and give no detail, while the next input keeps its
    // outer spaces.
    EXPECT_EQ(status_screen(state_with("world_stopped_maintenance", " \t ")).detail, std::nullopt);
    EXPECT_EQ(status_screen(state_with("world_stopped_maintenance", "  back at noon ")).detail, "  back at noon ");
}

TEST(FrontStatus, QueuePositionOutranksTheStatusKey) {
    StatusState s = state_with("world_failed", "detail");
    // A place of zero still counts as queueing. Code that took 0 for "not in the queue" would fall
    // through to the `world_failed` screen and its detail.
    s.queue_position = 0;
    const StatusScreen screen = status_screen(s);
    EXPECT_EQ(screen.title, strings::text("world_full_title"));
    EXPECT_EQ(screen.body, strings::format("world_queue", {{"place", "0"}}));
    ASSERT_EQ(screen.buttons.size(), 1u);
    EXPECT_EQ(screen.buttons[0], (StatusButton{ActionKind::Back, "leave_line"}));
    EXPECT_EQ(screen.icon, kIconClock);
    EXPECT_FALSE(screen.detail);
}

TEST(FrontStatus, ProgressPhasesAreBusyUntilFinal) {
    StatusState s = state_with("loading_verify");
    const StatusScreen busy = status_screen(s);
    EXPECT_EQ(busy.title, strings::text("loading"));
    EXPECT_EQ(busy.body, strings::text("loading_verify"));
    EXPECT_TRUE(busy.busy);
    EXPECT_TRUE(busy.buttons.empty());

    // Only `final` changes: the body still names the phase, while the title becomes the failure
    // title and a Back button appears where there was none.
    s.final = true;
    const StatusScreen failed = status_screen(s);
    EXPECT_EQ(failed.title, strings::text("loading_failed_title"));
    EXPECT_EQ(failed.body, strings::text("loading_verify"));
    EXPECT_FALSE(failed.busy);
    EXPECT_EQ(kinds(failed), (std::vector{ActionKind::Back}));
    EXPECT_EQ(failed.tone, StatusTone::Failure);
}

TEST(FrontStatus, UpdateRoutePicksTheOutdatedTextsAndButtons) {
    struct Case {
        bool tv;
        PlatformKind platform;
        bool config;
        bool settings;
        UpdateRoute route;
        const char* title;
        const char* outdated_body;
        const char* stopped_body;
        std::size_t buttons;
    };
    // The first two rows differ only in the settings path: without it the route falls from `Self`
    // to `ByHand` and only Back is left. In the last two, either the television flag or the
    // television platform is enough for `TestFlightTv`, even with config and settings path
    // present.
    const Case cases[] = {
        {false, PlatformKind::Desktop, true, true, UpdateRoute::Self, "game_outdated", "game_outdated_body", "world_stopped_update_body", 2},
        {false, PlatformKind::Desktop, true, false, UpdateRoute::ByHand, "game_outdated", "update_body_by_hand", "update_body_by_hand", 1},
        {true, PlatformKind::Desktop, true, true, UpdateRoute::TestFlightTv, "game_outdated_testflight", "game_outdated_testflight_tv",
         "world_stopped_update_testflight", 1},
        {false, PlatformKind::Television, true, true, UpdateRoute::TestFlightTv, "game_outdated_testflight", "game_outdated_testflight_tv",
         "world_stopped_update_testflight", 1},
    };
    for (const Case& c : cases) {
        StatusState s = state_with("game_outdated", "new release");
        s.television = c.tv;
        s.platform = c.platform;
        s.has_sign_in_config = c.config;
        s.has_settings_path = c.settings;
        EXPECT_EQ(update_route(s), c.route);
        const StatusScreen outdated = status_screen(s);
        EXPECT_EQ(outdated.title, strings::text(c.title));
        EXPECT_EQ(outdated.body, strings::text(c.outdated_body));
        EXPECT_EQ(outdated.buttons.size(), c.buttons);
        EXPECT_EQ(outdated.buttons.front().action.kind, c.buttons == 2 ? ActionKind::Update : ActionKind::Back);
        EXPECT_EQ(outdated.detail, "new release");

        // The state is otherwise unchanged, so the route stays the same. For this key it picks the
        // body and the number of buttons, but not the title.
        s.status_key = "world_stopped_update";
        const StatusScreen stopped = status_screen(s);
        EXPECT_EQ(stopped.title, strings::text("world_stopped_update"));
        EXPECT_EQ(stopped.body, strings::text(c.stopped_body));
        EXPECT_EQ(stopped.buttons.size(), c.buttons);
    }
}

TEST(FrontSignInNotice, StepsWithANoticeAndTheirConditions) {
    // One state runs through all the steps below, so a field set for one check stays set for the
    // next and the order of the lines matters.
    SignInNoticeState s;
    s.step = Step::NotAllowed;
    EXPECT_EQ(sign_in_notice(s), std::nullopt);  // no request code held
    s.request_code_held = true;
    EXPECT_EQ(sign_in_notice(s), (SignInNotice{strings::text("not_allowed_title"), {strings::text("not_allowed")}, false}));

    s.step = Step::RateLimited;
    s.code_limit = CodeLimit::None;
    EXPECT_EQ(sign_in_notice(s), std::nullopt);
    s.code_limit = CodeLimit::Running;
    EXPECT_EQ(sign_in_notice(s)->title, strings::text("too_many_codes_title"));
    EXPECT_TRUE(sign_in_notice(s)->warning);
    s.code_limit = CodeLimit::RunOut;
    EXPECT_EQ(sign_in_notice(s)->title, strings::text("codes_ready_title"));
    EXPECT_FALSE(sign_in_notice(s)->warning);

    s.step = Step::PhoneUsed;
    EXPECT_EQ(sign_in_notice(s)->lines, (std::vector{strings::text("phone_used"), strings::text("phone_used_yours")}));

    s.step = Step::BrowserFailed;
    s.status_text = "Sign in with Apple was cancelled.";
    EXPECT_EQ(sign_in_notice(s)->lines,
              (std::vector<std::string>{"Sign in with Apple was cancelled.", strings::text("apple_unfinished_kept")}));

    // The same browser failure gives no notice while a method is being added. The flag is cleared
    // before the last check so that `CodeEntry` itself accounts for the missing notice.
    s.adding_method = true;
    EXPECT_EQ(sign_in_notice(s), std::nullopt);
    s.adding_method = false;
    s.step = Step::CodeEntry;
    EXPECT_EQ(sign_in_notice(s), std::nullopt);
}

}  // namespace
}  // namespace qm_client::front
