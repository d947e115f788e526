// The market panel: form fields, controls, requests and their answers.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"

namespace qm_client::play {
namespace {

using namespace testing;
using market::Control;
using market::Kind;
using market::View;
namespace service = wire::service;
namespace wc = qm_net::world_client;

// Plays the world's part against the market panel. Opening a service or pressing a control queues
// a command; drain takes the commands out and keeps their reply senders, and answer replies
// through the newest mail sender and polls so that the panel takes the reply. SetUp leaves the
// mailbox's first inbox request queued and pending, and the panel starts no other request while
// one is waiting, so tests that press controls first drain and send an empty answer. Auction
// replies are kept apart in pages, and tests answer those and call poll_market themselves. The
// checks then look at the view, the form fields, the error number and the next command.
struct Mailbox : ::testing::Test {
    Panel p;
    std::vector<wc::ReplySender<wire::MarketReply>> answers;
    std::vector<wc::ReplySender<wire::AuctionPage>> pages;

    void SetUp() override {
        p->apply(in_world(1, character(1, "Ada"), {item(7, kBread, 3, 0, 0), item(8, kRope, 1, 1, 0), item(9, kRope, 1, 6, 0)}));
        wire::ServicePanel panel;
        // Kind 1 opens the mailbox and kind 2 the auction house. The limit of two attachments is
        // what the composing test runs into.
        panel.kind = 1;
        panel.attachments = 2;
        panel.subject_chars = 10;
        panel.body_chars = 20;
        p->market_service(panel);
    }
    // The sending ends of the queued commands, kept so that the test can answer.
    std::vector<wire::ServiceAction> drain() {
        std::vector<wire::ServiceAction> sent;
        while (!p->commands.empty()) {
            auto command = std::move(p->commands.front());
            // The command was moved out before this, so one of another type is simply dropped here
            // with no trace in the result.
            p->commands.pop_front();
            if (auto* s = std::get_if<wc::Service>(&command.value)) {
                sent.push_back(s->request->action);
                // A sender destroyed without an answer closes its slot, and the panel reports that
                // as an error, so it is moved out before the command goes away.
                answers.push_back(std::move(s->reply));
            } else if (auto* a = std::get_if<wc::Auction>(&command.value)) {
                pages.push_back(std::move(a->reply));
            }
        }
        return sent;
    }
    // The mailbox's opening answered, then the auction house opened over it.
    void open_auction() {
        drain();
        answer({});
        wire::ServicePanel auction;
        auction.kind = 2;
        // Leaves the auction house's first page request queued and pending; a test that wants to
        // answer it has to drain once more.
        p->market_service(auction);
    }
    void answer(wire::MarketReply reply) {
        ASSERT_FALSE(answers.empty());
        // Uses the newest sender, so drain must have run since the request was made.
        answers.back().answer(std::move(reply));
        // The panel takes a reply only when it polls, so without this call its state would not
        // change.
        p->poll_market();
    }
};

TEST(MarketFields, NumbersReadWholeTexts) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> number;
    };
    // The whole text must be one number: a sign in front is fine, but a trailing space, a lone
    // sign or an exponent gives nothing. Both ends of the 64-bit range are read, and one past the
    // upper end gives nothing rather than a wrapped or capped value.
    for (const Case& c : {Case{"+7", 7}, Case{"7 ", std::nullopt}, Case{"-3", -3}, Case{"", std::nullopt}, Case{"-", std::nullopt},
                          Case{"9223372036854775807", INT64_MAX}, Case{"9223372036854775808", std::nullopt},
                          Case{"-9223372036854775808", INT64_MIN}, Case{"1e3", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(market::parse_number(c.text), c.number);
    }
}

TEST_F(Mailbox, StepsRoundToTheLeadingDigit) {
    drain();
    answer({});
    struct Case {
        std::uint8_t field;
        std::optional<std::string> start;
        bool up;
        std::optional<std::string> after;
        std::optional<std::string> price = std::nullopt;
    };
    // The step is the size of the leading digit: 99 goes up by 10 to 109, and 1000 by 1000 to
    // 2000. Going down from a power of ten uses the smaller step, so 1000 becomes 900 and 10
    // becomes 9. Near the top the value stops at the 64-bit maximum. Field 5 never falls below 1,
    // while field 7 is emptied by a step down from 1; an empty field 7 starts at twice the
    // starting price, 15 giving 30, or at 2 without one.
    const std::vector<Case> cases = {
        {7, std::nullopt, true, "30", "15"}, {7, std::nullopt, true, "2"},  {7, "1", false, std::nullopt},
        {5, "1", false, "1"},                {5, "9", true, "10"},          {5, "99", true, "109"},
        {5, "1000", true, "2000"},           {5, "1000", false, "900"},     {5, "10", false, "9"},
        {5, "9223372036854775800", true, "9223372036854775807"},           {5, std::nullopt, false, std::nullopt},
        {5, std::nullopt, true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.value_or("-") + (c.up ? " up" : " down"));
        // Each case starts from an empty form, so a missing start value really is a missing field
        // and no price is carried over.
        p->market.fields.clear();
        if (c.start) p->market.fields[c.field] = *c.start;
        if (c.price) p->market.fields[market::kFieldStart] = *c.price;
        market::handle_event(*p, Control::of(Kind::StepField, c.field, c.up ? 1 : 0));
        const auto found = p->market.fields.find(c.field);
        if (c.after) {
            ASSERT_NE(found, p->market.fields.end());
            EXPECT_EQ(found->second, *c.after);
        } else {
            EXPECT_EQ(found, p->market.fields.end());
        }
    }
}

TEST_F(Mailbox, OpeningSendsTheInboxAndASecondControlWaits) {
    const auto sent = drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<service::Inbox>(sent[0].value));
    EXPECT_EQ(p->market.view, View::Inbox);
    EXPECT_EQ(p->sheet.kind, Sheet::Kind::Market);
    // The inbox request is still unanswered, so this press must queue nothing.
    market::handle_event(*p, Control::with_d(Kind::ReadMail, 4));
    EXPECT_TRUE(drain().empty());
    wire::MarketReply inbox;
    // A header without a sender is shown as coming from the auctioneer. The 7300 seconds are shown
    // as 2 h, since 7200 make two full hours, and 150 coins as 1 s 50 c.
    inbox.inbox = {wire::MailHeader{4, 2, std::nullopt, "Sold", 7300, 150, 1, true}};
    answer(inbox);
    EXPECT_EQ(p->market.inbox.size(), 1u);
    const auto row = std::find_if(p->widgets.begin(), p->widgets.end(), [](const Widget& w) {
        return w.action.kind == Act::Market && w.action.control.kind == Kind::ReadMail;
    });
    ASSERT_NE(row, p->widgets.end());
    EXPECT_EQ(row->label, "Auctioneer · Sold · 2 h · 1 stacks · 1 s 50 c");
}

TEST_F(Mailbox, TakingAStackReadsTheMailAgain) {
    drain();
    answer({});
    market::handle_event(*p, Control::with_d(Kind::ReadMail, 4));
    drain();
    wire::MarketReply read;
    read.mail = wire::MailView{wire::MailHeader{4, 2, "Bo", "Gift", 100, 0, 1, false}, "for you", {item(50, kBread, 2, 0, 0)}};
    answer(read);
    EXPECT_EQ(p->market.view, View::Read);
    market::handle_event(*p, Control::with_d(Kind::TakeStack, 50));
    auto sent = drain();
    ASSERT_EQ(sent.size(), 1u);
    const auto& take = std::get<service::TakeStack>(sent[0].value);
    // The id and version come from the mail that was opened, and only the item from the pressed
    // control.
    EXPECT_EQ(take.id, 4);
    EXPECT_EQ(take.version, 2);
    EXPECT_EQ(take.item, 50);
    // An empty answer means the stack was taken. The panel then asks for mail 4 again by itself,
    // so what it shows comes from the world and not from its own guess.
    answer({});
    sent = drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<service::Read>(sent[0].value).i, 4);
}

TEST_F(Mailbox, AMailWithoutCoinOrItemsOffersDelete) {
    drain();
    answer({});
    // The opened mail is set directly, with 0 coin and no items, since only the rows built from it
    // matter here.
    p->market.opened_mail = wire::MailView{wire::MailHeader{4, 2, "Bo", "Hi", 100, 0, 0, false}, "hello", {}};
    p->market.view = View::Read;
    const auto rows = market::rows(*p);
    const auto has = [&](Kind kind) {
        return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.second.kind == kind; });
    };
    EXPECT_TRUE(has(Kind::DeleteMail));
    EXPECT_FALSE(has(Kind::TakeAll));
    EXPECT_FALSE(has(Kind::SendBack));
}

TEST_F(Mailbox, ComposingChoosesAtMostTheAttachmentsAndSendsInItemOrder) {
    drain();
    answer({});
    p->open_market_view(View::Compose);
    // Stacks 8 and 7 fill the two places, so the press on 9 changes nothing.
    for (std::int64_t id : {8, 7, 9}) market::handle_event(*p, Control::with_d(Kind::ToggleStack, id));
    EXPECT_EQ(p->market.chosen_stacks, (std::vector<std::int64_t>{8, 7}));
    // The first press takes 8 out and the second puts it back, which leaves the same two stacks
    // chosen.
    market::handle_event(*p, Control::with_d(Kind::ToggleStack, 8));
    market::handle_event(*p, Control::with_d(Kind::ToggleStack, 8));
    p->market.fields[market::kFieldTo] = "Bo";
    // "12x" is not a whole number, so sending stops with an error notice and no command is queued.
    // The form is kept, and correcting the coin field is enough to send.
    p->market.fields[market::kFieldCoin] = "12x";
    market::handle_event(*p, Control::of(Kind::SendMail));
    EXPECT_EQ(p->play_state.error, 61030u);
    EXPECT_TRUE(drain().empty());
    p->market.fields[market::kFieldCoin] = "12";
    market::handle_event(*p, Control::of(Kind::SendMail));
    auto sent = drain();
    ASSERT_EQ(sent.size(), 1u);
    const auto& send = std::get<service::Send>(sent[0].value);
    EXPECT_EQ(send.recipient, "Bo");
    EXPECT_EQ(send.coin, 12);
    // The pairs run by item id, 7 before 8, although 8 was the first one pressed.
    EXPECT_EQ(send.stacks, (std::vector<std::pair<std::int64_t, std::int64_t>>{{7, 1}, {8, 1}}));
    // Only the successful answer clears the form and returns to the inbox, which is then asked for
    // again.
    answer({});
    EXPECT_TRUE(p->market.fields.empty());
    EXPECT_TRUE(p->market.chosen_stacks.empty());
    EXPECT_EQ(p->market.view, View::Inbox);
    sent = drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<service::Inbox>(sent[0].value));
}

// The world's answer may come while the panel looks at the slot: a thread
// answers right after the panel found nothing there and before it judges
// whether the slot closed. The answer is taken, the mail counts as sent,
// the inbox is asked for again and the mail is not sent a second time.
TEST_F(Mailbox, AnAnswerArrivingWhileThePanelLooksIsTakenNotLost) {
    drain();
    answer({});
    p->open_market_view(View::Compose);
    p->market.fields[market::kFieldTo] = "Bo";
    market::handle_event(*p, Control::of(Kind::SendMail));
    ASSERT_EQ(drain().size(), 1u);
    // Points into the pending request, so it is good only while that request waits; it is used to
    // place the hook before any poll.
    auto* waiting = std::get_if<market::ServiceWait>(&p->market.pending);
    ASSERT_NE(waiting, nullptr);
    bool raced = false;
    waiting->reply.after_empty_look([&] {
        // The hook can run on more than one look, but the request may be answered only once, so
        // later calls return at once.
        if (std::exchange(raced, true)) return;
        std::thread world([&] { answers.back().answer({}); });
        // Joining makes sure the answer has arrived before the panel goes on to ask whether the
        // slot closed, which makes the race happen on every run.
        world.join();
    });
    p->poll_market();
    // Polls again, so the result must be the same whether the answer is taken on the first look or
    // on the next, and a second poll must not send or report anything more.
    p->poll_market();
    EXPECT_TRUE(raced);
    EXPECT_EQ(p->play_state.error, 0u);
    EXPECT_TRUE(p->market.fields.empty());
    EXPECT_EQ(p->market.view, View::Inbox);
    const auto sent = drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<service::Inbox>(sent[0].value));
}

// Whatever the fields hold, the mail the panel builds can be written: a byte
// that starts no UTF-8 character goes out as U+FFFD, so the world client
// sends it, the world answers, and the panel never reports a lost link for a
// request it built.
TEST_F(Mailbox, AMailWithBrokenTextIsWrittenAndAnswered) {
    drain();
    answer({});
    p->open_market_view(View::Compose);
    // Three kinds of broken text: a lead byte at the end, a lead byte followed by an ordinary
    // character, and a lead byte alone. Each bad byte becomes one U+FFFD, and the "!" after the
    // second is kept.
    p->market.fields[market::kFieldTo] = "B\xf0";
    p->market.fields[market::kFieldSubject] = "caf\xe9!";
    p->market.fields[market::kFieldBody] = "\xc3";
    market::handle_event(*p, Control::of(Kind::SendMail));
    ASSERT_EQ(p->commands.size(), 1u);
    // The command is read while it is still queued, before drain moves its sender out.
    const auto* built = std::get_if<wc::Service>(&p->commands.front().value);
    ASSERT_NE(built, nullptr);
    const std::string text = built->request->to_json();
    const std::string kReplaced = "\xef\xbf\xbd";
    EXPECT_NE(text.find(R"({"Send":{"recipient":"B)" + kReplaced + R"(","subject":"caf)" + kReplaced +
                         R"(!","body":")" + kReplaced + R"(","coin":0,"stacks":[]}})"),
              std::string::npos)
        << text;
    drain();
    answer({});
    EXPECT_EQ(p->play_state.error, 0u);
    EXPECT_EQ(p->market.view, View::Inbox);
}

TEST_F(Mailbox, ErrorsAndAClosedSlotBecomeNotices) {
    drain();
    wire::MarketReply busy;
    busy.error = "busy";
    answer(busy);
    EXPECT_EQ(p->play_state.error, 61049u);
    // The busy answer ended the first request, so this press can queue a new one, whose slot is
    // then closed without a reply.
    market::handle_event(*p, Control::with_d(Kind::ReadMail, 4));
    drain();
    answers.clear();  // the world link went away
    p->poll_market();
    EXPECT_EQ(p->play_state.error, 61030u);
    EXPECT_FALSE(p->market.request_pending());
    // Error words are matched by exact case, so "Busy" gets the general notice and not the one for
    // "busy". The same word may also have its own notice for a shrine, as "range" does.
    EXPECT_EQ(market::error_notice("Busy"), 61030u);
    EXPECT_EQ(market::shrine_notice("range"), 61083u);
    EXPECT_EQ(market::error_notice("range"), 61048u);
}

TEST_F(Mailbox, RequestNumbersSkipZero) {
    // This is the largest 32-bit value, so adding one wraps to 0; that number is skipped and 1 is
    // used.
    p->market.request_counter = 4'294'967'295u;
    EXPECT_EQ(market::next_request(p->market), 1u);
}

TEST_F(Mailbox, AnotherServiceDiscardsTheFormAndThePendingRequest) {
    p->market.fields[market::kFieldTo] = "Bo";
    p->market.chosen_stacks = {7};
    // The inbox request from SetUp has not been answered, so there is something to discard.
    EXPECT_TRUE(p->market.request_pending());
    wire::ServicePanel auction;
    auction.kind = 2;
    p->market_service(auction);
    EXPECT_TRUE(p->market.fields.empty());
    EXPECT_TRUE(p->market.chosen_stacks.empty());
    EXPECT_EQ(p->market.view, View::Browse);
    // The new service's own request takes the place of the mailbox's, so a late inbox answer has
    // nothing left to reach.
    EXPECT_TRUE(std::holds_alternative<market::AuctionWait>(p->market.pending));
    wire::ServicePanel ended;
    p->sheet = Sheet{Sheet::Kind::Chat, {}};
    p->market.edited_field = market::kNoField;
    // A service panel with no kind set arrives while the chat is shown, and it must leave the
    // waiting auction request alone.
    p->market_service(ended);
    EXPECT_TRUE(std::holds_alternative<market::AuctionWait>(p->market.pending));
}

TEST_F(Mailbox, AuctionSearchAndRows) {
    open_auction();
    drain();
    wire::AuctionPage page;
    // An answer can carry an error and rows together: the notice is set, and the listings and the
    // more flag are still taken.
    page.error = "gone";
    page.more = true;
    page.rows = {wire::Listing{3, 1, 999, 4, 50, std::nullopt, 200, 1}};
    pages.back().answer(page);
    p->poll_market();
    EXPECT_EQ(p->play_state.error, 61047u);
    ASSERT_EQ(p->market.listings.size(), 1u);
    EXPECT_TRUE(p->market.more);
    const auto rows = market::rows(*p);
    const auto listing = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.second.kind == Kind::ListingRow; });
    ASSERT_NE(listing, rows.end());
    // Code 999 has no name, so the line shows the number itself. With no bid yet, the 50 shown is
    // the starting price; the 200 is what brings the Buy out row.
    EXPECT_EQ(listing->first, "999 × 4 · bid 50 c · Medium");
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.second.kind == Kind::BuyOut; }));
    // A typed name filters by the item names, lowercased.
    p->market.fields[market::kFieldName] = " ROP ";
    p->query_auctions();
    ASSERT_EQ(p->commands.size(), 1u);
    const auto& query = *std::get<wc::Auction>(p->commands.back().value).query;
    EXPECT_EQ(query.codes, std::vector<std::uint32_t>{kRope});
}

// A listing's line names the listing; its Bid and Buy out are the buttons.
// The line is drawn as a line (no fill, nothing on hover, a ring only while
// focused), and a press on it changes nothing.
TEST_F(Mailbox, AListingsLineNamesItAndIsDrawnAsNoButton) {
    open_auction();
    // Drops the page request by hand, so that the listings set below stay as they are and a
    // request started by the press would show up.
    p->market.pending = std::monostate{};
    p->market.listings = {wire::Listing{3, 1, kBread, 4, 50, std::nullopt, 200, 1}};
    p->set_window(1280, 720, 1);
    p->build_sheet();
    const auto index_of = [&](Kind kind) {
        const auto at = std::find_if(p->widgets.begin(), p->widgets.end(), [&](const Widget& w) {
            return w.action.kind == Act::Market && w.action.control.kind == kind;
        });
        EXPECT_NE(at, p->widgets.end());
        return static_cast<std::size_t>(at - p->widgets.begin());
    };
    const std::size_t line = index_of(Kind::ListingRow);
    const std::size_t bid = index_of(Kind::PlaceBid);
    // The same window size and scale are given to the layout here and to the frame later, so that
    // both place the widgets alike.
    const auto layout = p->fit_list_sheet(1280, 720, sheet_scale(*p, 1280, 720, 1));
    const auto rect_of = [&](std::size_t widget) {
        const auto s = std::find_if(layout.spots.begin(), layout.spots.end(), [&](const auto& spot) { return spot.widget == widget; });
        EXPECT_NE(s, layout.spots.end());
        return s == layout.spots.end() ? Rect{} : s->rect;
    };
    const Rect line_rect = rect_of(line);
    const Rect bid_rect = rect_of(bid);
    // The panels drawn over exactly a spot's rectangle, with their fills.
    const auto over = [&](Rect r) {
        std::vector<qm_render::front::Color> fills;
        for (const auto& panel : p->frame(1280, 720, 1).panels) {
            // Exact comparison works because the spots and the drawn panels come from the same
            // layout; any rounding between them would leave the list empty.
            if (panel.rect.x == r.x && panel.rect.y == r.y && panel.rect.w == r.w && panel.rect.h == r.h) fills.push_back(panel.fill);
        }
        return fills;
    };
    // Puts the focus on a third widget, so that no focus ring is drawn over the line or the Bid
    // button while hovering is tested.
    p->focus = index_of(Kind::OpenView);
    p->hover.reset();
    EXPECT_TRUE(over(line_rect).empty());
    const auto bid_resting = over(bid_rect);
    ASSERT_EQ(bid_resting.size(), 1u);
    p->hover = line;
    EXPECT_TRUE(over(line_rect).empty());
    p->hover = bid;
    const auto bid_hovered = over(bid_rect);
    ASSERT_EQ(bid_hovered.size(), 1u);
    EXPECT_FALSE(bid_hovered[0].same_rgb(bid_resting[0])) << "the Bid button lights on hover";
    // Hover is cleared before the line gets the focus, so the one panel found can only be the
    // ring.
    p->hover.reset();
    p->focus = line;
    const auto ringed = over(line_rect);
    ASSERT_EQ(ringed.size(), 1u);
    // The ring is a panel with a fully transparent fill: an outline and no button face.
    EXPECT_EQ(ringed[0].a, 0.0f);

    // Counts are taken before the press and compared after it, because the queues need not be
    // empty at this point.
    const auto widgets_before = p->widgets.size();
    const auto commands_before = p->commands.size();
    const auto requests_before = p->requests.size();
    p->activate(p->widgets[line].action, 0);
    EXPECT_EQ(p->commands.size(), commands_before);
    EXPECT_EQ(p->requests.size(), requests_before);
    EXPECT_FALSE(p->market.request_pending());
    EXPECT_TRUE(p->sheet_open);
    EXPECT_EQ(p->sheet.kind, Sheet::Kind::Market);
    EXPECT_EQ(p->market.view, View::Browse);
    EXPECT_EQ(p->widgets.size(), widgets_before);
}

// The browse's class chips and page buttons each ask the page again: a
// class starts from the first page, a page keeps the class.
TEST_F(Mailbox, ClassChipsAndPageButtonsAskForTheirPage) {
    open_auction();
    drain();
    wire::AuctionPage first;
    first.more = true;
    first.rows = {wire::Listing{3, 1, kBread, 4, 50, std::nullopt, std::nullopt, 1}};
    pages.back().answer(first);
    p->poll_market();
    struct Case {
        const char* press;
        Control control;
        std::optional<std::uint8_t> class_;
        std::uint32_t page;
    };
    // The cases run in order and each starts from the page the last one left: no class goes to
    // page 1, class 1 starts at 0, moves to 1 and back to 0, and dropping the class gives page 0
    // again. In SetPage the last argument is 1 for next and 0 for previous.
    for (const Case& c : {Case{"Next page", Control::of(Kind::SetPage, 0, 0, 1), std::nullopt, 1},
                          Case{"Herbs", Control::of(Kind::SetClass, 1, 1), 1, 0},
                          Case{"Next page with a class", Control::of(Kind::SetPage, 0, 0, 1), 1, 1},
                          Case{"Previous page", Control::of(Kind::SetPage, 0, 0, 0), 1, 0},
                          Case{"All classes", Control::of(Kind::SetClass, 0, 3), std::nullopt, 0}}) {
        SCOPED_TRACE(c.press);
        const auto rows = market::rows(*p);
        const bool offered = std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
            // The second argument is compared only when a class is being set; for page buttons and
            // "All classes" it makes no difference to which row is meant.
            return r.second.kind == c.control.kind && r.second.a == c.control.a && r.second.c == c.control.c &&
                   (c.control.kind != Kind::SetClass || c.control.a == 0 || r.second.b == c.control.b);
        });
        EXPECT_TRUE(offered) << "the sheet offers the press";
        market::handle_event(*p, c.control);
        ASSERT_EQ(p->commands.size(), 1u);
        const auto& query = *std::get<wc::Auction>(p->commands.back().value).query;
        EXPECT_EQ(query.class_, c.class_);
        EXPECT_EQ(query.page, c.page);
        drain();
        wire::AuctionPage answered;
        // Saying that more pages follow keeps the next-page button on offer for the coming case,
        // and the answer itself frees the panel to send again.
        answered.more = true;
        answered.rows = first.rows;
        pages.back().answer(answered);
        p->poll_market();
    }
}

TEST_F(Mailbox, SellViewPutsAStartingPriceOnce) {
    drain();
    answer({});
    p->open_market_view(View::Sell);
    EXPECT_EQ(p->sheet.kind, Sheet::Kind::Items);
    // Opening the sell view fills an empty starting price with 10. The second opening finds "25"
    // there and keeps what was typed.
    EXPECT_EQ(p->market.fields[market::kFieldStart], "10");
    EXPECT_EQ(p->market.duration, 1);
    p->market.fields[market::kFieldStart] = "25";
    p->open_market_view(View::Sell);
    EXPECT_EQ(p->market.fields[market::kFieldStart], "25");
}

TEST_F(Mailbox, ListingsWithABidCannotBeCancelled) {
    drain();
    answer({});
    p->market.view = View::MyListings;
    // The first listing already has a bid of 60 and the second has none, so only the second may
    // offer a cancel row.
    p->market.listings = {wire::Listing{3, 1, kBread, 4, 50, 60, std::nullopt, 0}, wire::Listing{4, 1, kBread, 4, 50, std::nullopt, std::nullopt, 0}};
    const auto rows = market::rows(*p);
    const auto cancels = std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.second.kind == Kind::CancelListing; });
    EXPECT_EQ(cancels, 1);
}

TEST_F(Mailbox, TypingInPlaceCommitsTrimmedText) {
    drain();
    answer({});
    p->open_market_view(View::Compose);
    market::handle_event(*p, Control::edit(market::kFieldTo));
    EXPECT_TRUE(p->market.typing_in_place);
    // The characters are typed before anything is committed; the commit trims " Bo " to "Bo",
    // stores it in the field and ends the editing.
    for (char32_t c : {U' ', U'B', U'o', U' '}) p->type_char(c);
    p->commit_market_typing();
    EXPECT_EQ(p->market.fields[market::kFieldTo], "Bo");
    EXPECT_FALSE(p->market.editing());
}

}  // namespace
}  // namespace qm_client::play
