// The entity state reader on a sticky field reader, shared by the public
// decoder and the replica view's slice loop.
#pragma once

#include "fields.hpp"
#include "qm_proto/wire/entity.hpp"

namespace qm_proto::wire::schema::detail {

EntityState read_entity_state(Fields& in, const EntityState* baseline, std::uint8_t slot_bits);
Own read_own(Fields& in);

inline constexpr char kUnknownMovementMode[] = "unknown movement mode";
inline constexpr char kZeroMountCode[] = "zero mount code";

}  // namespace qm_proto::wire::schema::detail
