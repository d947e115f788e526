/*
 * Decodes lists whose entry count the caller supplies. Each public reader hands one shared
 * template the smallest size of an entry and a function that reads one. The template puts its own
 * Fields over the caller's bit reader, so the caller continues right after the last entry. One bad
 * entry discards the whole list and its error becomes the result.
 */
#include "qm_proto/wire/lists.hpp"

#include <algorithm>

#include "fields.hpp"
#include "litter_readers.hpp"

namespace qm_proto::wire::schema {

namespace {

// A byte of 2 or more fails the list instead of counting as on.
bool read_flag_byte(Fields& in) {
    const std::uint8_t byte = in.u8();
    in.check(byte <= 1, kInvalidFlagByte);
    return byte == 1;
}

// The stage is returned even when refused; read_list drops the entry because the check has failed
// `in`.
std::uint8_t read_stage(Fields& in) {
    const std::uint8_t stage = in.u8();
    in.check(is_tree_stage(stage), kInvalidTreeSiteStage);
    return stage;
}

// The one shape of every list reader: `count` entries read in order, the
// storage sized once and never beyond what the remaining bits could hold.
template <class T, class ReadEntry>
bits::Wire<std::vector<T>> read_list(bits::BitReader& reader, std::size_t count, std::uint64_t min_bits,
                                     ReadEntry read_entry) {
    std::vector<T> out;
    // An empty list leaves the reader untouched.
    if (count == 0) return out;
    Fields in(reader);
    // `min_bits` must not be zero here. A count of 1000 with 200 bits left and 20 bits per entry
    // reserves 10, and the loop then fails at the first entry that does not fit.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, reader.remaining_bits() / min_bits)));
    for (std::size_t i = 0; i < count; ++i) {
        T entry = read_entry(in);
        if (!in.ok()) return std::unexpected(in.error());
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

bits::Wire<std::vector<SwitchState>> read_switch_states(bits::BitReader& in, std::size_t count) {
    return read_list<SwitchState>(in, count, kSwitchStateBits, [](Fields& f) {
        SwitchState s;
        s.id = f.u64();
        s.on = read_flag_byte(f);
        return s;
    });
}

bits::Wire<std::vector<TreeStage>> read_tree_stages(bits::BitReader& in, std::size_t count) {
    return read_list<TreeStage>(in, count, kTreeStageBits, [](Fields& f) {
        TreeStage t;
        t.site = f.u64();
        t.species = f.u16();
        t.stage = read_stage(f);
        return t;
    });
}

bits::Wire<std::vector<SwitchChange>> read_switch_changes(bits::BitReader& in, std::size_t count) {
    return read_list<SwitchChange>(in, count, kSwitchChangeBits, [](Fields& f) {
        SwitchChange c;
        c.tick = f.u32();
        c.id = f.u64();
        c.on = read_flag_byte(f);
        return c;
    });
}

bits::Wire<std::vector<TreeStageChange>> read_tree_stage_changes(bits::BitReader& in, std::size_t count) {
    return read_list<TreeStageChange>(in, count, kTreeStageChangeBits, [](Fields& f) {
        TreeStageChange c;
        c.tick = f.u32();
        c.site = f.u64();
        c.species = f.u16();
        c.stage = read_stage(f);
        return c;
    });
}

// Kick entries vary in length, so the minimum only bounds the reservation; the entry reader does
// the exact checks.
bits::Wire<std::vector<KickEntry>> read_kick_entries(bits::BitReader& in, std::size_t count) {
    return read_list<KickEntry>(in, count, kKickEntryMinBits, detail::read_kick_entry);
}

bits::Wire<std::vector<std::uint32_t>> read_discovered_cells(bits::BitReader& in, std::size_t count) {
    return read_list<std::uint32_t>(in, count, kDiscoveredCellBits,
                                    [](Fields& f) { return static_cast<std::uint32_t>(f.bits(20)); });
}

bits::Wire<std::vector<std::uint16_t>> read_slots(bits::BitReader& in, std::size_t count, std::uint32_t width) {
    // An empty list passes at any width; otherwise this is the error Fields::bits would give.
    if (width > 64 && count != 0) return std::unexpected(bits::WireError(bits::kTruncated));
    // A width of 0 would make read_list divide by zero, hence the 1. Widths above 16 keep only the
    // low 16 bits.
    return read_list<std::uint16_t>(in, count, std::max<std::uint32_t>(width, 1),
                                    [width](Fields& f) { return static_cast<std::uint16_t>(f.bits(width)); });
}

bits::Wire<std::vector<SlotAssignment>> read_claims(bits::BitReader& in, std::size_t count, std::uint32_t width) {
    if (width > 64 && count != 0) return std::unexpected(bits::WireError(bits::kTruncated));
    // The fixed part is 88 bits: 64 for the entity, 8 for the kind and 16 for the value. A 10-bit
    // slot makes 98.
    return read_list<SlotAssignment>(in, count, std::uint64_t{width} + 88, [width](Fields& f) {
        SlotAssignment a;
        a.slot = static_cast<std::uint16_t>(f.bits(width));
        a.entity = f.u64();
        a.kind = f.u8();
        a.value = f.u16();
        return a;
    });
}

}  // namespace qm_proto::wire::schema
