// The local development service as the program's world tests meet it: the
// sample pack served from a folder of the test's own, the fixed sign-in
// code, and a device already signed in by e-mail code as the program would.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/desktop/game.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_local_service/service.hpp"
#include "qm_net/testing/captured_output.hpp"
#include "qm_net/testing/run.hpp"
#include "shell_loop.hpp"
#include "support.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {

using qm_net::testing::CapturedOutput;

// The code the service sends to every address in these tests.
inline constexpr const char* kFixedCode = "246810";
// The hour of the world's day the tests' world shows as they start.
inline constexpr double kSkyHour = 12.0;
// How long a world test's script may take in all. Its steps wait on what
// the program reports, so a quick machine is done long before; a loaded one
// draws a world frame in seconds. CTest's own time-out of a test is longer.
inline constexpr std::chrono::seconds kWorldRunLimit{300};
// The window most world tests run the program in.
inline constexpr int kWorldWidth = 960;
inline constexpr int kWorldHeight = 540;

// The service's console lines, kept as they come from its threads.
class ConsoleLines {
public:
    void add(const std::string& line) {
        const std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    // The number of lines holding all of `parts`.
    std::size_t count(std::initializer_list<std::string_view> parts) const {
        const std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
            return std::all_of(parts.begin(), parts.end(), [&](std::string_view p) { return l.find(p) != std::string::npos; });
        }));
    }
    std::string all() const {
        const std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Signs in to the service by e-mail code as the front end does; the
// service's answer (none, with a test failure, when the sign-in did not
// finish).
std::optional<qm_proto::LoginResponse::Authenticated> sign_in_by_code(const qm_local_service::LocalService& service,
                                                                       const std::string& address);

// Where the program keeps its content in a world test: the run's shared
// pack folder (read-only, already downloaded and proven), or a folder of
// the test's home that the program's own download fills.
enum class Packs { shared, downloaded };

struct WorldService {
    qm_net::testing::TempFolder folder;
    // The sample pack the service serves (the run's shared one, read-only)
    // and the client's copy of it that the shared pack keeps.
    std::filesystem::path pack;
    std::filesystem::path client_pack;
    std::unique_ptr<qm_local_service::LocalService> service;

    // Starts the service on the run's sample pack on 127.0.0.1 at the
    // tests' hour, after `adjust` has changed what a test needs of it; the
    // service's error when it cannot start.
    static std::unique_ptr<WorldService> start(std::string& error,
                                               const std::function<void(qm_local_service::Options&)>& adjust = {});

    // Signs in by e-mail code; the service's answer (none, with a test
    // failure, when the sign-in did not finish).
    std::optional<qm_proto::LoginResponse::Authenticated> sign_in(const std::string& address) const;
    // The device token the service keeps for this device after a sign-in
    // (empty when it did not finish).
    std::string device_token(const std::string& address) const;
    // The account's section as the service holds it, read over the login
    // service with a sign-in of its own; none when it holds none.
    std::optional<std::string> stored_section(const std::string& address, std::string_view section) const;

    // The program's arguments for a window of this size against the service.
    std::vector<std::string> arguments(int width, int height) const;
    // The shell loop's set-up for the program in a window of this size
    // against the service, the device token stored in its home (no token
    // leaves the device signed out) and its packs where `packs` says. The
    // desktop's animations are off, so the world is entered by the fade
    // rather than the descent: a test about the descent turns them on.
    ShellLoop::Setup shell_setup(int width, int height, const std::string& token, std::chrono::seconds limit,
                                 Packs packs = Packs::shared) const;
    // The set-up of the program's next start in the home an earlier run left
    // (copied to `kept`), with no token stored beside what it holds.
    ShellLoop::Setup next_start_setup(int width, int height, const std::filesystem::path& kept,
                                      std::chrono::seconds limit) const;
};

// The shell loop started with this set-up, what it writes kept in `output`;
// none when it did not start, with what it wrote printed (its reasons).
std::unique_ptr<ShellLoop> start_shell(ShellLoop::Setup setup, CapturedOutput& output);

// What the checks inside a run's steps said while standard output was
// captured: each failure among the lines printed with those after it, so
// many lines in all.
void print_failures(const std::vector<std::string>& lines, std::size_t lines_each = 5);

// The game's world stage while it holds one.
qm_client::stage::WorldStage* stage_of(qm_client::desktop::Game& game);

// The in-world app of the game's world stage, which must be there.
qm_client::walk::App& app_of(qm_client::desktop::Game& game);

// A moment marked in a run and the world frames drawn by then: `settled`
// holds once half a second and three frames have passed since the last
// `note`, for the display to show what was presented.
struct Settling {
    std::chrono::steady_clock::time_point mark{};
    std::uint32_t frames_at = 0;
    std::function<void(qm_client::desktop::Game&)> note() {
        return [this](qm_client::desktop::Game& game) {
            mark = std::chrono::steady_clock::now();
            frames_at = inspect(app_of(game)).view.frames;
        };
    }
    std::function<bool(qm_client::desktop::Game&)> settled() {
        return [this](qm_client::desktop::Game& game) {
            return std::chrono::steady_clock::now() - mark >= std::chrono::milliseconds(500) &&
                   inspect(app_of(game)).view.frames >= frames_at + 3;
        };
    }
};

// The same on any screen, the front end's and the progress screen's
// included: `settled` holds once half a second and three presented frames
// have passed since the last `note`. A frame of a loaded machine may take
// seconds; the display shows it only once it was presented.
struct Presenting {
    const ShellLoop& shell;
    std::chrono::steady_clock::time_point mark{};
    std::uint64_t presented_at = 0;
    void note_now() {
        mark = std::chrono::steady_clock::now();
        presented_at = shell.presented();
    }
    bool settled_now() const {
        return std::chrono::steady_clock::now() - mark >= std::chrono::milliseconds(500) &&
               shell.presented() >= presented_at + 3;
    }
    std::function<void(qm_client::desktop::Game&)> note() {
        return [this](qm_client::desktop::Game&) { note_now(); };
    }
    std::function<bool(qm_client::desktop::Game&)> settled() {
        return [this](qm_client::desktop::Game&) { return settled_now(); };
    }
};

// A key or click a slow frame let pass, given again after a while: true,
// marking the moment, once `after` has passed since the last time marked.
struct Again {
    std::chrono::steady_clock::duration after = std::chrono::seconds(15);
    std::chrono::steady_clock::time_point acted{};
    bool operator()() {
        const auto now = std::chrono::steady_clock::now();
        if (now - acted < after) return false;
        acted = now;
        return true;
    }
};

// The Escape key as the window layer gives it (its USB HID usage).
inline constexpr std::uint32_t kUsageEscape = 0x29;

// The distance between two world positions along the ground (east and
// north, leaving out the height).
double ground_distance(const std::array<double, 3>& a, const std::array<double, 3>& b);

// Where the last drawn pause menu put `row` (none when it drew no such row).
std::optional<qm_render::front::Box> menu_hit(const qm_client::walk::App& app, qm_client::walk::menu::Row row);

// Whether a window point lies within `margin` of the card the last HUD
// frame drew round the minimap, where nothing of the world shows.
bool behind_minimap(const qm_client::walk::App& app, std::array<float, 2> at, float margin);

// The middle of the window points whose pick names the creature, in a
// window of this size (none when no point does).
std::optional<std::array<float, 2>> creature_point(qm_client::walk::App& app, std::uint64_t entity, int width,
                                                   int height);

// The game's panel layer while it is in the world.
qm_client::play::PlayUi* panels_of(qm_client::desktop::Game& game);
// Where the open sheet puts the first widget that `wanted` accepts in a
// window of this size: the middle of the points the sheet's hit test gives
// to it (none when no widget is wanted or none is hit).
std::optional<std::array<float, 2>> widget_point(const qm_client::play::PlayUi& ui,
                                                 const std::function<bool(const qm_client::play::Widget&)>& wanted,
                                                 int width, int height);

// A world test's start-up: the service started with its console lines
// kept, a device signed in by e-mail code, and the shell loop against the
// service in a window of this size. With `captured` set before the start,
// the program's standard output goes to a file of the world's folder from
// just before the loop starts, for the test to read in `output`.
struct WorldRun {
    ConsoleLines console;
    std::unique_ptr<WorldService> world;
    // The device token the sign-in left, stored in the program's home.
    std::string token;
    bool captured = false;
    std::optional<CapturedOutput> output;
    // Set before the start, it changes the interface settings the home
    // starts with.
    std::function<void(qm_client::settings::Settings&)> front;
    // Set before the start, the desktop's animations stay on and the world
    // is entered by its descent (the tests about the descent).
    bool descent = false;
    std::unique_ptr<ShellLoop> shell;
    Settling settling;

    // False, with a test failure saying where, when the service, the
    // sign-in or the loop did not start.
    bool start(const std::string& address, const std::function<void(qm_local_service::Options&)>& adjust = {},
               int width = kWorldWidth, int height = kWorldHeight, std::chrono::seconds limit = kWorldRunLimit);
};

// The HUD layout the panel layer hit-tests the pointer against, once the
// HUD has been measured.
std::optional<qm_client::hud::layout::Layout> hud_measured(qm_client::desktop::Game& game);

// A run that presses what the world draws: a world run whose first steps
// take the character into the world with its HUD measured.
struct PressRun : WorldRun {
    // Up to the character standing in the world with its HUD measured (and
    // the minimap, where the window has room for it).
    std::vector<Step> into_world(bool minimap = true);
};

// The share of pixels in a region that differ sharply from their right-hand
// neighbour: text, ticks and panel edges, where a smooth sky has none.
double edge_share(const Picture& picture, qm_render::front::Box box);
// The share of pixels, of the whole picture or of a box in it, whose colour
// differs from the other picture's by more than a faint shade.
double changed_share(const Picture& a, const Picture& b, std::optional<qm_render::front::Box> box = std::nullopt);
// The index of the first of `lines`, from `from` on, that begins with
// `start`; the count of lines when none does.
std::size_t first_index(const std::vector<std::string>& lines, std::string_view start, std::size_t from = 0);
// How far the two pictures' colours are apart, on average over the whole
// picture: 0 for the same picture, 1 for black against white everywhere.
// Unlike the changed share it grows on with a blend after every pixel has
// moved a shade.
double mean_difference(const Picture& a, const Picture& b);

}  // namespace quillmarn::testing
