/*
 * Pins the byte layout of the connection handshake: the frame header, the client hello in both its
 * forms, the server hello, the refusal and the resume proof. Client messages are built as structs,
 * encoded and compared with literal bytes. Server messages go the other way, from bytes to
 * decode(), with testing::server_hello() producing the hello payloads. Decoders take the payload
 * without the six header bytes, while ClientHello::encode() returns a complete frame. The error
 * texts are compared word for word, so rewording one breaks these tests.
 */
#include <gtest/gtest.h>

#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/frame.hpp"

namespace qm_proto::wire::frame {
namespace {

using bits::Bytes;

// Folds success and failure into one text, so that a table can list "ok" beside the error
// messages.
std::string_view error_of(const bits::Wire<ServerHello>& hello) {
    return hello ? std::string_view("ok") : hello.error().text();
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Frame, LengthCountsTypeAndPayload) {
    // The header is a four-byte length and a two-byte type, both low byte first. The length leaves
    // out its own four bytes: three payload bytes plus two for the type give 5, and an empty
    // payload still gives 2.
    EXPECT_EQ(frame(0x200, Bytes{7, 8, 9}), (Bytes{0x05, 0x00, 0x00, 0x00, 0x00, 0x02, 7, 8, 9}));
    EXPECT_EQ(frame(0x121, {}), (Bytes{0x02, 0x00, 0x00, 0x00, 0x21, 0x01}));
}

TEST(ClientHello, NewSessionWithAnEmptyTicketIsFiftyTwoBytes) {
    ClientHello hello;
    hello.p1 = 0;
    hello.p2 = 150;
    hello.p3 = 160;
    ClientHello::NewSession fresh;
    for (std::size_t i = 0; i < 32; ++i) fresh.stamp.bytes[i] = static_cast<std::uint8_t>(0x40 + i);
    hello.form = fresh;

    const Bytes out = hello.encode().value();
    Bytes stamp(fresh.stamp.bytes.begin(), fresh.stamp.bytes.end());
    // The length is the frame size less its own four bytes: 2 for the type, 4 for the versions, 5
    // for p1 to p3, 1 for the form, 32 for the stamp and 4 for the two lengths make 48.
    EXPECT_EQ(out, concat({{48, 0, 0, 0, 1, 0},      // length 48, type 1
                           {1, 0, 35, 0},            // framing 1, schema 35
                           {0, 150, 0, 160, 0},      // p1, p2, p3
                           {0},                      // form 0
                           stamp,                    //
                           {0, 0, 0, 0}}));          // two empty lengths
    EXPECT_EQ(out.size(), 52u);
}

TEST(ClientHello, NewSessionCarriesTicketPayloadAndSignatureWithTheirLengths) {
    ClientHello hello;
    hello.p1 = 1;
    hello.p2 = 60;
    hello.p3 = 120;
    hello.form = ClientHello::NewSession{{}, {{0xaa, 0xbb, 0xcc}, {0x11}}};
    const Bytes out = hello.encode().value();
    ASSERT_EQ(out.size(), 52u + 4);
    // The parameters start at offset 10, after the six header bytes and four version bytes. p1
    // takes one byte, so offset 11 is the low byte of p2.
    EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 12), (Bytes{1, 60}));
    // Each part follows its own 16-bit length, so the four content bytes raise the frame from 52
    // to 56 bytes and the length field from 48 to 52.
    EXPECT_EQ(Bytes(out.end() - 8, out.end()), (Bytes{3, 0, 0xaa, 0xbb, 0xcc, 1, 0, 0x11}));
    EXPECT_EQ(out[0], 52u);
}

TEST(ClientHello, ResumptionCarriesSessionProofAndEventsReceived) {
    ClientHello hello;
    hello.p2 = 150;
    hello.p3 = 160;
    ClientHello::Resumption resumed;
    resumed.session_id.fill(0x5e);
    resumed.proof.fill(0x9f);
    resumed.events_received = 0x01020304;
    hello.form = resumed;

    const Bytes out = hello.encode().value();
    // Form 1 puts 16 + 32 + 4 bytes after the common 16, which makes 68 in total and a length
    // field of 64. The event count is written low byte first, hence 4, 3, 2, 1.
    EXPECT_EQ(out, concat({{64, 0, 0, 0, 1, 0, 1, 0, 35, 0, 0, 150, 0, 160, 0, 1},
                           Bytes(16, 0x5e),
                           Bytes(32, 0x9f),
                           {4, 3, 2, 1}}));
}

TEST(ClientHello, RefusesATicketWhoseLengthDoesNotFitSixteenBits) {
    ClientHello hello;
    // 65,535 is the largest value a 16-bit length can hold, and the limit applies to each part
    // separately: both may be full at once. Offset 48 is where the first length starts, right
    // after the stamp.
    hello.form = ClientHello::NewSession{{}, {Bytes(65'535, 1), Bytes(65'535, 2)}};
    const auto fits = hello.encode();
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(fits->size(), 52u + 2 * 65'535);
    EXPECT_EQ((*fits)[48], 0xff);
    EXPECT_EQ((*fits)[49], 0xff);

    // One byte more would wrap a 16-bit length to 0, so encode() returns an error instead of a
    // frame. Both parts are tried, each with the other one empty.
    hello.form = ClientHello::NewSession{{}, {Bytes(65'536, 1), {}}};
    EXPECT_EQ(hello.encode().error().text(), "world ticket too long for the hello");
    hello.form = ClientHello::NewSession{{}, {{}, Bytes(65'536, 2)}};
    EXPECT_EQ(hello.encode().error().text(), "world ticket too long for the hello");
}

TEST(ServerHello, DecodesEveryFieldInWireOrder) {
    const ServerHello sent = testing::sample_hello(10);
    const Bytes payload = testing::server_hello(sent);
    // The sum lists the field widths in wire order, 84 bytes in total. A new or widened field has
    // to change this line together with the encoder and decoder.
    EXPECT_EQ(payload.size(), 2u + 2 + 2 + 4 + 1 + 2 + 2 + 2 + 1 + 8 + 16 + 32 + 2 + 4 + 4);
    EXPECT_EQ(ServerHello::decode(payload).value(), sent);
}

TEST(ServerHello, AcceptsAnotherSchemaForTheClientToRefuse) {
    ServerHello h = testing::sample_hello();
    // decode() reports a foreign schema number as a plain value and does not fail, so the
    // comparison with the client's own schema is left to the caller.
    h.schema = 34;
    EXPECT_EQ(ServerHello::decode(testing::server_hello(h)).value().schema, 34);
}

TEST(ServerHello, ChecksValuesAfterTheEnd) {
    struct Case {
        const char* name;
        void (*edit)(ServerHello&);
        std::string_view error;
    };
    // Slot widths from 1 to 16 are accepted, with both ends and their outer neighbours tried. A
    // zero tick rate or clock rate gets the same message as a bad width, so the text alone does
    // not tell which field was wrong.
    const Case cases[] = {
        {"slot bits 0", [](ServerHello& h) { h.slot_bits = 0; }, "invalid server hello"},
        {"slot bits 17", [](ServerHello& h) { h.slot_bits = 17; }, "invalid server hello"},
        {"slot bits 1", [](ServerHello& h) { h.slot_bits = 1; }, "ok"},
        {"slot bits 16", [](ServerHello& h) { h.slot_bits = 16; }, "ok"},
        {"tick rate 0", [](ServerHello& h) { h.tick_hz = 0; }, "invalid server hello"},
        {"clock rate 0", [](ServerHello& h) { h.clock_rate = 0; }, "invalid server hello"},
    };
    for (const Case& c : cases) {
        ServerHello h = testing::sample_hello();
        c.edit(h);
        EXPECT_EQ(error_of(ServerHello::decode(testing::server_hello(h))), c.error) << c.name;
    }
}

TEST(ServerHello, TruncatedThenTrailingBeforeTheValueChecks) {
    ServerHello bad = testing::sample_hello();
    bad.tick_hz = 0;
    const Bytes full = testing::server_hello(bad);
    // The hello already holds a bad tick rate, yet each proper prefix, the empty one included,
    // must report "truncated". Value checks therefore have to wait until the whole payload has
    // been read.
    for (std::size_t keep = 0; keep < full.size(); ++keep) {
        EXPECT_EQ(error_of(ServerHello::decode(std::span(full.data(), keep))), "truncated") << keep;
    }
    Bytes longer = testing::server_hello(testing::sample_hello());
    longer.push_back(0);
    EXPECT_EQ(error_of(ServerHello::decode(longer)), "trailing bytes");
    // Both faults at once, a zero tick rate and one byte too many: the length fault wins.
    Bytes longer_bad = full;
    longer_bad.push_back(0);
    EXPECT_EQ(error_of(ServerHello::decode(longer_bad)), "trailing bytes");
}

TEST(Refusal, DecodesEachCode) {
    struct Case {
        Bytes payload;
        Refusal::Kind kind;
    };
    // Codes 7 and 8 carry data and have their own tests below. Code 11 and 0xffff have no kind of
    // their own and fall back to kUnavailable, so an unfamiliar code still decodes. Bytes after
    // the code are ignored, unlike in the server hello.
    const Case cases[] = {
        {{0, 0}, Refusal::Kind::kUnavailable},   {{1, 0}, Refusal::Kind::kMalformed},
        {{2, 0}, Refusal::Kind::kFraming},       {{3, 0}, Refusal::Kind::kSchema},
        {{4, 0}, Refusal::Kind::kTicket},        {{5, 0}, Refusal::Kind::kTicketUsed},
        {{6, 0}, Refusal::Kind::kOtherWorld},    {{9, 0}, Refusal::Kind::kResumeUnknown},
        {{10, 0}, Refusal::Kind::kSessionEnded}, {{11, 0}, Refusal::Kind::kUnavailable},
        {{0xff, 0xff, 1, 2}, Refusal::Kind::kUnavailable},
        {{1, 0, 0xde, 0xad}, Refusal::Kind::kMalformed},
    };
    for (const Case& c : cases) {
        const auto r = Refusal::decode(c.payload);
        ASSERT_TRUE(r.has_value()) << int(c.payload[0]);
        EXPECT_EQ(r->kind, c.kind) << int(c.payload[0]);
    }
}

TEST(Refusal, StampNeedsAll32Bytes) {
    // Code 7 needs 2 + 32 bytes. With 33 the decode fails, with 34 it succeeds, and a 35th byte
    // changes nothing.
    Bytes payload{7, 0};
    for (std::uint8_t i = 0; i < 31; ++i) payload.push_back(i);
    EXPECT_EQ(Refusal::decode(payload).error().text(), "truncated");
    payload.push_back(31);
    payload.push_back(0xee);  // ignored
    const Refusal r = Refusal::decode(payload).value();
    EXPECT_EQ(r.kind, Refusal::Kind::kStamp);
    EXPECT_EQ(r.stamp.bytes[0], 0);
    EXPECT_EQ(r.stamp.bytes[31], 31);
}

TEST(Refusal, FullCarriesItsPlaceOrZeroWhenTheBytesAreMissing) {
    // Two of the four place bytes are missing. The refusal still decodes, with place 0, where a
    // short stamp is an error; a caller cannot tell this 0 from one that was sent.
    const Refusal short_full = Refusal::decode(Bytes{8, 0, 5, 6}).value();
    EXPECT_EQ(short_full.kind, Refusal::Kind::kFull);
    EXPECT_EQ(short_full.place, 0u);
    // The place is 32 bits, low byte first: 0x2710 is 10,000. The final 9 lies past it and is
    // ignored.
    EXPECT_EQ(Refusal::decode(Bytes{8, 0, 0x10, 0x27, 0, 0, 9}).value().place, 10'000u);
}

TEST(Refusal, FewerThanTwoBytesIsTruncated) {
    EXPECT_EQ(Refusal::decode(Bytes{}).error().text(), "truncated");
    EXPECT_EQ(Refusal::decode(Bytes{8}).error().text(), "truncated");
}

TEST(ResumeProof, IsHmacSha256OfTheExportedBytesUnderTheSecret) {
    Secret secret;
    for (std::size_t i = 0; i < 32; ++i) secret[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, 32> exported;
    for (std::size_t i = 0; i < 32; ++i) exported[i] = static_cast<std::uint8_t>(0xff - i);

    // Reference value from an independent HMAC-SHA-256 implementation.
    const Proof expected{0xe8, 0x59, 0xe9, 0xcc, 0xf8, 0xc9, 0x26, 0xd3, 0x0d, 0xbd, 0xd7,
                         0xe9, 0xf1, 0xa1, 0x25, 0x6d, 0xd2, 0xba, 0x04, 0x6b, 0x67, 0xbe,
                         0xf0, 0x92, 0xa7, 0x03, 0x47, 0x16, 0x7b, 0xe5, 0x74, 0xfd};
    EXPECT_EQ(resume_proof(secret, exported), expected);
    // The same inputs must give the same proof again, so nothing may carry over from one call to
    // the next.
    EXPECT_EQ(resume_proof(secret, exported), resume_proof(secret, exported));

    // One flipped bit in the last key byte, then one in the first message byte, must each change
    // the proof. This shows that both arguments are used up to those ends.
    Secret other = secret;
    other[31] ^= 1;
    EXPECT_NE(resume_proof(other, exported), expected);
    std::array<std::uint8_t, 32> exported_other = exported;
    exported_other[0] ^= 1;
    EXPECT_NE(resume_proof(secret, exported_other), expected);
}

}  // namespace
}  // namespace qm_proto::wire::frame
