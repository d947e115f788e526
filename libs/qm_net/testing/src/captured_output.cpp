/*
 * Points the process's standard output descriptor at a file and later restores it, keeping the
 * original alive as a duplicate in the meantime.
 */
#include "qm_net/testing/captured_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace qm_net::testing {

CapturedOutput::CapturedOutput(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
}

CapturedOutput::~CapturedOutput() { release(); }

std::vector<std::string> CapturedOutput::release() {
    if (saved_ >= 0) {
        // Text still in the stdio buffer belongs to the file, so it is flushed before the
        // descriptor changes back.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        // A later call, such as the destructor's, now skips the restore.
        saved_ = -1;
    }
    std::vector<std::string> lines;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace qm_net::testing
