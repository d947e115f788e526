/*
 * Holds sign-in payloads whose kind this client does not know, as a tree of JSON values that can
 * be written out again. read_payload is the way in: parse copies the parsed JSON into the tree,
 * refusing repeated names and sorting the members of each object, and then the kind and the size
 * are checked. The look-up by name and SignInPayload::kind rely on that sorting and on those
 * checks. The write functions walk the same tree and differ in where they put the result.
 */
#include "qm_proto/sign_in_value.hpp"

#include <algorithm>
#include <cmath>
#include <set>


namespace qm_proto::sign_in_value {
namespace {

constexpr Refusal kInvalidNumber("invalid JSON number");
constexpr Refusal kDuplicate("duplicate sign-in payload field");
constexpr Refusal kNotObject("invalid sign-in payload");
constexpr Refusal kInvalidKind("invalid sign-in payload kind");
constexpr Refusal kKnownKind("invalid known sign-in payload");
constexpr Refusal kTooLarge("sign-in payload exceeds limit");

// The proof kind of a typed code; a payload may not claim it either.
constexpr SignInMethod kCode = *SignInMethod::from_name("code");

// Declared ahead because arrays and objects nest: write and write_members call each other.
void write(qm_json::Writer& w, const SignInValue& value);

void write_members(qm_json::Writer& w, const SignInValue::Object& members) {
    w.begin_object();
    for (const SignInMember& member : members) {
        w.key(member.name);
        write(w, member.value);
    }
    w.end_object();
}

void write(qm_json::Writer& w, const SignInValue& value) {
    // The cases follow the order of the variant's alternatives: null, boolean, number, string,
    // array, object. A change to that order must be made here and in parse.
    switch (value.value.index()) {
        case 0: return w.null();
        case 1: return w.boolean(std::get<1>(value.value));
        case 2: return w.number(std::get<2>(value.value));
        case 3: return w.string(std::get<3>(value.value));
        case 4:
            w.begin_array();
            for (const SignInValue& element : std::get<4>(value.value)) write(w, element);
            return w.end_array();
        default: return write_members(w, std::get<5>(value.value));
    }
}

// A binary search, right only for members sorted by name as parse leaves them. A missing name
// gives null.
const SignInMember* find(const SignInValue::Object& members, std::string_view name) {
    const auto at = std::lower_bound(members.begin(), members.end(), name,
                                     [](const SignInMember& m, std::string_view n) { return m.name < n; });
    return at != members.end() && at->name == name ? &*at : nullptr;
}

}  // namespace

// "code" is not in this list, so read_payload has to test for it separately.
bool SignInMethod::is_supported() const {
    for (const SignInMethod& known : {kEmailCode, kTextCode, kPasskey, kPasskeyCreate, kApple, kAppleWeb}) {
        if (*this == known) return true;
    }
    return false;
}

SignInMethod SignInPayload::kind() const {
    // read_payload made sure "kind" is there and names a valid method.
    return *SignInMethod::from_name(std::get<std::string>(find(members_, "kind")->value.value));
}

std::expected<SignInValue, Refusal> parse(const qm_json::Value& value) {
    SignInValue out;
    switch (value.data.index()) {
        case 0: break;
        case 1: out.value = std::get<1>(value.data); break;
        case 2: {
            const qm_json::Number& n = std::get<2>(value.data);
            if (n.form == qm_json::Number::Form::kDouble && !std::isfinite(n.double_value)) {
                return std::unexpected(kInvalidNumber);
            }
            out.value = n;
            break;
        }
        case 3: out.value = std::get<3>(value.data); break;
        case 4: {
            auto& elements = out.value.emplace<SignInValue::Array>();
            for (const qm_json::Value& element : std::get<4>(value.data)) {
                auto parsed = parse(element);
                if (!parsed) return parsed;
                elements.push_back(std::move(*parsed));
            }
            break;
        }
        default: {
            const auto& source = std::get<5>(value.data);
            auto& members = out.value.emplace<SignInValue::Object>();
            members.reserve(source.size());
            // Names compare as decoded text: two spellings of one name repeat it.
            std::set<std::string_view> names;
            for (const qm_json::Value::Member& member : source) {
                // The value is parsed before its name is checked, so a fault inside a repeated
                // member is reported ahead of the repetition.
                auto parsed = parse(member.value);
                if (!parsed) return parsed;
                if (!names.insert(member.name).second) return std::unexpected(kDuplicate);
                members.push_back({member.name, std::move(*parsed)});
            }
            // Besides serving find, this fixes the order of the output: {"kind":"x","a":1} is
            // written with "a" first.
            std::sort(members.begin(), members.end(),
                      [](const SignInMember& a, const SignInMember& b) { return a.name < b.name; });
            break;
        }
    }
    return out;
}

std::expected<SignInPayload, Refusal> read_payload(const qm_json::Value& value) {
    auto parsed = parse(value);
    if (!parsed) return std::unexpected(parsed.error());
    auto* members = std::get_if<SignInValue::Object>(&parsed->value);
    if (members == nullptr) return std::unexpected(kNotObject);
    const SignInMember* kind = find(*members, "kind");
    const auto* name = kind != nullptr ? std::get_if<std::string>(&kind->value.value) : nullptr;
    // No "kind" member, a kind that is not a string and a name that from_name refuses all end in
    // the same refusal.
    const auto method = name != nullptr ? SignInMethod::from_name(*name) : std::nullopt;
    if (!method) return std::unexpected(kInvalidKind);
    // A known kind gets here after its own reading failed; accepting it would hide the malformed
    // fields behind a raw value.
    if (method->is_supported() || *method == kCode) return std::unexpected(kKnownKind);
    SignInPayload payload(std::move(*members));
    // The limit applies to the payload as written out again, not to the text received, so spacing
    // in the input does not count. A size of exactly kMaxPayloadBytes passes.
    if (to_json(payload).size() > kMaxPayloadBytes) return std::unexpected(kTooLarge);
    return payload;
}

void write_value(std::string& out, const SignInValue& value) {
    qm_json::Writer w(out);
    write(w, value);
}

void write_object(std::string& out, const SignInValue::Object& members) {
    qm_json::Writer w(out);
    write_members(w, members);
}

void write_object(std::string& out, const SignInPayload& payload) { write_object(out, payload.members()); }

// Writes into a writer already in use, so the payload can stand inside a larger document.
void write_object(qm_json::Writer& out, const SignInPayload& payload) { write_members(out, payload.members()); }

std::string to_json(const SignInPayload& payload) {
    std::string out;
    write_object(out, payload);
    return out;
}

}  // namespace qm_proto::sign_in_value
