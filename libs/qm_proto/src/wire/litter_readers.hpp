// The forest and litter payload readers that world events are built from.
#pragma once

#include <cstdint>
#include <vector>

#include "fields.hpp"
#include "qm_proto/wire/litter.hpp"
#include "qm_proto/world.hpp"

namespace qm_proto::wire::schema::detail {

inline constexpr std::uint64_t kPushMinBits = 112;
inline constexpr std::uint64_t kLitterEntryMinBits = 40;

ForestChunk read_forest_chunk(Fields& in);
// The base time, then groups of entries until a group count of 0.
std::vector<world::LitterEntry> read_litter_list(Fields& in);
// One push with its padding. A relative tick counts back from base_tick, or
// is refused with "litter kick tick" when relative ticks are not allowed.
LitterPush read_push(Fields& in, bool relative_allowed, std::uint32_t base_tick);
KickEntry read_kick_entry(Fields& in);

}  // namespace qm_proto::wire::schema::detail
