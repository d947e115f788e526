// The world stage: runs one world session for the shell. It builds the
// in-world app for a world entry, hands the window surface between the front
// renderer and the world renderer, keeps the front end's progress screen in
// step with the world link while the world cannot be shown, shows the
// settings screen over a running world, and ends the session with a reason
// the front end shows.
//
// Main thread only; the session's threads belong to the app.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "qm_client/desktop/world.hpp"
#include "qm_client/walk/app.hpp"

namespace qm_client::stage {

using Instant = std::chrono::steady_clock::time_point;

// A reconnect shorter than this keeps the world on screen.
inline constexpr std::chrono::seconds kReconnectLeave{1};
// A world that stays unreachable this long is not waited for.
inline constexpr std::chrono::seconds kUnreachableGiveUp{180};
// The settings screen hands back to the world no sooner than this.
inline constexpr std::chrono::milliseconds kReturnPause{16};

// What tests may put in place of the real thing.
struct StageSeams {
    std::function<Instant()> now;
    // The surface hand-over, each way: to the app's world renderer, and
    // back with the surface's size.
    std::function<bool(qm_render::front::gpu::FrontRenderer&, walk::App&)> show_world;
    std::function<Result<std::optional<std::array<std::uint32_t, 2>>>(qm_render::front::gpu::FrontRenderer&,
                                                                       walk::App&)>
        show_front;
    // Standard error.
    std::ostream* diagnostics = nullptr;
};

class WorldStage : public desktop::WorldPhase {
public:
    using Seams = StageSeams;

    // The app for the entry, attached to a world renderer on the front
    // renderer's device; `desktop` is the shell's render option.
    static Result<std::unique_ptr<WorldStage>> start(front::WorldEntry entry, bool desktop, front::FrontApp& front,
                                                     qm_render::front::gpu::FrontRenderer& renderer, Seams seams = {});
    // A stage over an app made elsewhere (tests, and start itself).
    WorldStage(std::unique_ptr<walk::App> app, front::FrontApp& front, Seams seams);
    ~WorldStage() override;

    // The shell's calls.
    bool in_world() const override { return world_shown_; }
    desktop::StageStep step(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer) override;
    desktop::StageFrame frame(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer) override;
    desktop::StageFrame unseen_frame(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer) override;
    void window_event(const qm_render::window::Event& event) override;
    void device_event(const qm_render::window::Event& event) override;
    void controller_event(const qm_render::window::ControllerEvent& event) override;
    void take_window(std::shared_ptr<qm_render::window::Window> window, std::optional<std::array<double, 2>> cursor,
                     bool cursor_inside) override;
    qm_render::window::Window* window() override { return window_.get(); }
    desktop::Instant last_frame() const override { return last_frame_; }
    void set_last_frame(desktop::Instant when) override { last_frame_ = when; }
    pointer::CursorCache& cursor_cache() override { return cursor_cache_; }
    // The system's arrow, but for the game's own cursor where the app asks
    // for one (over the pause menu's rows).
    bool shows_custom_cursor() const override { return app_ && app_->cursor_request().has_value(); }
    Status finish(bool watched_run) override;

    // Ends the session with the error: the key the player ended the world
    // with ("main_menu") as the reason, else "world_failed".
    void end(const Error& error, front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer);
    // Whether the front end stops waiting for this world (and the stage goes).
    bool give_up(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer);

    walk::App& app() { return *app_; }
    bool show_pending() const { return show_pending_; }

private:
    void end_session(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer);
    void end_with(std::string_view reason, front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer);
    // The surface back to the front renderer and the input let go.
    void hand_back(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer);
    bool show_world(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer);
    void copy_interface(const front::FrontApp& front);
    void front_size(front::FrontApp& front, const std::optional<std::array<std::uint32_t, 2>>& size);
    desktop::StageFrame run_frame(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer, bool draw);
    desktop::StageFrame leave(front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer);
    void line(std::string_view text) const;

    std::unique_ptr<walk::App> app_;
    Seams seams_;
    bool world_shown_ = false;
    bool show_pending_ = false;
    Instant last_return_{};
    std::optional<Instant> reconnect_clock_;
    std::optional<Instant> unreachable_clock_;
    std::shared_ptr<qm_render::window::Window> window_;
    desktop::Instant last_frame_{};
    pointer::CursorCache cursor_cache_;
};

// The shell's starter: every world entry becomes a world stage.
desktop::WorldStarter world_starter();

// A walk test the environment asks for: QUILLMARN_WALK_SCRIPT names a
// built-in walk script, QUILLMARN_WALK_TICKS an automated walk's tick budget.
void walk_test(walk::Options& options);
// A tick budget written as decimal digits; none for anything else or past 32 bits.
std::optional<std::uint32_t> tick_budget(std::string_view text);

}  // namespace qm_client::stage
