// Who the characters show down, and how much health their plates show. The
// world's entity states carry no health of their own: the health byte a
// blow result names (1 down, 255 full; a killing line always downs) is shown
// from the moment that blow lands on screen, not when its line arrives, and
// not while a swing at the character is still to land. Drawing plays "death"
// while an entity is down and "get_up" once when it stops being down.
#pragma once

#include <cstdint>
#include <map>

#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_client/walk/characters/blows.hpp"

namespace qm_client::walk {

inline constexpr std::uint8_t kDownHealth = 1;

// Sets the health override of every entity of the table, in id order, to the
// health byte held back by the blows on it (none before a blow told one; an
// entity without states has none).
void show_health(std::map<std::uint64_t, app_session::RemoteEntity>& entities, blows::State& fight,
                 blows::Instant now);

}  // namespace qm_client::walk
