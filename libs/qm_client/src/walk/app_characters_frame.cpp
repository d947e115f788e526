// The frame's character draws: the local character first, then the
// remote ones, from the own view, the panel layer's chosen character and
// the fight's marks.
#include <chrono>
#include <map>

#include "qm_client/walk/app.hpp"
#include "qm_client/walk/characters/draws.hpp"

namespace qm_client::walk {

std::span<const qm_render::character::CharacterDraw> App::frame_characters() {
    character_draws.clear();
    if (pack == nullptr || !own_state) return {};
    // A new session's characters start over.
    if (characters.rejoins != session_state.rejoins) {
        characters = {};
        characters.rejoins = session_state.rejoins;
    }
    const Instant t = now();
    // Velocities and clip clocks run on the time between drawn frames, which
    // steps without a drawing do not shorten; a stall counts as one second.
    const double dt = characters.drawn_at && t > *characters.drawn_at
                          ? std::min(std::chrono::duration<double>(t - *characters.drawn_at).count(), 1.0)
                          : 0.0;
    characters.drawn_at = t;
    const double seconds = std::chrono::duration<double>(t - created_at).count();

    markers::OwnFrame own;
    own.entity = own_view ? static_cast<std::uint64_t>(own_view->own_entity) : 0;
    own.position = own_state->position;
    own.heading = input.walk.heading;
    own.mode = own_state->mode;
    // The mount the world confirms under the player, at the drawn time.
    if (const auto drawn = app_session::interpolate(session_state.own.samples, session_state.own.render_time)) {
        own.mount = drawn->mount;
    }
    // The character the panels were told the player plays, in what it wears.
    if (play && play->play_state.character) {
        const auto& chosen = *play->play_state.character;
        own.appearance = markers::figure_code(&chosen);
        own.gear = markers::worn_gear(play->play_state.items, play->item_table);
        own.downed = chosen.hp < 1;
    }
    // Sneaking, or ready in a fight with something in hand.
    std::map<std::uint64_t, std::vector<blows::Mark>> effects;
    if (own.entity != 0) {
        if (const auto marks = fight.marks.find(own.entity); marks != fight.marks.end()) {
            auto& active = effects[own.entity];
            for (const blows::Mark& m : marks->second) {
                if (m.start <= t && t < m.end) active.push_back(m);
            }
        }
    }
    const bool fighting = play && play->world_hud.combat && play->world_hud.combat->combat.in_combat;
    const GaitOverrides clips = gait_overrides(in_stealth(effects, own.entity), fighting, own.gear[6], false);
    own.idle_clip = clips.idle;
    own.walk_clip = clips.move;
    own.roll_clip = clips.roll;
    own.frame_seconds = dt;
    own.seconds = seconds;
    markers::own_draws(characters, own, *pack, character_draws);

    markers::RemoteFrame remote;
    remote.clock = {session_state.anchor, session_state.tick_rate};
    remote.now = t;
    remote.frame_seconds = dt;
    remote.seconds = seconds;
    remote.roll_ticks = session_state.roll_duration;
    remote.flights = &session_state.flights;
    // The platforms where this tick's view put them.
    characters.platforms.clear();
    for (const auto& p : session_state.tick_view.platforms) characters.platforms[p.id] = {{p.x, p.y, p.z}, p.heading};
    remote.platforms = &characters.platforms;
    markers::remote_draws(session_state.entities, characters, remote, *pack, character_draws);
    return character_draws;
}

}  // namespace qm_client::walk
