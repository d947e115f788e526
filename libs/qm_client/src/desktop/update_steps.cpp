// The running game's side of the self-update, inside the front frame: the
// update channel's events shown by the front end, the relaunch into the
// helper once a release is staged, and in a game that a helper started, the
// readiness marker and the cleanup once its first front frame is on screen.
#include <unistd.h>

#include <algorithm>
#include <string>

#include "qm_client/desktop/game.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_client/update/handoff.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_client/update/process.hpp"

namespace qm_client::desktop {
namespace {

using update::Event;

// Variables of a hand-off in progress; the helper sets its own for the games
// it starts, and none of this game's may reach it.
constexpr const char* kHandoffVariables[] = {"QUILLMARN_UPDATE_READY", "QUILLMARN_UPDATE_HELPER",
                                             "QUILLMARN_UPDATE_ROLLBACK", "QUILLMARN_UPDATE_SIGNIN"};

}  // namespace

void Desktop::start_player_update() {
    // A player who asks while the start-up check still runs is answered by
    // that check, from now on as the player's own.
    if (update_events) {
        update_from_front = true;
        return;
    }
    if (!update_setup.installed) {
        front.end_player_update("update_move_mac");
        return;
    }
    // The front end asks only with a sign-in configuration and a settings
    // path; without them it is left as it was.
    if (!update_setup.sign_in || !update_setup.settings_path) {
        front.update_check_ended(std::nullopt);
        return;
    }
    StartUpdate& start = update_setup.start;
    update_events = start ? start(*update_setup.sign_in, update_setup.settings_path, failed_releases)
                          : update::start(*update_setup.sign_in, update_setup.settings_path, failed_releases);
    update_from_front = true;
}

void Desktop::drain_update_events() {
    while (update_events) {
        std::optional<Event> event = update_events->try_receive();
        if (!event) {
            // A thread that ended without its final event failed.
            if (update_events->closed()) update_ended(Event{Event::Failed{}});
            return;
        }
        if (const auto* progress = std::get_if<Event::Progress>(&event->value)) {
            // The start-up check downloads out of sight; the front end's
            // status is the player's.
            if (update_from_front) {
                front.show_update_progress(static_cast<float>(std::min<std::uint8_t>(progress->percent, 100)) /
                                           100.0f);
            }
            continue;
        }
        if (auto* ready = std::get_if<Event::Ready>(&event->value)) return relaunch(std::move(ready->release));
        return update_ended(*event);
    }
}

void Desktop::update_ended(const Event& final_event) {
    update_events.reset();
    const bool moved = std::holds_alternative<Event::MoveToApplications>(final_event.value);
    if (const auto* failed = std::get_if<Event::Failed>(&final_event.value); failed && failed->release) {
        failed_releases.insert(*failed->release);
    }
    if (std::exchange(update_from_front, false)) {
        // A check that found nothing did not fail: after "game_outdated" the
        // player reads that again.
        if (std::holds_alternative<Event::NoUpdate>(final_event.value)) {
            front.player_update_found_nothing();
            return;
        }
        front.end_player_update(moved ? "update_move_mac" : "update_failed");
        return;
    }
    end_check(moved ? std::optional(strings::text("update_move_mac")) : std::nullopt);
}

void Desktop::end_check(std::optional<std::string> notice) {
    front.set_update_notice(std::move(notice));
    front.update_check_ended(std::nullopt);
    update_from_front = false;
}

Status Desktop::start_helper(const update::StagedRelease& staged) {
    if (auto verified = update::platform::verify_release(staged.staged_game, staged.installed_game,
                                                         staged.release_number);
        !verified) {
        return verified;
    }
    std::vector<std::string> arguments{"--apply-update",
                                       staged.installed_game.string(),
                                       staged.update_folder.string(),
                                       std::to_string(::getpid()),
                                       update_from_front ? "signin" : "startup"};
    arguments.insert(arguments.end(), update_setup.arguments.begin(), update_setup.arguments.end());
    update::platform::EnvironmentEdit environment;
    environment.remove.assign(std::begin(kHandoffVariables), std::end(kHandoffVariables));
    auto helper = update::platform::spawn(update::platform::game_executable(staged.staged_game), arguments,
                                          environment);
    if (!helper) return std::unexpected(std::move(helper.error()).context("start checked release"));
    if (auto written = update::write_handoff(staged.update_folder, static_cast<std::uint32_t>(helper->pid()));
        !written) {
        // A helper nobody registered would only wait and give up: stop it.
        (void)helper->kill();
        (void)helper->wait();
        return written;
    }
    return {};
}

void Desktop::relaunch(update::StagedRelease staged) {
    Status started = start_helper(staged);
    if (started) {
        // The lock stays held until this process ends; the helper waits for
        // that before it takes it.
        pending_relaunch = std::move(staged);
        update_events.reset();
        quit_requested = true;
        return;
    }
    Error error = std::move(started.error());
    if (auto removed = update::remove_stage(staged.update_folder / "stage"); !removed) {
        error = std::move(removed.error());
    }
    if (outputs.diagnostics != nullptr) {
        *outputs.diagnostics << "update could not start: " << error.chain() << '\n';
        outputs.diagnostics->flush();
    }
    failed_releases.insert(staged.release_number);
    staged.lock.close();
    update_events.reset();
    if (std::exchange(update_from_front, false)) {
        front.end_player_update("update_failed");
        return;
    }
    end_check(std::nullopt);
}

void Desktop::complete_handoff() {
    handoff_done = true;
    const startup::EnvValue helper = startup::lookup_env("QUILLMARN_UPDATE_HELPER");
    const startup::EnvValue ready = startup::lookup_env("QUILLMARN_UPDATE_READY");
    // A marker name that is not text names no marker of ours.
    if (!helper || (!ready && ready.error() == startup::EnvMissing::kNotText)) return;
    update::HandoffVariables variables;
    variables.helper = *helper;
    if (ready) variables.ready = *ready;
    if (auto handed = update::mark_ready(variables, update_setup.settings_path)) {
        update::start_cleanup(std::move(*handed));
    }
}

}  // namespace qm_client::desktop
