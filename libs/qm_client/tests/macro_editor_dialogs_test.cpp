/*
 * Drives the macro editor without a server: tests press elements, type text and hand in replies,
 * then look at the draft, the page, the open dialog and the queued effects. A save that passes the
 * local checks queues a SaveMacro and puts the draft in Saving; reply() then settles it as
 * accepted, refused with a status line, or handed to a dialog. Effects pile up until
 * take_effects() is called, so counts include earlier ones unless the queue was emptied first. The
 * last test presses through the drawn layout with a pointer instead of activating elements by id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pane_fixture.hpp"
#include "qm_client/macro_editor.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::macro_editor {
namespace {

namespace core = qm_core::macros;
using K = Id::Kind;
using qm_proto::settings::BarSlot;
using qm_proto::settings::Operation;
using qm_proto::settings::Reply;
using qm_proto::settings::ReplyReason;

// The operation that the replies below answer, with the id and version of the macro from
// on_card(). It also serves after a later save with another version, so the editor does not match
// replies on the version.
const Operation kWrite{Operation::WriteMacro{false, 9, 3, {}}};

Macro say_macro(std::string name, std::string words) {
    Macro m;
    m.name = std::move(name);
    m.rules.emplace_back();
    // The rule's body holds one bare step rather than a sequence; the draft shows it as steps[0].
    m.rules.back().body.emplace<core::Step>(core::Step{core::Say{std::move(words)}, std::nullopt});
    return m;
}

// An editor showing the card of macro 9 ("Greet", version 3) in slot 13.
Editor on_card() {
    Editor e = Editor::make({{say_macro("Greet", "hello"), 3, 9, 0}}, std::nullopt);
    // The bar is set by hand before the card opens, so that deleting and placing start from a
    // macro that already has a slot.
    e.bar = {{13, 9}};
    // Opening goes through the list's own activation, which is what creates the draft the tests
    // edit.
    e.activate(Activation::press(Id::of(K::Macro, 9)));
    return e;
}

// The record a save queued last, decoded.
const SaveMacro& last_save(const Editor& e) { return std::get<SaveMacro>(e.effects.back()); }

TEST(MacroSave, RefusesARuleWithoutActionsAndMarksIt) {
    Editor e = on_card();
    // The edit goes straight into the draft, past the editor's input. The rule has no steps, and
    // it is the second one, so its index and its shown number differ.
    e.draft->rules.push_back({});
    e.activate(Activation::press(Id::of(K::Save)));
    EXPECT_TRUE(e.effects.empty());
    ASSERT_TRUE(e.draft->status);
    EXPECT_EQ(e.draft->status->text, strings::format("macro_refused_rule", {{"n", "2"}}));
    EXPECT_EQ(e.draft->status->tone, pane::Tone::Danger);
    EXPECT_TRUE(e.draft->status->alert);
    // The mark counts rules from zero, so rule "2" in the message is index 1 here and in the
    // focused row.
    EXPECT_EQ(e.draft->error_rule, std::make_pair(std::size_t{1}, std::uint8_t{0}));
    EXPECT_EQ(e.pane.focus[0], Id::of(K::RuleRow, 1));
    // A refused save leaves the draft editable: it is Changed and never reaches Saving.
    EXPECT_EQ(e.draft->state, DraftState::Changed);
}

TEST(MacroSave, WordsOf255BytesSaveAnd256Refuse) {
    const struct {
        std::size_t bytes;
        bool saves;
    } cases[] = {{255, true}, {256, false}};
    for (const auto& c : cases) {
        Editor e = on_card();
        // The limit is on the bytes of one step's words and includes 255 itself. The text is plain
        // ASCII, so bytes and characters agree.
        e.draft->rules[0].steps[0].action.words = std::string(c.bytes, 'w');
        e.activate(Activation::press(Id::of(K::Save)));
        EXPECT_EQ(e.effects.size(), c.saves ? 1u : 0u) << c.bytes;
        if (c.saves) {
            EXPECT_EQ(e.draft->state, DraftState::Saving);
            // The record is decoded again to show that what was queued is a readable macro, not
            // merely that something was queued.
            const auto decoded = Macro::decode(last_save(e).record);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->name, "Greet");
            EXPECT_EQ(last_save(e).id, 9u);
            EXPECT_EQ(last_save(e).version, 3u);
        } else {
            EXPECT_EQ(e.draft->status->text, strings::text("macro_refused_long"));
            // The same first rule is marked, but with 1 as the second number, where the rule
            // without actions has 0.
            EXPECT_EQ(e.draft->error_rule, std::make_pair(std::size_t{0}, std::uint8_t{1}));
        }
    }
}

TEST(MacroSave, OversizedRecordAndBlankNameRefuse) {
    Editor big = on_card();
    big.draft->rules.clear();
    // Eight rules of two steps with 200 bytes each make 3,200 bytes of words. Each text is under
    // the 255 limit, so it is the record as a whole that is refused.
    for (int r = 0; r < 8; ++r) {
        DraftRule rule;
        rule.sequence = true;
        for (int s = 0; s < 2; ++s) rule.steps.push_back({Do::say(std::string(200, 'a')), std::nullopt});
        big.draft->rules.push_back(rule);
    }
    big.activate(Activation::press(Id::of(K::Save)));
    EXPECT_TRUE(big.effects.empty());
    EXPECT_EQ(big.draft->status->text, strings::text("macro_refused_long"));
    // No single rule is at fault for the total size, so none is marked, although the message is
    // the same as for words that are too long.
    EXPECT_FALSE(big.draft->error_rule);

    Editor blank = on_card();
    // A name of spaces alone counts as no name.
    blank.draft->name = "  ";
    blank.activate(Activation::press(Id::of(K::Save)));
    EXPECT_TRUE(blank.draft->name_error);
    EXPECT_EQ(blank.pane.focus[0], Id::of(K::Name));
    EXPECT_EQ(blank.draft->status->text, strings::text("macro_refused_name"));
}

TEST(MacroSave, LeaveThenSaveReturnsToTheListOnlyWhenAccepted) {
    for (bool accepted : {true, false}) {
        Editor e = on_card();
        // Typing makes the draft differ from the saved macro; without a change, going back would
        // leave at once and ask nothing.
        e.text("!");
        e.activate(Activation::back());
        ASSERT_EQ(e.dialog->kind, Dialog::Kind::LeaveAsk);
        // Confirm closes the question and starts the save, but the card stays until the reply
        // decides whether to leave.
        e.activate(Activation::press(Id::of(K::Confirm)));
        EXPECT_FALSE(e.dialog);
        ASSERT_EQ(e.draft->state, DraftState::Saving);
        Reply r;
        if (accepted) {
            r.id = 9;
            // An accepted reply leaves the reason at its default and carries the new version, 4
            // after 3.
            r.current = qm_proto::settings::Copy{4, {}};
        } else {
            r.reason = ReplyReason::kSize;
        }
        e.reply(kWrite, r);
        if (accepted) {
            EXPECT_FALSE(e.draft);
            EXPECT_EQ(e.page.kind, Page::Kind::List);
        } else {
            ASSERT_TRUE(e.draft);
            EXPECT_EQ(e.page.kind, Page::Kind::Card);
            EXPECT_EQ(e.draft->status->text, strings::text("macro_refused_long"));
            // The wish to leave must be dropped with the refusal; otherwise a later, ordinary save
            // would close the card.
            EXPECT_FALSE(e.leave_after_save);
        }
    }
}

// Each row gives what one refusal leaves behind: a status line or a dialog, never both. Tone is
// compared only where there is a status, so the Plain entries are fillers.
TEST(MacroSave, RepliesMapToTheirResults) {
    const struct {
        ReplyReason reason;
        DraftState state;
        std::optional<Dialog::Kind> dialog;
        std::optional<std::string> status;
        pane::Tone tone;
    } cases[] = {
        {ReplyReason::kRate, DraftState::Changed, std::nullopt, strings::text("macro_refused_rate"), pane::Tone::Caution},
        {ReplyReason::kInvalid, DraftState::Changed, std::nullopt, strings::text("macro_refused_game"), pane::Tone::Danger},
        {ReplyReason::kReserved, DraftState::Changed, std::nullopt, strings::text("macro_refused_game"), pane::Tone::Danger},
        {ReplyReason::kLimit, DraftState::Changed, Dialog::Kind::NoRoom, std::nullopt, pane::Tone::Plain},
        {ReplyReason::kMissing, DraftState::Changed, Dialog::Kind::Gone, std::nullopt, pane::Tone::Plain},
        {ReplyReason::kUnavailable, DraftState::Kept, std::nullopt, strings::text("macro_device_line"), pane::Tone::Caution},
        // A conflict without a decodable copy.
        {ReplyReason::kConflict, DraftState::Changed, std::nullopt, strings::text("macro_refused_game"), pane::Tone::Danger},
    };
    for (const auto& c : cases) {
        Editor e = on_card();
        e.text("!");
        e.activate(Activation::press(Id::of(K::Save)));
        Reply r;
        // Only the reason is set. For kConflict this means there is no other copy to offer, so the
        // editor falls back to the plain refusal instead of opening the Conflict dialog.
        r.reason = c.reason;
        e.reply(kWrite, r);
        EXPECT_EQ(e.draft->state, c.state) << int(c.reason);
        EXPECT_EQ(e.dialog.has_value(), c.dialog.has_value()) << int(c.reason);
        if (c.dialog && e.dialog) {
            EXPECT_EQ(e.dialog->kind, *c.dialog);
        }
        EXPECT_EQ(e.draft->status.has_value(), c.status.has_value()) << int(c.reason);
        if (c.status && e.draft->status) {
            EXPECT_EQ(e.draft->status->text, *c.status);
            EXPECT_EQ(e.draft->status->tone, c.tone);
            // Try again is offered for three reasons only; the rate limit and the draft kept on
            // the device show their text without it.
            EXPECT_EQ(e.draft->status->retry, c.reason == ReplyReason::kInvalid || c.reason == ReplyReason::kReserved ||
                                                  c.reason == ReplyReason::kConflict);
        }
    }
    // The device-kept draft counts as unchanged until edited again.
    Editor kept = on_card();
    kept.text("!");
    kept.activate(Activation::press(Id::of(K::Save)));
    kept.reply(kWrite, Reply{ReplyReason::kUnavailable, {}, {}, {}, {}});
    // The state is worked out anew here. The "!" still differs from the macro as opened, yet the
    // draft is Unchanged, so the kept text is now what edits are compared with.
    kept.refresh_state();
    EXPECT_EQ(kept.draft->state, DraftState::Unchanged);
}

TEST(MacroSave, AnswersOutsideASaveChangeNothing) {
    Editor e = on_card();
    // No save is under way, so even an answer that would open the Gone dialog is dropped.
    e.reply(kWrite, Reply{ReplyReason::kMissing, {}, {}, {}, {}});
    EXPECT_FALSE(e.dialog);
    e.activate(Activation::press(Id::of(K::Save)));
    // A save is waiting now, but this answer belongs to a delete. It must not settle the save, so
    // the draft stays in Saving.
    e.reply(Operation{Operation::DeleteMacro{9, 3}}, Reply{ReplyReason::kMissing, {}, {}, {}, {}});
    EXPECT_FALSE(e.dialog);
    EXPECT_EQ(e.draft->state, DraftState::Saving);
}

TEST(MacroSave, ConflictAndGoneAnswersSaveAgainWithTheRightVersion) {
    Editor e = on_card();
    e.text("!");
    e.activate(Activation::press(Id::of(K::Save)));
    const auto other = say_macro("Greet", "other words").encode();
    ASSERT_TRUE(other);
    // The conflict brings the copy the account holds, at version 11, with a record that decodes;
    // both are needed for the dialog to open.
    e.reply(kWrite, Reply{ReplyReason::kConflict, {}, qm_proto::settings::Copy{11, *other}, {}, {}});
    ASSERT_TRUE(e.dialog);
    ASSERT_EQ(e.dialog->kind, Dialog::Kind::Conflict);
    // Index 1 of the focus is the dialog's layer, index 0 the page beneath it.
    EXPECT_EQ(e.pane.focus[1], Id::of(K::Confirm));
    // Empties the queue, so that the count of one below is the repeated save alone.
    e.take_effects();
    e.activate(Activation::press(Id::of(K::Confirm)));
    ASSERT_EQ(e.effects.size(), 1u);
    // Saving over the other copy names that copy's version, 11, in place of the 3 the draft was
    // opened with. Sending 3 again would name a version already replaced.
    EXPECT_EQ(last_save(e).version, 11u);
    EXPECT_EQ(last_save(e).id, 9u);

    e.reply(kWrite, Reply{ReplyReason::kMissing, {}, {}, {}, {}});
    ASSERT_EQ(e.dialog->kind, Dialog::Kind::Gone);
    // Here the focus starts on the other choice, unlike in the conflict dialog.
    EXPECT_EQ(e.pane.focus[1], Id::of(K::Other));
    e.take_effects();
    e.activate(Activation::press(Id::of(K::Confirm)));
    ASSERT_EQ(e.effects.size(), 1u);
    // The macro no longer exists under id 9, so it is saved as a new one: no id, and version 0.
    EXPECT_FALSE(last_save(e).id);
    EXPECT_EQ(last_save(e).version, 0u);

    // Keeping the other copy opens it in place of the draft.
    Editor keep = on_card();
    keep.text("!");
    keep.activate(Activation::press(Id::of(K::Save)));
    keep.reply(kWrite, Reply{ReplyReason::kConflict, {}, qm_proto::settings::Copy{11, *other}, {}, {}});
    keep.activate(Activation::press(Id::of(K::Other)));
    EXPECT_FALSE(keep.dialog);
    EXPECT_EQ(keep.draft->rules[0].steps[0].action.words, "other words");
    // The draft takes over the version along with the words, so the next save builds on version
    // 11.
    EXPECT_EQ(keep.draft->version, 11u);
    EXPECT_EQ(keep.draft->state, DraftState::Unchanged);
}

TEST(MacroDelete, QueuesTheDeleteThenTheBarAndNamesThePlace) {
    Editor e = on_card();
    e.activate(Activation::press(Id::of(K::Delete)));
    ASSERT_EQ(e.dialog->kind, Dialog::Kind::DeleteAsk);
    const auto layer = e.dialog_layer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->title, strings::format("macro_delete_ask", {{"name", "Greet"}}));
    EXPECT_FLOAT_EQ(layer->width, 360);
    EXPECT_TRUE(layer->dialog);
    ASSERT_EQ(layer->parts.size(), 3u);
    EXPECT_EQ(std::get<pane::Note>(layer->parts[0].body).text,
              strings::format("macro_delete_body", {{"name", "Greet"}, {"place", place_text(13)}}));

    e.activate(Activation::press(Id::of(K::Confirm)));
    // The delete alone would leave slot 13 pointing at macro 9, so a second effect saves the bar
    // without that row. The tests fix this order, delete first.
    ASSERT_EQ(e.effects.size(), 2u);
    EXPECT_EQ(std::get<DeleteMacro>(e.effects[0]).id, 9u);
    EXPECT_EQ(std::get<DeleteMacro>(e.effects[0]).version, 3u);
    EXPECT_TRUE(std::get<SaveBar>(e.effects[1]).rows.empty());
    // The list and the page change at once, without waiting for a reply to the delete.
    EXPECT_TRUE(e.list.empty());
    EXPECT_FALSE(e.draft);
    EXPECT_EQ(e.page.kind, Page::Kind::List);
    ASSERT_TRUE(e.list_status);
    // Slot 13: the Shift tier's key Q.
    EXPECT_EQ(place_text(13), strings::format("macro_place", {{"set", strings::text("bar_tier_shift")}, {"slot", "Q"}}));
    // The message still names the slot although the bar is already cleared, so the place has to be
    // looked up before the row is removed.
    EXPECT_EQ(e.list_status->first, strings::format("macro_deleted", {{"name", "Greet"}, {"place", place_text(13)}}));
    EXPECT_EQ(e.list_status->second, pane::Tone::Good);
}

TEST(MacroDialogs, StepMenuMovesAndKeepFirstTrims) {
    Editor e = on_card();
    // Sequence is set by hand to go with three steps: say, attack, ability.
    e.draft->rules[0].sequence = true;
    e.draft->rules[0].steps.push_back({Do::attack(), std::nullopt});
    e.draft->rules[0].steps.push_back({Do::ability(1), std::nullopt});
    e.activate(Activation::press(Id::of(K::RuleRow, 0)));
    e.activate(Activation::press(Id::of(K::StepRow, 0)));
    ASSERT_EQ(e.dialog->kind, Dialog::Kind::StepMenu);
    auto layer = e.dialog_layer();
    EXPECT_TRUE(std::get<pane::Button>(layer->parts[1].body).disabled);  // move up at the first step
    e.activate(Activation::press(Id::of(K::MoveDown)));
    // The menu follows the step it was opened on: "hello" moves from index 0 to 1, and the
    // dialog's step with it. Were it left at 0, the next button would act on the attack.
    EXPECT_EQ(e.dialog->step, 1u);
    EXPECT_EQ(e.draft->rules[0].steps[1].action, Do::say("hello"));
    // Asked for again after the move, since the first layer described the step at its old
    // position.
    layer = e.dialog_layer();
    EXPECT_EQ(layer->title, strings::format("macro_step", {{"n", "2"}, {"action", strings::text("action_chat_say")}}));
    e.activate(Activation::press(Id::of(K::Change)));
    EXPECT_FALSE(e.dialog);
    EXPECT_EQ(e.page.kind, Page::Kind::Step);
    EXPECT_EQ(e.page.edited.action, Do::say("hello"));
    EXPECT_EQ(e.pane.focus[0], Id::of(K::ActionRow));

    e.activate(Activation::back());
    // Turning the sequence off would drop two of the three steps, so the editor asks before it
    // trims.
    e.activate(Activation::set(Id::of(K::Sequence), 0));
    ASSERT_EQ(e.dialog->kind, Dialog::Kind::KeepFirst);
    EXPECT_EQ(std::get<pane::Note>(e.dialog_layer()->parts[0].body).text,
              strings::format("macro_keep_first_body", {{"count", "3"}}));
    e.activate(Activation::press(Id::of(K::Confirm)));
    EXPECT_EQ(e.draft->rules[0].steps.size(), 1u);
    EXPECT_FALSE(e.draft->rules[0].sequence);
    // What is kept is the first step in the present order. After the move that is the attack, not
    // the "hello" the macro began with.
    EXPECT_EQ(e.draft->rules[0].steps[0].action, Do::attack());
}

// The pointer pressed and released on a drawn element of the top layer, as
// the player clicks it; false when it is not drawn there.
bool tap(Editor& e, const Id& id) {
    qm_render::front::FrontFrame list;
    // An open dialog is the top layer, so elements of the page under it cannot be tapped.
    const std::size_t l = e.dialog ? 1 : 0;
    e.pane.focus[l] = id;  // scrolled into view first
    e.show(pane::testing::frame(), list, false);
    pane::reveal_focus(e.pane, l);
    // Shown a second time because the first pass only gives reveal_focus a layout to scroll by;
    // the rectangles read below must be those after scrolling.
    e.show(pane::testing::frame(), list, false);
    const auto& layout = e.pane.layers[l]->layout;
    std::optional<pane::Rect> at;
    for (const auto& spot : layout.spots) {
        if (spot.id == id) at = spot.rect;
    }
    // The back element is kept apart from the other spots, so the loop above does not find it.
    if (layout.back && layout.back->second == id) at = layout.back->first;
    if (!at) return false;
    // Press and release share the centre point: at x 10 and width 40 that is x 30, well inside the
    // element.
    const pane::Point middle{at->x + at->w / 2, at->y + at->h / 2};
    e.press_at(middle);
    e.release(middle);
    return true;
}

TEST(MacroButtons, EachDrawnButtonOfTheCardAndItsPagesDoesItsJob) {
    const auto saves = [](const Editor& e) {
        return std::count_if(e.effects.begin(), e.effects.end(),
                             [](const Effect& x) { return std::holds_alternative<SaveMacro>(x); });
    };
    // Looks at the last effect only. No value means that it was not a bar save, while an empty
    // vector means a bar saved with no rows; the take-off check depends on that difference.
    const auto bar_of = [](const Editor& e) -> std::optional<std::vector<BarSlot>> {
        if (e.effects.empty() || !std::holds_alternative<SaveBar>(e.effects.back())) return std::nullopt;
        return std::get<SaveBar>(e.effects.back()).rows;
    };

    // Try again, on the status line of a save the account copy refused.
    Editor e = on_card();
    e.text("!");
    ASSERT_TRUE(tap(e, Id::of(K::Save)));
    e.reply(kWrite, Reply{ReplyReason::kInvalid, {}, {}, {}, {}});
    ASSERT_TRUE(e.draft->status && e.draft->status->retry);
    ASSERT_TRUE(tap(e, Id::of(K::TryAgain)));
    // Nothing has emptied the queue, so this counts the first save and the repeated one.
    EXPECT_EQ(saves(e), 2);
    EXPECT_EQ(e.draft->state, DraftState::Saving);

    // Use icon, from the icon page.
    e = on_card();
    ASSERT_TRUE(tap(e, Id::of(K::IconRow)));
    ASSERT_EQ(e.page.kind, Page::Kind::Icon);
    // Choosing only selects on the icon page; the card's draft is checked after Use icon has been
    // tapped.
    e.activate(Activation::set(Id::of(K::IconChoice), 5));
    ASSERT_TRUE(tap(e, Id::of(K::UseIcon)));
    EXPECT_EQ(e.page.kind, Page::Kind::Card);
    EXPECT_FALSE(e.draft->icon.empty());

    // Put in and take off, from the place page.
    e = on_card();
    ASSERT_TRUE(tap(e, Id::of(K::PutOnBar)));
    ASSERT_EQ(e.page.kind, Page::Kind::Place);
    e.activate(Activation::step(Id::of(K::Key), 1));  // from slot 13 to 14
    ASSERT_TRUE(tap(e, Id::of(K::PutIn)));
    // The single row shows a move and not a second placing: slot 13 is free again.
    EXPECT_EQ(bar_of(e), (std::vector<BarSlot>{{14, 9}}));
    ASSERT_TRUE(tap(e, Id::of(K::PutOnBar)));
    ASSERT_TRUE(tap(e, Id::of(K::TakeOff)));
    EXPECT_EQ(bar_of(e), std::vector<BarSlot>{});

    // Done on the dialog that says the account has no room for another
    // macro puts it away and keeps the card as edited, to save elsewhere.
    e = on_card();
    e.text("!");
    ASSERT_TRUE(tap(e, Id::of(K::Save)));
    e.reply(kWrite, Reply{ReplyReason::kLimit, {}, {}, {}, {}});
    ASSERT_TRUE(e.dialog && e.dialog->kind == Dialog::Kind::NoRoom);
    ASSERT_TRUE(tap(e, Id::of(K::Done)));
    EXPECT_FALSE(e.dialog);
    EXPECT_EQ(e.page.kind, Page::Kind::Card);
    EXPECT_EQ(e.draft->state, DraftState::Changed);
    // Still the one save from before: putting the dialog away sends nothing.
    EXPECT_EQ(saves(e), 1);

    // Cancel on the delete question deletes nothing.
    e = on_card();
    ASSERT_TRUE(tap(e, Id::of(K::Delete)));
    ASSERT_TRUE(e.dialog && e.dialog->kind == Dialog::Kind::DeleteAsk);
    ASSERT_TRUE(tap(e, Id::of(K::Cancel)));
    EXPECT_FALSE(e.dialog);
    EXPECT_TRUE(e.effects.empty());

    // The pane's back element leaves the unchanged card for the list, and
    // the list for the world.
    ASSERT_TRUE(tap(e, Id::of(K::Back)));
    EXPECT_EQ(e.page.kind, Page::Kind::List);
    ASSERT_TRUE(tap(e, Id::of(K::Back)));
    // This editor has queued nothing since it was opened, so Close is the only effect, and leaving
    // the card for the list added none.
    ASSERT_EQ(e.effects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Close>(e.effects[0]));
}

}  // namespace
}  // namespace qm_client::macro_editor
