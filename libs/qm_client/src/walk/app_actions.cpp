// The action bar inside the in-world app: the HUD's queue of pressed parts
// emptied each frame, the macros the presses run, the attack, the use of an
// ability slot with its cooldowns and the body's turn to the target, and the
// bar's readings of the player's combat record (slots, cast bar, the slot
// strip's cooldowns).
#include <algorithm>
#include <mutex>

#include "qm_client/walk/app.hpp"
#include "qm_client/walk/acting/requests.hpp"
#include "qm_render/camera/frustum.hpp"

namespace qm_client::walk {
namespace {

namespace wire = qm_proto::wire::schema::play;
namespace macros_ns = qm_core::macros;

constexpr double kPi = 3.14159265358979323846;
// Within this the body faces what it turns to.
constexpr double kFacingLimit = kPi / 6;
constexpr double kTile = 512.0;
// The world's ability request names its slot in a byte.
constexpr std::size_t kMaxAbilitySlot = 255;

}  // namespace

void App::bar_readouts() {
    if (!play) return;
    const Clock::time_point t = play->now();
    world_hud_clocks(now());
    play::world_hud::lay_readouts(*play, render_settings, false, macros, applied.action_bar, t, input.walk.camera_yaw);
    const play::world_hud::WorldHud& h = play->world_hud;
    // A slot with a macro shows the macro (the macro step draws it); the
    // others show what the combat record puts there.
    for (std::size_t k = 0; k < hud_state.slots.size(); ++k) {
        if (bar_macros[k]) continue;
        hud::parts::SlotState& slot = hud_state.slots[k];
        const hud::parts::SlotState& shown = h.hud.slots[k];
        slot.icon = shown.icon;
        slot.letters = shown.icon == 255 ? shown.letters : std::nullopt;
        slot.count = shown.count;
        slot.armed = shown.armed;
        slot.state = shown.state;
        slot.cooling = h.slots[k].cooling != 0;
    }
    // The cast bar: the player's own cast from its combat record, else the
    // work under way.
    hud_state.cast = h.cast ? std::optional<hud::parts::CastReadout>(hud::parts::CastReadout{h.cast->text, h.cast->progress})
                            : std::nullopt;
}

void App::run_hud_actions() {
    while (play && !play->world_hud.pressed_queue.empty()) {
        const hud::parts::PartRef press = play->world_hud.pressed_queue.front();
        play->world_hud.pressed_queue.pop_front();
        if (press.part == hud::parts::kPromptPart) {
            // What the prompt offers is the use key's: the frame's use runs it.
            input.walk.use = true;
            continue;
        }
        if (press.part != hud::parts::kSlotPart || press.item >= bar_macros.size()) continue;
        const auto slot = static_cast<std::uint32_t>(press.item);
        if (const auto macro = bar_macros[slot]) {
            input.walk.macro_presses.push_back({*macro, input.walk.modifiers()});
            continue;
        }
        const wire::Combat* combat = play->world_hud.combat ? &play->world_hud.combat->combat : nullptr;
        std::visit(
            [&](const auto& what) {
                using W = std::decay_t<decltype(what)>;
                if constexpr (std::is_same_v<W, SlotAttack>) {
                    attack_target(input.walk.modifiers());
                } else if constexpr (std::is_same_v<W, SlotAbility>) {
                    (void)use_slot(what.index, false);
                } else if constexpr (std::is_same_v<W, SlotClearMount>) {
                    input.walk.mount = false;
                }
            },
            hud_slot(combat, slot));
    }
}

bool App::own_covered() const {
    if (!own_state || !renderer || !play || pack == nullptr) return false;
    const auto& p = own_state->position;
    for (const qm_render::scene::TileData& tile : pack->tiles) {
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

void App::run_macros() {
    std::deque<actions::MacroPress> presses = std::exchange(input.walk.macro_presses, {});
    const bool mounted = own_view && own_view->mount != 0;
    const std::uint8_t mode = own_state ? own_state->mode : 0;
    for (const actions::MacroPress& press : presses) {
        const bool covered = own_covered();
        // The clock the bar's next steps are looked up with.
        macros.pressed(press.macro_id, macro_clock(now()));
        const std::optional<macros_ns::Action> action = macros.resolve(press.macro_id, press.modifiers, mounted, mode, covered);
        if (!action) continue;
        const auto macro_action = [&](predict::MacroAction request) {
            request.macro_id = press.macro_id;
            if (session) (void)session->request(predict::Request{std::move(request)});
            return true;
        };
        const bool fired = std::visit(
            [&](const auto& a) -> bool {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, macros_ns::RegistryAction>) {
                    // A panel action acts on the open sheet; over the bare
                    // world it has nothing to act on.
                    if (!play || !play->sheet_open) return false;
                    play->run_action(a.id, play::ControlEvent{}, world_tick);
                    return true;
                } else if constexpr (std::is_same_v<A, macros_ns::Attack>) {
                    attack_target(press.modifiers);
                    return play != nullptr && current_target().has_value();
                } else if constexpr (std::is_same_v<A, macros_ns::Ability>) {
                    return use_slot(a.number, true);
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

bool App::use_slot(std::size_t slot, bool check_only) {
    if (!play || !play->world_hud.combat) return false;
    const play::world_hud::CombatCopy& copy = *play->world_hud.combat;
    const wire::Combat& kit = copy.combat;
    if (slot >= kit.abilities.size() || slot > kMaxAbilitySlot) return false;
    // The record's timers count from the instant it arrived.
    const std::uint32_t now_ms = ability_clock_ms(copy.at, play->now());
    const SlotUse use = slot_use(ability_timers(kit, slot), now_ms, check_only);
    if (use == SlotUse::kNotDone) return false;
    const bool refused = use == SlotUse::kRefused;
    const wire::CombatAbility& a = kit.abilities[slot];
    // A friendly ability needs no facing; one with reach waits for the body.
    if (!refused && a.range_m > 0 && !a.friendly && !face_target(std::nullopt)) {
        pending_ability = PendingAbility{static_cast<std::uint8_t>(slot), now()};
        return true;
    }
    predict_ability_swing(static_cast<std::uint8_t>(slot), !refused);
    return true;
}

std::optional<double> App::bearing_to(std::uint64_t entity) const {
    if (!own_state) return std::nullopt;
    const auto e = session_state.entities.find(entity);
    if (e == session_state.entities.end()) return std::nullopt;
    const auto at = e->second.position();
    if (!at) return std::nullopt;
    const auto& p = own_state->position;
    return bearing(p[0], p[2], (*at)[0], (*at)[2]);
}

std::optional<double> App::target_bearing() const {
    const auto target = current_target();
    if (!target) return std::nullopt;
    return bearing_to(target->entity);
}

std::optional<double> App::turn_bearing() const {
    if (const auto toward = target_bearing()) return toward;
    if (combat_target) return bearing_to(*combat_target);
    return std::nullopt;
}

bool App::face_target(std::optional<std::uint64_t> entity) {
    std::optional<double> toward;
    if (entity) {
        toward = bearing_to(*entity);
    } else {
        toward = target_bearing();
    }
    if (!toward) return true;
    const bool both_mouse_look = input.left_held && input.right_held;
    if (turn_starts(*toward, input.walk.heading, input.walk.forward, input.walk.strafe, both_mouse_look))
        input.walk.face(*toward);
    return faces_target_heading(*toward);
}

bool App::faces_target() const {
    const auto toward = target_bearing();
    if (!toward) return true;
    return faces_target_heading(*toward);
}

bool App::faces_target_heading(double toward) const {
    // A turn under way is judged where it has come to, not where it goes.
    const double heading = input.walk.turning ? input.walk.sent_heading : input.walk.heading;
    return faces(toward, heading, kFacingLimit);
}

void App::attack_target(std::uint8_t) {
    if (!play || !play->play_state.combat) return;
    const std::vector<std::uint64_t> near = combat_creatures();
    const std::optional<std::uint64_t> candidate = near.empty() ? std::nullopt : std::optional(near.front());
    const std::optional<wire_target_ref> target = current_target();
    if (target && play->play_state.combat->attacking) {
        (void)face_target(std::nullopt);
        return;
    }
    const bool choose = !target && candidate.has_value();
    if (choose) {
        (void)face_target(*candidate);
        // A walk toward a creature and the ground walk give way to the fight.
        if (action_record.move_target &&
            std::holds_alternative<pick::ApproachCreature>(action_record.move_target->target)) {
            action_record.move_target.reset();
        }
        end_ground_walk(now());
        combat_target = candidate;
        play->push_request(wire::PlayAction{wire::action::Target{*candidate}}, world_tick);
    } else {
        (void)face_target(std::nullopt);
    }
    play->push_request(wire::PlayAction{wire::action::Attack{true}}, world_tick);
}

void App::pending_ability_step() {
    if (!pending_ability) return;
    const bool facing = faces_target();
    if (!pending_ability_due(pending_ability->asked, now(), facing)) return;
    const std::uint8_t slot = pending_ability->slot;
    pending_ability.reset();
    predict_ability_swing(slot, facing);
}

}  // namespace qm_client::walk
