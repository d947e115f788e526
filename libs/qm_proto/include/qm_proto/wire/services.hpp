// Requests to the townsfolk services: a page of the auction house (frame
// 0x210) and every other service action (frames 0x211, 0x212 and 0x214 by the
// action's group). Each carries a request number that its answer carries
// back.
//
// The text is compact JSON with every member in declaration order, an absent
// optional one as null; an action without members is the string of its name,
// one with members an object whose only member, named by the action, holds its
// members in order. The writer checks no count, length or range: the limits
// come to the panel layer in the service panel. Neither writer can fail: the
// only texts, a mail's, are well-formed UTF-8 by their type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qm_core/utf8_text.hpp"
#include "qm_json/json.hpp"
#include "qm_json/utf8_text.hpp"
#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/named.hpp"

namespace qm_proto::wire::schema::play {

struct AuctionQuery {
    std::uint32_t request = 0;
    // 0 materials, 1 herbs, 2 consumables, 3 gear, 4 bags; none for all.
    std::optional<std::uint8_t> class_;
    // The codes of the name the player typed; none when no name was typed,
    // empty when the name gave no code.
    std::optional<std::vector<std::uint32_t>> codes;
    std::uint32_t page = 0;

    // The payload of a frame of type 0x210.
    std::string to_json() const;

    friend bool operator==(const AuctionQuery&, const AuctionQuery&) = default;
};

// Mails and auction listings are named by id and the version the player last
// saw; amounts of coin are in copper.
namespace service {

struct Inbox {
    friend bool operator==(const Inbox&, const Inbox&) = default;
};
struct Read {
    std::int64_t i = 0;  // the id of the inbox header chosen
    friend bool operator==(const Read&, const Read&) = default;
};
struct Compose {
    friend bool operator==(const Compose&, const Compose&) = default;
};
struct Send {
    qm_core::Utf8Text recipient;
    qm_core::Utf8Text subject;
    qm_core::Utf8Text body;
    std::int64_t coin = 0;
    // The id and version of each attached item, in the order of the player's
    // item list.
    std::vector<std::pair<std::int64_t, std::int64_t>> stacks;
    friend bool operator==(const Send&, const Send&) = default;
};
struct TakeCoin {
    std::int64_t id = 0;
    std::int64_t version = 0;
    friend bool operator==(const TakeCoin&, const TakeCoin&) = default;
};
struct TakeStack {
    std::int64_t id = 0;
    std::int64_t version = 0;
    std::int64_t item = 0;  // one of the mail's attached items
    friend bool operator==(const TakeStack&, const TakeStack&) = default;
};
struct TakeAll {
    std::int64_t id = 0;
    std::int64_t version = 0;
    friend bool operator==(const TakeAll&, const TakeAll&) = default;
};
struct SendBack {
    std::int64_t id = 0;
    std::int64_t version = 0;
    friend bool operator==(const SendBack&, const SendBack&) = default;
};
struct Delete {
    std::int64_t id = 0;
    std::int64_t version = 0;
    friend bool operator==(const Delete&, const Delete&) = default;
};
// Puts an item up for auction.
struct List {
    std::int64_t item = 0;
    std::int64_t version = 0;
    std::int64_t start = 0;
    std::optional<std::int64_t> buyout;
    std::uint8_t duration = 0;  // the place in the service panel's durations
    friend bool operator==(const List&, const List&) = default;
};
struct Bid {
    std::int64_t id = 0;
    std::int64_t version = 0;
    std::int64_t amount = 0;
    friend bool operator==(const Bid&, const Bid&) = default;
};
struct Buyout {
    std::int64_t id = 0;
    std::int64_t version = 0;
    friend bool operator==(const Buyout&, const Buyout&) = default;
};
struct Cancel {
    std::int64_t id = 0;
    std::int64_t version = 0;
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct MyListings {
    friend bool operator==(const MyListings&, const MyListings&) = default;
};
struct MyBids {
    friend bool operator==(const MyBids&, const MyBids&) = default;
};
// `resident` is the townsfolk resident who runs the vendor.
struct VendorList {
    std::uint64_t resident = 0;
    friend bool operator==(const VendorList&, const VendorList&) = default;
};
struct VendorSell {
    std::uint64_t resident = 0;
    std::int64_t item = 0;
    std::int64_t version = 0;
    std::int64_t quantity = 0;
    friend bool operator==(const VendorSell&, const VendorSell&) = default;
};
struct VendorBuy {
    std::uint64_t resident = 0;
    std::uint32_t code = 0;  // an item code of the pack's item table
    std::int64_t quantity = 0;
    friend bool operator==(const VendorBuy&, const VendorBuy&) = default;
};
struct VendorBuyBack {
    std::uint64_t resident = 0;
    std::uint32_t entry = 0;  // of a buyback entry
    friend bool operator==(const VendorBuyBack&, const VendorBuyBack&) = default;
};
struct ShrineFolio {
    friend bool operator==(const ShrineFolio&, const ShrineFolio&) = default;
};
struct ShrineLearn {
    std::uint8_t place = 0;  // of a skill of the folio
    friend bool operator==(const ShrineLearn&, const ShrineLearn&) = default;
};

}  // namespace service

struct ServiceAction {
    std::variant<service::Inbox, service::Read, service::Compose, service::Send, service::TakeCoin,
                 service::TakeStack, service::TakeAll, service::SendBack, service::Delete, service::List,
                 service::Bid, service::Buyout, service::Cancel, service::MyListings, service::MyBids,
                 service::VendorList, service::VendorSell, service::VendorBuy, service::VendorBuyBack,
                 service::ShrineFolio, service::ShrineLearn>
        value;

    friend bool operator==(const ServiceAction&, const ServiceAction&) = default;
};

struct ServiceRequest {
    std::uint32_t request = 0;
    ServiceAction action;

    // The payload.
    std::string to_json() const;
    // 0x212 for the auction actions, 0x214 for the vendor actions, 0x211 for
    // the mail and shrine actions.
    std::uint16_t frame_type() const;

    friend bool operator==(const ServiceRequest&, const ServiceRequest&) = default;
};

constexpr auto describe(qm_json::Tag<AuctionQuery>) {
    using qm_json::field;
    using Q = AuctionQuery;
    return qm_json::record<Q>("AuctionQuery", field("request", &Q::request), field("class", &Q::class_),
                              field("codes", &Q::codes), field("page", &Q::page))
        .writes_null();
}

constexpr auto describe(qm_json::Tag<ServiceAction>) {
    using qm_json::field;
    namespace s = service;
    return named::enumeration(
        "ServiceAction", &ServiceAction::value, named::unit<s::Inbox>("Inbox"),
        named::members<s::Read>("Read", field("i", &s::Read::i)), named::unit<s::Compose>("Compose"),
        named::members<s::Send>("Send", field("recipient", &s::Send::recipient), field("subject", &s::Send::subject),
                                field("body", &s::Send::body), field("coin", &s::Send::coin),
                                field("stacks", &s::Send::stacks)),
        named::members<s::TakeCoin>("TakeCoin", field("id", &s::TakeCoin::id), field("version", &s::TakeCoin::version)),
        named::members<s::TakeStack>("TakeStack", field("id", &s::TakeStack::id),
                                     field("version", &s::TakeStack::version), field("item", &s::TakeStack::item)),
        named::members<s::TakeAll>("TakeAll", field("id", &s::TakeAll::id), field("version", &s::TakeAll::version)),
        named::members<s::SendBack>("SendBack", field("id", &s::SendBack::id), field("version", &s::SendBack::version)),
        named::members<s::Delete>("Delete", field("id", &s::Delete::id), field("version", &s::Delete::version)),
        named::members<s::List>("List", field("item", &s::List::item), field("version", &s::List::version),
                                field("start", &s::List::start), field("buyout", &s::List::buyout),
                                field("duration", &s::List::duration))
            .writes_null(),
        named::members<s::Bid>("Bid", field("id", &s::Bid::id), field("version", &s::Bid::version),
                               field("amount", &s::Bid::amount)),
        named::members<s::Buyout>("Buyout", field("id", &s::Buyout::id), field("version", &s::Buyout::version)),
        named::members<s::Cancel>("Cancel", field("id", &s::Cancel::id), field("version", &s::Cancel::version)),
        named::unit<s::MyListings>("MyListings"), named::unit<s::MyBids>("MyBids"),
        named::members<s::VendorList>("VendorList", field("resident", &s::VendorList::resident)),
        named::members<s::VendorSell>("VendorSell", field("resident", &s::VendorSell::resident),
                                      field("item", &s::VendorSell::item), field("version", &s::VendorSell::version),
                                      field("quantity", &s::VendorSell::quantity)),
        named::members<s::VendorBuy>("VendorBuy", field("resident", &s::VendorBuy::resident),
                                     field("code", &s::VendorBuy::code), field("quantity", &s::VendorBuy::quantity)),
        named::members<s::VendorBuyBack>("VendorBuyBack", field("resident", &s::VendorBuyBack::resident),
                                         field("entry", &s::VendorBuyBack::entry)),
        named::unit<s::ShrineFolio>("ShrineFolio"),
        named::members<s::ShrineLearn>("ShrineLearn", field("place", &s::ShrineLearn::place)));
}

constexpr auto describe(qm_json::Tag<ServiceRequest>) {
    return qm_json::record<ServiceRequest>("ServiceRequest", qm_json::field("request", &ServiceRequest::request),
                                           qm_json::field("action", &ServiceRequest::action));
}

}  // namespace qm_proto::wire::schema::play
