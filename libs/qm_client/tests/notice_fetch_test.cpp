// One notice check over a real login connection, with the world named in
// the sign-in configuration as the local development service names it.
#include <gtest/gtest.h>

#include "qm_client/front/notice_watcher.hpp"
#include "qm_net/testing/login_service.hpp"

namespace qm_client::front::notice {
namespace {

TEST(NoticeFetch, AskingWithAWorldNameReadsTheAnswer) {
    qm_proto::LoginResponse::Notice answer;
    answer.notice = qm_proto::WorldNotice{};
    answer.notice->text = "the bridge is closed";
    const qm_net::testing::LoginService service([&](const std::string& body) {
        EXPECT_EQ(qm_net::testing::member_text(body, "world"), "a world with a long enough name to live on the heap");
        return qm_net::testing::Answer{qm_net::testing::answer(qm_proto::LoginResponse{answer})};
    });
    qm_net::ClientConfig config = service.config();
    config.world = "a world with a long enough name to live on the heap";
    for (int i = 0; i < 3; ++i) {
        const auto result = fetch(config);
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->notice);
        EXPECT_EQ(result->notice->text, "the bridge is closed");
    }
}

}  // namespace
}  // namespace qm_client::front::notice
