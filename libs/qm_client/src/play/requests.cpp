// Play requests: numbering, the registry check, and the item-place helpers
// that turn using or dropping an item into a request.
#include <array>
#include <limits>
#include <stdexcept>
#include <string>

#include "qm_client/play/play_ui.hpp"
#include "qm_core/actions.hpp"

namespace qm_client::play {
namespace {

// The registry action each play action counts as, by the action's place in
// the PlayAction variant.
constexpr std::array<std::uint32_t, 29> kActionIds = {34, 35, 36, 80, 80, 37, 38, 39, 33, 55, 40, 41, 42, 43, 44,
                                                      45, 46, 47, 48, 49, 50, 51, 89, 52, 53, 88, 91, 92, 93};
// The check compares lengths only. A new alternative in the middle of the variant needs its id at
// the same position in the table, or later actions take their neighbour's id while this still
// compiles.
static_assert(std::variant_size_v<decltype(wire::PlayAction::value)> == kActionIds.size());

// Container numbers form two parallel groups: 0 with bags 1 to 4, whose bag items lie in container
// 5, and 7 with bags 8 to 11, whose bag items lie in container 12. Container 6 holds worn items.
constexpr std::uint16_t kBackpack = 0;
constexpr std::uint16_t kBagSlots = 5;
constexpr std::uint16_t kEquipped = 6;
constexpr std::uint16_t kBank = 7;
constexpr std::uint16_t kBankBagSlots = 12;
constexpr std::array<std::uint16_t, 5> kCarriedOrder = {0, 1, 2, 3, 4};
constexpr std::array<std::uint16_t, 5> kBankOrder = {7, 8, 9, 10, 11};

// Places are stored as signed 16-bit numbers, so a container or slot above 32767 would come out
// negative.
wire::Place place(std::uint16_t container, std::uint16_t slot) {
    return {static_cast<std::int16_t>(container), static_cast<std::int16_t>(slot)};
}

// The range includes 12, so a bag lying in a bank bag slot counts as being in the bank too.
bool in_bank(const wire::Item& item) { return item.place.container >= 7 && item.place.container <= 12; }

}  // namespace

// Queues one action under a fresh press number. The checks all run before the counter moves, so a
// throw leaves the counter, pending_lists and requests as they were.
void PlayUi::push_request(wire::PlayAction action, std::uint32_t after) {
    // The variant index picks the id, so the fourth and fifth alternatives, indexes 3 and 4, both
    // count as action 80.
    const std::uint32_t id = kActionIds[action.value.index()];
    const auto record = qm_core::actions::find(id);
    if (!record) throw std::logic_error("registered play action");
    if (record->protection != qm_core::actions::Protection::kPlay) {
        throw std::logic_error("play action " + std::to_string(id) + " has class " +
                               std::to_string(static_cast<int>(record->protection)) + ", not 1");
    }
    // Press numbers must not wrap to 0 and repeat, so the last value is refused instead of
    // incremented.
    if (press_counter == std::numeric_limits<std::uint32_t>::max()) throw std::logic_error("press counter exhausted");
    ++press_counter;
    // This has to look at the action before it is moved into the request below. The stored number
    // is the one the request carries as its press.
    if (std::holds_alternative<wire::action::List>(action.value)) pending_lists.push_back(press_counter);
    wire::PlayRequest request;
    request.press = press_counter;
    request.after = after;
    request.source = 0;
    request.action = std::move(action);
    requests.push_back(std::move(request));
}

const qm_formats::items::ItemDef* PlayUi::definition(std::uint32_t code) const {
    // The table's codes are 16-bit; a larger code from the world has no definition.
    if (code > std::numeric_limits<std::uint16_t>::max()) return nullptr;
    return item_table.get(static_cast<std::uint16_t>(code));
}

// The result points into play_state.items, so it must not be kept across a change to that list. An
// unknown id gives null.
const wire::Item* PlayUi::item_by_id(std::int64_t id) const {
    for (const auto& item : play_state.items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

const wire::Item* PlayUi::item_at(std::int64_t container, std::int64_t slot) const {
    for (const auto& item : play_state.items) {
        if (item.place.container == container && item.place.slot == slot) return &item;
    }
    return nullptr;
}

// Null means either that nothing is held or that the held id is no longer among the items, so
// callers need one test for both.
const wire::Item* PlayUi::held() const { return held_item ? item_by_id(*held_item) : nullptr; }

// Capacity of a container, counting filled and empty slots alike. Bag containers take their size
// from the bag item that opens them: container 2 reads the item at container 5, slot 1, and
// container 9 the one at container 12, slot 1.
std::uint16_t PlayUi::container_slots(std::int64_t container) const {
    const auto bag_size = [&](std::int64_t slots_container, std::int64_t slot) -> std::uint16_t {
        const wire::Item* bag = item_at(slots_container, slot);
        if (bag == nullptr) return 0;
        const auto* def = definition(bag->kind);
        // A missing bag or one without a definition gives 0 slots, so free_slot passes over that
        // container.
        return def != nullptr ? def->value_b : 0;
    };
    const auto any_in = [&](std::int64_t c) {
        for (const auto& item : play_state.items) {
            if (item.place.container == c) return true;
        }
        return false;
    };
    if (container == kBackpack) return 6;
    if (container >= 1 && container <= 4) return bag_size(kBagSlots, container - 1);
    if (container == kBagSlots) return any_in(kBagSlots) ? 4 : 0;
    if (container == kEquipped) return 6;
    if (container == kBank) return 28;
    if (container >= 8 && container <= 11) return bag_size(kBankBagSlots, container - 8);
    if (container == kBankBagSlots) return any_in(kBankBagSlots) ? 4 : 0;
    return 0;
}

// Takes the first empty slot in container order, lowest slot first. Containers 5, 6 and 12 are in
// neither order, so an item is never placed among bags or worn items by this search.
std::optional<wire::Place> PlayUi::free_slot(bool bank) const {
    for (std::uint16_t container : bank ? kBankOrder : kCarriedOrder) {
        const std::uint16_t count = container_slots(container);
        for (std::uint16_t slot = 0; slot < count; ++slot) {
            if (item_at(container, slot) == nullptr) return place(container, slot);
        }
    }
    return std::nullopt;
}

// In the Sell view, using an item only marks it as held and sends nothing. Elsewhere at most one
// request is queued, and the held item and prompt are cleared even if none was.
void PlayUi::use_item(const wire::Item& item, std::uint32_t after) {
    if (sheet.kind == Sheet::Kind::Items && market.view == market::View::Sell) {
        held_item = item.id;
        return;
    }
    const wire::Item copy = item;
    const auto move_into = [&](bool bank, bool unequip) {
        const auto to = free_slot(bank);
        if (!to) {
            // With no free slot the player gets error 61033 and no request is queued.
            play_state.error = 61033;
            return;
        }
        if (unequip) {
            push_request({wire::action::Unequip{copy.id, copy.version, *to}}, after);
        } else {
            push_request({wire::action::Move{copy.id, copy.version, *to}}, after);
        }
    };
    // The worn test comes first, so a worn item goes to the carried containers even while the bank
    // is open.
    if (copy.place.container == kEquipped) {
        move_into(false, true);
    } else if (play_state.bank_open) {
        // With the bank open, use sends the item to the other side: from the bank to the carried
        // containers, and from those to the bank.
        move_into(!in_bank(copy), false);
    } else if (const auto* def = definition(copy.kind); def != nullptr && def->slot) {
        const wire::Place to = place(kEquipped, static_cast<std::uint16_t>(*def->slot));
        push_request({wire::action::Equip{copy.id, copy.version, to}}, after);
    }
    held_item.reset();
    item_prompt = 0;
}

// In the Sell view a drop picks the item lying in the target slot, not the dragged one, and an
// empty slot leaves the held item unchanged.
void PlayUi::drop_item(const wire::Item& item, std::uint16_t container, std::uint16_t slot, std::uint32_t after) {
    if (sheet.kind == Sheet::Kind::Items && market.view == market::View::Sell) {
        if (const wire::Item* there = item_at(container, slot)) held_item = there->id;
        return;
    }
    const wire::Item dragged = item;
    const wire::Place to = place(container, slot);
    // Dropping an item back on its own place cancels the drag without a request.
    if (dragged.place == to) {
        held_item.reset();
        item_prompt = 0;
        return;
    }
    const wire::Item* there = item_at(container, slot);
    // A worn target is tested before a worn source, so dragging between two worn slots sends
    // Equip. Neither of these two branches looks at whether the target is occupied.
    if (container == kEquipped) {
        push_request({wire::action::Equip{dragged.id, dragged.version, to}}, after);
    } else if (dragged.place.container == kEquipped) {
        push_request({wire::action::Unequip{dragged.id, dragged.version, to}}, after);
    } else if (there == nullptr) {
        push_request({wire::action::Move{dragged.id, dragged.version, to}}, after);
    } else {
        const auto* def = definition(dragged.kind);
        // Merging needs a value_a of 2 or more and the same kind on both sides. Two items of one
        // kind whose value_a is 1 are swapped instead.
        const bool stackable = def != nullptr && def->value_a >= 2;
        if (stackable && there->kind == dragged.kind) {
            push_request({wire::action::Merge{dragged.id, dragged.version, there->id, there->version}}, after);
        } else {
            push_request({wire::action::Swap{dragged.id, dragged.version, there->id, there->version}}, after);
        }
    }
    held_item.reset();
    item_prompt = 0;
}

}  // namespace qm_client::play
