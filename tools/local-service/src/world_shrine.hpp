// The local world's shrine: the service point of kind 4 in the pack. A
// player standing at it is shown the folio of its faith's skills for the
// character's class, each with its state for the character (learned, can be
// learned now, too high a level yet, taught at another faith's shrine), and
// may learn one it can for the skill's offering in coin.
//
// Pure state and functions; the world service calls them on its own thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "qm_proto/wire/play_event.hpp"
#include "qm_proto/wire/shrine.hpp"
#include "world_play.hpp"

namespace qm_local_service::world_shrine {

namespace play = qm_proto::wire::schema::play;

// The service point kind of a shrine, the faith this world's shrines serve.
inline constexpr std::uint8_t kShrinePoint = 4;
inline constexpr std::uint8_t kFaith = 1;

// Skill states as the folio gives them.
inline constexpr std::uint8_t kLearned = 0;
inline constexpr std::uint8_t kCanLearn = 1;
inline constexpr std::uint8_t kTooHigh = 2;
inline constexpr std::uint8_t kOtherFaith = 3;

// The reply texts of a refused learning.
inline constexpr char kNotThere[] = "far";
inline constexpr char kCannotLearn[] = "refused";
inline constexpr char kTooPoor[] = "coin";

// The skills each character has learned beyond those it starts with, by
// character id.
struct Learning {
    std::map<std::int64_t, std::set<std::uint8_t>> learned;
};

// The folio for the character, its newly learned skill named when there is one.
play::ShrineFolio folio(const Learning& learning, const play::Character& character,
                        std::optional<std::uint8_t> learned = std::nullopt);

// Learns the skill at `place` for the player's character in the world: the
// offering leaves its purse. A refusal's text, or none.
std::optional<std::string> learn(Learning& learning, world_play::Player& player, std::uint8_t place);

}  // namespace qm_local_service::world_shrine
