// Litter kicks as the app keeps them: the newest value per cell, the recent
// kicks by tick and source, and the own character's predicted pushes until
// the world confirms them. Cell values only move forward in time.
#include <algorithm>
#include <cmath>
#include <limits>

#include "qm_client/walk/mirror/world_state.hpp"

namespace qm_client::walk::app_session {

namespace {

using qm_core::litter::CellKey;
using Entry = std::pair<CellKey, CellValue>;

constexpr std::int64_t kTileCm = qm_core::TileKey::kCentimetres;
constexpr std::int64_t kCellCm = qm_core::litter::kCellCentimetres;

// A cell value packs the tick in bits 0 to 31, the strength in bits 32 to 39 and the direction in
// bits 40 to 47.
std::uint32_t tick_of(CellValue v) { return static_cast<std::uint32_t>(v); }
std::uint32_t strength_of(CellValue v) { return static_cast<std::uint32_t>((v >> 32) & 0xFF); }
std::uint32_t direction_of(CellValue v) { return static_cast<std::uint32_t>((v >> 40) & 0xFF); }
// Strength and direction are masked to a byte so that neither spills into its neighbour: tick 100,
// strength 200 and direction 3 give 0x03C800000064.
CellValue value_of(std::uint32_t tick, std::uint32_t strength, std::uint32_t direction) {
    return std::uint64_t{tick} | std::uint64_t{strength & 0xFFu} << 32 | std::uint64_t{direction & 0xFFu} << 40;
}
// Ticks wrap at 32 bits, so they are compared by their difference and not by size: tick 5 against
// 0xFFFFFFFB gives +10, meaning later. This holds while the two are less than half the range
// apart.
std::int32_t signed_gap(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // C++ division truncates towards zero; this lowers the quotient when the signs differ and a
    // remainder is left, so -7 / 4 gives -2. Tiles left of the origin depend on it.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool fits_i32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// The centre of a cell in whole centimetres.
std::array<std::int64_t, 2> cell_centre(const CellKey& cell) {
    // The cell index holds the column in its low byte and the row in its high byte.
    return {std::int64_t{cell.tile.x} * kTileCm + (cell.cell & 0xFF) * kCellCm + kCellCm / 2,
            std::int64_t{cell.tile.z} * kTileCm + (cell.cell >> 8) * kCellCm + kCellCm / 2};
}

// The tile along one axis of a kick event's cell: the own character's tile
// when its lowest bit matches the event's parity, else the neighbour on the
// side the character stands nearer to.
std::int64_t parity_tile(std::int64_t position_cm, bool parity) {
    const std::int64_t tile = floor_div(position_cm, kTileCm);
    // Testing the low bit works for negative tiles too. From tile 4 with odd parity the answer is
    // 3 in the lower half of the tile and 5 in the upper half.
    if (((tile & 1) != 0) == parity) return tile;
    const std::int64_t within = position_cm - tile * kTileCm;
    return within < kTileCm / 2 ? tile - 1 : tile + 1;
}

// Metres to whole centimetres, none for a position that is not a number or
// beyond any tile.
std::optional<std::int64_t> to_cm(double metres) {
    const double cm = std::floor(metres * 100.0);
    // Written as a negated range test so that NaN, which fails every comparison, is turned away
    // before the cast.
    if (!(cm >= -9.0e15 && cm <= 9.0e15)) return std::nullopt;
    return static_cast<std::int64_t>(cm);
}

}  // namespace

// The number of ticks over which a kick fades to nothing: 18'000 at rate 30. A rate of 0, or one
// whose product does not fit 32 bits, has no lifetime, and most callers then leave the kicks
// alone.
std::optional<std::uint32_t> kick_lifetime(std::uint32_t rate) {
    const std::uint64_t lifetime = std::uint64_t{600} * rate;
    if (rate == 0 || lifetime > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(lifetime);
}

// How many ticks stale entries are still kept: 335 at rate 30. A huge rate stops at the 32-bit
// maximum instead of wrapping.
std::uint32_t kick_grace(std::uint32_t rate) {
    const std::uint64_t grace = std::uint64_t{10} * rate + 35;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(grace, std::numeric_limits<std::uint32_t>::max()));
}

// Strength falls in a straight line with age and rounds down: strength 100 with lifetime 18'000 is
// 50 at age 9'000. The product is taken in 64 bits because it can exceed 32.
std::uint32_t decayed_strength(CellValue value, std::uint32_t tick, std::uint32_t lifetime) {
    if (lifetime == 0) return 0;
    const std::uint32_t age = tick - tick_of(value);  // a value from after `tick` reads as very old
    if (age >= lifetime) return 0;
    return static_cast<std::uint32_t>(std::uint64_t{strength_of(value)} * (lifetime - age) / lifetime);
}

// Tile x sits in the top 24 bits, tile z in the next 24 and the cell index in the low 16. The tile
// numbers are signed, so 0xFFFFFF has to come out as -1.
CellKey unpack_cell(std::uint64_t key) {
    const auto signed24 = [](std::uint64_t bits) {
        const auto v = static_cast<std::int32_t>(bits & 0xFFFFFF);
        return (v & 0x800000) != 0 ? v - 0x1000000 : v;
    };
    return CellKey{qm_core::TileKey{signed24(key >> 40), signed24(key >> 16)}, static_cast<std::uint16_t>(key)};
}

// Samples the 5 by 5 block around a cell, row by row from offset (-2, -2) to (2, 2). Entry 12 is
// the cell itself and stays 0, as do neighbours with no kick or one that has faded by the given
// tick.
std::array<std::uint16_t, 25> neighbourhood(const std::map<CellKey, CellValue>& cells, const CellKey& cell,
                                            std::uint32_t tick, std::uint32_t lifetime) {
    std::array<std::uint16_t, 25> out{};
    const auto [cx, cz] = cell_centre(cell);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i == 12) continue;
        const std::int64_t x = cx + (static_cast<std::int64_t>(i % 5) - 2) * kCellCm;
        const std::int64_t z = cz + (static_cast<std::int64_t>(i / 5) - 2) * kCellCm;
        const std::int64_t tx = floor_div(x, kTileCm), tz = floor_div(z, kTileCm);
        if (!fits_i32(tx) || !fits_i32(tz)) continue;
        // Going through centimetres lets the block cross a tile border: the neighbour's tile is
        // worked out anew, and what remains within that tile gives its column and row.
        const auto column = static_cast<std::uint16_t>((x - tx * kTileCm) / kCellCm);
        const auto row = static_cast<std::uint16_t>((z - tz * kTileCm) / kCellCm);
        const CellKey at{qm_core::TileKey{static_cast<std::int32_t>(tx), static_cast<std::int32_t>(tz)},
                         static_cast<std::uint16_t>(column | row << 8)};
        const auto held = cells.find(at);
        if (held == cells.end()) continue;
        const std::uint32_t decayed = decayed_strength(held->second, tick, lifetime);
        if (decayed == 0) continue;
        // The direction takes the low three bits and the strength sits above it, so strength 50
        // with direction 3 gives 403.
        out[i] = static_cast<std::uint16_t>(decayed * 8 + direction_of(held->second));
    }
    return out;
}

void AppSession::hand_kicks(const Services& s, std::uint32_t tick, std::span<const Entry> entries) {
    // Without a scene the entries are not queued for later; the session's own cell map still holds
    // the values.
    if (!s.renderer || !s.renderer->has_scene()) return;
    s.renderer->receive_kicks(tick, tick_rate, entries);
}

// Takes in a confirmed kick: it replaces the matching prediction, enters the history and updates
// the cell if it is new enough.
void AppSession::apply_kick_record(qm_render::kicks::Push record, const Services& s) {
    const std::uint32_t t = tick_of(record.after);
    // A prediction goes only when both tick and entity agree, so someone else's kick at the same
    // tick leaves the own one standing.
    if (auto p = kicks.predicted.find(t); p != kicks.predicted.end() && p->second.entity == record.entity)
        kicks.predicted.erase(p);
    const CellKey cell = record.cell;
    const CellValue after = record.after;
    // The record is moved from here, which is why cell and after were copied out first. It enters
    // the history even when the cell already holds a newer value.
    kicks.history.insert_or_assign(std::pair{t, record.entity}, std::move(record));
    auto [held, inserted] = kicks.cells.try_emplace(cell, after);
    // On equal ticks the confirmed value wins.
    if (!inserted && signed_gap(t, tick_of(held->second)) >= 0) held->second = after;
    // Sends what the cell holds now, which is the newer stored value if this record came late.
    const Entry entry{cell, held->second};
    hand_kicks(s, current_tick, std::span(&entry, 1));
}

// Applies cell values that come without a kicker, and gives each accepted one a history record as
// well. With no valid lifetime the whole list is ignored.
void AppSession::apply_kick_list(std::span<const Entry> list, const Services& s) {
    const auto lifetime = kick_lifetime(tick_rate);
    if (!lifetime) return;
    std::vector<Entry> kept;
    kept.reserve(list.size());
    for (const auto& [cell, v] : list) {
        CellValue previous = 0;
        if (const auto held = kicks.cells.find(cell); held != kicks.cells.end()) {
            // An entry with the same tick as the stored value is skipped too, so a repeated list
            // adds no second record.
            if (signed_gap(tick_of(v), tick_of(held->second)) <= 0) continue;
            // A stored kick that has faded out by the new tick counts as no previous kick, and
            // before stays 0.
            if (decayed_strength(held->second, tick_of(v), *lifetime) != 0) previous = held->second;
        }
        kicks.cells.insert_or_assign(cell, v);
        // A cell kick without a kicker gets a source of its own that no
        // entity id can take.
        const std::uint64_t source = ~((std::uint64_t{1} << 32) + cell.cell);
        qm_render::kicks::Push record;
        record.entity = source;
        record.before = previous;
        record.after = v;
        record.tick = current_tick + 2;
        record.cell = cell;
        // Entries earlier in the list are already stored, so they show up among the neighbours of
        // later ones.
        record.around = neighbourhood(kicks.cells, cell, tick_of(v), *lifetime);
        kicks.history.insert_or_assign(std::pair{current_tick, source}, std::move(record));
        kept.emplace_back(cell, v);
    }
    expire_cells(current_tick);
    hand_kicks(s, current_tick, kept);
}

// Takes over cell values as plain state: unlike apply_kick_list it writes no history, so these
// cells change without a recorded kick.
void AppSession::kick_states(std::span<const Entry> list, std::uint32_t tick, const Services& s) {
    std::vector<Entry> kept;
    kept.reserve(list.size());
    for (const auto& [cell, v] : list) {
        const auto held = kicks.cells.find(cell);
        // A value that falls behind the stored one is left out of both the map and the batch for
        // the renderer.
        if (held != kicks.cells.end() && session::later(tick_of(held->second), tick_of(v))) continue;
        kicks.cells.insert_or_assign(cell, v);
        kept.emplace_back(cell, v);
    }
    expire_cells(tick);
    hand_kicks(s, tick, kept);
}

// Handles three kinds of event. A litter push carries its own tile, ticks and neighbour amounts;
// the other two give only the parity of the tile and are resolved against where the own character
// stands.
void AppSession::kick_events(const std::vector<schema::KickEntry>& events, std::uint32_t tick, const Services& s) {
    const auto lifetime = kick_lifetime(tick_rate);
    if (!lifetime) return;
    for (const schema::KickEntry& event : events) {
        if (const auto* push = std::get_if<schema::LitterPush>(&event)) {
            qm_render::kicks::Push record;
            // The flag bit is cleared so that the entity can match the one stored with a
            // prediction.
            record.entity = push->mover & ~schema::LitterPush::kMoverFlag;
            record.after = value_of(push->tick, push->strength, push->h & 7u);
            record.tick = push->tick_after;
            record.cell = CellKey{qm_core::TileKey{push->offset_x, push->offset_z}, push->w};
            record.around = push->amounts;
            // The old value has to be read before apply_kick_record, which may overwrite the cell.
            if (const auto held = kicks.cells.find(record.cell); held != kicks.cells.end()) record.before = held->second;
            apply_kick_record(std::move(record), s);
            continue;
        }
        // The other kinds name their cell relative to the own character.
        if (!own.move) continue;
        const auto own_x = to_cm(own.move->position.x);
        const auto own_z = to_cm(own.move->position.z);
        if (!own_x || !own_z) continue;
        // Parity leaves two candidate tiles per axis, so this depends on the kick being near the
        // own character.
        const auto cell_at = [&](bool parity_x, bool parity_z, std::uint16_t index) -> std::optional<CellKey> {
            const std::int64_t tx = parity_tile(*own_x, parity_x), tz = parity_tile(*own_z, parity_z);
            if (!fits_i32(tx) || !fits_i32(tz)) return std::nullopt;
            return CellKey{qm_core::TileKey{static_cast<std::int32_t>(tx), static_cast<std::int32_t>(tz)}, index};
        };
        if (const auto* single = std::get_if<schema::SingleKick>(&event)) {
            const auto cell = cell_at(single->flag_a, single->flag_b, single->cell);
            if (!cell) continue;
            // The kicker is named by the lowest byte of its id only: the
            // nearest mover with that byte, the own character first.
            const auto [cx, cz] = cell_centre(*cell);
            const double centre_x = static_cast<double>(cx) / 100.0, centre_z = static_cast<double>(cz) / 100.0;
            std::optional<std::uint64_t> source;
            double best = 0;
            const auto consider = [&](std::uint64_t id, double x, double z) {
                const double d = (x - centre_x) * (x - centre_x) + (z - centre_z) * (z - centre_z);
                if (!std::isfinite(d)) return;
                // Only a strictly smaller distance replaces the choice, so on a tie the own
                // character, considered first, stays the source.
                if (!source || d < best) source = id, best = d;
            };
            if (own.view && (static_cast<std::uint64_t>(own.view->own_entity) & 0xFF) == single->extra)
                consider(static_cast<std::uint64_t>(own.view->own_entity), own.move->position.x, own.move->position.z);
            for (const auto& [id, record] : entities) {
                if ((id & 0xFF) != single->extra) continue;
                if (const auto at = record.position()) consider(id, (*at)[0], (*at)[2]);
            }
            // With no mover matching the byte, an inverted number built from the byte and the cell
            // stands in as the source.
            const std::uint64_t kicker =
                source ? *source : ~(std::uint64_t{single->extra} + std::uint64_t{single->cell} * 256);
            const std::uint32_t at = single->tick ? *single->tick : tick;
            qm_render::kicks::Push record;
            record.entity = kicker;
            record.after = value_of(at, single->amount, single->value & 7u);
            record.tick = current_tick + 2;
            record.cell = *cell;
            record.around = neighbourhood(kicks.cells, *cell, at, *lifetime);
            if (const auto held = kicks.cells.find(*cell); held != kicks.cells.end()) record.before = held->second;
            apply_kick_record(std::move(record), s);
            continue;
        }
        const auto& counted = std::get<schema::CountedKick>(event);
        const auto cell = cell_at(counted.flag_a, counted.flag_b, counted.cell);
        if (!cell) continue;
        CellValue v = 0;
        if (counted.amount != 0) {
            // The tick is either absolute or an age counted back from the message: with tick 1000
            // and a count of 40 the kick happened at 960.
            const std::uint32_t at = counted.full_tick ? counted.tick : tick - counted.tick;
            v = value_of(at, counted.amount, counted.value & 7u);
        }
        const Entry entry{*cell, v};
        // With this flag the kick goes through the list path and gets a history record; without it
        // only the stored cell value may change.
        if (counted.flag_c) {
            apply_kick_list(std::span(&entry, 1), s);
            continue;
        }
        const auto held = kicks.cells.find(*cell);
        if (held == kicks.cells.end()) {
            kicks.cells.emplace(*cell, v);
        } else if (session::later(tick_of(v), tick_of(held->second))) {
            held->second = v;
        }
        hand_kicks(s, current_tick, std::span(&entry, 1));
    }
}

// Builds the own character's kick ahead of confirmation. It is kept apart in predicted and never
// written to the cell map, so apply_kick_record can drop it again without undoing anything.
void AppSession::predicted_kick(const session::app::PredictedKick& kick) {
    const std::uint32_t t = kick.tick;
    if (kicks.predicted.contains(t)) return;  // one prediction per tick

    // The previous kick of the cell: the nearest earlier record, the history
    // before the predictions on a tie, else the cell's stored value.
    std::optional<CellValue> previous;
    std::int64_t nearest = 0;
    const auto look = [&](std::uint32_t key_tick, const qm_render::kicks::Push& record) {
        if (!(record.cell == kick.cell)) return;
        const std::int32_t gap = signed_gap(t, key_tick);
        // Records from the same tick or later are not previous kicks. The strict comparison below
        // keeps the history's record when a prediction is equally near.
        if (gap <= 0) return;
        if (!previous || gap < nearest) previous = record.after, nearest = gap;
    };
    for (const auto& [key, record] : kicks.history) look(key.first, record);
    for (const auto& [key, record] : kicks.predicted) look(key, record);
    if (!previous) {
        if (const auto held = kicks.cells.find(kick.cell); held != kicks.cells.end()) previous = held->second;
    }

    const std::uint32_t lifetime = kick_lifetime(tick_rate).value_or(0);
    // A quarter of the speed, at least 1 and at most 255: a speed of 300 pushes with 75. If 50 is
    // left of the previous kick, the new strength is 125.
    const std::uint32_t push = std::clamp<std::uint32_t>(kick.speed_cm / 4, 1, 255);
    const std::uint32_t decayed = previous ? decayed_strength(*previous, t, lifetime) : 0;
    const std::uint32_t strength = std::min<std::uint32_t>(push + decayed, 255);
    // The stronger part sets the direction: a push of 75 onto a remainder of 100 keeps the old
    // direction, while an equal push already turns it.
    const std::uint32_t direction = previous && push < decayed ? direction_of(*previous) : kick.direction;

    qm_render::kicks::Push record;
    record.entity = static_cast<std::uint64_t>(kick.entity);
    record.before = previous.value_or(0);
    record.after = value_of(t, strength, direction);
    record.tick = t + 2;
    record.cell = kick.cell;
    // The neighbours come from the stored cells alone, so other pending predictions do not show in
    // them.
    record.around = neighbourhood(kicks.cells, kick.cell, t, lifetime);
    kicks.predicted.emplace(t, std::move(record));
}

// Drops cells some time after they have faded, not at once, so a late message can still be
// compared with the stored tick.
void AppSession::expire_cells(std::uint32_t tick) {
    const auto lifetime = kick_lifetime(tick_rate);
    if (!lifetime) return;
    const std::uint32_t grace = kick_grace(tick_rate);
    std::erase_if(kicks.cells, [&](const auto& entry) {
        const CellValue v = entry.second;
        // A weaker kick fades out earlier because strength rounds down. With lifetime 18'000 and
        // strength 2 the end lies 9'001 ticks after the kick: at 9'000 the strength is still 1.
        const std::uint32_t strength = strength_of(v);
        // The first tick at which the decayed strength is 0.
        const std::uint32_t end = strength == 0 ? tick_of(v) : tick_of(v) + *lifetime - (*lifetime - 1) / strength;
        // The wrapping difference is negative while the end lies ahead or the grace is still
        // running, so such cells stay. At rate 30 a cell goes 336 ticks after its end.
        return signed_gap(tick - end, grace) > 0;
    });
}

// Clears out recorded kicks by age alone, whatever their strength, and with them predictions that
// were never confirmed.
void AppSession::expire_history() {
    const std::uint32_t grace = kick_grace(tick_rate);
    const auto old = [&](std::uint32_t key_tick) {
        // Both sides are widened before comparing. A tick still ahead gives a negative gap, which
        // would turn into a huge number if compared with the unsigned grace directly, and the
        // entry would be dropped too soon.
        return static_cast<std::int64_t>(signed_gap(current_tick, key_tick)) >= static_cast<std::int64_t>(grace);
    };
    std::erase_if(kicks.history, [&](const auto& e) { return old(e.first.first); });
    std::erase_if(kicks.predicted, [&](const auto& e) { return old(e.first); });
}

}  // namespace qm_client::walk::app_session
