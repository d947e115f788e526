/*
 * Parses three kinds of service reply by handing each payload to the shared JSON reader with the
 * matching type; a failure reaches the caller through the returned Result.
 */
#include "qm_proto/wire/service_replies.hpp"

#include "json_payload.hpp"

namespace qm_proto::wire::schema::play {

qm_json::Result<AuctionPage> AuctionPage::from_json(std::span<const std::uint8_t> payload) {
    return read_json<AuctionPage>(payload);
}

qm_json::Result<MarketReply> MarketReply::from_json(std::span<const std::uint8_t> payload) {
    return read_json<MarketReply>(payload);
}

qm_json::Result<ServicePanel> ServicePanel::from_json(std::span<const std::uint8_t> payload) {
    return read_json<ServicePanel>(payload);
}

}  // namespace qm_proto::wire::schema::play
