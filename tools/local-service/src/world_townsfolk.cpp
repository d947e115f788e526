/*
 * Answers a player's talk with residents and the player's dealings with the shopkeeper. converse()
 * carries a conversation from a Greet through replies and picks to its close, while trade()
 * handles listing, buying, selling and buying back. Both work on the Visitor, which holds the open
 * talk, the quest flags and the buy-back entries, and on the Player's items and purse. The caller
 * first asks resident_of() whom a request concerns, looks that resident up, and passes the result
 * in. A quick pick counts only against the latest reply, so reply() records the press and the
 * choices that the next request is checked against.
 */
#include "world_townsfolk.hpp"

#include <algorithm>
#include <variant>

namespace qm_local_service::world_townsfolk {
namespace {

namespace service = play::service;
using Text = play::TownsfolkText;

// Container numbers as items carry them in place.container, except kBackpackSlots, which is a
// count: slots run from 0 to 5. That it equals kEquipped has no meaning.
constexpr std::int16_t kBackpack = 0;
constexpr std::int16_t kBackpackSlots = 6;
constexpr std::int16_t kEquipped = 6;

// The game notice shown when the player stands too far from a resident.
constexpr std::uint32_t kMoveCloser = 61032;

Text said(std::string words) { return Text{Text::Text{std::move(words)}}; }

// The words on a pick. The return after the switch covers a value outside the enumerators, which
// would otherwise run off the end of the function.
std::string choice_text(Choice c) {
    switch (c) {
        case Choice::TakeQuest: return "I'll bring you a rope.";
        case Choice::NotNow: return "Not today.";
        case Choice::TurnIn: return "Here is your rope.";
        case Choice::StillLooking: return "I'm still looking.";
        case Choice::Goodbye: return "Goodbye.";
    }
    return "Goodbye.";
}

// Searches every container, worn items included. The pointer goes into p.items, so it must not be
// used after an item is added or erased.
play::Item* find_item(world_play::Player& p, std::int64_t id) {
    for (play::Item& item : p.items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

// Only the backpack counts, so an item of the kind kept in another container is not found. With
// several stacks, the first in p.items is taken.
play::Item* carried_of_kind(world_play::Player& p, std::uint32_t kind) {
    for (play::Item& item : p.items) {
        if (item.kind == kind && item.place.container == kBackpack) return &item;
    }
    return nullptr;
}

const qm_formats::items::ItemDef* definition(const qm_formats::items::ItemTable& table, std::uint32_t code) {
    const auto it = std::ranges::find(table.items, code, [](const auto& d) { return std::uint32_t{d.code}; });
    return it != table.items.end() ? &*it : nullptr;
}

// The most of one kind a backpack slot holds.
std::int64_t stack_limit(const qm_formats::items::ItemTable& table, std::uint32_t code) {
    // A kind without a definition, or with a value_a of zero or less, does not stack: the limit is
    // 1.
    const auto* def = definition(table, code);
    return def != nullptr && def->value_a > 0 ? std::int64_t{def->value_a} : 1;
}

// Puts `quantity` of a kind into the backpack: onto a stack of the kind with
// room for all of it, else into the first free slot. False, and nothing
// changed, when there is no room.
bool give(world_play::Player& p, const qm_formats::items::ItemTable& table, std::uint32_t kind, std::int64_t quantity) {
    const std::int64_t limit = stack_limit(table, kind);
    // Also keeps limit - quantity below from going negative. More than one stack's worth is
    // refused outright, as a quantity is never split over slots.
    if (quantity <= 0 || quantity > limit) return false;
    for (play::Item& item : p.items) {
        // Compares against the room left instead of adding first, so the sum cannot overflow. With
        // a limit of 20 and a quantity of 5, a stack of 15 qualifies and one of 16 does not.
        if (item.kind == kind && item.place.container == kBackpack && item.quantity <= limit - quantity) {
            item.quantity += quantity;
            ++item.version;
            return true;
        }
    }
    for (std::int16_t slot = 0; slot < kBackpackSlots; ++slot) {
        const bool taken = std::ranges::any_of(p.items, [&](const play::Item& i) {
            return i.place.container == kBackpack && i.place.slot == slot;
        });
        if (taken) continue;
        play::Item item;
        // The id comes from the player's own counter, which moves on only when a new item is made.
        // Growing a stack keeps its id and raises its version instead.
        item.id = p.next_item++;
        item.kind = kind;
        item.quantity = quantity;
        item.version = 1;
        item.place = {kBackpack, slot};
        p.items.push_back(item);
        return true;
    }
    return false;
}

// Removes from one item and raises its version, or erases it once nothing is left. It does not
// check that the item holds enough, so callers do that first. Pointers into p.items may be invalid
// afterwards.
void take(world_play::Player& p, std::int64_t id, std::int64_t quantity) {
    play::Item* item = find_item(p, id);
    if (item == nullptr) return;
    item->quantity -= quantity;
    ++item->version;
    if (item->quantity <= 0) std::erase_if(p.items, [&](const play::Item& i) { return i.id == id; });
}

// The shopkeeper's goods: what it asks when the player buys, what it pays
// when the player sells.
std::vector<play::VendorGood> goods() {
    // Either price may be absent, and trade() then refuses that direction. The list is built
    // afresh at each call, so pointers from good_of() last only as long as the caller's copy.
    return {{1, 8, 25}, {2, 20, 60}, {3, 10, 40}, {13, 30, std::nullopt}};
}

const play::VendorGood* good_of(const std::vector<play::VendorGood>& list, std::uint32_t code) {
    const auto it = std::ranges::find(list, code, &play::VendorGood::code);
    return it != list.end() ? &*it : nullptr;
}

// Price times quantity, or none when either is negative or the product does not fit in 64 bits, so
// a huge quantity cannot wrap round to a small sum.
std::optional<std::int64_t> times(std::int64_t price, std::int64_t quantity) {
    std::int64_t out = 0;
    if (price < 0 || quantity < 0 || __builtin_mul_overflow(price, quantity, &out)) return std::nullopt;
    return out;
}

// Reads the buy-back entries as they are at the call, so a trade has to finish changing them
// before the list is made.
play::VendorList shop_list(const Visitor& v, std::uint64_t resident) {
    play::VendorList list;
    list.resident = resident;
    list.goods = goods();
    list.buyback = v.buyback;
    return list;
}

// Copies the request's press and conversation into the event so that the client can match the
// answer to what it sent. The state is filled in later by reply() or closed().
play::TownsfolkEvent event_for(const play::TownsfolkRequest& request, std::uint64_t resident) {
    play::TownsfolkEvent e;
    e.press = request.press;
    e.conversation = request.conversation;
    e.resident = resident;
    e.input_max_characters = kLineCharacters;
    return e;
}

// The resident's reply and the choices it offers, by where the talk stands.
void reply(Visitor::Talk& talk, play::TownsfolkEvent& e, std::string words, std::vector<Choice> choices) {
    play::TownsfolkState::Reply r;
    r.reply = said(std::move(words));
    // The picks go out in the same order as talk.choices, since a QuickPick comes back as an index
    // into that list.
    for (Choice c : choices) r.quick_picks.push_back(said(choice_text(c)));
    e.state.value = std::move(r);
    // From here on, only a pick that names this press is accepted, which makes picks on earlier
    // replies stale.
    talk.reply = e.press;
    talk.choices = std::move(choices);
}

// Chooses the greeting from the quest flags first and the backpack second. A player who already
// carries a rope but has not taken the quest is still offered it, and TurnIn appears only once it
// is taken. converse() also comes here when a turn-in fails, to offer what fits now.
void quest_giver_greets(Visitor& v, world_play::Player& p, Visitor::Talk& talk, play::TownsfolkEvent& e) {
    if (v.quest_done) {
        reply(talk, e, "The ferry runs again, thanks to you.", {Choice::Goodbye});
    } else if (!v.quest_taken) {
        reply(talk, e,
              "The ferry rope has worn through, and the river will not wait. Bring me a coil of rope and I will "
              "pay you for your trouble.",
              {Choice::TakeQuest, Choice::NotNow});
    } else if (carried_of_kind(p, kQuestItem) != nullptr) {
        reply(talk, e, "Is that a coil of rope you carry?", {Choice::TurnIn, Choice::Goodbye});
    } else {
        reply(talk, e, "Any luck finding that rope? Miri sells it.", {Choice::StillLooking, Choice::Goodbye});
    }
}

// Builds the closing event only. It has no access to the visitor, so the caller must have reset
// the talk itself.
Said closed(play::TownsfolkEvent e, std::uint32_t error, std::string line) {
    e.error = error;
    e.state.value = play::TownsfolkState::Closed{};
    return {std::move(e), false, std::move(line)};
}

}  // namespace

// Yields none when a request other than a Greet names a conversation that is not the open one, so
// a late request is not tied to the resident of a newer talk.
std::optional<std::uint64_t> resident_of(const Visitor& visitor, const play::TownsfolkRequest& request) {
    if (const auto* greet = std::get_if<play::TownsfolkAction::Greet>(&request.action.value)) return greet->resident;
    if (visitor.talk && visitor.talk->conversation == request.conversation) return visitor.talk->resident;
    return std::nullopt;
}

Said converse(Visitor& v, world_play::Player& p, const play::TownsfolkRequest& request,
              const std::optional<ResidentView>& resident) {
    if (request.press == 0 || request.conversation == 0) return {};
    if (const auto* greet = std::get_if<play::TownsfolkAction::Greet>(&request.action.value)) {
        // A Greet opens a conversation numbered by its own press. One that breaks this rule, or
        // names resident 0, gets no answer and leaves the open conversation alone.
        if (request.conversation != request.press || greet->resident == 0) return {};
        play::TownsfolkEvent e = event_for(request, greet->resident);
        // A new greeting ends any earlier conversation.
        v.talk.reset();
        if (!resident || !p.in_world) return closed(std::move(e), world_play::kNotAvailable, "greet refused: no such resident");
        // Written as a negated <= so that a NaN distance also counts as too far.
        if (!(resident->distance2 <= kTalkReach2)) return closed(std::move(e), kMoveCloser, "greet refused: too far");
        // Built as a local and stored only after the reply is made, so a refused greeting leaves
        // no conversation open.
        Visitor::Talk talk{request.conversation, resident->entity, resident->code, 0, {}};
        if (resident->code == kQuestGiver) {
            quest_giver_greets(v, p, talk, e);
        } else if (resident->code == kShopkeeper) {
            reply(talk, e, "Bread from the oven, rope and lantern oil. Have a look at my shop.", {Choice::Goodbye});
        } else {
            reply(talk, e, "Good day to you.", {Choice::Goodbye});
        }
        v.talk = std::move(talk);
        return {std::move(e), false, "greeted resident " + std::to_string(resident->code)};
    }

    // Everything else belongs to the open conversation.
    if (!v.talk || v.talk->conversation != request.conversation) return {};
    Visitor::Talk& talk = *v.talk;
    // Handled before the distance check, so a player who has walked off can still close the talk
    // without getting an error.
    if (std::holds_alternative<play::TownsfolkAction::Close>(request.action.value)) {
        v.talk.reset();
        return {std::nullopt, false, "conversation closed by the player"};
    }
    play::TownsfolkEvent e = event_for(request, talk.resident);
    if (!resident || !(resident->distance2 <= kTalkReach2)) {
        // Leaves the reference talk dangling. The event took the resident's id beforehand, and
        // nothing below may read talk.
        v.talk.reset();
        return closed(std::move(e), kMoveCloser, "conversation closed: too far");
    }
    if (const auto* line = std::get_if<play::TownsfolkAction::Line>(&request.action.value)) {
        // Typed words are heard, not understood: the resident keeps its offer.
        (void)line;
        // The choices are passed by value, so this copy is made before reply() overwrites
        // talk.choices. The same picks are thus offered again under the new press, and the old
        // ones stop counting.
        reply(talk, e, "Hm. I'm not one for long talk, friend.", talk.choices);
        return {std::move(e), false, "heard a line"};
    }
    // Greet, Close and Line have all returned by now. std::get throws if the action is anything
    // but a QuickPick.
    const auto& pick = std::get<play::TownsfolkAction::QuickPick>(request.action.value);
    // Only an answer to the last reply, by one of its picks.
    if (pick.reply != talk.reply || pick.index >= talk.choices.size()) return {};
    switch (talk.choices[pick.index]) {
        case Choice::TakeQuest:
            // The only pick that follows is Goodbye, so even a player with a rope in the backpack
            // must greet again to be offered TurnIn.
            v.quest_taken = true;
            reply(talk, e, "Quest taken: Rope for the Ferry. Bring one coil of rope to me here at the landing.",
                  {Choice::Goodbye});
            return {std::move(e), false, "quest taken: Rope for the Ferry"};
        case Choice::TurnIn: {
            play::Item* rope = carried_of_kind(p, kQuestItem);
            // Checked again because the backpack may have changed since the pick was offered, for
            // instance by selling the rope in the shop.
            if (rope == nullptr || !v.quest_taken || v.quest_done) {
                quest_giver_greets(v, p, talk, e);
                return {std::move(e), false, "quest not turned in"};
            }
            // Takes one rope from the stack. If it was the last one, the item is erased and the
            // pointer rope is no longer valid.
            take(p, rope->id, 1);
            p.coin += kQuestReward;
            v.quest_done = true;
            reply(talk, e, "Just what the ferry needed. Here are 150 copper for your trouble.", {Choice::Goodbye});
            return {std::move(e), true, "quest done: Rope for the Ferry"};
        }
        case Choice::StillLooking:
            reply(talk, e, "Try Miri, by the well.", {Choice::Goodbye});
            return {std::move(e), false, "still looking"};
        case Choice::NotNow:
        case Choice::Goodbye: break;
    }
    v.talk.reset();
    return closed(std::move(e), 0, "conversation closed by the resident");
}

std::optional<std::uint64_t> resident_of(const play::ServiceRequest& request) {
    return std::visit(
        [](const auto& a) -> std::optional<std::uint64_t> {
            using A = std::decay_t<decltype(a)>;
            // Settled at compile time for each action type, because only the four vendor actions
            // are read for a resident here.
            if constexpr (std::is_same_v<A, service::VendorList> || std::is_same_v<A, service::VendorSell> ||
                          std::is_same_v<A, service::VendorBuy> || std::is_same_v<A, service::VendorBuyBack>) {
                return a.resident;
            } else {
                return std::nullopt;
            }
        },
        request.action.value);
}

std::optional<Traded> trade(Visitor& v, world_play::Player& p, const play::ServiceRequest& request,
                            const std::optional<ResidentView>& resident, const qm_formats::items::ItemTable& items) {
    const auto named = resident_of(request);
    if (!named) return std::nullopt;
    Traded out;
    out.reply.request = request.request;
    const auto refuse = [&](std::string error) {
        // The line is put together first, because the next statement moves the text out of error.
        out.line = "refused: " + error;
        out.reply.error = std::move(error);
        return out;
    };
    if (!resident || resident->code != kShopkeeper) return refuse("not_a_vendor");
    // Looking at the list asks nothing of the player: the client asks for it
    // as it greets, while its own prediction may still run ahead of where
    // the world has the player. Trading needs the player at the counter.
    const bool listing = std::holds_alternative<service::VendorList>(request.action.value);
    if (!p.in_world || (!listing && !(resident->distance2 <= kTalkReach2))) return refuse("range");
    const std::vector<play::VendorGood> list = goods();
    // Called after the changes are made, so the list in the reply already shows the new buy-back
    // entries. Refusals carry no list from here.
    const auto done = [&](std::string line, bool changed) {
        out.reply.vendor = shop_list(v, resident->entity);
        out.play_changed = changed;
        out.line = std::move(line);
        return out;
    };
    return std::visit(
        [&](const auto& a) -> std::optional<Traded> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, service::VendorList>) {
                return done("listed", false);
            } else if constexpr (std::is_same_v<A, service::VendorBuy>) {
                const play::VendorGood* good = good_of(list, a.code);
                if (good == nullptr || !good->asks) return refuse("not_sold");
                // The quantity must fit one stack because give() does not split it. An excess is
                // answered here as "range" instead of "no_room".
                if (a.quantity <= 0 || a.quantity > stack_limit(items, a.code)) return refuse("range");
                const auto cost = times(*good->asks, a.quantity);
                if (!cost || *cost > p.coin) return refuse("insufficient");
                // Comes last among the steps that can fail, and changes nothing when it does. Coin
                // is taken only after it succeeds, so there is nothing to undo.
                if (!give(p, items, a.code, a.quantity)) return refuse("no_room");
                p.coin -= *cost;
                return done("bought " + std::to_string(a.quantity) + " of " + std::to_string(a.code) + " for " +
                                std::to_string(*cost),
                            true);
            } else if constexpr (std::is_same_v<A, service::VendorSell>) {
                play::Item* item = find_item(p, a.item);
                // The version must match the item as it is now. After part of a stack is sold its
                // version has risen, so a repeat of the same request is refused.
                if (item == nullptr || item->version != a.version) return refuse("gone");
                if (item->place.container == kEquipped) return refuse("bound");
                const play::VendorGood* good = good_of(list, item->kind);
                if (good == nullptr || !good->pays) return refuse("not_bought");
                if (a.quantity <= 0 || a.quantity > item->quantity) return refuse("range");
                const auto paid = times(*good->pays, a.quantity);
                if (!paid || *paid > std::numeric_limits<std::int64_t>::max() - p.coin) return refuse("range");
                // Copies the kind out before take(), which may erase the item. The price kept is
                // the whole sum paid, so buying back costs exactly what the sale brought in.
                play::BuybackEntry entry{v.next_entry, item->kind, a.quantity, *paid};
                // Refuses before the counter could wrap, which keeps entry numbers unique for this
                // visitor. Nothing has been changed at this point.
                if (v.next_entry == std::numeric_limits<std::uint32_t>::max()) return refuse("busy");
                ++v.next_entry;
                take(p, a.item, a.quantity);
                p.coin += *paid;
                v.buyback.push_back(entry);
                // New entries go to the back, so the front is the oldest. A ninth sale makes the
                // size 9, and the first entry is dropped.
                if (v.buyback.size() > kMaxBuyback) v.buyback.erase(v.buyback.begin());
                return done("sold " + std::to_string(a.quantity) + " of " + std::to_string(entry.code) + " for " +
                                std::to_string(*paid),
                            true);
            } else if constexpr (std::is_same_v<A, service::VendorBuyBack>) {
                const auto it = std::ranges::find(v.buyback, a.entry, &play::BuybackEntry::entry);
                if (it == v.buyback.end()) return refuse("gone");
                if (it->price > p.coin) return refuse("insufficient");
                if (!give(p, items, it->code, it->quantity)) return refuse("no_room");
                p.coin -= it->price;
                // Written before the erase, which invalidates the iterator.
                const std::string line = "bought back entry " + std::to_string(it->entry);
                v.buyback.erase(it);
                return done(line, true);
            } else {
                return std::nullopt;
            }
        },
        request.action.value);
}

}  // namespace qm_local_service::world_townsfolk
