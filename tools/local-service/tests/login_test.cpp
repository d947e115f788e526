// The login service's answers, request body in and typed answer out, on a
// clock the test turns.
#include "../src/login.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "qm_json/json.hpp"
#include "qm_proto/login_request.hpp"
#include "qm_proto/settings/interface.hpp"

namespace qm_local_service {
namespace {

using qm_proto::LoginRequest;
using qm_proto::LoginResponse;
using qm_proto::RejectReason;
using qm_proto::sign_in_value::SignInMethod;

// Drives a login desk inside the test process: a typed request is turned into a request body, the
// desk answers it, and the test unpacks the typed answer. Flow ids, codes, session tokens and
// device tokens from one answer feed the next request, so the order of requests within a test
// matters. Time passes when a test moves now_ or steady_, which is how the expiry cases are
// reached without waiting. The signer and the stop board are shared with the desk, so a test can
// verify a ticket or announce a stop from outside it, and the console's lines are collected for
// the logout checks.
class LoginDeskTest : public ::testing::Test {
protected:
    // The console writes into lines_, which is declared before console_ and so is built earlier
    // and destroyed later.
    LoginDeskTest() : console_([this](const std::string& line) { lines_.push_back(line); }) {
        LoginSetup setup;
        setup.offer.manifest_url = "http://127.0.0.1:1/pack/manifest.bin";
        // The manifest hash and the content stamp get different fill bytes so the ticket test can
        // tell them apart: a request is matched against 0x11, and the signed content carries 0x22.
        setup.offer.manifest_hash.fill(0x11);
        setup.offer.content_stamp.bytes.fill(0x22);
        setup.world = {"127.0.0.1:2", "world.quillmarn.test"};
        setup.world_name = "local";
        // Both clocks read the fixture's members at each call, so a change to now_ or steady_
        // shows in the desk's next answer.
        setup.unix_now = [this] { return now_; };
        setup.steady_now = [this] { return steady_; };
        desk_.emplace(std::move(setup), signer_, stops_, console_);
    }

    // Encodes the request first, so a typed request passes through the same body parsing as the
    // raw bodies in the refusal table.
    LoginResponse ask(const LoginRequest& request) { return desk_->answer(qm_proto::login_request_body(request)); }

    LoginResponse start(std::string method, std::string address) {
        // The looked-up method is dereferenced unchecked, so the name must be one that from_name
        // knows.
        return ask({LoginRequest::Start{*SignInMethod::from_name(method), std::move(address)}});
    }

    // A whole e-mail sign-in; the answer.
    LoginResponse::Authenticated sign_in(const std::string& address) {
        // A refusal here makes std::get throw, which fails the calling test at once. The code is
        // read from the desk itself, in place of a delivered message.
        const auto started = std::get<LoginResponse::Started>(start("email_code", address).value);
        const auto answer = ask({LoginRequest::Finish{started.flow_id, {qm_proto::proof::Code{*desk_->code_for(address)}}}});
        return std::get<LoginResponse::Authenticated>(answer.value);
    }

    // Gives back an empty refusal when the answer was something else, so the caller can go on
    // comparing fields. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    static LoginResponse::Rejected refusal(const LoginResponse& r) {
        const auto* got = std::get_if<LoginResponse::Rejected>(&r.value);
        EXPECT_NE(got, nullptr) << "answer " << r.value.index();
        return got != nullptr ? *got : LoginResponse::Rejected{};
    }

    std::int64_t now_ = 1'700'000'000;
    // Moved separately from now_: flows, code windows and sessions are tested on the unix clock,
    // the stop countdown on this one.
    Steady::time_point steady_ = Steady::time_point(std::chrono::hours(1));
    std::vector<std::string> lines_;
    TicketSigner signer_;
    StopBoard stops_;
    Console console_;
    // Declared last, so the desk is destroyed before the signer, stop board and console it was
    // given. Being optional, it can be built in the constructor body and replaced by a test that
    // needs another setup.
    std::optional<LoginDesk> desk_;
};

TEST_F(LoginDeskTest, RefusesWhatItCannotCarryOut) {
    struct Case {
        std::string body;
        RejectReason reason;
    };
    // The bodies are raw text because some of them, such as bad JSON or an unknown op, cannot be
    // made from a typed request. Version 3 is refused as outdated, while an unknown op in version
    // 4 is an invalid request. An unknown session token counts as bad credentials, but an unknown
    // flow id counts as expired.
    const std::vector<Case> cases{
        {"not json", RejectReason::kInvalidRequest},
        {R"({"version":3,"request":{"op":"enroll_passkey"}})", RejectReason::kOutdated},
        {R"({"version":4,"request":{"op":"shout"}})", RejectReason::kInvalidRequest},
        {R"({"version":4,"request":{"op":"start","method":"passkey_create"}})", RejectReason::kMethodDisabled},
        {R"({"version":4,"request":{"op":"start","method":"email_code","address":"no-at-sign"}})",
         RejectReason::kInvalidRequest},
        {R"({"version":4,"request":{"op":"start","method":"text_code","address":"+0123456789"}})",
         RejectReason::kInvalidRequest},
        {R"({"version":4,"request":{"op":"pack","session_token":"unknown"}})", RejectReason::kInvalidCredentials},
        {R"({"version":4,"request":{"op":"finish","flow_id":"gone","proof":{"kind":"code","code":"1"}}})",
         RejectReason::kExpired},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(desk_->answer(c.body)).reason, c.reason) << c.body;
}

TEST_F(LoginDeskTest, WrongCodesCountDownAndEndTheFlow) {
    const auto started = std::get<LoginResponse::Started>(start("text_code", "+4915112345678").value);
    EXPECT_TRUE(std::holds_alternative<qm_proto::SignInChallenge::TextCode>(started.challenge.value));
    EXPECT_EQ(started.expires_at, static_cast<std::uint64_t>(now_ + kFlowSeconds));
    // Read before the guesses, because the last check sends the right code after the flow has
    // ended.
    const std::string code = *desk_->code_for("+4915112345678");
    // Makes sure the guess is wrong whatever code was drawn: if the code is 999999, the guess
    // becomes 999998.
    const std::string wrong = code == "999999" ? "999998" : "999999";
    // Three wrong guesses are allowed. The third is still answered as bad credentials, with 0
    // attempts left, and only a request after that finds the flow expired.
    for (const std::uint32_t left : {2u, 1u, 0u}) {
        const auto r = refusal(ask({LoginRequest::Finish{started.flow_id, {qm_proto::proof::Code{wrong}}}}));
        EXPECT_EQ(r.reason, RejectReason::kInvalidCredentials);
        EXPECT_EQ(r.attempts_left, left);
    }
    // Once used up, the flow is gone, the right code included.
    EXPECT_EQ(refusal(ask({LoginRequest::Finish{started.flow_id, {qm_proto::proof::Code{code}}}})).reason,
              RejectReason::kExpired);
}

TEST_F(LoginDeskTest, AFlowExpires) {
    const auto started = std::get<LoginResponse::Started>(start("email_code", "bo@example.com").value);
    const std::string code = *desk_->code_for("bo@example.com");
    // Lands exactly on expires_at, which already counts as too late. The code sent is the right
    // one, so time alone causes the refusal.
    now_ += kFlowSeconds;
    EXPECT_EQ(refusal(ask({LoginRequest::Finish{started.flow_id, {qm_proto::proof::Code{code}}}})).reason,
              RejectReason::kExpired);
}

TEST_F(LoginDeskTest, RateLimitsCodesPerAddressUntilTheWindowPasses) {
    // Uses up the whole allowance with ten seconds after each code, so the wait reported below
    // differs from the full window.
    for (std::size_t i = 0; i < kCodesPerWindow; ++i) {
        EXPECT_TRUE(std::holds_alternative<LoginResponse::Started>(start("email_code", "cy@example.com").value));
        now_ += 10;
    }
    const auto limited = refusal(start("email_code", "cy@example.com"));
    EXPECT_EQ(limited.reason, RejectReason::kRateLimited);
    // The wait is counted from the first code in the window. With a limit of three, for example,
    // 30 seconds would have passed, leaving the window less 30.
    EXPECT_EQ(limited.retry_after, static_cast<std::uint64_t>(kCodeWindowSeconds - 10 * kCodesPerWindow));
    // Another address is not held back.
    EXPECT_TRUE(std::holds_alternative<LoginResponse::Started>(start("email_code", "di@example.com").value));
    // Waiting exactly the reported time is enough; no extra second is needed.
    now_ += *limited.retry_after;
    EXPECT_TRUE(std::holds_alternative<LoginResponse::Started>(start("email_code", "cy@example.com").value));
}

TEST_F(LoginDeskTest, KnowsAnAccountAgainAndAddsMethodsToIt) {
    const auto first = sign_in("ed@example.com");
    EXPECT_TRUE(first.identity.created);
    EXPECT_EQ(first.identity.methods, std::vector<std::string>{"email_code"});
    // The same address leads back to the same account, and created is true only for the sign-in
    // that made it.
    const auto again = sign_in("ed@example.com");
    EXPECT_FALSE(again.identity.created);
    EXPECT_EQ(again.account_id, first.account_id);

    const auto other = sign_in("fa@example.com");
    // An address that belongs to another account cannot be added.
    EXPECT_EQ(refusal(ask({LoginRequest::AddMethod{first.session_token, qm_proto::sign_in_value::kEmailCode,
                                                   std::string("fa@example.com")}}))
                  .reason,
              RejectReason::kAccountConflict);
    // Adding a method runs a flow of its own, begun with the session token. Its Finish carries
    // just the flow id and the code, and is answered with MethodAdded instead of a new sign-in.
    const auto started = std::get<LoginResponse::Started>(
        ask({LoginRequest::AddMethod{first.session_token, qm_proto::sign_in_value::kTextCode, std::string("+447700900123")}})
            .value);
    const auto added = ask({LoginRequest::Finish{started.flow_id, {qm_proto::proof::Code{*desk_->code_for("+447700900123")}}}});
    const auto& identity = std::get<LoginResponse::MethodAdded>(added.value).identity;
    // The new method comes after the one the account was made with, and the comparison depends on
    // that order.
    EXPECT_EQ(identity.methods, (std::vector<std::string>{"email_code", "text_code"}));
    EXPECT_NE(other.account_id, first.account_id);
}

TEST_F(LoginDeskTest, SessionsEndWithTheirTimeAndWithLogout) {
    const auto in = sign_in("gu@example.com");
    EXPECT_EQ(in.session_expires, static_cast<std::uint64_t>(now_ + kSessionSeconds));
    EXPECT_TRUE(std::holds_alternative<LoginResponse::Pack>(ask({LoginRequest::Pack{in.session_token, std::nullopt, std::nullopt}}).value));
    // A session is already over in the second named by session_expires, the same boundary as for a
    // flow.
    now_ += kSessionSeconds;
    EXPECT_EQ(refusal(ask({LoginRequest::Pack{in.session_token, std::nullopt, std::nullopt}})).reason, RejectReason::kInvalidCredentials);
    // The device token outlives the session and opens a new one.
    const auto renewed = std::get<LoginResponse::Renewed>(ask({LoginRequest::Device{in.device_token}}).value);
    // Logging out the renewed session makes its token useless at once, with no time having passed.
    EXPECT_TRUE(std::holds_alternative<LoginResponse::LoggedOut>(ask({LoginRequest::Logout{renewed.session_token, std::nullopt}}).value));
    EXPECT_EQ(refusal(ask({LoginRequest::Pack{renewed.session_token, std::nullopt, std::nullopt}})).reason, RejectReason::kInvalidCredentials);
}

TEST_F(LoginDeskTest, ALogoutIsLoggedAndForgetsTheDevice) {
    const auto in = sign_in("lo@example.com");
    // Drops whatever the sign-in printed, so that the count of one below is the logout's line
    // alone.
    lines_.clear();
    EXPECT_TRUE(std::holds_alternative<LoginResponse::LoggedOut>(
        ask({LoginRequest::Logout{in.session_token, in.device_token}}).value));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "logged out: account " + std::to_string(in.account_id) + ", its device forgotten");
    // The device token was sent along with the logout, so it can no longer open a new session as
    // it does in the test above.
    EXPECT_EQ(refusal(ask({LoginRequest::Device{in.device_token}})).reason, RejectReason::kInvalidCredentials);

    // A session the service does not know is still answered, and named so.
    lines_.clear();
    EXPECT_TRUE(std::holds_alternative<LoginResponse::LoggedOut>(ask({LoginRequest::Logout{"gone", std::nullopt}}).value));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "logged out: a session this service does not know");
}

TEST_F(LoginDeskTest, TicketsAreSignedForTheOfferedContentOnly) {
    const auto in = sign_in("hu@example.com");
    qm_proto::Digest stale{};
    stale.fill(0x33);
    // The same stale hash gets two answers, depending on the last field: 35 is told which pack to
    // fetch, 34 is refused as outdated.
    const auto told = ask({LoginRequest::Ticket{in.session_token, stale, std::nullopt, std::uint16_t{35}}});
    EXPECT_EQ(std::get<LoginResponse::StaleContent>(told.value).pack.manifest_hash[0], 0x11);
    EXPECT_EQ(refusal(ask({LoginRequest::Ticket{in.session_token, stale, std::nullopt, std::uint16_t{34}}})).reason,
              RejectReason::kOutdated);

    qm_proto::Digest current{};
    current.fill(0x11);
    const auto granted = std::get<LoginResponse::Ticket>(ask({LoginRequest::Ticket{in.session_token, current, std::nullopt, std::nullopt}}).value);
    ASSERT_TRUE(granted.world);
    EXPECT_EQ(granted.world->server, "127.0.0.1:2");
    // Checks the signed content through the signer the desk was given, so the account, world,
    // stamp and expiry are those inside the ticket, not just fields of the answer.
    const auto content = signer_.verify(granted.ticket);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->account, in.account_id);
    EXPECT_EQ(content->world, "local");
    EXPECT_EQ(content->stamp.bytes[0], 0x22);
    EXPECT_EQ(content->expires, now_ + kTicketSeconds);
}

TEST_F(LoginDeskTest, NoticeCarriesAnAnnouncedStopCountingDown) {
    const auto quiet = std::get<LoginResponse::Notice>(ask({LoginRequest::Notice{}}).value);
    EXPECT_FALSE(quiet.notice);
    EXPECT_FALSE(quiet.stop);
    stops_.announce(qm_proto::StopReason::kUpdate, 120, "New release", steady_);
    // Of the 120 seconds announced, 89.5 are left, and the answer gives 90, not 89. Only the
    // steady clock moves, so the countdown cannot depend on now_.
    steady_ += std::chrono::milliseconds(30'500);
    const auto told = std::get<LoginResponse::Notice>(ask({LoginRequest::Notice{std::string("local")}}).value);
    ASSERT_TRUE(told.stop);
    EXPECT_EQ(*told.stop, (qm_proto::WorldStop{qm_proto::StopReason::kUpdate, 90, "New release"}));
}

TEST_F(LoginDeskTest, SettingsNeedASessionAndReachTheAccountsStore) {
    const auto in = sign_in("iv@example.com");
    // Writes a default interface section as JSON bytes. The 7 is the request number, which the
    // answer must repeat.
    const auto write = [&](std::string token, std::int64_t version) {
        const std::string value = qm_json::to_json(qm_proto::settings::Interface{});
        qm_proto::settings::Request r{
            7, {qm_proto::settings::Operation::WriteSection{"interface", version, {value.begin(), value.end()}}}};
        return ask({LoginRequest::Settings{std::move(token), std::move(r)}});
    };
    EXPECT_EQ(refusal(write("nobody", 0)).reason, RejectReason::kInvalidCredentials);
    const auto answer = std::get<LoginResponse::Settings>(write(in.session_token, 0).value);
    EXPECT_EQ(answer.request, 7u);
    EXPECT_FALSE(answer.reply.reason);
    ASSERT_TRUE(answer.reply.current);
    // The world reaches the same store by the account.
    const auto read = desk_->settings(in.account_id, {qm_proto::settings::Operation::ReadSection{"interface"}});
    EXPECT_EQ(read.current, answer.reply.current);
}

TEST_F(LoginDeskTest, ReleaseCheckOffersNothingAndPasskeysAreNotOffered) {
    EXPECT_EQ(std::get<LoginResponse::Release>(
                  ask({LoginRequest::Release{qm_proto::ReleasePlatform::kMac, 7}}).value),
              LoginResponse::Release{std::nullopt});
    EXPECT_EQ(refusal(ask({LoginRequest::EnrollPasskey{}})).reason, RejectReason::kMethodDisabled);
    EXPECT_TRUE(std::holds_alternative<LoginResponse::PasskeySkipped>(ask({LoginRequest::SkipPasskey{}}).value));
    EXPECT_FALSE(sign_in("jo@example.com").identity.passkey_offer_expires_at);
}

TEST_F(LoginDeskTest, ABrowserSignInComesBackWithItsHandOffToTheOneAppleAccount) {
    // The fixture's setup names no browser page, and without one this method is refused.
    EXPECT_EQ(refusal(start("apple_web", "")).reason, RejectReason::kMethodDisabled);
    LoginSetup setup;
    setup.browser_page = "https://127.0.0.1:9/apple/authorize";
    setup.unix_now = [this] { return now_; };
    // Replaces the fixture's desk, so the flows and accounts of the old one are gone. The signer,
    // stop board and console are used again.
    desk_.emplace(std::move(setup), signer_, stops_, console_);

    // One browser flow: its state, and the hand-off the page returns with.
    const auto begin = [&] {
        const auto started = std::get<LoginResponse::Started>(start("apple_web", "").value);
        const auto& web = std::get<qm_proto::SignInChallenge::AppleWeb>(started.challenge.value);
        EXPECT_EQ(web.url, "https://127.0.0.1:9/apple/authorize?state=" + web.state);
        const auto back = desk_->browser_return("state=" + web.state + "&port=5000");
        const std::string prefix = "http://127.0.0.1:5000/apple/return?state=" + web.state + "&handoff=";
        EXPECT_TRUE(back && back->starts_with(prefix)) << back.value_or("none");
        return std::tuple{started.flow_id, web.state, back ? back->substr(prefix.size()) : std::string()};
    };
    const auto finish = [&](const std::string& flow, const std::string& state, const std::string& handoff) {
        return ask({LoginRequest::Finish{flow, {qm_proto::proof::AppleWeb{handoff, state}}}});
    };

    const auto [flow, state, handoff] = begin();
    ASSERT_FALSE(handoff.empty());
    // These run in order against one open flow. A cancel is sent back as an error but does not end
    // the flow, since the last row still gets the same hand-off. An unknown state, a missing port,
    // a port with a letter and one above 65535 lead nowhere. In the last row the order of the
    // fields does not matter and the first state wins.
    const struct {
        std::string query;
        std::optional<std::string> back;
    } returns[] = {
        {"state=" + state + "&port=5000&cancel=1", "http://127.0.0.1:5000/apple/return?state=" + state + "&error=cancelled"},
        {"state=other&port=5000", std::nullopt},
        {"state=" + state, std::nullopt},
        {"state=" + state + "&port=50x0", std::nullopt},
        {"state=" + state + "&port=70000", std::nullopt},
        {"port=5000&state=" + state + "&state=other", "http://127.0.0.1:5000/apple/return?state=" + state + "&handoff=" + handoff},
    };
    for (const auto& r : returns) EXPECT_EQ(desk_->browser_return(r.query), r.back) << r.query;

    // Unlike a mailed code, a wrong hand-off spends the flow at once, so the right one is refused
    // straight after.
    EXPECT_EQ(refusal(finish(flow, state, handoff + "x")).reason, RejectReason::kInvalidCredentials);
    EXPECT_EQ(refusal(finish(flow, state, handoff)).reason, RejectReason::kExpired);  // one proof a flow

    std::optional<std::uint64_t> account;
    // Each pass needs a flow of its own. The first creates the account, and the second must find
    // the same one, with created false.
    for (const bool first : {true, false}) {
        const auto [again, again_state, again_handoff] = begin();
        const auto answer = finish(again, again_state, again_handoff);
        const auto* in = std::get_if<LoginResponse::Authenticated>(&answer.value);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->identity.created, first);
        EXPECT_EQ(in->identity.methods, std::vector<std::string>{"apple"});
        if (account) {
            EXPECT_EQ(in->account_id, *account);
        }
        account = in->account_id;
    }
    const std::string late = std::get<1>(begin());
    now_ += kFlowSeconds;  // a flow that ran out sends the browser nowhere
    EXPECT_FALSE(desk_->browser_return("state=" + late + "&port=1"));
}

}  // namespace
}  // namespace qm_local_service
