// The update helper: a run of the new release itself, straight from the stage
// folder, started by the old game with "--apply-update". It waits for the old
// game to end, takes the update lock, puts a verified copy of itself in place
// of the installed game, starts it and waits for its readiness marker. Until
// that marker appears every failure puts the previous game back, records the
// release as rejected for this installation and restarts the previous game.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_client/error.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_client/update/process.hpp"

namespace qm_client::update {

enum class ReturnScreen : std::uint8_t { kStartup, kSignIn };

// The arguments after "--apply-update".
struct HelperArguments {
    std::filesystem::path installed_game;
    std::filesystem::path update_folder;
    std::uint32_t previous_pid = 0;
    ReturnScreen return_screen = ReturnScreen::kStartup;
    std::vector<std::string> previous_options;  // passed on unchanged
};

Result<HelperArguments> read_helper_arguments(std::span<const std::string> arguments);

// The helper's waits. The defaults are the hand-off's contract with the old
// and the new game; tests shorten them.
struct HelperTimings {
    std::chrono::milliseconds previous_exit{30'000};  // for the old game to end
    std::chrono::milliseconds lock_retry{100};
    std::chrono::milliseconds lock_give_up{4'000};    // after the first try
    std::chrono::milliseconds ready_poll{100};
    std::chrono::milliseconds ready_limit{30'000};    // for the new game's front screen
};

// The renames that move the game bundles: the platform's own. Tests put in
// renames that fail at a chosen call.
struct BundleMoves {
    std::function<Status(const std::filesystem::path&, const std::filesystem::path&)> move =
        platform::destination_folder;
    std::function<Result<bool>(const std::filesystem::path&, const std::filesystem::path&)> exchange =
        platform::exchange_folders;
};

// What the helper knows of itself.
struct HelperContext {
    std::uint32_t pid = 0;
    // The staged bundle it runs from; none: found from its own executable.
    std::optional<std::filesystem::path> own_bundle;
    std::uint32_t release_number = 0;
    HelperTimings timings;
    BundleMoves moves;

    static HelperContext of_this_process();
};

// The installation in progress, filled as it goes.
struct Installation {
    std::filesystem::path own_bundle;
    std::filesystem::path installed_game;
    std::filesystem::path ready_marker;
    std::optional<std::filesystem::path> staging_folder;
    // The previous game's name inside the staging folder once it was moved
    // aside: "previous", or the copy's name when an exchange could not be
    // undone.
    std::filesystem::path previous_name{platform::kPreviousGame};
    bool previous_moved_aside = false;
    bool new_game_in_place = false;
    std::optional<platform::Child> new_game;
    std::filesystem::path update_folder;
    ReturnScreen return_screen = ReturnScreen::kStartup;
    std::vector<std::string> previous_options;
    bool committed = false;  // the new game reached its front screen
    Status early_verification;
};

// The whole helper run: success once the new game showed its front screen.
Status run_helper(std::span<const std::string> arguments, const HelperContext& context);

Status install_staged(Installation& installation, const HelperContext& context);

// Puts the previous game, `previous_name` in the staging folder, back in
// place of the installed game, the new game (when in place) moved aside to
// "failed" first.
Status roll_back(const std::optional<std::filesystem::path>& staging_folder, bool previous_moved_aside,
                 bool new_game_in_place, const std::filesystem::path& installed_game,
                 const std::filesystem::path& previous_name = platform::kPreviousGame,
                 const BundleMoves& moves = {});

// Starts the installed game's executable with the previous options and the
// hand-off's environment: the new game is told where to leave its readiness
// marker; a restarted previous game (`rollback`) which release failed.
Result<platform::Child> launch_installed_game(const std::filesystem::path& installed_game,
                                              const std::filesystem::path& update_folder, ReturnScreen return_screen,
                                              const std::vector<std::string>& previous_options, bool rollback,
                                              const HelperContext& context);

}  // namespace qm_client::update
