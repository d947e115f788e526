#include <gtest/gtest.h>

#include "fixture.hpp"

namespace qm_client::play {
namespace {

using namespace testing;

TEST(PlayRequests, FirstRequestIsTheCharacterListNumberedOne) {
    Panel p;
    ASSERT_EQ(p->requests.size(), 1u);
    const auto& first = p->requests.front();
    EXPECT_EQ(first.press, 1u);
    EXPECT_EQ(first.after, 0u);
    EXPECT_EQ(first.source, 0u);
    EXPECT_FALSE(first.macro_id);
    EXPECT_TRUE(std::holds_alternative<wire::action::List>(first.action.value));
    EXPECT_EQ(p->pending_lists, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(p->sheet_open);
    EXPECT_EQ(p->sheet.kind, Sheet::Kind::Characters);
    p->push_request({wire::action::Logout{}}, 7);
    EXPECT_EQ(p->requests.back().press, 2u);
    EXPECT_EQ(p->requests.back().after, 7u);
}

}  // namespace
}  // namespace qm_client::play
