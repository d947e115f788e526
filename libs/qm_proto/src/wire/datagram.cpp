/*
 * Reads the header of a snapshot datagram and writes the header of an input datagram, field by
 * field in wire order.
 */
#include "qm_proto/wire/datagram.hpp"

#include "fields.hpp"

namespace qm_proto::wire::datagram {

bits::Wire<SnapshotHeader> SnapshotHeader::decode(bits::BitReader& reader) {
    Fields in(reader);
    SnapshotHeader h;
    const std::uint8_t kind = in.u8();
    // A failed read passes this test, so an empty datagram is not reported as one of the wrong
    // kind.
    if (!in.check(!in.ok() || kind == kSnapshot, "not a snapshot datagram")) return std::unexpected(in.error());
    h.sequence = in.u16();
    h.tick = in.u32();
    const std::uint8_t parts = in.u8();
    h.h5 = in.u16();
    const std::uint8_t flags = in.u8();
    h.basis = in.u16();
    h.h8 = static_cast<std::int8_t>(in.u8());
    if (!in.ok()) return std::unexpected(in.error());
    h.part_index = parts & 0x0f;
    // The high nibble holds the last index, not the count: 0x31 is part 1 of 4.
    const std::uint8_t last_index = parts >> 4;
    h.part_count = static_cast<std::uint8_t>(last_index + 1);
    h.has_basis = (flags & 1) != 0;
    h.flag_b = (flags & 2) != 0;
    in.check(last_index >= h.part_index && h.h5 != 0 && flags < 4, "invalid snapshot header");
    return in.finish(std::move(h));
}

void InputHeader::encode(bits::BitWriter& out) const {
    out.write(kInputs, 8);
    out.write(report, 16);
    out.write((claim ? 1u : 0u) | (command_flag ? 2u : 0u), 8);
    // Without a claim, zeros fill its place, so the header is 176 bits (22 bytes) either way.
    out.write(claim ? claim->last_sequence : 0, 16);
    out.write(claim ? claim->received_mask : 0, 64);
    out.write(events_received, 32);
    out.write(tick, 32);
}

}  // namespace qm_proto::wire::datagram
