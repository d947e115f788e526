// The sheets' widget lists, rebuilt whole after every change, their focus
// links, and the small entry points that open or fill a sheet.
#include <algorithm>

#include "play/text.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::play {
namespace {

// This limit hides only the appearance choices in the Characters sheet; the name field and the
// create button are pushed regardless.
constexpr std::size_t kMostCharacters = 10;
constexpr std::size_t kMaxNameBytes = 16;
// Chat is limited in UTF-8 bytes, not characters, so accented text reaches the limit sooner.
constexpr std::size_t kMaxChatBytes = 255;

// These two groups tell link_widgets which widgets sit around a key grid: the field being typed
// into and the button that finishes it.
bool is_text_field(Act kind) { return kind == Act::NameField || kind == Act::ChatTitle || kind == Act::DeleteField; }
bool is_submit(Act kind) { return kind == Act::CreateCharacter || kind == Act::ChatSend || kind == Act::ConfirmDelete; }

// A point without a known name is labelled by its number, so each listed point still gets a row.
std::string flight_label(const std::map<std::uint16_t, std::string>& names, std::uint16_t point) {
    const auto found = names.find(point);
    if (found != names.end()) return found->second;
    return strings::format("flight_point", {{"point", text::decimal(point)}});
}

}  // namespace

// ASCII case is ignored but nothing is trimmed: "DELETE" passes, while the same word with a
// trailing space has 7 bytes and fails.
bool reads_delete(std::string_view typed) { return typed.size() == 6 && text::lower_ascii(typed) == "delete"; }

// Only the action is filled in here. The press number is given later by push_request, not by the
// widget.
SheetAction SheetAction::play(wire::PlayAction action) {
    SheetAction out = SheetAction::of(Act::Request);
    out.request.action = std::move(action);
    return out;
}

SheetAction SheetAction::market(market::Control control) {
    SheetAction out = SheetAction::of(Act::Market);
    out.control = control;
    return out;
}

SheetAction SheetAction::slot_at(std::uint16_t container, std::uint16_t slot) {
    SheetAction out = SheetAction::of(Act::Slot);
    out.container = container;
    out.slot = slot;
    return out;
}

// Act::Look is the one kind whose comparison reads b; for Pane, People and Form only a tells two
// actions apart.
SheetAction SheetAction::byte(Act kind, std::uint8_t a, std::uint8_t b) {
    SheetAction out = SheetAction::of(kind);
    out.a = a;
    out.b = b;
    return out;
}

SheetAction SheetAction::key(char32_t character) {
    SheetAction out = SheetAction::of(Act::Key);
    out.character = static_cast<std::uint32_t>(character);
    return out;
}

SheetAction SheetAction::trade_with(std::int64_t character) {
    SheetAction out = SheetAction::of(Act::TradeWith);
    out.id = character;
    return out;
}

// Gives a character id only for a request that holds a Select action, which is how the Characters
// sheet recognises its rows.
std::optional<std::int64_t> SheetAction::selects() const {
    if (kind != Act::Request) return std::nullopt;
    if (const auto* s = std::get_if<wire::action::Select>(&request.action.value)) return s->character;
    return std::nullopt;
}

// Compares only the fields that belong to the kind. Finding a widget again after a rebuild depends
// on this.
bool operator==(const SheetAction& x, const SheetAction& y) {
    if (x.kind != y.kind) return false;
    switch (x.kind) {
        case Act::Request: return x.request == y.request;
        case Act::Market: return x.control == y.control;
        case Act::Slot: return x.container == y.container && x.slot == y.slot;
        case Act::Pane:
        case Act::People:
        case Act::Form: return x.a == y.a;
        case Act::Look: return x.a == y.a && x.b == y.b;
        case Act::Key: return x.character == y.character;
        case Act::TradeWith: return x.id == y.id;
        // Kinds without a case are equal whatever their fields hold, so a new kind that carries
        // data needs its own case above.
        default: return true;
    }
}

// Reads the keyboard text in order and keeps letters, digits, hyphen and apostrophe. Beyond ASCII,
// everything but white space and control characters passes.
std::vector<char32_t> keyboard_keys(bool upper) {
    std::vector<char32_t> out;
    for (char32_t c : text::code_points(strings::text(upper ? "keyboard_upper" : "keyboard_keys"))) {
        const bool letter_or_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                     (c > 0x7F && !text::is_white_space(c) && !text::is_control(c));
        if (letter_or_digit || c == '-' || c == '\'') out.push_back(c);
    }
    return out;
}

// White space at the ends does not count and length is in characters, not bytes: " a " has one
// character and is too short.
bool name_long_enough(std::string_view name) { return text::characters(text::trim(name)) >= 2; }

std::optional<std::size_t> first_name_field(const std::vector<Widget>& widgets) {
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (widgets[i].action.kind == Act::NameField) return i;
    }
    return std::nullopt;
}

// The new widget has no useful focus links yet; they can be set only once the whole list is in
// place.
void PlayUi::push_widget(std::string label, std::string detail, SheetAction action) {
    Widget w;
    w.label = std::move(label);
    w.detail = std::move(detail);
    w.action = std::move(action);
    widgets.push_back(std::move(w));
}

// Links the finished list in two passes: a plain ring over all widgets, then a ten-column grid
// laid over the keys. It must run after the last push_widget, since links are indexes into the
// list.
void PlayUi::link_widgets() {
    const std::size_t n = widgets.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto& links = widgets[i].links;
        // With 5 widgets, widget 4 leads on to 0 and widget 0 leads back to 4. Adding n before
        // subtracting keeps the unsigned index from going below zero.
        links[kNext] = (i + 1) % n;
        links[kPrevious] = (i + n - 1) % n;
        links[kUp] = links[kLeft] = links[kPrevious];
        links[kDown] = links[kRight] = links[kNext];
    }
    std::optional<std::size_t> first_key;
    for (std::size_t i = 0; i < n; ++i) {
        if (widgets[i].action.kind == Act::Key) {
            first_key = i;
            break;
        }
    }
    if (first_key) {
        const std::size_t f = *first_key;
        // Counts the unbroken run of Key widgets from the first one. A key pushed after some other
        // widget would fall outside the grid.
        std::size_t k = 0;
        while (f + k < n && widgets[f + k].action.kind == Act::Key) ++k;
        std::optional<std::size_t> field;
        std::optional<std::size_t> submit;
        std::optional<std::size_t> cancel;
        for (std::size_t i = 0; i < n; ++i) {
            const Act kind = widgets[i].action.kind;
            if (!field && is_text_field(kind)) field = i;
            if (!submit && is_submit(kind)) submit = i;
            if (!cancel && kind == Act::CancelDelete) cancel = i;
        }
        // While the typed word is incomplete the delete dialog has no ConfirmDelete widget, so its
        // cancel button takes that role.
        if (!submit) submit = cancel;
        // The sheets always show a keyboard with its field and a submit or
        // cancel widget; without them the key grid keeps the plain ring.
        if (field && submit) {
            // True when at least four widgets follow the keys: with f = 3, k = 30 and n = 37, 36 <
            // 37 holds. They are taken to be case, space, erase and done, in that order.
            const bool commands = f + k + 3 < n;
            for (std::size_t l = 0; l < k; ++l) {
                auto& links = widgets[f + l].links;
                // Rows hold ten keys, so Up moves ten back, and from the top row it goes to the
                // submit widget.
                links[kUp] = l < 10 ? *submit : f + l - 10;
                if (l + 10 < k) {
                    links[kDown] = f + l + 10;
                } else if (commands) {
                    const std::size_t column = l % 10;
                    // A key with no key below it goes to the command under its column: 0 to 2 the
                    // first, 3 and 4 the second, 5 to 7 the third, 8 and 9 the fourth. With 30
                    // keys, key 25 is in column 5 and leads to the third.
                    links[kDown] = f + k + (column <= 2 ? 0 : column <= 4 ? 1 : column <= 7 ? 2 : 3);
                }
            }
            if (commands) {
                // Here e is the first key of the last row. With 34 keys it is 30, so the commands
                // lead up to keys 30, 32, 33 and 33; the last two are cut back because the row
                // ends at 33.
                const std::size_t e = ((k - 1) / 10) * 10;
                const std::array<std::size_t, 4> m = {0, 2, 5, 7};
                for (std::size_t c = 0; c < 4; ++c) {
                    widgets[f + k + c].links[kUp] = f + std::min(e + m[c], k - 1);
                    // Down from a command returns to the field, and Down from the field enters the
                    // first key, which closes the vertical loop.
                    widgets[f + k + c].links[kDown] = *field;
                }
            }
            widgets[*field].links[kDown] = f;
            widgets[*submit].links[kDown] = f;
        }
    }
    // A rebuilt list may be shorter than the old one, so focus is pulled back to the last widget,
    // or to 0 when there are none.
    focus = n == 0 ? 0 : std::min(focus, n - 1);
}

// Rebuilds widgets for the current sheet kind. Widget indexes held from before the call may mean
// something else after it, so callers look widgets up again by action.
void PlayUi::build_sheet() {
    // A form field typed in place belongs to the Market sheet; any other
    // sheet closes it. (A field typed through the chat entry sheet keeps its
    // entry open on that sheet.)
    if (market.typing_in_place && (!sheet_open || sheet.kind != Sheet::Kind::Market)) {
        market.typing_in_place = false;
        market.edited_field = market::kNoField;
        text_entry.clear();
    }
    // The focused action is copied out before the list is cleared, because the Items sheet
    // searches for it in the new list.
    std::optional<SheetAction> kept;
    if (focus < widgets.size()) kept = widgets[focus].action;
    widgets.clear();
    blocks.clear();

    // Hover is an index too, and is dropped when it points past the new end. It must therefore run
    // after the widgets are pushed.
    const auto drop_hover = [&] {
        if (hover && *hover >= widgets.size()) hover.reset();
    };

    switch (sheet.kind) {
        case Sheet::Kind::Market: {
            for (auto& [label, control] : market::rows(*this)) push_widget(std::move(label), "", SheetAction::market(control));
            push_widget(strings::game(61008), "", SheetAction::of(Act::Close));
            link_widgets();
            break;
        }
        case Sheet::Kind::Items: {
            lay_item_sheet();
            if (kept) {
                // Focus follows the same action to its new index. If that action is gone, the old
                // index is kept and clamped below.
                for (std::size_t i = 0; i < widgets.size(); ++i) {
                    if (widgets[i].action == *kept) {
                        focus = i;
                        break;
                    }
                }
            }
            focus = widgets.empty() ? 0 : std::min(focus, widgets.size() - 1);
            drop_hover();
            break;
        }
        case Sheet::Kind::FlightPoints: {
            for (std::uint16_t point : sheet.points) {
                push_widget(flight_label(flight_names, point), "", SheetAction::play({wire::action::TakeFlight{point}}));
            }
            push_widget(strings::text("flight_close"), "", SheetAction::of(Act::Close));
            // The close row is always pushed, so n is at least 1 and the remainders below are
            // defined even for an empty point list.
            const std::size_t n = widgets.size();
            for (std::size_t i = 0; i < n; ++i) {
                auto& links = widgets[i].links;
                links[kNext] = links[kDown] = links[kRight] = (i + 1) % n;
                links[kPrevious] = links[kUp] = links[kLeft] = (i + n - 1) % n;
            }
            break;
        }
        case Sheet::Kind::Chat: {
            push_widget(strings::game(61008), "", SheetAction::of(Act::Close));
            push_widget(strings::text("chat_title"), "", SheetAction::of(Act::ChatTitle));
            // The same sheet serves as the keyboard for a market field, and then the button reads
            // as done instead of send.
            push_widget(strings::text(market.editing() ? "keyboard_done" : "chat_send"), "",
                        SheetAction::of(Act::ChatSend));
            if (keyboard_shown) {
                // Chat takes every character of the keyboard text, without the filter that
                // keyboard_keys applies for names.
                for (char32_t c : text::code_points(strings::text(keyboard_upper ? "keyboard_upper" : "keyboard_keys"))) {
                    push_widget(text::utf8(c), "", SheetAction::key(c));
                }
                // These four follow the other keys directly, so link_widgets counts them as part
                // of the grid.
                for (char32_t c : {U'/', U'?', U'!', U','}) push_widget(text::utf8(c), "", SheetAction::key(c));
                push_widget(strings::text("keyboard_case"), "", SheetAction::of(Act::KeyboardCase));
                push_widget(strings::text("keyboard_space"), "", SheetAction::of(Act::KeyboardSpace));
                push_widget(strings::text("keyboard_delete"), "", SheetAction::of(Act::KeyboardErase));
                push_widget(strings::text("keyboard_done"), "", SheetAction::of(Act::KeyboardDone));
            }
            link_widgets();
            drop_hover();
            break;
        }
        case Sheet::Kind::Characters: {
            // Pushes the name keys and then exactly four commands, the order link_widgets expects
            // after a key run. Only the label of the erase key differs between its two callers.
            const auto push_name_keys = [&](const char* erase_key) {
                for (char32_t c : keyboard_keys(keyboard_upper)) push_widget(text::utf8(c), "", SheetAction::key(c));
                push_widget(strings::text("keyboard_case"), "", SheetAction::of(Act::KeyboardCase));
                push_widget(strings::text("keyboard_space"), "", SheetAction::of(Act::KeyboardSpace));
                push_widget(strings::text(erase_key), "", SheetAction::of(Act::KeyboardErase));
                push_widget(strings::text("keyboard_done"), "", SheetAction::of(Act::KeyboardDone));
            };
            // No dialog counts as stage 0, which shows the ordinary character list and creation
            // form.
            const std::uint8_t stage = delete_dialog ? delete_dialog->stage : 0;
            if (stage == 0) {
                const auto& characters = play_state.characters;
                // While a name is being typed with the keyboard or text pad, the rows and their
                // enter and delete buttons are left out.
                const bool listed = !keyboard_shown && !text_pad_open;
                if (listed) {
                    for (const auto& c : characters) {
                        push_widget(c.name, "character", SheetAction::play({wire::action::Select{c.id}}));
                    }
                    if (!characters.empty()) {
                        push_widget(strings::text("action_character_select"), "", SheetAction::of(Act::EnterWorld));
                        push_widget(strings::text("delete"), "", SheetAction::of(Act::DeleteCharacter));
                    }
                }
                if (characters.size() < kMostCharacters) {
                    for (std::uint8_t p = 1; p <= 6; ++p) {
                        push_widget(strings::text("people_" + text::decimal(p)), "", SheetAction::byte(Act::People, p));
                    }
                    for (std::uint8_t f = 1; f <= 2; ++f) {
                        push_widget(strings::text("form_" + text::decimal(f)), "", SheetAction::byte(Act::Form, f));
                    }
                    // The labels repeat, so the two bytes tell these widgets apart: a is 0 for
                    // previous and 1 for next, and b says which of the two pairs was pressed.
                    push_widget(strings::text("look_previous"), "", SheetAction::byte(Act::Look, 0, 0));
                    push_widget(strings::text("look_next"), "", SheetAction::byte(Act::Look, 1, 0));
                    push_widget(strings::text("look_previous"), "", SheetAction::byte(Act::Look, 0, 1));
                    push_widget(strings::text("look_next"), "", SheetAction::byte(Act::Look, 1, 1));
                }
                push_widget(strings::game(61003), "", SheetAction::of(Act::NameField));
                push_widget(strings::game(61001), "", SheetAction::of(Act::CreateCharacter));
                push_widget(strings::text("clear_name"), "", SheetAction::of(Act::ClearName));
                if (!text_pad_open) push_widget(strings::text("back"), "", SheetAction::of(Act::Back));
                // The keys go last, so nothing comes between them and their four commands, and the
                // commands end the list.
                if (keyboard_shown) push_name_keys("keyboard_delete");
                link_widgets();

                // The selection follows the focused row; the list's buttons
                // lead back to the selected row.
                if (focus < widgets.size() && widgets[focus].action.selects()) {
                    selected = widgets[focus].action.selects();
                } else if (!(selected && std::any_of(characters.begin(), characters.end(),
                                                      [&](const auto& c) { return c.id == *selected; }))) {
                    selected = characters.empty() ? std::nullopt : std::optional<std::int64_t>(characters.front().id);
                }
                std::optional<std::size_t> enter;
                for (std::size_t i = 0; i < widgets.size(); ++i) {
                    if (widgets[i].action.kind == Act::EnterWorld) {
                        enter = i;
                        break;
                    }
                }
                if (enter) {
                    // Everything before the EnterWorld button is a character row, so Right from
                    // any row reaches it.
                    for (std::size_t i = 0; i < *enter; ++i) widgets[i].links[kRight] = *enter;
                    if (selected) {
                        for (std::size_t r = 0; r < widgets.size(); ++r) {
                            // This compares optionals, and widgets that select nothing give an
                            // empty one. The test of selected above keeps such widgets from
                            // matching.
                            if (widgets[r].action.selects() == selected) {
                                widgets[*enter].links[kLeft] = r;
                                widgets[*enter].links[kUp] = r;
                                // The widget right after EnterWorld is the delete button, which
                                // also leads up to the selected row.
                                if (*enter + 1 < widgets.size()) widgets[*enter + 1].links[kUp] = r;
                                break;
                            }
                        }
                    }
                }
            } else {
                const std::string& who = delete_dialog->name;
                // Stage 1 asks for the word, 2 shows the deletion under way, 3 reports it done,
                // and any other value offers to try again or cancel.
                if (stage == 1) {
                    push_widget(strings::text("delete_type"), "", SheetAction::of(Act::DeleteField));
                    // The confirm button exists only while the typed word matches, so the list
                    // must be rebuilt as typing changes it. Its arrival moves the cancel button
                    // from index 1 to 2.
                    if (reads_delete(delete_dialog->typed)) push_widget(strings::text("delete"), "", SheetAction::of(Act::ConfirmDelete));
                    push_widget(strings::text("cancel"), "", SheetAction::of(Act::CancelDelete));
                    if (keyboard_shown) push_name_keys("keyboard_backspace");
                } else if (stage == 2) {
                    push_widget(strings::format("deleting", {{"name", who}}), "", SheetAction::of(Act::DeletingNote));
                } else if (stage == 3) {
                    push_widget(strings::text("ok"), "", SheetAction::of(Act::DeletedOk));
                } else {
                    push_widget(strings::text("try_again"), "", SheetAction::of(Act::TryAgain));
                    push_widget(strings::text("cancel"), "", SheetAction::of(Act::CancelDelete));
                }
                link_widgets();
                // Replaces some links from link_widgets with fixed ones for this dialog, so it has
                // to run after that call. Widget 0 is the typing field here.
                if (stage == 1 && keyboard_shown) {
                    std::optional<std::size_t> first;
                    for (std::size_t i = 0; i < widgets.size(); ++i) {
                        if (widgets[i].action.kind == Act::Key) {
                            first = i;
                            break;
                        }
                    }
                    if (first) {
                        const std::size_t k = *first;
                        std::size_t n = 0;
                        while (k + n < widgets.size() && widgets[k + n].action.kind == Act::Key) ++n;
                        const std::size_t c = k + n;
                        // Up from the top key row goes to the typing field instead of the submit
                        // widget.
                        for (std::size_t l = 0; l < std::min<std::size_t>(n, 10); ++l) widgets[k + l].links[kUp] = 0;
                        // Widget 1 is the confirm button once the word matches and the cancel
                        // button before that, so Down from the commands reaches whichever comes
                        // first.
                        for (std::size_t j = c; j < std::min(c + 4, widgets.size()); ++j) widgets[j].links[kDown] = 1;
                        if (k > 0) {
                            widgets[0].links[kUp] = 0;
                            widgets[0].links[kDown] = k;
                            // The buttons between field and keys lead down to the first key and
                            // up, wrapping round, to the first command. With the word typed, these
                            // are widgets 1 and 2 and the keys start at 3.
                            for (std::size_t i = 1; i < k; ++i) {
                                widgets[i].links[kUp] = c;
                                widgets[i].links[kDown] = k;
                            }
                        }
                    }
                }
                drop_hover();
            }
            break;
        }
    }
}

// Rebuilds first, because the confirm button may have just appeared or gone, then focuses it if
// the word matches and the typing field if not. Outside stage 1 neither exists, and focus stays
// where build_sheet left it.
void PlayUi::focus_delete_choice() {
    text_pad_open = false;
    build_sheet();
    const bool confirm = delete_dialog && delete_dialog->stage == 1 && reads_delete(delete_dialog->typed);
    const Act want = confirm ? Act::ConfirmDelete : Act::DeleteField;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (widgets[i].action.kind == want) {
            focus = i;
            return;
        }
    }
}

// Focuses the first widget with an equal action. If none matches, the focus set by build_sheet
// remains.
void PlayUi::build_and_focus(const SheetAction& action) {
    build_sheet();
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (widgets[i].action == action) {
            focus = i;
            return;
        }
    }
}

// Opens the Items sheet when a character is in play and the Characters sheet otherwise. Only the
// first case clears the error, so one set on the character list stays.
void PlayUi::show() {
    sheet_open = true;
    text_pad_open = false;
    if (play_state.character) {
        sheet = Sheet{Sheet::Kind::Items, {}};
        play_state.error = 0;
    } else {
        sheet = Sheet{Sheet::Kind::Characters, {}};
    }
    held_item.reset();
    item_prompt = 0;
    focus = 0;
    build_sheet();
}

// Opens the chat sheet for a chat line or for a market field being edited. Without a character in
// play it does nothing.
void PlayUi::open_chat(std::string_view start, bool keyboard) {
    if (!play_state.character) return;
    sheet_open = true;
    sheet = Sheet{Sheet::Kind::Chat, {}};
    keyboard_shown = keyboard;
    text_pad_open = false;
    // A given start text replaces the entry. With none, an unfinished chat line is kept, but a
    // market field starts empty.
    if (!start.empty()) {
        text_entry = std::string(start);
    } else if (market.editing()) {
        text_entry.clear();
    }
    // Editing a market field only borrows this sheet, so the chat display, its draft and the held
    // item are left alone.
    if (!market.editing()) {
        wake_chat();
        world_hud.chat.open = true;
        world_hud.chat.draft = text_entry;
        held_item.reset();
        item_prompt = 0;
    }
    build_and_focus(SheetAction::of(Act::ChatTitle));
    // The title was focused just before; when the keyboard is shown, focus moves on to the first
    // key instead.
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (widgets[i].action.kind == Act::Key) {
            focus = i;
            break;
        }
    }
}

// The character goes to the first taker in this order: delete dialog, market field, chat line,
// character name. The order matters because an open dialog must receive the typing whatever the
// sheet is.
void PlayUi::type_char(char32_t c) {
    if (delete_dialog) {
        type_delete_char(c);
        return;
    }
    if (market.editing()) {
        // Market fields are limited in characters, and a character over the limit is dropped
        // without a message.
        if (text::characters(text_entry) < market::field_limit(market, market.edited_field)) text::append(text_entry, c);
        return;
    }
    if (sheet.kind == Sheet::Kind::Chat) {
        // Typing is ignored while a chat line is still pending, so the entry stays as it is until
        // then.
        if (world_hud.chat.pending_line) return;
        wake_chat();
        const std::string added = text::utf8(c);
        // A character is added whole or not at all. At 254 bytes a two-byte character would make
        // 256 and is refused, while an ASCII one still fits.
        if (text_entry.size() + added.size() <= kMaxChatBytes) text_entry += added;
        return;
    }
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Names take ASCII letters only, so a digit, hyphen or apostrophe from the on-screen keys
    // marks the name invalid and leaves it unchanged. A seventeenth letter does the same.
    if (!letter || name.size() >= kMaxNameBytes) {
        name_invalid = true;
        return;
    }
    name += static_cast<char>(c);
    name_invalid = false;
}

// Prefers the focused row, then the remembered selection if that character still exists, then the
// first in the list. It changes nothing and is empty only when there are no characters and no row
// is focused.
std::optional<std::int64_t> PlayUi::selected_character() const {
    if (focus < widgets.size()) {
        if (auto id = widgets[focus].action.selects()) return id;
    }
    const auto& characters = play_state.characters;
    if (selected && std::any_of(characters.begin(), characters.end(), [&](const auto& c) { return c.id == *selected; })) {
        return selected;
    }
    if (characters.empty()) return std::nullopt;
    return characters.front().id;
}

}  // namespace qm_client::play
