// The new game's side of the hand-off: once its first front frame has
// reached the screen it tells the helper so with the readiness marker, and a
// short thread of its own clears what the hand-off left once the helper is
// gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace qm_client::update {

// What the hand-off's variables said, read by the caller.
struct HandoffVariables {
    std::optional<std::string> helper;  // QUILLMARN_UPDATE_HELPER
    std::optional<std::string> ready;   // QUILLMARN_UPDATE_READY
};

// The helper this game was started by, and the update folder they share.
struct HandedOver {
    std::filesystem::path update_folder;
    std::uint32_t helper_pid = 0;
};

// Checks the hand-off after the first presented front frame and creates the
// readiness marker the helper waits for. None when this game was not started
// by a helper of this update folder (a missing or malformed variable, no
// settings path, no matching "handoff", a marker named elsewhere or one that
// cannot be created): the helper then gives up and rolls back. A game
// restarted after a rollback (no ready variable) creates no marker but still
// cleans up.
std::optional<HandedOver> mark_ready(const HandoffVariables& variables,
                                     const std::optional<std::filesystem::path>& settings_path);

// The cleanup thread's body: waits up to `helper_limit` for the helper to
// end, then under the update lock clears the hand-off it registered. Every
// failure before the clearing ends it silently; a failed clearing prints
// "update cleanup: ...".
void front_presented(const HandedOver& handed, std::ostream& diagnostics,
                     std::chrono::milliseconds helper_limit = std::chrono::seconds(60));

// Starts front_presented on a detached thread writing to standard error.
void start_cleanup(HandedOver handed);

}  // namespace qm_client::update
