// The world map's overview picture: water, land in two shades and a shore
// outline painted from the pack's tile overviews (or, failing those, from the
// tiles the scene holds), a cover laid over the cells the player has not
// explored, and the per-frame refresh that keeps the map's places, service
// markers and picture current and uploads the picture into the front
// renderer's picture sheet at (0, 0).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_client/map.hpp"
#include "qm_client/map/screen.hpp"
#include "qm_formats/items.hpp"
#include "qm_render/scene/content.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::front::gpu {
class FrontRenderer;
}

namespace qm_client::map {

// The largest picture the sheet's map region holds.
inline constexpr std::array<std::uint32_t, 2> kPictureLimit{2048, 1536};

// Paints the picture from the folder's "overview_<x>_<y>.bin" files; none
// when the folder cannot be listed, holds no such file, or spans more tiles
// than the limit holds at the coarsest detail.
std::optional<MapPicture> draw_folder(const std::filesystem::path& folder, const Palette& palette,
                                      std::array<std::uint32_t, 2> limit);
// The same from the scene's loaded tiles that carry an overview, in their order.
std::optional<MapPicture> draw_scene(std::span<const qm_render::scene::TileData> tiles, const Palette& palette,
                                     std::array<std::uint32_t, 2> limit);
// The picture's pixels with unexplored cells covered.
std::vector<std::uint8_t> covered(const MapPicture& picture, const ExploredCells& explored, const Palette& palette);

// One entry of the pack's service points.
struct ServicePoint {
    std::uint8_t kind = 0;  // 0 bank, 1 flight point, 2 mailbox, 3 auctioneer, 4 shrine
    float x = 0;
    float height = 0;
    float z = 0;
};

// The pack's service points as the map reads them: kind, x and z.
std::vector<ServicePoint> service_points(std::span<const qm_formats::items::ServicePoint> points);

// The in-world app's world-map state, as the refresh keeps it.
struct WorldMap {
    std::optional<MapScreen> screen;  // present while the map is open
    std::vector<MapMarker> markers;
    std::vector<PlaceLabel> places;
    std::optional<ExploredCells> explored;
    // The picture, or a failed build, with the day flag of its palette; no
    // day flag until the first build.
    std::optional<MapPicture> picture;
    std::optional<bool> picture_day;
    std::optional<std::chrono::steady_clock::time_point> last_upload;
    bool dirty = false;
};

// The world's discovery grid arrived or grew: it becomes the explored cells,
// and the picture is uploaded again with its new cover.
void discover(WorldMap& state, ExploredCells cells);

// Writes RGBA texels at (x, y) of the picture sheet.
using UploadPicture = std::function<std::expected<void, std::string>(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                                                     std::uint32_t height, std::span<const std::uint8_t> rgba)>;
UploadPicture uploader(qm_render::front::gpu::FrontRenderer& renderer);

// Once per world frame, the map open or not. `tiles` is none while no scene
// is loaded; `upload` is none without a front renderer.
void refresh(WorldMap& state, const std::vector<qm_render::scene::TileData>* tiles, const std::filesystem::path& folder,
             const UploadPicture* upload, const std::vector<ServicePoint>& services, const std::vector<PlaceLabel>& places,
             bool day, std::chrono::steady_clock::time_point now);

}  // namespace qm_client::map
