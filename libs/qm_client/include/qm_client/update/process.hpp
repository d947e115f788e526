// Child processes of the self-update: started with an edited copy of this
// process's environment, asked whether they ended, killed and reaped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qm_client/error.hpp"

namespace qm_client::update::platform {

// This process's environment with some variables removed and others set;
// every other variable is inherited as it stands.
struct EnvironmentEdit {
    std::vector<std::string> remove;
    std::map<std::string, std::string> set;
};

// A started child. Dropping the value lets the child go on running, unwaited,
// as the helper does with the new game; kill() and wait() end it.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}

    pid_t pid() const { return pid_; }

    // Whether the child has ended; reaps it when it has.
    Result<bool> has_ended();
    // SIGKILL; a child already reaped is no error.
    Status kill();
    // Blocks until the child has ended and reaps it.
    Status wait();

private:
    pid_t pid_;
    bool reaped_ = false;
};

// Starts `executable` with `arguments` (the program name is the executable's
// path) and the edited environment; standard input, output and error are
// this process's.
Result<Child> spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                    const EnvironmentEdit& environment);

}  // namespace qm_client::update::platform
