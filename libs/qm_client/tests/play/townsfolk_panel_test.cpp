// The townsfolk panel's layout: tabs, pages, scrolling, hit spots and focus.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qm_client/play/townsfolk_panel.hpp"
#include "qm_formats/testing/townsfolk.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play {
namespace {

using namespace testing;
using townsfolk::Target;
using townsfolk::TargetKind;
namespace ft = qm_formats::testing;
namespace panel = townsfolk::panel;

// Lays the panel out into a frame and checks the words drawn, the spots a press can hit and the
// order the focus moves in. Each test sets panel state, by calls such as greet_townsfolk or by
// writing fields directly, then runs lay(), which also stores its spots in the panel. The helpers
// hit(), in_order() and spots() read those stored spots, so a change of state shows in them only
// after another lay(). Layout writes back too: it clamps scroll offsets and clears the flag that
// asks for a jump to the end. Presses go through activate_townsfolk, and their effect is read from
// the panel's queues and fields.
struct PanelOpen : ::testing::Test {
    Panel p;
    void SetUp() override {
        auto corven = ft::resident("corven");
        corven.name_key = "townsfolk_corven_name";
        corven.fallback_keys = {"townsfolk_corven_fallback_1"};
        // Neither of this resident's keys has a text, so greeting it exercises the title used
        // without a name and the overview without a quote.
        auto ghost = ft::resident("ghost");
        ghost.name_key = "no_such_resident_name";
        ghost.fallback_keys = {"no_such_greeting_key"};
        // The order matters: greet_townsfolk takes a place in this table counted from 1, so 1 is
        // Corven and 2 is the ghost.
        p->townsfolk_table.residents = {corven, ghost};
        // Item 7 is a stack of 4 bread in container 0, slot 0, the square the shop tests pick with
        // pick(1, 0, 0).
        p->apply(in_world(1, character(1, "Ada"), {item(7, kBread, 4, 0, 0)}));
    }
    FrontFrame lay(float w = 1280, float h = 720) { return panel::lay_out(*p, w, h, 0); }
    // Returns a copy, so the result keeps describing the layout it was taken from after a later
    // lay() stores new spots.
    townsfolk::Spots spots() {
        const auto b = p->townsfolk_spots.borrow();
        return *b;
    }
    // Matches a whole run, not a part of one: a label drawn inside a longer run does not count.
    bool has_text(const FrontFrame& f, std::string_view words) {
        return std::any_of(f.text_runs.begin(), f.text_runs.end(), [&](const auto& r) { return r.text == words; });
    }
    // The focus order leaves out disabled controls, so this tells an enabled button from one that
    // is merely drawn.
    bool in_order(const Target& t) {
        const auto s = spots();
        return std::find(s.focus_order.begin(), s.focus_order.end(), t) != s.focus_order.end();
    }
    // Tells whether the last layout gave the target a rectangle to press. It compares targets
    // only, so the size and place of the rectangle are not checked.
    bool hit(const Target& t) {
        const auto s = spots();
        return std::any_of(s.hits.begin(), s.hits.end(), [&](const auto& h) { return h.first == t; });
    }
};

TEST_F(PanelOpen, WithOneTabThereIsNoTabRow) {
    p->greet_townsfolk(501, 1, 0);
    // Overview and talk are offered; a bare services panel offers one tab.
    lay();
    EXPECT_TRUE(in_order(Target::tab(townsfolk::kTalk)));
    p->close_townsfolk(0);
    // Closing empties the service list, so the list is set after the close. With no conversation
    // open, opening the panel by hand leaves services as its one tab.
    p->townsfolk_services = {0};
    p->townsfolk_open = true;
    const FrontFrame f = lay();
    EXPECT_FALSE(in_order(Target::tab(townsfolk::kOverview)));
    EXPECT_TRUE(has_text(f, "Town services"));
    EXPECT_TRUE(has_text(f, "Bank"));
    EXPECT_TRUE(hit(Target::byte(TargetKind::Service, 0)));
}

// The use key's choice where services, or a resident and a service, meet:
// no conversation, a row per service and the greeting; the focus starts on
// the first service, else on the resident; a service row asks the world to
// open it, the greeting row talks.
TEST_F(PanelOpen, TheServiceChoiceOffersEachServiceAndTheResident) {
    // One opening of the choice: the service kinds in reach, the resident's id with its place in
    // the table if one is near, the row labels expected and where the focus must start.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> kinds;
        std::optional<std::pair<std::uint64_t, std::uint16_t>> resident;
        std::vector<const char*> labels;
        Target focus;
    };
    const Case cases[] = {
        {"bank and auctioneer", {0, 3}, std::nullopt, {"Bank", "Auctioneer"}, Target::byte(TargetKind::Service, 0)},
        {"mailbox and a resident", {2}, std::pair{std::uint64_t{501}, std::uint16_t{1}}, {"Mailbox", "Greet"},
         Target::byte(TargetKind::Service, 2)},
        {"a resident alone", {}, std::pair{std::uint64_t{501}, std::uint16_t{1}}, {"Greet"}, Target::greet(501, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from another resident's conversation and a scrolled list, so the
        // checks below prove that open_services clears both rather than finding them already
        // clear.
        p->greet_townsfolk(502, 2, 0);
        p->list_scroll = 40;
        p->open_services(c.kinds, c.resident, 0);
        EXPECT_TRUE(p->townsfolk_open);
        EXPECT_FALSE(p->conversation) << "the conversation before it is closed";
        EXPECT_FALSE(p->shrine_mode);
        EXPECT_EQ(p->list_scroll, 0);
        EXPECT_EQ(p->townsfolk_focus, c.focus);
        const FrontFrame f = lay();
        EXPECT_TRUE(has_text(f, "Town services"));
        for (const char* label : c.labels) EXPECT_TRUE(has_text(f, label)) << label;
        for (std::uint8_t kind : c.kinds) EXPECT_TRUE(hit(Target::byte(TargetKind::Service, kind)));
        // The greeting row must be there exactly when a resident was given, so the first case also
        // proves its absence.
        EXPECT_EQ(hit(Target::greet(501, 1)), c.resident.has_value());
    }

    p->open_services({0, 3}, std::nullopt, 0);
    // Emptied so that the single request counted below can only come from the press.
    p->requests.clear();
    p->activate_townsfolk(Target::byte(TargetKind::Service, 3), 0, 1);
    ASSERT_EQ(p->requests.size(), 1u);
    const auto* open = std::get_if<wire::action::OpenService>(&p->requests.back().action.value);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->kind, wire::ServiceKind::kAuctioneer);
    // Asking the world for a service also closes the panel.
    EXPECT_FALSE(p->townsfolk_open);

    // The resident's id and table place travel in the row's target, which is all the press needs
    // to start the conversation.
    p->open_services({2}, std::pair{std::uint64_t{501}, std::uint16_t{1}}, 0);
    p->activate_townsfolk(Target::greet(501, 1), 0, 1);
    ASSERT_TRUE(p->conversation);
    EXPECT_EQ(p->conversation->resident, 501u);
}

TEST_F(PanelOpen, TheOverviewQuotesTheGreetingOrNothing) {
    p->greet_townsfolk(501, 1, 0);
    // The quote is the text of the resident's first fallback key set in curly quotes; no reply
    // from the world is needed for it.
    EXPECT_TRUE(has_text(lay(), "“The Steward's ledger waits for no one. Speak plainly.”"));
    p->greet_townsfolk(502, 2, 0);
    const FrontFrame f = lay();
    EXPECT_TRUE(has_text(f, "Townsfolk"));  // the name key has no text
    // Looks for an opening quote mark at the start of any run, so even an empty pair of quotes
    // would fail.
    EXPECT_FALSE(std::any_of(f.text_runs.begin(), f.text_runs.end(), [](const auto& r) { return r.text.starts_with("“"); }));
}

TEST_F(PanelOpen, TheOutOfRangeNoticeComesAndGoes) {
    p->greet_townsfolk(501, 1, 0);
    p->set_townsfolk_range(false, false);
    EXPECT_TRUE(has_text(lay(), "Move closer to Steward Corven to continue."));
    // Out of range the player can still leave: the goodbye spot stays pressable.
    EXPECT_TRUE(hit(Target::of(TargetKind::Goodbye)));
    p->set_townsfolk_range(true, true);
    EXPECT_FALSE(has_text(lay(), "Move closer to Steward Corven to continue."));
}

TEST_F(PanelOpen, ScrollOffsetsAreClampedToTheContent) {
    p->greet_townsfolk(501, 1, 0);
    // Far past any content. The layout must write the clamped offset back into the panel, not just
    // draw with it.
    p->list_scroll = 1e6f;
    lay();
    const auto s = spots();
    ASSERT_TRUE(s.region);
    // The largest offset is content height less view height, never below 0: content 500 in a view
    // of 300 stops at 200, content 200 stops at 0.
    EXPECT_EQ(p->list_scroll, std::max(s.region_content - s.region->h, 0.0f));
    p->list_scroll = -5;
    lay();
    EXPECT_EQ(p->list_scroll, 0);
}

TEST_F(PanelOpen, AShortWindowScrollsTheFooterWithTheContent) {
    p->greet_townsfolk(501, 1, 0);
    // Six quests make the overview long enough to overflow the 260-high window used further down.
    p->quests.resize(6);
    for (auto& q : p->quests) q.title = "A long errand for the town";
    const FrontFrame tall = lay(1280, 1440);
    float goodbye_tall = 0;
    // The loop runs over a member of the temporary copy, which keeps that copy alive until the
    // loop ends. If no Close spot is found the height stays 0 and the check after the loop fails.
    for (const auto& [t, r] : spots().hits) {
        if (t == Target::of(TargetKind::Close)) goodbye_tall = r.y;
    }
    EXPECT_GT(goodbye_tall, 0);
    lay(1280, 260);
    const auto s = spots();
    ASSERT_TRUE(s.region);
    // The view covers the whole panel and the goodbye button moved into the scrolled content.
    EXPECT_TRUE(in_order(Target::of(TargetKind::Close)));
    EXPECT_GT(s.region_content, s.region->h);
}

TEST_F(PanelOpen, TheTalkPageShowsThePendingBubbleAndScrollsToTheEnd) {
    p->greet_townsfolk(501, 1, 0);
    p->select_townsfolk_tab(townsfolk::kTalk, 0);
    const FrontFrame waiting = lay();
    EXPECT_TRUE(has_text(waiting, "•••  Steward Corven is thinking"));
    // Reads the lines from the conversation itself: with no messages yet, the one line is the
    // bubble for the awaited reply.
    const auto lines = panel::talk_lines(*p->conversation);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].pending);
    // Thirty lines overflow the talk region, so its end lies at an offset above 0.
    for (int i = 0; i < 30; ++i) p->conversation->messages.push_back({townsfolk::Message::Kind::Player, "line", false});
    p->townsfolk_scroll = 0;
    // The flag asks the next layout to jump to the end. Starting from offset 0 proves the jump,
    // and the layout clears the flag once it is done.
    p->townsfolk_dirty = true;
    lay();
    const auto s = spots();
    ASSERT_TRUE(s.talk_region);
    EXPECT_EQ(p->townsfolk_scroll, std::max(s.talk_content - s.talk_region->h, 0.0f));
    EXPECT_GT(p->townsfolk_scroll, 0);
    EXPECT_FALSE(p->townsfolk_dirty);
}

TEST_F(PanelOpen, TwoPlayerLinesShareOneLabel) {
    p->greet_townsfolk(501, 1, 0);
    p->select_townsfolk_tab(townsfolk::kTalk, 0);
    auto& c = *p->conversation;
    c.waiting = false;
    // The label is drawn where a run of player lines begins: "one" and "two" share the first, the
    // note breaks the run and "three" gets the second, so 2 in all.
    c.messages = {{townsfolk::Message::Kind::Player, "one", false},
                  {townsfolk::Message::Kind::Player, "two", false},
                  {townsfolk::Message::Kind::Note, "note", false},
                  {townsfolk::Message::Kind::Player, "three", false}};
    const FrontFrame f = lay();
    EXPECT_EQ(std::count_if(f.text_runs.begin(), f.text_runs.end(), [](const auto& r) { return r.text == "You"; }), 2);
}

TEST_F(PanelOpen, ShortAnswersHideTheTypedLine) {
    p->greet_townsfolk(501, 1, 0);
    p->select_townsfolk_tab(townsfolk::kTalk, 0);
    auto& c = *p->conversation;
    c.waiting = false;
    // The limit leaves room for the two letters typed below, so only the blank line keeps Say out
    // of the focus order at first.
    c.input_max_characters = 20;
    c.quick_picks = {"Hello"};
    lay();
    EXPECT_TRUE(in_order(Target::of(TargetKind::Line)));
    EXPECT_FALSE(in_order(Target::of(TargetKind::Say)));  // blank input: Say disabled
    c.input = "hi";
    lay();
    EXPECT_TRUE(in_order(Target::of(TargetKind::Say)));
    // The typed "hi" is still held, yet the line field goes; the quick picks remain as the way to
    // answer.
    c.short_answers = true;
    lay();
    EXPECT_FALSE(in_order(Target::of(TargetKind::Line)));
    EXPECT_TRUE(in_order(Target::number(TargetKind::QuickPick, 0)));
}

TEST_F(PanelOpen, TheShopGridStandsBesideOnADesktop) {
    p->greet_townsfolk(501, 1, 0);
    // Greeting asks for the shop. Clearing the pending ask and filling in the offer puts the panel
    // where it would be once the answer came.
    p->market.pending_vendor.reset();
    // A good holds the item, what the trader pays for it and its price. Bread is bought at 5 and
    // sold at 10; rope has no paying price, so the trader only sells it.
    p->market.vendor_offer = wire::VendorList{501, {wire::VendorGood{kBread, 5, 10}, wire::VendorGood{kRope, std::nullopt, 3}}, {}};
    p->select_townsfolk_tab(townsfolk::kShop, 0);
    const FrontFrame f = lay();
    EXPECT_TRUE(has_text(f, "Your bags"));
    // Stock and bags are both in view at this width, so the switch between them gets no spot.
    EXPECT_FALSE(hit(Target::of(TargetKind::StockOrBags)));
    EXPECT_TRUE(hit(Target::pick(1, 0, 0)));
    EXPECT_TRUE(hit(Target::code_of(TargetKind::Buy, kBread)));
    EXPECT_TRUE(hit(Target::code_of(TargetKind::Buy, kRope)));
    // A stack the trader does not buy: no stepper, a muted sell button that is no spot.
    p->pick_for_sale(1, 0, 0);
    lay();
    // Of the picker's steps, 4 sells and 2 lowers the count; both need a picked stack that the
    // trader buys.
    EXPECT_TRUE(hit(Target::pick(4)));
    EXPECT_TRUE(hit(Target::pick(2)));
    // Taking the paying price away leaves the stack picked, so the missing spots below are due to
    // the trader alone.
    p->market.vendor_offer->goods[0].pays.reset();
    const FrontFrame unwanted = lay();
    EXPECT_FALSE(hit(Target::pick(4)));
    EXPECT_FALSE(hit(Target::pick(2)));
    EXPECT_TRUE(has_text(unwanted, "Not wanted here"));
}

TEST_F(PanelOpen, TheGridsHintShrinksToItsWidthBeforeAnythingIsPicked) {
    p->greet_townsfolk(501, 1, 0);
    p->market.pending_vendor.reset();
    p->market.vendor_offer = wire::VendorList{501, {wire::VendorGood{kBread, 5, 10}}, {}};
    p->select_townsfolk_tab(townsfolk::kShop, 0);
    // A small window: the hint is wider than the grid at its own size.
    const FrontFrame f = lay(960, 540);
    const auto run = [&](std::string_view words) {
        return std::find_if(f.text_runs.begin(), f.text_runs.end(), [&](const auto& r) { return r.text == words; });
    };
    const auto first = run("Choose a filled square");
    const auto hint = run("Its price shows here; sold items can be bought back.");
    ASSERT_NE(first, f.text_runs.end());
    ASSERT_NE(hint, f.text_runs.end());
    // The first line stands at 0.9 x 15 units, the hint at 13 units unless shrunk.
    const float unit = first->size / 13.5f;
    // The small margin keeps float rounding from passing as a real shrink; 6 below is the least
    // size accepted.
    EXPECT_LT(hint->size, 13 * unit - 0.01f);
    EXPECT_GE(hint->size, 6.0f);
    EXPECT_LE(qm_render::front::text::text_width(hint->text, hint->weight, hint->size, 0), hint->rect.w + 0.5f);
}

TEST_F(PanelOpen, ShopCountsAndPricesSaturate) {
    p->greet_townsfolk(501, 1, 0);
    p->market.pending_vendor.reset();
    // The price is 4611686018427387903, so three cost more than the amount type holds. The total
    // stops at 9223372036854775807, and 10000 to the gold makes that 922337203685477 gold with
    // 5807 over.
    p->market.vendor_offer = wire::VendorList{501, {wire::VendorGood{kBread, 5, INT64_MAX / 2}}, {}};
    p->select_townsfolk_tab(townsfolk::kShop, 0);
    EXPECT_EQ(p->market.fields[market::kFieldCount], "1");
    // Text that is no number and counts below 1 must neither hide the buy button nor leave the
    // step down enabled.
    for (const char* count : {"abc", "", "+", "-", "0", "-5"}) {
        p->market.fields[market::kFieldCount] = count;
        EXPECT_TRUE(has_text(lay(), "Buy")) << count;
        EXPECT_FALSE(in_order(Target::byte(TargetKind::Count, 0))) << count;
    }
    // A leading plus is read as part of the number: this counts as 3, and the step down is enabled
    // again.
    p->market.fields[market::kFieldCount] = "+3";
    const FrontFrame f = lay();
    EXPECT_TRUE(has_text(f, "3 for"));
    EXPECT_TRUE(in_order(Target::byte(TargetKind::Count, 0)));
    // INT64_MAX / 2 times 3 saturates at the largest amount: its gold part.
    EXPECT_TRUE(has_text(f, "922337203685477"));
}

// The shop's count steps, buy-back, stock-or-bags switch and close, each
// pressed where the panel laid it out.
TEST_F(PanelOpen, TheShopsCountBuyBackSwitchAndCloseDoTheirJobs) {
    p->greet_townsfolk(501, 1, 0);
    p->market.pending_vendor.reset();
    p->market.vendor_offer = wire::VendorList{501, {wire::VendorGood{kBread, 5, 10}}, {wire::BuybackEntry{7, kRope, 1, 4}}};
    p->select_townsfolk_tab(townsfolk::kShop, 0);
    // Checks the spot before pressing. It reads the last layout, so every press needs a lay()
    // after the change before it.
    const auto press = [&](const Target& t) {
        EXPECT_TRUE(hit(t)) << "laid out for a press: target kind " << static_cast<int>(t.kind);
        p->activate_townsfolk(t, 0, 1);
    };
    lay();
    // Count with 1 steps up and with 0 steps down: the field goes 1, 2, 3 and back to 2.
    press(Target::byte(TargetKind::Count, 1));
    EXPECT_EQ(p->market.fields[market::kFieldCount], "2");
    lay();
    press(Target::byte(TargetKind::Count, 1));
    lay();
    press(Target::byte(TargetKind::Count, 0));
    EXPECT_EQ(p->market.fields[market::kFieldCount], "2");
    lay();
    // The entries to buy back are on page 1 of the shop, so their spots exist only after this
    // switch and another layout.
    press(Target::byte(TargetKind::ShopPage, 1));
    lay();
    const auto commands_before = p->commands.size();
    // The target names the entry's own number, 7, not its row or its item.
    press(Target::code_of(TargetKind::BuyBack, 7));
    ASSERT_EQ(p->commands.size(), commands_before + 1);
    const auto* sent = std::get_if<qm_net::world_client::Service>(&p->commands.back().value);
    ASSERT_NE(sent, nullptr);
    const auto* back = std::get_if<wire::service::VendorBuyBack>(&sent->request->action.value);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->resident, 501u);
    EXPECT_EQ(back->entry, 7u);
    // A phone-narrow panel shows the stock or the bags, switched by a button.
    p->market.pending = std::monostate{};
    p->shop_page = 0;
    lay(390, 844);
    // Remembers which side was shown, so the check asks only for a change and not for a given
    // starting side.
    const bool stock = p->stock_or_bags;
    press(Target::of(TargetKind::StockOrBags));
    EXPECT_NE(p->stock_or_bags, stock);
    // The header's ×.
    lay();
    press(Target::of(TargetKind::Goodbye));
    EXPECT_FALSE(p->townsfolk_open);
}

TEST_F(PanelOpen, TheShrineLearnButtonNeedsThePurse) {
    p->townsfolk_services = {4};
    p->open_shrine(0);
    p->market.pending_shrine.reset();
    wire::ShrineFolio folio;
    folio.faith = 2;
    folio.class_ = 4;
    folio.own_faith = 1;
    folio.level = 5;
    folio.skills = {wire::ShrineSkill{3, "Mend", "mend", "Heals a friend.", 2, 300, 1, std::nullopt},
                    wire::ShrineSkill{4, "Smite", "nothing_known", "", 1, 0, 0, std::nullopt},
                    wire::ShrineSkill{5, "Renew", "renew", "", 8, 900, 2, std::nullopt}};
    p->market.shrine_folio = folio;
    p->market.shrine_faith = 2;
    // Mend asks 300, more than a purse of 100, so its learn button must stay out of the focus
    // order.
    p->play_state.coin = 100;
    FrontFrame f = lay();
    EXPECT_TRUE(has_text(f, "Healer · Mantle · Level 5"));
    EXPECT_TRUE(has_text(f, "Yours from the start"));
    EXPECT_TRUE(has_text(f, "Three Moons"));
    EXPECT_FALSE(in_order(Target::byte(TargetKind::ShrineLearn, 3)));
    // An unknown purse does not block learning; only a known amount that is too small does.
    p->play_state.coin.reset();
    lay();
    EXPECT_TRUE(in_order(Target::byte(TargetKind::ShrineLearn, 3)));
}

}  // namespace
}  // namespace qm_client::play
