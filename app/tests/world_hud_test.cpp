// The HUD and its menus in the running program, against the local
// development service: the HUD parts are drawn where the HUD's layout puts
// them, the menu key opens and closes the pause menu over the world, its
// settings row brings up the settings screen whose change the world's
// account copy then holds, and a key rebound on its controls screen is the
// key that walks the character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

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
using qm_render::front::Box;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

// USB HID usages, what the window layer reports as scancodes.
constexpr std::uint32_t kUsageK = 0x0E;



// The smallest box holding all of them.
Box bounds(const std::vector<Box>& boxes) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const Box& b : boxes) {
        x0 = std::min(x0, b.x);
        y0 = std::min(y0, b.y);
        x1 = std::max(x1, b.x + b.w);
        y1 = std::max(y1, b.y + b.h);
    }
    return boxes.empty() ? Box{} : Box{x0, y0, x1 - x0, y1 - y0};
}

TEST(WorldHud, TheHudAndItsMenusWorkOverTheWorld) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("hud@example.com", {}, 960, 540));
    auto& output = *run.output;
    auto& shell = run.shell;
    const auto& world = run.world;

    using Row = qm_client::walk::menu::Row;
    const Clock::time_point began = Clock::now();
    Clock::time_point mark{};
    std::uint32_t frames_at = 0;
    std::uint64_t presented_at = 0;
    std::array<double, 3> walk_from{};
    // Waits half a second and a few frames after `mark`, for the display to
    // show what was presented.
    auto settled = [&](qm_client::desktop::Game& game) {
        return Clock::now() - mark >= 500ms && inspect(app_of(game)).view.frames >= frames_at + 3;
    };
    auto note = [&](qm_client::desktop::Game& game) {
        mark = Clock::now();
        frames_at = inspect(app_of(game)).view.frames;
    };
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world on screen",
         [&](auto& game) {
             return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3;
         },
         note},
        {"the HUD on the display", settled,
         [&](auto& game) {
             const auto picture = shell->screenshot("hud");
             ASSERT_TRUE(picture);
             qm_client::walk::App& app = app_of(game);
             ASSERT_TRUE(inspect(app).hud.hud_layout);
             const auto& l = *inspect(app).hud.hud_layout;
             // Each part is a dark panel over the bright sand and sky, with
             // its ink (ticks, labels, slot edges) on it; the world just beside
             // each part is brighter and holds no such panel.
             const Box compass = l.compass.instrument_rect();
             std::vector<Box> slots;
             for (const auto& s : l.slots) slots.push_back(s.rect);
             const Box bar = bounds(slots);
             ASSERT_TRUE(l.rail.has_value());
             const Box rail = *l.rail;
             const struct {
                 const char* part;
                 Box box;
                 Box beside;
             } parts[] = {
                 // Beside the compass to its left, clear of the minimap's card in the corner.
                 {"compass", compass, {0, compass.y, std::max(compass.x - 20, 8.0f), compass.h}},
                 {"action bar", bar, {bar.x, bar.y - 2 * bar.h - 40, bar.w, bar.h}},
                 {"rail", rail, {rail.x - rail.w - 40, rail.y, rail.w, rail.h}},
             };
             for (const auto& part : parts) {
                 ASSERT_GT(part.box.w, 8.0f) << part.part;
                 ASSERT_GT(part.box.h, 8.0f) << part.part;
                 const double inside = mean_brightness(*picture, part.box);
                 const double outside = mean_brightness(*picture, part.beside);
                 EXPECT_LT(inside, 0.6 * outside) << part.part << " " << inside << " vs " << outside;
                 EXPECT_GT(edge_share(*picture, part.box), 0.005) << part.part;
             }
             // The parts keep inside the window.
             EXPECT_GE(bar.y, 0);
             EXPECT_LE(bar.y + bar.h, 540.5f);
             press(shell->window(), Key::escape, 0, kUsageEscape);
         }},
        {"the pause menu open", [&](auto& game) { return inspect(app_of(game)).hud.menu.open; }, note},
        {"the pause menu on the display", settled,
         [&](auto& game) {
             const auto picture = shell->screenshot("pause-menu");
             ASSERT_TRUE(picture);
             qm_client::walk::App& app = app_of(game);
             const auto resume = menu_hit(app, Row::resume);
             const auto quit = menu_hit(app, Row::quit);
             ASSERT_TRUE(resume && quit);
             // The rows' labels are drawn in their rectangles.
             EXPECT_GT(edge_share(*picture, *resume), 0.01);
             EXPECT_GT(edge_share(*picture, *quit), 0.01);
             press(shell->window(), Key::escape, 0, kUsageEscape);
         }},
        {"the pause menu closed again", [&](auto& game) { return !inspect(app_of(game)).hud.menu.open; }, note},
        // Its fade is over once a frame finds nothing left to draw.
        {"the world without the menu",
         [&](auto& game) { return inspect(app_of(game)).view.frames >= frames_at + 2 && inspect(app_of(game)).hud.menu.hits.empty(); },
         [&](auto&) { press(shell->window(), Key::escape, 0, kUsageEscape); }},
        {"the menu for the controls screen",
         [&](auto& game) { return inspect(app_of(game)).hud.menu.open && menu_hit(app_of(game), Row::controls); },
         [&](auto& game) { click(shell->window(), *menu_hit(app_of(game), Row::controls)); }},
        {"the controls screen open",
         [&](auto& game) { return qm_client::walk::pane_open(inspect(app_of(game)).panels.pane); }, note},
        {"the controls screen on the display", settled,
         [&](auto& game) {
             shell->screenshot("controls");
             auto& screen = std::get<qm_client::walk::ControlsPane>(setup(app_of(game)).panels.pane).screen;
             // Move forward's row, its change, then the key it takes.
             const qm_client::controls::BindingTarget forward{qm_client::controls::BindingTarget::Kind::kAction, 21};
             screen.activate(qm_client::controls::Action::activate(qm_client::controls::Id::row(forward)));
             screen.activate(qm_client::controls::Action::activate(
                 qm_client::controls::Id::of(qm_client::controls::Id::Tag::Change)));
             ASSERT_TRUE(screen.dialog.has_value());
             press(shell->window(), Key::character, 0, kUsageK, U'k');
         }},
        {"the key rebound",
         [&](auto& game) {
             auto& screen = std::get<qm_client::walk::ControlsPane>(setup(app_of(game)).panels.pane).screen;
             return !screen.dialog.has_value();
         },
         [&](auto&) {
             press(shell->window(), Key::escape, 0, kUsageEscape);  // the screen
         }},
        // The rebind reaches the account's copy on the service through the world.
        {"the rebind sent to the world", [&](auto&) { return world->service->world_counts().settings_writes >= 1; },
         note},
        {"back at the menu",
         [&](auto& game) { return !qm_client::walk::pane_open(inspect(app_of(game)).panels.pane) && inspect(app_of(game)).hud.menu.open; },
         [&](auto&) { press(shell->window(), Key::escape, 0, kUsageEscape); }},
        {"the world again",
         [&](auto& game) { return !inspect(app_of(game)).hud.menu.open && inspect(app_of(game)).view.player_place.has_value(); },
         [&](auto& game) {
             walk_from = *inspect(app_of(game)).view.player_place;
             mark = Clock::now();
             frames_at = inspect(app_of(game)).view.frames;
             qm_render::window::synthetic::key(shell->window(), kUsageK, Key::character, U'k', 0, true);
         }},
        // A slow machine's frames may come seconds apart: the key is held
        // until the character has gone far enough, or for so many frames
        // that it never will.
        {"a few seconds on the new key",
         [&](auto& game) {
             const bool far = inspect(app_of(game)).view.player_place && ground_distance(*inspect(app_of(game)).view.player_place, walk_from) > 1.5;
             return Clock::now() - mark >= 2s && (far || inspect(app_of(game)).view.frames >= frames_at + 300);
         },
         [&](auto& game) {
             qm_render::window::synthetic::key(shell->window(), kUsageK, Key::character, U'k', 0, false);
             shell->screenshot("walked-on-k");
             EXPECT_GT(ground_distance(*inspect(app_of(game)).view.player_place, walk_from), 1.5) << "K did not walk";
             EXPECT_EQ(world->service->world_counts().settings_writes, 1u) << "the rebind is sent once";
             press(shell->window(), Key::escape, 0, kUsageEscape);
         }},
        {"the menu for the settings screen",
         [&](auto& game) { return inspect(app_of(game)).hud.menu.open && menu_hit(app_of(game), Row::settings); },
         [&](auto& game) { click(shell->window(), *menu_hit(app_of(game), Row::settings)); }},
        {"the settings screen over the world",
         [&](auto& game) { return game.desktop.front.frame_screen() == FrameScreen::Overlay; },
         [&](auto&) {
             mark = Clock::now();
             presented_at = shell->presented();
         }},
        {"the settings screen on the display",
         [&](auto&) { return Clock::now() - mark >= 500ms && shell->presented() >= presented_at + 3; },
         [&](auto& game) {
             shell->screenshot("settings");
             ASSERT_FALSE(inspect(app_of(game)).interface_settings().plate_own);
             // The whole row of a switch is its control.
             const std::string label = qm_client::strings::text("plate_own");
             const auto frame = seen(game);
             const auto row = std::find_if(frame.text_runs.begin(), frame.text_runs.end(),
                                           [&](const auto& r) { return r.text == label; });
             ASSERT_NE(row, frame.text_runs.end());
             click(shell->window(), row->rect);
             mark = Clock::now();
             presented_at = shell->presented();
         }},
        // A few frames after the click, so it was taken before the screen
        // is left.
        {"the setting switched on",
         [&](auto&) { return Clock::now() - mark >= 500ms && shell->presented() >= presented_at + 3; },
         [&](auto& game) {
             shell->screenshot("settings-changed");
             const auto back = control_labelled(game, "back");
             ASSERT_TRUE(back);
             click(shell->window(), *back);
             frames_at = inspect(app_of(game)).view.frames;
         }},
        {"the world again, holding the change",
         [&](auto& game) { return game.in_world() && inspect(app_of(game)).view.frames >= frames_at + 3; },
         [&](auto& game) {
             const auto held = inspect(app_of(game)).panels.account->interface();
             ASSERT_TRUE(held.has_value());
             EXPECT_TRUE(held->plate_own);
             EXPECT_TRUE(inspect(app_of(game)).interface_settings().plate_own);
         }},
    });
    const std::vector<std::string> lines = output.release();
    // What the checks inside the steps said went to the captured output too.
    print_failures(lines);
    std::printf("world HUD: the run took %.1f s\n", std::chrono::duration<double>(Clock::now() - began).count());
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
}

}  // namespace
}  // namespace quillmarn::testing
