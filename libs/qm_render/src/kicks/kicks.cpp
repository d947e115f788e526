/*
 * Works out how many leaves a litter cell shows once kicks have moved them, and animates those in
 * the air. receive merges confirmed kicks and sets the tick and window that predict and pile judge
 * them by, so predict adds nothing until it has run; predict then lays one entity's own pushes on
 * top. pile combines a cell's base amount with kicks on it and its eight neighbours. flights
 * leaves that state alone and replays pushes in a scratch Kicks, comparing piles before and after.
 * Stored cells name tiles by index, so they hold only while the tile list keeps its order.
 */
#include "qm_render/kicks.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

namespace qm_render::kicks {
namespace {

// Indexed by kick direction, in eighths of a turn from +x towards +z. Opposite directions differ
// by four, so d ^ 4 turns one round: 1 is (1, 1) and 5 is (-1, -1).
constexpr std::array<std::array<int, 2>, 8> kOffsets = {{{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};
constexpr std::uint32_t kSide = litter::kCellsPerSide;

std::optional<std::size_t> loaded(std::span<const scene::TileData> tiles, qm_core::TileKey key) {
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (tiles[i].x == key.x && tiles[i].z == key.z) return i;
    }
    return std::nullopt;
}

// The cell at an offset from a cell, found by the neighbour's centre when it
// lies beyond the tile's edge; none outside the loaded tiles.
std::optional<CellAt> neighbour(std::span<const scene::TileData> tiles, std::size_t tile, std::uint16_t cell, int dx,
                                int dz) {
    const int cx = cell % kSide + dx;
    const int cz = cell / kSide + dz;
    if (cx >= 0 && cz >= 0 && cx < static_cast<int>(kSide) && cz < static_cast<int>(kSide)) {
        return CellAt{tile, static_cast<std::uint16_t>(cz * static_cast<int>(kSide) + cx)};
    }
    // The added 100 aims at the middle of a 200 cm cell. From cell x 255 of tile 0 a step of +1
    // gives 256 * 200 + 100 = 51300, which is column 0 of tile 1.
    const std::int64_t x_cm = std::int64_t{tiles[tile].x} * 51'200 + std::int64_t{cx} * 200 + 100;
    const std::int64_t z_cm = std::int64_t{tiles[tile].z} * 51'200 + std::int64_t{cz} * 200 + 100;
    const std::optional<qm_core::litter::CellKey> key = qm_core::litter::CellKey::from_world_cm(x_cm, z_cm);
    if (!key) return std::nullopt;
    const std::optional<std::size_t> other = loaded(tiles, key->tile);
    if (!other) return std::nullopt;
    return CellAt{*other, key->cell};
}

}  // namespace

// Fades the amount in a straight line over the window: 200 with a window of 600 and an age of 150
// leaves 200 * 450 / 600 = 150.
std::uint32_t Kick::left_at(std::uint32_t now, std::uint32_t window) const {
    // Unsigned subtraction stays right when the tick counter wraps. A kick stamped slightly later
    // than now gives a huge age and counts as spent, which is why predict clamps such ticks first.
    const std::uint32_t age = now - tick;
    if (window == 0 || age >= window) return 0;
    return static_cast<std::uint32_t>(std::uint64_t{amount} * (window - age) / window);
}

// One piece stands for up to four leaves, rounded up: 1 gives 1, 5 gives 2, and from 93 on the cap
// of 24 holds.
std::uint32_t pieces(std::uint32_t amount) { return std::min<std::uint32_t>((amount + 3) / 4, 24); }

// Merges entries into those already held, then drops the ones spent by the new time. A rate
// outside 1 to kMaxRate leaves everything as it was.
void Kicks::receive(std::span<const scene::TileData> tiles, std::uint32_t now, std::uint32_t rate,
                    std::span<const std::pair<qm_core::litter::CellKey, std::uint64_t>> entries) {
    if (rate == 0 || rate > kMaxRate) return;
    if (window == 0) received.clear();
    tick = now;
    window = rate * 600;
    for (const auto& [key, value] : entries) {
        if (const std::optional<std::size_t> tile = loaded(tiles, key.tile)) received.insert_or_assign(CellAt{*tile, key.cell}, value);
    }
    std::erase_if(received, [&](const auto& e) { return Kick::unpacked(e.second).left_at(tick, window) == 0; });
}

// Rebuilds the predictions on each call. When two pushes hit the same cell, the later in the list
// wins.
void Kicks::predict(std::span<const scene::TileData> tiles, std::span<const Push> pushes, std::uint64_t entity,
                    std::uint32_t now) {
    predicted.clear();
    if (window == 0 || tiles.empty()) return;
    for (const Push& push : pushes) {
        if (push.entity != entity) continue;
        const std::optional<std::size_t> tile = loaded(tiles, push.cell.tile);
        if (!tile) continue;
        const CellAt at{*tile, push.cell.cell};
        const Kick after = Kick::unpacked(push.after);
        if (const auto known = received.find(at); known != received.end()) {
            // The signed difference below keeps the order right across a counter wrap: a push at
            // tick 105 beats a confirmed 103, one at 103 does not.
            const Kick confirmed = Kick::unpacked(known->second);
            // The service already holds this kick, or a later one.
            if (static_cast<std::int32_t>(after.tick - confirmed.tick) < 1) continue;
        }
        // A push stamped ahead of now is aged as zero and keeps its whole amount; unclamped, its
        // age would wrap and it would vanish.
        const std::int32_t age = static_cast<std::int32_t>(now - after.tick);
        const std::uint32_t left = Kick{now - static_cast<std::uint32_t>(std::max(age, 0)), after.amount, after.direction}
                                       .left_at(now, window);
        // The amount is faded to now and then stamped with the received tick, since pile reads all
        // kicks at that tick: 200 that has run a tenth of its window is stored as a fresh 180. A
        // spent push is stored as 0, not skipped, so that it still hides the received kick.
        predicted.insert_or_assign(at, left == 0 ? 0 : Kick{tick, static_cast<std::uint8_t>(left), after.direction}.packed());
    }
}

std::uint64_t Kicks::entry_of(const CellAt& at) const {
    if (const auto p = predicted.find(at); p != predicted.end()) return p->second;
    if (const auto r = received.find(at); r != received.end()) return r->second;
    return 0;
}

// Counts zero entries too, which entry_of cannot tell from a cell without one.
bool Kicks::has_entry(const CellAt& at) const { return predicted.contains(at) || received.contains(at); }

std::pair<std::uint16_t, std::uint16_t> Kicks::pile(std::span<const scene::TileData> tiles,
                                                    std::span<const litter::LitterTile> litter, std::size_t tile,
                                                    std::uint16_t cell) const {
    if (tile >= litter.size() || tile >= tiles.size()) return {0, 0};
    const auto state_of = [&](std::size_t t, std::uint16_t c) {
        const litter::LitterTile& l = litter[t];
        const std::uint16_t base = c < l.amount.size() ? l.amount[c] : 0;
        const std::uint16_t species = c < l.species.size() ? l.species[c] : 0;
        const bool cleared = c >= l.blocked.size() || (l.blocked[c] & 1) != 0;
        return std::tuple{base, species, cleared};
    };
    const auto [base, species, cleared] = state_of(tile, cell);
    if (received.empty() && predicted.empty()) return {base, species};

    std::array<std::optional<CellAt>, 8> around;
    bool touched = has_entry({tile, cell});
    for (std::size_t d = 0; d < 8; ++d) {
        around[d] = neighbour(tiles, tile, cell, kOffsets[d][0], kOffsets[d][1]);
        if (around[d] && around[d]->first >= litter.size()) around[d].reset();
        touched = touched || (around[d] && has_entry(*around[d]));
    }
    if (!touched) return {base, species};
    if (cleared) return {0, 0};
    if (window == 0) return {base, species};

    const auto entry = [&](const CellAt& at, std::uint16_t amount, bool off) {
        const Kick k = Kick::unpacked(entry_of(at));
        return qm_core::litter::Entry{static_cast<std::int32_t>(k.tick), k.amount, k.direction, amount, off};
    };
    qm_core::litter::Neighbours states;
    for (std::size_t d = 0; d < 8; ++d) {
        if (!around[d]) {
            // Outside every loaded tile: no kick, no leaves, nothing lies there.
            states[d] = qm_core::litter::Entry{0, 0, 0, 0, true};
            continue;
        }
        const auto [n_base, n_species, n_cleared] = state_of(around[d]->first, around[d]->second);
        states[d] = entry(*around[d], n_base, n_cleared);
    }
    const std::uint16_t amount = qm_core::litter::leaf_amount(entry({tile, cell}, base, cleared), states, tick, window);
    std::uint16_t shown = species;
    if (species == 0 && amount > 0) {
        std::int64_t best = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            if (!around[i]) continue;
            const std::uint64_t value = entry_of(*around[i]);
            if (value == 0) continue;
            const Kick k = Kick::unpacked(value);
            const auto [n_base, n_species, n_cleared] = state_of(around[i]->first, around[i]->second);
            const std::int64_t h = std::int64_t{k.left_at(tick, window)} * n_base;
            // i ^ 4 points from the neighbour back to this cell, so s is how far its kick turns
            // from that line. A neighbour at +x (i = 0) kicked towards -x (direction 4) gives s =
            // 0; directions 3 and 5 give 1 and 7, a glancing hit.
            const std::uint32_t s = ((static_cast<std::uint32_t>(i) ^ 4u) - k.direction) & 7u;
            std::int64_t weight = 0;
            if (s == 0) {
                // With h = 25600, a kick straight at the cell weighs 100 - 2 * 25 = 50 and a
                // glancing one 25. On a tie the lower direction stays.
                weight = (h >> 8) - 2 * (h >> 10);
            } else if (s == 1 || s == 7) {
                weight = h >> 10;
            } else {
                continue;
            }
            if (weight > best) {
                best = weight;
                shown = n_species;
            }
        }
    }
    return {amount, shown};
}

std::vector<Neighbour> Kicks::neighbour_walk(std::span<const scene::TileData> tiles,
                                             std::span<const litter::LitterTile> litter, std::size_t tile,
                                             std::uint16_t cell, std::uint8_t base, std::span<const int> steps) const {
    std::vector<Neighbour> out;
    if (tile >= tiles.size()) return out;
    for (int step : steps) {
        const std::size_t d = static_cast<std::size_t>((static_cast<int>(base) + step) & 7);
        const std::optional<CellAt> at = neighbour(tiles, tile, cell, kOffsets[d][0], kOffsets[d][1]);
        if (!at || at->first >= litter.size()) continue;
        const litter::LitterTile& l = litter[at->first];
        if (at->second >= l.blocked.size() || (l.blocked[at->second] & 1) != 0) continue;
        out.push_back({at->first, at->second, pieces(pile(tiles, litter, at->first, at->second).first)});
    }
    return out;
}

// Turns the pieces a pushed cell lost into flying instances. in_flight collects the slots they
// leave and the new slots they are about to fill. Both outputs are cleared even when nothing
// flies.
void Kicks::flights(std::span<const scene::TileData> tiles, std::span<const litter::LitterTile> litter,
                    std::span<const Push> pushes, std::uint32_t now_tick, std::uint32_t rate, float wind,
                    const std::map<std::uint64_t, std::uint32_t>& display_ticks, std::vector<Flight>& out,
                    std::set<PieceAt>& in_flight) const {
    out.clear();
    in_flight.clear();
    if (pushes.empty() || litter.size() != tiles.size() || rate == 0 || rate > kMaxRate) return;
    constexpr std::array<int, 3> kSpread{-1, 0, 1};
    for (const Push& push : pushes) {
        const std::optional<std::size_t> found = loaded(tiles, push.cell.tile);
        if (!found) continue;
        const std::size_t i = *found;
        const auto shown = display_ticks.find(push.entity);
        const std::uint32_t now = shown != display_ticks.end() ? shown->second : now_tick;
        const std::int32_t age = static_cast<std::int32_t>(now - push.tick);
        if (age > 19) continue;

        const Kick after = Kick::unpacked(push.after);
        Kicks scratch;
        // pile reads at the scratch tick, so using the push's own moment keeps both counts
        // independent of how old the push is now.
        scratch.tick = after.tick;
        scratch.window = rate * 600;
        for (std::size_t k = 0; k < push.around.size(); ++k) {
            const std::uint16_t value = push.around[k];
            if (value == 0) continue;
            // around is a 5 by 5 block, row by row, centred on the pushed cell: k = 0 is (-2, -2)
            // and k = 12 the cell itself. Two cells each way are needed because a target's pile
            // depends on its own neighbours in turn.
            const std::optional<CellAt> at = neighbour(tiles, i, push.cell.cell, static_cast<int>(k % 5) - 2,
                                                       static_cast<int>(k / 5) - 2);
            if (!at) continue;
            // The low three bits hold the direction and the rest the amount: 1605 is amount 200,
            // direction 5.
            const auto amount = static_cast<std::uint8_t>(value >> 3);
            const auto direction = static_cast<std::uint8_t>(value & 7);
            scratch.received.insert_or_assign(*at, amount == 0 ? 0 : Kick{after.tick, amount, direction}.packed());
        }
        const CellAt source{i, push.cell.cell};
        scratch.received.insert_or_assign(source, push.before);

        const auto [before_amount, species] = scratch.pile(tiles, litter, i, push.cell.cell);
        const std::uint32_t pieces_before = pieces(before_amount);
        // Must run before push.after goes in, as the piece counts kept here are those from before
        // the kick.
        const std::vector<Neighbour> targets =
            scratch.neighbour_walk(tiles, litter, i, push.cell.cell, after.direction & 7u, kSpread);

        scratch.received.insert_or_assign(source, push.after);
        const std::uint32_t after_amount = scratch.pile(tiles, litter, i, push.cell.cell).first;
        const std::uint32_t pieces_after = (after_amount + 3) / 4;
        const std::uint32_t landed = std::min<std::uint32_t>(pieces_after, 24);

        std::vector<PieceAt> arrivals;
        for (const Neighbour& target : targets) {
            const std::uint32_t now_pieces = pieces(scratch.pile(tiles, litter, target.tile, target.cell).first);
            for (std::uint32_t p = target.pieces; p < now_pieces; ++p) {
                arrivals.emplace_back(target.tile, target.cell, static_cast<std::uint16_t>(p));
            }
        }
        if (pieces_after >= pieces_before || targets.empty()) continue;

        // pieces_after is below pieces_before here, hence below 24, so landed equals it. The
        // highest ordinals leave: 10 pieces falling to 6 send off 6 to 9.
        const std::uint32_t leaving = pieces_before - landed;
        for (std::uint32_t k = 0; k < leaving; ++k) {
            const std::uint32_t p = landed + k;
            PieceAt destination;
            const bool arrival = k < arrivals.size();
            if (arrival) {
                // From age 16 the leaf has reached its new slot, so neither slot is marked any
                // longer.
                if (age > 15) continue;
                destination = arrivals[k];
                in_flight.insert(destination);
            } else {
                const Neighbour& target = targets[k % targets.size()];
                destination = {target.tile, target.cell, static_cast<std::uint16_t>(p)};
            }
            const auto [dest_tile, dest_cell, dest_piece] = destination;
            // Before the push the start follows the wind at the shown time; from then on it is
            // frozen at push.tick, so the flight keeps one starting point.
            const litter::Piece from = litter::ground_slot(tiles[i], push.cell.cell, static_cast<std::uint16_t>(p),
                                                           age < 0 ? now : push.tick, rate, wind);
            litter::Piece to = litter::ground_slot(tiles[dest_tile], dest_cell, dest_piece,
                                                   arrival ? now_tick : push.tick + 16, rate, wind);
            // No slot opened for this leaf, so any wind hop in the borrowed position is removed
            // and it comes down flat.
            if (!arrival) {
                to.instance.position[1] = tiles[dest_tile].height_at(to.instance.position[0], to.instance.position[2]) + 0.02f;
                to.instance.tilt = 0;
            }
            in_flight.emplace(i, push.cell.cell, static_cast<std::uint16_t>(p));

            const float f = std::clamp(static_cast<float>(age) / 16.0f, 0.0f, 1.0f);
            const float arc = 4 * f * (1 - f);
            // Positions are local to their tile, so the end is moved into the frame of tile i: one
            // tile towards +x adds 512.
            const float shift_x = static_cast<float>((std::int64_t{tiles[dest_tile].x} - tiles[i].x) * 512);
            const float shift_z = static_cast<float>((std::int64_t{tiles[dest_tile].z} - tiles[i].z) * 512);
            const scene::Instance& a = from.instance;
            const scene::Instance& b = to.instance;
            scene::Instance g = a;
            g.position[0] = a.position[0] + f * (b.position[0] + shift_x - a.position[0]);
            g.position[2] = a.position[2] + f * (b.position[2] + shift_z - a.position[2]);
            g.yaw = a.yaw + f * (b.yaw - a.yaw);
            g.position[1] = a.position[1] + f * (b.position[1] - a.position[1]) + 0.8f * arc;
            g.scale = a.scale + f * (b.scale - a.scale);
            g.tilt = a.tilt + arc + f * (b.tilt - a.tilt);
            // Ages 17, 18 and 19 leave 0.75, 0.5 and 0.25 of the scale while the leaf sinks.
            if (age > 16) {
                const float gone = static_cast<float>(age - 16) / 4.0f;
                g.scale *= 1 - gone;
                g.position[1] -= 0.12f * gone;
            }
            out.push_back({i, from.hash, g, species, age >= 0});
        }
    }
}

void Kicks::reset() {
    received.clear();
    predicted.clear();
    tick = 0;
    window = 0;
}

}  // namespace qm_render::kicks
