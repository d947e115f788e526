/*
 * Applies play requests to one Player and reports the outcome as a snapshot of the whole play
 * state. A request enters through answer, which passes it to carry_out to be checked and applied,
 * and state_event then builds the reply from whatever the player holds afterwards, refused or not.
 * A trade spans several calls: it is offered and confirmed through carry_out, then exchanged by
 * settle_trade, which must run later and checks the items again. breathe runs on its own clock and
 * leaves its report in the player's lungs, where the next state_event picks it up. Item ids and
 * versions tie these together, since each change to an item's place or quantity raises its version
 * and makes requests based on the older one fail.
 */
#include "world_play.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "qm_json/json.hpp"

namespace qm_local_service::world_play {
namespace {

namespace action = play::action;
using qm_proto::wire::schema::play::Place;

// Item places: backpack 6 slots, equipped 6, bank 28 (bags are not kept here).
constexpr std::int16_t kBackpack = 0;
constexpr std::int16_t kBank = 7;

// Sample content codes the welcome hands out.
constexpr std::uint32_t kBread = 1;
constexpr std::uint32_t kRope = 2;
constexpr std::uint32_t kFeltHat = 13;
constexpr std::uint32_t kLanternOil = 3;
constexpr std::uint32_t kReedRing = 12;

// The number of slots doubles as the permission check: a closed bank and an unknown container both
// have 0 slots, so place_valid turns down every slot in them.
std::int16_t slots_of(std::int16_t container, bool bank_open) {
    switch (container) {
        case kBackpack: return 6;
        case kEquipped: return 6;
        case kBank: return bank_open ? 28 : 0;
        default: return 0;
    }
}

// The binary search needs table.items sorted by ascending code. lower_bound gives the first code
// not below the wanted one, so the equality test is what tells a real match from the next higher
// code.
const qm_formats::items::ItemDef* definition(const qm_formats::items::ItemTable& table, std::uint32_t code) {
    const auto it = std::ranges::lower_bound(table.items, code, {}, [](const auto& d) { return std::uint32_t{d.code}; });
    return it != table.items.end() && it->code == code ? &*it : nullptr;
}

// carry_out returns this for a refusal and an empty optional for success. A plain Refused{}
// carries the general notice kNotAvailable; branches with a more exact reason pass their own code.
struct Refused {
    std::uint32_t code = kNotAvailable;
};

play::Item* item_seen(Player& p, std::int64_t id, std::int64_t version) {
    for (play::Item& item : p.items) {
        if (item.id == id) return item.version == version ? &item : nullptr;
    }
    return nullptr;
}

// Checks only that the slot exists and may be used now. Whether it is occupied or fits the item is
// left to the caller.
bool place_valid(const Player& p, const Place& to) {
    return to.slot >= 0 && to.slot < slots_of(to.container, p.bank_open);
}

// Relies on each place holding at most one item; the moves, swaps, splits and trades below keep
// that so.
play::Item* item_at(Player& p, const Place& place) {
    for (play::Item& item : p.items) {
        if (item.place == place) return &item;
    }
    return nullptr;
}

// A name is 2 to 16 letters A to Z (the client checks the same).
bool name_allowed(const std::string& name) {
    // The length is counted in bytes, which equals letters here because the next test admits only
    // ASCII letters. An empty name fails at this point.
    if (name.size() < 2 || name.size() > 16) return false;
    return std::ranges::all_of(name, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The account's character `id` other than the one in the world.
bool trade_partner(const Player& p, std::int64_t id) {
    // With no character in the world the first comparison holds for every id, so callers test
    // in_world before asking.
    return id != p.in_world && std::ranges::find(p.characters, id, &play::Character::id) != p.characters.end();
}

// A backpack item of the player's, the only place an item is traded from.
const play::Item* tradable(const Player& p, std::int64_t id) {
    // Looks the item up by id alone, without a version. A trade can therefore be offered with an
    // id and tested again at settlement, after the item may have been moved, worn or destroyed.
    const auto it = std::ranges::find(p.items, id, &play::Item::id);
    return it != p.items.end() && it->place.container == kBackpack ? &*it : nullptr;
}

// Takes a bare item list instead of a Player so that settle_trade can ask about lists it has not
// stored yet. Free places come back in ascending slot order; with slots 0, 1 and 4 taken the
// result is 2, 3 and 5.
std::vector<Place> free_backpack_slots(const std::vector<play::Item>& items) {
    std::vector<Place> free;
    for (std::int16_t slot = 0; slot < slots_of(kBackpack, false); ++slot) {
        const Place place{kBackpack, slot};
        if (std::ranges::none_of(items, [&](const play::Item& i) { return i.place == place; })) free.push_back(place);
    }
    return free;
}

// An item whose code is not in the table, or whose definition names no slot, fits nowhere on the
// body.
bool equips_at(const qm_formats::items::ItemTable& table, const play::Item& item, std::int16_t slot) {
    const auto* def = definition(table, item.kind);
    return def != nullptr && def->slot && *def->slot == slot;
}

// Carries out one request on the player; a refusal leaves it unchanged.
std::optional<Refused> carry_out(Player& p, const play::PlayAction& what, const qm_formats::items::ItemTable& table) {
    const auto in_world = [&] { return p.in_world.has_value(); };
    // The generic lambda is compiled once for each action type, and if constexpr drops the
    // branches that do not match. That is why a branch can read members, such as a.peer, that
    // other actions lack.
    return std::visit(
        [&](const auto& a) -> std::optional<Refused> {
            using A = std::decay_t<decltype(a)>;
            // These change nothing; success alone is enough, because the answer carries the full
            // state anyway.
            if constexpr (std::is_same_v<A, action::List> || std::is_same_v<A, action::Inventory>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::Logout>) {
                if (!in_world()) return Refused{};
                // Leaving the world also closes the bank and drops the trade, so neither carries
                // over to the next Select.
                p.in_world.reset();
                p.bank_open = false;
                p.trade.reset();
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::Select>) {
                if (in_world()) return Refused{kAlreadyInWorld};
                // Only the character the session was welcomed with has a body
                // in this world.
                if (p.characters.empty() || p.characters.front().id != a.character) return Refused{};
                p.in_world = a.character;
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::Create>) {
                if (in_world()) return Refused{};
                if (!name_allowed(a.name)) return Refused{kBadName};
                if (p.characters.size() >= kMaxCharacters) return Refused{kTooManyCharacters};
                for (const auto& c : p.characters) {
                    // Setting bit 0x20 turns an ASCII capital into its small letter: 'W' is 0x57
                    // and becomes 0x77, 'w'. So "wren" is refused while "Wren" exists.
                    // name_allowed has already limited the new name to letters, which keeps this
                    // trick exact.
                    if (c.name.size() == a.name.size() &&
                        std::ranges::equal(c.name, a.name, [](char x, char y) { return (x | 0x20) == (y | 0x20); })) {
                        return Refused{kNameTaken};
                    }
                }
                play::Character c;
                // Ids come from a counter that only goes up, so a deleted character's id is not
                // handed out again.
                c.id = p.next_character++;
                c.name = a.name;
                c.hp = 100;
                c.people = a.people;
                c.form = a.form;
                c.look = a.look;
                c.class_ = a.class_;
                c.faith = a.faith;
                p.characters.push_back(std::move(c));
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::DeleteCheck> || std::is_same_v<A, action::Delete>) {
                if (in_world()) return Refused{};
                const auto it = std::ranges::find(p.characters, a.character, &play::Character::id);
                if (it == p.characters.end()) return Refused{};
                // The welcomed character keeps its body in the world.
                if (it == p.characters.begin()) return Refused{kAlreadyInWorld};
                // DeleteCheck runs through the same tests and stops here, so it tells the client
                // whether a Delete would be accepted without removing anything.
                if constexpr (std::is_same_v<A, action::Delete>) p.characters.erase(it);
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::Move> || std::is_same_v<A, action::Equip> ||
                                 std::is_same_v<A, action::Unequip>) {
                if (!in_world()) return Refused{};
                play::Item* item = item_seen(p, a.item, a.version);
                // All three actions share this path, and the destination decides the rules: any
                // item bound for the worn container must fit that exact slot, whichever action
                // asked for it.
                if (item == nullptr || !place_valid(p, a.to)) return Refused{kCannotGoThere};
                if (a.to.container == kEquipped && !equips_at(table, *item, a.to.slot)) return Refused{kCannotGoThere};
                if (std::is_same_v<A, action::Unequip> && item->place.container != kEquipped) return Refused{};
                // An occupied destination turns the move into an exchange. The displaced item goes
                // to the place the moved one leaves, so if that is a worn slot it has to fit there
                // too. This is tested before either item changes, which keeps a refusal free of
                // side effects. Moving an item onto its own place skips this block but still
                // raises its version.
                if (play::Item* there = item_at(p, a.to); there != nullptr && there != item) {
                    if (item->place.container == kEquipped && !equips_at(table, *there, item->place.slot)) {
                        return Refused{kCannotGoThere};
                    }
                    there->place = item->place;
                    ++there->version;
                }
                item->place = a.to;
                ++item->version;
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::Swap>) {
                if (!in_world()) return Refused{};
                play::Item* item = item_seen(p, a.item, a.version);
                play::Item* target = item_seen(p, a.target, a.target_version);
                if (item == nullptr || target == nullptr || item == target) return Refused{kCannotGoThere};
                // Each item is tested against the other's worn slot, since both change places at
                // once. Outside the worn container there is nothing to fit.
                if ((target->place.container == kEquipped && !equips_at(table, *item, target->place.slot)) ||
                    (item->place.container == kEquipped && !equips_at(table, *target, item->place.slot))) {
                    return Refused{kCannotGoThere};
                }
                std::swap(item->place, target->place);
                ++item->version;
                ++target->version;
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::Merge>) {
                if (!in_world()) return Refused{};
                play::Item* item = item_seen(p, a.item, a.version);
                play::Item* target = item_seen(p, a.target, a.target_version);
                if (item == nullptr || target == nullptr || item == target || item->kind != target->kind) {
                    return Refused{kCannotGoThere};
                }
                const auto* def = definition(table, item->kind);
                // value_a serves as the largest stack of this kind; a kind missing from the table
                // does not stack at all.
                const std::int64_t limit = def != nullptr ? def->value_a : 1;
                // Moves as much as still fits. With a limit of 10, a target of 7 and a source of
                // 5, 3 are moved, leaving 10 and 2. A full target gives 0 and the merge is
                // refused.
                const std::int64_t moved = std::min(item->quantity, limit - target->quantity);
                if (moved <= 0) return Refused{kCannotGoThere};
                target->quantity += moved;
                ++target->version;
                item->quantity -= moved;
                ++item->version;
                // An emptied stack is removed as the last step, because erasing shifts the vector
                // and makes both item pointers unusable.
                if (item->quantity == 0) std::erase_if(p.items, [&](const play::Item& i) { return i.id == a.item; });
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::Split>) {
                if (!in_world()) return Refused{};
                play::Item* item = item_seen(p, a.item, a.version);
                // The quantity must be at least 1 and less than the whole stack, so both parts
                // keep something. A stack of 6 can give up 1 to 5.
                if (item == nullptr || a.quantity <= 0 || a.quantity >= item->quantity) return Refused{kCannotGoThere};
                if (!place_valid(p, a.to) || a.to.container == kEquipped || item_at(p, a.to) != nullptr) {
                    return Refused{kCannotGoThere};
                }
                item->quantity -= a.quantity;
                ++item->version;
                // The new stack is completed before push_back, which may reallocate p.items and
                // leave the item pointer dangling.
                play::Item part;
                part.id = p.next_item++;
                part.kind = item->kind;
                part.quantity = a.quantity;
                part.version = 1;
                part.place = a.to;
                p.items.push_back(part);
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::Destroy>) {
                if (!in_world()) return Refused{};
                if (item_seen(p, a.item, a.version) == nullptr) return Refused{kCannotGoThere};
                std::erase_if(p.items, [&](const play::Item& i) { return i.id == a.item; });
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::OpenBank>) {
                if (!in_world()) return Refused{};
                p.bank_open = true;
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::CloseBank>) {
                p.bank_open = false;
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::OfferTrade>) {
                if (!in_world() || !trade_partner(p, a.peer)) return Refused{};
                // One trade at a time: while one is open, an offer to another partner is refused
                // until it is cancelled or settled.
                if (p.trade && p.trade->peer != a.peer) return Refused{};
                // A repeated offer adds to the earlier one, and an id already in it is not added
                // twice. The list is built on a copy, so a refusal halfway through leaves the open
                // trade as it was.
                std::vector<std::int64_t> offered = p.trade ? p.trade->offered : std::vector<std::int64_t>{};
                for (std::int64_t id : a.items) {
                    if (tradable(p, id) == nullptr) return Refused{kCannotGoThere};
                    if (std::ranges::find(offered, id) == offered.end()) offered.push_back(id);
                }
                play::Trade trade;
                trade.peer = a.peer;
                trade.offered = std::move(offered);
                // A changed offer is agreed to afresh.
                trade.confirmed = false;
                // A partner who holds nothing offers nothing, and the trade can still go ahead as
                // a gift.
                if (const auto theirs = p.holdings.find(a.peer); theirs != p.holdings.end() && !theirs->second.empty()) {
                    trade.incoming = {theirs->second.front()};
                }
                p.trade = std::move(trade);
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::ConfirmTrade>) {
                if (!in_world() || !p.trade) return Refused{};
                // Nothing changes hands yet; this only lets the next settle_trade call act.
                p.trade->confirmed = true;
                return std::nullopt;
            } else if constexpr (std::is_same_v<A, action::CancelTrade>) {
                if (!in_world() || !p.trade) return Refused{};
                p.trade.reset();
                return std::nullopt;
            } else {
                return Refused{};
            }
        },
        what.value);
}

}  // namespace

std::array<std::uint64_t, 3> experience_of(const play::Character& character) {
    // The needed amount grows by 1000 a level. Level 3 gives 4000 needed, 1340 earned (4000 / 3 is
    // 1333, plus 7) and 500 rested.
    const std::uint64_t needed = 1'000 + std::uint64_t{character.level} * 1'000;
    return {needed / 3 + 7, needed, needed / 8};
}

Player starting_player(std::int64_t entity, const std::string& name, std::int64_t second_id) {
    Player p;
    play::Character own;
    own.id = entity;
    own.name = name;
    own.hp = 100;
    own.level = 3;
    own.class_ = 1;
    own.faith = 1;
    p.characters.push_back(own);
    play::Character second;
    second.id = second_id;
    second.name = "Wren";
    second.hp = 100;
    second.people = 2;
    second.form = 2;
    second.look = 4;
    p.characters.push_back(second);
    p.in_world = entity;
    // New characters are numbered from just above the second one's id.
    p.next_character = second_id + 1;
    // Places items directly, without the checks carry_out makes, so the slots passed below must be
    // free and suit the item.
    const auto give = [&](std::uint32_t kind, std::int64_t quantity, std::int16_t container, std::int16_t slot) {
        play::Item item;
        item.id = p.next_item++;
        item.kind = kind;
        item.quantity = quantity;
        item.version = 1;
        item.place = {container, slot};
        p.items.push_back(item);
    };
    give(kBread, 6, kBackpack, 0);
    give(kRope, 1, kBackpack, 1);
    give(kFeltHat, 1, kEquipped, 1);
    p.coin = 12'345;
    // The second character's things, numbered after the player's.
    auto& theirs = p.holdings[second_id];
    // Both characters draw on the same item counter: the player's things get ids 1 to 3 and these
    // get 4 and 5. Items keep their ids when traded, so separate counters would let two items in
    // one backpack share an id.
    for (const auto& [kind, quantity] : {std::pair{kReedRing, 1}, std::pair{kLanternOil, 5}}) {
        play::Item item;
        item.id = p.next_item++;
        item.kind = kind;
        item.quantity = quantity;
        item.version = 1;
        // The list's size before the insert is the next slot, giving 0 and then 1.
        item.place = {kBackpack, static_cast<std::int16_t>(theirs.size())};
        theirs.push_back(item);
    }
    return p;
}

std::optional<std::uint32_t> settle_trade(Player& p) {
    if (!p.trade || !p.trade->confirmed) return std::nullopt;
    const play::Trade trade = std::move(*p.trade);
    // The trade is taken out before any check, so it ends whatever the outcome. The move alone
    // would leave the optional set, and the next tick would try to settle it again.
    p.trade.reset();
    auto& theirs = p.holdings[trade.peer];
    std::vector<play::Item> given;
    for (std::int64_t id : trade.offered) {
        const play::Item* item = tradable(p, id);
        // The offer held only ids, and the player may have moved or destroyed an item since.
        // Returning here leaves both sides' items untouched, because up to the end only copies are
        // changed.
        if (item == nullptr) return kNotAvailable;
        given.push_back(*item);
    }
    std::vector<play::Item> taken;
    for (const play::Item& in : trade.incoming) {
        const auto it = std::ranges::find(theirs, in.id, &play::Item::id);
        if (it == theirs.end()) return kNotAvailable;
        taken.push_back(*it);
    }
    // Room is counted with the outgoing items already gone, so a full backpack of 6 that gives 1
    // and takes 1 has exactly the one slot it needs.
    std::vector<play::Item> rest = p.items;
    std::erase_if(rest, [&](const play::Item& i) { return std::ranges::find(trade.offered, i.id) != trade.offered.end(); });
    const std::vector<Place> room = free_backpack_slots(rest);
    std::vector<play::Item> their_rest = theirs;
    std::erase_if(their_rest, [&](const play::Item& i) { return std::ranges::find(taken, i.id, &play::Item::id) != taken.end(); });
    const std::vector<Place> their_room = free_backpack_slots(their_rest);
    // Both sides must have room before anything is placed; otherwise one side's items would have
    // nowhere to go.
    if (room.size() < taken.size() || their_room.size() < given.size()) return kNoFreeSlot;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        taken[i].place = room[i];
        // The new version makes requests based on the item's state before the trade fail.
        ++taken[i].version;
        rest.push_back(taken[i]);
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        given[i].place = their_room[i];
        ++given[i].version;
        their_rest.push_back(given[i]);
    }
    // Both lists are replaced together at the end, so no item is ever lost or held twice.
    p.items = std::move(rest);
    theirs = std::move(their_rest);
    return 0u;
}

std::optional<play::PlayEvent> answer(Player& player, const play::PlayRequest& request,
                                      const qm_formats::items::ItemTable& items) {
    // An empty result means the request was not handled and the player is unchanged. A refused
    // request still gets an event, with its notice code and the current state.
    const auto& value = request.action.value;
    // Chat and the combat and harvest actions are the world's own business.
    if (std::holds_alternative<action::Say>(value) || std::holds_alternative<action::Whisper>(value) ||
        std::holds_alternative<action::Target>(value) || std::holds_alternative<action::Attack>(value) ||
        std::holds_alternative<action::Ability>(value)) {
        return std::nullopt;
    }
    const std::optional<Refused> refused = carry_out(player, request.action, items);
    return state_event(player, request.press, refused ? refused->code : 0);
}

bool breathe(Lungs& lungs, bool head_under, double seconds) {
    // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 along
    // with negative times.
    if (!(seconds >= 0)) seconds = 0;
    const double before = lungs.left;
    if (head_under) {
        // Breath is in tenths of a second, so a second under water costs 10: 12 s takes a full 300
        // down to 180. It refills at 100 a second, so from 180 it is full again after 1.2 s.
        lungs.left = std::max(0.0, lungs.left - 10 * seconds);
    } else {
        lungs.left = std::min<double>(kFullBreath, lungs.left + kBreathRefill * seconds);
    }
    // Must be worked out before lungs.under is overwritten on the next line, or diving and
    // surfacing would go unnoticed.
    const bool turned = head_under != lungs.under;
    lungs.under = head_under;
    const bool full = !head_under && lungs.left >= kFullBreath;
    if (full) {
        // Full above water: the meter goes, once.
        const bool was_told = lungs.report.has_value();
        // Clearing the report makes the next state event carry no breath. Later ticks at full
        // breath find it already empty and return false, so the client is told just once.
        lungs.report.reset();
        lungs.since_report = 0;
        return was_told;
    }
    lungs.since_report += seconds;
    // True only on the tick that reaches 0, since before is already 0 on the ones after it.
    const bool emptied = before > 0 && lungs.left <= 0;
    // Stays quiet unless the head crossed the surface, the breath ran out, no report exists yet or
    // the interval has passed. Any report restarts the interval, so a dive halfway through a
    // second delays the next regular one.
    if (!turned && !emptied && lungs.report && lungs.since_report < kBreathReportEvery) return false;
    lungs.since_report = 0;
    lungs.report = play::Breath{static_cast<std::uint16_t>(std::lround(lungs.left)), kFullBreath, kBreathRefill, head_under};
    return true;
}

play::PlayEvent state_event(const Player& player, std::uint32_t press, std::uint32_t error) {
    play::PlayEvent event;
    event.press = press;
    event.error = error;
    event.characters = player.characters;
    // At the character list the event keeps its default values for items, coin, bank, breath and
    // trade, even though the player still holds them.
    if (player.in_world) {
        const auto it = std::ranges::find(player.characters, *player.in_world, &play::Character::id);
        if (it != player.characters.end()) event.character = *it;
        event.items = player.items;
        event.coin = player.coin;
        event.bank_open = player.bank_open;
        event.breath = player.lungs.report;
        event.trade = player.trade;
    }
    return event;
}

std::string describe(const play::PlayRequest& request) {
    return "press=" + std::to_string(request.press) + " " + qm_json::to_json(request.action);
}

// The pointer goes into player.characters and is good only until that list changes. An in_world id
// that is not on the list gives null, the same as nobody in the world.
const play::Character* in_world_character(const Player& player) {
    if (!player.in_world) return nullptr;
    const auto it = std::ranges::find(player.characters, *player.in_world, &play::Character::id);
    return it == player.characters.end() ? nullptr : &*it;
}

}  // namespace qm_local_service::world_play
