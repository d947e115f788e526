/*
 * Writes item tables and service points in the layout of a chosen version, and builds item records
 * to write. The version number goes into the header and also decides which fields follow.
 */
#include "qm_formats/testing/items.hpp"

namespace qm_formats::testing {

// Without a version the table's own required_version() is used; with one, fields that layout lacks
// are left out without an error.
Bytes item_table_bytes(const items::ItemTable& t, std::optional<std::uint16_t> version) {
    const std::uint16_t v = version.value_or(t.required_version());
    ByteWriter w;
    w.header("QMIT", v).u32(static_cast<std::uint32_t>(t.items.size()));
    for (const items::ItemDef& d : t.items) {
        w.u16(d.code).u8(d.item_class).u16(d.value_a).u16(d.value_b).i16(d.slot.value_or(-1));
        w.u16(d.value_c).u32(d.value_d).u32(d.flags);
        if (v == 3) w.u8(d.armour_weight).u8(d.weapon_kind).u16(d.value_e);
    }
    return w.take();
}

Bytes service_points_bytes(const items::ServicePoints& s, std::uint16_t version) {
    ByteWriter w;
    w.header("QMSV", version).u32(static_cast<std::uint32_t>(s.points.size()));
    for (const items::ServicePoint& p : s.points) {
        // Stored one higher than in memory: kind 0 becomes 1.
        w.u8(static_cast<std::uint8_t>(p.kind + 1));
        if (version != 1) w.u16(p.registry_code);
        w.vec3(p.position).f32(p.radius);
    }
    return w.take();
}

items::ItemDef plain_item(std::uint16_t code) {
    items::ItemDef d;
    d.code = code;
    d.value_a = 10;
    d.value_c = 1;
    return d;
}

items::ItemDef equipped_item(std::uint16_t code, std::int16_t slot) {
    items::ItemDef d = plain_item(code);
    d.item_class = 3;
    d.slot = slot;
    d.flags = 1;
    d.value_d = 40;
    // Slot 4 gets an armour weight, slot 7 a weapon kind and slot 9 neither.
    if (slot < 6) d.armour_weight = 2;
    if (slot >= 6 && slot <= 8) d.weapon_kind = 5;
    return d;
}

}  // namespace qm_formats::testing
