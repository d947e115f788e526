/*
 * Checks the JSON payloads of chat events, townsfolk requests and townsfolk events. Small builders
 * splice fragments into an otherwise valid payload, so that a table row shows just the part that
 * matters. Events run from bytes through decode and requests from a struct through encode, and
 * both end in "ok" or an error text. The event decoders reduce parse faults to one short text, so
 * the detailed messages are checked by reading the inner types directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_outcome.hpp"
#include "qm_proto/testing/json.hpp"
#include "qm_proto/wire/chat.hpp"
#include "qm_proto/wire/townsfolk.hpp"

namespace qm_proto::wire::schema::play {
namespace {

using testing::as_bytes;
using testing::written_or_message;

// Works for any result with a truth value and error().text(). The view is compared while the
// decoded temporary still lives, so it need not outlast it.
template <class Wire>
std::string_view result(const Wire& decoded) {
    return decoded ? std::string_view("ok") : decoded.error().text();
}

// The std::string fill constructor repeats a single char, which cannot repeat a character of
// several bytes such as "é".
std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The channel goes in as raw JSON, so callers bring their own quotes and can also pass null or an
// object. Name and text are put between quotes without escaping. The tail holds the last member:
// an empty one leaves error out, a longer one adds or repeats members.
std::string chat(const std::string& channel, const std::string& name, const std::string& text,
                 const std::string& tail = R"(,"error":0)") {
    return R"({"press":4,"channel":)" + channel + R"(,"character":-1,"name":")" + name + R"(","text":")" + text + "\"" +
           tail + "}";
}

// The members stand in reverse order with blanks around the object, and the channel uses its
// object form with null. None of this may change the result.
TEST(ChatEvent, DecodesEveryMemberAndItsChannel) {
    const auto event = ChatEvent::decode(as_bytes(R"( {"error":7,"text":"h\u00e9","name":"Bo","character":-1,"channel":{"WhisperSent":null},"press":4} )"));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, (ChatEvent{4, ChatChannel::kWhisperSent, -1, "Bo", "hé", 7}));
}

TEST(ChatEvent, RefusesFaultsAndLongTextsWithOneText) {
    struct Case {
        std::string payload;
        std::string_view expected;
    };
    // The limits count UTF-8 bytes, not characters: 48 for the name and 255 for the text. So 24
    // two-byte characters just fit the name, and 127 of them take 254 bytes of the text. An empty
    // name and text pass, and so does an escaped control character.
    const Case cases[] = {
        {chat(R"("Say")", std::string(48, 'n'), std::string(255, 't')), "ok"},
        {chat(R"("Say")", std::string(49, 'n'), "t"), "invalid chat event"},
        {chat(R"("Say")", "n", std::string(256, 't')), "invalid chat event"},
        // 128 characters of two bytes each.
        {chat(R"("Say")", "n", repeated("é", 128)), "invalid chat event"},
        {chat(R"("Say")", repeated("é", 24), repeated("é", 127)), "ok"},
        {chat(R"("Whisper")", "", ""), "ok"},
        {chat(R"("Say")", "n", "a\\u0001b"), "ok"},
        {chat(R"("whisper")", "n", "t"), "invalid chat event"},
        {chat("null", "n", "t"), "invalid chat event"},
        {chat(R"({"Say":1})", "n", "t"), "invalid chat event"},
        {chat(R"("Say")", "n", "t", ""), "invalid chat event"},
        {chat(R"("Say")", "n", "t", R"(,"error":0,"extra":0)"), "invalid chat event"},
        {chat(R"("Say")", "n", "t", R"(,"error":0,"error":0)"), "invalid chat event"},
        {R"({"press":-1,"channel":"Say","character":1,"name":"n","text":"t","error":0})", "invalid chat event"},
        {chat(R"("Say")", "n", "t") + "x", "invalid chat event"},
    };
    for (const Case& c : cases) EXPECT_EQ(result(ChatEvent::decode(as_bytes(c.payload))), c.expected) << c.payload;
    // Read on its own, the channel names the exact fault that ChatEvent::decode folds into
    // "invalid chat event".
    EXPECT_EQ(written_or_message<ChatChannel>(R"("whisper")"),
              "unknown variant `whisper`, expected one of `Say`, `Whisper`, `WhisperSent`");
}

// The parameter order differs from the struct's: the values that change most between rows come
// first, while source and after have defaults. The return statement puts them back into member
// order.
TownsfolkRequest townsfolk(TownsfolkAction action, std::uint32_t press, std::uint32_t conversation,
                           std::uint8_t source = 1, std::uint32_t after = 5000) {
    return {press, after, source, conversation, std::move(action)};
}

// A failed encode yields its error text, so a mismatch shows the reason instead of failing on a
// missing value.
std::string text_of(const bits::Wire<bits::Bytes>& payload) {
    return payload ? std::string(payload->begin(), payload->end()) : std::string(payload.error().text());
}

// The output is compared as exact text, so member order matters. An action with data is an object
// keyed by its name, while Close, which has none, is a bare string.
TEST(TownsfolkRequest, WritesEachActionExactly) {
    using namespace townsfolk;
    EXPECT_EQ(text_of(townsfolk({Greet{9}}, 21, 21).encode()),
              R"({"press":21,"after":5000,"source":1,"conversation":21,"action":{"Greet":{"resident":9}}})");
    EXPECT_EQ(text_of(townsfolk({QuickPick{4, 1}}, 22, 21, 0, 5003).encode()),
              R"({"press":22,"after":5003,"source":0,"conversation":21,"action":{"QuickPick":{"reply":4,"index":1}}})");
    EXPECT_EQ(text_of(townsfolk({Close{}}, 23, 21, 1, 5010).encode()),
              R"({"press":23,"after":5010,"source":1,"conversation":21,"action":"Close"})");
    EXPECT_EQ(text_of(townsfolk({Line{"Where is \"the\" inn?"}}, 24, 21).encode()),
              R"({"press":24,"after":5000,"source":1,"conversation":21,"action":{"Line":{"text":"Where is \"the\" inn?"}}})");
}

TEST(TownsfolkRequest, ChecksIdentityActionsAndTheFrameLimit) {
    using namespace townsfolk;
    // The text around the line's own bytes.
    const std::size_t frame = std::string_view(R"({"press":24,"after":5000,"source":1,"conversation":21,"action":{"Line":{"text":""}}})").size();
    struct Case {
        TownsfolkRequest request;
        std::string_view expected;
    };
    // A Greet needs a conversation equal to its own press, so 21 with 20 fails although both are
    // nonzero. Press, conversation, resident and reply must not be 0, and sources 2 and 3 are
    // refused while 0 and 1 pass. A pick's index has no such floor or cap here: 255 is accepted. A
    // line needs something besides blanks and no control characters, including U+009F, written
    // here as its two UTF-8 bytes.
    const Case cases[] = {
        {townsfolk({Greet{9}}, 21, 20), "invalid townsfolk intent"},
        {townsfolk({Greet{0}}, 21, 21), "invalid townsfolk intent"},
        {townsfolk({Close{}}, 0, 21), "invalid townsfolk intent"},
        {townsfolk({Close{}}, 21, 0), "invalid townsfolk intent"},
        {townsfolk({Close{}}, 22, 21, 2), "invalid townsfolk intent"},
        {townsfolk({Close{}}, 22, 21, 3), "invalid townsfolk intent"},
        {townsfolk({QuickPick{0, 1}}, 22, 21), "invalid townsfolk intent"},
        {townsfolk({QuickPick{1, 255}}, 22, 21, 0), "ok"},
        {townsfolk({Line{"   "}}, 22, 21), "invalid townsfolk intent"},
        {townsfolk({Line{"one\ntwo"}}, 22, 21), "invalid townsfolk intent"},
        {townsfolk({Line{"\xc2\x9f"}}, 22, 21), "invalid townsfolk intent"},
        {townsfolk({Line{std::string(kMaxTownsfolkRequest - frame, 'a')}}, 24, 21), "ok"},
        {townsfolk({Line{std::string(kMaxTownsfolkRequest - frame + 1, 'a')}}, 24, 21),
         "townsfolk request exceeds frame limit"},
        {townsfolk({Line{"caf\xe9"}}, 22, 21), "unencodable townsfolk request"},
    };
    // The two longest lines use press 24 and the default source and after, because the frame
    // length was measured with those same digits. Each 'a' adds one byte, so the first request
    // hits kMaxTownsfolkRequest exactly and the second is one byte over. The last row is not valid
    // UTF-8 and gets a text of its own.
    for (const Case& c : cases) EXPECT_EQ(result(c.request.encode()), c.expected) << qm_json::to_json(c.request);
}

// The state is inserted as raw JSON, so malformed states can be passed too. The other members are
// valid, and a press of 0 makes the identity invalid.
std::string event(const std::string& state, std::uint32_t press = 21) {
    return R"({"press":)" + std::to_string(press) +
           R"(,"conversation":21,"resident":9,"input_max_characters":120,"error":0,"state":)" + state + "}";
}

TEST(TownsfolkEvent, DecodesEveryStateForm) {
    // quick_picks comes before reply in this input, yet writing the state puts reply first.
    const auto reply = TownsfolkEvent::decode(
        as_bytes(event(R"({"Reply":{"quick_picks":[{"Key":"npc_available"},{"Text":"Bye."}],"reply":{"Text":"Hello."}}})")));
    ASSERT_TRUE(reply.has_value());
    TownsfolkState::Reply expected{{TownsfolkText::Text{"Hello."}},
                                   {{TownsfolkText::Key{"npc_available"}}, {TownsfolkText::Text{"Bye."}}}};
    EXPECT_EQ(*reply, (TownsfolkEvent{21, 21, 9, 120, 0, {expected}}));
    EXPECT_EQ(qm_json::to_json(reply->state),
              R"({"Reply":{"reply":{"Text":"Hello."},"quick_picks":[{"Key":"npc_available"},{"Text":"Bye."}]}})");

    struct Case {
        std::string state;
        std::string expected;
    };
    // A state without data is accepted as a bare name or as an object holding null, and is written
    // as the bare name. Reply may also be a positional array of its two members. An object must
    // hold exactly one state name, so a second key gives "expected value".
    const Case cases[] = {
        {R"("Pending")", R"("Pending")"},
        {R"({"Pending":null})", R"("Pending")"},
        {R"({"Closed":null})", R"("Closed")"},
        {R"("Closed")", R"("Closed")"},
        {R"({"Reply":[{"Key":"a"},[]]})", R"({"Reply":{"reply":{"Key":"a"},"quick_picks":[]}})"},
        {R"("Reply")", "invalid type: unit variant, expected struct variant"},
        {R"("Open")", "unknown variant `Open`, expected one of `Pending`, `Reply`, `Closed`"},
        {R"({"Pending":1})", "invalid type: integer `1`, expected unit"},
        {R"({"Pending":null,"Closed":null})", "expected value"},
        {R"({"Reply":{"reply":{"Key":"a"},"quick_picks":[],"mood":1}})",
         "unknown field `mood`, expected `reply` or `quick_picks`"},
        {R"({"Reply":{"reply":{"Key":"a"}}})", "missing field `quick_picks`"},
        {R"({"Reply":[{"Key":"a"}]})", "invalid length 1, expected struct variant TownsfolkState::Reply with 2 elements"},
        {R"({"Reply":5})", "invalid type: integer `5`, expected struct variant TownsfolkState::Reply"},
        {R"({"Reply":{"reply":"Text","quick_picks":[]}})", "invalid type: unit variant, expected newtype variant"},
        {R"({"Reply":{"reply":"hi","quick_picks":[]}})", "unknown variant `hi`, expected `Text` or `Key`"},
        {R"({"Reply":{"reply":{"Text":"a","Key":"b"},"quick_picks":[]}})", "expected value"},
        {R"({"Reply":{"reply":{"Words":"a"},"quick_picks":[]}})", "unknown variant `Words`, expected `Text` or `Key`"},
        {R"({"Reply":{"reply":{"Text":1},"quick_picks":[]}})", "invalid type: integer `1`, expected a string"},
        {"3", "expected value"},
        {"", "EOF while parsing a value"},
    };
    for (const Case& c : cases) EXPECT_EQ(written_or_message<TownsfolkState>(c.state), c.expected) << c.state;
}

TEST(TownsfolkEvent, RefusesIdentityAndUnusableRepliesByTheirTexts) {
    // Dots, hyphens, underscores and digits are accepted in a key, while the rows below show a
    // space and an exclamation mark refused.
    const std::string good = R"({"Reply":{"reply":{"Key":"npc.hello-1"},"quick_picks":[{"Key":"a_b"}]}})";
    struct Case {
        std::string payload;
        std::string_view expected;
    };
    // The rows with replace and insert damage one member of a valid event. find runs on a second,
    // identical copy, so its position fits the first, and the lengths 12, 17 and 10 are those of
    // the searched fragments. Apart from these, a Reply needs at least one quick pick, and one bad
    // pick spoils the whole reply, as "d!" does after a good key. Trailing blanks are allowed,
    // other trailing text is not.
    const Case cases[] = {
        {event(good), "ok"},
        {event(R"("Pending")", 0), "invalid townsfolk event identity"},
        {event(R"("Closed")").replace(event(R"("Closed")").find("\"resident\":9"), 12, "\"resident\":0"),
         "invalid townsfolk event identity"},
        {event(R"("Closed")").replace(event(R"("Closed")").find("\"conversation\":21"), 17, "\"conversation\":0"),
         "invalid townsfolk event identity"},
        {event(R"({"Reply":{"reply":{"Key":"a"},"quick_picks":[]}})"), "invalid townsfolk reply"},
        {event(R"({"Reply":{"reply":{"Key":"a b"},"quick_picks":[{"Key":"c"}]}})"), "invalid townsfolk reply"},
        {event(R"({"Reply":{"reply":{"Key":""},"quick_picks":[{"Key":"c"}]}})"), "invalid townsfolk reply"},
        {event(R"({"Reply":{"reply":{"Key":"c"},"quick_picks":[{"Text":" "}]}})"), "invalid townsfolk reply"},
        {event(R"({"Reply":{"reply":{"Text":"a\u0085"},"quick_picks":[{"Key":"c"}]}})"), "invalid townsfolk reply"},
        {event(R"({"Reply":{"reply":{"Text":"Hello there"},"quick_picks":[{"Key":"c"},{"Key":"d!"}]}})"),
         "invalid townsfolk reply"},
        {event(R"("Reply")"), "invalid townsfolk event"},
        {event(R"("Pending")").insert(1, R"("extra":1,)"), "invalid townsfolk event"},
        {event(R"("Pending")").replace(event(R"("Pending")").find("\"error\":0,"), 10, ""), "invalid townsfolk event"},
        {event(R"("Pending")") + " \n", "ok"},
        {event(R"("Pending")") + "0", "invalid townsfolk event"},
    };
    for (const Case& c : cases) EXPECT_EQ(result(TownsfolkEvent::decode(as_bytes(c.payload))), c.expected) << c.payload;

    // Refused by its size before a byte of it is read.
    const std::vector<std::uint8_t> oversized(kMaxTownsfolkEvent + 1, ' ');
    // Blanks alone would not parse either, so it is the frame limit text that shows the size check
    // came first.
    EXPECT_EQ(result(TownsfolkEvent::decode(oversized)), "townsfolk event exceeds frame limit");
}

TEST(ChatAndTownsfolkEvents, EveryMemberSurvivesWritingAndReading) {
    const ChatEvent chat_line = testing::sample_chat_event();
    // The decode result is compared directly with the value, so a refused payload fails the
    // comparison as well.
    EXPECT_EQ(ChatEvent::decode(testing::json_payload(chat_line)), chat_line);
    const TownsfolkEvent reply = testing::sample_townsfolk_event();
    EXPECT_EQ(TownsfolkEvent::decode(testing::json_payload(reply)), reply);
}

}  // namespace
}  // namespace qm_proto::wire::schema::play
