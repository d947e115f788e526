// What the world may send that the panels never asked for or cannot show:
// item codes the pack does not know, counts and places past every limit,
// answers to requests never made, and text that is not UTF-8. The panels
// draw what they can, queue nothing on their own, and keep what the answer
// did not speak for.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "fixture.hpp"
#include "qm_client/play/townsfolk_panel.hpp"
#include "qm_formats/testing/townsfolk.hpp"
#include "qm_proto/wire/chat.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_proto/wire/service_replies.hpp"
#include "qm_proto/wire/townsfolk.hpp"

namespace qm_client::play::testing {
namespace {

// The test table holds codes 1, 2, 13, 40 and 41, so a lookup of this one finds no class, no stack
// limit and no bag size.
constexpr std::uint32_t kUnknownCode = 60'000;
// One more than this overflows a signed 64-bit count, so sums and steps on it show whether the
// panels clamp before they add.
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

std::optional<std::size_t> slot_widget(const PlayUi& ui, std::uint16_t container, std::uint16_t slot) {
    return find_widget(ui, SheetAction::slot_at(container, slot));
}

// Item 7 lies in the backpack and item 8 in a bag slot, container 5. Both must survive drawing,
// while actions that depend on table data stay away.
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
    // The queue length is compared before and after, because requests may already hold entries
    // from earlier steps.
    p->use_item(*p->item_by_id(7), 0);
    EXPECT_EQ(p->requests.size(), queued);
    // Dropped on another of its kind, it swaps: the stack limit is unknown.
    p->apply(in_world(2, character(1, "Ada"), {item(7, kUnknownCode, 3, 0, 0), item(9, kUnknownCode, 2, 0, 1)}));
    // Item 9 lies in slot 1, the target of the drop. Both stacks are of one kind, which would
    // suggest a merge, but without a known limit the panel asks for a swap.
    p->drop_item(*p->item_by_id(7), 0, 1, 0);
    ASSERT_TRUE(last_action<wire::action::Swap>(*p));
}

// Each case gets a fresh panel, so that no item or selection carries over. The first two cases
// have odd counts in a real place, the other three a normal count in a place that does not exist.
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
        // True for the two count cases and false for the three place cases. An item outside the
        // real slots must not turn up in slot 0 by clamping or wrapping.
        const bool in_backpack = c.item.place.container == 0 && c.item.place.slot >= 0 && c.item.place.slot < 6;
        EXPECT_EQ(p->item_at(0, 0) != nullptr, in_backpack);
        // A free slot is looked for among the real places only.
        const auto free = p->free_slot(false);
        ASSERT_TRUE(free);
        EXPECT_EQ(free->container, 0);
        // With slot 0 taken the next free one is 1. A stray item takes up nothing, so the search
        // then ends at slot 0.
        EXPECT_EQ(free->slot, in_backpack ? 1 : 0);
    }
}

TEST(HostileAnswers, SplittingTheLargestStackStaysInsideIt) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada"), {item(1, kBread, kMost, 0, 0)}));
    p->show();
    // The split acts on the held item, so this must be set before SplitStart.
    p->held_item = 1;
    p->activate(SheetAction::of(Act::SplitStart), 0);
    // Half of the odd maximum rounds down, to 4611686018427387903. Each SplitMore may raise the
    // count, but at least one piece has to stay behind, which makes the ceiling kMost - 1.
    EXPECT_EQ(p->split_count, static_cast<std::uint64_t>(kMost / 2));
    for (int i = 0; i < 3; ++i) p->activate(SheetAction::of(Act::SplitMore), 0);
    EXPECT_LE(p->split_count, static_cast<std::uint64_t>(kMost - 1));
    p->activate(SheetAction::of(Act::SplitConfirm), 0);
    const auto* split = last_action<wire::action::Split>(*p);
    ASSERT_TRUE(split);
    // A split of zero or of the whole stack would be no split, so both bounds are strict.
    EXPECT_GT(split->quantity, 0);
    EXPECT_LT(split->quantity, kMost);
}

// The dialog waits for the answer to its own press. The stray answers carry the same two
// characters, so the press number is what tells them apart from a real one.
TEST(HostileAnswers, AnAnswerToARequestNeverMadeMovesNoDialog) {
    Panel p;
    p->apply(list_answer(1, {character(3, "Cato"), character(4, "Dido")}));
    p->selected = 3;
    p->begin_delete(0);
    ASSERT_TRUE(p->delete_dialog);
    const std::uint32_t asked = p->delete_dialog->press;
    // A copy, because apply may change the panel's list; it is compared once all four strays have
    // been handled.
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

// A refusal must match the pending line by press before it can give the draft back. The stray one
// uses press + 9, and the real answer follows to show that the line could still be settled.
TEST(HostileAnswers, AChatRefusalForALineNeverSentTakesNothingBack) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->open_chat("draft", false);
    p->send_chat(0);
    // Sending took the newest press, so the counter now holds the number that the pending line
    // carries.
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
    // The matching answer clears the pending line and sets the line state back to 0.
    EXPECT_FALSE(p->world_hud.chat.pending_line);
    EXPECT_EQ(p->world_hud.chat.line_state, 0);
}

TEST(HostileAnswers, TextThatIsNotUtf8NeverReachesThePanels) {
    // The byte 0xff occurs nowhere in valid UTF-8. The second text differs from this one by that
    // byte alone, so its success shows that the rest of the record is well formed.
    const std::string chat = "{\"press\":0,\"channel\":\"Say\",\"character\":1,\"name\":\"A\xff\",\"text\":\"hi\",\"error\":0}";
    EXPECT_FALSE(wire::ChatEvent::decode(std::span(reinterpret_cast<const std::uint8_t*>(chat.data()), chat.size())));
    const std::string good = "{\"press\":0,\"channel\":\"Say\",\"character\":1,\"name\":\"A\",\"text\":\"hi\",\"error\":0}";
    ASSERT_TRUE(wire::ChatEvent::decode(std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size())));

    // 0xc3 opens a two-byte sequence, and the closing quote after it in the JSON is no
    // continuation byte. The text is written out first and must then fail on the way back in.
    wire::PlayEvent e = in_world(1, character(1, "Ada\xc3"));
    const std::string written = qm_json::to_json(e);
    EXPECT_FALSE(wire::PlayEvent::decode(std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size())));
}

TEST(HostileAnswers, MoreCharactersThanAnAccountHoldsOfferNoNewOne) {
    Panel p;
    std::vector<wire::Character> many;
    // Letters repeat after 26 rows, so rows 1 and 27 are both RowB; the ids keep them apart.
    for (std::int64_t i = 1; i <= 40; ++i) many.push_back(character(i, "Row" + std::string(1, char('A' + i % 26))));
    p->apply(list_answer(1, many));
    EXPECT_FALSE(find_kind(*p, Act::People));
    const std::size_t queued = p->requests.size();
    // The form's state is filled in by hand, so neither a missing people nor a missing name can be
    // the reason that nothing is queued.
    p->people_chosen = true;
    p->name = "Nell";
    p->activate(SheetAction::of(Act::CreateCharacter), 0);
    EXPECT_EQ(p->requests.size(), queued);
    // Every row is still listed and reachable.
    std::size_t rows = 0;
    for (const Widget& w : p->widgets) rows += w.action.selects().has_value() ? 1 : 0;
    EXPECT_EQ(rows, many.size());
}


namespace market_answers {

namespace wc = qm_net::world_client;
using market::Kind;
using market::View;

// The panels at a mailbox, the sending ends of their requests kept so that
// the test answers them as the world would.
struct AtTheMailbox {
    Panel p;
    std::vector<wc::ReplySender<wire::MarketReply>> answers;
    std::vector<wc::ReplySender<wire::AuctionPage>> pages;

    // Opening the service with kind 1 makes the panel ask for the inbox. The closing take moves
    // that request's sender into answers, so the first call of answer replies to it.
    AtTheMailbox() {
        p->apply(in_world(1, character(1, "Ada"), {item(7, kBread, 3, 0, 0)}));
        wire::ServicePanel panel;
        panel.kind = 1;
        panel.attachments = 2;
        panel.subject_chars = 10;
        panel.body_chars = 20;
        p->market_service(panel);
        take();
    }
    // Empties the command queue and sorts the senders by type. What a test wants to read from a
    // command it must read before this call, since the command is gone afterwards.
    void take() {
        while (!p->commands.empty()) {
            auto command = std::move(p->commands.front());
            p->commands.pop_front();
            if (auto* s = std::get_if<wc::Service>(&command.value)) answers.push_back(std::move(s->reply));
            if (auto* a = std::get_if<wc::Auction>(&command.value)) pages.push_back(std::move(a->reply));
        }
    }
    // Replies to the newest open request, lets the panel poll the reply, then collects whatever
    // the panel asked for in response. A failed assertion here ends this helper but not the
    // calling test.
    void answer(wire::MarketReply reply) {
        ASSERT_FALSE(answers.empty());
        answers.back().answer(std::move(reply));
        answers.pop_back();
        p->poll_market();
        take();
    }
    // The sheet's rows drawn as a frame would draw them.
    std::vector<std::pair<std::string, market::Control>> drawn() {
        (void)p->frame(1280, 720, 1);
        return market::rows(*p);
    }
};

bool has_kind(const std::vector<std::pair<std::string, market::Control>>& rows, Kind kind) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.second.kind == kind; });
}

TEST(HostileAnswers, MarketAnswersPastEveryLimitDrawWithoutOverflow) {
    AtTheMailbox m;
    // The first letter has no sender and the largest time, coin and stack count. The second has
    // the lowest version and negative values throughout, with a time left of -7200 seconds.
    wire::MailHeader rich{1, 1, std::nullopt, "a", kMost, kMost, kMost, true};
    wire::MailHeader owing{2, std::numeric_limits<std::int64_t>::min(), "Bo", "b", -7'200, -5, -1, false};
    wire::MarketReply inbox;
    inbox.inbox = {rich, owing};
    m.answer(inbox);
    auto rows = m.drawn();
    ASSERT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.second.kind == Kind::ReadMail; }), 2);

    // A letter carrying an item of a kind the pack does not know, the
    // largest count, and the most coin.
    market::handle_event(*m.p, market::Control::with_d(Kind::ReadMail, 1));
    m.take();
    wire::MarketReply read;
    // The letter opens under the same header that the inbox listed, id 1 and version 1, which the
    // TakeStack below has to repeat.
    read.mail = wire::MailView{rich, "body", {item(40, kUnknownCode, kMost, 0, 0), item(41, kBread, -3, 0, 0)}};
    m.answer(read);
    ASSERT_EQ(m.p->market.view, View::Read);
    rows = m.drawn();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.second.kind == Kind::TakeStack; }), 2);
    EXPECT_TRUE(has_kind(rows, Kind::TakeCoin));
    // Taking the unknown stack names it by the letter's id and version.
    market::handle_event(*m.p, market::Control::with_d(Kind::TakeStack, 40));
    ASSERT_EQ(m.p->commands.size(), 1u);
    // This reference points into the front command, so the comparison has to come before the next
    // take.
    const auto& take = std::get<wc::Service>(m.p->commands.front().value).request->action;
    EXPECT_EQ(std::get<wire::service::TakeStack>(take.value), (wire::service::TakeStack{1, 1, 40}));
    m.take();
    // An empty reply to TakeStack counts as success and makes the panel read the letter again. The
    // take inside answer collects that second request, so the next reply has something to go to.
    m.answer({});
    m.answer({});  // the letter read again

    // Listings of an unknown item, counts and prices at both ends, a time
    // class past the last.
    m.p->open_market_view(View::Browse);
    m.take();
    wire::AuctionPage page;
    page.rows = {wire::Listing{5, 1, kUnknownCode, -5, kMost, std::nullopt, std::numeric_limits<std::int64_t>::min(), 255},
                 wire::Listing{6, kMost, kBread, kMost, 0, kMost, kMost, 0}};
    ASSERT_FALSE(m.pages.empty());
    // Listings are asked for with an Auction command, whose sender has its own reply type, so the
    // page goes out through pages and is polled here by hand.
    m.pages.back().answer(page);
    m.p->poll_market();
    rows = m.drawn();
    const auto unknown = std::find_if(rows.begin(), rows.end(), [](const auto& r) {
        return r.second.kind == Kind::ListingRow && r.second.d == 5;
    });
    ASSERT_NE(unknown, rows.end());
    // Searching backwards from position 0 is a test for a prefix. A kind without a name is written
    // as its number, so the row starts with 60000 × -5, the negative count unchanged.
    EXPECT_EQ(unknown->first.rfind(std::to_string(kUnknownCode) + " × -5", 0), 0u) << unknown->first;
    // A time class of 255 still reads as a label that exists, not as an index past the end of the
    // labels.
    EXPECT_NE(unknown->first.find("Very long"), std::string::npos) << unknown->first;
}

// A reply has room for several kinds of content at once. What the panel takes from it follows from
// the request it had sent, not from the fields that happen to be filled.
TEST(HostileAnswers, AMarketAnswerSpeaksOnlyForTheRequestItAnswers) {
    AtTheMailbox m;
    const wire::Listing listing{5, 1, kBread, 1, 10, std::nullopt, std::nullopt, 1};
    const wire::MailHeader header{3, 1, "Bo", "hi", 3'600, 0, 0, false};
    wire::VendorList vendor;
    vendor.resident = 500;
    wire::ShrineFolio folio;

    // The inbox's answer also carries a mail, listings, a shop and a shrine:
    // only the inbox is taken.
    wire::MarketReply stuffed;
    stuffed.inbox = {header};
    stuffed.mail = wire::MailView{header, "body", {}};
    stuffed.listings = {listing};
    stuffed.vendor = vendor;
    stuffed.shrine = folio;
    m.answer(stuffed);
    EXPECT_EQ(m.p->market.inbox.size(), 1u);
    EXPECT_FALSE(m.p->market.opened_mail);
    EXPECT_TRUE(m.p->market.listings.empty());
    EXPECT_FALSE(m.p->market.vendor_offer);
    EXPECT_FALSE(m.p->market.shrine_folio);
    EXPECT_EQ(m.p->market.view, View::Inbox);

    // With nothing asked, polling takes nothing and sends nothing.
    const auto inbox = m.p->market.inbox;
    for (int i = 0; i < 3; ++i) m.p->poll_market();
    EXPECT_TRUE(m.p->commands.empty());
    EXPECT_EQ(m.p->market.inbox, inbox);

    // A refused answer drops what it carries, whatever it is.
    market::handle_event(*m.p, market::Control::with_d(Kind::ReadMail, 3));
    m.take();
    wire::MarketReply refused;
    refused.error = "missing";
    refused.mail = wire::MailView{header, "body", {}};
    // The refused reply brings no letters either, so taking it by mistake would empty the list and
    // fail the comparison below.
    refused.inbox = {};
    m.answer(refused);
    EXPECT_FALSE(m.p->market.opened_mail);
    EXPECT_EQ(m.p->market.inbox, inbox);
    EXPECT_EQ(m.p->market.view, View::Inbox);
    // The error word missing reaches the player as a number in the common play state, while the
    // view stays on the inbox.
    EXPECT_EQ(m.p->play_state.error, 61047u);
}

TEST(HostileAnswers, MarketTextThatIsNotUtf8NeverReachesThePanels) {
    const auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
    const std::string reply =
        "{\"request\":1,\"error\":null,\"inbox\":[{\"id\":1,\"version\":1,\"sender\":\"B\xff\",\"subject\":\"s\","
        "\"seconds_left\":0,\"coin\":0,\"stacks\":0,\"returnable\":false}],\"listings\":[]}";
    EXPECT_FALSE(wire::MarketReply::from_json(bytes(reply)));
    std::string good = reply;
    // Both strings are two bytes long, so the corrected reply differs from the refused one in the
    // sender's second byte alone.
    good.replace(good.find("B\xff"), 2, "Bo");
    ASSERT_TRUE(wire::MarketReply::from_json(bytes(good)));
    // The temporary string made for bytes lives until the whole expression ends, so the span stays
    // valid while from_json reads it.
    EXPECT_FALSE(wire::AuctionPage::from_json(bytes("{\"request\":1,\"error\":\"g\xc3\",\"rows\":[],\"more\":false}")));
    EXPECT_TRUE(wire::AuctionPage::from_json(bytes("{\"request\":1,\"error\":\"g\",\"rows\":[],\"more\":false}")));
}

}  // namespace market_answers

}  // namespace
}  // namespace qm_client::play::testing

namespace qm_client::play::testing {
namespace {

using townsfolk::Target;
using townsfolk::TargetKind;

wire::TownsfolkText said(std::string words) { return {wire::TownsfolkText::Text{std::move(words)}}; }

// A conversation greeted and waiting for the Greet's answer.
struct Greeted {
    Panel p;
    // The resident table is filled before the greeting. Going back to the talk tab and clearing
    // the townsfolk requests lets a test count new ones from zero. The market commands are left
    // alone, and the shop test finds its request there.
    Greeted() {
        auto corven = qm_formats::testing::resident("corven");
        corven.name_key = "townsfolk_corven_name";
        p->townsfolk_table.residents = {corven};
        p->apply(in_world(1, character(1, "Ada"), {item(7, kBread, 4, 0, 0)}));
        p->greet_townsfolk(501, 1, 0);
        p->select_townsfolk_tab(townsfolk::kTalk, 0);
        p->townsfolk_requests.clear();
    }
    // Copies the conversation and resident of the open dialog, so with the pending press this is
    // an answer the dialog takes. Tests spoil one field or choose another press.
    wire::TownsfolkEvent reply_to(std::uint32_t press, std::size_t picks = 1) {
        wire::TownsfolkEvent e;
        e.press = press;
        e.conversation = p->conversation->conversation;
        e.resident = p->conversation->resident;
        e.input_max_characters = 40;
        wire::TownsfolkState::Reply r{said("Well met."), {}};
        for (std::size_t i = 0; i < picks; ++i) r.quick_picks.push_back(said("pick " + std::to_string(i)));
        e.state.value = std::move(r);
        return e;
    }
};

// What of the conversation an answer may change.
struct Seen {
    std::vector<townsfolk::Message> messages;
    std::vector<std::string> quick_picks;
    std::uint32_t reply = 0, pending = 0, limit = 0;
    bool waiting = false, ended = false;
    bool operator==(const Seen&) const = default;
};
// Copies the values, so a later event cannot alter an earlier snapshot. A conversation must be
// open, since it is dereferenced unchecked.
Seen seen(const PlayUi& ui) {
    const auto& c = *ui.conversation;
    return {c.messages, c.quick_picks, c.reply, c.pending_press, c.input_max_characters, c.waiting, c.ended};
}

TEST(HostileAnswers, TownsfolkEventsForNothingAwaitedLeaveTheDialogAsItWas) {
    struct Case {
        const char* what;
        std::function<void(wire::TownsfolkEvent&)> change;
    };
    // Every case starts from an answer that fits and bends it, so the changed fields are what must
    // get it refused.
    const Case cases[] = {
        {"a press never handed out", [](auto& e) { e.press += 40; }},
        {"an older press", [](auto& e) { e.press -= 1; }},
        {"another conversation", [](auto& e) { e.conversation += 1; }},
        {"another resident", [](auto& e) { e.resident += 1; }},
        {"a close of another conversation",
         [](auto& e) {
             e.conversation += 7;
             e.state.value = wire::TownsfolkState::Closed{};
         }},
        {"the largest limit on a stray press",
         [](auto& e) {
             // If the limit were taken before the press was checked, the snapshot would differ
             // here.
             e.press += 1;
             e.input_max_characters = std::numeric_limits<std::uint32_t>::max();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Greeted g;
        const Seen before = seen(*g.p);
        auto e = g.reply_to(g.p->conversation->pending_press);
        c.change(e);
        g.p->townsfolk_event(e);
        EXPECT_EQ(seen(*g.p), before);
        EXPECT_TRUE(g.p->townsfolk_requests.empty());
        EXPECT_TRUE(g.p->townsfolk_open);
    }
    // A second answer to a press already answered is not taken either.
    Greeted g;
    g.p->townsfolk_event(g.reply_to(g.p->conversation->pending_press));
    const Seen answered = seen(*g.p);
    // After the first answer the conversation's reply field holds the press already answered, so
    // this sends the same number a second time.
    g.p->townsfolk_event(g.reply_to(g.p->conversation->reply));
    EXPECT_EQ(seen(*g.p), answered);
    // And with no conversation open nothing opens one.
    g.p->close_townsfolk(0);
    // Closing may queue a request of its own; clearing keeps it out of the check that the stray
    // event causes none.
    g.p->townsfolk_requests.clear();
    wire::TownsfolkEvent stray;
    stray.press = 1;
    stray.conversation = 1;
    stray.resident = 501;
    stray.state.value = wire::TownsfolkState::Reply{said("Hello?"), {said("Yes")}};
    g.p->townsfolk_event(stray);
    EXPECT_FALSE(g.p->conversation);
    EXPECT_FALSE(g.p->townsfolk_open);
    EXPECT_TRUE(g.p->townsfolk_requests.empty());
}

// The pick number is sent as one byte, so 255 is the last that fits. Cut down to a byte, 299 would
// become 43, a different pick that does exist.
TEST(HostileAnswers, MoreQuickPicksThanAPickNumberHoldsSendNoneBeyondIt) {
    Greeted g;
    g.p->townsfolk_event(g.reply_to(g.p->conversation->pending_press, 300));
    ASSERT_EQ(g.p->conversation->quick_picks.size(), 300u);
    (void)townsfolk::panel::lay_out(*g.p, 1280, 720, 0);
    const Seen before = seen(*g.p);
    // A pick numbered past one byte is never sent as another one.
    g.p->activate_townsfolk(Target::number(TargetKind::QuickPick, 299), 0, 1);
    // Number 300 is also one past the end of the list, whose last index is 299.
    g.p->activate_townsfolk(Target::number(TargetKind::QuickPick, 300), 0, 1);
    EXPECT_TRUE(g.p->townsfolk_requests.empty());
    EXPECT_EQ(seen(*g.p), before);
    g.p->activate_townsfolk(Target::number(TargetKind::QuickPick, 255), 0, 1);
    ASSERT_EQ(g.p->townsfolk_requests.size(), 1u);
    const auto* pick = std::get_if<wire::TownsfolkAction::QuickPick>(&g.p->townsfolk_requests.back().action.value);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->index, 255);
}

TEST(HostileAnswers, TownsfolkTextThatIsNotUtf8OrBlankNeverReachesTheDialog) {
    const auto decode = [](const std::string& text) {
        return wire::TownsfolkEvent::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    // Builds a whole event around the two texts, so each refusal below comes from the text put in.
    const auto event = [](std::string reply, std::string pick) {
        return "{\"press\":1,\"conversation\":1,\"resident\":501,\"input_max_characters\":40,\"error\":0,"
               "\"state\":{\"Reply\":{\"reply\":{\"Text\":\"" +
               reply + "\"},\"quick_picks\":[{\"Text\":\"" + pick + "\"}]}}}";
    };
    ASSERT_TRUE(decode(event("Well met.", "Hello")));
    EXPECT_FALSE(decode(event("Well \xff met.", "Hello")));
    EXPECT_FALSE(decode(event("Well met.", "Hel\xc3")));
    EXPECT_FALSE(decode(event("   ", "Hello")));
    // The escape is plain ASCII in the JSON and turns into a control character when decoded, so
    // this case is about the decoded text and not about its bytes.
    EXPECT_FALSE(decode(event("Well met.", "bell\\u0007")));
    // Identity numbers of 0 name nothing the dialog awaits.
    EXPECT_FALSE(decode("{\"press\":0,\"conversation\":1,\"resident\":501,\"input_max_characters\":0,\"error\":0,"
                        "\"state\":\"Closed\"}"));
}

TEST(HostileAnswers, AShopAnswerForAnotherResidentOrUnknownGoodsKeepsTheDialog) {
    // The answer names another resident than the one asked: no shop.
    {
        Greeted g;
        ASSERT_EQ(g.p->commands.size(), 1u);
        auto* asked = std::get_if<qm_net::world_client::Service>(&g.p->commands.front().value);
        ASSERT_TRUE(asked);
        wire::MarketReply answer;
        // The request number matches the one asked, which leaves the resident, 777 in place of
        // 501, as the mismatch.
        answer.request = asked->request->request;
        answer.vendor = wire::VendorList{777, {wire::VendorGood{kBread, 5, 10}}, {}};
        asked->reply.answer(std::move(answer));
        g.p->poll_market();
        EXPECT_FALSE(g.p->market.vendor_offer);
        // The shop tab is missing from the list, yet the conversation stays open.
        EXPECT_EQ(g.p->townsfolk_tabs(), (std::vector<townsfolk::Tab>{0, 3}));
        EXPECT_TRUE(g.p->conversation);
    }
    // Goods the pack does not know, and counts past every limit, are drawn
    // and sold within what the player carries.
    Greeted g;
    // Points into the command queue, so the answer has to be sent before the queue is cleared
    // further down.
    auto* asked = std::get_if<qm_net::world_client::Service>(&g.p->commands.front().value);
    ASSERT_TRUE(asked);
    wire::MarketReply answer;
    answer.request = asked->request->request;
    answer.vendor = wire::VendorList{501,
                                     {wire::VendorGood{kUnknownCode, kMost, kMost}, wire::VendorGood{kBread, kMost, -1}},
                                     {wire::BuybackEntry{1, kUnknownCode, kMost, kMost}}};
    asked->reply.answer(std::move(answer));
    g.p->poll_market();
    ASSERT_TRUE(g.p->market.vendor_offer);
    // Drops the answered shop request, so the count after the picks covers sales alone.
    g.p->commands.clear();
    g.p->apply(in_world(2, character(1, "Ada"), {item(7, kBread, kMost, 0, 0)}));
    g.p->select_townsfolk_tab(townsfolk::kShop, 0);
    ASSERT_EQ(g.p->townsfolk_tab, townsfolk::kShop);
    const FrontFrame shop = townsfolk::panel::lay_out(*g.p, 1280, 720, 0);
    EXPECT_FALSE(shop.panels.empty());
    g.p->activate_townsfolk(Target::byte(TargetKind::ShopPage, 1), 0, 1);
    (void)townsfolk::panel::lay_out(*g.p, 1280, 720, 0);
    g.p->pick_for_sale(1, 0, 0);
    g.p->pick_for_sale(3, 0, 0);
    g.p->pick_for_sale(4, 0, 0);
    // Three picks lead to a single command, the sale of item 7, the one stack carried. Its
    // quantity has to lie between 1 and the full count.
    ASSERT_EQ(g.p->commands.size(), 1u);
    const auto* sale = std::get_if<qm_net::world_client::Service>(&g.p->commands.back().value);
    ASSERT_TRUE(sale);
    const auto* sell = std::get_if<wire::service::VendorSell>(&sale->request->action.value);
    ASSERT_TRUE(sell);
    EXPECT_GT(sell->quantity, 0);
    EXPECT_LE(sell->quantity, kMost);
    EXPECT_EQ(sell->item, 7);
    EXPECT_TRUE(g.p->conversation);
    EXPECT_EQ(g.p->townsfolk_tab, townsfolk::kShop);
}

}  // namespace
}  // namespace qm_client::play::testing
