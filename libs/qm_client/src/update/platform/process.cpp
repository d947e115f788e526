/*
 * Starts another program with its own arguments and an edited copy of this process's environment,
 * then follows it by process id. spawn builds the strings and passes pointers to them; the Child
 * it returns is polled by has_ended, ended by kill and collected by wait. has_ended and wait both
 * set reaped_ once waitpid hands back the child's id, and after that no method uses the id again.
 */
#include "qm_client/update/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qm_client::update::platform {
namespace {

std::vector<std::string> edited_environment(const EnvironmentEdit& edit) {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        // A variable in edit.set is left out here and appended after the loop, so PATH=/bin with
        // PATH set to /x gives only PATH=/x.
        bool dropped = edit.set.contains(std::string(name));
        for (const std::string& removed : edit.remove) dropped = dropped || name == removed;
        if (!dropped) out.emplace_back(variable);
    }
    for (const auto& [name, value] : edit.set) out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into texts, which must outlive them unchanged; the closing null marks the end
// for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Result<Child> spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                    const EnvironmentEdit& environment) {
    std::vector<std::string> argv_texts;
    argv_texts.push_back(executable.native());
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_texts = edited_environment(environment);
    std::vector<char*> argv = c_strings(argv_texts);
    std::vector<char*> envp = c_strings(env_texts);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), envp.data());
    // posix_spawn returns the error number itself instead of setting errno.
    if (failed != 0) return std::unexpected(Error::system(failed));
    return Child(pid);
}

Result<bool> Child::has_ended() {
    if (reaped_) return true;
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            reaped_ = true;
            return true;
        }
        if (got == 0) return false;
        if (errno != EINTR) return std::unexpected(Error::system(errno));
    }
}

Status Child::kill() {
    // A reaped child's id may already belong to another process, so no signal goes out.
    if (reaped_) return {};
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(Error::system(errno));
    return {};
}

Status Child::wait() {
    if (reaped_) return {};
    int status = 0;
    for (;;) {
        if (::waitpid(pid_, &status, 0) == pid_) {
            reaped_ = true;
            return {};
        }
        if (errno != EINTR) return std::unexpected(Error::system(errno));
    }
}

}  // namespace qm_client::update::platform
