// The world renderer: the one object that owns every GPU resource of the 3D
// world view. The front renderer builds it on its own device and queue when
// a world session starts, moves the window surface into it for the session
// and takes it back at the end; the in-world app hands it each frame and it
// draws the world with the HUD layers on top.
//
// Main thread only (the thread that made the device); operations fail with
// the system's texts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "qm_render/front/gpu.hpp"
#include "qm_render/gpu/counters.hpp"
#include "qm_render/gpu/draw_inputs.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu {

// The uniform values of one frame. The frame encoder's camera, sky and
// cascade fitting fill them from the walk camera and the render settings;
// until that exists the caller gives them whole.
struct FrameValues {
    FrameUniform frame{};
    PostUniform post{};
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
    front::gpu::Result<FrameOutcome> render_frame(const FrameValues& values, const FrontLayers* layers = nullptr);
    // Only 2D layers over the world's surface: true when drawn and presented,
    // false when skipped.
    front::gpu::Result<bool> render_front_layers(front::gpu::FrontRenderer& renderer,
                                                 std::span<const front::FrontFrame> frames);

    // The frame's effect solids and ground marks: each call replaces its list
    // with a copy (an empty one clears it), kept until the next call so that
    // a frame drawn twice sees the same inputs. They are tessellated in the
    // encoder and drawn only while a world is prepared.
    void set_solids(std::span<const Solid> solids);
    void set_ground_arcs(std::span<const GroundArc> arcs);
    void set_ground_pieces(std::span<const GroundPiece> pieces);

    // Building parts the app hides or moves this frame: it replaces both
    // whole before each frame. Hidden ids name parts' hide ids; a moved part
    // is drawn with its anchor at the world position given for its mover id.
    std::set<std::uint64_t>& hidden_parts();
    std::map<std::uint64_t, WorldPoint>& moved_parts();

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
