#include "qm_client/places.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace qm_client::places {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "quillmarn";

// An environment value that names an absolute folder; the base-directory
// rules treat a relative one as not set.
std::optional<fs::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> home_folder() { return absolute_variable("HOME"); }

std::optional<fs::path> base_folder(const char* variable, const char* below_home) {
    if (auto base = absolute_variable(variable)) return *base / kFolderName;
    if (auto home = home_folder()) return *home / below_home / kFolderName;
    return std::nullopt;
}

std::optional<fs::path> inside(std::optional<fs::path> folder, const fs::path& name) {
    if (!folder) return std::nullopt;
    return *folder / name;
}

bool exists_here(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Copies a file or a folder with everything in it, entry by entry, through
// the given steps. Links are copied as links, not followed.
std::error_code copy_tree(const fs::path& from, const fs::path& to, const MoveSteps& steps) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(from, error);
    if (error) return error;
    switch (status.type()) {
        case fs::file_type::regular: return steps.copy_file(from, to);
        case fs::file_type::symlink: fs::copy_symlink(from, to, error); return error;
        case fs::file_type::directory: break;
        default: return std::make_error_code(std::errc::not_supported);
    }
    fs::create_directory(to, error);
    if (error) return error;
    fs::permissions(to, status.permissions(), error);
    if (error) return error;
    for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error)) {
        if (auto copied = copy_tree(entry->path(), to / entry->path().filename(), steps)) return copied;
    }
    return error;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    fs::path named = path;
    named += suffix;
    return named;
}

// Across file systems: the copy goes under a temporary name and is renamed
// into place whole; the old one is then renamed aside before it is removed,
// so that what is left at the old name after any failure is complete.
std::error_code move_across(const fs::path& from, const fs::path& to, const MoveSteps& steps) {
    const fs::path temporary = with_suffix(to, ".moving");
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    std::error_code error = copy_tree(from, temporary, steps);
    if (!error) error = steps.rename(temporary, to);
    if (error) {
        fs::remove_all(temporary, ignored);
        return error;
    }
    const fs::path aside = with_suffix(from, ".moved");
    if (auto renamed = steps.rename(from, aside)) return renamed;
    fs::remove_all(aside, error);
    return error;
}

std::error_code move_one(const OldPlace& place, const MoveSteps& steps) {
    std::error_code error;
    // What an earlier move renamed aside had already reached its new place.
    fs::remove_all(with_suffix(place.from, ".moved"), error);
    if (error) return error;
    if (!exists_here(place.from) || exists_here(place.to)) return {};
    fs::create_directories(place.to.parent_path(), error);
    if (error) return error;
    error = steps.rename(place.from, place.to);
    if (error == std::errc::cross_device_link) return move_across(place.from, place.to, steps);
    return error;
}

// The old folders, from the deepest up to the root, go when nothing is left
// in them.
void remove_empty_folders(const OldPlaces& places) {
    for (const OldPlace& place : places.files) {
        for (fs::path folder = place.from.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            const auto unmatched = std::mismatch(places.root.begin(), places.root.end(), folder.begin(), folder.end());
            if (unmatched.first != places.root.end()) break;  // not inside the root
            if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) break;
            if (folder == places.root) break;
        }
    }
}

}  // namespace

std::optional<fs::path> config_folder() { return base_folder("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> cache_folder() { return base_folder("XDG_CACHE_HOME", ".cache"); }
std::optional<fs::path> data_folder() { return base_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> front_settings_file() { return inside(config_folder(), "front-settings.json"); }
std::optional<fs::path> packs_folder() { return inside(cache_folder(), "packs"); }
std::optional<fs::path> account_copy_file(std::uint64_t account_id) {
    return inside(cache_folder(), fs::path("settings") / (std::to_string(account_id) + ".json"));
}
std::optional<fs::path> device_token_file() { return inside(data_folder(), "device-token"); }

OldPlaces old_places() {
    OldPlaces old;
    const auto home = home_folder();
    const auto config = config_folder();
    const auto cache = cache_folder();
    const auto data = data_folder();
    if (!home || !config || !cache || !data) return old;
    old.root = *home / "Library";
    const fs::path support = old.root / "Application Support/Quillmarn";
    const fs::path caches = old.root / "Caches/Quillmarn";
    // The update folder and its lock stay beside the settings file.
    old.files = {
        {support / "front-settings.json", *config / "front-settings.json"},
        {support / "window-settings.json", *config / "window-settings.json"},
        {support / "update", *config / "update"},
        {support / ".quillmarn-update.lock", *config / ".quillmarn-update.lock"},
        {support / "device-token", *data / "device-token"},
        {caches / "packs", *cache / "packs"},
        {caches / "settings", *cache / "settings"},
    };
    return old;
}

MoveSteps MoveSteps::system() {
    MoveSteps steps;
    steps.rename = [](const fs::path& from, const fs::path& to) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            return std::error_code(errno, std::generic_category());
        }
        return std::error_code();
    };
    steps.copy_file = [](const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::copy_file(from, to, fs::copy_options::none, error);
        return error;
    };
    return steps;
}

std::vector<MoveFailure> move_old_files(const OldPlaces& places, const MoveSteps& steps) {
    std::vector<MoveFailure> failures;
    if (places.files.empty() || !exists_here(places.root)) return failures;
    for (const OldPlace& place : places.files) {
        if (auto error = move_one(place, steps)) failures.push_back({place.from, place.to, error});
    }
    remove_empty_folders(places);
    return failures;
}

}  // namespace qm_client::places
