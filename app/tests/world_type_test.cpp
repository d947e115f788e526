// The buttons of the text entries over the world pressed as a player
// presses them, through the window loop against the local development
// service: the chat sheet's on-screen keys (shown on this desktop when the
// HUD's chat field is clicked, there being no system keyboard to ask for),
// its Send and Close, clicked; the townsfolk panel's on-screen keys worked
// by a controller player, who has no other way to type the line. Each run
// goes through a table of (button, what shows after).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using namespace qm_client::walk::testing;
using qm_client::play::Act;
using qm_client::play::PlayUi;
using qm_client::play::Sheet;
using qm_client::play::Widget;
using qm_render::front::Box;
using Game = qm_client::desktop::Game;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr std::uint32_t kKeyEnter = 0x28;

PlayUi& ui(Game& game) { return *panels_of(game); }

// The program and the service of one run, and the steps that take the
// character into the world with its HUD measured.
struct TypeRun {
    ConsoleLines console;
    std::unique_ptr<WorldService> world;
    std::unique_ptr<ShellLoop> shell;
    Settling settling;

    bool start(const std::string& address, const std::function<void(qm_local_service::Options&)>& adjust = {}) {
        std::string error;
        world = WorldService::start(error, [&](qm_local_service::Options& options) {
            options.console = [this](const std::string& line) { console.add(line); };
            if (adjust) adjust(options);
        });
        EXPECT_TRUE(world) << error;
        if (!world) return false;
        const std::string token = world->device_token(address);
        EXPECT_EQ(token.size(), 64u);
        shell = ShellLoop::start(world->shell_setup(kWidth, kHeight, token, kWorldRunLimit));
        EXPECT_TRUE(shell);
        return shell != nullptr;
    }

    std::vector<Step> into_world() {
        return {
            step_entering_world(*shell),
            {"the character in the world with its HUD",
             [](Game& game) {
                 const PlayUi* ui = panels_of(game);
                 return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry &&
                        inspect(app_of(game)).view.frames >= 5 && ui != nullptr && ui->play_state.character &&
                        ui->world_hud.measured.borrow()->has_value();
             },
             settling.note()},
        };
    }
};

// One button of a table: the press itself (false while the button is not
// there to press), and whether the screen shows what it does.
struct Press {
    std::string button;
    std::function<bool(Game&)> press;
    std::function<bool(Game&)> after;
    // A picture of the screen once the press took effect.
    const char* capture = nullptr;
};

// Each press waits for the screen to settle and its button to be there,
// then for what it does; a capture is taken once that has been drawn.
std::vector<Step> pressing(TypeRun& run, const std::vector<Press>& table) {
    std::vector<Step> steps;
    for (const Press& p : table) {
        steps.push_back({"the " + p.button + " pressed",
                         [&run, p](Game& game) { return run.settling.settled()(game) && p.press(game); }, run.settling.note()});
        steps.push_back({"what the " + p.button + " does", p.after, run.settling.note()});
        if (p.capture != nullptr) {
            steps.push_back({"the " + p.button + "'s result on the display", run.settling.settled(),
                             [&run, p](Game&) { run.shell->screenshot(p.capture); }});
        }
    }
    return steps;
}

// ---- The chat sheet, by pointer ----

std::function<bool(const Widget&)> acting(Act kind) {
    return [=](const Widget& w) { return w.action.kind == kind; };
}
std::function<bool(const Widget&)> key_of(char32_t c) {
    return [=](const Widget& w) { return w.action.kind == Act::Key && w.action.character == c; };
}

bool chat_sheet(Game& game) { return ui(game).sheet_open && ui(game).sheet.kind == Sheet::Kind::Chat; }
bool keys_shown(Game& game) { return chat_sheet(game) && ui(game).keyboard_shown; }

TEST(WorldType, TheChatSheetsOnScreenKeysSendAndCloseAnswerAClick) {
    TypeRun run;
    ASSERT_TRUE(run.start("type-chat@example.com"));
    auto& shell = *run.shell;
    const auto click_widget = [&](std::function<bool(const Widget&)> wanted) {
        return [&, wanted](Game& game) {
            if (!keys_shown(game)) return false;
            const auto at = widget_point(ui(game), wanted, kWidth, kHeight);
            if (!at) return false;
            click(shell.window(), Box{(*at)[0] - 1, (*at)[1] - 1, 2, 2});
            return true;
        };
    };
    // The HUD's chat field, drawn while the chat entry is open.
    const auto click_field = [&](Game& game) {
        if (!chat_sheet(game) || ui(game).keyboard_shown) return false;
        const auto measured = *ui(game).world_hud.measured.borrow();
        if (!measured || !measured->field) return false;
        const auto& f = *measured->field;
        click(shell.window(), Box{f.x + f.w / 2 - 1, f.y + f.h / 2 - 1, 2, 2});
        return true;
    };
    const auto typed = [&](const char* text) { return [&, text](Game& game) { return ui(game).text_entry == text; }; };
    const auto key = [&](char32_t c, const char* then) {
        char name[32];
        std::snprintf(name, sizeof name, "key %c", static_cast<char>(c));
        return Press{name, click_widget(key_of(c)), typed(then)};
    };

    const std::vector<Press> table = {
        {"chat field", click_field, keys_shown, "type-chat-keys"},
        {"Case", click_widget(acting(Act::KeyboardCase)),
         [&](Game& game) { return ui(game).keyboard_upper && widget_point(ui(game), key_of(U'H'), kWidth, kHeight); },
         "type-chat-upper"},
        key(U'H', "H"),
        {"Case again", click_widget(acting(Act::KeyboardCase)),
         [&](Game& game) { return !ui(game).keyboard_upper && widget_point(ui(game), key_of(U'i'), kWidth, kHeight); }},
        key(U'i', "Hi"),
        {"Space", click_widget(acting(Act::KeyboardSpace)), typed("Hi ")},
        key(U'y', "Hi y"),
        key(U'o', "Hi yo"),
        key(U'x', "Hi yox"),
        {"Delete", click_widget(acting(Act::KeyboardErase)), typed("Hi yo"), "type-chat-typed"},
        // Done puts the keys away and leaves the line ready to send.
        {"Done", click_widget(acting(Act::KeyboardDone)),
         [&](Game& game) {
             return chat_sheet(game) && !ui(game).keyboard_shown && ui(game).text_entry == "Hi yo" &&
                    ui(game).focus < ui(game).widgets.size() && ui(game).widgets[ui(game).focus].action.kind == Act::ChatSend;
         },
         "type-chat-done"},
        {"chat field again", click_field, keys_shown},
        {"Send", click_widget(acting(Act::ChatSend)),
         [&](Game& game) { return run.console.count({"says: Hi yo"}) == 1 && !ui(game).keyboard_shown; }, "type-chat-sent"},
        {"chat field once more", click_field, keys_shown},
        {"Close", click_widget(acting(Act::Close)), [&](Game& game) { return !ui(game).sheet_open; }, "type-chat-closed"},
    };

    std::vector<Step> steps = run.into_world();
    steps.push_back({"the chat entry asked for", run.settling.settled(), [&](Game&) {
                         press(shell.window(), qm_render::window::Key::other, 0, kKeyEnter);
                     }});
    steps.push_back({"the chat entry, its keys put away", [&](Game& game) { return chat_sheet(game) && !ui(game).keyboard_shown; },
                     run.settling.note()});
    steps = [&] {
        auto more = pressing(run, table);
        steps.insert(steps.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        return std::move(steps);
    }();
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << run.console.all();
    // The line went out once, as typed on the keys.
    EXPECT_EQ(run.console.count({"says: "}), 1u) << run.console.all();
}

}  // namespace
}  // namespace quillmarn::testing
