// Test-only helpers for the JSON messages of world frames: payload bytes, and
// records with every member set, for fixtures and fuzz seeds.
#pragma once

#include <string>
#include <string_view>

#include "qm_json/json.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/chat.hpp"
#include "qm_proto/wire/event.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_proto/wire/service_replies.hpp"
#include "qm_proto/wire/townsfolk.hpp"

namespace qm_proto::testing {

// The bytes of a JSON text, as a frame carries them.
inline wire::bits::Bytes as_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A record's compact JSON text as a frame's payload.
template <class T>
wire::bits::Bytes json_payload(const T& record) {
    return as_bytes(qm_json::to_json(record));
}

// Every optional member present and every list holding at least one element.
wire::schema::play::PlayEvent sample_play_event();
wire::schema::play::ChatEvent sample_chat_event();
// A Reply with two quick picks.
wire::schema::play::TownsfolkEvent sample_townsfolk_event();
wire::schema::play::AuctionPage sample_auction_page();
wire::schema::play::MarketReply sample_market_reply();
wire::schema::play::ServicePanel sample_service_panel();
settings::Response sample_settings_response();
wire::schema::Welcome sample_welcome();
wire::schema::Environment sample_environment();

}  // namespace qm_proto::testing
