// The account's settings as a player changes them across the program's
// screens, in the running program against the local development service:
// camera sensitivity set on the in-world controls screen, then the theme
// changed on the in-world settings screen; the player leaves the world,
// enters it again, and starts the program again. Both changes hold on each
// screen as it is drawn, and the service's copy of the account holds both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "front/state.hpp"
#include "qm_client/front/actions.hpp"
#include "qm_client/front/layout/world_settings.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_client::front::Action;
using qm_client::front::FrameScreen;
using qm_client::play::Act;
using qm_client::play::PlayUi;
using qm_client::play::Sheet;
using qm_render::front::Box;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;
using Row = qm_client::walk::menu::Row;
using Tag = qm_client::controls::Id::Tag;
namespace ws = qm_client::front::world_settings;

// The run is started with this address and the service's stored section is looked up by it, so
// both must use the same one.
constexpr const char* kAddress = "roundtrip@example.com";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// USB HID usages of the up arrow, the right arrow and the B key.
constexpr std::uint32_t kUsageUp = 0x52;
constexpr std::uint32_t kUsageRight = 0x4F;
constexpr std::uint32_t kKeyB = 0x05;
// Two steps of 0.05 from the default 1.0.
constexpr float kSensitivity = 1.1f;
// The slider shows the factor as a percentage: 1.0 reads "100%" and 1.1 reads "110%".
constexpr const char* kSensitivityShown = "110%";

qm_client::front::State& front_of(qm_client::desktop::Game& game) { return game.desktop.front.state(); }

// Gives null unless the open pane is the controls screen. The pointer leads into the app's own
// pane, so each step asks again instead of keeping it from an earlier one.
const qm_client::controls::Controls* controls_of(const qm_client::walk::App& app) {
    const auto* open = std::get_if<qm_client::walk::ControlsPane>(&inspect(app).panels.pane);
    return open != nullptr ? &open->screen : nullptr;
}

// The value text the controls screen drew last on its sensitivity slider,
// with the slider's rectangle.
std::optional<std::pair<std::string, Box>> drawn_sensitivity(const qm_client::walk::App& app) {
    const qm_client::controls::Controls* screen = controls_of(app);
    // An open screen may not have a stored layer yet. That gives an empty result like a closed
    // screen does, and the steps keep polling until there is one.
    if (screen == nullptr || !screen->pane.layers[0]) return std::nullopt;
    const auto& stored = *screen->pane.layers[0];
    const auto wanted = qm_client::controls::Id::of(Tag::Sensitivity);
    for (const auto& part : stored.layer.parts) {
        if (part.id != wanted) continue;
        const auto* slider = std::get_if<qm_client::pane::Slider>(&part.body);
        if (slider == nullptr) return std::nullopt;
        // The text is kept with the part and the rectangle with the layout, so the two are joined
        // by the slider's id.
        for (const auto& spot : stored.layout.spots) {
            if (spot.id == wanted) return std::pair{slider->value_text, spot.rect};
        }
    }
    return std::nullopt;
}

// The focus rectangle the settings screen's layout gives `action`.
Box rect_of(const qm_client::front::State& state, const Action& action) {
    // The layout's focus rectangles run in the same order as the screen's actions, so an action's
    // index in the list is also that of its rectangle. An action that is not listed, or has no
    // rectangle, gives an empty box.
    const ws::Laid laid = ws::fit(state);
    const std::vector<Action> list = qm_client::front::actions(state);
    const auto at = std::find(list.begin(), list.end(), action);
    if (at == list.end()) return {};
    const auto i = static_cast<std::size_t>(at - list.begin());
    return i < laid.layout.focus_rects.size() ? laid.layout.focus_rects[i] : Box{};
}

// The first (day) segment of the theme choice.
Box day_segment(const qm_client::front::State& state) {
    const Box theme = rect_of(state, Action(qm_client::front::ActionKind::Theme));
    const float u = ws::fit(state).unit;
    // The choice has an inset of 3 units at each end and three equal segments. With a width of 306
    // and a unit of 1, a segment is 100 wide, and the 2 x 2 box returned starts 52 from the left
    // edge, around the segment's middle at 53.
    const float w = (theme.w - 6 * u) / 3;
    return {theme.x + 3 * u + w / 2 - 1, theme.y + theme.h / 2 - 1, 2, 2};
}

// The middle of the first widget of the open sheet that does `kind`.
std::optional<std::array<float, 2>> widget_doing(const PlayUi& ui, Act kind,
                                                 const std::function<bool(const qm_client::play::Widget&)>& also) {
    // An empty function for the second condition is allowed and means that the kind alone decides.
    return widget_point(
        ui, [&](const qm_client::play::Widget& w) { return w.action.kind == kind && (!also || also(w)); }, kWidth,
        kHeight);
}

// Turns a point into the rectangle that click takes: (100, 50) becomes a 2 x 2 box at (99, 49),
// with the point at its centre.
void click_at(qm_render::window::Window& window, std::array<float, 2> p) { click(window, {p[0] - 1, p[1] - 1, 2, 2}); }

// The account's interface section as the service holds it.
std::optional<qm_client::settings::Settings> stored_interface(const WorldService& world) {
    // Asks the service and not the client, so it shows what was really saved. A section that is
    // absent and one that cannot be parsed both come back empty.
    const auto text = world.stored_section(kAddress, "interface");
    if (!text) return std::nullopt;
    auto read_back =
        qm_client::settings::Settings::from_json(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    if (!read_back) return std::nullopt;
    return *read_back;
}

// The steps of one visit of the world that checks both changes are there:
// the world on screen with the day theme, the controls screen drawing the
// sensitivity, the settings screen drawing the day theme picked, then back.
struct Visit {
    // The tag goes into step and screenshot names to keep the visits apart. The steps built below
    // capture this object by pointer, so a Visit has to stay alive, and in place, until the run
    // that uses them has ended.
    Visit(ShellLoop& loop, std::string name) : shell(loop), tag(std::move(name)) {}

    ShellLoop& shell;
    std::string tag;
    // Spaces out repeated input: acted holds the time of the last one, and a step repeats its key
    // or click only when again() allows it.
    Again again;
    // The front end's screens settle on presented frames, the world's on
    // drawn world frames.
    Presenting shown{shell};
    Settling drawn;
    std::optional<Picture> controls_picture;

    // Escape both opens and closes the menu. The time is noted with the press so that the next
    // step's polling does not send a second Escape straight away and undo the first.
    void menu_key() {
        again.acted = Clock::now();
        press(shell.window(), Key::escape, 0, kUsageEscape);
    }
    // Waits until the entry is over, three world frames are drawn and the panels have a character,
    // since the later steps rely on all of these. The in_world and stage_of tests come first
    // because app_of needs a world to look into.
    Step world_on_screen() {
        return {"the world on screen (" + tag + ")",
                [this](auto& game) {
                    if (!game.in_world() || !stage_of(game)) return false;
                    const auto& app = app_of(game);
                    return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) &&
                           panel_layer(app)->play_state.character;
                },
                [this](auto& game) {
                    shell.screenshot("world-" + tag);
                    // The world shows the account's theme and turns at its pace.
                    EXPECT_TRUE(inspect(app_of(game)).interface_settings().day_theme);
                    // This is the value the walking input uses, not the account's record of it, so
                    // it shows that the setting was applied as well as loaded.
                    EXPECT_FLOAT_EQ(inspect(app_of(game)).input.walk.sensitivity, kSensitivity);
                    menu_key();
                }};
    }
    // Expects the menu key to have been pressed by the step before, and ends by closing the
    // controls screen, which leaves the menu open for settings_checked.
    std::vector<Step> controls_checked() {
        return {
            {"the menu for the controls screen (" + tag + ")",
             [this](auto& game) {
                 // With the menu open, only its row is waited for. Pressing Escape then would
                 // close it, so the key is repeated only while the menu is shut.
                 if (inspect(app_of(game)).hud.menu.open) return menu_hit(app_of(game), Row::controls).has_value();
                 if (again()) menu_key();
                 return false;
             },
             [this](auto& game) {
                 again.acted = Clock::now();
                 click(shell.window(), *menu_hit(app_of(game), Row::controls));
                 // Starts the wait for drawn world frames, which the next step's settled()
                 // measures from.
                 drawn.note()(game);
             }},
            {"the controls screen drawn (" + tag + ")",
             [this](auto& game) {
                 if (!controls_of(app_of(game))) {
                     const auto row = menu_hit(app_of(game), Row::controls);
                     if (row && again()) click(shell.window(), *row);
                     // Noted anew on every poll until the screen is open, so the frames counted
                     // are ones drawn with the screen there.
                     drawn.note()(game);
                     return false;
                 }
                 return drawn_sensitivity(app_of(game)).has_value() && drawn.settled()(game);
             },
             [this](auto& game) {
                 controls_picture = shell.screenshot("controls-" + tag);
                 // This local hides the member of the same name: from here on it is the slider's
                 // text and rectangle, not the frame wait.
                 const auto drawn = drawn_sensitivity(app_of(game));
                 ASSERT_TRUE(drawn);
                 EXPECT_EQ(drawn->first, kSensitivityShown);
                 ASSERT_TRUE(controls_picture);
                 // The text above comes from the screen's stored layer. Edges inside the slider's
                 // rectangle show that it reached the display too.
                 EXPECT_GT(edge_share(*controls_picture, drawn->second), 0.01) << "the slider is not on the display";
                 menu_key();  // the screen closes, back to the menu
             }},
        };
    }
    // The first visit borrows from this list by position, taking the first step and the last two.
    // Adding, removing or reordering steps here changes that visit as well.
    std::vector<Step> settings_checked() {
        return {
            {"the menu for the settings screen (" + tag + ")",
             [this](auto& game) {
                 // The controls screen may still be closing. Its Escape is repeated until it has
                 // gone, and only then is the menu beneath it looked at.
                 if (controls_of(app_of(game))) {
                     if (again()) menu_key();
                     return false;
                 }
                 if (inspect(app_of(game)).hud.menu.open) return menu_hit(app_of(game), Row::settings).has_value();
                 if (again()) menu_key();
                 return false;
             },
             [this](auto& game) {
                 again.acted = Clock::now();
                 click(shell.window(), *menu_hit(app_of(game), Row::settings));
                 shown.note_now();
             }},
            {"the settings screen over the world (" + tag + ")",
             [this](auto& game) {
                 if (game.desktop.front.frame_screen() == FrameScreen::Overlay && ws::shown(front_of(game))) {
                     return shown.settled_now();
                 }
                 // The row is looked for only while the world has a stage, since menu_hit reads
                 // the app behind it.
                 const auto row = stage_of(game) ? menu_hit(app_of(game), Row::settings) : std::nullopt;
                 if (row && inspect(app_of(game)).hud.menu.open && again()) click(shell.window(), *row);
                 // Keeps moving the start of the wait forward until the overlay is up, so the
                 // screenshot comes from frames presented after that.
                 shown.note_now();
                 return false;
             },
             [this](auto& game) {
                 shell.screenshot("settings-" + tag);
                 const qm_client::front::State& state = front_of(game);
                 // The screen shows the world's values and draws the day theme picked.
                 EXPECT_FLOAT_EQ(state.settings.camera_sensitivity, kSensitivity);
                 EXPECT_EQ(state.settings.theme, qm_client::settings::Theme::kDay);
                 // Index 0 is the first segment, the one day_segment clicks. The stored theme and
                 // the choice drawn from it are checked separately.
                 EXPECT_EQ(std::get<ws::Choice>(ws::first_group(state)[0].value).selected, 0u);
                 EXPECT_TRUE(seen(game).day);
                 const auto back = control_labelled(game, "back");
                 ASSERT_TRUE(back);
                 again.acted = Clock::now();
                 click(shell.window(), *back);
             }},
            {"the world again (" + tag + ")",
             [this](auto& game) {
                 // A click on the way back may come to nothing, so it is repeated for as long as
                 // the settings screen is still shown.
                 if (ws::shown(front_of(game))) {
                     if (const auto back = control_labelled(game, "back"); back && again()) click(shell.window(), *back);
                     return false;
                 }
                 return game.in_world() && stage_of(game);
             },
             [this](auto&) { menu_key(); }},
            // The menu the settings screen came over waits under it.
            {"the menu closed (" + tag + ")",
             [this](auto& game) {
                 // Escape is sent only while the menu is open, because with the menu shut it would
                 // open it again.
                 if (!inspect(app_of(game)).hud.menu.open) return true;
                 if (again()) menu_key();
                 return false;
             },
             [](auto&) {}},
        };
    }
};

// The steps that leave the world for the main menu: the bags' Log out, then
// the characters sheet's way back.
std::vector<Step> leave_world(ShellLoop& shell, Again& again) {
    using Logout = qm_proto::wire::schema::play::action::Logout;
    // Act::Request covers more than one request, so the Log out is recognised by the type of the
    // request its widget carries.
    const auto is_logout = [](const qm_client::play::Widget& w) {
        return std::holds_alternative<Logout>(w.action.request.action.value);
    };
    // Shared by two steps that run after this function has returned: the first stores the point
    // and the second clicks it again if needed. The shell and again are captured by reference, so
    // the caller has to keep those alive.
    auto logout_at = std::make_shared<std::array<float, 2>>();
    return {
        {"the bags with their Log out",
         [&shell, &again, is_logout](auto& game) {
             // B is pressed only while no sheet is open, so a repeat cannot act on bags that are
             // already there.
             const PlayUi& ui = *panels_of(game);
             if (!ui.sheet_open && again()) press(shell.window(), Key::character, 0, kKeyB, U'b');
             return ui.sheet_open && widget_doing(ui, Act::Request, is_logout).has_value();
         },
         [&shell, &again, is_logout, logout_at](auto& game) {
             *logout_at = *widget_doing(*panels_of(game), Act::Request, is_logout);
             again.acted = Clock::now();
             click_at(shell.window(), *logout_at);
         }},
        {"the characters sheet",
         [&shell, &again, logout_at](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // Once the character has left play the point may lie on something else in the new
             // sheet, so the click is repeated only before that.
             if (ui.play_state.character && again()) click_at(shell.window(), *logout_at);
             return !ui.play_state.character && ui.sheet_open && ui.sheet.kind == Sheet::Kind::Characters;
         },
         [&shell, &again](auto&) {
             again.acted = Clock::now();
             // Escape on the characters sheet is what leads out to the front end, and the next
             // step repeats it if the world is still there.
             press(shell.window(), Key::escape, 0, kUsageEscape);
         }},
        {"the front end's home screen",
         [&shell, &again](auto& game) {
             // While the world object exists the front end is not in charge yet. Escape is
             // repeated only when there is a stage to receive it.
             if (game.world) {
                 if (stage_of(game) && again()) press(shell.window(), Key::escape, 0, kUsageEscape);
                 return false;
             }
             // The title screen counts as reached when its control for entering the world can be
             // found as well, since the next entry starts from there.
             return shell.presented() >= 2 && game.desktop.front.frame_screen() == FrameScreen::Title &&
                    control_labelled(game, "enter_world");
         },
         [&shell](auto& game) {
             shell.screenshot("home-after-leaving");
             EXPECT_EQ(front_of(game).settings.theme, qm_client::settings::Theme::kDay);
         }},
    };
}

// Makes three visits: the first changes both settings, the second checks them after leaving and
// entering in the same run, and the third checks them in a new shell loop that starts from a copy
// of the first one's home.
TEST(WorldAccount, CameraAndThemeChangedInTheWorldHoldThroughAnotherEntryAndTheNextStart) {
    WorldRun run;
    ASSERT_TRUE(run.start(kAddress, {}, kWidth, kHeight, std::chrono::seconds(600)));
    // A reference to the run's own shell, so the reset further down ends that one while the
    // service lives on for the second start.
    auto& shell = run.shell;
    const auto& world = run.world;
    const Clock::time_point began = Clock::now();
    // The home is copied here because the first shell, which owns the original, is gone before the
    // next start.
    const std::filesystem::path kept = world->folder / "kept-home";

    {
        Visit first{*shell, "first"};
        // The same timer serves the first visit's steps and those that leave the world, so input
        // stays spaced out across the change from one to the other.
        Again& again = first.again;
        std::vector<Step> steps{
            step_entering_world(*shell),
            {"the world on screen",
             [](auto& game) {
                 // Waits for the same things as world_on_screen but leaves out its checks of theme
                 // and sensitivity, because nothing has been changed yet.
                 if (!game.in_world() || !stage_of(game)) return false;
                 const auto& app = app_of(game);
                 return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) &&
                        panel_layer(app)->play_state.character;
             },
             [&](auto&) { first.menu_key(); }},
            {"the menu for the controls screen",
             [&](auto& game) {
                 if (inspect(app_of(game)).hud.menu.open) return menu_hit(app_of(game), Row::controls).has_value();
                 if (again()) first.menu_key();
                 return false;
             },
             [&](auto& game) {
                 again.acted = Clock::now();
                 click(shell->window(), *menu_hit(app_of(game), Row::controls));
             }},
            {"the controls screen open",
             [&](auto& game) {
                 if (controls_of(app_of(game))) return drawn_sensitivity(app_of(game)).has_value();
                 const auto row = menu_hit(app_of(game), Row::controls);
                 if (row && again()) click(shell->window(), *row);
                 return false;
             },
             [&](auto& game) { EXPECT_EQ(drawn_sensitivity(app_of(game))->first, "100%"); }},
            // The slider focused (it is the screen's first element: up stops
            // there), then two steps to the right, as the player's keys give them.
            {"the sensitivity slider focused",
             [&](auto& game) {
                 const auto* screen = controls_of(app_of(game));
                 if (screen == nullptr) return false;
                 if (screen->pane.focus[0] == qm_client::controls::Id::of(Tag::Sensitivity)) return true;
                 // Sent on each poll without asking again(): once the focus is on the top element,
                 // a further Up leaves it there.
                 press(shell->window(), Key::up, 0, kUsageUp);
                 return false;
             },
             [&](auto&) {
                 // The two presses are sent once and not repeated. The value goes from 1.0 to 1.05
                 // to 1.1, and one press more would pass the 110% the next step waits for.
                 press(shell->window(), Key::right, 0, kUsageRight);
                 press(shell->window(), Key::right, 0, kUsageRight);
             }},
            {"the sensitivity drawn at its new value",
             [&](auto& game) {
                 const auto drawn = drawn_sensitivity(app_of(game));
                 if (!drawn || drawn->first != kSensitivityShown) {
                     // The wait starts over on each poll until the new text is there, so the
                     // screenshot shows the changed value.
                     first.drawn.note()(game);
                     return false;
                 }
                 return first.drawn.settled()(game);
             },
             [&](auto&) {
                 shell->screenshot("controls-changed");
                 first.menu_key();  // the screen closes, back to the menu
             }},
        };
        // On this first visit the settings screen is where the theme changes.
        steps.push_back(first.settings_checked().front());
        steps.push_back(
            {"the settings screen over the world",
             [&](auto& game) {
                 if (game.desktop.front.frame_screen() == FrameScreen::Overlay && ws::shown(front_of(game))) {
                     return first.shown.settled_now();
                 }
                 const auto row = stage_of(game) ? menu_hit(app_of(game), Row::settings) : std::nullopt;
                 if (row && inspect(app_of(game)).hud.menu.open && again()) click(shell->window(), *row);
                 first.shown.note_now();
                 return false;
             },
             [&](auto& game) {
                 shell->screenshot("settings-first");
                 const qm_client::front::State& state = front_of(game);
                 // Opened from the world, the screen has the world's camera.
                 EXPECT_FLOAT_EQ(state.settings.camera_sensitivity, kSensitivity);
                 // If the account already had the day theme, picking it would prove nothing, so
                 // the test stops here.
                 ASSERT_NE(state.settings.theme, qm_client::settings::Theme::kDay);
                 again.acted = Clock::now();
                 // The rectangle is worked out from the screen's current layout at the moment of
                 // the click, not kept from an earlier step.
                 click(shell->window(), day_segment(state));
             }});
        steps.push_back({"the day theme picked",
                         [&](auto& game) {
                             if (front_of(game).settings.theme == qm_client::settings::Theme::kDay) return true;
                             if (ws::shown(front_of(game)) && again()) click(shell->window(), day_segment(front_of(game)));
                             return false;
                         },
                         [&](auto& game) {
                             shell->screenshot("settings-day-picked");
                             const auto back = control_labelled(game, "back");
                             ASSERT_TRUE(back);
                             again.acted = Clock::now();
                             click(shell->window(), *back);
                         }});
        {
            std::vector<Step> back = first.settings_checked();
            // Takes the last two of the four steps, at indices 2 and 3: back in the world, and the
            // menu closed. The two before them are replaced by the steps that pick the theme.
            for (std::size_t i = back.size() - 2; i < back.size(); ++i) steps.push_back(std::move(back[i]));
        }
        steps.push_back({"both changes answered",
                         [&](auto& game) {
                             const auto& app = app_of(game);
                             // An empty queue alone would also be true before anything had been
                             // sent, so a write counted by the service is required too. Leaving
                             // the world earlier could cut off a change still on its way.
                             return inspect(app).panels.settings_requests.waiting.empty() &&
                                    world->service->world_counts().settings_writes >= 1;
                         },
                         [&](auto& game) {
                             shell->screenshot("world-day");
                             EXPECT_TRUE(inspect(app_of(game)).interface_settings().day_theme);
                             // The theme was changed on a different screen after the sensitivity,
                             // and saving it must not bring back the old sensitivity.
                             EXPECT_FLOAT_EQ(inspect(app_of(game)).interface_settings().camera_sensitivity, kSensitivity);
                         }});
        for (Step& s : leave_world(*shell, again)) steps.push_back(std::move(s));

        // In again, in the same run.
        Visit second{*shell, "again"};
        steps.push_back(step_entering_world(*shell, nullptr, "title-again"));
        steps.push_back(second.world_on_screen());
        // The order matters: world_on_screen has opened the menu that the controls steps start
        // from, and these leave it open for the settings steps.
        for (Step& s : second.controls_checked()) steps.push_back(std::move(s));
        for (Step& s : second.settings_checked()) steps.push_back(std::move(s));
        steps.push_back({"the home kept for the next start", [](auto&) { return true; },
                         [&](auto&) {
                             // Copied as the last step, so it holds whatever the client has
                             // written to its home during both visits.
                             std::filesystem::copy(shell->home().path(), kept,
                                                   std::filesystem::copy_options::recursive);
                         }});
        const bool done = shell->run(std::move(steps));
        ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << run.console.all();
        // Ends the first client before the service's copy is read and before the second one starts
        // on the same account.
        shell.reset();
    }

    // The service holds both changes.
    const auto stored = stored_interface(*world);
    ASSERT_TRUE(stored);
    // Read between the two clients, so these values can only come from what the first one saved.
    EXPECT_FLOAT_EQ(stored->camera_sensitivity, kSensitivity);
    EXPECT_EQ(stored->theme, qm_client::settings::Theme::kDay);

    // The next start, in the home the first one left.
    auto next = ShellLoop::start(world->next_start_setup(kWidth, kHeight, kept, std::chrono::seconds(300)));
    ASSERT_TRUE(next) << "the second shell loop did not start";
    // Bound to the new shell loop, with a timer and frame waits of its own; nothing carries over
    // from the earlier visits.
    Visit third{*next, "next-start"};
    std::vector<Step> steps{step_entering_world(*next, nullptr, "title-next-start"), third.world_on_screen()};
    for (Step& s : third.controls_checked()) steps.push_back(std::move(s));
    for (Step& s : third.settings_checked()) steps.push_back(std::move(s));
    // There are no steps for leaving this time, so the run is complete once the third visit has
    // closed its menu.
    const bool done = next->run(std::move(steps));
    ASSERT_TRUE(done) << next->failure << "\n" << next->diagnostics() << run.console.all();
    // Counted from just after the first start, so the time covers both shell loops and the checks
    // between them.
    std::printf("world account: the run took %.1f s\n", std::chrono::duration<double>(Clock::now() - began).count());
}

}  // namespace
}  // namespace quillmarn::testing
