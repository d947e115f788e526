// Writers of "items.bin" and "services.bin", and valid items to start
// fixtures from.
#pragma once

#include <cstdint>
#include <optional>

#include "qm_formats/items.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// The file's bytes in the given version (by default the one the items need);
// version 3 records carry armour weight, weapon kind and value E, the others
// drop them.
Bytes item_table_bytes(const items::ItemTable& t, std::optional<std::uint16_t> version = std::nullopt);

// The file's bytes in the given version; version 1 records drop the registry code.
Bytes service_points_bytes(const items::ServicePoints& s, std::uint16_t version = 4);

// A valid class-0 item (a version 1 file holds it).
items::ItemDef plain_item(std::uint16_t code);

// A valid equipped item (class 3, flags 1) in `slot`; slots 0..5 carry an
// armour weight, 6..8 a weapon kind, 9..11 neither.
items::ItemDef equipped_item(std::uint16_t code, std::int16_t slot);

}  // namespace qm_formats::testing
