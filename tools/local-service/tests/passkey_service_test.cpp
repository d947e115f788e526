// Passkeys through the whole service and the client's own login connection:
// the offer is taken on the connection of the code sign-in that made it, and
// the passkey then signs in on a connection of its own.
#include "qm_local_service/service.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "qm_net/client_config.hpp"
#include "qm_net/login_client.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "soft_authenticator.hpp"

namespace qm_local_service {
namespace {

using qm_net::testing::run;
using qm_proto::LoginRequest;
using qm_proto::LoginResponse;

// Runs a real service on a sample pack and talks to it through the client's login connection. An
// e-mail code sign-in on the first connection earns a passkey offer, a second connection shows
// that the offer is not shared, and a software authenticator takes it up on the first. A third
// connection then signs in with that passkey and must reach the same account. The steps depend on
// each other, so their order cannot change.
constexpr char kAddress[] = "ana@example.com";

TEST(PasskeyService, EnrolsOnTheSignInConnectionAndSignsInOnAFreshOne) {
    qm_net::testing::TempFolder folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder / "pack"));
    Options o;
    o.pack = folder / "pack";
    o.state = folder / "state";
    o.rp_id = "quillmarn.test";
    // Without the offer in the sign-in's answer, the enrolment below would have nothing to take
    // up.
    o.offer_passkey = true;
    o.console = [](const std::string&) {};
    auto started = LocalService::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    const auto& service = *started;
    // The client is set up from the service's own sign-in config, so the test needs no address or
    // port of its own.
    auto config = qm_net::read_client_config(service->signin_config());
    ASSERT_TRUE(config);

    asio::io_context io;
    const auto connect = [&] {
        auto link = run(io, qm_net::login_client::connect(*config));
        EXPECT_TRUE(link) << (link ? "" : link.error().text());
        return link;
    };
    auto first = connect();
    auto second = connect();
    ASSERT_TRUE(first && second);
    const auto ask = [&](qm_net::login_client::LoginLink& link, LoginRequest r) {
        auto answer = run(io, qm_net::login_client::request(link, std::move(r)));
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().text());
        // A failed request turns into an empty refusal, so the callers' std::get throws instead of
        // an empty result being dereferenced.
        return answer ? *answer : LoginResponse{LoginResponse::Rejected{}};
    };

    const LoginResponse code = ask(*first, {LoginRequest::Start{qm_proto::sign_in_value::kEmailCode, kAddress}});
    const auto flow = std::get<LoginResponse::Started>(code.value).flow_id;
    // Kept in a named variable, because authenticated refers into it until the last check.
    const LoginResponse in = ask(*first, {LoginRequest::Finish{flow, {qm_proto::proof::Code{*service->sign_in_code(kAddress)}}}});
    const auto& authenticated = std::get<LoginResponse::Authenticated>(in.value);
    ASSERT_TRUE(authenticated.identity.passkey_offer_expires_at);

    // Another connection has no offer to take.
    EXPECT_EQ(std::get<LoginResponse::Rejected>(ask(*second, {LoginRequest::EnrollPasskey{}}).value).reason,
              qm_proto::RejectReason::kInvalidRequest);

    const LoginResponse offer = ask(*first, {LoginRequest::EnrollPasskey{}});
    const auto& enrolment = std::get<LoginResponse::Started>(offer.value);
    const auto& asked = std::get<qm_proto::SignInChallenge::PasskeyCreate>(enrolment.challenge.value);
    EXPECT_EQ(asked.rp_id, "quillmarn.test");
    // Only the rp id was set in the options; the origin is that name with https in front.
    EXPECT_EQ(asked.origin, "https://quillmarn.test");
    // One authenticator serves both halves: the key it makes here signs the later challenge.
    soft::SoftAuthenticator key;
    const LoginResponse added = ask(*first, {LoginRequest::Finish{enrolment.flow_id, {key.make(asked)}}});
    ASSERT_TRUE(std::holds_alternative<LoginResponse::PasskeyAdded>(added.value)) << added.value.index();

    auto fresh = connect();
    ASSERT_TRUE(fresh);
    const LoginResponse start =
        ask(*fresh, {LoginRequest::Start{*qm_proto::sign_in_value::SignInMethod::from_name("passkey"), std::nullopt}});
    const auto& sign_in = std::get<LoginResponse::Started>(start.value);
    const auto& challenge = std::get<qm_proto::SignInChallenge::Passkey>(sign_in.challenge.value);
    const LoginResponse done =
        ask(*fresh, {LoginRequest::Finish{sign_in.flow_id, {key.sign(challenge, asked.user_id)}}});
    const auto* again = std::get_if<LoginResponse::Authenticated>(&done.value);
    ASSERT_NE(again, nullptr) << done.value.index();
    EXPECT_EQ(again->account_id, authenticated.account_id);
}

}  // namespace
}  // namespace qm_local_service
