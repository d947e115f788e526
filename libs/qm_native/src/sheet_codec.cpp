/*
 * Converts sheet requests from JSON into typed values and credentials back into JSON. request()
 * indexes the parsed members by name, then picks the rules for the "kind" and copies what passes
 * into a request that owns its data. answer() goes the other way and writes only when the
 * credential fits the kind asked for. Both give a whole result or the one refusal, with no hint of
 * which check failed.
 */
#include "qm_native/sheet_codec.hpp"

#include <cmath>
#include <map>

#include "qm_json/json.hpp"

namespace qm_native {
namespace {

using qm_json::Number;
using qm_json::Value;

// A bare std::unexpected converts to the result type of request() and of answer() alike.
constexpr auto kRefused = std::unexpected(NativeSheetError::kUnsupported);

// The request's members by name; none when it is not an object or names a
// member twice (the glue never writes one twice, so a second value could only
// make two readers of the text disagree).
std::optional<std::map<std::string_view, const Value*>> members_of(const Value& request) {
    const auto* object = std::get_if<Value::Object>(&request.data);
    if (object == nullptr) return std::nullopt;
    // The names and pointers refer into `request`, which must outlive this map.
    std::map<std::string_view, const Value*> members;
    for (const Value::Member& m : *object) {
        if (!members.emplace(m.name, &m.value).second) return std::nullopt;
    }
    return members;
}

// Typed lookups over the indexed members. A missing member and one of the wrong type look the same
// to the caller. When a bool method returns false, its `out` may be partly filled, so the caller
// must drop it. Members that nobody asks for are ignored.
class Members {
public:
    explicit Members(std::map<std::string_view, const Value*> members) : members_(std::move(members)) {}

    const std::string* text(std::string_view name) const {
        const Value* v = find(name);
        return v == nullptr ? nullptr : std::get_if<std::string>(&v->data);
    }
    bool nonempty_text(std::string_view name, std::string& out) const {
        const std::string* t = text(name);
        if (t == nullptr || t->empty()) return false;
        out = *t;
        return true;
    }
    bool byte_array(std::string_view name, Bytes& out) const {
        const Value* v = find(name);
        return v != nullptr && byte_array_of(*v, out);
    }
    bool credential_list(std::string_view name, std::vector<Bytes>& out) const {
        const Value* v = find(name);
        const auto* list = v == nullptr ? nullptr : std::get_if<Value::Array>(&v->data);
        // An empty list passes but an absent one does not. The count is checked before the resize,
        // so the input cannot force a large allocation.
        if (list == nullptr || list->size() > kMaxCredentials) return false;
        out.resize(list->size());
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (!byte_array_of((*list)[i], out[i])) return false;
        }
        return true;
    }

private:
    const Value* find(std::string_view name) const {
        const auto it = members_.find(name);
        return it == members_.end() ? nullptr : it->second;
    }

    // 1 to 65,536 numbers, each an integer 0 to 255 in value: 7 and 7.0 are
    // both the byte 7, as the system's JSON reader gives them.
    static bool byte_array_of(const Value& value, Bytes& out) {
        const auto* elements = std::get_if<Value::Array>(&value.data);
        // An empty array is refused here, so a challenge, a user id or a listed credential has at
        // least one byte.
        if (elements == nullptr || elements->empty() || elements->size() > kMaxByteArray) return false;
        out.clear();
        out.reserve(elements->size());
        for (const Value& e : *elements) {
            const auto* n = std::get_if<Number>(&e.data);
            if (n == nullptr) return false;
            if (n->form == Number::Form::kUnsigned) {
                if (n->unsigned_value > 255) return false;
                out.push_back(static_cast<std::uint8_t>(n->unsigned_value));
            } else if (n->form == Number::Form::kDouble) {
                // 7.0 gives the byte 7, 7.5 fails the floor test and 255.5 the range. The range
                // test is negated as a whole because NaN makes both comparisons false, and so ends
                // up refused.
                const double d = n->double_value;
                // The range check comes before the cast, which NaN never reaches.
                if (!(d >= 0.0 && d <= 255.0) || std::floor(d) != d) return false;
                out.push_back(static_cast<std::uint8_t>(d));
            } else {
                // Any other number form is refused, not converted.
                return false;
            }
        }
        return true;
    }

    std::map<std::string_view, const Value*> members_;
};

// Writes bytes as an array of numbers, the form byte_array() reads: the bytes 1 and 255 become
// [1,255]. The caller must have an object open.
void write_bytes(qm_json::Writer& w, std::string_view name, const Bytes& bytes) {
    w.key(name);
    w.begin_array();
    for (const std::uint8_t b : bytes) w.unsigned_integer(b);
    w.end_array();
}

}  // namespace

std::expected<SheetRequest, NativeSheetError> NativeSheetCodec::request(std::string_view json) const {
    const auto parsed = qm_json::read<Value>(json);
    if (!parsed) return kRefused;
    // `parsed` lives until this call returns, and the result keeps no pointers into it.
    return request(*parsed);
}

std::expected<SheetRequest, NativeSheetError> NativeSheetCodec::request(const qm_json::Value& parsed) const {
    auto by_name = members_of(parsed);
    if (!by_name) return kRefused;
    const Members m(std::move(*by_name));
    const std::string* kind = m.text("kind");
    if (kind == nullptr) return kRefused;

    // The checks run in the order of the members' rules; any one refuses the
    // whole request.
    if (*kind == "passkey") {
        // No member sets the user verification, so it keeps the default of its type; the same
        // holds for a registration.
        PasskeyAssertionRequest r;
        const std::string* rp = m.text("rp_id");
        // The match is exact: a subdomain or another letter case is refused.
        if (rp == nullptr || *rp != relying_party_) return kRefused;
        r.relying_party = relying_party_;
        if (!m.byte_array("challenge", r.challenge)) return kRefused;
        if (!m.credential_list("allowed_credentials", r.allowed_credentials)) return kRefused;
        return r;
    }
    if (*kind == "passkey_create") {
        PasskeyRegistrationRequest r;
        // The label becomes the user name that the key is given, so an empty one is refused.
        if (!m.nonempty_text("account_label", r.name)) return kRefused;
        const std::string* rp = m.text("rp_id");
        if (rp == nullptr || *rp != relying_party_) return kRefused;
        r.relying_party = relying_party_;
        if (!m.byte_array("challenge", r.challenge) || !m.byte_array("user_id", r.user_id)) return kRefused;
        if (!m.credential_list("excluded_credentials", r.excluded_credentials)) return kRefused;
        return r;
    }
    if (*kind == "apple") {
        AppleIdRequest r;
        // The state is needed again later: answer() compares it with the one that comes back.
        if (!m.nonempty_text("nonce", r.nonce) || !m.nonempty_text("state", r.state)) return kRefused;
        return r;
    }
    return kRefused;
}

// `kind` is the kind of the request being answered. A credential of another type matches no branch
// and reaches the refusal at the end. `request_state` matters only for "apple", so passkey callers
// may pass none.
std::expected<std::string, NativeSheetError> NativeSheetCodec::answer(
    const Credential& credential, std::string_view kind, const std::optional<std::string>& request_state) const {
    std::string out;
    qm_json::Writer w(out);
    if (const auto* a = std::get_if<PasskeyAssertion>(&credential); a != nullptr && kind == "passkey") {
        // Every member of the answer is always present; the system supplies
        // these three with every assertion, and a proof without one could
        // only be refused by the service.
        if (!a->raw_authenticator_data || !a->signature || !a->user_id) return kRefused;
        w.begin_object();
        w.key("kind");
        w.string("passkey");
        write_bytes(w, "credential_id", a->credential_id);
        write_bytes(w, "client_data_json", a->raw_client_data_json);
        write_bytes(w, "authenticator_data", *a->raw_authenticator_data);
        write_bytes(w, "signature", *a->signature);
        write_bytes(w, "user_handle", *a->user_id);
        w.end_object();
        return out;
    }
    // A registration without an attestation object fails this condition and is refused at the end.
    if (const auto* r = std::get_if<PasskeyRegistration>(&credential);
        r != nullptr && kind == "passkey_create" && r->raw_attestation_object) {
        w.begin_object();
        w.key("kind");
        w.string("passkey_create");
        write_bytes(w, "credential_id", r->credential_id);
        write_bytes(w, "client_data_json", r->raw_client_data_json);
        write_bytes(w, "attestation_object", *r->raw_attestation_object);
        w.end_object();
        return out;
    }
    // The order matters: each optional is tested before the last comparison reads the two states.
    // With no request state there is nothing to compare, so the answer is refused.
    if (const auto* c = std::get_if<AppleIdCredential>(&credential); c != nullptr && kind == "apple" &&
                                                                     c->identity_token && c->authorization_code &&
                                                                     c->state && request_state &&
                                                                     *c->state == *request_state) {
        // A state other than the request's is a sheet answering another
        // request.
        w.begin_object();
        w.key("kind");
        w.string("apple");
        write_bytes(w, "identity_token", *c->identity_token);
        write_bytes(w, "authorization_code", *c->authorization_code);
        w.key("user_id");
        // The user id goes out as text, unlike the two tokens, which are byte arrays.
        w.string(c->user);
        w.key("state");
        w.string(*c->state);
        w.end_object();
        return out;
    }
    return kRefused;
}

}  // namespace qm_native
