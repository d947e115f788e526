// The frame's small hand-offs in the world session, through the window loop
// against the local development service: a walk test script named to the
// game drives the character off the way the world placed it, and the status
// line names the tile the world was loaded around; caps lock held on the
// system walks the character; the wheel and a drag over the chat box scroll
// its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using namespace qm_client::walk::testing;
using qm_client::walk::App;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr std::uint32_t kKeyW = 0x1A;
constexpr std::uint32_t kUsageEnter = 0x28;
constexpr std::uint8_t kWalking = 0;

// The sample world served and the game in it, signed in as `who`, standing
// in the open meadow unless told otherwise; what the program writes is kept.
bool open_session(WorldRun& run, const std::string& who, bool meadow = true) {
    run.captured = true;
    return run.start(who + "@example.com", [meadow](qm_local_service::Options& o) {
        if (meadow) o.spawn = std::array{static_cast<float>(qm_sample_pack::kMeadow[0]), static_cast<float>(qm_sample_pack::kMeadow[1])};
        // Facing north: the walk script sets off along the welcome's heading.
        o.spawn_heading = 49'152;
    }, kWidth, kHeight);
}

TEST(WorldFrame, AWalkScriptNamedToTheGameSetsOffTheWayTheWorldPlacedTheCharacter) {
    // The sample world faces a new character a quarter turn short of a full
    // one: along -z. The automated walk takes that facing from the world's
    // welcome, and the script sets off along it for its one second.
    const Environment script("QUILLMARN_WALK_SCRIPT", "door_walk");
    const Environment ticks("QUILLMARN_WALK_TICKS", "100000");
    WorldRun session;
    ASSERT_TRUE(open_session(session, "scripted"));
    ShellLoop* shell = session.shell.get();

    std::string status;
    std::array<double, 3> at_end{};
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the script walked and ended",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const App& app = app_of(game);
             // The walk stops once the script has ended: its budget became
             // the ticks it stepped.
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 10 && inspect(app).mirror.own_state &&
                    inspect(app).mirror.session_state.walk_done.has_value();
         },
         [&](auto& game) {
             App& app = app_of(game);
             status = status_line(app);
             at_end = inspect(app).mirror.own_state->position;
             EXPECT_TRUE(shell->screenshot("walk-script-ended"));
         }},
    });
    const std::vector<std::string> lines = session.output->release();
    EXPECT_TRUE(done) << shell->failure;

    const auto mark = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("m3c_script name=door_walk step=walked ");
    });
    ASSERT_NE(mark, lines.end()) << "the script's mark was not reported";
    std::printf("%s\n%s\n", mark->c_str(), status.c_str());
    const auto moved = triple(field(*mark, "from_start"));
    ASSERT_TRUE(moved) << *mark;
    EXPECT_EQ(field(*mark, "mode"), "Walk");
    // A second of running: metres to the north, next to nothing east or west.
    EXPECT_LT((*moved)[2], -2.0) << *mark;
    EXPECT_LT(std::fabs((*moved)[0]), 0.25) << *mark;
    // The tile the world was loaded around: the one the meadow lies in.
    const auto tile_of = [](double metres) { return static_cast<int>(std::floor(metres / 512.0)); };
    EXPECT_EQ(field(status, "loaded_tile"),
              std::to_string(tile_of(qm_sample_pack::kMeadow[0])) + "_" + std::to_string(tile_of(qm_sample_pack::kMeadow[1])))
        << status;
    EXPECT_LT(at_end[2], qm_sample_pack::kMeadow[1] - 2.0);
}

TEST(WorldFrame, CapsLockOnTheSystemWalksTheCharacterInsteadOfRunning) {
    WorldRun session;
    ASSERT_TRUE(open_session(session, "capslock"));
    ShellLoop* shell = session.shell.get();

    // Two legs of the same length in the world's time, along +x then -x:
    // caps lock off, then on. The speed of each is taken over its middle 30
    // ticks (the session steps them on its own clock, in step with the
    // world's), from the position it predicted at each end: on a loaded
    // machine a frame can last a second, and the wall clock between two of
    // them says little of how far the character walked.
    constexpr std::uint32_t kStride = 10;
    constexpr std::uint32_t kMeasured = 30;
    const double kTickSeconds = 1.0 / qm_local_service::Options{}.tick_hz;
    struct Leg {
        bool caps;
        double yaw;
        std::array<double, 3> from{};
        std::uint32_t since = 0;
        double speed = 0;
    };
    Leg legs[] = {{false, 0.0}, {true, 3.14159265358979323846}};
    const auto own = [](auto& game) -> const qm_client::walk::session::app::OwnView& {
        return *inspect(app_of(game)).mirror.own_view;
    };
    const auto at = [](const qm_client::walk::session::app::OwnView& view) {
        return std::array<double, 3>{view.state.position.x, view.state.position.y, view.state.position.z};
    };
    std::optional<qm_client::actions::CapsLock> seen_on;
    std::vector<Step> steps{step_entering_world(*shell),
                            {"standing in the world",
                             [&](auto& game) {
                                 if (!game.in_world() || stage_of(game) == nullptr) return false;
                                 const App& app = app_of(game);
                                 return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 &&
                                        inspect(app).mirror.own_state && inspect(app).mirror.own_view &&
                                        inspect(app).mirror.own_state->mode == kWalking;
                             },
                             [](auto&) {}}};
    for (Leg& leg : legs) {
        steps.push_back({"the leg begun",
                         [](auto&) { return true; },
                         [&](auto& game) {
                             qm_render::window::synthetic::caps_lock(leg.caps);
                             auto& walk = setup(app_of(game)).input.walk;
                             walk.heading = walk.sent_heading = walk.camera_yaw = leg.yaw;
                             walk.turning = walk.facing = false;
                             walk.facing_time = 0;
                             leg.since = own(game).last_tick;
                             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, true);
                         }});
        steps.push_back({"into its stride",
                         [&](auto& game) { return own(game).last_tick >= leg.since + kStride; },
                         [&](auto& game) {
                             leg.from = at(own(game));
                             leg.since = own(game).last_tick;
                         }});
        steps.push_back({"the leg walked",
                         [&](auto& game) { return own(game).last_tick >= leg.since + kMeasured; },
                         [&](auto& game) {
                             const App& app = app_of(game);
                             const double seconds = (own(game).last_tick - leg.since) * kTickSeconds;
                             leg.speed = ground_distance(leg.from, at(own(game))) / seconds;
                             if (leg.caps) {
                                 seen_on = inspect(app).input.walk.caps_lock;
                                 EXPECT_TRUE(shell->screenshot("caps-lock-walking"));
                             }
                             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, false);
                         }});
    }
    const bool done = shell->run(std::move(steps));
    qm_render::window::synthetic::caps_lock(false);
    (void)session.output->release();
    EXPECT_TRUE(done) << shell->failure;
    std::printf("caps lock: off %.2f m/s, on %.2f m/s\n", legs[0].speed, legs[1].speed);
    EXPECT_EQ(seen_on, qm_client::actions::CapsLock::kOn);
    ASSERT_GT(legs[0].speed, 1.0);
    // The walk toggle halves the forward axis; the body's walk is a good
    // deal slower than its run, though not at once exactly half of it.
    EXPECT_GT(legs[1].speed / legs[0].speed, 0.2);
    EXPECT_LT(legs[1].speed / legs[0].speed, 0.8);
}


// A window point over the chat box's lines, where the HUD's hit test finds
// them (none while it finds no such point).
std::optional<std::array<float, 2>> chat_lines_point(App& app) {
    const qm_client::play::PlayUi* ui = panel_layer(app);
    if (ui == nullptr || !inspect(app).hud.hud_layout) return std::nullopt;
    const qm_render::front::Box box = inspect(app).hud.hud_layout->chat;
    for (float fy = 0.5f; fy < 0.95f; fy += 0.1f) {
        const std::array<float, 2> p{box.x + box.w * 0.4f, box.y + box.h * fy};
        if (ui->hud_hit(p).part == qm_client::hud::parts::kChatLinesPart) return p;
    }
    return std::nullopt;
}

TEST(WorldFrame, TheWheelAndADragOverTheChatBoxScrollItsLines) {
    WorldRun session;
    ASSERT_TRUE(open_session(session, "chatscroll", false));
    ShellLoop* shell = session.shell.get();

    Settling settling;
    const auto note = settling.note();
    const auto settled = settling.settled();
    constexpr int kLines = 6;
    int said = 0;
    std::array<float, 2> over{};
    std::optional<Picture> newest, wheeled, dragged;
    std::optional<qm_render::front::Box> chat_box;
    double distance = 0;
    const auto chat_of = [](auto& game) -> const qm_client::play::world_hud::ChatRecord& {
        return panel_layer(app_of(game))->world_hud.chat;
    };
    const auto shows = [&](auto& game, int k) {
        const auto& lines = chat_of(game).lines;
        const std::string text = "line " + std::to_string(k) + " of the chat";
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.text.find(text) != std::string::npos; });
    };
    std::vector<Step> steps{step_entering_world(*shell),
                            {"the world with the character in play",
                             [&](auto& game) {
                                 if (!game.in_world() || stage_of(game) == nullptr) return false;
                                 const App& app = app_of(game);
                                 return !inspect(app).arrival.entry && inspect(app).view.frames >= 5 &&
                                        panel_layer(app_of(game)) && panel_layer(app_of(game))->play_state.character;
                             },
                             [&](auto&) { press(shell->window(), Key::other, 0, kUsageEnter); }}};
    for (int k = 1; k <= kLines; ++k) {
        steps.push_back({"the chat entry",
                         [&](auto& game) {
                             const auto* ui = panel_layer(app_of(game));
                             return ui->sheet_open && ui->sheet.kind == qm_client::play::Sheet::Kind::Chat &&
                                    !chat_of(game).pending_line;
                         },
                         [&, k](auto&) {
                             type_text(shell->window(), "line " + std::to_string(k) + " of the chat");
                             press(shell->window(), Key::other, 0, kUsageEnter);
                         }});
        steps.push_back({"the line said",
                         [&, k](auto& game) { return shows(game, k); },
                         [&](auto& game) {
                             ++said;
                             // Sending may close the entry; the next line opens it again.
                             if (said < kLines && !panel_layer(app_of(game))->sheet_open) {
                                 press(shell->window(), Key::other, 0, kUsageEnter);
                             }
                         }});
    }
    // The chat box and its lines are there while the chat is open (or its
    // box pinned); closed, only the fading lines lie over the world, and the
    // pointer there is the world's.
    steps.push_back({"the chat open",
                     [&](auto&) { return true; },
                     [&](auto& game) {
                         if (!panel_layer(app_of(game))->sheet_open) press(shell->window(), Key::other, 0, kUsageEnter);
                     }});
    steps.push_back({"the pointer over the chat's lines",
                     [&](auto& game) {
                         const auto* ui = panel_layer(app_of(game));
                         if (!ui->sheet_open || ui->sheet.kind != qm_client::play::Sheet::Kind::Chat) return false;
                         const auto p = chat_lines_point(app_of(game));
                         if (!p) return false;
                         over = *p;
                         return true;
                     },
                     [&](auto& game) {
                         qm_render::window::synthetic::cursor_moved(shell->window(), over[0], over[1]);
                         note(game);
                     }});
    steps.push_back({"the newest lines shown", [&](auto& game) { return settled(game) && chat_of(game).scroll == 0; },
                     [&](auto& game) {
                         newest = shell->screenshot("chat-newest");
                         chat_box = inspect(app_of(game)).hud.hud_layout->chat;
                         distance = inspect(app_of(game)).input.walk.camera_distance;
                         // Over the box (it may have opened under the pointer).
                         if (const auto p = chat_lines_point(app_of(game))) over = *p;
                         qm_render::window::synthetic::cursor_moved(shell->window(), over[0], over[1]);
                         qm_render::window::synthetic::mouse_wheel(shell->window(), 0, 1);
                     }});
    steps.push_back({"one line back", [&](auto& game) { return chat_of(game).scroll == 1; }, note});
    steps.push_back({"one line back on the display", settled,
                     [&](auto& game) {
                         wheeled = shell->screenshot("chat-wheeled-back");
                         // The chat took the wheel; the camera did not.
                         EXPECT_DOUBLE_EQ(inspect(app_of(game)).input.walk.camera_distance, distance);
                         // Down by two lines' worth from the lines, holding the left button.
                         if (const auto p = chat_lines_point(app_of(game))) over = *p;
                         qm_render::window::synthetic::cursor_moved(shell->window(), over[0], over[1]);
                         qm_render::window::synthetic::mouse_button(shell->window(), 1, true, over[0], over[1]);
                         qm_render::window::synthetic::cursor_moved(shell->window(), over[0], over[1] + 45);
                         qm_render::window::synthetic::cursor_moved(shell->window(), over[0], over[1] + 85);
                         qm_render::window::synthetic::mouse_button(shell->window(), 1, false, over[0], over[1] + 85);
                     }});
    steps.push_back({"three lines back", [&](auto& game) { return chat_of(game).scroll == 3; }, note});
    steps.push_back({"three lines back on the display", settled,
                     [&](auto& game) {
                         dragged = shell->screenshot("chat-dragged-back");
                         // The drag was the chat's: no click went to the world.
                         EXPECT_FALSE(inspect(app_of(game)).input.left_held);
                     }});
    const bool done = shell->run(std::move(steps));
    (void)session.output->release();
    EXPECT_TRUE(done) << shell->failure;
    ASSERT_TRUE(newest && wheeled && dragged && chat_box);
    // Each scroll redraws the chat's lines in the box.
    const double by_wheel = changed_share(*wheeled, *newest, *chat_box);
    const double by_drag = changed_share(*dragged, *wheeled, *chat_box);
    std::printf("chat box changed: %.3f by the wheel, %.3f by the drag\n", by_wheel, by_drag);
    EXPECT_GT(by_wheel, 0.01);
    EXPECT_GT(by_drag, 0.01);
}

}  // namespace
}  // namespace quillmarn::testing
