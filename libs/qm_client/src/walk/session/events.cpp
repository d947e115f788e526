// The world's events, applied in arrival order: which session tables change,
// which dynamic changes apply at once and which wait for their tick, when a
// late change forces a replay, and what the app hears of each.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "qm_client/walk/session/blow_line.hpp"
#include "qm_core/orbit.hpp"
#include "report.hpp"
#include "walk/session/state.hpp"

namespace qm_client::walk::session {

namespace {

// A shape stays on the ground this long after its blow lands.
constexpr double kShapeFadeSeconds = 0.35;

// Not after, by the signed 32-bit difference.
bool at_or_before(std::uint32_t tick, std::uint32_t reference) { return !later(tick, reference); }

// ---------------------------------------------------------------- slots

Done slot_changes(Session& s, const schema::SlotChanges& e) {
    // Releases are handled before assignments, so a slot that is freed and given out again in the
    // same event ends up holding its new entity.
    app::EntitiesGone gone;
    for (const std::uint16_t slot : e.released) {
        // A released slot that was not held is skipped, so the app is told only of entities this
        // table knew.
        if (auto found = s.slots.find(slot); found != s.slots.end()) {
            gone.entities.push_back(found->second);
            s.slots.erase(found);
        }
    }
    for (const schema::SlotAssignment& a : e.assigned) {
        // An assignment to a slot still held simply replaces its entity; the former one is not
        // added to the gone list.
        s.slots[a.slot] = a.entity;
        Done sent;
        switch (a.kind) {
            case 1: sent = send_app(s, {app::EntityCreature{a.entity, a.value}}); break;
            case 2: sent = send_app(s, {app::EntityResident{a.entity, a.value}}); break;
            case 3:
                // The value packs two numbers, the low 14 bits and the bits above them: 0x8005
                // gives 5 and 2.
                sent = send_app(s, {app::EntityServitor{a.entity, static_cast<std::uint16_t>(a.value & 0x3FFF),
                                                        static_cast<std::uint8_t>(a.value >> 14)}});
                break;
            default:
                // A zero value sends nothing, but the slot is already recorded, so later events
                // that name it still find the entity.
                if (a.value != 0) sent = send_app(s, {app::EntityBody{a.entity, a.value}});
                break;
        }
        if (!sent) return sent;
    }
    // The gone message goes out after the assignments, and a failed send above returns before it.
    if (!gone.entities.empty()) return send_app(s, {std::move(gone)});
    return {};
}

// The entity of a slot the event names; none for a slot not held.
const std::uint64_t* slot_entity(const Session& s, std::uint16_t slot) {
    // The pointer leads into the slot table itself, so use it before that entry is released or
    // reassigned.
    const auto found = s.slots.find(slot);
    return found == s.slots.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------- dynamic state

Done dynamic_state(Session& s, const schema::SwitchAndTreeStates& e) {
    s.platform_base_tick = e.tick;
    s.platform_base_time = e.time;
    // All four lists are merged into their tables: an entry the event does not mention keeps its
    // old value, and one with the same key is overwritten.
    for (const schema::TreeStageChange& c : e.tree_changes) s.tree_schedule[{c.tick, c.site}] = {c.species, c.stage};
    for (const schema::SwitchState& c : e.switches) s.authoritative_switches[c.id] = c.on ? 1 : 0;
    for (const schema::TreeStage& c : e.trees) s.authoritative_trees[c.site] = {c.species, c.stage};
    for (const schema::SwitchChange& c : e.switch_changes) s.switch_schedule[{c.tick, c.id}] = c.on ? 1 : 0;
    // Confirmed values are applied first and the replay follows. It runs whatever the ticks are,
    // without the lateness test that single changes go through.
    if (auto r = apply_authoritative(s); !r) return r;
    return replay(s);
}

// Puts a change into the switch schedule; true when it is new there and its
// tick has been stepped already.
bool schedule_switch(Session& s, const schema::SwitchChange& c) {
    // The key is tick and id together, so a repeat of a scheduled change overwrites the value but
    // does not count as new. With last_tick at 100, a new change for tick 100 returns true and one
    // for 101 returns false.
    const auto [entry, inserted] = s.switch_schedule.insert_or_assign({c.tick, c.id}, c.on ? 1 : 0);
    (void)entry;
    return inserted && at_or_before(c.tick, s.last_tick);
}

// Schedules the whole batch before a single call to late_change, so that one call covers however
// many of the changes were late.
Done switch_changes(Session& s, const schema::SwitchChanges& e) {
    bool late = false;
    // The call stands left of the || on purpose: the other way round, the first late change would
    // short-circuit the rest and they would never be scheduled.
    for (const schema::SwitchChange& c : e.changes) late = schedule_switch(s, c) || late;
    return late_change(s, late && s.lead_done);
}

// An event without a change does nothing. Otherwise the app hears of the push first, and a failed
// send leaves the schedule untouched.
Done door(Session& s, const schema::SwitchChangeAt& e) {
    if (!e.change) return {};
    const schema::SwitchChange& c = *e.change;
    if (auto r = send_app(s, {app::DoorPush{}}); !r) return r;
    char line[160];
    // The longest possible line has 94 characters, so it fits the buffer; check this again when
    // adding a field.
    std::snprintf(line, sizeof line, "m3c_door switch=%llu on=%s effect_tick=%u known_at_tick=%u\n",
                  static_cast<unsigned long long>(c.id), c.on ? "true" : "false", c.tick, s.authoritative_tick);
    report(s, line);
    const bool late = schedule_switch(s, c);
    // Lateness counts only once lead_done is set; before that late_change gets false, though the
    // change is already in the schedule.
    return late_change(s, late && s.lead_done);
}

// A tree stage the world changed: taken as confirmed when its tick is not
// after the authoritative one, else scheduled. True when the tick has been
// stepped already.
std::expected<bool, Error> change_tree(Session& s, std::uint64_t site, std::uint32_t tick, TreeStage stage) {
    // With the authoritative tick at 200, a change for tick 200 is taken at once and one for 201
    // goes into the schedule.
    if (at_or_before(tick, s.authoritative_tick)) {
        s.authoritative_trees[site] = stage;
        // Without a world only the table takes the stage. With one, the table is written first and
        // the world follows, so both hold the same stage.
        if (s.world) {
            if (auto r = apply_tree_stage(*s.world, site, stage); !r) return std::unexpected(r.error());
        }
    } else {
        s.tree_schedule[{tick, site}] = stage;
    }
    // Measured against the last stepped tick, not the authoritative one, so scheduled changes can
    // be late too: with 200 authoritative and 205 stepped, a change for 201 is scheduled and
    // returns true, and one for 206 returns false.
    return at_or_before(tick, s.last_tick);
}

// Unlike a switch change, a tree change counts as late by its tick alone, even when the same entry
// was already scheduled.
Done tree_site_change(Session& s, const schema::TreeSiteChange& e) {
    const schema::TreeStageChange& c = e.change;
    auto late = change_tree(s, c.site, c.tick, {c.species, c.stage});
    if (!late) return std::unexpected(late.error());
    return late_change(s, *late && s.lead_done);
}

// The tree sites of a forest chunk against the collision pack's client tile.
Done forest_chunk(Session& s, schema::ForestChunk chunk) {
    const auto* sites_body = std::get_if<schema::PlantSites>(&chunk.body);
    const auto tile = s.client_tiles.find({chunk.tile_x, chunk.tile_z});
    // A chunk with another body, another plant class, no states or no loaded tile leaves the
    // session's trees alone and is only passed on to the app.
    if (sites_body != nullptr && sites_body->plant_class == 0 && !sites_body->states.empty() &&
        tile != s.client_tiles.end()) {
        const ClientTrees& trees = tile->second;
        const std::span<const qm_formats::plant::Site> sites = trees.sites.chunk(chunk.chunk);
        const std::vector<std::uint8_t>& states = sites_body->states;
        // States carry no site id and are paired with the pack's sites by index, so the counts
        // must match before any site is touched.
        if (sites.size() != states.size()) return fail("tree site count differs from collision pack");
        bool late = false;
        for (std::size_t i = 0; i < sites.size(); ++i) {
            auto id = tree_site_switch(chunk.tile_x, chunk.tile_z, sites[i].id);
            if (!id) return std::unexpected(id.error());
            const qm_formats::plant::SiteState state{states[i]};
            TreeStage stage;
            // An empty site names no species of its own. It keeps the species last confirmed for
            // it, or else takes the one the collision pack gives the site, so that the stage still
            // belongs to a known tree.
            if (state.is_empty()) {
                if (state.slot() != 0) return fail("empty site names a species slot");
                const auto held = s.authoritative_trees.find(*id);
                stage.species = held != s.authoritative_trees.end() ? held->second.species
                                                                    : trees.slots[sites[i].state.slot()];
                stage.stage = qm_formats::plant::kEmptyStage;
            } else if (state.stage() >= 8) {
                return fail("unknown life stage");
            } else {
                stage.species = trees.slots[state.slot()];
                stage.stage = state.stage();
            }
            // Species 0 marks a slot with no tree in it, whether it was reached through the state
            // or through the pack's own site.
            if (stage.species == 0) return fail("tree state references absent slot");
            const auto held = s.authoritative_trees.find(*id);
            const auto scheduled = s.tree_schedule.find({chunk.tick, *id});
            // A state already confirmed, or already scheduled for this very tick, is no news.
            // Skipping it keeps a repeated chunk from being counted as late and causing a needless
            // replay.
            if ((held != s.authoritative_trees.end() && held->second == stage) ||
                (scheduled != s.tree_schedule.end() && scheduled->second == stage)) {
                continue;
            }
            auto stepped = change_tree(s, *id, chunk.tick, stage);
            if (!stepped) return std::unexpected(stepped.error());
            late = *stepped || late;
        }
        // Called once after the loop, so all the chunk's changes are in place before any of them
        // is acted on as late.
        if (auto r = late_change(s, late && s.lead_done); !r) return r;
    }
    // This comes last because the move empties the chunk, and sites_body and states point into it.
    return send_app(s, {app::ForestChunk{std::move(chunk)}});
}

// ---------------------------------------------------------------- movers and flights

bool own(const Session& s, std::uint64_t entity) {
    // The sign is tested before the cast: a negative own_entity would otherwise turn into a huge
    // unsigned id. Zero or less means no own entity, and nothing matches.
    return s.own_entity > 0 && entity == static_cast<std::uint64_t>(s.own_entity);
}

// Only the own entity's mounts are scheduled, one per tick, with a later event for the same tick
// replacing the earlier. A tick already stepped replays directly, without asking for lead_done.
Done mover_change(Session& s, const schema::Timed109& e) {
    if (!own(s, e.entity)) return {};
    s.mover_schedule[e.tick] = e.mount;
    if (at_or_before(e.tick, s.last_tick)) return replay(s);
    return {};
}

// The flight start's fields: entity, start tick, route id, reverse flag,
// mover code and landing byte, in wire order.
Done flight_start(Session& s, const schema::Timed10B& e) {
    const auto route = s.flight_routes.find(e.value);
    if (route == s.flight_routes.end()) return fail("unknown flight route");
    Flight flight;
    flight.route = route->second;
    flight.start = e.number;
    // The end tick is not in the event; it is worked out from the route and the tick rate, so it
    // depends on tick_hz being set beforehand.
    flight.end = e.number + flight_ticks(*route->second, s.tick_hz);
    flight.landing = e.byte;
    flight.reverse = e.flag;
    // Every entity's flight is kept and announced, one per entity, so a new start replaces the
    // former flight. Only the own entity goes on to change the mover schedule.
    s.flights[e.entity] = flight;
    if (auto r = send_app(s, {app::FlightStarted{e.entity, flight.route, flight.start, flight.end, flight.landing,
                                                 flight.reverse}});
        !r) {
        return r;
    }
    if (!own(s, e.entity)) return {};
    // The mover code holds from the start tick and 0 from the end: a flight of 300 ticks from tick
    // 1000 writes the code at 1000 and 0 at 1300. The end is written second, so it wins should
    // both ticks be equal.
    s.mover_schedule[flight.start] = e.word;
    s.mover_schedule[flight.end] = 0;
    if (at_or_before(flight.start, s.last_tick)) return replay(s);
    return {};
}

// ---------------------------------------------------------------- litter

// Kick list records: a code byte of 8 or more is no kick; the time comes with
// a record whose detail is set.
std::vector<KickCell> kick_cells(const std::vector<qm_proto::world::LitterEntry>& entries) {
    std::vector<KickCell> out;
    out.reserve(entries.size());
    for (const qm_proto::world::LitterEntry& e : entries) {
        if (e.d >= 8) continue;
        KickCell cell;
        // The cell id is 64 bits wide, with a as the low half and b as the high half: a = 5 and b
        // = 1 give 4294967301.
        cell.cell = std::uint64_t{e.a} | std::uint64_t{e.b} << 32;
        cell.amount = e.c;
        // A record without detail still yields its cell and amount, just with the kick left unset.
        if (e.e != 0) cell.kick = KickCell::Kick{e.time, e.e, e.d};
        out.push_back(cell);
    }
    return out;
}

// Sends one message per push, each with the list's base tick. The first failed send ends the loop,
// with the earlier pushes already delivered.
Done pushes(Session& s, const std::vector<schema::LitterPush>& list, std::uint32_t base_tick) {
    for (const schema::LitterPush& push : list) {
        if (auto r = send_app(s, {app::Kick{push, base_tick}}); !r) return r;
    }
    return {};
}

// ---------------------------------------------------------------- combat

std::uint8_t blow_kind(std::uint8_t line_kind) {
    switch (line_kind) {
        case 0: case 62: return 0;
        case 1: case 3: return 1;
        case 2: case 63: return 2;
        case 4: return 3;
        case 5: return 4;
        case 6: return 5;
        case 7: return 6;
        case 8: case 61: return 7;
        case 9: return 8;
        case 10: return 9;
        case 11: return 10;
        case 12: return 11;
        default: return 12;
    }
}

// Reference form 0 is the own character, form 1 the entity of a slot.
std::optional<std::uint64_t> party(const Session& s, const schema::Party& p) {
    switch (static_cast<std::uint8_t>(p.form)) {
        case 0:
            // Without an own entity, with a slot not held, or with any other form, the party is
            // empty; the blow is still reported without it.
            if (s.own_entity > 0) return static_cast<std::uint64_t>(s.own_entity);
            return std::nullopt;
        case 1:
            if (const std::uint64_t* entity = slot_entity(s, p.slot)) return *entity;
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Lines of this kind carry a distance in eighths in their first byte and a duration in ticks in
// their second.
constexpr std::uint8_t kRollLine = 11;

// Turns the lines into blows in their order, then lays the ground shapes among them, and sends
// both in one message. Parties are looked up in the slot table as it stands now, so slot changes
// that arrived earlier must have been applied.
Done combat_lines(Session& s, const schema::CombatLines& e) {
    // Rates below 2 count as 1, which also avoids a division by zero; 20 ticks a second give 0.05
    // s per tick.
    const float per_tick = 1.0f / static_cast<float>(s.tick_hz < 2 ? 1 : s.tick_hz);
    app::Blows blows;
    blows.blows.reserve(e.lines.size());
    for (const schema::Blow& line : e.lines) {
        // Only the own character's roll sets the roll window, starting at the event's tick; a
        // second such line in the batch replaces the first.
        if (line.kind == kRollLine && static_cast<std::uint8_t>(line.attacker.form) == 0) {
            qm_move::RollParameters roll;
            roll.distance = static_cast<float>(line.bytes[0]) / 8.0f;
            // A duration of 0 is raised to one tick, so the window is never empty.
            roll.duration_ticks = std::max<std::uint8_t>(line.bytes[1], 1);
            s.roll_window = RollWindow{true, e.tick, roll};
        }
        Blow blow;
        blow.kind = blow_kind(line.kind);
        blow.line_kind = line.kind;
        blow.source = party(s, line.attacker);
        blow.target = party(s, line.target);
        blow.amount = line.amount;
        blow.tick = e.tick;
        blow.value = line.value;
        blow.bytes = line.bytes;
        blow.words = line.words;
        blow.flags = line.flags;
        // Points come in sixty-fourths: 96 becomes 1.5.
        for (std::size_t i = 0; i < 3; ++i) blow.point[i] = static_cast<float>(line.point[i]) / 64.0f;
        blow.angle = line.angle;
        // Here every roller is covered, not only the own character. Bytes 20 and 10 at 20 ticks a
        // second give a distance of 2.5 over 0.5 s, with the same one-tick minimum as above.
        if (line.kind == kRollLine) {
            blow.distance = static_cast<float>(line.bytes[0]) / 8.0f;
            blow.seconds = static_cast<float>(std::max<std::uint8_t>(line.bytes[1], 1)) * per_tick;
        }
        blows.blows.push_back(blow);
    }
    // The shapes are read from the finished list, so this must come before the list is moved into
    // the message.
    blows.lays = lay_shapes(s, blows.blows);
    return send_app(s, {std::move(blows)});
}

}  // namespace

// Keeps each shape line in the session until it has faded and returns the reliefs of this batch.
// The shapes are kept even without a world, when no relief is returned, so that relay_shapes can
// still build them later.
std::vector<lay::Relief> lay_shapes(Session& s, std::span<const Blow> lines) {
    std::vector<blows::GroundShape> laid;
    const Instant now = s.now();
    for (const Blow& b : lines) {
        if (b.kind != blows::kind::kShape) continue;
        // Read as the app reads it, so that the relief's key is the geometry
        // of the app's shape to the bit.
        const blows::Line line = blows::line_of(b, s.tick_hz);
        // A time that is not finite becomes 0 and others are held to an hour at most, which keeps
        // the conversion to clock ticks in range. A 2 s shape is kept for 2.35 s.
        const double seconds = std::isfinite(line.seconds) ? std::clamp(line.seconds, 0.0, 3600.0) : 0.0;
        const auto until = now + std::chrono::duration_cast<Instant::duration>(
                                     std::chrono::duration<double>(seconds + kShapeFadeSeconds));
        s.ground_shapes.emplace_back(line.shape, until);
        // New shapes join at the back, so the one dropped over the cap is the oldest to arrive,
        // whatever its end time.
        if (s.ground_shapes.size() > Session::kMaxGroundShapes) s.ground_shapes.pop_front();
        laid.push_back(line.shape);
    }
    // The app shows no more than the newest shapes of a batch; a batch of
    // more lays no more probing on the session.
    if (laid.size() > Session::kMaxGroundShapes) laid.erase(laid.begin(), laid.end() - Session::kMaxGroundShapes);
    if (!s.world || laid.empty()) return {};
    return lay::build_grid(*s.world, laid);
}

// Builds the reliefs of all shapes still kept anew from the current world and sends them together;
// without a world or shapes it sends nothing.
Done relay_shapes(Session& s) {
    const Instant now = s.now();
    // The list is in arrival order, not in order of ending, so the whole of it is searched. A
    // shape whose time is exactly now is dropped.
    std::erase_if(s.ground_shapes, [&](const auto& kept) { return !(kept.second > now); });
    if (!s.world || s.ground_shapes.empty()) return {};
    std::vector<blows::GroundShape> shapes;
    for (const auto& kept : s.ground_shapes) shapes.push_back(kept.first);
    return send_app(s, {app::GroundLays{lay::build_grid(*s.world, shapes)}});
}

// Takes the event by value so that branches can move large parts of it straight into the app's
// message. The result of the chosen handler is returned as it is, so a failed send or a malformed
// event reaches the caller.
Done apply_event(Session& s, schema::Event event) {
    return std::visit(
        [&](auto& e) -> Done {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, schema::Welcome>) {
                return load_world(s, std::move(e));
            } else if constexpr (std::is_same_v<E, schema::SlotChanges>) {
                return slot_changes(s, e);
            } else if constexpr (std::is_same_v<E, schema::SwitchAndTreeStates>) {
                return dynamic_state(s, e);
            } else if constexpr (std::is_same_v<E, schema::SwitchChanges>) {
                return switch_changes(s, e);
            } else if constexpr (std::is_same_v<E, schema::Environment>) {
                // The sun's longitude in quarters of the circle, so 135 degrees give 1.5. It is
                // read before the next line moves the event away.
                s.season_position = qm_core::orbit::solar_longitude_deg(static_cast<double>(e.unix_seconds)) / 90.0;
                return send_app(s, {app::Environment{std::move(e)}});
            } else if constexpr (std::is_same_v<E, schema::LitterListFirst>) {
                return send_app(s, {app::KickStates{kick_cells(e.entries), s.authoritative_tick}});
            } else if constexpr (std::is_same_v<E, schema::SwitchChangeAt>) {
                return door(s, e);
            } else if constexpr (std::is_same_v<E, schema::Timed109>) {
                return mover_change(s, e);
            } else if constexpr (std::is_same_v<E, schema::Words>) {
                return send_app(s, {app::FlightPoints{std::move(e.values)}});
            } else if constexpr (std::is_same_v<E, schema::Timed10B>) {
                return flight_start(s, e);
            } else if constexpr (std::is_same_v<E, schema::SlotWords>) {
                const std::uint64_t* entity = slot_entity(s, e.slot);
                // An event for a slot not held is dropped without an error; the other slot lookups
                // below do the same.
                if (entity == nullptr) return {};
                return send_app(s, {app::EntityGear{*entity, e.value, e.words}});
            } else if constexpr (std::is_same_v<E, schema::ForestChunk>) {
                return forest_chunk(s, std::move(e));
            } else if constexpr (std::is_same_v<E, schema::TreeSiteChange>) {
                return tree_site_change(s, e);
            } else if constexpr (std::is_same_v<E, schema::LitterPushesFirst> ||
                                 std::is_same_v<E, schema::LitterPushesSecond>) {
                return pushes(s, e.pushes, e.base_tick);
            } else if constexpr (std::is_same_v<E, schema::SlotName>) {
                const std::uint64_t* entity = slot_entity(s, e.slot);
                if (entity == nullptr) return {};
                return send_app(s, {app::EntityName{std::move(e.name), *entity}});
            } else if constexpr (std::is_same_v<E, schema::SpecialEvents>) {
                return send_app(s, {app::Places{std::move(e.events)}});
            } else if constexpr (std::is_same_v<E, schema::DiscoveryGrid>) {
                // The grid and the single cells share one message type: this one has a grid and no
                // cells, the next has cells and no grid.
                return send_app(s, {app::Discovery{{}, std::move(e.grid)}});
            } else if constexpr (std::is_same_v<E, schema::DiscoveredCells>) {
                return send_app(s, {app::Discovery{std::move(e.cells), std::nullopt}});
            } else if constexpr (std::is_same_v<E, schema::LitterKicks>) {
                // The full tick nearest the authoritative one with that low byte.
                const auto back = static_cast<std::int8_t>(static_cast<std::uint8_t>(e.tick_low - (s.authoritative_tick & 0xFF)));
                // A negative offset becomes a large unsigned number, and the addition wraps round
                // to the earlier tick.
                const std::uint32_t tick = s.authoritative_tick + static_cast<std::uint32_t>(static_cast<std::int32_t>(back));
                return send_app(s, {app::KickEvents{std::move(e.entries), tick}});
            } else if constexpr (std::is_same_v<E, schema::LitterListSecond>) {
                return send_app(s, {app::Kicks{kick_cells(e.entries)}});
            } else if constexpr (std::is_same_v<E, schema::Notice>) {
                return send_app(s, {app::GameNotice{e.code}});
            } else if constexpr (std::is_same_v<E, schema::Announcement>) {
                return send_app(s, {app::Announcement{std::move(e)}});
            } else if constexpr (std::is_same_v<E, schema::CombatLines>) {
                return combat_lines(s, e);
            } else if constexpr (std::is_same_v<E, schema::SlotValue>) {
                const std::uint64_t* entity = slot_entity(s, e.slot);
                if (entity == nullptr) return {};
                return send_app(s, {app::EntityPlateCode{*entity, e.value}});
            } else {
                // Makes the compiler reject an event type that has no branch above, instead of
                // treating it as progress.
                static_assert(std::is_same_v<E, schema::Progress>);
                return send_app(s, {app::Progress{std::move(e)}});
            }
        },
        event.value);
}

}  // namespace qm_client::walk::session
