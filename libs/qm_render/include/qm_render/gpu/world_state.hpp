// The live world state the session delivers to the renderer: the shared
// leaf clock with the kicks of the frame, and the entries of a crown
// history chunk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "qm_render/kicks.hpp"

namespace qm_render::gpu {

// The leaf clock every client shares: the wind the leaves feel and the unix
// second of leaf tick 0.
struct LeafClockValue {
    float wind = 0;
    std::int64_t epoch = 0;
};

// The frame's leaf tick: the world's tick and tick rate, the tick at which
// each entity is shown, the kicks of recent ticks (the local character's
// own ones predicted until the service confirms them) and the leaf clock.
struct SharedLeafTick {
    std::uint32_t tick = 0;
    std::uint32_t rate = 20;
    const std::map<std::uint64_t, std::uint32_t>* display_ticks = nullptr;  // none: empty
    std::span<const kicks::Push> pushes;
    std::uint64_t local_entity = 0;  // 0: none
    std::optional<LeafClockValue> clock;
};

// One crown history entry: a leaf tick, the site's index among the chunk's
// class-0 sites and its state byte from then on.
struct CrownEntry {
    std::uint32_t tick = 0;
    std::uint16_t site = 0;
    std::uint8_t state = 0;
};

}  // namespace qm_render::gpu
