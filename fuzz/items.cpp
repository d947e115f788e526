// The item table and service point readers on any bytes: no crash, and every
// file they accept is written back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm_formats/items.hpp"
#include "qm_formats/testing/items.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace items = qm_formats::items;
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto table = items::ItemTable::decode(bytes)) {
        if (!std::ranges::equal(qm_formats::testing::item_table_bytes(*table), bytes)) std::abort();
        for (const auto& item : table->items) {
            if (table->get(item.code) != &item) std::abort();
        }
    }
    if (const auto points = items::ServicePoints::decode(bytes)) {
        const auto version = static_cast<std::uint16_t>(data[4] | data[5] << 8);
        if (!std::ranges::equal(qm_formats::testing::service_points_bytes(*points, version), bytes)) std::abort();
    }
    return 0;
}
