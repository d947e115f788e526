// Test-only writers for what the world sends: the encoders the world service
// owns, written with the same bit writer, so that tests, fuzz seeds and
// benchmarks can build valid payloads and then break them.
#pragma once

#include <cstdint>
#include <optional>

#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/frame.hpp"
#include "qm_proto/wire/litter.hpp"

namespace qm_proto::testing {

using wire::bits::BitWriter;
using wire::bits::Bytes;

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

}  // namespace qm_proto::testing
