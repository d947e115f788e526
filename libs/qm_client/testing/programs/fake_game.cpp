// The game that the self-update's test game folders carry. It reports how it was
// started (its executable, arguments and hand-off variables) into
// "<report folder>/<pid>" and then behaves as asked:
//
//   fake_game --report DIR --behave ready|exit|hang|spoil [more arguments]
//
// Started as a new game (QUILLMARN_UPDATE_READY set): "ready" creates the
// readiness marker and runs on, "exit" ends at once with status 3, "hang"
// runs on without a marker, "spoil" puts a "failed" into the helper's
// installation staging folder beside its game folder (so the rollback cannot move
// it aside) and ends with status 3. Started any other way (a restarted previous
// game) it ends at once with status 0. Running on lasts at most 20 s and
// ends early when its parent goes, so no test leaves it behind.
#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

void run_on() {
    const pid_t parent = ::getppid();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && ::getppid() == parent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// <game>/bin/<exe>: the staging folders beside <game>.
void spoil_rollback() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    std::string games(exe, static_cast<std::size_t>(n));
    for (int up = 0; up < 3; ++up) games = games.substr(0, games.rfind('/'));
    DIR* folder = ::opendir(games.c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind(".quillmarn-update-", 0) == 0) ::mkdir((games + "/" + name + "/failed").c_str(), 0700);
    }
    ::closedir(folder);
}

}  // namespace

int main(int argc, char** argv) {
    std::string report_folder;
    std::string behaviour = "exit";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--report") report_folder = argv[i + 1];
        if (std::string_view(argv[i]) == "--behave") behaviour = argv[i + 1];
    }
    if (!report_folder.empty()) {
        std::string report;
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        report += "exe=" + std::string(exe, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
        for (int i = 1; i < argc; ++i) report += "arg=" + std::string(argv[i]) + "\n";
        for (const char* name : {"QUILLMARN_UPDATE_HELPER", "QUILLMARN_UPDATE_READY", "QUILLMARN_UPDATE_ROLLBACK",
                                 "QUILLMARN_UPDATE_SIGNIN"}) {
            if (const char* value = std::getenv(name)) report += std::string(name) + "=" + value + "\n";
        }
        // Written under a temporary name and renamed, so a reader never sees
        // half a report.
        const std::string target = report_folder + "/" + std::to_string(::getpid());
        const std::string temporary = target + ".tmp";
        if (std::FILE* out = std::fopen(temporary.c_str(), "w")) {
            std::fputs(report.c_str(), out);
            std::fclose(out);
            std::rename(temporary.c_str(), target.c_str());
        }
    }
    const char* ready = std::getenv("QUILLMARN_UPDATE_READY");
    if (ready == nullptr) return 0;
    if (behaviour == "exit") return 3;
    if (behaviour == "spoil") {
        spoil_rollback();
        return 3;
    }
    if (behaviour == "ready") {
        const int fd = ::open(ready, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return 4;
        ::close(fd);
    }
    run_on();
    return 0;
}
