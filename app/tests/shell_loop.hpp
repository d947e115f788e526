// The game's window loop run inside a test: the real handler with its real
// front end, a window on a private X display, and a script of steps that
// each wait for what the player would see and then act with synthetic
// input through the window system's queue.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qm_client/desktop/game.hpp"
#include "qm_net/testing/run.hpp"
#include "support.hpp"
#include "x_display.hpp"
#include "x_tools.hpp"

namespace quillmarn::testing {

struct Step {
    std::string what;
    // Checked after each batch; the step acts once it holds.
    std::function<bool(qm_client::desktop::Game&)> ready;
    std::function<void(qm_client::desktop::Game&)> act;
};

class ShellLoop {
public:
    struct Setup {
        std::uint32_t display_width = 1280;
        std::uint32_t display_height = 720;
        // The game's command line: the start-up reads it as the program does.
        std::vector<std::string> arguments;
        // Runs in the test's home before the start-up: files to find there,
        // and arguments that name them.
        std::function<void(const std::filesystem::path& home, std::vector<std::string>& arguments)> prepare_home;
        std::chrono::seconds limit{240};
        // A window manager that carries out fullscreen requests.
        bool window_manager = false;
        // The desktop's animations. Off, the desktop's interface settings
        // (GSettings' keyfile backend, in the test's home) say so, and the
        // game takes its reduce-motion ways: the fade into the world instead
        // of the descent.
        bool animations = true;
        // In place of the program's own world starter; none keeps it.
        qm_client::desktop::WorldStarter start_world;
    };
    // Starts the display and the loop, and runs the start-up as the program
    // does: the command line, the front end and its configuration, the handler.
    static std::unique_ptr<ShellLoop> start(Setup setup);
    ~ShellLoop();

    // Runs the loop until every step has acted (true) or the time limit or
    // the loop's own end came first (false, with `failure` saying where).
    bool run(std::vector<Step> steps);
    std::string failure;
    // The last run ended because the game ended its loop.
    bool loop_ended = false;

    qm_client::desktop::Game& game() { return *game_; }
    qm_client::desktop::Desktop& desktop() { return game_->desktop; }
    qm_render::window::Window& window() { return *game_->desktop.window; }
    const qm_net::testing::TempFolder& home() const { return home_; }
    std::string diagnostics() const { return diagnostics_.str(); }
    std::string report() const { return report_.str(); }
    // The X display's picture, also written as `name`.png to the output folder.
    std::optional<Picture> screenshot(const std::string& name);
    std::uint64_t presented() const { return game_->desktop.surface_submissions; }

private:
    ShellLoop() = default;
    std::optional<qm_render::testing::VirtualDisplay> display_;
    std::unique_ptr<WindowManager> manager_;
    qm_net::testing::TempFolder home_;
    std::optional<std::string> old_home_;
    static constexpr const char* kBaseDirectoryVariables[] = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"};
    std::map<std::string, std::string> old_base_directories_;
    std::optional<std::string> old_settings_backend_;
    bool still_desktop_ = false;
    bool rights_lowered_ = false;
    std::optional<qm_render::window::EventLoop> loop_;
    std::unique_ptr<qm_client::desktop::Game> game_;
    std::ostringstream diagnostics_;
    std::ostringstream report_;
    std::chrono::seconds limit_{240};
};

// Synthetic input, as a player types and points.
void type_text(qm_render::window::Window& window, std::string_view text);
void press(qm_render::window::Window& window, qm_render::window::Key key, std::uint32_t modifiers = 0,
           std::uint32_t scancode = 0, char32_t character = 0);
void click(qm_render::window::Window& window, const qm_render::front::Box& box);

// Whether any text run of the frame holds `text`.
bool shows_text(const qm_render::front::FrontFrame& frame, std::string_view text);

}  // namespace quillmarn::testing
