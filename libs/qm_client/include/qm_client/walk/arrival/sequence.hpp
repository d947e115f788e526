// The frame around the world entry: whether the ground under the arriving
// character is ready, the backdrop drawn while it is not, and the camera and
// HUD of the world frames while the descent and its hand-over run. The
// functions decide; the frame advance draws what they return.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qm_client/walk/arrival/descent.hpp"
#include "qm_client/walk/arrival/sky_view.hpp"
#include "qm_client/walk/view/world_sky.hpp"
#include "qm_formats/overview.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_render/settings.hpp"

namespace qm_client::walk {

// Made when the local character's first state arrives; dropped when the
// sequence is over or skipped and the world is shown.
struct EntryRecord {
    std::optional<entry::Camera> stored_camera;  // the last backdrop frame's base camera
    Monotonic started{};
    std::optional<Monotonic> shown_at;  // when the world view took over
    entry::DVec3 point{};               // the character's position at arrival
    std::uint64_t character = 0;        // whose state must be loaded before the world shows
    bool skipped = false;
    bool hold = true;
    bool late_reported = false;

    static EntryRecord arrive(Monotonic now, const entry::DVec3& point, std::uint64_t character);
};

inline constexpr double kEntrySeconds = 8.0;
inline constexpr double kReducedEntrySeconds = 0.4;
inline constexpr double kTileSize = 512.0;  // metres

// T: the length of the sequence.
double entry_length(bool reduce_motion);

// Seconds from `from` to `to`; 0 when the clock reads earlier.
double seconds_between(Monotonic from, Monotonic to);

// The height of the first tile, in list order, that holds x, z (the east and
// south edges belong to the next tile); none when no tile does.
std::optional<float> ground_under(std::span<const qm_render::scene::TileData> tiles, const entry::DVec3& point);

struct GroundInputs {
    // None: no renderer or no loaded scene.
    std::optional<std::span<const qm_render::scene::TileData>> tiles;
    std::optional<std::uint64_t> character;  // the loaded local character's id, none before its state
    bool stamped = false;                    // the local prediction record has its time stamp
};

// The ground test, while the record holds the world back. Ready: the hold is
// released, the world is shown from now (from the arrival when no backdrop
// was drawn) and the returned line says so. Not ready: none.
std::optional<std::string> settle_ground(EntryRecord& entry, const GroundInputs& in, Monotonic now);

// The world's planet as the session delivered it.
struct WorldPlanet {
    qm_core::orbit::OrbitSettings orbits;
    double radius = 0;
    qm_formats::overview::ContinentPlace placement;
};

struct BackdropInputs {
    const qm_render::settings::Settings* settings = nullptr;  // with this frame's sky already applied
    bool sky_arrived = false;
    std::optional<WorldPlanet> planet;
    double system_unix = 0;  // the system clock's unix seconds
    // The walk input's camera.
    double yaw = 0;
    double pitch = 0;
    double distance = 0;
    std::optional<entry::Framing> framing;
    std::optional<entry::BodyPlaces> places;
    bool reduce_motion = false;
    bool has_screen_frame = false;  // the last sheet frame was kept
    float width = 1;
    float height = 1;
};

// How the backdrop's layers are drawn.
enum class BackdropLayers : std::uint8_t {
    kBackdrop,               // one layer: the backdrop carrying the HUD's drawing
    kBackdropHud,            // the backdrop (scene only), then the HUD frame
    kBackdropMenuHud,        // the backdrop, the fading sheet frame, the HUD frame
};

struct BackdropPlan {
    double t = 0;                     // sequence time
    std::optional<std::string> late_line;
    qm_render::settings::Settings settings;  // the backdrop's copy
    entry::Camera base;
    entry::Camera camera;  // the backdrop camera
    entry::Framing framing;
    std::optional<EntryView> view;
    double sky_time = 0;
    float first_blend = 0;
    float third_blend = 0;
    BackdropLayers layers = BackdropLayers::kBackdrop;
    float menu_opacity = 0;  // the fading sheet frame's opacity with kBackdropMenuHud
};

inline constexpr const char kBackdropWithoutCharacter[] = "entry backdrop without a character";

// The entry backdrop of this frame: its time, scene, camera and layers. The
// base camera is stored in the record and the late line is made once.
std::expected<BackdropPlan, std::string> plan_backdrop(EntryRecord* entry, const BackdropInputs& in, Monotonic now);

// The base camera the descent ends in: behind and to the side of the point's
// eye.
entry::Camera base_camera(const entry::DVec3& point, double yaw, double pitch, double distance);

struct WorldEntryInputs {
    entry::Camera walk;  // this frame's walk camera with the shake added
    entry::DVec3 drawn_position{};
    entry::Framing framing;
    double radius = 0;  // the render settings' planet radius
    bool reduce_motion = false;
    // For the entry view in the first half second of the descent.
    const qm_render::settings::Settings* settings = nullptr;
    std::optional<entry::BodyPlaces> places;
    std::optional<qm_formats::overview::ContinentPlace> placement;
    float width = 1;
    float height = 1;
};

// The three blend values and the backdrop's time carried by the world HUD
// frame while the world cross-fades in.
struct CrossFade {
    float first = 0;
    float second = 0;
    float third = 0;
};

struct WorldEntry {
    entry::Camera camera;  // the frame camera
    std::uint8_t phase = 1;  // 1 no record, 2 skipped, 3 descent, 4 reduced, 5 over
    bool entry_camera = false;
    std::optional<EntryView> view;
    double e = 0;  // seconds since the arrival
    double z = 0;  // seconds since the world was shown
    bool dropped = false;
    // The HUD: pointer spots cleared and the overlay run at t = e.
    bool hud_overlay = false;
    std::optional<CrossFade> cross_fade;
    bool fade_menu = false;  // the kept sheet frame fades out over the world
};

// The camera of a world frame while the record exists; the record is reset
// once the sequence is over.
WorldEntry world_entry(std::optional<EntryRecord>& entry, const WorldEntryInputs& in, Monotonic now);

}  // namespace qm_client::walk
