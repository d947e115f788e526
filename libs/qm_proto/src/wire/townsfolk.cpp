/*
 * Guards the JSON messages of a conversation with townsfolk in both directions. Encoding validates
 * the request first, then writes it and limits the payload's size; decoding limits the size first,
 * then parses and checks identities and reply texts. Each step that can fail returns its own wire
 * error, and both directions share one rule for free text.
 */
#include "qm_proto/wire/townsfolk.hpp"

#include "json_payload.hpp"
#include "text_rules.hpp"

namespace qm_proto::wire::schema::play {

namespace {

bool is_key_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// A line the player typed: something to say, on one line.
bool is_said_line(std::string_view text) { return !is_blank(text) && !has_control_character(text); }

bool is_valid_action(const TownsfolkRequest& request) {
    if (request.source > 1 || request.conversation == 0 || request.press == 0) return false;
    const TownsfolkAction::Greet* greet = std::get_if<TownsfolkAction::Greet>(&request.action.value);
    // A greeting opens a conversation that is numbered by its own press, so press 21 must come
    // with conversation 21.
    if (greet != nullptr) return greet->resident != 0 && request.conversation == request.press;
    if (const auto* pick = std::get_if<TownsfolkAction::QuickPick>(&request.action.value)) return pick->reply != 0;
    if (const auto* line = std::get_if<TownsfolkAction::Line>(&request.action.value)) return is_said_line(line->text);
    // The remaining actions need only the source, conversation and press checks above.
    return true;
}

}  // namespace

bool TownsfolkText::is_valid() const {
    if (const Key* key = std::get_if<Key>(&value)) {
        if (key->id.empty()) return false;
        for (char c : key->id) {
            if (!is_key_character(c)) return false;
        }
        return true;
    }
    return is_said_line(std::get<Text>(value).text);
}

bits::Wire<bits::Bytes> TownsfolkRequest::encode() const {
    if (!is_valid_action(*this)) return std::unexpected(bits::WireError(kInvalidTownsfolkIntent));
    std::string text;
    text.reserve(kPayloadReserve);
    qm_json::write(text, *this);
    auto payload = as_payload(text);
    if (!payload) return std::unexpected(bits::WireError(kUnencodableTownsfolkRequest));
    if (payload->size() > kMaxTownsfolkRequest) return std::unexpected(bits::WireError(kTownsfolkRequestTooLong));
    return std::move(*payload);
}

bits::Wire<TownsfolkEvent> TownsfolkEvent::decode(std::span<const std::uint8_t> payload) {
    // Checked before parsing, so an oversized payload costs no parsing work.
    if (payload.size() > kMaxTownsfolkEvent) return std::unexpected(bits::WireError(kTownsfolkEventTooLong));
    auto event = read_json<TownsfolkEvent>(payload);
    if (!event) return std::unexpected(bits::WireError(kInvalidTownsfolkEvent));
    if (event->press == 0 || event->conversation == 0 || event->resident == 0) {
        return std::unexpected(bits::WireError(kInvalidTownsfolkIdentity));
    }
    if (const auto* reply = std::get_if<TownsfolkState::Reply>(&event->state.value)) {
        // A reply needs at least one quick pick, and a single invalid pick rejects the entire
        // event: once usable is false, the loop can't make it true again.
        bool usable = reply->reply.is_valid() && !reply->quick_picks.empty();
        for (const TownsfolkText& pick : reply->quick_picks) usable = usable && pick.is_valid();
        if (!usable) return std::unexpected(bits::WireError(kInvalidTownsfolkReply));
    }
    return std::move(*event);
}

}  // namespace qm_proto::wire::schema::play
