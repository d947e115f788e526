/*
 * Feeds JSON text to binding_rows and bar_rows and compares the outcome, written as one string,
 * with the expected one. The two outcome helpers flatten a result so that accepted rows and
 * refusals fit the same table of cases. Beside the tables, two loops over kControlCount check that
 * the control names, enumerators and families agree with each other. Much of the weight lies on
 * which refusal wins when a text breaks several rules, so changing the order of checks in the
 * readers fails cases here even if the same texts stay refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_proto/settings/rows.hpp"

namespace qm_proto::settings {
namespace {

// Rows as one line each, or the refusal: "keyboard_r action 54 held 1 any".
std::string bindings_outcome(std::string_view text) {
    // The result holds either the rows or a message, and the message must be taken before the rows
    // are touched. An empty list and a refusal stay distinct: "[]" gives an empty string, a
    // refusal gives its text.
    const auto rows = binding_rows(text);
    if (!rows) return rows.error();
    std::string out;
    for (const Binding& row : *rows) {
        // Indexed by the numeric value of the target's kind, so the words must stand in the order
        // of its enumerators. A further kind needs a word here, or the index would run past the
        // array.
        static constexpr const char* kKinds[] = {"action", "macro", "modifier"};
        // The separator goes in front of later rows, so a single row carries none and the end of
        // the string needs no trimming.
        if (!out.empty()) out += "; ";
        out += name(row.control);
        out += ' ';
        out += kKinds[static_cast<int>(row.target.kind)];
        // The numbers go through to_string because adding an integer straight to a string would
        // append one character with that code.
        out += ' ' + std::to_string(row.target.value) + " held " + std::to_string(row.held);
        out += row.context == BindingContext::kText ? " text" : " any";
    }
    return out;
}

// Writes each row as slot:macro in the order the reader returns them. For example, an object with
// slot 24 and macro 5 followed by [2,4294967295] becomes "24:5; 2:4294967295", which shows that
// the rows are not sorted by slot.
std::string bar_outcome(std::string_view text) {
    const auto rows = bar_rows(text);
    if (!rows) return rows.error();
    std::string out;
    for (const BarSlot& row : *rows) {
        if (!out.empty()) out += "; ";
        out += std::to_string(row.slot) + ":" + std::to_string(row.macro_id);
    }
    return out;
}

// Builds the tail of the unknown variant message from the control table itself, so adding a
// control does not mean editing the expected texts. It follows that a misspelled name in the table
// would go unnoticed by the cases that use this.
std::string all_control_names() {
    std::string out;
    for (std::size_t i = 0; i < kControlCount; ++i) {
        // The opening backtick belongs to the prefix and the closing one is added after the name,
        // so two names a and b would come out as "one of `a`, `b`".
        out += i == 0 ? "one of `" : ", `";
        out += kControlNames[i];
        out += '`';
    }
    return out;
}

// One input and its flattened outcome, shared by the binding and bar tables. The expected side is
// a std::string rather than a literal because some entries are joined with all_control_names() at
// run time.
struct Case {
    std::string text;
    std::string expected;
};

// The accepted ranges are fixed from both sides: actions 1 to 95, modifiers 1 to 3, held 0 to 7
// and macro ids from 1 to 4294967295. A number can fail at two levels. Modifier 4 is read and then
// refused by a rule as unregistered, while modifier 256 cannot be read as a target at all and
// gives the untagged enum message.
TEST(BindingRows, ReadsRowsWithEveryRuleAndMessage) {
    // Shape is judged over the whole list before any member is read, so an unknown control
    // followed by a bare 2 reports the array message. Within a row the target is judged before
    // held: held 200 with action 96 reports the action. Duplicates are found by control, context
    // and held after defaults are filled in, so a row without context and held collides with one
    // that spells out "any" and 0.
    const Case cases[] = {
        {"[]", ""},
        {" [ ] \n", ""},
        {R"([{"control":"keyboard_w","action":21}])", "keyboard_w action 21 held 0 any"},
        {R"([{"control":"keyboard_shift","modifier":1},{"control":"keyboard_r","held":1,"action":54}])",
         "keyboard_shift modifier 1 held 0 any; keyboard_r action 54 held 1 any"},
        {R"([{"action":95,"context":{"text":null},"control":{"pointer_middle":null}}])", "pointer_middle action 95 held 0 text"},
        {R"([{"control":"keyboard_w","macro_id":4294967295}])", "keyboard_w macro 4294967295 held 0 any"},
        {R"([{"control":"keyboard_shift","modifier":3}])", "keyboard_shift modifier 3 held 0 any"},
        {R"([{"control":"keyboard_r","held":7,"action":54}])", "keyboard_r action 54 held 7 any"},
        // A repeated member keeps its last value.
        {R"([{"control":"keyboard_w","action":1,"action":22}])", "keyboard_w action 22 held 0 any"},
        {R"([{"control":"keyboard_a","control":"keyboard_w","action":1}])", "keyboard_w action 1 held 0 any"},
        // One row per control, context and held value, whatever the targets.
        {R"([{"control":"keyboard_left","action":7},{"control":"keyboard_left","context":"text","action":15},{"control":"keyboard_left","held":1,"action":7}])",
         "keyboard_left action 7 held 0 any; keyboard_left action 15 held 0 text; keyboard_left action 7 held 1 any"},

        // The document's shape, before any row.
        {"{}", "bindings must be an array of objects"},
        {"[1]", "bindings must be an array of objects"},
        {"null", "bindings must be an array of objects"},
        {R"([{"control":"keyboard_w","action":21},2])", "bindings must be an array of objects"},
        {R"([{"control":"nope"},2])", "bindings must be an array of objects"},
        // Parse failures carry their place.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"[{\"control\":\n\"keyboard_w\",}]", "trailing comma at line 2 column 14"},

        // Row members, read without a place.
        {"[{}]", "missing field `control`"},
        {R"([{"action":21}])", "missing field `control`"},
        {R"([{"control":"keyboard_w"}])", "data did not match any variant of untagged enum BindingTarget"},
        {R"([{"control":"keyboard_w","action":21.0}])", "data did not match any variant of untagged enum BindingTarget"},
        {R"([{"control":"keyboard_w","action":-1}])", "data did not match any variant of untagged enum BindingTarget"},
        {R"([{"control":"keyboard_w","action":4294967296}])", "data did not match any variant of untagged enum BindingTarget"},
        {R"([{"control":"keyboard_w","action":"21"}])", "data did not match any variant of untagged enum BindingTarget"},
        {R"([{"control":"keyboard_w","action":21,"macro_id":3}])", "data did not match any variant of untagged enum BindingTarget"},
        {R"([{"control":"keyboard_w","action":21,"note":1}])", "data did not match any variant of untagged enum BindingTarget"},
        {R"([{"control":"keyboard_w","modifier":256}])", "data did not match any variant of untagged enum BindingTarget"},
        {R"([{"control":"keyboard_w","action":21,"held":1.5}])", "invalid type: floating point `1.5`, expected u8"},
        {R"([{"control":"keyboard_w","action":21,"held":-1}])", "invalid value: integer `-1`, expected u8"},
        {R"([{"control":"keyboard_w","action":21,"held":256}])", "invalid value: integer `256`, expected u8"},
        {R"([{"control":"keyboard_w","action":21,"held":null}])", "invalid type: null, expected u8"},
        {R"([{"control":"keyboard_w","action":21,"context":"Text"}])", "unknown variant `Text`, expected `any` or `text`"},
        {R"([{"control":{"keyboard_w":1},"action":21}])", "invalid type: integer `1`, expected unit"},
        {R"([{"control":"keyboard_ww","action":21}])", "unknown variant `keyboard_ww`, expected " + all_control_names()},
        // Members are taken in byte order of their names: context before
        // control before held, and the target only after all of them.
        {R"([{"held":999,"control":"x","context":"y"}])", "unknown variant `y`, expected `any` or `text`"},
        {R"([{"held":999,"control":"x"}])", "unknown variant `x`, expected " + all_control_names()},
        {R"([{"held":999,"zz":1}])", "invalid value: integer `999`, expected u8"},
        // The first failing row decides.
        {R"([{"control":"keyboard_w","action":21},{"control":"keyboard_w"},{}])",
         "data did not match any variant of untagged enum BindingTarget"},

        // Rules on the rows, in row order and a, b, c within a row.
        {R"([{"control":"keyboard_w","action":96}])", "binding names an unregistered action"},
        {R"([{"control":"keyboard_w","action":0}])", "binding names an unregistered action"},
        {R"([{"control":"keyboard_w","macro_id":0}])", "binding names an unregistered action"},
        {R"([{"control":"keyboard_shift","modifier":4}])", "binding names an unregistered action"},
        {R"([{"control":"keyboard_shift","modifier":0}])", "binding names an unregistered action"},
        {R"([{"control":"keyboard_r","held":8,"action":54}])", "binding names an unknown modifier"},
        {R"([{"control":"keyboard_r","held":200,"action":96}])", "binding names an unregistered action"},
        {R"([{"control":"keyboard_left","action":7},{"control":"keyboard_left","macro_id":3}])", "duplicate input binding"},
        {R"([{"control":"keyboard_left","action":7},{"control":"keyboard_left","context":"any","held":0,"action":7}])",
         "duplicate input binding"},
        // A row that breaks a rule before a duplicate does is reported first.
        {R"([{"control":"keyboard_left","action":7},{"control":"keyboard_left","action":7},{"control":"keyboard_w","action":96}])",
         "duplicate input binding"},
        {R"([{"control":"keyboard_w","action":96},{"control":"keyboard_left","action":7},{"control":"keyboard_left","action":7}])",
         "binding names an unregistered action"},
    };
    // A failing entry does not stop the loop, and its input is printed because the line number is
    // the same for the whole table.
    for (const Case& c : cases) EXPECT_EQ(bindings_outcome(c.text), c.expected) << c.text;
}

// Reads one document that holds a row for each name in kControlNames and checks that each row's
// enumerator has the value of the name's position. This ties the enum to the name table, which the
// readers of bindings and the family test rely on.
TEST(BindingRows, NamesEveryControlByItsPosition) {
    std::string text = "[";
    for (std::size_t i = 0; i < kControlCount; ++i) {
        if (i > 0) text += ',';
        // The same action can be used in each row because duplicates are judged by control,
        // context and held, and here the control differs.
        text += R"({"control":")" + std::string(kControlNames[i]) + R"(","action":1})";
    }
    text += ']';
    const auto rows = binding_rows(text);
    // Fatal checks, since the loop below dereferences the result and indexes it up to
    // kControlCount.
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), kControlCount);
    for (std::size_t i = 0; i < kControlCount; ++i) EXPECT_EQ(static_cast<std::size_t>((*rows)[i].control), i);
    EXPECT_EQ(name(Control::kKeyboardWalk), "keyboard_walk");
    EXPECT_EQ(name(Control::kTouchRoll), "touch_roll");
    // Fixes the position as a plain number, so a control inserted ahead of this one is noticed
    // even when enum and name table are changed together.
    EXPECT_EQ(static_cast<int>(Control::kTouchRoll), 83);
    EXPECT_EQ(name(Control::kPointerMiddle), "pointer_middle");
}

// Compares family(), is_keyboard_mouse() and is_gamepad() with the prefix of each control's name,
// then counts the members. The prefix checks catch a control put in the wrong family, and the
// counts catch one that was added or dropped.
TEST(ControlFamilies, HoldEachControlOnce) {
    // One counter per family, indexed by the enumerator's value. A fifth family would need a
    // larger array here.
    std::size_t counts[4] = {};
    std::size_t keyboard_mouse_keys = 0;
    for (std::size_t i = 0; i < kControlCount; ++i) {
        const auto control = static_cast<Control>(i);
        const std::string_view n = name(control);
        const ControlFamily f = family(control);
        ++counts[static_cast<int>(f)];
        const bool keyboard = n.starts_with("keyboard_");
        // This predicate is narrower than the family of the same name: it holds just for the
        // keyboard_ names, while the family also takes in camera_ and pointer_ controls.
        EXPECT_EQ(is_keyboard_mouse(control), keyboard) << n;
        // The bool adds 1 or 0.
        keyboard_mouse_keys += keyboard;
        EXPECT_EQ(is_gamepad(control), n.starts_with("gamepad_")) << n;
        EXPECT_EQ(f == ControlFamily::kGamepad, n.starts_with("gamepad_")) << n;
        EXPECT_EQ(f == ControlFamily::kRemote, n.starts_with("remote_")) << n;
        EXPECT_EQ(f == ControlFamily::kTouch, n.starts_with("touch_")) << n;
        EXPECT_EQ(f == ControlFamily::kKeyboardMouse,
                  keyboard || n.starts_with("camera_") || n.starts_with("pointer_"))
            << n;
    }
    // Of the 68 controls in the keyboard and mouse family 59 are keys, which leaves 9 for the
    // camera_ and pointer_ names. The four family counts add up to 97, the number of controls.
    EXPECT_EQ(keyboard_mouse_keys, 59u);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 9u);
    EXPECT_EQ(counts[2], 19u);
    EXPECT_EQ(counts[3], 68u);
}

// Bar rows are read more strictly than bindings: a repeated member is refused instead of keeping
// its last value, and member errors carry a line and column. A row may also be an array, with the
// slot first and the macro id second. The refusals for broken rules carry no place.
TEST(BarRows, ReadsSlotsWithEveryRuleAndMessage) {
    // Slots run from 1 to 24 and a macro id must not be 0. Slot 25 still fits the u8 and is
    // refused by the rule, while 256 is refused by the reader at column 12, where its last digit
    // stands. A slot and a macro may each appear once, so [2,5] after [1,5] fails on the macro
    // alone.
    const Case cases[] = {
        {"[]", ""},
        {R"([{"slot":1,"macro_id":5}])", "1:5"},
        {R"([[1,5]])", "1:5"},
        {R"([{"macro_id":5,"slot":24},[2,4294967295]])", "24:5; 2:4294967295"},
        {R"([{"slot":0,"macro_id":5}])", "action bar names a slot or a macro that cannot be"},
        {R"([{"slot":25,"macro_id":3}])", "action bar names a slot or a macro that cannot be"},
        {R"([[3,0]])", "action bar names a slot or a macro that cannot be"},
        {R"([[1,5],[1,6]])", "action bar names a slot or a macro twice"},
        {R"([[1,5],[2,5]])", "action bar names a slot or a macro twice"},
        // Each row passes both rules before the next is looked at.
        {R"([[1,5],[1,5],[0,1]])", "action bar names a slot or a macro twice"},
        {R"([[1,5],[0,1],[1,5]])", "action bar names a slot or a macro that cannot be"},
        // The JSON reader's refusals, with their place.
        {R"([{"slot":256,"macro_id":5}])", "invalid value: integer `256`, expected u8 at line 1 column 12"},
        {R"([{"slot":1,"macro_id":5,"slot":2}])", "duplicate field `slot` at line 1 column 30"},
        {R"([{"slot":1,"macro_id":5,"icon":2}])", "unknown field `icon`, expected `slot` or `macro_id` at line 1 column 30"},
        {R"([{"slot":1}])", "missing field `macro_id` at line 1 column 11"},
        {R"([[1]])", "invalid length 1, expected struct BarSlot with 2 elements at line 1 column 4"},
        {R"([[1,5,6]])", "trailing characters at line 1 column 7"},
        {R"([[1.0,5]])", "invalid type: floating point `1.0`, expected u8 at line 1 column 5"},
        {R"({"slot":1})", "invalid type: map, expected a sequence at line 1 column 0"},
        {"[] []", "trailing characters at line 1 column 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(bar_outcome(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qm_proto::settings
