// The chat history of the HUD chat box and the typing flow: the draft shown
// on the HUD, sending a line as Say or Whisper (with the reply and whisper
// commands), submitting and closing the entry, and scrolling.
#include <limits>

#include "play/text.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::play {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// substr shortens the count when the text is shorter than the prefix, so a short line compares
// unequal and does not throw.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "name message": the name before the first space, the message after it
// without white space at its ends.
std::optional<std::pair<std::string, std::string>> name_and_message(std::string_view rest) {
    // A space in first place would give an empty name and no result, so callers trim the start of
    // the text beforehand.
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string named(rest.substr(0, space));
    std::string message(text::trim(rest.substr(space + 1)));
    if (named.empty() || message.empty()) return std::nullopt;
    return std::pair{std::move(named), std::move(message)};
}

}  // namespace

// Turns a typed line into a Say or Whisper, or nothing when a part is missing. "/whisper Ann see
// you" whispers "see you" to Ann; a line with none of these prefixes is said as it stands.
std::optional<wire::PlayAction> parse_chat_command(std::string_view line) {
    const std::string_view t = text::trim(line);
    for (std::string_view command : {std::string_view("/w "), std::string_view("/whisper ")}) {
        if (starts_with(t, command)) {
            const auto parts = name_and_message(text::trim_start(t.substr(command.size())));
            if (!parts) return std::nullopt;
            return wire::PlayAction{wire::action::Whisper{parts->first, parts->second}};
        }
    }
    // send_chat passes slash lines here even on the whisper channel, so this prefix lets a player
    // speak aloud from there.
    if (starts_with(t, "/s ")) {
        const std::string_view said = text::trim(t.substr(3));
        if (said.empty()) return std::nullopt;
        return wire::PlayAction{wire::action::Say{std::string(said)}};
    }
    if (t.empty()) return std::nullopt;
    return wire::PlayAction{wire::action::Say{std::string(t)}};
}

// Restarts the idle time and asks for a redraw. It does nothing during market editing or on a
// sheet of another kind.
void PlayUi::wake_chat() {
    if (market.editing() || sheet.kind != Sheet::Kind::Chat) return;
    auto& c = world_hud.chat;
    c.activity = now();
    c.rows[0] = world_hud::kNoRow;
    c.fade = kInfinity;
    c.refresh = true;
}

void PlayUi::push_chat_line(world_hud::ChatLine line) {
    auto& c = world_hud.chat;
    line.added = now();
    line.strength = 1.0f;
    // Dropping the oldest line before adding keeps the history within its limit.
    if (c.lines.size() >= world_hud::kChatHistory) c.lines.pop_front();
    const std::size_t channel = std::min<std::size_t>(line.channel, 2);
    const bool other_channel = c.filtered && line.channel != c.channel;
    // A line counts as unread when the chat is closed or filtered to another channel. Channels
    // above 2 share the last counter, which stops at its maximum instead of wrapping to 0.
    if ((!c.open && !c.box_open) || other_channel) {
        if (c.unread[channel] != std::numeric_limits<std::uint64_t>::max()) ++c.unread[channel];
    }
    // Scroll counts visible lines back from the newest, so it grows by one with each visible
    // arrival to hold the same lines in view.
    if (c.scroll != 0 && (!c.filtered || line.channel == c.channel)) ++c.scroll;
    c.lines.push_back(std::move(line));
    if (c.open && !market.editing() && sheet.kind == Sheet::Kind::Chat) wake_chat();
}

// Moves the view within the lines that pass the filter. With 5 visible and scroll 3, moving by 4
// stops at 4 and moving by -10 stops at 0. The signed sum keeps a negative result from wrapping.
void PlayUi::scroll_chat(std::int32_t lines) {
    auto& c = world_hud.chat;
    std::uint64_t visible = 0;
    for (const auto& line : c.lines) {
        if (!c.filtered || line.channel == c.channel) ++visible;
    }
    const std::int64_t limit = visible == 0 ? 0 : static_cast<std::int64_t>(visible) - 1;
    const std::int64_t moved = static_cast<std::int64_t>(c.scroll) + lines;
    c.scroll = static_cast<std::uint64_t>(std::clamp<std::int64_t>(moved, 0, limit));
    wake_chat();
}

void PlayUi::sync_chat_draft() {
    if (market.editing()) return;
    world_hud.chat.open = sheet_open && sheet.kind == Sheet::Kind::Chat;
    world_hud.chat.draft = text_entry;
}

// Sends text_entry if it forms a complete message. Nothing is sent while an earlier line is
// pending, and text_entry itself is left for the caller to clear.
void PlayUi::send_chat(std::uint32_t after) {
    auto& c = world_hud.chat;
    if (c.pending_line || c.line_state == 1 || c.channel == 2) return;
    const std::string_view t = text::trim(text_entry);
    std::optional<wire::PlayAction> request;

    // Trimming removes the space after a bare command, so "/r" and "/reply" need their own
    // comparison. They have no message and end without sending.
    const bool reply = starts_with(t, "/r ") || starts_with(t, "/reply ") || t == "/r" || t == "/reply";
    if (reply) {
        if (c.last_partner.empty()) {
            c.line_state = 2;
            c.notice_line = strings::text("hud_chat_no_reply");
            wake_chat();
            return;
        }
        const std::size_t space = t.find(' ');
        const std::string_view message = space == std::string_view::npos ? std::string_view{} : text::trim(t.substr(space + 1));
        if (message.empty()) return;
        request = wire::PlayAction{wire::action::Whisper{c.last_partner, std::string(message)}};
    } else if (c.channel == 1 && !starts_with(t, "/")) {
        if (!c.whisper_target.empty()) {
            if (t.empty()) return;
            request = wire::PlayAction{wire::action::Whisper{c.whisper_target, std::string(t)}};
        } else {
            const auto parts = name_and_message(t);
            if (!parts) return;
            request = wire::PlayAction{wire::action::Whisper{parts->first, parts->second}};
        }
    } else {
        request = parse_chat_command(t);
        if (!request) return;
        // The channel follows what was sent: 0 after a Say, 1 after a Whisper.
        c.channel = std::holds_alternative<wire::action::Say>(request->value) ? 0 : 1;
    }

    push_request(std::move(*request), after);
    // Taken after push_request, so the counter stored with the text is the one that request left
    // behind.
    c.pending_line = std::pair{press_counter, text_entry};
    c.notice_line.clear();
    c.line_state = 3;
    keyboard_shown = false;
    text_pad_open = false;
    wake_chat();
    if (!market.editing()) {
        c.open = sheet_open && sheet.kind == Sheet::Kind::Chat;
        c.draft = text_entry;
    }
}

// Sends the line and closes the entry. If nothing could be sent, the entry stays open with its
// text; an empty line just closes it.
void PlayUi::submit_chat(std::uint32_t after) {
    auto& c = world_hud.chat;
    const auto close_entry = [&] {
        sheet_open = false;
        c.box_open = c.box_switch;
        if (!c.box_open) {
            c.scroll = 0;
            c.rows[1] = world_hud::kNoRow;
        }
        c.rows[2] = world_hud::kNoRow;
        keyboard_shown = false;
        text_pad_open = false;
        c.rows[0] = world_hud::kNoRow;
        c.fade = kInfinity;
        c.refresh = true;
    };
    if (!c.pending_line && !text::trim(text_entry).empty()) {
        // send_chat returns nothing, so a changed press_counter is the sign that a request went
        // out.
        const std::uint32_t before = press_counter;
        send_chat(after);
        if (press_counter == before) return;
        text_entry.clear();
        close_entry();
        // send_chat has just copied the sent text into the draft, so the draft must be cleared
        // after that call.
        if (!market.editing()) {
            c.open = false;
            c.draft.clear();
        }
        return;
    }
    close_entry();
    // With an earlier line still pending, the newly typed text is kept and shown as the draft.
    if (!c.pending_line) text_entry.clear();
    if (!market.editing()) {
        c.open = false;
        if (c.pending_line) {
            c.draft = text_entry;
        } else {
            c.draft.clear();
        }
    }
}

}  // namespace qm_client::play
