// The world's play answers, chat lines and flight point offers, applied in
// arrival order, and the reset when the world session is joined again.
#include <algorithm>

#include "play/text.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::play {
namespace {

// Fills "{name}" and "{text}" in one pass over the stored text, so that
// braces inside the inserted words stay as the speaker wrote them.
std::string fill_once(std::string_view stored, std::string_view name, std::string_view words) {
    std::string out;
    for (std::size_t at = 0; at < stored.size();) {
        // Near the end compare sees fewer than six characters and simply finds no match, so a
        // cut-off "{nam" is copied as plain text.
        if (stored.compare(at, 6, "{name}") == 0) {
            out += name;
            at += 6;
        } else if (stored.compare(at, 6, "{text}") == 0) {
            out += words;
            at += 6;
        } else {
            out += stored[at++];
        }
    }
    return out;
}

}  // namespace

// Drops the oldest line before adding, so the list does not grow past kChatHistory here.
void PlayUi::push_recent_line(std::string_view line) {
    if (recent_lines.size() >= world_hud::kChatHistory) recent_lines.pop_front();
    recent_lines.push_back({std::string(line), now()});
}

// Puts the line in both the chat and the recent lines, so a caller must not push it to the recent
// lines again.
void PlayUi::push_system_line(std::string_view line) {
    world_hud::ChatLine entry;
    entry.text = std::string(line);
    entry.channel = 2;
    push_chat_line(std::move(entry));
    push_recent_line(line);
}

// Announces abilities whose shrine flag has just been set. It compares against world_hud.combat,
// so it must run before that copy is replaced. A slot whose key changed is passed over, since its
// flag then belongs to another ability.
void PlayUi::report_shrine_skills(const std::optional<wire::Combat>& combat) {
    if (!combat || !world_hud.combat) return;
    const auto& before = world_hud.combat->combat.abilities;
    const auto& after = combat->abilities;
    std::vector<std::string> names;
    const std::size_t n = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (after[i].shrine && !before[i].shrine && after[i].key == before[i].key) names.push_back(after[i].name);
    }
    for (const auto& skill : names) push_system_line(strings::format("shrine_waiting", {{"name", skill}}));
}

// A combat_only event updates the running state in place and returns early. Any other event
// replaces play_state as a whole, so comparisons with the old state and the carrying over of old
// lists happen before the move, and changes to the sheet and the deletion dialog after it.
void PlayUi::apply(wire::PlayEvent event) {
    const Instant at = now();
    if (event.combat_only) {
        // Combat without a character has nothing to apply to, so the event is dropped, its error
        // included.
        if (!play_state.character) return;
        report_shrine_skills(event.combat);
        if (event.combat) {
            world_hud.combat = world_hud::CombatCopy{*event.combat, at};
        } else {
            world_hud.combat.reset();
        }
        play_state.combat = event.combat;
        // Health is changed only when the event carries it; the rest of the character stays as it
        // was.
        if (event.hp) play_state.character->hp = *event.hp;
        if (event.error != 0) {
            world_hud.set_notice(strings::game(event.error), at);
            last_error = {event.press, event.error};
        }
        return;
    }

    if (event.error != 0) last_error = {event.press, event.error};

    // The harvest prompt's answer.
    if (world_hud.pending_harvest && *world_hud.pending_harvest == event.press) {
        world_hud.pending_harvest.reset();
        if (event.error != 0) {
            world_hud.harvest_message = world_hud::Notice{strings::game(event.error), at};
            world_hud.harvest_state = 2;
            world_hud.set_notice(strings::game(event.error), at);
        } else {
            world_hud.harvest_message.reset();
            world_hud.harvest_state = 0;
        }
    }

    // Tree work and the wood-cutting answer.
    if (event.work) {
        world_hud.work = world_hud::WorkReadout{*event.work, at};
        world_hud.wood_sent.reset();
    }
    if (world_hud.work) {
        const auto shown = at - world_hud.work->start;
        // The readout outlives its remaining time by five seconds: with left_ms at 3000 it goes
        // once more than 8000 ms have passed since its start. The check runs on arriving events,
        // not on a timer.
        if (shown > std::chrono::milliseconds(std::uint64_t{world_hud.work->work.left_ms} + 5'000)) {
            world_hud.work.reset();
            world_hud.pending_wood.reset();
        }
    }
    // An answer without work ends the wait. Its error, if there is one, becomes the wood message.
    if (world_hud.pending_wood && !event.work && *world_hud.pending_wood == event.press) {
        world_hud.pending_wood.reset();
        world_hud.work.reset();
        if (event.error != 0) world_hud.wood_message = world_hud::Notice{strings::game(event.error), at};
    }

    // The answer to a character-list request.
    const bool pending_list = std::find(pending_lists.begin(), pending_lists.end(), event.press) != pending_lists.end();
    // Tells a list that is truly empty from an event that merely brings no list. Without it,
    // deleting the last character could never empty the sheet, because the old list would be
    // copied back.
    const bool answers_list = pending_list && event.error == 0;
    std::erase(pending_lists, event.press);
    if (!play_state.character && !event.character && event.characters.empty() && !answers_list) {
        event.characters = play_state.characters;
    }

    // Both are worked out while play_state still holds the old character.
    const bool entered = !play_state.character && event.character;
    const bool left = play_state.character && !event.character;
    if (left) {
        controller_notice.shown = false;
        controller_notice.in_world = false;
        controller_notice.scroll = 0;
        controller_notice.dismissed = at - std::chrono::seconds(1);
    }

    bool bank_opened = false;
    // bank_pane is set only when the bank changes from closed to open, so later events do not undo
    // a switch of pane made while it stays open.
    if (!play_state.bank_open && event.bank_open) {
        bank_pane = true;
        bank_opened = true;
    } else if (!event.bank_open) {
        bank_pane = false;
    }

    if (!left) {
        // Called before the assignment below, which would overwrite the abilities it compares
        // with.
        report_shrine_skills(event.combat);
        if (event.combat) {
            world_hud.combat = world_hud::CombatCopy{*event.combat, at};
        } else {
            world_hud.combat.reset();
        }
        if (event.character) world_hud.track_change(*event.character, at);
    }
    if (event.error != 0) world_hud.set_notice(strings::game(event.error), at);
    if (event.breath) breath_at = at;
    if (!event.skills.empty()) {
        ++skill_changes;
    } else {
        // An empty list means no change here: the old skills are kept and skill_changes does not
        // move.
        event.skills = play_state.skills;
    }

    // Copied out because event is moved from on the way into play_state.
    const std::uint32_t press_number = event.press;
    const std::uint32_t error = event.error;
    play_state = std::move(event);

    if (entered) {
        sheet_open = false;
        sheet = Sheet{Sheet::Kind::Items, {}};
        text_pad_open = false;
    }
    // Without a character the characters sheet is forced open again by each full event.
    if (!play_state.character) {
        sheet_open = true;
        sheet = Sheet{Sheet::Kind::Characters, {}};
    }

    // Looked up in the new state: an item that is gone can no longer be held, and its prompt goes
    // with it.
    if (held_item && item_by_id(*held_item) == nullptr) {
        held_item.reset();
        item_prompt = 0;
    }

    if (play_state.character) {
        delete_dialog.reset();
        // The deletion dialog exists only outside the world. An answer with another press, or one
        // that arrives at a stage that is not waiting, leaves it as it is.
        deleted_line.reset();
    } else if (delete_dialog && delete_dialog->press == press_number) {
        const auto refused_bid = [&] {
            delete_dialog->stage = 3;
            delete_dialog->body_scroll = 0;
            // Cleared because the dialog explains the refusal itself, and the sheet would
            // otherwise show the error as well.
            play_state.error = 0;
            keyboard_shown = false;
            build_and_focus(SheetAction::of(Act::DeletedOk));
        };
        switch (delete_dialog->stage) {
            case 0:
                if (error == 0) {
                    delete_dialog->stage = 1;
                    keyboard_shown = false;
                    text_pad_open = false;
                    build_and_focus(SheetAction::of(Act::DeleteField));
                } else if (error == 61055) {
                    refused_bid();
                } else {
                    // Any other refusal of the check closes the dialog and leaves play_state.error
                    // set for the sheet.
                    end_delete();
                }
                break;
            case 2:
                if (error == 0) {
                    // Built before the reset, since the name is stored in the dialog.
                    deleted_line = strings::format("deleted", {{"name", delete_dialog->name}});
                    delete_dialog.reset();
                    selected.reset();
                    build_sheet();
                    focus = 0;
                } else if (error == 61051) {
                    // This error leads back to the list, not to the retry at stage 4.
                    end_delete();
                } else if (error == 61055) {
                    refused_bid();
                } else {
                    delete_dialog->stage = 4;
                    play_state.error = 0;
                    build_and_focus(SheetAction::of(Act::TryAgain));
                }
                break;
            default:
                break;
        }
    }

    // Opening the bank brings up the items sheet only when no sheet is open and the character was
    // already in the world; entering with an open bank just sets bank_pane.
    if (bank_opened && play_state.character && !entered && !sheet_open) {
        sheet_open = true;
        text_pad_open = false;
        play_state.error = 0;
        sheet = Sheet{Sheet::Kind::Items, {}};
        held_item.reset();
        item_prompt = 0;
        focus = 0;
    }
    build_sheet();
}

// Handles both an answer to the player's own line and a line from someone else. A matching press
// settles the pending line first; after that an event without error is added to the chat, and one
// with an error to the recent lines.
void PlayUi::chat(const wire::ChatEvent& event) {
    auto& c = world_hud.chat;
    bool system_line_pushed = false;
    bool line = event.error == 0;
    if (c.pending_line && c.pending_line->first == event.press) {
        if (event.error != 0) {
            std::string taken = std::move(c.pending_line->second);
            c.pending_line.reset();
            // The refused line goes back into the entry only when that is empty, so newer typing
            // is not overwritten.
            if (text_entry.empty()) text_entry = std::move(taken);
            c.line_state = 2;
            c.notice_line = strings::game(event.error);
            if (sheet_open && sheet.kind == Sheet::Kind::Chat && !townsfolk_open && !market.editing()) {
                wake_chat();
                build_and_focus(SheetAction::of(Act::ChatTitle));
            } else {
                push_system_line(strings::game(event.error));
                // push_system_line has already added the recent line, so this keeps the end of the
                // method from adding it twice.
                system_line_pushed = true;
            }
        } else {
            if (event.channel == wire::ChatChannel::kWhisperSent) c.whisper_target = event.name;
            // Cleared only while it still equals the sent line; text changed since then is kept.
            if (text_entry == c.pending_line->second) text_entry.clear();
            c.pending_line.reset();
            c.line_state = 0;
            c.notice_line.clear();
        }
    }
    if (line) {
        if (event.channel == wire::ChatChannel::kWhisper) c.last_partner = event.name;
        world_hud::ChatLine entry;
        entry.sender = event.name;
        entry.text = event.text;
        entry.channel = event.channel == wire::ChatChannel::kSay ? 0 : 1;
        push_chat_line(std::move(entry));
        // text_entry also serves the market's editing, and its contents must not end up as the
        // chat draft meanwhile.
        if (!market.editing()) {
            c.open = sheet_open && sheet.kind == Sheet::Kind::Chat;
            c.draft = text_entry;
        }
        const char* key = event.channel == wire::ChatChannel::kSay       ? "chat_say"
                          : event.channel == wire::ChatChannel::kWhisper ? "chat_whisper_from"
                                                                          : "chat_whisper_to";
        push_recent_line(fill_once(strings::text(key), event.name, event.text));
        return;
    }
    if (!market.editing()) {
        c.open = sheet_open && sheet.kind == Sheet::Kind::Chat;
        c.draft = text_entry;
    }
    if (!system_line_pushed) push_recent_line(strings::game(event.error));
}

// Shows the offered points in place of whatever sheet was open, and clears an old error and the
// deletion message so that neither appears beside them.
void PlayUi::flight_points(std::vector<std::uint16_t> points, std::map<std::uint16_t, std::string> names) {
    sheet_open = true;
    play_state.error = 0;
    deleted_line.reset();
    flight_names = std::move(names);
    sheet = Sheet{Sheet::Kind::FlightPoints, std::move(points)};
    focus = 0;
    keyboard_shown = false;
    build_sheet();
}

// Starts afresh for a new world session. The character and the queued requests are dropped, the
// walk bindings and layout input survive, and the characters sheet opens while a new list is asked
// for.
void PlayUi::rejoin() {
    reset_townsfolk();
    play_state = wire::PlayEvent{};
    name_invalid = false;

    // Taken out first, because assigning a new WorldHud discards the old one with everything in
    // it.
    auto bindings = std::move(world_hud.walk_bindings);
    const auto input = world_hud.layout_input;
    world_hud = world_hud::WorldHud();
    world_hud.walk_bindings = std::move(bindings);
    world_hud.layout_input = input;
    world_hud.start = now();

    // The old session's countdown belongs to it: a new session is a world
    // that came back from that stop, whose message may have been missed.
    stop.reset();
    stop_cancelled_at.reset();
    countdown_shown = false;

    text_pad_open = false;
    touch = TouchHold{};
    // Must come before the list request at the end, which would otherwise be thrown away with the
    // old ones.
    requests.clear();
    market = market::MarketState{};
    commands.clear();

    sheet_open = true;
    sheet = Sheet{Sheet::Kind::Characters, {}};
    held_item.reset();
    item_prompt = 0;
    focus = 0;
    pending_lists.clear();
    deleted_line.reset();
    // The old session will not answer a waiting deletion dialog, so the wait is ended here. This
    // follows the reset of play_state, which would wipe the error that settling a check leaves.
    settle_delete();
    push_request({wire::action::List{}}, 0);
    build_sheet();
}

}  // namespace qm_client::play
