/*
 * Reads the forest and litter parts of a world payload: chunks with one of several bodies, lists
 * of timed entries, and pushes and kicks packed to the bit. The readers share the caller's Fields
 * and return a plain value even after a failure, so the caller must look at `ok()` before using
 * it. Several times are sent as a short distance, with an escape to a full 32-bit value.
 */
#include "qm_proto/wire/litter.hpp"

#include <array>
#include <bit>

#include "litter_readers.hpp"

namespace qm_proto::wire::schema {

namespace {

constexpr std::uint8_t kRunState = 0xf0;
constexpr std::uint8_t kCrownHistory = 253;
constexpr std::uint8_t kTileCover = 254;
constexpr std::uint8_t kFixedRecord = 255;
constexpr std::uint32_t kAgeEscape = 8191;
constexpr std::uint32_t kKickTickEscape = 0x3fff;

PlantSites read_plant_sites(Fields& in, std::uint8_t plant_class) {
    PlantSites sites;
    sites.plant_class = plant_class;
    const std::uint16_t count = in.u16();
    if (!in.check(count <= kMaxPlantSites, "too many plant sites in chunk")) return sites;
    sites.states.reserve(count);
    // Every run takes at least one byte, so the loop ends with the payload.
    while (in.ok() && sites.states.size() < count) {
        const std::uint8_t state = in.u8();
        // Only 0xf0 carries a run length: 0xf0 followed by 4 adds five entries of 0xf0, while
        // another byte adds itself once.
        const std::size_t run = state == kRunState ? std::size_t{in.u8()} + 1 : 1;
        if (!in.ok()) break;
        // The room left is compared before inserting: with 8 of 10 states filled, a run of 3 is
        // refused.
        if (!in.check(is_plant_state(plant_class, state) && run <= count - sites.states.size(),
                      "invalid plant state run")) {
            break;
        }
        sites.states.insert(sites.states.end(), run, state);
    }
    return sites;
}

// The fields both kick forms begin with.
template <class Kick>
void read_kick_head(Fields& in, Kick& kick, const char* empty) {
    kick.flag_a = in.flag();
    kick.flag_b = in.flag();
    kick.cell = in.u16();
    kick.value = static_cast<std::uint8_t>(in.bits(3));
    kick.amount = in.u8();
    in.check(kick.amount != 0, empty);
}

}  // namespace

bool is_plant_state(std::uint8_t plant_class, std::uint8_t state) {
    if (state == kRunState) return true;
    switch (state >> 4) {
        case 0x0: case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: return true;
        // States 0x60 to 0x6f exist for classes 0 and 2 alone.
        case 0x6: return plant_class == 0 || plant_class == 2;
        default: return false;
    }
}

namespace detail {

ForestChunk read_forest_chunk(Fields& in) {
    ForestChunk chunk;
    chunk.tile_x = static_cast<std::int32_t>(in.u32());
    chunk.tile_z = static_cast<std::int32_t>(in.u32());
    chunk.chunk = in.u8();
    chunk.tick = in.u32();
    const std::uint8_t plant_class = in.u8();
    // After a failed read the class would be 0 and pass for a real one.
    if (!in.ok()) return chunk;
    switch (plant_class) {
        case kFixedRecord: {
            FixedRecord fixed;
            fixed.values = in.array<8>();
            chunk.body = fixed;
            break;
        }
        case kTileCover: {
            in.check(chunk.chunk == 0, "invalid tile cover");
            TileCover cover;
            cover.cells = in.array<256>();
            chunk.body = cover;
            break;
        }
        case kCrownHistory: {
            CrownHistory history;
            const std::uint32_t count = in.u32();
            // One change takes 7 bytes (4 + 2 + 1), so a count of 3 needs 168 bits left before
            // anything is reserved.
            const std::size_t n = in.count(count, 7 * 8, "invalid crown history");
            history.changes.reserve(n);
            for (std::size_t i = 0; i < n && in.ok(); ++i) {
                CrownChange change;
                change.a = in.u32();
                change.b = in.u16();
                change.c = in.u8();
                history.changes.push_back(change);
            }
            chunk.body = std::move(history);
            break;
        }
        default:
            // Plant classes are 0 to 4; apart from the three special values above, anything larger
            // is refused.
            if (!in.check(plant_class <= 4, "unknown plant class")) break;
            chunk.body = read_plant_sites(in, plant_class);
            break;
    }
    return chunk;
}

std::vector<world::LitterEntry> read_litter_list(Fields& in) {
    std::vector<world::LitterEntry> entries;
    const std::uint32_t base = in.u32();
    // Every group takes at least its 16-bit count, so the loop ends with the
    // payload. The list grows by doubling: many small groups must not copy it
    // once per group.
    while (in.ok()) {
        // A failed read also yields 0, so one test covers both the closing zero and a truncated
        // payload.
        const std::size_t count = in.count(in.u16(), kLitterEntryMinBits);
        if (count == 0) break;
        for (std::size_t i = 0; i < count && in.ok(); ++i) {
            world::LitterEntry e;
            e.a = in.u32();
            e.b = in.u32();
            e.c = in.u16();
            e.d = in.u8();
            e.e = static_cast<std::uint8_t>(in.bits(3));
            const std::uint32_t age = static_cast<std::uint32_t>(in.bits(13));
            // Smaller ages count back from the base: base 10000 and age 250 give 9750. The value
            // 8191 announces a full time instead.
            e.time = age == kAgeEscape ? in.u32() : base - age;
            entries.push_back(e);
        }
    }
    return entries;
}

LitterPush read_push(Fields& in, bool relative_allowed, std::uint32_t base_tick) {
    LitterPush push;
    // One 11-bit amount follows for each set bit, lowest cell first; mask 5 fills cells 0 and 2
    // from 22 bits.
    const std::uint32_t mask = static_cast<std::uint32_t>(in.bits(25));
    for (std::uint32_t cell = 0; cell < 25; ++cell) {
        if ((mask >> cell) & 1) push.amounts[cell] = static_cast<std::uint16_t>(in.bits(11));
    }
    const bool mover_flag = in.flag();
    const bool long_id = in.flag();
    const std::uint64_t mover_id = in.bits(long_id ? 63 : 24);
    in.check(mover_id != 0, "invalid litter mover");
    push.mover = mover_id | (mover_flag ? LitterPush::kMoverFlag : 0);
    const bool wide = in.flag();
    // The short form is signed, so 0xfb is -5.
    push.offset_x = static_cast<std::int32_t>(in.signed_bits(wide ? 32 : 8));
    push.offset_z = static_cast<std::int32_t>(in.signed_bits(wide ? 32 : 8));
    push.w = in.u16();
    const std::uint8_t h = static_cast<std::uint8_t>(in.bits(3));
    push.strength = in.u8();
    const bool absolute = in.flag();
    in.check(absolute || relative_allowed, "litter kick tick");
    // Base 500 and a byte of 20 give tick 480.
    const std::uint32_t tick = absolute ? in.u32() : base_tick - in.u8();
    push.follow_count = in.u8();
    if (push.follow_count != 0) {
        push.follow_kind = static_cast<std::uint8_t>(in.bits(3));
        const bool absolute_follow = in.flag();
        // A relative follow tick counts back from this push's own tick, not from the base, even
        // when a zero strength keeps that tick out of the result.
        push.follow_tick = absolute_follow ? in.u32() : tick - static_cast<std::uint32_t>(in.bits(14));
    }
    in.align();
    // Both values had to be read to keep the bit position, but they are stored only for a push
    // with strength.
    if (push.strength != 0) {
        push.h = h;
        push.tick = tick;
    }
    push.tick_after = push.tick + 2;
    return push;
}

// The leading bits choose the form: 1 is a push, 01 a counted kick, 00 a single kick. Each form
// ends with an align, so entries can follow one another.
KickEntry read_kick_entry(Fields& in) {
    if (in.flag()) return read_push(in, false, 0);
    if (in.flag()) {
        CountedKick kick;
        read_kick_head(in, kick, "empty litter kick entry");
        kick.flag_c = in.flag();
        kick.tick = static_cast<std::uint32_t>(in.bits(14));
        // A 14-bit tick of 16383 announces a full 32-bit one. Smaller values are kept as sent, and
        // `full_tick` tells the two apart.
        if (kick.tick == kKickTickEscape) {
            kick.tick = in.u32();
            kick.full_tick = true;
        }
        in.align();
        return kick;
    }
    SingleKick kick;
    read_kick_head(in, kick, "empty litter kick");
    kick.extra = in.u8();
    if (in.flag()) kick.tick = in.u32();
    in.align();
    return kick;
}

}  // namespace detail

}  // namespace qm_proto::wire::schema
