// What the start-up reads before the front end exists: the sign-in and world
// configuration files, the defaults found beside the program, the window
// preference, the home locations of the front settings file and of the pack
// folder, and the environment flags. Nothing here writes a file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qm_client/error.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_json/json.hpp"
#include "qm_net/client_config.hpp"

namespace qm_client {

// The sign-in configuration record; a world configuration is a second value
// of the same kind.
using ClientConfig = qm_net::ClientConfig;

}  // namespace qm_client

namespace qm_client::startup {

// ---------------------------------------------------------------- environment

enum class EnvMissing : std::uint8_t { kNotPresent, kNotText };
// One variable looked up: its text, or why there is none.
using EnvValue = std::expected<std::string, EnvMissing>;

// The process environment's value of `name`; a value that is not valid UTF-8
// is kNotText.
EnvValue lookup_env(const char* name);

// Flags count only when their value is exactly "1".
bool env_is_one(const EnvValue& value);

// ---------------------------------------------------------------- files

// Reads a sign-in or world configuration file; pin paths that are empty or
// relative are taken from the file's folder. Failures name the file under
// "read sign-in configuration" (over the system's error) and "invalid
// sign-in configuration", or the same two of a world configuration.
Result<ClientConfig> read_login_config(const std::filesystem::path& file);
Result<ClientConfig> read_world_config(const std::filesystem::path& file);

// The content pack folder: `given` when present, else the packs folder of the
// cache home (places.hpp); none without one.
std::optional<std::filesystem::path> packs_cache_folder(const std::optional<std::filesystem::path>& given);

// The default front settings file, in the configuration home (places.hpp);
// none without one.
std::optional<std::filesystem::path> front_settings_file();

// "window-settings.json" beside the front settings file.
std::filesystem::path window_settings_file(const std::filesystem::path& settings_path);

// The window preference file: {"windowed":true}, or a one-element array
// holding the boolean.
struct WindowSettings {
    bool windowed = false;
    friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

constexpr auto describe(qm_json::Tag<WindowSettings>) {
    return qm_json::record<WindowSettings>("WindowSettings", qm_json::field("windowed", &WindowSettings::windowed));
}

// The "windowed" value of a window preference file's bytes.
qm_json::Result<bool> read_window_settings(std::span<const std::uint8_t> bytes);

// The largest window preference file read; a longer one is unreadable.
inline constexpr std::uint64_t kMaxWindowSettingsBytes = 65'536;

// The start-up's reading of the preference: a missing, unreadable or
// malformed file, and no settings path, all mean fullscreen (false).
bool windowed_preference(const std::optional<std::filesystem::path>& settings_path);

// Writes the preference as compact JSON under "<file>.<pid>.tmp" beside it
// and renames that over the file, its folders made first: a write cut short
// (a kill, a full disk) leaves the previous preference whole. The failure is
// the system's text.
std::expected<void, std::string> write_window_preference(const std::filesystem::path& file, bool windowed);

// ---------------------------------------------------------------- beside the program

// The running program's path as the system reports it; none when it cannot.
std::optional<std::filesystem::path> program_path();

// The largest "tile.sha256" read; a longer one cannot be read as text.
inline constexpr std::uint64_t kMaxTileDigestBytes = 4'096;

// Fills the sign-in and world configuration paths, the local tile and its
// digest from the files beside `program` (its folder and the resources
// folder "../share/quillmarn" of an installed game) where the command line
// gave none. A digest file that holds anything but 64 hexadecimal digits
// (around white space) ends the run with "SHA-256 must be 64 hexadecimal
// digits"; one that cannot be read as text is no digest.
Status fill_program_defaults(Options& options, const std::optional<std::filesystem::path>& program);

}  // namespace qm_client::startup
