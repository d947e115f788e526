// The townsfolk dialog, its targets and the shop's sale picker.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qm_formats/testing/townsfolk.hpp"

namespace qm_client::play {
namespace {

using namespace testing;
using townsfolk::Target;
using townsfolk::TargetKind;
namespace ft = qm_formats::testing;

// Drives conversations, service rows and the sale picker through the panel's own calls and checks
// the state and the requests they leave. A press or greeting queues messages in one of three
// lists: townsfolk_requests for talk, commands for the shop and requests for the world's services.
// Tests play the other side by passing events to townsfolk_event, which takes a reply only if its
// press number is the awaited one. The order is therefore greet, choose the talk tab, then answer,
// and lists are emptied before the step whose output is measured. Selling builds on Talking with
// filled bags and a trader's offer.
constexpr std::uint64_t kCorven = 501;

wire::TownsfolkText said(std::string words) { return {wire::TownsfolkText::Text{std::move(words)}}; }
// Carries a key for the panel to look up instead of the words themselves, so unlike said() it can
// name a text that does not exist.
wire::TownsfolkText stored(std::string key) { return {wire::TownsfolkText::Key{std::move(key)}}; }
constexpr std::uint64_t kOllm = 502;

// Starts each test in the world with two residents known and no conversation open. Greeting takes
// a place in the table counted from 1: Corven is 1 and Ollm is 2.
struct Talking : ::testing::Test {
    Panel p;
    void SetUp() override {
        auto corven = ft::resident("corven");
        corven.name_key = "townsfolk_corven_name";
        corven.fallback_keys = {"townsfolk_corven_fallback_1"};
        auto ollm = ft::resident("ollm");
        ollm.name_key = "townsfolk_ollm_name";
        p->townsfolk_table.residents = {corven, ollm};
        p->apply(in_world(1, character(1, "Ada")));
        // Drops whatever entering the world queued, so tests can count from an empty list.
        p->requests.clear();
    }
    // Empties the list as it reads it, so each call returns only what was queued since the last
    // one.
    std::vector<wire::TownsfolkRequest> taken() {
        std::vector<wire::TownsfolkRequest> out(p->townsfolk_requests.begin(), p->townsfolk_requests.end());
        p->townsfolk_requests.clear();
        return out;
    }
    // Copies the conversation and resident from the live conversation, so one must be open when
    // this is called. The caller picks the press number, to match the awaited one or to miss it.
    wire::TownsfolkEvent reply(std::uint32_t press, wire::TownsfolkText line, wire::TownsfolkText pick, std::uint32_t max = 40) {
        std::vector<wire::TownsfolkText> picks{std::move(pick)};
        wire::TownsfolkEvent e;
        e.press = press;
        e.conversation = p->conversation->conversation;
        e.resident = p->conversation->resident;
        e.input_max_characters = max;
        e.state.value = wire::TownsfolkState::Reply{std::move(line), std::move(picks)};
        return e;
    }
    // Greeting alone sends no talk request; the first choice of the talk tab does, and that
    // request gets press 1 in a fresh panel.
    void greet_and_talk() {
        p->greet_townsfolk(kCorven, 1, 0);
        p->select_townsfolk_tab(townsfolk::kTalk, 0);
    }
};

TEST_F(Talking, GreetingAskForTheShopOnceAndOpensTheOverview) {
    p->greet_townsfolk(kCorven, 1, 0);
    ASSERT_TRUE(p->conversation);
    EXPECT_EQ(p->conversation->name, "Steward Corven");
    EXPECT_TRUE(p->townsfolk_open);
    EXPECT_EQ(p->townsfolk_focus, Target::tab(townsfolk::kOverview));
    // The one command is the ask for the shop. Nothing is said to the resident until the talk tab
    // is chosen.
    EXPECT_EQ(p->commands.size(), 1u);
    EXPECT_TRUE(p->townsfolk_requests.empty());
    // The shop answer for this resident is held: greeting again asks nothing.
    p->market.vendor_offer = wire::VendorList{kCorven, {wire::VendorGood{1, 2, 3}}, {}};
    // The ask must no longer be pending and the offer must name this resident; together they tell
    // the panel that it holds the answer.
    p->market.pending_vendor.reset();
    p->commands.clear();
    p->greet_townsfolk(kCorven, 1, 0);
    EXPECT_TRUE(p->commands.empty());
    // Index 0 or past the table does nothing, not even closing.
    p->greet_townsfolk(kOllm, 0, 0);
    p->greet_townsfolk(kOllm, 3, 0);
    EXPECT_EQ(p->conversation->resident, kCorven);
}

TEST_F(Talking, GreetingAnotherResidentClosesTheFirstConversation) {
    greet_and_talk();
    const auto greet = taken();
    ASSERT_EQ(greet.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<wire::TownsfolkAction::Greet>(greet[0].action.value));
    EXPECT_EQ(greet[0].press, 1u);
    EXPECT_EQ(greet[0].conversation, 1u);
    EXPECT_EQ(greet[0].source, 1u);
    // The conversation has been greeted already, so choosing the tab again must not send a second
    // greeting.
    p->select_townsfolk_tab(townsfolk::kTalk, 0);
    EXPECT_TRUE(taken().empty());
    // Only the close of conversation 1 is queued: Ollm's own greeting waits for the talk tab.
    p->greet_townsfolk(kOllm, 2, 0);
    const auto close = taken();
    ASSERT_EQ(close.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<wire::TownsfolkAction::Close>(close[0].action.value));
    EXPECT_EQ(close[0].conversation, 1u);
}

TEST_F(Talking, OnlyTheAwaitedReplyIsTaken) {
    greet_and_talk();
    // The greeting went out as press 1, so a reply to press 0 is stale and must leave no message.
    auto old = reply(0, said("stale"), said("a"));
    p->townsfolk_event(old);
    EXPECT_TRUE(p->conversation->messages.empty());
    p->townsfolk_event(reply(1, said("Well met."), said("Hello")));
    ASSERT_EQ(p->conversation->messages.size(), 1u);
    EXPECT_FALSE(p->conversation->waiting);
    // The conversation remembers which press it was answered for, and the focus moves to the first
    // quick pick.
    EXPECT_EQ(p->conversation->reply, 1u);
    EXPECT_EQ(p->townsfolk_focus, Target::number(TargetKind::QuickPick, 0));
}

TEST_F(Talking, AStoredLineGivesShortAnswers) {
    greet_and_talk();
    // A line sent as a key is a canned answer: the panel shows its text, adds a note saying so and
    // turns typing off in favour of the quick picks.
    p->townsfolk_event(reply(1, stored("townsfolk_corven_fallback_2"), said("Hello")));
    const auto& m = p->conversation->messages;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].text, "Halvane keeps her roads open for those who keep her laws.");
    EXPECT_EQ(m[1].kind, townsfolk::Message::Kind::Note);
    EXPECT_EQ(m[1].text, "Steward Corven can only give short answers right now.");
    EXPECT_TRUE(m[1].flag);
    EXPECT_TRUE(p->conversation->short_answers);
    EXPECT_EQ(p->townsfolk_focus, Target::number(TargetKind::QuickPick, 0));
}

TEST_F(Talking, AMissingKeyClosesTheConversation) {
    greet_and_talk();
    // Removes the greeting, so the close is the only request left to find.
    taken();
    // The line itself is fine and only the quick pick has no text, yet the whole reply is refused
    // and the conversation is closed on both sides.
    p->townsfolk_event(reply(1, said("Hi"), stored("no_such_line_key")));
    EXPECT_FALSE(p->conversation);
    EXPECT_FALSE(p->townsfolk_open);
    const auto close = taken();
    ASSERT_EQ(close.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<wire::TownsfolkAction::Close>(close[0].action.value));
}

TEST_F(Talking, ClosedEventsEndOnceAndShowAnErrorOnlyOnAnEmptyConversation) {
    greet_and_talk();
    wire::TownsfolkEvent closed;
    closed.press = 1;
    closed.conversation = 1;
    closed.resident = kCorven;
    // With no messages yet, the error is shown as the conversation's single line, so the player
    // learns why it ended.
    closed.error = 61032;
    closed.state.value = wire::TownsfolkState::Closed{};
    p->townsfolk_event(closed);
    ASSERT_EQ(p->conversation->messages.size(), 1u);
    EXPECT_EQ(p->conversation->messages[0].text, "Move closer to the service point.");
    EXPECT_TRUE(p->conversation->ended);
    EXPECT_EQ(p->townsfolk_focus, Target::of(TargetKind::EndedGoodbye));
    // The focus is cleared so that the second, identical event would be caught if it set the focus
    // or added the message again.
    p->townsfolk_focus.reset();
    p->townsfolk_event(closed);
    EXPECT_FALSE(p->townsfolk_focus);
    EXPECT_EQ(p->conversation->messages.size(), 1u);
}

TEST_F(Talking, WalkingAwayStopsTypingAndComingBackOffersThePicks) {
    greet_and_talk();
    // The reply supplies the quick pick that the focus returns to once the player is back in
    // range.
    p->townsfolk_event(reply(1, said("Hi"), said("Bye")));
    // Set by hand, so the check shows that leaving range ends typing and moves the focus to
    // goodbye.
    p->typing = true;
    p->set_townsfolk_range(false, false);
    EXPECT_FALSE(p->typing);
    EXPECT_EQ(p->townsfolk_focus, Target::of(TargetKind::Goodbye));
    p->set_townsfolk_range(true, true);
    EXPECT_EQ(p->townsfolk_focus, Target::number(TargetKind::QuickPick, 0));
}

TEST_F(Talking, TypingRespectsTheLimitAndSayKeepsTheLineAsTyped) {
    greet_and_talk();
    p->townsfolk_event(reply(1, said("Hi"), said("Bye"), 5));
    // The limit of 5 counts characters, not bytes: five é take 10 bytes in UTF-8 and all fit,
    // while the x would be the sixth and is dropped.
    for (char32_t c : {U'é', U'é', U'é', U'é', U'é', U'x'}) p->activate_townsfolk(Target::code_of(TargetKind::Key, c), 0, 1);
    EXPECT_EQ(p->conversation->input, "ééééé");
    p->activate_townsfolk(Target::code_of(TargetKind::Key, 7), 0, 1);
    EXPECT_EQ(p->conversation->input, "ééééé");
    // A line of spaces counts as blank: Say sends nothing and leaves the input as it was.
    p->conversation->input = "   ";
    p->activate_townsfolk(Target::of(TargetKind::Say), 0, 1);
    EXPECT_EQ(p->conversation->input, "   ");
    taken();
    // Spaces around real words are kept, both in the request and in the player's own message; only
    // then is the input emptied.
    p->conversation->input = " hello ";
    p->activate_townsfolk(Target::of(TargetKind::Say), 0, 1);
    const auto sent = taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<wire::TownsfolkAction::Line>(sent[0].action.value).text, " hello ");
    EXPECT_TRUE(p->conversation->input.empty());
    EXPECT_EQ(p->conversation->messages.back().text, " hello ");
}

TEST_F(Talking, ServicesAndTalkAgain) {
    p->greet_townsfolk(kCorven, 1, 0);
    p->townsfolk_services = {2, 4};  // what the app's frame finds in reach
    // Kind 0 is not among the services in reach, so the press is ignored.
    p->activate_townsfolk(Target::byte(TargetKind::Service, 0), 0, 1);
    EXPECT_TRUE(p->requests.empty());
    p->activate_townsfolk(Target::byte(TargetKind::Service, 2), 0, 1);
    const auto* open = last_action<wire::action::OpenService>(*p);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->kind, wire::ServiceKind::kMailbox);
    EXPECT_FALSE(p->townsfolk_open);
    p->greet_townsfolk(kCorven, 1, 0);
    // Opening the mailbox closed the panel and emptied the list, so the list has to be filled
    // again after the new greeting.
    p->townsfolk_services = {2, 4};
    // Being too far from the resident does not stop the shrine from opening: service rows depend
    // on their own list. The shrine opens in this panel and becomes its only tab.
    p->set_townsfolk_range(false, false);
    p->activate_townsfolk(Target::byte(TargetKind::Service, 4), 0, 1);
    EXPECT_TRUE(p->shrine_mode);
    EXPECT_EQ(p->townsfolk_tabs(), std::vector<townsfolk::Tab>{townsfolk::kShrine});

    greet_and_talk();
    p->activate_townsfolk(Target::of(TargetKind::TalkAgain), 0, 1);
    // Talking again starts a new conversation, numbered by the press that opened it.
    EXPECT_EQ(p->conversation->conversation, p->townsfolk_press);
}

// The service rows are those in reach when the panel opened: closing it
// lets them go, so greeting a resident elsewhere lists none and a shrine
// row of the last opening opens nothing.
TEST_F(Talking, ServiceRowsGoWhenThePanelCloses) {
    p->open_services({0, 4}, std::nullopt, 0);
    ASSERT_TRUE(p->townsfolk_open);
    EXPECT_EQ(p->townsfolk_services, (std::vector<std::uint8_t>{0, 4}));
    p->close_townsfolk(0);
    EXPECT_TRUE(p->townsfolk_services.empty());

    p->greet_townsfolk(kOllm, 2, 0);
    EXPECT_TRUE(p->townsfolk_services.empty());
    // The kind is no longer listed, so the press changes nothing and the talk with Ollm stays
    // open.
    p->activate_townsfolk(Target::byte(TargetKind::Service, 4), 0, 1);
    EXPECT_FALSE(p->shrine_mode);
    EXPECT_TRUE(p->conversation);
}

// With the line field focused a control's text-context row comes first;
// one that binds nothing the panel knows (a macro) gives way to the plain
// row of the same control.
TEST_F(Talking, ATextRowThatBindsNoActionFallsBackToThePlainRow) {
    using qm_proto::settings::Binding;
    using qm_proto::settings::BindingContext;
    using qm_proto::settings::BindingTarget;
    using qm_proto::settings::Control;
    // Gives the target bound in the text context and whether the key should then still reach the
    // plain row, seen by the panel closing.
    struct Case {
        const char* what;
        BindingTarget text_row;
        bool closes;
    };
    const Case cases[] = {
        {"a macro in the text context", {BindingTarget::Kind::kMacro, 9}, true},
        // A modifier in the text context is a binding of its own: the
        // search goes on in the front bindings, which know no such key.
        {"a modifier in the text context", {BindingTarget::Kind::kModifier, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opens the panel anew in each round, as the round before may have closed it.
        greet_and_talk();
        // Focus alone brings in the text context; typing is off on the next line to show that it
        // is not needed.
        p->townsfolk_focus = Target::of(TargetKind::Line);
        p->typing = false;
        // Both rows bind the same key. The plain row's action closes the panel, so a closed panel
        // means the search got past the text row to this one.
        p->world_hud.walk_bindings = {Binding{Control::kKeyboardY, c.text_row, 0, BindingContext::kText},
                                      Binding{Control::kKeyboardY, {BindingTarget::Kind::kAction, 4}, 0, BindingContext::kAny}};
        ControlEvent event;
        event.control = Control::kKeyboardY;
        p->control(event, 0);
        EXPECT_EQ(!p->townsfolk_open, c.closes);
    }
}

TEST_F(Talking, ResetStartsNumberingAgainAndKeepsTheTable) {
    greet_and_talk();
    // Drops the queued greeting and sets the press count back to 0. The residents stay, so
    // greeting works at once and its request is press 1 again.
    p->reset_townsfolk();
    EXPECT_TRUE(p->townsfolk_requests.empty());
    EXPECT_EQ(p->townsfolk_press, 0u);
    EXPECT_EQ(p->townsfolk_table.residents.size(), 2u);
    greet_and_talk();
    EXPECT_EQ(p->townsfolk_requests.front().press, 1u);
}

TEST(TownsfolkTargets, EqualityFollowsTheKindsPayload) {
    // The first number is the picker's step and decides which others count: step 0 ignores the
    // last, step 1 compares both because it names a square, and step 4 ignores both.
    EXPECT_EQ(Target::pick(0, 3, 9), Target::pick(0, 3, 1));
    EXPECT_FALSE(Target::pick(1, 3, 9) == Target::pick(1, 3, 1));
    EXPECT_EQ(Target::pick(4, 3, 9), Target::pick(4));
    EXPECT_FALSE(Target::greet(1, 2) == Target::greet(1, 3));
    EXPECT_EQ(Target::of(TargetKind::Line), Target::of(TargetKind::Line));
}

// Fills the bags with 12 bread in container 0, slot 0 and one rope in slot 1, and puts three rope
// in the bank, container 7. The trader buys bread only.
struct Selling : Talking {
    void SetUp() override {
        // The base set-up must come first, as the greeting below needs its table of residents.
        Talking::SetUp();
        p->apply(in_world(2, character(1, "Ada"), {item(7, kBread, 12, 0, 0), item(8, kRope, 1, 0, 1), item(9, kRope, 3, 7, 0)}));
        p->greet_townsfolk(kCorven, 1, 0);
        p->market.pending_vendor.reset();
        p->market.vendor_offer = wire::VendorList{kCorven, {wire::VendorGood{kBread, 5, 10}}, {}};
        // Removes the ask for the shop, so sold() finds only what the test itself sends.
        p->commands.clear();
    }
    // Looks at the last command only and gives null if there is none or it is not a sale. The
    // pointer leads into the queued command, so read it before the list changes.
    const wire::service::VendorSell* sold() {
        if (p->commands.empty()) return nullptr;
        const auto* service = std::get_if<qm_net::world_client::Service>(&p->commands.back().value);
        return service ? std::get_if<wire::service::VendorSell>(&service->request->action.value) : nullptr;
    }
};

TEST_F(Selling, PickingSteppingAndSelling) {
    // Picking a stack offers all of it: the count starts at 12, and two steps down make it 10.
    p->pick_for_sale(1, 0, 0);
    EXPECT_EQ(p->sale_item, 7);
    EXPECT_EQ(p->sale_count, 12u);
    p->pick_for_sale(2, 0, 0);
    p->pick_for_sale(2, 0, 0);
    EXPECT_EQ(p->sale_count, 10u);
    p->pick_for_sale(4, 0, 0);
    ASSERT_NE(sold(), nullptr);
    EXPECT_EQ(sold()->quantity, 10);
    EXPECT_EQ(sold()->item, 7);
    // The amount sold is also written to the shop's count field.
    EXPECT_EQ(p->market.fields[market::kFieldCount], "10");
    EXPECT_EQ(p->sale_item, 7);
    // The stack stays picked with what is left, 12 - 10 = 2, before any answer has come.
    EXPECT_EQ(p->sale_count, 2u);
}

TEST_F(Selling, StepsStayWithinTheStack) {
    p->pick_for_sale(1, 0, 0);
    // Step 3 raises the count, which already stands at the full stack and so stays at 12.
    p->pick_for_sale(3, 0, 0);
    EXPECT_EQ(p->sale_count, 12u);
    p->pick_for_sale(1, 0, 0);  // unpicks
    EXPECT_FALSE(p->sale_item);
    EXPECT_EQ(p->sale_count, 12u);
    // With nothing picked there is no stack to count against, so a step sets the count to 1 and
    // further steps leave it there.
    p->pick_for_sale(2, 0, 0);
    EXPECT_EQ(p->sale_count, 1u);
    p->pick_for_sale(2, 0, 0);
    EXPECT_EQ(p->sale_count, 1u);
    // A banked stack can be picked but not sold, and steps at 1.
    p->pick_for_sale(1, 7, 0);
    EXPECT_EQ(p->sale_item, 9);
    p->pick_for_sale(3, 0, 0);
    EXPECT_EQ(p->sale_count, 1u);
    p->pick_for_sale(4, 0, 0);
    EXPECT_EQ(sold(), nullptr);
    // Rope is not bought.
    p->pick_for_sale(1, 0, 1);
    p->pick_for_sale(4, 0, 0);
    EXPECT_EQ(sold(), nullptr);
}

TEST_F(Selling, TheWholeStackUnpicks) {
    p->pick_for_sale(1, 0, 0);
    // Selling all 12 leaves 12 - 12 = 0, and a stack with nothing left is unpicked.
    p->pick_for_sale(4, 0, 0);
    ASSERT_NE(sold(), nullptr);
    EXPECT_EQ(sold()->quantity, 12);
    EXPECT_FALSE(p->sale_item);
}

}  // namespace
}  // namespace qm_client::play
