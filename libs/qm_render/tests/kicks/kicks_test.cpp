// Kicked litter: decay, the service's and the predicted kicks, and the pile
// a cell shows with its neighbours' kicks.
#include <gtest/gtest.h>

#include "qm_formats/testing/tile.hpp"
#include "qm_render/kicks.hpp"

namespace qm_render::kicks {
namespace {

namespace ft = qm_formats::testing;
using qm_core::litter::CellKey;

std::vector<scene::TileData> tiles_at(std::initializer_list<std::array<std::int32_t, 2>> keys) {
    std::vector<scene::TileData> out;
    for (const auto& [x, z] : keys) {
        scene::TileData t;
        t.x = x;
        t.z = z;
        t.server = ft::flat_server_tile(x, z);
        out.push_back(std::move(t));
    }
    return out;
}

std::uint64_t kick(std::uint32_t tick, std::uint8_t amount, std::uint8_t direction) {
    return Kick{tick, amount, direction}.packed();
}

TEST(Kicks, PiecesAndDecay) {
    struct Case {
        std::uint32_t amount, pieces;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{4, 1}, Case{5, 2}, Case{92, 23}, Case{93, 24}, Case{5000, 24}}) {
        EXPECT_EQ(pieces(c.amount), c.pieces) << c.amount;
    }
    const Kick k = Kick::unpacked(kick(1'000, 200, 3));
    EXPECT_EQ(k.tick, 1'000u);
    EXPECT_EQ(k.amount, 200);
    EXPECT_EQ(k.direction, 3);
    const std::uint32_t window = 20 * 600;
    EXPECT_EQ(k.left_at(1'000, window), 200u);
    EXPECT_EQ(k.left_at(7'000, window), 100u);
    EXPECT_EQ(k.left_at(13'000, window), 0u);
    EXPECT_EQ(k.left_at(999, window), 0u);  // a kick after now counts as nothing
}

TEST(Kicks, ReceiveKeepsLoadedLiveKicks) {
    const std::vector<scene::TileData> tiles = tiles_at({{0, 0}, {2, -1}});
    Kicks kicks;
    kicks.received[{0, 9}] = kick(1, 50, 0);  // dropped by the first valid receive
    const std::vector<std::pair<CellKey, std::uint64_t>> entries = {
        {CellKey{{2, -1}, 7}, kick(1'000, 200, 1)},
        {CellKey{{5, 5}, 7}, kick(1'000, 200, 1)},    // not loaded
        {CellKey{{0, 0}, 3}, kick(1'100, 10, 2)},     // after the tick: gone at once
        {CellKey{{0, 0}, 4}, kick(1'000, 200, 2)},
        {CellKey{{0, 0}, 4}, kick(1'050, 250, 6)},    // replaces the one before
    };
    kicks.receive(tiles, 1'050, 0, entries);
    EXPECT_EQ(kicks.window, 0u);  // rate 0: nothing at all
    kicks.receive(tiles, 1'050, kMaxRate + 1, entries);
    EXPECT_EQ(kicks.window, 0u);
    kicks.receive(tiles, 1'050, 20, entries);
    EXPECT_EQ(kicks.window, 12'000u);
    EXPECT_EQ(kicks.tick, 1'050u);
    EXPECT_EQ(kicks.received, (std::map<CellAt, std::uint64_t>{{{1, 7}, kick(1'000, 200, 1)}, {{0, 4}, kick(1'050, 250, 6)}}));
    // Decay in whole leaves: at 13,000 the first has 200 x 0 / 12,000 left, the second 250 x 50 / 12,000.
    kicks.receive(tiles, 13'000, 20, {});
    EXPECT_EQ(kicks.received, (std::map<CellAt, std::uint64_t>{{{0, 4}, kick(1'050, 250, 6)}}));
    kicks.receive(tiles, 13'050, 20, {});
    EXPECT_TRUE(kicks.received.empty());
}

TEST(Kicks, PredictionsUntilTheServiceConfirms) {
    const std::vector<scene::TileData> tiles = tiles_at({{0, 0}});
    Kicks kicks;
    const std::vector<std::pair<CellKey, std::uint64_t>> confirmed = {{CellKey{{0, 0}, 5}, kick(500, 80, 0)}};
    kicks.receive(tiles, 600, 1, confirmed);
    const auto push = [](std::uint64_t entity, std::uint16_t cell, std::uint64_t after) {
        Push p;
        p.entity = entity;
        p.cell = CellKey{{0, 0}, cell};
        p.after = after;
        return p;
    };
    const std::vector<Push> pushes = {
        push(9, 5, kick(500, 90, 1)),   // the service has it already
        push(9, 6, kick(550, 120, 2)),  // not yet: 50 ticks old at 600
        push(8, 7, kick(550, 120, 2)),  // another entity
        push(9, 8, kick(610, 60, 3)),   // after the given tick: counts as new
        push(9, 9, kick(0, 60, 3)),     // decayed: a predicted 0
    };
    kicks.predict(tiles, pushes, 9, 600);
    // Stored under the tick of the last receive, with the amount left at the given tick.
    EXPECT_EQ(kicks.predicted, (std::map<CellAt, std::uint64_t>{{{0, 6}, kick(600, 110, 2)},
                                                                {{0, 8}, kick(600, 60, 3)},
                                                                {{0, 9}, 0}}));
    kicks.reset();
    kicks.predict(tiles, pushes, 9, 600);
    EXPECT_TRUE(kicks.predicted.empty());  // no window yet
}

TEST(Kicks, PileOfACellAndItsNeighbours) {
    const std::vector<scene::TileData> tiles = tiles_at({{0, 0}, {1, 0}});
    std::vector<litter::LitterTile> litter(2);
    const auto at = [](std::uint32_t x, std::uint32_t z) { return static_cast<std::uint16_t>(z * 256 + x); };
    litter[0].amount[at(10, 10)] = 40;
    litter[0].species[at(10, 10)] = 7;
    litter[0].amount[at(9, 10)] = 200;
    litter[0].species[at(9, 10)] = 12;
    litter[0].blocked[at(20, 20)] = 1;
    litter[0].amount[at(20, 20)] = 0;

    Kicks kicks;
    EXPECT_EQ(kicks.pile(tiles, litter, 0, at(10, 10)), (std::pair<std::uint16_t, std::uint16_t>{40, 7}));
    // The west neighbour kicks its leaves east (direction 0) into an empty
    // cell, which takes that neighbour's species.
    litter[0].species[at(10, 10)] = 0;
    litter[0].amount[at(10, 10)] = 0;
    const std::vector<std::pair<CellKey, std::uint64_t>> entries = {{CellKey{{0, 0}, at(9, 10)}, kick(100, 200, 0)},
                                                                    {CellKey{{0, 0}, at(21, 20)}, kick(100, 200, 4)}};
    kicks.receive(tiles, 100, 20, entries);
    const auto [amount, species] = kicks.pile(tiles, litter, 0, at(10, 10));
    EXPECT_GT(amount, 0);
    EXPECT_EQ(species, 12);
    // A cell without litter shows none once a kick lies beside it.
    EXPECT_EQ(kicks.pile(tiles, litter, 0, at(20, 20)), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
    // Far from every kick the base stands.
    litter[0].amount[at(100, 100)] = 33;
    EXPECT_EQ(kicks.pile(tiles, litter, 0, at(100, 100)), (std::pair<std::uint16_t, std::uint16_t>{33, 0}));
    // A kick across the tile edge reaches the neighbour on the next tile.
    litter[1].amount[at(0, 50)] = 10;
    const std::vector<std::pair<CellKey, std::uint64_t>> edge = {{CellKey{{0, 0}, at(255, 50)}, kick(100, 200, 0)}};
    kicks.receive(tiles, 100, 20, edge);
    litter[0].amount[at(255, 50)] = 150;
    EXPECT_GT(kicks.pile(tiles, litter, 1, at(0, 50)).first, 10);
}

}  // namespace
}  // namespace qm_render::kicks
