// The running game's side of the self-update, inside the front frame: the
// update channel's events shown by the front end, the relaunch into the
// helper once a release is staged and the moment is safe, and in a game that
// a helper started, the readiness marker and the cleanup once its first
// front frame is on screen.

#include <algorithm>
#include <string>

#include "qm_client/desktop/game.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_client/update/handoff.hpp"

namespace qm_client::desktop {
namespace {

using update::Event;

}  // namespace

void Desktop::start_player_update() {
    // A release that waits is the update the player asks for.
    if (kept_release) {
        update_from_front = true;
        return confirm_restart();
    }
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
    if (kept_release && restart_after && surface_submissions > *restart_after) {
        std::optional<update::StagedRelease> staged = std::exchange(kept_release, std::nullopt);
        return relaunch(std::move(*staged));
    }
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
        if (auto* ready = std::get_if<Event::Ready>(&event->value)) {
            // The player who asked waits on the update's screen; a release
            // the start-up found waits for a safe moment.
            if (update_from_front) return relaunch(std::move(ready->release));
            return keep_release(std::move(ready->release));
        }
        return update_ended(*event);
    }
}

void Desktop::keep_release(update::StagedRelease staged) {
    // Never from under the player: signing in, on the settings, loading or in
    // the world. The title and home screens offer the restart; otherwise the
    // next start takes it (the lock goes with this process).
    kept_release = std::move(staged);
    update_events.reset();
    front.set_release_ready(true);
    end_check(strings::text("update_ready"));
}

void Desktop::confirm_restart() {
    if (!kept_release || restart_after) return;
    front.show_restart();
    front.set_update_notice(std::nullopt);
    // One frame shows that the game restarts by itself; the next hands over.
    restart_after = surface_submissions;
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

void Desktop::relaunch(update::StagedRelease staged) {
    const bool confirmed = std::exchange(restart_after, std::nullopt).has_value();
    Status started = update::start_helper(staged, update_from_front ? "signin" : "startup", update_setup.arguments);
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
    front.set_release_ready(false);
    if (std::exchange(update_from_front, false) || confirmed) {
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
