/*
 * Turns the bytes of an item table or a set of service points into checked records, and looks
 * items up by code. Each decode reads the header first, because its version fixes the record
 * width, then a count, then records until the cursor fails. Service points are validated with the
 * file's version in hand, while an item table must carry exactly the version its contents need.
 * Lookups depend on the ascending code order that validation demands.
 */
#include "qm_formats/items.hpp"

#include <algorithm>
#include <bitset>
#include <memory>

#include "read.hpp"

namespace qm_formats::items {
namespace {

constexpr char kUnknownClass[] = "unknown item class";
constexpr char kUnknownArmour[] = "unknown armour weight";
constexpr char kUnknownWeapon[] = "unknown weapon kind";
constexpr char kUnsorted[] = "item codes must be unique and sorted";
constexpr char kInvalidItem[] = "invalid item definition";
constexpr char kVersionMismatch[] = "item file version does not match its slots";

constexpr char kUnknownServiceKind[] = "unknown service kind";
constexpr char kInvalidPoint[] = "invalid service point count, position or radius";
constexpr char kInvalidRegistry[] = "invalid or duplicate service registry code";

constexpr std::uint8_t kEquipment = 3;
constexpr std::uint8_t kClassB = 4;  // the class whose items carry value B
constexpr std::uint8_t kMaxClass = 4;
constexpr std::uint8_t kMaxArmour = 3;
constexpr std::uint8_t kMaxWeapon = 21;
constexpr std::int16_t kMaxSlot = 11;
constexpr std::int16_t kNoSlot = -1;
constexpr std::uint32_t kMaxFlags = 7;
constexpr std::uint32_t kEquipFlag = 1;
constexpr std::uint16_t kMaxValueA = 1'000;

constexpr std::uint8_t kFlightPoint = 1;
constexpr std::uint8_t kRegistryLimited = 4;  // kind index 4 names one of four registries
constexpr std::uint16_t kRegistries = 4;

bool item_valid(const ItemDef& d) {
    const bool equipment = d.item_class == kEquipment;
    if (d.code == 0 || d.value_c == 0 || d.flags > kMaxFlags) return false;
    if ((d.flags & kEquipFlag) != 0 && (!equipment || (d.flags & 2) != 0)) return false;
    if (d.value_a < 1 || d.value_a > kMaxValueA) return false;
    if ((d.value_b != 0) != (d.item_class == kClassB)) return false;
    if (d.slot.has_value() != equipment) return false;
    if (d.value_d != 0 && !equipment) return false;
    // Only slots 9 to 11 may leave value_d at zero: equipment in slot 10 passes here, in slot 5 it
    // does not.
    if (equipment && d.value_d == 0 && !(d.slot && *d.slot >= 9 && *d.slot <= 11)) return false;
    // A slot is one of 0..11; the file's -1 is none.
    if (d.slot && (*d.slot < 0 || *d.slot > kMaxSlot)) return false;
    // A slot that is present is known to be 0 to 11 by now. Armour weight belongs to slots 0 to 5
    // and weapon kind to 6 to 8, so an item in 9 to 11 can have neither; zero in both suits any
    // slot.
    if (d.armour_weight != 0) {
        if (!d.slot || *d.slot >= 6 || d.weapon_kind != 0) return false;
    } else if (d.weapon_kind != 0) {
        if (!d.slot || *d.slot < 6 || *d.slot > 8) return false;
    }
    if (d.value_e != 0 && !equipment) return false;
    if ((equipment || d.item_class == kClassB) && d.flags != kEquipFlag) return false;
    return true;
}

// Kinds are stored 1-based; each version allows a prefix of them.
std::uint8_t stored_kinds(std::uint16_t version) {
    // ServicePoints::decode admits versions 1 to 4, which gives limits of 2, 2, 4 and 5, so a
    // stored 5 (kind index 4) can only come from version 4.
    if (version <= 2) return 2;
    return version == 3 ? 4 : 5;
}

}  // namespace

Decoded<ItemTable> ItemTable::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    const FileHeader header = read_header(in, "QMIT", {1, 2, 3});
    const bool wide = header.version == 3;
    ItemTable t;
    // A record takes 19 bytes up to flags, and 23 with the two extra bytes and value_e of version
    // 3. The count is checked before reserve allocates for it.
    const std::size_t count = in.checked_count(in.read_u32(), kMaxItems, wide ? 23 : 19, kInvalidSectionLength);
    t.items.reserve(count);
    for (std::size_t i = 0; i < count && in.ok(); ++i) {
        ItemDef& d = t.items.emplace_back();
        d.code = in.read_u16();
        d.item_class = in.read_u8();
        in.check(d.item_class <= kMaxClass, kUnknownClass);
        d.value_a = in.read_u16();
        d.value_b = in.read_u16();
        const std::int16_t slot = in.read_i16();
        // Only -1 means no slot; another negative such as -2 is stored and left for item_valid to
        // refuse.
        if (slot != kNoSlot) d.slot = slot;
        d.value_c = in.read_u16();
        d.value_d = in.read_u32();
        d.flags = in.read_u32();
        if (wide) {
            d.armour_weight = in.read_u8();
            in.check(d.armour_weight <= kMaxArmour, kUnknownArmour);
            d.weapon_kind = in.read_u8();
            in.check(d.weapon_kind <= kMaxWeapon, kUnknownWeapon);
            d.value_e = in.read_u16();
        }
    }
    auto decoded = finish(in, std::move(t));
    // The version must be the lowest that can hold the contents: a version 3 file whose items need
    // only version 1 is refused, and an empty table has to be version 1.
    if (decoded && decoded->required_version() != header.version) {
        return std::unexpected(FormatError(kVersionMismatch));
    }
    return decoded;
}

Checked ItemTable::validate() const {
    bool sorted = items.size() <= kMaxItems;
    // Strictly less refuses equal and misplaced codes in one test, and the binary search in get
    // relies on it.
    for (std::size_t i = 1; i < items.size() && sorted; ++i) sorted = items[i - 1].code < items[i].code;
    if (!sorted) return std::unexpected(FormatError(kUnsorted));
    for (const ItemDef& d : items) {
        if (!item_valid(d)) return std::unexpected(FormatError(kInvalidItem));
    }
    return {};
}

std::uint16_t ItemTable::required_version() const {
    bool slot_six = false;
    for (const ItemDef& d : items) {
        if (d.flags != 0 || (d.slot && *d.slot >= 7) || d.armour_weight != 0 || d.weapon_kind != 0 || d.value_e != 0) {
            return 3;
        }
        slot_six = slot_six || (d.slot && *d.slot == 6);
    }
    return slot_six ? 2 : 1;
}

const ItemDef* ItemTable::get(std::uint16_t code) const {
    // Finds the first code not below the wanted one, which may be a larger code or the end, hence
    // the equality test. The result points into items, so changing the vector can leave it
    // dangling.
    const auto it = std::lower_bound(items.begin(), items.end(), code,
                                     [](const ItemDef& d, std::uint16_t c) { return d.code < c; });
    return it != items.end() && it->code == code ? &*it : nullptr;
}

Decoded<ServicePoints> ServicePoints::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    const FileHeader header = read_header(in, "QMSV", {1, 2, 3, 4});
    const bool coded = header.version >= 2;
    ServicePoints s;
    const std::size_t count = in.checked_count(in.read_u32(), kMaxServicePoints, coded ? 19 : 17, kInvalidSectionLength);
    s.points.reserve(count);
    for (std::size_t i = 0; i < count && in.ok(); ++i) {
        ServicePoint& p = s.points.emplace_back();
        const std::uint8_t stored = in.read_u8();
        // A stored 0 would wrap to 255 in the subtraction below, but it has failed the cursor
        // here, so decode returns the error and not the points.
        in.check(stored >= 1 && stored <= stored_kinds(header.version), kUnknownServiceKind);
        p.kind = static_cast<std::uint8_t>(stored - 1);
        if (coded) p.registry_code = in.read_u16();
        for (float& c : p.position) c = in.read_f32();
        p.radius = in.read_f32();
    }
    in.finish();
    if (!in.ok()) return std::unexpected(in.error());
    if (Checked valid = s.validate(header.version); !valid) return std::unexpected(valid.error());
    return s;
}

Checked ServicePoints::validate(std::uint16_t version) const {
    bool valid = points.size() <= kMaxServicePoints;
    for (const ServicePoint& p : points) {
        for (float c : p.position) valid = valid && is_finite(c);
        valid = valid && is_finite(p.radius) && p.radius > 0;
    }
    if (!valid) return std::unexpected(FormatError(kInvalidPoint));
    // Version 1 records carry no registry code, so the rules below have nothing to judge.
    if (version < 2) return {};
    // One bit for each 16-bit code, 8 KiB in all, kept on the heap rather than the stack.
    auto flight_codes = std::make_unique<std::bitset<65'536>>();
    for (const ServicePoint& p : points) {
        bool ok = true;
        if (p.kind == kFlightPoint) {
            // The test must come before the set, or each code would look like its own duplicate.
            // Only kind 1 uses this set, so other kinds do not clash with it.
            ok = p.registry_code != 0 && !flight_codes->test(p.registry_code);
            flight_codes->set(p.registry_code);
        } else if (p.kind == kRegistryLimited) {
            ok = p.registry_code < kRegistries;
        } else if (p.kind <= 3) {
            ok = p.registry_code == 0;
        }
        if (!ok) return std::unexpected(FormatError(kInvalidRegistry));
    }
    return {};
}

}  // namespace qm_formats::items
