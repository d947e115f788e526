// A key rebound in the world survives a look at the settings screen, in the
// running program against the local development service: the player
// rebinds move forward to K on the controls screen, opens the settings
// screen from the pause menu and leaves it unchanged, and back in the world
// K is still the key that walks the character, and the account's copy on
// the service holds the binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "front/state.hpp"
#include "qm_client/entry.hpp"
#include "qm_client/front/layout/world_settings.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_net/login_client.hpp"
#include "qm_proto/settings/rows.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_client::front::FrameScreen;
using qm_proto::settings::Control;
using qm_render::front::Box;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;
using Row = qm_client::walk::menu::Row;

// USB HID usages, what the window layer reports as scancodes.
constexpr std::uint32_t kUsageK = 0x0E;
constexpr std::uint32_t kMoveForward = 21;
const std::string kAddress = "rebind@example.com";
constexpr std::string_view kKeyboardMouse = "bindings.keyboard_mouse";

// Whether a bindings document binds K alone to move forward.
bool binds_k_forward(std::string_view document) {
    const auto rows = qm_proto::settings::binding_rows(document);
    if (!rows) return false;
    return std::any_of(rows->begin(), rows->end(), [](const qm_proto::settings::Binding& row) {
        return row.control == Control::kKeyboardK && row.held == 0 &&
               row.target == qm_proto::settings::BindingTarget{qm_proto::settings::BindingTarget::Kind::kAction,
                                                                kMoveForward};
    });
}

std::string text_of(const qm_proto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The keyboard bindings as the world's account copy holds them: its newest
// queued write of the section, else its stored copy.
std::optional<std::string> held_bindings(const qm_client::settings::AccountCopy& copy) {
    using Write = qm_proto::settings::Operation::WriteSection;
    for (auto it = copy.pending.rbegin(); it != copy.pending.rend(); ++it) {
        const auto* write = std::get_if<Write>(&it->value);
        if (write != nullptr && write->section == kKeyboardMouse) return text_of(write->value);
    }
    const auto stored = copy.sections.find(std::string(kKeyboardMouse));
    if (stored == copy.sections.end()) return std::nullopt;
    return text_of(stored->second.value);
}

TEST(WorldRebind, AKeyReboundInTheWorldOutlastsTheSettingsScreen) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start(kAddress, {}, 960, 540));
    auto& output = *run.output;
    auto& shell = run.shell;
    const auto& world = run.world;

    const Clock::time_point began = Clock::now();
    Clock::time_point mark{};
    std::array<double, 3> walk_from{};
    Again again;
    Presenting shown{*shell};
    std::uint32_t frames_at = 0;
    const auto menu_key = [&] {
        again.acted = Clock::now();
        press(shell->window(), Key::escape, 0, kUsageEscape);
    };

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world on screen",
         [&](auto& game) {
             return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3;
         },
         [&](auto&) { menu_key(); }},
        {"the menu for the controls screen",
         [&](auto& game) {
             if (inspect(app_of(game)).hud.menu.open) return menu_hit(app_of(game), Row::controls).has_value();
             if (again()) menu_key();
             return false;
         },
         [&](auto& game) {
             again.acted = Clock::now();
             click(shell->window(), *menu_hit(app_of(game), Row::controls));
         }},
        {"the controls screen open",
         [&](auto& game) {
             if (qm_client::walk::pane_open(inspect(app_of(game)).panels.pane)) return true;
             const auto row = menu_hit(app_of(game), Row::controls);
             if (row && again()) click(shell->window(), *row);
             return false;
         },
         [&](auto& game) {
             auto& screen = std::get<qm_client::walk::ControlsPane>(setup(app_of(game)).panels.pane).screen;
             // Move forward's row, its change, then the key it takes.
             const qm_client::controls::BindingTarget forward{qm_client::controls::BindingTarget::Kind::kAction,
                                                               kMoveForward};
             screen.activate(qm_client::controls::Action::activate(qm_client::controls::Id::row(forward)));
             screen.activate(qm_client::controls::Action::activate(
                 qm_client::controls::Id::of(qm_client::controls::Id::Tag::Change)));
             ASSERT_TRUE(screen.dialog.has_value());
             press(shell->window(), Key::character, 0, kUsageK, U'k');
         }},
        {"the key rebound",
         [&](auto& game) {
             return !std::get<qm_client::walk::ControlsPane>(inspect(app_of(game)).panels.pane).screen.dialog.has_value();
         },
         [&](auto&) { menu_key(); }},  // the screen closes
        {"back at the menu, the rebind answered by the world",
         [&](auto& game) {
             const auto& app = app_of(game);
             if (qm_client::walk::pane_open(inspect(app).panels.pane)) {
                 if (again()) menu_key();
                 return false;
             }
             return inspect(app).hud.menu.open && menu_hit(app, Row::settings) && inspect(app).panels.settings_requests.waiting.empty() &&
                    world->service->world_counts().settings_writes >= 1;
         },
         [&](auto& game) {
             const auto held = held_bindings(inspect(app_of(game)).panels.account->copy());
             ASSERT_TRUE(held);
             ASSERT_TRUE(binds_k_forward(*held)) << *held;
             again.acted = Clock::now();
             click(shell->window(), *menu_hit(app_of(game), Row::settings));
         }},
        {"the settings screen over the world",
         [&](auto& game) {
             if (game.desktop.front.frame_screen() == FrameScreen::Overlay &&
                 qm_client::front::world_settings::shown(game.desktop.front.state())) {
                 return true;
             }
             const auto row = stage_of(game) ? menu_hit(app_of(game), Row::settings) : std::nullopt;
             if (row && inspect(app_of(game)).hud.menu.open && again()) click(shell->window(), *row);
             return false;
         },
         shown.note()},
        // The world draws no frames under the settings screen; the front
        // end presents its own.
        {"the settings screen on the display", shown.settled(),
         [&](auto& game) {
             shell->screenshot("rebind-settings");
             // Left as it was.
             const auto back = control_labelled(game, "back");
             ASSERT_TRUE(back);
             again.acted = Clock::now();
             click(shell->window(), *back);
         }},
        // Looked at the moment the world is back, before the world's own
        // refresh of the account could bring a lost binding back.
        {"the world again",
         [&](auto& game) {
             if (!game.in_world() || !stage_of(game)) {
                 if (const auto back = control_labelled(game, "back"); back && again()) click(shell->window(), *back);
                 return false;
             }
             return true;
         },
         [&](auto& game) {
             auto& app = app_of(game);
             const auto held = held_bindings(inspect(app).panels.account->copy());
             ASSERT_TRUE(held) << "the world's copy lost the keyboard bindings";
             EXPECT_TRUE(binds_k_forward(*held)) << *held;
             const auto k = inspect(app).input.walk.resolve(Control::kKeyboardK);
             EXPECT_TRUE(k.is_action && k.value == kMoveForward) << "K no longer moves forward";
             menu_key();  // the menu waited under the settings screen
         }},
        {"the world without the menu",
         [&](auto& game) {
             const auto& app = app_of(game);
             if (inspect(app).hud.menu.open) {
                 if (again()) menu_key();
                 return false;
             }
             return inspect(app).view.player_place.has_value() && inspect(app).hud.menu.hits.empty();
         },
         [&](auto& game) {
             walk_from = *inspect(app_of(game)).view.player_place;
             mark = Clock::now();
             frames_at = inspect(app_of(game)).view.frames;
             qm_render::window::synthetic::key(shell->window(), kUsageK, Key::character, U'k', 0, true);
         }},
        // A slow machine's frames may come seconds apart: the key is held
        // until the character has gone far enough, or for so many frames
        // that it never will.
        {"a few seconds on the rebound key",
         [&](auto& game) {
             const bool far = inspect(app_of(game)).view.player_place && ground_distance(*inspect(app_of(game)).view.player_place, walk_from) > 1.5;
             return Clock::now() - mark >= 2s && (far || inspect(app_of(game)).view.frames >= frames_at + 300);
         },
         [&](auto& game) {
             qm_render::window::synthetic::key(shell->window(), kUsageK, Key::character, U'k', 0, false);
             shell->screenshot("rebind-walked-on-k");
             EXPECT_GT(ground_distance(*inspect(app_of(game)).view.player_place, walk_from), 1.5) << "K did not walk";
         }},
    });
    const std::vector<std::string> lines = output.release();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Failure") == std::string::npos) continue;
        for (std::size_t j = i; j < std::min(i + 5, lines.size()); ++j) std::printf("%s\n", lines[j].c_str());
    }
    std::printf("world rebind: the run took %.1f s\n", std::chrono::duration<double>(Clock::now() - began).count());
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();

    const auto stored = world->stored_section(kAddress, kKeyboardMouse);
    ASSERT_TRUE(stored) << "the service holds no keyboard bindings";
    EXPECT_TRUE(binds_k_forward(*stored)) << *stored;
}

}  // namespace
}  // namespace quillmarn::testing
