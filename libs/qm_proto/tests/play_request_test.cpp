/*
 * Checks how a play request is turned into JSON and which requests are refused first. Each request
 * is built by a small helper and then goes through write_json, which appends the text to a string,
 * or through encode, which yields the bytes or an error. The tables fix the exact text, since
 * member order and the form of each action are part of what is tested. Later tests cover the rules
 * of validate, and that encode applies them with the same messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qm_proto/wire/play_request.hpp"

namespace qm_proto::wire::schema::play {
namespace {

// Press defaults to 7 because 0 is refused by validation. Source and macro_id stay at the
// request's own defaults, which are written as source 0 and no macro_id.
PlayRequest request(PlayAction action, std::uint32_t press = 7, std::uint32_t after = 1200) {
    PlayRequest r;
    r.press = press;
    r.after = after;
    r.action = std::move(action);
    return r;
}

// Gives the JSON or the error's text, so one comparison serves both outcomes and an unexpected
// refusal shows its reason.
std::string text_of(const bits::Wire<bits::Bytes>& payload) {
    return payload ? std::string(payload->begin(), payload->end()) : std::string(payload.error().text());
}

TEST(PlayRequest, WritesEveryActionInItsExactForm) {
    using namespace action;
    struct Case {
        PlayAction action;
        const char* json;
    };
    // An action without members is written as a bare string, the others as an object with one
    // member named after the action. Target with no entity writes null rather than leaving the
    // member out. Several rows sit on the limits of their types; the lowest signed 64-bit number
    // is spelled as -9223372036854775807 - 1 because the literal 9223372036854775808 does not fit
    // before the minus is applied.
    const Case cases[] = {
        {{List{}}, R"("List")"},
        {{Create{"Ånna", 2, 1, 7, 3, 1}}, R"({"Create":{"name":"Ånna","people":2,"form":1,"look":7,"class":3,"faith":1}})"},
        {{Select{-17}}, R"({"Select":{"character":-17}})"},
        {{DeleteCheck{17}}, R"({"DeleteCheck":{"character":17}})"},
        {{Delete{17}}, R"({"Delete":{"character":17}})"},
        {{Logout{}}, R"("Logout")"},
        {{Inventory{}}, R"("Inventory")"},
        {{OpenBank{}}, R"("OpenBank")"},
        {{OpenService{ServiceKind::kMailbox}}, R"({"OpenService":{"kind":"mailbox"}})"},
        {{OpenService{ServiceKind::kAuctioneer}}, R"({"OpenService":{"kind":"auctioneer"}})"},
        {{TakeFlight{65535}}, R"({"TakeFlight":{"destination":65535}})"},
        {{CloseBank{}}, R"("CloseBank")"},
        {{Split{5, 2, 3, {1, 4}}}, R"({"Split":{"item":5,"version":2,"quantity":3,"to":{"container":1,"slot":4}}})"},
        {{Merge{12, 3, 15, 1}}, R"({"Merge":{"item":12,"version":3,"target":15,"target_version":1}})"},
        {{Move{42, 3, {-1, 5}}}, R"({"Move":{"item":42,"version":3,"to":{"container":-1,"slot":5}}})"},
        {{Swap{-1, -2, -3, -9223372036854775807 - 1}},
         R"({"Swap":{"item":-1,"version":-2,"target":-3,"target_version":-9223372036854775808}})"},
        {{Equip{1, 2, {3, -32768}}}, R"({"Equip":{"item":1,"version":2,"to":{"container":3,"slot":-32768}}})"},
        {{Unequip{1, 2, {3, 32767}}}, R"({"Unequip":{"item":1,"version":2,"to":{"container":3,"slot":32767}}})"},
        {{Destroy{1, 2}}, R"({"Destroy":{"item":1,"version":2}})"},
        {{OfferTrade{9001, {}}}, R"({"OfferTrade":{"peer":9001,"items":[]}})"},
        {{OfferTrade{9001, {15, -16}}}, R"({"OfferTrade":{"peer":9001,"items":[15,-16]}})"},
        {{ConfirmTrade{}}, R"("ConfirmTrade")"},
        {{CancelTrade{}}, R"("CancelTrade")"},
        {{Harvest{18446744073709551615u}}, R"({"Harvest":{"herb":18446744073709551615}})"},
        {{CutWood{77}}, R"({"CutWood":{"tree":77}})"},
        {{Say{"a \"quote\", a \\ and ü"}}, R"({"Say":{"text":"a \"quote\", a \\ and ü"}})"},
        {{Whisper{"Bo", "hi"}}, R"({"Whisper":{"to":"Bo","text":"hi"}})"},
        {{Wake{}}, R"("Wake")"},
        {{Target{}}, R"({"Target":{"entity":null}})"},
        {{Target{9}}, R"({"Target":{"entity":9}})"},
        {{Attack{true}}, R"({"Attack":{"on":true}})"},
        {{Attack{false}}, R"({"Attack":{"on":false}})"},
        {{Ability{255}}, R"({"Ability":{"slot":255}})"},
    };
    for (const Case& c : cases) {
        const std::string expected = std::string(R"({"press":7,"after":1200,"source":0,"action":)") + c.json + "}";
        EXPECT_EQ(text_of(request(c.action).encode()), expected);
        // Starting from "x" shows that write_json adds to the string and keeps what is already
        // there.
        std::string appended = "x";
        request(c.action).write_json(appended);
        EXPECT_EQ(appended, "x" + expected);
    }
}

// The source written for kSourceMacro is 3, and macro_id follows it directly. Without a macro the
// member is absent, not null, as the last request shows.
TEST(PlayRequest, MacroIdStandsBetweenSourceAndActionOnlyWhenPresent) {
    PlayRequest flight = request({action::TakeFlight{12}}, 8, 1201);
    flight.source = kSourceMacro;
    flight.macro_id = 2;
    EXPECT_EQ(text_of(flight.encode()),
              R"({"press":8,"after":1201,"source":3,"macro_id":2,"action":{"TakeFlight":{"destination":12}}})");
    PlayRequest say = request({action::Say{"hello"}}, 9, 1202);
    say.source = kSourceMacro;
    say.macro_id = 17;
    EXPECT_EQ(text_of(say.encode()),
              R"({"press":9,"after":1202,"source":3,"macro_id":17,"action":{"Say":{"text":"hello"}}})");
    PlayRequest logout = request({action::Logout{}}, 9, 1201);
    logout.source = 1;
    EXPECT_EQ(text_of(logout.encode()), R"({"press":9,"after":1201,"source":1,"action":"Logout"})");
}

TEST(PlayRequest, EscapesControlCharactersOfTextAsJson) {
    // Validation refuses them in the texts it checks; the writer still owes
    // the world a JSON string for any text it is given.
    std::string appended;
    request({action::Whisper{"\b\f\n\r\t\x01\x1f", "/\x7f"}}).write_json(appended);
    EXPECT_EQ(appended, R"({"press":7,"after":1200,"source":0,"action":{"Whisper":{"to":"\b\f\n\r\t\u0001\u001f","text":"/)"
                        "\x7f" R"("}}})");
}

TEST(PlayRequest, ValidatesOriginAndTextsInOrder) {
    using namespace action;
    struct Case {
        PlayRequest request;
        std::string_view expected;
    };
    // Builds the origin rows. Sources 0 and 1 pass only without a macro id. Source 3 needs one
    // that is not 0, and takes Say and TakeFlight but not Ability or Harvest. Sources 2 and 4 are
    // refused, as is press 0 from either kind of origin.
    auto from = [](std::uint8_t source, std::optional<std::uint32_t> macro, PlayAction action, std::uint32_t press = 1) {
        PlayRequest r = request(std::move(action), press);
        r.source = source;
        r.macro_id = macro;
        return r;
    };
    // The rows built here accept people 1 to 6, form 1 to 2 and look 1 to 12 at their edges. Class
    // and faith go together: 0 with 0 and 6 with 3 pass, while 2 with 0 or 0 with 1 fail. A number
    // out of range gives the same message as a bad name.
    auto create = [](std::string name, std::uint8_t people, std::uint8_t form, std::uint8_t look, std::uint8_t class_,
                     std::uint8_t faith) { return request({Create{std::move(name), people, form, look, class_, faith}}); };
    std::string name48;
    for (int i = 0; i < 24; ++i) name48 += "é";  // 48 bytes, 24 characters
    std::string name49 = name48 + "a";
    // Texts are refused when blank, too long or holding a control character. Blank includes the
    // ideographic space, bytes e3 80 80, and control characters include U+0085 and 0x7f; a leading
    // space alone is allowed. Lengths are tested on both sides of their limits: 48 and 49 bytes
    // for names, 255 and 256 for messages, 256 and 257 for trade items.
    const Case cases[] = {
        {from(0, {}, {Logout{}}), "ok"},
        {from(1, {}, {Logout{}}), "ok"},
        {from(0, {}, {Logout{}}, 0), "invalid play intent"},
        {from(0, 5, {Logout{}}), "invalid play intent"},
        {from(1, 5, {Say{"hi"}}), "invalid play intent"},
        {from(2, {}, {Logout{}}), "invalid play intent"},
        {from(4, {}, {Logout{}}), "invalid play intent"},
        {from(3, 5, {Say{"hi"}}), "ok"},
        {from(3, 5, {TakeFlight{1}}), "ok"},
        {from(3, 5, {Say{"hi"}}, 0), "invalid play intent"},
        {from(3, 0, {Say{"hi"}}), "invalid play intent"},
        {from(3, {}, {Say{"hi"}}), "invalid play intent"},
        {from(3, 5, {Ability{0}}), "invalid play intent"},
        {from(3, 5, {Harvest{1}}), "invalid play intent"},
        // The origin is checked before the action's own rules.
        {from(2, {}, {Say{""}}), "invalid play intent"},
        {create(name48, 1, 1, 1, 0, 0), "ok"},
        {create(name49, 1, 1, 1, 0, 0), "invalid character name"},
        {create("   ", 1, 1, 1, 0, 0), "invalid character name"},
        {create("\xe3\x80\x80", 1, 1, 1, 0, 0), "invalid character name"},
        {create("", 1, 1, 1, 0, 0), "invalid character name"},
        {create("Ann Lee", 6, 2, 12, 6, 3), "ok"},
        {create(" Ann", 1, 1, 1, 0, 0), "ok"},
        {create("Ann\tLee", 1, 1, 1, 0, 0), "invalid character name"},
        {create("Ann\xc2\x85", 1, 1, 1, 0, 0), "invalid character name"},
        {create("Ann\x7f", 1, 1, 1, 0, 0), "invalid character name"},
        {create("Ann", 1, 1, 1, 2, 0), "invalid character name"},
        {create("Ann", 1, 1, 1, 0, 1), "invalid character name"},
        {create("Ann", 1, 1, 1, 7, 1), "invalid character name"},
        {create("Ann", 1, 1, 1, 1, 4), "invalid character name"},
        {create("Ann", 0, 1, 1, 0, 0), "invalid character name"},
        {create("Ann", 7, 1, 1, 0, 0), "invalid character name"},
        {create("Ann", 1, 0, 1, 0, 0), "invalid character name"},
        {create("Ann", 1, 3, 1, 0, 0), "invalid character name"},
        {create("Ann", 1, 1, 0, 0, 0), "invalid character name"},
        {create("Ann", 1, 1, 13, 0, 0), "invalid character name"},
        {request({Say{std::string(255, 'a')}}), "ok"},
        {request({Say{std::string(256, 'a')}}), "invalid chat message"},
        {request({Say{" \t "}}), "invalid chat message"},
        {request({Say{"two\nlines"}}), "invalid chat message"},
        {request({Say{"a\ttab"}}), "invalid chat message"},
        {request({Whisper{"Bo", std::string(255, 'a')}}), "ok"},
        {request({Whisper{"Bo", ""}}), "invalid chat message"},
        {request({Whisper{std::string(48, 'b'), "hi"}}), "ok"},
        {request({Whisper{std::string(49, 'b'), "hi"}}), "invalid chat message"},
        {request({Whisper{" ", "hi"}}), "invalid chat message"},
        {request({Whisper{"B\x01o", "hi"}}), "invalid chat message"},
        {request({OfferTrade{1, std::vector<std::int64_t>(256, 3)}}), "ok"},
        {request({OfferTrade{1, std::vector<std::int64_t>(257, 3)}}), "too many trade items"},
        {request({Destroy{-1, -1}}), "ok"},
    };
    for (const Case& c : cases) {
        const auto valid = c.request.validate();
        EXPECT_EQ(valid ? std::string_view("ok") : valid.error().text(), c.expected) << qm_json::to_json(c.request);
        // Encode must give the same verdict as validate, so a caller cannot skip the rules by
        // encoding directly.
        const auto encoded = c.request.encode();
        EXPECT_EQ(encoded ? std::string_view("ok") : encoded.error().text(), c.expected);
    }
}

// Each text breaks UTF-8 in its own way: a lone 0xe9, the byte 0xff, which UTF-8 never uses, and
// the lead byte 0xc3 with nothing after it. The error has its own text, distinct from those for
// bad names and messages.
TEST(PlayRequest, RefusesToWriteTextThatIsNotUtf8) {
    EXPECT_EQ(text_of(request({action::Say{"caf\xe9"}}).encode()), "unencodable play request");
    EXPECT_EQ(text_of(request({action::Whisper{"\xff", "hi"}}).encode()), "unencodable play request");
    EXPECT_EQ(text_of(request({action::Create{"\xc3", 1, 1, 1, 0, 0}}).encode()), "unencodable play request");
}

}  // namespace
}  // namespace qm_proto::wire::schema::play
