// Whole-file reads and replacing writes of the settings files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm_client::settings::files {

// The bytes of a regular file of at most `limit` bytes; none for anything
// else (missing, a folder, a device, a longer file) or on any read failure.
std::optional<std::string> read_regular(const std::filesystem::path& path, std::uint64_t limit);

enum class Temporary : std::uint8_t {
    kExclusive,  // the temporary name must not exist yet
    kReplace,    // a leftover temporary of the same name is overwritten
};

// Writes `bytes` under `temporary` (permission bits 0666 before the umask)
// and renames it over `target`, so a reader sees the old file or the new one,
// never a part. On failure the temporary is removed and the target left as it
// was; the error is the system's message. No flush to the device: a crash may
// lose the newest save, and the readers take a damaged file as none.
std::expected<void, std::string> replace(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                         std::string_view bytes, Temporary mode);

}  // namespace qm_client::settings::files
