#include "qm_client/walk/characters/shown_health.hpp"

namespace qm_client::walk {

void show_health(std::map<std::uint64_t, app_session::RemoteEntity>& entities, blows::State& fight,
                 blows::Instant now) {
    for (auto& [id, entity] : entities) {
        // The newest received state's health byte, held back while a blow on
        // the entity is still to land or has just landed.
        const std::optional<std::uint8_t> reported =
            entity.states.empty() ? std::nullopt : std::optional(entity.states.back().second.linked_a);
        const std::optional<std::uint8_t> shown = blows::shown_health(fight, id, reported, now);
        entity.health_override = entity.states.empty() ? std::nullopt : shown;
    }
}

}  // namespace qm_client::walk
