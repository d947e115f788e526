// The in-world app: one value per world session, owned by the world stage
// on the main thread, made of parts that each own their state (the session
// mirror, input, the world view, the maps, the actions, the panels, the HUD
// layer and the world entry); its frame hands each part what it reads of
// the others, in order. The account's settings are not among them: the app
// is handed their owner. The stage calls `create`, `set_account` and
// `attach` once, then per step `receive` and `advance_frame`, passes window
// and device events on, and calls `finish` at the end. Tests read the
// parts' state through `walk/readings.hpp`.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/error.hpp"
#include "qm_client/front/notice.hpp"
#include "qm_client/pointer.hpp"
#include "qm_client/settings/account_settings.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/walk/input/input.hpp"
#include "qm_client/walk/session/link.hpp"
#include "qm_net/client_config.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_render/gpu/renderer.hpp"
#include "qm_render/window.hpp"

namespace qm_client::walk {

using Clock = std::chrono::steady_clock;

namespace testing {
struct Seam;
}
struct Inspection;

// What one world session is started with.
struct Options {
    std::filesystem::path pack_folder;
    qm_net::ClientConfig config;  // the world link's configuration
    std::vector<qm_proto::settings::Binding> bindings;  // the built-in walk preset
    qm_net::packs::TicketProvider tickets;
    settings::Settings interface;  // filled by the world stage from the front end
    bool link_flag = true;          // the shell's render option: the desktop tier when set
    // A built-in walk test script that drives the character instead of the
    // player (a name the session does not know means none), and an automated
    // walk's tick budget: a walk of its own, facing the way the world placed
    // the character, which the script starts out along.
    std::string walk_script;
    std::optional<std::uint32_t> walk_ticks;

    // Fails only when the built-in walk preset does not parse.
    static Result<Options> for_world(qm_net::ClientConfig config, bool link_flag,
                                     qm_net::packs::TicketProvider tickets, std::filesystem::path pack_folder);
};

// How the world said it would stop: announced (its close code 1) with the
// reason and text of the countdown before it, kept until the link is in the
// world again.
struct WorldStop {
    bool announced = false;
    StopKind kind = StopKind::stopped;
    std::string text;
};

// The session's own end: the UI key it ended with, and its detail.
struct SessionEnd {
    std::string reason;
    std::string detail;
};

class App {
public:
    // Never fails: what cannot be set up is kept as the failure.
    static std::unique_ptr<App> create(Options options);
    explicit App(Options options);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // The signed-in account's settings: the owner the front end holds, which
    // the world reads and writes through for as long as it runs.
    void set_account(std::shared_ptr<settings::AccountSettings> account);
    // The app's own interface settings, as the front end's settings screen
    // leaves them when the world is shown again (the account's own, in the
    // shared owner, are already the world's).
    void take_interface(const settings::Settings& interface);
    // Takes the world renderer, makes the HUD front renderer on its device
    // and starts the session; failures are kept.
    void attach(qm_render::gpu::Renderer renderer);
    // Ends the session (waiting for its thread); the failure, if any. A
    // watched run (measured or captured) that never drew an animated
    // character fails as well: it has not shown the world.
    Status finish(bool watched_run = false);
    // Keeps the error as the failure and asks the loop to end.
    void stop_with(const Error& error);
    // The UI text key shown while the world cannot be shown.
    std::string_view link_status() const;

    // Drains the session's messages, never waiting.
    Status receive();
    // One frame: the world's messages, the movement hand-off and, when
    // `render`, the drawn frame.
    Status advance_frame(bool render);
    void window_event(const qm_render::window::Event& event);
    void device_event(const qm_render::window::Event& event);
    // A game controller event, waiting for the frame's controller pass
    // (taken only while the window has the focus).
    void controller_event(const input::PadEvent& event);
    // Lets go of every held input, here and in the session's copy.
    void release_input();

    // Everything the first world frame needs has arrived.
    bool ready_to_draw() const;
    bool has_world_view() const;

    const LinkState& link() const;
    WorldStop world_stop() const;
    std::optional<SessionEnd> session_end() const;
    // The UI key the player ended the world with, once a frame's error
    // came of it: "main_menu" when the characters sheet went back.
    const std::optional<std::string>& end_key() const;
    // The player asked to close the window.
    bool quit_requested() const;
    // The settings row asked for the front end's settings screen (once).
    bool take_settings_request();
    // The cursor the game draws for this frame in place of the system's arrow.
    const std::optional<pointer::CursorRequest>& cursor_request() const;
    // The world renderer, once attached.
    qm_render::gpu::Renderer* renderer();
    // The window while the world holds it (for its title and the pointer's
    // grab), with the pointer where the window last saw it; none: let go.
    void show_in(std::shared_ptr<qm_render::window::Window> window, std::optional<std::array<double, 2>> pointer,
                 bool pointer_inside);
    void hide_window();
    // The system's reduce-motion preference, each frame.
    void set_reduce_motion(bool reduce);
    // The front end's last screen as the world is shown: the descent into
    // the world starts from where its backdrop placed the globe and the sky
    // bodies, and (with reduce motion) fades that screen out.
    void keep_front_screen(const qm_render::front::FrontFrame& frame,
                           const qm_render::front::gpu::FrontRenderer& renderer);
    // The login service's notice and stop as the front end's watcher has them.
    bool follows_notice() const;
    void follow_notice(const front::notice::Snapshot& seen);

    struct Parts;

private:
    friend struct testing::Seam;
    friend Inspection inspect(const App& app);
    std::unique_ptr<Parts> parts_;
};

// The mouse-look capture's grab on the window: a lock the window system
// refuses becomes a confinement.
void hold_pointer(qm_render::window::Window& window, input::Grab grab);

}  // namespace qm_client::walk
