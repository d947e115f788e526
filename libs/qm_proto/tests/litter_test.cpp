/*
 * Builds payloads bit by bit and checks how the forest and litter events decode. The helpers write
 * a header and leave the rest to the caller, so a test can give a count or a run that does not
 * match its data. The bytes then go with their event type to decoded(), which yields the struct,
 * or to result_of(), which gives "ok" or the error text. Covered are forest chunks with their
 * class-dependent bodies, grouped litter lists, pushes with absolute or relative ticks, and mixed
 * kick entries.
 */
#include <gtest/gtest.h>

#include <functional>

#include "event_cases.hpp"

namespace qm_proto::wire::schema {
namespace {

using bits::BitWriter;
using bits::Bytes;

Bytes payload(const std::function<void(BitWriter&)>& write) { return testing::written(write); }

// Writes the 14 bytes that the bodies share. The x tile is -2 in two's complement, which shows
// that coordinates are signed. The class byte comes last and decides how the rest is read.
void chunk_header(BitWriter& w, std::uint8_t plant_class, std::uint8_t chunk = 3) {
    w.write(static_cast<std::uint32_t>(-2), 32);
    w.write(5, 32);
    w.write(chunk, 8);
    w.write(4000, 32);
    w.write(plant_class, 8);
}

// The site count and the run bytes are independent, so a test can make the runs too long or too
// short.
Bytes plant_chunk(std::uint8_t plant_class, std::uint16_t sites, std::initializer_list<std::uint8_t> runs) {
    return payload([&](BitWriter& w) {
        chunk_header(w, plant_class);
        w.write(sites, 16);
        for (std::uint8_t b : runs) w.write(b, 8);
    });
}

TEST(ForestChunk, PlantSitesAreRunLengthCoded) {
    // A byte of 0xf0 is followed by a repeat byte that means one more than its value: 255 gives
    // 256 sites and 43 gives 44, together 300. Other state bytes stand for one site each.
    const ForestChunk chunk = decoded<ForestChunk>(0x10e, plant_chunk(1, 300, {0xf0, 255, 0xf0, 43}));
    EXPECT_EQ(chunk.tile_x, -2);
    EXPECT_EQ(chunk.tile_z, 5);
    EXPECT_EQ(chunk.chunk, 3);
    EXPECT_EQ(chunk.tick, 4000u);
    const auto& sites = std::get<PlantSites>(chunk.body);
    EXPECT_EQ(sites.plant_class, 1);
    EXPECT_EQ(sites.states, std::vector<std::uint8_t>(300, 0xf0));

    // A repeat byte of 0 still means one site, so five bytes describe four sites, and the final
    // 0x00 is a state and not a repeat.
    EXPECT_EQ(decoded<ForestChunk>(0x10e, plant_chunk(0, 4, {0x12, 0xf0, 0, 0x5f, 0x00})).body,
              (decltype(ForestChunk::body){PlantSites{0, {0x12, 0xf0, 0x5f, 0x00}}}));
}

TEST(ForestChunk, RefusesRunsPastTheSiteCountAndTooManySites) {
    // 256 + 45 = 301 sites, one past the announced 300. The run is refused, not clipped.
    EXPECT_EQ(result_of(0x10e, plant_chunk(1, 300, {0xf0, 255, 0xf0, 44})), "invalid plant state run");
    // The limit is 28,900 sites and is checked before the runs are read: with no run bytes at all,
    // 28,901 is reported as too many and not as truncated.
    EXPECT_EQ(result_of(0x10e, plant_chunk(1, 28'901, {})), "too many plant sites in chunk");
    EXPECT_EQ(result_of(0x10e, plant_chunk(1, 28'900, {0xf0, 255})), "truncated");
    EXPECT_EQ(result_of(0x10e, plant_chunk(1, 0, {})), "ok");
    EXPECT_EQ(result_of(0x10e, plant_chunk(1, 1, {0x01, 0x01})), "trailing bytes");
}

TEST(ForestChunk, PlantStateValidityDependsOnTheClass) {
    for (unsigned state = 0; state < 256; ++state) {
        for (std::uint8_t plant_class = 0; plant_class <= 4; ++plant_class) {
            // States below 0x60 and 0xf0 hold for classes 0 to 4, while 0x60 to 0x6f hold for
            // classes 0 and 2 only. The rest are refused.
            bool valid = state == 0xf0 || state < 0x60;
            if (state >= 0x60 && state < 0x70) valid = plant_class == 0 || plant_class == 2;
            // 0xf0 needs its repeat byte, 0 for a single site; without it the result would be
            // "truncated" and say nothing about the state.
            const Bytes bytes = state == 0xf0 ? plant_chunk(plant_class, 1, {0xf0, 0})
                                              : plant_chunk(plant_class, 1, {static_cast<std::uint8_t>(state)});
            EXPECT_EQ(result_of(0x10e, bytes), valid ? "ok" : "invalid plant state run")
                << "state " << state << " class " << int(plant_class);
            // The predicate has to agree with the decoder for each pair of class and state.
            EXPECT_EQ(is_plant_state(plant_class, static_cast<std::uint8_t>(state)), valid);
        }
    }
}

TEST(ForestChunk, OtherBodies) {
    const ForestChunk fixed = decoded<ForestChunk>(0x10e, payload([](BitWriter& w) {
        chunk_header(w, 255);
        // The low byte goes out first, so this one write yields the bytes 1 to 8 in order.
        w.write(0x0807060504030201, 64);
    }));
    EXPECT_EQ(std::get<FixedRecord>(fixed.body).values, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));

    const auto cover = [](std::uint8_t chunk) {
        return payload([&](BitWriter& w) {
            chunk_header(w, 254, chunk);
            for (int i = 0; i < 256; ++i) w.write(i, 8);
        });
    };
    EXPECT_EQ(std::get<TileCover>(decoded<ForestChunk>(0x10e, cover(0)).body).cells[255], 255);
    // The same 256 cells are accepted with chunk number 0 and refused with 1.
    EXPECT_EQ(result_of(0x10e, cover(1)), "invalid tile cover");

    const auto crowns = [](std::uint32_t count, std::size_t entries) {
        return payload([&](BitWriter& w) {
            chunk_header(w, 253);
            w.write(count, 32);
            for (std::size_t i = 0; i < entries; ++i) {
                w.write(100 + i, 32);
                w.write(7, 16);
                w.write(1, 8);
            }
        });
    };
    EXPECT_EQ(std::get<CrownHistory>(decoded<ForestChunk>(0x10e, crowns(2, 2)).body).changes,
              (std::vector<CrownChange>{{100, 7, 1}, {101, 7, 1}}));
    // A count that does not match the entries present gets the message of this body, not the
    // general "truncated" or "count exceeds frame".
    EXPECT_EQ(result_of(0x10e, crowns(3, 2)), "invalid crown history");
    EXPECT_EQ(result_of(0x10e, crowns(0xffffffff, 2)), "invalid crown history");

    EXPECT_EQ(result_of(0x10e, payload([](BitWriter& w) { chunk_header(w, 252); })), "unknown plant class");
    EXPECT_EQ(result_of(0x10e, payload([](BitWriter& w) { chunk_header(w, 5); })), "unknown plant class");
}

TEST(LitterList, GroupsEndAtACountOfZero) {
    // The first four bytes are the base time and the next two a count of 0, which ends the list at
    // once.
    EXPECT_EQ(decoded<LitterListFirst>(0x105, Bytes{1, 0, 0, 0, 0, 0}).entries, std::vector<world::LitterEntry>{});

    // The base is written once and serves both groups. The first entry has an age of 12, so its
    // time is 10 - 12, which wraps to 0xfffffffe. An age of 8191, all 13 bits set, means that a
    // 32-bit time follows and the base is not used. The 3-bit field comes after the 8-bit one on
    // the wire but before it in LitterEntry.
    const Bytes two_groups = payload([](BitWriter& w) {
        w.write(10, 32);  // base
        w.write(1, 16);
        w.write(0xa, 32);
        w.write(0xb, 32);
        w.write(0xc, 16);
        w.write(0xd, 8);
        w.write(5, 3);
        w.write(12, 13);  // age: time wraps below 0
        w.write(1, 16);
        w.write(1, 32);
        w.write(2, 32);
        w.write(3, 16);
        w.write(4, 8);
        w.write(7, 3);
        w.write(8191, 13);  // escape: the time in full
        w.write(123'456, 32);
        w.write(0, 16);
    });
    EXPECT_EQ(decoded<LitterListSecond>(0x11c, two_groups).entries,
              (std::vector<world::LitterEntry>{{0xa, 0xb, 0xfffffffe, 0xc, 5, 0xd}, {1, 2, 123'456, 3, 7, 4}}));
}

TEST(LitterList, ManyOneEntryGroupsDecode) {
    // More entries than one 16-bit count can name, so the result has to grow from group to group.
    constexpr std::size_t kGroups = 100'000;
    const Bytes bytes = payload([](BitWriter& w) {
        w.write(0, 32);
        for (std::size_t i = 0; i < kGroups; ++i) {
            w.write(1, 16);
            w.write(i, 32);
            w.write(0, 32);
            w.write(0, 16);
            w.write(0, 8);
            w.write(0, 16);  // e and an age of 0
        }
        w.write(0, 16);
    });
    const auto entries = decoded<LitterListFirst>(0x105, bytes).entries;
    ASSERT_EQ(entries.size(), kGroups);
    EXPECT_EQ(entries.back().a, kGroups - 1);
}

TEST(LitterList, GroupCountMustFitTheRemainingBits) {
    const Bytes bytes = payload([](BitWriter& w) {
        w.write(0, 32);
        w.write(2, 16);
        w.write_bytes(Bytes(9, 0));  // 72 bits: one entry of 40 bits fits, two do not
    });
    // The count is weighed against the bits left before any entry is read, so the error names the
    // count and not a truncated entry. A payload that ends before its first count is still
    // "truncated".
    EXPECT_EQ(result_of(0x105, bytes), "count exceeds frame");
    EXPECT_EQ(result_of(0x105, Bytes{0, 0, 0, 0, 0xff, 0xff}), "count exceeds frame");
    EXPECT_EQ(result_of(0x105, Bytes{0, 0, 0, 0}), "truncated");
}

// Writes a push list with its count first and its base tick second. Setting back makes the ticks
// relative to the base, and the largest size_t as count stands for the real list size.
Bytes pushes(const std::vector<LitterPush>& list, std::uint32_t base, std::optional<std::uint8_t> back = {},
             std::size_t count = ~std::size_t{0}) {
    return payload([&](BitWriter& w) {
        w.write(count == ~std::size_t{0} ? list.size() : count, 16);
        w.write(base, 32);
        for (const LitterPush& p : list) testing::write_push(w, p, back);
    });
}

TEST(LitterPushes, DecodeAbsoluteAndRelativeTicks) {
    const LitterPush sample = testing::sample_push();
    const LitterPushesFirst first = decoded<LitterPushesFirst>(0x114, pushes({sample}, 90'000));
    EXPECT_EQ(first.base_tick, 90'000u);
    // With absolute ticks the base is reported but leaves the push unchanged.
    EXPECT_EQ(first.pushes, std::vector<LitterPush>{sample});

    LitterPush expected = sample;
    // The sample's own tick is not sent in this form. Six back from 90,000 gives 89,994, and
    // tick_after lies two later at 89,996.
    expected.tick = 90'000 - 6;
    expected.tick_after = expected.tick + 2;
    EXPECT_EQ(decoded<LitterPushesSecond>(0x115, pushes({sample}, 90'000, 6)).pushes, std::vector<LitterPush>{expected});
}

TEST(LitterPushes, LongFormsAndFollowFields) {
    LitterPush p = testing::sample_push();
    p.mover = LitterPush::kMoverFlag | 0x7000'0000'0000'0001;
    p.offset_x = -1'000'000;
    p.offset_z = 127;
    p.follow_count = 3;
    p.follow_kind = 6;
    p.follow_tick = 0xfffffff0;
    // An ordinary push follows the long one. It only decodes correctly if the reader consumed
    // exactly the bits of the first.
    EXPECT_EQ(decoded<LitterPushesFirst>(0x114, pushes({p, testing::sample_push()}, 0)).pushes,
              (std::vector<LitterPush>{p, testing::sample_push()}));
}

TEST(LitterPushes, ZeroStrengthStoresNoTickAndNoHeight) {
    LitterPush p = testing::sample_push();
    p.strength = 0;
    // The writer leaves out height and tick when the strength is 0, so they come back as 0
    // whatever the sample held. tick_after is still derived as tick + 2.
    LitterPush expected = p;
    expected.h = 0;
    expected.tick = 0;
    expected.tick_after = 2;
    EXPECT_EQ(decoded<LitterPushesFirst>(0x114, pushes({p}, 0)).pushes, std::vector<LitterPush>{expected});
}

TEST(LitterPushes, RefusesMoverZeroPaddingAndCountsBeyondTheFrame) {
    LitterPush nobody = testing::sample_push();
    // The flag alone, with no other bit set, names no mover and is refused.
    nobody.mover = LitterPush::kMoverFlag;
    EXPECT_EQ(result_of(0x114, pushes({nobody}, 0)), "invalid litter mover");

    Bytes padded = pushes({testing::sample_push()}, 0);
    // The sample push ends one bit into its last byte; the top bit is padding.
    padded.back() |= 0x80;
    EXPECT_EQ(result_of(0x114, padded), "nonzero padding");

    // One push is present but two are announced. The count check catches this before the second
    // push is tried.
    EXPECT_EQ(result_of(0x114, pushes({testing::sample_push()}, 0, {}, 2)), "count exceeds frame");
    EXPECT_EQ(result_of(0x114, pushes({}, 0, {}, 0xffff)), "count exceeds frame");
}

// The header is a one-byte count and the one-byte tick_low; the callback writes the entries, which
// need not match the count.
Bytes kicks(std::uint8_t count, const std::function<void(BitWriter&)>& entries) {
    return payload([&](BitWriter& w) {
        w.write(count, 8);
        w.write(0x7f, 8);
        entries(w);
    });
}

TEST(LitterKicks, ThreeEntryForms) {
    const CountedKick counted{true, false, 0x1234, 5, 9, true, 100, false};
    const CountedKick counted_full{false, true, 7, 1, 1, false, 0x00abcdef, true};
    const SingleKick single{false, true, 0xfedc, 2, 3, 4, 0x01020304};
    const SingleKick single_no_tick{true, true, 1, 0, 255, 0, std::nullopt};
    const LitterPush push = testing::sample_push();
    const Bytes bytes = kicks(5, [&](BitWriter& w) {
        testing::write_kick(w, counted);
        testing::write_kick(w, counted_full);
        testing::write_kick(w, single);
        testing::write_kick(w, single_no_tick);
        // A push inside a kick list is introduced by a set bit, which has to be written by hand
        // because write_push() also serves the plain push lists, where no such bit exists.
        w.write_bool(true);
        testing::write_push(w, push);
    });
    const LitterKicks e = decoded<LitterKicks>(0x11b, bytes);
    EXPECT_EQ(e.tick_low, 0x7f);
    // Different entry forms may be mixed in one list, and their order is kept.
    EXPECT_EQ(e.entries, (std::vector<KickEntry>{counted, counted_full, single, single_no_tick, push}));
}

TEST(LitterKicks, RefusesEmptyKicksRelativePushTicksAndCountsBeyondTheFrame) {
    // A default kick of either form carries nothing and is refused, with a separate message for
    // each.
    EXPECT_EQ(result_of(0x11b, kicks(1, [](BitWriter& w) { testing::write_kick(w, CountedKick{}); })),
              "empty litter kick entry");
    EXPECT_EQ(result_of(0x11b, kicks(1, [](BitWriter& w) { testing::write_kick(w, SingleKick{}); })),
              "empty litter kick");
    EXPECT_EQ(result_of(0x11b, kicks(1, [](BitWriter& w) {
                  w.write_bool(true);
                  // A push relative to a base is refused here, as this event has no full base tick
                  // in its header, only tick_low.
                  testing::write_push(w, testing::sample_push(), 3);
              })),
              "litter kick tick");
    // The zero bytes would fail as entries too; getting the count error shows that the count is
    // checked first.
    EXPECT_EQ(result_of(0x11b, kicks(2, [](BitWriter& w) { w.write_bytes(Bytes(9, 0)); })), "count exceeds frame");
    EXPECT_EQ(result_of(0x11b, kicks(255, [](BitWriter& w) { w.write_bytes(Bytes(100, 0)); })), "count exceeds frame");
}

}  // namespace
}  // namespace qm_proto::wire::schema
