// The market panel: the mailbox and the auction house of a townsfolk
// service, and the shop and shrine answers the townsfolk panel shows. One
// record of the panel layer holds the views, the form fields, the answers
// and the one request in flight; every market row carries a Control that
// `handle_event` applies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qm_net/commands.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_proto/wire/service_replies.hpp"
#include "qm_proto/wire/services.hpp"

namespace qm_client::play {
struct PlayUi;
}

namespace qm_client::play::market {

namespace wire = qm_proto::wire::schema::play;

// The open market view; Sell is the item sheet with the sell controls.
enum class View : std::uint8_t { Inbox = 0, Read = 1, Compose = 2, Browse = 3, Sell = 4, MyListings = 5, MyBids = 6 };

// Form field numbers.
inline constexpr std::uint8_t kFieldTo = 0;
inline constexpr std::uint8_t kFieldSubject = 1;
inline constexpr std::uint8_t kFieldBody = 2;
inline constexpr std::uint8_t kFieldCoin = 3;
inline constexpr std::uint8_t kFieldName = 4;
inline constexpr std::uint8_t kFieldBid = 5;
inline constexpr std::uint8_t kFieldStart = 6;
inline constexpr std::uint8_t kFieldBuyout = 7;
inline constexpr std::uint8_t kFieldCount = 8;
inline constexpr std::uint8_t kNoField = 255;

// Control kinds.
enum class Kind : std::uint8_t {
    OpenView = 0,
    EditField = 1,
    ReadMail = 2,
    ToggleStack = 3,
    TakeStack = 4,
    TakeAll = 5,
    TakeCoin = 6,
    SendBack = 7,
    DeleteMail = 8,
    SendMail = 9,
    SetClass = 10,
    SetPage = 11,
    SetDuration = 12,
    StepField = 13,
    ListItem = 14,
    PlaceBid = 15,
    BuyOut = 16,
    CancelListing = 17,
    VendorBuy = 18,
    VendorSell = 19,
    VendorBuyBack = 20,
    ListingRow = 21,
    MailLine = 22,
};

// What one market row does: a kind and its payload, compared field by field.
struct Control {
    Kind kind = Kind::OpenView;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint32_t c = 0;
    std::uint64_t d = 0;
    std::uint64_t e = 0;

    static Control of(Kind kind, std::uint8_t a = 0, std::uint8_t b = 0, std::uint32_t c = 0) {
        Control out;
        out.kind = kind;
        out.a = a;
        out.b = b;
        out.c = c;
        return out;
    }
    static Control open(View view) { return of(Kind::OpenView, static_cast<std::uint8_t>(view)); }
    static Control edit(std::uint8_t field) { return of(Kind::EditField, field); }
    static Control with_d(Kind kind, std::int64_t d, std::int64_t e = 0) {
        Control out = of(kind);
        out.d = static_cast<std::uint64_t>(d);
        out.e = static_cast<std::uint64_t>(e);
        return out;
    }

    friend bool operator==(const Control&, const Control&) = default;
};

// The one request in flight: an auction page, or a service action with the
// action kept to know what its answer means.
struct AuctionWait {
    qm_net::world_client::ReplyReceiver<wire::AuctionPage> reply;
};
struct ServiceWait {
    wire::ServiceAction action;
    qm_net::world_client::ReplyReceiver<wire::MarketReply> reply;
};
using PendingRequest = std::variant<std::monostate, AuctionWait, ServiceWait>;

// The shop request of the townsfolk dialog.
struct PendingVendor {
    std::string resident_name;
    std::uint64_t resident = 0;
    qm_net::world_client::ReplyReceiver<wire::MarketReply> reply;
};

struct MarketState {
    View view = View::Inbox;
    std::map<std::uint8_t, std::string> fields;
    std::vector<std::int64_t> chosen_stacks;
    std::pair<std::uint8_t, std::uint8_t> browse_class{};  // chosen flag, class
    std::uint32_t page = 0;
    bool more = false;
    std::uint8_t duration = 0;
    std::uint8_t edited_field = kNoField;
    bool typing_in_place = false;
    std::optional<wire::MailView> opened_mail;
    std::vector<wire::MailHeader> inbox;
    std::vector<wire::Listing> listings;
    std::optional<wire::VendorList> vendor_offer;
    std::string vendor_name;  // the resident's name text kept with the offer
    std::optional<wire::ShrineFolio> shrine_folio;
    // The shrine's faith and the player's class, from the last folio.
    std::uint8_t shrine_faith = 0;
    std::uint8_t shrine_class = 0;
    wire::ServicePanel service_panel;
    PendingRequest pending;
    std::optional<PendingVendor> pending_vendor;
    std::optional<qm_net::world_client::ReplyReceiver<wire::MarketReply>> pending_shrine;
    std::uint32_t request_counter = 0;

    bool request_pending() const { return !std::holds_alternative<std::monostate>(pending); }
    bool editing() const { return edited_field != kNoField; }
};

// The field's whole text as a signed decimal with an optional sign; none for
// an absent or empty field, any other character, a lone sign or an overflow.
std::optional<std::int64_t> parse_number(std::string_view text);
std::optional<std::int64_t> field_number(const MarketState& state, std::uint8_t field);
std::string field_text(const MarketState& state, std::uint8_t field);

// The row of one form field (fields 0 to 5): "{label}: {value}" and EditField.
std::pair<std::string, Control> field_row(const MarketState& state, std::uint8_t field);

// The most characters the field takes while typed into.
std::size_t field_limit(const MarketState& state, std::uint8_t field);

// The next request number: 1..4294967295, never 0.
std::uint32_t next_request(MarketState& state);

// The chosen stacks still among the character's items, in item-list order,
// each with its version.
std::vector<std::pair<std::int64_t, std::int64_t>> chosen_stacks(const std::vector<std::int64_t>& chosen,
                                                                 const std::vector<wire::Item>& items);

// The notice code of a market answer's error text, and of a shrine's.
std::uint32_t error_notice(std::string_view error);
std::uint32_t shrine_notice(std::string_view error);

// The rows of the Market sheet for the current view.
std::vector<std::pair<std::string, Control>> rows(const PlayUi& ui);

// Applies one control (ignored while a request is in flight).
void handle_event(PlayUi& ui, const Control& control);

// Queues one service action (dropped while a request is in flight).
void send_request(PlayUi& ui, wire::ServiceAction action);

}  // namespace qm_client::play::market

namespace qm_client::play {

// "{low} to {high}", or the one number when they are equal.
std::string range_text(std::uint32_t low, std::uint32_t high);

}  // namespace qm_client::play
