// The settings refresh run: what the refresh thread of
// AccountCopy::refresh_login does, on the calling thread and over a given
// login connection, so that a run can be driven step by step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "qm_client/auth.hpp"
#include "qm_client/settings/account_copy.hpp"
#include "qm_core/channel.hpp"

namespace qm_client::settings {

// One settings request: the counter's next number, the operation and the
// session token, over the open connection. None when the exchange failed.
std::optional<qm_proto::LoginResponse> exchange(const Operation& operation, std::uint64_t& counter,
                                                auth::Session& link, const std::string& session_token);

// Under REFRESH_LOCK: loads the copy at `path` and sends it; then, when
// there is anything to do, connects and runs the exchange, settling every
// accepted answer into the file, and sends the final copy. Ends silently at
// the first failure.
void run_refresh(const std::filesystem::path& path, const auth::Connector& connect,
                 const std::string& session_token, bool read_all, qm_core::Channel<AccountCopy>::Sender& out);

}  // namespace qm_client::settings
