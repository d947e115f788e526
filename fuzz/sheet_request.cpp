// Any bytes read as a native sheet request: refused, or a request within the
// byte-array and credential-list bounds that names the configured party.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "qm_native/sheet_codec.hpp"

namespace {

// Both ends matter: an empty array fails, and a length of exactly kMaxByteArray still passes.
bool bounded(const qm_native::Bytes& b) { return !b.empty() && b.size() <= qm_native::kMaxByteArray; }

// An empty list passes, unlike an empty array. The count is checked first, then one empty or
// oversized element fails the whole list.
bool bounded(const std::vector<qm_native::Bytes>& list) {
    if (list.size() > qm_native::kMaxCredentials) return false;
    for (const auto& b : list) {
        if (!bounded(b)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and reused for later ones. Its host is the party that the passkey
    // checks below compare against.
    static const qm_native::NativeSheetCodec codec("login.example.net");
    const auto request = codec.request(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!request) return 0;
    // get_if gives null for a different alternative, so at most one branch checks the request.
    if (const auto* p = std::get_if<qm_native::PasskeyAssertionRequest>(&*request)) {
        if (p->relying_party != "login.example.net" || !bounded(p->challenge) || !bounded(p->allowed_credentials)) {
            std::abort();
        }
    } else if (const auto* c = std::get_if<qm_native::PasskeyRegistrationRequest>(&*request)) {
        if (c->relying_party != "login.example.net" || c->name.empty() || !bounded(c->challenge) ||
            !bounded(c->user_id) || !bounded(c->excluded_credentials)) {
            std::abort();
        }
    } else if (const auto* a = std::get_if<qm_native::AppleIdRequest>(&*request)) {
        // Both fields need only be non-empty here; no upper length is checked.
        if (a->nonce.empty() || a->state.empty()) std::abort();
    }
    return 0;
}
