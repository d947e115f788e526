/*
 * Checks the WebAuthn encoders against fixed byte vectors: base64url text, the client data JSON,
 * the reading of a CBOR byte string and the building of an attestation object. The two functions
 * that can refuse input answer with an empty optional, so malformed input is compared with
 * nullopt.
 */
#include "qm_native/webauthn.hpp"

#include <gtest/gtest.h>

namespace qm_native::webauthn {
namespace {

Bytes text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Webauthn, Base64UrlWithoutPadding) {
    // The last two rows reach the URL-safe alphabet and a cut final group: fb ff splits into 62,
    // 63 and 60, giving "-_8".
    const std::pair<Bytes, std::string> cases[] = {
        {{}, ""},
        {text_bytes("f"), "Zg"},
        {text_bytes("fo"), "Zm8"},
        {text_bytes("foo"), "Zm9v"},
        {text_bytes("foob"), "Zm9vYg"},
        {text_bytes("fooba"), "Zm9vYmE"},
        {{0xfb, 0xff, 0xbf}, "-_-_"},
        {{0xfb, 0xff}, "-_8"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64url(bytes), text);
}

TEST(Webauthn, ClientDataInStandardOrder) {
    EXPECT_EQ(client_data_json(kGet, {0, 1, 0xfe}, "login.example.net"),
              R"({"type":"webauthn.get","challenge":"AAH-","origin":"https://login.example.net","crossOrigin":false})");
}

TEST(Webauthn, ByteStringMustFillTheWholeValue) {
    // Header 0x59 puts the length in the next two bytes, high byte first: 01 00 is 256.
    Bytes long_string = {0x59, 0x01, 0x00};
    long_string.resize(3 + 256, 7);
    const std::pair<Bytes, std::optional<Bytes>> cases[] = {
        {{0x43, 1, 2, 3}, Bytes{1, 2, 3}},
        {{0x40}, Bytes{}},
        {{0x58, 2, 8, 9}, Bytes{8, 9}},
        {long_string, Bytes(256, 7)},
        {{0x43, 1, 2}, std::nullopt},        // shorter than it says
        {{0x42, 1, 2, 3}, std::nullopt},     // longer than it says
        {{0x63, 'a', 'b', 'c'}, std::nullopt},  // a text string
        {{0x59, 0x01}, std::nullopt},        // a cut length
        {{0x5f, 0x41, 1, 0xff}, std::nullopt},  // indefinite length
        {{0x5b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, std::nullopt},
        {{}, std::nullopt},
    };
    // An empty input prints as -1, since it has no first byte to read.
    for (const auto& [cbor, bytes] : cases) EXPECT_EQ(cbor_byte_string(cbor), bytes) << int(cbor.empty() ? -1 : cbor[0]);
}

TEST(Webauthn, AttestationNeedsTheAttestedCredential) {
    // 53 is the 37 bytes before the AAGUID (hash 32, flags 1, counter 4) plus its 16.
    Bytes data(53, 0x22);
    data[32] = 0x41;
    const auto object = attestation_object_none(data);
    ASSERT_TRUE(object);
    Bytes blanked = data;
    // The AAGUID is expected zeroed, with everything before it unchanged.
    std::fill(blanked.begin() + 37, blanked.end(), 0);
    const Bytes tail(object->end() - 53, object->end());
    EXPECT_EQ(tail, blanked);
    EXPECT_EQ((*object)[object->size() - 55], 0x58);
    EXPECT_EQ((*object)[object->size() - 54], 53);

    data[32] = 0x01;  // no attested credential announced
    EXPECT_EQ(attestation_object_none(data), std::nullopt);
    // Flag restored, so only the length can cause the refusal.
    data[32] = 0x41;
    data.resize(52);  // shorter than the AAGUID it announces
    EXPECT_EQ(attestation_object_none(data), std::nullopt);
}

}  // namespace
}  // namespace qm_native::webauthn
