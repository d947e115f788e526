// The service's side of a passkey ceremony: it reads what a client's
// authenticator made (a new credential's attestation object, a sign-in's
// assertion) and checks it against the challenge the service handed out.
//
// Everything here comes from the peer and is treated as hostile: every CBOR
// length and count is checked against the bytes left before anything is
// taken, nesting is bounded, and only the one key kind passkeys use here is
// accepted (EC2 on P-256 with ES256).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qm_proto/proof.hpp"

namespace qm_local_service::passkeys {

using Bytes = std::vector<std::uint8_t>;

// A credential id longer than this is refused, as browsers refuse it.
inline constexpr std::size_t kMaxCredentialId = 1023;
// Random bytes in every challenge.
inline constexpr std::size_t kChallengeBytes = 32;

// Flag bits of the authenticator data.
inline constexpr std::uint8_t kUserPresent = 0x01;
inline constexpr std::uint8_t kAttestedData = 0x40;
inline constexpr std::uint8_t kExtensionData = 0x80;

// A registered passkey: its id, its public key as an uncompressed P-256
// point (0x04, x, y) and the last signature counter it reported.
struct Credential {
    Bytes id;
    Bytes public_key;
    std::uint32_t sign_count = 0;
};

// What one ceremony must match: the challenge handed out and the party.
struct Ceremony {
    std::string_view rp_id;
    std::string_view origin;
    const Bytes& challenge;
};

// Why a proof is refused: unreadable (its bytes are not the structure they
// claim to be) or readable but not matching what was asked.
enum class Fault : std::uint8_t { kUnreadable, kMismatch };
struct Refusal {
    Fault fault = Fault::kUnreadable;
    std::string why;  // for the console: fixed words and numbers, never the peer's text
};

// The origin a client of the party names in its client data.
std::string origin_of(std::string_view rp_id);

// A fresh random challenge.
Bytes random_challenge();

// Unpadded base64url, as client data carries the challenge.
std::string base64url(const Bytes& bytes);

// A new passkey's proof: client data of type "webauthn.create" for the
// challenge and origin, an attestation object without attestation ("none")
// whose authenticator data names the party, shows the user present and holds
// the proof's credential with a P-256 public key.
std::expected<Credential, Refusal> check_registration(const qm_proto::SignInProof::PasskeyCreate& proof,
                                                      const Ceremony& ceremony);

// A sign-in's proof by the credential: client data of type "webauthn.get",
// authenticator data for the party with the user present, a signature
// counter that moved on (unless the authenticator counts nothing) and the
// credential's ECDSA signature over the authenticator data and the client
// data's SHA-256. The counter to keep on success.
std::expected<std::uint32_t, Refusal> check_assertion(const qm_proto::SignInProof::Passkey& proof,
                                                      const Credential& credential, const Ceremony& ceremony);

}  // namespace qm_local_service::passkeys
