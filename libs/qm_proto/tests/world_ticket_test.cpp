/*
 * Pins the JSON reading of a signed world ticket and of a world address, and the ticket's own
 * length check for a hello. The tables compare the record as written back, or the exact error text
 * with its column. Reading and fitting are separate steps: a ticket can read without error and
 * still be too long for a hello, so a caller has to ask fits_hello.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_outcome.hpp"
#include "qm_proto/world_ticket.hpp"

namespace qm_proto {
namespace {

using testing::outcome;

// Bytes are JSON arrays of integers from 0 to 255; a string is refused whatever it holds. Object
// members may come in either order, but array form is payload first, then signature. Range errors
// point at the last digit, so 256 starting at column 13 gives 15.
TEST(SignedWorldTicket, ReadsTwoByteStringsInOrder) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"payload":[],"signature":[]})", R"({"payload":[],"signature":[]})"},
        {R"({"signature":[9,8],"payload":[0,1,255]})", R"({"payload":[0,1,255],"signature":[9,8]})"},
        {R"([[1],[2]])", R"({"payload":[1],"signature":[2]})"},
        {R"({"payload":[256],"signature":[]})", "invalid value: integer `256`, expected u8 at line 1 column 15"},
        {R"({"payload":[-1],"signature":[]})", "invalid value: integer `-1`, expected u8 at line 1 column 14"},
        {R"({"payload":[1.5],"signature":[]})", "invalid type: floating point `1.5`, expected u8 at line 1 column 15"},
        {R"({"payload":"AAE=","signature":[]})", R"(invalid type: string "AAE=", expected a sequence at line 1 column 17)"},
        {R"({"payload":[]})", "missing field `signature` at line 1 column 14"},
        {R"({"payload":[],"signature":[],"expires":1})",
         "unknown field `expires`, expected `payload` or `signature` at line 1 column 38"},
        {R"({"payload":[],"payload":[],"signature":[]})", "duplicate field `payload` at line 1 column 23"},
        {R"([[1]])", "invalid length 1, expected struct SignedWorldTicket with 2 elements at line 1 column 5"},
        {R"([[1],[2],[3]])", "trailing characters at line 1 column 10"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<SignedWorldTicket>(c.text), c.expected) << c.text;
}

TEST(SignedWorldTicket, FitsAHelloOnlyWithinSixteenBitLengths) {
    SignedWorldTicket ticket;
    EXPECT_TRUE(ticket.fits_hello());
    // 65,535 is the largest length sixteen bits can hold, and both members may have it at once.
    ticket.payload.assign(65'535, 1);
    ticket.signature.assign(65'535, 2);
    EXPECT_TRUE(ticket.fits_hello());
    ticket.payload.push_back(1);
    EXPECT_FALSE(ticket.fits_hello());
    // Back at the bound, so that the signature alone causes the next refusal.
    ticket.payload.pop_back();
    ticket.signature.push_back(2);
    EXPECT_FALSE(ticket.fits_hello());
    // The reader takes such a ticket; the check is what keeps it out of a hello.
    std::string text = R"({"payload":[)";
    // The comma goes before each element but the first, which makes 65,536 elements, one more than
    // fits.
    for (int i = 0; i < 65'536; ++i) text += i ? ",7" : "7";
    text += R"(],"signature":[]})";
    const auto read = qm_json::read<SignedWorldTicket>(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->payload.size(), 65'536u);
    EXPECT_FALSE(read->fits_hello());
}

// Empty strings are accepted, but both members are required. Names are case-sensitive:
// "Server_name" counts as unknown and is reported at its closing quote, column 27, before the
// missing server_name is noticed.
TEST(WorldAddress, ReadsTwoStringsOfAnyLength) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"server":"","server_name":""})", R"({"server":"","server_name":""})"},
        {R"(["w.example:4433","w.example"])", R"({"server":"w.example:4433","server_name":"w.example"})"},
        {R"(["w.example:4433"])", "invalid length 1, expected struct WorldAddress with 2 elements at line 1 column 18"},
        {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
        {"{}", "missing field `server` at line 1 column 2"},
        {"null", "invalid type: null, expected struct WorldAddress at line 1 column 4"},
        {R"({"server":"a","Server_name":"b"})",
         "unknown field `Server_name`, expected `server` or `server_name` at line 1 column 27"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<WorldAddress>(c.text), c.expected) << c.text;
    // The reader sets no bound at 512 bytes: a server of 513 comes back whole.
    const std::string long_server(513, 's');
    EXPECT_EQ(qm_json::read<WorldAddress>(R"({"server":")" + long_server + R"(","server_name":"n"})")->server, long_server);
}

}  // namespace
}  // namespace qm_proto
