// The drain of the app channel and the world state it keeps: flight points,
// places, discovery, the clock anchor, the link, the forest and the reset of
// a new session. Entities, the own view and the kicks have files of their own.
#include "qm_client/walk/mirror/world_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <cstdio>
#include <sstream>

#include "qm_client/play/play_ui.hpp"
#include "qm_client/strings.hpp"
#include "qm_core/macros.hpp"
#include "qm_core/utf8.hpp"

namespace qm_client::walk::app_session {

namespace app = session::app;
namespace world_hud = play::world_hud;

namespace {

// Compared with the services' entry stage when a character first appears; in other stages the
// entry is neither recorded nor traced.
constexpr std::uint32_t kEntryStageTaking = 2;
constexpr double kTileMetres = 512;

std::string tile_text(const qm_core::TileKey& tile) {
    std::ostringstream out;
    out << tile;
    return out.str();
}

// The text for the trace line, with the place in the queue where there is one, as in Queued(3).
// The return after the switch covers a value outside the enumerators.
std::string link_text(const LinkState& state) {
    switch (state.kind) {
        case LinkKind::Entering: return "Entering";
        case LinkKind::Queued: return "Queued(" + std::to_string(state.position) + ")";
        case LinkKind::InWorld: return "InWorld";
        case LinkKind::Reconnecting: return "Reconnecting";
    }
    return "Entering";
}

// A floor of a finite double into i32, saturating; the trace line's tile of
// a position the world chose.
std::int32_t floor_tile(double metres) {
    // Floor, not truncation, so tiles keep their width across zero: 1000 m gives tile 1, and -0.5
    // m gives tile -1 where a plain cast would give 0.
    const double t = std::floor(metres / kTileMetres);
    // Written as a negated comparison so that NaN, which fails every ordering, also ends here and
    // never reaches the cast.
    if (!(t >= -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (t > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

// Never negative: an instant at or before the start gives 0.
double seconds_between(Instant from, Instant to) {
    if (to <= from) return 0;
    return std::chrono::duration<double>(to - from).count();
}

// The last part of a ForestKey. It keeps the different bodies of one chunk apart in live_forest,
// and plant sites apart by class. The fixed values 253 to 255 must stay clear of the plant
// classes, or one record would replace another.
std::uint8_t forest_form(const schema::ForestChunk& chunk) {
    if (const auto* sites = std::get_if<schema::PlantSites>(&chunk.body)) return sites->plant_class;
    if (std::holds_alternative<schema::CrownHistory>(chunk.body)) return 253;
    if (std::holds_alternative<schema::FixedRecord>(chunk.body)) return 255;
    return 254;
}

// A failure has ended set to false, so Mirror::drain reports it as an error instead of storing it
// as the session's end.
DrainError failure(std::string text) { return DrainError{false, {}, std::move(text)}; }

}  // namespace

// Writes by length, since a string_view need not end in a zero byte, and flushes so the line is
// out before the caller goes on.
void standard_trace(Stream stream, std::string_view line) {
    std::FILE* out = stream == Stream::kOut ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

// Applies messages in the order they arrived and stops at the first error, leaving the rest in the
// channel. The forest comes last, so that its chunks are judged by the newest tick the messages
// brought.
std::expected<void, DrainError> AppSession::drain(session::AppChannel::Receiver& channel, const Services& services) {
    // A gone sender with nothing left reads as empty: the session reports
    // its own end with Ended first.
    while (auto message = channel.try_receive()) {
        if (auto r = apply(std::move(*message), services); !r) return r;
    }
    return apply_due_forest(services);
}

void AppSession::push_cue(std::string cue) {
    // Once the list is full, new cues are dropped and the held ones stay.
    if (cues.size() < kMaxCues) cues.push_back(std::move(cue));
}

// Turns an instant into a fractional tick by the clock anchor. With the anchor at tick 1000 and 20
// ticks a second, half a second later is 1010 and half a second earlier is 990. Without an anchor
// or a rate there is no answer.
std::optional<double> AppSession::tick_at(Instant instant) const {
    if (!anchor || tick_rate == 0) return std::nullopt;
    const double since = instant >= anchor->at ? std::chrono::duration<double>(instant - anchor->at).count()
                                               : -std::chrono::duration<double>(anchor->at - instant).count();
    return static_cast<double>(anchor->tick) + since * static_cast<double>(tick_rate);
}

// Gives a string key, not the text itself. The stop's reason counts only while reconnecting after
// a stop; 255, which stands when no reason is known, falls to the plain world_stopped.
std::string_view AppSession::link_status() const {
    switch (link.kind) {
        case LinkKind::Entering:
        case LinkKind::InWorld: return "world_connecting";
        case LinkKind::Queued: return "world_queue";
        case LinkKind::Reconnecting: break;
    }
    if (!stopping) return "world_reconnecting";
    switch (stop_reason) {
        case 0: return "world_restarting";
        case 1: return "world_stopped_update";
        case 2: return "world_stopped_maintenance";
        default: return "world_stopped";
    }
}

// Visits the message by mutable reference, so each branch can move its payload out. A branch that
// does not return early reaches the shared success at the end; an error stops the caller's loop.
std::expected<void, DrainError> AppSession::apply(session::AppMessage message, const Services& s) {
    return std::visit(
        [&](auto& m) -> std::expected<void, DrainError> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, app::Ended>) {
                // The session's end travels as an error with ended set, which breaks the drain;
                // Mirror::drain keeps the key and detail and itself returns success.
                return std::unexpected(DrainError{true, std::move(m.key), std::move(m.detail)});
            } else if constexpr (std::is_same_v<M, app::DoorPush>) {
                push_cue("door_push");
            } else if constexpr (std::is_same_v<M, app::ActionResult>) {
                // The macro is completed whatever the outcome and even without a panel; only a
                // refusal that carries a code goes on to the notice below.
                if (s.macros) s.macros->complete(m.macro_id, m.ok);
                if (!s.panel || m.code == 0 || m.ok) return {};
                auto& hud = s.panel->world_hud;
                for (std::size_t slot = 0; slot < hud.bar_macros.size(); ++slot) {
                    // Only the first bar slot holding the macro is marked, and the notice is set
                    // once; a macro that is not on the bar shows nothing.
                    if (hud.bar_macros[slot] != m.macro_id) continue;
                    hud.slots[slot].active = 2;
                    hud.set_notice(strings::game(m.code), s.now);
                    break;
                }
            } else if constexpr (std::is_same_v<M, app::FlightPoints>) {
                // Ids are 16-bit, so one bit each finds the known ones; a
                // long offer stays linear however many are known.
                std::vector<bool> known(std::size_t{1} << 16);
                for (std::uint16_t id : flight_points) known[id] = true;
                for (std::uint16_t id : m.ids) {
                    if (known[id]) continue;
                    // Marked as it goes, so an id repeated within one offer is also added only
                    // once. The list keeps the order of first arrival.
                    known[id] = true;
                    flight_points.push_back(id);
                }
                std::map<std::uint16_t, std::string> names;
                if (s.service_points) {
                    for (std::uint16_t id : m.ids) {
                        // The id is an index into the service points; one past their end stays
                        // without a name.
                        if (id >= s.service_points->size()) continue;
                        const auto [px, pz] = (*s.service_points)[id];
                        const MapLabel* best = nullptr;
                        double best_d = 0;
                        for (const MapLabel& label : s.map_labels) {
                            if (label.excluded) continue;
                            const double dx = static_cast<double>(label.x) - px;
                            const double dz = static_cast<double>(label.z) - pz;
                            const double d = dx * dx + dz * dz;  // the order is the distance's order
                            // A NaN distance taken first would stay the best for good, since no
                            // later distance compares as less than NaN.
                            if (!std::isfinite(d)) continue;
                            // Strictly less, so the first of equally near labels wins: squared
                            // distances 25, 9 and 9 choose the second label.
                            if (!best || d < best_d) best = &label, best_d = d;
                        }
                        if (best && !names.contains(id)) names.emplace(id, best->name);
                    }
                }
                // The panel gets the whole offer, known ids included, while flight_points gathers
                // the union of all offers.
                if (s.panel) s.panel->flight_points(m.ids, std::move(names));
            } else if constexpr (std::is_same_v<M, app::Places>) {
                places = std::move(m.places);
            } else if constexpr (std::is_same_v<M, app::Discovery>) {
                // A new grid must be in place before the single cells are set, because their
                // indexes refer to it and their bits are added on top.
                if (m.grid) {
                    discovery.key = m.grid->key;
                    discovery.bits = std::move(m.grid->cells);
                    discovery.width = m.grid->width;
                    discovery.height = m.grid->height;
                    discovery.changed = true;
                }
                const std::uint64_t cells = std::uint64_t{discovery.width} * discovery.height;
                for (std::uint32_t index : m.cells) {
                    // Two bounds: the cell must lie in the grid, and its byte must exist, as the
                    // bits may be shorter than width times height calls for.
                    if (index >= cells || index / 8 >= discovery.bits.size()) continue;
                    std::uint8_t& byte = discovery.bits[index / 8];
                    // Eight cells to a byte, lowest bit first: index 13 is byte 1, bit 5, mask 32.
                    const auto bit = static_cast<std::uint8_t>(1u << (index % 8));
                    // Only a cell not yet set counts as a change, so a repeated discovery does not
                    // raise the flag.
                    if ((byte & bit) == 0) discovery.changed = true;
                    byte |= bit;
                }
            } else if constexpr (std::is_same_v<M, app::GameNotice>) {
                if (s.panel) s.panel->push_system_line(strings::game(m.code));
            } else if constexpr (std::is_same_v<M, app::Announcement>) {
                announcement(m.announcement, s);
            } else if constexpr (std::is_same_v<M, app::Stopping>) {
                stopping = true;
                // 255 stands for no known reason. It holds unless the panel has an announced stop,
                // whose kind and text replace it below.
                stop_reason = 255;
                stop_text.clear();
                if (s.panel) {
                    s.panel->world_hud.hud.alerts.clear();
                    if (s.panel->stop) {
                        stop_text = std::move(s.panel->stop->text);
                        stop_reason = s.panel->stop->kind;
                        // The announced stop is used up here: its text has been moved out, and
                        // this session's own fields carry it until the link is back in the world.
                        s.panel->stop.reset();
                    }
                }
            } else if constexpr (std::is_same_v<M, app::FlightStarted>) {
                // A second flight for the same entity replaces the first.
                flights[m.entity] = Flight{std::move(m.route), m.start, m.end, m.landing, m.reverse};
            } else if constexpr (std::is_same_v<M, app::Play>) {
                if (!m.event) return {};
                const auto& character = m.event->character;
                // Read before the panel takes the event below, since this compares the panel's
                // character from before the event with the one arriving.
                const bool entering = s.panel && !s.panel->play_state.character && character;
                if (!character) {
                    entered.reset();
                } else {
                    // Refused before the panel sees the event. It also makes the later cast to an
                    // unsigned id keep its value.
                    if (character->id <= 0) {
                        std::ostringstream text;
                        text << qm_core::IdError(qm_core::IdError::Kind::kPayloadOutOfRange);
                        return std::unexpected(failure(text.str()));
                    }
                }
                std::optional<std::array<double, 3>> at;
                std::uint64_t id = 0;
                if (character) {
                    // Copied now because the event is moved into the panel below, and character
                    // refers into that event.
                    at = std::array<double, 3>{character->position[0], character->position[1], character->position[2]};
                    id = static_cast<std::uint64_t>(character->id);
                }
                // Held until Mirror::take_answered_presses collects them; past the limit further
                // presses are not recorded.
                if (answered_presses.size() < kMaxAnsweredPresses) answered_presses.push_back(m.event->press);
                if (s.panel) s.panel->apply(std::move(*m.event));
                if (entering && s.entry_stage == kEntryStageTaking) {
                    // The position is present here, as entering is true only when the event has a
                    // character.
                    entered = EnteredCharacter{s.now, *at, id, 2};
                    // The pack is consulted only when there is a renderer; otherwise the trace
                    // says the tile is not resident and counts zero tiles.
                    const qm_render::scene::Pack* scene = s.renderer ? s.pack : nullptr;
                    const bool ground = scene && scene->ground((*at)[0], (*at)[2]).has_value();
                    const std::uint64_t resident = scene ? scene->tiles.size() : 0;
                    const qm_core::TileKey tile{floor_tile((*at)[0]), floor_tile((*at)[2])};
                    s.trace(Stream::kErr, "entry_ground accepted tile=" + tile_text(tile) +
                                              " tile_resident=" + (ground ? "true" : "false") +
                                              " resident_tiles=" + std::to_string(resident) +
                                              " coarse=planet_and_continent");
                    if (s.release_input) s.release_input();
                    entry_taken = true;
                }
            } else if constexpr (std::is_same_v<M, app::Chat>) {
                chat(std::move(m.event), s);
            } else if constexpr (std::is_same_v<M, app::Townsfolk>) {
                if (s.panel && m.event) s.panel->townsfolk_event(*m.event);
            } else if constexpr (std::is_same_v<M, app::NewMail>) {
                if (s.panel) s.panel->push_system_line(strings::text("new_mail"));
            } else if constexpr (std::is_same_v<M, app::MarketService>) {
                if (s.panel && m.panel) s.panel->market_service(*m.panel);
            } else if constexpr (std::is_same_v<M, app::Welcome>) {
                // The rate turns ticks into seconds in tick_at, the clock and the forest's change
                // times.
                tick_rate = m.tick_hz;
                roll_duration = m.roll_duration;
                roll_cooldown = m.roll_cooldown;
                // A u16 angle is already below a full turn, so the remainder
                // only matters for the last step of rounding.
                double angle = static_cast<double>(m.heading) * (2 * std::numbers::pi) / 65536.0;
                angle = std::fmod(angle, 2 * std::numbers::pi);
                if (angle < 0) angle += 2 * std::numbers::pi;
                welcome_heading = angle;
            } else if constexpr (std::is_same_v<M, app::OwnView>) {
                // Also moves current_tick on, which decides the forest chunks that are due at the
                // end of the drain.
                own_view(std::move(m), s);
            } else if constexpr (std::is_same_v<M, app::Prepared>) {
                return prepared(std::move(m), s);
            } else if constexpr (std::is_same_v<M, app::Trunks>) {
                switches = std::move(m.switches);
                // Overwrites a set that has not been taken yet, so Mirror::take_trunks gives the
                // newest one only.
                trunks = std::move(m.trunks);
            } else if constexpr (std::is_same_v<M, app::TickView>) {
                // own_view copies the platforms from here into its sample, so a tick view has to
                // be applied before the own view it belongs to.
                tick_view = std::move(m);
            } else if constexpr (std::is_same_v<M, app::WalkDone>) {
                walk_done = m.ticks;
            } else if constexpr (std::is_same_v<M, app::WelcomeRecord>) {
                if (m.sky) sky = std::move(*m.sky);
            } else if constexpr (std::is_same_v<M, app::Environment>) {
                // Must be read before the assignment below, after which there is always a value.
                environment_had_previous = environment.has_value();
                environment = std::move(m.environment);
                environment_at = s.now;
            } else if constexpr (std::is_same_v<M, app::ForestChunk>) {
                // Only queued here; apply_due_forest hands it on once current_tick has reached the
                // chunk's tick.
                pending_forest.push_back(std::move(m.chunk));
            } else if constexpr (std::is_same_v<M, app::Kick>) {
                qm_render::kicks::Push record;
                const schema::LitterPush& p = m.push;
                // The top bit flags the mover kind; the id under it is the
                // entity's, as the own predictions name it.
                record.entity = p.mover & ~schema::LitterPush::kMoverFlag;
                // One packed value: the tick in the low 32 bits, the strength from bit 32 and
                // three bits of h from bit 40. An h of 9 keeps 9 & 7 = 1. The cell lists below use
                // the same layout, so values from both can be compared.
                record.after = std::uint64_t{p.tick} | std::uint64_t{p.strength} << 32 | std::uint64_t{p.h & 7u} << 40;
                record.tick = p.tick_after;
                record.cell = qm_core::litter::CellKey{qm_core::TileKey{p.offset_x, p.offset_z}, p.w};
                record.around = p.amounts;
                // Looked up before the record is applied, so that before is the value the push
                // found.
                if (const auto held = kicks.cells.find(record.cell); held != kicks.cells.end())
                    record.before = held->second;
                apply_kick_record(std::move(record), s);
            } else if constexpr (std::is_same_v<M, app::KickEvents>) {
                kick_events(m.entries, m.tick, s);
            } else if constexpr (std::is_same_v<M, app::Kicks> || std::is_same_v<M, app::KickStates>) {
                std::vector<std::pair<qm_core::litter::CellKey, CellValue>> list;
                list.reserve(m.cells.size());
                for (const session::KickCell& c : m.cells) {
                    // Zero stays as the value of a cell that has no kick.
                    CellValue value = 0;
                    if (c.kick) {
                        // Capped so the strength stays in its eight bits: 300 becomes 255 instead
                        // of running into the code at bit 40.
                        const std::uint64_t strength = std::min<std::uint16_t>(c.amount, 255);
                        value = std::uint64_t{c.kick->time} | strength << 32 | std::uint64_t{c.kick->code & 7u} << 40;
                    }
                    list.emplace_back(unpack_cell(c.cell), value);
                }
                if constexpr (std::is_same_v<M, app::Kicks>) {
                    apply_kick_list(list, s);
                } else {
                    kick_states(list, m.tick, s);
                }
            } else if constexpr (std::is_same_v<M, app::KickResync>) {
                // Drops the predictions later than the message's tick; those at or before it stay.
                std::erase_if(kicks.predicted, [&](const auto& e) { return session::later(e.first, m.tick); });
            } else if constexpr (std::is_same_v<M, app::PredictedKick>) {
                predicted_kick(m);
            } else if constexpr (std::is_same_v<M, app::Clock>) {
                // The first clock message, or one that comes before the rate is known, simply sets
                // the anchor, as no drift can be worked out yet.
                if (!anchor || tick_rate == 0) {
                    anchor = ClockAnchor{m.received, m.tick};
                    return {};
                }
                const double period = 1.0 / static_cast<double>(tick_rate);
                const double elapsed = seconds_between(anchor->at, m.received);
                // How many ticks the message is ahead of the anchor's clock; negative means it
                // came late. The signed difference holds across the tick's wrap. At 20 ticks a
                // second, an anchor at tick 100 and tick 118 arriving 1 s later give 18 - 20 = -2.
                const double lag = static_cast<double>(static_cast<std::int32_t>(m.tick - anchor->tick)) - elapsed / period;
                if (lag >= -40 && lag <= 0) {
                    // A late message moves the anchor by one hundredth of its lag: 2 ticks of 50
                    // ms make 1 ms. Jitter therefore hardly shifts the clock, while a message
                    // ahead of it, or more than 40 ticks behind, sets the anchor anew below.
                    anchor->at += std::chrono::duration_cast<Instant::duration>(
                        std::chrono::duration<double>(period * -lag * 0.01));
                } else {
                    anchor = ClockAnchor{m.received, m.tick};
                }
            } else if constexpr (std::is_same_v<M, app::EntityStates>) {
                for (app::EntityState& e : m.states) {
                    RemoteEntity& record = entity(e.entity);
                    // Only a state later than the newest is kept, so duplicates and late arrivals
                    // fall away and the list stays in tick order. RemoteEntity::position relies on
                    // the last one being the newest.
                    if (!record.states.empty() && !session::later(e.tick, record.states.back().first)) continue;
                    record.states.emplace_back(e.tick, std::move(e.state));
                    if (record.states.size() > RemoteEntity::kMaxStates) record.states.pop_front();
                }
            } else if constexpr (std::is_same_v<M, app::EntitiesGone>) {
                for (std::uint64_t id : m.entities) entities.erase(id);
            } else if constexpr (std::is_same_v<M, app::EntityGear>) {
                EntityGearRecord gear;
                gear.value = m.value;
                if (s.panel) {
                    for (std::size_t i = 0; i < m.items.size(); ++i) {
                        // Without a panel, or for an item it has no definition of, the entry keeps
                        // its default value.
                        if (const auto* def = s.panel->definition(m.items[i])) gear.items[i] = def->value_d;
                    }
                }
                std::deque<EntityGearRecord>& queue = entity(m.entity).gear;
                // The oldest gear makes room before the new one is added.
                if (queue.size() >= RemoteEntity::kMaxGear) queue.pop_front();
                queue.push_back(gear);
            } else if constexpr (std::is_same_v<M, app::EntityCreature>) {
                entity(m.entity).creature = m.creature;
            } else if constexpr (std::is_same_v<M, app::EntityBody>) {
                entity(m.entity).body = m.body;
            } else if constexpr (std::is_same_v<M, app::EntityResident>) {
                entity(m.entity).resident = m.resident;
            } else if constexpr (std::is_same_v<M, app::EntityServitor>) {
                RemoteEntity& record = entity(m.entity);
                record.body = m.body;
                // A tint of 0 is raised to 1.
                record.tint = std::max<std::uint8_t>(m.tint, 1);
                record.label = strings::text("servitor_label");
            } else if constexpr (std::is_same_v<M, app::EntityName>) {
                entity(m.entity).label = std::move(m.name);
            } else if constexpr (std::is_same_v<M, app::EntityPlateCode>) {
                entity(m.entity).plate = m.code;
            } else if constexpr (std::is_same_v<M, app::Blows>) {
                // Added to the blows not yet taken; Mirror::take_blows empties the list, and so
                // does a rejoin.
                for (session::Blow& b : m.blows) blows.push_back(std::move(b));
                keep_lays(std::move(m.lays));
            } else if constexpr (std::is_same_v<M, app::GroundLays>) {
                keep_lays(std::move(m.lays));
            } else if constexpr (std::is_same_v<M, app::Progress>) {
                progress(m.progress, s);
            } else if constexpr (std::is_same_v<M, app::ProbeResults>) {
                for (const auto& [id, clear] : m.results) {
                    // Looked up with find, so a result for an entity that has no record is
                    // ignored.
                    if (auto it = entities.find(id); it != entities.end()) it->second.probe_clear = clear;
                }
            } else if constexpr (std::is_same_v<M, app::Rejoined>) {
                rejoin(s);
            } else {
                // Whatever is left must be a link, so a message type added without a branch of its
                // own fails to compile.
                static_assert(std::is_same_v<M, app::Link>);
                // The place in the queue counts only while queued: going from 5 to 4 is traced,
                // and the same state sent again is not.
                const bool changed = m.state.kind != link.kind ||
                                     (m.state.kind == LinkKind::Queued && m.state.position != link.position);
                if (changed) s.trace(Stream::kOut, "walk link=" + link_text(m.state));
                link = m.state;
                if (link.kind == LinkKind::InWorld) {
                    // Back in the world the stop is over. Mirror::note_countdown has to see the
                    // flag before it is cleared here, which is why Mirror::drain calls it before
                    // apply.
                    stopping = false;
                    stop_reason = 255;
                    stop_text.clear();
                } else if (link.kind == LinkKind::Reconnecting) {
                    // Tested before the reset below, so the flag records that the link was lost
                    // with a character entered; a second such message leaves it as it is.
                    if (entered) reconnected_in_world = true;
                    entered.reset();
                    if (s.release_input) s.release_input();
                }
            }
            return {};
        },
        message.value);
}

// Takes over a world built in the background. The tile sets are updated first, then the renderer
// gets the world, the kept forest chunks and the kicks, as each of these has to be put into the
// new world again. A message without a pack does nothing.
std::expected<void, DrainError> AppSession::prepared(app::Prepared message, const Services& s) {
    if (!message.pack) return {};
    session::PreparedPack& pack = *message.pack;
    live_tile = pack.centre;
    forest_tiles = std::move(pack.forest);
    site_positions = std::move(pack.site_positions);
    // Only the forest of the new world's tiles is kept: replayed into every
    // world, chunks of tiles left behind would grow with the way travelled.
    std::erase_if(live_forest, [&](const auto& entry) {
        return !forest_tiles.contains(qm_core::TileKey{std::get<0>(entry.first), std::get<1>(entry.first)});
    });
    // Without a renderer only the tile and site data above are kept; scene_pack and the count of
    // worlds stay unchanged.
    if (!s.renderer) return {};
    ++worlds_prepared;
    const Instant t0 = std::chrono::steady_clock::now();
    if (pack.world) {
        // A refusal returns before scene_pack and resident_tiles change, so those two follow only
        // a world the renderer has accepted.
        if (auto r = s.renderer->set_prepared(std::move(pack.world)); !r) return std::unexpected(failure(r.error()));
    }
    scene_pack = std::move(pack.pack);
    resident_tiles = pack.tiles;
    const auto seconds = static_cast<float>(seconds_between(s.origin, s.now));
    // Each chunk keeps its own tick, so its change time is worked out from its real age and old
    // changes do not start over in the new world.
    for (const auto& [key, chunk] : live_forest) {
        if (auto r = s.renderer->apply_forest_chunk(chunk, current_tick, tick_rate, seconds); !r)
            return std::unexpected(failure(r.error()));
    }
    // Covers the installing and the forest replay, but not the kicks handed over below.
    const double activation_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    char times[96];
    std::snprintf(times, sizeof times, " background_ms=%.3f activation_ms=%.3f", pack.background_ms, activation_ms);
    s.trace(Stream::kOut, "m3b_stream_upload tile=" + tile_text(pack.centre) +
                              " resident_tiles=" + std::to_string(pack.tiles) + times);
    if (s.renderer->has_scene() && !kicks.cells.empty()) {
        // The whole map is handed over, not just recent changes, since a new world starts without
        // the earlier ones.
        const std::vector<std::pair<qm_core::litter::CellKey, CellValue>> all(kicks.cells.begin(), kicks.cells.end());
        hand_kicks(s, current_tick, all);
    }
    return {};
}

std::expected<void, DrainError> AppSession::apply_due_forest(const Services& s) {
    // Taken into a local queue so that chunks not yet due can go back to pending_forest without
    // this loop meeting them again. They keep their order.
    std::deque<schema::ForestChunk> looking = std::move(pending_forest);
    // A moved-from deque is valid but its contents are unspecified, so it is emptied before chunks
    // are put back.
    pending_forest.clear();
    const auto seconds = static_cast<float>(seconds_between(s.origin, s.now));
    while (!looking.empty()) {
        schema::ForestChunk chunk = std::move(looking.front());
        looking.pop_front();
        if (session::later(chunk.tick, current_tick)) {
            pending_forest.push_back(std::move(chunk));
            continue;
        }
        // Worked out while the chunk is whole, as the chunk is moved into live_forest at the end.
        const std::uint8_t form = forest_form(chunk);
        if (s.renderer) {
            if (auto r = s.renderer->apply_forest_chunk(chunk, current_tick, tick_rate, seconds); !r)
                return std::unexpected(failure(r.error()));
        }
        const ForestKey key{chunk.tile_x, chunk.tile_z, chunk.chunk, form};
        const auto* sites = std::get_if<schema::PlantSites>(&chunk.body);
        // Plant sites with no states withdraw the record: the renderer has been told above, and
        // without an entry the chunk is not replayed into later worlds.
        if (sites && sites->states.empty()) {
            live_forest.erase(key);
        } else {
            // One chunk is held per key, the last applied, so repeated changes to one place do not
            // make the replay longer.
            live_forest.insert_or_assign(key, std::move(chunk));
        }
    }
    return {};
}

void AppSession::keep_lays(std::vector<lay::Relief> arrived) {
    // A relief built again (on a new collision world) replaces the one of
    // the same geometry.
    for (lay::Relief& relief : arrived) {
        // An entry with no relief behind it is skipped and leaves a held one of the same geometry
        // in place.
        if (!relief.second) continue;
        std::erase_if(lays, [&](const lay::Relief& r) { return r.first == relief.first; });
        // Checked after the replaced one is gone, so renewing a relief in a full list does not
        // push out another. Otherwise the oldest goes.
        if (lays.size() >= kMaxLays) lays.erase(lays.begin());
        lays.push_back(std::move(relief));
    }
}

// Drops what belonged to the old session: entities, blows, flights, kicks, forest and clock.
// Places, discovery and flight points are not touched here and stay until messages change them.
void AppSession::rejoin(const Services& s) {
    ++rejoins;
    cues.clear();
    blows.clear();
    flights.clear();
    if (s.renderer) s.renderer->reset_live_forest();
    kicks = KickMaps{};
    live_forest.clear();
    pending_forest.clear();
    if (s.macros) s.macros->reset_sequences();
    if (s.panel) s.panel->rejoin();
    entities.clear();
    // The next clock message sets a fresh anchor; until then tick_at has no answer.
    anchor.reset();
}

// Puts an announcement on the panel, and does nothing without one. Mirror::note_countdown keeps
// the countdown separately, so that one does not depend on the panel.
void AppSession::announcement(const schema::Announcement& a, const Services& s) {
    if (!s.panel) return;
    play::PlayUi& ui = *s.panel;
    const Instant now = s.now;
    using Kind = schema::Announcement::Kind;
    if (a.kind == Kind::kCancelled) {
        if (!ui.stop) {
            ui.tick_announcements(now);
            return;
        }
        // Only a cancellation within the last minute is remembered, so the
        // panel can say the stop was called off close to its end.
        const auto left_ms = ui.stop->deadline > now
                                 ? std::chrono::duration_cast<std::chrono::milliseconds>(ui.stop->deadline - now).count()
                                 : 0;
        // Rounds up to whole seconds: 60000 ms is 60 and still within the minute, while 60001 ms
        // is 61 and is not.
        const auto left = (left_ms + 999) / 1000;
        // Saved before cancel_stop runs, so that a cancellation with more than a minute left can
        // put the earlier value back.
        const auto kept = ui.stop_cancelled_at;
        ui.cancel_stop(now);
        if (left > 60) ui.stop_cancelled_at = kept;
        return;
    }
    // Any announcement other than a cancellation ends the memory of an earlier one.
    ui.stop_cancelled_at.reset();
    switch (a.kind) {
        case Kind::kLine:
            ui.push_system_line(a.text);
            ui.tick_announcements(now);
            break;
        case Kind::kWarning: ui.warn(a.text, now); break;
        default: {
            const auto reason = static_cast<std::uint8_t>(a.reason);
            // Only reasons 0 to 2 are shown as a stop, the same three that link_status has texts
            // for; others just bring the alert lines up to date.
            if (reason > 2) {
                ui.tick_announcements(now);
                break;
            }
            // A repeat the panel absorbs does not tick it, and the alert
            // lines must follow at once either way; a second tick at the same
            // instant changes nothing.
            ui.announce_stop(reason, a.text, a.seconds, now);
            ui.tick_announcements(now);
            break;
        }
    }
}

void AppSession::progress(const schema::Progress& p, const Services& s) {
    // Kept even without a panel; everything after this is only for show.
    latest_progress = p;
    if (!s.panel) return;
    auto& hud = s.panel->world_hud;
    const Instant now = s.now;
    if (p.tail) {
        const std::string gain = strings::format("xp_gain", {{"amount", strings::grouped(p.tail->value)}});
        // A gain that names a place becomes the discovery banner with the gain inside it; one
        // without a place becomes the plain gain banner.
        if (!p.tail->place) {
            hud.xp_gain = world_hud::Banner{gain, now};
        } else {
            hud.discovery =
                world_hud::Banner{strings::format("xp_discovered", {{"place", *p.tail->place}, {"gain", gain}}), now};
        }
    }
    // The record's first word flags a level reached; the level rides in the
    // low half of its 32-bit member.
    const auto level = static_cast<std::uint16_t>(p.value);
    if (p.word != 0) {
        const std::string decimal = std::to_string(level);
        hud.level_up = world_hud::Banner{decimal, now};
        s.panel->push_system_line(strings::format("level_reached_line", {{"level", decimal}}));
    }
    // Starts from what the HUD already shows, so any member not set below keeps its value.
    world_hud::Experience experience = hud.experience.value_or(world_hud::Experience{});
    experience.level = level;
    experience.experience = p.values[0];
    experience.needed = p.values[1];
    experience.rested = p.values[2];
    hud.experience = experience;
}

// Sets how long a speech bubble lasts, then passes the event to the panel. Only a say message
// without an error gets a bubble, but the panel receives every event that is not null.
void AppSession::chat(std::unique_ptr<schema::play::ChatEvent> event, const Services& s) {
    if (!event) return;
    if (event->channel == schema::play::ChatChannel::kSay && event->error == 0) {
        std::size_t chars = 0;
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes: an accented letter
        // of two bytes counts once.
        for (unsigned char c : event->text) chars += qm_core::utf8::is_continuation(c) ? 0 : 1;
        // 0.07 s a character, held between 1 and 4 s: 20 characters give 1.4 s, 5 give 1 s and 100
        // give 4 s.
        const double shown = std::clamp(0.07 * static_cast<double>(chars), 1.0, 4.0);
        const Instant until = s.now + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(shown));
        // A press number other than 0 marks the line as this client's own, so its bubble time is
        // kept apart from the entities.
        if (event->press != 0) {
            own_bubble_until = until;
        } else {
            for (auto& [id, record] : entities) {
                // The speaker is found by name alone, and the first entity with that label gets
                // the bubble; if none matches, no bubble time is set.
                if (record.label == event->name) {
                    record.bubble_until = until;
                    break;
                }
            }
        }
    }
    if (s.panel) s.panel->chat(*event);
}

}  // namespace qm_client::walk::app_session
