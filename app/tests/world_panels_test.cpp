// The panels over the world, through the window loop against the local
// development service: the world answers the character list the panels ask
// for first, the bags open on their key over the drawn world, an item is
// dragged to another slot and a stack split, a line is said and another
// whispered on the chat entry, and the player logs out to the characters
// sheet, makes a character there and deletes it. Each step checks the
// request the service received and the sheet shown after its answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using qm_client::play::Act;
using qm_client::play::PlayUi;
using qm_client::play::Sheet;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

// USB HID usages, what the window layer reports as scancodes.
constexpr std::uint32_t kKeyB = 0x05;
constexpr std::uint32_t kKeyEnter = 0x28;
constexpr std::uint32_t kKeyEscape = 0x29;

// The window opens at this size and the two-argument widget_point below lays the open sheet out
// for the same size. The two have to agree: a point worked out for another size would put the
// click beside its widget.
constexpr int kWidth = 960;
constexpr int kHeight = 540;

// Where the open sheet puts the first widget that `wanted` accepts.
std::optional<std::array<float, 2>> widget_point(const PlayUi& ui, const std::function<bool(const qm_client::play::Widget&)>& wanted) {
    // The qualified name reaches the shared helper that takes a size. An unqualified call would
    // stop at this two-parameter function, which hides the outer one, and would not compile with
    // four arguments.
    return quillmarn::testing::widget_point(ui, wanted, kWidth, kHeight);
}

// Accepts a slot widget by its place, whatever item lies there, so the same test finds the bread
// at slot(0, 0) before the drag and at slot(0, 3) after it. The numbers are captured by value
// because the returned function outlives this call.
std::function<bool(const qm_client::play::Widget&)> slot(std::uint16_t container, std::uint16_t at) {
    return [=](const qm_client::play::Widget& w) {
        return w.action.kind == Act::Slot && w.action.container == container && w.action.slot == at;
    };
}

// Looks at the kind alone, so where several widgets share a kind widget_point gives the first of
// them. That does for a button that is the sole one of its kind; the logout button shares
// Act::Request with others and is looked up by its request's type instead.
std::function<bool(const qm_client::play::Widget&)> acting(Act kind) {
    return [=](const qm_client::play::Widget& w) { return w.action.kind == kind; };
}

// The label has to match in full: "Nell" finds a widget labelled exactly so, not one whose label
// merely contains the name.
std::function<bool(const qm_client::play::Widget&)> labelled(std::string label) {
    return [=](const qm_client::play::Widget& w) { return w.label == label; };
}

// A press that produces text goes out as a character key with that character, as B does with U'b'.
// Without a character it goes out as Key::other and is told apart by its scancode alone, as Enter
// and Escape are here.
void key(qm_render::window::Window& window, std::uint32_t scancode, char32_t character = 0) {
    press(window, character != 0 ? Key::character : Key::other, 0, scancode, character);
}

// click takes a rectangle and aims for its middle, so the point is wrapped in a box of two by two:
// (100, 50) becomes a box at (99, 49), whose middle is (100, 50) again.
void click_at(qm_render::window::Window& window, std::array<float, 2> p) {
    click(window, {p[0] - 1, p[1] - 1, 2, 2});
}

// A press on one place, the pointer carried over to another, the release there.
void drag(qm_render::window::Window& window, std::array<float, 2> from, std::array<float, 2> to) {
    namespace synthetic = qm_render::window::synthetic;
    // The order is that of a real hand: the pointer arrives, the button goes down, the pointer
    // travels with it held, and the button comes up at the far end. The stop halfway gives the
    // drag a path; from (100, 40) to (300, 40) it lies at (200, 40).
    synthetic::cursor_moved(window, from[0], from[1]);
    synthetic::mouse_button(window, 1, true, from[0], from[1]);
    synthetic::cursor_moved(window, (from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
    synthetic::cursor_moved(window, to[0], to[1]);
    synthetic::mouse_button(window, 1, false, to[0], to[1]);
}

// Gives a pointer into the panels' own item list, or null when no item has that id. It holds only
// until the list changes, so the steps look the item up anew rather than carry the pointer from
// one step to the next.
const qm_proto::wire::schema::play::Item* item_of(const PlayUi& ui, std::int64_t id) {
    for (const auto& i : ui.play_state.items) {
        if (i.id == id) return &i;
    }
    return nullptr;
}

// Searches for the text anywhere in a line, so the words are found whether or not a speaker's name
// stands before them. With no lines yet the answer is false, which lets a step wait on it.
bool recent_line(const PlayUi& ui, std::string_view text) {
    return std::any_of(ui.recent_lines.begin(), ui.recent_lines.end(),
                       [&](const auto& l) { return l.text.find(text) != std::string::npos; });
}

// One run carries the whole story as an ordered list of steps, each a name, a condition to wait
// for and an action to take once it holds. Later steps build on what earlier ones left: the bread
// is split where the drag put it, and the character deleted at the end is the one created before.
// Moving a step means checking what those after it expect.
TEST(WorldPanels, TheBagsChatAndCharactersSheetsWorkAgainstTheWorld) {
    WorldRun run;
    ASSERT_TRUE(run.start("panels@example.com", {}, kWidth, kHeight));
    const auto& console = run.console;
    auto& shell = run.shell;

    // The bare world's picture, taken before a sheet covers it. The bags and the characters sheet
    // are compared against it later to show that something was really drawn over the world.
    std::optional<Picture> in_world;
    Clock::time_point since{};
    std::uint32_t frames_then = 0;
    std::string own_name;
    // A sheet's change has reached the display: a few frames drawn after it
    // and a moment for the display to show the last.
    const auto drawn_since = [&](qm_client::desktop::Game& game) {
        // Both halves are needed: the frame count shows that the loop has drawn since the mark,
        // and the time leaves the display room to catch up. Marked at frame 120, this turns true
        // at frame 123 at the earliest, and not before 400 ms have gone by.
        return inspect(stage_of(game)->app()).view.frames >= frames_then + 3 && Clock::now() - since >= 400ms;
    };
    // Has to run in the action that causes a change. A later wait on drawn_since without a fresh
    // mark would measure from an older change and could pass before the new one is drawn.
    const auto mark = [&](qm_client::desktop::Game& game) {
        since = Clock::now();
        frames_then = inspect(stage_of(game)->app()).view.frames;
    };

    const bool done = shell->run({
        step_entering_world(*shell),
        // The panels ask for the character list first; the world's answer
        // holds the character already in it, so no sheet covers the world.
        {"the world with the list answered",
         [&](auto& game) {
             // The panels may not exist yet, so the pointer is tested before the character is read
             // through it. Likewise in_world comes first in the chain, ahead of the look into the
             // stage's app.
             const PlayUi* ui = panels_of(game);
             return game.in_world() && !inspect(stage_of(game)->app()).arrival.entry && inspect(stage_of(game)->app()).view.frames >= 3 &&
                    ui != nullptr &&
                    ui->play_state.character.has_value();
         },
         [&](auto& game) {
             EXPECT_EQ(console.count({"play request", "\"List\"", "error 0"}), 1u) << console.all();
             const PlayUi& ui = *panels_of(game);
             EXPECT_FALSE(ui.sheet_open);
             // Two characters and three items are the counts that later steps measure from: the
             // split makes the items four, creating Nell makes the characters three, and deleting
             // her brings them back to two.
             EXPECT_EQ(ui.play_state.characters.size(), 2u);
             EXPECT_EQ(ui.play_state.items.size(), 3u);
             EXPECT_TRUE(ui.pending_lists.empty()) << "the list's answer was not recognised";
             own_name = ui.play_state.character->name;
             mark(game);
         }},
        {"the world on the display", drawn_since,
         [&](auto& game) {
             // The picture has to be taken before the key is pressed, since it serves as the view
             // of the world without a sheet.
             in_world = shell->screenshot("panels-world");
             key(shell->window(), kKeyB, U'b');
             mark(game);
         }},
        {"the bags sheet", [&](auto& game) { return panels_of(game)->sheet_open && drawn_since(game); },
         [&](auto& game) {
             PlayUi& ui = *panels_of(game);
             EXPECT_EQ(ui.sheet.kind, Sheet::Kind::Items);
             EXPECT_EQ(console.count({"\"Inventory\""}), 0u);  // opening the bags asks nothing
             const auto picture = shell->screenshot("panels-bags");
             // An ASSERT in an action returns from that lambda, not from the test. If one fails
             // here the drag is not sent, and the next step waits for a move that was not asked
             // for.
             ASSERT_TRUE(picture && in_world);
             const auto bread = widget_point(ui, slot(0, 0));
             ASSERT_TRUE(bread);
             // The sheet is drawn where its hit test finds it. The minimap
             // block may lie under the slot in the world's picture, dark as
             // the slot is, so a share of its pixels changes, not most.
             EXPECT_GT(changed_share(*picture, *in_world, qm_render::front::Box{(*bread)[0] - 20, (*bread)[1] - 20, 40, 40}), 0.05);
             const auto free = widget_point(ui, slot(0, 3));
             ASSERT_TRUE(free);
             drag(shell->window(), *bread, *free);
         }},
        {"the moved bread",
         [&](auto& game) {
             // The wait is on the item's place in the play state, which is where the world's
             // answer to the move shows. While the item is absent from the list the null test
             // keeps the step waiting.
             const auto* bread = item_of(*panels_of(game), 1);
             return bread != nullptr && bread->place == qm_proto::wire::schema::play::Place{0, 3};
         },
         [&](auto& game) {
             EXPECT_EQ(console.count({"\"Move\":{\"item\":1,\"version\":1,\"to\":{\"container\":0,\"slot\":3}}",
                                      "error 0"}),
                       1u)
                 << console.all();
             PlayUi& ui = *panels_of(game);
             // The drag must leave nothing in hand, because the click below is meant to pick the
             // stack up from its new slot.
             EXPECT_FALSE(ui.held_item);
             // Picking the stack up offers its split.
             const auto bread = widget_point(ui, slot(0, 3));
             ASSERT_TRUE(bread);
             click_at(shell->window(), *bread);
             mark(game);
         }},
        {"the bread held with its actions",
         [&](auto& game) {
             // held_item is an optional, and an empty one compares unequal to 1, so this also
             // covers nothing being held.
             const PlayUi& ui = *panels_of(game);
             return ui.held_item == 1 && widget_point(ui, acting(Act::SplitStart)).has_value();
         },
         [&](auto& game) { click_at(shell->window(), *widget_point(*panels_of(game), acting(Act::SplitStart))); }},
        {"the split prompt",
         [&](auto& game) { return widget_point(*panels_of(game), acting(Act::SplitConfirm)).has_value(); },
         [&](auto& game) {
             PlayUi& ui = *panels_of(game);
             EXPECT_EQ(ui.item_prompt, 1u);
             // One press of the fewer button has to bring the count to 2, which the next step
             // waits for before it confirms. The checks after the split then add up to a stack of
             // six: four stay and two go.
             click_at(shell->window(), *widget_point(ui, acting(Act::SplitFewer)));
             mark(game);
         }},
        {"a smaller split", [&](auto& game) { return panels_of(game)->split_count == 2 && drawn_since(game); },
         [&](auto& game) {
             shell->screenshot("panels-split-prompt");
             click_at(shell->window(), *widget_point(*panels_of(game), acting(Act::SplitConfirm)));
         }},
        {"the split stack", [&](auto& game) { return panels_of(game)->play_state.items.size() == 4; },
         [&](auto& game) {
             EXPECT_EQ(console.count({"\"Split\":{\"item\":1", "\"quantity\":2", "error 0"}), 1u) << console.all();
             const PlayUi& ui = *panels_of(game);
             // The old stack keeps its id and the larger part, while the new stack is expected at
             // the end of the item list, which is why it is read with back() and not by an id.
             EXPECT_EQ(item_of(ui, 1)->quantity, 4);
             EXPECT_EQ(ui.play_state.items.back().quantity, 2);
             mark(game);
         }},
        {"the split on the display", drawn_since,
         [&](auto& game) {
             shell->screenshot("panels-split");
             key(shell->window(), kKeyEscape);
             mark(game);
         }},
        {"the bags closed", [&](auto& game) { return !panels_of(game)->sheet_open; },
         [&](auto& game) {
             key(shell->window(), kKeyEnter);
             mark(game);
         }},
        {"the chat entry",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             return ui.sheet_open && ui.sheet.kind == Sheet::Kind::Chat;
         },
         [&](auto& game) {
             type_text(shell->window(), "hello panels");
             mark(game);
         }},
        {"the typed line", [&](auto& game) { return panels_of(game)->text_entry == "hello panels" && drawn_since(game); },
         [&](auto&) {
             shell->screenshot("panels-chat-typed");
             // Enter goes out once the wait has seen the whole text in the entry, so the line
             // cannot be sent half typed.
             key(shell->window(), kKeyEnter);
         }},
        {"the line said", [&](auto& game) { return recent_line(*panels_of(game), "hello panels"); },
         [&](auto& game) {
             EXPECT_EQ(console.count({"says: hello panels"}), 1u) << console.all();
             const PlayUi& ui = *panels_of(game);
             EXPECT_TRUE(recent_line(ui, own_name + ": hello panels"));
             // Sending has to empty the entry; otherwise the whisper typed next would follow on
             // from the old words and not begin with its slash.
             EXPECT_TRUE(ui.text_entry.empty());
             // The step accepts the entry staying open or closing after a line is sent, and asks
             // for it again just in the second case.
             if (!ui.sheet_open) key(shell->window(), kKeyEnter);
         }},
        {"the chat entry again",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             return ui.sheet_open && ui.sheet.kind == Sheet::Kind::Chat;
         },
         [&](auto&) {
             // The command is split into a name and a message: "/w Wren psst" comes back among the
             // recent lines as "To Wren: psst", and the service logs it as a whisper to Wren.
             type_text(shell->window(), "/w Wren psst");
             key(shell->window(), kKeyEnter);
         }},
        {"the whisper sent", [&](auto& game) { return recent_line(*panels_of(game), "To Wren: psst"); },
         [&](auto& game) {
             EXPECT_EQ(console.count({"whispers to Wren: psst"}), 1u) << console.all();
             mark(game);
         }},
        {"the chat on the display", drawn_since,
         [&](auto& game) {
             shell->screenshot("panels-chat");
             // Escape is sent just while a sheet is open, because over the bare world the same key
             // brings up the pause menu.
             if (panels_of(game)->sheet_open) key(shell->window(), kKeyEscape);
         }},
        {"the chat closed", [&](auto& game) { return !panels_of(game)->sheet_open; },
         [&](auto& game) {
             key(shell->window(), kKeyB, U'b');
             mark(game);
         }},
        {"the bags again for logging out",
         [&](auto& game) { return widget_point(*panels_of(game), acting(Act::Request)).has_value() && drawn_since(game); },
         [&](auto& game) {
             // Several buttons on the bags sheet may send a request, so the kind alone could pick
             // the wrong one. The type held in the request's variant singles out the one that logs
             // out.
             const auto logout = widget_point(*panels_of(game), [](const auto& w) {
                 return w.action.kind == Act::Request &&
                        std::holds_alternative<qm_proto::wire::schema::play::action::Logout>(w.action.request.action.value);
             });
             ASSERT_TRUE(logout);
             click_at(shell->window(), *logout);
         }},
        {"the characters sheet",
         [&](auto& game) {
             // No key is pressed to get here: once the character is gone from the play state, the
             // characters sheet has to open of itself.
             const PlayUi& ui = *panels_of(game);
             return !ui.play_state.character && ui.sheet_open && ui.sheet.kind == Sheet::Kind::Characters;
         },
         [&](auto& game) {
             EXPECT_EQ(console.count({"\"Logout\"", "error 0"}), 1u) << console.all();
             mark(game);
         }},
        {"the characters sheet on the display", drawn_since,
         [&](auto& game) {
             const auto picture = shell->screenshot("panels-characters");
             // The account's character stands as a figure beside the list:
             // the middle of its box, plain ground and sky in the world's
             // picture, is mostly the figure now.
             {
                 const PlayUi& ui = *panels_of(game);
                 const float w = ui.window.width, h = ui.window.height;
                 const auto frame = ui.character_frame(w, h, qm_client::play::sheet_scale(ui, w, h, ui.window.scale));
                 const auto& f = frame.figure;
                 // Takes the middle half of the figure's width and three quarters of its height,
                 // leaving out the edges where the world may show through. A figure of 200 by 400
                 // at (100, 40) gives a box of 100 by 300 at (150, 90).
                 const qm_render::front::Box body{f.x + f.w / 4, f.y + f.h / 8, f.w / 2, f.h * 3 / 4};
                 ASSERT_TRUE(picture && in_world);
                 const double changed = changed_share(*picture, *in_world, body);
                 std::printf("world panels: the characters sheet's figure at (%.0f, %.0f) %.0f x %.0f: %.3f of its "
                             "middle changed\n",
                             f.x, f.y, f.w, f.h, changed);
                 EXPECT_GT(changed, 0.3);
             }
             const auto people = widget_point(*panels_of(game), acting(Act::People));
             ASSERT_TRUE(people);
             click_at(shell->window(), *people);
         }},
        // The form below the people grows past the window: the wheel over
        // the sheet scrolls it to the name field.
        {"the new character's name field",
         [&](auto& game) {
             // This wait also acts: until the name field can be found it turns the wheel one notch
             // at a time, at least 300 ms apart, so the sheet can be drawn anew between looks. The
             // pointer is first put at (672, 270), over the sheet, so that the wheel goes there.
             const PlayUi& ui = *panels_of(game);
             if (!ui.people_chosen) return false;
             if (widget_point(ui, acting(Act::NameField))) return true;
             if (Clock::now() - since >= 300ms) {
                 qm_render::window::synthetic::cursor_moved(shell->window(), kWidth * 0.7f, kHeight * 0.5f);
                 qm_render::window::synthetic::mouse_wheel(shell->window(), 0, -1);
                 // The shared mark doubles as the wheel's timer here. The action below calls mark
                 // again, which sets the time and the frame count together for the next
                 // drawn_since.
                 since = Clock::now();
             }
             return false;
         },
         [&](auto& game) {
             // The click gives the field the focus, so it has to come before the text.
             click_at(shell->window(), *widget_point(*panels_of(game), acting(Act::NameField)));
             type_text(shell->window(), "Nell");
             mark(game);
         }},
        // Enter in the name field creates the character.
        {"the new name typed", [&](auto& game) { return panels_of(game)->name == "Nell" && drawn_since(game); },
         [&](auto& game) {
             shell->screenshot("panels-new-name");
             const PlayUi& ui = *panels_of(game);
             // The range is asserted before the index is used. Enter acts on the focused widget,
             // so the name field must still have the focus for the key to create the character.
             ASSERT_LT(ui.focus, ui.widgets.size());
             EXPECT_EQ(ui.widgets[ui.focus].action.kind, Act::NameField);
             key(shell->window(), kKeyEnter);
         }},
        {"the new character on the list", [&](auto& game) { return panels_of(game)->play_state.characters.size() == 3; },
         [&](auto& game) {
             EXPECT_EQ(console.count({"\"Create\":{\"name\":\"Nell\"", "error 0"}), 1u) << console.all();
             mark(game);
         }},
        {"the list on the display", drawn_since,
         [&](auto& game) {
             shell->screenshot("panels-created");
             const auto row = widget_point(*panels_of(game), labelled("Nell"));
             ASSERT_TRUE(row);
             click_at(shell->window(), *row);
         }},
        {"the new character selected",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             return ui.selected && widget_point(ui, acting(Act::DeleteCharacter)).has_value();
         },
         [&](auto& game) { click_at(shell->window(), *widget_point(*panels_of(game), acting(Act::DeleteCharacter))); }},
        // The world's check comes back under the panels' own number, so the
        // dialog moves on to ask for the name.
        {"the delete dialog asking for the name",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             return ui.delete_dialog && widget_point(ui, acting(Act::DeleteField)).has_value();
         },
         [&](auto& game) {
             EXPECT_EQ(console.count({"\"DeleteCheck\"", "error 0"}), 1u) << console.all();
             // As with the name field, the click puts the focus in the dialog's field before the
             // word is typed.
             click_at(shell->window(), *widget_point(*panels_of(game), acting(Act::DeleteField)));
             type_text(shell->window(), "delete");
             mark(game);
         }},
        {"the word typed in the dialog",
         [&](auto& game) {
             return drawn_since(game) && widget_point(*panels_of(game), acting(Act::ConfirmDelete)).has_value();
         },
         [&](auto& game) {
             shell->screenshot("panels-delete-dialog");
             const auto confirm = widget_point(*panels_of(game), acting(Act::ConfirmDelete));
             ASSERT_TRUE(confirm);
             click_at(shell->window(), *confirm);
         }},
        {"the character deleted", [&](auto& game) { return panels_of(game)->deleted_line.has_value(); },
         [&](auto& game) {
             // The colon and brace belong to the pattern: with them it matches the deletion itself
             // and not the earlier "DeleteCheck" request.
             EXPECT_EQ(console.count({"\"Delete\":{", "error 0"}), 1u) << console.all();
             const PlayUi& ui = *panels_of(game);
             EXPECT_EQ(ui.play_state.characters.size(), 2u);
             EXPECT_EQ(*ui.deleted_line, "Nell was deleted.");
             mark(game);
         }},
        {"the deletion on the display", drawn_since, [&](auto&) { shell->screenshot("panels-deleted"); }},
    });
    // When a step fails, the message carries the step's failure, the shell's diagnostics and the
    // service's whole log, to show which side stopped answering.
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << "\n" << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
