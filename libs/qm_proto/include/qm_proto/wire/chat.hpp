// The chat event (frame 0x108): one line said near the player, a whisper to
// the player, the echo of the player's own whisper, or the failure of the
// player's own chat request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "qm_json/json.hpp"
#include "qm_proto/wire/bits.hpp"

namespace qm_proto::wire::schema::play {

enum class ChatChannel : std::uint8_t { kSay, kWhisper, kWhisperSent };

// The limits of names and lines, the same as those the play requests keep.
inline constexpr std::size_t kMaxCharacterName = 48;
inline constexpr std::size_t kMaxChatText = 255;

struct ChatEvent {
    // Not 0 when the line answers the player's own Say or Whisper: that
    // request's press number.
    std::uint32_t press = 0;
    ChatChannel channel = ChatChannel::kSay;
    std::int64_t character = 0;  // the speaker
    std::string name;            // at most 48 bytes
    std::string text;            // at most 255 bytes; control characters pass
    // 0, or the code of the game notice shown as the UI text "game_<code>".
    std::uint32_t error = 0;

    // The whole payload of a frame of type 0x108: an object with exactly these
    // members, and no name or line beyond its limit.
    static bits::Wire<ChatEvent> decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const ChatEvent&, const ChatEvent&) = default;
};

inline constexpr const char kInvalidChatEvent[] = "invalid chat event";

constexpr auto describe(qm_json::Tag<ChatChannel>) {
    return qm_json::enumeration<ChatChannel>("Say", "Whisper", "WhisperSent");
}

constexpr auto describe(qm_json::Tag<ChatEvent>) {
    using qm_json::field;
    using E = ChatEvent;
    return qm_json::record<E>("ChatEvent", field("press", &E::press), field("channel", &E::channel),
                              field("character", &E::character), field("name", &E::name), field("text", &E::text),
                              field("error", &E::error));
}

}  // namespace qm_proto::wire::schema::play
