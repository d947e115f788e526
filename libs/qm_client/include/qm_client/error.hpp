// The client's application error is the network code's: one message over the
// chain of context messages that led to it (see qm_net/error.hpp), so a
// failure crosses from the network into the client without being re-worded.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "qm_net/error.hpp"

namespace qm_client {

using Error = qm_net::Error;

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

}  // namespace qm_client
