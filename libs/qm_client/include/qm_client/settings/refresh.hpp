// The settings refresh run: what the refresh thread of `refresh_login`
// does, on the calling thread and over a given login connection, so that a
// run can be driven step by step.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qm_client/auth.hpp"
#include "qm_client/settings/account_settings.hpp"
#include "qm_net/client_config.hpp"

namespace qm_client::settings {

// One settings request: the counter's next number, the operation and the
// session token, over the open connection. None when the exchange failed.
std::optional<qm_proto::LoginResponse> exchange(const Operation& operation, std::uint64_t& counter,
                                                auth::Session& link, const std::string& session_token);

// Under REFRESH_LOCK: takes the owner's queued account operations; then,
// when there is anything to do, connects and runs the exchange (reading the
// whole account first when `read_all`), settling every accepted answer into
// the owner. Ends silently at the first failure; true when the run was
// complete.
bool run_refresh(AccountSettings& owner, const auth::Connector& connect, const std::string& session_token,
                 bool read_all);

// Starts the refresh thread for the owner's signed-in account: the run
// above, over the login service's connection. Nothing is reported.
void refresh_login(std::shared_ptr<AccountSettings> owner, qm_net::ClientConfig config, std::string session_token,
                   bool read_all);

}  // namespace qm_client::settings
