// The world's answers to service requests and auction queries, and the panel
// it sends when the player opens a mailbox or an auction house. The answer to
// an in-world settings request is qm_proto::settings::Response.
//
// Each reader takes a frame's whole payload and gives the record or the JSON
// reader's own refusal; the world client drops the refusal for the frame
// kind's fixed text below. Records are objects in any member order or arrays
// of their members in declaration order; members they do not declare are
// skipped.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_json/json.hpp"
#include "qm_proto/wire/mail.hpp"
#include "qm_proto/wire/market.hpp"
#include "qm_proto/wire/shrine.hpp"

namespace qm_proto::wire::schema::play {

// Answers an AuctionQuery with the same request number (frame 0x111).
struct AuctionPage {
    std::uint32_t request = 0;
    std::optional<std::string> error;  // present when the query failed
    std::vector<Listing> rows;
    bool more = false;  // a further page follows

    static qm_json::Result<AuctionPage> from_json(std::span<const std::uint8_t> payload);

    friend bool operator==(const AuctionPage&, const AuctionPage&) = default;
};

// Answers a ServiceRequest with the same request number (frame 0x112).
struct MarketReply {
    std::uint32_t request = 0;
    std::optional<std::string> error;  // present when the action failed
    std::vector<MailHeader> inbox;
    std::optional<MailView> mail;
    std::vector<Listing> listings;
    std::optional<VendorList> vendor;
    std::optional<ShrineFolio> shrine;

    static qm_json::Result<MarketReply> from_json(std::span<const std::uint8_t> payload);

    friend bool operator==(const MarketReply&, const MarketReply&) = default;
};

// An opened mailbox or auction house (frame 0x113), with the limits the panel
// layer keeps to.
struct ServicePanel {
    std::uint8_t kind = 0;  // 1 the mailbox, above 1 the auction house
    std::uint16_t attachments = 0;  // most item stacks of one mail
    std::uint16_t subject_chars = 0;
    std::uint16_t body_chars = 0;
    std::array<std::int32_t, 3> durations{};  // listing durations in seconds
    std::array<std::int64_t, 3> deposits{};   // the deposit in copper for each duration

    static qm_json::Result<ServicePanel> from_json(std::span<const std::uint8_t> payload);

    friend bool operator==(const ServicePanel&, const ServicePanel&) = default;
};

inline constexpr const char kInvalidSettingsResponse[] = "invalid settings response";
inline constexpr const char kInvalidAuctionPage[] = "invalid auction page";
inline constexpr const char kInvalidMarketResponse[] = "invalid market response";
inline constexpr const char kInvalidMarketService[] = "invalid market service";

constexpr auto describe(qm_json::Tag<AuctionPage>) {
    using qm_json::field;
    using P = AuctionPage;
    return qm_json::record<P>("AuctionPage", field("request", &P::request), field("error", &P::error),
                              field("rows", &P::rows), field("more", &P::more))
        .open();
}

constexpr auto describe(qm_json::Tag<MarketReply>) {
    using qm_json::field;
    using R = MarketReply;
    return qm_json::record<R>("MarketReply", field("request", &R::request), field("error", &R::error),
                              field("inbox", &R::inbox), field("mail", &R::mail), field("listings", &R::listings),
                              field("vendor", &R::vendor), field("shrine", &R::shrine))
        .open();
}

constexpr auto describe(qm_json::Tag<ServicePanel>) {
    using qm_json::field;
    using S = ServicePanel;
    return qm_json::record<S>("ServicePanel", field("kind", &S::kind), field("attachments", &S::attachments),
                              field("subject_chars", &S::subject_chars), field("body_chars", &S::body_chars),
                              field("durations", &S::durations), field("deposits", &S::deposits))
        .open();
}

}  // namespace qm_proto::wire::schema::play
