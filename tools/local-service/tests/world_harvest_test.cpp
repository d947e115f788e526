// The herbs of the local world: what grows on the sample pack, a harvest
// within reach and every refusal, the regrowth, and the forest chunk as the
// client reads it back.
#include "../src/world_harvest.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qm_formats/client.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_proto/wire/event.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_local_service::world_harvest {
namespace {

constexpr std::uint32_t kHz = 20;
constexpr std::uint32_t kTick = 1'000;

// The plant key the client sends for a site.
std::uint64_t key_of(std::int32_t tile_x, std::int32_t tile_z, std::uint32_t site) {
    // Site in bits 0 to 15, tile z in 16 to 31, tile x in 32 to 47, the rest zero. The tiles go
    // through 16 bits first, or the sign of a negative one would spill into the fields above: -1
    // becomes 0xffff. Tile (1, 2) with site 3 gives 0x0001'0002'0003.
    return (std::uint64_t{site} & 0xffff) | std::uint64_t{static_cast<std::uint16_t>(tile_z)} << 16 |
           std::uint64_t{static_cast<std::uint16_t>(tile_x)} << 32;
}

// Every test gets its own pack folder, herbs and player, so a harvest in one cannot show in
// another. Expected sites are read from the pack, not asked of Herbs, which keeps the two sides of
// a comparison apart.
class LocalHerbs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder_ / "pack"));
        auto pack = ServedPack::open(folder_ / "pack");
        ASSERT_TRUE(pack) << pack.error();
        auto herbs = Herbs::load(*pack);
        ASSERT_TRUE(herbs) << herbs.error();
        herbs_ = std::move(*herbs);
        player_ = world_play::starting_player(7, "Ana", 8);
        const auto chunks = herbs_.chunks(kTick);
        ASSERT_FALSE(chunks.empty());
        // A copy from before any harvest. The tests use only its tile and chunk number, which a
        // harvest leaves alone.
        first_ = chunks.front();
    }

    // The first herb of the first chunk: its key, and the point it grows at
    // from the pack's own site list.
    std::uint64_t first_key() const { return key_of(first_.tile_x, first_.tile_z, first_site().id); }
    // Returned by value, since the decoded list it comes from ends with the call.
    qm_formats::plant::Site first_site() const {
        const auto sites = tile_sites();
        return sites.chunk(first_.chunk).front();
    }
    qm_formats::plant::SiteList tile_sites() const {
        auto pack = ServedPack::open(folder_ / "pack");
        auto bytes = pack->read("client_" + std::to_string(first_.tile_x) + "_" + std::to_string(first_.tile_z) + ".bin");
        auto tile = qm_formats::client::ClientTile::decode(*bytes);
        return tile->sites[kHerbClass];
    }
    std::array<float, 3> beside_first(float metres) const {
        const auto s = first_site();
        // Sites are placed relative to their tile's corner, and tiles are 512 m wide. The offset
        // goes along x alone, so the player stands exactly `metres` away from the herb.
        return {512.0f * static_cast<float>(first_.tile_x) + s.x + metres, s.y, 512.0f * static_cast<float>(first_.tile_z) + s.z};
    }
    std::int64_t herbs_held() const {
        std::int64_t n = 0;
        for (const auto& item : player_.items) {
            // Summed over all entries, so the count holds whether a herb joined a stack or opened
            // a new one.
            if (item.kind == kHerbItem) n += item.quantity;
        }
        return n;
    }

    qm_net::testing::TempFolder folder_;
    Herbs herbs_;
    world_play::Player player_;
    schema::ForestChunk first_;
};

TEST_F(LocalHerbs, TheSamplePackGrowsItsHerbPatchGrownAndOnlyThere) {
    std::size_t sites = 0;
    for (const schema::ForestChunk& c : herbs_.chunks(kTick)) {
        EXPECT_EQ(c.tile_x, 0);
        EXPECT_EQ(c.tile_z, 0);
        EXPECT_EQ(c.tick, kTick);
        const auto& body = std::get<schema::PlantSites>(c.body);
        EXPECT_EQ(body.plant_class, kHerbClass);
        // The stage is the high nibble; the low one is left out of the comparison.
        for (std::uint8_t state : body.states) EXPECT_EQ(state >> 4, kGrownStage);
        sites += body.states.size();
    }
    // The loop has shown every chunk to lie in tile 0, 0, so this one tile's list must account for
    // all the sites.
    EXPECT_EQ(sites, tile_sites().sites.size());
    EXPECT_GE(sites, 2u);
}

TEST_F(LocalHerbs, AHarvestWithinReachTakesTheHerbAndGivesItsItemOnce) {
    const auto out = herbs_.harvest(first_key(), beside_first(1.5f), player_, kTick, kHz);
    EXPECT_EQ(out.error, 0u);
    ASSERT_TRUE(out.changed);
    const auto& states = std::get<schema::PlantSites>(out.changed->body).states;
    const qm_formats::plant::SiteList tile = tile_sites();
    const auto list = tile.chunk(first_.chunk);
    ASSERT_EQ(states.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // States come in the order of the pack's site list, so index i is the same site in both.
        // Stage 15 marks the picked herb as bare, while its neighbours stay grown.
        EXPECT_EQ(states[i] >> 4, list[i].id == first_site().id ? 15 : kGrownStage) << i;
    }
    EXPECT_EQ(herbs_held(), 1);
    EXPECT_EQ(herbs_.harvests(), 1u);

    // The same herb again: nothing left to pick.
    const auto again = herbs_.harvest(first_key(), beside_first(1.5f), player_, kTick + 1, kHz);
    EXPECT_EQ(again.error, kNotAvailable);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(herbs_held(), 1);
}

TEST_F(LocalHerbs, RefusedHarvestsChangeNothing) {
    struct Case {
        const char* name;
        std::uint64_t key;
        float off;
        std::uint32_t error;
    };
    const std::uint64_t key = first_key();
    // Each case spoils one thing about a harvest that would otherwise succeed. 0xfffe still fits
    // the key's 16 site bits, so it is the lookup that fails, and bit 63 lies above the 48 bits a
    // key uses.
    const Case cases[] = {
        {"too far", key, kReach + 0.5f, kNotAvailable},
        {"no such site", key_of(first_.tile_x, first_.tile_z, 0xfffe), 0.5f, kNotAvailable},
        {"another tile", key_of(first_.tile_x + 1, first_.tile_z, first_site().id), 0.5f, kNotAvailable},
        {"upper bits set", key | std::uint64_t{1} << 63, 0.5f, kNotAvailable},
    };
    for (const Case& c : cases) {
        const auto out = herbs_.harvest(c.key, beside_first(c.off), player_, kTick, kHz);
        EXPECT_EQ(out.error, c.error) << c.name;
        EXPECT_FALSE(out.changed) << c.name;
    }
    // All the cases share one player and one Herbs, so a change made by any of them would show in
    // these totals.
    EXPECT_EQ(herbs_held(), 0);
    EXPECT_EQ(herbs_.harvests(), 0u);
}

TEST_F(LocalHerbs, AFullBackpackKeepsTheHerbGrowing) {
    // The kind rises with the number of items, so each gift is a new kind that needs its own slot
    // and the loop ends when none is free. None may be the herb's kind, or the harvest would find
    // a stack to join.
    while (give_item(player_, static_cast<std::uint32_t>(100 + player_.items.size()))) {}
    const auto out = herbs_.harvest(first_key(), beside_first(1.0f), player_, kTick, kHz);
    EXPECT_EQ(out.error, kNoFreeSlot);
    EXPECT_FALSE(out.changed);
    // Getting the same error again, rather than kNotAvailable, is what shows that the herb is
    // still there to pick.
    EXPECT_EQ(herbs_.harvest(first_key(), beside_first(1.0f), player_, kTick, kHz).error, kNoFreeSlot);
}

TEST_F(LocalHerbs, APickedHerbGrowsBackAfterItsTime) {
    ASSERT_EQ(herbs_.harvest(first_key(), beside_first(1.0f), player_, kTick, kHz).error, 0u);
    // The bounds are exact: nothing one tick before the regrowth time, the chunk on that very
    // tick, and nothing after it, as a regrown herb is reported once.
    EXPECT_TRUE(herbs_.grow(kTick + kRegrowSeconds * kHz - 1).empty());
    const auto grown = herbs_.grow(kTick + kRegrowSeconds * kHz);
    ASSERT_EQ(grown.size(), 1u);
    for (std::uint8_t state : std::get<schema::PlantSites>(grown.front().body).states) EXPECT_EQ(state >> 4, kGrownStage);
    EXPECT_TRUE(herbs_.grow(kTick + kRegrowSeconds * kHz + 1).empty());
    EXPECT_EQ(herbs_.harvest(first_key(), beside_first(1.0f), player_, kTick + 2'000, kHz).error, 0u);
    EXPECT_EQ(herbs_held(), 2);
}

TEST(LocalHerbItems, AnItemStacksOnItsKindElseTakesTheFirstFreeSlot) {
    world_play::Player p = world_play::starting_player(7, "Ana", 8);
    ASSERT_TRUE(give_item(p, kHerbItem));
    ASSERT_TRUE(give_item(p, kHerbItem));
    const auto herb = std::ranges::find(p.items, kHerbItem, &schema::play::Item::kind);
    ASSERT_NE(herb, p.items.end());
    EXPECT_EQ(herb->quantity, 2);
    // Quantity and version both at 2 show that the second gift changed the first one's entry in
    // place.
    EXPECT_EQ(herb->version, 2);
    EXPECT_EQ(herb->place.container, 0);
    // Bread and rope hold slots 0 and 1 of the starting backpack.
    EXPECT_EQ(herb->place.slot, 2);
}

// What the client reads back is what was sent, long runs of bare sites too.
TEST(LocalForestChunk, TheClientReadsBackEveryChunkSent) {
    // This leaves 298 bare sites in a row, more than one byte can count, with a grown site at
    // either end to show a run that comes back too short or too long.
    std::vector<std::uint8_t> many_bare(300, 0xf0);
    many_bare[0] = 0x40;
    many_bare[299] = 0x43;
    // The other lists cover a lone grown site, a lone bare one, bare runs in the middle and at the
    // end, and no sites at all. 0x41 and 0x43 check that the low nibble survives too.
    const std::vector<std::vector<std::uint8_t>> cases = {
        {0x40}, {0xf0}, {0x40, 0xf0, 0xf0, 0x41, 0xf0}, many_bare, {},
    };
    for (const auto& states : cases) {
        schema::ForestChunk chunk;
        chunk.tile_x = -1;
        chunk.tile_z = 2;
        chunk.chunk = 201;
        chunk.tick = 77;
        chunk.body = schema::PlantSites{kHerbClass, states};
        const auto event = schema::Event::decode(kForestChunkType, forest_chunk(chunk), 8);
        ASSERT_TRUE(event) << states.size();
        // Compares the whole chunk, so the negative tile, the chunk number and the tick have to
        // survive along with the states.
        EXPECT_EQ(std::get<schema::ForestChunk>(event->value), chunk) << states.size();
    }
}

}  // namespace
}  // namespace qm_local_service::world_harvest
