// The local world's mailboxes and auction house: what each answer carries,
// how coin and items move between the purse, the bags, letters and listings,
// and that every refusal leaves all of them as they were.
#include "../src/world_market.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace qm_local_service::world_market {
namespace {

namespace service = play::service;
using qm_core::Utf8Text;
using qm_formats::items::ItemDef;
using qm_formats::items::ItemTable;
using qm_formats::items::ServicePoint;

// Each pair in `stacks` is an item id and the version the sender last saw. The list is empty by
// default, so a plain letter attaches nothing.
service::Send mail(std::string_view to, std::string_view subject, std::string_view body, std::int64_t coin,
                   std::vector<std::pair<std::int64_t, std::int64_t>> stacks = {}) {
    return {Utf8Text(to), Utf8Text(subject), Utf8Text(body), coin, std::move(stacks)};
}

// Each standing point but `kNowhere` lies 1 or 2 units from one service point in `points()` and
// more than 35 from the others, so a test's position selects exactly one service. For example,
// `kAtMailbox` has z 101 against the mailbox's z 100. Moving a point or a service must keep those
// gaps, or the "range" checks stop meaning anything.
constexpr Point kAtMailbox{100.0f, 0.0f, 101.0f};
constexpr Point kAtAuctioneer{150.0f, 0.0f, 98.0f};
constexpr Point kNowhere{125.0f, 0.0f, 130.0f};
constexpr Point kAtBank{125.0f, 0.0f, 70.0f};

std::vector<ServicePoint> points() {
    return {ServicePoint{kMailbox, 0, {100.0f, 0.0f, 100.0f}, 3.0f},
            ServicePoint{kAuctioneer, 0, {150.0f, 0.0f, 100.0f}, 3.0f}, ServicePoint{kBank, 0, {125.0f, 0.0f, 72.0f}, 3.0f}};
}

// One `ItemDef` is reused for the five rows, so `value_a` and `value_c` carry over and only code
// and class change per row. Code 11 is the one row of class 3 and code 3 the one of class 2; the
// class filter test depends on 11 being alone in its class.
ItemTable sample_items() {
    ItemTable t;
    ItemDef d;
    d.value_a = 10;
    d.value_c = 1;
    for (std::uint16_t code : {1, 2, 3, 11, 12}) {
        d.code = code;
        d.item_class = code == 11 ? 3 : (code == 3 ? 2 : 0);
        t.items.push_back(d);
    }
    return t;
}

// googletest builds a fresh fixture for each test, so the market, the purse and the bags start
// over and nothing a test does reaches the next. Within one test they persist: requests act on the
// same market and player, so later steps depend on the versions and coin that earlier ones left.
class WorldMarket : public ::testing::Test {
protected:
    Market market = Market::stocked(points());
    world_play::Player player = world_play::starting_player(1'000'000, "Tamsin", 1'000'001);
    // Folds case by setting bit 0x20, so "wren" finds "Wren", and the answer is the known spelling
    // rather than the one typed. The length check has to come first, because `std::equal` reads as
    // many characters from `name` as `known` has.
    FindCharacter find = [](std::string_view name) -> std::optional<std::string> {
        for (std::string known : {"Tamsin", "Wren"}) {
            if (known.size() == name.size() &&
                std::equal(known.begin(), known.end(), name.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); })) {
                return known;
            }
        }
        return std::nullopt;
    };
    // Filled in by `serve`: true when a request altered the player or the market, false after a
    // mere read or a refusal.
    bool changed = false;
    std::uint32_t number = 0;

    // Puts the welcome letter in Tamsin's box before each test body runs. Tests that look at the
    // front letter without sending anything are looking at this one.
    void SetUp() override { welcome(market, "Tamsin"); }

    // Sends one request as Tamsin. The default place is the mailbox, so an auction request has to
    // pass `kAtAuctioneer` or it is answered "range".
    template <class A>
    play::MarketReply ask(A action, Point at = kAtMailbox) {
        play::ServiceRequest r;
        r.request = ++number;
        r.action.value = std::move(action);
        // Cleared for each request, so that a true left by an earlier success cannot pass for a
        // change made by this one.
        changed = false;
        return serve(market, player, "Tamsin", r, at, find, changed);
    }

    // Boxes are keyed by the lower-case name, and new letters go to the front, so this is the
    // newest one. `at` throws if the box was never made, and the box must not be empty. The result
    // refers into the live box, so call this again after a request that may add or remove letters.
    const Letter& first_letter(const std::string& box = "tamsin") { return market.boxes.at(box).front(); }
};

TEST_F(WorldMarket, TheWelcomeLetterIsListedReadAndItsCoinAndItemTaken) {
    const auto inbox = ask(service::Inbox{});
    EXPECT_FALSE(inbox.error);
    EXPECT_EQ(inbox.request, number);
    ASSERT_EQ(inbox.inbox.size(), 1u);
    // A copy, so its version stays the one first listed. That is what makes the second `TakeCoin`
    // below a stale request.
    const play::MailHeader header = inbox.inbox[0];
    EXPECT_EQ(header.sender, "Corven");
    EXPECT_EQ(header.coin, 250);
    EXPECT_EQ(header.stacks, 1);

    const auto read = ask(service::Read{header.id});
    ASSERT_TRUE(read.mail);
    ASSERT_EQ(read.mail->items.size(), 1u);
    EXPECT_FALSE(changed);

    const std::int64_t coin = player.coin;
    EXPECT_FALSE(ask(service::TakeCoin{header.id, header.version}).error);
    EXPECT_TRUE(changed);
    EXPECT_EQ(player.coin, coin + 250);
    // The letter changed: the old version is refused.
    EXPECT_EQ(ask(service::TakeCoin{header.id, header.version}).error, "conflict");
    EXPECT_EQ(player.coin, coin + 250);

    const std::size_t items = player.items.size();
    // Taking the coin raised the letter's version, so the current one is read from the box instead
    // of from `header`.
    const auto& letter = first_letter();
    EXPECT_FALSE(ask(service::TakeStack{header.id, letter.header.version, read.mail->items[0].id}).error);
    ASSERT_EQ(player.items.size(), items + 1);
    const play::Item& oil = player.items.back();
    EXPECT_EQ(oil.kind, 3u);
    EXPECT_EQ(oil.quantity, 2);
    EXPECT_EQ(oil.place.container, 0);
    EXPECT_EQ(oil.place.slot, 2);  // bread and rope hold the first two places
    EXPECT_EQ(first_letter().header.stacks, 0);

    // Now empty, it may be deleted.
    EXPECT_FALSE(ask(service::Delete{header.id, first_letter().header.version}).error);
    EXPECT_TRUE(ask(service::Inbox{}).inbox.empty());
}

TEST_F(WorldMarket, ASentLetterCarriesItsCoinAndStacksToTheRecipient) {
    // Copied because sending removes the stack from `player.items`; a reference would no longer
    // point at the bread when the letter is compared with it.
    const play::Item bread = player.items[0];
    const std::int64_t coin = player.coin;
    const auto sent = ask(mail("wren", "Bread", "For the road.", 100, {{bread.id, bread.version}}));
    EXPECT_FALSE(sent.error);
    EXPECT_TRUE(changed);
    EXPECT_EQ(player.coin, coin - 100);
    EXPECT_EQ(std::ranges::count(player.items, bread.id, &play::Item::id), 0);
    const Letter& letter = first_letter("wren");
    EXPECT_EQ(letter.header.sender, "Tamsin");
    EXPECT_EQ(letter.header.subject, "Bread");
    EXPECT_TRUE(letter.header.returnable);
    ASSERT_EQ(letter.items.size(), 1u);
    EXPECT_EQ(letter.items[0].kind, bread.kind);
    EXPECT_EQ(letter.items[0].quantity, bread.quantity);
}

TEST_F(WorldMarket, RefusedMailChangesNothing) {
    const play::Item bread = player.items[0];
    // The hat's id and version are both right in its case below, so being worn is the only ground
    // left for the refusal.
    const play::Item hat = player.items[2];  // worn, not in a bag
    const std::string long_subject(kSubjectChars + 1, 'a');
    // Two-byte characters: the limit counts characters, not bytes.
    std::string wide_subject;
    // Gives `kSubjectChars` characters in twice as many bytes. A limit that counted bytes would
    // refuse this subject.
    for (int i = 0; i < kSubjectChars; ++i) wide_subject += "\xc3\xa9";
    // Text that is not UTF-8 cannot reach here: the JSON reader refuses it,
    // and the record's texts cannot hold it.
    struct Case {
        const char* what;
        service::Send send;
        // No value means the letter is to be accepted.
        std::optional<std::string> error;
    };
    // The amounts and versions are fixed when this table is built, from the player as he stands
    // then. They stay right through the loop because refusals leave him alone, and the one
    // accepted letter comes last.
    const std::vector<Case> cases = {
        {"unknown recipient", mail("Nobody", "s", "b", 0), "no_such_character"},
        {"no recipient", mail("", "s", "b", 0), "no_such_character"},
        {"subject too long", mail("Wren", long_subject, "b", 0), "refused"},
        {"more coin than held", mail("Wren", "s", "b", player.coin + 1), "insufficient"},
        {"negative coin", mail("Wren", "s", "b", -5), "refused"},
        {"a stale item", mail("Wren", "s", "b", 0, {{bread.id, bread.version + 1}}), "gone"},
        {"a worn item", mail("Wren", "s", "b", 0, {{hat.id, hat.version}}), "gone"},
        {"one stack twice", mail("Wren", "s", "b", 0, {{bread.id, bread.version}, {bread.id, bread.version}}), "refused"},
        {"past the attachments",
         mail("Wren", "s", "b", 0, std::vector<std::pair<std::int64_t, std::int64_t>>(kAttachments + 1, {bread.id, 1})),
         "refused"},
        {"characters up to the limit", mail("Wren", wide_subject, "b", 0), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto coin = player.coin;
        const auto items = player.items;
        // Indexing creates Wren's box when it does not exist yet, where `at` would throw; nothing
        // has been delivered to it in the first rounds.
        const std::size_t letters = market.boxes["wren"].size();
        const auto reply = ask(c.send);
        EXPECT_EQ(reply.error, c.error) << c.what;
        // An accepted letter is meant to change the box, so the checks for an untouched state do
        // not apply to it.
        if (!c.error) continue;
        EXPECT_EQ(player.coin, coin) << c.what;
        EXPECT_EQ(player.items, items) << c.what;
        EXPECT_EQ(market.boxes["wren"].size(), letters) << c.what;
        EXPECT_FALSE(changed) << c.what;
    }
}

TEST_F(WorldMarket, TakingEverythingNeedsRoomForEveryStack) {
    // Four more stacks fill the backpack's six places.
    for (std::int16_t slot = 2; slot < 6; ++slot) {
        play::Item i;
        // Taking ids from the player's own counter keeps them distinct from the starting items and
        // from whatever the player receives later.
        i.id = player.next_item++;
        i.kind = 2;
        i.quantity = 1;
        i.version = 1;
        i.place = {0, slot};
        player.items.push_back(i);
    }
    // The refused attempt leaves the letter's version as it was, so this one copy serves both
    // requests.
    const Letter letter = first_letter();
    const std::int64_t coin = player.coin;
    EXPECT_EQ(ask(service::TakeAll{letter.header.id, letter.header.version}).error, "no_room");
    EXPECT_EQ(player.coin, coin);  // the coin stays with the letter too
    EXPECT_EQ(first_letter().header.coin, 250);
    // Removes the stack added last, the one in slot 5. The letter holds a single stack, so one
    // free place is enough.
    player.items.pop_back();
    EXPECT_FALSE(ask(service::TakeAll{letter.header.id, letter.header.version}).error);
    EXPECT_EQ(player.coin, coin + 250);
    EXPECT_EQ(player.items.back().kind, 3u);
}

TEST_F(WorldMarket, ServicesAnswerOnlyWithinReachOfTheirOwnPoint) {
    EXPECT_EQ(service_in_reach(market, kAtMailbox), kMailbox);
    EXPECT_EQ(service_in_reach(market, kAtAuctioneer), kAuctioneer);
    EXPECT_EQ(service_in_reach(market, kNowhere), std::nullopt);
    // A bank is no mail or auction service; its own reach opens the bank.
    EXPECT_EQ(service_in_reach(market, kAtBank), std::nullopt);
    EXPECT_TRUE(bank_in_reach(market, kAtBank));
    EXPECT_FALSE(bank_in_reach(market, kAtMailbox));
    EXPECT_FALSE(bank_in_reach(market, kNowhere));
    EXPECT_EQ(ask(service::Inbox{}, kNowhere).error, "range");
    EXPECT_EQ(ask(service::Inbox{}, kAtAuctioneer).error, "range");
    // The check runs both ways: an auction request at the mailbox is as far out of range as a mail
    // request at the auctioneer.
    EXPECT_EQ(ask(service::MyBids{}, kAtMailbox).error, "range");
    play::AuctionQuery q;
    // Pages are asked of `auction_page` directly, not through `serve`, so the distance rule has to
    // hold there as well.
    EXPECT_EQ(auction_page(market, q, kAtMailbox, sample_items()).error, "range");
    EXPECT_FALSE(auction_page(market, q, kAtAuctioneer, sample_items()).error);
    // Vendors and shrines are not this service's.
    EXPECT_EQ(ask(service::VendorList{500}, kAtAuctioneer).error, "refused");
}

TEST_F(WorldMarket, AuctionPagesFilterByClassAndCodesAndStopAtTheEnd) {
    const ItemTable items = sample_items();
    struct Case {
        // No value means no filter, for the class and for the codes alike. An empty list of codes
        // is a filter that matches nothing.
        std::optional<std::uint8_t> class_;
        std::optional<std::vector<std::uint32_t>> codes;
        std::uint32_t page;
        std::vector<std::uint32_t> codes_shown;
    };
    // The stocked lots are codes 3, 11 and 12 in that order. Rows keep the market's order, not the
    // query's: asking for {12, 3} shows 3, then 12. The largest page number must come back empty
    // rather than wrap round to rows near the start.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 0, {3, 11, 12}},
        {3, std::nullopt, 0, {11}},
        {std::nullopt, std::vector<std::uint32_t>{12, 3}, 0, {3, 12}},
        {std::nullopt, std::vector<std::uint32_t>{}, 0, {}},
        {std::nullopt, std::nullopt, 1, {}},
        {std::nullopt, std::nullopt, std::numeric_limits<std::uint32_t>::max(), {}},
    };
    for (const Case& c : cases) {
        play::AuctionQuery q{7, c.class_, c.codes, c.page};
        const auto page = auction_page(market, q, kAtAuctioneer, items);
        EXPECT_EQ(page.request, 7u);
        std::vector<std::uint32_t> shown;
        for (const auto& row : page.rows) shown.push_back(row.code);
        EXPECT_EQ(shown, c.codes_shown) << "page " << c.page;
        EXPECT_FALSE(page.more);
    }
    // Past one page: the first says more follow.
    for (int i = 0; i < 5; ++i) market.lots.push_back(market.lots.front());
    const auto first = auction_page(market, {1, std::nullopt, std::nullopt, 0}, kAtAuctioneer, items);
    EXPECT_EQ(first.rows.size(), kPageRows);
    EXPECT_TRUE(first.more);
    const auto second = auction_page(market, {2, std::nullopt, std::nullopt, 1}, kAtAuctioneer, items);
    EXPECT_EQ(second.rows.size(), 2u);
    EXPECT_FALSE(second.more);
}

TEST_F(WorldMarket, BidsHoldCoinAndAnOutbiddingBidReturnsIt) {
    // A copy that keeps the version from before any bid. Each accepted bid raises it by one, hence
    // `version + 1` for the second bid and `version + 2` for the cancel.
    const play::Listing oil = market.lots[0].listing;  // starts at 40, buy-now 120
    const std::int64_t coin = player.coin;
    EXPECT_EQ(ask(service::Bid{oil.id, oil.version, 39}, kAtAuctioneer).error, "refused");
    EXPECT_EQ(ask(service::Bid{oil.id, oil.version + 1, 50}, kAtAuctioneer).error, "conflict");
    EXPECT_EQ(ask(service::Bid{oil.id, oil.version, coin + 1}, kAtAuctioneer).error, "insufficient");
    EXPECT_EQ(player.coin, coin);

    // The coin leaves the purse when the bid is placed, not when the auction ends.
    EXPECT_FALSE(ask(service::Bid{oil.id, oil.version, 50}, kAtAuctioneer).error);
    EXPECT_EQ(player.coin, coin - 50);
    const auto bids = ask(service::MyBids{}, kAtAuctioneer);
    ASSERT_EQ(bids.listings.size(), 1u);
    EXPECT_EQ(bids.listings[0].current, 50);
    // Raising one's own bid pays only the difference.
    EXPECT_FALSE(ask(service::Bid{oil.id, oil.version + 1, 60}, kAtAuctioneer).error);
    EXPECT_EQ(player.coin, coin - 60);
    // The seller's own listing with a bid cannot be cancelled, and not by others.
    EXPECT_EQ(ask(service::Cancel{oil.id, oil.version + 2}, kAtAuctioneer).error, "gone");
}

TEST_F(WorldMarket, ABuyoutPaysTheSellerAndMailsTheItem) {
    const play::Listing oil = market.lots[0].listing;
    ASSERT_FALSE(ask(service::Bid{oil.id, oil.version, 50}, kAtAuctioneer).error);
    // Read after the bid, so the 50 is already gone. From a purse of 12,345 the bid leaves 12,295;
    // the buyout gives back 50 and takes 120, leaving 12,225, which is the buy-now price below the
    // start.
    const std::int64_t coin = player.coin;
    EXPECT_EQ(ask(service::Buyout{market.lots[1].listing.id, 1}, kAtAuctioneer).error, "refused");  // no buy-now
    EXPECT_FALSE(ask(service::Buyout{oil.id, oil.version + 1}, kAtAuctioneer).error);
    // The standing bid comes back; the buy-now price is paid.
    EXPECT_EQ(player.coin, coin + 50 - 120);
    EXPECT_EQ(std::ranges::count(market.lots, oil.id, [](const Lot& l) { return l.listing.id; }), 0);
    // The winnings arrive in front of the welcome letter. Mail from the auction house names no
    // sender, which sets it apart from a player's letter.
    const Letter& won = first_letter();
    EXPECT_FALSE(won.header.sender);
    ASSERT_EQ(won.items.size(), 1u);
    EXPECT_EQ(won.items[0].kind, 3u);
    EXPECT_EQ(won.items[0].quantity, 3);
    // The seller receives the whole buy-now price, with nothing held back.
    EXPECT_EQ(first_letter("corven").header.coin, 120);
}

TEST_F(WorldMarket, AListedItemLeavesTheBagsAndComesBackByMailWhenCancelled) {
    const play::Item rope = player.items[1];
    const std::int64_t coin = player.coin;
    // Three refusals, each with one bad value: a starting price of 0, a buy-now price of 10 below
    // the start of 20, and a duration choice of 3. The item id and version are right in all of
    // them.
    EXPECT_EQ(ask(service::List{rope.id, rope.version, 0, std::nullopt, 0}, kAtAuctioneer).error, "refused");
    EXPECT_EQ(ask(service::List{rope.id, rope.version, 20, 10, 0}, kAtAuctioneer).error, "refused");
    EXPECT_EQ(ask(service::List{rope.id, rope.version, 20, std::nullopt, 3}, kAtAuctioneer).error, "refused");
    EXPECT_EQ(player.items.size(), 3u);

    EXPECT_FALSE(ask(service::List{rope.id, rope.version, 20, 45, 1}, kAtAuctioneer).error);
    EXPECT_TRUE(changed);
    // The duration choice is also the index into `kDeposits`, so choice 1 costs `kDeposits[1]`.
    EXPECT_EQ(player.coin, coin - kDeposits[1]);
    EXPECT_EQ(std::ranges::count(player.items, rope.id, &play::Item::id), 0);
    const auto mine = ask(service::MyListings{}, kAtAuctioneer);
    ASSERT_EQ(mine.listings.size(), 1u);
    const play::Listing listed = mine.listings[0];
    EXPECT_EQ(listed.code, rope.kind);
    EXPECT_EQ(listed.start, 20);
    EXPECT_EQ(listed.buyout, 45);
    EXPECT_EQ(listed.time_left, 2);
    // One's own listing takes no bid.
    EXPECT_EQ(ask(service::Bid{listed.id, listed.version, 30}, kAtAuctioneer).error, "refused");

    // The refused bid did not touch the listing, so the version read before it is still current.
    EXPECT_FALSE(ask(service::Cancel{listed.id, listed.version}, kAtAuctioneer).error);
    EXPECT_TRUE(ask(service::MyListings{}, kAtAuctioneer).listings.empty());
    const Letter& back = first_letter();
    EXPECT_EQ(back.header.subject, "Auction cancelled");
    ASSERT_EQ(back.items.size(), 1u);
    EXPECT_EQ(back.items[0].kind, rope.kind);
}

TEST_F(WorldMarket, AFullMailboxRefusesPlayersLettersButNotTheAuctionHouses) {
    // Wren's box full of letters from Tamsin.
    for (std::size_t i = 0; i < kMaxLetters; ++i) ASSERT_FALSE(ask(mail("Wren", "s", "b", 0)).error);
    const std::int64_t coin = player.coin;
    EXPECT_EQ(ask(mail("Wren", "s", "b", 5)).error, "busy");
    EXPECT_EQ(player.coin, coin);
    EXPECT_EQ(market.boxes["wren"].size(), kMaxLetters);

    // A letter from Wren sent back to the full box stays where it is.
    Letter from_wren;
    from_wren.header = {900, 1, "Wren", "back", kLetterSeconds, 7, 0, true};
    // Placed straight into the box, since the fixture has no player to send as Wren. At the front
    // it is what `first_letter` returns, and its id 900 and version 1 are what the request below
    // must name.
    market.boxes["tamsin"].insert(market.boxes["tamsin"].begin(), from_wren);
    EXPECT_EQ(ask(service::SendBack{900, 1}).error, "busy");
    EXPECT_EQ(first_letter().header.id, 900);

    // An outbid player's coin reaches the full box all the same.
    Lot& oil = market.lots[0];
    // Wren's bid is written into the lot by hand, so the lot's version has not moved and the next
    // bid can use it as it stands.
    oil.bidder = "Wren";
    oil.listing.current = 45;
    ASSERT_FALSE(ask(service::Bid{oil.listing.id, oil.listing.version, 60}, kAtAuctioneer).error);
    EXPECT_EQ(market.boxes["wren"].size(), kMaxLetters + 1);
    // A bidder other than the one asking gets the coin back by letter, here the 45 that Wren had
    // bid. Tamsin's own standing bid, in the buyout test, went straight back to the purse.
    EXPECT_EQ(first_letter("wren").header.coin, 45);
}

}  // namespace
}  // namespace qm_local_service::world_market
