// Installer disk images: a player who started the game from the image it
// came on and then copied it into place leaves the image mounted; once the
// installed game runs, the image is ejected so that no second copy of the
// game stays on offer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "qm_client/update/platform.hpp"

extern char** environ;

namespace qm_client::update::platform {
namespace {

// The image's game folder: "quillmarn", else "halvane".
std::optional<std::string> image_bundle(const std::filesystem::path& volume) {
    for (const std::string_view name : kGameNames) {
        std::error_code error;
        if (std::filesystem::is_directory(volume / name, error)) return std::string(name);
    }
    return std::nullopt;
}

bool is_installer_image(const std::filesystem::path& volume, dev_t installed_device, const std::string& identifier,
                        const InstallerImages& where) {
    struct stat info {};
    if (::lstat(volume.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_dev == installed_device) return false;
    std::error_code error;
    const auto applications = std::filesystem::canonical(volume / "Applications", error);
    if (error || applications != where.applications) return false;
    const auto bundle = image_bundle(volume);
    if (!bundle || bundle_identifier(volume / *bundle) != identifier) return false;
    std::filesystem::directory_iterator entries(volume, error);
    if (error) return false;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name != *bundle && name != "Applications" && !name.starts_with(".")) return false;
    }
    return !error;
}

// Runs the ejector with no input and its output discarded; its exit status
// is 0 only when it ran and succeeded.
bool eject(const std::filesystem::path& volume, const std::filesystem::path& ejector) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
    for (const int fd : {0, 1, 2}) {
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    std::string program = ejector.string();
    std::string verb = "eject";
    std::string path = volume.string();
    std::vector<char*> argv = {program.data(), verb.data(), path.data(), nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void eject_installer_images(const std::filesystem::path& installed, std::ostream& diagnostics,
                            const InstallerImages& where) {
    struct stat info {};
    if (::stat(installed.c_str(), &info) != 0) return;
    eject_installer_images(installed, info.st_dev, diagnostics, where);
}

void eject_installer_images(const std::filesystem::path& installed, dev_t installed_device,
                            std::ostream& diagnostics, const InstallerImages& where) {
    const auto identifier = bundle_identifier(installed);
    if (!identifier) return;
    std::error_code error;
    std::filesystem::directory_iterator volumes(where.volumes, error);
    if (error) return;
    // The listing is taken whole first: ejecting changes the folder.
    std::vector<std::filesystem::path> listed;
    for (; volumes != std::filesystem::directory_iterator(); volumes.increment(error)) listed.push_back(volumes->path());
    if (error) return;
    for (const auto& volume : listed) {
        if (!is_installer_image(volume, installed_device, *identifier, where)) continue;
        diagnostics << "installer disk image " << volume.string() << ": "
                    << (eject(volume, where.ejector) ? "ejected" : "not ejected") << '\n';
    }
}

}  // namespace qm_client::update::platform
