/*
 * Checks a play request against the rules for its origin and its action, then writes it as JSON
 * bytes. Encoding validates first, so a refused request produces no text, and the finished text is
 * checked as a whole for UTF-8 before it becomes a payload.
 */
#include "qm_proto/wire/play_request.hpp"

#include "json_payload.hpp"
#include "qm_proto/wire/chat.hpp"
#include "text_rules.hpp"

namespace qm_proto::wire::schema::play {

namespace {

// A name or a line the world shows: not blank, on one line, within `limit`
// bytes of UTF-8.
bool is_shown_text(std::string_view text, std::size_t limit) {
    return text.size() <= limit && !is_blank(text) && !has_control_character(text);
}

bool is_valid_origin(const PlayRequest& r) {
    if (r.press == 0) return false;
    // Sources 0 and 1 must not name a macro, while kSourceMacro must name a nonzero one.
    if (r.source == 0 || r.source == 1) return !r.macro_id.has_value();
    if (r.source != kSourceMacro) return false;
    // A macro only says a line or takes a flight.
    const bool macro_action = std::holds_alternative<action::Say>(r.action.value) ||
                              std::holds_alternative<action::TakeFlight>(r.action.value);
    return r.macro_id.has_value() && *r.macro_id != 0 && macro_action;
}

// Class and faith are both zero or both nonzero: class 0 with faith 2 is refused, class 3 with
// faith 1 passes.
bool is_valid_creation(const action::Create& c) {
    return is_shown_text(c.name, kMaxCharacterName) && c.class_ <= 6 && c.faith <= 3 &&
           (c.class_ == 0) == (c.faith == 0) && c.people >= 1 && c.people <= 6 && (c.form == 1 || c.form == 2) &&
           c.look >= 1 && c.look <= 12;
}

}  // namespace

// The origin is checked before the action, so a request wrong in both reports kInvalidPlayIntent.
// Actions without a branch here pass on their origin alone.
bits::Checked PlayRequest::validate() const {
    if (!is_valid_origin(*this)) return std::unexpected(bits::WireError(kInvalidPlayIntent));
    if (const auto* create = std::get_if<action::Create>(&action.value)) {
        // Any refused creation field gives this error, not just the name.
        if (!is_valid_creation(*create)) return std::unexpected(bits::WireError(kInvalidCharacterName));
    } else if (const auto* say = std::get_if<action::Say>(&action.value)) {
        if (!is_shown_text(say->text, kMaxChatText)) return std::unexpected(bits::WireError(kInvalidChatMessage));
    } else if (const auto* whisper = std::get_if<action::Whisper>(&action.value)) {
        if (!is_shown_text(whisper->text, kMaxChatText) || !is_shown_text(whisper->to, kMaxCharacterName)) {
            return std::unexpected(bits::WireError(kInvalidChatMessage));
        }
    } else if (const auto* offer = std::get_if<action::OfferTrade>(&action.value)) {
        if (offer->items.size() > kMaxTradeItems) return std::unexpected(bits::WireError(kTooManyTradeItems));
    }
    return {};
}

void PlayRequest::write_json(std::string& out) const { qm_json::write(out, *this); }

bits::Wire<bits::Bytes> PlayRequest::encode() const {
    if (auto valid = validate(); !valid) return std::unexpected(valid.error());
    std::string text;
    text.reserve(kPayloadReserve);
    write_json(text);
    auto payload = as_payload(text);
    if (!payload) return std::unexpected(bits::WireError(kUnencodablePlayRequest));
    // The explicit move keeps the bytes from being copied out of the optional.
    return std::move(*payload);
}

}  // namespace qm_proto::wire::schema::play
