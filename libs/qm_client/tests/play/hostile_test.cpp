// What the world may send that the panels never asked for or cannot show:
// item codes the pack does not know, counts and places past every limit,
// answers to requests never made, and text that is not UTF-8. The panels
// draw what they can, queue nothing on their own, and keep what the answer
// did not speak for.
#include <gtest/gtest.h>

#include <limits>

#include "fixture.hpp"
#include "qm_proto/wire/chat.hpp"
#include "qm_proto/wire/play_event.hpp"

namespace qm_client::play::testing {
namespace {

constexpr std::uint32_t kUnknownCode = 60'000;
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

std::optional<std::size_t> slot_widget(const PlayUi& ui, std::uint16_t container, std::uint16_t slot) {
    return find_widget(ui, SheetAction::slot_at(container, slot));
}

TEST(HostileAnswers, UnknownItemCodesAreShownWithoutActionsTheyCannotHave) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada"), {item(7, kUnknownCode, 3, 0, 0), item(8, kUnknownCode, 1, 5, 0)}));
    p->show();
    (void)p->frame(1280, 720, 1);
    const auto cell = slot_widget(*p, 0, 0);
    ASSERT_TRUE(cell);
    // A bag slot holding an unknown kind opens no bag.
    EXPECT_EQ(p->container_slots(1), 0u);
    EXPECT_FALSE(slot_widget(*p, 1, 0));

    // Using it neither equips it (no slot is known) nor sends anything else.
    const std::size_t queued = p->requests.size();
    p->use_item(*p->item_by_id(7), 0);
    EXPECT_EQ(p->requests.size(), queued);
    // Dropped on another of its kind, it swaps: the stack limit is unknown.
    p->apply(in_world(2, character(1, "Ada"), {item(7, kUnknownCode, 3, 0, 0), item(9, kUnknownCode, 2, 0, 1)}));
    p->drop_item(*p->item_by_id(7), 0, 1, 0);
    ASSERT_TRUE(last_action<wire::action::Swap>(*p));
}

TEST(HostileAnswers, CountsAndPlacesPastEveryLimitDrawWithoutOverflow) {
    struct Case {
        const char* what;
        wire::Item item;
    };
    const Case cases[] = {
        {"the largest count", item(1, kBread, kMost, 0, 0)},
        {"a negative count", item(1, kBread, -5, 0, 0)},
        {"a container past the bank bags", item(1, kBread, 2, 99, 0)},
        {"a slot past the backpack", item(1, kBread, 2, 0, 30'000)},
        {"a negative place", item(1, kBread, 2, -1, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panel p;
        p->apply(in_world(1, character(1, "Ada"), {c.item}));
        p->show();
        const FrontFrame frame = p->frame(1280, 720, 1);
        EXPECT_FALSE(frame.panels.empty());
        // Only the six backpack slots and the equipment are offered.
        EXPECT_TRUE(slot_widget(*p, 0, 5));
        EXPECT_FALSE(slot_widget(*p, 0, 6));
        const bool in_backpack = c.item.place.container == 0 && c.item.place.slot >= 0 && c.item.place.slot < 6;
        EXPECT_EQ(p->item_at(0, 0) != nullptr, in_backpack);
        // A free slot is looked for among the real places only.
        const auto free = p->free_slot(false);
        ASSERT_TRUE(free);
        EXPECT_EQ(free->container, 0);
        EXPECT_EQ(free->slot, in_backpack ? 1 : 0);
    }
}

TEST(HostileAnswers, SplittingTheLargestStackStaysInsideIt) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada"), {item(1, kBread, kMost, 0, 0)}));
    p->show();
    p->held_item = 1;
    p->activate(SheetAction::of(Act::SplitStart), 0);
    EXPECT_EQ(p->split_count, static_cast<std::uint64_t>(kMost / 2));
    for (int i = 0; i < 3; ++i) p->activate(SheetAction::of(Act::SplitMore), 0);
    EXPECT_LE(p->split_count, static_cast<std::uint64_t>(kMost - 1));
    p->activate(SheetAction::of(Act::SplitConfirm), 0);
    const auto* split = last_action<wire::action::Split>(*p);
    ASSERT_TRUE(split);
    EXPECT_GT(split->quantity, 0);
    EXPECT_LT(split->quantity, kMost);
}

TEST(HostileAnswers, AnAnswerToARequestNeverMadeMovesNoDialog) {
    Panel p;
    p->apply(list_answer(1, {character(3, "Cato"), character(4, "Dido")}));
    p->selected = 3;
    p->begin_delete(0);
    ASSERT_TRUE(p->delete_dialog);
    const std::uint32_t asked = p->delete_dialog->press;
    const std::vector<std::uint32_t> pending = p->pending_lists;

    // Presses the panels never handed out, with every error the dialog reads.
    for (std::uint32_t error : {0u, 61051u, 61055u, 61030u}) {
        auto stray = list_answer(asked + 50, {character(3, "Cato"), character(4, "Dido")});
        stray.error = error;
        p->apply(stray);
        ASSERT_TRUE(p->delete_dialog) << error;
        EXPECT_EQ(p->delete_dialog->stage, 0u) << error;
        EXPECT_FALSE(p->deleted_line) << error;
    }
    EXPECT_EQ(p->pending_lists, pending);
    EXPECT_EQ(p->play_state.characters.size(), 2u);
}

TEST(HostileAnswers, AChatRefusalForALineNeverSentTakesNothingBack) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->open_chat("draft", false);
    p->send_chat(0);
    const std::uint32_t press = p->press_counter;
    ASSERT_TRUE(p->world_hud.chat.pending_line);
    const std::uint8_t state = p->world_hud.chat.line_state;
    wire::ChatEvent stray;
    stray.press = press + 9;
    stray.error = 61042;
    p->chat(stray);
    // The pending line is still pending: its own answer can still come.
    EXPECT_EQ(p->world_hud.chat.line_state, state);
    ASSERT_TRUE(p->world_hud.chat.pending_line);
    EXPECT_EQ(p->world_hud.chat.pending_line->first, press);

    wire::ChatEvent answer;
    answer.press = press;
    answer.channel = wire::ChatChannel::kSay;
    answer.name = "Ada";
    answer.text = "draft";
    p->chat(answer);
    EXPECT_FALSE(p->world_hud.chat.pending_line);
    EXPECT_EQ(p->world_hud.chat.line_state, 0);
}

TEST(HostileAnswers, TextThatIsNotUtf8NeverReachesThePanels) {
    const std::string chat = "{\"press\":0,\"channel\":\"Say\",\"character\":1,\"name\":\"A\xff\",\"text\":\"hi\",\"error\":0}";
    EXPECT_FALSE(wire::ChatEvent::decode(std::span(reinterpret_cast<const std::uint8_t*>(chat.data()), chat.size())));
    const std::string good = "{\"press\":0,\"channel\":\"Say\",\"character\":1,\"name\":\"A\",\"text\":\"hi\",\"error\":0}";
    ASSERT_TRUE(wire::ChatEvent::decode(std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size())));

    wire::PlayEvent e = in_world(1, character(1, "Ada\xc3"));
    const std::string written = qm_json::to_json(e);
    EXPECT_FALSE(wire::PlayEvent::decode(std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size())));
}

TEST(HostileAnswers, MoreCharactersThanAnAccountHoldsOfferNoNewOne) {
    Panel p;
    std::vector<wire::Character> many;
    for (std::int64_t i = 1; i <= 40; ++i) many.push_back(character(i, "Row" + std::string(1, char('A' + i % 26))));
    p->apply(list_answer(1, many));
    EXPECT_FALSE(find_kind(*p, Act::People));
    const std::size_t queued = p->requests.size();
    p->people_chosen = true;
    p->name = "Nell";
    p->activate(SheetAction::of(Act::CreateCharacter), 0);
    EXPECT_EQ(p->requests.size(), queued);
    // Every row is still listed and reachable.
    std::size_t rows = 0;
    for (const Widget& w : p->widgets) rows += w.action.selects().has_value() ? 1 : 0;
    EXPECT_EQ(rows, many.size());
}

}  // namespace
}  // namespace qm_client::play::testing
