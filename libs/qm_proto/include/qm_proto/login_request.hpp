// The requests of the login service: twelve variants tagged by "op", written
// as compact JSON inside the versioned envelope {"version":4,"request":...}.
// Requests are only written; writing cannot fail and checks nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qm_json/json.hpp"
#include "qm_proto/login_values.hpp"
#include "qm_proto/proof.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/sign_in_value.hpp"

namespace qm_proto {

// The order is tied to the names in `describe` below, which are matched by position: a new
// platform needs its name at the same place there.
enum class ReleasePlatform : std::uint8_t { kMac, kWindows };

namespace request {

using sign_in_value::SignInMethod;

// The self-update's question for a release newer than `number`.
struct Release {
    ReleasePlatform platform = ReleasePlatform::kMac;
    std::uint32_t number = 0;
};
// Nests a second "request" member: the settings request sits inside the login request, which is
// itself the envelope's "request".
struct Settings {
    std::string session_token;
    settings::Request request;
};
// Without a world nothing but the tag is written: {"op":"notice"}.
struct Notice {
    std::optional<std::string> world;
};
struct Start {
    SignInMethod method;
    std::optional<std::string> address;
};
// These two carry no data, so the "op" tag is the whole request, as in {"op":"skip_passkey"}.
struct EnrollPasskey {};
struct SkipPasskey {};
// `flow_id` names the sign-in being finished, and the proof answers its challenge.
struct Finish {
    std::string flow_id;
    SignInProof proof;
};
struct Device {
    std::string device_token;
};
struct Pack {
    std::string session_token;
    std::optional<std::string> world;
    std::optional<std::uint16_t> schema;
};
struct Ticket {
    std::string session_token;
    // Not optional, so it is written even when nobody filled it in. The caller must set it before
    // sending.
    Digest manifest_hash{};  // of the local pack's manifest file
    std::optional<std::string> world;
    std::optional<std::uint16_t> schema;
};
// The same method and address pair as in `Start`, but with a session token, since the method is
// added to an account already signed in.
struct AddMethod {
    std::string session_token;
    SignInMethod method;
    std::optional<std::string> address;
};
// The session token is required; the device token is left out of the JSON when absent.
struct Logout {
    std::string session_token;
    std::optional<std::string> device_token;
};

}  // namespace request

// The aliases let callers write `LoginRequest::Pack` without naming the inner namespace. A new
// variant needs its struct, a place in `value` and an entry in `describe`, and an alias to match
// the others.
struct LoginRequest {
    using Release = request::Release;
    using Settings = request::Settings;
    using Notice = request::Notice;
    using Start = request::Start;
    using EnrollPasskey = request::EnrollPasskey;
    using SkipPasskey = request::SkipPasskey;
    using Finish = request::Finish;
    using Device = request::Device;
    using Pack = request::Pack;
    using Ticket = request::Ticket;
    using AddMethod = request::AddMethod;
    using Logout = request::Logout;

    // A default-made request holds the first alternative, a `Release` for `kMac` with number 0, so
    // there is no empty state to test for.
    std::variant<Release, Settings, Notice, Start, EnrollPasskey, SkipPasskey, Finish, Device, Pack, Ticket, AddMethod,
                 Logout>
        value;

    // The request object: "op" first, then the variant's members in order, an
    // absent optional member left out.
    void serialize(std::string& out) const;
};

// The version of the login messages the envelope names.
inline constexpr std::uint32_t kLoginVersion = 4;

// The whole body of a login exchange, as the length prefix counts it:
// {"version":4,"request":<the request object>}.
std::string login_request_body(const LoginRequest& request);

// Gives the enumerators their wire names by position: `kMac` is "mac", `kWindows` is "windows".
constexpr auto describe(qm_json::Tag<ReleasePlatform>) {
    return qm_json::enumeration<ReleasePlatform>("mac", "windows");
}

// The one table that fixes the wire form: each variant's tag and its members in the order they are
// written. Reordering fields here changes the bytes sent, while reordering the struct members does
// not.
constexpr auto describe(qm_json::Tag<LoginRequest>) {
    using qm_json::field;
    namespace q = request;
    // For example, `Release{kWindows, 12}` becomes
    // {"op":"release","platform":"windows","number":12}, and the body around it
    // {"version":4,"request":{"op":"release","platform":"windows","number":12}}. The second string
    // of each entry is the variant's type name, not its tag.
    return qm_json::tagged(
        "LoginRequest", "op", &LoginRequest::value,
        qm_json::alternative<q::Release>("release", "Release", field("platform", &q::Release::platform),
                                         field("number", &q::Release::number)),
        qm_json::alternative<q::Settings>("settings", "Settings", field("session_token", &q::Settings::session_token),
                                          field("request", &q::Settings::request)),
        qm_json::alternative<q::Notice>("notice", "Notice", field("world", &q::Notice::world)),
        qm_json::alternative<q::Start>("start", "Start", field("method", &q::Start::method),
                                       field("address", &q::Start::address)),
        qm_json::unit<q::EnrollPasskey>("enroll_passkey", "EnrollPasskey"),
        qm_json::unit<q::SkipPasskey>("skip_passkey", "SkipPasskey"),
        qm_json::alternative<q::Finish>("finish", "Finish", field("flow_id", &q::Finish::flow_id),
                                        field("proof", &q::Finish::proof)),
        qm_json::alternative<q::Device>("device", "Device", field("device_token", &q::Device::device_token)),
        qm_json::alternative<q::Pack>("pack", "Pack", field("session_token", &q::Pack::session_token),
                                      field("world", &q::Pack::world), field("schema", &q::Pack::schema)),
        qm_json::alternative<q::Ticket>("ticket", "Ticket", field("session_token", &q::Ticket::session_token),
                                        field("manifest_hash", &q::Ticket::manifest_hash),
                                        field("world", &q::Ticket::world), field("schema", &q::Ticket::schema)),
        qm_json::alternative<q::AddMethod>("add_method", "AddMethod", field("session_token", &q::AddMethod::session_token),
                                           field("method", &q::AddMethod::method),
                                           field("address", &q::AddMethod::address)),
        qm_json::alternative<q::Logout>("logout", "Logout", field("session_token", &q::Logout::session_token),
                                        field("device_token", &q::Logout::device_token)));
}

}  // namespace qm_proto
