// Passkeys at the login service: enrolment after a code sign-in and from the
// settings, sign-in with the passkey, and the refusal of every proof that was
// spoiled, replayed or cannot be read, on a clock the test turns. The
// authenticator is a software one (soft_authenticator.hpp).
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "../src/login.hpp"
#include "../src/passkeys.hpp"
#include "qm_proto/login_request.hpp"
#include "soft_authenticator.hpp"

namespace qm_local_service {
namespace {

using qm_proto::LoginRequest;
using qm_proto::LoginResponse;
using qm_proto::RejectReason;
using qm_proto::sign_in_value::SignInMethod;
using soft::Bytes;
using soft::Shape;
using soft::SoftAuthenticator;

// The account most tests use. The part before the @ comes back as the account label, so the first
// enrolment expects "ana" for this address.
constexpr char kAddress[] = "ana@example.com";

// One field of a sound shape changed.
Shape shaped(const std::function<void(Shape&)>& change) {
    // Starts from the defaults, so whatever the callback leaves alone stays as a sound
    // authenticator would write it and a table row differs in one respect only.
    Shape s;
    change(s);
    return s;
}

// Drives a LoginDesk directly, without a network: each request is encoded as its wire body and
// answered in the call, with a plain number standing for the connection. Time is the member now_,
// so expiry is tested by adding to it. The members are public because the case tables hold
// callbacks that take the fixture and change it between two requests.
class PasskeyTest : public ::testing::Test {
public:
    // The console's callback writes to lines_, which is declared before console_ and therefore
    // exists before it and is destroyed after it. Keep that order when adding members.
    PasskeyTest() : console_([this](const std::string& line) { lines_.push_back(line); }) {
        LoginSetup setup;
        setup.offer.manifest_url = "http://127.0.0.1:1/pack/manifest.bin";
        setup.world = {"127.0.0.1:2", "world.quillmarn.test"};
        setup.world_name = "local";
        // Without this no offer would follow a code sign-in, and the tests that send EnrollPasskey
        // would have nothing to take.
        setup.offer_passkey = true;
        // Reads now_ at every call instead of copying it, so a test that adds to now_ moves the
        // desk's time at once.
        setup.unix_now = [this] { return now_; };
        // Built here and not in the initialiser list because the setup must be filled in first.
        // The signer, the stop board and the console it is given are declared above desk_ and so
        // outlive it.
        desk_.emplace(std::move(setup), signer_, stops_, console_);
    }

    // The connection number matters for the passkey offer, which belongs to the connection of its
    // sign-in. Flows that do not depend on an offer use the default 0.
    LoginResponse ask(const LoginRequest& request, std::size_t connection = 0) {
        return desk_->answer(qm_proto::login_request_body(request), connection);
    }

    // Runs a whole code sign-in: Start opens a flow, the desk itself is asked for the code it
    // issued to that address, and Finish sends it back under the flow's id. A side effect the
    // tests build on is the passkey offer left on the given connection, if the account has no
    // passkey yet.
    LoginResponse::Authenticated code_sign_in(const std::string& address, std::size_t connection = 0) {
        // std::get throws when the answer is another alternative, so a refused start ends the test
        // here and not at some later, misleading check.
        const auto started = std::get<LoginResponse::Started>(
            ask({LoginRequest::Start{qm_proto::sign_in_value::kEmailCode, address}}, connection).value);
        const auto answer =
            ask({LoginRequest::Finish{started.flow_id, {qm_proto::proof::Code{*desk_->code_for(address)}}}}, connection);
        return std::get<LoginResponse::Authenticated>(answer.value);
    }

    // A started flow's id and its challenge of the kind asked for.
    template <class Challenge>
    std::pair<std::string, Challenge> started(const LoginResponse& r) {
        // Both steps use EXPECT, as ASSERT can only stand in a function that returns void. On a
        // wrong answer the failure is recorded with the index of what came, and the caller carries
        // on with an empty flow id or an empty challenge.
        const auto* s = std::get_if<LoginResponse::Started>(&r.value);
        EXPECT_NE(s, nullptr) << "answer " << r.value.index();
        if (s == nullptr) return {};
        const auto* c = std::get_if<Challenge>(&s->challenge.value);
        EXPECT_NE(c, nullptr) << "challenge " << s->challenge.value.index();
        return {s->flow_id, c != nullptr ? *c : Challenge{}};
    }

    // Signs in by code and takes the offer on the same connection.
    void enrol(SoftAuthenticator& key, const std::string& address = kAddress, std::size_t connection = 7) {
        // Three steps on one connection: the code sign-in leaves the offer, EnrollPasskey takes
        // it, Finish delivers the new key. Another connection number in any of the first two would
        // find no offer.
        code_sign_in(address, connection);
        const auto [flow, asked] =
            started<qm_proto::SignInChallenge::PasskeyCreate>(ask({LoginRequest::EnrollPasskey{}}, connection));
        const auto added = ask({LoginRequest::Finish{flow, {key.make(asked)}}}, connection);
        // The assertion leaves only this helper, not the test that called it. user_ then keeps its
        // old value, and later checks fail too.
        ASSERT_TRUE(std::holds_alternative<LoginResponse::PasskeyAdded>(added.value)) << added.value.index();
        // Holds the handle of the account enrolled last. A second enrol() for another address
        // replaces it, so proofs for the first account must be signed before that.
        user_ = asked.user_id;
    }

    // Opens a sign-in flow on connection 0. Since enrol() works on connection 7 by default, a
    // success also shows that a stored passkey is not tied to the connection it was made on.
    std::pair<std::string, qm_proto::SignInChallenge::Passkey> passkey_start(
        std::optional<std::string> address = std::nullopt) {
        return started<qm_proto::SignInChallenge::Passkey>(
            ask({LoginRequest::Start{*SignInMethod::from_name("passkey"), std::move(address)}}));
    }

    // The fallback value may equal the reason a case expects, but the EXPECT above it has then
    // already marked the test as failed.
    static RejectReason reason(const LoginResponse& r) {
        const auto* got = std::get_if<LoginResponse::Rejected>(&r.value);
        EXPECT_NE(got, nullptr) << "answer " << r.value.index();
        return got != nullptr ? got->reason : RejectReason::kInvalidRequest;
    }

    std::int64_t now_ = 1'700'000'000;
    std::vector<std::string> lines_;
    TicketSigner signer_;
    StopBoard stops_;
    Console console_;
    std::optional<LoginDesk> desk_;
    Bytes user_;
};

TEST_F(PasskeyTest, EnrolsAfterACodeSignInAndSignsInWithThePasskey) {
    // Connection 3 carries the sign-in, the offer and the enrolment that takes it.
    const auto first = code_sign_in(kAddress, 3);
    ASSERT_EQ(first.identity.passkey_offer_expires_at, static_cast<std::uint64_t>(now_ + kPasskeyOfferSeconds));

    const auto [flow, asked] =
        started<qm_proto::SignInChallenge::PasskeyCreate>(ask({LoginRequest::EnrollPasskey{}}, 3));
    EXPECT_EQ(asked.rp_id, "localhost");
    EXPECT_EQ(asked.origin, "https://localhost");
    EXPECT_EQ(asked.challenge.size(), passkeys::kChallengeBytes);
    // The user handle is the account id in eight bytes with the lowest byte last: account 1 gives
    // seven zeros and a 1. The cast to one byte holds as long as the id is below 256, as it is on
    // a desk this test has just made.
    EXPECT_EQ(asked.user_id, (Bytes{0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(first.account_id)}));
    EXPECT_EQ(asked.account_label, "ana");
    // Nothing to exclude yet. The settings test below shows the list filled once a passkey exists.
    EXPECT_TRUE(asked.excluded_credentials.empty());

    SoftAuthenticator key;
    const auto added = std::get<LoginResponse::PasskeyAdded>(ask({LoginRequest::Finish{flow, {key.make(asked)}}}, 3).value);
    EXPECT_EQ(added.identity.methods, (std::vector<std::string>{"email_code", "passkey"}));
    // Taking the offer ends it: the same identity that now lists "passkey" as a method no longer
    // carries an expiry for one.
    EXPECT_FALSE(added.identity.passkey_offer_expires_at);

    // The address names the account, whose passkey is the one allowed; with
    // no address any passkey of the service may answer.
    const auto [named_flow, named] = passkey_start(kAddress);
    EXPECT_EQ(named.allowed_credentials, std::vector<Bytes>{key.id()});
    EXPECT_EQ(named.rp_id, "localhost");
    const auto in = std::get<LoginResponse::Authenticated>(
        ask({LoginRequest::Finish{named_flow, {key.sign(named, asked.user_id)}}}).value);
    EXPECT_EQ(in.account_id, first.account_id);
    // The passkey led to the account the code sign-in had made, so no second account came into
    // being.
    EXPECT_FALSE(in.identity.created);
    EXPECT_FALSE(in.identity.passkey_offer_expires_at);
    // A real session: it gets the pack.
    EXPECT_TRUE(std::holds_alternative<LoginResponse::Pack>(
        ask({LoginRequest::Pack{in.session_token, std::nullopt, std::nullopt}}).value));

    const auto [open_flow, open] = passkey_start();
    EXPECT_TRUE(open.allowed_credentials.empty());
    // An address without an account still starts a flow, with the same empty list that an account
    // without a passkey gets at the end of SpoiledNewPasskeysAreRefused.
    EXPECT_TRUE(passkey_start("nobody@example.com").second.allowed_credentials.empty());
    // The proof carries an empty user handle and the flow named no address, so the credential is
    // all that can lead to the account.
    EXPECT_EQ(std::get<LoginResponse::Authenticated>(
                  ask({LoginRequest::Finish{open_flow, {key.sign(open, {})}}}).value)
                  .account_id,
              first.account_id);

    // The account has its passkey now: the next code sign-in offers none.
    EXPECT_FALSE(code_sign_in(kAddress).identity.passkey_offer_expires_at);
}

// The second way to a passkey. It rests on a session token and not on an offer, so the connection
// plays no part, and its Finish is answered with MethodAdded where the offer's is answered with
// PasskeyAdded.
TEST_F(PasskeyTest, TheSettingsAddAPasskeyToTheSignedInAccount) {
    const auto in = code_sign_in(kAddress);
    const auto [flow, asked] = started<qm_proto::SignInChallenge::PasskeyCreate>(
        ask({LoginRequest::AddMethod{in.session_token, *SignInMethod::from_name("passkey_create"), std::nullopt}}));
    SoftAuthenticator key;
    const auto added = std::get<LoginResponse::MethodAdded>(ask({LoginRequest::Finish{flow, {key.make(asked)}}}).value);
    EXPECT_EQ(added.identity.methods, (std::vector<std::string>{"email_code", "passkey"}));

    // A second passkey excludes the first, and the same credential twice is a
    // conflict.
    const auto [again, second] = started<qm_proto::SignInChallenge::PasskeyCreate>(
        ask({LoginRequest::AddMethod{in.session_token, *SignInMethod::from_name("passkey_create"), std::nullopt}}));
    EXPECT_EQ(second.excluded_credentials, std::vector<Bytes>{key.id()});
    // The software key answers although its id stands on the excluded list, so it is the service
    // that has to notice the credential is stored already.
    EXPECT_EQ(reason(ask({LoginRequest::Finish{again, {key.make(second)}}})), RejectReason::kAccountConflict);

    // An unknown session token is refused at AddMethod itself: no flow is started that a later
    // Finish could use.
    EXPECT_EQ(reason(ask({LoginRequest::AddMethod{"no session", *SignInMethod::from_name("passkey_create"),
                                                  std::nullopt}})),
              RejectReason::kInvalidCredentials);
}

TEST_F(PasskeyTest, TheOfferLivesOnTheConnectionOfItsSignInUntilTakenSkippedOrOver) {
    struct Case {
        std::string name;
        std::function<void(PasskeyTest&)> before;  // after the code sign-in on connection 1
        std::size_t connection;
        RejectReason reason;
    };
    // Each row acts between the sign-in and the attempt to take the offer. An offer that was
    // skipped, taken or sought on the wrong connection gives kInvalidRequest, as if there had been
    // none; one that ran out gives kExpired. The end is exclusive: after a sign-in at second T the
    // offer is gone at T + kPasskeyOfferSeconds, the very second the identity named, and open one
    // second earlier.
    const std::vector<Case> cases{
        {"another connection", [](PasskeyTest&) {}, 2, RejectReason::kInvalidRequest},
        {"skipped", [](PasskeyTest& t) { t.ask({LoginRequest::SkipPasskey{}}, 1); }, 1, RejectReason::kInvalidRequest},
        {"taken already", [](PasskeyTest& t) { t.ask({LoginRequest::EnrollPasskey{}}, 1); }, 1,
         RejectReason::kInvalidRequest},
        {"run out", [](PasskeyTest& t) { t.now_ += kPasskeyOfferSeconds; }, 1, RejectReason::kExpired},
    };
    // An address per case, so that no code limit is met.
    int n = 0;
    for (const Case& c : cases) {
        // Each case signs in again on connection 1, which leaves a fresh offer there whatever the
        // case before did with its own.
        code_sign_in("case" + std::to_string(++n) + "@example.com", 1);
        c.before(*this);
        EXPECT_EQ(reason(ask({LoginRequest::EnrollPasskey{}}, c.connection)), c.reason) << c.name;
    }
    // One second before the end it is still open.
    code_sign_in("last@example.com", 1);
    now_ += kPasskeyOfferSeconds - 1;
    // The result is not needed: started() itself fails the test if the answer is a refusal.
    started<qm_proto::SignInChallenge::PasskeyCreate>(ask({LoginRequest::EnrollPasskey{}}, 1));
}

TEST_F(PasskeyTest, SpoiledSignInProofsAreRefusedAndEndTheirFlow) {
    SoftAuthenticator key;
    enrol(key);
    // Made from another value than `key` and never enrolled, so its proofs are well formed but
    // belong to no stored credential.
    SoftAuthenticator stranger(0x5e);
    const Bytes other_user{0, 0, 0, 0, 0, 0, 0, 99};

    // A case goes wrong in one of two ways. `shape` changes what the authenticator writes and then
    // signs, so the signature fits and only the check of that content can refuse it. `spoil`
    // alters the finished proof, after signing.
    struct Case {
        std::string name;
        Shape shape;
        std::function<void(qm_proto::SignInProof::Passkey&)> spoil;
        RejectReason reason;
    };
    const auto none = [](qm_proto::SignInProof::Passkey&) {};
    // Proofs that can be read but do not hold give kInvalidCredentials; proofs that cannot be read
    // give kInvalidRequest. Authenticator data begins with a 32-byte hash of the party, one byte
    // of flags and a four-byte counter, 37 bytes in all. Index 36 is therefore the counter's
    // lowest byte, and cutting to 36 leaves the counter one byte short. Flags of 0x04 say the user
    // was verified but lack 0x01, user present.
    const std::vector<Case> cases{
        {"signature bit", {}, [](auto& p) { p.signature[p.signature.size() / 2] ^= 0x01; },
         RejectReason::kInvalidCredentials},
        {"no signature", {}, [](auto& p) { p.signature.clear(); }, RejectReason::kInvalidCredentials},
        {"counter changed after signing", {}, [](auto& p) { p.authenticator_data[36] ^= 0x10; },
         RejectReason::kInvalidCredentials},
        {"client data changed after signing", {}, [](auto& p) { p.client_data_json.push_back(' '); },
         RejectReason::kInvalidCredentials},
        {"wrong origin", shaped([](Shape& s) { s.origin = "https://evil.example"; }), none, RejectReason::kInvalidCredentials},
        {"creation type", shaped([](Shape& s) { s.type = "webauthn.create"; }), none, RejectReason::kInvalidCredentials},
        {"another challenge", shaped([](Shape& s) { s.challenge = Bytes(32, 7); }), none, RejectReason::kInvalidCredentials},
        {"another party", shaped([](Shape& s) { s.rp_id = "example.com"; }), none, RejectReason::kInvalidCredentials},
        {"user not present", shaped([](Shape& s) { s.flags = 0x04; }), none, RejectReason::kInvalidCredentials},
        {"unknown credential", {}, [](auto& p) { p.credential_id.back() ^= 0x01; }, RejectReason::kInvalidCredentials},
        {"another account's handle", {}, [&](auto& p) { p.user_handle = other_user; },
         RejectReason::kInvalidCredentials},
        {"truncated authenticator data", {}, [](auto& p) { p.authenticator_data.resize(36); },
         RejectReason::kInvalidRequest},
        {"trailing authenticator data", {}, [](auto& p) { p.authenticator_data.push_back(0); },
         RejectReason::kInvalidRequest},
        {"client data not JSON", {}, [](auto& p) { p.client_data_json = soft::bytes_of("{\"type\":"); },
         RejectReason::kInvalidRequest},
    };
    for (const Case& c : cases) {
        // A new flow for each case, since the first proof sent ends it, sound or not.
        const auto [flow, asked] = passkey_start(kAddress);
        auto proof = key.sign(asked, user_, c.shape);
        c.spoil(proof);
        EXPECT_EQ(reason(ask({LoginRequest::Finish{flow, {proof}}})), c.reason) << c.name;
        // One proof per challenge: even a sound one finds the flow gone.
        EXPECT_EQ(reason(ask({LoginRequest::Finish{flow, {key.sign(asked, user_)}}})), RejectReason::kExpired)
            << c.name;
    }

    // A key the service never saw, and a sound proof for another flow.
    const auto [flow, asked] = passkey_start();
    EXPECT_EQ(reason(ask({LoginRequest::Finish{flow, {stranger.sign(asked, user_)}}})),
              RejectReason::kInvalidCredentials);
    // Two flows are open at once. Signing the challenge of the first and sending it under the id
    // of the second shows that a challenge counts only for its own flow, even though the service
    // gave out both.
    const auto [first, one] = passkey_start();
    const auto [second, two] = passkey_start();
    EXPECT_EQ(reason(ask({LoginRequest::Finish{second, {key.sign(one, user_)}}})), RejectReason::kInvalidCredentials);

    // The sound proof still signs in: the spoiling was the cause.
    const auto [good, fresh] = passkey_start(kAddress);
    EXPECT_TRUE(std::holds_alternative<LoginResponse::Authenticated>(
        ask({LoginRequest::Finish{good, {key.sign(fresh, user_)}}}).value));
}

TEST_F(PasskeyTest, ASignatureCounterThatGoesBackIsRefused) {
    SoftAuthenticator key;
    enrol(key);
    // Each call opens a flow of its own and sets the key's counter first, so that the argument
    // alone decides the count the service sees: sign_in(9) sends 10.
    const auto sign_in = [&](std::uint32_t counter_before) {
        key.set_counter(counter_before);  // sign() moves it on by one
        const auto [flow, asked] = passkey_start();
        return ask({LoginRequest::Finish{flow, {key.sign(asked, user_)}}});
    };
    EXPECT_TRUE(std::holds_alternative<LoginResponse::Authenticated>(sign_in(9).value));  // counts 10
    EXPECT_EQ(reason(sign_in(9)), RejectReason::kInvalidCredentials);  // 10 again: a copy
    EXPECT_EQ(reason(sign_in(4)), RejectReason::kInvalidCredentials);  // 5
    // Sends 11, above the 10 that was last accepted. The two refusals in between have neither
    // locked the key out nor raised the stored count.
    EXPECT_TRUE(std::holds_alternative<LoginResponse::Authenticated>(sign_in(10).value));

    // A key that counts nothing reports 0 every time, which is fine while the
    // service never saw it count.
    SoftAuthenticator still(0x77);
    // From here on user_ is the second account's handle, which is why every sign-in with the first
    // key comes before this line.
    enrol(still, "bo@example.com", 8);
    // Two rounds, because the second is the one that matters: it reports 0 after a sign-in that
    // also reported 0, which for a counting key would be a copy.
    for (int i = 0; i < 2; ++i) {
        still.set_counter(std::numeric_limits<std::uint32_t>::max());  // wraps to 0
        const auto [flow, asked] = passkey_start();
        EXPECT_TRUE(std::holds_alternative<LoginResponse::Authenticated>(
            ask({LoginRequest::Finish{flow, {still.sign(asked, user_)}}}).value));
    }
}

TEST_F(PasskeyTest, SpoiledNewPasskeysAreRefused) {
    // One session serves all cases: AddMethod may be asked with the same token again and again,
    // and a refused passkey does not end the session.
    const auto in = code_sign_in(kAddress);
    SoftAuthenticator key;
    using Create = qm_proto::SignInProof::PasskeyCreate;
    struct Case {
        std::string name;
        Shape shape;
        std::function<void(Create&)> spoil;
        RejectReason reason;
    };
    const auto none = [](Create&) {};
    // Offsets in the attestation object the client writes: a 3-member map,
    // "fmt" "none" "attStmt" {} "authData" and a length head of two bytes (the data is under 256 bytes).
    constexpr std::size_t kFmtValue = 1 + 4;
    // The sum is 30: one byte for the map's head, then each text or byte string with its own head,
    // so 4 for "fmt", 5 for "none", 8 for "attStmt", 1 for the empty map, 9 for "authData" and 2
    // for the length head. The flags follow the 32-byte hash, at 30 + 32 = 62.
    constexpr std::size_t kAuthData = 1 + 4 + 5 + 8 + 1 + 9 + 2;
    // "pack" is as long as "none", so the object still reads well and only its format can be
    // refused; the + 1 steps over the text's head. Clearing 0x40, the flag for an attested
    // credential, leaves the credential's bytes in place with nothing to announce them, so the
    // data counts as unreadable. A coordinate of 31 bytes is unreadable as well, while a
    // full-length point off the curve can be read and is refused as a credential.
    const std::vector<Case> cases{
        {"wrong origin", shaped([](Shape& s) { s.origin = "https://localhost:8443"; }), none, RejectReason::kInvalidCredentials},
        {"sign-in type", shaped([](Shape& s) { s.type = "webauthn.get"; }), none, RejectReason::kInvalidCredentials},
        {"another challenge", shaped([](Shape& s) { s.challenge = Bytes(32, 1); }), none, RejectReason::kInvalidCredentials},
        {"another party", shaped([](Shape& s) { s.rp_id = "localhost.example"; }), none, RejectReason::kInvalidCredentials},
        {"user not present", shaped([](Shape& s) { s.flags = 0x04; }), none, RejectReason::kInvalidCredentials},
        {"RSA algorithm", shaped([](Shape& s) { s.alg = -257; }), none, RejectReason::kInvalidCredentials},
        {"P-384 curve", shaped([](Shape& s) { s.crv = 2; }), none, RejectReason::kInvalidCredentials},
        {"point off the curve", shaped([](Shape& s) { s.off_curve = true; }), none, RejectReason::kInvalidCredentials},
        {"short coordinate", shaped([](Shape& s) { s.x_length = 31; }), none, RejectReason::kInvalidRequest},
        {"another credential named", {}, [](Create& p) { p.credential_id.back() ^= 1; },
         RejectReason::kInvalidCredentials},
        {"packed format", {},
         [](Create& p) { std::copy_n("pack", 4, p.attestation_object.begin() + kFmtValue + 1); },
         RejectReason::kInvalidCredentials},
        {"no attested credential", {}, [](Create& p) { p.attestation_object[kAuthData + 32] &= ~0x40; },
         RejectReason::kInvalidRequest},
        {"trailing bytes", {}, [](Create& p) { p.attestation_object.push_back(0); }, RejectReason::kInvalidRequest},
    };
    for (const Case& c : cases) {
        // Each case asks for a fresh challenge, as the refused proof before it has used up its
        // flow.
        const auto [flow, asked] = started<qm_proto::SignInChallenge::PasskeyCreate>(
            ask({LoginRequest::AddMethod{in.session_token, *SignInMethod::from_name("passkey_create"), std::nullopt}}));
        Create proof = key.make(asked, c.shape);
        c.spoil(proof);
        EXPECT_EQ(reason(ask({LoginRequest::Finish{flow, {proof}}})), c.reason) << c.name;
    }
    // Nothing was stored: the key signs in nowhere.
    const auto [flow, asked] = passkey_start(kAddress);
    // The account exists but has no passkey to allow, which shows that none of the refused proofs
    // left a credential behind.
    EXPECT_TRUE(asked.allowed_credentials.empty());
    EXPECT_EQ(reason(ask({LoginRequest::Finish{flow, {key.sign(asked, {})}}})), RejectReason::kInvalidCredentials);
}

// The attestation object straight to the check: every cut of a sound one,
// and heads that claim more than there is, are refused as unreadable.
TEST(PasskeyCbor, TruncatedAndForgedCborIsRefusedAsUnreadable) {
    SoftAuthenticator key;
    // Built by hand, without a desk: check_registration needs only the proof and the ceremony to
    // hold it against, here with the same party, origin and challenge.
    const qm_proto::SignInChallenge::PasskeyCreate asked{"localhost", "https://localhost", Bytes(32, 3), {1}, "ana", {}};
    const passkeys::Ceremony ceremony{"localhost", "https://localhost", asked.challenge};
    const auto sound = key.make(asked);
    // The control: the untouched proof passes, so each refusal below comes from the one thing that
    // was changed.
    ASSERT_TRUE(passkeys::check_registration(sound, ceremony));

    // Tries every proper prefix, from the empty object to the one that lacks only its last byte,
    // so that a cut falls inside each head, text and number once.
    for (std::size_t n = 0; n < sound.attestation_object.size(); ++n) {
        auto cut = sound;
        cut.attestation_object.resize(n);
        const auto checked = passkeys::check_registration(cut, ceremony);
        // Has to stop the test, since the next line reads the error, which a passed check would
        // not have.
        ASSERT_FALSE(checked) << n;
        EXPECT_EQ(checked.error().fault, passkeys::Fault::kUnreadable) << n;
    }

    using soft::put_head;
    using soft::put_text;
    // Real authenticator data up to `cut`, then the forged tail. Everything before the cut stays
    // valid, so the reader does get as far as the forged part.
    const auto auth_data = [&](std::size_t cut, Bytes tail) {
        Bytes data = key.authenticator_data("localhost", {}, true);
        data.resize(cut);
        data.insert(data.end(), tail.begin(), tail.end());
        return data;
    };
    // Wraps the data in the map a sound object has: major type 5 is a map, with 3 members here and
    // 0 for the empty statement. Only the data inside is then left to be refused.
    const auto object_of = [](const Bytes& data) {
        Bytes out;
        put_head(out, 5, 3);
        put_text(out, "fmt");
        put_text(out, "none");
        put_text(out, "attStmt");
        put_head(out, 5, 0);
        put_text(out, "authData");
        soft::put_bytes(out, data);
        return out;
    };
    // The fixed part of 37 bytes and the 16-byte AAGUID put the credential id's two-byte length at
    // 53. The id starts at 55 and the COSE key right behind it, so an id of 32 bytes would put the
    // key at 87.
    constexpr std::size_t kIdLengthAt = 37 + 16;
    const std::size_t key_at = kIdLengthAt + 2 + key.id().size();
    // 0x81 is an array of one element, so this is 2000 arrays, each inside the one before, closed
    // by the integer 0. It is complete CBOR: a reader that recursed without a limit would go 2000
    // levels deep before finding any fault.
    Bytes deep(2000, 0x81);  // arrays in arrays in the COSE key's place
    deep.push_back(0x00);
    struct Case {
        std::string name;
        Bytes object;
    };
    // The claimed sizes are far beyond the bytes that follow, and some sit where careless
    // arithmetic would wrap: a length of 2^63 added to a position, or a count used to reserve
    // memory. Lengths of credential ids are big-endian, so 0x01 0x00 claims 256 bytes where three
    // follow. The last row is a map whose member -2, the x coordinate, claims 0x40 = 64 bytes and
    // has two.
    const std::vector<Case> cases{
        {"map of 2^64-1 members", {0xbb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"indefinite map", {0xbf, 0x63, 'f', 'm', 't', 0x64, 'n', 'o', 'n', 'e', 0xff}},
        {"reserved head", {0xbc}},
        {"text of 2^63 bytes", {0xa1, 0x7b, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"authData of 2^32 bytes", [] {
             // The eight length bytes make 2^32. A reader that kept only the lower 32 bits would
             // take it for an empty string and go on.
             Bytes o{0xa1};
             put_text(o, "authData");
             o.insert(o.end(), {0x5b, 0, 0, 0, 1, 0, 0, 0, 0});
             return o;
         }()},
        {"member twice", [] {
             // Both members are the same down to the value, so the refusal is for the repeated key
             // and not for a contradiction.
             Bytes o{0xa2};
             put_text(o, "fmt");
             put_text(o, "none");
             put_text(o, "fmt");
             put_text(o, "none");
             return o;
         }()},
        {"credential id of 65535 bytes", object_of(auth_data(kIdLengthAt, {0xff, 0xff, 1, 2, 3}))},
        {"credential id past the end", object_of(auth_data(kIdLengthAt, {0x01, 0x00, 1, 2, 3}))},
        {"COSE map of 2^32 members", object_of(auth_data(key_at, {0xba, 0xff, 0xff, 0xff, 0xff}))},
        {"nested too deep", object_of(auth_data(key_at, deep))},
        {"COSE coordinate past the end", object_of(auth_data(key_at, {0xa1, 0x21, 0x58, 0x40, 1, 2}))},
    };
    for (const Case& c : cases) {
        // Only the attestation object is replaced; the client data and the credential id stay
        // those of the sound proof.
        auto forged = sound;
        forged.attestation_object = c.object;
        const auto checked = passkeys::check_registration(forged, ceremony);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().fault, passkeys::Fault::kUnreadable) << c.name << ": " << checked.error().why;
    }
}

}  // namespace
}  // namespace qm_local_service
