// Passkeys on FIDO2 security keys: the small interface the sheet presenter
// talks to, with one implementation on libfido2 (USB HID keys) and fakes in
// the tests. A key is asked for one assertion or one new credential at a
// time; both calls block until the player acts on the key, the key's time
// limit passes or cancel() is called from another thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm_native/sheet_codec.hpp"

namespace qm_native::fido2 {

// A sign-in with one of the key's credentials for the relying party.
struct AssertionRequest {
    std::string relying_party;
    // The key signs this text's SHA-256; the service reads the text itself.
    std::string client_data_json;
    std::vector<Bytes> allowed_credentials;  // empty: any of the key's passkeys for the party
    bool user_verification = true;           // required: presence alone is not enough

    friend bool operator==(const AssertionRequest&, const AssertionRequest&) = default;
};

// A new passkey (kept on the key, so it can sign in without naming it).
struct RegistrationRequest {
    std::string relying_party;
    std::string client_data_json;
    Bytes user_id;
    std::string user_name;
    std::vector<Bytes> excluded_credentials;  // the key must not hold one of these already
    bool user_verification = true;

    friend bool operator==(const RegistrationRequest&, const RegistrationRequest&) = default;
};

struct Assertion {
    Bytes credential_id;  // may be empty when the request allowed exactly one
    Bytes authenticator_data;
    Bytes signature;
    std::optional<Bytes> user_handle;  // none for a credential the key does not keep
};

struct Registration {
    Bytes credential_id;
    Bytes authenticator_data;  // with the attested credential data (the new public key)
};

enum class Failure : std::uint8_t {
    kCancelled,  // cancel() was called, or the player declined on the key
    kFailed,     // anything else: no matching credential, time limit, key removed,
                 // no way to verify the player on this key
};

class Authenticator {
public:
    virtual ~Authenticator() = default;
    virtual std::expected<Assertion, Failure> get_assertion(const AssertionRequest& request) = 0;
    virtual std::expected<Registration, Failure> make_credential(const RegistrationRequest& request) = 0;
    // Safe from any thread while one of the calls above runs; a no-op otherwise.
    virtual void cancel() = 0;
};

// The first FIDO2 key connected to the machine, opened; none when no key
// answers. Fast enough for the main thread (device listing and one
// initialisation exchange).
std::unique_ptr<Authenticator> open_first_key();

}  // namespace qm_native::fido2
