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
#include "qm_proto/world.hpp"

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

// Event payloads (frames 0x101, 0x102, 0x106, 0x117, 0x11e). Slot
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

// Frame 0x103: switch changes announced for coming ticks.
bits::Bytes switch_changes(const schema::SwitchChanges& e);
// Frames 0x105 and 0x11c: litter cells, in groups of at most 65,535 entries
// after the tick their ages count back from.
bits::Bytes litter_list(std::uint32_t base_tick, std::span<const qm_proto::world::LitterEntry> entries);
// Frame 0x109: a character changes its mover (a mount code, 0 on foot) at a tick.
bits::Bytes mover_change(const schema::Timed109& e);
// Frame 0x10a: the flight points the character knows.
bits::Bytes words(const schema::Words& e);
// Frame 0x10b: a flight begins.
bits::Bytes flight_start(const schema::Timed10B& e);
// Frame 0x10d: the items a slot's character wears.
bits::Bytes slot_words(const schema::SlotWords& e, std::uint8_t slot_bits);
// Frame 0x10f: one tree site's change announced for its tick.
bits::Bytes tree_site_change(const schema::TreeSiteChange& e);
// Frames 0x114 and 0x115: litter pushes after a base tick, each tick in full.
bits::Bytes litter_pushes(std::uint32_t base_tick, std::span<const schema::LitterPush> pushes);
// Frame 0x118: the special events on the calendar (at most 64).
bits::Bytes special_events(const schema::SpecialEvents& e);
// Frame 0x119: the character's map discovery.
bits::Bytes discovery_grid(const schema::DiscoveryGrid& e);
// Frame 0x11a: map cells newly discovered, 1 to 1,024 of them.
bits::Bytes discovered_cells(const schema::DiscoveredCells& e);
// Frame 0x11b: litter kicks of a tick, at most 255 of them.
bits::Bytes litter_kicks(const schema::LitterKicks& e);
// Frame 0x120: a value for a slot's name plate.
bits::Bytes slot_value(const schema::SlotValue& e, std::uint8_t slot_bits);

// A refusal of a hello (frame type 3): the code and its fields.
bits::Bytes refusal(const frame::Refusal& r);

// The frame types of the events above.
namespace types {
inline constexpr std::uint16_t kWelcome = 0x100;
inline constexpr std::uint16_t kSlotChanges = 0x101;
inline constexpr std::uint16_t kSwitchAndTreeStates = 0x102;
inline constexpr std::uint16_t kSwitchChanges = 0x103;
inline constexpr std::uint16_t kEnvironment = 0x104;
inline constexpr std::uint16_t kLitterStates = 0x105;
inline constexpr std::uint16_t kSwitchChangeAt = 0x106;
inline constexpr std::uint16_t kMoverChange = 0x109;
inline constexpr std::uint16_t kFlightPoints = 0x10a;
inline constexpr std::uint16_t kFlightStart = 0x10b;
inline constexpr std::uint16_t kSlotGear = 0x10d;
inline constexpr std::uint16_t kForestChunk = 0x10e;
inline constexpr std::uint16_t kTreeSiteChange = 0x10f;
inline constexpr std::uint16_t kLitterPushes = 0x114;
inline constexpr std::uint16_t kLitterPushesAgain = 0x115;
inline constexpr std::uint16_t kSlotName = 0x117;
inline constexpr std::uint16_t kSpecialEvents = 0x118;
inline constexpr std::uint16_t kDiscoveryGrid = 0x119;
inline constexpr std::uint16_t kDiscoveredCells = 0x11a;
inline constexpr std::uint16_t kLitterKicks = 0x11b;
inline constexpr std::uint16_t kLitterCells = 0x11c;
inline constexpr std::uint16_t kNotice = 0x11d;
inline constexpr std::uint16_t kAnnouncement = 0x11e;
inline constexpr std::uint16_t kCombatLines = 0x11f;
inline constexpr std::uint16_t kSlotPlate = 0x120;
inline constexpr std::uint16_t kProgress = 0x121;
}  // namespace types

}  // namespace qm_local_service::wire
