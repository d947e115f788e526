// The session's report lines: to standard output unless a test listens.
#pragma once

#include <cstdio>
#include <string>

#include "walk/session/state.hpp"

namespace qm_client::walk::session {

inline void report(const Session& s, const std::string& line) {
    if (s.print) {
        s.print(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace qm_client::walk::session
