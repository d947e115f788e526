// What the tests of installed games share: starting a game (and whatever it
// starts) with its lines in a log file, watching its processes, and reading
// the log and the installation for the release that runs. A test that uses
// them becomes its children's subreaper, so that an update helper and the
// games it starts can be reaped and stopped once their parent has gone.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "x_display.hpp"

namespace quillmarn::testing {

std::string read_text(const std::filesystem::path& path);
// Replaces the file's content, its folders made first.
void write_text(const std::filesystem::path& path, std::string_view text);

// Reaps every child of this process that has ended; with the subreaper set,
// the helper and the games it started count too.
void reap_children();

// Running processes whose program lies below `root`.
std::vector<pid_t> processes_below(const std::filesystem::path& root);

// Stops every process whose program lies below `root`, politely first.
void stop_processes_below(const std::filesystem::path& root);

// The end of a test whose games ran below `root`: every process there
// stopped, the runs' logs ("*.log" in `root`) copied beside the test's
// pictures for whoever looks, and this process no longer the subreaper.
void end_games(const std::filesystem::path& root);

// Polls `done`, reaping ended children meanwhile, until it holds or `limit`
// has passed.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit);

// Starts `arguments` (the program first) with this process's environment
// changed by `changes` (none: removed), standard output and error appended
// to `log`; -1 when it cannot.
pid_t start_logged(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::optional<std::string>>& changes,
                   const std::filesystem::path& log);

// Starts a game (its program first) as a player's desktop would: in `home`,
// the base-directory variables that would lead elsewhere taken away, on
// `display`, with the desktop's trace lines and no update hand-off; its
// lines and those of whatever it starts go to `log`.
pid_t start_game(const std::vector<std::string>& command, const std::filesystem::path& home,
                 const std::string& display, const std::filesystem::path& log);

inline bool has(const std::string& log, std::string_view text) { return log.find(text) != std::string::npos; }

// The banner of a game of that release at `from` or later, and a heartbeat
// of that same game (the process named right after the banner) counting at
// least three presented frames.
bool release_presents(const std::string& log, std::uint32_t number, std::size_t from = 0);

// The game folder is one whole sealed game of the release.
::testing::AssertionResult installed_release(const std::filesystem::path& game, std::uint32_t number);

// The names in a folder, sorted; none when it cannot be listed.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// What the display shows, as "<name>.png" in the test's output folder; it
// must be a game's screen, not an empty display.
void save_screenshot(const qm_render::testing::VirtualDisplay& display, const std::string& name);

}  // namespace quillmarn::testing
