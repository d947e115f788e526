/*
 * Turns a use press, a click or an arrival into one of three results: a request pushed to the
 * panel, a panel dialog, or a change in the Record that the caller carries out later. A click goes
 * through act_for_pick to act_on_target, while the use key enters at use_hud_target. A target out
 * of reach is stored as the Record's move target. The caller then polls locate_target until it
 * reports arrival and runs the act that arrival_act names. Pending flags in the Record hold back a
 * second harvest or felling until the caller clears them.
 */
#include "qm_client/walk/acting/acting.hpp"

#include <algorithm>

#include "qm_client/strings.hpp"
#include "qm_client/walk/acting/requests.hpp"
#include "qm_core/math.hpp"

namespace qm_client::walk::pick {

// Chooses between acting now and walking up first, from the reach flags already worked out in the
// use target. No distance is measured here.
Act act_for_pick(const UseTarget& use, bool at_service) {
    return std::visit(
        [&](const auto& t) -> Act {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, DoorTarget>) {
                // A selected door next to a service gets no press, in line with locate_target,
                // which does not count a door as reached while a service is near.
                if (use.selected) return at_service ? Act{act::Nothing{}} : Act{act::UsePress{}};
                return act::Approach{ApproachDoor{t.id}};
            } else if constexpr (std::is_same_v<T, HerbTarget>) {
                if (use.near) return act::Harvest{t.key};
                return act::Approach{ApproachHerb{t.key}};
            } else if constexpr (std::is_same_v<T, TreeHit>) {
                if (use.near) return act::Tree{t.tree};
                // The position travels with the tree because locate_target matches on both when it
                // looks the tree up again.
                return act::Approach{ApproachTree{t.tree, use.position}};
            } else if constexpr (std::is_same_v<T, TownsfolkTarget>) {
                if (use.near) return act::Greet{t.entity, t.reference};
                return act::Approach{ApproachTownsfolk{t.entity, t.reference}};
            } else if constexpr (std::is_same_v<T, CreatureTarget>) {
                // Creatures skip the reach test here: the Attack branch of act_on_target sends the
                // attack first and then decides whether a walk is needed.
                return act::Attack{t.entity};
            } else if constexpr (std::is_same_v<T, ServiceTarget>) {
                if (use.in_reach) return act::Use{};
                return act::Approach{ApproachService{t.index}};
            } else {
                return act::Nothing{};  // characters are never use targets
            }
        },
        use.target);
}

}  // namespace qm_client::walk::pick

namespace qm_client::walk::acting {

namespace {

constexpr double kStrikeLook = 8.0;  // farther than this no blow can land
// A posed blow that comes this near the body lands.
constexpr double kStrikeContact = 0.25;

// A value here also proves that in.scene is set, and callers rely on that when they dereference
// the scene without a check of their own.
std::optional<pick::DVec3> player(const Inputs& in) {
    if (!in.scene || !in.scene->own) return std::nullopt;
    const auto& p = *in.scene->own;
    return pick::DVec3{p[0], p[1], p[2]};
}

// Squared distance with height included, so compare it with squared reaches: 2.5 becomes 6.25.
// in_strike_reach measures on the ground plane instead.
double distance2(const pick::DVec3& a, const pick::DVec3& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// Unknown hit points count as alive, so a missing panel or status does not block actions. Zero and
// negative values both count as dead.
bool dead(const Inputs& in) {
    if (!in.panel) return false;
    const auto hp = in.panel->hit_points();
    return hp && *hp < 1;
}

// An empty list stands for missing plants or a missing own position as well as for no herb in
// range. Callers take the front mark, so the order that herbs_within returns decides which herb is
// picked.
std::vector<pick::HerbMark> herbs(const Inputs& in, float radius) {
    if (!in.scene || !in.scene->plants || !in.scene->own) return {};
    return pick::herbs_within(*in.scene->plants, *in.scene->own, radius);
}
std::vector<pick::TreeMark> trees(const Inputs& in, float radius) {
    if (!in.scene || !in.scene->plants || !in.scene->own) return {};
    return pick::trees_within(*in.scene->plants, *in.scene->own, radius);
}

// The pointer leads into the scene's own entity list, so use it within the call and do not keep it
// once the scene is rebuilt.
const pick::Entity* find_entity(const Inputs& in, std::uint64_t id) {
    if (!in.scene) return nullptr;
    const auto& list = in.scene->entities;
    const auto it = std::find_if(list.begin(), list.end(), [&](const pick::Entity& e) { return e.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// Only queues the clip in the record; take_action_results later moves it to the character's gait,
// which applies the limit again.
void ask_for_use_clip(Record& record) {
    // A full list drops the request rather than an older one.
    if (record.gait_requests.size() < kMaxGaitRequests) record.gait_requests.emplace_back("use");
}

// Turns the body only when turn_starts agrees, given the current movement and mouse look. If the
// entity, its place, the own position or the bearing is missing, the heading stays as it was.
void face_entity(const Inputs& in, std::uint64_t entity) {
    const auto own = player(in);
    const pick::Entity* e = find_entity(in, entity);
    if (!own || !e || !in.walk) return;
    const auto place = e->place();
    if (!place) return;
    const auto toward = bearing((*own)[0], (*own)[2], (*place)[0], (*place)[2]);
    if (!toward) return;
    if (turn_starts(*toward, in.walk->heading, in.walk->forward, in.walk->strafe, in.both_mouse_look))
        in.walk->face(*toward);
}

}  // namespace

// Works down a fixed order in which the first match wins: wake when dead, service choice, shrine,
// other service or selected door, then the nearest herb, tree or townsfolk. Reordering the steps
// changes what one key press does where several targets overlap.
void use_hud_target(const Inputs& in, Record& record) {
    if (dead(in)) {
        // dead() is true only when there is a panel, so the pointer needs no check here.
        if (in.running) in.panel->push({wire::action::Wake{}});
        return;
    }
    const auto own = player(in);
    if (!own) return;
    const auto kinds = pick::services_in_reach(in.scene->services, *own);
    const auto townsfolk = pick::nearest_townsfolk(in.scene->entities, *own);
    // One service alone is unambiguous, but one service plus a townsfolk already needs the choice,
    // as do two services without one.
    if (kinds.size() >= 2 || (townsfolk && !kinds.empty())) {
        if (in.panel) {
            in.panel->close_townsfolk();
            in.panel->open_service_choice(kinds, townsfolk);
        }
        return;
    }
    if (kinds.size() == 1 && kinds.front() == pick::kServiceShrine) {
        if (in.panel) in.panel->open_shrine();
        return;
    }
    const bool door_selected = std::any_of(in.scene->doors.begin(), in.scene->doors.end(),
                                           [](const pick::Door& d) { return d.selected != 0; });
    if (pick::nearest_service(in.scene->services, *own) || door_selected) {
        // The world decides what a bare use does at a service or a door.
        record.use_press = true;
        return;
    }
    // The radii match those that harvest_hud and cut_tree search with, 3 and 4. A wider herb
    // radius here could choose a herb that harvest_hud then fails to find, and the press would do
    // nothing.
    const auto choice = choose_use_target(in, herbs(in, 3), trees(in, 4));
    if (!choice) {
        record.use_press = true;
        return;
    }
    if (const auto* key = std::get_if<std::uint64_t>(&choice->choice)) {
        harvest_hud(in, record, true, *key);
    } else if (const auto* tree = std::get_if<pick::TreeTarget>(&choice->choice)) {
        cut_tree(in, record, *tree);
    } else if (in.panel) {
        // Townsfolk is what remains after the two tests above. A further alternative in the
        // variant needs its own branch before this one, since std::get throws on a mismatch.
        const auto& t = std::get<pick::NearTownsfolk>(choice->choice);
        in.panel->greet(t.entity, t.reference);
    }
}

// Compares only the front herb, the front tree and the nearest townsfolk by squared distance. With
// a herb at 4.0, a tree at 2.25 and a townsfolk at 2.25, the tree replaces the herb and then keeps
// its place. The parameters hide the helper functions of the same names.
std::optional<UseChoice> choose_use_target(const Inputs& in, const std::vector<pick::HerbMark>& herbs,
                                           const std::vector<pick::TreeMark>& trees) {
    std::optional<UseChoice> best;
    double best_d2 = 0;
    auto offer = [&](double d2, UseChoice c) {
        // Strictly nearer only: on equal distance herb, then tree, then townsfolk.
        if (!best || d2 < best_d2) {
            best = std::move(c);
            best_d2 = d2;
        }
    };
    if (!herbs.empty()) offer(herbs.front().distance2, UseChoice{herbs.front().key});
    if (!trees.empty()) offer(trees.front().distance2, UseChoice{trees.front().target});
    if (const auto own = player(in)) {
        if (const auto t = pick::nearest_townsfolk(in.scene->entities, *own)) offer(t->distance2, UseChoice{*t});
    }
    return best;
}

// With by_key set, only the named herb will do, and if it is no longer within 3 nothing happens.
// Without it the key is ignored, the front herb is taken, and with no herb in range the press
// falls through to cut_tree.
void harvest_hud(const Inputs& in, Record& record, bool by_key, std::uint64_t key) {
    if (!in.running || dead(in)) return;
    const auto marks = herbs(in, 3);
    const pick::HerbMark* mark = nullptr;
    if (by_key) {
        const auto it = std::find_if(marks.begin(), marks.end(), [&](const auto& m) { return m.key == key; });
        if (it != marks.end()) mark = &*it;
    } else if (!marks.empty()) {
        mark = &marks.front();
    }
    if (!mark) {
        if (!by_key) cut_tree(in, record, std::nullopt);
        return;
    }
    // One harvest at a time: the world's answer clears the pending flag.
    if (!in.panel || record.harvest_pending) return;
    in.panel->push({wire::action::Harvest{mark->key}});
    // Stays set until settle_actions sees the answer to this press; until then further harvests
    // return early above.
    record.harvest_pending = true;
    record.harvest_frame = in.frame;
    record.harvest_notice.reset();
    record.harvest_state = 3;
    ask_for_use_clip(record);
}

// An empty tree means the front one within 4. A given tree is not checked for distance here, so
// the caller must have established reach.
void cut_tree(const Inputs& in, Record& record, std::optional<pick::TreeTarget> tree) {
    if (!in.running) return;
    if (!tree) {
        const auto marks = trees(in, 4);
        if (marks.empty()) return;
        tree = marks.front().target;
    }
    if (!in.panel) return;
    if (!tree->site) {
        // Landmark trees are protected; the player is told so, nothing is sent.
        const std::string text = strings::game(kLandmarkText);
        record.felling_notice = {text, in.now};
        record.alert = {text, in.now};
        return;
    }
    // The two tests cover different stretches: the flag runs from the request to its answer, and
    // working() covers the felling that the world reports as under way.
    if (record.felling_pending || in.panel->working()) return;
    in.panel->push({wire::action::CutWood{*tree->site}});
    record.felling_pending = true;
    record.felling_frame = in.frame;
    record.felling_at = in.now;
    record.felling_notice.reset();
    ask_for_use_clip(record);
}

// Carries out one act. Approach only records where to go, and the walking is done by approach_step
// and steer_walk in later frames. An act without a branch, such as Nothing, has no effect.
void act_on_target(const Inputs& in, Record& record, const pick::Act& action) {
    namespace act = pick::act;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, act::UsePress>) {
                record.use_press = true;
            } else if constexpr (std::is_same_v<A, act::Harvest>) {
                harvest_hud(in, record, true, a.key);
            } else if constexpr (std::is_same_v<A, act::Tree>) {
                cut_tree(in, record, a.tree);
            } else if constexpr (std::is_same_v<A, act::Greet>) {
                if (in.panel) in.panel->greet(a.entity, a.reference);
                if (in.walk) in.walk->clear_movement();
                // approach_step ends an approach walk once it finds no move target, so this reset
                // also stops the character.
                record.move_target.reset();
            } else if constexpr (std::is_same_v<A, act::Attack>) {
                if (in.panel) {
                    // The target must go first, because the attack request carries no entity of
                    // its own.
                    in.panel->push({wire::action::Target{a.entity}});
                    in.panel->push({wire::action::Attack{true}});
                }
                if (record.move_target && std::holds_alternative<pick::ApproachCreature>(record.move_target->target))
                    record.move_target.reset();
                face_entity(in, a.entity);
                // The result is optional, and an empty one does not equal false. A creature that
                // is dead or gone therefore starts no walk; only a known target out of reach does.
                if (in_strike_reach(in, a.entity) == false)
                    act_on_target(in, record, act::Approach{pick::ApproachCreature{a.entity}});
            } else if constexpr (std::is_same_v<A, act::Use>) {
                use_hud_target(in, record);
            } else if constexpr (std::is_same_v<A, act::Approach>) {
                const Location where = locate_target(in, a.target);
                const auto own = player(in);
                if (where.arrival == -2 || !own) return;
                const double dx = where.position[0] - (*own)[0], dz = where.position[2] - (*own)[2];
                // best starts as the ground distance and becomes the mark that steer_walk measures
                // progress against. start also identifies this approach: approach_step compares it
                // with approach_walked to tell whether its walk has already run.
                record.move_target = MoveTarget{.x = where.position[0],
                                                .z = where.position[2],
                                                .best = qm_core::math::sqrt(dx * dx + dz * dz),
                                                .start = in.now,
                                                .target = a.target,
                                                .arrival = -1};
            } else if constexpr (std::is_same_v<A, act::Face>) {
                face_entity(in, a.entity);
            }
        },
        action);
}

// Finds the target afresh on each call, so a moving one is followed. An arrival of -2 means it
// cannot be found, -1 that it is still out of reach, and zero or more that it is reached;
// approach_step tells these cases apart, and the act itself comes from arrival_act.
Location locate_target(const Inputs& in, const pick::ApproachTarget& target) {
    const auto own = player(in);
    if (!own) return {};
    // Found: the arrival action when within `reach2`, else -1.
    auto found = [&](const pick::DVec3& at, double reach2, std::int16_t arrival) {
        return Location{at, distance2(at, *own) <= reach2 ? arrival : std::int16_t{-1}};
    };
    return std::visit(
        [&](const auto& t) -> Location {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, pick::ApproachDoor>) {
                const auto& doors = in.scene->doors;
                const auto it = std::find_if(doors.begin(), doors.end(), [&](const auto& d) { return d.id == t.id; });
                if (it == doors.end()) return {};
                const bool usable = it->selected && !pick::nearest_service(in.scene->services, *own);
                return {it->position, static_cast<std::int16_t>(usable ? 0 : -1)};
            } else if constexpr (std::is_same_v<T, pick::ApproachHerb>) {
                for (const auto& m : herbs(in, 30))
                    if (m.key == t.key) return found(m.position, 6.25, 1);
                return {};
            } else if constexpr (std::is_same_v<T, pick::ApproachTree>) {
                for (const auto& m : trees(in, 30)) {
                    if (m.target == t.tree && m.position == t.position) return found(m.position, 12.25, 2);
                }
                return {};
            } else if constexpr (std::is_same_v<T, pick::ApproachTownsfolk>) {
                const pick::Entity* e = find_entity(in, t.entity);
                // A townsfolk that drops out of view counts as not found, which ends the approach.
                if (!e || !e->visible || !e->place()) return {};
                return found(*e->place(), 12.25, 3);
            } else if constexpr (std::is_same_v<T, pick::ApproachService>) {
                if (t.index >= in.scene->services.size()) return {};
                const auto& s = in.scene->services[t.index];
                // The radius counts as at least 4, and the walk goes half a unit further in:
                // radius 3 gives 3.5, radius 6 gives 5.5.
                const double reach = (s.radius > 4.0f ? double{s.radius} : 4.0) - 0.5;
                return found({s.position[0], s.position[1], s.position[2]}, reach * reach, 5);
            } else {
                const auto reach = in_strike_reach(in, t.entity);
                if (!reach) return {};
                const pick::Entity* e = find_entity(in, t.entity);
                // A value from in_strike_reach means the entity exists and has a place, so both
                // dereferences hold. Loosening its checks would break this line.
                return {*e->place(), static_cast<std::int16_t>(*reach ? 7 : -1)};
            }
        },
        target);
}

// Returns no Approach and no Attack, so arriving cannot start another walk. A creature gets only
// Face because the attack was requested before the walk began.
pick::Act arrival_act(const pick::ApproachTarget& target) {
    return std::visit(
        [](const auto& t) -> pick::Act {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, pick::ApproachDoor>) {
                return pick::act::UsePress{};
            } else if constexpr (std::is_same_v<T, pick::ApproachHerb>) {
                return pick::act::Harvest{t.key};
            } else if constexpr (std::is_same_v<T, pick::ApproachTree>) {
                return pick::act::Tree{t.tree};
            } else if constexpr (std::is_same_v<T, pick::ApproachTownsfolk>) {
                return pick::act::Greet{t.entity, t.reference};
            } else if constexpr (std::is_same_v<T, pick::ApproachService>) {
                return pick::act::Use{};
            } else {
                return pick::act::Face{t.entity};
            }
        },
        target);
}

// Has three outcomes: true in reach, false too far, and empty when the entity cannot be struck at
// all, because it is missing, has no known health, has zero health, is in mode 2 or has no place.
std::optional<bool> in_strike_reach(const Inputs& in, std::uint64_t entity) {
    const pick::Entity* e = find_entity(in, entity);
    const auto own = player(in);
    if (!e || !own || !e->health || *e->health == 0 || e->mode == 2) return std::nullopt;
    const auto place = e->place();
    if (!place) return std::nullopt;
    const double dx = (*place)[0] - (*own)[0], dz = (*place)[2] - (*own)[2];
    const double d = qm_core::math::sqrt(dx * dx + dz * dz);
    // This cutoff comes first, so it also caps the attack range: with a range of 10, a creature at
    // 9 is still out of reach.
    if (d > kStrikeLook) return false;
    // A blow that would meet the body, as both are drawn, is in reach; so is
    // a creature within the attack range, whose body a posed blow may not
    // touch before the two stand inside each other.
    if (in.attack_contact) {
        if (const auto contact = in.attack_contact(entity); contact && *contact <= kStrikeContact) return true;
    }
    // A range of 3 reaches to 2.5. With no panel or a range of 0 the result is -0.5, which no
    // distance can meet, so only the contact test above can succeed.
    const double range = (in.panel ? double{in.panel->attack_range()} : 0.0) - 0.5;
    return d <= range;
}

}  // namespace qm_client::walk::acting
