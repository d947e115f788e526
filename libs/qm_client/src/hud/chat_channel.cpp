/*
 * Works out whom a chat line will reach, for the label beside the input. A command typed at the
 * start of the line overrides the channel chosen in the chat.
 */
#include "qm_client/hud/chat_channel.hpp"

#include "qm_client/strings.hpp"
#include "qm_core/utf8.hpp"

namespace qm_client::hud::parts {
namespace {

bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes character by character because several white space characters take more than one byte.
std::string_view skip_white_space(std::string_view s) {
    std::size_t at = 0;
    while (at < s.size()) {
        const auto seq = qm_core::utf8::decode_or_replace(s, at);
        if (!white_space(seq.code_point)) break;
        at += seq.length;
    }
    return s.substr(at);
}

}  // namespace

// The flag tells a whisper from plain speech, and the text is the partner's name, empty while
// unknown. No value means the line starts with no channel command. The command must be a whole
// word: "/s" counts at once, "/sam" does not.
std::optional<std::pair<bool, std::string>> typed_channel(const ChatInput& chat) {
    const std::string_view line = skip_white_space(chat.line);
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    if (word == "/s") return std::pair<bool, std::string>{false, {}};
    if (word == "/r" || word == "/reply") return std::pair<bool, std::string>{true, std::string(chat.last_partner)};
    if (word == "/w" || word == "/whisper") {
        const std::string_view named = skip_white_space(rest);
        // "/w Bob" still gives an empty name; "/w Bob hi" gives "Bob".
        const std::size_t end = named.find(' ');
        // Until a space follows the name the player is still typing it.
        if (end == std::string_view::npos) return std::pair<bool, std::string>{true, {}};
        return std::pair<bool, std::string>{true, std::string(named.substr(0, end))};
    }
    return std::nullopt;
}

std::string chat_to_line(const ChatInput& chat) {
    const auto typed = typed_channel(chat);
    if (typed) {
        if (!typed->first) return strings::text("hud_channel_say");
        if (typed->second.empty()) return strings::text("hud_channel_whisper");
        return strings::format("hud_chat_to", {{"name", typed->second}});
    }
    // Without a command the chosen channel decides: 1 whispers, 2 is the system's, and other
    // values read as say.
    if (chat.channel == 1 && !chat.whisper_target.empty()) {
        return strings::format("hud_chat_to", {{"name", chat.whisper_target}});
    }
    if (chat.channel == 1) return strings::text("hud_channel_whisper");
    if (chat.channel == 2) return strings::text("hud_channel_system");
    return strings::text("hud_channel_say");
}

}  // namespace qm_client::hud::parts
