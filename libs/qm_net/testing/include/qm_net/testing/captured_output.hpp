// Standard output of this process sent to a file while the value lives
// (the session and the app write their report lines there); the lines are
// read once it is given back, so a failing check still reaches the console.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qm_net::testing {

class CapturedOutput {
public:
    explicit CapturedOutput(std::filesystem::path file);
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    ~CapturedOutput();

    // Gives standard output back (once) and reads what was written.
    std::vector<std::string> release();

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace qm_net::testing
