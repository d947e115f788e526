/*
 * Checks how tables of control bindings are built, layered and looked up. Preset rows are the
 * base; a stored section, and after it a pending write, replaces the rows of one control family,
 * and resolve() then turns a control into an action or a code. The tests compare rows as whole
 * values and often by position, so the order of the rows is part of what they hold fixed. They
 * share no state, as each builds its own tables.
 */
#include "qm_client/actions/bindings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm_client::actions {
namespace {

using qm_proto::settings::Copy;
using qm_proto::settings::Operation;
using Kind = BindingTarget::Kind;

std::vector<Binding> walk_rows() {
    auto rows = walk_preset_rows();
    // The streamed error is evaluated only when the expectation fails, so error() is not called on
    // a good result.
    EXPECT_TRUE(rows.has_value()) << rows.error();
    // After a failed parse the caller gets an empty table and goes on to fail its own checks.
    return rows.value_or(std::vector<Binding>{});
}

Binding row(Control control, Kind kind, std::uint32_t value, std::uint8_t held = 0,
            BindingContext context = BindingContext::kAny) {
    return Binding{control, BindingTarget{kind, value}, held, context};
}

qm_proto::Bytes bytes(std::string_view text) { return qm_proto::Bytes(text.begin(), text.end()); }

Operation write(std::string section, std::string_view value) {
    return Operation{Operation::WriteSection{std::move(section), 3, bytes(value)}};
}

std::size_t count_in(const Bindings& b, std::string_view section) {
    std::size_t n = 0;
    // The comparison binds tighter than +=, so each row adds one or zero.
    for (const Binding& r : b.rows) n += section_of(r.control) == section;
    return n;
}

TEST(Presets, ParseToTheirRowsInOrder) {
    const std::vector<Binding> walk = walk_rows();
    // This must be an ASSERT: the indexing below would run past the end of a shorter table.
    ASSERT_EQ(walk.size(), 55u);
    EXPECT_EQ(walk.front(), row(Control::kKeyboardEscape, Kind::kAction, 62));
    EXPECT_EQ(walk[16], row(Control::kKeyboardShift, Kind::kModifier, 1));
    // R has a second, plain row as well; the resolve test below finds action 69 there, while this
    // row needs held 1 and gives 54.
    EXPECT_EQ(walk[35], row(Control::kKeyboardR, Kind::kAction, 54, 1));
    EXPECT_EQ(walk.back(), row(Control::kGamepadMount, Kind::kAction, 61));

    const std::vector<Binding> controller = controls::preset_rows();
    ASSERT_EQ(controller.size(), 37u);
    EXPECT_EQ(controller[12], row(Control::kGamepadAscend, Kind::kModifier, 3));
    EXPECT_EQ(controller[13], row(Control::kGamepadFly, Kind::kAction, 63, 4));
    EXPECT_EQ(controller.back(), row(Control::kGamepadDpadLeft, Kind::kAction, 70, 2));
    for (const Binding& r : controller) EXPECT_EQ(section_of(r.control), kGamepadSection);

    const Bindings front = front_bindings();
    ASSERT_EQ(front.rows.size(), 38u);
    EXPECT_EQ(front.rows[31], row(Control::kKeyboardLeft, Kind::kAction, 15, 0, BindingContext::kText));
    EXPECT_EQ(front.rows.back(), row(Control::kRemotePlayPause, Kind::kAction, 3));
}

TEST(Sections, FollowTheControlNames) {
    // Runs over every control by number, so a newly added one is checked too. A control counts as
    // keyboard and mouse unless its name says otherwise.
    for (std::size_t c = 0; c < qm_proto::settings::kControlCount; ++c) {
        const auto control = static_cast<Control>(c);
        const std::string_view name = qm_proto::settings::name(control);
        std::string_view expected = kKeyboardMouseSection;
        if (name.starts_with("gamepad_")) expected = kGamepadSection;
        if (name.starts_with("remote_")) expected = kRemoteSection;
        if (name == "touch_roll") expected = kTouchSection;
        EXPECT_EQ(section_of(control), expected) << name;
        EXPECT_EQ(not_gamepad(control), expected != kGamepadSection) << name;
        EXPECT_EQ(in_other_section(expected, control), false) << name;
        // The trailing space makes this the name of no family, so each control lies outside it:
        // section names must match exactly.
        EXPECT_EQ(in_other_section("bindings.keyboard_mouse ", control), true) << name;
    }
}

TEST(Overlay, ReplacesExactlyOneFamily) {
    const std::vector<Binding> walk = walk_rows();
    Bindings b{walk};
    // An empty list is not ignored; it clears the family.
    b.overlay(kGamepadSection, {});
    EXPECT_EQ(count_in(b, kGamepadSection), 0u);
    EXPECT_EQ(b.rows.size(), walk.size() - count_in(Bindings{walk}, kGamepadSection));
    // The other families keep the preset's rows in the preset's order.
    std::vector<Binding> kept;
    for (const Binding& r : walk) {
        if (section_of(r.control) != kGamepadSection) kept.push_back(r);
    }
    EXPECT_EQ(b.rows, kept);

    Bindings mixed{walk};
    // Three rows are given and two are kept: the gamepad row does not belong to the section being
    // replaced and is dropped. The kept ones go to the end of the table in the order given.
    mixed.overlay(kKeyboardMouseSection, {row(Control::kKeyboardZ, Kind::kAction, 27),
                                          row(Control::kGamepadUp, Kind::kAction, 27),
                                          row(Control::kPointerBack, Kind::kMacro, 9)});
    EXPECT_EQ(count_in(mixed, kKeyboardMouseSection), 2u);
    EXPECT_EQ(mixed.rows[mixed.rows.size() - 2], row(Control::kKeyboardZ, Kind::kAction, 27));
    EXPECT_EQ(mixed.rows.back(), row(Control::kPointerBack, Kind::kMacro, 9));
    // The gamepad family neither lost its rows nor gained the stray one.
    EXPECT_EQ(count_in(mixed, kGamepadSection), count_in(Bindings{walk}, kGamepadSection));

    Bindings unknown{walk};
    // The name is only the beginning of a real section's name, so even a well-formed row changes
    // nothing.
    unknown.overlay("bindings.keyboard", {row(Control::kKeyboardZ, Kind::kAction, 27)});
    unknown.overlay("interface", {});
    EXPECT_EQ(unknown.rows, walk);
}

TEST(Resolve, TakesTheTextRowWhileEditingAndOnlyPlainRows) {
    const Bindings front = front_bindings();
    // The left arrow has two rows, and the text one wins only while editing: 15 then, 7 otherwise.
    EXPECT_EQ(front.resolve(Control::kKeyboardLeft, true), (Resolved{true, 15}));
    EXPECT_EQ(front.resolve(Control::kKeyboardLeft, false), (Resolved{true, 7}));
    // Without a text row the any row decides while editing too.
    EXPECT_EQ(front.resolve(Control::kKeyboardUp, true), (Resolved{true, 5}));

    const Bindings walk{walk_rows()};
    // The row for R that needs held 1 is passed over, so this gives 69 and not 54.
    EXPECT_EQ(walk.resolve(Control::kKeyboardR, false), (Resolved{true, 69}));
    // Only an action row gives true. Shift has a modifier row, so the first field is false.
    EXPECT_EQ(walk.resolve(Control::kKeyboardShift, false), (Resolved{false, 1}));
    // An unbound control resolves to its own code.
    EXPECT_EQ(walk.resolve(Control::kKeyboardZ, false), (Resolved{false, 81}));

    // The only row for Q needs held 2, so Q counts as unbound here and gives its own code 14
    // rather than action 27.
    Bindings only_held{{row(Control::kKeyboardQ, Kind::kAction, 27, 2)}};
    EXPECT_EQ(only_held.resolve(Control::kKeyboardQ, false), (Resolved{false, 14}));
}

TEST(WalkBindings, LayerStoredSectionsThenPendingWrites) {
    const std::vector<Binding> preset = walk_rows();
    std::map<std::string, Copy> stored;
    stored["bindings.gamepad"] = Copy{1, bytes(R"([{"control":"gamepad_up","action":27}])")};
    stored["bindings.remote"] = Copy{1, bytes(R"([{"control":"remote_up","action":21}])")};
    stored["bindings.keyboard_mouse"] = Copy{1, bytes(R"([{"control":"keyboard_z","action":21}])")};
    stored["interface"] = Copy{1, bytes(R"({"invert_y":true})")};
    // Pending operations come after the stored sections. The write replaces the stored gamepad
    // rows, and the read between the writes has no rows to apply.
    const Operation pending[] = {
        write("bindings.gamepad", R"([{"control":"gamepad_down","action":22}])"),
        Operation{Operation::ReadSection{"bindings.gamepad"}},
        write("bindings.touch", "not json"),
    };
    const Bindings b = walk_bindings(preset, stored, pending);
    // The two extra rows are keyboard_z from the stored section and gamepad_down from the pending
    // write. The stored remote section adds none.
    EXPECT_EQ(b.rows.size(), count_in(Bindings{preset}, kTouchSection) + 2);
    EXPECT_EQ(b.find(Control::kGamepadDown, 0)->target, (BindingTarget{Kind::kAction, 22}));
    // The stored row is gone because a write replaces its family whole and does not merge with it.
    EXPECT_EQ(b.find(Control::kGamepadUp, 0), nullptr);
    EXPECT_EQ(b.find(Control::kKeyboardZ, 0)->target, (BindingTarget{Kind::kAction, 21}));
    EXPECT_EQ(b.find(Control::kRemoteUp, 0), nullptr);
    // The unreadable touch write left the preset's touch row in force.
    EXPECT_EQ(b.find(Control::kTouchRoll, 0)->target, (BindingTarget{Kind::kAction, 78}));
}

TEST(WalkBindings, SkipsValuesThatAreNotUtf8OrNotBindings) {
    const std::vector<Binding> preset = walk_rows();
    std::map<std::string, Copy> stored;
    // The byte 0xff cannot occur in UTF-8, so this value is refused as text before its brackets
    // could matter.
    stored["bindings.gamepad"] = Copy{1, qm_proto::Bytes{'[', 0xff, ']'}};
    // This is good JSON with an action number that is not accepted. The whole section is refused,
    // and the preset's keyboard rows stay.
    stored["bindings.keyboard_mouse"] = Copy{1, bytes(R"([{"control":"keyboard_z","action":999}])")};
    // Both names begin like a binding section but are no family. Their empty list is a readable
    // value, so only the name keeps it from having an effect.
    stored["bindings."] = Copy{1, bytes("[]")};
    stored["bindings.walk"] = Copy{1, bytes("[]")};
    EXPECT_EQ(walk_bindings(preset, stored, {}).rows, preset);
}

TEST(WalkBindings, RebindingCapsLockEndsItsWalkLatch) {
    const std::vector<Binding> preset = walk_rows();
    EXPECT_TRUE(caps_lock_walks(Bindings{preset}));
    std::map<std::string, Copy> stored;
    stored["bindings.keyboard_mouse"] = Copy{1, bytes(R"([{"control":"keyboard_caps_lock","action":27}])")};
    EXPECT_FALSE(caps_lock_walks(walk_bindings(preset, stored, {})));
    // Even a row that applies only in the text context ends the latch.
    stored["bindings.keyboard_mouse"] =
        Copy{1, bytes(R"([{"control":"keyboard_caps_lock","action":31,"context":"text"}])")};
    EXPECT_FALSE(caps_lock_walks(walk_bindings(preset, stored, {})));
}

}  // namespace
}  // namespace qm_client::actions
