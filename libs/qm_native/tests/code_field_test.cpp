#include "qm_native/code_field.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qm_native {
namespace {

// USB HID usage ids.
constexpr std::uint32_t kReturn = 40;
constexpr std::uint32_t kEscape = 41;
constexpr std::uint32_t kBackspace = 42;
constexpr std::uint32_t kTab = 43;
constexpr std::uint32_t kHome = 74;
constexpr std::uint32_t kDelete = 76;
constexpr std::uint32_t kEnd = 77;
constexpr std::uint32_t kRight = 79;
constexpr std::uint32_t kLeft = 80;
constexpr std::uint32_t kUp = 82;
constexpr std::uint32_t kF1 = 58;
constexpr std::uint32_t kLeftShift = 225;

struct Event {
    std::int32_t event;
    std::optional<std::string> text;
    friend bool operator==(const Event&, const Event&) = default;
};
std::vector<Event> g_events;
std::vector<Event> g_other_events;
void record(std::int32_t event, const char* text) {
    g_events.push_back({event, text ? std::optional<std::string>(text) : std::nullopt});
}
void record_other(std::int32_t event, const char* text) {
    g_other_events.push_back({event, text ? std::optional<std::string>(text) : std::nullopt});
}

std::vector<Event> take() { return std::exchange(g_events, {}); }

const CodeField::Rect kRect{100, 200, 240, 44};

class CodeFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        g_other_events.clear();
    }
    bool press(std::uint32_t key, bool repeat = false) {
        const bool took = field.key(key, true, repeat);
        field.key(key, false, false);
        return took;
    }
    std::size_t caret() const { return field.look()->caret; }
    CodeField field;
};

TEST_F(CodeFieldTest, HiddenFieldTakesNothing) {
    EXPECT_EQ(field.look(), std::nullopt);
    EXPECT_FALSE(field.text("1"));
    EXPECT_FALSE(press(kReturn));
    field.show(kRect, "12", record);
    field.hide();
    EXPECT_EQ(field.look(), std::nullopt);
    EXPECT_FALSE(field.text("3"));
    EXPECT_FALSE(press(kBackspace));
    EXPECT_TRUE(take().empty());
}

TEST_F(CodeFieldTest, TypingAndEditingMirrorTheWholeText) {
    field.show(kRect, "1\xC3\xA9", record);  // "1é"
    EXPECT_EQ(field.look(), (CodeField::Look{kRect, "1\xC3\xA9", 3}));
    EXPECT_TRUE(field.text("2"));
    EXPECT_TRUE(press(kLeft));   // over "2"
    EXPECT_TRUE(press(kLeft));   // over the two bytes of "é"
    EXPECT_EQ(caret(), 1u);
    EXPECT_TRUE(field.text("a\tb\n\x7f"));  // control characters are left out
    EXPECT_TRUE(press(kDelete));  // "é" whole
    EXPECT_TRUE(press(kHome));
    EXPECT_TRUE(press(kBackspace));  // nothing before the caret: no change, no event
    EXPECT_TRUE(press(kEnd));
    EXPECT_TRUE(press(kBackspace, /*repeat=*/true));  // editing keys repeat
    EXPECT_TRUE(press(kRight));  // at the end already
    EXPECT_EQ(take(), (std::vector<Event>{{0, "1\xC3\xA9" "2"}, {0, "1ab\xC3\xA9" "2"}, {0, "1ab2"}, {0, "1ab"}}));
    EXPECT_EQ(field.look(), (CodeField::Look{kRect, "1ab", 3}));
}

TEST_F(CodeFieldTest, CommandsSendTheirEvents) {
    field.show(kRect, "1234", record);
    EXPECT_TRUE(press(kReturn));
    EXPECT_EQ(take(), (std::vector<Event>{{0, "1234"}, {1, std::nullopt}}));  // the text first, then submit
    EXPECT_TRUE(press(kReturn, /*repeat=*/true));
    EXPECT_TRUE(take().empty());  // a held Return submits once
    EXPECT_TRUE(press(kEscape));
    EXPECT_EQ(take(), (std::vector<Event>{{4, std::nullopt}}));
    EXPECT_TRUE(press(kTab));
    EXPECT_EQ(take(), (std::vector<Event>{{2, std::nullopt}}));
    EXPECT_FALSE(field.key(kLeftShift, true, false));  // the game sees modifiers too
    EXPECT_TRUE(press(kTab));
    EXPECT_FALSE(field.key(kLeftShift, false, false));
    EXPECT_TRUE(press(kTab));
    EXPECT_EQ(take(), (std::vector<Event>{{3, std::nullopt}, {2, std::nullopt}}));
    // Keys the field has no use for stay the game's and send nothing.
    EXPECT_FALSE(press(kUp));
    EXPECT_FALSE(press(kF1));
    EXPECT_TRUE(take().empty());
    // Shift held when the window lost the focus is up afterwards.
    field.key(kLeftShift, true, false);
    field.release_keys();
    EXPECT_TRUE(press(kTab));
    EXPECT_EQ(take(), (std::vector<Event>{{2, std::nullopt}}));
}

TEST_F(CodeFieldTest, ShowAgainKeepsTheCaretUnlessTheTextOrVisibilityChanged) {
    field.show(kRect, "1234", record);
    press(kLeft);
    press(kLeft);
    const CodeField::Rect moved{10, 20, 200, 40};
    field.show(moved, "1234", record);  // same text: still being edited
    EXPECT_EQ(field.look(), (CodeField::Look{moved, "1234", 2}));
    field.show(moved, "98", record);
    EXPECT_EQ(field.look(), (CodeField::Look{moved, "98", 2}));
    press(kLeft);
    field.hide();
    field.show(moved, "98", record);  // shown anew: the caret goes to the end
    EXPECT_EQ(caret(), 2u);
    EXPECT_TRUE(take().empty());  // show never reports the text it was given
}

TEST_F(CodeFieldTest, EveryShowReplacesTheCallback) {
    field.show(kRect, "", record);
    field.hide();
    field.show(kRect, "", record_other);
    field.text("5");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(g_other_events, (std::vector<Event>{{0, "5"}}));
}

TEST(CodeFieldEntryPoints, ShowAndHideDriveTheProcessField) {
    qm_native_code_field_show(1.5, 2.5, 300, 40, "77", record);
    EXPECT_EQ(shared_code_field().look(), (CodeField::Look{{1.5, 2.5, 300, 40}, "77", 2}));
    qm_native_code_field_hide();
    EXPECT_EQ(shared_code_field().look(), std::nullopt);
}

}  // namespace
}  // namespace qm_native
