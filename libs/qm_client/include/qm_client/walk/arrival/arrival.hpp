// The world entry: the record made on the own character's first state, the
// ground test that holds the world back, the backdrop drawn while it does,
// the descent's camera and cross-fade over the first world frames, and the
// per-second measurement of the entry's twelve seconds.
//
// The frame calls it in the frame's order: `hold` before anything is drawn,
// `plan_backdrop` and `backdrop_layers` for the backdrop frame, `descent`
// after the walk camera, `entry_hud` over the HUD's own frame, `measure` and
// `count_frame` for the measurement. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm_client/walk/arrival/sequence.hpp"
#include "qm_proto/world_records.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/gpu/counters.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_render/settings.hpp"

namespace qm_client::hud::layout {
struct Layout;
}

namespace qm_client::walk {

namespace testing {
struct Seam;
}

// One second of world frames, for the measurement runs.
struct SecondRecord {
    double frame_ms = 0;
    double worst_ms = 0;
    double world_cpu_ms = 0;
    double gpu_ms = 0;
    double ground_ms = 0;
    double receive_ms = 0;
    std::uint64_t draws = 0;
    std::uint64_t triangles = 0;
    std::uint32_t frames = 0;
    std::uint32_t coarse_frames = 0;  // drawn while the entry held the world back
    std::uint32_t over_20ms = 0;
    std::uint32_t counted = 0;  // frames with render counters
    std::uint32_t gpu_frames = 0;  // frames with a GPU time
    float slowest_far_build_ms = 0;
    std::uint32_t ground_tiles_remade = 0;
};

// The planet as the world described it, once it did.
std::optional<WorldPlanet> world_planet(const std::optional<qm_proto::world::SkySettings>& sky);

namespace arrival {

using Clock = std::chrono::steady_clock;

struct ArrivalState {
    // The entry sequence: made when the own character's first state arrives,
    // dropped when the descent is over or skipped and the world shows.
    std::optional<EntryRecord> entry;
    // When it was made: the kept screen fades out over the world from then
    // on with reduce motion, after the record itself may be gone.
    std::optional<Clock::time_point> entry_started;
    bool entry_made = false;  // once per session: a rejoin does not descend again
    // The record holds the world back for a set-down, not the entry: its
    // point follows the character while the hold lasts.
    bool set_down = false;
    // What the last front frame before the world said of its backdrop: the
    // globe's framing and the sky bodies' places; and that frame itself, for
    // the cross-fade.
    std::optional<entry::Framing> entry_framing;
    std::optional<entry::BodyPlaces> entry_sky_places;
    std::optional<qm_render::front::FrontFrame> last_screen_frame;
    std::uint32_t backdrop_frames = 0;  // entry backdrop frames drawn
    // The front end's kept screen as the last frame drawn faded it out (with
    // reduce motion): its opacity, and whether the world lay under it (else
    // the backdrop did); none when that frame drew no fade.
    struct FadeShown {
        float opacity = 0;
        bool over_world = false;
    };
    std::optional<FadeShown> fade_shown;
    // The entry's measurement: a record per second from its start.
    std::vector<SecondRecord> seconds;
    std::optional<Clock::time_point> measure_start;
    bool measure_skipped = false;
    static constexpr std::size_t kMaxSeconds = 3600;
};

// What the ground test reads while the entry holds the world back.
struct HoldInput {
    bool skipped = false;  // input saw a skip
    // The renderer's world pack, none without a renderer or a loaded scene.
    std::shared_ptr<const qm_render::scene::Pack> scene;
    // The loaded local character's id, none before its state has arrived.
    std::optional<std::uint64_t> own_character;
    bool stamped = false;  // its prediction record has its time stamp
};

enum class Hold : std::uint8_t {
    none,      // no hold: the frame goes on
    released,  // the ground is ready: input's hold ends and the frame goes on
    held,      // the backdrop stands in for the world this frame
};

// What the backdrop's plan reads beyond the record.
struct PlanInput {
    const qm_render::settings::Settings* settings = nullptr;  // this frame's sky applied
    bool sky_arrived = false;
    const std::optional<qm_proto::world::SkySettings>* sky = nullptr;  // the world's planet
    double yaw = 0;  // the walk input's camera
    double pitch = 0;
    double distance = 0;
    bool reduce_motion = false;
    float width = 1;
    float height = 1;
};

// How the HUD looks for the entry overlay: its layout and the interface.
struct OverlayInput {
    const hud::layout::Layout* layout = nullptr;
    float hud_scale = 1;
    bool day = false;
    float text_scale = 1;
    bool reduce_motion = false;
};

// What the world frame's entry camera reads.
struct DescentInput {
    qm_render::camera::Camera walk;  // this frame's walk camera
    std::array<double, 3> drawn{};   // the drawn own place
    bool skipped = false;            // input saw a skip
    const qm_render::settings::Settings* settings = nullptr;
    const std::optional<qm_proto::world::SkySettings>* sky = nullptr;
    bool reduce_motion = false;
    std::optional<std::array<float, 2>> window;  // the renderer's size
};

class Arrival : private ArrivalState {
public:
    using State = ArrivalState;
    const State& state() const { return *this; }

    // Makes the record on the own character's first state, once per session,
    // for the character the world entered (the world is held back until that
    // character's state is loaded); true when it did (input's hold starts
    // with it).
    bool begin(Clock::time_point now, const std::array<double, 3>& position, std::uint64_t character);
    // After the entry: a place the drawn world holds no ground for (a
    // teleport or a respawn out of its window) holds the world back as the
    // entry did, without a descent, until the world drawn round it is in;
    // true when such a hold began.
    bool hold_off_ground(Clock::time_point now, const std::array<double, 3>& position, std::uint64_t character,
                         std::span<const qm_render::scene::TileData> drawn);
    Hold hold(const HoldInput& in, Clock::time_point now);
    // The backdrop frame of this step: its time, scene, camera and layers;
    // the late line is printed once.
    std::expected<BackdropPlan, std::string> plan_backdrop(const PlanInput& in, Clock::time_point now);
    // The layers drawn for the backdrop, bottom first, around the world's own
    // HUD frame (which carries the skip hint).
    std::vector<qm_render::front::FrontFrame> backdrop_layers(const BackdropPlan& plan,
                                                              qm_render::front::FrontFrame hud,
                                                              const OverlayInput& look);
    void backdrop_drawn() { ++backdrop_frames; }
    // What the last world frame drew of the kept screen's fade.
    void world_fade_drawn(std::optional<float> opacity) {
        fade_shown = opacity ? std::optional(FadeShown{*opacity, true}) : std::nullopt;
    }
    // A screen drawn over the cosmos backdrop (the front end's last one, or
    // a sheet in place of the world): the globe's and the sky bodies' places
    // on it, as the front renderer's universe queries gave them, and the
    // frame itself; a later descent starts from these.
    void keep_screen(const qm_render::front::FrontFrame& frame, const std::array<float, 3>& planet,
                     const std::array<float, 12>& bodies);
    // The world frame's camera while the descent and its hand-over run.
    WorldEntry descent(const DescentInput& in, Clock::time_point now);
    // The HUD's own frame of a world frame during the entry: its overlay and
    // the cross-fade of the backdrop's last view, with the draw record's
    // settings (the entry's sky carried in).
    void entry_hud(qm_render::front::FrontFrame& hud, const WorldEntry& world, const qm_render::camera::Camera& camera,
                   const qm_render::settings::Settings& record_settings, const OverlayInput& look) const;
    // The per-second entry measurement of a drawn frame; the lines when its
    // 12 s are over.
    void measure(Clock::time_point t, double receive_ms, double frame_ms);
    // A drawn frame's render counters into the current second's record.
    void count_frame(const qm_render::gpu::Counters& counters);

private:
    friend struct walk::testing::Seam;
};

// The renderer's sky takes the bodies' glide as the world's own fixed sky:
// the sun, then the three moons, each a direction and an angular radius.
void carry_entry_view(qm_render::settings::Settings& settings, const std::optional<EntryView>& view);

}  // namespace arrival
}  // namespace qm_client::walk
