#include <gtest/gtest.h>

#include "qm_client/front/app.hpp"

#include "front/state.hpp"

namespace qm_client::front {
namespace {

// A worker whose far ends the test keeps: jobs sent by the front end can be
// read back.
struct Wired {
    State app;
    std::optional<Channel<auth::Job>::Receiver> jobs;
    std::optional<Channel<auth::Answer>::Sender> answers;
    Wired() {
        auto [job_sender, job_receiver] = Channel<auth::Job>::make();
        auto [answer_sender, answer_receiver] = Channel<auth::Answer>::make();
        app.worker.emplace(auth::Worker{std::move(job_sender), std::move(answer_receiver)});
        jobs.emplace(std::move(job_receiver));
        answers.emplace(std::move(answer_sender));
    }
};

TEST(FrontAppFlow, WorldEndedByReason) {
    Wired w;
    w.app.sign_in_config = qm_net::ClientConfig{};
    w.app.device_token = std::string(64, 'a');
    w.app.world_waiting = true;
    w.app.world_ended("main_menu");
    EXPECT_EQ(w.app.screen, Screen::Home);
    EXPECT_FALSE(w.app.world_waiting);
    EXPECT_FALSE(w.jobs->try_take());

    w.app.world_ended("world_session_ended");
    EXPECT_EQ(w.app.screen, Screen::Progress);
    EXPECT_EQ(w.app.status_key, "loading_packs_check");
    EXPECT_FALSE(w.app.status_final);
    const auto job = w.jobs->try_take();
    ASSERT_TRUE(job);
    const auto& request = std::get<auth::RequestJob>(*job);
    EXPECT_TRUE(request.fresh);
    EXPECT_EQ(w.app.pending_request, request.id);
    EXPECT_EQ(std::get<qm_proto::LoginRequest::Device>(request.request.value).device_token, std::string(64, 'a'));

    State no_token;
    no_token.world_ended("world_session_ended");
    EXPECT_EQ(no_token.status_key, "world_session_ended");
    EXPECT_TRUE(no_token.status_final);
    EXPECT_FLOAT_EQ(no_token.progress, 1.0f);
}

TEST(FrontAppFlow, BackClosesTheKeyboardFirstAndSettingsReturnsWhereItCameFrom) {
    State app;
    app.screen = Screen::SignIn;
    app.keyboard_target = kCodeField;
    app.focus = 3;
    app.back();
    EXPECT_EQ(app.keyboard_target, std::nullopt);
    EXPECT_EQ(app.screen, Screen::SignIn);
    EXPECT_EQ(app.focus, 0u);

    app.screen = Screen::Progress;
    app.open_settings();
    app.in_world_settings = true;
    app.back();
    EXPECT_EQ(app.screen, Screen::Progress);
    EXPECT_FALSE(app.in_world_settings);

    app.screen = Screen::Settings;
    app.return_screen = Screen::Settings;
    app.in_world_settings = true;
    app.back();
    EXPECT_TRUE(app.in_world_settings);
}

TEST(FrontAppFlow, BackFromProgressAbandonsThePreparation) {
    Wired w;
    auto [sender, receiver] = Channel<entry::EntryUpdate>::make();
    w.app.entry_updates.emplace(std::move(receiver));
    w.app.screen = Screen::Progress;
    w.app.pending_request = 4;
    w.app.world_waiting = true;
    w.app.back();
    EXPECT_EQ(w.app.screen, Screen::Home);
    EXPECT_FALSE(w.app.entry_updates);
    EXPECT_FALSE(w.app.pending_request);
    EXPECT_FALSE(w.app.world_waiting);
    EXPECT_FALSE(sender.send(entry::EntryUpdate{entry::EntryUpdate::Progress{"loading_packs_check", 0}}));
    ASSERT_TRUE(w.jobs->try_take());
}

TEST(FrontAppFlow, EntryUpdatesApplyInOrderAndReadyBuildsTheEntry) {
    State app;
    app.sign_in_config = qm_net::ClientConfig{};
    app.world_config.emplace(qm_net::ClientConfig{}, "/packs");
    app.session_token = "session";
    auto [sender, receiver] = Channel<entry::EntryUpdate>::make();
    app.entry_updates.emplace(std::move(receiver));
    sender.send(entry::EntryUpdate{entry::EntryUpdate::Progress{"loading_packs_check", 0}});
    sender.send(entry::EntryUpdate{entry::EntryUpdate::Progress{"loading_packs_download", 0.5f}});
    sender.send(entry::EntryUpdate{entry::EntryUpdate::Ready{entry::HeldTicket{}}});
    app.drain_entry_updates();
    EXPECT_EQ(app.status_key, "loading_packs_download");
    EXPECT_FLOAT_EQ(app.progress, 1.0f);
    ASSERT_EQ(app.outbox.size(), 1u);
    const auto* enter = std::get_if<EnterWorld>(&app.outbox[0]);
    ASSERT_NE(enter, nullptr);
    EXPECT_EQ(enter->entry.session_token, "session");
    EXPECT_EQ(enter->entry.pack_folder, "/packs");
    EXPECT_FALSE(app.entry_updates);

    State bare;  // no session token: the ready update starts nothing
    auto [s2, r2] = Channel<entry::EntryUpdate>::make();
    bare.entry_updates.emplace(std::move(r2));
    s2.send(entry::EntryUpdate{entry::EntryUpdate::Ready{entry::HeldTicket{}}});
    bare.drain_entry_updates();
    EXPECT_TRUE(bare.outbox.empty());
}

TEST(FrontAppFlow, OutdatedGameStartsTheUpdateCheckOnlyOnce) {
    State app;
    app.sign_in_config = qm_net::ClientConfig{};
    app.settings_path = "/nonexistent/front-settings.json";
    app.screen = Screen::Progress;
    const auto fail_outdated = [&] {
        auto [sender, receiver] = Channel<entry::EntryUpdate>::make();
        app.entry_updates.emplace(std::move(receiver));
        sender.send(entry::EntryUpdate{entry::EntryUpdate::Failed{"game_outdated"}});
        app.drain_entry_updates();
    };
    fail_outdated();
    EXPECT_EQ(app.status_key, "update_checking");
    EXPECT_TRUE(app.update_check_requested);
    EXPECT_EQ(app.saved_status.key, "game_outdated");
    EXPECT_TRUE(app.saved_status.final);
    EXPECT_EQ(app.saved_screen, Screen::Progress);

    fail_outdated();  // a check is already in progress
    EXPECT_EQ(app.status_key, "game_outdated");
    EXPECT_TRUE(app.status_final);
}

TEST(FrontAppFlow, PresentedFramesMoveTheLocalModeOnAndTraceOnlyWhenAsked) {
    std::vector<std::string> lines;
    const auto trace = [&](std::string_view l) { lines.emplace_back(l); };
    for (const bool tracing : {false, true}) {
        lines.clear();
        State app;
        app.trace_loading = tracing;
        app.trace = trace;
        app.local_tile.reset();
        app.show_progress("loading_read", 0, false);
        app.local_mode_start = true;
        app.did_present_frame();
        EXPECT_EQ(app.status_key, "no_content");
        EXPECT_TRUE(app.status_final);
        app.local_tile_uploaded = true;
        app.did_present_frame();
        EXPECT_EQ(app.screen, Screen::LocalScene);
        app.did_present_frame();
        EXPECT_EQ(lines.size(), tracing ? 3u : 0u);
    }
    EXPECT_EQ(lines.back(), "quillmarn_loading event=surface_submission_acknowledged screen=LocalScene");
}

}  // namespace
}  // namespace qm_client::front
