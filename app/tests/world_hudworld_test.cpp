// The world HUD's situation in the running program, against the local
// development service: labels stand over the service points near the
// spawn, with no service's use prompt out of their reach (the gate beside
// the spawn has the prompt); townsfolk carry name plates
// with the names the world gave them; and a line said on the chat stays
// over the world once the chat entry is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <cstdio>
#include <numbers>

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
using qm_render::front::Box;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kUsageEnter = 0x28;

constexpr int kWidth = 960;
constexpr int kHeight = 540;

TEST(WorldHudworld, LabelsPlatesAndChatLinesShowOverTheWorld) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("hudworld@example.com", {}, kWidth, kHeight));
    auto& output = *run.output;
    auto& shell = run.shell;

    auto& settling = run.settling;
    const auto note = settling.note();
    const auto settled = settling.settled();
    const Clock::time_point began = Clock::now();
    std::optional<Picture> before_chat;
    // The frame each townsfolk plate in view was first drawn in.
    std::map<std::uint64_t, std::uint32_t> plate_since;

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the character in play",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const auto& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) && panel_layer(app)->play_state.character.has_value();
         },
         note},
        // The spawn faces the mailbox and the auctioneer a dozen metres off.
        {"labels over the services", [&](auto& game) { return settled(game) && inspect(app_of(game)).hud.labels_drawn >= 1; },
         [&](auto& game) {
             const auto picture = shell->screenshot("service-labels");
             ASSERT_TRUE(picture);
             auto& app = app_of(game);
             // No service is in reach at the spawn, the gate's switch is:
             // the use prompt is the gate's.
             ASSERT_TRUE(inspect(app).hud.hud_state.prompt.has_value());
             EXPECT_EQ(inspect(app).hud.hud_state.prompt->title, qm_client::strings::text("door_use_open"));
             // The townsfolk stroll beyond the spawn along +z: look there.
             setup(app).input.walk.camera_yaw = std::numbers::pi / 2 - 0.25;
             note(game);
         }},
        // A plate fades in over its first frames: judge only plates drawn
        // for a few frames running.
        {"plates over the townsfolk",
         [&](auto& game) {
             const auto& app = app_of(game);
             std::map<std::uint64_t, std::uint32_t> still;
             for (const auto& p : inspect(app).hud.frame_plates) {
                 if (p.kind != qm_client::walk::markers::kTownsfolkPlate) continue;
                 const auto was = plate_since.find(p.key);
                 still[p.key] = was != plate_since.end() ? was->second : inspect(app).view.frames;
             }
             plate_since = std::move(still);
             return settled(game) && std::any_of(plate_since.begin(), plate_since.end(), [&](const auto& kept) {
                        return inspect(app).view.frames >= kept.second + 3;
                    });
         },
         [&](auto& game) {
             const auto picture = shell->screenshot("townsfolk-plates");
             ASSERT_TRUE(picture);
             before_chat = picture;
             const std::uint32_t frames = inspect(app_of(game)).view.frames;
             for (const auto& p : inspect(app_of(game)).hud.frame_plates) {
                 if (p.kind != qm_client::walk::markers::kTownsfolkPlate) continue;
                 const auto kept = plate_since.find(p.key);
                 if (kept == plate_since.end() || frames < kept->second + 3) continue;
                 // The plate's name is drawn just above its anchor.
                 const Box above{p.anchor[0] - 30, p.anchor[1] - 40, 60, 34};
                 EXPECT_GT(edge_share(*picture, above), 0.01) << p.name;
                 EXPECT_NE(p.name, qm_client::strings::text("townsfolk_label")) << "the world names its townsfolk";
             }
             press(shell->window(), Key::other, 0, kUsageEnter);
         }},
        {"the chat entry",
         [&](auto& game) {
             const auto* ui = panel_layer(app_of(game));
             return ui->sheet_open && ui->sheet.kind == qm_client::play::Sheet::Kind::Chat;
         },
         [&](auto&) {
             type_text(shell->window(), "hello over the world");
             press(shell->window(), Key::other, 0, kUsageEnter);
         }},
        {"the line said",
         [&](auto& game) {
             const auto& lines = panel_layer(app_of(game))->world_hud.chat.lines;
             return std::any_of(lines.begin(), lines.end(),
                                [](const auto& l) { return l.text.find("hello over the world") != std::string::npos; });
         },
         [&](auto& game) {
             if (panel_layer(app_of(game))->sheet_open) press(shell->window(), Key::other, 0, kUsageEscape);
         }},
        {"the chat entry closed, its line over the world",
         [&](auto& game) {
             const auto& app = app_of(game);
             return !panel_layer(app)->sheet_open &&
                    std::any_of(inspect(app).hud.hud_state.chat.lines.begin(), inspect(app).hud.hud_state.chat.lines.end(),
                                [](const auto& l) { return l.life > 0; });
         },
         note},
        {"the chat line on the display", settled,
         [&](auto& game) {
             const auto picture = shell->screenshot("chat-over-world");
             ASSERT_TRUE(picture);
             const auto& app = app_of(game);
             ASSERT_TRUE(inspect(app).hud.hud_layout);
             const auto& lines = inspect(app).hud.hud_state.chat.lines;
             EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
                 return l.text.find("hello over the world") != std::string::npos && l.life > 0;
             }));
             // Against the same box before the line was said, with the camera
             // where it is now: the line and its backing change a good part
             // of it, whatever the world behind shows.
             ASSERT_TRUE(before_chat);
             const double changed = changed_share(*picture, *before_chat, inspect(app).hud.hud_layout->chat);
             std::printf("world HUD situation: %.3f of the chat box changed with the line\n", changed);
             EXPECT_GT(changed, 0.05) << "the chat's lines are drawn";
         }},
    });
    const std::vector<std::string> lines = output.release();
    print_failures(lines);
    std::printf("world HUD situation: the run took %.1f s\n",
                std::chrono::duration<double>(Clock::now() - began).count());
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
}

}  // namespace
}  // namespace quillmarn::testing
