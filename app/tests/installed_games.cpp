/*
 * Runs installed games as child processes and judges them from outside, by /proc, their log text
 * and the sealed folder on disk. start_game sets the environment and hands over to start_logged,
 * which forks and returns a process id; a caller can then poll with wait_until, for instance
 * release_presents over a new read_text of the log. No list of started processes is kept:
 * stop_processes_below finds them by program path, so games started by other games are found too.
 * end_games comes last, as it gives up the subreaper role.
 */
#include "installed_games.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "qm_client/update/platform.hpp"
#include "qm_render/gpu/image.hpp"
#include "support.hpp"

extern char** environ;

namespace quillmarn::testing {

namespace platform = qm_client::update::platform;
using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so a log not yet made simply holds no
    // match.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void reap_children() {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, WNOHANG);
        // 0 means children still run, -1 that none are left (or an error). The status is dropped,
        // so nobody can wait for a reaped child again.
        if (done <= 0) return;
    }
}

std::vector<pid_t> processes_below(const std::filesystem::path& root) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        // The link is unreadable for a process that has just ended or is a zombie, so such entries
        // are skipped.
        const auto exe = std::filesystem::read_symlink("/proc/" + name + "/exe", error);
        if (error) continue;
        // The kernel gives an absolute path with links resolved, so `root` must have that form
        // too. The added slash keeps /tmp/game from matching /tmp/game2/bin/quillmarn.
        if (exe.string().starts_with(root.string() + "/")) found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    ::closedir(proc);
    return found;
}

void stop_processes_below(const std::filesystem::path& root) {
    // Listing the processes anew each round catches one started in between. The rounds of 50 ms
    // bound the wait to about five seconds: SIGTERM for the first second (rounds 0 to 19), SIGKILL
    // after it.
    for (int round = 0; round < 100; ++round) {
        const auto running = processes_below(root);
        if (running.empty()) break;
        for (const pid_t pid : running) ::kill(pid, round < 20 ? SIGTERM : SIGKILL);
        std::this_thread::sleep_for(50ms);
        reap_children();
    }
    reap_children();
}

void end_games(const std::filesystem::path& root) {
    // Done before the copying, so that the logs are no longer being written, and while orphans
    // still come to this process to be reaped.
    stop_processes_below(root);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        if (entry.path().extension() == ".log") {
            std::filesystem::copy_file(entry.path(), output_folder() / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing, error);
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The deadline is checked before `done`: a zero limit returns false without a call.
    while (std::chrono::steady_clock::now() < end) {
        reap_children();
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

pid_t start_logged(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::optional<std::string>>& changes,
                   const std::filesystem::path& log) {
    share_raster_threads();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // "HOME=/root" is looked up as "HOME". Names in `changes` are left out here even when they
        // get a new value, so the child does not see two.
        if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    std::vector<std::string> args = arguments;
    // These pointers lead into `args` and `env`, which must not change before execve. All is built
    // before the fork, because the child of a threaded process may only make async-signal-safe
    // calls until it execs.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // O_APPEND lets a game and the processes it starts share one log without overwriting each
    // other. This descriptor closes on exec; the copies made by dup2 stay open.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) return -1;
    // A program that cannot be executed still yields a process id, and its child exits with 127.
    // execve searches no PATH, so the first argument must be a path.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    return pid;
}

pid_t start_game(const std::vector<std::string>& command, const std::filesystem::path& home,
                 const std::string& display, const std::filesystem::path& log) {
    return start_logged(command,
                        {{"HOME", home.string()},
                         {"XDG_DATA_HOME", std::nullopt},
                         {"XDG_CONFIG_HOME", std::nullopt},
                         {"XDG_CACHE_HOME", std::nullopt},
                         {"DISPLAY", display},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"QUILLMARN_TRACE_DESKTOP", "1"},
                         {"QUILLMARN_UPDATE_READY", std::nullopt},
                         {"QUILLMARN_UPDATE_HELPER", std::nullopt},
                         {"QUILLMARN_UPDATE_ROLLBACK", std::nullopt},
                         {"QUILLMARN_UPDATE_SIGNIN", std::nullopt}},
                        log);
}

bool release_presents(const std::string& log, std::uint32_t number, std::size_t from) {
    // The space at the end keeps number 7 from matching number 70; the one after the pid below
    // does the same for 41 and 412.
    const std::string banner = "Quillmarn client: release 26.12.04 number " + std::to_string(number) + " ";
    for (std::size_t at = log.find(banner, from); at != std::string::npos; at = log.find(banner, at + 1)) {
        const std::string resumed = "quillmarn_desktop event=resumed pid=";
        const std::size_t named = log.find(resumed, at);
        if (named == std::string::npos) continue;
        const std::string pid =
            log.substr(named + resumed.size(), log.find(' ', named + resumed.size()) - (named + resumed.size()));
        const std::string heartbeat = "quillmarn_desktop event=heartbeat pid=" + pid + " ";
        for (std::size_t line = log.find(heartbeat, named); line != std::string::npos;
             line = log.find(heartbeat, line + 1)) {
            const std::size_t count = log.find(" surface_submissions=", line);
            // 21 is the length of " surface_submissions=", so parsing starts at the digits: 12
            // passes, while 2 moves on to the process's next heartbeat.
            if (count != std::string::npos && std::strtoull(log.c_str() + count + 21, nullptr, 10) >= 3) {
                return true;
            }
        }
    }
    return false;
}

::testing::AssertionResult installed_release(const std::filesystem::path& game, std::uint32_t number) {
    if (auto sealed = platform::check_seal(game, platform::kReleaseRequirement); !sealed) {
        return ::testing::AssertionFailure() << "seal: " << sealed.error().chain();
    }
    const auto version = platform::read_signed_version(game);
    if (!version || *version != number) {
        return ::testing::AssertionFailure() << "release " << (version ? std::to_string(*version) : "unreadable");
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets a test compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void save_screenshot(const qm_render::testing::VirtualDisplay& display, const std::string& name) {
    auto shot = display.screenshot();
    // A failed ASSERT leaves only this helper, not the calling test. The colour check below is an
    // EXPECT, so a poor picture is still written for inspection.
    ASSERT_TRUE(shot) << shot.error();
    Picture picture;
    picture.width = shot->width;
    picture.height = shot->height;
    picture.pixels = shot->pixels;
    EXPECT_GT(distinct_colours(picture), 100u) << name << ": the game's screen is not on the display";
    ASSERT_TRUE(qm_render::gpu::write_png(output_folder() / (name + ".png"), to_image(picture)));
}

}  // namespace quillmarn::testing
