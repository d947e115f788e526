// The play request (frame 0x201): what the client asks of the world for the
// player's character outside movement. The client writes it and never reads
// it.
//
// The text is compact JSON with the members in declaration order; an action
// without members is the string of its name ("Logout"), one with members an
// object whose only member, named by the action, holds its members in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qm_json/json.hpp"
#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/items.hpp"
#include "qm_proto/wire/named.hpp"

namespace qm_proto::wire::schema::play {

// The townsfolk service a player opens, written by its lower-case name.
enum class ServiceKind : std::uint8_t { kBank, kFlight, kMailbox, kAuctioneer, kShrine };

// The actions, each one of the registry's play actions (class 1). Items are
// named by id and the version the client last saw; characters by their id.
namespace action {

struct List {
    friend bool operator==(const List&, const List&) = default;
};
struct Create {
    std::string name;
    std::uint8_t people = 0;  // 1..6
    std::uint8_t form = 0;    // 1 or 2
    std::uint8_t look = 0;    // 1..12
    std::uint8_t class_ = 0;  // 0..6, 0 for none
    std::uint8_t faith = 0;   // 0..3, 0 for none; none exactly when class is none
    friend bool operator==(const Create&, const Create&) = default;
};
struct Select {
    std::int64_t character = 0;
    friend bool operator==(const Select&, const Select&) = default;
};
// Asks whether the character may be deleted.
struct DeleteCheck {
    std::int64_t character = 0;
    friend bool operator==(const DeleteCheck&, const DeleteCheck&) = default;
};
struct Delete {
    std::int64_t character = 0;
    friend bool operator==(const Delete&, const Delete&) = default;
};
struct Logout {
    friend bool operator==(const Logout&, const Logout&) = default;
};
struct Inventory {
    friend bool operator==(const Inventory&, const Inventory&) = default;
};
struct OpenBank {
    friend bool operator==(const OpenBank&, const OpenBank&) = default;
};
struct OpenService {
    ServiceKind kind = ServiceKind::kBank;
    friend bool operator==(const OpenService&, const OpenService&) = default;
};
struct TakeFlight {
    std::uint16_t destination = 0;  // a flight point
    friend bool operator==(const TakeFlight&, const TakeFlight&) = default;
};
struct CloseBank {
    friend bool operator==(const CloseBank&, const CloseBank&) = default;
};
struct Split {
    std::int64_t item = 0;
    std::int64_t version = 0;
    std::int64_t quantity = 0;  // taken off the stack
    Place to;
    friend bool operator==(const Split&, const Split&) = default;
};
struct Merge {
    std::int64_t item = 0;
    std::int64_t version = 0;
    std::int64_t target = 0;
    std::int64_t target_version = 0;
    friend bool operator==(const Merge&, const Merge&) = default;
};
struct Move {
    std::int64_t item = 0;
    std::int64_t version = 0;
    Place to;
    friend bool operator==(const Move&, const Move&) = default;
};
struct Swap {
    std::int64_t item = 0;
    std::int64_t version = 0;
    std::int64_t target = 0;
    std::int64_t target_version = 0;
    friend bool operator==(const Swap&, const Swap&) = default;
};
struct Equip {
    std::int64_t item = 0;
    std::int64_t version = 0;
    Place to;
    friend bool operator==(const Equip&, const Equip&) = default;
};
struct Unequip {
    std::int64_t item = 0;
    std::int64_t version = 0;
    Place to;
    friend bool operator==(const Unequip&, const Unequip&) = default;
};
struct Destroy {
    std::int64_t item = 0;
    std::int64_t version = 0;
    friend bool operator==(const Destroy&, const Destroy&) = default;
};
struct OfferTrade {
    std::int64_t peer = 0;
    std::vector<std::int64_t> items;  // at most 256
    friend bool operator==(const OfferTrade&, const OfferTrade&) = default;
};
struct ConfirmTrade {
    friend bool operator==(const ConfirmTrade&, const ConfirmTrade&) = default;
};
struct CancelTrade {
    friend bool operator==(const CancelTrade&, const CancelTrade&) = default;
};
struct Harvest {
    std::uint64_t herb = 0;
    friend bool operator==(const Harvest&, const Harvest&) = default;
};
struct CutWood {
    std::uint64_t tree = 0;
    friend bool operator==(const CutWood&, const CutWood&) = default;
};
struct Say {
    std::string text;
    friend bool operator==(const Say&, const Say&) = default;
};
struct Whisper {
    std::string to;  // the addressee's character name
    std::string text;
    friend bool operator==(const Whisper&, const Whisper&) = default;
};
// Wakes a downed character at the sanctuary.
struct Wake {
    friend bool operator==(const Wake&, const Wake&) = default;
};
struct Target {
    std::optional<std::uint64_t> entity;  // none clears the target
    friend bool operator==(const Target&, const Target&) = default;
};
struct Attack {
    bool on = false;
    friend bool operator==(const Attack&, const Attack&) = default;
};
struct Ability {
    std::uint8_t slot = 0;  // the ability's place in the latest combat state
    friend bool operator==(const Ability&, const Ability&) = default;
};

}  // namespace action

// Variants in this order; other parts of the client key tables by the order.
struct PlayAction {
    std::variant<action::List, action::Create, action::Select, action::DeleteCheck, action::Delete, action::Logout,
                 action::Inventory, action::OpenBank, action::OpenService, action::TakeFlight, action::CloseBank,
                 action::Split, action::Merge, action::Move, action::Swap, action::Equip, action::Unequip,
                 action::Destroy, action::OfferTrade, action::ConfirmTrade, action::CancelTrade, action::Harvest,
                 action::CutWood, action::Say, action::Whisper, action::Wake, action::Target, action::Attack,
                 action::Ability>
        value;

    friend bool operator==(const PlayAction&, const PlayAction&) = default;
};

// Where a request comes from.
inline constexpr std::uint8_t kSourcePanel = 0;
inline constexpr std::uint8_t kSourceMacro = 3;

inline constexpr std::size_t kMaxTradeItems = 256;

struct PlayRequest {
    std::uint32_t press = 0;  // never 0; the world's answer carries it back
    std::uint32_t after = 0;  // the world tick the press came after, passed through
    // 0 the panel layer (1 is taken alike), 3 a player macro; others refused.
    std::uint8_t source = kSourcePanel;
    std::optional<std::uint32_t> macro_id;  // exactly for source 3, and then not 0
    PlayAction action;

    // The rules a request must meet before it is written; the first broken
    // one names the failure.
    bits::Checked validate() const;
    // Appends the compact JSON text to `out`.
    void write_json(std::string& out) const;
    // The payload of a frame of type 0x201.
    bits::Wire<bits::Bytes> encode() const;

    friend bool operator==(const PlayRequest&, const PlayRequest&) = default;
};

inline constexpr const char kInvalidPlayIntent[] = "invalid play intent";
inline constexpr const char kInvalidCharacterName[] = "invalid character name";
inline constexpr const char kInvalidChatMessage[] = "invalid chat message";
inline constexpr const char kTooManyTradeItems[] = "too many trade items";
inline constexpr const char kUnencodablePlayRequest[] = "unencodable play request";

constexpr auto describe(qm_json::Tag<ServiceKind>) {
    return qm_json::enumeration<ServiceKind>("bank", "flight", "mailbox", "auctioneer", "shrine");
}

constexpr auto describe(qm_json::Tag<PlayAction>) {
    using qm_json::field;
    namespace a = action;
    return named::enumeration(
        "PlayAction", &PlayAction::value, named::unit<a::List>("List"),
        named::members<a::Create>("Create", field("name", &a::Create::name), field("people", &a::Create::people),
                                  field("form", &a::Create::form), field("look", &a::Create::look),
                                  field("class", &a::Create::class_), field("faith", &a::Create::faith)),
        named::members<a::Select>("Select", field("character", &a::Select::character)),
        named::members<a::DeleteCheck>("DeleteCheck", field("character", &a::DeleteCheck::character)),
        named::members<a::Delete>("Delete", field("character", &a::Delete::character)),
        named::unit<a::Logout>("Logout"), named::unit<a::Inventory>("Inventory"), named::unit<a::OpenBank>("OpenBank"),
        named::members<a::OpenService>("OpenService", field("kind", &a::OpenService::kind)),
        named::members<a::TakeFlight>("TakeFlight", field("destination", &a::TakeFlight::destination)),
        named::unit<a::CloseBank>("CloseBank"),
        named::members<a::Split>("Split", field("item", &a::Split::item), field("version", &a::Split::version),
                                 field("quantity", &a::Split::quantity), field("to", &a::Split::to)),
        named::members<a::Merge>("Merge", field("item", &a::Merge::item), field("version", &a::Merge::version),
                                 field("target", &a::Merge::target),
                                 field("target_version", &a::Merge::target_version)),
        named::members<a::Move>("Move", field("item", &a::Move::item), field("version", &a::Move::version),
                                field("to", &a::Move::to)),
        named::members<a::Swap>("Swap", field("item", &a::Swap::item), field("version", &a::Swap::version),
                                field("target", &a::Swap::target), field("target_version", &a::Swap::target_version)),
        named::members<a::Equip>("Equip", field("item", &a::Equip::item), field("version", &a::Equip::version),
                                 field("to", &a::Equip::to)),
        named::members<a::Unequip>("Unequip", field("item", &a::Unequip::item),
                                   field("version", &a::Unequip::version), field("to", &a::Unequip::to)),
        named::members<a::Destroy>("Destroy", field("item", &a::Destroy::item),
                                   field("version", &a::Destroy::version)),
        named::members<a::OfferTrade>("OfferTrade", field("peer", &a::OfferTrade::peer),
                                      field("items", &a::OfferTrade::items)),
        named::unit<a::ConfirmTrade>("ConfirmTrade"), named::unit<a::CancelTrade>("CancelTrade"),
        named::members<a::Harvest>("Harvest", field("herb", &a::Harvest::herb)),
        named::members<a::CutWood>("CutWood", field("tree", &a::CutWood::tree)),
        named::members<a::Say>("Say", field("text", &a::Say::text)),
        named::members<a::Whisper>("Whisper", field("to", &a::Whisper::to), field("text", &a::Whisper::text)),
        named::unit<a::Wake>("Wake"),
        // The one member written as null when absent: no target.
        named::members<a::Target>("Target", field("entity", &a::Target::entity)).writes_null(),
        named::members<a::Attack>("Attack", field("on", &a::Attack::on)),
        named::members<a::Ability>("Ability", field("slot", &a::Ability::slot)));
}

constexpr auto describe(qm_json::Tag<PlayRequest>) {
    using qm_json::field;
    using R = PlayRequest;
    return qm_json::record<R>("PlayRequest", field("press", &R::press), field("after", &R::after),
                              field("source", &R::source), field("macro_id", &R::macro_id),
                              field("action", &R::action));
}

}  // namespace qm_proto::wire::schema::play
