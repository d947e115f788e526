/*
 * Checks that release and pack offers are read from JSON in object and array form, and that values
 * outside their types are refused with the right message. Input texts are assembled from
 * numbers(), which makes digest arrays of a chosen length, and release(), which puts a release
 * offer in the member order used for writing. The same strings therefore serve as input and as
 * expected output.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_outcome.hpp"
#include "qm_proto/offers.hpp"

namespace qm_proto {
namespace {

using testing::outcome;

// n numbers 0, 1, 2, ... as a JSON array.
std::string numbers(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i);
    return out + "]";
}

// Takes its values as JSON text, not as numbers, so that a test can insert ones that fit no
// integer type, such as 18446744073709551616.
std::string release(const std::string& number, const std::string& sha256, const std::string& bytes) {
    return R"({"number":)" + number + R"(,"url":"https://r.example/a.zip","sha256":)" + sha256 + R"(,"bytes":)" + bytes + "}";
}

TEST(ReleaseOffer, ReadsTheFourMembersInAnyOrder) {
    const std::string digest = numbers(32);
    const std::string written = release("7", digest, "1024");
    // Four spellings of one offer: canonical, two with the members shuffled, and an array, where
    // position alone gives the meaning.
    for (const std::string& text : {
             written,
             R"({"bytes":1024,"sha256":)" + digest + R"(,"url":"https://r.example/a.zip","number":7})",
             R"({"url":"https://r.example/a.zip","bytes":1024,"number":7,"sha256":)" + digest + "}",
             R"([7,"https://r.example/a.zip",)" + digest + ",1024]",
         }) {
        EXPECT_EQ(outcome<ReleaseOffer>(text), written) << text;
    }
    const auto offer = qm_json::read<ReleaseOffer>(written);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->sha256[31], 31);
    // Zero and empty values are the downloader's to refuse.
    EXPECT_EQ(outcome<ReleaseOffer>(R"({"number":0,"url":"","sha256":)" + digest + R"(,"bytes":0})"),
              R"({"number":0,"url":"","sha256":)" + digest + R"(,"bytes":0})");
}

TEST(ReleaseOffer, RefusesValuesOutsideTheirKinds) {
    const std::string digest = numbers(32);
    // The largest 32-bit number and the largest 64-bit size must survive a round trip; the first
    // and third rows below go one past each.
    EXPECT_EQ(outcome<ReleaseOffer>(release("4294967295", digest, "18446744073709551615")),
              release("4294967295", digest, "18446744073709551615"));
    struct Case {
        std::string text;
        std::string message;  // the reader's message, its place left off
    };
    // One past the 64-bit limit is reported as a floating point value, so the message says invalid
    // type where the 32-bit case says invalid value. For the 256 row, substr(2) cuts "[0" from the
    // digest text, leaving [256,1,...,31] at the correct length. A digest of 33 is noticed as
    // trailing characters after the 32nd element.
    const Case cases[] = {
        {release("4294967296", digest, "1"), "invalid value: integer `4294967296`, expected u32"},
        {release("-1", digest, "1"), "invalid value: integer `-1`, expected u32"},
        {release("1", digest, "18446744073709551616"), "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {release("1", numbers(31), "1"), "invalid length 31, expected an array of length 32"},
        {release("1", numbers(33), "1"), "trailing characters"},
        {release("1", "[256" + numbers(32).substr(2), "1"), "invalid value: integer `256`, expected u8"},
        {release("1", R"("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")", "1"),
         R"(invalid type: string "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", expected an array of length 32)"},
        {R"({"number":1,"url":"u","sha256":)" + digest + "}", "missing field `bytes`"},
        {R"({"number":1,"url":"u","url":"u","sha256":)" + digest + R"(,"bytes":1})", "duplicate field `url`"},
        {R"({"number":1,"url":"u","sha256":)" + digest + R"(,"bytes":1,"size":1})",
         "unknown field `size`, expected one of `number`, `url`, `sha256`, `bytes`"},
        {R"({"Number":1})", "unknown field `Number`, expected one of `number`, `url`, `sha256`, `bytes`"},
        {R"([7,"u",)" + digest + "]", "invalid length 3, expected struct ReleaseOffer with 4 elements"},
        {R"([7,"u",)" + digest + ",1,2]", "trailing characters"},
        {R"(["u",7,)" + digest + ",1]", R"(invalid type: string "u", expected u32)"},
        {"null", "invalid type: null, expected struct ReleaseOffer"},
    };
    for (const Case& c : cases) {
        const std::string result = outcome<ReleaseOffer>(c.text);
        // Cuts the place off the message. If the text was read after all, there is no such suffix,
        // find returns npos and the whole JSON is compared, so the row still fails.
        EXPECT_EQ(result.substr(0, result.find(" at line ")), c.message) << c.text;
    }
}

TEST(PackOffer, CarriesTheContentStampInArrayOrder) {
    const std::string stamp = numbers(32);
    // The stamp comes first here and last in the expected output, which shows that writing follows
    // a fixed order and not that of the input.
    const std::string text =
        R"({"content_stamp":)" + stamp + R"(,"manifest_url":"https://p.example/m.bin","manifest_hash":)" + stamp + "}";
    const auto offer = qm_json::read<PackOffer>(text);
    ASSERT_TRUE(offer) << offer.error();
    // Each element equals its index, so a reversed or shifted stamp would fail.
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(offer->content_stamp.bytes[i], i);
    EXPECT_EQ(offer->manifest_hash, offer->content_stamp.bytes);
    EXPECT_EQ(qm_json::to_json(*offer),
              R"({"manifest_url":"https://p.example/m.bin","manifest_hash":)" + stamp + R"(,"content_stamp":)" + stamp + "}");
    const std::string null_stamp = R"({"manifest_url":"u","manifest_hash":)" + stamp + R"(,"content_stamp":null})";
    // The null is followed by just the closing brace, so its last letter, where the error is
    // placed, is at column size - 1.
    EXPECT_EQ(outcome<PackOffer>(null_stamp), "invalid type: null, expected an array of length 32 at line 1 column " +
                                                  std::to_string(null_stamp.size() - 1));
    EXPECT_FALSE(qm_json::read<PackOffer>(R"({"manifest_url":"u","manifest_hash":)" + stamp + R"(,"content_stamp":)" +
                                          numbers(33) + "}"));
    EXPECT_FALSE(qm_json::read<PackOffer>("{}"));
    EXPECT_TRUE(qm_json::read<PackOffer>(R"(["u",)" + stamp + "," + stamp + "]"));
}

}  // namespace
}  // namespace qm_proto
