// A character deletion the world does not answer, through the window loop
// against the local development service: the player logs out to the
// characters sheet and deletes a character while the world leaves first the
// check and then the deletion itself unanswered. The sheet gives up on the
// check with its notice, turns the unanswered deletion into the failed
// dialog with Try again, and goes on working: once the world answers again,
// Try again deletes the character.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
using qm_client::play::Act;
using qm_client::play::PlayUi;
using qm_client::play::Sheet;
using qm_local_service::DeletionAnswers;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kKeyB = 0x05;
// The window is opened at this size and point_of finds widgets with the same two numbers. Should
// they differ, clicks would land beside their widgets.
constexpr int kWidth = 960;
constexpr int kHeight = 540;

// Matches on the action's kind alone, so several widgets may fit. That is enough for the
// deletion's buttons but not for Act::Request, where the log-out step looks at the request itself
// as well.
std::function<bool(const qm_client::play::Widget&)> acting(Act kind) {
    return [=](const qm_client::play::Widget& w) { return w.action.kind == kind; };
}

// The label is captured by value because the predicate outlives this call and its parameter.
std::function<bool(const qm_client::play::Widget&)> labelled(std::string label) {
    return [=](const qm_client::play::Widget& w) { return w.label == label; };
}

// Serves the steps twice: having a point means the widget is there to wait for, and the point is
// where to click it.
std::optional<std::array<float, 2>> point_of(const PlayUi& ui,
                                             const std::function<bool(const qm_client::play::Widget&)>& wanted) {
    return widget_point(ui, wanted, kWidth, kHeight);
}

// Puts the point in the middle of a box two pixels wide and high: for 480,270 the box starts at
// 479,269.
void click_at(qm_render::window::Window& window, std::array<float, 2> p) { click(window, {p[0] - 1, p[1] - 1, 2, 2}); }

// The deletion dialog, as the sheet lays it out to draw it, holds the text.
bool dialog_shows(const PlayUi& ui, std::string_view text) {
    const float w = ui.window.width, h = ui.window.height;
    // Laid out anew from the panel's present state, at the scale the sheet has in this window.
    // With no layout the answer is false.
    const auto laid = ui.delete_dialog_layout(w, h, qm_client::play::sheet_scale(ui, w, h, ui.window.scale));
    // One run must equal the text as a whole, so a text split over several runs would not be
    // found.
    return laid && std::any_of(laid->runs.begin(), laid->runs.end(), [&](const auto& r) { return r.text == text; });
}

// A widget of the sheet carries the label.
bool widget_labelled(const PlayUi& ui, std::string_view label) {
    return std::any_of(ui.widgets.begin(), ui.widgets.end(), [&](const auto& w) { return w.label == label; });
}

// The steps judge by two sources: the panel's state tells what the player is shown, and the
// service's console lines tell what reached the world. The service's answering mode is moved from
// none to checks to all as the steps go on.
TEST(WorldDelete, AnUnansweredDeletionLeavesTheCharactersSheetUsable) {
    // Declared before the world, and so destroyed after it, because the service's console callback
    // holds a reference to it.
    ConsoleLines console;
    std::string error;
    auto world = WorldService::start(error, [&](qm_local_service::Options& options) {
        options.console = [&console](const std::string& line) { console.add(line); };
        options.deletion_answers = DeletionAnswers::kNone;
    });
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("quiet@example.com");
    ASSERT_EQ(token.size(), 64u);

    ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, token, kWorldRunLimit);
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    Clock::time_point since{};
    std::uint32_t frames_then = 0;
    // A copy of the name, since its entry leaves the list when the character is deleted while the
    // last step still needs the name for the deletion's line.
    std::string doomed;
    // Where the log-out widget was when first clicked, so that the next step can click there again
    // without looking the widget up.
    std::array<float, 2> logout_at{};
    // A sheet's change has reached the display: a few frames drawn after it
    // and a moment for the display to show the last.
    const auto drawn_since = [&](qm_client::desktop::Game& game) {
        // Both conditions are needed. Marked at frame 120, it holds from frame 123 on, but not
        // before 400 ms: at 60 frames a second the time decides, at one frame a second the frames
        // do.
        return inspect(app_of(game)).view.frames >= frames_then + 3 && Clock::now() - since >= 400ms;
    };
    // Has to run as the sheet changes, in the act before a step that waits on drawn_since.
    // Otherwise that step would measure from an older mark and could pass before the change is
    // drawn.
    const auto mark = [&](qm_client::desktop::Game& game) {
        since = Clock::now();
        frames_then = inspect(app_of(game)).view.frames;
    };
    // One timer shared by all the steps. Acts stamp it, so a step's first repeat is measured from
    // the click or key press that led into it.
    Again again;
    // Clicks the widget once it is there, and again after a while when a
    // slow frame let the click pass.
    const auto click_widget = [&](qm_client::desktop::Game& game, Act kind) {
        // Looked up at each call, as the sheet's widgets change between steps. When the widget is
        // missing, nothing is clicked and the timer keeps its old stamp.
        const auto p = point_of(*panels_of(game), acting(kind));
        if (!p) return false;
        again.acted = Clock::now();
        click_at(shell->window(), *p);
        return true;
    };

    // Each step has a name, a condition asked until it holds, and an act done then. The conditions
    // also repeat lost input. An ASSERT that fails inside an act leaves just that lambda, not the
    // test.
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the list answered",
         [&](auto& game) {
             // The panels may not be there yet, so the pointer is tested here; the later steps
             // rely on this one and dereference it directly.
             const PlayUi* ui = panels_of(game);
             return game.in_world() && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3 && ui != nullptr &&
                    ui->play_state.character.has_value();
         },
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // Guards the index 1 used below and in the later steps.
             ASSERT_EQ(ui.play_state.characters.size(), 2u);
             // The first character is the one the world welcomed; the
             // other may be deleted.
             doomed = ui.play_state.characters[1].name;
             press(shell->window(), Key::character, 0, kKeyB, U'b');
             again.acted = Clock::now();
         }},
        {"the bags for logging out",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // Pressed again only while the sheet is shut, so that a sheet already open does not
             // get a second press.
             if (!ui.sheet_open && again()) press(shell->window(), Key::character, 0, kKeyB, U'b');
             return ui.sheet_open && point_of(ui, acting(Act::Request)).has_value();
         },
         [&](auto& game) {
             using Logout = qm_proto::wire::schema::play::action::Logout;
             const auto logout = point_of(*panels_of(game), [](const auto& w) {
                 // The kind is not enough here, as other widgets may send requests too; the
                 // alternative held by the request picks out the log-out.
                 return w.action.kind == Act::Request && std::holds_alternative<Logout>(w.action.request.action.value);
             });
             ASSERT_TRUE(logout);
             logout_at = *logout;
             again.acted = Clock::now();
             click_at(shell->window(), *logout);
         }},
        {"the characters sheet",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // A click a slow frame let pass, given again while the world
             // has had no log-out.
             if (ui.play_state.character && console.count({"\"Logout\""}) == 0 && again()) {
                 click_at(shell->window(), logout_at);
             }
             // The row has to be there before the step ends, because the act dereferences its
             // point without a test.
             return !ui.play_state.character && ui.sheet_open && ui.sheet.kind == Sheet::Kind::Characters &&
                    point_of(ui, labelled(doomed)).has_value();
         },
         [&](auto& game) {
             again.acted = Clock::now();
             click_at(shell->window(), *point_of(*panels_of(game), labelled(doomed)));
         }},
        {"the character picked",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // Once the row is selected it is not clicked again; the step then just waits for the
             // delete button to appear.
             if (ui.selected == ui.play_state.characters[1].id) {
                 return point_of(ui, acting(Act::DeleteCharacter)).has_value();
             }
             const auto row = point_of(ui, labelled(doomed));
             if (row && again()) click_at(shell->window(), *row);
             return false;
         },
         [&](auto& game) { ASSERT_TRUE(click_widget(game, Act::DeleteCharacter)); }},
        // The world takes the check and says nothing.
        {"the check sent and left unanswered",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // An open dialog or an error means that the click was taken. Testing the error too
             // keeps a check already given up, which closes the dialog, from being started again
             // here.
             if (!ui.delete_dialog && ui.play_state.error == 0 && again()) click_widget(game, Act::DeleteCharacter);
             return console.count({"\"DeleteCheck\"", "left unanswered"}) >= 1;
         },
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             ASSERT_TRUE(ui.delete_dialog);
             // The dialog's stages as these steps meet them: 0 while the check waits, 1 while the
             // word is asked for, 2 while the deletion waits, 4 when it has failed.
             EXPECT_EQ(ui.delete_dialog->stage, 0);
         }},
        // Ten seconds on the dialog's clock, whatever the frames take.
        {"the check given up with its notice",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // Giving up on the check closes the dialog and leaves the error number, whose text
             // the next step looks up under game_61030.
             return !ui.delete_dialog && ui.play_state.error == 61030;
         },
         mark},
        {"the notice on the display", drawn_since,
         [&](auto& game) {
             shell->screenshot("delete-check-unanswered");
             const PlayUi& ui = *panels_of(game);
             const auto notice = ui.characters_notice();
             ASSERT_TRUE(notice);
             EXPECT_EQ(notice->first, qm_client::strings::text("game_61030"));
             EXPECT_EQ(ui.sheet.kind, Sheet::Kind::Characters);
             EXPECT_EQ(ui.play_state.characters.size(), 2u);
             // Now the world answers the check but not the deletion.
             world->service->answer_deletions(DeletionAnswers::kChecks);
             // Asking for a deletion again right under the notice shows that the sheet still works
             // after the check was given up.
             ASSERT_TRUE(click_widget(game, Act::DeleteCharacter));
         }},
        {"the dialog asking for the word",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             if (ui.delete_dialog && point_of(ui, acting(Act::DeleteField))) return true;
             if (!ui.delete_dialog && again()) click_widget(game, Act::DeleteCharacter);
             return false;
         },
         [&](auto& game) {
             // The earlier check was logged as left unanswered, so exactly one line with error 0
             // shows that the repeated clicks did not bring a second answered check.
             EXPECT_EQ(console.count({"\"DeleteCheck\"", "error 0"}), 1u) << console.all();
             ASSERT_TRUE(click_widget(game, Act::DeleteField));
             // The click on the field comes first, so that the field has the focus when the
             // letters arrive.
             type_text(shell->window(), "delete");
         }},
        {"the word typed",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // Typed again only into an empty field; with "del" already there, a second try would
             // make "deldelete" and the word would not match.
             if (ui.delete_dialog && ui.delete_dialog->typed.empty() && again() &&
                 click_widget(game, Act::DeleteField)) {
                 type_text(shell->window(), "delete");
             }
             return point_of(ui, acting(Act::ConfirmDelete)).has_value();
         },
         [&](auto& game) { ASSERT_TRUE(click_widget(game, Act::ConfirmDelete)); }},
        {"the deletion sent and left unanswered",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // Stage 1 means that the confirmation has not been taken yet, so the repeated click
             // does not follow a deletion already sent.
             if (ui.delete_dialog && ui.delete_dialog->stage == 1 && again()) click_widget(game, Act::ConfirmDelete);
             // The quote right after Delete keeps the lines of "DeleteCheck" from being counted.
             return console.count({"\"Delete\":{", "left unanswered"}) >= 1;
         },
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             ASSERT_TRUE(ui.delete_dialog);
             EXPECT_EQ(ui.delete_dialog->stage, 2);
         }},
        {"the deletion given up",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // Unlike the check, a deletion given up keeps its dialog open, now at stage 4 with
             // its buttons.
             return ui.delete_dialog && ui.delete_dialog->stage == 4;
         },
         mark},
        {"the failed dialog on the display", drawn_since,
         [&](auto& game) {
             shell->screenshot("delete-unanswered");
             const PlayUi& ui = *panels_of(game);
             ASSERT_TRUE(ui.delete_dialog);
             // Keeps the index on the next line within the widgets.
             ASSERT_LT(ui.focus, ui.widgets.size());
             EXPECT_EQ(ui.widgets[ui.focus].action.kind, Act::TryAgain) << "the focus is on Try again";
             EXPECT_TRUE(dialog_shows(ui, qm_client::strings::text("delete_failed")));
             EXPECT_TRUE(widget_labelled(ui, qm_client::strings::text("try_again")));
             EXPECT_TRUE(widget_labelled(ui, qm_client::strings::text("cancel")));
             EXPECT_EQ(ui.play_state.characters.size(), 2u) << "nothing was deleted";
             // The world answers again: Try again deletes the character.
             world->service->answer_deletions(DeletionAnswers::kAll);
             ASSERT_TRUE(click_widget(game, Act::TryAgain));
         }},
        {"the character deleted on trying again",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             if (ui.deleted_line) return true;
             // Clicked again only while the dialog still shows the failure; once the new try is
             // under way the stage has changed.
             if (ui.delete_dialog && ui.delete_dialog->stage == 4 && again()) click_widget(game, Act::TryAgain);
             return false;
         },
         [&](auto& game) {
             // The first deletion was left unanswered and does not count here, so one line means
             // that trying again deleted once, however many clicks it took.
             EXPECT_EQ(console.count({"\"Delete\":{", "error 0"}), 1u) << console.all();
             const PlayUi& ui = *panels_of(game);
             EXPECT_EQ(ui.play_state.characters.size(), 1u);
             EXPECT_EQ(*ui.deleted_line, doomed + " was deleted.");
             // Marked after the change, so the last picture waits for frames that show the
             // shortened list.
             mark(game);
         }},
        {"the deletion on the display", drawn_since, [&](auto&) { shell->screenshot("delete-tried-again"); }},
    });
    // Tells whether the steps were all reached; checks that failed inside them have already failed
    // the test by themselves.
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << "\n" << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
