// The one function that brings the client up and takes it down. The first
// argument picks the mode: "--hud-review" the HUD review tool,
// "--apply-update" the update helper, anything else the game.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "qm_client/desktop/game.hpp"
#include "qm_client/error.hpp"
#include "qm_client/front/app.hpp"
#include "qm_client/startup/config.hpp"
#include "qm_client/startup/options.hpp"

namespace qm_client::program {

// `arguments` are the process's arguments after the program path; the
// banner and other start-up lines go to `diagnostics` (standard error).
Status run(std::span<const std::string> arguments, std::ostream& diagnostics);

// The allocator's settings for the game's frames, which the game mode sets
// first: large blocks mapped on their own, and a frame's worth of freed
// memory kept at the heap's top. Frame benchmarks set them too, so that they
// measure what the game pays.
void tune_allocator();

// The game mode's values once the command line and the configuration are
// read: what the front end is built from.
struct StartUp {
    startup::Options options;
    std::optional<ClientConfig> login_config;
    std::optional<std::filesystem::path> settings_path;  // the front settings file
    std::vector<std::string> arguments;                   // as given, for the update helper
};

// The game mode's first steps, in their fixed order: the banner, the options,
// the defaults beside the program, the checks, the sign-in configuration and
// the settings path.
Result<StartUp> start_game(std::span<const std::string> arguments, std::ostream& diagnostics);

// The game mode's next steps, in their fixed order: the front end built and
// configured (the Apple sign-in choice, the display switches, the world
// entry with its pack folder, the screen, the device token, the window
// mode). What the headless run or the window loop is given.
struct PreparedGame {
    startup::Options options;
    front::FrontApp front;
    std::optional<std::filesystem::path> settings_path;
    bool windowed = false;
    // The update's start: the start-up check when it runs, the held token.
    desktop::UpdateSetup update;
};
Result<PreparedGame> prepare_game(StartUp start, std::ostream& diagnostics);

// What the game handler is built from once the window loop exists: the
// window preference beside the settings file, the watchdog of measured and
// capture runs, the controllers, the trace switch and the device token's
// place.
desktop::Game::Init game_init(PreparedGame game, qm_render::window::EventLoop& loop, desktop::Outputs outputs);

// The window loop with the game handler, until it ends; its stored failure,
// else the held world's outcome, else success. Traces go to `diagnostics`,
// report lines to `report`.
Status run_window(PreparedGame game, std::ostream& diagnostics, std::ostream& report);

// The HUD review mode's request, read from the arguments after
// "--hud-review".
struct ReviewRequest {
    enum class Kind : std::uint8_t {
        kNpcPictures,
        kShrinePictures,
        kAlertPictures,
        kLevelPictures,
        kPosePictures,
        kSweep,
        kPoses,
        kInteractive,
        kCaptures,
    };
    Kind kind = Kind::kInteractive;
    std::filesystem::path directory;  // the picture and capture kinds
    bool faults = false;              // the sweep
    friend bool operator==(const ReviewRequest&, const ReviewRequest&) = default;
};

Result<ReviewRequest> read_review_arguments(std::span<const std::string> arguments);

}  // namespace qm_client::program
