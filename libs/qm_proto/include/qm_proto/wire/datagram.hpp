// The unreliable datagrams of the world connection: the world's snapshot
// slices (kind 1) and the client's inputs (kind 2). The first byte of every
// datagram is its kind.
#pragma once

#include <cstdint>
#include <optional>

#include "qm_proto/wire/bits.hpp"

namespace qm_proto::wire::datagram {

inline constexpr std::uint8_t kSnapshot = 1;
inline constexpr std::uint8_t kInputs = 2;

// What the client had received when it made one acknowledgement report: the
// newest slice sequence and the mask of the 64 before it (bit k: sequence
// last - 1 - k).
struct Claim {
    std::uint64_t received_mask = 0;
    std::uint32_t last_sequence = 0;
    friend bool operator==(const Claim&, const Claim&) = default;
};

// The head of a snapshot slice, up to the entity count.
struct SnapshotHeader {
    std::uint16_t sequence = 0;  // low 16 bits of the slice's sequence number
    std::uint32_t tick = 0;
    std::uint8_t part_index = 0;
    std::uint8_t part_count = 0;
    std::uint16_t h5 = 0;
    bool has_basis = false;
    bool flag_b = false;
    // Low 16 bits of the report number the deltas are coded against.
    std::uint16_t basis = 0;
    std::int8_t h8 = 0;

    // Reads the header and stops; the slice body follows.
    static bits::Wire<SnapshotHeader> decode(bits::BitReader& in);

    friend bool operator==(const SnapshotHeader&, const SnapshotHeader&) = default;
};

// The head of an input datagram, up to the inputs that follow it.
struct InputHeader {
    std::uint16_t report = 0;  // low 16 bits of the report number
    // The newest slice sequence received and the mask behind it; none before
    // the first slice.
    std::optional<Claim> claim;
    bool command_flag = false;
    std::uint32_t events_received = 0;
    std::uint32_t tick = 0;  // of the newest input

    void encode(bits::BitWriter& out) const;
};

}  // namespace qm_proto::wire::datagram
