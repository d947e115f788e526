// The front planet: the planet and the one continent the cosmos backdrop of
// the front screens shows. They come from the local content pack when it
// holds verified copies of both, else from the pair stored in the program;
// the two are always taken together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qm_formats/manifest.hpp"
#include "qm_formats/overview.hpp"

namespace qm_render::front::gpu {
class FrontRenderer;
}

namespace qm_client::front {

struct FrontPlanet {
    qm_formats::overview::Planet planet;
    qm_formats::overview::ContinentOverview continent;
};

// The bytes of the pack file `name`: the manifest lists a chunk whose path is
// exactly the name, the file at the folder joined with the name has the
// chunk's size on the file system and, read whole, the chunk's SHA-256.
// Nothing on any failure.
std::optional<std::vector<std::uint8_t>> read_pack_file(const std::filesystem::path& folder,
                                                        const qm_formats::manifest::Manifest& manifest,
                                                        std::string_view name);

// The pack's pair: its verified "planet.bin", whose first place names the
// continent n, and its verified "continent_<n>.bin" of that continent.
// Nothing when the folder has no readable manifest or any step fails.
std::optional<FrontPlanet> pack_planet(const std::filesystem::path& folder);

// The pair stored in the program.
FrontPlanet builtin_planet();

// The pack's pair when a folder is given and holds one, else the built-in.
FrontPlanet choose_planet(const std::optional<std::filesystem::path>& folder);

// Gives the front renderer its universe: the pack's pair or the built-in,
// read and decoded on the calling thread (the main thread, which owns the
// renderer). Never fails as a whole: a refused upload is written to standard
// error as "front planet: " and the renderer's text.
void load_planet(qm_render::front::gpu::FrontRenderer& renderer, const std::optional<std::filesystem::path>& folder);

// The stored files themselves: "planet.bin" and "continent_<n>.bin".
std::span<const std::uint8_t> builtin_planet_file();
std::span<const std::uint8_t> builtin_continent_file();

}  // namespace qm_client::front
