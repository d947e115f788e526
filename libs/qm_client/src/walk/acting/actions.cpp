// The player's actions in the world: the action bar's presses and the
// macros they run, the attack and the abilities with the body's turn to the
// target; the fight as presented (clips on the gaits, sounds, hit-stop,
// floating texts, the combat log in the chat; the sparks, flashes and ground
// shapes of the drawn frame); picking under the pointer, the click on a use
// target and the walk up to one out of reach; a click on open ground walked
// to; and the world's answers that end a pending harvest or felling.
#include "qm_client/walk/acting/actions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "qm_client/play/play_ui.hpp"
#include "qm_client/sound.hpp"
#include "qm_client/walk/acting/requests.hpp"
#include "qm_client/walk/characters/shown_health.hpp"
#include "qm_client/walk/pick/body_marks.hpp"
#include "qm_core/math.hpp"
#include "qm_render/camera/frustum.hpp"

namespace qm_client::walk {
namespace acting {
namespace {

using blows::Actor;

namespace wire = qm_proto::wire::schema::play;
namespace macros_ns = qm_core::macros;

constexpr double kPi = 3.14159265358979323846;
// Within this the body faces what it turns to.
constexpr double kFacingLimit = kPi / 6;
constexpr double kTile = 512.0;
// The world's ability request names its slot in a byte.
constexpr std::size_t kMaxAbilitySlot = 255;

}  // namespace


void Actions::run_hud_actions(std::span<const std::optional<std::uint32_t>, 24> bar_macros, const Context& c) {
    while (c.panels && !c.panels->world_hud.pressed_queue.empty()) {
        const hud::parts::PartRef press = c.panels->world_hud.pressed_queue.front();
        c.panels->world_hud.pressed_queue.pop_front();
        if (press.part == hud::parts::kPromptPart) {
            // What the prompt offers is the use key's: the frame's use runs it.
            c.walk->use = true;
            continue;
        }
        if (press.part != hud::parts::kSlotPart || press.item >= bar_macros.size()) continue;
        const auto slot = static_cast<std::uint32_t>(press.item);
        if (const auto macro = bar_macros[slot]) {
            c.walk->macro_presses.push_back({*macro, c.walk->modifiers()});
            continue;
        }
        const wire::Combat* combat = c.panels->world_hud.combat ? &c.panels->world_hud.combat->combat : nullptr;
        std::visit(
            [&](const auto& what) {
                using W = std::decay_t<decltype(what)>;
                if constexpr (std::is_same_v<W, SlotAttack>) {
                    attack_target(c.walk->modifiers(), c);
                } else if constexpr (std::is_same_v<W, SlotAbility>) {
                    (void)use_slot(what.index, false, c);
                } else if constexpr (std::is_same_v<W, SlotClearMount>) {
                    c.walk->mount = false;
                }
            },
            hud_slot(combat, slot));
    }
}

bool Actions::own_covered(const Context& c) const {
    if (!c.own || !c.window || !c.panels || c.pack == nullptr) return false;
    const auto& p = c.own->position;
    for (const qm_render::scene::TileData& tile : c.pack->tiles) {
        const double lx = p[0] - kTile * tile.x;
        const double lz = p[2] - kTile * tile.z;
        if (!(lx >= 0 && lx < kTile && lz >= 0 && lz < kTile)) continue;
        for (const auto& zone : tile.client.camera_zones) {
            if (zone.flag != 1) continue;
            if (p[1] >= zone.bottom && p[1] < zone.top && qm_render::camera::inside_polygon(zone.footprint, lx, lz))
                return true;
        }
        return false;
    }
    return false;
}

void Actions::run_macros(const Context& c) {
    std::deque<actions::MacroPress> presses = std::exchange(c.walk->macro_presses, {});
    const bool mounted = c.own_view && c.own_view->mount != 0;
    const std::uint8_t mode = c.own ? c.own->mode : 0;
    for (const actions::MacroPress& press : presses) {
        const bool covered = own_covered(c);
        // The clock the bar's next steps are looked up with.
        macros.pressed(press.macro_id, macro_clock(c.origin, c.now));
        const std::optional<macros_ns::Action> action = macros.resolve(press.macro_id, press.modifiers, mounted, mode, covered);
        if (!action) continue;
        const auto macro_action = [&](predict::MacroAction request) {
            request.macro_id = press.macro_id;
            if (c.requests) (void)c.requests->send(predict::Request{std::move(request)});
            return true;
        };
        const bool fired = std::visit(
            [&](const auto& a) -> bool {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, macros_ns::RegistryAction>) {
                    // A panel action acts on the open sheet; over the bare
                    // world it has nothing to act on.
                    if (!c.panels || !c.panels->sheet_open) return false;
                    c.panels->run_action(a.id, play::ControlEvent{}, c.world_tick);
                    return true;
                } else if constexpr (std::is_same_v<A, macros_ns::Attack>) {
                    attack_target(press.modifiers, c);
                    return c.panels != nullptr && current_target(c).has_value();
                } else if constexpr (std::is_same_v<A, macros_ns::Ability>) {
                    return use_slot(a.number, true, c);
                } else if constexpr (std::is_same_v<A, macros_ns::Use>) {
                    return macro_action({.action = predict::macro::UseTarget{}});
                } else if constexpr (std::is_same_v<A, macros_ns::Mount>) {
                    return macro_action({.action = predict::macro::Mount{}});
                } else if constexpr (std::is_same_v<A, macros_ns::Say>) {
                    // Words and flights are play requests the world answers:
                    // a refusal marks the macro's slot.
                    return macro_action({.complete_on_answer = true, .action = predict::macro::Say{a.words}});
                } else {
                    return macro_action({.complete_on_answer = true, .action = predict::macro::TakeFlight{a.destination}});
                }
            },
            *action);
        macros.complete(press.macro_id, fired);
    }
}

bool Actions::use_slot(std::size_t slot, bool check_only, const Context& c) {
    if (!c.panels || !c.panels->world_hud.combat) return false;
    const play::world_hud::CombatCopy& copy = *c.panels->world_hud.combat;
    const wire::Combat& kit = copy.combat;
    if (slot >= kit.abilities.size() || slot > kMaxAbilitySlot) return false;
    // The record's timers count from the instant it arrived.
    const std::uint32_t now_ms = ability_clock_ms(copy.at, c.panels->now());
    const SlotUse use = slot_use(ability_timers(kit, slot), now_ms, check_only);
    if (use == SlotUse::kNotDone) return false;
    const bool refused = use == SlotUse::kRefused;
    const wire::CombatAbility& a = kit.abilities[slot];
    // A friendly ability needs no facing; one with reach waits for the body.
    if (!refused && a.range_m > 0 && !a.friendly && !face_target(std::nullopt, c)) {
        pending_ability = PendingAbility{static_cast<std::uint8_t>(slot), c.now};
        return true;
    }
    predict_ability_swing(static_cast<std::uint8_t>(slot), !refused, c);
    return true;
}

std::optional<double> Actions::bearing_to(std::uint64_t entity, const Context& c) const {
    if (!c.own) return std::nullopt;
    const auto e = (*c.entities).find(entity);
    if (e == (*c.entities).end()) return std::nullopt;
    const auto at = e->second.position();
    if (!at) return std::nullopt;
    const auto& p = c.own->position;
    return bearing(p[0], p[2], (*at)[0], (*at)[2]);
}

std::optional<double> Actions::target_bearing(const Context& c) const {
    const auto target = current_target(c);
    if (!target) return std::nullopt;
    return bearing_to(target->entity, c);
}

std::optional<double> Actions::turn_bearing(const Context& c) const {
    if (const auto toward = target_bearing(c)) return toward;
    if (combat_target) return bearing_to(*combat_target, c);
    return std::nullopt;
}

bool Actions::face_target(std::optional<std::uint64_t> entity, const Context& c) {
    std::optional<double> toward;
    if (entity) {
        toward = bearing_to(*entity, c);
    } else {
        toward = target_bearing(c);
    }
    if (!toward) return true;
    const bool both_mouse_look = c.input->left_held && c.input->right_held;
    if (turn_starts(*toward, c.walk->heading, c.walk->forward, c.walk->strafe, both_mouse_look))
        c.walk->face(*toward);
    return faces_target_heading(*toward, c);
}

bool Actions::faces_target(const Context& c) const {
    const auto toward = target_bearing(c);
    if (!toward) return true;
    return faces_target_heading(*toward, c);
}

bool Actions::faces_target_heading(double toward, const Context& c) const {
    // A turn under way is judged where it has come to, not where it goes.
    const double heading = c.walk->turning ? c.walk->sent_heading : c.walk->heading;
    return faces(toward, heading, kFacingLimit);
}

void Actions::attack_target(std::uint8_t, const Context& c) {
    if (!c.panels || !c.panels->play_state.combat) return;
    const std::vector<std::uint64_t> near = combat_creatures(c);
    const std::optional<std::uint64_t> candidate = near.empty() ? std::nullopt : std::optional(near.front());
    const std::optional<wire::CombatTarget> target = current_target(c);
    if (target && c.panels->play_state.combat->attacking) {
        (void)face_target(std::nullopt, c);
        return;
    }
    const bool choose = !target && candidate.has_value();
    if (choose) {
        (void)face_target(*candidate, c);
        // A walk toward a creature and the ground walk give way to the fight.
        if (action_record.move_target &&
            std::holds_alternative<pick::ApproachCreature>(action_record.move_target->target)) {
            action_record.move_target.reset();
        }
        end_ground_walk(c.now, c);
        combat_target = candidate;
        c.panels->push_request(wire::PlayAction{wire::action::Target{*candidate}}, c.world_tick);
    } else {
        (void)face_target(std::nullopt, c);
    }
    c.panels->push_request(wire::PlayAction{wire::action::Attack{true}}, c.world_tick);
}

void Actions::pending_ability_step(const Context& c) {
    if (!pending_ability) return;
    const bool facing = faces_target(c);
    if (!pending_ability_due(pending_ability->asked, c.now, facing)) return;
    const std::uint8_t slot = pending_ability->slot;
    pending_ability.reset();
    predict_ability_swing(slot, facing, c);
}


}  // namespace acting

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

namespace acting {

pick::Appearance Actions::own_appearance(const Context& c) const {
    if (!c.panels || !c.panels->play_state.character) return {};
    const auto& chosen = *c.panels->play_state.character;
    return {chosen.people, chosen.form, chosen.look};
}

std::optional<std::array<double, 3>> Actions::actor_position(const std::optional<std::uint64_t>& actor, const Context& c) const {
    if (!actor) {
        if (c.own) return c.own->position;
        return std::nullopt;
    }
    if (const auto shown = c.characters->shown.find(*actor); shown != c.characters->shown.end() && shown->second.position)
        return shown->second.position;
    if (const auto e = (*c.entities).find(*actor); e != (*c.entities).end()) return e->second.position();
    return std::nullopt;
}

gait::Gait* Actions::actor_gait(const std::optional<std::uint64_t>& actor, const Context& c) {
    if (!actor) return &c.characters->own_gait;
    if (!(*c.entities).contains(*actor)) return nullptr;
    return &c.characters->shown[*actor].gait;
}

std::vector<std::uint64_t> Actions::combat_creatures(const Context& c) {
    (void)pick_scene(c);
    std::optional<pick::FVec3> player;
    if (c.own) {
        const auto& p = c.own->position;
        player = pick::FVec3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    }
    return walk::combat_creatures(pick_entities, player);
}

void Actions::cycle_target(bool forward, const Context& c) {
    const std::vector<std::uint64_t> near = combat_creatures(c);
    const auto next = walk::cycle_target(near, combat_target, forward ? Cycle::kNext : Cycle::kPrevious);
    if (!next) return;
    combat_target = next;
    push_play_action(wire::PlayAction{wire::action::Target{*next}}, c);
}

void Actions::present_combat(const std::deque<session::Blow>& blows_in, const Context& c) {
    const Clock::time_point t = c.now;
    std::vector<blows::Line> lines;
    lines.reserve(blows_in.size());
    for (const session::Blow& b : blows_in) lines.push_back(blows::line_of(b, c.world->tick_rate));

    const pick::Appearance own_look = own_appearance(c);
    blows::View view;
    view.player = c.player;
    view.mark = [&](const Actor& actor, std::string_view clip) {
        return blow_mark_time(c.pack, (*c.entities), own_look, actor, clip);
    };
    view.creature = [&](const Actor& actor) {
        if (!actor) return false;
        const auto e = (*c.entities).find(*actor);
        return e != (*c.entities).end() && e->second.creature != 0;
    };
    view.log.player = view.player;
    if (c.panels && c.panels->play_state.combat && c.panels->play_state.combat->target) {
        const auto& target = *c.panels->play_state.combat->target;
        view.log.combat_target = std::pair{target.entity, target.name};
    }
    view.log.creature_name = [&](std::uint64_t id) -> std::optional<std::string> {
        const auto e = (*c.entities).find(id);
        if (e == (*c.entities).end() || e->second.creature == 0 || c.pack == nullptr) return std::nullopt;
        const auto name = c.pack->creature_names.find(e->second.creature);
        if (name == c.pack->creature_names.end()) return std::nullopt;
        return name->second;
    };
    if (c.panels) {
        for (const wire::CombatSkill& skill : c.panels->play_state.skills) view.log.skills.push_back(skill.name);
    }
    view.reduce_flashing = c.interface.reduce_flashing;
    view.desktop = c.render_settings->desktop;
    view.pack = c.pack;
    view.weapon_class = [&](const Actor& actor) { return weapon_class_of(*c.characters, c.panels, actor); };

    blows::Out out;
    // A play request the world refused: its sound, and the swing that began
    // on its key, if any, stops.
    if (c.panels) {
        if (const auto refused = std::exchange(c.panels->last_error, std::nullopt)) {
            view.refused = refused->first;
            out.cues.push_back({"refuse", std::nullopt});
        }
    }
    // The player's cast and guard from the combat state: embers while casting,
    // a brace when the guard goes up.
    const wire::Combat* combat = c.panels && c.panels->play_state.combat ? &*c.panels->play_state.combat : nullptr;
    if (combat != nullptr) {
        const bool casting = combat->cast.has_value();
        c.characters->own_gait.casting = casting;
        fight.ember = casting;
        if (casting && !fight.casting_seen) out.cues.push_back({"cast.start", std::nullopt});
        if (combat->guard_ms != 0 && !fight.guard_seen && c.characters->own_gait.requests.size() < blows::kMaxGaitRequests)
            c.characters->own_gait.requests.emplace_back("brace");
        fight.casting_seen = casting;
        fight.guard_seen = combat->guard_ms != 0;
    } else {
        c.characters->own_gait.casting = false;
        fight.ember = false;
        fight.casting_seen = false;
        fight.guard_seen = false;
    }
    if (c.panels) {
        fight.abilities.clear();
        for (const wire::CombatSkill& skill : c.panels->play_state.skills) {
            fight.abilities.push_back({skill.clip, skill.clip_release, skill.clip_alt, skill.name});
        }
    }

    blows::present(fight, lines, view, t, out);
    blows::forget(fight, [&](std::uint64_t id) {
        return (view.player && id == *view.player) || (*c.entities).contains(id);
    });
    // Who is down and the plates' health follow the blows as they land.
    show_health((*c.entities), fight, t);
    for (auto& [actor, clip] : out.releases) {
        if (gait::Gait* g = actor_gait(actor, c)) g->release = std::move(clip);
    }
    if (out.sync) c.characters->own_gait.sync = gait::SyncRequest{out.sync->first, out.sync->second};

    for (auto& [actor, clip] : out.clips) {
        gait::Gait* g = actor_gait(actor, c);
        if (g != nullptr && g->requests.size() < blows::kMaxGaitRequests) g->requests.push_back(std::move(clip));
    }
    for (const auto& [actor, seconds] : out.freezes) {
        if (gait::Gait* g = actor_gait(actor, c)) g->freeze = std::max(g->freeze, seconds);
    }
    if (c.sound->feed()) {
        for (const blows::Cue& cue : out.cues) {
            std::optional<qm_audio::Position> at;
            if (cue.at && *cue.at) {
                if (const auto p = actor_position(*cue.at, c)) {
                    at = qm_audio::Position{static_cast<float>((*p)[0]), static_cast<float>((*p)[1]),
                                            static_cast<float>((*p)[2])};
                }
            }
            c.sound->play(cue.name, at);
        }
    }
    // The target's health on the HUD changes when the blow lands, not when
    // the world reports it.
    if (combat != nullptr && combat->target) {
        const auto& target = *combat->target;
        const std::uint64_t reported = static_cast<std::uint64_t>(std::max(target.hp, 0));
        c.panels->world_hud.local_hp = true;
        c.panels->world_hud.local_entity = target.entity;
        c.panels->world_hud.local_value =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(blows::shown_value(fight, target.entity, reported, t), UINT32_MAX));
    } else if (c.panels) {
        c.panels->world_hud.local_hp = false;
    }
    // The player's own health waits the same way; while it differs from the
    // reported one the HUD's readout shows the value held back.
    if (c.panels && c.panels->play_state.character && view.player) {
        const auto& own = *c.panels->play_state.character;
        const auto reported = static_cast<std::uint64_t>(std::max(own.hp, 0));
        const std::uint64_t shown = blows::shown_value(fight, *view.player, reported, t);
        auto& health = c.panels->world_hud.health;
        if (shown != reported) health.override_value = static_cast<std::uint32_t>(std::min<std::uint64_t>(shown, UINT32_MAX));
        else health.override_value.reset();
        c.panels->world_hud.track_change(own, t);
    }
    for (std::string& text : out.log_lines) {
        std::printf("combat log: %s\n", text.c_str());
        if (c.panels) c.panels->push_chat_line(play::world_hud::ChatLine{.sender = {}, .text = std::move(text), .channel = 2});
    }
    if (!out.log_lines.empty()) std::fflush(stdout);
}

void Actions::predict_ability_swing(std::uint8_t slot, bool allowed, const Context& c) {
    if (!c.panels) return;
    c.panels->push_request(wire::PlayAction{wire::action::Ability{slot}}, c.world_tick);
    const std::uint32_t request = c.panels->press_counter;
    if (!allowed || !c.panels->play_state.combat) return;
    const wire::Combat& combat = *c.panels->play_state.combat;
    if (slot >= combat.abilities.size()) return;
    const wire::CombatAbility& a = combat.abilities[slot];
    // Only an instant blow the character has learned, within reach and paid
    // for, swings before the world's answer.
    const bool instant = a.cast_ms == 0 && a.range_m > 0 && !a.shrine && a.damage.second != 0 && a.level == 0;
    if (!instant) return;
    if (combat.resource && combat.resource->value < a.cost) return;
    if (a.out_of_combat && combat.in_combat) return;
    const pick::Appearance own_look = own_appearance(c);
    // The player's body by its figure code: body code high, look low.
    const std::uint16_t figure =
        c.panels->play_state.character
            ? static_cast<std::uint16_t>(body_code(own_look.people, own_look.form) << 8 | own_look.variant)
            : std::uint16_t{0};
    blows::View view;
    view.player = c.player;
    view.mark = [&](const Actor& actor, std::string_view clip) -> MarkTime {
        if (actor) return blow_mark_time(c.pack, (*c.entities), own_look, actor, clip);
        // Only whether the body has the clip counts here.
        const MarkFrame mark = body_clip_mark(c.pack, figure, clip);
        return {mark.status, static_cast<double>(mark.frame)};
    };
    const auto clip = blows::predict_swing(fight, view, a.skill, request, c.now);
    if (clip && c.characters->own_gait.requests.size() < blows::kMaxGaitRequests) c.characters->own_gait.requests.push_back(*clip);
}

FightDraws Actions::fight_draws(std::span<qm_render::character::CharacterDraw> draws, const Context& c) {
    const Clock::time_point t = c.now;
    const std::optional<std::uint64_t> player = c.player;
    // Attackers turn, tilt and lean into their blows before the effects find
    // where the blows land.
    const double dt = fight.updated_at && t > *fight.updated_at
                          ? std::min(std::chrono::duration<double>(t - *fight.updated_at).count(), 1.0)
                          : 0.0;
    blows::update(fight, player, draws, t, dt, c.pack);
    std::vector<blows::Standing> standing;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const auto& d = draws[i];
        blows::Standing s;
        // The local character is drawn first.
        s.actor = i == 0 && c.own ? Actor{} : Actor{d.entity};
        if (player && d.entity == *player) s.actor = std::nullopt;
        s.position = d.position;
        s.draw = &d;
        if (c.pack != nullptr && d.body < c.pack->bodies.size()) s.height = c.pack->bodies[d.body].height;
        standing.push_back(s);
    }
    std::array<double, 3> eye{};
    if (c.frame_camera) eye = c.frame_camera->position;
    // The tier's solid limit; a limit beyond the address space is no limit.
    const std::uint64_t limit = c.render_settings->limits().solid_limit;
    const auto solid_limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
    // Blows beyond the tier's view distance make no sparks.
    const double view_distance = c.render_settings->limits().view_distance;
    blows::Effects effects = blows::build_effects(fight, standing, eye, view_distance, solid_limit, t, c.pack);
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
    std::erase_if((*c.lays), [&](const lay::Relief& r) {
        return std::ranges::none_of(fight.shapes, [&](const blows::Shape& s) { return r.first == s; });
    });
    const std::vector<blows::Shape> shapes(fight.shapes.begin(), fight.shapes.end());
    fight_ground = lay::ground_pieces(shapes, (*c.lays), t, c.interface.reduce_flashing);
    // A heavy blow on or by the player shakes the camera for a moment.
    const std::array<double, 3> shake = blows::shake_offset(fight, t);
    fight_shake = std::hypot(shake[0], shake[2]);
    return FightDraws{.solids = fight_solids, .ground = fight_ground, .shake = shake};
}

std::optional<qm_render::front::FrontFrame> Actions::floater_frame(
    const qm_render::front::FrontFrame& base, float unit, float text_scale,
    std::span<const qm_render::character::CharacterDraw> draws, const Context& c) {
    const Clock::time_point t = c.now;
    auto& list = fight.floaters.list;
    if (!c.frame_camera || c.panels_open) {
        std::erase_if(list, [&](const floaters::Floater& f) {
            return std::chrono::duration<double>(t - f.shown_at).count() >= kFloaterLife;
        });
        return std::nullopt;
    }
    // The HUD's frame without its parts: the same size and look, no backdrop.
    qm_render::front::FrontFrame frame = hud::parts::empty_like(base);
    FloaterInputs in{.view = {.camera = *c.frame_camera, .width = frame.width, .height = frame.height},
                     .scale = text_scale * unit,
                     .now = t,
                     .anchor = [&](const Actor& actor) { return floater_anchor(actor, draws, c); }};
    if (draw_floaters(frame, list, in) == 0) return std::nullopt;
    return frame;
}

void Actions::settle_actions(const std::vector<std::uint32_t>& answered, const Context& c) {
    for (const std::uint32_t press : answered) {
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
    if (c.panels && expire_wood(c.panels->world_hud, c.now)) {
        felling_press.reset();
        action_record.felling_pending = false;
    }
}

namespace {

// A target that came within reach is acted on this long after the walk up to
// it stopped, so that the character has settled where the world has it.
constexpr std::chrono::milliseconds kApproachSettle{150};

// How near a herb must be for the use key to pick it, metres.
constexpr float kHarvestReach = 3.0f;

}  // namespace

// The acting module's view of the panels: with a panel layer its requests and
// townsfolk dialogs go through it; without one the requests go straight to
// the session, numbered by the app's press counter, and the dialogs do nothing.
class SessionPanel final : public acting::Panel {
public:
    SessionPanel(Actions& actions, const Context& c) : actions_(actions), c_(c) {}

    void push(wire::PlayAction action) override {
        const bool harvest = std::holds_alternative<wire::action::Harvest>(action.value);
        const bool felling = std::holds_alternative<wire::action::CutWood>(action.value);
        // A click's target is where the target key goes on from.
        if (const auto* target = std::get_if<wire::action::Target>(&action.value)) actions_.combat_target = target->entity;
        if (const auto number = actions_.push_play_action(std::move(action), c_)) {
            if (harvest) {
                actions_.harvest_press = number;
                // The panel layer keeps the world's answer for the herb prompt.
                if (c_.panels) c_.panels->world_hud.pending_harvest = number;
            }
            if (felling) {
                actions_.felling_press = number;
                // The panel layer matches the world's work records to it.
                if (c_.panels) {
                    auto& hud = c_.panels->world_hud;
                    hud.pending_wood = number;
                    hud.wood_sent = c_.now;
                    hud.wood_message.reset();
                }
            }
        }
    }
    void greet(std::uint64_t entity, std::uint16_t index) override {
        if (c_.panels) c_.panels->greet_townsfolk(entity, index, c_.world_tick);
    }
    void close_townsfolk() override {
        if (c_.panels) c_.panels->close_townsfolk(c_.world_tick);
    }
    void open_shrine() override {
        if (c_.panels) c_.panels->open_shrine(c_.world_tick);
    }
    void open_service_choice(std::vector<std::uint8_t> kinds, std::optional<pick::NearTownsfolk> townsfolk) override {
        if (!c_.panels) return;
        std::optional<std::pair<std::uint64_t, std::uint16_t>> resident;
        if (townsfolk) resident = std::pair{townsfolk->entity, townsfolk->reference};
        c_.panels->open_services(std::move(kinds), resident, c_.world_tick);
    }
    std::optional<std::int32_t> hit_points() const override {
        if (!c_.panels || !c_.panels->play_state.character) return std::nullopt;
        return c_.panels->play_state.character->hp;
    }
    // The reach of a plain blow from the combat record; none without one.
    float attack_range() const override {
        if (!c_.panels || !c_.panels->play_state.combat) return 0.0f;
        const float range = c_.panels->play_state.combat->attack_range_m;
        return std::isfinite(range) ? range : 0.0f;
    }
    // The world's work record of a felling under way.
    bool working() const override { return c_.panels && c_.panels->world_hud.work.has_value(); }

private:
    Actions& actions_;
    const Context& c_;
};

std::optional<std::uint32_t> Actions::push_play_action(wire::PlayAction action, const Context& c) {
    // With a panel layer every request shares its numbering, so that no
    // answer is taken for another's.
    if (c.panels) {
        c.panels->push_request(std::move(action), c.world_tick);
        return c.panels->press_counter;
    }
    if (c.requests == nullptr) return std::nullopt;
    wire::PlayRequest request;
    // A press number is never 0; the world's answer carries it back.
    if (++press_counter == 0) ++press_counter;
    request.press = press_counter;
    request.after = c.world_tick;
    request.action = std::move(action);
    (void)c.requests->send(predict::Request{std::move(request)});
    return press_counter;
}

namespace {

// A remote entity as picking sees it: drawn where the last frame drew it.
pick::Entity pick_entity(std::uint64_t id, const app_session::RemoteEntity& e, const markers::Characters& characters) {
    pick::Entity entity;
    entity.id = id;
    entity.newest = e.position();
    if (const auto shown = characters.shown.find(id); shown != characters.shown.end())
        entity.interpolated = shown->second.position;
    if (!e.states.empty()) {
        const qm_proto::wire::schema::EntityState& newest = e.states.back().second;
        entity.health = newest.linked_a;
        entity.mode = newest.mode;
        entity.pose = newest.linked_b;
    }
    entity.townsfolk = e.resident;
    entity.creature = e.creature;
    entity.appearance = e.body;
    // Only what the last sight probe found in clear view is picked.
    entity.visible = e.probe_clear;
    return entity;
}

}  // namespace

pick::Scene Actions::pick_scene(const Context& c) {
    pick_entities.clear();
    for (const auto& [id, e] : (*c.entities)) pick_entities.push_back(pick_entity(id, e, *c.characters));
    pick::Scene scene;
    scene.pack = c.pack;
    scene.camera = c.frame_camera;
    if (c.window) {
        scene.width = (*c.window)[0];
        scene.height = (*c.window)[1];
    }
    if (c.own) {
        const auto& p = c.own->position;
        scene.own = pick::FVec3{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    }
    scene.entities = pick_entities;
    pick_doors.clear();
    for (const session::app::SwitchView& s : c.world->tick_view.switches) {
        pick::Door door;
        door.id = s.id;
        door.position = {s.x, s.y, s.z};
        door.open = s.clear ? 1 : 0;
        door.selected = s.nearest ? 1 : 0;
        pick_doors.push_back(door);
    }
    scene.doors = pick_doors;
    scene.plants = &plants.update(c.pack, c.world->live_forest);
    scene.services = c.services;
    scene.use_prompts = c.use_prompts;
    scene.talk_spots = c.talk_spots;
    scene.text_scale = c.interface.text_scale;
    scene.camera_distance = c.walk->camera_distance;
    // The own body is picked only with the player's status record.
    if (c.panels && c.panels->play_state.character) scene.own_body = own_appearance(c);
    return scene;
}

pick::Cover Actions::pick_cover(const Context& c) const {
    pick::Cover cover;
    cover.pause_menu = c.cover.pause_menu;
    cover.macro_editor = c.cover.macro_editor;
    cover.controls = c.cover.controls;
    cover.world_map = c.cover.world_map;
    if (c.panels) {
        cover.sheet_over_world = c.panels->sheet_open;
        cover.last_sheet_change = sheet_changed_at;
        cover.reduce_motion = c.reduce_motion;
    }
    return cover;
}

void Actions::reach_step(const Context& c) {
    // The herbs within picking reach give the item sheet its Pick buttons and
    // the panel its harvest action; an open sheet is built again when they
    // change.
    if (!c.panels) return;
    std::vector<std::uint64_t> near;
    if (c.own && c.pack) {
        const pick::Scene scene = pick_scene(c);
        if (scene.plants && scene.own) {
            for (const pick::HerbMark& h : pick::herbs_within(*scene.plants, *scene.own, kHarvestReach)) near.push_back(h.key);
        }
    }
    if (near != c.panels->herbs) {
        c.panels->herbs = std::move(near);
        if (c.panels->sheet_open) c.panels->build_sheet();
    }
}

void Actions::pick_step(const Context& c) {
    const Clock::time_point t = c.now;
    const bool open = c.panels && c.panels->sheet_open;
    if (open != sheet_seen_open) sheet_changed_at = t;
    sheet_seen_open = open;
    reach_step(c);

    // Sight probes: from the eye to above the heads of those near, a few a
    // frame, round the entities in id order.
    if (c.pack == nullptr || !c.frame_camera || c.requests == nullptr) return;
    const pick::DVec3 eye = c.frame_camera->position;
    pick::DVec3 player = eye;
    if (c.own) player = c.own->position;
    const ProbeSweep sweep = collect_probes(
        (*c.entities), next_probe_id, kProbeLimit,
        [&](std::uint64_t id, const app_session::RemoteEntity& e) {
            return pick::sight_probe(*c.pack, pick_entity(id, e, *c.characters), eye, player);
        });
    next_probe_id = sweep.next_id;
    for (const predict::Probe& probe : sweep.probes) (void)c.requests->send(predict::Request{probe});
}

bool Actions::press_talk_spot(float x, float y, const Context& c) {
    if (c.link != LinkKind::InWorld || !pick::picking_allowed(pick_cover(c), c.now)) return false;
    const auto spot = std::ranges::find_if(c.talk_spots, [&](const pick::TalkSpot& s) { return s.rect.holds(x, y); });
    if (spot == c.talk_spots.end()) return false;
    if (c.panels) c.panels->greet_townsfolk(spot->entity, spot->reference, c.world_tick);
    c.walk->clear_movement();
    action_record.move_target.reset();
    return true;
}


acting::Inputs Actions::acting_inputs(const pick::Scene& scene, acting::Panel& panel, Clock::time_point t, const Context& c) {
    // The character and the creature as the last frame drew them.
    auto contact = [this, own = c.player, pack = c.pack](std::uint64_t entity) -> std::optional<double> {
        if (pack == nullptr || !own) return std::nullopt;
        const auto a = fight.seen.find(*own), b = fight.seen.find(entity);
        if (a == fight.seen.end() || b == fight.seen.end()) return std::nullopt;
        return blows::attack_contact(*pack, a->second.draw, b->second.draw);
    };
    return acting::Inputs{.scene = &scene,
                          .panel = &panel,
                          .walk = &*c.walk,
                          .running = c.link == LinkKind::InWorld,
                          .both_mouse_look = c.input->left_held && c.input->right_held,
                          .frame = c.frames,
                          .now = t,
                          .attack_contact = contact};
}

void Actions::approach_step(Clock::time_point t, const Context& c) {
    auto& pending = action_record.move_target;
    // An approach that was called off (a greeting, an attack that reached)
    // takes its walk with it.
    if (!pending) {
        approach_walked.reset();
        if (ground_walk && ground_walk->approach) end_ground_walk(t, c);
        return;
    }
    if (c.walk->moving() || c.link != LinkKind::InWorld || !c.own) {
        pending.reset();
        approach_walked.reset();
        if (ground_walk && ground_walk->approach) end_ground_walk(t, c);
        return;
    }
    // A click on open ground since walks there instead.
    if (ground_walk && !ground_walk->approach) {
        pending.reset();
        approach_walked.reset();
        return;
    }
    const pick::Scene scene = pick_scene(c);
    SessionPanel panel(*this, c);
    const acting::Inputs in = acting_inputs(scene, panel, t, c);
    if (pending->arrival < 0) {
        const bool walking = ground_walk.has_value();
        if (!walking && approach_walked == pending->start) {
            // Its walk ended short of reach: held back, or the target moved
            // off faster than the character could follow.
            pending.reset();
            approach_walked.reset();
            return;
        }
        const acting::Location where = acting::locate_target(in, pending->target);
        if (where.arrival == -2) {
            pending.reset();
            approach_walked.reset();
            if (walking) end_ground_walk(t, c);
            return;
        }
        if (where.arrival >= 0) {
            // Within reach: the walk stops and the action waits a moment.
            pending->arrival = where.arrival;
            pending->start = t;
            approach_walked.reset();
            if (walking) end_ground_walk(t, c);
            return;
        }
        pending->x = where.position[0];
        pending->z = where.position[2];
        if (walking) {
            // The walk follows the target, keeping its progress.
            ground_walk->x = pending->x;
            ground_walk->z = pending->z;
        } else {
            ground_walk = GroundWalk{.x = pending->x,
                                     .z = pending->z,
                                     .best = pending->best,
                                     .progress_at = t,
                                     .from = c.own->position,
                                     .stepped = false,
                                     .approach = true};
            approach_walked = pending->start;
        }
        return;
    }
    // Within reach, once the walk has stopped and a moment has passed, the
    // target is acted on as it stands then.
    if (ground_walk || t - pending->start < kApproachSettle) return;
    const acting::Location where = acting::locate_target(in, pending->target);
    const pick::ApproachTarget target = pending->target;
    pending.reset();
    approach_walked.reset();
    if (where.arrival >= 0) acting::act_on_target(in, action_record, acting::arrival_act(target));
}

std::optional<pick::Pick> Actions::pick_under_pointer(double x, double y, const Context& c) {
    if (!pick::picking_allowed(pick_cover(c), c.now)) return std::nullopt;
    return pick::pick_at(pick_scene(c), x, y);
}

bool Actions::pick_at_pointer(const Context& c) {
    if (!c.input->pointer || !pick::picking_allowed(pick_cover(c), c.now)) return false;
    const pick::Scene scene = pick_scene(c);
    const auto picked = pick::pick_at(scene, (*c.input->pointer)[0], (*c.input->pointer)[1]);
    if (!picked || !picked->use) return false;
    SessionPanel panel(*this, c);
    const acting::Inputs in = acting_inputs(scene, panel, c.now, c);
    acting::act_on_target(in, action_record, pick::act_for_pick(*picked->use, picked->at_service));
    return true;
}

void Actions::take_action_results(const Context& c) {
    // A harvest or a felling that left plays the character's "use".
    for (std::string& clip : std::exchange(action_record.gait_requests, {})) {
        if (c.characters->own_gait.requests.size() < acting::kMaxGaitRequests)
            c.characters->own_gait.requests.push_back(std::move(clip));
    }
    // The landmark's protection is said on the panel layer's alert line.
    if (auto alert = std::exchange(action_record.alert, std::nullopt); alert && c.panels) {
        c.panels->world_hud.set_notice(std::move(alert->first), alert->second);
    }
}

void Actions::run_actions(const Context& c) {
    const bool use = std::exchange(c.walk->use, false);
    const bool harvest = std::exchange(c.walk->harvest, false);
    if (use || harvest) {
        const pick::Scene scene = pick_scene(c);
        SessionPanel panel(*this, c);
        const acting::Inputs in = acting_inputs(scene, panel, c.now, c);
        if (use) acting::use_hud_target(in, action_record);
        if (harvest) acting::harvest_hud(in, action_record, false, 0);
    }
    take_action_results(c);
    if (std::exchange(action_record.use_press, false) && c.shared != nullptr) {
        auto& shared = *c.shared;
        std::lock_guard guard(shared.lock);
        shared.use = true;
    }
}

namespace {

// Closer by this much counts as progress; without any for this long the
// walk gives up (held back by something in the way).
constexpr double kProgress = 0.05;
constexpr double kStalled = 1.2;
// A character the world has not yet shown moving: the stall clock waits for
// its first step, up to this long.
constexpr double kFirstStep = 5.0;

}  // namespace

void Actions::press_world(bool picked, const Context& c) {
    // A press that used something is no walk; one on open ground may become
    // a click on its release.
    ground_press = picked ? std::nullopt : c.input->pointer;
}

void Actions::release_world(bool click, const Context& c) {
    const std::optional<std::array<double, 2>> press = std::exchange(ground_press, std::nullopt);
    if (!click || !press || c.panels_open || c.menu_open) return;
    // A click on the minimap is the minimap's.
    if (c.minimap) {
        const auto& m = *c.minimap;
        for (const auto& r : {m.minimap, m.zoom, m.third}) {
            if ((*press)[0] >= r.x && (*press)[0] < r.x + r.w && (*press)[1] >= r.y && (*press)[1] < r.y + r.h) return;
        }
    }
    const pick::Scene scene = pick_scene(c);
    const auto point = pick::ground_point(scene, (*press)[0], (*press)[1]);
    if (!point) return;
    const Clock::time_point t = c.now;
    ground_walk = GroundWalk{.x = point->x,
                             .z = point->z,
                             .best = point->distance,
                             .progress_at = t,
                             .from = c.own ? std::optional(c.own->position) : std::nullopt,
                             .stepped = false};
    walk_ring = WalkRing{.state = WalkRing::State::shown, .since = t, .dashed = false, .x = point->x, .z = point->z};
}

void Actions::end_ground_walk(Clock::time_point t, const Context& c) {
    if (!ground_walk) return;
    ground_walk.reset();
    c.walk->go_to = false;
    // The ring stays where it was and fades out.
    if (walk_ring.state == WalkRing::State::shown) {
        walk_ring.state = WalkRing::State::fading;
        walk_ring.since = t;
    }
}

void Actions::steer_walk(const Context& c) {
    const Clock::time_point t = c.now;
    if (walk_ring.state == WalkRing::State::fading && !(ring_alpha(walk_ring, t) > 0)) walk_ring = {};
    if (c.panels_open || c.menu_open) {
        // Anything that covers the world stops the walk and takes the ring.
        if (ground_walk) c.walk->go_to = false;
        ground_walk.reset();
        walk_ring = {};
        return;
    }
    approach_step(t, c);
    if (!ground_walk) return;
    if (!c.own || c.walk->moving()) {
        end_ground_walk(t, c);
        return;
    }
    const auto& p = c.own->position;
    const double dx = ground_walk->x - p[0], dz = ground_walk->z - p[2];
    const double d = qm_core::math::sqrt(dx * dx + dz * dz);
    if (!(d >= predict::kWalkArrived)) {
        end_ground_walk(t, c);
        return;
    }
    const double waited = std::chrono::duration<double>(t - ground_walk->progress_at).count();
    if (!ground_walk->stepped && ground_walk->from && p != *ground_walk->from) {
        // The first step shows: from here on a walk that gains nothing stops.
        ground_walk->stepped = true;
        ground_walk->progress_at = t;
    }
    if (d < ground_walk->best - kProgress) {
        ground_walk->best = d;
        ground_walk->progress_at = t;
    } else if (waited > (ground_walk->stepped ? kStalled : kFirstStep)) {
        end_ground_walk(t, c);
        return;
    }
    c.walk->go_to = true;
    c.walk->go_to_heading = qm_core::math::atan2(dz, dx);
    c.walk->go_to_point = {ground_walk->x, ground_walk->z};
}

std::optional<FloaterAnchor> Actions::floater_anchor(const std::optional<std::uint64_t>& actor,
                                                    std::span<const qm_render::character::CharacterDraw> draws,
                                                    const Context& c) const {
    const auto place = actor_position(actor, c);
    if (!place) return std::nullopt;
    FloaterAnchor anchor{.position = *place, .height = std::nullopt};
    if (c.pack == nullptr) return anchor;
    // The player's own character is drawn first; the others by entity.
    const std::optional<std::uint64_t> player = c.player;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const auto& d = draws[i];
        const bool own = (i == 0 && c.own) || (player && d.entity == *player);
        if (actor ? (!own && d.entity == *actor) : own) {
            if (d.body < c.pack->bodies.size()) anchor.height = c.pack->bodies[d.body].height;
            break;
        }
    }
    return anchor;
}


std::optional<wire::CombatTarget> Actions::current_target(const Context& c) const {
    if (!c.panels || !c.panels->play_state.combat || !c.panels->play_state.combat->target) return std::nullopt;
    const auto& t = *c.panels->play_state.combat->target;
    if (t.entity == 0) return std::nullopt;
    return t;
}

std::optional<input::HoverPick> Actions::hover_pick(input::Point at, const Context& c) {
    const std::optional<std::uint64_t> talking =
        c.panels && c.panels->townsfolk_open && c.panels->conversation ? std::optional{c.panels->conversation->resident} : std::nullopt;
    kept_pick = pick_under_pointer(at[0], at[1], c);
    if (!kept_pick) return std::nullopt;
    const PickCursor cursor = pick_cursor(kept_pick->use, kept_pick->at_service, talking);
    // A badge names what a click would do: solid when it can be done
    // from here, faint when the character walks up to it first.
    if (!cursor.form) return input::HoverPick{pointer::kFormArrow, 2};
    return input::HoverPick{cursor.reach == 1 ? pointer::kFormSolidBadge : pointer::kFormFaintBadge, *cursor.form};
}

void Actions::follow_macros(const qm_core::macros::MacroMap& account_macros) {
    if (macros.macros() != account_macros) macros.set_macros(account_macros);
}

std::uint64_t Actions::macro_clock(Clock::time_point origin, Clock::time_point t) {
    if (t <= origin) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count());
}

}  // namespace acting
}  // namespace qm_client::walk
