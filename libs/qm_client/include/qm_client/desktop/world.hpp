// The world phase as the game handler sees it: a running world stage that
// the loop steps after front events, hands the window to once the world is
// shown, and draws on each redraw until it hands back or ends.
//
// The world stage implements this; until it is part of the build the
// starter refuses, and a world entry ends as a failed start.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "qm_client/desktop/loop.hpp"
#include "qm_client/error.hpp"
#include "qm_client/front/app.hpp"
#include "qm_client/pointer.hpp"
#include "qm_render/front/gpu.hpp"
#include "qm_render/window.hpp"

namespace qm_client::desktop {

// After front events: nothing to do (0), the world is now shown and takes
// the window (1), or the stage has ended and goes (any other value).
enum class StageStep : std::uint8_t { nothing = 0, shown = 1, ended = 2 };

// After a world frame: back to the front phase (0), carry on (1), or the
// stage has ended (any other value); and whether the player quit the game.
struct StageFrame {
    enum class Next : std::uint8_t { front = 0, carry_on = 1, ended = 2 };
    Next next = Next::carry_on;
    bool quit = false;
};

class WorldPhase {
public:
    virtual ~WorldPhase() = default;

    // The world is on screen and gets the window's input.
    virtual bool in_world() const = 0;
    virtual StageStep step(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer) = 0;
    virtual StageFrame frame(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer) = 0;
    // The same step while the window cannot be seen: the world runs on (its
    // session drained, its ends and hand-backs seen to) and nothing is drawn.
    virtual StageFrame unseen_frame(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer) = 0;
    // Every window event of the world phase but redraw requests.
    virtual void window_event(const qm_render::window::Event& event) = 0;
    // Raw mouse motion while in the world.
    virtual void device_event(const qm_render::window::Event& event) = 0;
    // A game controller's event while in the world, before the frame it acts in.
    virtual void controller_event(const qm_render::window::ControllerEvent&) {}

    // The window hand-over: the shared window, the front phase's cursor
    // position and whether the cursor is inside.
    virtual void take_window(std::shared_ptr<qm_render::window::Window> window,
                             std::optional<std::array<double, 2>> cursor, bool cursor_inside) = 0;
    virtual qm_render::window::Window* window() = 0;
    virtual Instant last_frame() const = 0;
    virtual void set_last_frame(Instant when) = 0;
    virtual pointer::CursorCache& cursor_cache() = 0;
    // The world keeps its own cursor while the pointer is inside or held.
    virtual bool shows_custom_cursor() const = 0;

    // The run's outcome when the loop ends while the stage is held; a
    // watched run (measured or captured) also checks that it showed the
    // world.
    virtual Status finish(bool watched_run) = 0;
};

using WorldStarter = std::function<Result<std::unique_ptr<WorldPhase>>(
    front::WorldEntry entry, bool desktop, front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer)>;

// The starter of this build: "the world stage is not available in this build".
WorldStarter unavailable_world();

}  // namespace qm_client::desktop
