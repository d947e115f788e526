/*
 * Drives the front end's State through whole flows and checks the screen, status and messages that
 * come out. Actions enter through calls such as press, back and world_ended, while answers from
 * background work are put into channels by hand. Those answers take effect when the matching drain
 * function is called, so the tests send first, drain next and check last. What State wants from
 * outside is read from two places: jobs on the worker's channel and messages in its outbox. The
 * later tests follow an account's interface settings into State and check how out-of-range numbers
 * are held.
 */
#include <gtest/gtest.h>

#include "qm_client/front/app.hpp"

#include "front/state.hpp"
#include "qm_client/front/actions.hpp"
#include "qm_client/front/status.hpp"
#include "qm_client/strings.hpp"
#include "temp_folder.hpp"

#include <limits>
#include <thread>

namespace qm_client::front {
namespace {

// A worker whose far ends the test keeps: jobs sent by the front end can be
// read back.
struct Wired {
    // The front end under test. It owns the worker's near ends, so jobs it sends can be taken from
    // jobs and anything put into answers waits for its next drain_answers.
    State app;
    std::optional<qm_core::Channel<auth::Job>::Receiver> jobs;
    std::optional<qm_core::Channel<auth::Answer>::Sender> answers;
    // Makes one channel for each direction and splits both: the job sender and the answer receiver
    // go to the app's worker, the opposite ends stay here. The members are optional because the
    // ends exist only once the constructor body runs.
    Wired() {
        auto [job_sender, job_receiver] = qm_core::Channel<auth::Job>::make();
        auto [answer_sender, answer_receiver] = qm_core::Channel<auth::Answer>::make();
        app.worker.emplace(auth::Worker{std::move(job_sender), std::move(answer_receiver)});
        jobs.emplace(std::move(job_receiver));
        answers.emplace(std::move(answer_sender));
    }
};

// The reason string decides what follows the end of a world. "main_menu" goes Home and sends
// nothing, even though a device token is kept; "world_session_ended" uses that token to ask for a
// new session.
TEST(FrontAppFlow, WorldEndedByReason) {
    Wired w;
    w.app.sign_in_config = qm_net::ClientConfig{};
    w.app.device_token = std::string(64, 'a');
    w.app.world_waiting = true;
    w.app.world_ended("main_menu");
    EXPECT_EQ(w.app.screen, Screen::Home);
    EXPECT_FALSE(w.app.world_waiting);
    EXPECT_FALSE(w.jobs->try_receive());

    // The same state is used again, so this also shows that an earlier return to the main menu
    // leaves the token and the sign-in config usable.
    w.app.world_ended("world_session_ended");
    EXPECT_EQ(w.app.screen, Screen::Progress);
    EXPECT_EQ(w.app.status_key, "loading_packs_check");
    EXPECT_FALSE(w.app.status_final);
    const auto job = w.jobs->try_receive();
    ASSERT_TRUE(job);
    // std::get throws on another kind of job, so the request has to be the first job in the queue,
    // with no other order ahead of it.
    const auto& request = std::get<auth::RequestJob>(*job);
    EXPECT_TRUE(request.fresh);
    // The id kept in State must equal the id in the job, since the answer is sent back under that
    // id.
    EXPECT_EQ(w.app.pending_request, request.id);
    EXPECT_EQ(std::get<qm_proto::LoginRequest::Device>(request.request.value).device_token, std::string(64, 'a'));

    // This State has no token, no config and no worker, so nothing can be renewed. The reason
    // itself becomes the final status, with the bar full instead of waiting at a step.
    State no_token;
    no_token.world_ended("world_session_ended");
    EXPECT_EQ(no_token.status_key, "world_session_ended");
    EXPECT_TRUE(no_token.status_final);
    EXPECT_FLOAT_EQ(no_token.progress, 1.0f);
}

// A world session the world no longer knows (a restarted service) ends, and
// the kept device is refused too: the sign-in screen says why it is shown.
TEST(FrontAppFlow, AnEndedSessionWhoseDeviceIsRefusedSaysWhyOnTheSignInScreen) {
    // One refusal serves both halves of the test. What differs is how the request began, and that
    // decides the text on the sign-in screen.
    const qm_proto::LoginResponse refused{
        qm_proto::LoginResponse::Rejected{qm_proto::RejectReason::kInvalidCredentials, std::nullopt, std::nullopt}};
    Wired w;
    w.app.sign_in_config = qm_net::ClientConfig{};
    w.app.device_token = std::string(64, 'a');
    w.app.world_waiting = true;
    w.app.world_ended("world_session_ended");
    // An assertion and not an expectation, because the next line dereferences the id.
    ASSERT_TRUE(w.app.pending_request);
    // The answer carries the id of the request still pending. Sending it changes nothing in State
    // yet; drain_answers reads the channel and applies it.
    w.answers->send(auth::Answer{refused, *w.app.pending_request});
    w.app.drain_answers();
    EXPECT_EQ(w.app.screen, Screen::SignIn);
    EXPECT_EQ(w.app.status_text, strings::text("world_session_ended_body"));
    // The refused token is dropped, so a later resume does not offer the same token again.
    EXPECT_FALSE(w.app.device_token);

    // Continue pressed at home with a refused device: the plain sign-in.
    Wired home;
    home.app.sign_in_config = qm_net::ClientConfig{};
    // With no kept token there is nothing to resume and the call returns false. The same call
    // returns true below, once a token is set.
    ASSERT_TRUE(home.app.resume_stored(true) == false);
    home.app.device_token = std::string(64, 'b');
    ASSERT_TRUE(home.app.resume_stored(true));
    home.answers->send(auth::Answer{refused, *home.app.pending_request});
    home.app.drain_answers();
    EXPECT_EQ(home.app.screen, Screen::SignIn);
    // The same refusal gives the plain introduction here, because no world session had ended
    // before the request was sent.
    EXPECT_EQ(home.app.status_text, strings::text("sign_in_intro"));
}

// Going back undoes one layer at a time: an open keyboard closes first and the screen under it
// stays. Leaving the settings returns to the screen they were opened from.
TEST(FrontAppFlow, BackClosesTheKeyboardFirstAndSettingsReturnsWhereItCameFrom) {
    State app;
    app.screen = Screen::SignIn;
    app.keyboard_target = kCodeField;
    // Starts away from zero, so that the reset of the focus when the keyboard closes can be seen.
    app.focus = 3;
    app.back();
    EXPECT_EQ(app.keyboard_target, std::nullopt);
    EXPECT_EQ(app.screen, Screen::SignIn);
    EXPECT_EQ(app.focus, 0u);

    app.screen = Screen::Progress;
    // Opening the settings records Progress as the screen to return to, which the call to back
    // below then uses.
    app.open_settings();
    app.in_world_settings = true;
    app.back();
    EXPECT_EQ(app.screen, Screen::Progress);
    EXPECT_FALSE(app.in_world_settings);

    // Here the settings would return to themselves. Going back then leaves the in-world flag set,
    // unlike the case above, where returning to Progress cleared it.
    app.screen = Screen::Settings;
    app.return_screen = Screen::Settings;
    app.in_world_settings = true;
    app.back();
    EXPECT_TRUE(app.in_world_settings);
}

// "Enter world" is offered while the kept device is being renewed: pressed
// then, it goes on to the world once the renewal is in, and sends no
// second renewal.
TEST(FrontAppFlow, EnterWorldPressedWhileTheDeviceIsRenewedGoesOnOnceItIs) {
    Wired w;
    // The start of the preparation is not replaced in this test, so the pack folder is a real
    // temporary one.
    const qm_client::testing::TempFolder packs;
    w.app.sign_in_config = qm_net::ClientConfig{};
    w.app.world_config.emplace(qm_net::ClientConfig{}, packs.path());
    w.app.resume_device(std::string(64, 'a'));
    ASSERT_TRUE(w.app.device_resume_pending);
    // Takes the renewal job out of the queue. The later check for a second renewal depends on the
    // queue being empty from here on.
    ASSERT_TRUE(w.jobs->try_receive());
    const std::vector<Action> list = actions(w.app);
    ASSERT_FALSE(list.empty());
    // The test presses the first action of the list, so this makes sure that it is the one meant
    // before anything is pressed.
    ASSERT_EQ(action_label(w.app, list[0]), strings::text("enter_world"));

    w.app.press(list[0]);
    // The press is remembered as a flag instead of being refused. Home stays on screen until the
    // answer arrives.
    EXPECT_TRUE(w.app.continue_after_resume);
    EXPECT_FALSE(w.jobs->try_receive()) << "one renewal at a time";
    EXPECT_EQ(w.app.screen, Screen::Home);

    const qm_proto::LoginResponse renewed{
        qm_proto::LoginResponse::Renewed{7, "session-7", std::numeric_limits<std::uint64_t>::max(), std::nullopt}};
    // Draining this answer signs the player in and, because of the remembered press, goes straight
    // on: Progress is shown and the preparation's update channel is open, with no further press.
    w.answers->send(auth::Answer{renewed, *w.app.pending_request});
    w.app.drain_answers();
    EXPECT_TRUE(w.app.signed_in);
    EXPECT_EQ(w.app.screen, Screen::Progress);
    EXPECT_EQ(w.app.status_key, "loading_packs_check");
    EXPECT_TRUE(w.app.entry_updates);
}

// Going back from Progress has to let go of each thing in flight: the preparation's updates, the
// pending request and the wait for the world. One left behind could still change the screen after
// the player is Home.
TEST(FrontAppFlow, BackFromProgressAbandonsThePreparation) {
    Wired w;
    // The test keeps the sender in the preparation's place, so it can see from the far side
    // whether the updates are still wanted.
    auto [sender, receiver] = qm_core::Channel<entry::EntryUpdate>::make();
    w.app.entry_updates.emplace(std::move(receiver));
    w.app.screen = Screen::Progress;
    w.app.pending_request = 4;
    w.app.world_waiting = true;
    w.app.back();
    EXPECT_EQ(w.app.screen, Screen::Home);
    EXPECT_FALSE(w.app.entry_updates);
    EXPECT_FALSE(w.app.pending_request);
    EXPECT_FALSE(w.app.world_waiting);
    // Dropping the receiver closes the channel, and a send then returns false. That is how the
    // side doing the preparation learns that it was abandoned.
    EXPECT_FALSE(sender.send(entry::EntryUpdate{entry::EntryUpdate::Progress{"loading_packs_check", 0}}));
    // A job also goes to the worker on the way Home. Its kind is not checked here.
    ASSERT_TRUE(w.jobs->try_receive());
}

// Three updates wait in the channel and one drain takes them in the order sent, so the second
// progress key replaces the first.
TEST(FrontAppFlow, EntryUpdatesApplyInOrderAndReadyBuildsTheEntry) {
    State app;
    app.sign_in_config = qm_net::ClientConfig{};
    app.world_config.emplace(qm_net::ClientConfig{}, "/packs");
    app.session_token = "session";
    auto [sender, receiver] = qm_core::Channel<entry::EntryUpdate>::make();
    app.entry_updates.emplace(std::move(receiver));
    sender.send(entry::EntryUpdate{entry::EntryUpdate::Progress{"loading_packs_check", 0}});
    sender.send(entry::EntryUpdate{entry::EntryUpdate::Progress{"loading_packs_download", 0.5f}});
    sender.send(entry::EntryUpdate{entry::EntryUpdate::Ready{entry::HeldTicket{}}});
    app.drain_entry_updates();
    EXPECT_EQ(app.status_key, "loading_packs_download");
    // The last progress sent was 0.5; the ready update fills the bar to 1 and leaves the status
    // key of the last step in place.
    EXPECT_FLOAT_EQ(app.progress, 1.0f);
    ASSERT_EQ(app.outbox.size(), 1u);
    // The entry handed over is put together from State's own session token and pack folder, so
    // both have to be set before the ready update is drained.
    const auto* enter = std::get_if<EnterWorld>(&app.outbox[0]);
    ASSERT_NE(enter, nullptr);
    EXPECT_EQ(enter->entry.session_token, "session");
    EXPECT_EQ(enter->entry.pack_folder, "/packs");
    // Ready ends the preparation, so the receiver is dropped with it.
    EXPECT_FALSE(app.entry_updates);

    State bare;  // no session token: the ready update starts nothing
    auto [s2, r2] = qm_core::Channel<entry::EntryUpdate>::make();
    bare.entry_updates.emplace(std::move(r2));
    s2.send(entry::EntryUpdate{entry::EntryUpdate::Ready{entry::HeldTicket{}}});
    bare.drain_entry_updates();
    EXPECT_TRUE(bare.outbox.empty());
}

// A world that found a local file damaged ends as local content not
// loaded. The player's entry mends it once by itself: a preparation that
// proves every file (and so fetches every damaged one) and enters again.
// Only a second failure shows, with its Try again, which is a new entry.
TEST(FrontAppFlow, DamagedContentFoundInTheWorldIsMendedOncePerEntry) {
    State app;
    app.sign_in_config = qm_net::ClientConfig{};
    app.world_config.emplace(qm_net::ClientConfig{}, "/packs");
    app.session_token = "session";
    std::vector<qm_net::packs::Proof> proofs;
    std::vector<qm_core::Channel<entry::EntryUpdate>::Sender> senders;
    // Stands in for the real preparation: each start is recorded with the proof it was asked for
    // and gets a channel of its own. The senders are stored so that both ends of each channel last
    // for the whole test.
    app.start_preparation = [&](qm_net::packs::Proof proof) {
        proofs.push_back(proof);
        auto [sender, receiver] = qm_core::Channel<entry::EntryUpdate>::make();
        senders.push_back(std::move(sender));
        // A plain return does not move a structured binding, so the move has to be spelled out to
        // hand the receiver over.
        return std::move(receiver);
    };
    using P = qm_net::packs::Proof;
    // An entry made by the player begins with the recorded proof. The proof of every file is kept
    // for the mend.
    app.enter_world();
    EXPECT_EQ(proofs, (std::vector{P::kRecorded}));

    // The first failure is not shown. It starts a second preparation at once, and the status goes
    // back to the packs check, not final.
    app.world_ended("loading_failed");
    EXPECT_EQ(proofs, (std::vector{P::kRecorded, P::kEveryFile}));
    EXPECT_EQ(app.screen, Screen::Progress);
    EXPECT_EQ(app.status_key, "loading_packs_check");
    EXPECT_FALSE(app.status_final);
    EXPECT_TRUE(app.entry_updates);

    // The mend of this entry is used up, so no third preparation starts and the failure becomes
    // the final status.
    app.world_ended("loading_failed");
    EXPECT_EQ(proofs.size(), 2u);
    EXPECT_EQ(app.status_key, "loading_failed");
    EXPECT_TRUE(app.status_final);

    // Try again is the player's next entry, with its own mend.
    app.enter_world();
    app.world_ended("loading_failed");
    EXPECT_EQ(proofs, (std::vector{P::kRecorded, P::kEveryFile, P::kRecorded, P::kEveryFile}));
    // Other ends are shown as they are.
    app.enter_world();
    app.world_ended("world_failed");
    // Four starts came before, and the entry just made is the fifth. The end by "world_failed"
    // adds none, so a mend follows "loading_failed" but not this reason.
    EXPECT_EQ(proofs.size(), 5u);
    EXPECT_EQ(app.status_key, "world_failed");
}

// A storage fault of the preparation is shown with the system's words after
// the local content's text.
TEST(FrontAppFlow, AStorageFaultShowsWhatTheSystemSaid) {
    State app;
    app.screen = Screen::Progress;
    auto [sender, receiver] = qm_core::Channel<entry::EntryUpdate>::make();
    app.entry_updates.emplace(std::move(receiver));
    sender.send(entry::EntryUpdate{entry::EntryUpdate::Failed{"loading_failed", "No space left on device"}});
    app.drain_entry_updates();
    // The key picks both texts, the title under the key with "_title" added and the body under the
    // key itself. The system's words stay apart as the detail and are shown untranslated.
    const StatusScreen screen = status_screen(app);
    EXPECT_EQ(screen.title, strings::text("loading_failed_title"));
    EXPECT_EQ(screen.body, strings::text("loading_failed"));
    EXPECT_EQ(screen.detail, "No space left on device");
}

// An outdated game first leads to an update check instead of an error. Once a check has been asked
// for, the same failure is shown directly, so a failed entry cannot start one check after another.
TEST(FrontAppFlow, OutdatedGameStartsTheUpdateCheckOnlyOnce) {
    State app;
    app.sign_in_config = qm_net::ClientConfig{};
    app.settings_path = "/nonexistent/front-settings.json";
    app.screen = Screen::Progress;
    // Each failure arrives over a new channel, as it would from a new preparation, and emplace
    // replaces the receiver of the one before.
    const auto fail_outdated = [&] {
        auto [sender, receiver] = qm_core::Channel<entry::EntryUpdate>::make();
        app.entry_updates.emplace(std::move(receiver));
        sender.send(entry::EntryUpdate{entry::EntryUpdate::Failed{"game_outdated"}});
        app.drain_entry_updates();
    };
    fail_outdated();
    EXPECT_EQ(app.status_key, "update_checking");
    EXPECT_TRUE(app.update_check_requested);
    // The outdated status and its screen are put aside while the check shows its own status, so
    // what the player was told is not lost.
    EXPECT_EQ(app.saved_status.key, "game_outdated");
    EXPECT_TRUE(app.saved_status.final);
    EXPECT_EQ(app.saved_screen, Screen::Progress);

    fail_outdated();  // a check is already in progress
    EXPECT_EQ(app.status_key, "game_outdated");
    EXPECT_TRUE(app.status_final);
}

// Moves the local mode on by presented frames, once without tracing and once with it. The steps
// must come out the same both times, and the trace lines must appear in the second pass alone.
TEST(FrontAppFlow, PresentedFramesMoveTheLocalModeOnAndTraceOnlyWhenAsked) {
    std::vector<std::string> lines;
    // The view is copied into a string, because the text behind it need not outlive the call.
    const auto trace = [&](std::string_view l) { lines.emplace_back(l); };
    for (const bool tracing : {false, true}) {
        lines.clear();
        State app;
        app.trace_loading = tracing;
        app.trace = trace;
        // With no tile set, the first presented frame has nothing to load, and the start of the
        // local mode ends in "no_content".
        app.local_tile.reset();
        app.show_progress("loading_read", 0, false);
        app.local_mode_start = true;
        app.did_present_frame();
        EXPECT_EQ(app.status_key, "no_content");
        EXPECT_TRUE(app.status_final);
        // Set by hand in place of a real upload. The next presented frame then moves on to the
        // scene, in spite of the final status before it.
        app.local_tile_uploaded = true;
        app.did_present_frame();
        EXPECT_EQ(app.screen, Screen::LocalScene);
        app.did_present_frame();
        EXPECT_EQ(lines.size(), tracing ? 3u : 0u);
    }
    // Depends on the order of the loop: the tracing pass runs last, so its lines are still there.
    // With the passes swapped the list would be empty and back() undefined.
    EXPECT_EQ(lines.back(), "quillmarn_loading event=surface_submission_acknowledged screen=LocalScene");
}

}  // namespace
}  // namespace qm_client::front

namespace qm_client::front {
namespace {

// The request jobs waiting on the wired worker, close orders skipped.
std::vector<auth::RequestJob> requests_sent(Wired& w) {
    std::vector<auth::RequestJob> out;
    // Empties the queue, so a second call returns just the jobs sent since the first. That is how
    // the tests below tell a new request from an old one.
    while (auto job = w.jobs->try_receive()) {
        if (auto* r = std::get_if<auth::RequestJob>(&*job)) out.push_back(std::move(*r));
    }
    return out;
}

TEST(FrontAppFlow, ResumeStoredSendsOneDeviceRequestAndKeepsOthersPending) {
    Wired w;
    w.app.sign_in_config = qm_net::ClientConfig{};
    w.app.device_token = std::string(64, 'a');
    EXPECT_TRUE(w.app.resume_stored(false));
    ASSERT_EQ(requests_sent(w).size(), 1u);
    const std::optional<std::uint64_t> first = w.app.pending_request;
    // A second call while the first resume is out sends nothing, but its
    // wish to continue is kept.
    EXPECT_TRUE(w.app.resume_stored(true));
    EXPECT_TRUE(requests_sent(w).empty());
    // The id stays as it was, so the answer to the first request is still the one awaited.
    EXPECT_EQ(w.app.pending_request, first);
    EXPECT_TRUE(w.app.continue_after_resume);

    // Another request in flight keeps its id; no device request goes out.
    Wired busy;
    busy.app.sign_in_config = qm_net::ClientConfig{};
    busy.app.device_token = std::string(64, 'a');
    // Stands for a request that is not a device renewal. The call returns false and leaves the id
    // alone; replacing it would orphan the answer still to come.
    busy.app.pending_request = 42;
    EXPECT_FALSE(busy.app.resume_stored(true));
    EXPECT_TRUE(requests_sent(busy).empty());
    EXPECT_EQ(busy.app.pending_request, 42u);
}

// Each row sets a step and whether a method is being added, goes back once and names the screen
// and step that follow. Starting while adding leads to Settings and SignedIn, since the player was
// signed in already.
TEST(FrontAppFlow, BackFromTheSignInStepsByWhereTheyCameFrom) {
    struct Case {
        Step step;
        bool adding;
        Screen to;
        Step step_after;
    };
    const Case cases[] = {
        {Step::WrongCode, false, Screen::SignIn, Step::Choose},   // back to the start of sign-in
        {Step::CodeEntry, false, Screen::SignIn, Step::Choose},
        {Step::Starting, true, Screen::Settings, Step::SignedIn},  // the add-method flow
        {Step::MethodAdded, false, Screen::Settings, Step::SignedIn},
        {Step::Choose, false, Screen::Home, Step::Choose},
    };
    for (const Case& c : cases) {
        Wired w;
        w.app.screen = Screen::SignIn;
        w.app.step = c.step;
        w.app.adding_method = c.adding;
        // A half-typed code, there to show that it does not survive into the next try.
        w.app.fields[kCodeField].text = "123";
        w.app.back();
        EXPECT_EQ(w.app.screen, c.to) << static_cast<int>(c.step);
        EXPECT_EQ(w.app.step, c.step_after) << static_cast<int>(c.step);
        EXPECT_FALSE(w.app.adding_method);
        // On the way to SignIn or Settings the code must be cleared. For the row that goes Home
        // the test accepts either.
        EXPECT_TRUE(w.app.fields[kCodeField].text.empty() || c.to == Screen::Home);
    }
}

TEST(FrontAppFlow, ContinueWithoutAWorldStartsTheLocalModeAndItsLoader) {
    State app;
    app.signed_in = true;
    app.session_token = "s";
    // An hour ahead, so the session still counts as valid when Continue is pressed.
    app.session_expires = app.unix_now() + 3600;
    app.press(ActionKind::Continue);
    EXPECT_EQ(app.screen, Screen::Progress);
    EXPECT_EQ(app.status_key, "loading_read");
    EXPECT_TRUE(app.local_mode_start);

    // The tile does not exist: the loader reports the failure.
    app.local_tile = std::filesystem::path("/nonexistent/quillmarn/tile.bin");
    // The press only marked the start; it is the presented frame that takes the mark and starts
    // the loader, whose events then arrive in local_events.
    app.did_present_frame();
    EXPECT_FALSE(app.local_mode_start);
    ASSERT_TRUE(app.local_events);
    // The loader works beside the test, so its events are polled for. The wait ends when the drain
    // drops the receiver, or after five seconds, when the checks below fail instead of the test
    // hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (app.local_events && std::chrono::steady_clock::now() < give_up) {
        app.drain_local_events();
        std::this_thread::yield();
    }
    EXPECT_EQ(app.status_key, "loading_failed");
    EXPECT_TRUE(app.status_final);
}

TEST(FrontAppFlow, LoadedTileGoesToTheShellAndTracesItsProgress) {
    std::vector<std::string> lines;
    State app;
    app.trace_loading = true;
    app.trace = [&](std::string_view l) { lines.emplace_back(l); };
    app.show_progress("loading_read", 0, false);
    auto [sender, receiver] = qm_core::Channel<local_packs::LoadEvent>::make();
    app.local_events.emplace(std::move(receiver));
    using E = local_packs::LoadEvent;
    // Progress of one phase is gathered within a drain: read at 0.5 and then 0.6 gives one trace
    // line with 0.600. The change to verify at 0.7 begins a line of its own.
    sender.send(E{E::Progress{local_packs::kReadKey, 0.5f}});
    sender.send(E{E::Progress{local_packs::kReadKey, 0.6f}});
    sender.send(E{E::Progress{local_packs::kVerifyKey, 0.7f}});
    qm_render::Mesh mesh;
    // A mark to recognise the mesh by when it comes out of the outbox.
    mesh.tile_x = 3;
    sender.send(E{E::Loaded{mesh}});
    app.drain_local_events();
    // The whole list is compared, so it also proves that neither the first show_progress nor the
    // loaded event writes a trace line here.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "quillmarn_loading event=worker_progress_received phase=read progress=0.600",
                         "quillmarn_loading event=worker_progress_received phase=verify progress=0.700"}));
    EXPECT_EQ(app.status_key, "loading_upload");
    EXPECT_TRUE(app.local_tile_loaded);
    EXPECT_FALSE(app.local_events);
    ASSERT_EQ(app.outbox.size(), 1u);
    EXPECT_EQ(std::get<UploadLocalMesh>(app.outbox[0]).mesh.tile_x, 3);
}

// The front end's state signed in to account 7, whose settings the owner
// keeps in memory only.
State signed_in_state() {
    State app;
    app.account = std::make_shared<settings::AccountSettings>(settings::AccountSettings::PathOf{});
    app.account->set_account(7);
    return app;
}

// An accepted answer with the service's interface section.
qm_proto::settings::Reply interface_answer(std::int64_t version, const std::string& json) {
    qm_proto::settings::Reply reply;
    reply.current = settings::Copy{version, qm_proto::Bytes(json.begin(), json.end())};
    return reply;
}

// The operation that interface_answer replies to. The account's settle takes the two together.
const qm_proto::settings::Operation kReadInterface{qm_proto::settings::operation::ReadSection{"interface"}};

TEST(FrontAppFlow, TheAccountsInterfaceBecomesTheSettingsWheneverItChanges) {
    State app = signed_in_state();
    settings::Settings wanted;
    wanted.text_scale = 1.5f;
    wanted.theme = settings::Theme::kNight;
    // Settling changes the account alone. The screens' settings follow when follow_account is
    // called, so each change in this test is paired with that call.
    app.account->settle(7, kReadInterface, interface_answer(2, wanted.to_json()));
    app.follow_account();
    EXPECT_EQ(app.settings.text_scale, 1.5f);
    EXPECT_EQ(app.settings.theme, settings::Theme::kNight);

    // A later change that leaves the interface alone keeps the settings.
    ASSERT_EQ(app.account->queue(qm_proto::settings::Operation{qm_proto::settings::operation::WriteSection{
                  "action_bar", 0, qm_proto::Bytes{'[', ']'}}}),
              std::nullopt);
    app.follow_account();
    EXPECT_EQ(app.settings.text_scale, 1.5f);
    EXPECT_EQ(app.settings.theme, settings::Theme::kNight);

    // A change made elsewhere (the world's controls screen) is the screens' too.
    settings::Settings camera = wanted;
    camera.camera_sensitivity = 2.5f;
    const std::string json = camera.to_json();
    // This change is only queued and no answer from the service is settled, yet follow_account
    // already picks it up. The player sees a local change without waiting for the service.
    ASSERT_TRUE(app.account->queue_interface(qm_proto::Bytes(json.begin(), json.end())));
    app.follow_account();
    EXPECT_EQ(app.settings.camera_sensitivity, 2.5f);
    EXPECT_EQ(app.settings.theme, settings::Theme::kNight);
}

TEST(FrontAppFlow, RefreshedScalesAreHeldToTheirRanges) {
    // Each row gives four incoming values and the four kept. The rows show the ranges: text 0.75
    // to 2, interface scale 0.75 to 1.5, sensitivity 0.25 to 3, dead zone 0.05 to 0.4. A text
    // scale of -3 becomes 0.75 and 1e30 becomes 2.
    const struct {
        const char* name;
        float text, hud, sensitivity, deadzone;
        float kept_text, kept_hud, kept_sensitivity, kept_deadzone;
    } cases[] = {
        {"negative", -3, -1, -2, -0.5f, 0.75f, 0.75f, 0.25f, 0.05f},
        {"huge", 1e30f, 3e38f, 1e9f, 40, 2, 1.5f, 3, 0.4f},
        {"zero", 0, 0, 0, 0, 0.75f, 0.75f, 0.25f, 0.05f},
        {"within", 1.25f, 1.5f, 2, 0.2f, 1.25f, 1.5f, 2, 0.2f},
    };
    for (const auto& c : cases) {
        State app = signed_in_state();
        settings::Settings odd;
        odd.text_scale = c.text;
        odd.hud_scale = c.hud;
        odd.camera_sensitivity = c.sensitivity;
        odd.gamepad_deadzone = c.deadzone;
        odd.theme = settings::Theme::kNight;
        // The odd values travel as JSON, as the service's would. Even 3e38 is still a finite
        // float, so the row reaches the range check as a number.
        app.account->settle(7, kReadInterface, interface_answer(1, odd.to_json()));
        app.follow_account();
        EXPECT_EQ(app.settings.text_scale, c.kept_text) << c.name;
        EXPECT_EQ(app.settings.hud_scale, c.kept_hud) << c.name;
        EXPECT_EQ(app.settings.camera_sensitivity, c.kept_sensitivity) << c.name;
        EXPECT_EQ(app.settings.gamepad_deadzone, c.kept_deadzone) << c.name;
        // The rest of the section is taken as it came.
        EXPECT_EQ(app.settings.theme, settings::Theme::kNight) << c.name;
        // The account itself keeps the service's text: only what the screens
        // use is held.
        EXPECT_EQ(app.account->interface()->text_scale, c.text) << c.name;
    }
}

TEST(FrontAppFlow, ScalesThatAreNoNumberTakeTheirDefaults) {
    // JSON cannot carry NaN or an infinity; a record another reader filled
    // can, and the same hold applies.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float odd : {nan, inf, -inf}) {
        settings::Settings s;
        s.text_scale = odd;
        s.hud_scale = odd;
        s.camera_sensitivity = odd;
        s.gamepad_deadzone = odd;
        // Called directly, without an account or JSON between. Had a NaN passed through, the
        // comparisons below would fail, since NaN equals nothing.
        const settings::Settings kept = s.kept_in_ranges();
        const settings::Settings defaults;
        EXPECT_EQ(kept.text_scale, defaults.text_scale) << odd;
        EXPECT_EQ(kept.hud_scale, defaults.hud_scale) << odd;
        EXPECT_EQ(kept.camera_sensitivity, defaults.camera_sensitivity) << odd;
        EXPECT_EQ(kept.gamepad_deadzone, defaults.gamepad_deadzone) << odd;
        // An infinity is not treated as a very large number: 1e30 is held to the top of the range,
        // 2, while +inf gives the default of 1.
        EXPECT_EQ(qm_proto::settings::kept_within(odd, qm_proto::settings::kTextScaleRange), 1.0f) << odd;
    }
}

}  // namespace
}  // namespace qm_client::front
