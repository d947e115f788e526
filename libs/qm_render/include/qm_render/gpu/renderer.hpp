// The world renderer: the one object that owns every GPU resource of the 3D
// world view. The front renderer builds it on its own device and queue when
// a world session starts, moves the window surface into it for the session
// and takes it back at the end; the in-world app hands it one draw record
// per frame and it draws the world with the HUD layers on top.
//
// Main thread only (the thread that made the device); operations fail with
// the system's texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "qm_render/camera/camera.hpp"
#include "qm_render/camera/walk.hpp"
#include "qm_render/character/pose.hpp"
#include "qm_render/front/gpu.hpp"
#include "qm_render/gpu/counters.hpp"
#include "qm_render/gpu/draw_inputs.hpp"
#include "qm_render/gpu/prepared_world.hpp"
#include "qm_render/gpu/world_state.hpp"
#include "qm_render/settings.hpp"

namespace qm_render::gpu {

// Everything one world frame is drawn from, built anew by the in-world app
// for every frame. The spans and pointers are the app's; they need only
// outlive the call.
struct DrawRecord {
    camera::Camera camera;
    settings::Settings settings;
    std::span<const Solid> solids;
    std::span<const GroundArc> ground_arcs;
    std::span<const GroundPiece> ground_pieces;
    // Every character of the frame, in drawing order (the first that asks
    // for the see-through window opens it).
    std::span<const character::CharacterDraw> characters;
    // Building parts the app hides (by hide id) or places (by mover id: the
    // part's anchor at the world position) this frame; none: none.
    const std::set<std::uint64_t>* hidden_parts = nullptr;
    const std::map<std::uint64_t, WorldPoint>* moved_parts = nullptr;
    // The plants and parts between the camera and the walking character,
    // cut away by the see-through window; none when there is no walk camera
    // (every plant then counts as cover, and parts are drawn whole).
    const std::set<camera::CoverKey>* walk_cover = nullptr;
    // The shared leaf clock of the frame; none keeps the last one.
    const SharedLeafTick* leaf_tick = nullptr;
};

// HUD layers drawn over the world, in list order, by a front renderer on the
// world's device.
struct FrontLayers {
    front::gpu::FrontRenderer* renderer = nullptr;
    std::span<const front::FrontFrame> frames;
};

// A drawn frame's counters, or none for a skipped frame (the window could not
// be drawn this time: the next frame tries again).
using FrameOutcome = std::optional<Counters>;

class Renderer {
public:
    struct State;
    explicit Renderer(std::unique_ptr<State> state);
    Renderer(Renderer&&) noexcept;
    Renderer& operator=(Renderer&&) noexcept;
    ~Renderer();

    // The output size in pixels (each at least 1).
    std::uint32_t width() const;
    std::uint32_t height() const;
    // The render tier: true for the desktop tier, false for the TV tier.
    bool tier() const;
    bool has_surface() const;
    const std::string& adapter_text() const;

    // Adopts a new output size: 0 on a side is ignored, a side beyond the
    // device's texture limit scales both down keeping the aspect; the
    // targets are rebuilt only when the size really changes.
    front::gpu::Result<void> resize(std::uint32_t width, std::uint32_t height);

    // Encodes and submits the world, draws the front layers over it and
    // presents (window only). Errors: "the surface was lost", "surface
    // validation failed", the encoder's and the layers' texts.
    front::gpu::Result<FrameOutcome> render_frame(const DrawRecord& record, const FrontLayers* layers = nullptr);
    // Only 2D layers over the world's surface: true when drawn and presented,
    // false when skipped. No world is on screen meanwhile, so a world on its
    // way goes up whole here rather than a frame's share at a time.
    front::gpu::Result<bool> render_front_layers(front::gpu::FrontRenderer& renderer,
                                                 std::span<const front::FrontFrame> frames);

    // The handle the world session builds prepared worlds with.
    TileUploader tile_uploader() const;
    // Makes the world's GPU objects and draws it from the next frame on; the
    // world it replaces is released on a thread of its own. On an error the
    // current world stays.
    front::gpu::Result<void> set_prepared(PreparedWorld world);
    // Whether a world is drawn; a world still going up does not count until
    // it is whole.
    bool has_world() const;
    // The drawn world's pack (its tiles, bodies and species), shared with the
    // in-world app's camera and picking: the world it replaces until an
    // arriving one is whole; none while no world is drawn.
    std::shared_ptr<const scene::Pack> world_pack() const;

    // Live forest state from the world service. Each call for a tile that is
    // not loaded, or while no world is installed, changes nothing and
    // succeeds; a failing call changes nothing.
    void enable_live_forest();
    void reset_live_forest();
    std::expected<void, std::string> set_forest_sites(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t chunk,
                                                      std::uint8_t plant_class, std::span<const std::uint8_t> states,
                                                      float start);
    void set_forest_cover(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t chunk, std::uint64_t cover);
    void set_overview_cover(std::int32_t tile_x, std::int32_t tile_z, std::span<const std::uint8_t> cover);
    std::expected<void, std::string> set_crown_history(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t chunk,
                                                       std::span<const CrownEntry> entries);
    // The kicks on litter cells the service reported at a leaf tick.
    void receive_kicks(std::uint32_t tick, std::uint32_t rate,
                       std::span<const std::pair<qm_core::litter::CellKey, std::uint64_t>> entries);
    // The kicked pieces in the air in the latest world frame, as it drew
    // them (those beyond the litter distance too); none without a world.
    std::span<const kicks::Flight> kicked_leaves() const;

    // Starts building the people figures of the pack in `folder` on a thread
    // of its own; the front layers show them once built. A second call drops
    // what an earlier one would have sent.
    void load_people_figures(const std::filesystem::path& folder);

    // A front renderer on this renderer's device and queue, with no surface
    // and this renderer's configuration.
    front::gpu::Result<front::gpu::FrontRenderer> front_renderer();

    // Output without a window: an off-screen "capture" texture of the output
    // size in the (empty) output slot, and its pixels after a frame.
    front::gpu::Result<void> capture_output();
    front::gpu::Result<front::gpu::RgbaCapture> read_capture();

    State& state() { return *state_; }
    const State& state() const { return *state_; }

private:
    std::unique_ptr<State> state_;
};

}  // namespace qm_render::gpu
