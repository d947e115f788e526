// Where a window-loop test's time goes: the moments its run passes on the
// way into the world (service up, sign-in, shell started, title, pack and
// ticket, world built, descent over) and the end of its script, as the
// player's time into the world is made of them. The report goes to the
// test's output folder and to standard output when the shell loop goes.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "qm_client/desktop/game.hpp"

namespace quillmarn::testing {

class RunPhases {
public:
    enum Mark : std::size_t {
        kBegin,      // the run's first step: the service or the shell starting
        kService,    // the local service listening on its pack
        kSignedIn,   // the test's own sign-in for the device token
        kShell,      // the display, the start-up and the window loop made
        kTitle,      // the signed-in title screen presented
        kEntering,   // the world asked for: the pack check under way
        kTicket,     // the pack whole and proven, the ticket held: the world starting
        kStage,      // the world stage started (the shell marks both)
        kGround,     // the world built: the ground under the character loaded
        kArrived,    // the entry's descent (or fade) over
        kScriptEnd,  // the script's last step acted
        kTornDown,   // the loop and the game gone
        kMarks,
    };

    // The first time of a mark counts; later ones are ignored.
    void mark(Mark which);
    // A mark that moves on each time: the end of the last script run.
    void mark_latest(Mark which);
    // Notes the marks the game's state shows after a batch.
    void observe(qm_client::desktop::Game& game);
    // A script step that acted: how long it waited since the step before
    // it acted, and the frames drawn meanwhile (the front end's presented
    // frames and the world's).
    void step(const std::string& what, qm_client::desktop::Game& game);
    // The report of the marks so far, one line: each phase's seconds from
    // the previous mark reached ("-" for a mark never reached).
    std::string line() const;
    // Writes the line to the test's output folder (phases.txt) and prints
    // it, then forgets the marks for the next run of the process.
    void report_and_reset();

private:
    using Clock = std::chrono::steady_clock;
    struct StepTime {
        std::string what;
        double seconds = 0;
        std::uint64_t frames = 0;
    };
    std::array<std::optional<Clock::time_point>, kMarks> at_{};
    std::vector<StepTime> steps_;
    std::optional<Clock::time_point> last_step_;
    std::uint64_t last_presented_ = 0;
    // World frames drawn by the entry's end and by the last batch looked at.
    std::optional<std::uint32_t> frames_arrived_;
    std::uint32_t frames_seen_ = 0;
};

// The process's one record: each test of a run is a process of its own, and
// a process that runs several keeps one after another.
RunPhases& run_phases();

}  // namespace quillmarn::testing
