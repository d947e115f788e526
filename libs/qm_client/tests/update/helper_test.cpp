#include "qm_client/update/helper.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <thread>

#include "qm_client/update/folder.hpp"
#include "qm_client/update/platform.hpp"
#include "releases.hpp"

namespace qm_client::update {
namespace {

using namespace std::chrono_literals;
using qm_client::testing::read_file;
using qm_client::testing::ScopedVariable;
using qm_client::testing::SealKey;
using qm_client::testing::write_file;
using Args = std::vector<std::string>;

// The first rows add one argument at a time, so the message names the first one that is missing. A
// process id that is not UTF-8 counts as missing, while one that is text but no number gets a
// parse error.
TEST(HelperArguments, AreReadInTheirOrder) {
    const struct {
        Args args;
        std::string_view message;  // "" when read
    } cases[] = {
        {{}, "missing installed game"},
        {{"/g/game"}, "missing update folder"},
        {{"/g/game", "/s/update"}, "missing original game process"},
        {{"/g/game", "/s/update", "\xff"}, "missing original game process"},
        {{"/g/game", "/s/update", "12x"}, "invalid digit found in string"},
        {{"/g/game", "/s/update", "4294967296"}, "number too large to fit in target type"},
        {{"/g/game", "/s/update", "12"}, "invalid update return screen"},
        {{"/g/game", "/s/update", "12", "title"}, "invalid update return screen"},
        {{"/g/game", "/s/update", "12", "startup"}, ""},
    };
    for (const auto& c : cases) {
        const auto read = read_helper_arguments(c.args);
        EXPECT_EQ(read ? "" : read.error().message(), c.message) << c.args.size();
    }
    // Whatever follows the return screen belongs to the previous game and is kept unread, in its
    // order. The process id may carry a plus sign.
    const auto read =
        read_helper_arguments(Args{"/g/game", "/s/update", "+12", "signin", "--windowed", "--width", "800"});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->installed_game, std::filesystem::path("/g/game"));
    EXPECT_EQ(read->update_folder, std::filesystem::path("/s/update"));
    EXPECT_EQ(read->previous_pid, 12u);
    EXPECT_EQ(read->return_screen, ReturnScreen::kSignIn);
    EXPECT_EQ(read->previous_options, (Args{"--windowed", "--width", "800"}));
}

// One start of the stand-in game, as it reported itself.
struct Report {
    pid_t pid = 0;
    std::string exe;
    Args args;
    // Holds the lines that are neither "exe" nor "arg". Tests compare the whole map, so a variable
    // too many fails them as surely as a missing one.
    std::map<std::string, std::string> variables;
};

// The members are public because the rows in RefusesBadHandOffsBeforeTouchingAnything change the
// fixture from plain functions, through a Helper reference. Protected members could not be reached
// that way.
class Helper : public qm_client::testing::Releases {
public:
    // Everything here has to agree for a run to get past the first checks: the helper is this very
    // process, so "handoff" and the context both carry its id; the context names the staged bundle
    // as the helper's own; and the previous game has already ended. A test that spoils one of
    // these sees the check belonging to it.
    void SetUp() override {
        installed_game_ = install("5");
        std::filesystem::create_directories(reports());
        staged_ = bundle(stage(), "6");
        write_file(update() / "handoff", std::to_string(::getpid()));
        previous_pid_ = finished_process();
        context_.pid = static_cast<std::uint32_t>(::getpid());
        context_.own_bundle = staged_;
        context_.release_number = 6;
        // The limits are short so that waiting costs little. Tests in which a limit must run out
        // set that one again by name.
        context_.timings = {2'000ms, 20ms, 200ms, 20ms, 5'000ms};
    }

    void TearDown() override {
        // Every game a test started is stopped and reaped: none outlives it.
        // Only a child of this process still running is signalled.
        for (const Report& report : read_reports()) {
            // waitpid gives 0 only for a child that is still running. A game the helper has
            // already reaped gives -1, and one that has just ended is reaped by this call; in
            // neither case may its id be signalled, since it could by now belong to another
            // process.
            if (::waitpid(report.pid, nullptr, WNOHANG) != 0) continue;
            ::kill(report.pid, SIGKILL);
            ::waitpid(report.pid, nullptr, 0);
        }
    }

    std::filesystem::path reports() const { return root() / "reports"; }

    // The id of a process that has come and gone.
    static std::uint32_t finished_process() {
        auto game = platform::spawn(qm_client::testing::kFakeGame, {}, {});
        EXPECT_TRUE(game);
        // Waiting also reaps the process. Until then it would remain as a zombie whose id still
        // answers to a signal check.
        EXPECT_TRUE(game->wait());
        return static_cast<std::uint32_t>(game->pid());
    }

    // The first four values are the helper's own and the rest are the previous game's options. The
    // helper passes those on to whichever game it starts, so the new and the restarted game both
    // get the same report folder and behaviour.
    Args arguments(std::string_view behaviour, std::string_view screen = "startup") const {
        return {installed_game_.native(), update().native(), std::to_string(previous_pid_), std::string(screen),
                "--report", reports().native(), "--behave", std::string(behaviour), "--windowed"};
    }

    std::vector<Report> read_reports() const {
        std::vector<Report> out;
        for (const auto& entry : std::filesystem::directory_iterator(reports())) {
            // A .tmp file is not a finished report. Its name would still yield a process id, as
            // std::stoi stops at the dot, and the game would be counted from half a report or
            // twice.
            if (entry.path().extension() == ".tmp") continue;
            Report report;
            // Reports are named after the process that wrote them, which is how TearDown finds the
            // games to stop.
            report.pid = std::stoi(entry.path().filename());
            std::string text = read_file(entry.path()).value_or("");
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t end = text.find('\n', at);
                const std::string line = text.substr(at, end - at);
                at = end + 1;
                // Only the first equals sign separates key from value, so a value may contain
                // others: "arg=a=b" gives the argument "a=b".
                const std::size_t eq = line.find('=');
                const std::string key = line.substr(0, eq);
                const std::string value = line.substr(eq + 1);
                if (key == "exe") {
                    report.exe = value;
                } else if (key == "arg") {
                    report.args.push_back(value);
                } else {
                    report.variables[key] = value;
                }
            }
            out.push_back(std::move(report));
        }
        return out;
    }

    // The report of the restarted previous game, which writes it just after
    // it starts; the helper does not wait for that.
    Report restarted_previous_game() const {
        // Waits up to 5 seconds, 500 tries of 10 ms. The rollback variable marks the previous
        // game, as a newly installed one is never given it.
        for (int tries = 0; tries < 500; ++tries) {
            for (const Report& report : read_reports()) {
                if (report.variables.contains("QUILLMARN_UPDATE_ROLLBACK")) return report;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the previous game was not restarted";
        return {};
    }

    // Meant for games that have surely reported by the time the run returns. If the count is wrong
    // the test is marked as failed and goes on with a report, possibly an empty one, so callers
    // need not check for it.
    Report only_report_with(const char* variable) const {
        std::vector<Report> found;
        for (const Report& report : read_reports()) {
            if (report.variables.contains(variable)) found.push_back(report);
        }
        EXPECT_EQ(found.size(), 1u) << variable;
        return found.empty() ? Report{} : found.front();
    }

    // An installation that cannot be read yields its error text in place of a number, so a failed
    // comparison shows the reason.
    std::string installed_version() const {
        const auto version = platform::read_signed_version(installed_game_);
        return version ? std::to_string(*version) : version.error().chain();
    }

    // The helper works in a folder beside the installed game. It must be gone after each run,
    // except when it holds the only copy of the previous game.
    std::vector<std::string> staging_folders() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(games())) {
            if (entry.path().filename().native().starts_with(".quillmarn-update-")) out.push_back(entry.path());
        }
        return out;
    }

    Status run(const Args& args) const { return run_helper(args, context_); }

    std::filesystem::path installed_game_;
    std::filesystem::path staged_;
    std::uint32_t previous_pid_ = 0;
    HelperContext context_;
};

TEST_F(Helper, InstallsTheNewGameAndLeavesItRunning) {
    // The helper's own hand-off variables never reach the game it starts.
    const ScopedVariable signin("QUILLMARN_UPDATE_SIGNIN", "1");
    const ScopedVariable rollback("QUILLMARN_UPDATE_ROLLBACK", "3");
    // This installation has already rejected release 6. A successful installation has to forget
    // that, which is checked below.
    write_file(update() / "rejected", "[\"" + installed_game_.native() + "\",6]");

    const Status outcome = run(arguments("ready"));
    ASSERT_TRUE(outcome) << outcome.error().chain();
    EXPECT_EQ(installed_version(), "6");
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_FALSE(std::filesystem::exists(update() / "rejected"));
    // The hand-off files are the new game's to clear, once the helper is gone.
    EXPECT_TRUE(std::filesystem::exists(update() / "handoff"));
    EXPECT_TRUE(std::filesystem::exists(readiness_marker(update(), context_.pid)));

    const auto started = read_reports();
    ASSERT_EQ(started.size(), 1u);
    const Report& game = started.front();
    EXPECT_EQ(game.exe, (installed_game_ / "bin/quillmarn").native());
    // The helper's own four arguments are gone and the previous game's options arrive in their
    // order.
    EXPECT_EQ(game.args, (Args{"--report", reports().native(), "--behave", "ready", "--windowed"}));
    // Both variables set at the top are missing from this map, which proves that the game does not
    // simply inherit the helper's environment.
    EXPECT_EQ(game.variables, (std::map<std::string, std::string>{
                                  {"QUILLMARN_UPDATE_HELPER", std::to_string(::getpid())},
                                  {"QUILLMARN_UPDATE_READY", readiness_marker(update(), context_.pid).native()},
                              }));
    EXPECT_EQ(::kill(game.pid, 0), 0);  // still running
}

TEST_F(Helper, TheSignInReturnScreenTellsTheNewGame) {
    const Status outcome = run(arguments("ready", "signin"));
    ASSERT_TRUE(outcome) << outcome.error().chain();
    // Only the new game is told where to put the readiness marker, so that variable picks out its
    // report.
    const Report game = only_report_with("QUILLMARN_UPDATE_READY");
    EXPECT_EQ(game.variables.at("QUILLMARN_UPDATE_SIGNIN"), "1");
}

TEST_F(Helper, RollsBackANewGameThatEndsBeforeItsFrontScreen) {
    // The new game starts and ends without having set its marker, so the helper must notice the
    // end and not wait for the time limit.
    const Status outcome = run(arguments("exit", "signin"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Error("new game exited before its front screen"));
    EXPECT_EQ(installed_version(), "5");
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(rejected_release(update()), (RejectedRelease{installed_game_, 6}));

    // The previous game is started again with its old options. It learns the number of the release
    // that failed and the screen to return to, but gets no readiness marker, since nobody waits
    // for it.
    const Report previous = restarted_previous_game();
    EXPECT_EQ(previous.exe, (installed_game_ / "bin/quillmarn").native());
    EXPECT_EQ(previous.args, (Args{"--report", reports().native(), "--behave", "exit", "--windowed"}));
    EXPECT_EQ(previous.variables, (std::map<std::string, std::string>{
                                      {"QUILLMARN_UPDATE_HELPER", std::to_string(::getpid())},
                                      {"QUILLMARN_UPDATE_ROLLBACK", "6"},
                                      {"QUILLMARN_UPDATE_SIGNIN", "1"},
                                  }));
}

TEST_F(Helper, StopsANewGameThatNeverShowsItsFrontScreen) {
    // Long enough for the game to start and report, short enough for the test. The "30 seconds" in
    // the message is fixed text and does not follow this limit.
    context_.timings.ready_limit = 300ms;
    const auto start = std::chrono::steady_clock::now();
    const Status outcome = run(arguments("hang"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Error("new game did not reach its front screen in 30 seconds"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    const Report game = only_report_with("QUILLMARN_UPDATE_READY");
    // Signal 0 only asks whether the process exists. A game that was killed but not waited for
    // would still be found, so a failure here proves both.
    EXPECT_NE(::kill(game.pid, 0), 0);  // killed and reaped
    EXPECT_EQ(installed_version(), "5");
    EXPECT_EQ(rejected_release(update()), (RejectedRelease{installed_game_, 6}));
    // The result is not needed, but the wait is: TearDown learns of running games from their
    // reports, and one that had not yet reported would outlive the test.
    restarted_previous_game();
}

TEST_F(Helper, AFailedRollbackPreservesTheBackup) {
    const Status outcome = run(arguments("spoil"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "rollback failed; backup preserved: move failed new game aside: File exists");
    // The failed rollback gives the message, and the failure that led to it is kept as its cause,
    // so neither hides the other.
    EXPECT_EQ(outcome.error().causes(), std::vector<std::string>{"new game exited before its front screen"});
    const auto staging = staging_folders();
    ASSERT_EQ(staging.size(), 1u);
    // The previous game must still be whole in the backup, not merely present, hence the full seal
    // check.
    EXPECT_TRUE(platform::check_seal(std::filesystem::path(staging.front()) / "previous",
                                     platform::kReleaseRequirement));
    EXPECT_EQ(rejected_release(update()), (RejectedRelease{installed_game_, 6}));
    // The previous game is not restarted from a broken installation.
    EXPECT_EQ(read_reports().size(), 1u);
}

TEST_F(Helper, RefusesBadHandOffsBeforeTouchingAnything) {
    std::filesystem::create_directories(update() / "inside");
    // A proper release 5 inside the update folder. The overlap row points to it, so that its place
    // is the only thing wrong with it.
    const auto overlapping = bundle(update() / "inside", "5");
    // Each row spoils one part of a hand-off that is otherwise good. The lambdas capture nothing,
    // as they are stored in a plain function pointer, and get the fixture and the arguments as
    // parameters.
    const struct {
        const char* name;
        void (*prepare)(Helper&, Args&);
        std::string_view message;
    } cases[] = {
        {"pid 0", [](Helper&, Args& a) { a[2] = "0"; }, "invalid previous game process"},
        {"own pid", [](Helper&, Args& a) { a[2] = std::to_string(::getpid()); }, "invalid previous game process"},
        {"relative game", [](Helper&, Args& a) { a[0] = "Games/quillmarn"; }, "invalid installed game path"},
        {"roundabout game", [](Helper& h, Args& a) { a[0] = (h.games() / "../Games/quillmarn").native(); },
         "invalid installed game path"},
        {"missing game", [](Helper& h, Args& a) { a[0] = (h.games() / "other").native(); },
         "No such file or directory"},
        {"roundabout folder", [](Helper& h, Args& a) { a[1] = (h.update() / "../update").native(); },
         "invalid update folder"},
        {"not from the stage",
         [](Helper& h, Args&) { h.context_.own_bundle = h.games() / "quillmarn"; },
         "update helper must run from the staged game"},
        {"overlap", [](Helper& h, Args& a) { a[0] = (h.update() / "inside/quillmarn").native(); },
         "update folder overlaps installation"},
        {"other helper", [](Helper& h, Args&) { write_file(h.update() / "handoff", "1"); },
         "update helper was not registered by the previous game"},
        {"no handoff", [](Helper& h, Args&) { std::filesystem::remove(h.update() / "handoff"); },
         "update helper was not registered by the previous game"},
    };
    for (const auto& c : cases) {
        Args args = arguments("ready");
        // A row may change the context or "handoff". Both are put back right after the run, so
        // that the next row starts from a good hand-off again.
        const HelperContext saved = context_;
        c.prepare(*this, args);
        const Status outcome = run(args);
        context_ = saved;
        write_file(update() / "handoff", std::to_string(::getpid()));
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error().message(), c.message) << c.name;
        EXPECT_EQ(installed_version(), "5") << c.name;
        EXPECT_TRUE(staging_folders().empty()) << c.name;
        // Unlike later failures, these start no game at all, not even the previous one, and the
        // release is not recorded as rejected.
        EXPECT_TRUE(read_reports().empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(update() / "rejected")) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(overlapping));
}

TEST_F(Helper, GivesUpOnAPreviousGameThatDoesNotEnd) {
    auto previous = platform::spawn(qm_client::testing::kFakeGame, {"--behave", "hang"},
                                    {{}, {{"QUILLMARN_UPDATE_READY", (root() / "unused").native()}}});
    ASSERT_TRUE(previous);
    previous_pid_ = static_cast<std::uint32_t>(previous->pid());
    context_.timings.previous_exit = 150ms;
    // The process is stopped directly after the run and before the outcome is asserted: TearDown
    // goes by reports and would not find it.
    const Status outcome = run(arguments("ready"));
    (void)previous->kill();
    (void)previous->wait();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Error("game did not exit before update timeout"));
    EXPECT_EQ(installed_version(), "5");
    // The previous game never ended, so it must not be started a second time.
    EXPECT_TRUE(read_reports().empty());
}

TEST_F(Helper, TheUpdateFolderMustBeNamedUpdate) {
    const auto other = root() / "settings/elsewhere";
    std::filesystem::create_directories(other);
    // The stage moves along and the context follows it, so the helper still runs from the staged
    // game and only the folder's name is wrong.
    std::filesystem::rename(update() / "stage", other / "stage");
    context_.own_bundle = other / "stage/quillmarn";
    Args args = arguments("ready");
    args[1] = other.native();
    EXPECT_EQ(run(args).error(), Error("invalid update folder name"));
    EXPECT_EQ(installed_version(), "5");
}

TEST_F(Helper, RestartsThePreviousGameWhenTheLockStaysTaken) {
    // The lock is held by this same process, and the helper is refused all the same, because a
    // second opening of the lock file counts as another holder.
    auto held = lock_folder(update());
    ASSERT_TRUE(held);
    const Status outcome = run(arguments("ready"));
    ASSERT_FALSE(outcome);
    // The report comes first because the expected message contains the process id of the restarted
    // game. The refused lock appears only as the cause.
    const Report previous = restarted_previous_game();
    EXPECT_EQ(outcome.error().message(), "restart previous game: started process " + std::to_string(previous.pid));
    EXPECT_EQ(outcome.error().causes(), std::vector<std::string>{"another update is in progress"});
    EXPECT_EQ(previous.variables.at("QUILLMARN_UPDATE_ROLLBACK"), "6");
    EXPECT_EQ(installed_version(), "5");
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(Helper, AStagedGameOfAnotherSealerIsRejected) {
    const SealKey stranger;
    // The new bundle takes the old one's path, so the context remains right and only the key of
    // the seal differs.
    std::filesystem::remove_all(stage());
    bundle(stage(), "6", &stranger);
    const Status outcome = run(arguments("ready"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "sealed by another identity (seal status 9)");
    EXPECT_EQ(installed_version(), "5");
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(rejected_release(update()), (RejectedRelease{installed_game_, 6}));
    restarted_previous_game();
    // The two are the helper's id and the rollback number. The return screen is "startup", so
    // there is no sign-in variable.
    EXPECT_TRUE(only_report_with("QUILLMARN_UPDATE_ROLLBACK").variables.size() == 2);
}

TEST_F(Helper, ALeftoverReadinessMarkerStopsTheInstallation) {
    // A marker left over from earlier would look as if the new game had reached its front screen,
    // so the helper stops before it installs anything.
    write_file(readiness_marker(update(), context_.pid), "");
    EXPECT_EQ(run(arguments("ready")).error(), Error("readiness marker already exists"));
    EXPECT_EQ(installed_version(), "5");
    restarted_previous_game();
}

// Renames that fail at chosen calls, counted across moves and exchanges in
// the order the helper makes them. Without exchange the file system is one
// that cannot swap two folders (the call still counts).
struct FailingRenames {
    // Numbers count from 1, over moves and exchanges together.
    std::set<int> failing;
    bool exchange = true;
    int calls = 0;

    // The functions keep a pointer to this object, both for the counter and for the settings. It
    // must therefore stay in place and live until the run using them is over.
    BundleMoves moves() {
        BundleMoves out;
        out.move = [this](const std::filesystem::path& from, const std::filesystem::path& to) -> Status {
            // The counter goes up before the lookup, so a call that fails takes a number as well
            // and the later ones keep theirs.
            if (failing.contains(++calls)) return std::unexpected(Error::system(EIO));
            return platform::destination_folder(from, to);
        };
        out.exchange = [this](const std::filesystem::path& a, const std::filesystem::path& b) -> Result<bool> {
            if (failing.contains(++calls)) return std::unexpected(Error::system(EIO));
            // False is not an error: it tells the helper that folders cannot be swapped here, and
            // the helper goes on with two separate renames.
            if (!exchange) return false;
            return platform::exchange_folders(a, b);
        };
        return out;
    }
};

// One way for the renames to fail, with the state that must result. Whether the previous game is
// back in place decides what else the test expects.
struct RenameFault {
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char* name;
    bool exchange;
    // With an exchange, {2, 3} lets the swap work, fails the move to "previous" and fails the swap
    // back. The rollback then makes calls 4 and 5, which succeed, and the previous game is back.
    // Adding 4 or 5 stops the rollback, and the backup stays under the copy's name, "quillmarn".
    // Without an exchange, {3, 4} fails the new game's move into place and then the return of the
    // old one, which stays in "previous".
    std::set<int> failing;
    // The run's whole error text; "{backup}" stands for the staging folder.
    std::string outcome;
    // Where the previous game is afterwards: "" the installed path, else its
    // name in the staging folder.
    std::string previous_at;
};

// The renames of an installation, in order. With an exchange: 1 swaps the
// copy into place, 2 moves the previous game from the copy's place to
// "previous", 3 (only after 2 failed) swaps back. Without: 1 finds no
// exchange, 2 moves the previous game aside, 3 moves the copy into place.
// A rollback then moves the new game to "failed" when it is in place and
// the previous game back.
const RenameFault kRenameFaults[] = {
    {"SwapFails", true, {1}, "put new game in place: Input/output error", ""},
    {"AsideFailsSwapUndone", true, {2}, "move previous game aside: Input/output error", ""},
    {"AsideFailsSwapStays", true, {2, 3}, "move previous game aside: Input/output error", ""},
    {"SwapStaysNewGameStuck", true, {2, 3, 4},
     "rollback failed; backup preserved at {backup}/quillmarn: move failed new game aside: Input/output error: "
     "move previous game aside: Input/output error",
     "quillmarn"},
    {"SwapStaysRestoreFails", true, {2, 3, 5},
     "rollback failed; backup preserved at {backup}/quillmarn: restore previous game: Input/output error: "
     "move previous game aside: Input/output error",
     "quillmarn"},
    {"TwoRenamesAsideFails", false, {2}, "move previous game aside: Input/output error", ""},
    {"TwoRenamesPutInPlaceFails", false, {3}, "put new game in place: Input/output error", ""},
    {"TwoRenamesRestoreFails", false, {3, 4},
     "rollback failed; backup preserved: restore previous game: Input/output error: put new game in place: "
     "Input/output error",
     "previous"},
};

// GoogleTest finds this by its argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const RenameFault& fault, std::ostream* out) { *out << fault.name; }

class HelperRenames : public Helper, public ::testing::WithParamInterface<RenameFault> {};

TEST_P(HelperRenames, KeepThePreviousGameUntilItIsBackInPlace) {
    const RenameFault& fault = GetParam();
    // Has to outlive the run below, because the moves in the context refer back to it.
    FailingRenames renames{fault.failing, fault.exchange};
    context_.moves = renames.moves();
    const Status outcome = run(arguments("ready"));
    ASSERT_FALSE(outcome);
    // Holds for each row: the release is recorded as rejected whether or not the previous game
    // could be put back.
    EXPECT_EQ(rejected_release(update()), (RejectedRelease{installed_game_, 6}));

    const auto staging = staging_folders();
    // The previous game is back, so the error is the original failure alone, the staging folder is
    // gone and the game runs again.
    if (fault.previous_at.empty()) {
        EXPECT_EQ(outcome.error().chain(), fault.outcome);
        EXPECT_EQ(installed_version(), "5");
        EXPECT_TRUE(staging.empty());
        EXPECT_EQ(restarted_previous_game().exe, (installed_game_ / "bin/quillmarn").native());
        return;
    }
    // The backup is left where the run says it is, and nothing is started
    // from a broken installation.
    ASSERT_EQ(staging.size(), 1u);
    std::string expected = fault.outcome;
    // The staging folder's name is known only after the run, so the 8 characters of "{backup}" are
    // replaced by it here. Rows without the placeholder are compared as they stand.
    if (const auto at = expected.find("{backup}"); at != std::string::npos) expected.replace(at, 8, staging.front());
    EXPECT_EQ(outcome.error().chain(), expected);
    EXPECT_EQ(platform::read_signed_version(std::filesystem::path(staging.front()) / fault.previous_at), 5u);
    EXPECT_TRUE(read_reports().empty());
}

INSTANTIATE_TEST_SUITE_P(FailurePoints, HelperRenames, ::testing::ValuesIn(kRenameFaults),
                         [](const auto& info) { return std::string(info.param.name); });

class RollBack : public qm_client::testing::Releases {};

TEST_F(RollBack, PutsThePreviousGameBack) {
    // Without a staging folder nothing has been moved yet, so there is nothing to undo. The call
    // succeeds whatever the two flags say, although no game is installed.
    EXPECT_TRUE(roll_back(std::nullopt, true, true, installed()));

    const auto staging = games() / ".quillmarn-update-1-2";
    bundle(staging / "made", "5");
    // The bundle is built one level down and then renamed, which leaves the staging folder as it
    // is once the previous game has been moved aside.
    std::filesystem::rename(staging / "made/quillmarn", staging / "previous");
    const auto new_game = install("6");
    // The last flag tells that the new game is in place. It is therefore moved to "failed" first,
    // which frees the path for the previous one.
    ASSERT_TRUE(roll_back(staging, true, true, new_game));
    EXPECT_EQ(platform::read_signed_version(installed()), 5u);
    EXPECT_EQ(platform::read_signed_version(staging / "failed"), 6u);
    EXPECT_FALSE(std::filesystem::exists(staging / "previous"));
}

TEST_F(RollBack, LeavesTheBackupWhenTheInstallationIsOccupied) {
    const auto staging = games() / ".quillmarn-update-1-2";
    bundle(staging / "made", "5");
    std::filesystem::rename(staging / "made/quillmarn", staging / "previous");
    // An empty folder is the telling case: a plain rename would silently replace it, so the
    // refusal has to come from a check made beforehand.
    std::filesystem::create_directories(installed());
    // Here the flag says that the new game was not put in place. What occupies the path is then
    // not the update's to move away.
    const auto refused = roll_back(staging, true, false, installed());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error("installation path is occupied; previous game preserved"));
    EXPECT_EQ(platform::read_signed_version(staging / "previous"), 5u);

    std::filesystem::remove(installed());
    // The refusal changed nothing, so the same call works once the path is free.
    ASSERT_TRUE(roll_back(staging, true, false, installed()));
    EXPECT_EQ(platform::read_signed_version(installed()), 5u);
}

}  // namespace
}  // namespace qm_client::update
