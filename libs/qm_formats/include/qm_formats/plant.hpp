// Plant classes, life stages, species slot tables and plant site lists.
//
// Plants that grow on a tile's own grid are kept per plant class as site
// lists: each site names its cell on the class's grid, its position in tile
// metres and its initial state. Each class of a tile has a row of 16 species
// slots that site states refer to. The client tile stores one slot table and
// five site lists; the world session builds further lists with `from_sites`.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qm_formats/file.hpp"

namespace qm_formats::plant {

inline constexpr std::size_t kClassCount = 5;
inline constexpr std::size_t kSlotsPerClass = 16;

// Cells of each class's square site grid (102², 170², then 128² three times).
inline constexpr std::array<std::uint32_t, kClassCount> kCellCount = {10'404, 28'900, 16'384, 16'384, 16'384};

// Life stages 0 to 7; stage 5 is the snag. A site state's stage nibble of 15
// marks an empty site.
using LifeStage = std::uint8_t;
inline constexpr LifeStage kLifeStageCount = 8;
inline constexpr LifeStage kSnag = 5;
inline constexpr std::uint8_t kEmptyStage = 15;

// Whether a plant class has meshes for a life stage.
enum class StagePresence : std::uint8_t { kAbsent, kOptional, kRequired };

// Every class has stages 0 to 4; class 0 also requires 5 and 6 and may have 7;
// class 2 may have 6. Unknown classes and stages are absent.
StagePresence stage_presence(std::uint8_t plant_class, LifeStage stage);

// The cell number of a site on its class's grid.
using SiteId = std::uint32_t;

// One byte: the life stage (0..7, or 15 for an empty site) in the high four
// bits, the species slot within the class's row in the low four.
struct SiteState {
    std::uint8_t bits = 0xf0;

    static constexpr SiteState make(std::uint8_t stage, std::uint8_t slot) {
        return SiteState{static_cast<std::uint8_t>(stage << 4 | (slot & 0x0f))};
    }
    constexpr std::uint8_t stage() const { return bits >> 4; }
    constexpr std::uint8_t slot() const { return bits & 0x0f; }
    constexpr bool is_empty() const { return stage() == kEmptyStage; }

    friend constexpr bool operator==(SiteState, SiteState) = default;
};

// Per class, 16 species codes (0 = empty). The used slots of a class are a
// prefix and hold no code twice.
struct SlotTable {
    std::array<std::array<std::uint16_t, kSlotsPerClass>, kClassCount> slots{};

    // Reads the 80 codes (class 0 first) and validates them; a failure is
    // recorded in the cursor.
    static SlotTable read(Cursor& in);
    Checked validate() const;
    // The number of used slots of a class: the index of its first empty slot.
    std::size_t used(std::size_t plant_class) const;

    friend bool operator==(const SlotTable&, const SlotTable&) = default;
};

struct Site {
    SiteId id = 0;
    float x = 0;  // tile metres, 0..512
    float y = 0;
    float z = 0;  // tile metres, 0..512
    SiteState state;

    friend bool operator==(const Site&, const Site&) = default;
};

inline constexpr std::size_t kChunkCount = 256;

// The chunk (16 × 16 chunks of 32 m) of a position in tile metres; a negative
// or NaN coordinate counts as 0 and anything at or beyond 480 m as column or
// row 15.
std::size_t chunk_of(float x, float z);

// The sites of one class in chunk order, ascending by id within a chunk, and
// the chunk table: entry i is the first site of chunk i, entry 256 the count.
struct SiteList {
    std::vector<Site> sites;
    std::vector<std::uint32_t> chunk_table = std::vector<std::uint32_t>(kChunkCount + 1, 0);

    // Reads the count, the sites and the chunk table of one class and
    // validates the list; a failure is recorded in the cursor.
    static SiteList read(Cursor& in, std::uint8_t plant_class);
    // Sorts the sites by (chunk, id), keeping the given order of equal keys,
    // and builds the chunk table; no check is made.
    static SiteList from_sites(std::vector<Site> sites);

    // The chunk table against the sites, and every site's id, position and order.
    Checked validate(std::uint8_t plant_class) const;
    // Every site's initial state against the class's row of the slot table.
    Checked validate_states(std::uint8_t plant_class, const SlotTable& slots) const;

    // The sites of one chunk. An index above 255 is a programming error.
    std::span<const Site> chunk(std::size_t index) const;

    friend bool operator==(const SiteList&, const SiteList&) = default;
};

}  // namespace qm_formats::plant
