/*
 * Answers login requests: a JSON body goes in and one LoginResponse comes out. LoginDesk::answer
 * parses the body, checks the protocol version, takes the desk's lock and passes the request to
 * the matching Handlers overload. Signing in takes two requests: a start stores a Flow under a
 * random id and returns a challenge, and a finish with that id checks the proof and opens a
 * session. The session token then admits settings, pack, ticket and add_method requests, and a
 * device token opens a new session later. Accounts, flows, offers and tokens live in the
 * LoginDesk, guarded by its mutex.
 */
#include "login.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <variant>

#include <openssl/rand.h>

#include "qm_json/json.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_proto/login_request.hpp"
#include "qm_proto/sign_in_value.hpp"

namespace qm_local_service {

// The requests as the service reads them: the client's own records, except
// that a method is kept as its text, so that a name this service does not
// know is refused as a method and not as an unreadable request.
namespace incoming {

using qm_proto::Digest;

struct Release {
    qm_proto::ReleasePlatform platform = qm_proto::ReleasePlatform::kMac;
    std::uint32_t number = 0;
};
struct Settings {
    std::string session_token;
    qm_proto::settings::Request request;
};
struct Notice {
    std::optional<std::string> world;
};
// The address is optional because a browser sign-in uses none and a passkey sign-in may do
// without. For a code, begin_flow treats a missing one as empty, which fails its checks.
struct Start {
    std::string method;
    std::optional<std::string> address;
};
// This and SkipPasskey carry no data: the offer they answer is looked up by connection, so they
// must arrive on the connection that signed in.
struct EnrollPasskey {};
struct SkipPasskey {};
// The proof must be of the kind that the flow was started for; handle(Finish) decides by the
// stored flow, not by what the client sends.
struct Finish {
    std::string flow_id;
    qm_proto::SignInProof proof;
};
struct Device {
    std::string device_token;
};
// A schema left out is accepted; one that is given has to match the service's own.
struct Pack {
    std::string session_token;
    std::optional<std::string> world;
    std::optional<std::uint16_t> schema;
};
struct Ticket {
    std::string session_token;
    Digest manifest_hash{};
    std::optional<std::string> world;
    std::optional<std::uint16_t> schema;
};
struct AddMethod {
    std::string session_token;
    std::string method;
    std::optional<std::string> address;
};
struct Logout {
    std::string session_token;
    std::optional<std::string> device_token;
};

// Each alternative needs its own handle overload in Handlers, or the std::visit in
// LoginDesk::answer does not compile. A new request therefore takes a struct, an entry here, a
// line in describe and a handler.
struct Request {
    std::variant<Release, Settings, Notice, Start, EnrollPasskey, SkipPasskey, Finish, Device, Pack, Ticket, AddMethod,
                 Logout>
        value;
};

struct Envelope {
    std::uint32_t version = 0;
    Request request;
};

// Ties the text in "op" to a struct and names its JSON fields. These names are what the client
// sends, so renaming one breaks clients, while renaming a C++ member does not.
constexpr auto describe(qm_json::Tag<Request>) {
    using qm_json::field;
    return qm_json::tagged(
        "LoginRequest", "op", &Request::value,
        qm_json::alternative<Release>("release", "Release", field("platform", &Release::platform),
                                      field("number", &Release::number)),
        qm_json::alternative<Settings>("settings", "Settings", field("session_token", &Settings::session_token),
                                       field("request", &Settings::request)),
        qm_json::alternative<Notice>("notice", "Notice", field("world", &Notice::world)),
        qm_json::alternative<Start>("start", "Start", field("method", &Start::method),
                                    field("address", &Start::address)),
        qm_json::unit<EnrollPasskey>("enroll_passkey", "EnrollPasskey"),
        qm_json::unit<SkipPasskey>("skip_passkey", "SkipPasskey"),
        qm_json::alternative<Finish>("finish", "Finish", field("flow_id", &Finish::flow_id),
                                     field("proof", &Finish::proof)),
        qm_json::alternative<Device>("device", "Device", field("device_token", &Device::device_token)),
        qm_json::alternative<Pack>("pack", "Pack", field("session_token", &Pack::session_token),
                                   field("world", &Pack::world), field("schema", &Pack::schema)),
        qm_json::alternative<Ticket>("ticket", "Ticket", field("session_token", &Ticket::session_token),
                                     field("manifest_hash", &Ticket::manifest_hash), field("world", &Ticket::world),
                                     field("schema", &Ticket::schema)),
        qm_json::alternative<AddMethod>("add_method", "AddMethod", field("session_token", &AddMethod::session_token),
                                        field("method", &AddMethod::method), field("address", &AddMethod::address)),
        qm_json::alternative<Logout>("logout", "Logout", field("session_token", &Logout::session_token),
                                     field("device_token", &Logout::device_token)));
}

constexpr auto describe(qm_json::Tag<Envelope>) {
    return qm_json::record<Envelope>("Envelope", qm_json::field("version", &Envelope::version),
                                     qm_json::field("request", &Envelope::request));
}

}  // namespace incoming

namespace {

using qm_proto::LoginResponse;
using qm_proto::RejectReason;

// Where each name is accepted: the two code methods in start and add_method, kPasskey and
// kAppleWeb in start, kPasskeyCreate in add_method. Elsewhere they reach begin_flow, which answers
// kMethodDisabled.
constexpr std::string_view kEmailCode = "email_code";
constexpr std::string_view kTextCode = "text_code";
constexpr std::string_view kPasskey = "passkey";
constexpr std::string_view kPasskeyCreate = "passkey_create";
constexpr std::string_view kAppleWeb = "apple_web";
// The one Apple ID of this machine's player: every browser sign-in is its.
constexpr std::string_view kAppleAccount = "apple:local";

// The two optional values serve one case each: the wait goes with a rate limit, the attempts left
// with a wrong code.
LoginResponse rejected(RejectReason reason, std::optional<std::uint64_t> retry_after = {},
                       std::optional<std::uint32_t> attempts_left = {}) {
    return {LoginResponse::Rejected{reason, retry_after, attempts_left}};
}

// An e-mail address as far as a development service cares: something before
// and after one "@", no blank, no control character.
bool plausible_email(std::string_view a) {
    const std::size_t at = a.find('@');
    // Refuses "ann", "@b", "a@" and "a@b@c", and lets "a@b" through.
    if (at == std::string_view::npos || at == 0 || at + 1 >= a.size() || a.find('@', at + 1) != std::string_view::npos) {
        return false;
    }
    if (a.size() > 254) return false;
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as below
    // the blank and be refused.
    return std::ranges::none_of(a, [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; });
}

// A phone number in E.164 form, as the client writes it: "+" and 8 to 15
// digits, the first not 0.
bool plausible_phone(std::string_view a) {
    // The length comes first, so that reading a[0] and a[1] is within bounds. It counts the "+",
    // hence 9 to 16 for 8 to 15 digits.
    if (a.size() < 9 || a.size() > 16 || a[0] != '+' || a[1] == '0') return false;
    return std::all_of(a.begin() + 1, a.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns exactly six digits with leading zeros kept, and throws when OpenSSL has no random bytes
// to give.
std::string six_digits() {
    std::array<std::uint8_t, 4> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
    // Joins the four bytes with the first as the highest, then keeps the last six decimal digits.
    // The bytes 00 0F 42 47 make 1000007, which leaves 7 and becomes "000007".
    const std::uint32_t n = (std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                             std::uint32_t{bytes[2]} << 8 | bytes[3]) %
                            1'000'000;
    std::string code = std::to_string(n);
    // The remainder is below a million, so code has one to six characters and the subtraction
    // cannot wrap.
    return std::string(6 - code.size(), '0') + code;
}

std::string name_for(std::string_view method, std::string_view address) {
    if (method == kEmailCode) return std::string(address.substr(0, address.find('@')));
    return "Player " + std::string(address.substr(address.size() - 4));
}

std::string_view method_words(std::string_view method) { return method == kEmailCode ? "e-mail" : "text message"; }

// The user handle an account's passkeys carry: its number, eight bytes with
// the most significant first. A handle names no address.
passkeys::Bytes user_handle(std::uint64_t account) {
    passkeys::Bytes out(8);
    // The shift runs from 56 down to 0, and the cast keeps the low byte. Account 258 gives six
    // zero bytes, then 1 and 2.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(account >> (56 - 8 * i));
    return out;
}

// A proof that cannot be read is a faulty request; one that reads but does
// not match is a failed sign-in.
RejectReason reason_of(const passkeys::Refusal& refusal) {
    return refusal.fault == passkeys::Fault::kUnreadable ? RejectReason::kInvalidRequest
                                                         : RejectReason::kInvalidCredentials;
}

}  // namespace

// Made anew for each request by LoginDesk::answer, which holds the desk's mutex for its whole
// life. The methods take no lock themselves, so they must not be called without it. What has to
// outlast the request belongs in d.
struct LoginDesk::Handlers {
    LoginDesk& d;
    std::size_t connection = 0;

    // Carries no passkey offer; open_offer adds its expiry afterwards, when there is one.
    qm_proto::SignInIdentity identity(const Account& account, bool created) const {
        return {account.display_name, created, account.methods, std::nullopt};
    }

    // Null for an unknown token and for an expired one alike, so callers answer both the same way.
    // A session is already over in the second named by expires. The pointer leads into d.sessions_
    // and must not be kept past the request.
    const Session* session(const std::string& token) const {
        const auto it = d.sessions_.find(token);
        if (it == d.sessions_.end() || it->second.expires <= d.now()) return nullptr;
        return &it->second;
    }

    std::pair<std::string, std::int64_t> open_session(std::uint64_t account) {
        std::string token = random_token();
        const std::int64_t expires = d.now() + kSessionSeconds;
        // The token is copied into the map as its key, so it can still be moved into the result
        // below.
        d.sessions_.insert_or_assign(token, Session{account, expires});
        return {std::move(token), expires};
    }

    // A code flow for the address: the rate limit first, then the code.
    LoginResponse begin_flow(const std::string& method, const std::optional<std::string>& address,
                             std::optional<std::uint64_t> adding_to) {
        if (method != kEmailCode && method != kTextCode) return rejected(RejectReason::kMethodDisabled);
        const std::string a = address.value_or("");
        // The method picks the check, so a phone number sent with email_code is refused as an
        // invalid request. This comes before the rate limit, and a malformed address uses up none
        // of its allowance.
        if (method == kEmailCode ? !plausible_email(a) : !plausible_phone(a)) {
            return rejected(RejectReason::kInvalidRequest);
        }
        // When adding a method, an address that belongs to another account is a conflict. One that
        // the same account already has goes through, as does one nobody has.
        if (adding_to) {
            const auto owner = d.addresses_.find(a);
            if (owner != d.addresses_.end() && owner->second != *adding_to) return rejected(RejectReason::kAccountConflict);
        }
        const std::int64_t now = d.now();
        std::vector<std::int64_t>& sent = d.codes_sent_[a];
        // Only sends inside the window count. Times are appended in order, so after this the front
        // is the oldest that still counts.
        std::erase_if(sent, [&](std::int64_t at) { return now - at >= kCodeWindowSeconds; });
        if (sent.size() >= kCodesPerWindow) {
            // The time until the oldest send leaves the window. Were the window 600 seconds and
            // that send 200 seconds ago, the client would be told 400. The answer is kept at one
            // second or more.
            const std::int64_t wait = kCodeWindowSeconds - (now - sent.front());
            return rejected(RejectReason::kRateLimited, static_cast<std::uint64_t>(std::max<std::int64_t>(wait, 1)));
        }
        // Counted when the code is made, whether or not it is ever used. Refused requests do not
        // get here, so asking again during the wait does not prolong it.
        sent.push_back(now);
        Flow flow;
        flow.method = method;
        flow.address = a;
        // With a fixed code in the setup, the flows all take that same code.
        flow.code = d.setup_.fixed_code.value_or(six_digits());
        flow.expires_at = now + kFlowSeconds;
        flow.adding_to = adding_to;
        std::string id = random_token();
        // The console stands in for the mail or text message. It has to be written before the flow
        // is moved into the map, because it reads the code from it.
        d.console_.line("sign-in code for " + a + " (" + std::string(method_words(method)) + "): " + flow.code);
        d.flows_.insert_or_assign(id, std::move(flow));
        qm_proto::SignInChallenge challenge;
        if (method == kEmailCode) {
            challenge.value = qm_proto::SignInChallenge::EmailCode{};
        } else {
            challenge.value = qm_proto::SignInChallenge::TextCode{};
        }
        return {LoginResponse::Started{std::move(id), static_cast<std::uint64_t>(now + kFlowSeconds),
                                       std::move(challenge)}};
    }

    LoginResponse handle(const incoming::Release& r) {
        const auto& release = d.setup_.release;
        // Offers the release to Mac clients with a lower number: with release 12 in the setup, a
        // client on 11 gets it, while one on 12 or 13 gets an empty answer.
        if (!release || r.platform != qm_proto::ReleasePlatform::kMac || r.number >= release->number) {
            return {LoginResponse::Release{std::nullopt}};
        }
        d.console_.line("release " + std::to_string(release->number) + " offered to release " +
                        std::to_string(r.number));
        return {LoginResponse::Release{release}};
    }
    // Gathers what a passkey proof is checked against: the relying party, its origin and the
    // challenge stored when the flow began, not one taken from the client.
    passkeys::Ceremony ceremony(const Flow& flow, const std::string& origin) const {
        return {d.setup_.rp_id, origin, flow.challenge};
    }

    // A passkey start asks for no address and sends nothing, so nothing
    // limits how many a peer makes: the flows that ran out go first.
    LoginResponse started(Flow flow, qm_proto::SignInChallenge challenge) {
        const std::int64_t now = d.now();
        std::erase_if(d.flows_, [&](const auto& entry) { return entry.second.expires_at <= now; });
        // Read before the flow is moved into the map on the way to the answer.
        const auto expires = static_cast<std::uint64_t>(flow.expires_at);
        std::string id = random_token();
        d.flows_.insert_or_assign(id, std::move(flow));
        return {LoginResponse::Started{std::move(id), expires, std::move(challenge)}};
    }

    // A passkey sign-in: the account's passkeys when the address names one,
    // else any passkey of this service (the key offers what it holds).
    LoginResponse begin_passkey_sign_in(const std::optional<std::string>& address) {
        Flow flow;
        flow.method = kPasskey;
        flow.proof = Proof::kPasskey;
        flow.challenge = passkeys::random_challenge();
        flow.expires_at = d.now() + kFlowSeconds;
        // An address without an account and one whose account has no passkeys both leave the
        // allowed list empty. finish_passkey_sign_in reads an empty list as no restriction.
        if (address) {
            if (const auto owner = d.addresses_.find(*address); owner != d.addresses_.end()) {
                for (const passkeys::Credential& c : d.accounts_.at(owner->second).passkeys) flow.allowed.push_back(c.id);
            }
        }
        // The challenge sent to the client and the one kept in the flow must be the same bytes,
        // since the proof is checked against the flow's copy.
        qm_proto::SignInChallenge challenge{qm_proto::SignInChallenge::Passkey{
            d.setup_.rp_id, passkeys::origin_of(d.setup_.rp_id), flow.challenge, flow.allowed}};
        return started(std::move(flow), std::move(challenge));
    }

    // A new passkey for a signed-in account; the ones it has are excluded,
    // so that a key holding one of them makes no second.
    LoginResponse begin_enrolment(const Account& account, bool from_offer) {
        Flow flow;
        flow.method = kPasskeyCreate;
        flow.proof = Proof::kPasskeyCreate;
        flow.challenge = passkeys::random_challenge();
        flow.expires_at = d.now() + kFlowSeconds;
        // Fixes the account now. finish_enrolment adds the passkey to this one and does not look
        // at a session again.
        flow.adding_to = account.id;
        // Remembered because the answer at the end differs: PasskeyAdded for an accepted offer,
        // MethodAdded for a passkey added in the settings.
        flow.from_offer = from_offer;
        std::vector<passkeys::Bytes> excluded;
        for (const passkeys::Credential& c : account.passkeys) excluded.push_back(c.id);
        qm_proto::SignInChallenge challenge{qm_proto::SignInChallenge::PasskeyCreate{
            d.setup_.rp_id, passkeys::origin_of(d.setup_.rp_id), flow.challenge, user_handle(account.id),
            account.display_name, std::move(excluded)}};
        return started(std::move(flow), std::move(challenge));
    }

    // The exact reason goes to the console, while the client learns no more than the general one.
    LoginResponse refuse_passkey(const passkeys::Refusal& refusal) {
        d.console_.line("passkey refused: " + refusal.why);
        return rejected(reason_of(refusal));
    }

    LoginResponse finish_enrolment(const Flow& flow, const qm_proto::SignInProof& proof) {
        const auto* made = std::get_if<qm_proto::SignInProof::PasskeyCreate>(&proof.value);
        if (made == nullptr) return rejected(RejectReason::kInvalidRequest);
        const std::string origin = passkeys::origin_of(d.setup_.rp_id);
        auto credential = passkeys::check_registration(*made, ceremony(flow, origin));
        if (!credential) return refuse_passkey(credential.error());
        // A credential id belongs to one account at most, because sign-in finds the account by it.
        if (d.credentials_.contains(credential->id)) return rejected(RejectReason::kAccountConflict);
        Account& account = d.accounts_.at(*flow.adding_to);
        // Two records must stay in step: credentials_ leads from the id to the account, and the
        // account holds the credential itself. The id is used here first, since the next line
        // moves the credential away.
        d.credentials_.emplace(credential->id, account.id);
        account.passkeys.push_back(std::move(*credential));
        // An account can hold several passkeys but lists the method once.
        if (std::ranges::find(account.methods, kPasskey) == account.methods.end()) {
            account.methods.emplace_back(kPasskey);
        }
        d.console_.line("passkey added: account " + std::to_string(account.id));
        if (flow.from_offer) return {LoginResponse::PasskeyAdded{identity(account, false)}};
        return {LoginResponse::MethodAdded{identity(account, false)}};
    }

    LoginResponse finish_passkey_sign_in(const Flow& flow, const qm_proto::SignInProof& proof) {
        const auto* assertion = std::get_if<qm_proto::SignInProof::Passkey>(&proof.value);
        if (assertion == nullptr) return rejected(RejectReason::kInvalidRequest);
        const auto owner = d.credentials_.find(assertion->credential_id);
        // An empty list admits whichever passkey the service knows; otherwise the credential must
        // be among those offered at the start.
        const bool allowed = flow.allowed.empty() || std::ranges::find(flow.allowed, assertion->credential_id) !=
                                                         flow.allowed.end();
        if (owner == d.credentials_.end() || !allowed) {
            d.console_.line("passkey refused: the credential is not one this sign-in takes");
            return rejected(RejectReason::kInvalidCredentials);
        }
        Account& account = d.accounts_.at(owner->second);
        // The handle may be left out by an authenticator, so an empty one passes. One that is sent
        // must name the same account as the credential id.
        if (!assertion->user_handle.empty() && assertion->user_handle != user_handle(account.id)) {
            d.console_.line("passkey refused: the user handle names another account");
            return rejected(RejectReason::kInvalidCredentials);
        }
        // The index gave the account; the stored credential that the check needs is in the
        // account's own list.
        const auto kept = std::ranges::find(account.passkeys, assertion->credential_id, &passkeys::Credential::id);
        if (kept == account.passkeys.end()) return rejected(RejectReason::kInvalidCredentials);
        const std::string origin = passkeys::origin_of(d.setup_.rp_id);
        const auto count = passkeys::check_assertion(*assertion, *kept, ceremony(flow, origin));
        if (!count) return refuse_passkey(count.error());
        // Stored on the credential because the next sign-in passes that credential to
        // check_assertion again. A refused proof returns earlier and leaves the old count.
        kept->sign_count = *count;
        auto [token, expires] = open_session(account.id);
        std::string device = random_token();
        d.devices_.insert_or_assign(device, account.id);
        d.console_.line("signed in: account " + std::to_string(account.id) + " by passkey");
        return {LoginResponse::Authenticated{account.id, identity(account, false), std::move(token),
                                             static_cast<std::uint64_t>(expires), std::move(device), d.setup_.offer}};
    }

    // Offers close when taken, skipped or run out; the ones that ran out go
    // whenever a new one opens, so connections that never come back leave
    // nothing behind for long.
    void open_offer(Account& account, qm_proto::SignInIdentity& shown) {
        // An account that already has a passkey gets no offer. Code sign-ins are the ones that
        // call this; passkey and browser sign-ins do not.
        if (!d.setup_.offer_passkey || !account.passkeys.empty()) return;
        const std::int64_t now = d.now();
        std::erase_if(d.offers_, [&](const auto& entry) { return entry.second.expires_at <= now; });
        const std::int64_t expires = now + kPasskeyOfferSeconds;
        // Keyed by connection, so a second sign-in on the same connection replaces the earlier
        // offer.
        d.offers_.insert_or_assign(connection, Offer{account.id, expires});
        shown.passkey_offer_expires_at = static_cast<std::uint64_t>(expires);
    }


    LoginResponse handle(const incoming::Settings& r) {
        const Session* s = session(r.session_token);
        if (s == nullptr) return rejected(RejectReason::kInvalidCredentials);
        // Settings are kept per account, so two sessions of one account see the same ones. The
        // client's request number goes back with the reply to let it match the two.
        qm_proto::settings::Reply reply = d.accounts_.at(s->account).settings.apply(r.request.operation);
        return {LoginResponse::Settings{r.request.request, std::move(reply)}};
    }

    LoginResponse handle(const incoming::Notice&) {
        LoginResponse::Notice answer;
        answer.notice = d.setup_.notice;
        // Answered without a session, so a client can ask before it signs in. The seconds left are
        // worked out at the moment of asking, from the steady clock, which a change of the system
        // time does not move.
        if (const auto stop = d.stops_.pending()) {
            answer.stop = qm_proto::WorldStop{stop->reason, stop->seconds_left(d.steady_now()), stop->text};
        }
        return {std::move(answer)};
    }

    // A browser sign-in: the page's address with the flow's state, which
    // the browser comes back with beside the hand-off value.
    LoginResponse begin_browser_sign_in() {
        // An empty page address means browser sign-in is switched off.
        if (d.setup_.browser_page.empty()) return rejected(RejectReason::kMethodDisabled);
        Flow flow;
        flow.method = kAppleWeb;
        flow.proof = Proof::kBrowser;
        flow.state = random_token();
        // The client gets the state in its challenge but not this value. It leaves the service
        // through browser_return, so a finish that carries it shows that the browser came back.
        flow.handoff = random_token();
        flow.expires_at = d.now() + kFlowSeconds;
        // The state is appended as the first query parameter, so browser_page must not have a
        // query of its own.
        qm_proto::SignInChallenge challenge{
            qm_proto::SignInChallenge::AppleWeb{d.setup_.browser_page + "?state=" + flow.state, flow.state}};
        return started(std::move(flow), std::move(challenge));
    }

    LoginResponse finish_browser_sign_in(const Flow& flow, const qm_proto::SignInProof& proof) {
        const auto* web = std::get_if<qm_proto::SignInProof::AppleWeb>(&proof.value);
        if (web == nullptr) return rejected(RejectReason::kInvalidRequest);
        // Both values must match. The flow has been removed by handle(Finish) already, so a
        // mismatch means starting over.
        if (web->state != flow.state || web->handoff != flow.handoff) {
            d.console_.line("browser sign-in refused: the hand-off is not this flow's");
            return rejected(RejectReason::kInvalidCredentials);
        }
        bool created = false;
        // Kept in the same map as the e-mail addresses and phone numbers. It has neither an "@"
        // nor a leading "+", so it cannot collide with an address that begin_flow lets through.
        auto owner = d.addresses_.find(kAppleAccount);
        if (owner == d.addresses_.end()) {
            Account account;
            account.id = d.next_account_++;
            account.display_name = "Apple player";
            account.methods = {std::string(qm_proto::sign_in_value::kApple.as_str())};
            // The address entry is made first because the next line moves the account into the
            // map.
            owner = d.addresses_.emplace(std::string(kAppleAccount), account.id).first;
            d.accounts_.emplace(account.id, std::move(account));
            created = true;
        }
        // Looked up again, as the local account above is moved from and exists only on a first
        // sign-in.
        const Account& account = d.accounts_.at(owner->second);
        auto [token, expires] = open_session(account.id);
        std::string device = random_token() + random_token();
        d.devices_.insert_or_assign(device, account.id);
        d.console_.line("signed in: account " + std::to_string(account.id) + " through the browser" +
                        (created ? ", new" : ""));
        return {LoginResponse::Authenticated{account.id, identity(account, created), std::move(token),
                                             static_cast<std::uint64_t>(expires), std::move(device), d.setup_.offer}};
    }

    LoginResponse handle(const incoming::Start& r) {
        if (r.method == kPasskey) return begin_passkey_sign_in(r.address);
        if (r.method == kAppleWeb) return begin_browser_sign_in();
        return begin_flow(r.method, r.address, std::nullopt);
    }

    // The offer this connection's sign-in made, taken once.
    LoginResponse handle(const incoming::EnrollPasskey&) {
        // With offers switched off the answer is a disabled method, whatever the connection did
        // before.
        if (!d.setup_.offer_passkey) return rejected(RejectReason::kMethodDisabled);
        const auto it = d.offers_.find(connection);
        if (it == d.offers_.end()) return rejected(RejectReason::kInvalidRequest);
        const Offer offer = it->second;
        // Removed before its expiry is tested, so an offer that ran out is answered with kExpired
        // once and with kInvalidRequest after that.
        d.offers_.erase(it);
        if (offer.expires_at <= d.now()) return rejected(RejectReason::kExpired);
        return begin_enrolment(d.accounts_.at(offer.account), true);
    }
    LoginResponse handle(const incoming::SkipPasskey&) {
        // Succeeds without an offer too, so skipping twice does no harm.
        d.offers_.erase(connection);
        return {LoginResponse::PasskeySkipped{}};
    }

    LoginResponse handle(const incoming::Finish& r) {
        const auto it = d.flows_.find(r.flow_id);
        // An unknown flow id and one that ran out give the same answer, kExpired; a finished flow
        // also counts as unknown. The one that ran out is dropped here.
        if (it == d.flows_.end() || it->second.expires_at <= d.now()) {
            if (it != d.flows_.end()) d.flows_.erase(it);
            return rejected(RejectReason::kExpired);
        }
        Flow& flow = it->second;
        if (flow.proof != Proof::kCode) {
            // One proof per passkey challenge, whatever it proves: a second
            // one finds the flow gone.
            const Flow done = std::move(flow);
            // The flow was moved out first, because flow refers into the entry that this erases.
            d.flows_.erase(it);
            if (done.proof == Proof::kBrowser) return finish_browser_sign_in(done, r.proof);
            return done.proof == Proof::kPasskey ? finish_passkey_sign_in(done, r.proof)
                                                 : finish_enrolment(done, r.proof);
        }
        const auto* code = std::get_if<qm_proto::SignInProof::Code>(&r.proof.value);
        // A proof of the wrong kind costs no attempt and leaves the code flow open.
        if (code == nullptr) return rejected(RejectReason::kInvalidRequest);
        if (code->code != flow.code) {
            // Wrong codes count down per flow. The last one removes the flow, so the client is
            // told 0 left, and a further try, even with the right code, gets kExpired.
            --flow.attempts_left;
            const std::uint32_t left = flow.attempts_left;
            if (left == 0) d.flows_.erase(it);
            return rejected(RejectReason::kInvalidCredentials, std::nullopt, left);
        }
        // The right code is used up here, before the account is touched. The move has to precede
        // the erase, since flow refers into the entry.
        const Flow done = std::move(flow);
        d.flows_.erase(it);

        if (done.adding_to) {
            Account& account = d.accounts_.at(*done.adding_to);
            d.addresses_.insert_or_assign(done.address, account.id);
            // The method is listed once, even when the account has several addresses of the same
            // kind.
            if (std::ranges::find(account.methods, done.method) == account.methods.end()) {
                account.methods.push_back(done.method);
            }
            d.console_.line("sign-in method added: account " + std::to_string(account.id) + " (" + done.address + ")");
            return {LoginResponse::MethodAdded{identity(account, false)}};
        }

        // The first sign-in with an address creates its account; there is no separate
        // registration. Later ones find it again through addresses_.
        bool created = false;
        auto owner = d.addresses_.find(done.address);
        if (owner == d.addresses_.end()) {
            const std::uint64_t id = d.next_account_++;
            Account account;
            account.id = id;
            account.display_name = name_for(done.method, done.address);
            account.methods = {done.method};
            d.accounts_.emplace(id, std::move(account));
            // The account and its address entry are made together. An address that pointed to no
            // account would make the accounts_.at below throw.
            owner = d.addresses_.emplace(done.address, id).first;
            created = true;
        }
        Account& account = d.accounts_.at(owner->second);
        auto [token, expires] = open_session(account.id);
        // A device token is 64 lowercase hexadecimal characters: the form the
        // client keeps (and refuses to keep otherwise).
        std::string device = random_token() + random_token();
        d.devices_.insert_or_assign(device, account.id);
        d.console_.line("signed in: account " + std::to_string(account.id) + " (" + done.address + ")" +
                        (created ? ", new" : ""));
        // Built before the offer, because open_offer writes the offer's expiry into it.
        qm_proto::SignInIdentity shown = identity(account, created);
        open_offer(account, shown);
        return {LoginResponse::Authenticated{account.id, std::move(shown), std::move(token),
                                             static_cast<std::uint64_t>(expires), std::move(device), d.setup_.offer}};
    }

    // Opens a new session without a proof. The device token stays valid and is not replaced, so
    // the answer carries a session token and no new device token.
    LoginResponse handle(const incoming::Device& r) {
        const auto it = d.devices_.find(r.device_token);
        if (it == d.devices_.end()) return rejected(RejectReason::kInvalidCredentials);
        const std::uint64_t account = it->second;
        auto [token, expires] = open_session(account);
        d.console_.line("resumed: account " + std::to_string(account) + " by its device token");
        return {LoginResponse::Renewed{account, std::move(token), static_cast<std::uint64_t>(expires), d.setup_.offer}};
    }

    // The world's schema must be the client's; a client of another one is
    // told it is outdated.
    static bool other_schema(const std::optional<std::uint16_t>& schema) {
        // A client that sends no schema is let through.
        return schema && *schema != qm_net::packs::kWorldSchema;
    }

    LoginResponse handle(const incoming::Pack& r) {
        // The session is tested before the schema, so a client that is both signed out and
        // outdated hears about its credentials first.
        if (session(r.session_token) == nullptr) return rejected(RejectReason::kInvalidCredentials);
        if (other_schema(r.schema)) return rejected(RejectReason::kOutdated);
        return {LoginResponse::Pack{d.setup_.offer}};
    }

    LoginResponse handle(const incoming::Ticket& r) {
        const Session* s = session(r.session_token);
        if (s == nullptr) return rejected(RejectReason::kInvalidCredentials);
        if (other_schema(r.schema)) return rejected(RejectReason::kOutdated);
        // A ticket is given for the current pack alone. A client holding another one gets the
        // present offer instead, and can fetch that pack and ask again.
        if (r.manifest_hash != d.setup_.offer.manifest_hash) return {LoginResponse::StaleContent{d.setup_.offer}};
        const std::int64_t now = d.now();
        // Binds the ticket to the account, the world and the content stamp, with its issue and
        // expiry times. The random token makes two tickets from the same second differ.
        const TicketContent content{s->account, d.setup_.world_name, d.setup_.offer.content_stamp, now,
                                    now + kTicketSeconds, random_token()};
        return {LoginResponse::Ticket{d.signer_.sign(content), d.setup_.world}};
    }

    LoginResponse handle(const incoming::AddMethod& r) {
        const Session* s = session(r.session_token);
        if (s == nullptr) return rejected(RejectReason::kInvalidCredentials);
        // Passkeys go through their own challenge; the other methods need a code sent to the new
        // address. The false marks an enrolment that no offer led to.
        if (r.method == kPasskeyCreate) return begin_enrolment(d.accounts_.at(s->account), false);
        return begin_flow(r.method, r.address, s->account);
    }

    LoginResponse handle(const incoming::Logout& r) {
        const auto it = d.sessions_.find(r.session_token);
        // The device token is forgotten even when the session is unknown, and the answer is
        // LoggedOut either way, so a client can log out again after its session is gone.
        const bool forgotten = r.device_token && d.devices_.erase(*r.device_token) > 0;
        if (it == d.sessions_.end()) {
            d.console_.line("logged out: a session this service does not know");
        } else {
            d.console_.line("logged out: account " + std::to_string(it->second.account) +
                            (forgotten ? ", its device forgotten" : ""));
            d.sessions_.erase(it);
        }
        return {LoginResponse::LoggedOut{}};
    }
};

LoginDesk::LoginDesk(LoginSetup setup, const TicketSigner& signer, const StopBoard& stops, Console& console)
    : setup_(std::move(setup)), signer_(signer), stops_(stops), console_(console) {}

// Wall-clock seconds, used for the expiry times sent to the client. The setup can supply another
// clock, which then decides every expiry in this desk.
std::int64_t LoginDesk::now() const {
    if (setup_.unix_now) return setup_.unix_now();
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Serves the countdown of an announced stop, and can be replaced separately from the wall clock.
Steady::time_point LoginDesk::steady_now() const {
    if (setup_.steady_now) return setup_.steady_now();
    return Steady::now();
}

LoginResponse LoginDesk::answer(std::string_view body, std::size_t connection) {
    auto envelope = qm_json::read<incoming::Envelope>(body);
    if (!envelope) return rejected(RejectReason::kInvalidRequest);
    // Tested after the whole body has been read, so a request from another version that does not
    // parse is answered as invalid, not as outdated.
    if (envelope->version != qm_proto::kLoginVersion) return rejected(RejectReason::kOutdated);
    // Parsing needs no shared state and stays outside the lock. From here the whole request runs
    // under it, so a handler may look something up and change it in separate steps.
    const std::lock_guard lock(mutex_);
    Handlers handlers{*this, connection};
    return std::visit([&](const auto& request) { return handlers.handle(request); }, envelope->request.value);
}

// The code most recently made for an address, or none when it has no flow left, for instance after
// the code was used.
std::optional<std::string> LoginDesk::code_for(std::string_view address) const {
    const std::lock_guard lock(mutex_);
    const Flow* newest = nullptr;
    for (const auto& [id, flow] : flows_) {
        // Code flows all last equally long, so the latest expiry marks the newest one. For two
        // made in the same second, the later in the map's order wins.
        if (flow.address == address && (newest == nullptr || flow.expires_at >= newest->expires_at)) newest = &flow;
    }
    if (newest == nullptr) return std::nullopt;
    return newest->code;
}

// Turns the query of the sign-in page into the address that the browser is sent back to, on the
// port the game listens on. The result is empty for a bad port, or for a state that no open
// browser flow has.
std::optional<std::string> LoginDesk::browser_return(std::string_view query) const {
    // The first value of a key, as the game's listener reads its query.
    const auto value = [&](std::string_view key) -> std::optional<std::string_view> {
        std::size_t at = 0;
        // Walks the pairs between the "&" signs. The bound includes the size itself, so that an
        // empty last pair ends the loop properly: for "a=1&" the second round starts at 4, finds
        // nothing and moves on to 5.
        while (at <= query.size()) {
            const std::size_t end = std::min(query.find('&', at), query.size());
            const std::string_view pair = query.substr(at, end - at);
            const std::size_t eq = pair.find('=');
            if (eq != std::string_view::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
            at = end + 1;
        }
        return std::nullopt;
    };
    // The port must be one to five digits before std::stoul sees it, so the conversion cannot
    // throw; "99999" then fails the limit of 65535. It goes into an address below and must hold
    // nothing but digits.
    const auto state = value("state");
    const auto port = value("port");
    if (!state || state->empty() || !port || port->empty() || port->size() > 5 ||
        !std::ranges::all_of(*port, [](char c) { return c >= '0' && c <= '9'; }) || std::stoul(std::string(*port)) > 65535) {
        return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    const std::int64_t now = this->now();
    for (const auto& [id, flow] : flows_) {
        // The flow is left in place, so reloading the page gives the same address again until the
        // sign-in is finished or runs out.
        if (flow.proof != Proof::kBrowser || flow.state != *state || flow.expires_at <= now) continue;
        const std::string back = "http://127.0.0.1:" + std::string(*port) + "/apple/return?state=" + flow.state;
        // A cancelled sign-in returns without the hand-off value, so the client cannot finish the
        // flow with it.
        if (value("cancel") == "1") return back + "&error=cancelled";
        return back + "&handoff=" + flow.handoff;
    }
    return std::nullopt;
}

// The same settings that handle(Settings) reaches with a session token, here by account number. It
// takes the lock itself, so a handler must not call it; an unknown account gets kUnavailable and
// no new settings.
qm_proto::settings::Reply LoginDesk::settings(std::uint64_t account, const qm_proto::settings::Operation& operation) {
    const std::lock_guard lock(mutex_);
    const auto it = accounts_.find(account);
    if (it == accounts_.end()) {
        qm_proto::settings::Reply r;
        r.reason = qm_proto::settings::ReplyReason::kUnavailable;
        return r;
    }
    return it->second.settings.apply(operation);
}

std::string LoginDesk::display_name(std::uint64_t account) const {
    const std::lock_guard lock(mutex_);
    const auto it = accounts_.find(account);
    // An account this desk does not know still gets a name to show: number 7 becomes "Player 7".
    return it == accounts_.end() ? "Player " + std::to_string(account) : it->second.display_name;
}

}  // namespace qm_local_service
