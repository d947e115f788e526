// Play actions and widget activation: the one place where a sheet's widgets
// turn into requests and state changes.
#include <algorithm>

#include "play/text.hpp"
#include "qm_client/play/play_ui.hpp"

namespace qm_client::play {
namespace {

// With this many characters in play_state, CreateCharacter returns before it looks at the name.
constexpr std::size_t kMostCharacters = 10;

bool is_keyboard(Control c) { return qm_proto::settings::name(c).starts_with("keyboard_"); }

// Plain ranges keep this independent of the locale, and the bytes of a non-ASCII letter fail. An
// empty string passes, so a caller must check the length itself.
bool ascii_letters(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

}  // namespace

// Maps a numbered input action to typing, focus moves or activate. Every branch ends in
// build_sheet, because activate often changes only state and returns without a rebuild. The order
// matters: the text branches look at the delete dialog before the sheet under it, and an action
// that matches no branch still rebuilds.
void PlayUi::run_action(std::uint32_t id, const ControlEvent& event, std::uint32_t after) {
    if (id == 10 && event.text()) {
        if (delete_dialog) {
            for (char32_t c : text::code_points(*event.text())) type_delete_char(c);
        } else if (sheet.kind != Sheet::Kind::Items) {
            // Control characters are dropped here, before type_char sees them. The Items sheet has
            // no text field, so it takes no typed text at all.
            for (char32_t c : text::code_points(*event.text())) {
                if (!text::is_control(c)) type_char(c);
            }
            // Typing on the Characters sheet pulls the focus to the name field. With the on-screen
            // keyboard up the focus stays where it is, or it would jump off the keys.
            if (sheet.kind == Sheet::Kind::Characters && !market.editing() && !keyboard_shown) {
                if (const auto field = first_name_field(widgets)) focus = *field;
            }
        }
        build_sheet();
        return;
    }
    if (id == 11) {
        if (delete_dialog) {
            // The typed word can be changed only in stage 1; in the other stages an erase leaves
            // it as it is.
            if (delete_dialog->stage == 1 && !delete_dialog->typed.empty()) text::pop_character(delete_dialog->typed);
        } else if (sheet.kind != Sheet::Kind::Items && (market.editing() || !world_hud.chat.open)) {
            text::pop_character(sheet.kind == Sheet::Kind::Chat ? text_entry : name);
            wake_chat();
        }
        build_sheet();
        return;
    }
    if (id == 51) {
        if (!herbs.empty()) push_request({wire::action::Harvest{herbs.front()}}, after);
        build_sheet();
        return;
    }
    if (sheet.kind == Sheet::Kind::Characters && (id == 86 || id == 87)) {
        // Going through activate keeps its gates in force: with the delete dialog open, the look
        // does not change.
        activate(SheetAction::of(id == 86 ? Act::LookPrevious : Act::LookNext), after);
        build_sheet();
        return;
    }
    const bool focus_action = id == 1 || id == 2 || id == 5 || id == 6 || id == 7 || id == 8;
    if (focus_action && focus < widgets.size()) {
        const Link link = id == 1 ? kNext : id == 2 ? kPrevious : id == 5 ? kUp : id == 6 ? kDown : id == 7 ? kLeft : kRight;
        // Each widget holds the indices of its neighbours, so a move is one lookup. The hover is
        // dropped so that it does not compete with the new focus.
        focus = widgets[focus].links[link];
        hover.reset();
        // Leaving a field that is typed in place commits its text. If the move lands on another
        // EditField, that one is activated at once, so typing carries on from field to field. The
        // focus is checked against the widgets again after the commit.
        if (market.typing_in_place) {
            commit_market_typing();
            if (focus < widgets.size()) {
                const SheetAction& next = widgets[focus].action;
                if (next.kind == Act::Market && next.control.kind == market::Kind::EditField) activate(next, after);
            }
        }
        build_sheet();
        return;
    }
    if ((id == 3 || id == 9) && focus < widgets.size()) {
        // This is a copy because the calls below can rebuild widgets while the action is still
        // being read.
        const SheetAction focused = widgets[focus].action;
        const bool keyboard = is_keyboard(event.control);
        // During in-place typing a confirm only commits the text; the focused widget is not
        // activated as well.
        if (market.typing_in_place) {
            commit_market_typing();
            text_pad_open = false;
        } else if (focused.kind == Act::NameField) {
            // The same confirm means two things here: from a keyboard it submits the name, from
            // other controls it toggles the on-screen keyboard.
            activate(SheetAction::of(keyboard ? Act::CreateCharacter : Act::NameField), after);
        } else if (focused.kind == Act::ChatTitle) {
            if (keyboard && !market.editing()) {
                submit_chat(after);
            } else {
                // A keyboard confirm gets here only during a market entry, where ChatSend accepts
                // the entry instead of sending a chat line.
                activate(SheetAction::of(keyboard ? Act::ChatSend : Act::ChatTitle), after);
            }
        } else if (focused.kind == Act::DeleteField && keyboard) {
            // A keyboard confirm in the delete field never sends the deletion; that takes a
            // separate ConfirmDelete.
            focus_delete_choice();
        } else {
            activate(focused, after);
        }
        build_sheet();
        return;
    }
    if (id == 4) activate(SheetAction::of(Act::Dismiss), after);
    build_sheet();
}

// Carries out one widget action behind two gates. An open delete dialog handles the action itself
// and lets only the on-screen keys of stage 1 through to the switch below. After that, text typed
// in place in the market is committed or dropped before the action runs. Callers rebuild the sheet
// afterwards, as many cases only set state.
void PlayUi::activate(const SheetAction& a, std::uint32_t after) {
    if (delete_dialog) {
        DeleteDialog& d = *delete_dialog;
        // Shared by the first confirmation and by TryAgain. The press number goes both into the
        // dialog and into delete_presses, and the old error is cleared before stage 2 begins. The
        // focus is set after build_sheet so that it refers to the new widgets.
        const auto send_deletion = [&] {
            push_request({wire::action::Delete{d.character}}, after);
            delete_presses.push_back(press_counter);
            play_state.error = 0;
            keyboard_shown = false;
            text_pad_open = false;
            d.stage = 2;
            d.press = press_counter;
            d.sent_at = now();
            d.body_scroll = 0;
            build_sheet();
            focus = 0;
        };
        // Stage 0 can only be closed, 1 takes the typed word, 2 ignores all input once the request
        // is sent, 3 can only be closed, and any other value offers a retry or a close.
        switch (d.stage) {
            case 0:
                if (a.kind == Act::Dismiss || a.kind == Act::Back) delete_dialog.reset();
                return;
            case 1:
                switch (a.kind) {
                    case Act::KeyboardDone:
                        keyboard_shown = false;
                        focus_delete_choice();
                        return;
                    case Act::Dismiss:
                        // Dismiss takes away one layer at a time: first the on-screen keyboard or
                        // text pad, and only the next one ends the dialog.
                        if (keyboard_shown || text_pad_open) {
                            keyboard_shown = false;
                            text_pad_open = false;
                            build_and_focus(SheetAction::of(Act::DeleteField));
                        } else {
                            end_delete();
                        }
                        return;
                    case Act::CancelDelete:
                    case Act::DeletedOk: end_delete(); return;
                    case Act::DeleteField:
                        keyboard_shown = !keyboard_shown;
                        build_sheet();
                        // The keys are searched for after the rebuild because only then does
                        // widgets match keyboard_shown. If there is no Key widget, the focus stays
                        // as it is.
                        for (std::size_t i = 0; i < widgets.size(); ++i) {
                            if (widgets[i].action.kind == Act::Key) {
                                focus = i;
                                break;
                            }
                        }
                        return;
                    case Act::ConfirmDelete:
                        // Until reads_delete accepts the typed text, confirming does nothing and
                        // the dialog stays in stage 1.
                        if (reads_delete(d.typed)) send_deletion();
                        return;
                    case Act::Key:
                    case Act::KeyboardCase:
                    case Act::KeyboardSpace:
                    case Act::KeyboardErase: break;
                    default: return;
                }
                break;
            case 2: return;
            case 3:
                if (a.kind == Act::Dismiss || a.kind == Act::CancelDelete || a.kind == Act::DeletedOk) end_delete();
                return;
            default:
                if (a.kind == Act::TryAgain) {
                    send_deletion();
                } else if (a.kind == Act::Dismiss || a.kind == Act::CancelDelete || a.kind == Act::DeletedOk) {
                    end_delete();
                }
                return;
        }
    }

    if (market.typing_in_place) {
        // Dismiss drops the typed text without a commit and returns here, so the same press does
        // not also close the sheet.
        if (a.kind == Act::Dismiss) {
            market.edited_field = market::kNoField;
            market.typing_in_place = false;
            text_entry.clear();
            text_pad_open = false;
            build_sheet();
            return;
        }
        // Choosing the field already being edited keeps its text open. With field 2 in edit,
        // choosing field 3 or any other widget commits field 2 first.
        const bool same_field = a.kind == Act::Market && a.control.kind == market::Kind::EditField &&
                                a.control.a == market.edited_field;
        if (!same_field) commit_market_typing();
    }

    deleted_line.reset();
    text_pad_open = false;
    // t is null when nothing is held. Cases that still need the item after a request or after
    // letting go take a copy first, since t must not be read by then.
    const wire::Item* t = held();
    const auto focus_slot_of = [&](const wire::Item& item) {
        build_and_focus(SheetAction::slot_at(static_cast<std::uint16_t>(item.place.container),
                                             static_cast<std::uint16_t>(item.place.slot)));
    };
    // item_prompt belongs to the held item and is cleared with it: 0 is no prompt, 1 split, 2
    // destroy and 3 trade.
    const auto let_go = [&] {
        held_item.reset();
        item_prompt = 0;
    };
    const bool on_items = sheet.kind == Sheet::Kind::Items;

    switch (a.kind) {
        case Act::Pane:
            bank_pane = a.a == 1;
            if (!on_items) focus = 0;
            return;
        case Act::Market: market::handle_event(*this, a.control); return;
        case Act::Request: {
            // Taking a flight closes the sheet; other requests leave it open.
            const bool flight = std::holds_alternative<wire::action::TakeFlight>(a.request.action.value);
            push_request(a.request.action, after);
            if (flight) sheet_open = false;
            if (!on_items) focus = 0;
            return;
        }
        case Act::Slot: {
            // In the Sell view a slot only picks the item to list and moves the focus to ListItem.
            // An empty slot changes nothing, and the use and drop rules below do not apply.
            if (on_items && market.view == market::View::Sell) {
                if (const wire::Item* item = item_at(a.container, a.slot)) {
                    held_item = item->id;
                    item_prompt = 0;
                    build_and_focus(SheetAction::market(market::Control::of(market::Kind::ListItem)));
                }
                return;
            }
            // Slots work in two presses. The first picks up the item; the second uses it if it
            // lands on the same slot, or drops it on the other slot chosen.
            if (t != nullptr) {
                const wire::Item copy = *t;
                if (copy.place.container == a.container && copy.place.slot == a.slot) {
                    use_item(copy, after);
                } else {
                    drop_item(copy, a.container, a.slot, after);
                }
                return;
            }
            const wire::Item* there = item_at(a.container, a.slot);
            held_item = there ? std::optional<std::int64_t>(there->id) : std::nullopt;
            item_prompt = 0;
            return;
        }
        case Act::UseHeld:
            if (t != nullptr) {
                const wire::Item copy = *t;
                use_item(copy, after);
                focus_slot_of(copy);
            }
            return;
        case Act::SplitStart:
            if (t != nullptr && t->quantity >= 2) {
                item_prompt = 1;
                // Half is rounded down, so a stack of 5 starts at 2. The check for at least 2
                // above keeps this from being 0.
                split_count = static_cast<std::uint64_t>(t->quantity / 2);
                build_and_focus(SheetAction::of(Act::SplitConfirm));
            }
            return;
        case Act::SplitFewer:
        case Act::SplitMore:
            if (t != nullptr && item_prompt == 1 && t->quantity >= 2) {
                // At least one item has to stay behind: a stack of 5 allows 1 to 4.
                const std::uint64_t most = static_cast<std::uint64_t>(t->quantity - 1);
                // The count is unsigned, so 0 is held at 0 instead of wrapping round to a huge
                // number; the clamp then raises it to 1.
                const std::uint64_t moved = a.kind == Act::SplitFewer ? (split_count == 0 ? 0 : split_count - 1) : split_count + 1;
                split_count = std::clamp<std::uint64_t>(moved, 1, most);
            }
            return;
        case Act::SplitConfirm:
            if (t != nullptr && item_prompt == 1) {
                const wire::Item copy = *t;
                // Containers 7 to 12 are treated as the bank, and free_slot is asked with that
                // flag so that the new stack is placed on the matching side.
                const bool bank = copy.place.container >= 7 && copy.place.container <= 12;
                if (const auto to = free_slot(bank)) {
                    push_request({wire::action::Split{copy.id, copy.version, static_cast<std::int64_t>(split_count), *to}}, after);
                } else {
                    // With no free slot nothing is sent and only the error is set. The item is let
                    // go in both cases.
                    play_state.error = 61033;
                }
                let_go();
                focus_slot_of(copy);
            }
            return;
        case Act::DestroyStart:
            if (t != nullptr) {
                item_prompt = 2;
                // The focus starts on PutBack, so pressing confirm twice in a row backs out
                // instead of destroying the item.
                build_and_focus(SheetAction::of(Act::PutBack));
            }
            return;
        case Act::DestroyConfirm:
            // The confirmation counts only while the destroy prompt is up, so a leftover action
            // after the prompt has changed sends nothing.
            if (t != nullptr && item_prompt == 2) {
                const wire::Item copy = *t;
                push_request({wire::action::Destroy{copy.id, copy.version}}, after);
                let_go();
                focus_slot_of(copy);
            }
            return;
        case Act::TradeStart:
            if (t != nullptr) {
                item_prompt = 3;
                push_request({wire::action::Inventory{}}, after);
                build_and_focus(SheetAction::of(Act::PutBack));
            }
            return;
        case Act::TradeWith:
            if (t != nullptr) {
                const wire::Item copy = *t;
                push_request({wire::action::OfferTrade{a.id, {copy.id}}}, after);
                let_go();
                focus_slot_of(copy);
            }
            return;
        case Act::PutBack: {
            // The copy has to be made before let_go, because the focus returns to the slot the
            // item came from.
            const std::optional<wire::Item> copy = t ? std::optional<wire::Item>(*t) : std::nullopt;
            let_go();
            if (copy) focus_slot_of(*copy);
            return;
        }
        case Act::NameField:
        case Act::ChatTitle:
            keyboard_shown = !keyboard_shown;
            build_sheet();
            for (std::size_t i = 0; i < widgets.size(); ++i) {
                if (widgets[i].action.kind == Act::Key) {
                    focus = i;
                    break;
                }
            }
            return;
        case Act::People:
            people = a.a;
            people_chosen = true;
            return;
        case Act::Form:
            // Values other than 1 and 2 are ignored, and the earlier form stays.
            if (a.a == 1 || a.a == 2) form = a.a;
            return;
        case Act::LookPrevious:
        case Act::LookNext:
            if (people_chosen) {
                const std::size_t f = form >= 2 ? 1 : 0;
                const std::size_t p = std::clamp<std::size_t>(people, 1, 6) - 1;
                looks[f][p] = 1;
            }
            return;
        case Act::Look: {
            const bool forward = a.a != 0;
            // Both choices wrap round: class runs from 1 to 6 and faith from 1 to 3. Forward from
            // class 6 gives 1, and back from 1 gives 6. a.b selects which of the two changes.
            if (a.b == 0) {
                class_ = forward ? (class_ >= 6 ? 1 : class_ + 1) : (class_ <= 1 ? 6 : class_ - 1);
            } else {
                faith = forward ? (faith >= 3 ? 1 : faith + 1) : (faith <= 1 ? 3 : faith - 1);
            }
            return;
        }
        case Act::ClearName:
            name.clear();
            name_invalid = false;
            return;
        case Act::Key: type_char(static_cast<char32_t>(a.character)); return;
        case Act::KeyboardCase: keyboard_upper = !keyboard_upper; return;
        case Act::KeyboardSpace: {
            const bool chat_sheet = sheet.kind == Sheet::Kind::Chat;
            const std::string& field = chat_sheet ? text_entry : name;
            // A leading space is passed on only for the name on the Characters sheet; elsewhere a
            // space needs text before it.
            if (!field.empty() || (sheet.kind == Sheet::Kind::Characters && !market.editing())) type_char(U' ');
            return;
        }
        case Act::KeyboardErase:
            // The on-screen Delete takes from the chat line while the HUD's
            // chat shows it too: it is a controller player's only erase there.
            if (delete_dialog && delete_dialog->stage == 1) {
                text::pop_character(delete_dialog->typed);
            } else if (market.editing() || !world_hud.chat.open || sheet.kind == Sheet::Kind::Chat) {
                text::pop_character(sheet.kind == Sheet::Kind::Chat ? text_entry : name);
                wake_chat();
            }
            return;
        case Act::KeyboardDone:
            keyboard_shown = false;
            // Closing the keyboard puts the focus on the step that follows typing, so the next
            // confirm sends or creates.
            build_and_focus(SheetAction::of(sheet.kind == Sheet::Kind::Chat ? Act::ChatSend : Act::CreateCharacter));
            return;
        case Act::CreateCharacter: {
            if (play_state.characters.size() >= kMostCharacters) return;
            // The test runs on the untrimmed text, so "Ana " is refused for its space. An empty
            // name is not marked invalid here.
            if (!name.empty() && !(name.size() >= 2 && name.size() <= 16 && ascii_letters(name))) {
                name_invalid = true;
                focus = 0;
                return;
            }
            if (!people_chosen || !name_long_enough(name)) {
                focus = 0;
                return;
            }
            name_invalid = false;
            // form and people count from 1 while looks counts from 0: form 2 with people 3 reads
            // looks[1][2]. The clamp keeps the index inside the row when people is out of range.
            const std::size_t f = form >= 2 ? 1 : 0;
            const std::uint8_t look = looks[f][std::clamp<std::size_t>(people, 1, 6) - 1];
            push_request({wire::action::Create{std::string(text::trim(name)), people, static_cast<std::uint8_t>(f + 1), look,
                                               class_, faith}},
                         after);
            // The choices go back to their defaults as soon as the request is pushed, without
            // waiting for an answer.
            name.clear();
            people_chosen = false;
            form = 1;
            class_ = 1;
            faith = 1;
            for (auto& row : looks) row.fill(1);
            keyboard_shown = false;
            focus = 0;
            sheet_scroll = 0;
            focus_seen.reset();
            return;
        }
        case Act::ChatSend:
            // The same button serves chat and market entries. During a market entry it finishes
            // with true, where Close and Dismiss finish with false.
            if (!market.editing()) {
                send_chat(after);
            } else {
                finish_market_entry(true);
            }
            return;
        case Act::Close:
            if (market.editing()) {
                finish_market_entry(false);
            } else if (play_state.character) {
                if (market.view == market::View::Sell) market.view = market::View::Browse;
                sheet_open = false;
                text_pad_open = false;
                sync_chat_draft();
            }
            if (!on_items) focus = 0;
            return;
        case Act::Dismiss:
            // One press undoes one step. On Items that is the prompt, then the held item, then the
            // sheet; on Chat and Characters the keyboard goes first.
            switch (sheet.kind) {
                case Sheet::Kind::Items:
                    if (item_prompt != 0) {
                        item_prompt = 0;
                    } else if (t != nullptr) {
                        const wire::Item copy = *t;
                        let_go();
                        focus_slot_of(copy);
                    } else {
                        if (market.view == market::View::Sell) market.view = market::View::Browse;
                        sheet_open = false;
                    }
                    break;
                case Sheet::Kind::Chat:
                    if (!market.editing()) {
                        if (keyboard_shown) {
                            keyboard_shown = false;
                        } else {
                            sheet_open = false;
                            text_pad_open = false;
                        }
                    } else if (keyboard_shown) {
                        keyboard_shown = false;
                    } else {
                        finish_market_entry(false);
                    }
                    sync_chat_draft();
                    break;
                case Sheet::Kind::Characters:
                    if (keyboard_shown) {
                        keyboard_shown = false;
                    } else {
                        // The Characters sheet is not closed here; the flag asks for the leave.
                        characters_leave = true;
                    }
                    focus = 0;
                    break;
                default:
                    sheet_open = false;
                    focus = 0;
                    break;
            }
            return;
        case Act::Back:
            characters_leave = true;
            focus = 0;
            return;
        case Act::EnterWorld: {
            // In the last minute before a stop the request is not sent, and the focus stays where
            // it is.
            if (imminent_stop()) return;
            if (const auto character = selected_character()) push_request({wire::action::Select{*character}}, after);
            focus = 0;
            return;
        }
        case Act::DeleteCharacter: begin_delete(after); return;
        default: return;
    }
}

}  // namespace qm_client::play
