#include "qm_client/phone.hpp"

#include <gtest/gtest.h>

namespace qm_client::phone {
namespace {

TEST(PhoneE164, TypedNumbers) {
    struct Case {
        const char* typed;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"+44 7700 900 123", "+447700900123"},
        {"  (415) 555-0134 ", "+14155550134"},
        {"1-415-555-0134", "+14155550134"},
        {"555.0134", std::nullopt},      // seven digits
        {"+123", std::nullopt},          // three digits abroad
        {"+1234", "+1234"},
        {"+1234567890123456", std::nullopt},  // sixteen digits
        {"+123456789012345", "+123456789012345"},
        {"415 555 0134 x12", std::nullopt},
        {"+", std::nullopt},
        {"   ", std::nullopt},
        {"2415550134", "+12415550134"},
        {"24155501345", std::nullopt},   // eleven digits not starting with 1
        {"41+55550134", std::nullopt},   // a plus inside the number
    };
    for (const Case& c : cases) EXPECT_EQ(e164(c.typed), c.expected) << c.typed;
}

}  // namespace
}  // namespace qm_client::phone
