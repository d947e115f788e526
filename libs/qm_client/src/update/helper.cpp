/*
 * Replaces the installed game with the staged one, from a helper process that runs out of the
 * stage folder. run_helper checks its arguments, waits for the previous game to exit, takes the
 * folder lock and calls install_staged, which copies, swaps, launches and waits for the readiness
 * marker. Progress is noted in one Installation object as each step succeeds, and recover reads
 * those notes to decide what to undo. The marker's appearance is the point of no return: before it
 * a failure leads to a rollback, after it the new game stays.
 */
#include "qm_client/update/helper.hpp"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "qm_client/build.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_core/text.hpp"
#include "update/paths.hpp"

namespace qm_client::update {
namespace {

using Clock = std::chrono::steady_clock;

// The variables of the hand-off. Inherited values never reach a child the
// helper starts: only the values set for it do.
constexpr const char* kHelperVariable = "QUILLMARN_UPDATE_HELPER";
// Carries the marker path to a newly installed game only; a game started as a rollback gets
// kRollbackVariable in its place.
constexpr const char* kReadyVariable = "QUILLMARN_UPDATE_READY";
// Holds the helper's own release number, which is the release that was not installed.
constexpr const char* kRollbackVariable = "QUILLMARN_UPDATE_ROLLBACK";
constexpr const char* kSignInVariable = "QUILLMARN_UPDATE_SIGNIN";

std::uint64_t nanoseconds_since_epoch() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Absent, or present as the system's error.
Result<bool> exists_without_following(const std::filesystem::path& path, mode_t& mode) {
    struct stat info {};
    // A dangling symbolic link counts as present, since lstat does not look for its target. The
    // mode is written only when the answer is true.
    if (::lstat(path.c_str(), &info) == 0) {
        mode = info.st_mode;
        return true;
    }
    if (errno == ENOENT) return false;
    return std::unexpected(Error::system(errno));
}

// A path that cannot be resolved counts as not canonical; the reason is dropped, unlike in
// check_canonical.
bool is_own_canonical_path(const std::filesystem::path& path) {
    const auto canonical = paths::canonical(path);
    return canonical && *canonical == path;
}

// Uses the refusal text for a relative path or one that resolves elsewhere, such as
// "/Games/../Games/X", and passes on the system's error when resolving itself fails.
Status check_canonical(const std::filesystem::path& path, const char* refusal) {
    if (!path.is_absolute()) return fail(refusal);
    auto canonical = paths::canonical(path);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    if (*canonical != path) return fail(refusal);
    return {};
}

// "started process 123", or the failure's chain: the helper's account of a
// restart it tried, inside its own message.
std::string render(const Result<platform::Child>& restart) {
    if (restart) return "started process " + std::to_string(restart->pid());
    return restart.error().chain();
}

// Polls until the marker appears, the game ends or the limit passes. A successful return means the
// previous game and the staging folder are gone.
Status wait_for_front_screen(Installation& installation, const HelperContext& context) {
    const auto started = Clock::now();
    for (;;) {
        // Asked before the marker, so a game that made its marker but ended before this poll still
        // counts as failed.
        auto ended = installation.new_game->has_ended();
        if (!ended) return std::unexpected(std::move(ended.error()));
        if (*ended) return fail("new game exited before its front screen");
        mode_t mode = 0;
        auto marker = exists_without_following(installation.ready_marker, mode);
        if (!marker) return std::unexpected(std::move(marker.error()));
        if (*marker) {
            if (!S_ISREG(mode)) return fail("invalid readiness marker");
            // Set before the previous game is deleted. From here the backup may be incomplete, so
            // recover must not try to restore it, even if one of the removals below fails.
            installation.committed = true;
            const std::filesystem::path previous = *installation.staging_folder / platform::kPreviousGame;
            if (auto removed = remove_stage(previous); !removed) {
                return std::unexpected(std::move(removed.error()).context("remove previous game"));
            }
            // rmdir removes only an empty folder: the copy has been moved out by now and the
            // previous game was just deleted, so anything else left there makes this fail instead
            // of vanishing.
            if (::rmdir(installation.staging_folder->c_str()) != 0) {
                return std::unexpected(Error::system(errno).context("remove installation staging folder"));
            }
            // This installation has now taken an update, so an earlier rejection recorded for the
            // same path no longer applies.
            return forget_rejected_release(installation.update_folder, installation.installed_game);
        }
        // Checked after the marker, so one that appears during the last sleep still counts.
        if (Clock::now() - started >= context.timings.ready_limit) {
            return fail("new game did not reach its front screen in 30 seconds");
        }
        std::this_thread::sleep_for(context.timings.ready_poll);
    }
}

// Stops a failed new game and puts the previous one back; the outcome of the
// run after install_staged failed with `failure`.
Error recover(Installation& installation, Error failure, const HelperContext& context) {
    // The new game is running and its predecessor may be deleted, so the failure is only reported:
    // nothing is stopped, recorded or moved.
    if (installation.committed) return failure;
    auto record = [&] {
        return record_rejected_release(installation.update_folder, installation.installed_game, context.release_number);
    };
    if (installation.new_game) {
        platform::Child& game = *installation.new_game;
        auto ended = game.has_ended();
        // If the state cannot be read, the game is taken to be running and is killed.
        if (!ended || !*ended) {
            if (auto killed = game.kill(); !killed) {
                // The kill can fail because the game ended in the meantime, so its state is asked
                // once more before giving up.
                auto again = game.has_ended();
                if (!again || !*again) {
                    (void)record();
                    // With the new game possibly still running, nothing is moved: the staging
                    // folder keeps the previous game, and the rejection is recorded on a
                    // best-effort basis.
                    return std::move(failure).context("cannot stop failed game; backup preserved: " +
                                                      killed.error().chain());
                }
            }
            // Collects the ended child before its bundle is moved away.
            if (auto waited = game.wait(); !waited) {
                (void)record();
                return std::move(failure).context("cannot reap failed game; backup preserved: " +
                                                  waited.error().chain());
            }
        }
    }
    // Also called when nothing was moved; the two flags, or an unset staging folder, then make it
    // do nothing and succeed.
    const Status rolled_back =
        roll_back(installation.staging_folder, installation.previous_moved_aside, installation.new_game_in_place,
                  installation.installed_game, installation.previous_name, context.moves);
    // Recorded whether or not the rollback worked, but its own failure is reported only after the
    // previous game has had its restart.
    const Status recorded = record();
    if (!rolled_back) {
        // The staging folder stays as it is; the run names the previous game
        // when it lies there under another name than "previous".
        std::string preserved = "rollback failed; backup preserved";
        // The staging folder is set whenever this point is reached, because roll_back succeeds
        // without one. The name differs from the usual one only after swap_in failed to undo an
        // exchange.
        if (installation.previous_name != platform::kPreviousGame) {
            preserved += " at " + (*installation.staging_folder / installation.previous_name).string();
        }
        return std::move(failure).context(preserved + ": " + rolled_back.error().chain());
    }
    // By now it holds at most the failed game or an unused copy, since the previous game is back
    // in place. A failure to delete it does not stop the restart.
    if (installation.staging_folder) (void)remove_stage(*installation.staging_folder);
    auto restarted = launch_installed_game(installation.installed_game, installation.update_folder,
                                           installation.return_screen, installation.previous_options, true, context);
    if (!recorded) return recorded.error().under("save failed release number");
    if (!restarted) return restarted.error().under("restart previous game");
    return failure;
}

// Puts the verified copy in place of the installed game and the previous game
// at `previous`. Where the file system can, one exchange does it, so that
// however this helper is stopped the installation path holds one whole game;
// elsewhere two renames, with the path empty between them.
Status swap_in(Installation& installation, const std::filesystem::path& copy, const std::filesystem::path& previous,
               const BundleMoves& moves) {
    auto exchanged = moves.exchange(copy, installation.installed_game);
    if (!exchanged) return std::unexpected(std::move(exchanged.error()).context("put new game in place"));
    // True means the two paths changed contents, so `copy` now names the previous game; false
    // means the file system has no such exchange and nothing has moved.
    if (*exchanged) {
        if (auto moved = moves.move(copy, previous); !moved) {
            // The previous game goes back where it was.
            if (auto back = moves.exchange(copy, installation.installed_game); !back || !*back) {
                // It stays in the staging folder under the copy's name, the
                // new game in its place: the rollback swaps them as it would
                // after a whole installation, and until it has, the staging
                // folder holds the only copy of the previous game.
                installation.previous_name = copy.filename();
                installation.previous_moved_aside = true;
                installation.new_game_in_place = true;
            }
            return std::unexpected(std::move(moved.error()).context("move previous game aside"));
        }
        installation.previous_moved_aside = true;
        installation.new_game_in_place = true;
        return {};
    }
    // Each flag is set right after its own rename. If the second rename fails, only
    // previous_moved_aside is true, and roll_back moves the previous game back without looking for
    // a new one.
    if (auto moved = moves.move(installation.installed_game, previous); !moved) {
        return std::unexpected(std::move(moved.error()).context("move previous game aside"));
    }
    installation.previous_moved_aside = true;
    if (auto moved = moves.move(copy, installation.installed_game); !moved) {
        return std::unexpected(std::move(moved.error()).context("put new game in place"));
    }
    installation.new_game_in_place = true;
    return {};
}

}  // namespace

// Sets only the pid and the release number; the other fields keep their defaults.
HelperContext HelperContext::of_this_process() {
    HelperContext context;
    context.pid = static_cast<std::uint32_t>(::getpid());
    context.release_number = build::kReleaseNumber;
    return context;
}

// Reads by position: installed game, update folder, previous pid, return screen, then the previous
// game's options. For example "/Games/A", "/s/update", "812", "signin", "-x" gives pid 812, the
// sign-in screen and one option. Sizes are checked one at a time, so the first missing argument
// decides the message.
Result<HelperArguments> read_helper_arguments(std::span<const std::string> arguments) {
    HelperArguments out;
    if (arguments.size() < 1) return fail("missing installed game");
    out.installed_game = arguments[0];
    if (arguments.size() < 2) return fail("missing update folder");
    out.update_folder = arguments[1];
    if (arguments.size() < 3 || !qm_core::is_utf8(arguments[2])) return fail("missing original game process");
    auto pid = startup::parse_unsigned(arguments[2], std::numeric_limits<std::uint32_t>::max());
    if (!pid) return std::unexpected(std::move(pid.error()));
    out.previous_pid = static_cast<std::uint32_t>(*pid);
    if (arguments.size() < 4) return fail("invalid update return screen");
    if (arguments[3] == "startup") {
        out.return_screen = ReturnScreen::kStartup;
    } else if (arguments[3] == "signin") {
        out.return_screen = ReturnScreen::kSignIn;
    } else {
        return fail("invalid update return screen");
    }
    // At least four arguments are certain here, so begin() + 4 is at most end(), and exactly four
    // leave the options empty.
    out.previous_options.assign(arguments.begin() + 4, arguments.end());
    return out;
}

// Starts whatever game lies at the installation path, so it serves both the new game and the
// restored one. The rollback flag picks the variable: the failed release number for a restart, or
// the marker path that asks the game to report readiness.
Result<platform::Child> launch_installed_game(const std::filesystem::path& installed_game,
                                              const std::filesystem::path& update_folder, ReturnScreen return_screen,
                                              const std::vector<std::string>& previous_options, bool rollback,
                                              const HelperContext& context) {
    platform::EnvironmentEdit environment;
    // The helper's own environment may carry these from an earlier handoff; a stale marker path or
    // rollback number would mislead the child. The helper variable needs no removal because it is
    // set on every launch.
    environment.remove = {kReadyVariable, kRollbackVariable, kSignInVariable};
    environment.set[kHelperVariable] = std::to_string(context.pid);
    if (rollback) {
        environment.set[kRollbackVariable] = std::to_string(context.release_number);
    } else {
        environment.set[kReadyVariable] = readiness_marker(update_folder, context.pid).native();
    }
    if (return_screen == ReturnScreen::kSignIn) environment.set[kSignInVariable] = "1";
    auto child = platform::spawn(platform::game_executable(installed_game), previous_options, environment);
    if (!child) return std::unexpected(std::move(child.error()).context("launch installed game"));
    return child;
}

// Undoes swap_in by its flags in the order that frees the path: first the new game leaves the
// installation path, then the previous one returns. With previous_name equal to the copy's name,
// the same two moves also settle an exchange that could not be reversed.
Status roll_back(const std::optional<std::filesystem::path>& staging_folder, bool previous_moved_aside,
                 bool new_game_in_place, const std::filesystem::path& installed_game,
                 const std::filesystem::path& previous_name, const BundleMoves& moves) {
    if (!staging_folder) return {};
    if (new_game_in_place) {
        if (auto moved = moves.move(installed_game, *staging_folder / platform::kFailedGame); !moved) {
            return std::unexpected(std::move(moved.error()).context("move failed new game aside"));
        }
    }
    if (previous_moved_aside) {
        mode_t mode = 0;
        auto occupied = exists_without_following(installed_game, mode);
        // Something may have appeared at the path since, and a move could collide with it. Not
        // being able to tell counts as occupied, so the backup stays where it is.
        if (!occupied || *occupied) return fail("installation path is occupied; previous game preserved");
        if (auto moved = moves.move(*staging_folder / previous_name, installed_game); !moved) {
            return std::unexpected(std::move(moved.error()).context("restore previous game"));
        }
    }
    return {};
}

// The checks before the staging folder is made change nothing on disk, so a failure there leaves
// recover nothing to move; it still records the release and restarts the previous game.
Status install_staged(Installation& installation, const HelperContext& context) {
    if (!installation.early_verification) return installation.early_verification;
    // Both paths passed this test in run_helper, but time has gone by waiting for the previous
    // game and for the lock.
    if (!is_own_canonical_path(installation.own_bundle) || !is_own_canonical_path(installation.installed_game)) {
        return fail("update paths changed during handoff");
    }
    // The early result describes the bundle as it was before those waits, so the bundle is
    // verified again just before it is used.
    if (auto verified = platform::verify_release(installation.own_bundle, installation.installed_game,
                                                 context.release_number);
        !verified) {
        return verified;
    }
    if (!platform::can_update(installation.installed_game)) return fail("installation is not writable");
    mode_t mode = 0;
    auto marker = exists_without_following(installation.ready_marker, mode);
    if (!marker) return std::unexpected(std::move(marker.error()));
    // wait_for_front_screen would take an old marker for the new game's signal and delete the
    // previous game at once. mark_ready could not create its own either, as it insists on a new
    // file.
    if (*marker) return fail("readiness marker already exists");

    const std::filesystem::path parent = installation.installed_game.parent_path();
    std::error_code error;
    if (parent.empty() || !std::filesystem::is_directory(parent, error)) return fail("installation parent");
    // Lies beside the installed game so that the later moves are renames within one folder tree,
    // and the long copy happens while the installed game is still in place. For "/Games/A" and pid
    // 812 the name starts "/Games/.quillmarn-update-812-", and the clock value keeps it apart from
    // a leftover of a process with the same pid.
    const std::filesystem::path staging =
        parent / (".quillmarn-update-" + std::to_string(context.pid) + "-" + std::to_string(nanoseconds_since_epoch()));
    if (::mkdir(staging.c_str(), 0700) != 0) return std::unexpected(Error::system(errno));
    // Noted as soon as the folder exists, so that recover removes it after any later failure.
    installation.staging_folder = staging;

    const std::filesystem::path name = installation.own_bundle.filename();
    if (name.empty()) return fail("staged game name");
    const std::filesystem::path copy = staging / name;
    if (auto copied = platform::copy_tree(installation.own_bundle, copy); !copied) {
        return std::unexpected(std::move(copied.error()).context("copy verified app to installation volume"));
    }
    // The copy is what gets installed, so it is verified itself; a good source does not prove that
    // the copy is whole.
    if (auto verified = platform::verify_release(copy, installation.installed_game, context.release_number);
        !verified) {
        return verified;
    }
    if (auto swapped = swap_in(installation, copy, staging / platform::kPreviousGame, context.moves); !swapped) {
        return swapped;
    }

    auto game = launch_installed_game(installation.installed_game, installation.update_folder,
                                      installation.return_screen, installation.previous_options, false, context);
    if (!game) return std::unexpected(std::move(game.error()));
    // Handed to the installation before the wait, because recover can stop the new game only
    // through this field.
    installation.new_game = std::move(*game);
    return wait_for_front_screen(installation, context);
}

// Failures before the lock is sought return directly, without a restart. Once the lock is held,
// every failure of the installation goes through recover.
Status run_helper(std::span<const std::string> arguments, const HelperContext& context) {
    auto read = read_helper_arguments(arguments);
    if (!read) return std::unexpected(std::move(read.error()));
    HelperArguments& args = *read;

    // A helper waiting for its own exit would sit out the whole limit, and zero does not name a
    // single process.
    if (args.previous_pid == 0 || args.previous_pid == context.pid) return fail("invalid previous game process");
    if (auto checked = check_canonical(args.installed_game, "invalid installed game path"); !checked) return checked;
    if (auto checked = check_canonical(args.update_folder, "invalid update folder"); !checked) return checked;

    // A bundle given in the context takes precedence over the one the platform finds; if neither
    // is there, the helper is refused as not staged.
    std::optional<std::filesystem::path> own_bundle = context.own_bundle;
    if (!own_bundle) {
        if (auto found = platform::installed_game()) own_bundle = std::move(*found);
    }
    const std::filesystem::path stage = args.update_folder / "stage";
    // The helper's bundle must lie directly in "stage" under one of the known game names, so a
    // game started from its installed place cannot act as the helper.
    const bool staged = own_bundle && std::ranges::any_of(platform::kGameNames, [&](std::string_view name) {
                            return *own_bundle == stage / name;
                        });
    if (!staged || !is_own_canonical_path(*own_bundle)) {
        return fail("update helper must run from the staged game");
    }
    // If one lay within the other, moving or deleting one would take the other along.
    if (paths::is_within(args.update_folder, args.installed_game) ||
        paths::is_within(args.installed_game, args.update_folder)) {
        return fail("update folder overlaps installation");
    }
    // A failure is kept and not returned here: install_staged reports it once the previous game
    // has exited and the lock is held, so that recover records the release and starts the previous
    // game again.
    Status early = platform::verify_release(*own_bundle, args.installed_game, context.release_number);

    if (args.previous_pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return fail("invalid game process id");
    }
    if (auto gone = platform::wait_for_exit(static_cast<std::int32_t>(args.previous_pid), context.timings.previous_exit);
        !gone) {
        return gone;
    }
    if (args.update_folder.filename() != "update") return fail("invalid update folder name");
    // Read after the previous game has exited, when it can no longer change the registration.
    auto registered = handoff_pid(args.update_folder);
    if (!registered) return std::unexpected(std::move(registered.error()));
    // Comparing the optional with the pid makes a missing handoff file fail here as well.
    if (*registered != context.pid) return fail("update helper was not registered by the previous game");

    const auto first_try = Clock::now();
    FolderLock lock;
    for (;;) {
        // Any error is retried, not only a lock held by another process, and at least one attempt
        // is made before the time limit is looked at.
        auto taken = lock_folder(args.update_folder);
        if (taken) {
            lock = std::move(*taken);
            break;
        }
        if (Clock::now() - first_try > context.timings.lock_give_up) {
            // Nothing has been moved yet, so the installed game is still the previous one. It is
            // started as a rollback, and the outcome of that start goes into the returned error.
            auto restarted = launch_installed_game(args.installed_game, args.update_folder, args.return_screen,
                                                   args.previous_options, true, context);
            return std::unexpected(std::move(taken.error()).context("restart previous game: " + render(restarted)));
        }
        std::this_thread::sleep_for(context.timings.lock_retry);
    }

    Installation installation;
    installation.own_bundle = *own_bundle;
    installation.installed_game = args.installed_game;
    // Must be the path launch_installed_game passes to the new game; both derive it from the
    // update folder and this helper's pid.
    installation.ready_marker = readiness_marker(args.update_folder, context.pid);
    installation.update_folder = args.update_folder;
    installation.return_screen = args.return_screen;
    installation.previous_options = args.previous_options;
    installation.early_verification = std::move(early);

    Status installed = install_staged(installation, context);
    if (installed) return {};  // the new game runs on, unwaited; the lock closes here
    return std::unexpected(recover(installation, std::move(installed.error()), context));
}

}  // namespace qm_client::update
