#include "qm_client/front/planet.hpp"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "qm_core/file.hpp"
#include "qm_net/packs/storage.hpp"
#include "qm_render/front/gpu.hpp"

namespace qm_client::front {
namespace {

namespace overview = qm_formats::overview;

// The stored pair is made by the build from the same writers the readers
// are tested against; failing to read it is a defect of the program.
constexpr char kStoredPlanetFault[] = "valid stored front planet";

}  // namespace

std::optional<std::vector<std::uint8_t>> read_pack_file(const std::filesystem::path& folder,
                                                        const qm_formats::manifest::Manifest& manifest,
                                                        std::string_view name) {
    const qm_formats::manifest::PackChunk* chunk = nullptr;
    for (const auto& c : manifest.chunks) {
        if (c.path == name) {
            chunk = &c;
            break;
        }
    }
    if (chunk == nullptr) return std::nullopt;
    const std::filesystem::path path = folder / name;
    std::error_code error;
    // The size first, from the file system: a file of another size is never read.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size != chunk->size) return std::nullopt;
    // The listed size is the limit: a file that grows while it is read is
    // refused before it can take more memory.
    std::expected<std::vector<std::uint8_t>, std::error_code> bytes;
    try {
        bytes = qm_core::read_file_bytes(path, chunk->size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!bytes || bytes->size() != chunk->size) return std::nullopt;
    if (qm_formats::manifest::sha256(*bytes) != chunk->sha256) return std::nullopt;
    return std::move(*bytes);
}

std::optional<FrontPlanet> pack_planet(const std::filesystem::path& folder) {
    const auto manifest = qm_net::packs::local_manifest(folder);
    if (!manifest) return std::nullopt;
    const auto planet_bytes = read_pack_file(folder, *manifest, "planet.bin");
    if (!planet_bytes) return std::nullopt;
    auto planet = overview::Planet::decode(*planet_bytes);
    if (!planet || planet->places.empty()) return std::nullopt;
    const std::uint16_t continent_id = planet->places.front().continent;
    const auto continent_bytes =
        read_pack_file(folder, *manifest, "continent_" + std::to_string(continent_id) + ".bin");
    if (!continent_bytes) return std::nullopt;
    auto continent = overview::ContinentOverview::decode(*continent_bytes);
    if (!continent || continent->continent != continent_id) return std::nullopt;
    return FrontPlanet{std::move(*planet), std::move(*continent)};
}

FrontPlanet builtin_planet() {
    auto planet = overview::Planet::decode(builtin_planet_file());
    auto continent = overview::ContinentOverview::decode(builtin_continent_file());
    if (!planet || !continent) throw std::logic_error(kStoredPlanetFault);
    return FrontPlanet{std::move(*planet), std::move(*continent)};
}

FrontPlanet choose_planet(const std::optional<std::filesystem::path>& folder) {
    if (folder) {
        if (auto from_pack = pack_planet(*folder)) return std::move(*from_pack);
    }
    return builtin_planet();
}

void load_planet(qm_render::front::gpu::FrontRenderer& renderer, const std::optional<std::filesystem::path>& folder) {
    const FrontPlanet chosen = choose_planet(folder);
    if (const auto uploaded = renderer.upload_universe(chosen.planet, chosen.continent); !uploaded) {
        std::fprintf(stderr, "front planet: %s\n", uploaded.error().c_str());
    }
}

}  // namespace qm_client::front
