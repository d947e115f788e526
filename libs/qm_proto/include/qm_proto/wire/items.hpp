// The small records the play messages share: an item, where it lies, and a
// running timer.
//
// Read from an object in any member order or from an array of the members in
// declaration order; an undeclared member, a repeated one and a missing one
// are refused.
#pragma once

#include <cstdint>

#include "qm_json/json.hpp"

namespace qm_proto::wire::schema::play {

// A running timer: its whole length and what is left, in milliseconds. The
// zero span is "nothing running".
struct Span {
    std::uint32_t millis = 0;
    std::uint32_t left_ms = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// A container and a slot inside it; both signed, as the world numbers them.
struct Place {
    std::int16_t container = 0;
    std::int16_t slot = 0;
    friend bool operator==(const Place&, const Place&) = default;
};

struct Item {
    std::int64_t id = 0;  // requests name the item by it
    std::uint32_t kind = 0;  // its code in the pack's item table
    std::int64_t quantity = 0;
    // Requests that change the item send the version they saw with the id.
    std::int64_t version = 0;
    Place place;
    friend bool operator==(const Item&, const Item&) = default;
};

constexpr auto describe(qm_json::Tag<Span>) {
    return qm_json::record<Span>("Span", qm_json::field("millis", &Span::millis),
                                 qm_json::field("left_ms", &Span::left_ms));
}

constexpr auto describe(qm_json::Tag<Place>) {
    return qm_json::record<Place>("Place", qm_json::field("container", &Place::container),
                                  qm_json::field("slot", &Place::slot));
}

constexpr auto describe(qm_json::Tag<Item>) {
    using qm_json::field;
    return qm_json::record<Item>("Item", field("id", &Item::id), field("kind", &Item::kind),
                                 field("quantity", &Item::quantity), field("version", &Item::version),
                                 field("place", &Item::place));
}

}  // namespace qm_proto::wire::schema::play
