// The in-world app's world entry without a world: the record made once per
// session on the own character's first state, the hold that keeps the world
// back, the backdrop's failures, the per-second entry measurement and its
// lines, the stop countdown and service notice as the HUD's alert, the
// settings answers of a frame, and the controller events a frame takes.
#include <gtest/gtest.h>

#include <cstdio>

#include "qm_client/strings.hpp"
#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;

std::unique_ptr<App> make_app(const std::filesystem::path& folder) {
    auto options = Options::for_world({}, true, {}, folder);
    EXPECT_TRUE(options) << options.error().text();
    return App::create(std::move(*options));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

class AppEntry : public ::testing::Test {
protected:
    AppEntry() {
        set_clock(*app, [this] { return clock; });
    }
    // The own character's first state arrives at `clock`.
    void arrive() {
        OwnPlace place;
        place.position = {200, 12, 217};
        setup(*app).mirror.own_state = place;
        begin_entry(*app);
    }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app = make_app(folder.path());
    Clock::time_point clock = Clock::time_point{} + 1000s;
};

TEST_F(AppEntry, TheFirstOwnStateMakesTheRecordOncePerSessionAndHoldsTheWorldBack) {
    EXPECT_FALSE(app->ready_to_draw());
    arrive();
    ASSERT_TRUE(inspect(*app).arrival.entry);
    EXPECT_EQ(inspect(*app).arrival.entry->started, clock);
    EXPECT_EQ(inspect(*app).arrival.entry->point, (entry::DVec3{200, 12, 217}));
    EXPECT_TRUE(inspect(*app).arrival.entry->hold);
    ASSERT_TRUE(inspect(*app).input.entry);
    EXPECT_TRUE(inspect(*app).input.entry->hold);
    EXPECT_EQ(inspect(*app).input.entry->started, clock);
    // No world is installed, but the backdrop is what the stage shows.
    EXPECT_TRUE(app->ready_to_draw());

    // A step without drawing waits on the ground, keeping the hold, and
    // lets go of what is held as a drawn one does.
    setup(*app).input.left_held = true;
    setup(*app).input.right_drag = 12;
    const std::optional<Status> held = entry_hold_step(*app, false);
    ASSERT_TRUE(held);
    EXPECT_TRUE(*held);
    EXPECT_TRUE(inspect(*app).arrival.entry->hold);
    EXPECT_FALSE(inspect(*app).input.left_held);
    EXPECT_EQ(inspect(*app).input.right_drag, 0);

    // A rejoin's first state does not descend again.
    setup(*app).arrival.entry.reset();
    clock += 5s;
    begin_entry(*app);
    EXPECT_FALSE(inspect(*app).arrival.entry);
    EXPECT_FALSE(app->ready_to_draw());
}

// The record waits for the character the world said it entered: its id,
// not the one the own view happened to carry first.
TEST_F(AppEntry, TheRecordCarriesTheEnteredCharactersId) {
    setup(*app).mirror.session_state.entered = app_session::EnteredCharacter{clock, {200, 12, 217}, 77, 2};
    arrive();
    ASSERT_TRUE(inspect(*app).arrival.entry);
    EXPECT_EQ(inspect(*app).arrival.entry->character, 77u);
}

// After the entry, a place the drawn world has no ground for holds the
// world back as the entry did, without a descent and without a late line;
// set down again while held, the new place is the one waited for; on drawn
// ground nothing is held.
TEST_F(AppEntry, ASetDownOffTheDrawnGroundHoldsTheWorldAsTheEntryDid) {
    std::vector<qm_render::scene::TileData> drawn(1);
    drawn[0].x = 0;
    drawn[0].z = 0;
    drawn[0].server.heights.assign(129 * 129, 5.0f);
    arrival::Arrival& arrival = parts(*app).arrival;
    // Before the entry, and while its own record stands, it is the entry's.
    EXPECT_FALSE(arrival.hold_off_ground(clock, {1280, 0, 256}, 7, drawn));
    arrive();
    EXPECT_FALSE(arrival.hold_off_ground(clock, {1280, 0, 256}, 7, drawn));
    setup(*app).arrival.entry.reset();
    EXPECT_FALSE(arrival.hold_off_ground(clock, {200, 12, 217}, 7, drawn));
    EXPECT_FALSE(inspect(*app).arrival.entry);

    clock += 60s;
    EXPECT_TRUE(arrival.hold_off_ground(clock, {1280, 0, 256}, 7, drawn));
    ASSERT_TRUE(inspect(*app).arrival.entry);
    const EntryRecord& held = *inspect(*app).arrival.entry;
    EXPECT_TRUE(held.hold);
    EXPECT_TRUE(held.skipped);
    EXPECT_TRUE(held.late_reported);
    EXPECT_EQ(held.started, clock);
    EXPECT_EQ(held.character, 7u);
    EXPECT_TRUE(app->ready_to_draw());
    EXPECT_FALSE(arrival.hold_off_ground(clock, {200, 12, 217}, 7, drawn));
    EXPECT_EQ(inspect(*app).arrival.entry->point, (entry::DVec3{200, 12, 217}));
}

TEST_F(AppEntry, TheBackdropEndsTheFrameWithWhatItLacks) {
    // Without a record there is nothing to descend to.
    const Status without_record = render_entry_backdrop(*app);
    ASSERT_FALSE(without_record);
    EXPECT_EQ(without_record.error().text(), "entry backdrop without a character");

    arrive();
    const std::optional<Status> drawn = entry_hold_step(*app, true);
    ASSERT_TRUE(drawn);
    ASSERT_FALSE(*drawn);
    EXPECT_EQ(drawn->error().text(), "entry backdrop without renderer");
    // The backdrop stored its base camera before it found no renderer.
    EXPECT_TRUE(inspect(*app).arrival.entry->stored_camera);
    EXPECT_EQ(inspect(*app).arrival.backdrop_frames, 0u);
}

TEST_F(AppEntry, APlayerWhoSkipsIsFollowedByTheRecord) {
    arrive();
    setup(*app).input.entry->skipped = true;
    (void)entry_hold_step(*app, false);
    EXPECT_TRUE(inspect(*app).arrival.entry->skipped);
}

TEST_F(AppEntry, TheMeasurementPrintsEachSecondWithFramesOnceTwelveSecondsHavePassed) {
    arrive();
    const Clock::time_point start = clock;
    measure_entry(*app, start, 0, 0);  // starts the measurement, counts nothing
    ASSERT_EQ(inspect(*app).arrival.measure_start, start);

    qm_render::gpu::Counters measured;
    measured.cpu_ms = 2;
    measured.main_draws = 10;
    measured.main_triangles = 300;
    measured.gpu_measured = 1;
    measured.gpu_total_ms = 4;
    qm_render::gpu::Counters unmeasured;
    unmeasured.cpu_ms = 4;
    unmeasured.main_draws = 20;
    unmeasured.main_triangles = 500;

    measure_entry(*app, start + 100ms, 1.0, 16);
    count_frame(*app, measured);
    measure_entry(*app, start + 500ms, 3.0, 24);
    count_frame(*app, unmeasured);
    // Seconds 1 to 7 stall; the ground is ready by second 8 and the frame
    // there has no render counters.
    setup(*app).arrival.entry->hold = false;
    measure_entry(*app, start + 8200ms, 0.5, 10);

    ::testing::internal::CaptureStdout();
    measure_entry(*app, start + 11900ms, 0, 12);
    const std::string early = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(early, "");

    ::testing::internal::CaptureStdout();
    measure_entry(*app, start + 12s, 0, 0);
    const std::vector<std::string> lines = lines_of(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "entry_zoom_second second=0 part=zoom frames=2 coarse_frames=2 mean_ms=20.00 worst_ms=24.0 over_20ms=1 "
              "world_cpu_ms=3.00 world_gpu_ms=4.00 draws=15 triangles=400 slowest_far_build_ms=0.00 "
              "ground_tiles_remade=0 ground_ms=0.00 receive_ms=2.00");
    EXPECT_EQ(lines[1],
              "entry_zoom_second second=8 part=play frames=1 coarse_frames=0 mean_ms=10.00 worst_ms=10.0 over_20ms=0 "
              "world_cpu_ms=0.00 world_gpu_ms=not_measured draws=0 triangles=0 slowest_far_build_ms=0.00 "
              "ground_tiles_remade=0 ground_ms=0.00 receive_ms=0.50");
    EXPECT_TRUE(lines[2].starts_with("entry_zoom_second second=11 part=play frames=1 ")) << lines[2];
    EXPECT_FALSE(inspect(*app).arrival.measure_start);
}

TEST_F(AppEntry, ASkippedMeasurementPrintsNothing) {
    arrive();
    const Clock::time_point start = clock;
    measure_entry(*app, start, 0, 0);
    measure_entry(*app, start + 100ms, 1, 16);
    setup(*app).arrival.entry->skipped = true;
    measure_entry(*app, start + 200ms, 1, 16);
    ::testing::internal::CaptureStdout();
    measure_entry(*app, start + 12s, 0, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(inspect(*app).arrival.measure_start);
    EXPECT_FALSE(inspect(*app).arrival.measure_skipped);
}

TEST_F(AppEntry, TheWorldsCountdownIsTheFirstAlertUntilItIsCancelled) {
    hud::parts::Alert other;
    other.text = "a card of its own";
    setup(*app).hud.hud_state.alerts.push_back(other);
    notice_alerts(*app, clock);
    ASSERT_EQ(inspect(*app).hud.hud_state.alerts.size(), 1u);
    EXPECT_FALSE(inspect(*app).hud.notice_alert_shown);

    setup(*app).mirror.countdown = mirror::Countdown{clock + 90s, 2, "Moving the world"};
    for (int frame = 0; frame < 3; ++frame) {
        notice_alerts(*app, clock + std::chrono::seconds(frame));
        ASSERT_EQ(inspect(*app).hud.hud_state.alerts.size(), 2u) << frame;
        EXPECT_NE(inspect(*app).hud.hud_state.alerts[0].text.find("Moving the world"), std::string::npos)
            << inspect(*app).hud.hud_state.alerts[0].text;
        EXPECT_EQ(inspect(*app).hud.hud_state.alerts[1].text, "a card of its own");
    }
    // The time left counts down with the frames.
    const auto card = [&] { return inspect(*app).hud.hud_state.alerts[0].title + " | " + inspect(*app).hud.hud_state.alerts[0].text; };
    notice_alerts(*app, clock);
    const std::string at_start = card();
    notice_alerts(*app, clock + 60s);
    EXPECT_NE(card(), at_start);

    setup(*app).mirror.countdown.reset();
    notice_alerts(*app, clock);
    ASSERT_EQ(inspect(*app).hud.hud_state.alerts.size(), 1u);
    EXPECT_EQ(inspect(*app).hud.hud_state.alerts[0].text, "a card of its own");
}

// A link down past the stop it counted to misses the world's stop message;
// the new session the world then opens ends the old countdown, so its
// deadline passing is no "world down".
TEST_F(AppEntry, ANewSessionEndsTheOldSessionsCountdown) {
    using A = qm_proto::wire::schema::Announcement;
    const A restart{A::Kind::kCountdown, A::Reason::kRestart, 20, "quick one"};
    note_countdown(*app, session::AppMessage{session::app::Announcement{restart}}, clock);
    ASSERT_TRUE(inspect(*app).mirror.countdown);
    // A lost link that comes back to the same session keeps counting.
    note_countdown(*app, session::AppMessage{session::app::Link{LinkState{LinkKind::InWorld, 0}}}, clock + 5s);
    ASSERT_TRUE(inspect(*app).mirror.countdown);

    note_countdown(*app, session::AppMessage{session::app::Rejoined{}}, clock + 40s);
    EXPECT_FALSE(inspect(*app).mirror.countdown);
    notice_alerts(*app, clock + 41s);
    for (const hud::parts::Alert& alert : inspect(*app).hud.hud_state.alerts) {
        EXPECT_NE(alert.title, strings::text("entry_notice_down")) << alert.text;
        EXPECT_EQ(alert.text.find("quick one"), std::string::npos) << alert.title;
    }
    EXPECT_FALSE(inspect(*app).hud.notice_alert_shown);
}

// The link resumed the same session after the stop's time, its stop message
// lost with the link: a world the link is in is no world down. While the
// link is still away, the passed time is the world down.
TEST_F(AppEntry, ACountdownPastItsTimeWithTheLinkInTheWorldIsOver) {
    setup(*app).mirror.countdown = mirror::Countdown{clock + 20s, 0, "quick one"};
    setup(*app).mirror.link_state = {LinkKind::Reconnecting, 0};
    notice_alerts(*app, clock + 30s);
    ASSERT_EQ(inspect(*app).hud.hud_state.alerts.size(), 1u);
    EXPECT_EQ(inspect(*app).hud.hud_state.alerts[0].title, strings::text("entry_notice_down"));
    EXPECT_EQ(inspect(*app).hud.hud_state.alerts[0].text, "quick one");

    setup(*app).mirror.link_state = {LinkKind::InWorld, 0};
    notice_alerts(*app, clock + 31s);
    EXPECT_TRUE(inspect(*app).hud.hud_state.alerts.empty());
    EXPECT_FALSE(inspect(*app).hud.notice_alert_shown);
    // Before its time it still counts down in the world.
    notice_alerts(*app, clock + 10s);
    ASSERT_EQ(inspect(*app).hud.hud_state.alerts.size(), 1u);
    EXPECT_NE(inspect(*app).hud.hud_state.alerts[0].title, strings::text("entry_notice_down"));
}

TEST_F(AppEntry, TheServiceNoticeTheStageHandsOverIsShown) {
    front::notice::Snapshot seen;
    seen.notice = front::notice::CurrentNotice{qm_proto::NoticeSeverity::kWarning, "Queues are long tonight"};
    setup(*app).mirror.service_notice = seen;
    notice_alerts(*app, clock);
    ASSERT_EQ(inspect(*app).hud.hud_state.alerts.size(), 1u);
    const std::string shown = inspect(*app).hud.hud_state.alerts[0].title + " " + inspect(*app).hud.hud_state.alerts[0].text;
    EXPECT_NE(shown.find("Queues are long tonight"), std::string::npos) << shown;
}

// Back in the world after a restart, the login service's stop as the front
// end last had it (its watcher looks again only every ten seconds) has had
// its time: the world is up, not down.
TEST_F(AppEntry, AStopWhoseTimeHasComeIsNoAlertOnceTheWorldIsBack) {
    front::notice::Snapshot seen;
    seen.stop = front::notice::CurrentStop{qm_proto::StopReason::kRestart, clock + 30s, ""};
    setup(*app).mirror.service_notice = seen;
    setup(*app).mirror.link_state = {LinkKind::InWorld, 0};
    notice_alerts(*app, clock);
    ASSERT_TRUE(inspect(*app).hud.notice_alert_shown) << "the countdown the login service gave";

    const std::string down = strings::text("entry_notice_down_body");
    const auto shown = [&] {
        return inspect(*app).hud.hud_state.alerts.empty() ? std::string()
                                             : inspect(*app).hud.hud_state.alerts[0].title + " | " + inspect(*app).hud.hud_state.alerts[0].text;
    };
    notice_alerts(*app, clock + 35s);
    EXPECT_FALSE(inspect(*app).hud.notice_alert_shown) << shown();
    EXPECT_EQ(shown().find(down), std::string::npos) << shown();

    // While the link is down, the stop's time having come is the world down.
    setup(*app).mirror.link_state = {LinkKind::Reconnecting, 0};
    notice_alerts(*app, clock + 35s);
    EXPECT_TRUE(inspect(*app).hud.notice_alert_shown);
    EXPECT_NE(shown().find(down), std::string::npos) << shown();

    // The service's own word that the world is down is shown whatever the link.
    seen.notice = front::notice::CurrentNotice{qm_proto::NoticeSeverity::kDown, "Gone fishing"};
    setup(*app).mirror.service_notice = seen;
    setup(*app).mirror.link_state = {LinkKind::InWorld, 0};
    notice_alerts(*app, clock + 35s);
    EXPECT_NE(shown().find("Gone fishing"), std::string::npos) << shown();
}

TEST_F(AppEntry, AnAnswerlessSettingLeavesAtOnceAndNothingIsSentWithoutASession) {
    qm_proto::settings::Operation read;
    read.value = qm_proto::settings::Operation::ReadSection{"interface"};
    WaitingSetting waiting;
    waiting.operation = read;
    setup(*app).panels.settings_requests.waiting.push_back(std::move(waiting));
    settings_step(*app, clock);
    EXPECT_TRUE(inspect(*app).panels.settings_requests.waiting.empty());
    ASSERT_EQ(inspect(*app).panels.answered_settings.size(), 1u);
    EXPECT_FALSE(inspect(*app).panels.answered_settings[0].reply);

    // The next frame's answers replace this frame's; without a session the
    // retry pass has nothing to send through.
    send_settings_operation(*app, read);
    settings_step(*app, clock + 10s);
    EXPECT_TRUE(inspect(*app).panels.answered_settings.empty());
    EXPECT_TRUE(inspect(*app).panels.settings_requests.waiting.empty());
    EXPECT_EQ(inspect(*app).panels.settings_requests.counter, 0u);
}

// The front end and the world write the account's settings through one
// owner while the world runs (the settings screen over the world): the
// world's answers and changes land beside the front end's write, in memory
// and in the account's file.
TEST_F(AppEntry, TheWorldsAnswersAndChangesKeepWhatTheFrontEndQueued) {
    qm_client::testing::ScopedHome home(folder.path().c_str());
    auto owner = std::make_shared<settings::AccountSettings>();
    owner->set_account(7);
    app->set_account(owner);
    const auto path = settings::AccountCopy::path(7);
    ASSERT_TRUE(path);
    const auto text = [](std::string_view t) { return qm_proto::Bytes(t.begin(), t.end()); };
    ASSERT_TRUE(owner->queue_interface(text(R"({"text_scale":1.5})")));

    // A read the app sent before the front end's write comes back.
    using qm_proto::settings::Operation;
    const Operation read{Operation::ReadSection{"bindings.gamepad"}};
    auto [sender, receiver] = qm_net::world_client::make_reply_slot<qm_proto::settings::Reply>();
    qm_proto::settings::Reply served;
    served.current = qm_proto::settings::Copy{.version = 3, .value = text("[]")};
    sender.answer(served);
    setup(*app).panels.settings_requests.waiting.push_back(WaitingSetting{.operation = read, .reply = std::move(receiver)});
    settings_step(*app, clock);
    ASSERT_EQ(inspect(*app).panels.answered_settings.size(), 1u);

    // And the player changes the action bar in the world.
    ASSERT_TRUE(input_part(*app).change_section(*owner, "action_bar", "[]", inspect(*app).life.options.bindings));

    for (const settings::AccountCopy& held : {owner->copy(), settings::AccountCopy::load(*path)}) {
        ASSERT_TRUE(held.interface());
        EXPECT_EQ(held.interface()->text_scale, 1.5f);
        ASSERT_TRUE(held.sections.contains("bindings.gamepad"));
        EXPECT_EQ(held.stored_version("bindings.gamepad"), 3);
        EXPECT_EQ(held.pending.size(), 2u);
    }
    // The walk input took what the owner holds now.
    EXPECT_FLOAT_EQ(inspect(*app).interface_settings().text_scale, 1.5f);
}

input::PadEvent pad_axis(input::PadEvent::Axis axis, float value) {
    input::PadEvent e;
    e.kind = input::PadEvent::Kind::axis;
    e.axis = axis;
    e.value = value;
    return e;
}

input::PadEvent pad_button(input::PadEvent::Button button, bool pressed) {
    input::PadEvent e;
    e.kind = input::PadEvent::Kind::button;
    e.button = button;
    e.pressed = pressed;
    return e;
}

// While another window has the focus the pad's events wait: the frame that
// has the focus again takes them in order.
TEST_F(AppEntry, AFocusedFrameWalksOnTheStickOfItsStepAndAnUnfocusedOneKeepsItForLater) {
    for (const bool focused : {true, false}) {
        SCOPED_TRACE(focused);
        auto fresh = make_app(folder.path());
        setup(*fresh).input.focused = focused;
        setup(*fresh).input.pad_events.push_back(pad_axis(input::PadEvent::Axis::left_y, 1.0f));
        ASSERT_TRUE(fresh->advance_frame(false));
        EXPECT_EQ(inspect(*fresh).input.pad_events.size(), focused ? 0u : 1u);
        EXPECT_EQ(setup(*fresh).input.walk.sample().forward, focused ? 127 : 0);
        setup(*fresh).input.focused = true;
        ASSERT_TRUE(fresh->advance_frame(false));
        EXPECT_TRUE(inspect(*fresh).input.pad_events.empty());
        EXPECT_EQ(setup(*fresh).input.walk.sample().forward, 127);
    }
}

// The stick let go while the window was not focused stays let go when the
// focus comes back: the character does not walk off on its own.
TEST_F(AppEntry, AStickLetGoWhileUnfocusedIsAtRestWhenTheFocusReturns) {
    setup(*app).input.pad_events.push_back(pad_axis(input::PadEvent::Axis::left_y, 1.0f));
    ASSERT_TRUE(app->advance_frame(false));
    ASSERT_EQ(setup(*app).input.walk.sample().forward, 127);
    setup(*app).input.focused = false;
    app->release_input();
    setup(*app).input.pad_events.push_back(pad_axis(input::PadEvent::Axis::left_y, 0.0f));
    ASSERT_TRUE(app->advance_frame(false));
    ASSERT_TRUE(app->advance_frame(false));
    setup(*app).input.focused = true;
    ASSERT_TRUE(app->advance_frame(false));
    EXPECT_EQ(setup(*app).input.walk.sample().forward, 0);
}

// A button released while unfocused is let go on the next focused frame, so
// its next press is a press of its own and not the held one going on.
TEST_F(AppEntry, AButtonReleasedWhileUnfocusedPressesAgainAfterTheFocusReturns) {
    open_menu(*app);
    ASSERT_TRUE(inspect(*app).hud.menu.open);
    const auto press = pad_button(input::PadEvent::Button::dpad_down, true);
    const auto release = pad_button(input::PadEvent::Button::dpad_down, false);
    setup(*app).input.pad_events.push_back(press);
    ASSERT_TRUE(app->advance_frame(false));
    ASSERT_TRUE(inspect(*app).hud.menu.selected);
    const std::size_t first = *inspect(*app).hud.menu.selected;
    setup(*app).input.focused = false;
    setup(*app).input.pad_events.push_back(release);
    ASSERT_TRUE(app->advance_frame(false));
    setup(*app).input.focused = true;
    ASSERT_TRUE(app->advance_frame(false));
    setup(*app).input.pad_events.push_back(press);
    ASSERT_TRUE(app->advance_frame(false));
    ASSERT_TRUE(inspect(*app).hud.menu.selected);
    EXPECT_EQ(*inspect(*app).hud.menu.selected, first + 1);
}

}  // namespace
}  // namespace qm_client::walk
