/*
 * Checks what Operation::validate answers for a given pair of limits: nothing for a valid
 * operation, or the reason for refusing it. Each table entry is an operation with an expected
 * word, and check_all runs the entry and also makes sure that validation leaves the operation
 * unchanged. Many entries break more than one rule on purpose, so that the answer shows which
 * check comes first. The section entries also reach into the content, where bindings must belong
 * to the family that the section name gives.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_core/macros.hpp"
#include "qm_proto/settings.hpp"

namespace qm_proto::settings {
namespace {

// The first number limits a macro record and the second a section value, both in bytes. Cases that
// give no limits of their own use these.
constexpr Limits kClient{1024, 65536};
// The top bit of a macro id marks a character's macro. The 2147483653 used below is this bit plus
// 5.
constexpr std::uint32_t kCharacterBit = 0x8000'0000u;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A macro with a name and no rules: a record the reader takes.
Bytes good_record() {
    // The record comes from the real encoder, so the cases built on it keep matching the format if
    // that changes.
    qm_core::macros::Macro macro;
    macro.name = "heal";
    const auto record = macro.encode();
    // A fatal assertion cannot be used in a function that returns a value. If encoding fails, this
    // records it and the caller gets an empty record.
    EXPECT_TRUE(record);
    return record.value_or(Bytes{});
}

// Turns the answer into a word for the tables. Reasons that no case here expects share "other",
// which matches no expected word and so fails the case.
const char* answer(const std::optional<ReplyReason>& reason) {
    if (!reason) return "valid";
    switch (*reason) {
        case ReplyReason::kInvalid: return "invalid";
        case ReplyReason::kSize: return "size";
        case ReplyReason::kReserved: return "reserved";
        default: return "other";
    }
}

struct Case {
    const char* what;
    Operation operation;
    const char* expected;
    // Kept last with a default, so an entry names limits only when it needs different ones.
    Limits limits = kClient;
};

void check_all(std::span<const Case> cases) {
    for (const Case& c : cases) {
        const Operation before = c.operation;
        // Compares the characters, since comparing two const char pointers with EXPECT_EQ would
        // compare addresses.
        EXPECT_STREQ(answer(c.operation.validate(c.limits)), c.expected) << c.what;
        EXPECT_EQ(c.operation, before) << c.what;
    }
}

Operation read_section(std::string name) { return {Operation::ReadSection{std::move(name)}}; }
Operation write_section(std::string name, std::int64_t version, Bytes value) {
    return {Operation::WriteSection{std::move(name), version, std::move(value)}};
}

// An add-on name is answered as reserved before version or size is looked at. For known sections a
// negative version comes before size, and size before content: 65537 spaces are not valid JSON
// either, yet the answer is "size". One row from another family refuses the whole value, even
// after a row that fits.
TEST(OperationValidation, SectionsByNameVersionSizeAndContent) {
    // At 70000 bytes this is above the limit of 65536 and is no JSON, so an answer other than
    // "size" shows that an earlier check decided.
    const Bytes junk(70000, 'x');
    const Case cases[] = {
        {"add-on read", read_section("addon.chat"), "reserved"},
        {"bare add-on prefix", read_section("addon."), "reserved"},
        {"no dot", read_section("addon"), "invalid"},
        {"case matters for add-ons", read_section("Addon.chat"), "invalid"},
        {"add-on write with a huge value", write_section("addon.x", 1, junk), "reserved"},
        {"add-on write with a negative version", write_section("addon.x", -1, {}), "reserved"},
        {"interface read", read_section("interface"), "valid"},
        {"case matters for sections", read_section("Interface"), "invalid"},
        {"unknown family", read_section("bindings.mouse"), "invalid"},
        {"empty name", read_section(""), "invalid"},
        {"each section", read_section("bindings.keyboard_mouse"), "valid"},
        {"unknown section write", write_section("chat", 0, bytes_of("{}")), "invalid"},
        {"version before size", write_section("interface", -1, junk), "invalid"},
        {"interface write", write_section("interface", 0, bytes_of(R"({"text_scale":1.5})")), "valid"},
        {"interface out of range", write_section("interface", 3, bytes_of(R"({"text_scale":5})")), "invalid"},
        {"interface array", write_section("interface", 3, bytes_of("[]")), "invalid"},
        {"empty bar", write_section("action_bar", 0, bytes_of("[]")), "valid"},
        {"bar slot 25", write_section("action_bar", 0, bytes_of(R"([{"slot":25,"macro_id":3}])")), "invalid"},
        {"size before content", write_section("action_bar", 0, Bytes(65537, ' ')), "size"},
        {"touch row", write_section("bindings.touch", 0, bytes_of(R"([{"control":"touch_roll","action":21}])")), "valid"},
        {"keyboard row in touch", write_section("bindings.touch", 0, bytes_of(R"([{"control":"keyboard_w","action":21}])")),
         "invalid"},
        {"keyboard and mouse rows",
         write_section("bindings.keyboard_mouse", 2,
                       bytes_of(R"([{"control":"pointer_back","action":4},{"control":"camera_distance","action":30},)"
                                R"({"control":"keyboard_digit1","macro_id":7}])")),
         "valid"},
        {"gamepad row in keyboard and mouse",
         write_section("bindings.keyboard_mouse", 0,
                       bytes_of(R"([{"control":"keyboard_w","action":21},{"control":"gamepad_view","action":21}])")),
         "invalid"},
        {"remote row in keyboard and mouse",
         write_section("bindings.keyboard_mouse", 0, bytes_of(R"([{"control":"remote_back","action":4}])")), "invalid"},
        {"remote rows", write_section("bindings.remote", 0, bytes_of(R"([{"control":"remote_back","action":4}])")), "valid"},
        {"gamepad rows", write_section("bindings.gamepad", 0, bytes_of(R"([{"control":"gamepad_view","action":4}])")),
         "valid"},
        {"not JSON", write_section("bindings.remote", 0, bytes_of("remote")), "invalid"},
        {"empty rows everywhere", write_section("bindings.gamepad", 0, bytes_of("[]")), "valid"},
        {"refused rows", write_section("bindings.gamepad", 0, bytes_of(R"([{"control":"gamepad_view","action":96}])")),
         "invalid"},
    };
    check_all(cases);
}

TEST(OperationValidation, SectionValueLengthIsInclusive) {
    // 65,536 bytes of a valid bar document: "[" spaces "]".
    Bytes exact(65536, ' ');
    exact.front() = '[';
    exact.back() = ']';
    Bytes over = exact;
    // The extra space goes between the brackets, where JSON allows it, so the length is the only
    // thing that differs from the accepted value.
    over.insert(over.begin() + 1, ' ');
    const Case cases[] = {
        {"exactly the limit", write_section("action_bar", 1, exact), "valid"},
        {"one byte over", write_section("action_bar", 1, over), "size"},
        {"a smaller limit", write_section("action_bar", 1, bytes_of("[]")), "size", Limits{1024, 1}},
    };
    check_all(cases);
}

// A macro without an id is new and must have version 0. With an id, the top bit must agree with
// the character flag, so 5 fits the account and 2147483653 a character. A deletion needs a version
// of at least 1 and has no flag, so it takes ids of both kinds.
TEST(OperationValidation, MacroWritesAndDeletes) {
    const Bytes record = good_record();
    // Changes only the first byte of a good record, so id, version and size still pass and the
    // refusal has to come from reading the record.
    const Bytes bad_version = [&] {
        Bytes b = record;
        b[0] = 2;
        return b;
    }();
    using W = Operation::WriteMacro;
    using D = Operation::DeleteMacro;
    // A record is held to the smaller of 1024 and the caller's limit: 1025 bytes fail under a
    // limit of 4096, and 600 fail under 500. Under the default limits 600 bytes pass the size
    // check and are then refused as no record. Id 0 is refused before size, so its 2000 bytes
    // still answer "invalid". Reads carry no bytes and pass even with both limits at 0.
    const Case cases[] = {
        {"new macro", {W{false, std::nullopt, 0, record}}, "valid"},
        {"new macro with a version", {W{false, std::nullopt, 1, record}}, "invalid"},
        {"negative version", {W{false, 5, -1, record}}, "invalid"},
        {"account macro", {W{false, 5, 3, record}}, "valid"},
        {"account id for a character", {W{true, 5, 3, record}}, "invalid"},
        {"character macro", {W{true, 2147483653u, 3, record}}, "valid"},
        {"character id for the account", {W{false, 2147483653u, 3, record}}, "invalid"},
        {"new character macro", {W{true, std::nullopt, 0, record}}, "valid"},
        {"id 0 before size", {W{false, 0, 0, Bytes(2000, 1)}}, "invalid"},
        {"id 0 with the character bit", {W{true, 0, 0, record}}, "invalid"},
        {"over 1,024 whatever the limit", {W{false, 5, 0, Bytes(1025, 1)}}, "size", Limits{4096, 65536}},
        {"over the caller's limit", {W{false, 5, 0, Bytes(600, 1)}}, "size", Limits{500, 65536}},
        {"within the limit but not a record", {W{false, 5, 0, Bytes(600, 1)}}, "invalid"},
        {"wrong record version", {W{false, 5, 0, bad_version}}, "invalid"},
        {"empty record", {W{false, 5, 0, {}}}, "invalid"},
        {"delete", {D{3, 1}}, "valid"},
        {"delete a character macro", {D{kCharacterBit | 3, 9}}, "valid"},
        {"delete version 0", {D{3, 0}}, "invalid"},
        {"delete version -1", {D{3, -1}}, "invalid"},
        {"delete id 0", {D{0, 1}}, "invalid"},
        {"read account macros", {Operation::ReadMacros{false}}, "valid"},
        {"read character macros", {Operation::ReadMacros{true}}, "valid"},
        {"read the account", {Operation::ReadAccount{}}, "valid"},
        {"reads whatever the limits", {Operation::ReadAccount{}}, "valid", Limits{0, 0}},
    };
    check_all(cases);
}

}  // namespace
}  // namespace qm_proto::settings
