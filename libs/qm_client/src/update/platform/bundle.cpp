/*
 * Locates the installed game from the running program, decides whether it can be replaced,
 * verifies a staged release against it and renames folders into place. Facts about a release come
 * from key=value lines in a file inside its folder, and the release number is read only after the
 * folder's seal has been checked. The functions that verify or move folders first walk the paths
 * for symlinks. Nothing is cached between calls: each one asks the file system again, so an answer
 * holds only for the moment it was given.
 */
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <thread>

#include "io/files.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_core/file.hpp"
#include "qm_core/text.hpp"
#include "update/paths.hpp"

namespace qm_client::update::platform {
namespace {

bool is_regular_file_followed(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The release file's "<key>=<value>" lines: the value of the first that
// names the key, without a carriage return before its line end.
std::optional<std::string> release_value(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The length test comes first because it makes the index valid. For the key "release",
        // "release=12" gives "12", "releases=3" does not match, and "release=" gives an empty
        // string, which differs from a missing key.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return std::string(line.substr(key.size() + 1));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// Text of white space alone gives an empty view. For " 42\n" the first kept index is 1 and the
// last is 2, so the length is 2 - 1 + 1 = 2.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

std::uint64_t nanoseconds_since_epoch() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The writability probe: a new file made, renamed and deleted in `folder`.
bool folder_takes_new_files(const std::filesystem::path& folder) {
    // Process id and time keep two probes apart, and O_EXCL below refuses a name that is taken
    // after all.
    const std::string name =
        ".quillmarn-update-" + std::to_string(::getpid()) + "-" + std::to_string(nanoseconds_since_epoch());
    const std::filesystem::path probe = folder / name;
    const std::filesystem::path renamed = folder / (name + "-renamed");
    {
        auto fd = io::open_file(probe, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (!fd) return false;
    }
    // An update renames entries in this folder, so being able to create a file is not proof
    // enough; the rename and the deletion have to work too.
    if (::rename(probe.c_str(), renamed.c_str()) != 0) {
        ::unlink(probe.c_str());
        return false;
    }
    return ::unlink(renamed.c_str()) == 0;
}

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#else
#error "name this machine's ELF e_machine"
#endif

// A 64-bit little-endian ELF program or shared object for this machine,
// which its owner may run.
bool is_program_for_this_machine(const std::filesystem::path& executable) {
    auto fd = io::open_file(executable, O_RDONLY);
    if (!fd) return false;
    struct stat info {};
    // Type and mode are read from the open descriptor, so they describe the same file whose header
    // is read next.
    if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) return false;
    Elf64_Ehdr header{};
    std::size_t got = 0;
    // A read may return fewer bytes than asked or be interrupted by a signal. A file that ends
    // before the header is full counts as no program.
    while (got < sizeof header) {
        const ssize_t n = ::read(fd->get(), reinterpret_cast<char*>(&header) + got, sizeof header - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    // ET_DYN is accepted beside ET_EXEC because position-independent executables carry that type.
    return header.e_ident[EI_MAG0] == ELFMAG0 && header.e_ident[EI_MAG1] == ELFMAG1 &&
           header.e_ident[EI_MAG2] == ELFMAG2 && header.e_ident[EI_MAG3] == ELFMAG3 &&
           header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
           (header.e_type == ET_EXEC || header.e_type == ET_DYN) && header.e_machine == kMachine;
}

}  // namespace

// Goes two levels up: for "/g/F/x", with F equal to kProgramFolder, the answer is "/g". A program
// directly below the root, or a game folder that would be the root itself, is refused.
Result<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable) {
    if (!executable.has_parent_path()) return fail("game executable folder");
    const std::filesystem::path executable_folder = executable.parent_path();
    if (!executable_folder.has_relative_path()) return fail("game folder");
    const std::filesystem::path game = executable_folder.parent_path();
    // The file, not the folder's name, tells a game folder from any other
    // place a program may lie in: "/usr/bin" is never one.
    if (executable_folder.filename() != kProgramFolder || !game.has_relative_path() ||
        !is_regular_file_followed(game / kReleaseFile)) {
        return fail("game is not installed");
    }
    return game;
}

Result<std::filesystem::path> installed_game() {
    // This link leads to the running program's own file, whatever name or working directory it was
    // started with. Resolving it also removes symlinks from the path, which check_no_symlink would
    // otherwise refuse later.
    auto executable = paths::canonical("/proc/self/exe");
    if (!executable) return std::unexpected(std::move(executable.error()));
    return bundle_of_executable(*executable);
}

std::filesystem::path game_executable(const std::filesystem::path& bundle) {
    const std::filesystem::path folder = bundle / kProgramFolder;
    for (const std::string_view name : kGameNames) {
        if (is_regular_file_followed(folder / name)) return folder / name;
    }
    // With no program found, the first name is still returned, so a caller must be ready for a
    // path that does not exist; assess then fails when it cannot open it.
    return folder / kGameNames[0];
}

// Walks from the path up to the root, so "/a/b" tests "/a/b", "/a" and "/". Each must exist, which
// is why callers check only the parent of something not made yet.
Status check_no_symlink(const std::filesystem::path& path) {
    if (path.empty() || !path.is_absolute()) return fail("absolute update path required");
    // With a trailing slash lstat would follow a link to a folder and miss it, so separators go
    // first.
    std::filesystem::path at = paths::without_trailing_separators(path);
    for (;;) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) return std::unexpected(Error::system(errno));
        if (S_ISLNK(info.st_mode)) return fail("update path contains a symlink");
        if (!at.has_relative_path()) return {};
        at = at.parent_path();
    }
}

// The refusals that only look come first, and the probe that writes to the disk comes last.
bool can_update(const std::filesystem::path& installed) {
    if (installed.empty() || !installed.is_absolute() || !check_no_symlink(installed)) return false;
    for (const auto& component : installed) {
        if (component == "AppTranslocation") return false;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        const std::filesystem::path downloads = std::filesystem::path(home) / "Downloads";
        const auto resolved = paths::canonical(downloads);
        // `installed` has been shown to hold no symlinks, so it is compared with the resolved
        // folder. If that cannot be resolved, its plain spelling is used.
        if (paths::is_within(installed, resolved ? *resolved : downloads)) return false;
    }
    const std::filesystem::path bundle = paths::without_trailing_separators(installed);
    if (!bundle.has_relative_path()) return false;
    // Replacing a folder changes its parent's entries, so the parent is the one probed.
    return folder_takes_new_files(bundle.parent_path());
}

// Moves `source` to `destination` by a rename. The destination must not exist yet, so only its
// parent can be checked for symlinks.
Status destination_folder(const std::filesystem::path& source, const std::filesystem::path& destination) {
    if (auto checked = check_no_symlink(source); !checked) return checked;
    if (!destination.is_absolute()) return fail("absolute update destination required");
    const std::filesystem::path target = paths::without_trailing_separators(destination);
    if (!target.has_relative_path()) return fail("update destination folder");
    if (auto checked = check_no_symlink(target.parent_path()); !checked) return checked;
    // A plain rename would silently replace an empty folder at the target; RENAME_NOREPLACE fails
    // instead.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        return std::unexpected(Error::system(errno));
    }
    return {};
}

// There are three outcomes: true when the folders were swapped, false when the kernel or file
// system does not offer the exchange and the caller needs another way, and an error for the rest.
// Both folders must exist.
Result<bool> exchange_folders(const std::filesystem::path& first, const std::filesystem::path& second) {
    if (auto checked = check_no_symlink(first); !checked) return std::unexpected(std::move(checked.error()));
    if (auto checked = check_no_symlink(second); !checked) return std::unexpected(std::move(checked.error()));
    // The swap is atomic, so neither name is missing at any moment.
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) return false;
    return std::unexpected(Error::system(errno));
}

// A failed read, text that is not UTF-8 and an absent key all give the same empty answer. The seal
// is not checked here; a caller that relies on the value must do that first, as
// read_signed_version does.
std::optional<std::string> release_file_value(const std::filesystem::path& bundle, std::string_view key) {
    const auto text = qm_core::read_file_text(bundle / kReleaseFile, kMaxReleaseFileBytes);
    if (!text || !qm_core::is_utf8(*text)) return std::nullopt;
    return release_value(*text, key);
}

std::optional<std::string> bundle_identifier(const std::filesystem::path& bundle) {
    auto identifier = release_file_value(bundle, "identifier");
    // An empty identifier counts as none, so two folders that both lack one are not taken for the
    // same game.
    if (!identifier || identifier->empty()) return std::nullopt;
    return identifier;
}

Result<std::uint32_t> read_signed_version(const std::filesystem::path& bundle) {
    if (auto sealed = check_seal(bundle, kReleaseRequirement); !sealed) return std::unexpected(std::move(sealed.error()));
    const auto version = release_file_value(bundle, "release");
    if (!version) return fail("read signed bundle version");
    // The cast below relies on this maximum to lose no digits.
    auto number = startup::parse_unsigned(trim(*version), std::numeric_limits<std::uint32_t>::max());
    if (!number) return std::unexpected(std::move(number.error()));
    return static_cast<std::uint32_t>(*number);
}

Status verify_running(const std::filesystem::path& installed, std::uint32_t own) {
    auto version = read_signed_version(installed);
    if (!version) return std::unexpected(std::move(version.error()));
    if (*version != own) return fail("running release number differs");
    return {};
}

Status assess(const std::filesystem::path& bundle) {
    if (auto sealed = check_seal(bundle, kReleaseRequirement); !sealed) {
        return std::unexpected(std::move(sealed.error()).context("Gatekeeper refused release"));
    }
    if (!is_program_for_this_machine(game_executable(bundle))) return fail("release is not notarised Developer ID code");
    return {};
}

// With release 7 installed and 8 expected, the staged folder must say exactly 8; an expected 7 or
// 6 is refused, as is an installed 0. Both folders pass their seal check before their numbers are
// compared.
Status verify_release(const std::filesystem::path& staged, const std::filesystem::path& installed,
                      std::uint32_t expected) {
    if (auto checked = check_no_symlink(installed); !checked) return checked;
    if (auto checked = check_no_symlink(staged); !checked) return checked;
    auto installed_version = read_signed_version(installed);
    if (!installed_version) return std::unexpected(std::move(installed_version.error()));
    if (*installed_version == 0 || *installed_version >= expected) {
        return fail("release must be newer than the installed game");
    }
    auto staged_version = read_signed_version(staged);
    if (!staged_version) return std::unexpected(std::move(staged_version.error()));
    if (auto assessed = assess(staged); !assessed) return assessed;
    if (*staged_version != expected) return fail("signed release number differs from offer");
    // The requirement comes from the installed game, so the staged release must also match the
    // copy it replaces, not just the general release requirement.
    auto requirement = designated_requirement(installed);
    if (!requirement) return std::unexpected(std::move(requirement.error()));
    return check_seal(staged, *requirement);
}

Status wait_for_exit(std::int32_t pid, std::chrono::milliseconds limit) {
    // To kill, 0 and negative ids mean process groups, so they would answer a different question.
    if (pid <= 0) return fail("invalid game process id");
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Signal 0 asks only whether the process exists. Permission refused
        // means it exists under another user.
        if (::kill(pid, 0) != 0) {
            if (errno == ESRCH) return {};
            if (errno != EPERM) return fail("cannot inspect game process");
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Tested after the process, so even a limit of 0 asks once. An exited child that has not
        // been waited for still exists to kill and would run into this timeout.
        if (elapsed > limit) return fail("game did not exit before update timeout");
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(limit - elapsed);
        // With 60 ms allowed, the sleeps are about 25, 25 and 10 ms. The remainder may round down
        // to 0, which merely asks again.
        std::this_thread::sleep_for(std::min(rest, std::chrono::milliseconds(25)));
    }
}

}  // namespace qm_client::update::platform
