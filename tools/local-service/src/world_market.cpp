/*
 * Serves the mailbox and auction house requests of one player at a time against a shared market of
 * letters and lots. serve checks the kind of action and the player's distance, then hands the
 * action to the matching handler, which fills the reply or sets its error. Handlers make their
 * checks before they move coin or items, so a refusal costs the player nothing. Goods and coin
 * owed to someone travel as letters through post. Names are compared with ASCII case folded
 * throughout, and mailboxes are keyed that way.
 */
#include "world_market.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "qm_core/utf8.hpp"

namespace qm_local_service::world_market {
namespace {

namespace service = play::service;
using qm_formats::items::ServicePoint;

// The error texts of the world protocol's market answers.
constexpr const char kRange[] = "range";
constexpr const char kGone[] = "gone";
constexpr const char kMissing[] = "missing";
constexpr const char kConflict[] = "conflict";
constexpr const char kNoRoom[] = "no_room";
constexpr const char kInsufficient[] = "insufficient";
constexpr const char kNoSuchCharacter[] = "no_such_character";
constexpr const char kBusy[] = "busy";
// Refusals the player's client shows as an action that is not available.
constexpr const char kRefused[] = "refused";

// The backpack, the one bag this world keeps (6 places); bags are containers
// 0 to 4 on the client's side.
constexpr std::int16_t kBackpack = 0;
constexpr std::int16_t kBackpackSlots = 6;
constexpr std::int16_t kLastBag = 4;

// The town's trader, who stocks the auction house and writes the welcome.
constexpr const char kTrader[] = "Corven";

// Folds ASCII letters only; the bytes of other UTF-8 characters pass through unchanged. Every key
// into the mailboxes has to go through here, or one player would end up with two boxes.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Unicode scalar values; none when the text is not UTF-8.
std::optional<std::size_t> characters(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); ++n) {
        // A length of 0 marks bad input, and returning here also keeps the loop from standing
        // still.
        const auto s = qm_core::utf8::decode(text, at);
        if (s.length == 0) return std::nullopt;
        at += s.length;
    }
    return n;
}

bool within(const ServicePoint& p, const Point& at) {
    // Points with a small radius still reach 4 units. Distance is measured in three dimensions and
    // the edge counts as inside.
    const double reach = std::max(static_cast<double>(p.radius), 4.0);
    const double dx = static_cast<double>(at[0]) - p.position[0];
    const double dy = static_cast<double>(at[1]) - p.position[1];
    const double dz = static_cast<double>(at[2]) - p.position[2];
    return dx * dx + dy * dy + dz * dz <= reach * reach;
}

bool reaches(const Market& m, std::uint8_t kind, const Point& at) {
    return std::ranges::any_of(m.points, [&](const ServicePoint& p) { return p.kind == kind && within(p, at); });
}

// Finds the free slot that comes after `skip` other free ones. With slots 0 and 2 taken, a skip of
// 0 gives slot 1 and a skip of 1 gives slot 3.
std::optional<std::int16_t> free_backpack_slot(const world_play::Player& p, std::int16_t skip = 0) {
    for (std::int16_t slot = 0; slot < kBackpackSlots; ++slot) {
        const bool taken = std::ranges::any_of(
            p.items, [&](const play::Item& i) { return i.place.container == kBackpack && i.place.slot == slot; });
        if (!taken && skip-- == 0) return slot;
    }
    return std::nullopt;
}

// Raises the skip until no slot is found: with slots 0 and 2 taken, skips 0 to 3 succeed and 4
// fails, so 4 slots are free.
std::int16_t free_backpack_slots(const world_play::Player& p) {
    std::int16_t n = 0;
    while (free_backpack_slot(p, n)) ++n;
    return n;
}

// The player's item in a bag with the version the client saw.
play::Item* bag_item(world_play::Player& p, std::int64_t id, std::int64_t version) {
    for (play::Item& i : p.items) {
        if (i.id == id) {
            const bool in_bag = i.place.container >= 0 && i.place.container <= kLastBag;
            return in_bag && i.version == version ? &i : nullptr;
        }
    }
    return nullptr;
}

// The item gets a fresh id from the player's own counter and starts at version 1, because the id
// it had in a letter comes from another counter. The caller has to pass a slot that is free.
void give(world_play::Player& p, play::Item item, std::int16_t slot) {
    item.id = p.next_item++;
    item.version = 1;
    item.place = {kBackpack, slot};
    p.items.push_back(item);
}

// Looks only in the named player's box, so an id from somebody else's mail is simply not found.
Letter* letter_in(Market& m, const std::string& name, std::int64_t id) {
    auto& box = m.boxes[folded(name)];
    const auto it = std::ranges::find(box, id, [](const Letter& l) { return l.header.id; });
    return it != box.end() ? &*it : nullptr;
}

// Puts a letter in a mailbox; false when the box is full. The auction
// house's own letters carry coin and items that exist nowhere else, so they
// are delivered to a full box too.
bool post(Market& m, const std::string& to, std::optional<std::string> from, std::string subject, std::string body,
          std::int64_t coin, std::vector<play::Item> items) {
    auto& box = m.boxes[folded(to)];
    // Only a letter with a sender can be turned away. Handlers that send a player's own goods test
    // for room before taking them, which is why they can ignore the result.
    if (from && box.size() >= kMaxLetters) return false;
    Letter l;
    l.header.id = m.next_letter++;
    l.header.version = 1;
    // Letters without a sender, and letters to oneself, cannot be sent back.
    l.header.returnable = from.has_value() && folded(*from) != folded(to);
    l.header.sender = std::move(from);
    l.header.subject = std::move(subject);
    l.header.seconds_left = kLetterSeconds;
    l.header.coin = coin;
    l.header.stacks = static_cast<std::int64_t>(items.size());
    l.body = std::move(body);
    // Attachments are renumbered from the market's counter, so that TakeStack can name one without
    // clashing with ids from the sender's bags.
    for (play::Item& i : items) i.id = m.next_letter_item++;
    l.items = std::move(items);
    // Newest first. The insert may move the other letters, so a Letter pointer into this box
    // should not be kept across a post.
    box.insert(box.begin(), std::move(l));
    return true;
}

// Coin back to whoever held a bid: straight into the purse of the player
// asking, by mail to anyone else.
void refund(Market& m, world_play::Player& p, const std::string& name, const Lot& lot) {
    if (!lot.bidder || !lot.listing.current) return;
    if (folded(*lot.bidder) == folded(name)) {
        p.coin += *lot.listing.current;
    } else {
        (void)post(m, *lot.bidder, std::nullopt, "Outbid", "A higher bid was placed; your coin is returned.",
                   *lot.listing.current, {});
    }
}

Lot* lot_named(Market& m, std::int64_t id) {
    const auto it = std::ranges::find(m.lots, id, [](const Lot& l) { return l.listing.id; });
    return it != m.lots.end() ? &*it : nullptr;
}

std::vector<play::MailHeader> inbox_of(Market& m, const std::string& name) {
    std::vector<play::MailHeader> out;
    for (const Letter& l : m.boxes[folded(name)]) out.push_back(l.header);
    return out;
}

play::MailView view_of(const Letter& l) { return {l.header, l.body, l.items}; }

// Lives for one request and is called by std::visit, which picks the overload for the action.
// `changed` is raised when the player's own coin or items change, and is never lowered; actions
// that touch only letters or lots, such as Delete and Cancel, leave it alone.
struct Serving {
    Market& m;
    world_play::Player& p;
    const std::string& name;
    const FindCharacter& find;
    bool& changed;
    play::MarketReply& reply;

    void fail(const char* error) { reply.error = error; }

    // A letter the player's version names, or the refusal.
    Letter* seen_letter(std::int64_t id, std::int64_t version) {
        Letter* l = letter_in(m, name, id);
        if (l == nullptr) {
            fail(kMissing);
        } else if (l->header.version != version) {
            fail(kConflict);
            return nullptr;
        }
        return l;
    }

    // As seen_letter does for mail, but a lot that has been sold or cancelled is reported as gone.
    Lot* seen_lot(std::int64_t id, std::int64_t version) {
        Lot* l = lot_named(m, id);
        if (l == nullptr) {
            fail(kGone);
        } else if (l->listing.version != version) {
            fail(kConflict);
            return nullptr;
        }
        return l;
    }

    void operator()(const service::Inbox&) { reply.inbox = inbox_of(m, name); }
    // Asks for no version and leaves the letter's version as it is, so reading does not make a
    // later take conflict.
    void operator()(const service::Read& a) {
        const Letter* l = letter_in(m, name, a.i);
        if (l == nullptr) return fail(kMissing);
        reply.mail = view_of(*l);
    }
    // Answers with an empty reply and no error, which tells the client that a mailbox is in reach.
    void operator()(const service::Compose&) {}

    // Validates everything first, then takes the goods, then posts. The letter goes to the name
    // that `find` returned, not to the spelling the player typed.
    void operator()(const service::Send& a) {
        const auto recipient = find(a.recipient.str());
        if (a.recipient.str().empty() || !recipient) return fail(kNoSuchCharacter);
        const auto subject = characters(a.subject.str());
        const auto body = characters(a.body.str());
        if (!subject || !body || *subject > kSubjectChars || *body > kBodyChars) return fail(kRefused);
        if (a.stacks.size() > kAttachments) return fail(kRefused);
        if (a.coin < 0) return fail(kRefused);
        if (a.coin > p.coin) return fail(kInsufficient);
        std::vector<play::Item> attached;
        for (std::size_t i = 0; i < a.stacks.size(); ++i) {
            const auto [id, version] = a.stacks[i];
            // Naming the same item twice would copy it into the letter twice while removing it
            // from the bags once.
            for (std::size_t j = 0; j < i; ++j) {
                if (a.stacks[j].first == id) return fail(kRefused);
            }
            const play::Item* item = bag_item(p, id, version);
            if (item == nullptr) return fail(kGone);
            attached.push_back(*item);
        }
        // Room is tested before anything is taken, because post would refuse a full box and the
        // coin and items would be lost with the letter.
        if (m.boxes[folded(*recipient)].size() >= kMaxLetters) return fail(kBusy);
        for (const auto& [id, version] : a.stacks) std::erase_if(p.items, [&](const play::Item& i) { return i.id == id; });
        p.coin -= a.coin;
        changed = changed || a.coin != 0 || !a.stacks.empty();
        (void)post(m, *recipient, name, a.subject.str(), a.body.str(), a.coin, std::move(attached));
    }

    void operator()(const service::TakeCoin& a) {
        Letter* l = seen_letter(a.id, a.version);
        if (l == nullptr) return;
        if (l->header.coin <= 0) return fail(kMissing);
        // Written as a subtraction so that the test itself cannot overflow.
        if (p.coin > std::numeric_limits<std::int64_t>::max() - l->header.coin) return fail(kRefused);
        p.coin += l->header.coin;
        l->header.coin = 0;
        ++l->header.version;
        changed = true;
    }

    // Takes one attachment. The slot is found before anything moves, and the header's count is
    // brought back in line with the items left.
    void operator()(const service::TakeStack& a) {
        Letter* l = seen_letter(a.id, a.version);
        if (l == nullptr) return;
        const auto it = std::ranges::find(l->items, a.item, &play::Item::id);
        if (it == l->items.end()) return fail(kMissing);
        const auto slot = free_backpack_slot(p);
        if (!slot) return fail(kNoRoom);
        give(p, *it, *slot);
        l->items.erase(it);
        l->header.stacks = static_cast<std::int64_t>(l->items.size());
        // Each take raises the version, so a repeat of the same request meets a conflict instead
        // of being served twice.
        ++l->header.version;
        changed = true;
    }

    void operator()(const service::TakeAll& a) {
        Letter* l = seen_letter(a.id, a.version);
        if (l == nullptr) return;
        // All or nothing: with three stacks and two free slots no stack moves and the coin stays
        // too. This count is also what allows the slot below to be dereferenced unchecked.
        if (free_backpack_slots(p) < static_cast<std::int64_t>(l->items.size())) return fail(kNoRoom);
        if (p.coin > std::numeric_limits<std::int64_t>::max() - l->header.coin) return fail(kRefused);
        // The slot is looked up anew for each item, since the one before has just filled a place.
        for (const play::Item& i : l->items) give(p, i, *free_backpack_slot(p));
        p.coin += l->header.coin;
        changed = changed || l->header.coin != 0 || !l->items.empty();
        l->header.coin = 0;
        l->items.clear();
        l->header.stacks = 0;
        ++l->header.version;
    }

    void operator()(const service::SendBack& a) {
        Letter* l = seen_letter(a.id, a.version);
        if (l == nullptr) return;
        if (!l->header.returnable || !l->header.sender) return fail(kRefused);
        // The original sender's box has to have room, or the letter would be gone from both sides.
        if (m.boxes[folded(*l->header.sender)].size() >= kMaxLetters) return fail(kBusy);
        // Moved out first, as the erase on the next line destroys the letter `l` points to. The
        // new letter carries this player as its sender, so it can be sent back in turn.
        Letter back = std::move(*l);
        std::erase_if(m.boxes[folded(name)], [&](const Letter& x) { return x.header.id == a.id; });
        (void)post(m, *back.header.sender, name, back.header.subject, back.body, back.header.coin,
                   std::move(back.items));
    }

    void operator()(const service::Delete& a) {
        const Letter* l = seen_letter(a.id, a.version);
        if (l == nullptr) return;
        // A letter still holding coin or items is taken or sent back first.
        if (l->header.coin != 0 || !l->items.empty()) return fail(kRefused);
        std::erase_if(m.boxes[folded(name)], [&](const Letter& x) { return x.header.id == a.id; });
    }

    // Moves a whole stack from the bags into a lot. The lot keeps only the item's kind and
    // quantity, and the deposit is paid at once.
    void operator()(const service::List& a) {
        play::Item* item = bag_item(p, a.item, a.version);
        if (item == nullptr) return fail(kGone);
        // The duration is an index into kDurations and kDeposits, so it is checked here before the
        // deposit is read. A buyout equal to the start price is allowed.
        if (a.start < 1 || (a.buyout && *a.buyout < a.start) || a.duration >= kDurations.size()) {
            return fail(kRefused);
        }
        const std::int64_t deposit = kDeposits[a.duration];
        if (p.coin < deposit) return fail(kInsufficient);
        if (m.lots.size() >= kMaxListings) return fail(kBusy);
        Lot lot;
        lot.listing.id = m.next_lot++;
        lot.listing.version = 1;
        lot.listing.code = item->kind;
        lot.listing.quantity = item->quantity;
        lot.listing.start = a.start;
        lot.listing.buyout = a.buyout;
        // One above the duration's index, so the shortest choice, index 0, shows as 1.
        lot.listing.time_left = static_cast<std::uint8_t>(a.duration + 1);
        lot.seller = name;
        m.lots.push_back(std::move(lot));
        p.coin -= deposit;
        std::erase_if(p.items, [&](const play::Item& i) { return i.id == a.item; });
        changed = true;
    }

    void operator()(const service::Bid& a) {
        Lot* lot = seen_lot(a.id, a.version);
        if (lot == nullptr) return;
        if (folded(lot->seller) == folded(name)) return fail(kRefused);
        // The first bid may equal the start price, later ones must be higher: from a start of 40,
        // a bid of 40 stands and the next has to be at least 41.
        const bool beats = lot->listing.current ? a.amount > *lot->listing.current : a.amount >= lot->listing.start;
        if (!beats) return fail(kRefused);
        // The player's own standing bid comes back before the new one is paid.
        const bool own = lot->bidder && folded(*lot->bidder) == folded(name);
        // Bid sets the bidder and the current bid together, so a lot with a bidder has an amount
        // to read. With 50 coin and a standing bid of 100, the player can raise to 150.
        const std::int64_t held = own ? *lot->listing.current : 0;
        if (a.amount > p.coin + held) return fail(kInsufficient);
        refund(m, p, name, *lot);
        p.coin -= a.amount;
        lot->listing.current = a.amount;
        lot->bidder = name;
        // Anyone who still holds the old version now gets a conflict, and so cannot bid against a
        // price they have not seen.
        ++lot->listing.version;
        changed = true;
    }

    // Ends the auction at once. An earlier bidder gets the coin back, the buyer gets the item by
    // mail and the seller the full price by mail.
    void operator()(const service::Buyout& a) {
        Lot* lot = seen_lot(a.id, a.version);
        if (lot == nullptr) return;
        if (!lot->listing.buyout || folded(lot->seller) == folded(name)) return fail(kRefused);
        const std::int64_t price = *lot->listing.buyout;
        const bool own = lot->bidder && folded(*lot->bidder) == folded(name);
        // The player's own bid counts towards the price: with 50 coin and 100 already bid, a
        // buyout of 120 goes through and leaves 30.
        if (price > p.coin + (own ? *lot->listing.current : 0)) return fail(kInsufficient);
        play::Item bought;
        bought.kind = lot->listing.code;
        bought.quantity = lot->listing.quantity;
        refund(m, p, name, *lot);
        p.coin -= price;
        (void)post(m, name, std::nullopt, "Auction won", "Your purchase is attached.", 0, {bought});
        (void)post(m, lot->seller, std::nullopt, "Auction sold", "Your listing was bought.", price, {});
        // Copied out because erase_if may move lots about while it runs, and `lot` would then
        // point at another one.
        const std::int64_t id = lot->listing.id;
        std::erase_if(m.lots, [&](const Lot& l) { return l.listing.id == id; });
        changed = true;
    }

    void operator()(const service::Cancel& a) {
        Lot* lot = seen_lot(a.id, a.version);
        if (lot == nullptr) return;
        // Someone else's lot is reported as gone, in the same way as one that does not exist.
        if (folded(lot->seller) != folded(name)) return fail(kGone);
        if (lot->listing.current) return fail(kRefused);  // a listing with a bid runs to its end
        play::Item back;
        back.kind = lot->listing.code;
        back.quantity = lot->listing.quantity;
        (void)post(m, name, std::nullopt, "Auction cancelled", "Your item is returned.", 0, {back});
        const std::int64_t id = lot->listing.id;
        std::erase_if(m.lots, [&](const Lot& l) { return l.listing.id == id; });
    }

    // Sellers are matched by folded name, and the lots come in the order they were listed.
    void operator()(const service::MyListings&) {
        for (const Lot& l : m.lots) {
            if (folded(l.seller) == folded(name)) reply.listings.push_back(l.listing);
        }
    }
    void operator()(const service::MyBids&) {
        for (const Lot& l : m.lots) {
            if (l.bidder && folded(*l.bidder) == folded(name)) reply.listings.push_back(l.listing);
        }
    }

    // Vendors and shrines are the townsfolk's own services.
    template <class A>
    void operator()(const A&) {
        // Catches the actions that have no overload above; the named overloads win because an
        // exact non-template match is preferred.
        fail(kRefused);
    }
};

// Goes by the action's position in the variant: 0 to 8 need a mailbox and 9 to 14 an auctioneer.
// Reordering the alternatives would send requests to the wrong range check.
bool mail_action(const play::ServiceAction& a) { return a.value.index() <= 8; }

// A binary search, so the table has to be sorted by code. Null when the code is not in it.
const qm_formats::items::ItemDef* definition(const qm_formats::items::ItemTable& table, std::uint32_t code) {
    const auto it = std::ranges::lower_bound(table.items, code, {}, [](const auto& d) { return std::uint32_t{d.code}; });
    return it != table.items.end() && it->code == code ? &*it : nullptr;
}

}  // namespace

// Starts the house with three lots sold by the trader. The second has no buyout, so it can only be
// won by bidding.
Market Market::stocked(std::vector<ServicePoint> points) {
    Market m;
    m.points = std::move(points);
    const auto offer = [&](std::uint32_t code, std::int64_t quantity, std::int64_t start, std::optional<std::int64_t> buyout,
                           std::uint8_t time_left) {
        Lot lot;
        lot.listing.id = m.next_lot++;
        lot.listing.version = 1;
        lot.listing.code = code;
        lot.listing.quantity = quantity;
        lot.listing.start = start;
        lot.listing.buyout = buyout;
        lot.listing.time_left = time_left;
        lot.seller = kTrader;
        m.lots.push_back(std::move(lot));
    };
    // The sample pack's Lantern Oil, Short Sword and Reed Ring.
    offer(3, 3, 40, 120, 2);
    offer(11, 1, 500, std::nullopt, 3);
    offer(12, 1, 75, 300, 1);
    return m;
}

void welcome(Market& market, const std::string& name) {
    // The box itself marks a player as welcomed, even when it is empty, so deleting the letter
    // does not bring another one with its coin and oil.
    if (market.boxes.contains(folded(name))) return;
    market.boxes[folded(name)];
    play::Item oil;
    oil.kind = 3;
    oil.quantity = 2;
    (void)post(market, name, std::string(kTrader), "Welcome to town",
               "The mailbox keeps your letters; the auctioneer sells what you bring.", 250, {oil});
}

bool bank_in_reach(const Market& market, Point at) { return reaches(market, kBank, at); }

// The nearest mailbox or auctioneer in reach, or none. Reach takes height into account but the
// choice between points goes by x and z alone, and on a tie the earlier point wins.
std::optional<std::uint8_t> service_in_reach(const Market& market, Point at) {
    std::optional<std::uint8_t> kind;
    double best = std::numeric_limits<double>::infinity();
    for (const ServicePoint& p : market.points) {
        if ((p.kind != kMailbox && p.kind != kAuctioneer) || !within(p, at)) continue;
        const double dx = static_cast<double>(at[0]) - p.position[0];
        const double dz = static_cast<double>(at[2]) - p.position[2];
        if (dx * dx + dz * dz < best) {
            best = dx * dx + dz * dz;
            kind = p.kind;
        }
    }
    return kind;
}

play::ServicePanel panel_for(std::uint8_t kind) {
    play::ServicePanel panel;
    // The panel has its own numbering: 1 for a mailbox, 2 for any other kind. Callers should
    // therefore pass only what service_in_reach returns.
    panel.kind = kind == kMailbox ? 1 : 2;
    panel.attachments = kAttachments;
    panel.subject_chars = kSubjectChars;
    panel.body_chars = kBodyChars;
    panel.durations = kDurations;
    panel.deposits = kDeposits;
    return panel;
}

// Positions from 15 on are refused by serve before any range check.
bool is_market_action(const play::ServiceAction& action) { return action.value.index() <= 14; }

// The reply carries the request's number whatever the outcome. `changed` has to be set to false by
// the caller, as nothing here resets it.
play::MarketReply serve(Market& market, world_play::Player& player, const std::string& name,
                        const play::ServiceRequest& request, Point at, const FindCharacter& find, bool& changed) {
    play::MarketReply reply;
    reply.request = request.request;
    if (!is_market_action(request.action)) {
        reply.error = kRefused;
        return reply;
    }
    if (!reaches(market, mail_action(request.action) ? kMailbox : kAuctioneer, at)) {
        reply.error = kRange;
        return reply;
    }
    std::visit(Serving{market, player, name, find, changed, reply}, request.action.value);
    return reply;
}

// Filters first and cuts the page out of what matches, so page numbers count matching lots only.
// The filters add up: a lot has to pass each one given.
play::AuctionPage auction_page(const Market& market, const play::AuctionQuery& query, Point at,
                               const qm_formats::items::ItemTable& items) {
    play::AuctionPage page;
    page.request = query.request;
    if (!reaches(market, kAuctioneer, at)) {
        page.error = kRange;
        return page;
    }
    std::vector<const Lot*> matching;
    for (const Lot& l : market.lots) {
        if (query.class_) {
            const auto* def = definition(items, l.listing.code);
            // With a class filter, a lot whose code the table does not know is left out; without
            // one it is listed.
            if (def == nullptr || def->item_class != *query.class_) continue;
        }
        // A code list that is present but empty matches nothing, unlike one that is absent.
        if (query.codes && std::ranges::find(*query.codes, l.listing.code) == query.codes->end()) continue;
        matching.push_back(&l);
    }
    // 64-bit: a page number the peer chose cannot wrap the first row.
    const std::uint64_t first = std::uint64_t{query.page} * kPageRows;
    // A page past the end is an empty answer, not an error.
    if (first >= matching.size()) return page;
    const std::uint64_t end = std::min<std::uint64_t>(first + kPageRows, matching.size());
    for (std::uint64_t i = first; i < end; ++i) page.rows.push_back(matching[i]->listing);
    page.more = end < matching.size();
    return page;
}

}  // namespace qm_local_service::world_market
