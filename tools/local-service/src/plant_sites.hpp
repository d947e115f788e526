// The plant sites the local world keeps for its herbs and trees: each site
// with the state the world gives it, grouped by the chunks of the pack's
// client tiles in which the world sends them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "qm_proto/wire/litter.hpp"

namespace qm_local_service::plant_sites {

namespace schema = qm_proto::wire::schema;

inline constexpr double kTileMetres = 512.0;
// A bare site: no plant, slot 0.
inline constexpr std::uint8_t kBare = 0xf0;

struct Site {
    std::uint32_t id = 0;
    std::array<float, 3> position{};  // world metres
    std::uint8_t state = 0;           // stage high nibble, slot low nibble
    std::uint8_t slot = 0;            // the species slot it grows back in
    std::uint8_t grown = 4;           // the stage it grows back to
    std::optional<std::uint32_t> regrow_at;  // the tick it grows again
    std::uint16_t species = 0;               // the species code of its slot
};

struct Chunk {
    std::int32_t tile_x = 0;
    std::int32_t tile_z = 0;
    std::uint8_t index = 0;
    std::vector<Site> sites;  // in the tile's site order within the chunk
};

// The chunk as the world sends it, its sites of plant class `plant_class`.
schema::ForestChunk as_message(const Chunk& c, std::uint8_t plant_class, std::uint32_t tick);

float distance2(const std::array<float, 3>& a, const std::array<float, 3>& b);

// The tile of a client tile file's name: "client_<x>_<z>.bin" -> (x, z);
// none for any other name.
std::optional<std::pair<std::int32_t, std::int32_t>> client_tile_of(std::string_view path);

}  // namespace qm_local_service::plant_sites
