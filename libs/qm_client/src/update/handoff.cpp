/*
 * The game's side of the handoff, run in a game that a helper has started. mark_ready checks that
 * the helper named in the variables is the one registered in the update folder and creates the
 * marker file the helper polls for. Its result goes to start_cleanup, whose thread waits for the
 * helper to exit and then clears the update's leftovers under the folder lock.
 */
#include "qm_client/update/handoff.hpp"

#include <fcntl.h>

#include <limits>
#include <iostream>
#include <thread>

#include "io/files.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_client/update/folder.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_core/text.hpp"
#include "update/paths.hpp"

namespace qm_client::update {

std::optional<HandedOver> mark_ready(const HandoffVariables& variables,
                                     const std::optional<std::filesystem::path>& settings_path) {
    if (!variables.helper || !qm_core::is_utf8(*variables.helper)) return std::nullopt;
    const auto pid = startup::parse_unsigned(*variables.helper, std::numeric_limits<std::uint32_t>::max());
    if (!pid) return std::nullopt;
    if (!settings_path) return std::nullopt;

    // Nothing is made here: a game whose settings folder does not exist was
    // not started by a helper of it.
    std::filesystem::path parent = settings_path->parent_path();
    // A bare file name has an empty parent, which stands for the current folder.
    if (parent.empty()) parent = ".";
    const auto canonical = paths::canonical(parent);
    if (!canonical) return std::nullopt;
    HandedOver handed{*canonical / "update", static_cast<std::uint32_t>(*pid)};

    const auto registered = handoff_pid(handed.update_folder);
    // An empty registration also differs from the pid, so a missing handoff file ends here too.
    if (!registered || *registered != std::optional(handed.helper_pid)) return std::nullopt;

    // A game restarted after a rollback is given no marker path; it makes no marker but still
    // returns the handoff, so cleanup can follow.
    if (variables.ready) {
        const std::filesystem::path marker = readiness_marker(handed.update_folder, handed.helper_pid);
        // The variable must equal the path computed here, so it cannot choose where a file is
        // made.
        if (std::filesystem::path(*variables.ready) != marker) return std::nullopt;
        auto made = io::open_file(marker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!made) return std::nullopt;
    }
    return handed;
}

void front_presented(const HandedOver& handed, std::ostream& diagnostics, std::chrono::milliseconds helper_limit) {
    // wait_for_exit takes a signed 32-bit id; a larger value would turn negative in the cast.
    if (handed.helper_pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return;
    if (!platform::wait_for_exit(static_cast<std::int32_t>(handed.helper_pid), helper_limit)) return;
    auto lock = lock_folder(handed.update_folder);
    if (!lock) return;
    // Read again under the lock, because another update may have registered its own helper during
    // the wait.
    const auto registered = handoff_pid(handed.update_folder);
    if (!registered || *registered != std::optional(handed.helper_pid)) return;
    if (auto cleared = clear_handoff(handed.update_folder, handed.helper_pid); !cleared) {
        diagnostics << "update cleanup: " << cleared.error().chain() << '\n';
        diagnostics.flush();
    }
}

// The wait can last up to the helper limit, so it runs on a detached thread that owns its copy of
// the handoff.
void start_cleanup(HandedOver handed) {
    std::thread([handed = std::move(handed)] { front_presented(handed, std::cerr); }).detach();
}

}  // namespace qm_client::update
