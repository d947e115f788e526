#include "qm_client/native.hpp"

#include <gtest/gtest.h>

namespace qm_client::native {
namespace {

using front::NativeFailure;

std::string g_sent;
std::int32_t g_status = 1;

std::int32_t fake_start(std::uint64_t, const char* json, qm_native_auth_callback) {
    g_sent = json;
    return g_status;
}

qm_proto::SignInChallenge passkey_challenge() {
    qm_proto::SignInChallenge c;
    qm_proto::SignInChallenge::Passkey p;
    p.rp_id = "halvane.example";
    p.challenge = {1, 2, 3};
    c.value = p;
    return c;
}

TEST(NativeGlue, StartPassesTheChallengeJsonAndReportsARefusedStart) {
    g_status = 1;
    EXPECT_EQ(apple::start(5, passkey_challenge(), fake_start), std::nullopt);
    std::string expected;
    passkey_challenge().serialize(expected);
    EXPECT_EQ(g_sent, expected);
    EXPECT_NE(g_sent.find("\"kind\":\"passkey\""), std::string::npos);

    for (const std::int32_t refused : {0, -1}) {
        g_status = refused;
        EXPECT_EQ(apple::start(6, passkey_challenge(), fake_start), NativeFailure::Unavailable);
    }
    EXPECT_FALSE(apple::take_answer());  // nothing queued by a refused start
    // The Linux layer never starts a sheet.
    EXPECT_EQ(apple::start(7, passkey_challenge()), NativeFailure::Unavailable);
    EXPECT_EQ(qm_native_apple_sign_in_entitled(), 0);
}

TEST(NativeGlue, AnswerStatusesBecomeProofsOrFailures) {
    struct Case {
        std::int32_t status;
        const char* json;
        std::optional<NativeFailure> failure;  // none: a proof
    };
    const Case cases[] = {
        {0, nullptr, NativeFailure::Unavailable},
        {0, "{\"kind\":\"code\",", NativeFailure::Unavailable},
        {0, "{\"kind\":\"code\",\"code\":\"123456\"} x", NativeFailure::Unavailable},
        {0, " {\"kind\":\"code\",\"code\":\"123456\"}\n", std::nullopt},
        {0, "{\"kind\":\"some_future_kind\",\"x\":1}", std::nullopt},
        {1, nullptr, NativeFailure::Cancelled},
        {3, nullptr, NativeFailure::Unsupported},
        {2, "{}", NativeFailure::Unavailable},
        {7, nullptr, NativeFailure::Unavailable},
    };
    for (const Case& c : cases) {
        const Result r = apple::result_of(c.status, c.json);
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<NativeFailure>(r)) << c.status << " " << (c.json ? c.json : "null");
            EXPECT_EQ(std::get<NativeFailure>(r), *c.failure);
        } else {
            EXPECT_TRUE(std::holds_alternative<qm_proto::SignInProof>(r)) << c.json;
        }
    }
    const Result raw = apple::result_of(0, "{\"kind\":\"some_future_kind\",\"x\":1}");
    EXPECT_TRUE(std::holds_alternative<qm_proto::SignInProof::Raw>(std::get<qm_proto::SignInProof>(raw).value));
}

TEST(NativeGlue, AnswersAndEventsAreTakenInOrder) {
    apple::on_answer(1, 1, nullptr);
    apple::on_answer(2, 3, nullptr);
    const auto first = apple::take_answer();
    const auto second = apple::take_answer();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first, 1u);
    EXPECT_EQ(std::get<NativeFailure>(first->second), NativeFailure::Cancelled);
    EXPECT_EQ(second->first, 2u);
    EXPECT_FALSE(apple::take_answer());

    code_field::on_event(0, "12\xff" "3");
    code_field::on_event(0, nullptr);  // ignored
    code_field::on_event(5, "x");      // ignored
    code_field::on_event(1, "ignored text");
    using K = code_field::CodeEvent::Kind;
    EXPECT_EQ(code_field::take_event(), (code_field::CodeEvent{K::Changed, "12\xEF\xBF\xBD" "3"}));
    EXPECT_EQ(code_field::take_event(), (code_field::CodeEvent{K::Submit, ""}));
    EXPECT_FALSE(code_field::take_event());
}

}  // namespace
}  // namespace qm_client::native
