// Item tables and service points built with the writers.
#include "registry.hpp"
#include "qm_formats/testing/items.hpp"

namespace {

using namespace qm_formats;

const qm_fuzz::Register kItems{"items", [] {
    items::ItemTable plain{{testing::plain_item(1), testing::plain_item(5)}};
    // Kept apart from the plain table because it is written with 2 as the second argument, while
    // the other item tables use the default.
    items::ItemTable slot_six{{testing::plain_item(2)}};
    slot_six.items[0].slot = 6;
    items::ItemTable worn{{testing::plain_item(1), testing::equipped_item(2, 1), testing::equipped_item(3, 7),
                           testing::equipped_item(4, 10)}};
    const items::ServicePoints points{{{1, 12, {1, 2, 3}, 4}, {0, 0, {5, 6, 7}, 1}, {4, 3, {0, 0, 0}, 9}}};
    // The first two points from above, with 0 in place of 12 and the third left out. The same list
    // is written twice, with 1 and with 3 as the second argument.
    const items::ServicePoints early{{{1, 0, {1, 2, 3}, 4}, {0, 0, {5, 6, 7}, 1}}};
    return qm_fuzz::Seeds{
        testing::item_table_bytes(plain),
        testing::item_table_bytes(slot_six, 2),
        testing::item_table_bytes(worn),
        testing::service_points_bytes(points),
        testing::service_points_bytes(early, 1),
        testing::service_points_bytes(early, 3),
    };
}};

}  // namespace
