// The failure value of the network code and of the client above it: a
// message over the chain of context messages that led to it. Callers add
// their context on top as the failure travels up; where one text is needed
// the levels are joined with ": ". The shell returns it from `desktop::run`,
// and the process entry prints its debug form.
//
// No backtrace is captured: the debug form has a place for one, but this
// build records none.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qm_net {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    // A message over causes given nearest first.
    Error(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes)) {}

    // A deadline passed while waiting; the layer that set the deadline turns
    // it into its own text.
    static Error timeout() {
        Error e("timed out");
        e.timed_out_ = true;
        return e;
    }

    // The system's text for an error number or code, as the error's message.
    static Error system(int error_number);
    static Error system(const std::error_code& code);

    // This error as the nearest cause under a new outer message:
    // `read(...).error().context("read sign-in configuration")`. The result
    // is no longer a time-out: the outer layer has said what it means.
    Error context(std::string outer) &&;
    // `outer` with this error's whole chain below it.
    Error under(std::string outer) const& { return Error(*this).context(std::move(outer)); }

    const std::string& message() const { return message_; }
    // Nearest cause first, the root cause last.
    const std::vector<std::string>& causes() const { return causes_; }
    bool timed_out() const { return timed_out_; }

    // "{message}: {cause}: {cause} ..."
    std::string text() const;
    // The same text: the form the update prints on its standard-error lines.
    std::string chain() const { return text(); }

    // The form the process entry prints after "Error: ": the message; when
    // there are causes, a blank line, "Caused by:" and one indented line per
    // cause, numbered from 0 when there is more than one.
    std::string debug() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string message_;
    std::vector<std::string> causes_;
    bool timed_out_ = false;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace qm_net
