#include "qm_client/walk/characters/shown_health.hpp"

namespace qm_client::walk {

void show_health(std::map<std::uint64_t, app_session::RemoteEntity>& entities, blows::State& fight,
                 blows::Instant now) {
    for (auto& [id, entity] : entities) {
        // The blows' own bytes are all there is: no state reports a health.
        const std::optional<std::uint8_t> shown = blows::shown_health(fight, id, std::nullopt, now);
        entity.health_override = entity.states.empty() ? std::nullopt : shown;
    }
}

}  // namespace qm_client::walk
