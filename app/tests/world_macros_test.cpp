// The macro editor in the running program, against the local development
// service: the pause menu's macros row opens it over the world, a macro
// made and named there is saved through the world into the account's copy
// on the service, and once the menu is gone the action bar shows it; a
// macro that says something, made with the keyboard and put on the bar,
// says it to the world when its key is pressed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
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
using K = qm_client::macro_editor::Id::Kind;

// USB HID usage of Escape, what the window layer reports as its scancode.

std::optional<Box> menu_hit(const qm_client::walk::App& app, qm_client::walk::menu::Row row) {
    // Looks the row up in the menu's own hit boxes, so a click lands where the row really is. An
    // empty result means the row has no box at the moment; the click steps dereference the result
    // unchecked because their condition has just seen it.
    for (const auto& hit : inspect(app).hud.menu.hits) {
        if (hit.row == row) return hit.rect;
    }
    return std::nullopt;
}

// The pointer leads into the pane variant and is null while the pane holds anything but the macro
// editor. Closing or replacing the pane ends the editor's life, so steps call this afresh instead
// of keeping the pointer from one step to the next.
qm_client::macro_editor::Editor* editor_of(qm_client::walk::App& app) {
    auto* open = std::get_if<qm_client::walk::MacrosPane>(&setup(app).panels.pane);
    return open != nullptr ? &open->editor : nullptr;
}

// Where the editor's page last laid out the element, if it is shown.
std::optional<Box> spot_of(const qm_client::macro_editor::Editor& editor, K kind) {
    // The editor can exist with no page laid out in its first layer; that counts as not shown, and
    // a step's condition simply tries again.
    if (!editor.pane.layers[0]) return std::nullopt;
    for (const auto& spot : editor.pane.layers[0]->layout.spots) {
        // Spots without an id or without area are passed over, so a box returned here has a middle
        // to click. With several elements of one kind, such as rows of macros, the first one laid
        // out wins.
        if (spot.id && spot.id->kind == kind && spot.rect.w > 0 && spot.rect.h > 0) return spot.rect;
    }
    return std::nullopt;
}

// Matches on the slot's own number and not on its position in the layout's list. Empty while the
// HUD has no layout, or when the layout does not hold that slot.
std::optional<Box> slot_rect(const qm_client::walk::App& app, std::uint64_t slot) {
    if (!inspect(app).hud.hud_layout) return std::nullopt;
    for (const auto& s : inspect(app).hud.hud_layout->slots) {
        if (s.slot == slot) return s.rect;
    }
    return std::nullopt;
}

TEST(WorldMacros, AMacroMadeInTheEditorIsSavedThroughTheWorldAndShownOnTheBar) {
    WorldRun run;
    // Set before the start; the capture is dereferenced just below and released once the run is
    // over.
    run.captured = true;
    ASSERT_TRUE(run.start("macros@example.com", {}, 960, 540));
    auto& output = *run.output;
    auto& shell = run.shell;
    const auto& world = run.world;

    using Row = qm_client::walk::menu::Row;
    const Clock::time_point began = Clock::now();
    auto& settling = run.settling;
    // Lives outside the steps because it is taken near the start of the run and compared with a
    // second picture in the last step.
    std::optional<Picture> bar_before;
    // The two work as a pair: note is run at the end of one step, and settled is the condition of
    // the step after it, which takes the picture. A new step that takes a picture needs a note in
    // the step before it.
    const auto settled = settling.settled();
    const auto note = settling.note();
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world on screen",
         [&](auto& game) {
             // The HUD layout is waited for as well as the world, since slot_rect finds nothing
             // without it.
             return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry && inspect(app_of(game)).view.frames >= 3 &&
                    inspect(app_of(game)).hud.hud_layout.has_value();
         },
         note},
        {"the bar before any macro", settled,
         [&](auto& game) {
             bar_before = shell->screenshot("bar-before");
             // A failed ASSERT inside a step returns from this lambda only, not from the test.
             // Here the Escape below would then not be pressed, and the menu the next step waits
             // for would not be asked for.
             ASSERT_TRUE(bar_before);
             // The account has to start without macros, or the count of one after the save would
             // not show that this run's macro was stored.
             EXPECT_TRUE(inspect(app_of(game)).panels.account->copy().macros.empty());
             press(shell->window(), Key::escape, 0, kUsageEscape);
         }},
        {"the menu for the macro editor",
         [&](auto& game) { return inspect(app_of(game)).hud.menu.open && menu_hit(app_of(game), Row::macros); },
         [&](auto& game) { click(shell->window(), *menu_hit(app_of(game), Row::macros)); }},
        {"the macro editor open",
         [&](auto& game) {
             // An open editor is not enough: the next step dereferences the New button's spot, so
             // the page must have been laid out too.
             auto* editor = editor_of(app_of(game));
             return editor != nullptr && spot_of(*editor, K::New);
         },
         note},
        {"the macro list on the display", settled,
         [&](auto& game) {
             const auto picture = shell->screenshot("macro-list");
             ASSERT_TRUE(picture);
             const Box button = *spot_of(*editor_of(app_of(game)), K::New);
             // The button's label is drawn where the page laid it out.
             EXPECT_GT(edge_share(*picture, button), 0.01);
             click(shell->window(), button);
         }},
        {"the new macro's card",
         [&](auto& game) {
             // The name is typed without clicking its field first, so the test also relies on a
             // new card taking keystrokes straight into the name.
             auto* editor = editor_of(app_of(game));
             return editor != nullptr && editor->draft && spot_of(*editor, K::Name);
         },
         [&](auto&) { type_text(shell->window(), "Wave"); }},
        {"the name typed",
         [&](auto& game) {
             // Compares the whole name, so a half-typed "Wav" keeps the step waiting and Save is
             // not pressed before the last letter has arrived.
             auto* editor = editor_of(app_of(game));
             return editor != nullptr && editor->draft && editor->draft->name == "Wave";
         },
         note},
        {"the card on the display", settled,
         [&](auto& game) {
             shell->screenshot("macro-card");
             const auto save = spot_of(*editor_of(app_of(game)), K::Save);
             ASSERT_TRUE(save);
             click(shell->window(), *save);
         }},
        // The write goes through the world to the service, whose answer
        // settles the draft and files the macro in the account copy.
        {"the world took the write",
         [&](auto& game) {
             // Waits for at least one write, while the action expects exactly one. A doubled write
             // therefore shows up as a wrong count and not as a step that never finishes.
             auto* editor = editor_of(app_of(game));
             return world->service->world_counts().macro_writes >= 1 && editor != nullptr && editor->draft &&
                    editor->draft->state == qm_client::macro_editor::DraftState::Saved;
         },
         [&](auto& game) {
             qm_client::walk::App& app = app_of(game);
             EXPECT_EQ(world->service->world_counts().macro_writes, 1u);
             // Held as a local value, because id and copy below are references into its map and
             // must not outlive it.
             const qm_client::settings::AccountCopy held = inspect(app).panels.account->copy();
             ASSERT_EQ(held.macros.size(), 1u);
             const auto& [id, copy] = *held.macros.begin();
             // The account copy holds the macro in encoded form; decoding it shows that what was
             // stored can be read back, not merely that an entry exists.
             const auto stored = qm_core::macros::Macro::decode(copy.value);
             ASSERT_TRUE(stored.has_value());
             EXPECT_EQ(stored->name, "Wave");
             // The draft, the account copy and the macros the world acts with must agree on one
             // id. The draft is still open at this point, which is why it can be dereferenced.
             EXPECT_EQ(editor_of(app)->draft->id, id);
             EXPECT_TRUE(held.pending.empty());
             EXPECT_TRUE(inspect(app).acting.macros.macros().contains(id));
             note(game);
         }},
        {"the saved card on the display", settled,
         [&](auto&) {
             shell->screenshot("macro-saved");
             // Leaving takes three Escapes: card, editor, menu. Each is sent from its own step
             // once the layer above is seen to be gone, so no press reaches the wrong layer.
             press(shell->window(), Key::escape, 0, kUsageEscape);  // the card
         }},
        {"the list with the macro",
         [&](auto& game) {
             auto* editor = editor_of(app_of(game));
             // The draft is gone but the editor is still there, which tells a closed card from a
             // closed editor.
             return editor != nullptr && !editor->draft && editor->list.size() == 1 && spot_of(*editor, K::Macro);
         },
         [&](auto&) { press(shell->window(), Key::escape, 0, kUsageEscape); }},  // the editor
        {"back at the menu",
         [&](auto& game) { return !qm_client::walk::pane_open(inspect(app_of(game)).panels.pane) && inspect(app_of(game)).hud.menu.open; },
         [&](auto&) { press(shell->window(), Key::escape, 0, kUsageEscape); }},
        {"the world again",
         [&](auto& game) { return !inspect(app_of(game)).hud.menu.open && inspect(app_of(game)).hud.menu.hits.empty(); }, note},
        {"the bar with the macro", settled,
         [&](auto& game) {
             const auto picture = shell->screenshot("bar-with-macro");
             ASSERT_TRUE(picture && bar_before);
             qm_client::walk::App& app = app_of(game);
             // The bar shows the first two letters of the name, "Wa" for "Wave". No step places
             // the macro, so this also checks that saving it puts it in the first slot.
             EXPECT_EQ(inspect(app).hud.hud_state.slots[0].letters, "Wa");
             const auto first = slot_rect(app, 0);
             // Slot 4 serves as the empty slot to compare with; it must stay empty for the edge
             // comparison below to mean anything.
             const auto fifth = slot_rect(app, 4);
             ASSERT_TRUE(first && fifth);
             // The first slot now shows the macro's letters; an empty slot
             // is as it was.
             EXPECT_GT(changed_share(*bar_before, *picture, *first), 0.02);
             // A changed picture alone need not come from letters, so the filled slot must also
             // show more edges than the empty one within the same picture.
             EXPECT_GT(edge_share(*picture, *first), edge_share(*picture, *fifth));
         }},
    });
    // Released and printed before the final ASSERT, which returns from the test on failure; the
    // captured lines are needed most in just that case.
    const std::vector<std::string> lines = output.release();
    print_failures(lines);
    std::printf("world macros: the run took %.1f s\n", std::chrono::duration<double>(Clock::now() - began).count());
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
}

// USB HID usages of the 1 key (the first slot of the bar's base tier), the
// down arrow and Enter.
constexpr std::uint32_t kDigit1 = 0x1E;
constexpr std::uint32_t kUsageDown = 0x51;
constexpr std::uint32_t kUsageEnter = 0x28;

// The down arrow, a press a frame, until the editor's focus is on `target`
// (a long page scrolls to its focus, so what is pressed is in view); then
// Enter presses it.
Step focus_and_press(ShellLoop& shell, std::string name, qm_client::macro_editor::Id target) {
    // The condition itself sends input: each time it is tried and the focus is elsewhere, it
    // presses Down once and reports false. The target must be reachable by Down alone, or the step
    // never completes. It is captured by value because the step outlives this call; the shell is
    // held by reference and must outlive the step.
    return {std::move(name),
            [&shell, target](qm_client::desktop::Game& game) {
                const auto* editor = editor_of(app_of(game));
                // No key is sent while the editor is missing, so the arrow does not go to whatever
                // else has the keyboard.
                if (editor == nullptr) return false;
                if (editor->pane.focus[0] == target) return true;
                press(shell.window(), Key::down, 0, kUsageDown);
                return false;
            },
            [&shell](qm_client::desktop::Game&) { press(shell.window(), Key::enter, 0, kUsageEnter); }};
}

// Looks for the words anywhere within a line, so text around them, such as a speaker's name, does
// not matter.
bool said(const qm_client::play::PlayUi& ui, std::string_view words) {
    return std::ranges::any_of(ui.recent_lines, [&](const auto& line) { return line.text.find(words) != std::string::npos; });
}

// A player makes a macro that says something, with the editor's buttons and
// the keyboard, saves it, leaves the menu and presses the bar's first key:
// the words go to the world as the macro's, and its echo shows in the chat.
TEST(WorldMacros, AMacroOnTheBarSaysItsWordsToTheWorldWhenItsKeyIsPressed) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("hail@example.com", {}, 960, 540));
    const auto& console = run.console;
    auto& output = *run.output;
    auto& shell = run.shell;

    using Row = qm_client::walk::menu::Row;
    using qm_client::macro_editor::Id;
    constexpr std::string_view kWords = "Well met, traveller";
    auto& settling = run.settling;
    const auto settled = settling.settled();
    const auto note = settling.note();
    const auto open_editor = [&](auto& game) {
        auto* editor = editor_of(app_of(game));
        return editor;
    };
    // Dereferences the editor unchecked, so it is for actions whose condition has already seen the
    // editor open. On a missing spot it fails with the number of the kind and returns without
    // clicking.
    const auto click_spot = [&](auto& game, K kind) {
        const auto spot = spot_of(*open_editor(game), kind);
        ASSERT_TRUE(spot) << static_cast<int>(kind);
        click(shell->window(), *spot);
    };
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world on screen",
         [&](auto& game) {
             return game.in_world() && stage_of(game) && !inspect(app_of(game)).arrival.entry &&
                    inspect(app_of(game)).view.frames >= 3 && inspect(app_of(game)).hud.hud_layout.has_value();
         },
         [&](auto&) { press(shell->window(), Key::escape, 0, kUsageEscape); }},
        {"the menu for the macro editor",
         [&](auto& game) { return inspect(app_of(game)).hud.menu.open && menu_hit(app_of(game), Row::macros); },
         [&](auto& game) { click(shell->window(), *menu_hit(app_of(game), Row::macros)); }},
        {"the macro list",
         [&](auto& game) { return open_editor(game) != nullptr && spot_of(*open_editor(game), K::New); },
         [&](auto& game) { click_spot(game, K::New); }},
        {"the new macro's card",
         [&](auto& game) { return open_editor(game) && open_editor(game)->draft && spot_of(*open_editor(game), K::AddRule); },
         [&](auto&) { type_text(shell->window(), "Hail"); }},
        {"the name typed",
         [&](auto& game) { return open_editor(game)->draft && open_editor(game)->draft->name == "Hail"; },
         [&](auto& game) { click_spot(game, K::AddRule); }},
        {"the new rule's page",
         [&](auto& game) {
             // The step only confirms the page change. Its action is empty because the step that
             // follows sends its own key presses, and those must not start on the card.
             const auto* e = open_editor(game);
             return e && e->page.kind == qm_client::macro_editor::Page::Kind::Rule;
         },
         [](auto&) {}},
        focus_and_press(*shell, "the rule's action row", Id::of(K::ActionRow)),
        {"the actions to pick from",
         [&](auto& game) {
             const auto* e = open_editor(game);
             return e && e->page.kind == qm_client::macro_editor::Page::Kind::PickAction;
         },
         [](auto&) {}},
        focus_and_press(*shell, "the say entry", Id::of(K::PickEntry, 1)),
        {"the words to say asked for",
         [&](auto& game) {
             // Picking the entry leads back to the rule page with the focus already in the words
             // field. The focus is checked because the text is typed next without a click.
             const auto* e = open_editor(game);
             return e && e->page.kind == qm_client::macro_editor::Page::Kind::Rule &&
                    e->pane.focus[0] == Id::of(K::Words);
         },
         [&](auto&) { type_text(shell->window(), kWords); }},
        {"the words typed",
         [&](auto& game) {
             // One rule with one step shows that the clicks and keys added nothing twice, and the
             // field must hold the full sentence before Done is looked for.
             const auto* e = open_editor(game);
             return e->draft && e->draft->rules.size() == 1 && e->draft->rules[0].steps.size() == 1 &&
                    e->field_value(true) == kWords;
         },
         [](auto&) {}},
        focus_and_press(*shell, "the rule's done button", Id::of(K::Done)),
        {"the card with its rule",
         [&](auto& game) {
             const auto* e = open_editor(game);
             return e && e->page.kind == qm_client::macro_editor::Page::Kind::Card;
         },
         note},
        {"the card on the display", settled,
         [&](auto&) { EXPECT_TRUE(shell->screenshot("macro-say-card")); }},
        focus_and_press(*shell, "the card's save button", Id::of(K::Save)),
        {"the world took the macro",
         [&](auto& game) {
             // A saved draft is not enough: the macro must also have reached the set the world
             // acts with before the rest of the run goes on to use its key.
             const auto* e = open_editor(game);
             return e && e->draft && e->draft->state == qm_client::macro_editor::DraftState::Saved &&
                    inspect(app_of(game)).acting.macros.macros().size() == 1;
         },
         [&](auto& game) {
             const auto copy = inspect(app_of(game)).panels.account->copy().macros;
             ASSERT_EQ(copy.size(), 1u);
             const auto stored = qm_core::macros::Macro::decode(copy.begin()->second.value);
             ASSERT_TRUE(stored);
             ASSERT_EQ(stored->rules.size(), 1u);
             // Compares the whole action, so another kind of action or altered words both fail.
             // std::get throws if the rule's body is not a single step.
             EXPECT_EQ(std::get<qm_core::macros::Step>(stored->rules[0].body).action,
                       qm_core::macros::Action(qm_core::macros::Say{std::string(kWords)}));
             press(shell->window(), Key::escape, 0, kUsageEscape);  // the card
         }},
        {"the list with the macro",
         [&](auto& game) {
             const auto* e = open_editor(game);
             return e != nullptr && !e->draft && spot_of(*e, K::Macro);
         },
         [&](auto&) { press(shell->window(), Key::escape, 0, kUsageEscape); }},  // the editor
        {"back at the menu",
         [&](auto& game) { return !qm_client::walk::pane_open(inspect(app_of(game)).panels.pane) && inspect(app_of(game)).hud.menu.open; },
         [&](auto&) { press(shell->window(), Key::escape, 0, kUsageEscape); }},
        {"the world with the macro on the bar",
         [&](auto& game) {
             // The letters "Ha" come from "Hail". The key is pressed only with the menu gone and
             // the macro on the first slot, so that it reaches the bar.
             const auto& app = app_of(game);
             return !inspect(app).hud.menu.open && inspect(app).hud.menu.hits.empty() &&
                    inspect(app).hud.hud_state.slots[0].letters == "Ha";
         },
         [&](auto& game) {
             // Neither the chat nor the service's console may hold speech before the key press;
             // otherwise the matches in the next step would prove nothing about it.
             EXPECT_FALSE(said(*panels_of(game), kWords));
             EXPECT_EQ(console.count({"says: "}), 0u) << console.all();
             press(shell->window(), Key::character, 0, kDigit1, U'1');
         }},
        {"the words echoed by the world",
         [&](auto& game) { return said(*panels_of(game), kWords); },
         [&](auto& game) {
             // The id is taken from the account copy, whose only entry is this macro. With an id
             // of 7 the console line would have to contain "says: Well met, traveller (macro 7)",
             // which plain chat without the macro's id would not match.
             const std::uint32_t id = inspect(app_of(game)).panels.account->copy().macros.begin()->first;
             // Sent as the macro's own request, once.
             EXPECT_EQ(console.count({"says: " + std::string(kWords) + " (macro " + std::to_string(id) + ")"}), 1u)
                 << console.all();
             note(game);
         }},
        {"the chat line on the display", settled,
         [&](auto&) { EXPECT_TRUE(shell->screenshot("macro-said")); }},
    });
    const std::vector<std::string> lines = output.release();
    print_failures(lines);
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << "\n" << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
