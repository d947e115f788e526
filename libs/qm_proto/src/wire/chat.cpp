/*
 * Decodes a chat event from a JSON payload, giving one fixed error whether the JSON is bad or the
 * name or text exceeds its size limit.
 */
#include "qm_proto/wire/chat.hpp"

#include "json_payload.hpp"

namespace qm_proto::wire::schema::play {

bits::Wire<ChatEvent> ChatEvent::decode(std::span<const std::uint8_t> payload) {
    auto event = read_json<ChatEvent>(payload);
    if (!event || event->name.size() > kMaxCharacterName || event->text.size() > kMaxChatText) {
        return std::unexpected(bits::WireError(kInvalidChatEvent));
    }
    return std::move(*event);
}

}  // namespace qm_proto::wire::schema::play
