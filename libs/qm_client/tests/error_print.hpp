// Failed expectations show an application error as its chain of texts.
#pragma once

#include <ostream>

#include "qm_client/error.hpp"

// The error type is the network code's, so its printer sits in that namespace
// for the test framework to find.
namespace qm_net {

inline void PrintTo(const Error& error, std::ostream* out) { *out << '"' << error.text() << '"'; }

}  // namespace qm_net
