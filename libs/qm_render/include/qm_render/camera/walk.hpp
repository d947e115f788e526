// The third-person camera that follows the walking character: six candidate
// placements scored by their free room, kept for a while and blended, a
// smoothed eye, a close fallback that looks through plants, and the plants
// and building parts between the character and the eye, which the renderer
// shows see-through. The solids come from the loaded tiles near the
// character, gathered once and kept while the character stays near.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "qm_render/camera/camera.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::camera {

// A plant (its hash) or a building part (its place in the tile's parts) that
// covered the character. Every plant key orders before every part key; then
// by tile x, tile z and the index as an unsigned number.
struct CoverKey {
    enum class Kind : std::uint8_t { Plant = 0, Blocker = 1 };
    Kind kind = Kind::Plant;
    std::int32_t tile_x = 0;
    std::int32_t tile_z = 0;
    std::uint32_t index = 0;

    friend bool operator==(const CoverKey&, const CoverKey&) = default;
    friend bool operator<(const CoverKey& a, const CoverKey& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.tile_x != b.tile_x) return a.tile_x < b.tile_x;
        if (a.tile_z != b.tile_z) return a.tile_z < b.tile_z;
        return a.index < b.index;
    }
};

// The pivot sits this far above the character's feet.
inline constexpr double kPivotHeight = 1.45;

class WalkCamera {
public:
    Camera update(const scene::Pack& pack, const DVec3& position, const DVec3& velocity, double yaw, double pitch,
                  double distance, double dt);

    // The standing trunks by site id: radius and height. Gathers again on the next update.
    void set_trunks(std::span<const std::pair<std::uint64_t, std::pair<float, float>>> trunks);

    // The free fraction of the segment a..b: obstacles grown by 0.14 m (only
    // the fixed ones unless `all`), and the ground 0.14 m below the eye.
    double clearance(std::span<const scene::TileData> tiles, const DVec3& a, const DVec3& b, bool all) const;

    // Site id to switch: an obstacle whose site is switched off counts nowhere.
    std::map<std::uint64_t, bool> site_switches;

    const std::vector<Obstacle>& obstacles() const { return obstacles_; }
    const std::set<CoverKey>& cover() const { return cover_; }
    std::size_t current() const { return current_; }
    double side() const { return side_; }
    std::optional<double> close_mode() const { return close_mode_; }

private:
    void gather(const scene::Pack& pack, const DVec3& pivot, double distance);

    std::optional<DVec3> last_offset_;
    std::optional<DVec3> last_pivot_;
    bool cache_valid_ = false;
    DVec3 cache_centre_{};
    std::optional<double> last_yaw_;
    std::optional<double> close_mode_;
    std::vector<Obstacle> obstacles_;
    double cache_distance_ = 0;
    std::map<std::uint64_t, std::pair<float, float>> trunks_;
    double side_ = 0;
    double cover_fade_ = 0;
    double cover_hold_ = 0;
    std::size_t current_ = 0;
    double since_switch_ = 0;
    std::size_t previous_ = 0;
    std::set<CoverKey> cover_;
    std::uint8_t cover_code_ = 0;
};

}  // namespace qm_render::camera
