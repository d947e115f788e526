// The townsfolk dialog inside the in-world app: each frame the panel layer
// learns which resident stands within reach and whether the one it talks
// with is still near enough to hear, and the dialog closes while the link is
// not in the world. Opening the dialog (the use of a resident) goes through
// the acting module's panel; requests and events flow through the panel
// layer's queues and the session drain.
#include "qm_client/walk/app.hpp"

namespace qm_client::walk {
namespace {

// Talking range: 4 m from the player's character, in three axes.
constexpr double kTalkReach2 = 16.0;

std::optional<double> distance2(const std::array<double, 3>& a, const std::optional<std::array<double, 3>>& b) {
    if (!b) return std::nullopt;
    const double dx = a[0] - (*b)[0], dy = a[1] - (*b)[1], dz = a[2] - (*b)[2];
    const double d2 = dx * dx + dy * dy + dz * dz;
    // A position past any the world sends counts as out of reach.
    if (!(d2 <= kTalkReach2)) return std::nullopt;
    return d2;
}

}  // namespace

void App::townsfolk_frame() {
    if (!play) return;
    // The resident in reach: the nearest within talking range, the lower
    // entity id on a tie.
    std::optional<std::pair<std::uint64_t, std::uint16_t>> reach;
    if (own_state && session) {
        double best = 0;
        for (const auto& [id, e] : session_state.entities) {
            if (e.resident == 0) continue;
            const auto d2 = distance2(own_state->position, e.position());
            if (!d2) continue;
            if (!reach || *d2 < best || (*d2 == best && id < reach->first)) {
                reach = std::pair{id, e.resident};
                best = *d2;
            }
        }
    }
    play->townsfolk_reach = reach;

    // Outside the world (entering, queued, reconnecting; without a session
    // at all) there is nobody to talk with: the dialogue closes.
    if (link_state.kind != LinkKind::InWorld) {
        if (play->townsfolk_open || play->conversation) play->close_townsfolk(world_tick);
        return;
    }
    if (!play->conversation) return;
    bool near = false;
    if (own_state) {
        const auto it = session_state.entities.find(play->conversation->resident);
        near = it != session_state.entities.end() && distance2(own_state->position, it->second.position()).has_value();
    }
    play->set_townsfolk_range(near, near);
}

}  // namespace qm_client::walk
