// The HUD over the world: hit testing, presses and the alert layer.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace qm_client::play {
namespace {

using namespace testing;

struct OverWorld : ::testing::Test {
    Panel p;
    void SetUp() override {
        p->apply(in_world(1, character(1, "Ada")));
        ASSERT_TRUE(p->world_overlay(1280, 720, 1));
    }
    hud::layout::Layout measured() {
        const auto b = p->world_hud.measured.borrow();
        return **b;
    }
};

TEST_F(OverWorld, SlotEdgesAreHalfOpen) {
    const auto layout = measured();
    ASSERT_FALSE(layout.slots.empty());
    const auto s = layout.slots.front();
    EXPECT_EQ(p->hud_hit({s.rect.x, s.rect.y}).part, hud::parts::kSlotPart);
    EXPECT_EQ(p->hud_hit({s.rect.x, s.rect.y}).item, s.slot);
    const auto right = p->hud_hit({s.rect.x + s.rect.w, s.rect.y + 1});
    EXPECT_FALSE(right.part == hud::parts::kSlotPart && right.item == s.slot);
}

TEST_F(OverWorld, NothingIsHitUnderAnOpenSheetOrWithoutACharacter) {
    const auto s = measured().slots.front();
    p->show();
    EXPECT_EQ(p->hud_hit({s.rect.x + 1, s.rect.y + 1}).part, world_hud::kNoPart);
    Panel fresh;
    EXPECT_FALSE(fresh->world_overlay(1280, 720, 1));
    EXPECT_EQ(fresh->hud_hit({s.rect.x + 1, s.rect.y + 1}).part, world_hud::kNoPart);
}

TEST_F(OverWorld, APressQueuesSlotsAndRefusesUnusableOnes) {
    p->press_hud(hud::parts::kSlotPart, 3, 0);
    ASSERT_EQ(p->world_hud.pressed_queue.size(), 1u);
    p->world_hud.slots[4].unusable = 1;
    p->press_hud(hud::parts::kSlotPart, 4, 0);
    p->press_hud(hud::parts::kSlotPart, 24, 0);
    EXPECT_EQ(p->world_hud.pressed_queue.size(), 1u);
}

TEST_F(OverWorld, TheTierButtonCyclesBackAfterThreePresses) {
    const auto start = p->world_hud.chosen_tier;
    for (int i = 0; i < 3; ++i) p->press_hud(6, 0, 0);
    EXPECT_EQ(p->world_hud.chosen_tier, start);
}

TEST_F(OverWorld, ABlockedRollShowsItsReason) {
    p->roll_block = hud::parts::RollBlock::Mounted;
    p->press_hud(21, 0, 0);
    ASSERT_TRUE(p->world_hud.notice);
    EXPECT_EQ(p->world_hud.notice->text, "You can't roll while mounted.");
    EXPECT_FALSE(p->roll_request);
    p->roll_block.reset();
    p->press_hud(21, 0, 0);
    EXPECT_TRUE(p->roll_request);
}

TEST_F(OverWorld, ChannelTabsChooseTheChannel) {
    p->world_hud.chat.unread = {1, 2, 3};
    p->press_hud(hud::parts::kChatTabPart, 2, 0);
    EXPECT_EQ(p->world_hud.chat.channel, 1);
    EXPECT_TRUE(p->world_hud.chat.chosen_channel);
    EXPECT_EQ(p->world_hud.chat.unread[1], 0u);
    EXPECT_EQ(p->world_hud.chat.unread[0], 1u);
    p->world_hud.chat.channel = 2;
    p->press_hud(hud::parts::kChatTabPart, 0, 0);
    EXPECT_EQ(p->world_hud.chat.channel, 0);
    EXPECT_FALSE(p->world_hud.chat.chosen_channel);
    EXPECT_EQ(p->world_hud.chat.unread, (std::array<std::uint64_t, 3>{0, 0, 0}));
}

TEST_F(OverWorld, TheOneTabOfANarrowChatStepsThroughTheChannels) {
    // A narrow window leaves the open chat room for one tab.
    p->open_chat("", false);
    p->set_window(220, 600, 1);
    ASSERT_TRUE(p->world_overlay(220, 600, 1));
    ASSERT_EQ(measured().chat_tabs.size(), 1u);
    auto& chat = p->world_hud.chat;
    struct Shown {
        bool chosen;
        std::uint8_t channel;
    };
    // All, then say, whisper, system and all again, whatever the index.
    const Shown expected[] = {{true, 0}, {true, 1}, {true, 2}, {false, 0}, {true, 0}};
    for (const Shown& e : expected) {
        p->press_hud(hud::parts::kChatTabPart, 0, 0);
        EXPECT_EQ(chat.chosen_channel, e.chosen);
        EXPECT_EQ(chat.channel, e.channel);
    }
    // The index of the one tab does not matter.
    p->press_hud(hud::parts::kChatTabPart, 2, 0);
    EXPECT_TRUE(chat.chosen_channel);
    EXPECT_EQ(chat.channel, 1);
}

TEST_F(OverWorld, AQuickPhraseIsSaid) {
    p->requests.clear();
    p->press_hud(hud::parts::kQuickReplyPart, 1, 0);
    const auto* say = last_action<wire::action::Say>(*p);
    ASSERT_NE(say, nullptr);
    EXPECT_EQ(say->text, "Thanks!");
    p->press_hud(hud::parts::kQuickReplyPart, 3, 0);
    EXPECT_EQ(p->requests.size(), 1u);
}

TEST_F(OverWorld, TheAlertLayerReservesItsHeight) {
    p->announce_stop(0, "", 30, p.clock.now);
    const auto layer = p->alert_layer(1280, 720, 1);
    ASSERT_TRUE(layer);
    EXPECT_GT(layer->height, 0);
    EXPECT_FALSE(layer->frame.text_runs.empty() && layer->frame.panels.empty());
    EXPECT_GT(p->world_hud.alert_reserve, layer->y + layer->height);
    p->cancel_stop(p.clock.now);
    EXPECT_FALSE(p->alert_layer(1280, 720, 1));
    EXPECT_EQ(p->world_hud.alert_reserve, 0);
}

TEST_F(OverWorld, TheMeasuredLayoutCannotBeReplacedWhileRead) {
    const auto reading = p->world_hud.measured.borrow();
    EXPECT_THROW(p->world_overlay(1280, 720, 1), std::logic_error);
}

std::array<float, 2> middle(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

// A touch screen's open chat entry has a Send button beside its field (a
// desktop sends with its Enter key and draws none). Pressed through the
// pointer handlers as a finger presses it: the release must land on it.
TEST(OverTouch, TheChatsSendSaysTheTypedLineWhenReleasedOnIt) {
    const struct {
        const char* typed;
        bool released_on_send;
        bool said;
        bool entry_open_after;
    } cases[] = {
        {"Well met", true, true, false},
        {"   ", true, false, false},   // nothing to say: the entry just closes
        {"Well met", false, false, true},  // slid off the button before letting go
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\", released on Send " + (c.released_on_send ? "yes" : "no"));
        Panel p;
        p->apply(in_world(1, character(1, "Ada")));
        p->world_hud.layout_input.screen = hud::layout::kPhone;
        p->world_hud.layout_input.input = hud::layout::kTouch;
        p->open_chat("", false);
        p->text_entry = c.typed;
        ASSERT_TRUE(p->world_overlay(844, 390, 1));
        hud::layout::Layout l = **p->world_hud.measured.borrow();
        ASSERT_TRUE(l.send);
        p->requests.clear();
        const auto on = middle(*l.send);
        p->pointer_press(on);
        const std::array<float, 2> off{on[0], l.send->y - 40};
        p->pointer_release(c.released_on_send ? on : off, 0);
        const auto* say = last_action<wire::action::Say>(*p);
        EXPECT_EQ(say != nullptr, c.said);
        if (say != nullptr) {
            EXPECT_EQ(say->text, "Well met");
        }
        if (!c.said) {
            EXPECT_TRUE(p->requests.empty());
        }
        EXPECT_EQ(p->sheet_open && p->sheet.kind == Sheet::Kind::Chat, c.entry_open_after);
    }
}

// On a touch screen the fading lines over the world answer a tap: the box
// opens round them and stays until the player leaves it. (On the desktop
// the pointer over them opens the box, and a press in the open box drags
// its lines before the panel layer sees it.)
TEST(OverTouch, ATapOnTheFadingChatLinesOpensTheBox) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->world_hud.layout_input.screen = hud::layout::kPhone;
    p->world_hud.layout_input.input = hud::layout::kTouch;
    p->push_system_line("The gates open at dawn.");
    ASSERT_TRUE(p->world_overlay(844, 390, 1));
    hud::layout::Layout l = **p->world_hud.measured.borrow();
    auto& chat = p->world_hud.chat;
    ASSERT_FALSE(chat.box_open);
    ASSERT_GT(l.ghost.w, 0);
    ASSERT_EQ(p->hud_hit(middle(l.ghost)).part, hud::parts::kChatLinesPart);
    p.clock.advance(std::chrono::milliseconds(500));
    p->pointer_press(middle(l.ghost));
    p->pointer_release(middle(l.ghost), 0);
    EXPECT_TRUE(chat.box_open);
    EXPECT_EQ(chat.opened_at, p.clock.now);
    EXPECT_EQ(chat.fade, std::numeric_limits<float>::infinity());
    EXPECT_FALSE(p->sheet_open);
    // The same tap over no line leaves a closed box closed.
    Panel quiet;
    quiet->apply(in_world(1, character(1, "Ada")));
    quiet->world_hud.layout_input = p->world_hud.layout_input;
    ASSERT_TRUE(quiet->world_overlay(844, 390, 1));
    quiet->pointer_press(middle(l.ghost));
    quiet->pointer_release(middle(l.ghost), 0);
    EXPECT_FALSE(quiet->world_hud.chat.box_open);
}

}  // namespace
}  // namespace qm_client::play
