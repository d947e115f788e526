/*
 * Reads a payload as one JSON play event and reports any parse failure as kInvalidPlayEvent,
 * dropping the reader's own error.
 */
#include "qm_proto/wire/play_event.hpp"

#include "json_payload.hpp"

namespace qm_proto::wire::schema::play {

bits::Wire<PlayEvent> PlayEvent::decode(std::span<const std::uint8_t> payload) {
    auto event = read_json<PlayEvent>(payload);
    if (!event) return std::unexpected(bits::WireError(kInvalidPlayEvent));
    return std::move(*event);
}

}  // namespace qm_proto::wire::schema::play
