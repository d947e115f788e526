/*
 * Asks the login server for a newer release, downloads it into an update folder beside the
 * settings, and later starts the staged game as the update helper. start runs run_check on its own
 * thread, which drives check_release on an io_context; take_offer then decides about the answer,
 * and the result reaches the receiver in Check as an event. kept_release picks up a stage left
 * from an earlier run. Both ways yield a StagedRelease, which carries the folder lock and is what
 * start_helper needs.
 */
#include "qm_client/update/release.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "qm_client/startup/config.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_client/update/process.hpp"
#include "qm_net/error.hpp"
#include "update/paths.hpp"

namespace qm_client::update {
namespace {

// Holds the number of a release that take_offer and kept_release must refuse.
constexpr const char* kRollbackVariable = "QUILLMARN_UPDATE_ROLLBACK";

// Variables of a hand-off in progress; the helper sets its own for the games
// it starts, and none of this game's may reach it.
constexpr const char* kHandoffVariables[] = {"QUILLMARN_UPDATE_READY", "QUILLMARN_UPDATE_HELPER",
                                             "QUILLMARN_UPDATE_ROLLBACK", "QUILLMARN_UPDATE_SIGNIN"};

Error from_net(const qm_net::Error& error) { return Error(error.message(), error.causes()); }

// The settings folder made and canonical, and "update" inside it.
Result<std::filesystem::path> update_folder_of(const std::optional<std::filesystem::path>& settings_path) {
    // A bare file name has an empty parent, which stands for the current folder. The settings
    // folder is made if absent, but "update" inside it is only named here.
    std::filesystem::path folder = settings_path ? settings_path->parent_path() : std::filesystem::path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(Error::system(error));
    auto canonical = paths::canonical(folder);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    return *canonical / "update";
}

// Puts the task's result where run_check can read it after the runtime ends. A runtime stopped
// early leaves out as it was.
asio::awaitable<void> store(asio::awaitable<Result<Event>> task, Result<Event>& out) { out = co_await std::move(task); }

}  // namespace

// ---------------------------------------------------------------- channel

std::pair<EventSender, EventReceiver> event_channel() { return EventChannel::make(); }

// ---------------------------------------------------------------- small rules

std::optional<qm_proto::ReleaseOffer> acceptable_offer(const std::optional<qm_proto::ReleaseOffer>& offer,
                                                       std::uint32_t own, const std::set<std::uint32_t>& excluded,
                                                       std::optional<std::uint32_t> rolled_back) {
    // Only a strictly higher number counts: with own at 7, offers of 6 and 7 give nothing, and 8
    // passes unless it is excluded or was rolled back.
    if (!offer || offer->number <= own || excluded.contains(offer->number)) return std::nullopt;
    if (rolled_back && *rolled_back == offer->number) return std::nullopt;
    return offer;
}

std::optional<std::uint32_t> parse_release_number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The limit handed to the parser is what makes the narrowing cast below lossless. Text that
    // does not parse counts the same as no text.
    auto number = startup::parse_unsigned(*text, std::numeric_limits<std::uint32_t>::max());
    if (!number) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

void report_progress(CheckState& state, std::uint64_t total, std::uint64_t done) {
    // 128-bit so that an offer of any 64-bit size cannot wrap the product.
    const unsigned __int128 divisor = total < 2 ? 1 : total;
    // 50 of 200 bytes gives 5000 / 200 = 25. A total of 0 divides by 1 instead, and more bytes
    // than announced are capped at 100.
    const unsigned __int128 percent = static_cast<unsigned __int128>(done) * 100 / divisor;
    const auto capped = static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
    // exchange returns the previous value, so an event goes out only when the whole percentage
    // changes, however small the blocks are.
    if (state.last_percent.exchange(capped) != capped) state.events.send(Event{Event::Progress{capped}});
}

bool loopback_host(std::string_view host) {
    if (host == "localhost") return true;
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

// ---------------------------------------------------------------- the check

Result<Event> take_offer(const std::optional<qm_proto::ReleaseOffer>& offered,
                         const std::filesystem::path& installed_game,
                         const std::optional<std::filesystem::path>& settings_path,
                         const std::set<std::uint32_t>& excluded, CheckState& state) {
    // Tested before the offer, so a game that cannot be updated where it is gets this answer even
    // if there is nothing new.
    if (!platform::can_update(installed_game)) return Event{Event::MoveToApplications{}};

    const auto rollback = startup::lookup_env(kRollbackVariable);
    const auto rolled_back = parse_release_number(rollback ? std::optional(*rollback) : std::nullopt);
    const auto offer = acceptable_offer(offered, build::kReleaseNumber, excluded, rolled_back);
    if (!offer) return Event{Event::NoUpdate{}};
    // Set before the first step that can return an error, so that the Failed event from run_check
    // can name the release concerned.
    state.accepted = offer->number;

    // The running game is verified before update_folder_of makes any folder on disk.
    if (auto running = platform::verify_running(installed_game); !running) return std::unexpected(running.error());

    auto update_folder = update_folder_of(settings_path);
    if (!update_folder) return std::unexpected(std::move(update_folder.error()));
    // Neither folder may contain the other. A stage inside the game's bundle would change the very
    // listing its seal is checked against.
    if (paths::is_within(*update_folder, installed_game) || paths::is_within(installed_game, *update_folder)) {
        return Event{Event::MoveToApplications{}};
    }

    // From here every end but Ready drops the lock with this value.
    auto lock = lock_folder(*update_folder);
    if (!lock) return std::unexpected(std::move(lock.error()));

    // Read under the lock. A recorded process that still runs ends the check quietly with
    // NoUpdate; one that is gone has its record cleared and the check goes on.
    auto handoff = handoff_pid(*update_folder);
    if (!handoff) return std::unexpected(std::move(handoff.error()));
    if (*handoff) {
        // Only a probe that finds the process gone makes the hand-off stale;
        // an id that cannot name one process (0, or beyond pid_t) cannot be
        // inspected and so counts as still running.
        const std::uint32_t recorded = **handoff;
        const bool inspectable = recorded > 0 && recorded <= std::uint32_t{std::numeric_limits<std::int32_t>::max()};
        const bool gone = inspectable &&
                          platform::wait_for_exit(static_cast<std::int32_t>(recorded), std::chrono::milliseconds(0));
        if (!gone) return Event{Event::NoUpdate{}};
        if (auto cleared = clear_handoff(*update_folder, **handoff); !cleared) {
            return std::unexpected(std::move(cleared.error()));
        }
    }

    // A rejection holds for one installation and one number: a copy elsewhere may still take the
    // release, and this copy may take the next one.
    if (const auto rejected = rejected_release(*update_folder);
        rejected && rejected->installed_game == installed_game && rejected->release_number == offer->number) {
        return Event{Event::NoUpdate{}};
    }

    // An ordinary call inside the coroutine, so the runtime's thread stays in it until it returns.
    // Stopping the io_context does not interrupt it; state is the only link to the stop signal
    // here.
    auto staged = download_release(*update_folder, installed_game, *offer, state);
    if (!staged) return std::unexpected(std::move(staged.error()));
    // The lock moves into the event, so the stage stays reserved for as long as the receiver keeps
    // the StagedRelease.
    return Event{Event::Ready{StagedRelease{installed_game, std::move(*staged), *update_folder, std::move(*lock),
                                            offer->number}}};
}

asio::awaitable<Result<Event>> check_release(ClientConfig config, std::optional<std::filesystem::path> settings_path,
                                             std::set<std::uint32_t> excluded, CheckState& state,
                                             qm_net::login_client::Options login) {
    auto link = co_await qm_net::login_client::connect(std::move(config), login);
    if (!link) co_return std::unexpected(from_net(link.error()));

    qm_proto::LoginRequest request;
    request.value = qm_proto::request::Release{qm_proto::ReleasePlatform::kMac, build::kReleaseNumber};
    auto answer = co_await qm_net::login_client::request(*link, std::move(request), login.deadlines);
    // Closed before the answer is examined, so a failed or refused request closes the connection
    // too. The rest of the check does not need it.
    co_await link->connection().close(0, "finished");
    if (!answer) co_return std::unexpected(from_net(answer.error()));
    // An answer of another kind is an error, whereas a Release answer with no offer in it goes on
    // to take_offer and ends as NoUpdate.
    const auto* release = std::get_if<qm_proto::LoginResponse::Release>(&answer->value);
    if (!release) co_return fail("release request refused");

    auto installed = platform::installed_game();
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    co_return take_offer(release->release, *installed, settings_path, excluded, state);
}

// Sends one closing event, after any progress events, unless the check was stopped. Returned
// errors and standard exceptions from the runtime both end as Failed, with the details going to
// diagnostics only.
void run_check(ClientConfig config, std::optional<std::filesystem::path> settings_path,
               std::set<std::uint32_t> excluded, EventSender events, std::ostream& diagnostics,
               qm_net::login_client::Options login, StopSignal* stop) {
    if (auto installed = platform::installed_game(); installed && platform::can_update(*installed)) {
        platform::eject_installer_images(*installed, diagnostics);
    }
    CheckState state(events, stop);
    // Declared, like state, ahead of the runtime: the coroutine refers to both, and a runtime that
    // was stopped destroys the unfinished coroutine only when it leaves scope.
    Result<Event> outcome = fail("update runtime");
    try {
        asio::io_context runtime(1);
        if (stop != nullptr) stop->attach(&runtime);
        asio::co_spawn(runtime,
                       store(check_release(std::move(config), std::move(settings_path), std::move(excluded), state,
                                           std::move(login)),
                             outcome),
                       [](std::exception_ptr thrown) {
                           // Thrown again inside the completion handler, the exception comes out
                           // of runtime.run() and reaches the catch blocks below.
                           if (thrown) std::rethrow_exception(thrown);
                       });
        try {
            runtime.run();
        } catch (...) {
            if (stop != nullptr) stop->attach(nullptr);
            throw;
        }
        // The signal must let go of the runtime before this scope destroys it, on the throwing
        // path as well. attach takes the signal's mutex, so a stop() already using the runtime
        // finishes first.
        if (stop != nullptr) stop->attach(nullptr);
    } catch (const std::exception& thrown) {
        outcome = std::unexpected(Error(thrown.what()).context("update runtime"));
    }
    // A game that quits reads no outcome.
    if (state.stopped()) return;
    if (!outcome) {
        diagnostics << "update unavailable: " << outcome.error().chain() << '\n';
        events.send(Event{Event::Failed{state.accepted}});
        return;
    }
    events.send(std::move(*outcome));
}

// When the game is not an installed one, this also prints the folder it runs from, so callers need
// no message of their own.
bool runs_installed(std::ostream& diagnostics) {
    if (platform::installed_game()) return true;
    const auto program = startup::program_path();
    diagnostics << "updates apply to an installed game; this one runs from "
                << (program ? program->parent_path().string() : std::string("an unknown folder")) << '\n';
    diagnostics.flush();
    return false;
}

Check start(ClientConfig config, std::optional<std::filesystem::path> settings_path, std::set<std::uint32_t> excluded) {
    auto [sender, receiver] = event_channel();
    auto stop = std::make_shared<StopSignal>();
    // The thread owns a share of the StopSignal, which keeps the raw pointer given to run_check
    // valid for the whole run.
    std::thread thread(
        [config = std::move(config), settings_path = std::move(settings_path), excluded = std::move(excluded),
         sender = std::move(sender), stop]() mutable {
            pthread_setname_np(pthread_self(), "update-check");
            run_check(std::move(config), std::move(settings_path), std::move(excluded), std::move(sender), std::cerr,
                      qm_net::login_client::Options{}, stop.get());
        });
    return Check(std::move(receiver), std::move(stop), std::move(thread));
}

// ---------------------------------------------------------------- stopping

void StopSignal::stop() {
    // Flag, runtime and wake-up change under one lock. A runtime is therefore either attached
    // already and stopped here, or attached later and stopped by attach.
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    if (runtime_ != nullptr) runtime_->stop();
    changed_.notify_all();
}

bool StopSignal::stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

// Returns true as soon as stop() has been called, even if that was before the wait began, and
// false when the time runs out.
bool StopSignal::wait_for(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, time, [this] { return stopped_; });
}

void StopSignal::attach(asio::io_context* runtime) {
    const std::lock_guard lock(mutex_);
    runtime_ = runtime;
    // Stopped before the runtime came: it ends as soon as it runs.
    if (stopped_ && runtime_ != nullptr) runtime_->stop();
}

Check::Check(EventReceiver events, std::shared_ptr<StopSignal> stop, std::thread thread)
    : events_(std::move(events)), stop_(std::move(stop)), thread_(std::move(thread)) {}

Check& Check::operator=(Check&& other) noexcept {
    if (this != &other) {
        // Assigning to a std::thread that is still joinable terminates the program, so the check
        // held here is stopped and joined first.
        finish();
        events_ = std::move(other.events_);
        stop_ = std::move(other.stop_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Check::~Check() { finish(); }

// The stop request comes before the join, which would otherwise last until the check ended by
// itself. A Check that was moved from has no joinable thread and returns at once, so the
// destructor can call this unconditionally.
void Check::finish() {
    if (!thread_.joinable()) return;
    if (stop_) stop_->stop();
    thread_.join();
}

// ---------------------------------------------------------------- a kept release

Result<std::optional<StagedRelease>> kept_release(const std::filesystem::path& installed_game,
                                                  const std::optional<std::filesystem::path>& settings_path) {
    // An empty result means there is nothing to take, an error means a step or a check failed, and
    // a StagedRelease has passed verify_release and holds the lock.
    std::filesystem::path folder = settings_path ? settings_path->parent_path() : std::filesystem::path();
    if (folder.empty()) folder = ".";
    // Nothing is made here: without a settings folder no release was kept.
    const auto canonical = paths::canonical(folder);
    if (!canonical) return std::optional<StagedRelease>{};
    const std::filesystem::path update_folder = *canonical / "update";
    const std::filesystem::path stage = update_folder / "stage";
    std::error_code error;
    if (!std::filesystem::is_directory(stage, error)) return std::optional<StagedRelease>{};

    // Held until the function returns, so the stage is also inspected and removed under it. Only
    // success passes it on to the caller.
    auto lock = lock_folder(update_folder);
    if (!lock) return std::unexpected(std::move(lock.error()));
    // A hand-off still under way owns the stage.
    auto handoff = handoff_pid(update_folder);
    if (!handoff) return std::unexpected(std::move(handoff.error()));
    // Unlike take_offer, this does not probe the recorded process: any recorded id leaves the
    // stage untouched.
    if (*handoff) return std::optional<StagedRelease>{};

    // What is left of a stage that holds no release to take goes; only a
    // release that fails its checks is worth a line.
    const auto removed = [&](std::optional<Error> fault) -> Result<std::optional<StagedRelease>> {
        // If the removal itself fails, that error is returned in place of fault.
        if (auto gone = remove_stage(stage); !gone) return std::unexpected(std::move(gone.error()));
        if (fault) return std::unexpected(std::move(*fault));
        return std::optional<StagedRelease>{};
    };
    std::optional<std::filesystem::path> staged;
    // The first name in kGameNames that exists as a folder is taken; the rest are not looked at.
    for (const std::string_view name : platform::kGameNames) {
        if (std::filesystem::is_directory(stage / name, error)) {
            staged = stage / name;
            break;
        }
    }
    if (!staged) return removed(std::nullopt);
    const auto number = parse_release_number(platform::release_file_value(*staged, "release"));
    if (!number) return removed(Error("the staged game names no release"));
    const auto rollback = startup::lookup_env(kRollbackVariable);
    const auto rolled_back = parse_release_number(rollback ? std::optional(*rollback) : std::nullopt);
    const auto rejected = rejected_release(update_folder);
    // Tested before verification, so a release refused earlier is removed without an error,
    // whether or not it would still verify.
    if ((rolled_back && *rolled_back == *number) ||
        (rejected && rejected->installed_game == installed_game && rejected->release_number == *number)) {
        return removed(std::nullopt);
    }
    if (auto verified = platform::verify_release(*staged, installed_game, *number); !verified) {
        return removed(std::move(verified.error()));
    }
    return std::optional<StagedRelease>{StagedRelease{installed_game, *staged, update_folder, std::move(*lock), *number}};
}

}  // namespace qm_client::update

namespace qm_client::update {

Status start_helper(const StagedRelease& staged, std::string_view return_screen,
                    const std::vector<std::string>& arguments) {
    // Verified again right before it is run, since the stage may have changed after the
    // StagedRelease was made.
    if (auto verified = platform::verify_release(staged.staged_game, staged.installed_game, staged.release_number);
        !verified) {
        return verified;
    }
    // The order is fixed for the helper. spawn puts the executable at index 0, so the installed
    // game is argument 2, the update folder 3, this process's id 4 and the return screen 5; the
    // game's own arguments start at 6.
    std::vector<std::string> helper_arguments{"--apply-update", staged.installed_game.string(),
                                              staged.update_folder.string(), std::to_string(::getpid()),
                                              std::string(return_screen)};
    helper_arguments.insert(helper_arguments.end(), arguments.begin(), arguments.end());
    platform::EnvironmentEdit environment;
    environment.remove.assign(std::begin(kHandoffVariables), std::end(kHandoffVariables));
    auto helper = platform::spawn(platform::game_executable(staged.staged_game), helper_arguments, environment);
    if (!helper) return std::unexpected(std::move(helper.error()).context("start checked release"));
    // Records the helper's id, which can only happen after the spawn. handoff_pid reads the record
    // in take_offer and kept_release, and it keeps them off the stage. If writing fails, kill is
    // followed by wait so that the dead helper does not linger as a zombie.
    if (auto written = write_handoff(staged.update_folder, static_cast<std::uint32_t>(helper->pid())); !written) {
        // A helper nobody registered would only wait and give up: stop it.
        (void)helper->kill();
        (void)helper->wait();
        return written;
    }
    return {};
}

}  // namespace qm_client::update
