// The update folder: the only place where the actors of one self-update (the
// old game's update thread and front frame, the update helper, the new game)
// meet. They share no memory; they coordinate through the files named here,
// through process ids and through one advisory lock beside the folder.
//
//   <settings folder>/.quillmarn-update.lock   the lock; never read or written
//   <settings folder>/update/
//       handoff          the helper's process id, decimal digits only
//       ready-<pid>      empty; the new game reached its front screen
//       stage/           the unpacked release: one game bundle
//       <sha256>.part    the release archive being downloaded
//       <sha256>.zip     the complete, verified archive
//       rejected         ["<installed game path>",<release number>]
//       rejected-<pid>   the record being written
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>

#include "qm_client/build.hpp"
#include "qm_client/error.hpp"

namespace qm_client::update {

// The held update lock: an exclusive advisory lock on the lock file, kept for
// as long as this value lives (or the process does). Closing releases it.
class FolderLock {
public:
    FolderLock() = default;
    explicit FolderLock(int fd) : fd_(fd) {}
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { close(); }

    bool held() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
};

// Creates the update folder (one level, mode 0700) when missing, checks an
// existing one is a real folder that is its own canonical path ("invalid
// update folder"), and takes the lock without waiting ("another update is in
// progress").
Result<FolderLock> lock_folder(const std::filesystem::path& update_folder);

// The lock file beside the update folder.
std::filesystem::path lock_file(const std::filesystem::path& update_folder);

// The largest "handoff" read: far more than the digits of a process id.
inline constexpr std::uint64_t kMaxHandoffBytes = 64;
// The largest "rejected" read: an installation path of any length the
// system allows, every byte escaped.
inline constexpr std::uint64_t kMaxRejectedBytes = 65'536;

// The process id in "handoff": none when the file is missing; an error for
// any other read failure and for content that is not exactly an unsigned
// 32-bit decimal number (a leading "+" allowed, nothing else).
Result<std::optional<std::uint32_t>> handoff_pid(const std::filesystem::path& update_folder);

// Writes `helper_pid` in decimal as "handoff", replacing any earlier one: a
// whole file is written beside it, flushed and renamed over it, so that a
// reader never sees a part of the number.
Status write_handoff(const std::filesystem::path& update_folder, std::uint32_t helper_pid);

// Removes whatever is at `path`: a missing path is fine, a folder goes with
// everything in it, anything else (a symbolic link included) is unlinked.
Status remove_stage(const std::filesystem::path& path);

// Removes what a finished hand-off leaves: the stage, every archive and
// partial archive named by a digest, the readiness marker of `helper_pid`
// and, last, "handoff" itself, which must still be there.
Status clear_handoff(const std::filesystem::path& update_folder, std::uint32_t helper_pid);

// The name of the readiness marker of a helper.
std::filesystem::path readiness_marker(const std::filesystem::path& update_folder, std::uint32_t helper_pid);

struct RejectedRelease {
    std::filesystem::path installed_game;
    std::uint32_t release_number = 0;
    friend bool operator==(const RejectedRelease&, const RejectedRelease&) = default;
};

// Writes the record naming `installed_game` and `release_number` through
// "rejected-<pid>", flushed to the device and renamed over "rejected".
Status record_rejected_release(const std::filesystem::path& update_folder,
                               const std::filesystem::path& installed_game,
                               std::uint32_t release_number = build::kReleaseNumber);

// The record; a missing, unreadable or malformed file is none.
std::optional<RejectedRelease> rejected_release(const std::filesystem::path& update_folder);

// Deletes the record when it names `installed_game`; leaves a record of
// another path or a malformed one (a file past its limit included). Read
// failures other than a missing file and a failed deletion are errors.
Status forget_rejected_release(const std::filesystem::path& update_folder,
                               const std::filesystem::path& installed_game);

}  // namespace qm_client::update
