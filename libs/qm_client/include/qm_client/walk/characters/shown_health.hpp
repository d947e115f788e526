// Who the characters show down, and how much health their plates show:
// the health byte of the entity's newest received state (0 unknown, 1 down,
// 255 full), except that the byte a blow result names (a killing line
// always downs) is shown from the moment that blow lands on screen, not when
// its line arrives, held for a second after, and not while a swing at the
// character is still to land. Drawing plays "death" while an entity is down
// and "get_up" once when it stops being down.
#pragma once

#include <cstdint>
#include <map>

#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_client/walk/characters/blows.hpp"

namespace qm_client::walk {

inline constexpr std::uint8_t kDownHealth = 1;

// Sets the health override of every entity of the table, in id order, to the
// health byte shown for it (an entity without states has none).
void show_health(std::map<std::uint64_t, app_session::RemoteEntity>& entities, blows::State& fight,
                 blows::Instant now);

}  // namespace qm_client::walk
