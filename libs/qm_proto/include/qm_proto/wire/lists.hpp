// The counted lists inside world events: switch states, tree stages and their
// timed changes, slot numbers and slot assignments, discovered cells and
// litter kick entries.
//
// Each reader takes a count that its caller has already read and checked
// against the frame, reads exactly that many entries in wire order and returns
// the whole list or the first entry's error, never a part of it. Storage is
// sized once from the count, bounded by what the remaining bits can hold, so a
// count that escaped its check still cannot allocate more than the frame could
// describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/litter.hpp"

namespace qm_proto::wire::schema {

inline constexpr const char kInvalidFlagByte[] = "invalid flag byte";
inline constexpr const char kInvalidTreeSiteStage[] = "invalid tree site stage";

// A tree site's life stage: 0 to 7 a stage of growth, 15 an empty site, 8 to
// 14 and anything above 15 invalid; the same rule as the site state bytes of
// client tiles and forest chunks.
constexpr bool is_tree_stage(std::uint8_t stage) { return stage <= 7 || stage == 15; }

struct SwitchState {
    std::uint64_t id = 0;
    bool on = false;
    friend bool operator==(const SwitchState&, const SwitchState&) = default;
};

struct TreeStage {
    std::uint64_t site = 0;
    // The species code of the site.
    std::uint16_t species = 0;
    std::uint8_t stage = 0;
    friend bool operator==(const TreeStage&, const TreeStage&) = default;
};

struct SwitchChange {
    std::uint32_t tick = 0;
    std::uint64_t id = 0;
    bool on = false;
    friend bool operator==(const SwitchChange&, const SwitchChange&) = default;
};

struct TreeStageChange {
    std::uint32_t tick = 0;
    std::uint64_t site = 0;
    std::uint16_t species = 0;
    std::uint8_t stage = 0;
    friend bool operator==(const TreeStageChange&, const TreeStageChange&) = default;
};

// One slot given to an entity by a slot change event. `value` and `kind` are
// passed on to the world session unchanged.
struct SlotAssignment {
    std::uint16_t slot = 0;
    std::uint64_t entity = 0;
    std::uint8_t kind = 0;
    std::uint16_t value = 0;
    friend bool operator==(const SlotAssignment&, const SlotAssignment&) = default;
};

// Entry sizes on the wire, in bits: what a count is checked against.
inline constexpr std::uint64_t kSwitchStateBits = 72;
inline constexpr std::uint64_t kTreeStageBits = 88;
inline constexpr std::uint64_t kSwitchChangeBits = 104;
inline constexpr std::uint64_t kTreeStageChangeBits = 120;
inline constexpr std::uint64_t kDiscoveredCellBits = 20;
inline constexpr std::uint64_t kKickEntryMinBits = 40;

bits::Wire<std::vector<SwitchState>> read_switch_states(bits::BitReader& in, std::size_t count);
bits::Wire<std::vector<TreeStage>> read_tree_stages(bits::BitReader& in, std::size_t count);
bits::Wire<std::vector<SwitchChange>> read_switch_changes(bits::BitReader& in, std::size_t count);
bits::Wire<std::vector<TreeStageChange>> read_tree_stage_changes(bits::BitReader& in, std::size_t count);
bits::Wire<std::vector<KickEntry>> read_kick_entries(bits::BitReader& in, std::size_t count);
// Cells of 20 bits, kept as u32.
bits::Wire<std::vector<std::uint32_t>> read_discovered_cells(bits::BitReader& in, std::size_t count);
// Slot numbers of `width` bits each (more than 64 is "truncated"), kept as u16.
bits::Wire<std::vector<std::uint16_t>> read_slots(bits::BitReader& in, std::size_t count, std::uint32_t width);
// Slot assignments: slot (`width` bits), entity u64, kind u8, value u16.
bits::Wire<std::vector<SlotAssignment>> read_claims(bits::BitReader& in, std::size_t count, std::uint32_t width);

}  // namespace qm_proto::wire::schema
