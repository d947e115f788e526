// The pause menu's character sheet and the own name plate in the running
// program, against the local development service: the world tells the
// character its level and experience and announces a restart twenty minutes
// off; the menu shows the character's name and level, its experience and
// the planned restart; the log-out confirmation names the character; and
// once the plates setting asks for it, the character's own plate stands
// over its head.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "front/state.hpp"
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
using Row = qm_client::walk::menu::Row;

// Tall enough for the character's head to show below the minimap's card.
constexpr int kWidth = 1280;
constexpr int kHeight = 1000;

// The run of the last drawn menu frame that reads `text` (or, with
// `prefix`, begins with it).
std::optional<Box> menu_run(const qm_client::walk::App& app, const std::string& text, bool prefix = false) {
    // Without a kept menu frame the answer is the same as for text that isn't in it, so a caller
    // can't tell the two apart.
    if (!inspect(app).hud.menu_kept) return std::nullopt;
    for (const auto& run : inspect(app).hud.menu_kept->text_runs) {
        // The first matching run wins. A prefix must not be empty, because every string starts
        // with an empty one and the first run would be returned whatever it says.
        if (prefix ? run.text.starts_with(text) : run.text == text) return run.rect;
    }
    return std::nullopt;
}

// Neither the layer nor the character is checked here, so call this only once the first world step
// has passed, which waits for both. The result refers into the play state and is not a copy.
const std::string& character_name(qm_client::walk::App& app) { return panel_layer(app)->play_state.character->name; }

// The test is a script of steps, each with a condition that is tried until it holds and an action
// that then runs once. An action usually sends one input, and the next step's condition waits for
// its effect and repeats the input if nothing came of it. The order matters: the sheet and the
// log-out dialog are checked before the settings screen, and the plate is checked last with the
// menu closed.
TEST(WorldMenu, TheMenuShowsTheCharacterSheetAndTheOwnPlateFollowsTheSetting) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("sheet@example.com", [](qm_local_service::Options& o) { o.progress = true; }, kWidth, kHeight));
    auto& output = *run.output;
    auto& shell = run.shell;
    const auto& world = run.world;

    auto& settling = run.settling;
    // The two work as a pair: note marks the moment something was changed or seen, and settled, as
    // the condition of a later step, holds the screenshot back until the display has caught up
    // with that mark.
    const auto note = settling.note();
    const auto settled = settling.settled();
    const Clock::time_point began = Clock::now();
    std::string title;
    // A count of world frames with two uses: first the frame to wait for after the settings
    // screen, where 0 means not chosen yet, and later the last frame in which the own plate was
    // still missing.
    std::uint32_t frames_at = 0;
    // Paces repeated input: each action stores its time in acted, and the next condition asks
    // again() before it sends the same input once more.
    Again again;
    Presenting shown{*shell};

    const bool done = shell->run({
        step_entering_world(*shell),
        // The world says where the character stands as it comes in.
        {"the world with the character's progress",
         [&](auto& game) {
             // The stage is tested before app_of is called, since this condition is also tried
             // while the world is still being entered.
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const auto& app = app_of(game);
             // The character and its experience must both be there before the script goes on,
             // because later steps dereference them without asking.
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) && panel_layer(app)->play_state.character &&
                    panel_layer(app)->world_hud.experience.has_value();
         },
         [&](auto&) { world->service->announce_stop(qm_proto::StopReason::kRestart, 1200, ""); }},
        {"the restart announced",
         [&](auto& game) {
             // Waits until the client itself can make a line of the announcement, so the menu is
             // opened only when it has a restart to show.
             return qm_client::play::announce_planned_line(*panel_layer(app_of(game)), panel_layer(app_of(game))->now()).has_value();
         },
         [&](auto&) {
             again.acted = Clock::now();
             press(shell->window(), Key::escape, 0, kUsageEscape);
         }},
        {"the pause menu open",
         [&](auto& game) {
             // Openness is tested before the key is repeated: Escape also closes the menu, so a
             // press too many would undo the first.
             if (inspect(app_of(game)).hud.menu.open) return true;
             if (again()) press(shell->window(), Key::escape, 0, kUsageEscape);
             return false;
         },
         note},
        {"the pause menu with the character sheet on the display", settled,
         [&](auto& game) {
             const auto picture = shell->screenshot("pause-menu-sheet");
             // A fatal assertion returns from this lambda only, not from the test. The script
             // carries on, but the rest of this action, including the request for the log-out row,
             // is skipped.
             ASSERT_TRUE(picture);
             auto& app = app_of(game);
             const auto& chosen = *panel_layer(app)->play_state.character;
             const auto& xp = *panel_layer(app)->world_hud.experience;
             // The expected text is built from the client's own strings and the values it holds,
             // so rewording the string doesn't break the test. The fixed level below is what ties
             // those values to the service.
             title = qm_client::strings::format("sheet_title",
                                                {{"name", chosen.name}, {"level", std::to_string(xp.level)}});
             EXPECT_FALSE(chosen.name.empty());
             EXPECT_EQ(xp.level, 3u) << "the level the world gave the character";
             const std::string line = qm_client::strings::format(
                 "xp_bar_label_rested", {{"xp", qm_client::strings::grouped(xp.experience)},
                                         {"needed", qm_client::strings::grouped(xp.needed)},
                                         {"rested", qm_client::strings::grouped(xp.rested)}});
             // "Planned restart in 20 min", give or take the minute passing.
             const std::string planned = qm_client::strings::text("announce_planned_restart");
             // Keeps what stands before the first placeholder, so the number of minutes is not
             // compared: 1200 seconds are 20 minutes, but the menu may already say 19. Without a
             // brace find gives npos and the whole text is kept.
             const std::string restart = planned.substr(0, planned.find('{'));
             const auto title_box = menu_run(app, title);
             const auto line_box = menu_run(app, line);
             const auto restart_box = menu_run(app, restart, true);
             ASSERT_TRUE(title_box) << title;
             ASSERT_TRUE(line_box) << line;
             ASSERT_TRUE(restart_box) << restart;
             // Each is drawn where the menu put it, the sheet under the
             // title and above the rows, the restart under the rows.
             EXPECT_GT(edge_share(*picture, *title_box), 0.01);
             // A run in the kept frame only tells where text was laid out. These checks look at
             // the screenshot's pixels inside that box, so text that was laid out but not painted
             // fails.
             EXPECT_GT(edge_share(*picture, *line_box), 0.01);
             EXPECT_GT(edge_share(*picture, *restart_box), 0.01);
             const auto resume = menu_hit(app, Row::resume);
             ASSERT_TRUE(resume);
             // Half a pixel of slack for rounding: with the resume row at 300, a line ending at
             // 300.4 passes and one ending at 300.6 fails.
             EXPECT_LT(line_box->y + line_box->h, resume->y + 0.5f);
             for (const auto& hit : inspect(app).hud.menu.hits) {
                 // The close control is left out, as it is not held to the rule that the rows lie
                 // above the restart line.
                 if (hit.row != Row::close) {
                     EXPECT_LE(hit.rect.y + hit.rect.h, restart_box->y);
                 }
             }
             // Down to the log-out row, the keys keeping it in view.
             setup(app).hud.menu.requested = static_cast<std::uint8_t>(Row::log_out);
             // The request above changes the picture again, so the mark is set anew; otherwise the
             // next step could take the old picture for the settled one.
             note(game);
         }},
        {"the log-out row in view",
         [&](auto& game) {
             const auto row = menu_hit(app_of(game), Row::log_out);
             // A row found with a height of 40 or less does not count as in view yet, and the step
             // keeps waiting instead of clicking it.
             return settled(game) && row && row->h > 40;
         },
         [&](auto& game) {
             again.acted = Clock::now();
             click(shell->window(), *menu_hit(app_of(game), Row::log_out));
         }},
        {"the log-out confirmation",
         [&](auto& game) {
             if (inspect(app_of(game)).hud.menu.confirm) return true;
             const auto row = menu_hit(app_of(game), Row::log_out);
             // Clicked again only while the row is still there to be hit and no confirmation has
             // appeared.
             if (row && again()) click(shell->window(), *row);
             return false;
         },
         note},
        {"the confirmation on the display", settled,
         [&](auto& game) {
             const auto picture = shell->screenshot("logout-confirmation");
             ASSERT_TRUE(picture);
             auto& app = app_of(game);
             const std::string message =
                 qm_client::strings::format("pause_logout_message", {{"name", character_name(app)}});
             // Makes sure the name really is part of the message. Without this, a string that had
             // lost its placeholder would still match the menu's text below.
             ASSERT_NE(message.find(character_name(app)), std::string::npos);
             const auto box = menu_run(app, message);
             ASSERT_TRUE(box) << message;
             EXPECT_GT(edge_share(*picture, *box), 0.01);
             EXPECT_TRUE(menu_hit(app, Row::cancel).has_value());
             again.acted = Clock::now();
             // Cancelling instead of confirming keeps the character in the world, which all the
             // plate steps need.
             click(shell->window(), *menu_hit(app, Row::cancel));
         }},
        {"back at the rows",
         [&](auto& game) {
             // The dialog being gone is not enough: the action below dereferences the settings
             // row, so the step waits until that row can be hit.
             if (!inspect(app_of(game)).hud.menu.confirm) return menu_hit(app_of(game), Row::settings).has_value();
             const auto cancel = menu_hit(app_of(game), Row::cancel);
             if (cancel && again()) click(shell->window(), *cancel);
             return false;
         },
         [&](auto& game) {
             EXPECT_TRUE(inspect(app_of(game)).hud.menu.open);
             // Without the setting there is no own plate.
             EXPECT_FALSE(inspect(app_of(game)).interface_settings().plate_own);
             // Key 0 is the own character's entry in the plate cache. Finding it absent here shows
             // that the plate seen later comes from the setting.
             EXPECT_FALSE(inspect(app_of(game)).hud.plate_cache.plates.contains(0));
             again.acted = Clock::now();
             click(shell->window(), *menu_hit(app_of(game), Row::settings));
         }},
        {"the settings screen over the world",
         [&](auto& game) {
             // Both are needed, as the next action finds the row to click by this very text.
             if (game.desktop.front.frame_screen() == FrameScreen::Overlay &&
                 shows_text(seen(game), qm_client::strings::text("plate_own"))) {
                 return true;
             }
             // The stage may be gone while the screens change, so it is asked for first and no row
             // is looked up without it.
             const auto row = stage_of(game) ? menu_hit(app_of(game), Row::settings) : std::nullopt;
             if (row && inspect(app_of(game)).hud.menu.open && again()) click(shell->window(), *row);
             return false;
         },
         shown.note()},
        // The world draws no frames under the settings screen; the front
        // end presents its own.
        {"the settings screen on the display", shown.settled(),
         [&](auto& game) {
             const std::string label = qm_client::strings::text("plate_own");
             const auto frame = seen(game);
             const auto row = std::find_if(frame.text_runs.begin(), frame.text_runs.end(),
                                           [&](const auto& r) { return r.text == label; });
             ASSERT_NE(row, frame.text_runs.end());
             again.acted = Clock::now();
             click(shell->window(), row->rect);
             note(game);
         }},
        {"the own plate switched on",
         [&](auto& game) {
             // The setting is read before any repeat, so no further click is sent once it is on.
             if (game.desktop.front.state().settings.plate_own) return true;
             if (again()) {
                 const std::string label = qm_client::strings::text("plate_own");
                 const auto frame = seen(game);
                 for (const auto& r : frame.text_runs) {
                     if (r.text == label) click(shell->window(), r.rect);
                 }
             }
             return false;
         },
         [&](auto& game) {
             const auto back = control_labelled(game, "back");
             ASSERT_TRUE(back);
             again.acted = Clock::now();
             click(shell->window(), *back);
             // Clears the target so that the next step picks its own from the frame count it
             // finds.
             frames_at = 0;
         }},
        // The menu waited under the settings screen.
        {"the world again, the menu over it",
         [&](auto& game) {
             if (!game.in_world() || !stage_of(game)) {
                 if (const auto back = control_labelled(game, "back"); back && again()) click(shell->window(), *back);
                 return false;
             }
             // The target is fixed on the first try back in the world: at a count of 500 the step
             // waits for 503. The world draws nothing under the settings screen, so until then its
             // state may date from before the change.
             if (frames_at == 0) frames_at = inspect(app_of(game)).view.frames + 3;
             return inspect(app_of(game)).view.frames >= frames_at;
         },
         [&](auto& game) {
             EXPECT_TRUE(inspect(app_of(game)).hud.menu.open) << "the menu is where the player left it";
             // The earlier step saw the setting in the front end's state; this checks that it has
             // also reached the world's interface.
             EXPECT_TRUE(inspect(app_of(game)).interface_settings().plate_own);
             again.acted = Clock::now();
             press(shell->window(), Key::escape, 0, kUsageEscape);
         }},
        // The own plate fades in over its first frames.
        {"the own plate over the character",
         [&](auto& game) {
             const auto& app = app_of(game);
             if (inspect(app).hud.menu.open) {
                 // Escape is repeated only while the menu is open, since another press after that
                 // would open it again.
                 if (again()) press(shell->window(), Key::escape, 0, kUsageEscape);
                 return false;
             }
             const auto own = inspect(app).hud.plate_cache.plates.find(0);
             if (own == inspect(app).hud.plate_cache.plates.end() || !own->second.seen) {
                 // Moves the mark along for as long as the plate is missing or unseen. If frame
                 // 700 is the last without it, the step passes at 706 at the earliest, and only
                 // once the menu has no hits left.
                 frames_at = inspect(app).view.frames;
                 return false;
             }
             return inspect(app).view.frames >= frames_at + 6 && inspect(app).hud.menu.hits.empty();
         },
         note},
        {"the own plate on the display", settled,
         [&](auto& game) {
             const auto picture = shell->screenshot("own-plate");
             ASSERT_TRUE(picture);
             auto& app = app_of(game);
             const auto own = inspect(app).hud.plate_cache.plates.find(0);
             ASSERT_NE(own, inspect(app).hud.plate_cache.plates.end());
             ASSERT_TRUE(own->second.seen) << "still drawn";
             // The cache holds the plate's drawn runs and panels, while the frame's list holds its
             // kind, name and anchor, so the checks need both.
             const auto plate = std::find_if(inspect(app).hud.frame_plates.begin(), inspect(app).hud.frame_plates.end(), [](const auto& p) {
                 return p.kind == qm_client::walk::markers::kOwnPlate;
             });
             ASSERT_NE(plate, inspect(app).hud.frame_plates.end());
             EXPECT_EQ(plate->name, character_name(app));
             // The plate's name, in its panel over the head, drawn over the world.
             ASSERT_FALSE(own->second.runs.empty());
             const auto& name = own->second.runs.front();
             EXPECT_EQ(name.text, character_name(app));
             EXPECT_TRUE(std::any_of(own->second.panels.begin(), own->second.panels.end(),
                                     [&](const auto& p) { return p.rect.contains(name.rect, 0.5f); }));
             // Screen y grows downwards, so the name's bottom edge must lie above the anchor,
             // again with half a pixel of slack.
             EXPECT_LT(name.rect.y + name.rect.h, plate->anchor[1] + 0.5f) << "over the head";
             // Clear of the minimap's card, which the HUD draws over plates.
             for (const float x : {name.rect.x, name.rect.x + name.rect.w}) {
                 for (const float y : {name.rect.y, name.rect.y + name.rect.h}) {
                     // Each corner of the name is tested. Under the card, the pixel check below
                     // would measure the minimap instead of the name.
                     EXPECT_FALSE(behind_minimap(app, {x, y}, 0)) << x << "," << y;
                 }
             }
             EXPECT_GT(edge_share(*picture, name.rect), 0.01);
         }},
    });
    // The captured output is released before anything is printed, and the failures are printed
    // before the last assertion, which would otherwise end the test without them.
    const std::vector<std::string> lines = output.release();
    print_failures(lines);
    std::printf("world menu: the run took %.1f s\n", std::chrono::duration<double>(Clock::now() - began).count());
    // This only says whether the script reached its end. Failed checks inside the actions are
    // recorded on their own and fail the test even when it did.
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
}

}  // namespace
}  // namespace quillmarn::testing
