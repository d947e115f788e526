// The two halves of unpacking a release archive: every entry checked before
// anything is written, then the checked entries written into the stage.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qm_client/error.hpp"

namespace qm_client::update::platform {

// Far beyond any release; they bound what a hostile archive can make us
// write.
inline constexpr std::uint64_t kMaxArchiveEntries = 100'000;
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{4} << 30;

struct ArchiveEntry {
    zip_uint64_t index = 0;
    std::string name;         // as checked: relative, no "." or ".." parts
    bool folder = false;
    bool metadata = false;    // under "__MACOSX": checked, never written
    unsigned mode = 0644;     // permission bits only
    std::uint64_t size = 0;   // declared; the writer holds the entry to it
};

// The checks of every entry, in archive order; `bundle_name` receives the
// game folder's name ("quillmarn" or "halvane"), empty when the
// archive names none.
Result<std::vector<ArchiveEntry>> check_archive_entries(zip_t* archive, std::string& bundle_name);

// Writes the checked entries below `stage`, files created exclusively.
Status extract_entries(zip_t* archive, const std::vector<ArchiveEntry>& entries, const std::filesystem::path& stage);

}  // namespace qm_client::update::platform
