// The item table ("items.bin") and the service points ("services.bin").
//
// Every item is defined under a 16-bit code: its class, equipment slot, armour
// weight, weapon kind and the values the panels show (A to E, named by the
// panel layer). Service points place the world's banks, flight points,
// mailboxes, auctioneers and shrines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qm_formats/file.hpp"

namespace qm_formats::items {

inline constexpr std::uint64_t kMaxItems = 65'535;

struct ItemDef {
    std::uint16_t code = 0;  // 1..65,535
    std::uint8_t item_class = 0;  // 0..4; 3 is equipment
    std::uint16_t value_a = 0;    // 1..1,000
    std::uint16_t value_b = 0;    // nonzero exactly for class 4
    std::optional<std::int16_t> slot;  // 0..11 (-1 in the file is none), exactly for class 3
    std::uint16_t value_c = 0;    // nonzero
    std::uint32_t value_d = 0;    // nonzero only for class 3
    std::uint32_t flags = 0;      // 0..7
    std::uint8_t armour_weight = 0;  // 0..3, 0 none
    std::uint8_t weapon_kind = 0;    // 0..21, 0 none
    std::uint16_t value_e = 0;       // nonzero only for class 3

    friend bool operator==(const ItemDef&, const ItemDef&) = default;
};

struct ItemTable {
    std::vector<ItemDef> items;  // sorted by code, codes unique

    static Decoded<ItemTable> decode(std::span<const std::uint8_t> bytes);
    // Codes sorted and unique, then each definition's rules; the file's
    // version is compared with required_version() by decode.
    Checked validate() const;

    // The file version these items need: 3 when any has flags, a slot of 7 or
    // more, an armour weight, a weapon kind or a value E; else 2 when any has
    // slot 6; else 1.
    std::uint16_t required_version() const;

    // The definition of `code`, or nullptr.
    const ItemDef* get(std::uint16_t code) const;

    friend bool operator==(const ItemTable&, const ItemTable&) = default;
};

inline constexpr std::uint64_t kMaxServicePoints = 65'535;

struct ServicePoint {
    std::uint8_t kind = 0;  // 0-based; the file stores kind + 1
    std::uint16_t registry_code = 0;  // 0 in version 1 files
    Vec3 position{};                  // finite
    float radius = 0;                 // positive and finite

    friend bool operator==(const ServicePoint&, const ServicePoint&) = default;
};

struct ServicePoints {
    std::vector<ServicePoint> points;

    static Decoded<ServicePoints> decode(std::span<const std::uint8_t> bytes);
    // The count, positions and radii; from version 2 on also the registry
    // codes (flight points, kind 1, need unique nonzero codes).
    Checked validate(std::uint16_t version) const;

    friend bool operator==(const ServicePoints&, const ServicePoints&) = default;
};

}  // namespace qm_formats::items
