// The chat history, the typing flow and the typed channels.
#include <gtest/gtest.h>

#include <limits>

#include "fixture.hpp"
#include "qm_client/hud/chat_channel.hpp"

namespace qm_client::play {
namespace {

using namespace testing;

// Starts each test inside the world with an empty request queue, so counts and last actions
// concern only what the test itself sent.
struct Chatting : ::testing::Test {
    Panel p;
    void SetUp() override {
        p->apply(in_world(1, character(1, "Ada")));
        p->requests.clear();
    }
    // Replaces the whole line instead of adding to it. An empty line would keep the earlier text,
    // so it cannot be used to clear the entry.
    void type(std::string_view line) {
        p->open_chat(line, false);
    }
    // Null when no such action was queued, so tests assert the pointer before reading through it.
    const wire::action::Whisper* whisper() { return last_action<wire::action::Whisper>(*p); }
    const wire::action::Say* say() { return last_action<wire::action::Say>(*p); }
};

TEST_F(Chatting, TheHistoryKeepsAHundredLinesAndUnreadSaturates) {
    auto& c = p->world_hud.chat;
    // One below the maximum: the first of the 101 lines brings the counter to its limit, and the
    // other hundred must leave it there instead of wrapping to 0.
    c.unread[0] = std::numeric_limits<std::uint64_t>::max() - 1;
    for (int i = 0; i < 101; ++i) {
        world_hud::ChatLine line;
        line.text = "line " + std::to_string(i);
        p->push_chat_line(line);
    }
    ASSERT_EQ(c.lines.size(), 100u);
    EXPECT_EQ(c.lines.front().text, "line 1");
    EXPECT_EQ(c.unread[0], std::numeric_limits<std::uint64_t>::max());
}

TEST_F(Chatting, ALineArrivingWhileScrolledBackKeepsTheView) {
    auto& c = p->world_hud.chat;
    for (int i = 0; i < 5; ++i) p->push_chat_line({});
    c.scroll = 2;
    p->push_chat_line({});
    // The scroll counts lines back from the newest, so it has to grow by one with each arrival for
    // the same text to stay in view.
    EXPECT_EQ(c.scroll, 3u);
}

TEST_F(Chatting, ScrollingStopsAtTheOldestVisibleLine) {
    auto& c = p->world_hud.chat;
    // Five lines, three of them on channel 0. Unfiltered, the scroll stops at 5 - 1 = 4; filtered
    // to channel 0 it stops at 3 - 1 = 2. Scrolling forward past the newest line ends at 0.
    for (std::uint8_t ch : {0, 1, 0, 2, 0}) {
        world_hud::ChatLine line;
        line.channel = ch;
        p->push_chat_line(line);
    }
    p->scroll_chat(10);
    EXPECT_EQ(c.scroll, 4u);
    c.filtered = true;
    c.channel = 0;
    p->scroll_chat(10);
    EXPECT_EQ(c.scroll, 2u);
    p->scroll_chat(-10);
    EXPECT_EQ(c.scroll, 0u);
}

TEST_F(Chatting, ReplyWithoutAPartnerShowsTheNotice) {
    type("/r");
    p->send_chat(0);
    EXPECT_TRUE(p->requests.empty());
    EXPECT_EQ(p->world_hud.chat.notice_line, "Nobody has whispered to you yet.");
    EXPECT_EQ(p->world_hud.chat.line_state, 2);
    p->world_hud.chat.last_partner = "Bo";
    // Clears the refusal left by the first attempt, so the next send is judged on its own text.
    p->world_hud.chat.line_state = 0;
    // There is a partner now, but nothing except spaces after the command, so still nothing is
    // queued.
    type("/r   ");
    p->send_chat(0);
    EXPECT_TRUE(p->requests.empty());
    // The whisper's text is trimmed, while the pending line keeps exactly what was typed, spaces
    // included, beside the press that its answer will name.
    type("/reply  see you ");
    p->send_chat(4);
    ASSERT_NE(whisper(), nullptr);
    EXPECT_EQ(whisper()->to, "Bo");
    EXPECT_EQ(whisper()->text, "see you");
    EXPECT_EQ(p->requests.back().after, 4u);
    EXPECT_EQ(p->world_hud.chat.pending_line, (std::pair<std::uint32_t, std::string>{p->press_counter, "/reply  see you "}));
}

TEST_F(Chatting, TheWhisperChannelWithoutATargetReadsANameFirst) {
    p->world_hud.chat.channel = 1;
    // A lone word is taken as the name and leaves no message, so nothing goes out. In the second
    // line the first word is the name and the trimmed rest the text.
    type("Bo");
    p->send_chat(0);
    EXPECT_TRUE(p->requests.empty());
    type("Bo  over here ");
    p->send_chat(0);
    ASSERT_NE(whisper(), nullptr);
    EXPECT_EQ(whisper()->to, "Bo");
    EXPECT_EQ(whisper()->text, "over here");
}

TEST(ChatCommands, ParseAsTheWorldExpects) {
    struct Case {
        const char* line;
        // At most one of the two is set; when both are empty the line must give no action at all.
        std::optional<std::pair<std::string, std::string>> whisper;
        std::optional<std::string> say;
    };
    using W = std::pair<std::string, std::string>;
    // Commands are matched by case, so "/W Bo hi" is spoken as it stands. "/w Bo" is recognised
    // but has no message and gives nothing, whereas a bare "/w" or "/s" without a following space
    // counts as ordinary speech.
    const std::vector<Case> cases = {
        {"/whisper   Bo   be quiet  ", W{"Bo", "be quiet"}, std::nullopt},
        {"/w Bo", std::nullopt, std::nullopt},
        {"/W Bo hi", std::nullopt, "/W Bo hi"},
        {"/s  hello ", std::nullopt, "hello"},
        {"/s", std::nullopt, "/s"},
        {"/w", std::nullopt, "/w"},
        {"   ", std::nullopt, std::nullopt},
        {" plain words ", std::nullopt, "plain words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = parse_chat_command(c.line);
        if (c.whisper) {
            ASSERT_TRUE(parsed);
            const auto* w = std::get_if<wire::action::Whisper>(&parsed->value);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->to, c.whisper->first);
            EXPECT_EQ(w->text, c.whisper->second);
        } else if (c.say) {
            ASSERT_TRUE(parsed);
            const auto* s = std::get_if<wire::action::Say>(&parsed->value);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->text, *c.say);
        } else {
            EXPECT_FALSE(parsed);
        }
    }
}

TEST_F(Chatting, SubmittingSendsAndCloses) {
    type("hello there");
    p->submit_chat(0);
    ASSERT_NE(say(), nullptr);
    EXPECT_EQ(say()->text, "hello there");
    EXPECT_FALSE(p->sheet_open);
    EXPECT_TRUE(p->text_entry.empty());
    EXPECT_FALSE(p->world_hud.chat.open);
    // A second line waits for the first answer.
    type("again");
    p->submit_chat(0);
    // The refused second send leaves the queue at one request and the typed words in place, so
    // nothing the player wrote is lost.
    EXPECT_EQ(p->requests.size(), 1u);
    EXPECT_EQ(p->text_entry, "again");
    wire::ChatEvent answered;
    // The answer is matched by press. The counter still holds the first line's number, because the
    // second line never became a request.
    answered.press = p->press_counter;
    answered.name = "Ada";
    answered.text = "hello there";
    p->chat(answered);
    EXPECT_FALSE(p->world_hud.chat.pending_line);
    EXPECT_EQ(p->world_hud.chat.line_state, 0);
}

TEST_F(Chatting, OpenChatKeepsTheTypedLineUnlessGivenOne) {
    type("draft");
    p->open_chat("", false);
    EXPECT_EQ(p->text_entry, "draft");
    p->open_chat("/w Bo ", false);
    EXPECT_EQ(p->text_entry, "/w Bo ");
    // The draft kept by the chat follows the entry, so both must be replaced together.
    EXPECT_EQ(p->world_hud.chat.draft, "/w Bo ");
}

// With the HUD's chat open over the world, the on-screen keys type into and
// erase from the chat line, and Done leaves it ready to send.
TEST_F(Chatting, TheOnScreenKeysTypeAndEraseTheLineUnderTheHudsChat) {
    p->open_chat("", true);
    ASSERT_TRUE(p->world_hud.chat.open);
    ASSERT_TRUE(p->keyboard_shown);
    struct Case {
        SheetAction press;
        const char* line;
    };
    // The rows build on one another: each press acts on the line left by the row before, so their
    // order matters. A space is refused only while the line is empty.
    const std::vector<Case> cases = {
        {SheetAction::of(Act::KeyboardSpace), ""},  // no leading space
        {SheetAction::key(U'h'), "h"},
        {SheetAction::key(U'o'), "ho"},
        {SheetAction::of(Act::KeyboardSpace), "ho "},
        {SheetAction::key(U'x'), "ho x"},
        {SheetAction::of(Act::KeyboardErase), "ho "},
        {SheetAction::of(Act::KeyboardErase), "ho"},
    };
    for (const Case& c : cases) {
        p->activate(c.press, 0);
        EXPECT_EQ(p->text_entry, c.line);
    }
    // Erasing an empty line leaves it empty.
    p->text_entry.clear();
    p->activate(SheetAction::of(Act::KeyboardErase), 0);
    EXPECT_EQ(p->text_entry, "");
    p->text_entry = "ho";
    p->activate(SheetAction::of(Act::KeyboardDone), 0);
    EXPECT_FALSE(p->keyboard_shown);
    EXPECT_TRUE(p->sheet_open);
    EXPECT_EQ(p->widgets.at(p->focus).action.kind, Act::ChatSend);
    EXPECT_EQ(p->text_entry, "ho");
}

TEST(TypedChannels, LabelTheLine) {
    struct Case {
        const char* line;
        std::uint8_t channel;
        const char* target;
        const char* partner;
        const char* label;
    };
    // A name counts once a space follows it: "/w Ann" is still "Whisper", "/w Ann " is already "To
    // Ann". A tab does not end the command, and unknown or capitalised commands fall back to the
    // chosen channel, where 0 reads "Say", 1 "Whisper" or its target, and 2 "System".
    const std::vector<Case> cases = {
        {"/w Ann hello", 0, "", "", "To Ann"},
        {"/w Ann", 0, "", "", "Whisper"},
        {"/w Ann ", 0, "", "", "To Ann"},
        {"/whisper   Ann  hi", 0, "", "", "To Ann"},
        {"   /s hi", 2, "", "", "Say"},
        {"/reply", 0, "", "", "Whisper"},
        {"/r hi", 0, "", "Ann", "To Ann"},
        {"/S hi", 2, "", "", "System"},
        {"/x", 1, "Bo", "", "To Bo"},
        {"hello", 1, "", "", "Whisper"},
        {"/w\tAnn hi", 0, "", "", "Say"},
        {"", 2, "", "", "System"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The argument takes line, target, partner and channel in that order, which is not the
        // order of the fields in Case.
        EXPECT_EQ(hud::parts::chat_to_line({c.line, c.target, c.partner, c.channel}), c.label);
    }
}

}  // namespace
}  // namespace qm_client::play
