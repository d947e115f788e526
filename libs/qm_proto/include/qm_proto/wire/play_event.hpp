// The play event (frame 0x107): the world's report on the player's account
// and character outside movement, and the answer to one play request.
//
// Every record in it is read from an object in any member order or from an
// array of its members in declaration order; undeclared and repeated members
// are refused anywhere in the event, integers must fit their member, and any
// failure refuses the whole event with one text. Values are not checked
// further: empty names and negative quantities pass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_json/json.hpp"
#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/combat.hpp"
#include "qm_proto/wire/items.hpp"

namespace qm_proto::wire::schema::play {

// One character of the player's account. The choices made at creation default
// to the first of each range, class and faith to none.
struct Character {
    std::int64_t id = 0;  // what Select, DeleteCheck and Delete send
    std::string name;
    std::array<float, 3> position{};  // x, y, z in metres
    std::uint16_t heading = 0;        // 65,536 per turn
    std::int32_t hp = 0;
    std::uint8_t people = 1;
    std::uint8_t form = 1;
    std::uint8_t look = 1;
    std::uint16_t level = 1;
    std::uint8_t class_ = 0;
    std::uint8_t faith = 0;
    friend bool operator==(const Character&, const Character&) = default;
};

struct Trade {
    std::int64_t peer = 0;
    std::vector<std::int64_t> offered;  // ids of the player's own items on offer
    std::vector<Item> incoming;         // what the other side offers
    bool confirmed = false;
    friend bool operator==(const Trade&, const Trade&) = default;
};

// In the world's own unit; the HUD turns it into seconds.
struct Breath {
    std::uint16_t left = 0;
    std::uint16_t full = 0;
    std::uint16_t refill = 0;
    bool under = false;
    friend bool operator==(const Breath&, const Breath&) = default;
};

struct TreeWork {
    std::uint64_t tree = 0;
    bool felling = false;  // a standing tree felled, else a felled one cut up
    std::uint32_t millis = 0;
    std::uint32_t left_ms = 0;
    friend bool operator==(const TreeWork&, const TreeWork&) = default;
};

struct PlayEvent {
    std::uint32_t press = 0;  // of the play request this answers
    std::optional<Character> character;
    std::vector<Character> characters;
    std::vector<Item> items;
    bool bank_open = false;
    std::optional<Trade> trade;
    // 0, or the code of the game notice shown as the UI text "game_<code>".
    std::uint32_t error = 0;
    std::optional<TreeWork> work;
    std::optional<std::int64_t> coin;
    std::optional<Breath> breath;
    std::optional<Combat> combat;
    std::vector<CombatSkill> skills;
    // Only combat, hp and error are news; the receiver leaves the rest aside.
    bool combat_only = false;
    std::optional<std::int32_t> hp;

    // The whole payload of a frame of type 0x107.
    static bits::Wire<PlayEvent> decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const PlayEvent&, const PlayEvent&) = default;
};

inline constexpr const char kInvalidPlayEvent[] = "invalid play event";

constexpr auto describe(qm_json::Tag<Character>) {
    using qm_json::field;
    using C = Character;
    return qm_json::record<C>("Character", field("id", &C::id), field("name", &C::name),
                              field("position", &C::position), field("heading", &C::heading), field("hp", &C::hp),
                              field("people", &C::people).defaulted(), field("form", &C::form).defaulted(),
                              field("look", &C::look).defaulted(), field("level", &C::level).defaulted(),
                              field("class", &C::class_).defaulted(), field("faith", &C::faith).defaulted());
}

constexpr auto describe(qm_json::Tag<Trade>) {
    using qm_json::field;
    return qm_json::record<Trade>("Trade", field("peer", &Trade::peer), field("offered", &Trade::offered),
                                  field("incoming", &Trade::incoming), field("confirmed", &Trade::confirmed));
}

constexpr auto describe(qm_json::Tag<Breath>) {
    using qm_json::field;
    return qm_json::record<Breath>("Breath", field("left", &Breath::left), field("full", &Breath::full),
                                   field("refill", &Breath::refill), field("under", &Breath::under));
}

constexpr auto describe(qm_json::Tag<TreeWork>) {
    using qm_json::field;
    return qm_json::record<TreeWork>("TreeWork", field("tree", &TreeWork::tree), field("felling", &TreeWork::felling),
                                     field("millis", &TreeWork::millis), field("left_ms", &TreeWork::left_ms));
}

constexpr auto describe(qm_json::Tag<PlayEvent>) {
    using qm_json::field;
    using E = PlayEvent;
    return qm_json::record<E>("PlayEvent", field("press", &E::press), field("character", &E::character),
                              field("characters", &E::characters), field("items", &E::items),
                              field("bank_open", &E::bank_open), field("trade", &E::trade), field("error", &E::error),
                              field("work", &E::work), field("coin", &E::coin), field("breath", &E::breath),
                              field("combat", &E::combat), field("skills", &E::skills).defaulted(),
                              field("combat_only", &E::combat_only).defaulted(), field("hp", &E::hp).defaulted());
}

}  // namespace qm_proto::wire::schema::play
