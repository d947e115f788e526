// The buttons of the text entries over the world pressed as a player
// presses them, through the window loop against the local development
// service: the chat sheet's on-screen keys (shown on this desktop when the
// HUD's chat field is clicked, there being no system keyboard to ask for),
// its Send and Close, clicked; the townsfolk panel's on-screen keys worked
// by a controller player, who has no other way to type the line; the new
// character's form buttons, clicked, and the character made with the form
// chosen. Each run goes through a table of (button, what shows after).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
using qm_render::window::ControllerEvent;
using Game = qm_client::desktop::Game;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr std::uint32_t kKeyEnter = 0x28;

PlayUi& ui(Game& game) { return *panels_of(game); }

// One button of a table: the press itself (false while the button is not
// there to press), and whether the screen shows what it does.
struct Press {
    std::string button;
    std::function<bool(Game&)> press;
    std::function<bool(Game&)> after;
    // A picture of the screen once the press took effect.
    const char* capture = nullptr;
    // What that picture must show.
    std::function<void(Game&, const Picture&)> shows = nullptr;
};

// Each press waits for the screen to settle and its button to be there,
// then for what it does; a capture is taken once that has been drawn.
std::vector<Step> pressing(PressRun& run, const std::vector<Press>& table) {
    std::vector<Step> steps;
    for (const Press& p : table) {
        steps.push_back({"the " + p.button + " pressed",
                         [&run, p](Game& game) { return run.settling.settled()(game) && p.press(game); }, run.settling.note()});
        steps.push_back({"what the " + p.button + " does", p.after, run.settling.note()});
        if (p.capture != nullptr) {
            steps.push_back({"the " + p.button + "'s result on the display", run.settling.settled(),
                             [&run, p](Game& game) {
                                 const auto picture = run.shell->screenshot(p.capture);
                                 if (!p.shows) return;
                                 ASSERT_TRUE(picture) << p.capture;
                                 p.shows(game, *picture);
                             }});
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
    PressRun run;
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

    std::vector<Step> steps = run.into_world(false);
    steps.push_back({"the chat entry asked for", run.settling.settled(), [&](Game&) {
                         press(shell.window(), qm_render::window::Key::other, 0, kKeyEnter);
                     }});
    steps.push_back({"the chat entry, its keys put away",
                     [&](Game& game) { return chat_sheet(game) && !ui(game).keyboard_shown; }, run.settling.note()});
    auto more = pressing(run, table);
    steps.insert(steps.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << run.console.all();
    // The line went out once, as typed on the keys.
    EXPECT_EQ(run.console.count({"says: "}), 1u) << run.console.all();
}

// ---- The townsfolk panel's line, by controller ----

using qm_client::play::townsfolk::Target;
using qm_client::play::townsfolk::TargetKind;
using Button = ControllerEvent::Button;
using Clock = std::chrono::steady_clock;

// The service's first resident, who strolls on the square before the gate.
constexpr std::uint64_t kFerryman = 500;

std::optional<std::array<double, 3>> resident_at(Game& game, std::uint64_t entity) {
    const auto& entities = inspect(app_of(game)).mirror.session_state.entities;
    const auto it = entities.find(entity);
    if (it == entities.end()) return std::nullopt;
    return it->second.position();
}

// One press of a controller button, let go at once; the next comes only
// once a few frames of the last have been drawn.
struct Pad {
    std::uint32_t frames_at = 0;
    Clock::time_point at{};
    bool ready(Game& game) const { return inspect(app_of(game)).view.frames >= frames_at + 3 && Clock::now() - at >= 150ms; }
    void tap(Game& game, Button which) {
        press(game, which, true);
        press(game, which, false);
    }
    void press(Game& game, Button which, bool pressed) {
        ControllerEvent e;
        e.kind = ControllerEvent::Kind::button;
        e.button = which;
        e.pressed = pressed;
        stage_of(game)->controller_event(e);
        frames_at = inspect(app_of(game)).view.frames;
        at = Clock::now();
    }
};

TEST(WorldType, TheTownsfolkLinesOnScreenKeysAnswerAControllerPlayer) {
    PressRun run;
    ASSERT_TRUE(run.start("type-townsfolk@example.com"));
    auto& shell = *run.shell;
    Pad pad;
    const auto talking = [](Game& game) {
        const PlayUi& p = ui(game);
        return p.townsfolk_open && p.conversation && p.conversation->in_range && !p.conversation->ended;
    };
    const auto line = [](Game& game) -> const std::string& { return ui(game).conversation->input; };
    // The d-pad steps the panel's focus along its order, down forwards and
    // up back, the shorter way round; confirm presses the focused target.
    const auto steer_and_confirm = [&](Target wanted) {
        return [&, wanted](Game& game) {
            if (!talking(game) || !pad.ready(game)) return false;
            const PlayUi& p = ui(game);
            std::vector<Target> order;
            {
                const auto spots = p.townsfolk_spots.borrow();
                order = spots->focus_order;
            }
            const auto to = std::find(order.begin(), order.end(), wanted);
            if (to == order.end()) return false;
            const auto from = p.townsfolk_focus ? std::find(order.begin(), order.end(), *p.townsfolk_focus) : order.end();
            if (from == to) {
                pad.tap(game, Button::south);
                return true;
            }
            const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(order.size());
            const std::ptrdiff_t ahead = from == order.end() ? 1 : ((to - from) % n + n) % n;
            pad.tap(game, ahead <= n / 2 ? Button::dpad_down : Button::dpad_up);
            return false;
        };
    };
    const auto key = [&](char32_t c, const char* then) {
        char name[32];
        std::snprintf(name, sizeof name, "key %c", static_cast<char>(c));
        return Press{name, steer_and_confirm(Target::code_of(TargetKind::Key, c)),
                     [&, then](Game& game) { return talking(game) && line(game) == then; }};
    };
    const auto typed = [&](const char* then) {
        return [&, then](Game& game) { return talking(game) && ui(game).typing && line(game) == then; };
    };

    const std::vector<Press> table = {
        // Confirm on the line field brings up the keys: a controller has no other way to type.
        {"line field", steer_and_confirm(Target::of(TargetKind::Line)),
         [&](Game& game) { return talking(game) && ui(game).typing; }, "type-townsfolk-keys"},
        // The keys come up on the first one, and the d-pad goes round the
        // list both ways: keys near its ends are few presses apart.
        key(U'1', "1"),
        {"Space", steer_and_confirm(Target::of(TargetKind::Space)), typed("1 ")},
        key(U')', "1 )"),
        {"Delete", steer_and_confirm(Target::of(TargetKind::Erase)), typed("1 ")},
        {"Change case", steer_and_confirm(Target::of(TargetKind::Case)),
         [&](Game& game) { return talking(game) && ui(game).keyboard_upper; }, "type-townsfolk-upper"},
        key(U'M', "1 M"),
        // Done puts the keys away and the focus back on the line, as typed.
        {"Done", steer_and_confirm(Target::of(TargetKind::KeyboardDone)),
         [&](Game& game) {
             return talking(game) && !ui(game).typing && line(game) == "1 M" &&
                    ui(game).townsfolk_focus == Target::of(TargetKind::Line);
         },
         "type-townsfolk-done"},
    };

    Again again;
    std::vector<Step> steps = run.into_world(false);
    // Walks up beside the ferryman as a click on the ground just short of
    // him would, the point following him on his stroll.
    steps.push_back({"beside the ferryman",
                     [&](Game& game) {
                         qm_client::walk::App& app = app_of(game);
                         const auto at = resident_at(game, kFerryman);
                         const auto& own = inspect(app).mirror.own_state;
                         if (!at || !own) return false;
                         const auto& p = own->position;
                         const double dx = (*at)[0] - p[0], dz = (*at)[2] - p[2];
                         const double d = std::sqrt(dx * dx + dz * dz);
                         if (!inspect(app).acting.ground_walk && d <= 3.0) return true;
                         const double share = std::max(d - 2.5, 0.0) / std::max(d, 0.01);
                         auto& walk = setup(app).acting.ground_walk;
                         if (!walk) {
                             walk = qm_client::walk::acting::GroundWalk{
                                 .best = d * share, .progress_at = inspect(app).life.now(), .from = p};
                         }
                         walk->x = p[0] + dx * share;
                         walk->z = p[2] + dz * share;
                         return false;
                     },
                     [&](Game& game) {
                         ControllerEvent joined;
                         joined.kind = ControllerEvent::Kind::connected;
                         stage_of(game)->controller_event(joined);
                         pad.press(game, Button::left_stick, true);
                         (void)again();
                     }});
    // The stick click the use prompt names, held over a few frames as a
    // thumb holds it, greets him; a press a slow frame let pass is given
    // again.
    bool use_held = true;
    steps.push_back({"the resident's panel",
                     [&](Game& game) {
                         if (use_held && pad.ready(game)) {
                             pad.press(game, Button::left_stick, false);
                             use_held = false;
                         } else if (!use_held && !ui(game).townsfolk_open && again()) {
                             pad.press(game, Button::left_stick, true);
                             use_held = true;
                         }
                         return !use_held && talking(game) && !ui(game).market.pending_vendor;
                     },
                     run.settling.note()});
    // The right shoulder pages the panel's tabs over to Talk.
    steps.push_back({"the Talk tab",
                     [&](Game& game) {
                         if (!talking(game)) return false;
                         if (ui(game).townsfolk_tab == qm_client::play::townsfolk::kTalk) return true;
                         if (pad.ready(game)) pad.tap(game, Button::right_shoulder);
                         return false;
                     },
                     run.settling.note()});
    auto more = pressing(run, table);
    steps.insert(steps.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << run.console.all();
    // Typing on the keys says nothing to the resident until the line is sent.
    EXPECT_EQ(run.console.count({"\"Line\""}), 0u) << run.console.all();
}

// ---- The new character's form, by pointer ----

using Logout = qm_proto::wire::schema::play::action::Logout;

TEST(WorldType, TheNewCharactersFormChoiceIsTheOneItIsMadeWith) {
    PressRun run;
    ASSERT_TRUE(run.start("type-form@example.com"));
    auto& shell = *run.shell;
    Clock::time_point wheeled{};
    // Clicks the sheet's first widget `wanted` accepts; one below the
    // window is brought up by the wheel over the sheet first, as a player
    // scrolls to it.
    const auto scrolled_to = [&](std::function<bool(const Widget&)> wanted) {
        return [&, wanted](Game& game) {
            if (!ui(game).sheet_open) return false;
            if (const auto at = widget_point(ui(game), wanted, kWidth, kHeight)) {
                click(shell.window(), Box{(*at)[0] - 1, (*at)[1] - 1, 2, 2});
                return true;
            }
            if (Clock::now() - wheeled >= 300ms) {
                qm_render::window::synthetic::cursor_moved(shell.window(), kWidth * 0.7f, kHeight * 0.5f);
                qm_render::window::synthetic::mouse_wheel(shell.window(), 0, -1);
                wheeled = Clock::now();
            }
            return false;
        };
    };
    const auto form_of = [](std::uint8_t form) {
        return [form](const Widget& w) { return w.action.kind == Act::Form && w.action.a == form; };
    };
    const auto characters_sheet = [](Game& game) {
        return !ui(game).play_state.character && ui(game).sheet_open && ui(game).sheet.kind == Sheet::Kind::Characters;
    };
    // The form of the character made, once the account lists it.
    const auto made = [](Game& game) -> std::optional<std::uint8_t> {
        for (const auto& c : ui(game).play_state.characters) {
            if (c.name == "Tamsin") return c.form;
        }
        return std::nullopt;
    };

    // The sixth people in its second form, Flint-Eros, is neither listed
    // character (type-form stands as the first people in the first form,
    // Wren as the second in the second): once chosen, its button has the
    // chosen fill, darker than a button not chosen, and the figure wears
    // its blue shirt, which no listed character's figure has.
    const auto flint = [](const Widget& w) { return w.action.kind == Act::People && w.action.a == 6; };
    const auto chosen_flint = [&](Game& game, const Picture& picture) {
        const PlayUi& p = ui(game);
        const auto box_of = [&](const std::function<bool(const Widget&)>& wanted) -> Box {
            const float s = qm_client::play::sheet_scale(p, kWidth, kHeight, p.window.scale);
            for (const auto& [index, rect] : qm_client::play::characters_sheet_spots(p, kWidth, kHeight, s)) {
                if (index < p.widgets.size() && wanted(p.widgets[index])) return rect;
            }
            ADD_FAILURE() << "no such button on the sheet";
            return {};
        };
        // Left of the label and inside the focus ring.
        const auto body = [&](Box b) { return mean_brightness(picture, {b.x + 0.06f * b.w, b.y + 0.3f * b.h, 0.08f * b.w, 0.4f * b.h}); };
        const double chosen = body(box_of(flint));
        const double other = body(box_of([](const Widget& w) { return w.action.kind == Act::People && w.action.a == 5; }));
        EXPECT_LT(chosen + 3, other) << "the chosen people's button is not drawn as chosen";
        const Box figure = p.character_frame(kWidth, kHeight, qm_client::play::sheet_scale(p, kWidth, kHeight, p.window.scale)).figure;
        std::size_t blue = 0;
        for (auto y = static_cast<std::uint32_t>(std::max(figure.y, 0.0f)); y < std::min<float>(figure.y + figure.h, kHeight); ++y) {
            for (auto x = static_cast<std::uint32_t>(std::max(figure.x, 0.0f)); x < std::min<float>(figure.x + figure.w, kWidth); ++x) {
                const auto c = picture.at(x, y);
                if (c[2] >= 90 && c[2] >= c[0] + 45 && c[2] >= c[1] + 20) ++blue;
            }
        }
        std::printf("chosen people's button %.1f against %.1f; %zu px of blue shirt in the figure\n", chosen, other, blue);
        EXPECT_GT(blue, 400u) << "the figure does not stand as the character being made";
    };

    const std::vector<Press> table = {
        {"HUD's Bags", [&](Game& game) {
             const auto measured = *ui(game).world_hud.measured.borrow();
             if (ui(game).sheet_open || !measured || !measured->bags) return false;
             const auto& b = *measured->bags;
             click(shell.window(), Box{b.x + b.w / 2 - 1, b.y + b.h / 2 - 1, 2, 2});
             return true;
         },
         [](Game& game) { return ui(game).sheet_open && ui(game).sheet.kind == Sheet::Kind::Items; }},
        {"bags' Log out",
         scrolled_to([](const Widget& w) {
             return w.action.kind == Act::Request && std::holds_alternative<Logout>(w.action.request.action.value);
         }),
         characters_sheet},
        {"first people", scrolled_to(acting(Act::People)), [](Game& game) { return ui(game).people_chosen; }},
        {"second form", scrolled_to(form_of(2)), [](Game& game) { return ui(game).form == 2; }, "type-form-second"},
        {"first form", scrolled_to(form_of(1)), [](Game& game) { return ui(game).form == 1; }, "type-form-first"},
        {"second form again", scrolled_to(form_of(2)), [](Game& game) { return ui(game).form == 2; }},
        {"sixth people", scrolled_to(flint), [](Game& game) { return ui(game).people == 6; }, "type-form-flint", chosen_flint},
        {"name field",
         [&, to_field = scrolled_to(acting(Act::NameField))](Game& game) {
             if (!to_field(game)) return false;
             type_text(shell.window(), "Tamsin");
             return true;
         },
         [](Game& game) { return ui(game).name == "Tamsin"; }},
        {"Create", scrolled_to(acting(Act::CreateCharacter)), [&](Game& game) { return made(game).has_value(); },
         "type-form-made"},
    };

    std::vector<Step> steps = run.into_world(false);
    auto more = pressing(run, table);
    steps.insert(steps.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    steps.push_back({"the new character listed", [&](Game& game) { return made(game).has_value(); },
                     [&](Game& game) { EXPECT_EQ(made(game), std::optional<std::uint8_t>(2)); }});
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << run.console.all();
    // It went out once, with the people and form chosen last.
    EXPECT_EQ(run.console.count({"\"Create\":{\"name\":\"Tamsin\"", "\"people\":6", "\"form\":2", "error 0"}), 1u) << run.console.all();
}

}  // namespace
}  // namespace quillmarn::testing
