// Applying the world's play events, chat lines and the rejoin.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace qm_client::play {
namespace {

using namespace testing;

TEST(PlayEvents, AListAnswerWithNoCharactersEmptiesTheList) {
    Panel p;
    p->apply(list_answer(1, {character(1, "Ada"), character(2, "Bo")}));
    ASSERT_EQ(p->play_state.characters.size(), 2u);
    // Another press with an empty list means unchanged.
    p->apply(list_answer(9, {}));
    EXPECT_EQ(p->play_state.characters.size(), 2u);
    // The panel has to remember its own list request: an empty answer clears the characters only
    // when its press matches one of these.
    p->push_request({wire::action::List{}}, 0);
    const std::uint32_t press = p->press_counter;
    p->apply(list_answer(press, {}));
    EXPECT_TRUE(p->play_state.characters.empty());
}

TEST(PlayEvents, AnErrorStillAnswersItsListPressButKeepsTheList) {
    Panel p;
    p->apply(list_answer(1, {character(1, "Ada")}));
    p->push_request({wire::action::List{}}, 0);
    p->push_request({wire::action::List{}}, 0);
    // Each request for a list is remembered by its press until an answer names it, and several may
    // wait at once.
    EXPECT_EQ(p->pending_lists, (std::vector<std::uint32_t>{2, 3}));
    auto refused = list_answer(2, {});
    refused.error = 61030;
    p->apply(refused);
    // The refusal settles press 2 and leaves 3 waiting. The empty list it carries is not taken as
    // "no characters", so Ada stays.
    EXPECT_EQ(p->pending_lists, std::vector<std::uint32_t>{3});
    EXPECT_EQ(p->play_state.characters.size(), 1u);
    EXPECT_EQ(p->last_error, (std::pair<std::uint32_t, std::uint32_t>{2, 61030}));
}

TEST(PlayEvents, EnteringHidesTheSheetAndLeavingShowsCharacters) {
    Panel p;
    // Set up as if the notice were showing and scrolled, so the checks at the end can tell that it
    // was really reset.
    p->controller_notice.shown = true;
    p->controller_notice.scroll = 30;
    p->apply(in_world(1, character(1, "Ada")));
    EXPECT_FALSE(p->sheet_open);
    EXPECT_EQ(p->sheet.kind, Sheet::Kind::Items);
    // A list answer carries no character in the world, which the panel takes as having left it.
    p->apply(list_answer(2, {character(1, "Ada")}));
    EXPECT_TRUE(p->sheet_open);
    EXPECT_EQ(p->sheet.kind, Sheet::Kind::Characters);
    EXPECT_FALSE(p->controller_notice.shown);
    EXPECT_EQ(p->controller_notice.scroll, 0);
    // The dismissal is dated one second before the current time, not at it.
    EXPECT_EQ(p->controller_notice.dismissed, p.clock.now - std::chrono::seconds(1));
}

TEST(PlayEvents, ACombatOnlyEventOnTheCharactersSheetChangesNothing) {
    Panel p;
    wire::PlayEvent e;
    e.press = 4;
    // No character is in the world here, so an event marked as combat only must leave no trace:
    // neither its combat state nor its error may be taken up.
    e.combat_only = true;
    e.error = 61030;
    e.combat = wire::Combat{};
    p->apply(e);
    EXPECT_FALSE(p->world_hud.combat);
    EXPECT_FALSE(p->last_error);
    EXPECT_FALSE(p->world_hud.notice);
}

TEST(PlayEvents, TheBankOpeningShowsTheItemsSheetOnlyWhenNoneIsShown) {
    Panel p;
    const auto hero = character(1, "Ada");
    p->apply(in_world(1, hero));
    auto bank = in_world(2, hero);
    bank.bank_open = true;
    p->apply(bank);
    EXPECT_TRUE(p->sheet_open);
    EXPECT_EQ(p->sheet.kind, Sheet::Kind::Items);
    EXPECT_TRUE(p->bank_pane);

    Panel q;
    q->apply(in_world(1, hero));
    // The same bank event now meets an open chat sheet, which must stay in front instead of being
    // replaced by the items.
    q->open_chat("", false);
    q->apply(bank);
    EXPECT_EQ(q->sheet.kind, Sheet::Kind::Chat);
    // An event without the bank flag closes the pane again, whichever sheet is showing.
    auto closed = in_world(3, hero);
    q->apply(closed);
    EXPECT_FALSE(q->bank_pane);
}

TEST(PlayEvents, AHeldItemThatLeftTheListIsDropped) {
    Panel p;
    const auto hero = character(1, "Ada");
    p->apply(in_world(1, hero, {item(7, kBread, 2, 0, 0)}));
    // The prompt belongs to the held item, so both must go when the next list no longer contains
    // number 7.
    p->held_item = 7;
    p->item_prompt = 2;
    p->apply(in_world(2, hero, {item(8, kRope, 1, 0, 1)}));
    EXPECT_FALSE(p->held_item);
    EXPECT_EQ(p->item_prompt, 0u);
}

TEST(PlayEvents, DeletionAnswersMoveTheDialog) {
    struct Case {
        const char* label;
        std::uint8_t stage;
        std::uint32_t error;
        std::optional<std::uint8_t> after;  // none: the dialog is gone
    };
    // Stage 0 waits for the check, 1 asks for confirmation, 2 waits for the deletion, 3 tells of a
    // winning bid and 4 reports a failure. Error 61055 leads to stage 3 from either waiting stage,
    // while 61030 closes the dialog during the check but turns a running deletion into a failure.
    const std::vector<Case> cases = {
        {"check passed", 0, 0, 1},      {"check: winning bid", 0, 61055, 3}, {"check refused", 0, 61030, std::nullopt},
        {"deleted", 2, 0, std::nullopt}, {"in the world", 2, 61051, std::nullopt}, {"winning bid", 2, 61055, 3},
        {"failed", 2, 61030, 4},         {"confirm ignores", 1, 61030, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Panel p;
        p->apply(list_answer(1, {character(3, "Cato")}));
        p->selected = 3;
        p->begin_delete(0);
        ASSERT_TRUE(p->delete_dialog);
        // The stage is forced, so each row can start anywhere without playing through the steps
        // before it.
        p->delete_dialog->stage = c.stage;
        // The answer has to carry the dialog's own press, as that is what ties it to the deletion.
        auto answer = list_answer(p->delete_dialog->press, {});
        answer.error = c.error;
        p->apply(answer);
        if (c.after) {
            ASSERT_TRUE(p->delete_dialog);
            EXPECT_EQ(p->delete_dialog->stage, *c.after);
        } else {
            EXPECT_FALSE(p->delete_dialog);
        }
        if (c.stage == 2 && c.error == 0) {
            EXPECT_EQ(p->deleted_line, "Cato was deleted.");
            EXPECT_EQ(p->focus, 0u);
        }
        // A character still in the world cannot be deleted, so the dialog closes with the same one
        // selected and the focus back on its row.
        if (c.stage == 2 && c.error == 61051) {
            EXPECT_EQ(p->selected, 3);
            ASSERT_LT(p->focus, p->widgets.size());
            EXPECT_EQ(p->widgets[p->focus].action.selects(), 3);
        }
        if (c.after == 3) {
            EXPECT_EQ(p->widgets[p->focus].action.kind, Act::DeletedOk);
        }
        if (c.after == 4) {
            EXPECT_EQ(p->widgets[p->focus].action.kind, Act::TryAgain);
        }
    }
}

TEST(PlayEvents, TwoAbilitiesWaitingAtAShrineGiveTwoLinesInOrder) {
    Panel p;
    const auto hero = character(1, "Ada");
    wire::Combat before;
    before.abilities.resize(3);
    before.abilities[0].name = "Strike";
    before.abilities[1].name = "Mend";
    before.abilities[2].name = "Brace";
    auto first = in_world(1, hero);
    first.combat = before;
    p->apply(first);
    wire::Combat after = before;
    // Only abilities whose flag turns from false to true are announced. Strike and Brace change
    // and Mend does not, giving two lines in the order of the abilities, both on the system
    // channel.
    after.abilities[0].shrine = true;
    after.abilities[2].shrine = true;
    auto second = in_world(2, hero);
    second.combat = after;
    p->apply(second);
    const auto& lines = p->world_hud.chat.lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "A new skill waits at a Faith Shrine: Strike.");
    EXPECT_EQ(lines[1].text, "A new skill waits at a Faith Shrine: Brace.");
    EXPECT_EQ(lines[0].channel, 2);
}

TEST(PlayEvents, SkillsCountChangesAndEmptySkillsKeepTheOld) {
    Panel p;
    const auto hero = character(1, "Ada");
    auto e = in_world(1, hero);
    e.skills = {wire::CombatSkill{"swing", "", "", "", "", true}};
    p->apply(e);
    // Going from no skills to one counts as a change. The next event carries an empty list, which
    // means unchanged, so neither the counter nor the stored skill moves.
    EXPECT_EQ(p->skill_changes, 1u);
    p->apply(in_world(2, hero));
    EXPECT_EQ(p->skill_changes, 1u);
    EXPECT_EQ(p->play_state.skills.size(), 1u);
}

TEST(ChatLines, ARefusedLineWithTheSheetClosedIsASystemLine) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->open_chat("hello", false);
    p->send_chat(0);
    // Kept before submitting, since the refusal must name the press of the line that was sent.
    const std::uint32_t press = p->press_counter;
    p->submit_chat(0);  // closes the sheet; the line stays pending
    EXPECT_FALSE(p->sheet_open);
    wire::ChatEvent refused;
    refused.press = press;
    refused.error = 61030;
    p->chat(refused);
    ASSERT_EQ(p->world_hud.chat.lines.size(), 1u);
    // With the sheet closed the player would not see the refusal there, so it is also added to the
    // chat history on the system channel. The typed text survives for another try.
    EXPECT_EQ(p->world_hud.chat.lines[0].channel, 2);
    EXPECT_EQ(p->recent_lines.size(), 1u);
    EXPECT_EQ(p->world_hud.chat.line_state, 2);
    EXPECT_EQ(p->text_entry, "hello");
}

TEST(ChatLines, ARefusedLineWithTheSheetOpenFocusesTheTitle) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->open_chat("hello", false);
    p->send_chat(0);
    wire::ChatEvent refused;
    refused.press = p->press_counter;
    refused.error = 61030;
    p->chat(refused);
    // With the sheet open the refusal shows only among the recent lines, and the focus moves to
    // the title instead.
    EXPECT_TRUE(p->world_hud.chat.lines.empty());
    EXPECT_EQ(p->recent_lines.size(), 1u);
    EXPECT_EQ(p->widgets[p->focus].action.kind, Act::ChatTitle);
}

TEST(ChatLines, BracesInANameAreKeptAsWritten) {
    Panel p;
    wire::ChatEvent said;
    // Name and text both contain what look like placeholders. They must be filled in a single
    // pass, or the inserted name would itself be expanded.
    said.name = "{name}{text}";
    said.text = "hi {name}";
    p->chat(said);
    ASSERT_EQ(p->recent_lines.size(), 1u);
    EXPECT_EQ(p->recent_lines.back().text, "{name}{text}: hi {name}");
    wire::ChatEvent whisper;
    whisper.channel = wire::ChatChannel::kWhisper;
    whisper.name = "Bo";
    whisper.text = "psst";
    p->chat(whisper);
    // An incoming whisper sets the partner that a later "/r" answers.
    EXPECT_EQ(p->world_hud.chat.last_partner, "Bo");
    EXPECT_EQ(p->recent_lines.back().text, "Bo whispers: psst");
}

TEST(Rejoin, QueuesOnlyAListWithTheNextPress) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    // A request from before the rejoin, which must be dropped: afterwards the queue holds the list
    // request alone.
    p->push_request({wire::action::Logout{}}, 0);
    const std::uint32_t before = p->press_counter;
    p->world_hud.layout_input.unit = 1.5f;
    p->rejoin();
    ASSERT_EQ(p->requests.size(), 1u);
    // The counter continues instead of restarting, so an answer to an older press cannot be
    // mistaken for one to the new request.
    EXPECT_EQ(p->requests.front().press, before + 1);
    EXPECT_TRUE(std::holds_alternative<wire::action::List>(p->requests.front().action.value));
    EXPECT_FALSE(p->play_state.character);
    EXPECT_EQ(p->sheet.kind, Sheet::Kind::Characters);
    // The rejoin resets the play state but keeps the layout unit and leaves the walk bindings
    // filled.
    EXPECT_EQ(p->world_hud.layout_input.unit, 1.5f);
    EXPECT_FALSE(p->world_hud.walk_bindings.empty());
}

TEST(Rejoin, ADeletionUnderWayFails) {
    Panel p;
    p->apply(list_answer(1, {character(3, "Cato")}));
    p->selected = 3;
    p->begin_delete(0);
    // Stage 2 is a deletion already sent. The rejoin drops its request, so the dialog turns to
    // failure with the focus on trying again instead of waiting on.
    p->delete_dialog->stage = 2;
    p->rejoin();
    ASSERT_TRUE(p->delete_dialog);
    EXPECT_EQ(p->delete_dialog->stage, 4);
    EXPECT_EQ(p->widgets[p->focus].action.kind, Act::TryAgain);
}

}  // namespace
}  // namespace qm_client::play
