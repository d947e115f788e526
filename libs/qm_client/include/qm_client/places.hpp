// Where the client keeps its files on the player's machine, after the
// desktop's base-directory rules: what the player set in the configuration
// home, what can be fetched again in the cache home, what must be kept in the
// data home, each in a folder "quillmarn". Every default path of the client
// is made here and nowhere else.
//
// Earlier builds kept these files under ~/Library; `move_old_files` brings
// them over once, at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qm_client::places {

// $XDG_CONFIG_HOME, $XDG_CACHE_HOME, $XDG_DATA_HOME when they name an
// absolute folder (a relative or empty value counts as unset), else
// $HOME/.config, $HOME/.cache, $HOME/.local/share; then "quillmarn" inside.
// None when neither gives a folder.
std::optional<std::filesystem::path> config_folder();
std::optional<std::filesystem::path> cache_folder();
std::optional<std::filesystem::path> data_folder();

// The front settings file; the window preference and the update folder sit
// beside it.
std::optional<std::filesystem::path> front_settings_file();
// The content pack folder.
std::optional<std::filesystem::path> packs_folder();
// The account settings copy of one account.
std::optional<std::filesystem::path> account_copy_file(std::uint64_t account_id);
// The device token's file, used while no keyring answers.
std::optional<std::filesystem::path> device_token_file();

// One file or folder of an earlier build's place and where it belongs now.
struct OldPlace {
    std::filesystem::path from;
    std::filesystem::path to;
};

// The files earlier builds kept under `root` ($HOME/Library), each paired
// with its place now; no files when HOME or a new place is unknown.
struct OldPlaces {
    std::filesystem::path root;
    std::vector<OldPlace> files;
};
OldPlaces old_places();

// The file operations a move is made of, so that a test can make one fail
// halfway. `rename` must not replace what is at `to`; `copy_file` copies one
// regular file with its permissions.
struct MoveSteps {
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> copy_file;
    static MoveSteps system();
};

// A move that did not happen; what it would have moved stays where it was.
struct MoveFailure {
    std::filesystem::path from;
    std::filesystem::path to;
    std::error_code error;
};

// Moves each old file or folder that exists to its new place, unless
// something is already there (then the old one is left alone), and removes
// the old folders up to the root once they are empty. A move is one rename where it can be; across
// file systems the copy is made under a temporary name beside the new place
// and renamed into it whole before the old one goes, so a move that fails at
// any point leaves the old one complete, and the next start tries again.
std::vector<MoveFailure> move_old_files(const OldPlaces& places, const MoveSteps& steps = MoveSteps::system());

}  // namespace qm_client::places
