// The minimap: a framed square in the HUD showing the 1,024 m around the
// player as a flat picture (water, ground, tree cover, structures) with the
// service markers, the player's arrow and a north badge, a title row and a
// zoom button; under it the glance line tells the season and its day, the
// weather and the moonlight.
//
// The picture is painted from the scene's resident tiles only when the
// in-world app repaints it, and shown from the front renderer's picture
// sheet, where it lies at (0, 1536), 512 x 512.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_client/hud/layout.hpp"
#include "qm_client/map.hpp"
#include "qm_client/map/picture.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_client::minimap {

using Rect = qm_render::front::Box;
using qm_render::front::FrontFrame;

inline constexpr std::uint32_t kPictureSide = 512;  // pixels, 2 m each
inline constexpr std::array<std::uint32_t, 2> kSheetOrigin{0, 1536};

// One painted picture: 512 x 512 RGBA rows from the north, 2 m a pixel,
// centred on (x, z).
struct NearPicture {
    std::vector<std::uint8_t> pixels;
    double x = 0;
    double z = 0;

    static NearPicture draw(std::span<const qm_render::scene::TileData> tiles, double x, double z, const map::Palette& palette);
};

// The picture the HUD shows, kept with the theme it was painted for.
struct KeptPicture {
    // How far the player may wander from the picture's middle, along x or
    // along z, before it is painted again.
    static constexpr double kRepaintMetres = 48;

    std::optional<NearPicture> picture;
    bool day = false;

    // Paints a new picture when there is none, the theme changed or the
    // player is more than 48 m from the middle; it replaces the kept one only
    // once its upload into the picture sheet succeeded, so a failed upload
    // leaves the old picture showing. True when a new picture went up.
    bool refresh(std::span<const qm_render::scene::TileData> tiles, double x, double z, bool day,
                 const map::UploadPicture& upload);
    // The picture to show; none until one went up.
    const NearPicture* shown() const { return picture ? &*picture : nullptr; }
};

// Where the block sits: the card, the picture window, the zoom button and
// the two glance lines.
struct MiniLayout {
    Rect frame;
    Rect map;
    Rect key;
    Rect text;

    static std::optional<MiniLayout> glance(Rect anchor, bool beside, Rect area, std::span<const Rect> obstacles, float u,
                                            float t);
    // One try of `glance` with the card's left edge at `x` and its top at `top`.
    static std::optional<MiniLayout> fit_at(float x, float top, Rect anchor, Rect area, std::span<const Rect> obstacles,
                                            float u, float t);
};

struct MiniMarker {
    double x = 0;
    double z = 0;
    std::uint8_t icon = 0;  // HUD icon kind
};

// The map's service markers as the minimap shows them.
std::vector<MiniMarker> markers_of(std::span<const map::MapMarker> markers);

struct MiniInput {
    std::optional<float> rotation;  // radians; none keeps north up
    std::vector<MiniMarker> markers;
    const NearPicture* picture = nullptr;
    std::array<std::uint32_t, 2> sheet = kSheetOrigin;
    double player_x = 0;
    double player_z = 0;
    std::optional<std::string> map_key;   // the key of the map action
    std::optional<std::string> zoom_key;  // the key of the minimap zoom
    std::optional<std::array<float, 2>> pointer;
    float unit = 1;
    float text_scale = 1;
    float facing = 0;  // radians, as the rotation
    bool day = false;
    bool pressed = false;
    bool map_focused = false;
    bool key_focused = false;
    bool reconnecting = false;
    std::uint8_t zoom = 0;  // 0..2
};

// The sky readout the glance line shows.
struct Glance {
    std::string season;  // the season's name
    std::uint32_t day = 1;
    std::uint8_t weather = 0;    // 0 clear, 1 cloudy, 2 rain, 3 snow, 4 wind
    std::uint8_t moonlight = 0;  // steps 0..4
    std::uint8_t mode = 0;       // 3 hides the glance lines
};

// Picture pixels and metres shown across the window, by zoom level.
std::uint32_t window_pixels(std::uint8_t zoom);
std::uint32_t span_metres(std::uint8_t zoom);

void draw(FrontFrame& frame, const MiniLayout& layout, const MiniInput& in);

// The part of a desktop view the character fills with the default camera
// (its pivot 1.45 m over the feet at the view's centre, 6 m behind it, a
// 60 degree tall view), with room for the head's turn and a step aside:
// W / 2 +- 0.15 H across, 0.42 H to 0.74 H down.
Rect character_place(float width, float height);

// Places the block in the HUD, draws it and the glance line, and returns
// where it went; none and nothing drawn without room. On the desktop the
// card keeps clear of the character's place.
std::optional<MiniLayout> glance_frame(FrontFrame& frame, const hud::layout::Layout& layout, const Glance& glance,
                                       const MiniInput& in);

}  // namespace qm_client::minimap
