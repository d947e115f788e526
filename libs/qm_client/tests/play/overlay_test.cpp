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

}  // namespace
}  // namespace qm_client::play
