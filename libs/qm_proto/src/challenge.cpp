/*
 * Turns sign-in challenges into JSON and back. Reading tries the table of known kinds, chosen by
 * the member "kind", and on failure reads the same text again as a raw sign-in payload. Writing
 * goes by the alternative the value holds, so a raw challenge skips the table.
 */
#include "qm_proto/challenge.hpp"

#include "known_or_raw.hpp"

namespace {

using qm_json::field;
using qm_proto::SignInChallenge;
namespace c = qm_proto::challenge;

// A kind in this table must also be one that SignInMethod::is_supported accepts. read_payload
// refuses those methods, which keeps a malformed challenge of a known kind from being taken as
// raw.
constexpr auto kKnown = qm_json::tagged(
    "SignInChallenge", "kind", &SignInChallenge::value,
    qm_json::alternative<c::EmailCode>("email_code", "EmailCode"),
    qm_json::alternative<c::TextCode>("text_code", "TextCode"),
    qm_json::alternative<c::Passkey>("passkey", "Passkey", field("rp_id", &c::Passkey::rp_id),
                                     field("origin", &c::Passkey::origin), field("challenge", &c::Passkey::challenge),
                                     field("allowed_credentials", &c::Passkey::allowed_credentials)),
    qm_json::alternative<c::PasskeyCreate>(
        "passkey_create", "PasskeyCreate", field("rp_id", &c::PasskeyCreate::rp_id),
        field("origin", &c::PasskeyCreate::origin), field("challenge", &c::PasskeyCreate::challenge),
        field("user_id", &c::PasskeyCreate::user_id), field("account_label", &c::PasskeyCreate::account_label),
        field("excluded_credentials", &c::PasskeyCreate::excluded_credentials)),
    qm_json::alternative<c::Apple>("apple", "Apple", field("nonce", &c::Apple::nonce), field("state", &c::Apple::state)),
    qm_json::alternative<c::AppleWeb>("apple_web", "AppleWeb", field("url", &c::AppleWeb::url),
                                      field("state", &c::AppleWeb::state)))
                            .tag_by_position();

}  // namespace

// Whatever reason read_payload had for refusing is replaced by this one message.
bool qm_json::Kind<SignInChallenge>::read(Reader& r, SignInChallenge& out) {
    return qm_proto::detail::read_known_or_raw<c::Raw>(r, kKnown, out,
                                                   "data did not match any variant of untagged enum SignInChallenge");
}

// The table has no entry for the raw alternative, so that one is written from its payload's
// members.
void qm_json::Kind<SignInChallenge>::write(Writer& w, const SignInChallenge& value) {
    qm_proto::detail::write_known_or_raw<c::Raw>(w, kKnown, value);
}

namespace qm_proto {

void SignInChallenge::serialize(std::string& out) const { qm_json::write(out, *this); }

}  // namespace qm_proto
