/*
 * Checks that macros become byte records and come back unchanged, and that encode and decode
 * refuse bad input with the expected MacroError. Expected records are mostly spelled out with a
 * small byte builder, so the layout is stated independently of the encoder. Both directions return
 * either a value or an error, which is why tests assert success or failure before looking inside.
 * In the refusal tables some inputs break two rules at once; there the expected error also fixes
 * which check comes first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qm_core/macros.hpp"

namespace qm_core::macros {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds records byte by byte, little-endian, as the record table lists them.
struct Record {
    Bytes bytes;

    // Keeps the low 8 bits and returns the record itself, so calls chain in the order the bytes
    // appear.
    Record& u8(unsigned v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Low byte first: 0x0102 becomes 02 01. The shift binds tighter than the mask, so the second
    // byte is (v >> 8) & 0xff.
    Record& u16(unsigned v) { return u8(v & 0xff).u8(v >> 8 & 0xff); }
    Record& u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    // Writes no length, which lets a test announce one length and supply another, as in
    // u16(3).raw("ab").
    Record& raw(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // The length prefix counts bytes, not characters: a single two-byte character is written with
    // length 2.
    Record& text(std::string_view s) { return u16(static_cast<unsigned>(s.size())).raw(s); }
    // Version, name and icon, then the rule count.
    static Record head(std::string_view name, std::string_view icon, unsigned rules) {
        // The rule count is only announced here. Tests append the rules themselves and may leave
        // some out to get a truncated record.
        Record r;
        r.u8(1).text(name).text(icon).u8(rules);
        return r;
    }
};

Step step(Action action, std::optional<std::uint8_t> kind = std::nullopt) { return Step{std::move(action), kind}; }

// Stores a bare step as the rule body. That is a different value from a sequence of one step, and
// it is also written differently.
Rule single(Step s, std::vector<Condition> conditions = {}) { return Rule{std::move(conditions), std::move(s)}; }

Rule sequence(Sequence steps, std::vector<Condition> conditions = {}) {
    return Rule{std::move(conditions), std::move(steps)};
}

// Repeats a whole piece, so it also works for multi-byte characters, where the fill constructor of
// std::string could repeat only one byte.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(MacroRecord, SmallestRecordIsSixBytes) {
    // Version 1, two bytes each for the empty name and icon lengths, and a rule count of 0.
    const Bytes smallest{1, 0, 0, 0, 0, 0};
    const auto macro = Macro::decode(smallest);
    // The streamed error() is evaluated only when the assertion fails; calling it on a result that
    // holds a value would be undefined.
    ASSERT_TRUE(macro.has_value()) << macro.error();
    EXPECT_EQ(*macro, Macro{});
    EXPECT_EQ(Macro{}.encode(), smallest);
}

TEST(MacroRecord, WritesTheByteTable) {
    // The steps cover the differing layouts: text after Say, two bytes after TakeFlight, one byte
    // after Ability and nothing after the rest. They also mix absent and present kinds.
    const Macro macro{"Ride", "mount",
                      {single(step(Mount{}), {Condition::kModifier0Held, Condition::kIndoors}),
                       sequence({step(Say{"hi"}, 0), step(TakeFlight{0x0102}, 2), step(Ability{7}),
                                 step(RegistryAction{87}), step(Use{}), step(Attack{})})}};
    // The first mask is bit 0 for kModifier0Held plus bit 14 for kIndoors, giving 0x4001. A step
    // is its action number in four bytes, a kind byte, then any payload. The kind byte is one
    // above the value, so kind 0 is written as 1, kind 2 as 3, and 0 means no kind.
    const Bytes expected = Record::head("Ride", "mount", 2)
                               .u16(0x4001).u8(0).u32(54).u8(0)
                               .u16(0).u8(6)
                               .u32(52).u8(1).text("hi")
                               .u32(55).u8(3).u16(0x0102)
                               .u32(93).u8(0).u8(7)
                               .u32(87).u8(0)
                               .u32(33).u8(0)
                               .u32(92).u8(0)
                               .bytes;
    EXPECT_EQ(macro.encode(), expected);
    EXPECT_EQ(Macro::decode(expected), macro);
}

TEST(MacroRecord, SingleStepAndSequenceOfOneKeepTheirForm) {
    // A step count of 0 still has one step after it: it marks a bare step, while a count of 1
    // marks a sequence of one. The records differ in that byte alone, so both forms must survive a
    // round trip.
    const Bytes one_thing = Record::head("", "", 1).u16(0).u8(0).u32(1).u8(0).bytes;
    const Bytes sequence_of_one = Record::head("", "", 1).u16(0).u8(1).u32(1).u8(0).bytes;
    const auto a = Macro::decode(one_thing);
    const auto b = Macro::decode(sequence_of_one);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::holds_alternative<Step>(a->rules[0].body));
    ASSERT_TRUE(std::holds_alternative<Sequence>(b->rules[0].body));
    EXPECT_EQ(std::get<Sequence>(b->rules[0].body).size(), 1u);
    EXPECT_EQ(a->encode(), one_thing);
    EXPECT_EQ(b->encode(), sequence_of_one);
}

TEST(MacroRecord, ConditionMaskBitsAscend) {
    // 0x0005 has bits 0 and 2 set, which gives the conditions numbered 0 and 2 in that order.
    const auto macro = Macro::decode(Record::head("", "", 1).u16(0x0005).u8(0).u32(33).u8(0).bytes);
    ASSERT_TRUE(macro);
    EXPECT_EQ(macro->rules[0].conditions, (std::vector{Condition::kModifier0Held, Condition::kModifier2Held}));
    // 0x7fff sets bits 0 to 14, the whole accepted range; bit 15 is refused in the table of errors
    // below.
    const auto all = Macro::decode(Record::head("", "", 1).u16(0x7fff).u8(0).u32(33).u8(0).bytes);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->rules[0].conditions.size(), 15u);
    EXPECT_EQ(all->rules[0].conditions.back(), Condition::kIndoors);
}

TEST(MacroRecord, KindByteIsNoneOrValuePlusOne) {
    for (unsigned byte = 0; byte <= 3; ++byte) {
        const Bytes record = Record::head("", "", 1).u16(0).u8(0).u32(33).u8(byte).bytes;
        const auto macro = Macro::decode(record);
        ASSERT_TRUE(macro) << byte;
        const auto kind = std::get<Step>(macro->rules[0].body).kind;
        // Byte 1 gives kind 0 and byte 3 gives kind 2. Byte 0 is handled first, since subtracting
        // one from it would wrap.
        EXPECT_EQ(kind, byte == 0 ? std::nullopt : std::optional<std::uint8_t>(byte - 1));
        EXPECT_EQ(macro->encode(), record);
    }
}

TEST(MacroRecord, NameLimitCountsCharactersNotBytes) {
    // 32 characters of two bytes each make 64 bytes and are accepted, while 33 one-byte characters
    // are refused although they take fewer bytes.
    const std::string two_byte_32 = repeated("\xc3\xa9", 32);
    const auto accepted = Macro::decode(Record::head(two_byte_32, "", 0).bytes);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->name, two_byte_32);
    EXPECT_EQ(Macro::decode(Record::head(std::string(33, 'a'), "", 0).bytes), std::unexpected(MacroError::kNameTooLong));
}

TEST(MacroRecord, AcceptsExactly1024Bytes) {
    // 1 + 2 + 0 + 2 + icon + 1 = 1,024.
    const Bytes full = Record::head("", std::string(1'018, 'i'), 0).bytes;
    ASSERT_EQ(full.size(), 1'024u);
    EXPECT_TRUE(Macro::decode(full));
    const Bytes over = Record::head("", std::string(1'019, 'i'), 0).bytes;
    EXPECT_EQ(Macro::decode(over), std::unexpected(MacroError::kTooLong));
    // The extra parentheses keep the preprocessor from splitting the braced initializer at its
    // commas.
    EXPECT_EQ((Macro{"", std::string(1'019, 'i'), {}}.encode()), std::unexpected(MacroError::kTooLong));
}

TEST(MacroRecord, DecodeRefusesWithTheNumberedErrors) {
    // Announces one rule and is copied for each case, because the builder calls change the record
    // they are called on.
    const Record rule = Record::head("", "", 1);
    // Completes the record with one unconditional Say step, so that only the words decide the
    // outcome.
    const auto say = [&](std::string_view words) { return Record(rule).u16(0).u8(0).u32(52).u8(0).text(words).bytes; };
    struct Case {
        const char* what;
        Bytes record;
        MacroError error;
    };
    // Several cases pin the order of checks. Size precedes version, since 1,025 bytes of version 2
    // are too long; version precedes truncation, since a lone 0 byte is a version error. Counts of
    // 9 are refused before the missing rules or steps are noticed. Kind 9 on action 999 reports
    // the kind, not the action. A 33-character name with a byte left over reports the trailing
    // byte, so the name is measured only after the record has been read to its end.
    const Case cases[] = {
        {"version 2", Bytes{2, 0, 0, 0, 0, 0}, MacroError::kVersion},
        {"version 0", Bytes{0}, MacroError::kVersion},
        {"empty", Bytes{}, MacroError::kTruncated},
        {"version only", Bytes{1}, MacroError::kTruncated},
        {"half a name length", Bytes{1, 0}, MacroError::kTruncated},
        {"name shorter than its length", Record().u8(1).u16(3).raw("ab").bytes, MacroError::kTruncated},
        {"no icon length", Record().u8(1).text("a").bytes, MacroError::kTruncated},
        {"icon shorter than its length", Record().u8(1).text("").u16(2).raw("x").bytes, MacroError::kTruncated},
        {"no rule count", Record().u8(1).text("").text("").bytes, MacroError::kTruncated},
        {"half a mask", Record(rule).u8(0).bytes, MacroError::kTruncated},
        {"no step count", Record(rule).u16(0).bytes, MacroError::kTruncated},
        {"step of 4 bytes", Record(rule).u16(0).u8(0).u32(1).bytes, MacroError::kTruncated},
        {"second step missing", Record(rule).u16(0).u8(2).u32(1).u8(0).bytes, MacroError::kTruncated},
        {"second rule missing", Record::head("", "", 2).u16(0).u8(0).u32(1).u8(0).bytes, MacroError::kTruncated},
        {"say without length", Record(rule).u16(0).u8(0).u32(52).u8(0).u8(1).bytes, MacroError::kTruncated},
        {"say shorter than its length", Record(rule).u16(0).u8(0).u32(52).u8(0).u16(4).raw("hey").bytes,
         MacroError::kTruncated},
        {"flight without destination", Record(rule).u16(0).u8(0).u32(55).u8(0).u8(1).bytes, MacroError::kTruncated},
        {"ability without number", Record(rule).u16(0).u8(0).u32(93).u8(0).bytes, MacroError::kTruncated},
        {"1,025 bytes", Bytes(1'025, 1), MacroError::kTooLong},
        {"1,025 bytes of a bad version", Bytes(1'025, 2), MacroError::kTooLong},
        {"33 characters", Record::head(std::string(33, 'n'), "", 0).bytes, MacroError::kNameTooLong},
        {"9 rules", Record::head("", "", 9).bytes, MacroError::kTooManyRules},
        {"9 steps", Record(rule).u16(0).u8(9).bytes, MacroError::kSequenceLength},
        {"mask bit 15", Record(rule).u16(0x8000).u8(0).u32(1).u8(0).bytes, MacroError::kConditions},
        {"walk action", Record(rule).u16(0).u8(0).u32(21).u8(0).bytes, MacroError::kAction},
        {"roll", Record(rule).u16(0).u8(0).u32(78).u8(0).bytes, MacroError::kAction},
        {"play action without a form", Record(rule).u16(0).u8(0).u32(34).u8(0).bytes, MacroError::kAction},
        {"unknown 999", Record(rule).u16(0).u8(0).u32(999).u8(0).bytes, MacroError::kAction},
        {"unknown 0", Record(rule).u16(0).u8(0).u32(0).u8(0).bytes, MacroError::kAction},
        {"kind 4", Record(rule).u16(0).u8(0).u32(1).u8(4).bytes, MacroError::kKindOrDestination},
        {"kind before registry", Record(rule).u16(0).u8(0).u32(999).u8(9).bytes, MacroError::kKindOrDestination},
        {"destination 0", Record(rule).u16(0).u8(0).u32(55).u8(0).u16(0).bytes, MacroError::kKindOrDestination},
        {"name not UTF-8", Record().u8(1).text("\xff").text("").u8(0).bytes, MacroError::kText},
        {"icon not UTF-8", Record().u8(1).text("").text("\xc3").u8(0).bytes, MacroError::kText},
        {"say not UTF-8", say("\xed\xa0\x80"), MacroError::kText},
        {"say three spaces", say("   "), MacroError::kText},
        {"say nothing", say(""), MacroError::kText},
        {"say 256 bytes", say(std::string(256, 'w')), MacroError::kText},
        {"say a tab", say("hi\tthere"), MacroError::kText},
        {"say DEL", say("hi\x7f"), MacroError::kText},
        {"say U+0085", say("hi\xc2\x85"), MacroError::kText},
        {"say ideographic space only", say("\xe3\x80\x80"), MacroError::kText},
        {"trailing byte", Record::head("", "", 0).u8(0).bytes, MacroError::kTrailing},
        {"trailing after a rule", Record(rule).u16(0).u8(0).u32(1).u8(0).u8(0).bytes, MacroError::kTrailing},
        {"trailing before the name check", Record::head(std::string(33, 'n'), "", 0).u8(0).bytes,
         MacroError::kTrailing},
    };
    for (const Case& c : cases) {
        const auto macro = Macro::decode(c.record);
        // Reading error() from a result that holds a value is undefined, so this has to stop the
        // test first; later cases then do not run.
        ASSERT_FALSE(macro.has_value()) << c.what;
        EXPECT_EQ(macro.error(), c.error) << c.what;
    }
}

TEST(MacroRecord, SayAcceptsWordsThatCanBeSaid) {
    // 255 bytes is the longest text accepted, as the tables refuse 256. The other samples show
    // that padding is kept rather than trimmed, and that U+00A0 passes although U+0085 and U+009F
    // are refused as control characters.
    const std::string max = std::string(255, 'w');
    for (const std::string& words : {std::string("hello"), std::string("  padded  "), max,
                                     std::string("caf\xc3\xa9 \xe2\x9c\x93"), std::string("a\xc2\xa0")}) {
        const Macro macro{"", "", {single(step(Say{words}))}};
        const auto record = macro.encode();
        ASSERT_TRUE(record) << words;
        EXPECT_EQ(Macro::decode(*record), macro) << words;
    }
}

TEST(MacroRecord, EncodeRefusesWithTheNumberedErrors) {
    const auto with = [](Rule rule) { return Macro{"", "", {std::move(rule)}}; };
    const Step ok = step(Use{});
    struct Case {
        const char* what;
        Macro macro;
        MacroError error;
    };
    // Many of these values could not survive a round trip. An empty sequence would write step
    // count 0, the mark of a bare step; a repeated condition has only one mask bit; condition 15
    // and kind 3 would give a mask bit and a kind byte that decode refuses. Action 33 already
    // belongs to Use, so it may not also appear as a RegistryAction. In the last case the header
    // takes 1,006 bytes and the rule 2 + 1 + 8 * 5 = 43, which makes 1,049.
    const Case cases[] = {
        {"33 characters", Macro{std::string(33, 'n'), "", {}}, MacroError::kNameTooLong},
        {"33 characters before 9 rules", Macro{std::string(33, 'n'), "", std::vector<Rule>(9, single(ok))},
         MacroError::kNameTooLong},
        {"9 rules", Macro{"", "", std::vector<Rule>(9, single(ok))}, MacroError::kTooManyRules},
        {"icon too long", Macro{"", std::string(1'024, 'i'), {}}, MacroError::kTooLong},
        {"empty sequence", with(sequence({})), MacroError::kSequenceLength},
        {"9 steps", with(sequence(Sequence(9, ok))), MacroError::kSequenceLength},
        {"condition twice", with(single(ok, {Condition::kMounted, Condition::kIndoors, Condition::kMounted})),
         MacroError::kConditions},
        {"condition 15", with(single(ok, {static_cast<Condition>(15)})), MacroError::kConditions},
        {"walk action", with(single(step(RegistryAction{21}))), MacroError::kAction},
        {"use as a plain action", with(single(step(RegistryAction{33}))), MacroError::kAction},
        {"unknown action", with(single(step(RegistryAction{999}))), MacroError::kAction},
        {"destination 0", with(single(step(TakeFlight{0}))), MacroError::kKindOrDestination},
        {"kind 3", with(single(step(Use{}, 3))), MacroError::kKindOrDestination},
        {"say nothing", with(single(step(Say{""}))), MacroError::kText},
        {"say spaces", with(single(step(Say{" \t "}))), MacroError::kText},
        {"say 256 bytes", with(single(step(Say{std::string(256, 'w')}))), MacroError::kText},
        {"say a line end", with(single(step(Say{"one\ntwo"}))), MacroError::kText},
        {"say U+009F", with(single(step(Say{"x\xc2\x9f"}))), MacroError::kText},
        {"say broken UTF-8", with(single(step(Say{"\xe2\x82"}))), MacroError::kText},
        {"name broken UTF-8", Macro{"\xff", "", {}}, MacroError::kText},
        // 1 + 2 + 2 + 600 + 1 + 2 + 1 + 5 + 2 + 255 + 2 + 1 + 5 + 2 + 255 = 1,136 bytes: the words pass the limit.
        {"words past 1,024 bytes",
         Macro{"", std::string(600, 'i'),
               {single(step(Say{std::string(255, 'a')})), single(step(Say{std::string(255, 'b')}))}},
         MacroError::kTooLong},
        {"steps past 1,024 bytes",
         Macro{"", std::string(1'000, 'i'), {sequence(Sequence(8, ok))}}, MacroError::kTooLong},
    };
    for (const Case& c : cases) {
        const auto record = c.macro.encode();
        ASSERT_FALSE(record.has_value()) << c.what;
        EXPECT_EQ(record.error(), c.error) << c.what;
    }
}

TEST(MacroRecord, RefusalTextKeys) {
    EXPECT_EQ(refusal_text_key(MacroError::kTooLong), "macro_refused_long");
    // Goes by number rather than by name, so a code in this range is held to the general key
    // whether or not it has an enumerator. Only 2 is left out.
    for (unsigned c = 0; c <= 10; ++c) {
        if (c == 2) continue;
        EXPECT_EQ(refusal_text_key(static_cast<MacroError>(c)), "macro_refused_game") << c;
    }
}

}  // namespace
}  // namespace qm_core::macros
