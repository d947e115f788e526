// Plant growth and ground litter as the world reports them: forest chunks,
// litter pushes and litter kick entries. The litter lists themselves hold
// `qm_proto::world::LitterEntry` records. Fields named by letter carry values
// whose meaning belongs to the world session and the renderer; the decoder
// passes them on unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace qm_proto::wire::schema {

// One entry of a forest chunk's crown history.
struct CrownChange {
    std::uint32_t a = 0;
    std::uint16_t b = 0;
    std::uint8_t c = 0;
    friend bool operator==(const CrownChange&, const CrownChange&) = default;
};

// Forest chunk bodies, chosen by the chunk's class byte.
// Class 255: a fixed record.
struct FixedRecord {
    std::array<std::uint8_t, 8> values{};
    friend bool operator==(const FixedRecord&, const FixedRecord&) = default;
};
// Class 254: one byte a cell of the tile.
struct TileCover {
    std::array<std::uint8_t, 256> cells{};
    friend bool operator==(const TileCover&, const TileCover&) = default;
};
// Class 253.
struct CrownHistory {
    std::vector<CrownChange> changes;
    friend bool operator==(const CrownHistory&, const CrownHistory&) = default;
};
// Classes 0 to 4: one state byte a plant site.
struct PlantSites {
    std::uint8_t plant_class = 0;
    std::vector<std::uint8_t> states;
    friend bool operator==(const PlantSites&, const PlantSites&) = default;
};

struct ForestChunk {
    std::int32_t tile_x = 0;
    std::int32_t tile_z = 0;
    // Index of the chunk inside the tile; 0 for a whole-tile cover.
    std::uint8_t chunk = 0;
    std::uint32_t tick = 0;
    std::variant<FixedRecord, TileCover, CrownHistory, PlantSites> body;

    friend bool operator==(const ForestChunk&, const ForestChunk&) = default;
};

inline constexpr std::size_t kMaxPlantSites = 28'900;

// Whether a plant site state byte may stand in a chunk of the plant class.
bool is_plant_state(std::uint8_t plant_class, std::uint8_t state);

// A push of the litter in a 5 x 5 block of 2 m cells by a mover. Cell i is
// column i mod 5 and row i div 5 of the block, centred on cell 12.
struct LitterPush {
    // 11-bit amounts, 0 for cells the push leaves alone.
    std::array<std::uint16_t, 25> amounts{};
    // The mover id (never 0) with the mover flag as the top bit.
    std::uint64_t mover = 0;
    std::int32_t offset_x = 0;
    std::int32_t offset_z = 0;
    std::uint16_t w = 0;
    // 3 bits; 0 when strength is 0.
    std::uint8_t h = 0;
    std::uint8_t strength = 0;
    // 0 when strength is 0.
    std::uint32_t tick = 0;
    // tick + 2, wrapping.
    std::uint32_t tick_after = 0;
    std::uint8_t follow_count = 0;
    std::uint8_t follow_kind = 0;
    std::uint32_t follow_tick = 0;

    static constexpr std::uint64_t kMoverFlag = std::uint64_t{1} << 63;

    friend bool operator==(const LitterPush&, const LitterPush&) = default;
};

// A kick of one cell counted among several.
struct CountedKick {
    bool flag_a = false;
    bool flag_b = false;
    std::uint16_t cell = 0;
    std::uint8_t value = 0;  // 3 bits
    std::uint8_t amount = 0;
    bool flag_c = false;
    // The 14-bit tick field, or the full tick behind its escape.
    std::uint32_t tick = 0;
    bool full_tick = false;
    friend bool operator==(const CountedKick&, const CountedKick&) = default;
};

// A kick of one cell on its own.
struct SingleKick {
    bool flag_a = false;
    bool flag_b = false;
    std::uint16_t cell = 0;
    std::uint8_t value = 0;  // 3 bits
    std::uint8_t amount = 0;
    std::uint8_t extra = 0;
    std::optional<std::uint32_t> tick;
    friend bool operator==(const SingleKick&, const SingleKick&) = default;
};

using KickEntry = std::variant<LitterPush, CountedKick, SingleKick>;

}  // namespace qm_proto::wire::schema
