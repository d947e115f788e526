// A character's own macro in the running program, against the local
// development service: made on the macro editor's character tab, saved
// through the world, put on the action bar; in the program's next start the
// character's bar shows it, and its key sends its words to the world as the
// macro's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "qm_client/settings/account_copy.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_client::macro_editor::Id;
using qm_render::front::Box;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;
using K = qm_client::macro_editor::Id::Kind;
using Page = qm_client::macro_editor::Page::Kind;
using Row = qm_client::walk::menu::Row;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
// The `kUsage` values and this one are USB HID keyboard usage codes; each goes to `press` beside
// the matching `Key`, so the two must name the same key.
constexpr std::uint32_t kDigit1 = 0x1E;
constexpr std::uint32_t kUsageDown = 0x51;
constexpr std::uint32_t kUsageRight = 0x4F;
constexpr std::uint32_t kUsageEnter = 0x28;
// Both waits on slot 0 of the bar look for the letters "Ch", the start of this name, so another
// name needs those waits changed with it.
constexpr std::string_view kName = "Cheer";
constexpr std::string_view kWords = "For the keep";

// Null whenever the open pane is not the macro editor. The pointer leads into the pane variant
// itself and dies when another pane takes its place, so the steps fetch it anew instead of keeping
// it.
qm_client::macro_editor::Editor* editor_of(qm_client::walk::App& app) {
    auto* open = std::get_if<qm_client::walk::MacrosPane>(&setup(app).panels.pane);
    return open != nullptr ? &open->editor : nullptr;
}

// The down arrow, a press a frame, until the editor's focus is on `target`;
// then `then` (Enter, or the right arrow) acts on it.
Step focus_and(ShellLoop& shell, std::string name, Id target, Key then, std::uint32_t usage) {
    // The waiting half does work of its own: each time it is asked and the focus is elsewhere, it
    // presses down once and answers false. It has no limit of its own, so a target the arrow
    // cannot reach keeps the step waiting. `shell` is held by reference and must outlive the
    // steps.
    return {std::move(name),
            [&shell, target](qm_client::desktop::Game& game) {
                const auto* editor = editor_of(app_of(game));
                if (editor == nullptr) return false;
                // The editor keeps two focuses, index 1 for an open dialog and index 0 for the
                // page beneath. With no dialog open, `focus[0]` is compared.
                if (editor->pane.focus[editor->dialog ? 1 : 0] == target) return true;
                press(shell.window(), Key::down, 0, kUsageDown);
                return false;
            },
            [&shell, then, usage](qm_client::desktop::Game&) { press(shell.window(), then, 0, usage); }};
}

Step focus_and_press(ShellLoop& shell, std::string name, Id target) {
    return focus_and(shell, std::move(name), target, Key::enter, kUsageEnter);
}

// False also when no editor is open, so a condition that tests this first may go on to dereference
// `editor_of`.
bool page_is(qm_client::desktop::Game& game, Page page) {
    const auto* e = editor_of(app_of(game));
    return e != nullptr && e->page.kind == page;
}

// The character's macros the app runs now.
std::vector<std::uint32_t> character_macros(const qm_client::walk::App& app) {
    std::vector<std::uint32_t> out;
    for (const auto& [id, macro] : inspect(app).acting.macros.macros()) {
        // The running set is filtered by id alone; macros whose ids are not a character's are
        // passed over.
        if (qm_client::settings::is_character_macro(id)) out.push_back(id);
    }
    return out;
}

bool in_world(qm_client::desktop::Game& game) {
    // The stage is tested before the app is looked into, as the checks below read the app's state.
    if (!game.in_world() || !stage_of(game)) return false;
    const auto& app = app_of(game);
    // Being in the world is not enough: the entry must be over, three frames drawn, the HUD laid
    // out and the played character known to the panels. Later steps read the HUD and its slots.
    return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && inspect(app).hud.hud_layout.has_value() &&
           panel_layer(app) && panel_layer(app)->play_state.character;
}

// Two shell loops run one after the other against one service. What passes from the first to the
// second is the world's own state, the copied home in `kept`, the macro's id in `made` and the
// shared console log.
TEST(WorldCharacterMacros, ACharacterMacroOnTheBarFiresInTheNextStart) {
    WorldRun run;
    ASSERT_TRUE(run.start("cheer@example.com", {}, kWidth, kHeight, std::chrono::seconds(420)));
    const auto& console = run.console;
    auto& shell = run.shell;
    const auto& world = run.world;
    const std::filesystem::path kept = world->folder / "kept-home";
    auto& settling = run.settling;
    // These work as a pair: `note` is the action of one step and `settled` the condition of the
    // next, ahead of a screenshot.
    const auto settled = settling.settled();
    const auto note = settling.note();
    // Filled in by the step that sees the macro saved; the bar's wait, the echoed line and the
    // second start all compare against it.
    std::uint32_t made = 0;

    {
        const bool done = shell->run({
            step_entering_world(*shell),
            {"the world on screen", in_world, [&](auto&) { press(shell->window(), Key::escape, 0, kUsageEscape); }},
            {"the menu for the macro editor",
             [&](auto& game) { return inspect(app_of(game)).hud.menu.open && menu_hit(app_of(game), Row::macros); },
             [&](auto& game) { click(shell->window(), *menu_hit(app_of(game), Row::macros)); }},
            {"the macro list with its character tab",
             [&](auto& game) { return page_is(game, Page::List) && editor_of(app_of(game))->character_name.has_value(); },
             [](auto&) {}},
            // The tabs are the list's first element; right picks the character's.
            focus_and(*shell, "the account and character tabs", Id::of(K::Owner), Key::right, kUsageRight),
            {"the character's tab", [&](auto& game) { return editor_of(app_of(game))->owner; }, note},
            {"the character's tab on the display", settled,
             [&](auto&) { EXPECT_TRUE(shell->screenshot("character-macros-empty")); }},
            focus_and_press(*shell, "the new macro button", Id::of(K::New)),
            {"the new macro's card",
             [&](auto& game) { return page_is(game, Page::Card) && editor_of(app_of(game))->draft; },
             [&](auto& game) {
                 EXPECT_TRUE(editor_of(app_of(game))->draft->character) << "a macro of the character's tab";
                 type_text(shell->window(), kName);
             }},
            {"the name typed", [&](auto& game) { return editor_of(app_of(game))->draft->name == kName; }, [](auto&) {}},
            focus_and_press(*shell, "the add rule button", Id::of(K::AddRule)),
            {"the new rule's page", [&](auto& game) { return page_is(game, Page::Rule); }, [](auto&) {}},
            focus_and_press(*shell, "the rule's action row", Id::of(K::ActionRow)),
            {"the actions to pick from", [&](auto& game) { return page_is(game, Page::PickAction); }, [](auto&) {}},
            focus_and_press(*shell, "the say entry", Id::of(K::PickEntry, 1)),
            {"the words to say asked for",
             [&](auto& game) {
                 // The rule's page was already shown before the action was picked, so the page
                 // alone proves little; the focus on the words field shows that typing will land
                 // there.
                 return page_is(game, Page::Rule) && editor_of(app_of(game))->pane.focus[0] == Id::of(K::Words);
             },
             [&](auto&) { type_text(shell->window(), kWords); }},
            {"the words typed", [&](auto& game) { return editor_of(app_of(game))->field_value(true) == kWords; },
             [](auto&) {}},
            focus_and_press(*shell, "the rule's done button", Id::of(K::Done)),
            {"the card with its rule", [&](auto& game) { return page_is(game, Page::Card); }, [](auto&) {}},
            focus_and_press(*shell, "the card's save button", Id::of(K::Save)),
            {"the world took the character's macro",
             [&](auto& game) {
                 const auto* e = editor_of(app_of(game));
                 // Both sides must agree before the action runs: the editor's draft is saved, and
                 // the app's running macros hold the new one, from which the id is read.
                 return e && e->draft && e->draft->state == qm_client::macro_editor::DraftState::Saved &&
                        !character_macros(app_of(game)).empty();
             },
             [&](auto& game) {
                 const auto ids = character_macros(app_of(game));
                 // A failed ASSERT leaves only this lambda, not the test; `made` would then stay
                 // 0.
                 ASSERT_EQ(ids.size(), 1u);
                 made = ids[0];
                 EXPECT_EQ(editor_of(app_of(game))->draft->id, made);
                 EXPECT_GE(world->service->world_counts().macro_writes, 1u);
             }},
            focus_and_press(*shell, "the put on bar button", Id::of(K::PutOnBar)),
            {"the place picker", [&](auto& game) { return page_is(game, Page::Place); },
             [&](auto&) { press(shell->window(), Key::enter, 0, kUsageEnter); }},  // the first free slot
            {"the macro on the bar, kept by the world",
             [&](auto& game) {
                 const auto& app = app_of(game);
                 const auto& bar = inspect(app).panels.applied.action_bar;
                 const bool placed = std::ranges::any_of(bar, [&](const auto& row) { return row.macro_id == made; });
                 // An empty waiting list means no settings request is still outstanding, so the
                 // home is not copied with the placement half done.
                 return placed && page_is(game, Page::Card) && inspect(app).panels.settings_requests.waiting.empty();
             },
             note},
            {"the placed card on the display", settled,
             [&](auto&) {
                 EXPECT_TRUE(shell->screenshot("character-macro-placed"));
                 // Three escapes peel off one layer each: card to list, list to menu, menu to
                 // world. Each waits until the layer beneath shows.
                 press(shell->window(), Key::escape, 0, kUsageEscape);  // the card
             }},
            {"the list with the macro",
             [&](auto& game) { return page_is(game, Page::List) && !editor_of(app_of(game))->draft; },
             [&](auto&) { press(shell->window(), Key::escape, 0, kUsageEscape); }},  // the editor
            {"back at the menu",
             [&](auto& game) {
                 return !qm_client::walk::pane_open(inspect(app_of(game)).panels.pane) && inspect(app_of(game)).hud.menu.open;
             },
             [&](auto&) { press(shell->window(), Key::escape, 0, kUsageEscape); }},
            {"the world with the macro on the bar",
             [&](auto& game) {
                 const auto& app = app_of(game);
                 // Slot 0 is the one the digit 1 key is expected to fire in the next start.
                 return !inspect(app).hud.menu.open && inspect(app).hud.hud_state.slots[0].letters == "Ch";
             },
             [&](auto&) {
                 // Copied while the first shell still exists. This overload throws on failure, and
                 // without an overwrite option a file already in `kept` counts as one.
                 std::filesystem::copy(shell->home().path(), kept, std::filesystem::copy_options::recursive);
             }},
        });
        ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << "\n" << console.all();
        // `shell` refers to the run's own pointer, so this ends the first loop before the second
        // starts; the failure message above still needed it.
        shell.reset();
    }
    ASSERT_TRUE(qm_client::settings::is_character_macro(made));
    // The baseline for the second start: nothing was said in the first, so a line found later
    // comes from the key press.
    EXPECT_EQ(console.count({"says: "}), 0u) << console.all();

    // The next start, in the home the first one left.
    auto next = ShellLoop::start(world->next_start_setup(kWidth, kHeight, kept, std::chrono::seconds(240)));
    ASSERT_TRUE(next) << "the second shell loop did not start";
    Settling again_settling;
    // With an id of 7 this reads "says: For the keep (macro 7)". The suffix tells words sent by
    // the macro from the same words typed as chat.
    const std::string echoed = "says: " + std::string(kWords) + " (macro " + std::to_string(made) + ")";
    const bool done = next->run({
        step_entering_world(*next, nullptr, "title-next-start"),
        {"the character's bar with its macro",
         [&](auto& game) { return in_world(game) && inspect(app_of(game)).hud.hud_state.slots[0].letters == "Ch"; },
         again_settling.note()},
        {"the bar on the display", again_settling.settled(),
         [&](auto& game) {
             EXPECT_TRUE(next->screenshot("character-macro-next-start"));
             // No step of this run makes a macro, so finding the id here shows it was loaded.
             EXPECT_TRUE(inspect(app_of(game)).acting.macros.macros().contains(made));
             press(next->window(), Key::character, 0, kDigit1, U'1');
         }},
        {"the words sent as the macro's",
         [&](auto&) { return console.count({echoed}) > 0; },
         again_settling.note()},
        {"the chat line on the display", again_settling.settled(),
         [&](auto&) { EXPECT_TRUE(next->screenshot("character-macro-said")); }},
    });
    ASSERT_TRUE(done) << next->failure << "\n" << next->diagnostics() << "\n" << console.all();
    // The wait above is content with one or more; this catches a single press that sent the words
    // twice.
    EXPECT_EQ(console.count({echoed}), 1u) << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
