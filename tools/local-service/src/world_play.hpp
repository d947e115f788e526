// The local world's play service: the account's characters and, for the
// character in the world, its items and purse. Each play request other than
// chat gets one play event back carrying the whole play state after it (the
// client's panels show what the last event says), with a game notice code
// when the world refused it. Requests that name items check the version the
// client saw, so a stale view never moves an item it no longer sees.
//
// Pure state and functions: the world service keeps one Player per session
// and calls `answer` on its own thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qm_formats/items.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_proto/wire/play_request.hpp"

namespace qm_local_service::world_play {

namespace play = qm_proto::wire::schema::play;

// The most characters an account holds here; a new one past it is refused.
inline constexpr std::size_t kMaxCharacters = 10;

// Game notice codes the world answers with.
inline constexpr std::uint32_t kNotAvailable = 61030;
inline constexpr std::uint32_t kCannotGoThere = 61031;
inline constexpr std::uint32_t kNameTaken = 61050;
inline constexpr std::uint32_t kAlreadyInWorld = 61051;
inline constexpr std::uint32_t kBadName = 61052;
inline constexpr std::uint32_t kTooManyCharacters = 61053;
inline constexpr std::uint32_t kNoFreeSlot = 61033;

// The breath of a character under water, counted in tenths of a second: 30 s
// of it when full, coming back 10 s a second once the head is above water.
inline constexpr std::uint16_t kFullBreath = 300;
inline constexpr std::uint16_t kBreathRefill = 100;
// While the breath changes the client hears it this often besides the
// moments it dives, surfaces, runs out and is full again.
inline constexpr double kBreathReportEvery = 1.0;

struct Lungs {
    double left = kFullBreath;  // tenths of a second
    bool under = false;         // the head is under water
    double since_report = 0;    // seconds
    // What the play events carry: none while the breath is full above water.
    std::optional<play::Breath> report;
};

struct Player {
    std::vector<play::Character> characters;
    // The character in the world (its id is the session's entity), or none
    // after a log out.
    std::optional<std::int64_t> in_world;
    std::vector<play::Item> items;
    std::int64_t coin = 0;
    bool bank_open = false;
    std::int64_t next_item = 1;
    std::int64_t next_character = 1;
    Lungs lungs;
    // What the account's characters off the world hold, by character. They
    // are who the character in the world trades with (the item sheet offers
    // the account's other characters as partners); each offers its first
    // stack and agrees to the exchange as soon as the player confirms.
    std::map<std::int64_t, std::vector<play::Item>> holdings;
    // The trade under way; its `confirmed` is the player's side, and the
    // partner's agreement lands on the world's next tick (`settle_trade`).
    std::optional<play::Trade> trade;
};

// One tick of `seconds` of the character's breath, its head under water or
// not: whether the client is to hear of it now (in a play event carrying the
// breath report, or none once it is full again).
bool breathe(Lungs& lungs, bool head_under, double seconds);

// A player as the world welcomes it: its character in the world (id =
// entity) and a second character on the list holding a ring and lamp oil, a
// few things in its backpack and coin in its purse.
Player starting_player(std::int64_t entity, const std::string& name, std::int64_t second_id);

// The container of the items a character wears, slot by worn slot.
inline constexpr std::int16_t kEquipped = 6;

// The player's character in the world, none while it is at the list.
const play::Character* in_world_character(const Player& player);

// The event that answers `request`; none for requests the play service does
// not answer (chat is the world's own).
std::optional<play::PlayEvent> answer(Player& player, const play::PlayRequest& request,
                                      const qm_formats::items::ItemTable& items);

// The partner's side of a trade the player has confirmed: the offered
// items go to the partner and what the partner offered lands in the
// backpack, or the trade falls through when the backpack has no room or an
// offered item has gone. The notice code of the event that tells the client
// (0 for an exchange), none while there is nothing to tell.
std::optional<std::uint32_t> settle_trade(Player& player);

// The whole play state as an event: the answer to the request numbered
// `press`, or 0 for a change the player did not ask for as a play request
// (a mail taken, an item listed).
play::PlayEvent state_event(const Player& player, std::uint32_t press, std::uint32_t error);

// Where a character stands on its way to the next level: experience,
// experience needed and rested experience. Every character here is part way
// through its level, with some rest saved up.
std::array<std::uint64_t, 3> experience_of(const play::Character& character);

// The request as the console shows it: its action's name and members.
std::string describe(const play::PlayRequest& request);

}  // namespace qm_local_service::world_play
