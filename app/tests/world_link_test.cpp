// The world link through the window loop, against the local development
// service: the world entry's descent is drawn before the world, a link the
// service drops is shown as reconnecting and the session resumes with the
// character walking on, a link lost during a countdown resumes too, the HUD
// does not call the world down once it is back from a restart, and a stop
// the service announces counts down on the HUD and ends the session with its
// reason, back at the front end, and a link down past a stop comes back to a
// new session without the old countdown's card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_client::front::FrameScreen;
using qm_client::walk::LinkKind;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

// USB HID usage of the W key, what the window layer reports as its scancode.
constexpr std::uint32_t kKeyW = 0x1A;
constexpr int kWidth = 960;
constexpr int kHeight = 540;


qm_client::walk::App* app_of(qm_client::desktop::Game& game) {
    auto* stage = stage_of(game);
    return stage ? &stage->app() : nullptr;
}


// The session's link lines, for a failure's message.
std::string link_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        if (l.starts_with("walk link=") || l.starts_with("walk reconnecting") || l.starts_with("m4_handshake")) {
            out += l + "\n";
        }
    }
    return out;
}

double walked(const std::array<double, 3>& from, const std::array<double, 3>& to) {
    const double dx = to[0] - from[0];
    const double dz = to[2] - from[2];
    return std::sqrt(dx * dx + dz * dz);
}

// The service, a device signed in to it and the program's shell loop.
std::unique_ptr<ShellLoop> start_shell(WorldService& world, const std::string& address) {
    const std::string token = world.device_token(address);
    EXPECT_EQ(token.size(), 64u);
    if (token.size() != 64) return nullptr;
    ShellLoop::Setup setup = world.shell_setup(kWidth, kHeight, token, kWorldRunLimit);
    setup.animations = true;  // each run captures the world entry's descent
    return ShellLoop::start(std::move(setup));
}

// The steps into the world up to the end of its entry sequence, capturing
// the descent as it is drawn.
std::vector<Step> into_the_world(ShellLoop& shell, std::optional<Picture>& title,
                                            std::optional<Picture>& descent) {
    return {
        step_entering_world(shell, &title),
        // The descent: drawn while the ground loads (the backdrop) or over the
        // first world frames, from high above the world.
        {"the world-entry descent",
         [&](auto& game) {
             const auto* app = app_of(game);
             return game.in_world() && app && inspect(*app).arrival.entry && inspect(*app).arrival.backdrop_frames + inspect(*app).view.frames >= 3;
         },
         [&](auto& game) {
             descent = shell.screenshot("entry-descent");
             const auto* app = app_of(game);
             ASSERT_TRUE(app && inspect(*app).arrival.entry);
             EXPECT_TRUE(inspect(*app).view.frame_camera || inspect(*app).arrival.backdrop_frames > 0);
         }},
        {"the descent over", [](auto& game) {
             const auto* app = app_of(game);
             return game.in_world() && app && !inspect(*app).arrival.entry && inspect(*app).view.frames >= 3;
         },
         [](auto&) {}},
    };
}

TEST(WorldLink, ADroppedLinkShowsReconnectingAndTheSessionResumesWithTheWalkGoingOn) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    CapturedOutput output(world->folder / "stdout.txt");
    auto shell = start_shell(*world, "linker@example.com");
    ASSERT_TRUE(shell);

    std::optional<Picture> title;
    std::optional<Picture> descent;
    std::optional<Picture> reconnecting;
    std::array<double, 3> walk_from{};
    Clock::time_point walk_start{};
    double before_drop = 0;
    double after_resume = 0;
    std::uint32_t frames_at_resume = 0;
    std::uint32_t frames_at_walk = 0;
    Presenting left{*shell};
    std::vector<Step> steps = into_the_world(*shell, title, descent);
    steps.push_back({"walking before the drop", [](auto&) { return true; },
                     [&](auto& game) {
                         walk_from = *inspect(*app_of(game)).view.player_place;
                         walk_start = Clock::now();
                         frames_at_walk = inspect(*app_of(game)).view.frames;
                         qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, true);
                     }});
    // The walk goes on until the character has gone far enough (on a
    // loaded machine the first steps come late), or for so many frames that
    // it never will.
    const auto walked_enough = [&](qm_client::desktop::Game& game) {
        const auto* app = app_of(game);
        if (app == nullptr) return false;
        return Clock::now() - walk_start >= 2s &&
               ((inspect(*app).view.player_place && walked(walk_from, *inspect(*app).view.player_place) > 2.0) ||
                inspect(*app).view.frames >= frames_at_walk + 300);
    };
    steps.push_back({"two seconds of walking", walked_enough,
                     [&](auto& game) {
                         qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, false);
                         before_drop = walked(walk_from, *inspect(*app_of(game)).view.player_place);
                         world->service->drop_world_links(6s);
                     }});
    // The world turns the client away for six seconds: after the first
    // second of reconnecting the world view is left for the progress screen.
    steps.push_back({"the link reconnecting",
                     [](auto& game) {
                         const auto* app = app_of(game);
                         return app && inspect(*app).mirror.link_state.kind == LinkKind::Reconnecting && !game.in_world() &&
                                game.desktop.front.frame_screen() == FrameScreen::Loading &&
                                showing(game, "world_reconnecting");
                     },
                     [&](auto& game) {
                         EXPECT_FALSE(inspect(*app_of(game)).mirror.stop_announced);
                         left.note_now();
                     }});
    // The display shows a frame a little after it was presented.
    steps.push_back({"the progress screen on the display",
                     [&](auto& game) { return left.settled_now() || game.in_world(); },
                     [&](auto& game) {
                         reconnecting = shell->screenshot("reconnecting");
                         EXPECT_FALSE(game.in_world()) << "the world came back within half a second";
                     }});
    steps.push_back({"the session resumed and on screen",
                     [](auto& game) {
                         const auto* app = app_of(game);
                         return game.in_world() && app && inspect(*app).mirror.link_state.kind == LinkKind::InWorld;
                     },
                     [&](auto& game) { frames_at_resume = inspect(*app_of(game)).view.frames; }});
    steps.push_back({"walking again", [&](auto& game) { return inspect(*app_of(game)).view.frames >= frames_at_resume + 3; },
                     [&](auto& game) {
                         walk_from = *inspect(*app_of(game)).view.player_place;
                         walk_start = Clock::now();
                         frames_at_walk = inspect(*app_of(game)).view.frames;
                         qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, true);
                     }});
    steps.push_back({"two seconds of walking after the resume", walked_enough,
                     [&](auto& game) {
                         qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, false);
                         after_resume = walked(walk_from, *inspect(*app_of(game)).view.player_place);
                         shell->screenshot("walked-after-resume");
                     }});
    const bool done = shell->run(std::move(steps));
    const std::vector<std::string> lines = output.release();
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << link_lines(lines);

    ASSERT_TRUE(title && descent && reconnecting);
    // The descent is not the front end's screen, and has a scene to it.
    EXPECT_GT(distinct_colours(*descent), 32u);
    EXPECT_GT(before_drop, 1.5) << "the character did not walk before the drop";
    EXPECT_GT(after_resume, 1.5) << "the character did not walk after the resume";

    // The report lines in the order the session makes them: in the world,
    // the drop (no stop), the way back, and the walk on the resumed link.
    const std::size_t in_world = first_index(lines, "walk link=InWorld");
    const std::size_t dropped = first_index(lines, "walk reconnecting tick=", in_world);
    const std::size_t back = first_index(lines, "walk link=InWorld", dropped);
    const std::size_t status = first_index(lines, "walk tick=", back);
    ASSERT_LT(status, lines.size()) << shell->diagnostics();
    EXPECT_LT(in_world, dropped);
    EXPECT_LT(dropped, back);
    EXPECT_LT(back, status);
    EXPECT_NE(lines[dropped].find("stopping=false"), std::string::npos) << lines[dropped];
}

// A countdown is not the stop itself: a link lost while an update is
// counted down is resumed like any other, back into the world.
TEST(WorldLink, ALinkLostDuringACountdownIsResumedIntoTheWorld) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    CapturedOutput output(world->folder / "stdout.txt");
    auto shell = start_shell(*world, "counted@example.com");
    ASSERT_TRUE(shell);

    std::optional<Picture> title;
    std::optional<Picture> descent;
    std::uint32_t frames_at_resume = 0;
    std::uint32_t rejoins = 0;
    std::vector<Step> steps = into_the_world(*shell, title, descent);
    steps.push_back({"the world before the announcement", [](auto&) { return true; },
                     [&](auto&) { world->service->announce_stop(qm_proto::StopReason::kUpdate, 600, "Short break"); }});
    steps.push_back({"the countdown on the HUD",
                     [](auto& game) {
                         const auto* app = app_of(game);
                         return app && inspect(*app).mirror.countdown && inspect(*app).hud.notice_alert_shown;
                     },
                     [&](auto& game) {
                         rejoins = inspect(*app_of(game)).mirror.session_state.rejoins;
                         world->service->drop_world_links(3s);
                     }});
    steps.push_back({"the link reconnecting, not stopped",
                     [](auto& game) {
                         const auto* app = app_of(game);
                         return game.world && app && inspect(*app).mirror.link_state.kind == LinkKind::Reconnecting;
                     },
                     [](auto& game) { EXPECT_FALSE(inspect(*app_of(game)).mirror.stop_announced); }});
    steps.push_back({"the session resumed and on screen",
                     [](auto& game) {
                         const auto* app = app_of(game);
                         return game.in_world() && app && inspect(*app).mirror.link_state.kind == LinkKind::InWorld;
                     },
                     [&](auto& game) {
                         frames_at_resume = inspect(*app_of(game)).view.frames;
                         EXPECT_EQ(inspect(*app_of(game)).mirror.session_state.rejoins, rejoins) << "a new session, not the old one";
                     }});
    steps.push_back({"the world drawn again, the countdown going on",
                     [&](auto& game) { return game.in_world() && inspect(*app_of(game)).view.frames >= frames_at_resume + 3; },
                     [&](auto& game) {
                         shell->screenshot("resumed-in-countdown");
                         const auto* app = app_of(game);
                         ASSERT_TRUE(inspect(*app).mirror.countdown);
                         EXPECT_EQ(inspect(*app).mirror.countdown->reason, 1u);
                         EXPECT_TRUE(inspect(*app).hud.notice_alert_shown);
                     }});
    const bool done = shell->run(std::move(steps));
    const std::vector<std::string> lines = output.release();
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << link_lines(lines);
    EXPECT_EQ(shell->diagnostics().find("quillmarn world not waited for"), std::string::npos) << shell->diagnostics();

    const std::size_t in_world = first_index(lines, "walk link=InWorld");
    const std::size_t dropped = first_index(lines, "walk reconnecting tick=", in_world);
    const std::size_t back = first_index(lines, "walk link=InWorld", dropped);
    ASSERT_LT(back, lines.size()) << shell->diagnostics() << link_lines(lines);
    EXPECT_NE(lines[dropped].find("stopping=false"), std::string::npos) << lines[dropped];
    const std::size_t handshake = first_index(lines, "m4_handshake", dropped);
    ASSERT_LT(handshake, lines.size());
    EXPECT_NE(lines[handshake].find("resumed=true"), std::string::npos) << lines[handshake];
}

// Back in the world after a restart, the HUD does not say the world is
// down: the stop it came back from is over.
TEST(WorldLink, BackFromARestartTheHudDoesNotSayTheWorldIsDown) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    // Announced before the program starts, so that the login service's word
    // on it reaches the front end's copy, which follows it every ten seconds
    // while the stop is near.
    world->service->announce_stop(qm_proto::StopReason::kRestart, 60, "");
    CapturedOutput output(world->folder / "stdout.txt");
    auto shell = start_shell(*world, "restarter@example.com");
    ASSERT_TRUE(shell);

    const std::string down_title = qm_client::strings::text("entry_notice_down");
    const std::string down_text = qm_client::strings::text("entry_notice_down_body");
    std::optional<Picture> title;
    std::optional<Picture> descent;
    Clock::time_point back_at{};
    std::uint32_t frames_back = 0;
    std::string seen_down;
    std::vector<Step> steps = into_the_world(*shell, title, descent);
    steps.push_back({"the countdown on the HUD, the front end's copy knowing it too",
                     [](auto& game) {
                         const auto* app = app_of(game);
                         return app && inspect(*app).mirror.countdown && inspect(*app).hud.notice_alert_shown && inspect(*app).mirror.service_notice &&
                                inspect(*app).mirror.service_notice->stop;
                     },
                     [](auto&) {}});
    // The world stops and takes the session back at once; the countdown is
    // over with it.
    steps.push_back({"back in the world after the restart",
                     [](auto& game) {
                         const auto* app = app_of(game);
                         return game.in_world() && app && inspect(*app).mirror.link_state.kind == LinkKind::InWorld && !inspect(*app).mirror.countdown;
                     },
                     [&](auto& game) {
                         back_at = Clock::now();
                         frames_back = inspect(*app_of(game)).view.frames;
                     }});
    // The front end's copy of the service's word looks again ten seconds
    // after the stop at the latest; every frame until then is watched.
    steps.push_back({"eleven seconds of the world",
                     [&](auto& game) {
                         const auto* app = app_of(game);
                         if (app == nullptr) return false;
                         for (const auto& alert : inspect(*app).hud.hud_state.alerts) {
                             if (seen_down.empty() && (alert.title == down_title || alert.text == down_text)) {
                                 seen_down = alert.title + " | " + alert.text;
                                 shell->screenshot("down-after-restart");
                             }
                         }
                         return Clock::now() - back_at >= 11s && inspect(*app).view.frames >= frames_back + 10;
                     },
                     [&](auto&) { shell->screenshot("after-restart"); }});
    const bool done = shell->run(std::move(steps));
    const std::vector<std::string> lines = output.release();
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << link_lines(lines);
    EXPECT_EQ(seen_down, "") << "the HUD said the world was down after it came back";
    const std::size_t stopped = first_index(lines, "walk reconnecting tick=");
    ASSERT_LT(stopped, lines.size()) << link_lines(lines);
    EXPECT_NE(lines[stopped].find("stopping=true"), std::string::npos) << lines[stopped];
}

// A link down for longer than the countdown it was lost in misses the
// world's stop: the world restarts meanwhile and forgets the session, so the
// program comes back to a new one. The old countdown ends with it: no stop
// card, and no "world down" once its time has passed.
TEST(WorldLink, ALinkDownPastAStopComesBackToAWorldWithNoStopCard) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    CapturedOutput output(world->folder / "stdout.txt");
    auto shell = start_shell(*world, "missed@example.com");
    ASSERT_TRUE(shell);

    const std::string down_title = qm_client::strings::text("entry_notice_down");
    constexpr std::uint32_t kStopIn = 8;
    std::optional<Picture> title;
    std::optional<Picture> descent;
    std::uint32_t rejoins = 0;
    std::uint32_t frames_back = 0;
    Clock::time_point stop_at{};
    std::string seen_card;
    std::vector<Step> steps = into_the_world(*shell, title, descent);
    steps.push_back({"the world before the announcement", [](auto&) { return true; },
                     [&](auto&) {
                         stop_at = Clock::now() + std::chrono::seconds(kStopIn);
                         world->service->announce_stop(qm_proto::StopReason::kRestart, kStopIn, "quick one");
                     }});
    steps.push_back({"the countdown on the HUD",
                     [](auto& game) {
                         const auto* app = app_of(game);
                         return app && inspect(*app).mirror.countdown && inspect(*app).hud.notice_alert_shown;
                     },
                     [&](auto& game) {
                         shell->screenshot("missed-stop-countdown");
                         rejoins = inspect(*app_of(game)).mirror.session_state.rejoins;
                         // Down until well past the stop; the world forgets
                         // the session meanwhile.
                         world->service->drop_world_sessions(std::chrono::seconds(kStopIn + 6));
                     }});
    steps.push_back({"the link reconnecting",
                     [](auto& game) {
                         const auto* app = app_of(game);
                         return app && inspect(*app).mirror.link_state.kind == LinkKind::Reconnecting;
                     },
                     [](auto& game) { EXPECT_FALSE(inspect(*app_of(game)).mirror.stop_announced); }});
    steps.push_back({"back in the world in a new session",
                     [&](auto& game) {
                         const auto* app = app_of(game);
                         return game.in_world() && app && inspect(*app).mirror.link_state.kind == LinkKind::InWorld &&
                                inspect(*app).mirror.session_state.rejoins > rejoins && inspect(*app).view.frames > 0;
                     },
                     [&](auto& game) {
                         EXPECT_GT(Clock::now(), stop_at) << "the link came back before the stop";
                         frames_back = inspect(*app_of(game)).view.world_frames;
                     }});
    // Every world frame drawn in a few seconds back in the world is watched
    // for a card: the HUD's alerts are those of the last world frame, which
    // neither the new session's descent nor a sheet over the whole window
    // draws.
    steps.push_back({"a while in the new session",
                     [&](auto& game) {
                         const auto* app = app_of(game);
                         if (app == nullptr) return false;
                         if (inspect(*app).arrival.entry) {
                             frames_back = inspect(*app).view.world_frames;
                             return false;
                         }
                         if (inspect(*app).view.world_frames <= frames_back) return false;
                         for (const auto& alert : inspect(*app).hud.hud_state.alerts) {
                             if (seen_card.empty() && (alert.title == down_title ||
                                                       alert.text.find("quick one") != std::string::npos)) {
                                 seen_card = alert.title + " | " + alert.text;
                                 shell->screenshot("missed-stop-card");
                             }
                         }
                         return Clock::now() - stop_at >= std::chrono::seconds(kStopIn) &&
                                inspect(*app).view.world_frames >= frames_back + 10;
                     },
                     [&](auto& game) {
                         shell->screenshot("missed-stop-back");
                         EXPECT_FALSE(inspect(*app_of(game)).mirror.countdown);
                     }});
    const bool done = shell->run(std::move(steps));
    const std::vector<std::string> lines = output.release();
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << link_lines(lines);
    EXPECT_EQ(seen_card, "") << "the HUD kept the stop's card in the new session";
    const std::size_t dropped = first_index(lines, "walk reconnecting tick=");
    ASSERT_LT(dropped, lines.size()) << link_lines(lines);
    EXPECT_NE(lines[dropped].find("stopping=false"), std::string::npos) << lines[dropped];
    const std::size_t handshake = first_index(lines, "m4_handshake", dropped);
    ASSERT_LT(handshake, lines.size()) << link_lines(lines);
    EXPECT_NE(lines[handshake].find("resumed=false"), std::string::npos) << lines[handshake];
}

TEST(WorldLink, AnAnnouncedStopCountsDownOnTheHudAndEndsTheSessionWithItsReason) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    CapturedOutput output(world->folder / "stdout.txt");
    auto shell = start_shell(*world, "stopper@example.com");
    ASSERT_TRUE(shell);

    std::optional<Picture> title;
    std::optional<Picture> descent;
    std::optional<Picture> quiet;
    std::optional<Picture> countdown;
    qm_render::front::Box card{};
    Presenting ended{*shell};
    std::vector<Step> steps = into_the_world(*shell, title, descent);
    steps.push_back({"the world before the announcement", [](auto& game) { return inspect(*app_of(game)).hud.hud_layout.has_value(); },
                     [&](auto& game) {
                         quiet = shell->screenshot("before-announcement");
                         card = inspect(*app_of(game)).hud.hud_layout->vital;
                         world->service->announce_stop(qm_proto::StopReason::kMaintenance, 15, "Moving the world");
                     }});
    steps.push_back({"the countdown on the HUD",
                     [](auto& game) {
                         const auto* app = app_of(game);
                         return app && inspect(*app).mirror.countdown && inspect(*app).hud.notice_alert_shown && inspect(*app).view.frames > 0;
                     },
                     [&](auto& game) {
                         const auto* app = app_of(game);
                         ASSERT_FALSE(inspect(*app).hud.hud_state.alerts.empty());
                         EXPECT_NE(inspect(*app).hud.hud_state.alerts.front().text.find("Moving the world"), std::string::npos)
                             << inspect(*app).hud.hud_state.alerts.front().text;
                         card = inspect(*app).hud.hud_layout->vital;
                     }});
    steps.push_back({"the countdown on the display", [](auto& game) { return app_of(game) != nullptr; },
                     [&](auto&) { countdown = shell->screenshot("countdown"); }});
    steps.push_back({"back at the front end with the stop's reason",
                     [](auto& game) {
                         return !game.world && showing(game, "world_stopped_maintenance");
                     },
                     ended.note()});
    // The display shows a frame a little after it was presented.
    steps.push_back({"the front end on the display", ended.settled(),
                     [&](auto& game) {
                         shell->screenshot("stopped");
                         EXPECT_TRUE(showing(game, "world_stopped_maintenance"));
                     }});
    const bool done = shell->run(std::move(steps));
    const std::vector<std::string> lines = output.release();
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << link_lines(lines);

    ASSERT_TRUE(quiet && countdown);
    ASSERT_GT(card.w, 8.0f);
    ASSERT_GT(card.h, 8.0f);
    // The alert card draws its text where the HUD's readouts stand.
    const double before = edge_share(*quiet, card);
    const double during = edge_share(*countdown, card);
    EXPECT_GT(during, before + 0.01) << "before " << before << ", during " << during;

    const std::size_t in_world = first_index(lines, "walk link=InWorld");
    const std::size_t stopping = first_index(lines, "walk reconnecting tick=", in_world);
    ASSERT_LT(stopping, lines.size()) << shell->diagnostics();
    EXPECT_NE(lines[stopping].find("stopping=true"), std::string::npos) << lines[stopping];
}

}  // namespace
}  // namespace quillmarn::testing
