// The local world's mailboxes and auction house. A player at a mailbox or an
// auctioneer of the pack's service points opens it with a use (or the play
// request that names the service) and gets the service panel; the mail and
// auction actions and the auction pages it then asks for are answered here,
// each with its request number. Coin and items move between the player's
// play state and the letters and listings; the world sends the play state
// after every answer that changed it.
//
// Mail is kept by character name, for every character of the world, signed
// in or not; the auction house is one for the world. Items bought, won back
// or returned by the auction house arrive by mail from the auctioneer (a
// letter without a sender).
//
// Pure state and functions: the world service keeps one Market and calls
// them on its own thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_formats/items.hpp"
#include "qm_proto/wire/service_replies.hpp"
#include "qm_proto/wire/services.hpp"
#include "world_play.hpp"

namespace qm_local_service::world_market {

namespace play = qm_proto::wire::schema::play;

// The service panel's limits, which the world also keeps to.
inline constexpr std::uint16_t kAttachments = 4;
inline constexpr std::uint16_t kSubjectChars = 40;
inline constexpr std::uint16_t kBodyChars = 400;
inline constexpr std::array<std::int32_t, 3> kDurations = {2 * 3600, 8 * 3600, 24 * 3600};
inline constexpr std::array<std::int64_t, 3> kDeposits = {10, 25, 60};
// Listings on one auction page.
inline constexpr std::size_t kPageRows = 6;
// What one mailbox and the auction house hold at most.
inline constexpr std::size_t kMaxLetters = 50;
inline constexpr std::size_t kMaxListings = 200;
// How long a letter stays, as the inbox shows it.
inline constexpr std::int64_t kLetterSeconds = 72 * 3600;

// The service points' kinds this file serves (the pack's numbering).
inline constexpr std::uint8_t kBank = 0;
inline constexpr std::uint8_t kMailbox = 2;
inline constexpr std::uint8_t kAuctioneer = 3;

struct Letter {
    play::MailHeader header;
    std::string body;
    std::vector<play::Item> items;  // ids of the letter's own
};

struct Lot {
    play::Listing listing;
    std::string seller;
    std::optional<std::string> bidder;  // who holds the current bid
};

struct Market {
    std::vector<qm_formats::items::ServicePoint> points;
    std::map<std::string, std::vector<Letter>> boxes;  // by folded name, newest first
    std::vector<Lot> lots;                             // by id
    std::int64_t next_letter = 1;
    std::int64_t next_lot = 1;
    std::int64_t next_letter_item = 1;

    // An auction house stocked by the town's trader.
    static Market stocked(std::vector<qm_formats::items::ServicePoint> points);
};

// The character a name belongs to, by its own spelling; none for a name no
// character of the world has.
using FindCharacter = std::function<std::optional<std::string>(std::string_view name)>;

// A player's position, metres.
using Point = std::array<float, 3>;

// Puts the welcome letter in the mailbox of a character that has none yet.
void welcome(Market& market, const std::string& name);

// The kind of the mailbox or auctioneer within reach of a point (the nearest
// one), none when neither is.
std::optional<std::uint8_t> service_in_reach(const Market& market, Point at);
// Whether a bank's service point has `at` within its reach.
bool bank_in_reach(const Market& market, Point at);

// The panel the world sends when a player opens the service of that kind.
play::ServicePanel panel_for(std::uint8_t kind);

// The answer to one mail or auction action. `changed` is set when the
// player's items or coin changed.
play::MarketReply serve(Market& market, world_play::Player& player, const std::string& name,
                        const play::ServiceRequest& request, Point at, const FindCharacter& find, bool& changed);

// One page of the auction house.
play::AuctionPage auction_page(const Market& market, const play::AuctionQuery& query, Point at,
                               const qm_formats::items::ItemTable& items);

// Whether the world answers this action here (mail and auction actions), or
// leaves it to the townsfolk's own services (vendors, shrines).
bool is_market_action(const play::ServiceAction& action);

}  // namespace qm_local_service::world_market
