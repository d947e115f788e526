/*
 * Turns sign-in proofs, the answers to challenges, into JSON and back. Reading tries the table of
 * known kinds first and then a raw sign-in payload, through the same helper that challenges use.
 * Text enters through deserialize, which reaches the reading below by way of qm_json::read, and
 * serialize takes the opposite way.
 */
#include "qm_proto/proof.hpp"

#include "known_or_raw.hpp"

namespace {

using qm_json::field;
using qm_proto::SignInProof;
namespace p = qm_proto::proof;

// Every kind here has to be refused by read_payload, or a malformed proof of that kind could come
// back as raw. For "code" a separate test there does this, since is_supported does not list it.
constexpr auto kKnown =
    qm_json::tagged(
        "SignInProof", "kind", &SignInProof::value, qm_json::alternative<p::Code>("code", "Code", field("code", &p::Code::code)),
        qm_json::alternative<p::Passkey>(
            "passkey", "Passkey", field("credential_id", &p::Passkey::credential_id),
            field("client_data_json", &p::Passkey::client_data_json),
            field("authenticator_data", &p::Passkey::authenticator_data), field("signature", &p::Passkey::signature),
            field("user_handle", &p::Passkey::user_handle)),
        qm_json::alternative<p::PasskeyCreate>("passkey_create", "PasskeyCreate",
                                               field("credential_id", &p::PasskeyCreate::credential_id),
                                               field("client_data_json", &p::PasskeyCreate::client_data_json),
                                               field("attestation_object", &p::PasskeyCreate::attestation_object)),
        qm_json::alternative<p::Apple>("apple", "Apple", field("identity_token", &p::Apple::identity_token),
                                       field("authorization_code", &p::Apple::authorization_code),
                                       field("user_id", &p::Apple::user_id), field("state", &p::Apple::state)),
        qm_json::alternative<p::AppleWeb>("apple_web", "AppleWeb", field("handoff", &p::AppleWeb::handoff),
                                          field("state", &p::AppleWeb::state)))
        .tag_by_position();

}  // namespace

bool qm_json::Kind<SignInProof>::read(Reader& r, SignInProof& out) {
    return qm_proto::detail::read_known_or_raw<p::Raw>(r, kKnown, out,
                                                   "data did not match any variant of untagged enum SignInProof");
}

// A raw proof is written from its payload's members, and the others go through the table.
void qm_json::Kind<SignInProof>::write(Writer& w, const SignInProof& value) {
    qm_proto::detail::write_known_or_raw<p::Raw>(w, kKnown, value);
}

namespace qm_proto {

// The reader's error is dropped here, so a caller learns that the text was refused but not why.
std::optional<SignInProof> SignInProof::deserialize(std::string_view text) {
    auto proof = qm_json::read<SignInProof>(text);
    if (!proof) return std::nullopt;
    return std::move(*proof);
}

void SignInProof::serialize(std::string& out) const { qm_json::write(out, *this); }

}  // namespace qm_proto
