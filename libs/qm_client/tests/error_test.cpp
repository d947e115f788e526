/*
 * Checks how an error gathers context around its first cause and how that stack is written out: as
 * the outermost message, as a one-line chain or as a longer debug form. Context added later stands
 * further out.
 */
#include "qm_client/error.hpp"

#include <gtest/gtest.h>

#include "error_print.hpp"

#include <cerrno>

namespace qm_client {
namespace {

TEST(AppError, DebugFormListsCausesNearestFirst) {
    const Error alone("window size too small");
    const Error one = Error("No such file or directory").context("read sign-in configuration");
    const Error three = Error("root").context("middle").context("near").context("outer");
    EXPECT_EQ(alone.debug(), "window size too small");
    // A single cause is listed without a number; with several, as in the next check, they are
    // numbered from 0, starting at the one nearest the outer message.
    EXPECT_EQ(one.debug(), "read sign-in configuration\n\nCaused by:\n    No such file or directory");
    EXPECT_EQ(three.debug(), "outer\n\nCaused by:\n    0: near\n    1: middle\n    2: root");
    EXPECT_EQ(three.chain(), "outer: near: middle: root");
    EXPECT_EQ(three.causes(), (std::vector<std::string>{"near", "middle", "root"}));
}

TEST(AppError, UnderKeepsTheOriginalAndItsChain) {
    const Error lock = Error("busy").context("another update is in progress");
    // under() returns a new error and leaves the one it was called on unchanged.
    const Error restart = lock.under("restart previous game");
    EXPECT_EQ(restart.chain(), "restart previous game: another update is in progress: busy");
    EXPECT_EQ(lock.chain(), "another update is in progress: busy");
}

TEST(AppError, SystemErrorsSpeakTheSystemsText) {
    // Both a plain errno value and a std::error_code are accepted.
    EXPECT_EQ(Error::system(ENOENT).message(), "No such file or directory");
    EXPECT_EQ(Error::system(std::error_code(EEXIST, std::system_category())).message(), "File exists");
}

}  // namespace
}  // namespace qm_client
