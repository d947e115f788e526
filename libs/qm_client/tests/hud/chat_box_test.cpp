/*
 * Tests the chat box by drawing it alone into a frame and reading back its panels and text runs.
 * The Chat helper ties a layout, a HUD state and a frame together: a test builds it from a layout
 * input, changes the chat state, calls draw() and looks texts up by their full content. The layout
 * is fixed at construction, so later changes to the state affect only what is drawn in it. Most
 * cases use the open chat window, and the last two use the fading lines shown while nobody is
 * typing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::hud::parts {
namespace {

using qm_render::front::Panel;
using qm_render::front::TextRun;

// Sets chat_open by hand and never calls measure(), so the layout depends only on the numbers
// given here and on its defaults.
layout::LayoutInput open_input(std::uint8_t input = layout::kKeyboardMouse) {
    layout::LayoutInput in;
    in.window = {1920, 1080};
    in.input = input;
    in.chat_open = 1;
    return in;
}

// Starts in the typing state, which the open window needs; tests of the fading lines turn it off.
// Drawing adds to the frame, so a test that draws a second time empties the frame first, or it
// would find the runs of the first pass.
struct Chat {
    FrontFrame frame;
    layout::Layout layout;
    HudState hud;

    explicit Chat(const layout::LayoutInput& in) : layout(layout::Layout::make(in)) { hud.chat.typing = true; }
    void draw() {
        Painter p{frame, layout, hud, theme(frame.day)};
        chat_box(p);
    }
    // Matches the whole text, not a part of it, and returns the first such run. The pointer leads
    // into the frame's list, so it must not be used after the frame is cleared or drawn into
    // again.
    const TextRun* run(const std::string& text) const {
        for (const TextRun& r : frame.text_runs) {
            if (r.text == text) return &r;
        }
        return nullptr;
    }
    // The run of `text`, which the test expects to be there.
    const TextRun& shown(const std::string& text) const {
        // A missing run is recorded as a failure and replaced by this empty one, so a caller can
        // read a field of the result directly and the test carries on.
        static const TextRun kMissing;
        const TextRun* r = run(text);
        if (r == nullptr) ADD_FAILURE() << "no text run \"" << text << "\"";
        return r != nullptr ? *r : kMissing;
    }
    // Compares rectangles exactly, so an expected one has to be worked out with the same sums as
    // the drawing code uses.
    const Panel* panel_at(const Rect& rect) const {
        for (const Panel& p : frame.panels) {
            if (p.rect == rect) return &p;
        }
        return nullptr;
    }
};

// The channel numbers used in these tests are 0 for say, 1 for whisper and 2 for system. Lists
// made for the tabs have All in front, so a channel's unread count sits one place further on.
ChatLine line(std::string text, std::uint8_t channel = 0, std::string sender = "Tobin") {
    return {std::move(sender), std::move(text), 1, channel};
}

TEST(ChatBox, SingleTabShowsTheSelectedChannelAndItsUnreadBadge) {
    auto in = open_input();
    // Labels this wide leave room for only one tab, which then has to name the chosen channel
    // itself.
    in.tab_label = 400;
    Chat c(in);
    ASSERT_EQ(c.layout.chat_tabs.size(), 1u);
    c.hud.chat.filter_on = true;
    c.hud.chat.filter_channel = 1;
    // Whisper is channel 1, so its count is the 7 at index 2. The 9 at index 0 belongs to All.
    c.hud.chat.unread = {9, 0, 7, 0};
    c.draw();
    const std::string label =
        strings::format("hud_chat_showing", {{"channel", strings::text("hud_channel_whisper")}});
    const TextRun* tab = c.run(label);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->weight, FontWeight::SemiBold);
    const Rect r = c.layout.chat_tabs[0];
    // Comes to 24, which the label loses from the width of its tab.
    const float bw = 12 + 1 * 12;  // one digit of the 12 px tiny text
    EXPECT_FLOAT_EQ(tab->rect.w, r.w - bw);
    ASSERT_NE(c.run("7"), nullptr);
    EXPECT_EQ(c.run("9"), nullptr);  // the All count is never shown
}

TEST(ChatBox, BadgesReserveRoomPerDigitAndAllHasNone) {
    Chat c(open_input());
    ASSERT_EQ(c.layout.chat_tabs.size(), 4u);
    c.hud.chat.unread = {5, 12345, 0, 3};
    c.draw();
    const Rect say = c.layout.chat_tabs[1];
    // Five digits reserve 12 + 60 = 72. The pill itself is 68 wide, which leaves 4 between it and
    // the tab's right edge, and its height of 20 is centred in the tab.
    const float bw = 12 + 5 * 12;
    const float bh = 4 + 16;
    const Panel* pill = c.panel_at({say.x + say.w - bw, say.y + (say.h - bh) / 2, bw - 4, bh});
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->fill, kNightTheme.accent);
    EXPECT_NE(c.run("12345"), nullptr);
    EXPECT_NE(c.run("3"), nullptr);
    EXPECT_EQ(c.run("5"), nullptr);
    // Five digits leave the Say label no room at all; one digit leaves the
    // System label its tab less 12u + one digit.
    EXPECT_EQ(c.run(strings::text("hud_channel_say")), nullptr);
    EXPECT_FLOAT_EQ(c.shown(strings::text("hud_channel_system")).rect.w, c.layout.chat_tabs[3].w - 24);
    // Whisper has no unread lines, so no room is set aside and the label gets the whole tab.
    EXPECT_FLOAT_EQ(c.shown(strings::text("hud_channel_whisper")).rect.w, c.layout.chat_tabs[2].w);
    // The All tab is the selected one: SemiBold, with its underline.
    EXPECT_EQ(c.shown(strings::text("hud_channel_all")).weight, FontWeight::SemiBold);
    EXPECT_EQ(c.shown(strings::text("hud_channel_system")).weight, FontWeight::Regular);
}

// newer counts the lines that lie below the view. With three lines, 3 hides them all, and 1 hides
// only the last, so "two" becomes the lowest one shown.
TEST(ChatBox, ScrolledPastEveryMatchingLineShowsNone) {
    Chat c(open_input());
    c.hud.chat.lines = {line("one"), line("two"), line("three")};
    c.hud.chat.newer = 3;
    c.draw();
    EXPECT_EQ(c.run("one"), nullptr);
    EXPECT_EQ(c.run("three"), nullptr);
    c.frame = {};
    c.hud.chat.newer = 1;
    c.draw();
    EXPECT_NE(c.run("two"), nullptr);
    EXPECT_EQ(c.run("three"), nullptr);
    // The newest shown row ends at the bottom of the message area (the
    // newer-lines pill shortens it).
    const TextRun* two = c.run("two");
    // The message area stops 4 above the pill that tells of newer lines.
    const float bottom = c.layout.new_lines->y - 4;
    EXPECT_NEAR(two->rect.bottom(), bottom, 0.01f);
}

TEST(ChatBox, NewestLineAlwaysShowsAndOlderOnlyWhileTheyFit) {
    Chat c(open_input());
    const std::string long_text(3000, 'w');
    std::string words;
    // Three hundred words wrap to more height than the whole message list has.
    for (int i = 0; i < 300; ++i) words += "word ";
    c.hud.chat.lines = {line("older"), line(words)};
    c.draw();
    const TextRun* newest = c.run(words);
    ASSERT_NE(newest, nullptr);
    // The newest line is drawn even when it is too tall. It then starts at the top of the list, so
    // its beginning can be read, and the clip cuts off what runs past the bottom; nothing is left
    // for the older line.
    EXPECT_GT(newest->rect.h, c.layout.chat_list.h);
    EXPECT_EQ(c.run("older"), nullptr);
    EXPECT_FLOAT_EQ(newest->rect.y, c.layout.chat_list.y);
    ASSERT_TRUE(newest->clip);
    EXPECT_LE(newest->clip->bottom(), c.layout.chat_list.bottom() + 0.01f);

    c.frame = {};
    // Two short lines both fit, and the older one stands above the newer.
    c.hud.chat.lines = {line("older"), line("newer")};
    c.draw();
    ASSERT_NE(c.run("older"), nullptr);
    EXPECT_LT(c.shown("older").rect.y, c.shown("newer").rect.y);
}

// The only line is a system line, which neither filter lets through. An empty whisper filter
// explains itself with a text, while an empty say filter stays blank.
TEST(ChatBox, EmptyFilterTexts) {
    const struct {
        std::uint8_t channel;
        bool notice;
    } cases[] = {{1, true}, {0, false}};
    for (const auto& k : cases) {
        Chat c(open_input());
        c.hud.chat.filter_on = true;
        c.hud.chat.filter_channel = k.channel;
        c.hud.chat.lines = {line("system words", 2, "")};
        c.draw();
        EXPECT_EQ(c.run(strings::text("hud_no_whispers")) != nullptr, k.notice) << int(k.channel);
        EXPECT_EQ(c.run("system words"), nullptr);
    }
}

// Only a whisper without a target asks for a name as well. The say case also has an empty target,
// which shows that the target matters for whispers alone.
TEST(ChatBox, PlaceholderDependsOnTheWhisperTarget) {
    const struct {
        std::uint8_t channel;
        std::string target;
        const char* key;
    } cases[] = {{1, "", "hud_name_message"}, {1, "Mira", "hud_message"}, {0, "", "hud_message"}};
    for (const auto& k : cases) {
        Chat c(open_input());
        c.hud.chat.filter_channel = k.channel;
        c.hud.chat.whisper_target = k.target;
        c.draw();
        const TextRun* shown = c.run(strings::text(k.key));
        ASSERT_NE(shown, nullptr) << k.key;
        EXPECT_EQ(shown->color, kNightTheme.text_off);
    }
}

TEST(ChatBox, ReconnectingDimsTheFieldAndDisablesSend) {
    Chat c(open_input(layout::kTouch));
    ASSERT_TRUE(c.layout.send && c.layout.field);
    // Text is typed and the field has the focus, which would otherwise enable sending and show a
    // caret, so the broken link alone accounts for both being off.
    c.hud.chat.link = 1;
    c.hud.chat.input = "hello";
    c.hud.focused = PartRef{kChatFieldPart, 0};
    c.draw();
    const Panel* field = c.panel_at(*c.layout.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->fill, kNightTheme.sunken);
    EXPECT_EQ(field->border, kNightTheme.hairline);
    const Panel* send = c.panel_at(*c.layout.send);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->fill, kNightTheme.sunken);
    EXPECT_EQ(c.shown(strings::text("chat_send")).color, kNightTheme.text_off);
    EXPECT_EQ(c.run("Enter"), nullptr);
    // No caret: no one-unit-wide panel in the field.
    for (const Panel& p : c.frame.panels) EXPECT_FALSE(p.rect.w == c.layout.unit && p.fill == kNightTheme.text);
    EXPECT_NE(c.run(strings::text("hud_chat_reconnecting")), nullptr);
}

// White space is more than plain blanks: the second case mixes a tab with white space written as
// several bytes of UTF-8. Blanks around real text, as in " hi ", don't stop it from being sent.
TEST(ChatBox, SendNeedsTextBeyondWhiteSpace) {
    const struct {
        std::string input;
        bool enabled;
    } cases[] = {{"   ", false}, {"\t\xC2\xA0\xE2\x80\x83", false}, {"", false}, {" hi ", true}};
    for (const auto& k : cases) {
        Chat c(open_input(layout::kTouch));
        c.hud.chat.input = k.input;
        c.draw();
        const Panel* send = c.panel_at(*c.layout.send);
        ASSERT_NE(send, nullptr);
        EXPECT_EQ(send->fill, k.enabled ? kNightTheme.text : kNightTheme.sunken) << k.input;
    }
}

// The Enter cap takes room from the typed text, so with a keyboard the clip is narrower than the
// field less 8, while with a gamepad it is exactly that.
TEST(ChatBox, EnterCapOnlyWithKeyboardAndACaretAtTheEnd) {
    Chat keys(open_input());
    keys.hud.chat.input = "hi";
    keys.hud.focused = PartRef{kChatFieldPart, 0};
    keys.draw();
    ASSERT_NE(keys.run("Enter"), nullptr);
    const Rect F = *keys.layout.field;
    const TextRun* typed = keys.run("hi");
    ASSERT_NE(typed, nullptr);
    EXPECT_FALSE(typed->wrap);
    EXPECT_FLOAT_EQ(typed->scroll, 0);
    EXPECT_LT(typed->clip->w, F.w - 8);
    // The caret is recognised as a panel one unit wide in the text colour; the layout's unit is 1
    // here.
    const bool caret = std::any_of(keys.frame.panels.begin(), keys.frame.panels.end(),
                                   [](const Panel& p) { return p.rect.w == 1 && p.fill == kNightTheme.text; });
    EXPECT_TRUE(caret);

    Chat pad(open_input(layout::kGamepad));
    pad.hud.chat.input = "hi";
    pad.draw();
    EXPECT_EQ(pad.run("Enter"), nullptr);
    EXPECT_FLOAT_EQ(pad.shown("hi").clip->w, pad.layout.field->w - 8);
    // Gamepad and remote have the three quick replies.
    EXPECT_NE(pad.run(strings::text("hud_quick_thanks")), nullptr);
}

// Two hundred wide letters on one line are longer than the field, so the run is shifted by a
// scroll above zero. The short "hi" in the test before keeps a scroll of 0.
TEST(ChatBox, LongInputScrollsToKeepItsEndInView) {
    Chat c(open_input());
    c.hud.chat.input = std::string(200, 'm');
    c.draw();
    EXPECT_GT(c.shown(c.hud.chat.input).scroll, 0);
}

// chat_open is left unset and typing is turned off, so lines are drawn as fading ones over the
// world instead of in the window.
TEST(ChatBox, GhostLinesFadeWithTheirLife) {
    layout::LayoutInput in;
    in.window = {1920, 1080};
    Chat c(in);
    c.hud.chat.typing = false;
    c.hud.chat.lines = {line("gone"), line("half")};
    c.hud.chat.lines[0].life = 0;
    c.hud.chat.lines[1].life = 0.5f;
    c.draw();
    EXPECT_EQ(c.run("gone"), nullptr);
    // One panel for two lines: the line whose life is 0 leaves no ground behind, and no window is
    // drawn either.
    ASSERT_EQ(c.frame.panels.size(), 1u);
    const Panel& ground = c.frame.panels[0];
    // All of these are the values at half life. The text's alpha equals the life itself, while the
    // ground and the two shadows each have a value of their own.
    EXPECT_FLOAT_EQ(ground.fill.a, 0.13f);
    EXPECT_FLOAT_EQ(ground.shadow->color.a, 0.1f);
    const TextRun* half = c.run("half");
    ASSERT_NE(half, nullptr);
    EXPECT_FLOAT_EQ(half->color.a, 0.5f);
    EXPECT_FLOAT_EQ(half->shadow->a, 0.47f);
    // The one line grows up from the bottom of the faded-lines rectangle.
    EXPECT_FLOAT_EQ(ground.rect.bottom(), c.layout.ghost.bottom());
}

// When the faded lines sit under the vitals, as on this 844 by 390 phone, the first one starts at
// the top of the rectangle instead of growing up from its bottom.
TEST(ChatBox, LandscapePhoneGhostLinesStartAtTheTop) {
    layout::LayoutInput in;
    in.window = {844, 390};
    in.screen = layout::kPhone;
    in.vital_height = 40;
    Chat c(in);
    // Makes sure the window, screen kind and vital height really lead to this placement; otherwise
    // the check on y would be testing the other arrangement.
    ASSERT_EQ(c.layout.ghost_under_vital, 1);
    ASSERT_GT(c.layout.ghost.w, 0);
    c.hud.chat.typing = false;
    c.hud.chat.lines = {line("only")};
    c.draw();
    ASSERT_EQ(c.frame.panels.size(), 1u);
    EXPECT_FLOAT_EQ(c.frame.panels[0].rect.y, c.layout.ghost.y);
}

}  // namespace
}  // namespace qm_client::hud::parts
