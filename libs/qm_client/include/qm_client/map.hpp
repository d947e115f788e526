// The records the world map, its markers, its overview picture and the
// minimap share. Map coordinates are the world's ground-plane x and z in
// metres; a larger y lies further north.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qm_client::map {

// The overview picture: RGBA rows from the top; alpha 0 marks a pixel
// without data. Pixel (px, py) covers x from left + px mpp and y down from
// top - py mpp.
struct MapPicture {
    std::vector<std::uint8_t> pixels;  // 4 w h bytes
    double left = 0;
    double top = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    double mpp = 1;  // metres per pixel

    double width_metres() const { return static_cast<double>(w) * mpp; }
    double height_metres() const { return static_cast<double>(h) * mpp; }
};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The roles of the six palette entries.
inline constexpr std::size_t kLowLand = 0;     // map: land under blend 96; minimap: ground
inline constexpr std::size_t kWater = 1;       // water, and the background without a grid
inline constexpr std::size_t kHighLand = 2;    // map: land of blend 96 or more; minimap: tree cover
inline constexpr std::size_t kShore = 3;       // the shore outline
inline constexpr std::size_t kStructure = 4;   // minimap only: prism footprints
inline constexpr std::size_t kUnexplored = 5;  // map only: the cover over unexplored cells

using Palette = std::array<Rgb, 6>;

inline constexpr Palette kNightPalette{{{42, 45, 56}, {20, 36, 54}, {38, 58, 50}, {85, 106, 128}, {76, 80, 94}, {33, 31, 29}}};
inline constexpr Palette kDayPalette{
    {{236, 230, 216}, {169, 200, 216}, {198, 216, 182}, {126, 154, 170}, {180, 169, 150}, {211, 204, 188}}};

constexpr const Palette& palette(bool day) { return day ? kDayPalette : kNightPalette; }

// Which 64 m cells the player has explored.
struct ExploredCells {
    static constexpr double kCellMetres = 64;

    std::vector<std::uint8_t> bits;  // bit n = cx + cy width, least significant first
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    // Whether the cell under map point (x, y) is inside the grid with its bit set.
    bool explored(double x, double y) const;
    friend bool operator==(const ExploredCells&, const ExploredCells&) = default;
};

// Without a grid every point counts as explored.
bool explored(const ExploredCells* cells, double x, double y);

// The world's discovery grid as explored cells. The grid's key names its
// cell (0, 0): the low half is the x of that 64 m cell and the high half its
// y (the world's z), each a two's-complement 32-bit cell number, so the grid
// starts at x = 64 low and z = 64 high metres and its rows grow northward.
ExploredCells explored_cells(std::uint64_t key, std::uint16_t width, std::uint16_t height, std::vector<std::uint8_t> bits);

struct MapMarker {
    std::string_view key;  // UI text key of the service kind
    double x = 0;
    double y = 0;
    std::uint8_t icon = 0;  // HUD icon number
};

// The marker of a service point of kind 0..4 (bank, flight point, mailbox,
// auctioneer, shrine) at world (x, z); none for any other kind.
std::optional<MapMarker> service_marker(std::uint8_t kind, double x, double z);

struct MapFocus {
    enum class Kind : std::uint8_t { Player = 0, Marker = 1, Place = 2, Close = 3 };
    Kind kind = Kind::Player;
    std::size_t index = 0;  // Marker and Place only
    friend bool operator==(const MapFocus&, const MapFocus&) = default;
};

}  // namespace qm_client::map
