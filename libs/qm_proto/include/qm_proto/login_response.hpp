// The answers of the login service: fifteen variants tagged by "status", read
// from an object with the tag in any position or from the array form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qm_json/json.hpp"
#include "qm_proto/challenge.hpp"
#include "qm_proto/identity.hpp"
#include "qm_proto/notice.hpp"
#include "qm_proto/offers.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/world_ticket.hpp"

namespace qm_proto {

namespace response {

// An absent or null "release" reads as no offer. Any other value must be a whole ReleaseOffer, so
// half an offer never reaches the caller.
struct Release {
    std::optional<ReleaseOffer> release;
    friend bool operator==(const Release&, const Release&) = default;
};
// Pairs a reply with the request it answers, the same two members as settings::Response. An
// operation the service refused still arrives as this variant, with the refusal in the reply's
// reason and not as Rejected.
struct Settings {
    std::uint64_t request = 0;  // the settings request this answers
    settings::Reply reply;
    friend bool operator==(const Settings&, const Settings&) = default;
};
// The two members are independent: an answer may hold a notice, an announced stop, both or
// neither, and neither is still a valid answer.
struct Notice {
    std::optional<WorldNotice> notice;
    std::optional<WorldStop> stop;
    friend bool operator==(const Notice&, const Notice&) = default;
};
// Opens a sign-in flow. The proof that answers the challenge goes back in the "finish" request
// together with flow_id, so a caller has to keep both until then.
struct Started {
    std::string flow_id;  // the "finish" request names it
    std::uint64_t expires_at = 0;
    SignInChallenge challenge;
    friend bool operator==(const Started&, const Started&) = default;
};
// Unlike Rejected it has no reason or retry hint. It carries a code and the identity concerned,
// both required.
struct NotAllowed {
    std::string request_code;
    SignInIdentity identity;
    friend bool operator==(const NotAllowed&, const NotAllowed&) = default;
};
// Everything before the pack is required, so a caller that gets this variant has the identity and
// both tokens.
struct Authenticated {
    std::uint64_t account_id = 0;
    SignInIdentity identity;
    std::string session_token;
    std::uint64_t session_expires = 0;
    std::string device_token;
    // Empty when the member is absent or null. An empty object is not "none": it fails as an
    // incomplete PackOffer and the answer with it.
    std::optional<PackOffer> pack;
    friend bool operator==(const Authenticated&, const Authenticated&) = default;
};
// Has neither identity nor device_token, so handling it like Authenticated must not overwrite
// values kept from an earlier answer with blanks.
struct Renewed {
    std::uint64_t account_id = 0;
    std::string session_token;
    std::uint64_t session_expires = 0;
    std::optional<PackOffer> pack;
    friend bool operator==(const Renewed&, const Renewed&) = default;
};
struct Pack {
    std::optional<PackOffer> pack;
    friend bool operator==(const Pack&, const Pack&) = default;
};
// The ticket is required, while the address may be left out; check world before using it.
struct Ticket {
    SignedWorldTicket ticket;
    std::optional<WorldAddress> world;
    friend bool operator==(const Ticket&, const Ticket&) = default;
};
// Unlike the other answers with a pack, the offer must be there.
struct StaleContent {
    // Held by value, not as an optional: {"status":"stale_content","pack":null} is refused, while
    // {"status":"pack","pack":null} reads as a Pack without an offer.
    PackOffer pack;
    friend bool operator==(const StaleContent&, const StaleContent&) = default;
};
struct PasskeyAdded {
    SignInIdentity identity;
    friend bool operator==(const PasskeyAdded&, const PasskeyAdded&) = default;
};
// Carries nothing but its tag, so two of them are equal by definition.
struct PasskeySkipped {
    friend bool operator==(const PasskeySkipped&, const PasskeySkipped&) = default;
};
struct MethodAdded {
    SignInIdentity identity;
    friend bool operator==(const MethodAdded&, const MethodAdded&) = default;
};
struct LoggedOut {
    friend bool operator==(const LoggedOut&, const LoggedOut&) = default;
};
struct Rejected {
    // The initial value only fills a default-constructed object. "reason" is not defaulted in
    // describe, so an answer without it is refused and does not read as kInvalidRequest.
    RejectReason reason = RejectReason::kInvalidRequest;
    std::optional<std::uint64_t> retry_after;
    // None means the answer gave no count, which is different from a count of 0; test for presence
    // before comparing. The same holds for retry_after.
    std::optional<std::uint32_t> attempts_left;
    friend bool operator==(const Rejected&, const Rejected&) = default;
};

}  // namespace response

// The alternatives live in the response namespace and are aliased here. That makes them complete
// types, default member initialisers included, before the variant below uses them; nested in this
// class, their initialisers would only be available after its closing brace.
struct LoginResponse {
    using Release = response::Release;
    using Settings = response::Settings;
    using Notice = response::Notice;
    using Started = response::Started;
    using NotAllowed = response::NotAllowed;
    using Authenticated = response::Authenticated;
    using Renewed = response::Renewed;
    using Pack = response::Pack;
    using Ticket = response::Ticket;
    using StaleContent = response::StaleContent;
    using PasskeyAdded = response::PasskeyAdded;
    using PasskeySkipped = response::PasskeySkipped;
    using MethodAdded = response::MethodAdded;
    using LoggedOut = response::LoggedOut;
    using Rejected = response::Rejected;

    // Release stands first, so a default-constructed LoginResponse already holds a Release without
    // an offer. That value alone does not show that an answer was read.
    std::variant<Release, Settings, Notice, Started, NotAllowed, Authenticated, Renewed, Pack, Ticket, StaleContent,
                 PasskeyAdded, PasskeySkipped, MethodAdded, LoggedOut, Rejected>
        value;

    // Reads one answer from where the reader stands and leaves what follows;
    // the reader's error describes a refusal.
    static bool deserialize(qm_json::Reader& in, LoginResponse& out);

    // The variant compares the alternative before its members: a PasskeyAdded and a MethodAdded
    // with the same identity are unequal.
    friend bool operator==(const LoginResponse&, const LoginResponse&) = default;
};

// Every way an answer can fail to be read comes to this one text; the
// reader's own description is dropped.
class InvalidLoginResponse {
public:
    static constexpr std::string_view kText = "invalid login response";
    // The view points at a constant with static storage, so it may outlive this object.
    std::string_view text() const { return kText; }
    friend bool operator==(const InvalidLoginResponse&, const InvalidLoginResponse&) = default;
};

// The payload of an answer (the bytes after its length): one answer, and
// nothing but whitespace after it.
std::expected<LoginResponse, InvalidLoginResponse> read_login_response(std::span<const std::uint8_t> payload);
// The same reading for a payload held as characters. The element type picks the overload: a
// std::string comes here, a std::vector<std::uint8_t> goes to the span version.
std::expected<LoginResponse, InvalidLoginResponse> read_login_response(std::string_view payload);

// Found by argument-dependent lookup through the Tag's template argument, so it must stay in
// LoginResponse's namespace. The deduced return type also needs the body visible wherever it is
// used.
constexpr auto describe(qm_json::Tag<LoginResponse>) {
    using qm_json::field;
    namespace a = response;
    // The first string of each entry is the "status" value on the wire. For example
    // {"status":"settings","request":7,"reply":{}} gives Settings with request 7 and a reply
    // without a reason, which means success. Field order matters too, because the array form has
    // no member names to go by. A new answer needs its struct, its place in the variant and an
    // entry here.
    return qm_json::tagged(
        "LoginResponse", "status", &LoginResponse::value,
        qm_json::alternative<a::Release>("release", "Release", field("release", &a::Release::release)),
        qm_json::alternative<a::Settings>("settings", "Settings", field("request", &a::Settings::request),
                                          field("reply", &a::Settings::reply)),
        qm_json::alternative<a::Notice>("notice", "Notice", field("notice", &a::Notice::notice).defaulted(),
                                        field("stop", &a::Notice::stop).defaulted()),
        qm_json::alternative<a::Started>("started", "Started", field("flow_id", &a::Started::flow_id),
                                         field("expires_at", &a::Started::expires_at),
                                         field("challenge", &a::Started::challenge)),
        qm_json::alternative<a::NotAllowed>("not_allowed", "NotAllowed",
                                            field("request_code", &a::NotAllowed::request_code),
                                            field("identity", &a::NotAllowed::identity)),
        qm_json::alternative<a::Authenticated>(
            "authenticated", "Authenticated", field("account_id", &a::Authenticated::account_id),
            field("identity", &a::Authenticated::identity), field("session_token", &a::Authenticated::session_token),
            field("session_expires", &a::Authenticated::session_expires),
            field("device_token", &a::Authenticated::device_token), field("pack", &a::Authenticated::pack)),
        qm_json::alternative<a::Renewed>("renewed", "Renewed", field("account_id", &a::Renewed::account_id),
                                         field("session_token", &a::Renewed::session_token),
                                         field("session_expires", &a::Renewed::session_expires),
                                         field("pack", &a::Renewed::pack)),
        qm_json::alternative<a::Pack>("pack", "Pack", field("pack", &a::Pack::pack)),
        qm_json::alternative<a::Ticket>("ticket", "Ticket", field("ticket", &a::Ticket::ticket),
                                        field("world", &a::Ticket::world).defaulted()),
        qm_json::alternative<a::StaleContent>("stale_content", "StaleContent", field("pack", &a::StaleContent::pack)),
        qm_json::alternative<a::PasskeyAdded>("passkey_added", "PasskeyAdded",
                                              field("identity", &a::PasskeyAdded::identity)),
        qm_json::unit<a::PasskeySkipped>("passkey_skipped", "PasskeySkipped"),
        qm_json::alternative<a::MethodAdded>("method_added", "MethodAdded", field("identity", &a::MethodAdded::identity)),
        qm_json::unit<a::LoggedOut>("logged_out", "LoggedOut"),
        qm_json::alternative<a::Rejected>("rejected", "Rejected", field("reason", &a::Rejected::reason),
                                          field("retry_after", &a::Rejected::retry_after).defaulted(),
                                          field("attempts_left", &a::Rejected::attempts_left).defaulted()));
}

}  // namespace qm_proto
