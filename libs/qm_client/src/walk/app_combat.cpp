// The fight inside the in-world app: the session's combat lines presented
// once per frame (clips on the gaits, sounds, hit-stop, floating texts, the
// combat log in the chat), the sparks, flashes and ground shapes handed to
// the renderer, the floating texts drawn over the world, the target key's
// cycling through the creatures near, and the world's answers that end a
// pending harvest or felling (or the time that does).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qm_client/walk/app.hpp"
#include "qm_client/walk/characters/shown_health.hpp"
#include "qm_client/walk/acting/requests.hpp"

namespace qm_client::walk {
namespace {

using blows::Actor;
namespace wire = qm_proto::wire::schema::play;

}  // namespace

std::int32_t weapon_class_of(const markers::Characters& characters, const play::PlayUi* panels,
                             const blows::Actor& actor) {
    // The player's weapon comes with its combat state; another character's is
    // the class of what it holds, its seventh worn gear code.
    if (!actor) {
        if (panels == nullptr || !panels->play_state.combat) return 0;
        return static_cast<std::int32_t>(std::min<std::uint32_t>(panels->play_state.combat->weapon, INT32_MAX));
    }
    const auto shown = characters.shown.find(*actor);
    if (shown == characters.shown.end()) return 0;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(shown->second.gear[6], INT32_MAX));
}

pick::Appearance App::own_appearance() const {
    if (!play || !play->play_state.character) return {};
    const auto& c = *play->play_state.character;
    return {c.people, c.form, c.look};
}

std::optional<std::uint64_t> App::player_entity() const {
    if (!own_view || own_view->own_entity <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(own_view->own_entity);
}

std::optional<std::array<double, 3>> App::actor_position(const std::optional<std::uint64_t>& actor) const {
    if (!actor) {
        if (own_state) return own_state->position;
        return std::nullopt;
    }
    if (const auto shown = characters.shown.find(*actor); shown != characters.shown.end() && shown->second.position)
        return shown->second.position;
    if (const auto e = session_state.entities.find(*actor); e != session_state.entities.end()) return e->second.position();
    return std::nullopt;
}

gait::Gait* App::actor_gait(const std::optional<std::uint64_t>& actor) {
    if (!actor) return &characters.own_gait;
    if (!session_state.entities.contains(*actor)) return nullptr;
    return &characters.shown[*actor].gait;
}

std::vector<std::uint64_t> App::combat_creatures() {
    (void)pick_scene();
    std::optional<pick::FVec3> player;
    if (own_state) {
        const auto& p = own_state->position;
        player = pick::FVec3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    }
    return walk::combat_creatures(pick_entities, player);
}

void App::cycle_target(bool forward) {
    const std::vector<std::uint64_t> near = combat_creatures();
    const auto next = walk::cycle_target(near, combat_target, forward ? Cycle::kNext : Cycle::kPrevious);
    if (!next) return;
    combat_target = next;
    push_play_action(wire::PlayAction{wire::action::Target{*next}});
}

void App::present_combat() {
    const Clock::time_point t = now();
    std::vector<blows::Line> lines;
    lines.reserve(session_state.blows.size());
    for (const session::Blow& b : session_state.blows) lines.push_back(blows::line_of(b, session_state.tick_rate));
    session_state.blows.clear();

    const pick::Appearance own_look = own_appearance();
    blows::View view;
    view.player = player_entity();
    view.mark = [&](const Actor& actor, std::string_view clip) {
        return blow_mark_time(pack.get(), session_state.entities, own_look, actor, clip);
    };
    view.creature = [&](const Actor& actor) {
        if (!actor) return false;
        const auto e = session_state.entities.find(*actor);
        return e != session_state.entities.end() && e->second.creature != 0;
    };
    view.log.player = view.player;
    if (play && play->play_state.combat && play->play_state.combat->target) {
        const auto& target = *play->play_state.combat->target;
        view.log.combat_target = std::pair{target.entity, target.name};
    }
    view.log.creature_name = [&](std::uint64_t id) -> std::optional<std::string> {
        const auto e = session_state.entities.find(id);
        if (e == session_state.entities.end() || e->second.creature == 0 || pack == nullptr) return std::nullopt;
        const auto name = pack->creature_names.find(e->second.creature);
        if (name == pack->creature_names.end()) return std::nullopt;
        return name->second;
    };
    if (play) {
        for (const wire::CombatSkill& skill : play->play_state.skills) view.log.skills.push_back(skill.name);
    }
    view.reduce_flashing = interface_settings().reduce_flashing;
    view.desktop = render_settings.desktop;
    view.pack = pack.get();
    view.weapon_class = [&](const Actor& actor) { return weapon_class_of(characters, play.get(), actor); };

    blows::Out out;
    // A play request the world refused: its sound, and the swing that began
    // on its key, if any, stops.
    if (play) {
        if (const auto refused = std::exchange(play->last_error, std::nullopt)) {
            view.refused = refused->first;
            out.cues.push_back({"refuse", std::nullopt});
        }
    }
    // The player's cast and guard from the combat state: embers while casting,
    // a brace when the guard goes up.
    const wire::Combat* combat = play && play->play_state.combat ? &*play->play_state.combat : nullptr;
    if (combat != nullptr) {
        const bool casting = combat->cast.has_value();
        characters.own_gait.casting = casting;
        fight.ember = casting;
        if (casting && !fight.casting_seen) out.cues.push_back({"cast.start", std::nullopt});
        if (combat->guard_ms != 0 && !fight.guard_seen && characters.own_gait.requests.size() < blows::kMaxGaitRequests)
            characters.own_gait.requests.emplace_back("brace");
        fight.casting_seen = casting;
        fight.guard_seen = combat->guard_ms != 0;
    } else {
        characters.own_gait.casting = false;
        fight.ember = false;
        fight.casting_seen = false;
        fight.guard_seen = false;
    }
    if (play) {
        fight.abilities.clear();
        for (const wire::CombatSkill& skill : play->play_state.skills) {
            fight.abilities.push_back({skill.clip, skill.clip_release, skill.clip_alt, skill.name});
        }
    }

    blows::present(fight, lines, view, t, out);
    blows::forget(fight, [&](std::uint64_t id) {
        return (view.player && id == *view.player) || session_state.entities.contains(id);
    });
    // Who is down and the plates' health follow the blows as they land.
    show_health(session_state.entities, fight, t);
    for (auto& [actor, clip] : out.releases) {
        if (gait::Gait* g = actor_gait(actor)) g->release = std::move(clip);
    }
    if (out.sync) characters.own_gait.sync = gait::SyncRequest{out.sync->first, out.sync->second};

    for (auto& [actor, clip] : out.clips) {
        gait::Gait* g = actor_gait(actor);
        if (g != nullptr && g->requests.size() < blows::kMaxGaitRequests) g->requests.push_back(std::move(clip));
    }
    for (const auto& [actor, seconds] : out.freezes) {
        if (gait::Gait* g = actor_gait(actor)) g->freeze = std::max(g->freeze, seconds);
    }
    if (const auto& feed = sound_board.feed()) {
        for (const blows::Cue& cue : out.cues) {
            std::optional<qm_audio::Position> at;
            if (cue.at && *cue.at) {
                if (const auto p = actor_position(*cue.at)) {
                    at = qm_audio::Position{static_cast<float>((*p)[0]), static_cast<float>((*p)[1]),
                                            static_cast<float>((*p)[2])};
                }
            }
            if (auto command = sound_board.table().play(cue.name, at)) feed->send(qm_audio::Command{qm_audio::Command::Play{std::move(*command)}});
        }
    }
    // The target's health on the HUD changes when the blow lands, not when
    // the world reports it.
    if (combat != nullptr && combat->target) {
        const auto& target = *combat->target;
        const std::uint64_t reported = static_cast<std::uint64_t>(std::max(target.hp, 0));
        play->world_hud.local_hp = true;
        play->world_hud.local_entity = target.entity;
        play->world_hud.local_value =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(blows::shown_value(fight, target.entity, reported, t), UINT32_MAX));
    } else if (play) {
        play->world_hud.local_hp = false;
    }
    // The player's own health waits the same way; while it differs from the
    // reported one the HUD's readout shows the value held back.
    if (play && play->play_state.character && view.player) {
        const auto& own = *play->play_state.character;
        const auto reported = static_cast<std::uint64_t>(std::max(own.hp, 0));
        const std::uint64_t shown = blows::shown_value(fight, *view.player, reported, t);
        auto& health = play->world_hud.health;
        if (shown != reported) health.override_value = static_cast<std::uint32_t>(std::min<std::uint64_t>(shown, UINT32_MAX));
        else health.override_value.reset();
        play->world_hud.track_change(own, t);
    }
    for (std::string& text : out.log_lines) {
        std::printf("combat log: %s\n", text.c_str());
        if (play) play->push_chat_line(play::world_hud::ChatLine{.sender = {}, .text = std::move(text), .channel = 2});
    }
    if (!out.log_lines.empty()) std::fflush(stdout);
}

void App::predict_ability_swing(std::uint8_t slot, bool allowed) {
    if (!play) return;
    play->push_request(wire::PlayAction{wire::action::Ability{slot}}, world_tick);
    const std::uint32_t request = play->press_counter;
    if (!allowed || !play->play_state.combat) return;
    const wire::Combat& combat = *play->play_state.combat;
    if (slot >= combat.abilities.size()) return;
    const wire::CombatAbility& a = combat.abilities[slot];
    // Only an instant blow the character has learned, within reach and paid
    // for, swings before the world's answer.
    const bool instant = a.cast_ms == 0 && a.range_m > 0 && !a.shrine && a.damage.second != 0 && a.level == 0;
    if (!instant) return;
    if (combat.resource && combat.resource->value < a.cost) return;
    if (a.out_of_combat && combat.in_combat) return;
    const pick::Appearance own_look = own_appearance();
    // The player's body by its figure code: body code high, look low.
    const std::uint16_t figure =
        play->play_state.character
            ? static_cast<std::uint16_t>(body_code(own_look.people, own_look.form) << 8 | own_look.variant)
            : std::uint16_t{0};
    blows::View view;
    view.player = player_entity();
    view.mark = [&](const Actor& actor, std::string_view clip) -> MarkTime {
        if (actor) return blow_mark_time(pack.get(), session_state.entities, own_look, actor, clip);
        // Only whether the body has the clip counts here.
        const MarkFrame mark = body_clip_mark(pack.get(), figure, clip);
        return {mark.status, static_cast<double>(mark.frame)};
    };
    const auto clip = blows::predict_swing(fight, view, a.skill, request, now());
    if (clip && characters.own_gait.requests.size() < blows::kMaxGaitRequests) characters.own_gait.requests.push_back(*clip);
}

void App::fight_record(qm_render::gpu::DrawRecord& record, std::span<qm_render::character::CharacterDraw> draws) {
    const Clock::time_point t = now();
    const std::optional<std::uint64_t> player = player_entity();
    // Attackers turn, tilt and lean into their blows before the effects find
    // where the blows land.
    const double dt = fight.updated_at && t > *fight.updated_at
                          ? std::min(std::chrono::duration<double>(t - *fight.updated_at).count(), 1.0)
                          : 0.0;
    blows::update(fight, player, draws, t, dt, pack.get());
    std::vector<blows::Standing> standing;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const auto& d = draws[i];
        blows::Standing s;
        // The local character is drawn first.
        s.actor = i == 0 && own_state ? Actor{} : Actor{d.entity};
        if (player && d.entity == *player) s.actor = std::nullopt;
        s.position = d.position;
        s.draw = &d;
        if (pack != nullptr && d.body < pack->bodies.size()) s.height = pack->bodies[d.body].height;
        standing.push_back(s);
    }
    std::array<double, 3> eye{};
    if (frame_camera) eye = frame_camera->position;
    // The tier's solid limit; a limit beyond the address space is no limit.
    const std::uint64_t limit = render_settings.limits().solid_limit;
    const auto solid_limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
    // Blows beyond the tier's view distance make no sparks.
    const double view_distance = render_settings.limits().view_distance;
    blows::Effects effects = blows::build_effects(fight, standing, eye, view_distance, solid_limit, t, pack.get());
    fight_shards = effects.shards_drawn;
    fight_other_solids = effects.other_solids;
    fight_solids = std::move(effects.solids);
    for (const auto& [actor, share] : effects.tints) {
        for (std::size_t i = 0; i < draws.size(); ++i) {
            if (standing[i].actor != actor) continue;
            draws[i].tint = {1.0f, 0.94f, 0.8f, std::max(draws[i].tint[3], share)};
            break;
        }
    }
    // The reliefs no shape shows any more are let go.
    std::erase_if(session_state.lays, [&](const lay::Relief& r) {
        return std::ranges::none_of(fight.shapes, [&](const blows::Shape& s) { return r.first == s; });
    });
    const std::vector<blows::Shape> shapes(fight.shapes.begin(), fight.shapes.end());
    fight_ground = lay::ground_pieces(shapes, session_state.lays, t, interface_settings().reduce_flashing);
    // A heavy blow on or by the player shakes the camera for a moment.
    const std::array<double, 3> shake = blows::shake_offset(fight, t);
    for (std::size_t i = 0; i < 3; ++i) record.camera.position[i] += shake[i];
    fight_shake = std::hypot(shake[0], shake[2]);
    record.solids = fight_solids;
    record.ground_pieces = fight_ground;
}

std::optional<qm_render::front::FrontFrame> App::floater_frame(const qm_render::front::FrontFrame& base) {
    const Clock::time_point t = now();
    auto& list = fight.floaters.list;
    if (!frame_camera || panels_open()) {
        std::erase_if(list, [&](const floaters::Floater& f) {
            return std::chrono::duration<double>(t - f.shown_at).count() >= kFloaterLife;
        });
        return std::nullopt;
    }
    // The HUD's frame without its parts: the same size and look, no backdrop.
    qm_render::front::FrontFrame frame = hud::parts::empty_like(base);
    const float unit = hud_layout ? hud_layout->unit : interface_settings().hud_scale;
    const float text_scale = hud_input ? hud_input->text_scale : 1.0f;
    FloaterInputs in{.view = {.camera = *frame_camera, .width = frame.width, .height = frame.height},
                     .scale = text_scale * unit,
                     .now = t,
                     .anchor = [&](const Actor& actor) { return floater_anchor(actor); }};
    if (draw_floaters(frame, list, in) == 0) return std::nullopt;
    return frame;
}

void App::settle_actions() {
    for (const std::uint32_t press : std::exchange(session_state.answered_presses, {})) {
        if (harvest_press && *harvest_press == press) {
            harvest_press.reset();
            action_record.harvest_pending = false;
        }
        if (felling_press && *felling_press == press) {
            felling_press.reset();
            action_record.felling_pending = false;
        }
    }
    // A felling the world never answered stops blocking the next one.
    if (play && expire_wood(play->world_hud, now())) {
        felling_press.reset();
        action_record.felling_pending = false;
    }
}

}  // namespace qm_client::walk
