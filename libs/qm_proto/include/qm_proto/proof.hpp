// The proof that answers a sign-in challenge: a typed code, a native sheet's
// passkey or Apple result, or the browser hand-off. Known kinds are read
// strictly; a proof of any other well-formed kind is kept whole as a sign-in
// payload and travels on unchanged in the "finish" request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qm_json/json.hpp"
#include "qm_proto/login_values.hpp"
#include "qm_proto/sign_in_value.hpp"

namespace qm_proto {

namespace proof {

struct Code {
    std::string code;
    friend bool operator==(const Code&, const Code&) = default;
};
struct Passkey {
    Bytes credential_id;
    Bytes client_data_json;
    Bytes authenticator_data;
    Bytes signature;
    Bytes user_handle;
    friend bool operator==(const Passkey&, const Passkey&) = default;
};
struct PasskeyCreate {
    Bytes credential_id;
    Bytes client_data_json;
    Bytes attestation_object;
    friend bool operator==(const PasskeyCreate&, const PasskeyCreate&) = default;
};
struct Apple {
    Bytes identity_token;
    Bytes authorization_code;
    std::string user_id;
    std::string state;
    friend bool operator==(const Apple&, const Apple&) = default;
};
struct AppleWeb {
    std::string handoff;
    std::string state;
    friend bool operator==(const AppleWeb&, const AppleWeb&) = default;
};
struct Raw {
    sign_in_value::SignInPayload payload;
    friend bool operator==(const Raw&, const Raw&) = default;
};

}  // namespace proof

struct SignInProof {
    using Code = proof::Code;
    using Passkey = proof::Passkey;
    using PasskeyCreate = proof::PasskeyCreate;
    using Apple = proof::Apple;
    using AppleWeb = proof::AppleWeb;
    using Raw = proof::Raw;

    // The position of each known kind (0 to 4) is also its number form.
    std::variant<Code, Passkey, PasskeyCreate, Apple, AppleWeb, Raw> value;

    // A native sheet's answer: one JSON value with only whitespace around it,
    // read as a known kind or else as a raw payload. None when both fail; the
    // reason is not kept.
    static std::optional<SignInProof> deserialize(std::string_view text);
    // Compact JSON, "kind" first and the members in declared order; a raw
    // proof as its payload's canonical text.
    void serialize(std::string& out) const;

    friend bool operator==(const SignInProof&, const SignInProof&) = default;
};

}  // namespace qm_proto

template <>
struct qm_json::Kind<qm_proto::SignInProof> {
    // As the challenge: known kinds, then a raw payload, else "data did not
    // match any variant of untagged enum SignInProof".
    static bool read(Reader& r, qm_proto::SignInProof& out);
    static void write(Writer& w, const qm_proto::SignInProof& value);
};
