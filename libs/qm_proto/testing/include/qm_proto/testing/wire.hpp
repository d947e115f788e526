// Test-only writers for what the world sends: the encoders the world service
// owns, written with the same bit writer, so that tests, fuzz seeds and
// benchmarks can build valid payloads and then break them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <span>

#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/datagram.hpp"
#include "qm_proto/wire/entity.hpp"
#include "qm_proto/wire/frame.hpp"
#include "qm_proto/wire/litter.hpp"

namespace qm_proto::testing {

using wire::bits::BitWriter;
using wire::bits::Bytes;

// The bytes a writing function puts into a fresh bit writer.
Bytes written(const std::function<void(BitWriter&)>& write);

// The payload of a world hello, fields in wire order, no checks.
Bytes server_hello(const wire::frame::ServerHello& hello);

// A hello that decodes: schema 35, 20 ticks a second, the given slot width.
wire::frame::ServerHello sample_hello(std::uint8_t slot_bits = 10);

// One litter push as the world writes it, padding included. The push's own
// values choose the short or long forms (mover id above 24 bits, offsets
// outside i8); `relative_back` writes the tick as that many ticks back from the
// frame's base instead of in full. Follow fields are written when
// follow_count is not 0, the follow tick in full.
void write_push(BitWriter& w, const wire::schema::LitterPush& push, std::optional<std::uint8_t> relative_back = {});

// A push that decodes with an absolute tick: three cells, short forms.
wire::schema::LitterPush sample_push();

// One counted kick or single kick entry, leading bits and padding included.
void write_kick(BitWriter& w, const wire::schema::CountedKick& kick);
void write_kick(BitWriter& w, const wire::schema::SingleKick& kick);

// A one-part slice header with h5 1, coded against `basis` when given.
wire::datagram::SnapshotHeader slice_header(std::uint16_t sequence, std::uint32_t tick,
                                            std::optional<std::uint16_t> basis = {});

// Snapshot slices. The header's part count must be 1 to 16.
void write_snapshot_header(BitWriter& w, const wire::datagram::SnapshotHeader& h);
void write_own(BitWriter& w, const wire::schema::Own& own);
void write_entity_key(BitWriter& w, const wire::schema::EntityState& s, std::uint8_t slot_bits);
// The smallest delta from `base` to `s`: unchanged blocks left out, the
// narrowest position width that holds every changed coordinate.
void write_entity_delta(BitWriter& w, const wire::schema::EntityState& s, const wire::schema::EntityState& base,
                        std::uint8_t slot_bits);

// One entity slice: its slot and state, coded against `baseline` when given.
struct SliceEntity {
    std::uint16_t slot = 0;
    wire::schema::EntityState state;
    std::optional<wire::schema::EntityState> baseline;
};

// A whole snapshot datagram.
Bytes snapshot(const wire::datagram::SnapshotHeader& h, const wire::schema::Own& own,
               std::span<const SliceEntity> entities, std::uint8_t slot_bits);

// A valid movement state with every field set: swimming on a platform, a
// negative zero in the slide velocity, cooling down from a roll.
world::MoveState sample_move_state();

// Whether two movement states are equal bit for bit (+0.0 and -0.0 differ,
// a NaN equals the same NaN), and two own states likewise.
bool same_bits(const world::MoveState& a, const world::MoveState& b);
bool same_own(const wire::schema::Own& a, const wire::schema::Own& b);

// A state that uses every block: rolling, mounted, on a platform, linked.
wire::schema::EntityState sample_entity_state(std::int32_t seed = 0);

}  // namespace qm_proto::testing
