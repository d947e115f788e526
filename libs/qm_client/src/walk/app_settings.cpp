// The account's settings while the world runs: every frame folds the
// answers that came back into the account copy and the account file (and
// rebuilds what the settings drive when anything changed), and with nothing in
// flight a pass every 5 s resends what is still pending and reads the
// sections again.
#include "qm_client/walk/app.hpp"

namespace qm_client::walk {

void App::send_settings_operation(Operation operation) {
    if (!session) return;
    walk::send_settings_operation(settings_requests, session->request_sender(), std::move(operation));
}

void App::settings_step(Clock::time_point t) {
    answered_settings.clear();
    // The app keeps no character record of its own: the character's macros
    // are neither filed nor read here.
    const std::optional<std::uint64_t> character;
    const bool changed =
        settle_world_settings(settings_requests, answered_settings, account_copy, character, options.config);
    if (changed) {
        if (account) {
            if (const auto path = settings::AccountCopy::path(*account)) settle_answers_in_file(*path, answered_settings);
        }
        applied = input.apply_account(account_copy, options.bindings);
    }
    if (!session) return;
    (void)retry_and_refresh(settings_requests, session->request_sender(), account_copy, settings_retry_clock, t,
                            character.has_value());
}

}  // namespace qm_client::walk
