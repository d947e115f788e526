// Where a typed chat line goes: the command word at its start (say, whisper
// to a name, reply to the last whisper partner) and the label the chat box
// shows beside the input line. Both read the chat record and change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm_client::hud::parts {

struct ChatInput {
    std::string_view line;
    std::string_view whisper_target;
    std::string_view last_partner;
    std::uint8_t channel = 0;  // 0 say, 1 whisper, 2 system
};

// None when the line begins with no channel command; else (whisper, name),
// Say being (false, empty).
std::optional<std::pair<bool, std::string>> typed_channel(const ChatInput& chat);

// "To {name}", "Say", "Whisper" or "System".
std::string chat_to_line(const ChatInput& chat);

}  // namespace qm_client::hud::parts
