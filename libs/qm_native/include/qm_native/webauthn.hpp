// The browser side of a passkey ceremony, which the system sheets do for an
// application and this module does itself for a bare security key: the
// client data the key signs, and the attestation object of a new passkey.
#pragma once

#include <string>
#include <string_view>

#include "qm_native/sheet_codec.hpp"

namespace qm_native::webauthn {

// "webauthn.get" for a sign-in, "webauthn.create" for a new passkey.
inline constexpr std::string_view kGet = "webauthn.get";
inline constexpr std::string_view kCreate = "webauthn.create";

// The client data in its standard member order (type, challenge as
// unpadded base64url, origin, crossOrigin false). An application's origin is
// its relying party's HTTPS origin, as the system sheets write it.
std::string client_data_json(std::string_view type, const Bytes& challenge, std::string_view relying_party);

// Unpadded base64url.
std::string base64url(const Bytes& bytes);

// The attestation object of a new passkey without attestation (the service
// asks for none): {"fmt": "none", "attStmt": {}, "authData": ...} in CBOR,
// with the key's model (AAGUID) in the authenticator data blanked, as a
// browser does for "none", so the answer names no key model. None when the
// authenticator data is too short for the attested credential it announces.
std::optional<Bytes> attestation_object_none(Bytes authenticator_data);

// The payload of one CBOR byte string filling `cbor` exactly; none otherwise.
std::optional<Bytes> cbor_byte_string(const Bytes& cbor);

}  // namespace qm_native::webauthn
