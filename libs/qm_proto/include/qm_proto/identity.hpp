// The account identity the login service sends with every answer about a
// known account, and the reason of a refusal. Both are only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm_json/json.hpp"

namespace qm_proto {

struct SignInIdentity {
    std::string display_name;
    bool created = false;
    std::vector<std::string> methods;  // as given: repeats stay, any text
    // Seconds since the Unix epoch; none when no passkey is offered.
    std::optional<std::uint64_t> passkey_offer_expires_at;

    friend bool operator==(const SignInIdentity&, const SignInIdentity&) = default;
};

// Held as its index; "busy" and "rate_limited" are distinct on the wire.
enum class RejectReason : std::uint8_t {
    kInvalidRequest,
    kInvalidCredentials,
    kAccountConflict,
    kMethodDisabled,
    kRateLimited,
    kBusy,
    kUnavailable,
    kBanned,
    kExpired,
    kOutdated,
    kPhoneRequired,
    kPhoneNotMobile,
    kPhoneAlreadyUsed,
};

constexpr auto describe(qm_json::Tag<SignInIdentity>) {
    using qm_json::field;
    return qm_json::record<SignInIdentity>("SignInIdentity", field("display_name", &SignInIdentity::display_name),
                                           field("created", &SignInIdentity::created),
                                           field("methods", &SignInIdentity::methods),
                                           field("passkey_offer_expires_at", &SignInIdentity::passkey_offer_expires_at));
}

constexpr auto describe(qm_json::Tag<RejectReason>) {
    return qm_json::enumeration<RejectReason>("invalid_request", "invalid_credentials", "account_conflict",
                                              "method_disabled", "rate_limited", "busy", "unavailable", "banned",
                                              "expired", "outdated", "phone_required", "phone_not_mobile",
                                              "phone_already_used")
        .accepts_empty_object();
}

}  // namespace qm_proto
