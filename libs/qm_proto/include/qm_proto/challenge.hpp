// The challenge of a started sign-in: how the account must be proved. The six
// kinds this client carries out are read strictly; any other well-formed kind
// is kept whole as a sign-in payload, and the answer carrying it stays
// readable.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "qm_json/json.hpp"
#include "qm_proto/login_values.hpp"
#include "qm_proto/sign_in_value.hpp"

namespace qm_proto {

namespace challenge {

// A code sent by e-mail or by text message; no members.
struct EmailCode {
    friend bool operator==(const EmailCode&, const EmailCode&) = default;
};
struct TextCode {
    friend bool operator==(const TextCode&, const TextCode&) = default;
};
// A passkey assertion.
struct Passkey {
    std::string rp_id;
    std::string origin;  // as the service names it; the native sheets do not read it
    Bytes challenge;
    std::vector<Bytes> allowed_credentials;
    friend bool operator==(const Passkey&, const Passkey&) = default;
};
// A passkey registration.
struct PasskeyCreate {
    std::string rp_id;
    std::string origin;
    Bytes challenge;
    Bytes user_id;
    std::string account_label;
    std::vector<Bytes> excluded_credentials;  // a new passkey must not duplicate these
    friend bool operator==(const PasskeyCreate&, const PasskeyCreate&) = default;
};
// Sign in with Apple in the native sheet.
struct Apple {
    std::string nonce;
    std::string state;  // comes back in the proof
    friend bool operator==(const Apple&, const Apple&) = default;
};
// Sign in with Apple through the system browser.
struct AppleWeb {
    std::string url;
    std::string state;
    friend bool operator==(const AppleWeb&, const AppleWeb&) = default;
};
// A kind this client does not know, kept whole.
struct Raw {
    sign_in_value::SignInPayload payload;
    friend bool operator==(const Raw&, const Raw&) = default;
};

}  // namespace challenge

struct SignInChallenge {
    using EmailCode = challenge::EmailCode;
    using TextCode = challenge::TextCode;
    using Passkey = challenge::Passkey;
    using PasskeyCreate = challenge::PasskeyCreate;
    using Apple = challenge::Apple;
    using AppleWeb = challenge::AppleWeb;
    using Raw = challenge::Raw;

    // The position of each known kind (0 to 5) is also its number form.
    std::variant<EmailCode, TextCode, Passkey, PasskeyCreate, Apple, AppleWeb, Raw> value;

    // Compact JSON, "kind" first; a raw challenge as its payload's canonical
    // text. The request the native sheets act on.
    void serialize(std::string& out) const;

    friend bool operator==(const SignInChallenge&, const SignInChallenge&) = default;
};

}  // namespace qm_proto

// Read from the "challenge" member of a started sign-in: first as one of the
// known kinds (tag "kind" in any position, or as its number 0 to 5; strict
// members; or the array form), and only when that fails, whatever the reason,
// as a raw payload. When both fail: "data did not match any variant of
// untagged enum SignInChallenge"; a fault in the JSON text itself is reported
// as it is.
template <>
struct qm_json::Kind<qm_proto::SignInChallenge> {
    static bool read(Reader& r, qm_proto::SignInChallenge& out);
    static void write(Writer& w, const qm_proto::SignInChallenge& value);
};
