// The 32-bit linear congruential generator behind pitch jitter and the
// synthesized noise: fixed seeds give the same sequence on every machine.
#pragma once

#include <cstdint>

namespace qm_audio::detail {

// One step: state × 1664525 + 1013904223, modulo 2^32.
constexpr std::uint32_t lcg_next(std::uint32_t state) { return state * 1664525u + 1013904223u; }

}  // namespace qm_audio::detail
