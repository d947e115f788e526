// The JSON that crosses the native module's C interface for the system
// sign-in sheets: a request (the login service's challenge as the sheet glue
// writes it) becomes the description of one system authorization request;
// the system's credential becomes the answer object the glue reads as a
// sign-in proof. Every refusal is the one error `unsupported`; a refused
// request never reaches the system.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qm_json/value.hpp"

namespace qm_native {

enum class NativeSheetError : std::uint8_t { kUnsupported };

using Bytes = std::vector<std::uint8_t>;

// A byte array holds 1 to 65,536 bytes; a credential list at most 64 ids.
inline constexpr std::size_t kMaxByteArray = 65536;
inline constexpr std::size_t kMaxCredentials = 64;

// The system's preferences, as the presenter sets them on the request.
enum class UserVerification : std::uint8_t { kRequired, kPreferred, kDiscouraged };
enum class Attestation : std::uint8_t { kNone, kIndirect, kDirect, kEnterprise };
enum class AppleScope : std::uint8_t { kEmail, kFullName };

// A passkey assertion for the configured relying party.
struct PasskeyAssertionRequest {
    std::string relying_party;
    Bytes challenge;
    std::vector<Bytes> allowed_credentials;  // may be empty
    UserVerification user_verification = UserVerification::kRequired;

    friend bool operator==(const PasskeyAssertionRequest&, const PasskeyAssertionRequest&) = default;
};

// A passkey registration named by the account label.
struct PasskeyRegistrationRequest {
    std::string relying_party;
    Bytes challenge;
    std::string name;
    Bytes user_id;
    std::vector<Bytes> excluded_credentials;
    UserVerification user_verification = UserVerification::kRequired;
    Attestation attestation = Attestation::kNone;

    friend bool operator==(const PasskeyRegistrationRequest&, const PasskeyRegistrationRequest&) = default;
};

struct AppleIdRequest {
    std::array<AppleScope, 2> scopes{AppleScope::kEmail, AppleScope::kFullName};  // in this order
    std::string nonce;
    std::string state;

    friend bool operator==(const AppleIdRequest&, const AppleIdRequest&) = default;
};

using SheetRequest = std::variant<PasskeyAssertionRequest, PasskeyRegistrationRequest, AppleIdRequest>;

// The system's credentials, each member as the system may leave it absent.
struct PasskeyAssertion {
    Bytes credential_id;
    Bytes raw_client_data_json;
    std::optional<Bytes> raw_authenticator_data;
    std::optional<Bytes> signature;
    std::optional<Bytes> user_id;
};

struct PasskeyRegistration {
    Bytes credential_id;
    Bytes raw_client_data_json;
    std::optional<Bytes> raw_attestation_object;
};

struct AppleIdCredential {
    std::optional<Bytes> identity_token;
    std::optional<Bytes> authorization_code;
    std::string user;
    std::optional<std::string> state;
};

using Credential = std::variant<PasskeyAssertion, PasskeyRegistration, AppleIdCredential>;

class NativeSheetCodec {
public:
    // The one relying party whose passkeys the service registers; requests
    // naming any other are refused.
    explicit NativeSheetCodec(std::string relying_party) : relying_party_(std::move(relying_party)) {}

    // The request object by its "kind": "passkey", "passkey_create" or
    // "apple". Members a kind does not name are ignored; a member given twice
    // is refused.
    std::expected<SheetRequest, NativeSheetError> request(std::string_view json) const;
    std::expected<SheetRequest, NativeSheetError> request(const qm_json::Value& request) const;

    // The answer object's compact JSON for the credential of a sheet opened
    // for `kind`; an Apple answer needs the state kept from the request.
    std::expected<std::string, NativeSheetError> answer(const Credential& credential, std::string_view kind,
                                                        const std::optional<std::string>& request_state) const;

private:
    std::string relying_party_;
};

}  // namespace qm_native
