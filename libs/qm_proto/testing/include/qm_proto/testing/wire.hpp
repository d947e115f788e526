// Test-only writers for what the world sends: the encoders the world service
// owns, written with the same bit writer, so that tests, fuzz seeds and
// benchmarks can build valid payloads and then break them.
#pragma once

#include <cstdint>

#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/frame.hpp"

namespace qm_proto::testing {

using wire::bits::BitWriter;
using wire::bits::Bytes;

// The payload of a world hello, fields in wire order, no checks.
Bytes server_hello(const wire::frame::ServerHello& hello);

// A hello that decodes: schema 35, 20 ticks a second, the given slot width.
wire::frame::ServerHello sample_hello(std::uint8_t slot_bits = 10);

}  // namespace qm_proto::testing
