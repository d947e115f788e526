// The world service's side of the world protocol: what it reads from clients
// (the client hello, intents and input datagrams) and the bit-packed events
// it writes. The client's codecs in qm_proto are the other side of each;
// the tests check every one against them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qm_move/records.hpp"
#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/datagram.hpp"
#include "qm_proto/wire/event.hpp"
#include "qm_proto/wire/frame.hpp"
#include "qm_proto/wire/intent.hpp"

namespace qm_local_service::wire {

namespace bits = qm_proto::wire::bits;
namespace frame = qm_proto::wire::frame;
namespace schema = qm_proto::wire::schema;

// The first frame of a connection, as the client sends it.
struct Hello {
    std::uint16_t framing = 0;
    std::uint16_t schema = 0;
    frame::ClientHello hello;
};
// "truncated", "trailing bytes", "nonzero padding" or "unknown hello form".
bits::Wire<Hello> read_client_hello(std::span<const std::uint8_t> payload);

// The payload of a frame of type 0x200.
bits::Wire<schema::Intent> read_intent(std::span<const std::uint8_t> payload);

// An input datagram: the client's acknowledgement report and its inputs,
// newest first, each a tick older than the one before it.
struct Inputs {
    std::uint16_t report = 0;
    std::optional<qm_proto::wire::datagram::Claim> claim;
    bool command_flag = false;
    std::uint32_t events_received = 0;
    std::uint32_t tick = 0;  // of the first (newest) input
    std::vector<qm_move::QuantizedInput> inputs;
};
// "not an input datagram" for another kind; the bit reader's texts else.
bits::Wire<Inputs> read_inputs(std::span<const std::uint8_t> datagram);

// Event payloads (frames 0x101, 0x102, 0x106, 0x117, 0x11d, 0x11e). Slot
// numbers are slot_bits wide where the format says so, slot refs elsewhere.
bits::Bytes slot_changes(const schema::SlotChanges& e, std::uint8_t slot_bits);
bits::Bytes switch_and_tree_states(const schema::SwitchAndTreeStates& e);
bits::Bytes switch_change_at(const schema::SwitchChangeAt& e);
bits::Bytes slot_name(const schema::SlotName& e, std::uint8_t slot_bits);
bits::Bytes announcement(const schema::Announcement& e);
// Frame 0x11d: a numbered game notice (the code is not 0).
bits::Bytes notice(const schema::Notice& e);
// Frame 0x11f: the lines of one tick, 1 to 64 of them (the caller keeps to it).
bits::Bytes combat_lines(const schema::CombatLines& e, std::uint8_t slot_bits);
// Frame 0x121: the character's level and experience, with the gain line when
// it has one (a place name of at most 64 bytes; the caller keeps to it).
bits::Bytes progress(const schema::Progress& e);

// A refusal of a hello (frame type 3): the code and its fields.
bits::Bytes refusal(const frame::Refusal& r);

// The frame types of the events above.
namespace types {
inline constexpr std::uint16_t kWelcome = 0x100;
inline constexpr std::uint16_t kSlotChanges = 0x101;
inline constexpr std::uint16_t kSwitchAndTreeStates = 0x102;
inline constexpr std::uint16_t kEnvironment = 0x104;
inline constexpr std::uint16_t kSwitchChangeAt = 0x106;
inline constexpr std::uint16_t kSlotName = 0x117;
inline constexpr std::uint16_t kNotice = 0x11d;
inline constexpr std::uint16_t kAnnouncement = 0x11e;
inline constexpr std::uint16_t kCombatLines = 0x11f;
inline constexpr std::uint16_t kProgress = 0x121;
}  // namespace types

}  // namespace qm_local_service::wire
