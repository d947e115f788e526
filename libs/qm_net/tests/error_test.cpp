/*
 * Pins how an Error grows into a chain of texts. Each context becomes the new message and pushes
 * the former one down into the causes, so causes() runs from the nearest to the root. debug()
 * spreads that chain over several lines, and chain() joins it on one.
 */
#include "qm_net/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace qm_net {
namespace {

TEST(AppError, DebugFormListsCausesNearestFirst) {
    const Error alone("window size too small");
    const Error one = Error("No such file or directory").context("read sign-in configuration");
    const Error three = Error("root").context("middle").context("near").context("outer");
    EXPECT_EQ(alone.debug(), "window size too small");
    EXPECT_EQ(one.debug(), "read sign-in configuration\n\nCaused by:\n    No such file or directory");
    // A lone cause is printed without a number; from two on they are numbered from 0, nearest
    // first.
    EXPECT_EQ(three.debug(), "outer\n\nCaused by:\n    0: near\n    1: middle\n    2: root");
    EXPECT_EQ(three.chain(), "outer: near: middle: root");
    EXPECT_EQ(three.causes(), (std::vector<std::string>{"near", "middle", "root"}));
}

TEST(AppError, UnderKeepsTheOriginalAndItsChain) {
    const Error lock = Error("busy").context("another update is in progress");
    const Error restart = lock.under("restart previous game");
    EXPECT_EQ(restart.chain(), "restart previous game: another update is in progress: busy");
    // under builds a new Error, so the one it was called on still has its own chain.
    EXPECT_EQ(lock.chain(), "another update is in progress: busy");
}

TEST(AppError, SystemErrorsSpeakTheSystemsText) {
    EXPECT_EQ(Error::system(ENOENT).message(), "No such file or directory");
    EXPECT_EQ(Error::system(std::error_code(EEXIST, std::system_category())).message(), "File exists");
}

// A time-out is a time-out only until a layer says what it means.
TEST(AppError, ContextEndsATimeOut) {
    const Error waited = Error::timeout();
    EXPECT_TRUE(waited.timed_out());
    EXPECT_EQ(waited.text(), "timed out");
    const Error said = Error(waited).context("sign-in connection");
    EXPECT_FALSE(said.timed_out());
    EXPECT_EQ(said.text(), "sign-in connection: timed out");
    // Equality with an Error built by hand from the same texts shows that nothing of the time-out
    // is left but its words.
    EXPECT_EQ(said, Error("sign-in connection", {"timed out"}));
}

}  // namespace
}  // namespace qm_net
