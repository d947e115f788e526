// A panel layer for the tests: a small item table and its names, a clock the
// test moves, and builders for the world's play records.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "qm_client/play/play_ui.hpp"
#include "qm_formats/testing/items.hpp"

namespace qm_client::play::testing {

namespace wire = qm_proto::wire::schema::play;

struct TestClock {
    Instant now = Instant{} + std::chrono::hours(1000);
    void advance(std::chrono::milliseconds ms) { now += ms; }
};

// Codes of the test table.
inline constexpr std::uint16_t kBread = 1;   // stacks to 20
inline constexpr std::uint16_t kRope = 2;    // does not stack
inline constexpr std::uint16_t kHat = 13;    // worn on the head (slot 1)
inline constexpr std::uint16_t kSack = 40;   // a bag of 10 slots
inline constexpr std::uint16_t kChest = 41;  // a bag of 12 slots

inline qm_formats::items::ItemTable test_items() {
    namespace t = qm_formats::testing;
    qm_formats::items::ItemTable table;
    auto bread = t::plain_item(kBread);
    bread.value_a = 20;
    bread.value_c = 7;
    auto rope = t::plain_item(kRope);
    rope.value_a = 1;
    auto hat = t::equipped_item(kHat, 1);
    auto sack = t::plain_item(kSack);
    sack.item_class = 4;
    sack.value_b = 10;
    auto chest = t::plain_item(kChest);
    chest.item_class = 4;
    chest.value_b = 12;
    table.items = {bread, rope, hat, sack, chest};
    return table;
}

inline ItemNames test_names() {
    return {{kBread, "Bread"}, {kRope, "Rope"}, {kHat, "Felt Hat"}, {kSack, "Sack"}, {kChest, "Chest"}};
}

struct Panel {
    TestClock clock;
    std::unique_ptr<PlayUi> ui;

    Panel() { ui = PlayUi::with_content(test_items(), test_names(), [this] { return clock.now; }); }
    PlayUi* operator->() const { return ui.get(); }
    PlayUi& operator*() const { return *ui; }
};

inline wire::Character character(std::int64_t id, std::string name) {
    wire::Character c;
    c.id = id;
    c.name = std::move(name);
    c.hp = 100;
    return c;
}

inline wire::Item item(std::int64_t id, std::uint32_t kind, std::int64_t quantity, std::int16_t container, std::int16_t slot,
                       std::int64_t version = 1) {
    wire::Item i;
    i.id = id;
    i.kind = kind;
    i.quantity = quantity;
    i.version = version;
    i.place = {container, slot};
    return i;
}

// A full event answering `press` with the account's characters.
inline wire::PlayEvent list_answer(std::uint32_t press, std::vector<wire::Character> characters) {
    wire::PlayEvent e;
    e.press = press;
    e.characters = std::move(characters);
    return e;
}

// A full event with the character in the world and its items.
inline wire::PlayEvent in_world(std::uint32_t press, wire::Character who, std::vector<wire::Item> items = {}) {
    wire::PlayEvent e;
    e.press = press;
    e.characters = {who};
    e.character = who;
    e.items = std::move(items);
    return e;
}

template <class A>
const A* last_action(const PlayUi& ui) {
    if (ui.requests.empty()) return nullptr;
    return std::get_if<A>(&ui.requests.back().action.value);
}

inline std::optional<std::size_t> find_widget(const PlayUi& ui, const SheetAction& action) {
    for (std::size_t i = 0; i < ui.widgets.size(); ++i) {
        if (ui.widgets[i].action == action) return i;
    }
    return std::nullopt;
}

inline std::optional<std::size_t> find_kind(const PlayUi& ui, Act kind) {
    for (std::size_t i = 0; i < ui.widgets.size(); ++i) {
        if (ui.widgets[i].action.kind == kind) return i;
    }
    return std::nullopt;
}

}  // namespace qm_client::play::testing
