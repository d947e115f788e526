/*
 * An error is a message with its list of causes, outermost first. Each added context pushes the
 * old message to the front of that list, and the two renderings walk it in order.
 */
#include "qm_net/error.hpp"

namespace qm_net {

Error Error::system(int error_number) { return system(std::error_code(error_number, std::system_category())); }

Error Error::system(const std::error_code& code) { return Error(code.message()); }

Error Error::context(std::string outer) && {
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(outer);
    // Wrapping clears the timeout mark, so a caller has to ask timed_out() before adding context.
    timed_out_ = false;
    return std::move(*this);
}

std::string Error::text() const {
    std::string out = message_;
    for (const std::string& cause : causes_) {
        out += ": ";
        out += cause;
    }
    return out;
}

std::string Error::debug() const {
    std::string out = message_;
    if (causes_.empty()) return out;
    out += "\n\nCaused by:";
    if (causes_.size() == 1) {
        out += "\n    ";
        out += causes_.front();
        return out;
    }
    for (std::size_t i = 0; i < causes_.size(); ++i) {
        out += "\n    ";
        out += std::to_string(i);
        out += ": ";
        out += causes_[i];
    }
    return out;
}

}  // namespace qm_net
