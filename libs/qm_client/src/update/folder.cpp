/*
 * Keeps an update's state on disk: the lock that admits one updater at a time, the file naming the
 * helper process, the staged game with its archives, and the record of a release that failed. None
 * of the functions that change the folder checks that the lock is held, so that is up to their
 * callers. The handoff and rejected files are written under a temporary name and then renamed, so
 * a reader meets the old content or the new, never a part. Clearing a handoff goes through
 * remove_stage wherever the thing to remove may already be gone, and both readers of a rejected
 * release share one parser.
 */
#include "qm_client/update/folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <utility>

#include "io/files.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_core/file.hpp"
#include "qm_core/text.hpp"
#include "qm_json/json.hpp"
#include "update/paths.hpp"

namespace qm_client::update {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "<64 hexadecimal digits>.zip" or ".part": the download's archive names.
bool is_archive_name(std::string_view name) {
    constexpr std::size_t kDigits = 64;
    // A size above 64 makes name[64] valid and also substr(65) below; 64 digits followed by a bare
    // dot give an empty extension, which is refused.
    if (name.size() <= kDigits || name[kDigits] != '.') return false;
    for (std::size_t i = 0; i < kDigits; ++i) {
        if (!is_hex(name[i])) return false;
    }
    const std::string_view extension = name.substr(kDigits + 1);
    return extension == "zip" || extension == "part";
}

}  // namespace

// A descriptor of -1 means no lock is held, so the moved-from object closes nothing and the
// descriptor keeps one owner.
FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        // Gives up a lock this object already holds before taking over the other; without the
        // self-check, a self-move would drop it.
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FolderLock::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::filesystem::path lock_file(const std::filesystem::path& update_folder) {
    // The lock lies beside the folder, not in it: "/a/update/" gives "/a/.quillmarn-update.lock".
    // With the trailing separator left on, replace_filename would yield a path inside the folder.
    return paths::without_trailing_separators(update_folder).replace_filename(".quillmarn-update.lock");
}

// Creates the folder if needed, then tries once for the lock. Only a folder that already existed
// has to pass the type and path checks; one made by this call skips them.
Result<FolderLock> lock_folder(const std::filesystem::path& update_folder) {
    if (::mkdir(update_folder.c_str(), 0700) != 0) {
        if (errno != EEXIST) return std::unexpected(Error::system(errno));
        struct stat info {};
        if (::lstat(update_folder.c_str(), &info) != 0) return std::unexpected(Error::system(errno));
        if (!S_ISDIR(info.st_mode)) return fail("invalid update folder");
        auto canonical = paths::canonical(update_folder);
        if (!canonical) return std::unexpected(std::move(canonical.error()));
        // The path must be spelled as it resolves: "/a/link/update" is refused if link leads to
        // "/b", because it resolves to "/b/update".
        if (*canonical != update_folder) return fail("invalid update folder");
    }
    auto fd = io::open_file(lock_file(update_folder), O_RDWR | O_CREAT, 0666);
    if (!fd) return std::unexpected(Error::system(fd.error()));
    for (;;) {
        // Does not block, so a lock held elsewhere is reported at once and waiting is the caller's
        // choice. flock belongs to the open file, so a second call in the same process is refused
        // as well while the first lock lives.
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return fail("another update is in progress");
        return std::unexpected(Error::system(errno).context("another update is in progress"));
    }
    // The lock lives as long as the descriptor: the descriptor is the lock.
    FolderLock lock(fd->release());
    return lock;
}

// Registers the helper by its pid in decimal text, which handoff_pid reads back. The temporary
// name carries this process's own pid, not the helper's, and O_TRUNC reuses a leftover of that
// name.
Status write_handoff(const std::filesystem::path& update_folder, std::uint32_t helper_pid) {
    const std::filesystem::path written = update_folder / ("handoff-" + std::to_string(::getpid()));
    const std::string text = std::to_string(helper_pid);
    auto fd = io::open_file(written, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!fd) return std::unexpected(Error::system(fd.error()).context("write update handoff"));
    auto done = io::write_all(fd->get(), text);
    if (done) done = io::full_flush(fd->get());
    // Runs only once the text is written and flushed, so "handoff" is not replaced by a file whose
    // content could still be lost. A failure in any of the three steps removes the temporary file.
    if (done && ::rename(written.c_str(), (update_folder / "handoff").c_str()) != 0) done = std::unexpected(errno);
    if (!done) {
        ::unlink(written.c_str());
        return std::unexpected(Error::system(done.error()).context("write update handoff"));
    }
    return {};
}

Result<std::optional<std::uint32_t>> handoff_pid(const std::filesystem::path& update_folder) {
    auto text = qm_core::read_file_text(update_folder / "handoff", kMaxHandoffBytes);
    if (!text) {
        // No file means no helper is registered, which is an empty value and not an error.
        // Unreadable, oversized or malformed content is an error, so callers can tell the two
        // apart.
        if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::uint32_t>();
        return std::unexpected(Error(qm_core::read_failure_text(text.error(), kMaxHandoffBytes)));
    }
    if (!qm_core::is_utf8(*text)) return fail("stream did not contain valid UTF-8");
    auto pid = startup::parse_unsigned(*text, std::numeric_limits<std::uint32_t>::max());
    if (!pid) return std::unexpected(std::move(pid.error()));
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*pid));
}

// Removes a file, a link or a whole folder, and counts a missing path as success, so it can be
// repeated. lstat makes a symbolic link count as itself: the link is unlinked and its target
// stays.
Status remove_stage(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(Error::system(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        // remove_all never follows a symbolic link it meets inside.
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error) return std::unexpected(Error::system(error));
        return {};
    }
    if (::unlink(path.c_str()) != 0) return std::unexpected(Error::system(errno));
    return {};
}

std::filesystem::path readiness_marker(const std::filesystem::path& update_folder, std::uint32_t helper_pid) {
    return update_folder / ("ready-" + std::to_string(helper_pid));
}

// Deletes the handoff file last: if an earlier step fails, the folder still names the helper whose
// leftovers remain. A missing stage or marker is accepted, while a missing handoff file is an
// error.
Status clear_handoff(const std::filesystem::path& update_folder, std::uint32_t helper_pid) {
    if (auto removed = remove_stage(update_folder / "stage"); !removed) return removed;
    std::error_code error;
    std::filesystem::directory_iterator entries(update_folder, error);
    if (error) return std::unexpected(Error::system(error));
    for (const auto& entry : entries) {
        if (!is_archive_name(entry.path().filename().native())) continue;
        if (::unlink(entry.path().c_str()) != 0) return std::unexpected(Error::system(errno));
    }
    if (auto removed = remove_stage(readiness_marker(update_folder, helper_pid)); !removed) return removed;
    if (::unlink((update_folder / "handoff").c_str()) != 0) return std::unexpected(Error::system(errno));
    return {};
}

// Keeps a single record, an array of the installation path and the release number; the rename
// replaces an earlier one, even if it was for another installation.
Status record_rejected_release(const std::filesystem::path& update_folder,
                               const std::filesystem::path& installed_game, std::uint32_t release_number) {
    const std::filesystem::path temporary = update_folder / ("rejected-" + std::to_string(::getpid()));
    auto fd = io::open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd) return std::unexpected(Error::system(fd.error()));
    if (!qm_core::is_utf8(installed_game.native())) return fail("path contains invalid UTF-8 characters");
    std::string record;
    qm_json::Writer writer(record);
    writer.begin_array();
    writer.string(installed_game.native());
    writer.unsigned_integer(release_number);
    writer.end_array();
    if (auto written = io::write_all(fd->get(), record); !written) {
        return std::unexpected(Error::system(written.error()));
    }
    if (auto flushed = io::full_flush(fd->get()); !flushed) return std::unexpected(Error::system(flushed.error()));
    fd->reset();
    if (::rename(temporary.c_str(), (update_folder / "rejected").c_str()) != 0) {
        return std::unexpected(Error::system(errno));
    }
    return {};
}

namespace {

std::optional<RejectedRelease> parse_rejected(std::string_view text) {
    auto record = qm_json::read<std::pair<std::string, std::uint32_t>>(text);
    // Text that does not read as a path and a 32-bit number counts as no record, not as an error.
    if (!record) return std::nullopt;
    return RejectedRelease{std::filesystem::path(std::move(record->first)), record->second};
}

}  // namespace

std::optional<RejectedRelease> rejected_release(const std::filesystem::path& update_folder) {
    const auto text = qm_core::read_file_text(update_folder / "rejected", kMaxRejectedBytes);
    // Any read failure, not just a missing file, is answered as "nothing rejected".
    if (!text) return std::nullopt;
    return parse_rejected(*text);
}

Status forget_rejected_release(const std::filesystem::path& update_folder,
                               const std::filesystem::path& installed_game) {
    const std::filesystem::path file = update_folder / "rejected";
    const auto text = qm_core::read_file_text(file, kMaxRejectedBytes);
    if (!text) {
        // A file past the limit cannot be a record, and only a record is
        // forgotten.
        if (text.error() == std::errc::no_such_file_or_directory || qm_core::is_too_large(text.error())) return {};
        return std::unexpected(Error::system(text.error()));
    }
    const auto record = parse_rejected(*text);
    // The record may belong to another installation that shares this folder; it is then left in
    // place, as is text that does not parse.
    if (!record || record->installed_game != installed_game) return {};
    if (::unlink(file.c_str()) != 0) return std::unexpected(Error::system(errno));
    return {};
}

}  // namespace qm_client::update
