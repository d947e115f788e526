// The collision world's dynamic state: switches, tree trunks and the moving
// platforms' time. The world is the authority; prediction applies what it
// announced for each tick and is put back before a replay.
#include <algorithm>
#include <sstream>
#include <string>

#include "walk/session/state.hpp"
#include "tick_core.hpp"

namespace qm_client::walk::session {

namespace {

std::string unknown(const qm_move::UnknownSwitch& e) {
    std::ostringstream out;
    out << e;
    return out.str();
}

// An id counts as authored while bit 63 is clear: 5 passes, 0x8000000000000005 does not.
constexpr bool authored(std::uint64_t id) { return (id >> 63) == 0; }

}  // namespace

// The binary search needs switch_ids() in ascending order. The other functions call this first, so
// that ids the loaded world does not have are skipped instead of failing.
bool has_switch(const qm_move::World& world, std::uint64_t id) {
    const auto ids = world.switch_ids();
    return std::binary_search(ids.begin(), ids.end(), id);
}

// Sets one site's trunk and, where the stage has one, its log switch, at once and outside
// begin_tick. A site the world lacks counts as success, while a species and stage pair with no
// effect is an error.
Done apply_tree_stage(qm_move::World& world, std::uint64_t site, TreeStage stage) {
    if (!has_switch(world, site)) return {};
    const auto effect = world.tree_effect(site, stage.species, stage.stage);
    if (!effect) return fail("invalid tree stage");
    const qm_move::Trunk trunk{site, effect->trunk};
    if (auto r = world.set_trunks({&trunk, 1}); !r) return fail("tree trunk " + std::to_string(r.error().id));
    // Only 0 and 1 are switch states here: 0 turns the log off, 1 turns it on, and a larger value
    // leaves the log switch as it is.
    if (effect->log_state <= 1) {
        const qm_move::SwitchChange log{effect->log_switch, effect->log_state == 1};
        if (auto r = world.set_switch_states({&log, 1}); !r) return fail("tree log " + std::to_string(r.error().id));
    }
    return {};
}

// Collects the tick's tree changes without touching the world; begin_tick takes the result and
// applies it. Entries stay in the schedule, so a replay of the same tick finds them again.
std::expected<TreeChanges, Error> due_tree_stages(Session& s, std::uint32_t tick) {
    TreeChanges changes;
    const qm_move::World& world = *s.world;
    // Keys are ordered by tick, then site, so {tick, 0} lands on the tick's first entry and the
    // loop ends at the first entry of another tick.
    for (auto it = s.tree_schedule.lower_bound({tick, 0}); it != s.tree_schedule.end() && it->first.first == tick;
         ++it) {
        const std::uint64_t site = it->first.second;
        if (!has_switch(world, site)) continue;
        // Noted so that restore_touched can put the site back to its authoritative stage.
        s.touched_sites.insert(site);
        const auto effect = world.tree_effect(site, it->second.species, it->second.stage);
        if (!effect) return fail("invalid predicted tree stage");
        changes.trunks.push_back({site, effect->trunk});
        if (effect->log_state <= 1) changes.logs.push_back({effect->log_switch, effect->log_state == 1});
    }
    return changes;
}

Done begin_tick(Session& s, std::uint32_t tick, std::uint64_t platform_time, const TreeChanges& changes) {
    qm_move::World& world = *s.world;
    std::vector<qm_move::SwitchChange> switches;
    for (auto it = s.switch_schedule.lower_bound({tick, 0}); it != s.switch_schedule.end() && it->first.first == tick;
         ++it) {
        if (!has_switch(world, it->first.second)) continue;
        switches.push_back({it->first.second, it->second != 0});
        s.touched_switches.insert(it->first.second);
    }
    // Log switches join the scheduled ones, so the world receives all switches and trunks of the
    // tick in one call.
    switches.insert(switches.end(), changes.logs.begin(), changes.logs.end());
    if (auto r = world.begin_tick_with_trunks(switches, changes.trunks); !r) {
        return fail("scheduled switch: " + unknown(r.error()));
    }
    // The platforms get the tick's start time and the time one step later, with the step scaled by
    // the session's time scale.
    world.set_platform_time(platform_time, qm_move::dynamic::time_after(
                                               platform_time, 1, static_cast<std::uint32_t>(platform_step(s.time_scale))));
    return {};
}

// Writes the authoritative tables into the world, rebuilds the watched and authored switch lists
// and sends the result to the app. Without a world it succeeds and does nothing.
Done apply_authoritative(Session& s) {
    if (!s.world) return {};
    qm_move::World& world = *s.world;
    std::vector<qm_move::SwitchChange> switches;
    for (const std::uint64_t id : world.switch_ids()) {
        if (auto found = s.authoritative_switches.find(id); found != s.authoritative_switches.end()) {
            switches.push_back({id, found->second != 0});
        }
    }
    if (auto r = world.set_switch_states(switches); !r) return fail("switch state: " + unknown(r.error()));
    std::vector<qm_move::Trunk> trunks;
    for (const auto& [site, stage] : s.authoritative_trees) {
        if (!has_switch(world, site)) continue;
        const auto effect = world.tree_effect(site, stage.species, stage.stage);
        if (!effect) return fail("invalid authoritative tree stage");
        trunks.push_back({site, effect->trunk});
        if (effect->log_state <= 1) {
            const qm_move::SwitchChange log{effect->log_switch, effect->log_state == 1};
            if (auto r = world.set_switch_states({&log, 1}); !r) return fail("tree log " + std::to_string(r.error().id));
            // Tree stages are applied after the plain switches, so the log state a stage implies
            // wins. Storing it back keeps the table, and the copy sent below, in step with the
            // world.
            s.authoritative_switches[effect->log_switch] = effect->log_state;
        }
    }
    if (auto r = world.set_trunks(trunks); !r) return fail("tree stages: " + unknown(r.error()));
    const std::uint64_t t = platform_time(s, s.authoritative_tick);
    // Start and end are the same time here, unlike in begin_tick, where they lie one step apart.
    world.set_platform_time(t, t);
    s.watched_switches.clear();
    s.authored_switches.clear();
    for (const std::uint64_t id : world.switch_ids()) {
        if (!authored(id)) continue;
        s.watched_switches.push_back(id);
        if (const auto place = world.switch_place(id)) s.authored_switches.emplace_back(id, *place);
    }
    s.touched_switches.clear();
    return send_app(s, {app::Trunks{std::move(trunks), s.authoritative_switches}});
}

// Undoes prediction for just the switches and sites it touched, which spares a full
// apply_authoritative. Switches go first, since apply_tree_stage may then set a site's log switch.
Done restore_touched(Session& s) {
    qm_move::World& world = *s.world;
    std::vector<qm_move::SwitchChange> switches;
    for (const std::uint64_t id : s.touched_switches) {
        auto found = s.authoritative_switches.find(id);
        if (found != s.authoritative_switches.end() && has_switch(world, id)) switches.push_back({id, found->second != 0});
    }
    if (auto r = world.set_switch_states(switches); !r) return fail("switch state: " + unknown(r.error()));
    s.touched_switches.clear();
    // The set is emptied before the loop, so an early error return leaves no sites marked.
    const std::set<std::uint64_t> sites = std::exchange(s.touched_sites, {});
    for (const std::uint64_t site : sites) {
        auto found = s.authoritative_trees.find(site);
        if (found == s.authoritative_trees.end()) continue;
        if (auto r = apply_tree_stage(world, site, found->second); !r) return r;
    }
    return {};
}

// Moves every entry due by this tick from the schedules into the authoritative tables. The tables
// advance even without a world.
Done advance_to(Session& s, std::uint32_t tick) {
    bool changed = false;
    auto due = [&](const auto& schedule) {
        // The signed difference decides: at tick 10 an entry for 12 gives 2 and waits, one for 10
        // gives 0 and is due.
        return !schedule.empty() && static_cast<std::int32_t>(schedule.begin()->first.first - tick) <= 0;
    };
    while (due(s.switch_schedule)) {
        auto first = s.switch_schedule.begin();
        s.authoritative_switches[first->first.second] = first->second;
        s.switch_schedule.erase(first);
        changed = true;
    }
    while (due(s.tree_schedule)) {
        auto first = s.tree_schedule.begin();
        // Site and stage are copied because erasing the entry invalidates the iterator.
        const std::uint64_t site = first->first.second;
        const TreeStage stage = first->second;
        s.tree_schedule.erase(first);
        s.authoritative_trees[site] = stage;
        changed = true;
        if (s.world) {
            if (auto r = apply_tree_stage(*s.world, site, stage); !r) return r;
        }
    }
    // The full rewrite and the app message happen once, after both schedules are drained, and only
    // if something was due.
    return changed ? apply_authoritative(s) : Done{};
}

}  // namespace qm_client::walk::session
