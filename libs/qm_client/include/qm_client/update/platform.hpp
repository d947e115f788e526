// The self-update's platform layer: everything that touches the installed
// game's folder, a downloaded release archive and the processes of the
// hand-off. Every check answers with an error of a fixed text; nothing here is
// shown to the player.
//
// An installed game is one folder, whatever its name and place, that the
// update swaps whole:
//   bin/quillmarn        the program ("bin/halvane" where that is the one)
//   lib/quillmarn/       the libraries it loads at run time (the WebGPU runtime)
//   share/quillmarn/     its resources: the default sign-in and world
//                        configurations with their pin files, when it has them
//   share/icons/, share/doc/quillmarn/   its icon and the runtime's licence
//   quillmarn-release    who the game is and which release, as lines
//                        "identifier=<reverse domain name>" and "release=<n>"
//   seal/                the seal that proves who built it and that nothing
//                        in it changed since (see seal.hpp)
// A release archive holds one such folder, named "quillmarn" or "halvane".
// The layout is the release archive's contract with the publisher.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "qm_client/build.hpp"
#include "qm_client/error.hpp"
#include "qm_client/update/seal.hpp"

namespace qm_client::update::platform {

// The names of a game folder in a release archive and in the stage, which
// are also its program's names inside "bin".
inline constexpr std::string_view kGameNames[] = {"quillmarn", "halvane"};
inline constexpr std::string_view kProgramFolder = "bin";
inline constexpr std::string_view kReleaseFile = "quillmarn-release";
// Inside the helper's staging folder: the game it replaced, and after a
// rollback the release that failed.
inline constexpr std::string_view kPreviousGame = "previous";
inline constexpr std::string_view kFailedGame = "failed";

// The running game's folder: the one above its executable's "bin" folder,
// which must hold the release file ("game is not installed" otherwise).
Result<std::filesystem::path> installed_game();
// The same from a given executable path (already canonical).
Result<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable);

// "bin/quillmarn" when it is a regular file, else "bin/halvane" when that
// one is, else the first.
std::filesystem::path game_executable(const std::filesystem::path& bundle);

// Whether this installation may replace itself: an absolute path without
// symbolic links, not run from a quarantine copy or the Downloads folder, in a
// folder this process can create, rename and delete files in. Never fails.
bool can_update(const std::filesystem::path& installed);

// The path and every ancestor exist and none is a symbolic link.
Status check_no_symlink(const std::filesystem::path& path);

// Moves `source` to `destination` with a rename that fails when the
// destination exists; both sides free of symbolic links.
Status destination_folder(const std::filesystem::path& source, const std::filesystem::path& destination);

// The largest release file read; a longer one counts as missing.
inline constexpr std::uint64_t kMaxReleaseFileBytes = 65'536;

// The value of "<key>=" on the first line of the release file that starts
// with it; none when the file is missing, not UTF-8 text or lacks the key.
std::optional<std::string> release_file_value(const std::filesystem::path& bundle, std::string_view key);

// The game's identifier from its release file; none as above, and for an
// empty value.
std::optional<std::string> bundle_identifier(const std::filesystem::path& bundle);

// The bundle's release number, read only after its seal has been checked.
Result<std::uint32_t> read_signed_version(const std::filesystem::path& bundle);

// The installed game is sealed and is this very release.
Status verify_running(const std::filesystem::path& installed, std::uint32_t own = build::kReleaseNumber);

// The staged release is sealed, runnable here, sealed by the same identity
// as the installed game under the same bundle identifier, newer than the
// installed game, and exactly the expected release.
Status verify_release(const std::filesystem::path& staged, const std::filesystem::path& installed,
                      std::uint32_t expected);

// The stand-in for the system's assessment of downloaded code before it may
// run: the bundle's seal holds and its executable is a program for this
// machine.
Status assess(const std::filesystem::path& bundle);

// Probes whether process `pid` still exists every 25 ms until it does not
// (success) or `limit` has passed ("game did not exit before update
// timeout"). A zero limit probes once.
Status wait_for_exit(std::int32_t pid, std::chrono::milliseconds limit);

// Unpacks the release archive into a new stage folder after checking every
// entry, then checks the unpacked tree and verifies the staged bundle against
// the installed game. Returns the staged bundle; on any failure after the
// stage was made, the stage is removed.
Result<std::filesystem::path> unpack_and_verify(const std::filesystem::path& archive,
                                                const std::filesystem::path& stage,
                                                const std::filesystem::path& installed, std::uint32_t expected);

// `inside` and everything below it: regular files and folders, and symbolic
// links that resolve inside `stage`.
Status check_unpacked_entry(const std::filesystem::path& stage, const std::filesystem::path& inside);

// Where the installer disk images of the game are mounted and how one is
// ejected.
struct InstallerImages {
    std::filesystem::path volumes = "/Volumes";
    std::filesystem::path applications = "/Applications";
    std::filesystem::path ejector = "/usr/sbin/diskutil";
};

// Ejects every mounted installer image of the installed game: a folder of
// `volumes` on another device than the game whose "Applications" entry
// resolves to `applications` and that holds nothing but a game bundle of the
// same identifier, that entry and names beginning with ".". Prints
// "installer disk image {volume}: ejected" (or "not ejected") per volume.
// Nothing is ejected when the game, its identifier or its device cannot be
// read, or `volumes` cannot be listed.
void eject_installer_images(const std::filesystem::path& installed, std::ostream& diagnostics,
                            const InstallerImages& where = {});
// The same with the installed game's device given.
void eject_installer_images(const std::filesystem::path& installed, dev_t installed_device,
                            std::ostream& diagnostics, const InstallerImages& where = {});

// Swaps two folders in one step, both sides free of symbolic links: false
// when the file system cannot (nothing moved then).
Result<bool> exchange_folders(const std::filesystem::path& first, const std::filesystem::path& second);

// Copies a folder tree, file modes kept, every file flushed to the device.
// The destination must not exist. Only folders and regular files are copied;
// anything else fails.
Status copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace qm_client::update::platform
