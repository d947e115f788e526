/*
 * Times a window-loop test's run. The moments passed are kept as optional times in one array,
 * filled directly through mark and mark_latest or by observe, which infers them from the game's
 * state. Apart from these, step measures each script step against the one before it. At the end
 * line turns the gaps between reached marks into text, and report_and_reset prints and saves that
 * with the steps, then clears everything for the next run in the process.
 */
#include "run_phases.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "front/state.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "support.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

// Each phase is named after the mark that ends it.
constexpr std::array<const char*, RunPhases::kMarks> kPhaseNames = {
    "begin", "service", "sign_in", "shell", "front", "to_entry", "pack", "stage", "build", "descent", "rest",
    "teardown",
};

}  // namespace

void RunPhases::mark(Mark which) {
    if (!at_[which]) at_[which] = Clock::now();
    // Whichever mark comes first also starts the clock, so without an explicit begin its phase
    // reads 0.00.
    if (!at_[kBegin]) at_[kBegin] = at_[which];
}

void RunPhases::mark_latest(Mark which) {
    at_[which] = Clock::now();
    if (!at_[kBegin]) at_[kBegin] = at_[which];
}

void RunPhases::observe(qm_client::desktop::Game& game) {
    const auto& front = game.desktop.front.state();
    if (!at_[kTitle] && front.screen == qm_client::front::Screen::Home && front.signed_in &&
        game.desktop.surface_submissions > 0) {
        mark(kTitle);
    }
    if (!at_[kEntering] && front.screen == qm_client::front::Screen::Progress &&
        front.status_key.starts_with("loading_packs")) {
        mark(kEntering);
    }
    auto* stage = dynamic_cast<qm_client::stage::WorldStage*>(game.world.get());
    if (stage == nullptr) return;
    const auto seen = qm_client::walk::inspect(stage->app());
    frames_seen_ = seen.view.frames;
    if (seen.arrival.entry && !seen.arrival.entry->hold) mark(kGround);
    if (seen.arrival.entry_made && !seen.arrival.entry) {
        // The entry may be over before any look found it without its hold; marking the ground here
        // too keeps that phase from reading "-". If already marked, its time stands.
        mark(kGround);
        mark(kArrived);
        if (!frames_arrived_) frames_arrived_ = frames_seen_;
    }
}

void RunPhases::step(const std::string& what, qm_client::desktop::Game& game) {
    std::uint64_t presented = game.desktop.surface_submissions;
    if (auto* stage = dynamic_cast<qm_client::stage::WorldStage*>(game.world.get())) {
        presented += qm_client::walk::inspect(stage->app()).view.frames;
    }
    const Clock::time_point now = Clock::now();
    // The first step counts from the shell's start, or as 0 s if that was not marked.
    const Clock::time_point from = last_step_.value_or(at_[kShell].value_or(now));
    // The sum can fall, as when the world goes and its frames drop out. Then the whole new sum
    // counts: 40 after 500 gives 40, where the unsigned subtraction would wrap.
    const std::uint64_t frames = presented >= last_presented_ ? presented - last_presented_ : presented;
    steps_.push_back({what, std::chrono::duration<double>(now - from).count(), frames});
    last_step_ = now;
    last_presented_ = presented;
}

std::string RunPhases::line() const {
    std::string out = "run phases (s):";
    // Moves on only to marks that were reached, so a missed phase's time falls to the next: title
    // at 4 s, no entering and ticket at 9 s print to_entry=- pack=5.00.
    std::optional<Clock::time_point> last = at_[kBegin];
    for (std::size_t i = kService; i < kMarks; ++i) {
        char part[64];
        if (at_[i] && last) {
            std::snprintf(part, sizeof part, " %s=%.2f", kPhaseNames[i],
                          std::chrono::duration<double>(*at_[i] - *last).count());
            last = at_[i];
        } else {
            std::snprintf(part, sizeof part, " %s=-", kPhaseNames[i]);
        }
        out += part;
    }
    if (at_[kBegin] && last) {
        char total[48];
        std::snprintf(total, sizeof total, " total=%.2f", std::chrono::duration<double>(*last - *at_[kBegin]).count());
        out += total;
    }
    // How fast the world was drawn while the script went on in it.
    if (frames_arrived_ && at_[kArrived] && at_[kScriptEnd] && frames_seen_ > *frames_arrived_) {
        // The condition above also keeps the divisor from zero. With 300 frames at arrival, 540 at
        // the last look and 12 s between, this gives 240 frames and 0.050.
        const double seconds = std::chrono::duration<double>(*at_[kScriptEnd] - *at_[kArrived]).count();
        char rate[64];
        std::snprintf(rate, sizeof rate, " world_frames=%u s_per_frame=%.3f", frames_seen_ - *frames_arrived_,
                      seconds / (frames_seen_ - *frames_arrived_));
        out += rate;
    }
    return out;
}

void RunPhases::report_and_reset() {
    const std::string text = line();
    std::printf("%s\n", text.c_str());
    // Appends, so that several runs can share one report.
    std::ofstream out(output_folder() / "phases.txt", std::ios::app);
    out << text << '\n';
    // The steps, slowest first: where a script's own time went.
    std::vector<StepTime> slowest = steps_;
    // Stable, so steps of equal time stay in script order.
    std::stable_sort(slowest.begin(), slowest.end(),
                     [](const StepTime& a, const StepTime& b) { return a.seconds > b.seconds; });
    for (const StepTime& s : slowest) {
        char row[64];
        std::snprintf(row, sizeof row, "  step %7.2f s %5llu frames  ", s.seconds,
                      static_cast<unsigned long long>(s.frames));
        out << row << s.what << '\n';
    }
    at_ = {};
    frames_arrived_.reset();
    frames_seen_ = 0;
    steps_.clear();
    last_step_.reset();
    last_presented_ = 0;
}

RunPhases& run_phases() {
    static RunPhases phases;
    return phases;
}

}  // namespace quillmarn::testing
