// The panel layer's heaviest rebuild: the Items sheet with the bank open and
// every carried and bank bag slot holding a 12-slot bag, each slot of every
// container filled, so that the widget list and the item blocks are as long
// as the world can make them. The sheet is rebuilt after each play answer and
// each press, so it has to stay well inside one frame (target: under 0.2 ms).
#include <benchmark/benchmark.h>

#include "qm_client/play/play_ui.hpp"
#include "qm_formats/testing/items.hpp"

namespace {

namespace wire = qm_proto::wire::schema::play;

constexpr std::uint16_t kBread = 1;
constexpr std::uint16_t kChest = 41;  // a bag of 12 slots

std::unique_ptr<qm_client::play::PlayUi> full_bags() {
    qm_formats::items::ItemTable table;
    auto bread = qm_formats::testing::plain_item(kBread);
    bread.value_a = 20;
    auto chest = qm_formats::testing::plain_item(kChest);
    chest.item_class = 4;
    chest.value_b = 12;
    table.items = {bread, chest};
    auto ui = qm_client::play::PlayUi::with_content(std::move(table), {{kBread, "Bread"}, {kChest, "Chest"}});

    wire::PlayEvent e;
    wire::Character who;
    who.id = 7;
    who.name = "Tamsin";
    who.hp = 100;
    e.character = who;
    e.characters = {who};
    e.bank_open = true;
    e.coin = 123'456'789;
    std::int64_t id = 1;
    const auto put = [&](std::uint32_t kind, std::int16_t container, std::int16_t slot) {
        wire::Item item;
        item.id = id++;
        item.kind = kind;
        item.quantity = kind == kBread ? 17 : 1;
        item.version = 1;
        item.place = {container, slot};
        e.items.push_back(item);
    };
    for (std::int16_t s = 0; s < 4; ++s) put(kChest, 5, s);
    for (std::int16_t s = 0; s < 4; ++s) put(kChest, 12, s);
    for (std::int16_t s = 0; s < 6; ++s) put(kBread, 0, s);
    for (std::int16_t c = 1; c <= 4; ++c) {
        for (std::int16_t s = 0; s < 12; ++s) put(kBread, c, s);
    }
    for (std::int16_t s = 0; s < 28; ++s) put(kBread, 7, s);
    for (std::int16_t c = 8; c <= 11; ++c) {
        for (std::int16_t s = 0; s < 12; ++s) put(kBread, c, s);
    }
    ui->apply(std::move(e));
    ui->show();
    ui->set_window(1920, 1080, 1);
    return ui;
}

void BM_RebuildFullItemsSheet(benchmark::State& state) {
    auto ui = full_bags();
    for (auto _ : state) {
        ui->build_sheet();
        benchmark::DoNotOptimize(ui->widgets.data());
    }
    state.counters["widgets"] = static_cast<double>(ui->widgets.size());
}
BENCHMARK(BM_RebuildFullItemsSheet)->Unit(benchmark::kMicrosecond);

// The rebuild and the sheet's drawing together, as a frame after a press pays.
void BM_RebuildAndDrawFullItemsSheet(benchmark::State& state) {
    auto ui = full_bags();
    for (auto _ : state) {
        ui->build_sheet();
        benchmark::DoNotOptimize(ui->frame(1920, 1080, 1));
    }
}
BENCHMARK(BM_RebuildAndDrawFullItemsSheet)->Unit(benchmark::kMicrosecond);

}  // namespace
