// A player with a game controller alone, in the running program against the
// local development service: the start button opens the pause menu, the
// d-pad and confirm open the controls screen, where the calendar's action
// is bound to the right stick's click with the controller; the left
// shoulder there pages the screen and does not jump the character behind
// it; start closes it. The macro editor is opened, worked and left the same
// way; back closes the menu; the new binding opens the calendar, whose
// shoulders step the month and do not jump; the menu's map row opens the
// map, back leaves it. The view button puts the HUD's focus on it, the d-pad
// steers it to the bags button and confirm opens the bags; there the d-pad
// moves the focus, confirm takes up the bread and back lets it go, and back
// again closes the sheet. No pairing notice comes on the desktop, and the
// first press is not swallowed. Each screen is captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "qm_client/play/play_ui.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_render::front::Box;
using qm_render::window::ControllerEvent;
using Button = ControllerEvent::Button;
using Clock = std::chrono::steady_clock;
using Row = qm_client::walk::menu::Row;
using Tag = qm_client::controls::Id::Tag;
using Game = qm_client::desktop::Game;

// A window as tall as the HUD review's: the pause menu must keep off the
// action bar there.
constexpr int kWidth = 1280;
constexpr int kHeight = 1000;
constexpr std::uint32_t kCalendarAction = 79;

ControllerEvent button(Button which, bool pressed) {
    ControllerEvent e;
    e.kind = ControllerEvent::Kind::button;
    e.button = which;
    e.pressed = pressed;
    return e;
}

// Presses and lets go of one button; a steering step presses again only
// once the frames since its last press have been drawn.
struct Pad {
    std::uint32_t frames_at = 0;
    Clock::time_point at{};
    void tap(Game& game, Button which) {
        stage_of(game)->controller_event(button(which, true));
        stage_of(game)->controller_event(button(which, false));
        frames_at = inspect(app_of(game)).view.frames;
        at = Clock::now();
    }
    // Taps `which` until `there` holds, one tap per few drawn frames.
    std::function<bool(Game&)> steer(std::function<bool(Game&)> there, Button which) {
        return [this, there = std::move(there), which](Game& game) {
            if (there(game)) return true;
            if (inspect(app_of(game)).view.frames >= frames_at + 3 && Clock::now() - at >= 150ms) tap(game, which);
            return false;
        };
    }
};

// The selection indexes the menu's row list (all rows on the desktop).
std::optional<Row> selected_row(const qm_client::walk::App& app) {
    const auto& menu = inspect(app).hud.menu;
    const std::vector<Row> list = qm_client::walk::menu::rows(true, true);
    if (!menu.open || menu.confirm || !menu.selected || *menu.selected >= list.size()) return std::nullopt;
    return list[*menu.selected];
}

const qm_client::controls::Controls* controls_of(const qm_client::walk::App& app) {
    const auto* open = std::get_if<qm_client::walk::ControlsPane>(&inspect(app).panels.pane);
    return open != nullptr ? &open->screen : nullptr;
}

qm_client::macro_editor::Editor* editor_of(qm_client::walk::App& app) {
    auto* open = std::get_if<qm_client::walk::MacrosPane>(&setup(app).panels.pane);
    return open != nullptr ? &open->editor : nullptr;
}

std::optional<qm_client::controls::Id> controls_focus(const qm_client::walk::App& app) {
    const auto* screen = controls_of(app);
    if (screen == nullptr) return std::nullopt;
    return screen->pane.focus[screen->dialog ? 1 : 0];
}

// The lowest edge of the pause menu's rows and the top of the action bar.
float menu_bottom(const qm_client::walk::App& app) {
    float bottom = 0;
    for (const auto& hit : inspect(app).hud.menu.hits) bottom = std::max(bottom, hit.rect.y + hit.rect.h);
    return bottom;
}
float bar_top(const qm_client::walk::App& app) {
    float top = kHeight;
    for (const auto& s : inspect(app).hud.hud_layout->slots) top = std::min(top, s.rect.y);
    return top;
}

double own_height(const qm_client::walk::App& app) { return inspect(app).mirror.own_state->position[1]; }

std::optional<qm_client::hud::parts::PartRef> hud_focus(const qm_client::walk::App& app) {
    const auto* ui = panel_layer(app);
    return ui != nullptr ? ui->world_hud.hud.focused : std::nullopt;
}

bool bags_open(const qm_client::walk::App& app) {
    const auto* ui = panel_layer(app);
    return ui != nullptr && ui->sheet_open && ui->sheet.kind == qm_client::play::Sheet::Kind::Items;
}

// A new character of the local service carries bread in its backpack's
// first slot.
constexpr std::int64_t kBackpack = 0;
std::uint32_t bread_kind(const qm_client::play::PlayUi& ui) {
    const auto* first = ui.item_at(kBackpack, 0);
    return first != nullptr ? first->kind : 0;
}
std::optional<std::size_t> bread_widget(const qm_client::play::PlayUi& ui) {
    for (std::size_t i = 0; i < ui.widgets.size(); ++i) {
        const auto& a = ui.widgets[i].action;
        if (a.kind == qm_client::play::Act::Slot && a.container == kBackpack && a.slot == 0) return i;
    }
    return std::nullopt;
}

TEST(WorldController, AControllerAloneOpensWorksAndLeavesEveryScreenInTheWorld) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("controller@example.com", {}, kWidth, kHeight));
    auto& output = *run.output;
    auto& shell = run.shell;

    const Clock::time_point began = Clock::now();
    auto& settling = run.settling;
    const auto settled = settling.settled();
    const auto note = settling.note();
    Pad pad;
    const qm_client::controls::BindingTarget calendar{qm_client::controls::BindingTarget::Kind::kAction,
                                                      kCalendarAction};
    double height_before = 0;
    std::uint32_t frames_before = 0;
    std::optional<qm_client::macro_editor::Id> editor_focus;
    std::optional<std::pair<std::int64_t, std::uint8_t>> month_before;
    std::array<double, 3> at_start{};
    std::size_t sheet_focus = 0;
    auto app = [](Game& game) -> qm_client::walk::App& { return app_of(game); };
    auto menu_on = [&](Row row) { return [&, row](Game& game) { return selected_row(app(game)) == row; }; };

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world on screen",
         [&](Game& game) {
             return game.in_world() && stage_of(game) && !inspect(app(game)).arrival.entry &&
                    inspect(app(game)).view.frames >= 3 && inspect(app(game)).hud.hud_layout &&
                    panel_layer(app(game)) && panel_layer(app(game))->play_state.character;
         },
         note},
        {"the world before any press", settled,
         [&](Game& game) {
             ASSERT_TRUE(shell->screenshot("pad-world"));
             ControllerEvent joined;
             joined.kind = ControllerEvent::Kind::connected;
             stage_of(game)->controller_event(joined);
             pad.tap(game, Button::start);
         }},
        // The first press on the desktop is the player's: it opens the menu,
        // and no pairing notice comes over it.
        {"the pause menu", [&](Game& game) { return selected_row(app(game)).has_value() || inspect(app(game)).hud.menu.open; },
         note},
        {"the pause menu on the display", settled,
         [&](Game& game) {
             const auto picture = shell->screenshot("pad-menu");
             ASSERT_TRUE(picture);
             EXPECT_FALSE(panel_layer(app(game))->controller_notice.shown);
             ASSERT_FALSE(inspect(app(game)).hud.menu.hits.empty());
             // The box keeps between the compass and the action bar.
             EXPECT_LT(menu_bottom(app(game)), bar_top(app(game)));
             pad.tap(game, Button::dpad_down);
         }},
        {"the controls row", pad.steer(menu_on(Row::controls), Button::dpad_down),
         [&](Game& game) { pad.tap(game, Button::south); }},
        {"the controls screen",
         [&](Game& game) {
             const auto* screen = controls_of(app(game));
             return screen != nullptr && screen->pane.layers[0].has_value();
         },
         note},
        {"the controls screen on the display", settled,
         [&](Game& game) {
             ASSERT_TRUE(shell->screenshot("pad-controls"));
             const auto* screen = controls_of(app(game));
             // Opened on the controller's family, which the screen follows:
             // no pointer, a controller ready to bind.
             EXPECT_EQ(screen->device, qm_client::controls::Family::Controller);
             EXPECT_FALSE(screen->pointer);
             EXPECT_TRUE(screen->controller_ready);
             // The left shoulder (jump in the world) pages the screen.
             height_before = own_height(app(game));
             frames_before = inspect(app(game)).view.frames;
             pad.tap(game, Button::left_shoulder);
         }},
        {"the shoulder stayed on the screen",
         [&](Game& game) { return inspect(app(game)).view.frames >= frames_before + 20; },
         [&](Game& game) {
             EXPECT_TRUE(controls_of(app(game)) != nullptr);
             EXPECT_NEAR(own_height(app(game)), height_before, 0.05) << "the character jumped behind the screen";
         }},
        {"the calendar's row in focus",
         pad.steer([&](Game& game) { return controls_focus(app(game)) == qm_client::controls::Id::row(calendar); },
                   Button::dpad_down),
         [&](Game& game) { pad.tap(game, Button::south); }},
        {"its dialog, on Change",
         [&](Game& game) {
             const auto* screen = controls_of(app(game));
             return screen && screen->dialog && std::holds_alternative<qm_client::controls::dialog::Menu>(*screen->dialog) &&
                    controls_focus(app(game)) == qm_client::controls::Id::of(Tag::Change);
         },
         [&](Game& game) { pad.tap(game, Button::south); }},
        // The wait lasts a few seconds only: the button goes at once.
        {"waiting for a button",
         [&](Game& game) {
             const auto* screen = controls_of(app(game));
             return screen && screen->dialog &&
                    std::holds_alternative<qm_client::controls::dialog::Waiting>(*screen->dialog);
         },
         [&](Game& game) { pad.tap(game, Button::right_stick); }},
        // The right stick's click held another action: the player clears it there.
        {"the click bound to the calendar",
         [&](Game& game) {
             const auto* screen = controls_of(app(game));
             if (screen == nullptr) return false;
             if (!screen->dialog) {
                 const auto now = screen->first_press(calendar);
                 return now && now->control == qm_proto::settings::Control::kGamepadRightStickClick;
             }
             if (!std::holds_alternative<qm_client::controls::dialog::Conflict>(*screen->dialog)) return false;
             const Button next =
                 controls_focus(app(game)) == qm_client::controls::Id::of(Tag::ClearOther) ? Button::south : Button::dpad_up;
             (void)pad.steer([](Game&) { return false; }, next)(game);
             return false;
         },
         note},
        {"the new binding on the display", settled,
         [&](Game& game) {
             ASSERT_TRUE(shell->screenshot("pad-rebound"));
             pad.tap(game, Button::start);
         }},
        {"the controls screen closed by start, the menu again",
         [&](Game& game) {
             return !qm_client::walk::pane_open(inspect(app(game)).panels.pane) && inspect(app(game)).hud.menu.open;
         },
         [&](Game& game) { pad.tap(game, Button::dpad_down); }},
        {"the macros row", pad.steer(menu_on(Row::macros), Button::dpad_down),
         [&](Game& game) { pad.tap(game, Button::south); }},
        {"the macro editor",
         [&](Game& game) {
             auto* editor = editor_of(app(game));
             return editor != nullptr && editor->pane.layers[0].has_value();
         },
         note},
        {"the macro editor on the display", settled,
         [&](Game& game) {
             ASSERT_TRUE(shell->screenshot("pad-macros"));
             auto* editor = editor_of(app(game));
             editor_focus = editor->pane.focus[0];
             // The character in the world has a tab of its own.
             EXPECT_TRUE(editor->character_name.has_value());
             pad.tap(game, Button::dpad_down);
         }},
        {"the editor's focus moved",
         [&](Game& game) {
             auto* editor = editor_of(app(game));
             return editor != nullptr && editor->pane.focus[0] != editor_focus;
         },
         [&](Game& game) { pad.tap(game, Button::start); }},
        {"the macro editor closed by start",
         [&](Game& game) {
             return !qm_client::walk::pane_open(inspect(app(game)).panels.pane) && inspect(app(game)).hud.menu.open;
         },
         [&](Game& game) { pad.tap(game, Button::east); }},
        {"the menu closed by back",
         [&](Game& game) { return !inspect(app(game)).hud.menu.open && inspect(app(game)).hud.menu.hits.empty(); },
         [&](Game& game) { pad.tap(game, Button::right_stick); }},
        {"the calendar, opened by the new binding", [&](Game& game) { return inspect(app(game)).maps.calendar.open; },
         note},
        {"the calendar on the display", settled,
         [&](Game& game) {
             ASSERT_TRUE(shell->screenshot("pad-calendar"));
             const auto& shown = inspect(app(game)).maps.calendar;
             month_before = std::pair{shown.year, shown.month};
             height_before = own_height(app(game));
             pad.tap(game, Button::right_shoulder);
         }},
        {"the next month",
         [&](Game& game) {
             const auto& shown = inspect(app(game)).maps.calendar;
             return std::pair{shown.year, shown.month} != *month_before;
         },
         [&](Game& game) {
             frames_before = inspect(app(game)).view.frames;
             pad.tap(game, Button::left_shoulder);
         }},
        {"the month back, and no jump",
         [&](Game& game) {
             const auto& shown = inspect(app(game)).maps.calendar;
             return std::pair{shown.year, shown.month} == *month_before &&
                    inspect(app(game)).view.frames >= frames_before + 20;
         },
         [&](Game& game) {
             EXPECT_NEAR(own_height(app(game)), height_before, 0.05) << "the character jumped behind the calendar";
             pad.tap(game, Button::east);
         }},
        {"the calendar closed by back", [&](Game& game) { return !inspect(app(game)).maps.calendar.open; },
         [&](Game& game) { pad.tap(game, Button::start); }},
        {"the menu for the map", [&](Game& game) { return inspect(app(game)).hud.menu.open; }, [&](Game&) {}},
        // The menu keeps the row acted on last: the map's row lies above it.
        {"the map row",
         [&](Game& game) {
             const std::optional<Row> row = selected_row(app(game));
             if (row == Row::map) return true;
             const Button toward = !row || *row == Row::resume ? Button::dpad_down : Button::dpad_up;
             (void)pad.steer([](Game&) { return false; }, toward)(game);
             return false;
         },
         [&](Game& game) { pad.tap(game, Button::south); }},
        {"the map", [&](Game& game) { return inspect(app(game)).maps.world_map.open(); }, note},
        {"the map on the display", settled,
         [&](Game& game) {
             ASSERT_TRUE(shell->screenshot("pad-map"));
             pad.tap(game, Button::east);
         }},
        {"the map closed by back", [&](Game& game) { return !inspect(app(game)).maps.world_map.open(); }, note},
        {"the world again", settled,
         [&](Game& game) {
             ASSERT_TRUE(shell->screenshot("pad-world-again"));
             EXPECT_FALSE(panel_layer(app(game))->controller_notice.shown);
             EXPECT_FALSE(inspect(app(game)).hud.menu.open);
             // The view button puts the HUD's focus on its first part.
             pad.tap(game, Button::select);
         }},
        {"the HUD's focus", [&](Game& game) { return hud_focus(app(game)).has_value(); },
         [&](Game& game) { at_start = inspect(app(game)).mirror.own_state->position; }},
        // Down off the use prompt onto the bar, left along it and off its
        // first slot onto the bags button.
        {"the bags button in focus",
         [&](Game& game) {
             const auto focus = hud_focus(app(game));
             if (!focus) return false;
             if (focus->part == qm_client::hud::parts::kBagsPart) return true;
             const Button toward = focus->part == qm_client::hud::parts::kPromptPart ? Button::dpad_down : Button::dpad_left;
             (void)pad.steer([](Game&) { return false; }, toward)(game);
             return false;
         },
         [&](Game& game) { pad.tap(game, Button::south); }},
        {"the bags sheet", [&](Game& game) { return bags_open(app(game)); }, note},
        {"the bags sheet on the display", settled,
         [&](Game& game) {
             ASSERT_TRUE(shell->screenshot("pad-bags"));
             sheet_focus = panel_layer(app(game))->focus;
             pad.tap(game, Button::dpad_right);
         }},
        {"the sheet's focus moved", [&](Game& game) { return panel_layer(app(game))->focus != sheet_focus; }, [](Game&) {}},
        // The stick and the d-pad steer the focus onto the bread in the backpack.
        {"the bread in focus",
         [&](Game& game) {
             const auto* ui = panel_layer(app(game));
             const std::optional<std::size_t> bread = bread_widget(*ui);
             if (!bread) return false;
             if (ui->focus == *bread) return true;
             const auto& from = ui->widgets[ui->focus].place;
             const auto& to = ui->widgets[*bread].place;
             const Button toward = to.y < from.y - 0.01f   ? Button::dpad_up
                                   : to.y > from.y + 0.01f ? Button::dpad_down
                                   : to.x < from.x         ? Button::dpad_left
                                                           : Button::dpad_right;
             (void)pad.steer([](Game&) { return false; }, toward)(game);
             return false;
         },
         [&](Game& game) { pad.tap(game, Button::south); }},
        {"the bread taken up by confirm",
         [&](Game& game) {
             const auto* ui = panel_layer(app(game));
             const auto* held = ui->held();
             return held != nullptr && held->kind == bread_kind(*ui);
         },
         note},
        {"the bread held on the display", settled,
         [&](Game& game) {
             ASSERT_TRUE(shell->screenshot("pad-bags-held"));
             pad.tap(game, Button::east);
         }},
        {"the bread let go by back",
         [&](Game& game) { return bags_open(app(game)) && !panel_layer(app(game))->held_item; },
         [&](Game& game) { pad.tap(game, Button::east); }},
        {"the sheet closed by back", [&](Game& game) { return !panel_layer(app(game))->sheet_open; }, note},
        {"the world after the bags", settled,
         [&](Game& game) {
             ASSERT_TRUE(shell->screenshot("pad-bags-closed"));
             // Nothing of it moved the character: the d-pad and the stick
             // steered the HUD and the sheet, the shoulders and faces no jump.
             const auto at = inspect(app(game)).mirror.own_state->position;
             EXPECT_NEAR(at[0], at_start[0], 0.05);
             EXPECT_NEAR(at[1], at_start[1], 0.05);
             EXPECT_NEAR(at[2], at_start[2], 0.05);
             // The bread is back where it lay.
             const auto* ui = panel_layer(app(game));
             const auto* bread = ui->item_at(kBackpack, 0);
             ASSERT_NE(bread, nullptr);
             EXPECT_EQ(bread->kind, bread_kind(*ui));
             // The HUD's focus stayed on the bags button; back lets it go.
             pad.tap(game, Button::east);
         }},
        {"the HUD's focus let go by back", [&](Game& game) { return !hud_focus(app(game)).has_value(); }, [](Game&) {}},
    });
    const std::vector<std::string> lines = output.release();
    print_failures(lines);
    std::printf("world controller: the run took %.1f s\n", std::chrono::duration<double>(Clock::now() - began).count());
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
}

}  // namespace
}  // namespace quillmarn::testing
