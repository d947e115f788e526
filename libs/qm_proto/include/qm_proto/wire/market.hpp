// The auction listings and vendor lists that the service answers carry.
//
// Read only. Each record is an object in any member order or an array of its
// members in declaration order (optional members given, as null if empty);
// members it does not declare are skipped. Amounts of coin are in copper.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qm_json/json.hpp"

namespace qm_proto::wire::schema::play {

struct Listing {
    std::int64_t id = 0;  // Bid, Buyout and Cancel name the listing by it
    std::int64_t version = 0;
    std::uint32_t code = 0;  // the item code
    std::int64_t quantity = 0;
    std::int64_t start = 0;
    std::optional<std::int64_t> current;  // the current bid
    std::optional<std::int64_t> buyout;   // the buy-now price
    // 0 short, 1 medium, 2 long, 3 or more very long.
    std::uint8_t time_left = 0;
    friend bool operator==(const Listing&, const Listing&) = default;
};

struct VendorGood {
    std::uint32_t code = 0;
    std::optional<std::int64_t> pays;  // when the player sells to it; none when it does not buy
    std::optional<std::int64_t> asks;  // when the player buys from it; none when it does not sell
    friend bool operator==(const VendorGood&, const VendorGood&) = default;
};

// An item the player sold to the vendor and may buy back.
struct BuybackEntry {
    std::uint32_t entry = 0;  // VendorBuyBack names it by this
    std::uint32_t code = 0;
    std::int64_t quantity = 0;
    std::int64_t price = 0;
    friend bool operator==(const BuybackEntry&, const BuybackEntry&) = default;
};

struct VendorList {
    std::uint64_t resident = 0;  // sent back by later vendor requests
    std::vector<VendorGood> goods;
    std::vector<BuybackEntry> buyback;
    friend bool operator==(const VendorList&, const VendorList&) = default;
};

constexpr auto describe(qm_json::Tag<Listing>) {
    using qm_json::field;
    using L = Listing;
    return qm_json::record<L>("Listing", field("id", &L::id), field("version", &L::version), field("code", &L::code),
                              field("quantity", &L::quantity), field("start", &L::start),
                              field("current", &L::current), field("buyout", &L::buyout),
                              field("time_left", &L::time_left))
        .open();
}

constexpr auto describe(qm_json::Tag<VendorGood>) {
    using qm_json::field;
    return qm_json::record<VendorGood>("VendorGood", field("code", &VendorGood::code),
                                       field("pays", &VendorGood::pays), field("asks", &VendorGood::asks))
        .open();
}

constexpr auto describe(qm_json::Tag<BuybackEntry>) {
    using qm_json::field;
    using B = BuybackEntry;
    return qm_json::record<B>("BuybackEntry", field("entry", &B::entry), field("code", &B::code),
                              field("quantity", &B::quantity), field("price", &B::price))
        .open();
}

constexpr auto describe(qm_json::Tag<VendorList>) {
    using qm_json::field;
    return qm_json::record<VendorList>("VendorList", field("resident", &VendorList::resident),
                                       field("goods", &VendorList::goods),
                                       field("buyback", &VendorList::buyback).defaulted())
        .open();
}

}  // namespace qm_proto::wire::schema::play
