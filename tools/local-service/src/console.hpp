// The service's console: one line at a time from any of its threads, to the
// sink the caller chose (standard output by default).
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace qm_local_service {

class Console {
public:
    using Sink = std::function<void(const std::string& line)>;

    explicit Console(Sink sink) : sink_(std::move(sink)) {}

    void line(const std::string& text) {
        const std::lock_guard lock(mutex_);
        if (sink_) {
            sink_(text);
            return;
        }
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
    Sink sink_;
};

}  // namespace qm_local_service
