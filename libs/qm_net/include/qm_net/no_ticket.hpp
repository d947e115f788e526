// Why no world ticket could be had: the five outcomes the world entry and the
// world client tell apart.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace qm_net::world_client {

class NoTicket {
public:
    enum class Kind : std::uint8_t {
        kSignedOut,    // the login service no longer knows the session
        kUnsettled,    // the content kept changing under the client
        kReason,       // any other failure, with its text
        kRateLimited,  // asked too often, or the service is busy
        kOutdated,     // this release is too old to play
    };

    static NoTicket signed_out() { return NoTicket(Kind::kSignedOut, {}); }
    static NoTicket unsettled() { return NoTicket(Kind::kUnsettled, {}); }
    static NoTicket reason(std::string text) { return NoTicket(Kind::kReason, std::move(text)); }
    static NoTicket rate_limited() { return NoTicket(Kind::kRateLimited, {}); }
    static NoTicket outdated() { return NoTicket(Kind::kOutdated, {}); }

    Kind kind() const { return kind_; }
    // The text of a kReason; empty for the others.
    const std::string& text() const { return text_; }

    friend bool operator==(const NoTicket&, const NoTicket&) = default;

private:
    NoTicket(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// "SignedOut", "Unsettled", "Reason(text)", "RateLimited", "Outdated": for
// test messages and logs. A reason text never holds a secret.
std::ostream& operator<<(std::ostream& out, const NoTicket& no_ticket);

}  // namespace qm_net::world_client
