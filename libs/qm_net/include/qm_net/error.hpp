// The failure value of the network code: a message over the chain of causes
// that led to it. Callers add their context on top as the failure travels up;
// where one text is needed the levels are joined with ": ".
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace qm_net {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // A deadline passed while waiting; the layer that set the deadline turns
    // it into its own text.
    static Error timeout() {
        Error e("timed out");
        e.timed_out_ = true;
        return e;
    }

    // This failure as the first cause under the caller's message.
    Error context(std::string message) && {
        causes_.insert(causes_.begin(), std::move(message_));
        message_ = std::move(message);
        timed_out_ = false;
        return std::move(*this);
    }

    const std::string& message() const { return message_; }
    // Outermost first.
    const std::vector<std::string>& causes() const { return causes_; }
    bool timed_out() const { return timed_out_; }

    // "{message}: {cause 1}: {cause 2} ..."
    std::string text() const {
        std::string out = message_;
        for (const std::string& cause : causes_) {
            out += ": ";
            out += cause;
        }
        return out;
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string message_;
    std::vector<std::string> causes_;
    bool timed_out_ = false;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace qm_net
