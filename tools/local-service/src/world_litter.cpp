/*
 * Keeps a map of the latest kick on each ground cell and a list of recent push records, and turns
 * movement into the messages that tell of them. Walking steps, strolls and falling trunks all
 * write the map, while only walking steps add to the list. Strength is stored as it was at the
 * kick's tick and faded on reading, so nothing needs updating each tick. Reading removes nothing:
 * the owner has to call expire to keep both stores from growing.
 */
#include "world_litter.hpp"

#include <algorithm>
#include <limits>

namespace qm_local_service::world_litter {
namespace {

constexpr std::int64_t kTileCm = qm_core::TileKey::kCentimetres;
constexpr std::int64_t kCellCm = qm_core::litter::kCellCentimetres;
// A falling trunk kicks the cells it sweeps this hard.
constexpr std::uint8_t kFallStrength = 200;

// Signed difference keeps the order across the counter's wrap: 5 is later than 0xfffffffe because
// the difference is 7. Equal ticks are not later.
bool later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// The cell a whole-centimetre position offset by (dx, dz) cells lies in.
std::optional<CellKey> offset_cell(const CellKey& cell, std::int64_t dx, std::int64_t dz) {
    // The low byte of the index counts cells along x, the high byte along z. Half a cell aims at
    // the middle, and 64-bit sums let a step cross a tile edge without overflow.
    const std::int64_t x = std::int64_t{cell.tile.x} * kTileCm + (cell.cell & 0xff) * kCellCm + kCellCm / 2 + dx * kCellCm;
    const std::int64_t z = std::int64_t{cell.tile.z} * kTileCm + (cell.cell >> 8) * kCellCm + kCellCm / 2 + dz * kCellCm;
    return CellKey::from_world_cm(x, z);
}

// The motion of one tick, when it walks from one cell into another.
struct Move {
    CellKey cell;
    std::uint32_t speed_cm = 0;
    std::uint8_t direction = 0;
};
// None when either end has no cell, when both share one, or when the displacement has no
// direction. Height is ignored.
std::optional<Move> moved(std::array<float, 3> before, std::array<float, 3> after, float seconds) {
    const auto from = CellKey::from_world_metres(before[0], before[2]);
    const auto to = CellKey::from_world_metres(after[0], after[2]);
    const float dx = after[0] - before[0], dz = after[2] - before[2];
    const auto direction = qm_core::litter::displacement_direction(dx, dz);
    if (!from || !to || *from == *to || !direction) return std::nullopt;
    return Move{*to, qm_core::litter::speed_cm(dx, dz, seconds), *direction};
}

bool odd(std::int32_t v) { return (v & 1) != 0; }

}  // namespace

// Masking to 24 bits keeps a negative tile out of its neighbour's bits: tile x 1, tile z -1 and
// cell 5 give a = 0xffff0005 and b = 0x1ff. The strength goes out unfaded, beside the tick it
// dates from.
qm_proto::world::LitterEntry list_entry(const CellKey& cell, const Kick& kick) {
    const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cell.tile.x)) & 0xffffff) << 40 |
                              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cell.tile.z)) & 0xffffff) << 16 |
                              cell.cell;
    qm_proto::world::LitterEntry e;
    e.a = static_cast<std::uint32_t>(key);
    e.b = static_cast<std::uint32_t>(key >> 32);
    e.c = kick.strength;
    e.d = kick.direction;
    // A detail of 0 would say the cell holds no kick.
    e.e = 1;
    e.time = kick.tick;
    return e;
}

// A rate of 0 counts as 1, so decayed never divides by zero. At 30 ticks a second the lifetime is
// 18000 ticks and the grace 335.
Litter::Litter(std::uint32_t tick_hz)
    : lifetime_(static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{600} * std::max(tick_hz, 1u),
                                                                   std::numeric_limits<std::uint32_t>::max()))),
      grace_(10 * std::max(tick_hz, 1u) + 35) {}

// Fades in a straight line, rounding down: with a lifetime of 18000, strength 200 at age 9000
// reads 100. The product is 64-bit because a long lifetime times the strength can pass 32 bits.
std::uint32_t Litter::decayed(const Kick& k, std::uint32_t tick) const {
    const std::uint32_t age = tick - k.tick;
    if (age >= lifetime_) return 0;
    return static_cast<std::uint32_t>(std::uint64_t{k.strength} * (lifetime_ - age) / lifetime_);
}

std::array<std::uint16_t, 25> Litter::around(const CellKey& cell, std::uint32_t tick) const {
    std::array<std::uint16_t, 25> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Entry 12 is the cell itself and stays 0. Entries run along x first, so entry 13 is the
        // next cell along +x.
        if (i == 12) continue;
        const auto at = offset_cell(cell, static_cast<std::int64_t>(i % 5) - 2, static_cast<std::int64_t>(i / 5) - 2);
        if (!at) continue;
        const auto held = cells_.find(*at);
        if (held == cells_.end()) continue;
        const std::uint32_t d = decayed(held->second, tick);
        // Strength sits above three direction bits: 100 with direction 3 gives 803. The largest
        // value, 255 * 8 + 7 = 2047, fits 16 bits.
        if (d != 0) out[i] = static_cast<std::uint16_t>(d * 8 + (held->second.direction & 7u));
    }
    return out;
}

// Restarts the fade from the combined strength. At 400 cm/s the push is 100; on a cell with 120
// left it stores 220 and keeps the old direction, while a tie takes the new one.
Kick Litter::kick(const CellKey& cell, std::uint32_t speed_cm, std::uint8_t direction, std::uint32_t tick) {
    const std::uint32_t push = std::clamp<std::uint32_t>(speed_cm / 4, 1, 255);
    Kick next{tick, 0, direction};
    std::uint32_t left = 0;
    if (const auto held = cells_.find(cell); held != cells_.end()) {
        left = decayed(held->second, tick);
        if (push < left) next.direction = held->second.direction;
    }
    next.strength = static_cast<std::uint8_t>(std::min<std::uint32_t>(push + left, 255));
    cells_[cell] = next;
    return next;
}

std::optional<schema::LitterPush> Litter::step(std::uint64_t entity, std::array<float, 3> before,
                                               std::array<float, 3> after, bool walking, std::uint32_t tick,
                                               float seconds) {
    if (!walking || entity == 0) return std::nullopt;
    const auto move = moved(before, after, seconds);
    if (!move) return std::nullopt;
    // The neighbourhood as the cells stood before this kick.
    const std::array<std::uint16_t, 25> neighbours = around(move->cell, tick);
    const Kick k = kick(move->cell, move->speed_cm, move->direction, tick);
    schema::LitterPush push;
    push.amounts = neighbours;
    push.mover = entity | schema::LitterPush::kMoverFlag;
    push.offset_x = move->cell.tile.x;
    push.offset_z = move->cell.tile.z;
    push.w = move->cell.cell;
    push.h = k.direction;
    push.strength = k.strength;
    push.tick = tick;
    push.tick_after = tick + 2;
    // Only these pushes reach recent; strolls and falls are remembered by their cells alone.
    pushes_.push_back(push);
    return push;
}

std::optional<schema::SingleKick> Litter::stroll(std::uint64_t entity, std::array<float, 3> before,
                                                 std::array<float, 3> after, std::uint32_t tick, float seconds) {
    const auto move = moved(before, after, seconds);
    if (!move) return std::nullopt;
    const Kick k = kick(move->cell, move->speed_cm, move->direction, tick);
    schema::SingleKick out;
    out.flag_a = odd(move->cell.tile.x);
    out.flag_b = odd(move->cell.tile.z);
    out.cell = move->cell.cell;
    out.value = k.direction;
    out.amount = k.strength;
    out.extra = static_cast<std::uint8_t>(entity & 0xff);
    out.tick = tick;
    return out;
}

std::vector<schema::CountedKick> Litter::fall(std::array<float, 3> foot, float length, std::uint32_t tick) {
    std::vector<schema::CountedKick> out;
    std::optional<CellKey> last;
    // Samples each metre, so a cell is usually hit more than once and repeats in a row are
    // dropped. With 2 m cells, a foot at x = 0.5 and a length of 5 give six samples but three
    // kicks.
    for (float along = 0; along <= length; along += 1.0f) {
        const auto cell = CellKey::from_world_metres(foot[0] + along, foot[2]);
        if (!cell || (last && *cell == *last)) continue;
        last = cell;
        // Replaces the cell's old kick outright, where a step would add to it.
        cells_[*cell] = Kick{tick, kFallStrength, qm_core::litter::kPlusX};
        schema::CountedKick k;
        k.flag_a = odd(cell->tile.x);
        k.flag_b = odd(cell->tile.z);
        k.cell = cell->cell;
        k.value = qm_core::litter::kPlusX;
        k.amount = kFallStrength;
        k.flag_c = true;
        k.tick = tick;
        k.full_tick = true;
        out.push_back(k);
    }
    return out;
}

std::optional<Kick> Litter::at(const CellKey& cell) const {
    const auto held = cells_.find(cell);
    if (held == cells_.end()) return std::nullopt;
    return held->second;
}

std::vector<qm_proto::world::LitterEntry> Litter::live(std::uint32_t now) const {
    std::vector<qm_proto::world::LitterEntry> out;
    for (const auto& [cell, k] : cells_) {
        if (decayed(k, now) != 0) out.push_back(list_entry(cell, k));
    }
    return out;
}

std::vector<qm_proto::world::LitterEntry> Litter::since(std::uint32_t since) const {
    std::vector<qm_proto::world::LitterEntry> out;
    for (const auto& [cell, k] : cells_) {
        // Faded kicks count too, until expire drops them.
        if (later(k.tick, since)) out.push_back(list_entry(cell, k));
    }
    return out;
}

std::vector<schema::LitterPush> Litter::recent(std::uint32_t now) const {
    std::vector<schema::LitterPush> out;
    for (const schema::LitterPush& p : pushes_) {
        // The exact opposite of the test in expire. Widening to 64 bits keeps the age signed, so a
        // push ahead of `now` counts as recent instead of turning into a huge age.
        if (static_cast<std::int64_t>(static_cast<std::int32_t>(now - p.tick)) < static_cast<std::int64_t>(grace_)) {
            out.push_back(p);
        }
    }
    return out;
}

void Litter::expire(std::uint32_t now) {
    std::erase_if(cells_, [&](const auto& entry) {
        const Kick& k = entry.second;
        // The first tick its decayed strength is 0, then the grace.
        const std::uint32_t end = k.strength == 0 ? k.tick : k.tick + lifetime_ - (lifetime_ - 1) / k.strength;
        return static_cast<std::int32_t>(now - end - grace_) > 0;
    });
    std::erase_if(pushes_, [&](const schema::LitterPush& p) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(now - p.tick)) >= static_cast<std::int64_t>(grace_);
    });
}

}  // namespace qm_local_service::world_litter
