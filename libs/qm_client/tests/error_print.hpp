// Failed expectations show an application error as its chain of texts.
#pragma once

#include <ostream>

#include "qm_client/error.hpp"

namespace qm_client {

inline void PrintTo(const Error& error, std::ostream* out) { *out << '"' << error.chain() << '"'; }

}  // namespace qm_client
