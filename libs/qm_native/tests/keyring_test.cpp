/*
 * Runs the Secret Service store against the private keyring, then with no session bus to reach.
 * The first test skips itself where the daemons cannot start.
 */
#include "qm_native/keyring.hpp"

#include <gtest/gtest.h>

#include "qm_native/testing/private_keyring.hpp"

namespace qm_native::keyring {
namespace {

// Both share the first string and differ in the second, so a lookup that matched on the first
// alone would find the wrong item.
const Item kItem{"org.quillmarn.test.device-token", "quillmarn", "test token"};
const Item kOtherAccount{"org.quillmarn.test.device-token", "someone-else", "other"};

// What a lookup found, in words.
std::string found(SecretStore& store, const Item& item) {
    // Two layers: an error means that nothing answered, an empty optional that the keyring
    // answered and has no such item.
    const auto r = store.lookup(item);
    if (!r) return "<no keyring>";
    return r->value_or("<no item>");
}

TEST(SecretServiceKeyring, KeepsReplacesAndClearsAnItem) {
    const auto bus = testing::process_keyring();
    if (!bus) GTEST_SKIP() << "no Secret Service can start on this machine: " << bus.error();

    auto store = secret_service();
    ASSERT_EQ(found(*store, kItem), "<no item>");
    ASSERT_TRUE(store->store(kItem, "first"));
    ASSERT_TRUE(store->store(kItem, "second"));
    // A connection of its own sees what the first one left.
    auto again = secret_service();
    EXPECT_EQ(found(*again, kItem), "second");
    EXPECT_EQ(found(*again, kOtherAccount), "<no item>");
    EXPECT_TRUE(again->clear(kItem));
    EXPECT_EQ(found(*store, kItem), "<no item>");
    EXPECT_TRUE(store->clear(kItem));  // nothing to clear still answers
}

TEST(SecretServiceKeyring, WithoutASessionBusNothingAnswers) {
    // Must come before secret_service(), so that the store is made and used with the variables
    // gone.
    const testing::NoSessionBus none;
    auto store = secret_service();
    EXPECT_EQ(found(*store, kItem), "<no keyring>");
    EXPECT_FALSE(store->store(kItem, "secret"));
    EXPECT_FALSE(store->clear(kItem));
}

}  // namespace
}  // namespace qm_native::keyring
