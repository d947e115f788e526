// Leaves kicked aside by walking characters: the kicks the world service
// reports on litter cells, the local character's own kicks until the service
// confirms them, and how much litter of which species a cell shows now, the
// kicked leaves piling up on its neighbours and decaying over ten minutes.
//
// Time is in leaf ticks (u32) at a rate the world service gives. A kick
// entry is one 64-bit value: tick in bits 0-31, amount in bits 32-39,
// direction in bits 40-47; 0 is no kick.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "qm_core/litter.hpp"
#include "qm_render/litter.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::kicks {

using CellAt = std::pair<std::size_t, std::uint16_t>;  // loaded tile index, cell index

struct Kick {
    std::uint32_t tick = 0;
    std::uint8_t amount = 0;
    std::uint8_t direction = 0;

    std::uint64_t packed() const {
        return std::uint64_t{tick} | std::uint64_t{amount} << 32 | std::uint64_t{direction} << 40;
    }
    static Kick unpacked(std::uint64_t v) {
        return {static_cast<std::uint32_t>(v), static_cast<std::uint8_t>(v >> 32), static_cast<std::uint8_t>(v >> 40)};
    }
    // What is left of the kick's amount at `now` over a decay window: nothing
    // once it is `window` old, or when it lies after `now`.
    std::uint32_t left_at(std::uint32_t now, std::uint32_t window) const;
};

// The highest rate whose ten-minute window fits in 32 bits.
inline constexpr std::uint32_t kMaxRate = 7'158'278;

// One character's kick, as the local movement or the world service made it.
struct Push {
    std::uint64_t entity = 0;
    std::uint64_t before = 0;  // the kicked cell's entry before and after
    std::uint64_t after = 0;
    std::uint32_t tick = 0;
    qm_core::litter::CellKey cell;
    std::array<std::uint16_t, 25> around{};  // 5 x 5 cells: direction in bits 0-2, amount in bits 3-10
};

// Pieces drawn for a pile of leaf amount a: ceil(a / 4), at most 24.
std::uint32_t pieces(std::uint32_t amount);

// One litter piece: loaded tile index, cell, piece number in the cell.
using PieceAt = std::tuple<std::size_t, std::uint16_t, std::uint16_t>;

// A piece in the air after a kick, drawn from its source tile's frame.
struct Flight {
    std::size_t tile = 0;  // the source tile
    std::uint64_t key = 0;  // the source place's piece hash
    scene::Instance instance;
    std::uint16_t species = 0;
    bool started = false;  // the kick has happened by the entity's shown tick
    friend bool operator==(const Flight&, const Flight&) = default;
};

// A neighbour of a kicked cell that litter can land on.
struct Neighbour {
    std::size_t tile = 0;
    std::uint16_t cell = 0;
    std::uint32_t pieces = 0;  // of its pile now
    friend bool operator==(const Neighbour&, const Neighbour&) = default;
};

class Kicks {
public:
    // The service's kicks at a leaf tick; a rate of 0 or above kMaxRate is
    // ignored whole. Kicks on tiles not loaded are dropped, decayed ones removed.
    void receive(std::span<const scene::TileData> tiles, std::uint32_t tick, std::uint32_t rate,
                 std::span<const std::pair<qm_core::litter::CellKey, std::uint64_t>> entries);

    // The local entity's kicks the service has not confirmed yet, rebuilt whole.
    void predict(std::span<const scene::TileData> tiles, std::span<const Push> pushes, std::uint64_t entity,
                 std::uint32_t tick);

    // The leaf amount and species a cell shows now. The tile must be loaded
    // and have its litter tile (parallel to the tiles).
    std::pair<std::uint16_t, std::uint16_t> pile(std::span<const scene::TileData> tiles,
                                                 std::span<const litter::LitterTile> litter, std::size_t tile,
                                                 std::uint16_t cell) const;

    // The flying pieces of the pushes of the last 20 ticks (by each
    // entity's shown tick, from `display_ticks`, else `tick`), and the
    // pieces they take out of their resting places. Nothing while the
    // litter of some loaded tile is missing or the rate is outside 1..kMaxRate.
    void flights(std::span<const scene::TileData> tiles, std::span<const litter::LitterTile> litter,
                 std::span<const Push> pushes, std::uint32_t tick, std::uint32_t rate, float wind,
                 const std::map<std::uint64_t, std::uint32_t>& display_ticks, std::vector<Flight>& out,
                 std::set<PieceAt>& in_flight) const;

    // Back to the empty state of a fresh world.
    void reset();

    std::map<CellAt, std::uint64_t> received;
    std::map<CellAt, std::uint64_t> predicted;
    std::uint32_t tick = 0;
    std::uint32_t window = 0;  // 0 until the first valid leaf tick

    // The neighbours of a kicked cell in directions (base + step) mod 8, one
    // per step that reaches a loaded tile's unblocked cell, with the pieces
    // of its pile on this state.
    std::vector<Neighbour> neighbour_walk(std::span<const scene::TileData> tiles,
                                          std::span<const litter::LitterTile> litter, std::size_t tile,
                                          std::uint16_t cell, std::uint8_t base, std::span<const int> steps) const;

private:
    std::uint64_t entry_of(const CellAt& at) const;
    bool has_entry(const CellAt& at) const;
};

}  // namespace qm_render::kicks
