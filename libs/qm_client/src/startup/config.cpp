/*
 * Collects what the client needs before it can run: environment values, connection configurations,
 * the saved window preference, and resource files found relative to the program. Absent optional
 * inputs mostly become an empty value or false, so that startup can go on, while configurations
 * that cannot be read, a malformed tile digest and a failed save are reported to the caller.
 * Options that are already set take precedence over anything found on disk.
 */
#include "qm_client/startup/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "qm_client/places.hpp"
#include "qm_core/file.hpp"
#include "qm_core/text.hpp"
#include "io/files.hpp"

namespace qm_client::startup {
namespace {

// The error code overload keeps a missing or unreachable path from throwing; it simply counts as
// no file.
bool is_plain_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

std::string_view trim_white_space(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kWhite);
    return text.substr(first, last - first + 1);
}

}  // namespace

// Keeps an unset variable apart from one that is not UTF-8. A variable set to nothing is still
// present, as an empty string.
EnvValue lookup_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::unexpected(EnvMissing::kNotPresent);
    const std::string_view text(value);
    if (!qm_core::is_utf8(text)) return std::unexpected(EnvMissing::kNotText);
    return std::string(text);
}

// Exact match only: "true", "01" or "1 " do not count.
bool env_is_one(const EnvValue& value) { return value && *value == "1"; }

namespace {

Result<ClientConfig> read_config(const std::filesystem::path& file, std::string_view what) {
    auto config = qm_net::read_client_config(file, what);
    if (config) return std::move(*config);
    // The record's reader already speaks the shell's texts; only the type of
    // the failure changes here.
    Error error(config.error().message(), config.error().causes());
    return std::unexpected(std::move(error));
}

}  // namespace

Result<ClientConfig> read_login_config(const std::filesystem::path& file) {
    return read_config(file, qm_net::kSignInConfiguration);
}

Result<ClientConfig> read_world_config(const std::filesystem::path& file) {
    return read_config(file, qm_net::kWorldConfiguration);
}

std::optional<std::filesystem::path> packs_cache_folder(const std::optional<std::filesystem::path>& given) {
    if (given) return given;
    return places::packs_folder();
}

std::optional<std::filesystem::path> front_settings_file() { return places::front_settings_file(); }

// Kept beside the front end's settings: "a/front.json" leads to "a/window-settings.json".
std::filesystem::path window_settings_file(const std::filesystem::path& settings_path) {
    return settings_path.parent_path() / "window-settings.json";
}

qm_json::Result<bool> read_window_settings(std::span<const std::uint8_t> bytes) {
    auto settings = qm_json::read<WindowSettings>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!settings) return std::unexpected(settings.error());
    return settings->windowed;
}

// No path, an unreadable or oversized file and malformed JSON all mean false, so a damaged
// preference cannot stop startup.
bool windowed_preference(const std::optional<std::filesystem::path>& settings_path) {
    if (!settings_path) return false;
    const auto bytes = qm_core::read_regular_file_text(window_settings_file(*settings_path), kMaxWindowSettingsBytes);
    if (!bytes) return false;
    const auto windowed = read_window_settings(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    return windowed.value_or(false);
}

// Writes the whole text to a temporary in the same folder and then renames it over the target, so
// a reader finds either the old content or the new, not a half-written file.
std::expected<void, std::string> write_window_preference(const std::filesystem::path& file, bool windowed) {
    const auto failed = [](int error) { return std::unexpected(std::system_category().message(error)); };
    if (const auto parent = file.parent_path(); !parent.empty()) {
        std::error_code made;
        std::filesystem::create_directories(parent, made);
        if (made) return std::unexpected(made.message());
    }
    // Only the main thread writes it; the process id keeps the temporary
    // apart from another running client's.
    std::filesystem::path temporary = file;
    temporary += "." + std::to_string(::getpid()) + ".tmp";
    // Truncating clears what an earlier process with the same id may have left behind.
    auto out = io::open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!out) return failed(out.error());
    const std::string text = qm_json::to_json(WindowSettings{windowed});
    int error = 0;
    if (auto written = io::write_all(out->get(), text); !written) error = written.error();
    // Closing can report a write error that came late, so it must succeed before the rename. The
    // release hands the descriptor over, so that it is not closed a second time.
    if (error == 0 && ::close(out->release()) != 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
    if (error != 0) {
        // After a failed write the descriptor is still open here. The error number was saved
        // earlier, so this cleanup cannot change what is reported.
        out->reset();
        ::unlink(temporary.c_str());
        return failed(error);
    }
    return {};
}

// Relies on Linux's /proc; where the link cannot be read the result is empty, and filling the
// defaults then does nothing.
std::optional<std::filesystem::path> program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

// Fills only options that are still unset. For "/opt/game/bin/client" the resources are sought in
// "/opt/game/share/quillmarn" by way of "bin/..". On an error, options filled before it keep their
// new values.
Status fill_program_defaults(Options& options, const std::optional<std::filesystem::path>& program) {
    if (!program || !program->has_parent_path()) return {};
    const std::filesystem::path program_folder = program->parent_path();
    // An installed game keeps its resources beside its "bin" folder.
    const std::filesystem::path resources = program_folder / "../share/quillmarn";

    if (!options.login_config) {
        // The shared resources come first; a file next to the program is used only when they have
        // none.
        for (const auto& candidate : {resources / "signin.json", program_folder / "signin.json"}) {
            if (is_plain_file(candidate)) {
                options.login_config = candidate;
                break;
            }
        }
    }
    // Must follow the login step: the world file is taken only once a login configuration is set,
    // whether given or just found.
    if (!options.world_config && options.login_config && is_plain_file(resources / "world.json")) {
        options.world_config = resources / "world.json";
    }
    if (!options.tile && is_plain_file(resources / "tile.bin")) options.tile = resources / "tile.bin";
    // A missing or non-UTF-8 digest file leaves the option unset, but text that does not parse as
    // a digest fails the call.
    if (!options.tile_sha256) {
        const auto text = qm_core::read_regular_file_text(resources / "tile.sha256", kMaxTileDigestBytes);
        if (text && qm_core::is_utf8(*text)) {
            auto digest = parse_sha256(trim_white_space(*text));
            if (!digest) return std::unexpected(std::move(digest.error()));
            options.tile_sha256 = *digest;
        }
    }
    return {};
}

}  // namespace qm_client::startup
