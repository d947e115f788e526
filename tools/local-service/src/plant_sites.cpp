/*
 * Plain helpers over the plant-site records: one packs a chunk into its wire message, one measures
 * squared distance, one reads tile coordinates from a file name. They keep no state.
 */
#include "plant_sites.hpp"

#include <charconv>

namespace qm_local_service::plant_sites {

schema::ForestChunk as_message(const Chunk& c, std::uint8_t plant_class, std::uint32_t tick) {
    schema::ForestChunk m;
    m.tile_x = c.tile_x;
    m.tile_z = c.tile_z;
    m.chunk = c.index;
    m.tick = tick;
    schema::PlantSites sites;
    sites.plant_class = plant_class;
    // Only the state byte of each site is sent, so a site is known by its position in the list;
    // keep the order of c.sites.
    for (const Site& s : c.sites) sites.states.push_back(s.state);
    m.body = std::move(sites);
    return m;
}

float distance2(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

std::optional<std::pair<std::int32_t, std::int32_t>> client_tile_of(std::string_view path) {
    constexpr std::string_view kPrefix = "client_", kSuffix = ".bin";
    if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return std::nullopt;
    const std::string_view middle = path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
    // Starting at 1 means x has at least one character: "-3_7" cuts at 2 into -3 and 7, while "_7"
    // is refused.
    const std::size_t cut = middle.find('_', 1);
    if (cut == std::string_view::npos) return std::nullopt;
    std::int32_t x = 0, z = 0;
    const auto xs = middle.substr(0, cut), zs = middle.substr(cut + 1);
    const auto rx = std::from_chars(xs.data(), xs.data() + xs.size(), x);
    const auto rz = std::from_chars(zs.data(), zs.data() + zs.size(), z);
    if (rx.ec != std::errc{} || rx.ptr != xs.data() + xs.size() || rz.ec != std::errc{} ||
        rz.ptr != zs.data() + zs.size()) {
        return std::nullopt;
    }
    return std::pair{x, z};
}

}  // namespace qm_local_service::plant_sites
