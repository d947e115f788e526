/*
 * Carries a macro draft through saving, deleting and the dialogs that interrupt editing. save()
 * checks the draft, moves it to Saving and queues a SaveMacro effect; reply() later takes the
 * answer and either marks the draft saved, refuses it with a status on the card, or opens a
 * dialog. dialog_layer() draws the open dialog and dialog_press() acts on its buttons, some of
 * which lead back into save(). The draft, its saved copy, the page, the dialog and the pane's
 * focus are shared by these steps, with pane layer 0 for the page and layer 1 for the dialog.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "qm_client/macro_editor.hpp"
#include "qm_client/strings.hpp"
#include "text.hpp"

namespace qm_client::macro_editor {
namespace {

using K = Id::Kind;
using P = Page::Kind;
using qm_proto::settings::ReplyReason;

using text::blank;

// The part gets no id, so no press or focus can name it.
pane::Part<Id> note(std::string text) { return {pane::Note{std::move(text), pane::Tone::Plain}, std::nullopt}; }

// `key` is a string key that is looked up here, not the text itself. The id is what dialog_press()
// later receives.
pane::Part<Id> button(const char* key, K id, bool primary = false, bool disabled = false) {
    return {pane::Button{strings::text(key), primary, disabled}, Id::of(id)};
}

// Negative versions become 0 before the cast: -1 would otherwise turn into the largest 64-bit
// number and look like a very new version.
std::uint64_t version_of(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

}  // namespace

// Drops the draft without asking, so callers settle unsaved changes first. Effects already queued
// stay queued, and list_status is left alone, which lets delete_draft() report on the list after
// the card is gone.
void Editor::close_card() {
    draft.reset();
    saved.reset();
    dialog.reset();
    leave_after_save = false;
    page = Page{};
    pane.focus = {};
    pane.scroll[0] = 0;
}

// Brings the player back to the card with the reason shown, whatever page or dialog was open, and
// calls off a pending leave so that the draft is not lost. It leaves name_error, error_rule and
// the card's focus as they are; a caller that wants to point at a field sets them itself.
void Editor::refuse(std::string text, bool retry, pane::Tone tone, bool alert) {
    if (!draft) return;
    draft->state = DraftState::Changed;
    draft->status = Status{std::move(text), alert, retry, tone};
    leave_after_save = false;
    dialog.reset();
    pane.focus[1].reset();
    page = Page{};
    page.kind = P::Card;
    pane.scroll[0] = 0;
}

// Checks the name, then the rules in order, then the encoding, and stops at the first refusal, so
// the player sees one problem at a time. Only a draft that passes all of them becomes Saving and
// queues an effect; the outcome arrives in reply().
void Editor::save() {
    if (!draft) return;
    if (blank(draft->name)) {
        refuse(strings::text("macro_refused_name"));
        draft->name_error = true;
        pane.focus[0] = Id::of(K::Name);
        return;
    }
    for (std::size_t r = 0; r < draft->rules.size(); ++r) {
        // A rule without steps counts as having no action. to_macro() leaves such rules out, so
        // without this check the rule would be missing from the saved macro with no word to the
        // player.
        const DraftRule& rule = draft->rules[r];
        // The rule's first problem, step by step, decides the refusal.
        bool no_action = rule.steps.empty();
        bool too_long = false;
        for (const DraftStep& step : rule.steps) {
            // Destination 0 means that none has been picked yet, which is how the pick list offers
            // the flight action.
            if (step.action.kind == Do::Kind::TakeFlight && step.action.value == 0) no_action = true;
            if (step.action.kind == Do::Kind::Say && blank(step.action.words)) no_action = true;
            // The limit counts bytes, not characters: a letter that takes two bytes in UTF-8 uses
            // up two.
            if (step.action.kind == Do::Kind::Say && step.action.words.size() > kMaxSayBytes) too_long = true;
            if (no_action || too_long) break;
        }
        if (!no_action && !too_long) continue;
        if (no_action) {
            // Rules are counted from 0 here and from 1 on screen, so index 0 is reported as rule
            // 1.
            refuse(strings::format("macro_refused_rule", {{"n", std::to_string(r + 1)}}));
        } else {
            refuse(strings::text("macro_refused_long"));
        }
        // The second value tells the kind of problem: 0 for a missing action, 1 for words that are
        // too long. The focus goes to the same rule's row, so the player can open it directly.
        draft->error_rule = std::make_pair(r, static_cast<std::uint8_t>(no_action ? 0 : 1));
        pane.focus[0] = Id::of(K::RuleRow, static_cast<std::uint32_t>(r));
        return;
    }
    // The checks above look at single steps; encoding can still find the macro as a whole too
    // long. Its other errors are shown with the offer to try again, which the second argument of
    // refuse() turns on.
    const auto record = to_macro(draft->name, draft->icon, draft->rules).encode();
    if (!record) {
        if (record.error() == qm_core::macros::MacroError::kTooLong) {
            refuse(strings::text("macro_refused_long"));
        } else {
            refuse(strings::text("macro_refused_game"), true);
        }
        return;
    }
    // reply() takes an answer only while the draft is Saving, so the state has to be set before
    // the answer can come. Old error marks go at the same time.
    draft->state = DraftState::Saving;
    draft->status.reset();
    draft->name_error = false;
    draft->error_rule.reset();
    // A new draft has no id here and gets one from the answer. The version tells which stored copy
    // this draft started from.
    effects.emplace_back(std::in_place_type<SaveMacro>, SaveMacro{draft->character, draft->id, draft->version, *record});
}

// Removes the macro from the local list and bar at once and queues the requests, without waiting
// for an answer. A draft that was never saved has no id, so only its card closes.
void Editor::delete_draft() {
    if (!draft) return;
    // Copied because close_card() destroys the draft before the status text is built.
    const std::string name = draft->name;
    std::optional<std::uint8_t> slot;
    if (draft->id) {
        const std::uint32_t id = *draft->id;
        const auto row = std::find_if(bar.begin(), bar.end(), [&](const auto& r) { return r.macro_id == id; });
        // The place is read before set_place() takes the row off the bar, as the message below
        // names it.
        if (row != bar.end()) slot = row->slot;
        effects.emplace_back(std::in_place_type<DeleteMacro>, DeleteMacro{id, draft->version});
        // Taking the macro off the bar queues a SaveBar of its own, after the DeleteMacro. A macro
        // that is not on the bar causes no bar save.
        if (slot) set_place(id, false, 0);
        std::erase_if(list, [&](const ListEntry& e) { return e.id == id; });
    }
    close_card();
    list_status = slot ? std::make_pair(strings::format("macro_deleted", {{"name", name}, {"place", place_text(*slot)}}),
                                        pane::Tone::Good)
                       : std::make_pair(strings::format("macro_deleted_plain", {{"name", name}}), pane::Tone::Good);
}

// Receives every press made while a dialog is open, as press() sends it here first. Done and
// Cancel close whichever dialog it is; other ids mean something only to the dialogs that handle
// them below, and the rest are ignored.
void Editor::dialog_press(const Id& id) {
    if (!dialog) return;
    // A copy, because the branches close the dialog first and then still read its rule, step,
    // version and other macro.
    const Dialog d = *dialog;
    if (id.kind == K::Done || id.kind == K::Cancel) {
        dialog.reset();
        pane.focus[1].reset();
        return;
    }
    auto close = [&] {
        dialog.reset();
        pane.focus[1].reset();
    };
    switch (d.kind) {
        case Dialog::Kind::DeleteAsk:
            if (id.kind == K::Confirm) {
                close();
                delete_draft();
            }
            break;
        case Dialog::Kind::LeaveAsk:
            if (id.kind == K::Confirm) {
                close();
                // Set before save(), since a refusal there clears it again. Set afterwards, it
                // would outlive the refusal, and the next successful save would close the card
                // unasked.
                leave_after_save = true;
                save();
            } else if (id.kind == K::Other) {
                close_card();
            }
            break;
        case Dialog::Kind::StepMenu: {
            DraftRule* rule = rule_at(d.rule);
            // The stored indexes are checked against the draft again, so a menu whose step no
            // longer exists does nothing.
            if (rule == nullptr || d.step >= rule->steps.size()) break;
            const std::size_t s = d.step;
            if (id.kind == K::MoveUp && s > 0) {
                std::swap(rule->steps[s], rule->steps[s - 1]);
                // The open menu follows the moved step: step index 2 moved up becomes 1, and a
                // second press moves the same step on to 0. The write goes to the live dialog, not
                // to the copy `d`.
                dialog->step = s - 1;
                refresh_state();
            } else if (id.kind == K::MoveDown && s + 1 < rule->steps.size()) {
                std::swap(rule->steps[s], rule->steps[s + 1]);
                dialog->step = s + 1;
                refresh_state();
            } else if (id.kind == K::Remove) {
                close();
                rule->steps.erase(rule->steps.begin() + static_cast<std::ptrdiff_t>(s));
                refresh_state();
            } else if (id.kind == K::Change) {
                close();
                // The step page edits a copy. The rule keeps its old step until Done on that page
                // writes the copy back, so going back from there discards the change.
                const DraftStep copy = rule->steps[s];
                page = Page{};
                page.kind = P::Step;
                page.rule = d.rule;
                page.step = s;
                page.edited = copy;
                pane.scroll[0] = 0;
                pane.focus[0] = Id::of(K::ActionRow);
            }
            break;
        }
        case Dialog::Kind::KeepFirst:
            if (id.kind == K::Confirm) {
                close();
                if (DraftRule* rule = rule_at(d.rule)) {
                    // Only here are the further steps dropped. set_sequence() changed nothing when
                    // it opened this question, so Cancel leaves the rule a sequence with its steps
                    // whole.
                    if (rule->steps.size() > 1) rule->steps.resize(1);
                    rule->sequence = false;
                    refresh_state();
                }
            }
            break;
        case Dialog::Kind::Gone:
            if (id.kind == K::Confirm) {
                close();
                if (draft) {
                    // Without an id and with version 0 the draft is a new macro again, so save()
                    // asks for a new one instead of writing to the id that is gone.
                    draft->id.reset();
                    draft->version = 0;
                    refresh_state();
                    save();
                }
            } else if (id.kind == K::Other) {
                close_card();
            }
            break;
        case Dialog::Kind::Conflict:
            if (id.kind == K::Confirm) {
                close();
                if (draft) {
                    // Takes over the version of the stored copy: a draft made from version 3 that
                    // met version 5 is sent again with 5, so it replaces the copy the player was
                    // told about.
                    draft->version = d.version;
                    refresh_state();
                    save();
                }
            } else if (id.kind == K::Other) {
                close();
                if (draft && draft->id && d.other) {
                    // The entry is put together from `d` and the draft's id before open() replaces
                    // the draft. Its pending value of 0 makes the opened card start as Unchanged.
                    open(ListEntry{*d.other, d.version, *draft->id, 0});
                }
            }
            break;
        case Dialog::Kind::NoRoom: break;
    }
}

// Builds the dialog afresh from the current draft on each call and stores nothing, so titles and
// disabled buttons follow a step as it is moved. Returns nothing when no dialog is open.
std::optional<pane::Layer<Id>> Editor::dialog_layer() const {
    if (!dialog) return std::nullopt;
    const std::string name = draft ? draft->name : std::string();
    pane::Layer<Id> layer;
    layer.width = 360;
    layer.dialog = true;
    auto with_name = [&](const char* key) { return strings::format(key, {{"name", name}}); };
    switch (dialog->kind) {
        case Dialog::Kind::DeleteAsk: {
            layer.title = with_name("macro_delete_ask");
            std::optional<std::uint8_t> slot;
            if (draft && draft->id) {
                const auto row = std::find_if(bar.begin(), bar.end(), [&](const auto& r) { return r.macro_id == *draft->id; });
                if (row != bar.end()) slot = row->slot;
            }
            layer.parts.push_back(note(slot ? strings::format("macro_delete_body", {{"name", name}, {"place", place_text(*slot)}})
                                            : with_name("macro_delete_body_plain")));
            layer.parts.push_back(button("macro_delete", K::Confirm));
            layer.parts.push_back(button("cancel", K::Cancel));
            break;
        }
        case Dialog::Kind::LeaveAsk:
            layer.title = with_name("macro_leave_ask");
            layer.parts.push_back(note(strings::text("macro_leave_body")));
            layer.parts.push_back(button("macro_save", K::Confirm, true));
            layer.parts.push_back(button("macro_leave", K::Other));
            layer.parts.push_back(button("macro_keep_editing", K::Cancel));
            break;
        case Dialog::Kind::StepMenu: {
            const std::size_t s = dialog->step;
            // Stays 0 when the rule is not there; the label is then empty and the move down button
            // disabled.
            std::size_t count = 0;
            std::string label;
            if (draft && dialog->rule < draft->rules.size()) {
                const auto& steps = draft->rules[dialog->rule].steps;
                count = steps.size();
                if (s < count) label = step_label(steps[s].action);
            }
            layer.title = strings::format("macro_step", {{"n", std::to_string(s + 1)}, {"action", label}});
            layer.parts.push_back(button("controls_change", K::Change, true));
            layer.parts.push_back(button("macro_move_up", K::MoveUp, false, s == 0));
            // With three steps, index 2 gives 3 < 3, which is false, so the last step cannot go
            // down.
            layer.parts.push_back(button("macro_move_down", K::MoveDown, false, !(s + 1 < count)));
            layer.parts.push_back(button("macro_remove_step", K::Remove));
            layer.parts.push_back(button("controls_done", K::Done));
            break;
        }
        case Dialog::Kind::KeepFirst: {
            std::size_t count = 0;
            if (draft && dialog->rule < draft->rules.size()) count = draft->rules[dialog->rule].steps.size();
            layer.title = strings::text("macro_keep_first_ask");
            layer.parts.push_back(note(strings::format("macro_keep_first_body", {{"count", std::to_string(count)}})));
            layer.parts.push_back(button("macro_keep_first", K::Confirm));
            layer.parts.push_back(button("cancel", K::Cancel));
            break;
        }
        case Dialog::Kind::NoRoom:
            layer.title = strings::text("macro_no_room");
            // The owner choice decides which limit the text names, just as open_new() uses it to
            // decide whom a new macro belongs to.
            layer.parts.push_back(note(owner ? strings::format("macro_no_room_character", {{"count", std::to_string(kCharacterMacroLimit)}})
                                             : strings::format("macro_no_room_account", {{"count", std::to_string(kAccountMacroLimit)}})));
            layer.parts.push_back(button("controls_done", K::Done, true));
            break;
        case Dialog::Kind::Gone:
            layer.title = with_name("macro_gone");
            layer.parts.push_back(note(strings::text("macro_gone_body")));
            layer.parts.push_back(button("macro_save_new", K::Confirm));
            layer.parts.push_back(button("macro_let_go", K::Other));
            break;
        case Dialog::Kind::Conflict:
            layer.title = with_name("macro_conflict");
            layer.parts.push_back(note(strings::text("macro_conflict_body")));
            layer.parts.push_back(button("macro_keep_this", K::Confirm));
            layer.parts.push_back(button("macro_keep_other", K::Other));
            break;
    }
    return layer;
}

// Applies the answer to a macro write. An answer without a reason is a success; each reason either
// refuses the draft with a text, opens a dialog, or marks the draft as Kept.
void Editor::reply(const qm_proto::settings::Operation& operation, const qm_proto::settings::Reply& answer) {
    if (!std::holds_alternative<qm_proto::settings::Operation::WriteMacro>(operation.value)) return;
    // An answer that comes after the card was closed, or once the draft is no longer Saving, is
    // dropped.
    if (!draft || draft->state != DraftState::Saving) return;
    if (!answer.reason) {
        // The first save of a new macro gives it its id here; until then it cannot be put on the
        // bar.
        if (answer.id) draft->id = *answer.id;
        if (answer.current) draft->version = version_of(answer.current->version);
        draft->state = DraftState::Saved;
        draft->status = Status{strings::format("macro_saved", {{"name", draft->name}}), false, false, pane::Tone::Good};
        // The new baseline for refresh_state() and draft_unsaved(): from here on, leaving the card
        // does not ask.
        saved = SavedCopy{draft->name, draft->icon, draft->rules};
        dialog.reset();
        pane.focus[1].reset();
        pane.scroll[0] = 0;
        if (leave_after_save) {
            leave_after_save = false;
            close_card();
        }
        return;
    }
    switch (*answer.reason) {
        case ReplyReason::kSize: refuse(strings::text("macro_refused_long")); break;
        case ReplyReason::kRate: refuse(strings::text("macro_refused_rate"), false, pane::Tone::Caution, false); break;
        case ReplyReason::kInvalid:
        case ReplyReason::kReserved: refuse(strings::text("macro_refused_game"), true); break;
        case ReplyReason::kConflict: {
            draft->state = DraftState::Changed;
            leave_after_save = false;
            std::optional<Macro> other;
            if (answer.current) {
                auto decoded = Macro::decode(answer.current->value);
                if (decoded) other = std::move(*decoded);
            }
            // Without a readable stored copy there is nothing to offer as the other version, so
            // the conflict is shown as an ordinary refusal with a retry.
            if (!other) {
                refuse(strings::text("macro_refused_game"), true);
                break;
            }
            // `other` is set only from answer.current, so answer.current is present on this line.
            dialog = Dialog{Dialog::Kind::Conflict, 0, 0, std::move(other), version_of(answer.current->version)};
            pane.focus[1] = Id::of(K::Confirm);
            break;
        }
        case ReplyReason::kLimit:
            // Used for its return to the card only. The empty status is removed again because the
            // dialog does the explaining, and the dialog is set afterwards since refuse() closes
            // any that is open.
            refuse({});
            draft->status.reset();
            dialog = Dialog{Dialog::Kind::NoRoom, 0, 0, std::nullopt, 0};
            pane.focus[1] = Id::of(K::Done);
            break;
        case ReplyReason::kMissing:
            draft->state = DraftState::Changed;
            leave_after_save = false;
            dialog = Dialog{Dialog::Kind::Gone, 0, 0, std::nullopt, 0};
            pane.focus[1] = Id::of(K::Other);
            break;
        case ReplyReason::kUnavailable:
            // Kept is also the state open() gives to entries with a pending value. The draft
            // becomes the saved copy, so it counts as having no unsaved changes.
            draft->state = DraftState::Kept;
            draft->status = Status{strings::text("macro_device_line"), false, false, pane::Tone::Caution};
            saved = SavedCopy{draft->name, draft->icon, draft->rules};
            dialog.reset();
            pane.focus[1].reset();
            leave_after_save = false;
            pane.scroll[0] = 0;
            break;
    }
}

}  // namespace qm_client::macro_editor
