// The mailbox and the auction house over the world, through the window loop
// against the local development service: a use beside the mailbox opens
// it, the welcome letter is read and emptied and a letter sent; the chat
// entry says, says by command, whispers, refuses a reply to nobody and
// replies to a second player's whisper; a use beside the auctioneer opens
// the auction house, where a listing is bid on, another bought out and an
// item of the bags listed. Each step checks the request the service
// received and the sheet shown after its answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_net/testing/world_client_thread.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using namespace qm_client::walk::testing;
using qm_client::front::FrameScreen;
using qm_client::play::Act;
using qm_client::play::PlayUi;
using qm_client::play::Sheet;
using qm_client::play::market::Kind;
using qm_client::play::market::View;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

// USB HID usages, what the window layer reports as scancodes.
constexpr std::uint32_t kKeyEnter = 0x28;
constexpr std::uint32_t kKeyEscape = 0x29;

// Both numbers are used twice: for the window the shell opens and for the layout in which
// widget_point looks up click positions. The two uses have to agree, or the clicks would land
// beside their widgets.
constexpr int kWidth = 960;
constexpr int kHeight = 540;

// Where the tests stand: 2.5 m south of the sample pack's mailbox and of its
// auctioneer, each alone within reach.
constexpr std::array<float, 2> kByTheMailbox{188.0f, 214.5f};
constexpr std::array<float, 2> kByTheAuctioneer{214.0f, 214.5f};

// The purse checks are sums on this balance. In the mail test 12,345 + 250 taken - 40 sent leaves
// 12,555; in the auction test 12,345 - 50 bid - 300 for the ring leaves 11,995.
constexpr std::int64_t kStartingCoin = 12'345;

// A second player in the world, standing at the spawn, who whispers when
// told to. Its link is read on a thread of its own so that nothing piles up.
class Friend {
public:
    Friend(qm_net::ClientConfig config, qm_net::packs::TicketProvider tickets)
        : client_(std::move(config), std::move(tickets)) {
        // The thread starts in the constructor's body, when the client and both flags are already
        // built. It keeps a pointer to this object, so the object has to stay where it was made.
        reader_ = std::thread([this]() {
            while (!stop_) {
                // The wait is cut at 20 ms so that a quiet link still lets the loop see stop_,
                // which bounds how long the destructor waits.
                auto m = client_.link().receive_for(20ms);
                // Other messages are read and dropped. The flag is set by the first SessionSet and
                // is not cleared afterwards.
                if (m && std::holds_alternative<qm_net::walk::network::SessionSet>(m->value)) joined_ = true;
            }
        });
    }
    // The reader uses client_, so it has to finish before the members are destroyed. A std::thread
    // destroyed while still joinable would also end the whole program.
    ~Friend() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    bool joined() const { return joined_; }
    // Sends the request and returns without waiting for an answer. The test sees the result on the
    // other side, as a line in the first player's chat.
    void whisper(std::string to, std::string text) {
        auto request = std::make_unique<qm_proto::wire::schema::play::PlayRequest>();
        request->press = 1;
        request->action.value = qm_proto::wire::schema::play::action::Whisper{std::move(to), std::move(text)};
        client_.send({qm_net::world_client::Play{std::move(request)}});
    }

private:
    qm_net::testing::WorldClientThread client_;
    // Written by the thread that destroys the object and read by the reader, hence atomic.
    std::atomic<bool> stop_ = false;
    // Set on the reader thread and polled by the test, which waits for it before it calls whisper.
    std::atomic<bool> joined_ = false;
    std::thread reader_;
};

using Wanted = std::function<bool(const qm_client::play::Widget&)>;

// Where the open sheet puts the first widget that `wanted` accepts.
std::optional<std::array<float, 2>> widget_point(const PlayUi& ui, const Wanted& wanted) {
    // The full name is needed: a plain widget_point would find the two-argument function around it
    // first and not the shared one that takes the window's size.
    return quillmarn::testing::widget_point(ui, wanted, kWidth, kHeight);
}

// Matches a market control by its kind and, where given, by its d and a values; an absent value
// matches anything. For example market(Kind::ReadMail, 1) accepts only the control whose d is 1,
// while market(Kind::TakeAll) accepts whichever comes first.
Wanted market(Kind kind, std::optional<std::uint64_t> d = std::nullopt, std::optional<std::uint8_t> a = std::nullopt) {
    // The arguments are captured by copy because the predicate is used after this function has
    // returned.
    return [=](const qm_client::play::Widget& w) {
        return w.action.kind == Act::Market && w.action.control.kind == kind && (!d || w.action.control.d == *d) &&
               (!a || w.action.control.a == *a);
    };
}

Wanted slot(std::uint16_t container, std::uint16_t at) {
    return [=](const qm_client::play::Widget& w) {
        return w.action.kind == Act::Slot && w.action.container == container && w.action.slot == at;
    };
}

// Without a character the press goes out as Key::other and is told apart by its scancode alone,
// which is how the tests press Enter.
void key(qm_render::window::Window& window, std::uint32_t scancode, char32_t character = 0) {
    press(window, character != 0 ? Key::character : Key::other, 0, scancode, character);
}

// The shared click takes a box, so the point is wrapped in one of 2 by 2 centred on it: (100, 50)
// becomes {99, 49, 2, 2}.
void click_at(qm_render::window::Window& window, std::array<float, 2> p) {
    click(window, {p[0] - 1, p[1] - 1, 2, 2});
}

// Looks for the text anywhere in a line, so a sender's name in front does not matter. Older lines
// match too, so each step has to wait for words that no earlier step has put in the chat.
bool recent_line(const PlayUi& ui, std::string_view text) {
    return std::any_of(ui.recent_lines.begin(), ui.recent_lines.end(),
                       [&](const auto& l) { return l.text.find(text) != std::string::npos; });
}

// Searches the items of the world's play state, not the market sheet, so it tells what the
// character holds and not what a letter or listing shows.
bool has_item_kind(const PlayUi& ui, std::uint32_t kind) {
    return std::any_of(ui.play_state.items.begin(), ui.play_state.items.end(),
                       [&](const auto& i) { return i.kind == kind; });
}

// The condition most market steps wait on. A request still pending counts as not open, so that a
// step does not check rows left from before the answer. It does not fit View::Sell, which is shown
// on a sheet of kind Items.
bool market_open(const PlayUi& ui, View view) {
    return ui.sheet_open && ui.sheet.kind == Sheet::Kind::Market && ui.market.view == view &&
           !ui.market.request_pending();
}

// One signed-in program against a service whose characters stand at `spawn`,
// up to the world drawn with the character in it.
struct MarketRun {
    // Declared before the service because the service's console callback writes into it: members
    // are destroyed in reverse order, so shell and service go first and the lines last.
    ConsoleLines console;
    std::unique_ptr<WorldService> world;
    std::unique_ptr<ShellLoop> shell;
    Clock::time_point since{};
    std::uint32_t frames_then = 0;

    // Starts the service, gets a device token from it and then starts the shell with that token,
    // so the order is fixed. It returns a bool, and gtest's ASSERT macros only work in functions
    // returning void; hence each EXPECT is followed by a return of false, which the caller asserts
    // on.
    bool start(std::optional<std::array<float, 2>> spawn, const std::string& address) {
        std::string error;
        world = WorldService::start(error, [&](qm_local_service::Options& options) {
            options.spawn = spawn;
            // The callback holds a pointer to this MarketRun, so the run must not be moved once it
            // has started.
            options.console = [this](const std::string& line) { console.add(line); };
        });
        EXPECT_TRUE(world) << error;
        if (!world) return false;
        const std::string token = world->device_token(address);
        EXPECT_EQ(token.size(), 64u);

        ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, token, kWorldRunLimit);
        auto loop = ShellLoop::start(std::move(setup));
        EXPECT_TRUE(loop);
        if (!loop) return false;
        shell = std::move(loop);
        return true;
    }

    // A sheet's change has reached the display: a few frames drawn after it
    // and a moment for the display to show the last.
    bool drawn_since(qm_client::desktop::Game& game) const {
        // Both conditions have to hold. After a mark at frame 120 the count must reach 123 and 400
        // ms must have passed; with fast drawing the frames alone would be over long before that.
        return inspect(stage_of(game)->app()).view.frames >= frames_then + 3 && Clock::now() - since >= 400ms;
    }
    // Sets the starting point for drawn_since. Call it in the step that saw or caused the change,
    // before a step that takes a screenshot; a later mark starts the wait anew.
    void mark(qm_client::desktop::Game& game) {
        since = Clock::now();
        frames_then = inspect(stage_of(game)->app()).view.frames;
    }

    // The steps from the title screen to the character in the world, ending
    // in a use or the chat entry's key. No key is bound to the use by
    // default, so the test presses the walk input's use as a bound key would.
    std::vector<Step> into_world(bool use) {
        // Each step is a name, a condition to wait for and an action to take once it holds. The
        // lambdas run after this function has returned, so they reach the run through this, which
        // must outlive them.
        return {
            {"the signed-in title screen",
             [this](auto& game) {
                 return shell->presented() >= 2 && game.desktop.front.frame_screen() == FrameScreen::Title &&
                        control_labelled(game, "enter_world");
             },
             [this](auto& game) {
                 // Looked up again because the condition only answered yes or no. The ASSERT
                 // leaves just this lambda, which is enough to skip the click on a missing button.
                 const auto button = control_labelled(game, "enter_world");
                 ASSERT_TRUE(button);
                 click(shell->window(), *button);
             }},
            {"the character in the world",
             [](auto& game) {
                 // The panels can still be null here, so the pointer is tested before use. Later
                 // steps dereference panels_of without a test because they come after this one.
                 const PlayUi* ui = panels_of(game);
                 // in_world comes first so that the stage is only looked into once there is a
                 // world.
                 return game.in_world() && !inspect(stage_of(game)->app()).arrival.entry && inspect(stage_of(game)->app()).view.frames >= 3 &&
                        ui != nullptr && ui->play_state.character.has_value();
             },
             [this, use](auto& game) {
                 // With no sheet open beforehand, the sheet the next step waits for must come from
                 // the use or the key pressed here.
                 EXPECT_FALSE(panels_of(game)->sheet_open);
                 if (use) {
                     setup(stage_of(game)->app()).input.walk.use = true;
                 } else {
                     key(shell->window(), kKeyEnter);
                 }
                 mark(game);
             }},
        };
    }

    // Clicks the first widget that `wanted` accepts.
    void click_widget(qm_client::desktop::Game& game, const Wanted& wanted, std::string_view what) {
        // The position comes from the sheet as it is now, so the widget has to be present already;
        // the step's condition should have waited for it.
        const auto p = widget_point(*panels_of(game), wanted);
        // This leaves only click_widget and not the step that called it. The failure is recorded,
        // nothing is clicked and no new mark is set.
        ASSERT_TRUE(p) << "no widget for " << what;
        click_at(shell->window(), *p);
        mark(game);
    }

    // Types into a form field in place: its row, the text, Enter.
    void fill(qm_client::desktop::Game& game, std::uint8_t field, std::string_view text) {
        // Form fields are told apart by the control's a value, so d is left open. The click, the
        // text and Enter follow each other without a wait; the next step's condition reads the
        // field back to confirm that the text has arrived.
        click_widget(game, market(Kind::EditField, std::nullopt, field), "a form field");
        type_text(shell->window(), text);
        key(shell->window(), kKeyEnter);
    }
};

// Puts the steps of a test behind the common ones, keeping the order of both lists.
std::vector<Step> joined(std::vector<Step> a, std::vector<Step> b) {
    a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    return a;
}

TEST(WorldMarket, MailIsReadTakenAndSentAtTheMailbox) {
    MarketRun run;
    ASSERT_TRUE(run.start(kByTheMailbox, "mail@example.com"));
    auto& console = run.console;
    auto& shell = run.shell;
    // The name and the item id are learned in one step and used in later ones. The steps are all
    // built before the first one runs, so they capture these by reference; a copy would keep the
    // empty name and the 0.
    std::string own_name;
    std::int64_t oil = 0;

    const bool done = shell->run(joined(run.into_world(true), {
        {"the inbox", [](auto& game) { return market_open(*panels_of(game), View::Inbox) && !panels_of(game)->market.inbox.empty(); },
         [&](auto& game) {
             // The counts ask for exactly one, so a use that opened the mailbox twice or sent its
             // request twice would fail as well as one that did nothing.
             EXPECT_EQ(console.count({"opens the mailbox"}), 1u) << console.all();
             EXPECT_EQ(console.count({"service request", "\"action\":\"Inbox\"", "error none"}), 1u) << console.all();
             const PlayUi& ui = *panels_of(game);
             own_name = ui.play_state.character->name;
             // An ASSERT, because the lines below index the first letter.
             ASSERT_EQ(ui.market.inbox.size(), 1u);
             EXPECT_EQ(ui.market.inbox[0].sender, "Corven");
             EXPECT_EQ(ui.market.service_panel.kind, 1);
             run.mark(game);
         }},
        {"the inbox on the display", [&](auto& game) { return run.drawn_since(game); },
         [&](auto& game) {
             shell->screenshot("market-inbox");
             run.click_widget(game, market(Kind::ReadMail, 1), "the welcome letter");
         }},
        {"the letter read", [](auto& game) { return market_open(*panels_of(game), View::Read) && panels_of(game)->market.opened_mail; },
         [&](auto& game) {
             EXPECT_EQ(console.count({"\"Read\":{\"i\":1}", "error none"}), 1u) << console.all();
             const auto& mail = *panels_of(game)->market.opened_mail;
             EXPECT_EQ(mail.header.coin, 250);
             ASSERT_EQ(mail.items.size(), 1u);
             run.mark(game);
         }},
        {"the letter on the display", [&](auto& game) { return run.drawn_since(game); },
         [&](auto& game) {
             shell->screenshot("market-letter");
             // The starting point for the next step: with no item of kind 3 in the bags now,
             // finding one after Take all shows that it came from the letter.
             EXPECT_FALSE(has_item_kind(*panels_of(game), 3));
             run.click_widget(game, market(Kind::TakeAll), "Take all");
         }},
        // Taking sends the letter's Read again; the world's play state shows
        // the coin and the oil in the purse and the bags.
        {"the letter emptied",
         [](auto& game) {
             const PlayUi& ui = *panels_of(game);
             return market_open(ui, View::Read) && ui.market.opened_mail && ui.market.opened_mail->items.empty() &&
                    ui.play_state.coin == kStartingCoin + 250 && has_item_kind(ui, 3);
         },
         [&](auto& game) {
             EXPECT_EQ(console.count({"\"TakeAll\":{\"id\":1,\"version\":1}", "error none"}), 1u) << console.all();
             // The console keeps the lines of the whole run, so this counts the Read from opening
             // the letter together with the one sent after taking.
             EXPECT_EQ(console.count({"\"Read\":{\"i\":1}", "error none"}), 2u) << console.all();
             const PlayUi& ui = *panels_of(game);
             EXPECT_EQ(ui.market.opened_mail->header.coin, 0);
             // Emptied, the letter offers Delete instead of Take all.
             EXPECT_TRUE(widget_point(ui, market(Kind::DeleteMail)));
             EXPECT_FALSE(widget_point(ui, market(Kind::TakeAll)));
             // Attaching goes by the item's own id and not by its kind, so the id is kept here for
             // the compose form and for the check of the chosen stacks.
             for (const auto& i : ui.play_state.items) {
                 if (i.kind == 3) oil = i.id;
             }
             // OpenView carries the view to open in a, so d is left open; matching on the kind
             // alone could hit a button for a different view.
             run.click_widget(game, market(Kind::OpenView, std::nullopt, static_cast<std::uint8_t>(View::Compose)),
                              "Compose mail");
         }},
        {"the compose form", [](auto& game) { return market_open(*panels_of(game), View::Compose); },
         [&](auto& game) { run.fill(game, 0, own_name); }},
        {"the recipient", [&](auto& game) { return qm_client::play::market::field_text(panels_of(game)->market, 0) == own_name; },
         [&](auto& game) { run.fill(game, 1, "Note to self"); }},
        {"the subject", [](auto& game) { return qm_client::play::market::field_text(panels_of(game)->market, 1) == "Note to self"; },
         [&](auto& game) { run.fill(game, 3, "40"); }},
        {"the coin", [](auto& game) { return qm_client::play::market::field_text(panels_of(game)->market, 3) == "40"; },
         [&](auto& game) { run.click_widget(game, market(Kind::ToggleStack, static_cast<std::uint64_t>(oil)), "the oil"); }},
        {"the oil attached",
         [&](auto& game) { return panels_of(game)->market.chosen_stacks == std::vector<std::int64_t>{oil} && run.drawn_since(game); },
         [&](auto& game) {
             // The field checks before this step each waited for one entry, so the picture shows
             // recipient, subject, coin and the attached oil together.
             shell->screenshot("market-compose");
             run.click_widget(game, market(Kind::SendMail), "Send mail");
         }},
        // A sent letter clears the form and shows the inbox anew, the new
        // letter first.
        {"the letter sent",
         [](auto& game) {
             const PlayUi& ui = *panels_of(game);
             return market_open(ui, View::Inbox) && ui.market.inbox.size() == 2;
         },
         [&](auto& game) {
             // The request must carry what was typed: the character's own name, the subject, and
             // the coin as the number 40 and not as text.
             EXPECT_EQ(console.count({"\"Send\":{\"recipient\":\"" + own_name + "\",\"subject\":\"Note to self\"",
                                      "\"coin\":40", "error none"}),
                       1u)
                 << console.all();
             // One Inbox request from opening the mailbox and a second one after sending.
             EXPECT_EQ(console.count({"service request", "\"action\":\"Inbox\"", "error none"}), 2u) << console.all();
             const PlayUi& ui = *panels_of(game);
             EXPECT_EQ(ui.market.inbox[0].subject, "Note to self");
             EXPECT_EQ(ui.market.inbox[0].sender, own_name);
             EXPECT_EQ(ui.market.inbox[0].coin, 40);
             EXPECT_EQ(ui.market.inbox[0].stacks, 1);
             EXPECT_TRUE(ui.market.fields.empty());
             EXPECT_TRUE(ui.market.chosen_stacks.empty());
             run.mark(game);
         }},
        {"the new letter on the display",
         [&](auto& game) {
             // The purse follows the world's play state sent after the answer.
             return run.drawn_since(game) && panels_of(game)->play_state.coin == kStartingCoin + 250 - 40;
         },
         [&](auto& game) {
             shell->screenshot("market-sent");
             // The letter now holds the oil, so it must be gone from the bags although the
             // recipient is the same character.
             EXPECT_FALSE(has_item_kind(*panels_of(game), 3));
         }},
    }));
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << "\n" << console.all();
}

TEST(WorldMarket, ChatReachesTheSayWhisperAndReplyChannelsByCommand) {
    MarketRun run;
    ASSERT_TRUE(run.start(std::nullopt, "chat@example.com"));
    auto& console = run.console;
    auto& shell = run.shell;
    // The second player, who whispers back.
    const auto friend_in = run.world->sign_in("friend@example.com");
    ASSERT_TRUE(friend_in);
    // Two configurations are needed: the sign-in one for fetching entry tickets, the world one for
    // the connection itself.
    auto signin = qm_net::read_client_config(run.world->service->signin_config());
    auto world_config = qm_net::read_client_config(run.world->service->world_config());
    ASSERT_TRUE(signin && world_config);
    auto tickets = qm_net::packs::entry_tickets(run.world->folder / "friend-pack", friend_in->session_token, *signin,
                                                "local", [](const qm_net::packs::EntryEvent&) {});
    // Declared after run and so destroyed before it: the friend's reader thread is joined while
    // the service is still there.
    auto other = std::make_unique<Friend>(*world_config, tickets);

    const bool done = shell->run(joined(run.into_world(false), {
        {"the chat entry", [](auto& game) { return panels_of(game)->sheet_open && panels_of(game)->sheet.kind == Sheet::Kind::Chat; },
         [&](auto&) {
             type_text(shell->window(), "plain words");
             key(shell->window(), kKeyEnter);
         }},
        {"the line said", [](auto& game) { return recent_line(*panels_of(game), "plain words"); },
         [&](auto& game) {
             EXPECT_EQ(console.count({"says: plain words"}), 1u) << console.all();
             // Enter on an open entry would act on that entry, so it is pressed only when the
             // sheet has closed. Either way the next step finds an open, empty entry.
             if (!panels_of(game)->sheet_open) key(shell->window(), kKeyEnter);
         }},
        {"the chat entry for a said command", [](auto& game) { return panels_of(game)->sheet_open && panels_of(game)->text_entry.empty(); },
         [&](auto&) {
             // The command is cut off before sending: "/s by command" has to reach the service as
             // "says: by command".
             type_text(shell->window(), "/s by command");
             key(shell->window(), kKeyEnter);
         }},
        {"the command said", [](auto& game) { return recent_line(*panels_of(game), "by command"); },
         [&](auto& game) {
             EXPECT_EQ(console.count({"says: by command"}), 1u) << console.all();
             if (!panels_of(game)->sheet_open) key(shell->window(), kKeyEnter);
         }},
        {"the chat entry for a whisper", [](auto& game) { return panels_of(game)->sheet_open && panels_of(game)->text_entry.empty(); },
         [&](auto&) {
             // The first word after /w is the recipient and the rest is the text, so this gives
             // "psst" to Wren. The player's own chat shows it as "To Wren: psst".
             type_text(shell->window(), "/w Wren psst");
             key(shell->window(), kKeyEnter);
         }},
        {"the whisper sent", [](auto& game) { return recent_line(*panels_of(game), "To Wren: psst"); },
         [&](auto& game) {
             EXPECT_EQ(console.count({"whispers to Wren: psst"}), 1u) << console.all();
             if (!panels_of(game)->sheet_open) key(shell->window(), kKeyEnter);
         }},
        // Only a received whisper makes a partner to reply to: the reply
        // is refused on the entry and nothing is sent.
        {"the chat entry for a reply", [](auto& game) { return panels_of(game)->sheet_open && panels_of(game)->text_entry.empty(); },
         [&](auto&) {
             type_text(shell->window(), "/r once more");
             key(shell->window(), kKeyEnter);
         }},
        {"the reply refused",
         [](auto& game) { return panels_of(game)->world_hud.chat.notice_line == "Nobody has whispered to you yet."; },
         [&](auto& game) {
             EXPECT_EQ(console.count({"once more"}), 0u) << console.all();
             // The refused text has to stay in the entry, because the step after the friend's
             // whisper presses only Enter and counts on this same line being sent.
             EXPECT_EQ(panels_of(game)->text_entry, "/r once more");
             run.mark(game);
         }},
        {"the refusal on the display", [&](auto& game) { return run.drawn_since(game) && other->joined(); },
         [&](auto& game) {
             shell->screenshot("market-chat-no-reply");
             // The step before waited for joined(), so the friend is in the world by now. The
             // whisper is addressed by the character's name as the play state gives it.
             other->whisper(panels_of(game)->play_state.character->name, "hello back");
         }},
        // A whisper received makes its sender the partner: the same reply
        // now goes out to them.
        {"the whisper received", [](auto& game) { return recent_line(*panels_of(game), "hello back"); },
         [&](auto&) { key(shell->window(), kKeyEnter); }},
        {"the reply sent", [](auto& game) { return recent_line(*panels_of(game), "To friend: once more"); },
         [&](auto& game) {
             EXPECT_EQ(console.count({"whispers to friend: once more"}), 1u) << console.all();
             EXPECT_EQ(panels_of(game)->world_hud.chat.last_partner, "friend");
             // Opens the entry again if sending closed it, since the last step waits for an open
             // sheet before its screenshot.
             if (!panels_of(game)->sheet_open) key(shell->window(), kKeyEnter);
             run.mark(game);
         }},
        {"the chat on the display", [&](auto& game) { return panels_of(game)->sheet_open && run.drawn_since(game); },
         [&](auto&) { shell->screenshot("market-chat"); }},
    }));
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << "\n" << console.all();
}

TEST(WorldMarket, AnAuctionListingIsBidOnAnotherBoughtAndAnItemListed) {
    MarketRun run;
    ASSERT_TRUE(run.start(kByTheAuctioneer, "auction@example.com"));
    auto& console = run.console;
    auto& shell = run.shell;

    const bool done = shell->run(joined(run.into_world(true), {
        {"the auction house", [](auto& game) { return market_open(*panels_of(game), View::Browse) && !panels_of(game)->market.listings.empty(); },
         [&](auto& game) {
             EXPECT_EQ(console.count({"opens the auction house"}), 1u) << console.all();
             // The query is checked on the service's side and the listings on the sheet's side, so
             // a row lost between the two would show.
             EXPECT_EQ(console.count({"auction query", "answered with 3 rows, error none"}), 1u) << console.all();
             const PlayUi& ui = *panels_of(game);
             EXPECT_EQ(ui.market.service_panel.kind, 2);
             ASSERT_EQ(ui.market.listings.size(), 3u);
             run.mark(game);
         }},
        {"the auction house on the display", [&](auto& game) { return run.drawn_since(game); },
         [&](auto& game) {
             shell->screenshot("market-browse");
             // Field 5 holds the bid. Its text "50" has to come out as the number 50 in the Bid
             // request checked below.
             run.fill(game, 5, "50");
         }},
        {"the bid typed", [](auto& game) { return qm_client::play::market::field_text(panels_of(game)->market, 5) == "50"; },
         [&](auto& game) { run.click_widget(game, market(Kind::PlaceBid, 1), "Bid on the oil"); }},
        // A bid shows the player's bids.
        {"my bids", [](auto& game) { return market_open(*panels_of(game), View::MyBids) && !panels_of(game)->market.listings.empty(); },
         [&](auto& game) {
             EXPECT_EQ(console.count({"\"Bid\":{\"id\":1,\"version\":1,\"amount\":50}", "error none"}), 1u) << console.all();
             EXPECT_EQ(console.count({"\"action\":\"MyBids\"", "error none"}), 1u) << console.all();
             const PlayUi& ui = *panels_of(game);
             // Three listings were shown before and one now, so the view really holds the player's
             // bids and not the old rows.
             ASSERT_EQ(ui.market.listings.size(), 1u);
             EXPECT_EQ(ui.market.listings[0].current, 50);
             run.mark(game);
         }},
        {"my bids on the display",
         [&](auto& game) { return run.drawn_since(game) && panels_of(game)->play_state.coin == kStartingCoin - 50; },
         [&](auto& game) {
             shell->screenshot("market-bids");
             run.click_widget(game, market(Kind::OpenView, std::nullopt, static_cast<std::uint8_t>(View::Browse)), "Browse");
         }},
        {"the auction house again", [](auto& game) { return market_open(*panels_of(game), View::Browse) && panels_of(game)->market.listings.size() == 3; },
         [&](auto& game) { run.click_widget(game, market(Kind::BuyOut, 3), "Buy out the ring"); }},
        {"the ring bought",
         [](auto& game) {
             const PlayUi& ui = *panels_of(game);
             // The bid's 50 stays deducted while the ring costs 300 more: 12,345 - 50 - 300 =
             // 11,995. Waiting for the sum matters because the purse follows the play state and
             // not the market's answer.
             return market_open(ui, View::MyBids) && ui.play_state.coin == kStartingCoin - 50 - 300;
         },
         [&](auto& game) {
             EXPECT_EQ(console.count({"\"Buyout\":{\"id\":3,\"version\":1}", "error none"}), 1u) << console.all();
             run.click_widget(game, market(Kind::OpenView, std::nullopt, static_cast<std::uint8_t>(View::Sell)), "Sell");
         }},
        // Selling is the bags sheet: the rope picked up, then listed.
        {"the sell view", [](auto& game) {
             // market_open would not hold here because the sheet is of kind Items, so the view is
             // checked directly, along with the slot that the action clicks.
             const PlayUi& ui = *panels_of(game);
             return ui.sheet_open && ui.sheet.kind == Sheet::Kind::Items && ui.market.view == View::Sell &&
                    widget_point(ui, slot(0, 1)).has_value();
         },
         [&](auto& game) {
             // Nothing has been typed into field 6, so "10" is what the form offers by itself; it
             // returns as the start price in the List request.
             EXPECT_EQ(qm_client::play::market::field_text(panels_of(game)->market, 6), "10");
             run.click_widget(game, slot(0, 1), "the rope");
         }},
        {"the rope in hand", [](auto& game) { return widget_point(*panels_of(game), market(Kind::ListItem)).has_value(); },
         [&](auto& game) {
             // The held item's id is 2, the same number the List request must name as its item.
             EXPECT_EQ(panels_of(game)->held_item, 2);
             run.mark(game);
         }},
        {"the sell view on the display", [&](auto& game) { return run.drawn_since(game); },
         [&](auto& game) {
             shell->screenshot("market-sell");
             run.click_widget(game, market(Kind::ListItem), "List");
         }},
        {"my listings",
         [](auto& game) { return market_open(*panels_of(game), View::MyListings) && !panels_of(game)->market.listings.empty(); },
         [&](auto& game) {
             // With no buyout entered the request must say null and not 0.
             EXPECT_EQ(console.count({"\"List\":{\"item\":2,\"version\":1,\"start\":10,\"buyout\":null,\"duration\":1}",
                                      "error none"}),
                       1u)
                 << console.all();
             const PlayUi& ui = *panels_of(game);
             ASSERT_EQ(ui.market.listings.size(), 1u);
             EXPECT_EQ(ui.market.listings[0].code, 2u);
             // Finding the cancel control shows that the sheet treats the listing as the player's
             // own.
             EXPECT_TRUE(widget_point(ui, market(Kind::CancelListing)));
             run.mark(game);
         }},
        {"my listings on the display",
         [&](auto& game) { return run.drawn_since(game) && !has_item_kind(*panels_of(game), 2); },
         [&](auto&) { shell->screenshot("market-listings"); }},
    }));
    // When a step fails or its condition does not come true, this prints the shell's failure, its
    // diagnostics and every console line collected.
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << "\n" << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
