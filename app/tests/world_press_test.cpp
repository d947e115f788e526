// Every drawn button over the world pressed as a player presses it: a click
// in the middle of the rectangle the program reports for it, through the
// window loop, against the local development service. Each run goes
// through one screen's buttons as a table of (button, what shows after),
// so one run presses many: the HUD's compass, minimap, calendar and chat
// box with the pause menu; the auction house; the bags at the bank, beside
// a herb and in a trade; the shrine; the mailbox; the flight sheet with the
// HUD's more slots, a chat line and the chat entry's field in a narrow
// window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "qm_client/entry.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using namespace qm_client::walk::testing;
using qm_client::play::Act;
using qm_client::play::PlayUi;
using qm_client::play::Sheet;
using qm_render::front::Box;
using qm_render::window::Key;
using Game = qm_client::desktop::Game;
using Row = qm_client::walk::menu::Row;

// sheet_widget hit tests at this size unless told otherwise. A run that looks for sheet widgets in
// a window of another size must pass its own, as the narrow window's run does.
constexpr int kWidth = 960;
constexpr int kHeight = 540;

// USB HID usages, what the window layer reports as scancodes.
constexpr std::uint32_t kKeyEnter = 0x28;

using Wanted = std::function<bool(const qm_client::play::Widget&)>;

// Accepts the first widget of a kind, whatever its label or arguments. Where one kind stands for
// several buttons, acting_as, requesting or market_control narrows it down.
Wanted acting(Act kind) {
    return [=](const qm_client::play::Widget& w) { return w.action.kind == kind; };
}

// A button of `kind` drawn with this label: one action has a label for each
// thing it does.
Wanted acting_as(Act kind, std::string label) {
    // The held item's button is one such case: Act::UseHeld is what the bank test presses to
    // deposit, withdraw, unequip and equip. Asking for "Withdraw" as well makes the step wait
    // until the button really offers that.
    return [=](const qm_client::play::Widget& w) { return w.action.kind == kind && w.label == label; };
}

// A button that sends the world a play request of this action.
template <class Action>
Wanted requesting() {
    // Buttons such as the trade's confirm and cancel share Act::Request and differ just in the
    // type held by the request's variant, so the type is the template argument and no label is
    // needed.
    return [](const qm_client::play::Widget& w) {
        return w.action.kind == Act::Request && std::holds_alternative<Action>(w.action.request.action.value);
    };
}

// The game's panel layer, which a run in the world has.
PlayUi& ui(Game& game) { return *panels_of(game); }

// One button of a run: where it is now (none while it is not drawn), the
// state to note before the press, and whether the screen shows what the
// press does.
struct Press {
    // Goes into the names of the steps made from this press, so it is what a failing run reports.
    const char* button;
    // Asked twice for a press: first to wait until the button is there, then again at the click,
    // so that the click uses the rectangle of that moment. An empty answer means keep waiting.
    std::function<std::optional<Box>(Game&)> where;
    // Polled until it is true, so it may be called many times for one press. The jump pill makes
    // use of that to click again.
    std::function<bool(Game&)> after;
    // Runs right before the click, once the button is drawn. Values to compare against are noted
    // here, because noting them while the table is built would take them from before the run.
    std::function<void(Game&)> before = [](Game&) {};
    // A picture of the screen once the press took effect.
    const char* capture = nullptr;
};

// The run's steps for a table of presses: each waits until its button is
// drawn and the screen has settled, clicks it, then waits for what it does.
std::vector<Step> pressing(ShellLoop& shell, Settling& settling, const std::vector<Press>& table) {
    // A press becomes two steps, or three when it wants a picture. The lambdas hold their own copy
    // of the press, while the shell and the settling are held by reference and have to outlive the
    // run.
    std::vector<Step> steps;
    for (const Press& p : table) {
        steps.push_back({std::string("the ") + p.button + " drawn",
                         [&settling, p](Game& game) { return settling.settled()(game) && p.where(game).has_value(); },
                         [&shell, &settling, p](Game& game) {
                             // The order matters: before reads or sets the state while the press
                             // has not happened yet, then the button is looked up and clicked, and
                             // the note starts the settling anew from the click.
                             p.before(game);
                             click(shell.window(), *p.where(game));
                             settling.note()(game);
                         }});
        // Noting again when the effect shows makes the next button, or the picture, wait for the
        // screen to settle after the effect and not just after the click.
        steps.push_back({std::string("what the ") + p.button + " does", p.after, settling.note()});
        if (p.capture != nullptr) {
            steps.push_back({std::string("the ") + p.button + "'s result on the display", settling.settled(),
                             [&shell, p](Game&) { shell.screenshot(p.capture); }});
        }
    }
    return steps;
}

// A small box round a point, for a click in its middle.
std::optional<Box> box_from(std::optional<std::array<float, 2>> at) {
    // An empty point stays empty, so a widget that cannot be found keeps its step waiting.
    // Otherwise (100, 50) becomes a box of two by two at (99, 49), with the point in its middle.
    if (!at) return std::nullopt;
    return Box{(*at)[0] - 1, (*at)[1] - 1, 2, 2};
}

// The part is named by a pointer to member, so one function serves the jump pill, the bags opener,
// the prompt and others. The result is empty both when no layout has been measured and when the
// layout has no such part at the moment.
std::optional<Box> box_of(const std::optional<qm_client::hud::layout::Layout>& l, std::optional<Box> qm_client::hud::layout::Layout::*part) {
    if (!l) return std::nullopt;
    return (*l).*part;
}

// Takes both lists by value and moves the steps over. Callers hand in the list they are building
// with std::move and put the result back in its place; a list passed without it, such as the chat
// line's, is copied.
std::vector<Step> joined(std::vector<Step> a, std::vector<Step> b) {
    a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    return a;
}

// Runs through the HUD in one sitting, closing what a press opened before the next table needs the
// bare world. Quit has to be the last press, because it ends the loop that the other presses need.
TEST(WorldPress, TheHudsCompassMinimapCalendarChatAndMenuButtonsAnswerAClick) {
    // Two raster threads (the build counts as many processors for this test):
    // the jump below is pressed in one frame and taken by the next tick, so
    // a frame that takes longer than the jump's 0.7 s draws it only once it
    // has landed.
    const Environment raster("LP_NUM_THREADS", std::to_string(QM_E2E_JUMP_RASTER_THREADS).c_str());
    // Declared after the raster setting, so the setting is made before the run starts and, locals
    // being destroyed in reverse order, the run is gone before it.
    PressRun run;
    constexpr int kWide = 1280, kTall = 720;
    ASSERT_TRUE(run.start("press-hud@example.com", {}, kWide, kTall));
    auto& shell = *run.shell;
    const auto app = [](Game& game) -> qm_client::walk::App& { return app_of(game); };
    const auto minimap = [&](Game& game) { return inspect(app(game)).maps.world_map.minimap; };
    const auto calendar = [&](Game& game) -> const qm_client::calendar::Selection& { return inspect(app(game)).maps.calendar; };
    // The outer lambda's parameter is gone by the time a step asks for the button, so the member
    // pointer is captured by value while the rest goes by reference. With the calendar closed or
    // not laid out yet there is no button.
    const auto calendar_button = [&](Box qm_client::calendar::CalendarLayout::*button) {
        return [&, button](Game& game) -> std::optional<Box> {
            const auto& c = calendar(game);
            if (!c.open || !c.layout) return std::nullopt;
            return (*c.layout).*button;
        };
    };
    // Turns year and month into one running number, so that a step across the new year is still a
    // step of one. With months counted from 1, month 12 of year 3 is 48 and month 1 of year 4 is
    // 49.
    const auto month_index = [&](Game& game) { return calendar(game).year * 12 + calendar(game).month; };
    const auto map_open = [&](Game& game) { return inspect(app(game)).maps.world_map.open(); };
    // The minimap's face, the compass lobe and the jump pill wait for this, since a map, calendar,
    // menu or sheet over them would take the click meant for them.
    const auto nothing_over_the_world = [&](Game& game) {
        return !map_open(game) && !calendar(game).open && !inspect(app(game)).hud.menu.open && !panels_of(game)->sheet_open;
    };
    // What the presses compare against, noted just before each.
    std::uint8_t zoom_before = 0;
    // month_before is noted anew for a press, while month_shown keeps the month the calendar
    // opened on. Starting at M, next gives M + 1, previous gives M, previous again gives M - 1,
    // and Today has to return to M.
    std::int64_t month_before = 0, month_shown = 0;
    bool flag_before = false;
    const auto note_zoom = [&](Game& game) { zoom_before = inspect(app(game)).maps.world_map.minimap_zoom; };
    // The zoom goes round three values, so from 2 the next press leads back to 0. The compass
    // instrument and the zoom pill are both held to this same step of one.
    const auto zoom_moved = [&](Game& game) { return inspect(app(game)).maps.world_map.minimap_zoom == (zoom_before + 1) % 3; };
    const auto hud_part = [&](std::optional<Box> qm_client::hud::layout::Layout::*part) {
        return [&, part](Game& game) { return box_of(hud_measured(game), part); };
    };
    // Hands out a reference that can be written through, because some presses of the chat box set
    // the channel or the scroll first to have a known starting point.
    const auto chat = [&](Game& game) -> qm_client::play::world_hud::ChatRecord& { return panels_of(game)->world_hud.chat; };
    // Sends no key itself. The step placed before it presses Escape, and this one waits for the
    // result and starts the settling anew.
    const auto closed_by_escape = [&](const char* what, std::function<bool(Game&)> closed) {
        return Step{std::string("the ") + what + " closed by Escape", closed, run.settling.note()};
    };

    const std::vector<Press> compass_and_minimap = {
        {"compass instrument", [&](Game& game) -> std::optional<Box> {
             // The measured layout is optional, and the compass works out its rectangle from it on
             // request; until the HUD has been measured the press just waits.
             const auto l = hud_measured(game);
             if (!l) return std::nullopt;
             return l->compass.instrument_rect();
         },
         zoom_moved, note_zoom},
        {"minimap's zoom pill", [&](Game& game) -> std::optional<Box> {
             if (!minimap(game)) return std::nullopt;
             return minimap(game)->zoom;
         },
         zoom_moved, note_zoom, "press-minimap-zoomed"},
        {"minimap's glance line", [&](Game& game) -> std::optional<Box> {
             if (!minimap(game)) return std::nullopt;
             return minimap(game)->third;
         },
         [&](Game& game) { return calendar(game).open && calendar(game).layout.has_value(); },
         [](Game&) {}, "press-calendar"},
        {"calendar's next month", calendar_button(&qm_client::calendar::CalendarLayout::after),
         [&](Game& game) { return month_index(game) == month_before + 1; },
         [&](Game& game) { month_before = month_shown = month_index(game); }},
        {"calendar's previous month", calendar_button(&qm_client::calendar::CalendarLayout::before),
         [&](Game& game) { return month_index(game) == month_before - 1; },
         [&](Game& game) { month_before = month_index(game); }},
        {"calendar's previous month again", calendar_button(&qm_client::calendar::CalendarLayout::before),
         [&](Game& game) { return month_index(game) == month_shown - 1; },
         [&](Game&) {}, "press-calendar-earlier"},
        // Today goes back to the month the world's day lies in.
        {"calendar's Today", calendar_button(&qm_client::calendar::CalendarLayout::today),
         [&](Game& game) { return month_index(game) == month_shown; }},
        {"calendar's close", calendar_button(&qm_client::calendar::CalendarLayout::close),
         [&](Game& game) { return !calendar(game).open; }},
        {"minimap's face", [&](Game& game) -> std::optional<Box> {
             // The calendar opened from the glance line lies over the world, so the face is
             // offered for a click after the calendar's close has taken effect.
             if (!minimap(game) || !nothing_over_the_world(game)) return std::nullopt;
             return minimap(game)->minimap;
         },
         map_open, [](Game&) {}, "press-map-from-minimap"},
    };
    const std::vector<Press> lobe = {
        {"compass lobe", [&](Game& game) -> std::optional<Box> {
             const auto l = hud_measured(game);
             if (!l || !nothing_over_the_world(game)) return std::nullopt;
             return l->compass.lobe_rect();
         },
         map_open},
    };
    // The jump pill lifts the character off the ground for 0.7 s (jump speed
    // 7 m/s against gravity 20 m/s2); a click a slow frame let pass is given
    // again once the last jump would have landed.
    Again again{std::chrono::milliseconds(1500)};
    const auto jump_pill = [&](Game& game) -> std::optional<Box> {
        if (!nothing_over_the_world(game)) return std::nullopt;
        return box_of(hud_measured(game), &qm_client::hud::layout::Layout::jump_pill);
    };
    const std::vector<Press> jump = {
        {"jump pill", jump_pill,
         [&](Game& game) {
             // Success is seeing the character in the air, which lasts 2 x 7 / 20 = 0.7 s, so a
             // slow frame can pass over it. The state is looked at before a new click is thought
             // of, so a jump under way is not answered with another click.
             const auto& own = inspect(app(game)).mirror.own_view;
             if (own && own->state.mode == qm_move::Mode::Fall) return true;
             // The pill is tested ahead of again(), so the wait between clicks is not used up
             // while there is nothing to click.
             if (const auto pill = jump_pill(game); pill && again()) click(shell.window(), *pill);
             return false;
         },
         [&](Game&) { again(); }},
    };
    // The chat box over the world while the chat entry is open.
    const std::vector<Press> chat_box = {
        {"chat pin", hud_part(&qm_client::hud::layout::Layout::pin), [&](Game& game) { return chat(game).box_switch != flag_before; },
         [&](Game& game) { flag_before = chat(game).box_switch; }},
        {"chat expand", hud_part(&qm_client::hud::layout::Layout::expand),
         [&](Game& game) { return chat(game).layout_flag != flag_before; },
         [&](Game& game) { flag_before = chat(game).layout_flag; }, "press-chat-expanded"},
        {"chat channel picker", hud_part(&qm_client::hud::layout::Layout::picker),
         [&](Game& game) { return chat(game).channel == 1; }, [&](Game& game) { chat(game).channel = 0; }},
        {"chat channel picker again", hud_part(&qm_client::hud::layout::Layout::picker),
         [&](Game& game) { return chat(game).channel == 0; }},
        // The newest-lines button takes the box back down to its last line
        // from where the wheel left it.
        {"chat newest lines", hud_part(&qm_client::hud::layout::Layout::new_lines),
         [&](Game& game) { return chat(game).scroll == 0; }, [&](Game& game) { chat(game).scroll = 2; }},
    };
    // The menu's rows are found by the menu's own hit test, and the press counts as answered once
    // the menu's open flag is down.
    const std::vector<Press> menu_close = {
        {"pause menu's close", [&](Game& game) { return menu_hit(app(game), Row::close); },
         [&](Game& game) { return !inspect(app(game)).hud.menu.open; }},
    };
    // There is no state left to look at after Quit, so the condition stays false and the step
    // lasts until the loop ends. The checks after the run expect exactly that.
    const std::vector<Press> menu_quit = {
        {"pause menu's Quit", [&](Game& game) { return menu_hit(app(game), Row::quit); }, [](Game&) { return false; }},
    };
    const auto escape = [&](Game&) { press(shell.window(), Key::escape, 0, kUsageEscape); };
    const auto enter = [&](Game&) { press(shell.window(), Key::other, 0, kKeyEnter); };
    const auto chat_sheet_open = [](Game& game) {
        return panels_of(game)->sheet_open && panels_of(game)->sheet.kind == Sheet::Kind::Chat;
    };

    // The tables above are just descriptions; here they are put in the order they run. The map
    // steps between them press Escape, because the lobe and the jump pill wait for a world with
    // nothing over it.
    std::vector<Step> steps = run.into_world();
    steps = joined(std::move(steps), pressing(shell, run.settling, compass_and_minimap));
    steps.push_back({"the map from the minimap", map_open, escape});
    steps.push_back(closed_by_escape("map", [&](Game& game) { return !map_open(game); }));
    steps = joined(std::move(steps), pressing(shell, run.settling, lobe));
    steps.push_back({"the map from the lobe", map_open, escape});
    steps.push_back(closed_by_escape("map", [&](Game& game) { return !map_open(game); }));
    steps = joined(std::move(steps), pressing(shell, run.settling, jump));
    steps.push_back({"the chat entry asked for", run.settling.settled(), enter});
    // The picker is waited for as well as the sheet, since the box's buttons belong to a HUD
    // layout measured after the entry opened.
    steps.push_back({"the chat entry with its box", [&](Game& game) { return chat_sheet_open(game) && hud_measured(game)->picker; },
                     run.settling.note()});
    steps = joined(std::move(steps), pressing(shell, run.settling, chat_box));
    // Escape leaves the chat entry; the pinned box stays over the world.
    steps.push_back({"the chat box pressed", run.settling.settled(), escape});
    // The first Escape leaves the entry and the second opens the pause menu, so this wait stands
    // between them. Without it the second key could arrive while the entry is still open.
    steps.push_back({"the chat entry left", [&](Game& game) { return !chat_sheet_open(game); }, run.settling.note()});
    steps.push_back({"the pause menu asked for", run.settling.settled(), escape});
    steps.push_back({"the pause menu open", [&](Game& game) { return inspect(app(game)).hud.menu.open; }, run.settling.note()});
    steps = joined(std::move(steps), pressing(shell, run.settling, menu_close));
    steps.push_back({"the pause menu asked for again", run.settling.settled(), escape});
    steps.push_back({"the pause menu open again", [&](Game& game) { return inspect(app(game)).hud.menu.open; }, run.settling.note()});
    steps.push_back({"the pause menu on the display", run.settling.settled(), [&](Game&) { shell.screenshot("press-pause-menu"); }});
    steps = joined(std::move(steps), pressing(shell, run.settling, menu_quit));

    // Quit ends the program's loop, so the last step never sees its result.
    const bool done = shell.run(std::move(steps));
    // Here the run is meant to stay unfinished, the reverse of the other tests: the last step
    // cannot complete.
    EXPECT_FALSE(done);
    // Tells a Quit that ended the loop from a run that failed because a step waited too long,
    // which would also leave done false. The failure's text is checked below for the same reason.
    EXPECT_TRUE(shell.loop_ended) << shell.failure << "\n" << shell.diagnostics() << "\n" << run.console.all();
    EXPECT_NE(shell.failure.find("the loop ended first"), std::string::npos) << shell.failure;
}

using qm_client::play::market::Kind;
using qm_client::play::market::View;

// An argument left out matches whatever the control carries. SetClass with 1 and 1 accepts that
// one chip, SetClass with 0 accepts the chip for class 0 whatever its second number, and ListItem
// needs no arguments.
Wanted market_control(Kind kind, std::optional<std::uint8_t> a = std::nullopt, std::optional<std::uint8_t> b = std::nullopt) {
    return [=](const qm_client::play::Widget& w) {
        return w.action.kind == Act::Market && w.action.control.kind == kind && (!a || w.action.control.a == *a) &&
               (!b || w.action.control.b == *b);
    };
}

// Finds a slot by its place and not by what lies in it. The bank and trade tests take the place
// from the item itself, so they follow it when it moves.
Wanted bag_slot(std::uint16_t container, std::uint16_t at) {
    return [=](const qm_client::play::Widget& w) {
        return w.action.kind == Act::Slot && w.action.container == container && w.action.slot == at;
    };
}

// Where the open sheet puts the first widget `wanted` accepts, while no
// market request is out (a control pressed then is dropped).
std::function<std::optional<Box>(Game&)> sheet_widget(Wanted wanted, int width = kWidth, int height = kHeight) {
    // Gives one function to both the wait and the click of a press: it is empty without panels,
    // without an open sheet, while a request is out, or when the sheet has no such widget. The
    // size is captured along with the test because the hit test lays the sheet out for it.
    return [wanted, width, height](Game& game) -> std::optional<Box> {
        const PlayUi* ui = panels_of(game);
        if (ui == nullptr || !ui->sheet_open || ui->market.request_pending()) return std::nullopt;
        return box_from(widget_point(*ui, wanted, width, height));
    };
}

// The view may change ahead of the world's answer, so a request still out counts as not there yet.
// Checks that follow this one, such as the number of listings, therefore read the answered page.
bool market_at(Game& game, View view) {
    const PlayUi& ui = *panels_of(game);
    return ui.sheet_open && ui.market.view == view && !ui.market.request_pending();
}

// 2.5 m south of the sample pack's auctioneer, alone within reach.
constexpr std::array<float, 2> kByTheAuctioneer{214.0f, 214.5f};
constexpr std::uint32_t kRope = 2;

// Walks the auction house from browsing to selling and back: filters first, then the rope is put
// up for sale and taken down again, then the bids and the sell view's own buttons. The rope has to
// be listed before there is a listing to cancel.
TEST(WorldPress, TheAuctionHousesTabsFiltersSellRowsAndCancelAnswerAClick) {
    PressRun run;
    ASSERT_TRUE(run.start("press-auction@example.com", [](qm_local_service::Options& o) { o.spawn = kByTheAuctioneer; }));
    auto& shell = *run.shell;
    auto& console = run.console;
    // Looks at container 0 alone, where the rope starts out, so it turns false once the rope has
    // gone into a listing.
    const auto rope_carried = [&](Game& game) {
        return std::any_of(ui(game).play_state.items.begin(), ui(game).play_state.items.end(),
                           [](const auto& i) { return i.kind == kRope && i.place.container == 0; });
    };
    // The tabs are one control kind that carries the view as its first number, hence the cast. The
    // sell view draws buttons with the same control, which is why the checks also look at the
    // sheet's kind to tell where a press was made.
    const auto view_tab = [](View v) { return market_control(Kind::OpenView, static_cast<std::uint8_t>(v)); };
    // Holds the log count from before a press, so a press is checked as exactly one request more,
    // whatever was logged earlier. The listings tab stores its own count here in place of the
    // query count.
    std::size_t queries_before = 0;
    const auto note_queries = [&](Game&) { queries_before = console.count({"auction query"}); };

    // The rope is picked up, put back, and picked up again before it is listed, so putting back is
    // tried without ending the sale. The duration rows count from 0: the third row sets duration
    // 2, the number the listing must carry after the run.
    const std::vector<Press> table = {
        // A class chip asks the page again for that class alone.
        {"Herbs chip", sheet_widget(market_control(Kind::SetClass, 1, 1)),
         [&](Game& game) {
             // Three things together show that the chip worked: the page is answered, the chosen
             // class is the chip's pair, and exactly one more query reached the service. A filter
             // applied just on the client would fail the last.
             return market_at(game, View::Browse) && ui(game).market.browse_class == std::pair<std::uint8_t, std::uint8_t>{1, 1} &&
                    console.count({"auction query"}) == queries_before + 1;
         },
         note_queries, "press-auction-herbs"},
        {"All classes chip", sheet_widget(market_control(Kind::SetClass, 0)),
         [&](Game& game) {
             // The three listings seen when the house opened have to be back, which shows the herb
             // filter is really lifted and not merely unmarked.
             return market_at(game, View::Browse) && ui(game).market.browse_class.first == 0 && ui(game).market.listings.size() == 3 &&
                    console.count({"auction query"}) == queries_before + 1;
         },
         note_queries},
        // The auction sheet's own tab, beside the one the sell view draws.
        {"My listings tab", sheet_widget(view_tab(View::MyListings)),
         [&](Game& game) {
             // Asks for the sheet's kind as well, because the sell view has a control for the same
             // view. The count compares requests of this action that were answered without error,
             // not the browse queries.
             return market_at(game, View::MyListings) && ui(game).sheet.kind == Sheet::Kind::Market &&
                    console.count({"\"action\":\"MyListings\"", "error none"}) == queries_before + 1;
         },
         [&](Game&) { queries_before = console.count({"\"action\":\"MyListings\"", "error none"}); }, "press-auction-my-listings"},
        {"Sell tab", sheet_widget(view_tab(View::Sell)),
         [&](Game& game) { return ui(game).sheet.kind == Sheet::Kind::Items && ui(game).market.view == View::Sell; }},
        // The sell view's own way to the player's listings.
        {"sell view's My listings", sheet_widget(view_tab(View::MyListings)),
         [&](Game& game) { return market_at(game, View::MyListings) && ui(game).sheet.kind == Sheet::Kind::Market; }},
        {"Sell tab again", sheet_widget(view_tab(View::Sell)),
         [&](Game& game) { return ui(game).sheet.kind == Sheet::Kind::Items && ui(game).market.view == View::Sell; }},
        {"rope in the bags", sheet_widget(bag_slot(0, 1)), [&](Game& game) { return ui(game).held_item.has_value(); }},
        {"Put back", sheet_widget(acting(Act::PutBack)),
         [&](Game& game) { return !ui(game).held_item && ui(game).market.view == View::Sell; }},
        {"rope in the bags again", sheet_widget(bag_slot(0, 1)), [&](Game& game) { return ui(game).held_item.has_value(); }},
        {"third duration row", sheet_widget(market_control(Kind::SetDuration, 2)),
         [&](Game& game) { return ui(game).market.duration == 2; }, [](Game&) {}, "press-auction-duration"},
        {"List", sheet_widget(market_control(Kind::ListItem)),
         [&](Game& game) {
             // Listing leads over to the player's own listings: the page is answered, it is not
             // empty, and the rope has left the bags.
             return market_at(game, View::MyListings) && !ui(game).market.listings.empty() && !rope_carried(game);
         }},
        {"Cancel listing", sheet_widget(market_control(Kind::CancelListing)),
         [&](Game& game) {
             // The log shows that the world accepted the cancelling, and the second half waits
             // until the panels have taken the answer, so the next tab is not pressed while
             // controls are dropped.
             return console.count({"\"Cancel\":{\"id\":", "error none"}) == 1 && !ui(game).market.request_pending();
         },
         [](Game&) {}, "press-auction-cancelled"},
        {"My bids tab", sheet_widget(view_tab(View::MyBids)), [&](Game& game) { return market_at(game, View::MyBids); }},
        {"Sell tab from my bids", sheet_widget(view_tab(View::Sell)),
         [&](Game& game) { return ui(game).sheet.kind == Sheet::Kind::Items && ui(game).market.view == View::Sell; }},
        {"sell view's My bids", sheet_widget(view_tab(View::MyBids)), [&](Game& game) { return market_at(game, View::MyBids); }},
        {"Sell tab once more", sheet_widget(view_tab(View::Sell)),
         [&](Game& game) { return ui(game).sheet.kind == Sheet::Kind::Items && ui(game).market.view == View::Sell; }},
        {"sell view's Browse", sheet_widget(view_tab(View::Browse)),
         [&](Game& game) { return market_at(game, View::Browse) && ui(game).sheet.kind == Sheet::Kind::Market; }},
        {"auction house's Close", sheet_widget(acting(Act::Close)), [&](Game& game) { return !ui(game).sheet_open; }},
    };

    std::vector<Step> steps = run.into_world();
    // The use input is set straight on the walk's input and not through a key, as the tests here
    // are about the pointer. It comes after the screen has settled, with the character standing
    // where the run put it.
    steps.push_back({"the use key beside the auctioneer", run.settling.settled(),
                     [](Game& game) { setup(app_of(game)).input.walk.use = true; }});
    steps.push_back({"the auction house", [&](Game& game) { return market_at(game, View::Browse) && ui(game).market.listings.size() == 3; },
                     run.settling.note()});
    steps = joined(std::move(steps), pressing(shell, run.settling, table));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << console.all();
    // The listing went out for the third duration, and its cancelling gave the rope back.
    EXPECT_EQ(console.count({"\"List\":{\"item\":", "\"duration\":2}", "error none"}), 1u) << console.all();
    // The bids are asked for twice: once from the auction sheet's tab and once from the sell
    // view's button. A count of one would mean that one of the two showed the view without asking.
    EXPECT_EQ(console.count({"\"action\":\"MyBids\"", "error none"}), 2u) << console.all();
}

// 2.5 m south of the sample pack's first bank, alone within reach.
constexpr std::array<float, 2> kByTheBank{212.0f, 192.5f};
constexpr std::uint32_t kBread = 1;

// Follows two items through the places they can be in, bread between bags and bank and a worn
// thing between body and bags. Act::UseHeld does the work in both cases, and what it does depends
// on where the held item lies and whether the bank is open.
TEST(WorldPress, TheBagsAtTheBankDepositCloseTheBankUnequipEquipAndGoBack) {
    PressRun run;
    ASSERT_TRUE(run.start("press-bank@example.com", [](qm_local_service::Options& o) { o.spawn = kByTheBank; }));
    auto& shell = *run.shell;
    auto& console = run.console;
    // The pointer leads into the live item list, so it is looked up afresh on each call and not
    // kept across frames. Null means that the list has no item with this id.
    const auto item_of = [&](Game& game, std::int64_t id) -> const qm_proto::wire::schema::play::Item* {
        for (const auto& i : ui(game).play_state.items) {
            if (i.id == id) return &i;
        }
        return nullptr;
    };
    // Answers -1 for an item that is not in the list, which lies outside the ranges the presses
    // compare with: 0 to 5 for the bags, 6 for what is worn and 7 to 12 for the bank. An item gone
    // from the list therefore counts as nowhere.
    const auto container_of = [&](Game& game, std::int64_t id) -> int {
        const auto* i = item_of(game, id);
        return i == nullptr ? -1 : i->place.container;
    };
    // The bread in the bags and the first thing the character wears.
    std::int64_t bread = 0, worn = 0;
    // The bags sheet open, whatever is in hand; the presses test held_item beside it where it
    // matters.
    const auto at_rest = [&](Game& game) { return ui(game).sheet_open && ui(game).sheet.kind == Sheet::Kind::Items; };
    // Follows the item by id, so the same function finds it in container 6 while it is worn and in
    // the bags after it has been taken off, without knowing which free slot it went to.
    const auto worn_slot = [&](Game& game) -> std::optional<Box> {
        const auto* i = item_of(game, worn);
        if (i == nullptr || !at_rest(game)) return std::nullopt;
        return sheet_widget(bag_slot(i->place.container, i->place.slot))(game);
    };

    // Reads the bread's place at the time of asking. The deposit may put it in one of several bank
    // containers, and this leads the next click there.
    const auto bread_slot = [&](Game& game) -> std::optional<Box> {
        const auto* i = item_of(game, bread);
        if (i == nullptr) return std::nullopt;
        return sheet_widget(bag_slot(i->place.container, i->place.slot))(game);
    };

    // The bread goes from container 0 into the bank and back, then the bank is closed, and the
    // held bread must offer no quick action at all. The worn item then goes from 6 to a bag and
    // back to 6. Closing the bank comes between the two, because with it open the same button
    // deposits.
    const std::vector<Press> table = {
        {"bread in the bags", bread_slot, [&](Game& game) { return ui(game).held_item == bread; }},
        // Held with the bank open, the item's button deposits it.
        {"Deposit", sheet_widget(acting(Act::UseHeld)),
         [&](Game& game) { return container_of(game, bread) >= 7 && container_of(game, bread) <= 12 && !ui(game).held_item; },
         [](Game&) {}, "press-bank-deposited"},
        // Held in the bank, the same button takes it back out.
        {"bread in the bank", bread_slot, [&](Game& game) { return ui(game).held_item == bread; }},
        {"Withdraw", sheet_widget(acting_as(Act::UseHeld, "Withdraw")),
         [&](Game& game) { return container_of(game, bread) == 0 && !ui(game).held_item; }, [](Game&) {}, "press-bank-withdrawn"},
        {"Close bank", sheet_widget(requesting<qm_proto::wire::schema::play::action::CloseBank>()),
         [&](Game& game) { return !ui(game).play_state.bank_open && at_rest(game); }},
        // Bread is not worn and no bank is open: it has no quick action.
        {"bread with the bank closed", bread_slot,
         [&](Game& game) { return ui(game).held_item == bread && !sheet_widget(acting(Act::UseHeld))(game); }},
        {"Put back", sheet_widget(acting(Act::PutBack)), [&](Game& game) { return !ui(game).held_item && at_rest(game); }},
        {"worn item", worn_slot, [&](Game& game) { return ui(game).held_item == worn; }},
        {"Unequip", sheet_widget(acting(Act::UseHeld)),
         [&](Game& game) { return container_of(game, worn) >= 0 && container_of(game, worn) < 6 && !ui(game).held_item; }},
        {"unequipped item in the bags", worn_slot, [&](Game& game) { return ui(game).held_item == worn; }},
        {"Equip", sheet_widget(acting(Act::UseHeld)),
         [&](Game& game) { return container_of(game, worn) == 6 && !ui(game).held_item; }, [](Game&) {}, "press-bags-equipped"},
        {"bags' Back", sheet_widget(acting(Act::Close)), [&](Game& game) { return !ui(game).sheet_open; }},
    };

    std::vector<Step> steps = run.into_world();
    // The use prompt by the bank, pressed by pointer; a click a slow frame
    // let pass is given again.
    Again again;
    // The prompt has to be both due and actually shown; then its rectangle comes from the measured
    // HUD. An empty answer covers the time before it appears and after it has gone.
    const auto prompt = [](Game& game) -> std::optional<Box> {
        const auto& hud = inspect(app_of(game)).hud;
        if (!hud.prompt_hold.visible || !hud.prompt_hold.shown) return std::nullopt;
        return box_of(hud_measured(game), &qm_client::hud::layout::Layout::prompt);
    };
    steps.push_back({"the bank's use prompt", [&](Game& game) { return run.settling.settled()(game) && prompt(game); },
                     [&](Game& game) {
                         // Asking once here starts the interval at the first click, so the next
                         // step does not click again straight away.
                         again();
                         click(shell.window(), *prompt(game));
                     }});
    steps.push_back({"the bank open beside the bags",
                     [&](Game& game) {
                         // Clicks again just while the sheet is still closed, the prompt is drawn
                         // and the interval has passed. The order of the tests keeps the interval
                         // from being used up when no click can be made.
                         if (!ui(game).sheet_open && prompt(game) && again()) click(shell.window(), *prompt(game));
                         return at_rest(game) && ui(game).play_state.bank_open;
                     },
                     [&](Game& game) {
                         // Takes the first bread in container 0 and the first thing in container
                         // 6. An id of 0 stands for not found yet, so later matches leave the
                         // choice alone.
                         for (const auto& i : ui(game).play_state.items) {
                             if (i.kind == kBread && i.place.container == 0 && bread == 0) bread = i.id;
                             if (i.place.container == 6 && worn == 0) worn = i.id;
                         }
                         // The steps after this find their slots by these ids, so 0 would leave
                         // them waiting. A failed ASSERT returns from this lambda alone, and the
                         // settling is then not noted.
                         ASSERT_NE(bread, 0);
                         ASSERT_NE(worn, 0);
                         run.settling.note()(game);
                     }});
    steps.push_back({"the bank on the display", run.settling.settled(), [&](Game&) { shell.screenshot("press-bank"); }});
    steps = joined(std::move(steps), pressing(shell, run.settling, table));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << console.all();
}

// The bags opened by a click on the HUD's opener, up to the sheet at rest.
std::vector<Step> bags_opened(ShellLoop& shell, Settling& settling) {
    // Empty while a sheet is open, so the opener is clicked over the world and not through a sheet
    // that covers it.
    const auto opener = [](Game& game) -> std::optional<Box> {
        if (ui(game).sheet_open) return std::nullopt;
        return box_of(hud_measured(game), &qm_client::hud::layout::Layout::bags);
    };
    // The opener is copied into the lambdas because it is a local of this function, while the
    // shell and the settling stay references to the caller's.
    return {
        {"the bags opener", [&settling, opener](Game& game) { return settling.settled()(game) && opener(game); },
         [&shell, opener](Game& game) { click(shell.window(), *opener(game)); }},
        {"the bags open", [](Game& game) { return ui(game).sheet_open && ui(game).sheet.kind == Sheet::Kind::Items; },
         settling.note()},
    };
}

// Adds up the quantities of all stacks of a kind in container 0: stacks of 4 and 2 give 6. What
// lies in other containers is not counted, so an item that has been worn or stored reads as 0.
std::int64_t carried(Game& game, std::uint32_t kind) {
    std::int64_t n = 0;
    for (const auto& i : ui(game).play_state.items) {
        if (i.kind == kind && i.place.container == 0) n += i.quantity;
    }
    return n;
}

// East of the sample world's gate, the nearest herb 2.1 m off.
constexpr std::array<float, 2> kByAHerb{205.5f, 214.5f};

TEST(WorldPress, TheBagsPickTakesTheHerbInReach) {
    PressRun run;
    ASSERT_TRUE(run.start("press-pick@example.com", [](qm_local_service::Options& o) { o.spawn = kByAHerb; }));
    auto& shell = *run.shell;
    auto& console = run.console;
    using qm_proto::wire::schema::play::action::Harvest;
    // The reference captures are what let the conditions read the log and the bags at the time
    // they are polled, long after this table was built.
    const std::vector<Press> table = {
        // The herb comes into the bags and, gone from the world, is no longer offered.
        {"Pick", sheet_widget(requesting<Harvest>()),
         [&](Game& game) {
             // The request is logged as answered, one herb has arrived in the bags, the list of
             // herbs in reach is empty and the button has gone with it. Asking for all four
             // catches a pick that pays out but leaves the herb on offer.
             return console.count({" harvest press=", "\"Harvest\"", "answered with error 0"}) == 1 &&
                    carried(game, qm_sample_pack::kHerbItem) == 1 && ui(game).herbs.empty() &&
                    !sheet_widget(requesting<Harvest>())(game);
         },
         [](Game&) {}, "press-bags-picked"},
        {"bags' Back", sheet_widget(acting(Act::Close)), [&](Game& game) { return !ui(game).sheet_open; }},
    };
    std::vector<Step> steps = run.into_world();
    // Exactly one herb is expected in reach, so that the empty list after the pick means that very
    // herb was taken.
    steps.push_back({"a herb in reach", [](Game& game) { return ui(game).herbs.size() == 1; }, run.settling.note()});
    steps = joined(std::move(steps), bags_opened(shell, run.settling));
    steps.push_back({"the bags beside the herb on the display", run.settling.settled(),
                     [&](Game& game) {
                         // The count before the press has to be 0; the 1 expected afterwards then
                         // comes from the pick and not from what the character started with.
                         EXPECT_EQ(carried(game, qm_sample_pack::kHerbItem), 0);
                         shell.screenshot("press-bags-pick");
                     }});
    steps = joined(std::move(steps), pressing(shell, run.settling, table));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << console.all();
}

// The sample pack's codes of what the account's second character holds.
constexpr std::uint32_t kLanternOil = 3;
constexpr std::uint32_t kReedRing = 12;

// Makes the same offer twice with different ends. The first trade is confirmed and both items
// change hands, the second is cancelled and both stay. The bread is gone after the first, so the
// second uses the rope.
TEST(WorldPress, TheBagsTradeIsOfferedConfirmedAndASecondCancelled) {
    PressRun run;
    ASSERT_TRUE(run.start("press-trade@example.com"));
    auto& shell = *run.shell;
    auto& console = run.console;
    namespace action = qm_proto::wire::schema::play::action;
    // The bread and the rope in the backpack, and the account's other
    // character, the one partner the sheet offers.
    std::int64_t bread = 0, rope = 0, partner = 0;
    // The id is taken by reference on purpose. The table is built while the ids are still 0, and a
    // step of the run fills them in later; a copy made here would look for item 0 throughout.
    const auto slot_of = [&](const std::int64_t& id) {
        return [&](Game& game) -> std::optional<Box> {
            for (const auto& i : ui(game).play_state.items) {
                if (i.id == id) return sheet_widget(bag_slot(i.place.container, i.place.slot))(game);
            }
            return std::nullopt;
        };
    };
    // Reads the id through the reference too, for the same reason. An empty held_item compares
    // unequal to it, so nothing in hand keeps the step waiting.
    const auto held = [&](const std::int64_t& id) { return [&](Game& game) { return ui(game).held_item == id; }; };
    // The prompt number alone does not show that there is someone to trade with, so a partner's
    // row has to be found as well.
    const auto partners_shown = [&](Game& game) {
        return ui(game).item_prompt == 3 && sheet_widget(acting(Act::TradeWith))(game).has_value();
    };
    // A trade with the partner for `what`, offering them one stack of `kind`.
    const auto offered = [&](const std::int64_t& what, std::uint32_t kind) {
        // The kind is a plain parameter and has to be copied, since it is gone when this function
        // returns. The item's id stays a reference to the test's variable, which is filled in
        // during the run.
        return [&, kind](Game& game) {
            // The whole state of a fresh offer is checked: the right partner, just the one item
            // given, one stack coming in, not confirmed yet, nothing left in hand, and both the
            // confirm and the cancel button drawn for the presses that follow.
            const auto& t = ui(game).play_state.trade;
            return t && t->peer == partner && t->offered == std::vector<std::int64_t>{what} && t->incoming.size() == 1 &&
                   t->incoming[0].kind == kind && !t->confirmed && !ui(game).held_item &&
                   sheet_widget(requesting<action::ConfirmTrade>())(game) && sheet_widget(requesting<action::CancelTrade>())(game);
        };
    };

    const std::vector<Press> table = {
        {"bread in the bags", slot_of(bread), held(bread)},
        {"Offer trade", sheet_widget(acting(Act::TradeStart)), partners_shown, [](Game&) {}, "press-trade-partners"},
        {"partner's row", sheet_widget(acting(Act::TradeWith)), offered(bread, kReedRing), [](Game&) {}, "press-trade-offered"},
        // The partner agrees once the player has: the bread goes, the ring comes.
        {"Confirm trade", sheet_widget(requesting<action::ConfirmTrade>()),
         [&](Game& game) {
             // The answer to the request and the settling are two entries in the log, and both
             // must be there once. Then the trade is gone from the state, the bread has left the
             // bags and one ring has come in.
             return console.count({"\"ConfirmTrade\"", "answered with error 0"}) == 1 &&
                    console.count({"trade settled with error 0"}) == 1 && !ui(game).play_state.trade &&
                    carried(game, 1) == 0 && carried(game, kReedRing) == 1 &&
                    !sheet_widget(requesting<action::ConfirmTrade>())(game);
         },
         [](Game&) {}, "press-trade-confirmed"},
        {"rope in the bags", slot_of(rope), held(rope)},
        {"Offer trade again", sheet_widget(acting(Act::TradeStart)), partners_shown},
        {"partner's row again", sheet_widget(acting(Act::TradeWith)), offered(rope, kLanternOil)},
        {"Cancel trade", sheet_widget(requesting<action::CancelTrade>()),
         [&](Game& game) {
             // Cancelling must end the trade and move nothing: the rope is still in the bags, no
             // oil has arrived, and the cancel button is no longer drawn.
             return console.count({"\"CancelTrade\"", "answered with error 0"}) == 1 && !ui(game).play_state.trade &&
                    carried(game, 2) == 1 && carried(game, kLanternOil) == 0 &&
                    !sheet_widget(requesting<action::CancelTrade>())(game);
         },
         [](Game&) {}, "press-trade-cancelled"},
        {"bags' Back", sheet_widget(acting(Act::Close)), [&](Game& game) { return !ui(game).sheet_open; }},
    };
    std::vector<Step> steps = run.into_world();
    steps = joined(std::move(steps), bags_opened(shell, run.settling));
    steps.push_back({"the things to trade and the partner", run.settling.settled(), [&](Game& game) {
                         // Fills in the ids the table refers to, so this step has to come before
                         // the table's. It takes the last match of a kind in container 0.
                         for (const auto& i : ui(game).play_state.items) {
                             if (i.kind == 1 && i.place.container == 0) bread = i.id;
                             if (i.kind == 2 && i.place.container == 0) rope = i.id;
                         }
                         const auto& ps = ui(game).play_state;
                         for (const auto& c : ps.characters) {
                             // The partner is the character on the account's list whose id differs
                             // from the one being played. Without a character in play nothing is
                             // chosen, and the assertion below reports it.
                             if (ps.character && c.id != ps.character->id) partner = c.id;
                         }
                         ASSERT_NE(bread, 0);
                         ASSERT_NE(rope, 0);
                         ASSERT_NE(partner, 0);
                     }});
    steps = joined(std::move(steps), pressing(shell, run.settling, table));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << console.all();
    // One offer for each trade, each of one item to the partner.
    EXPECT_EQ(console.count({"\"OfferTrade\":{\"peer\":" + std::to_string(partner) + ",\"items\":[", "answered with error 0"}), 2u)
        << console.all();
}

using qm_client::play::townsfolk::TargetKind;

// Where the townsfolk panel's last layout put the first enabled-looking row
// of a kind (the last such hit: the panel lists later rows over earlier).
std::function<std::optional<Box>(Game&)> townsfolk_spot(TargetKind kind) {
    return [kind](Game& game) -> std::optional<Box> {
        const PlayUi* ui = panels_of(game);
        // The same rule as for the sheets: no rectangle without an open panel or while a request
        // is out, so a press waits for the answer before it.
        if (ui == nullptr || !ui->townsfolk_open || ui->market.request_pending()) return std::nullopt;
        // The borrowed spots stay in a local for the length of the search, as the loop walks the
        // list inside them. The rectangle is returned as a copy and does not depend on them
        // afterwards.
        const auto spots = ui->townsfolk_spots.borrow();
        // Walks from the end, so the first match found is the one listed last, which lies on top
        // where rows overlap.
        for (auto it = spots->hits.rbegin(); it != spots->hits.rend(); ++it) {
            if (it->first.kind == kind) return it->second;
        }
        return std::nullopt;
    };
}

TEST(WorldPress, TheShrinesLearnTeachesASkillAndItsCloseLeaves) {
    PressRun run;
    ASSERT_TRUE(run.start("press-shrine@example.com", [](qm_local_service::Options& o) {
        // Starts 2.5 short of the shrine on the second axis. Taking the place from the sample pack
        // keeps the start within reach if the shrine is moved there.
        o.spawn = std::array<float, 2>{static_cast<float>(qm_sample_pack::kShrine[0]), static_cast<float>(qm_sample_pack::kShrine[1] - 2.5)};
    }));
    auto& shell = *run.shell;
    auto& console = run.console;
    // An optional like the play state's own coin, so the two compare directly, and going from no
    // known amount to a known one counts as a change as well.
    std::optional<std::int64_t> coin_before;

    const std::vector<Press> table = {
        {"shrine's Learn", townsfolk_spot(TargetKind::ShrineLearn),
         [&](Game& game) {
             // The log shows one lesson granted, the folio is still there, no request is out, and
             // the coin differs from before. The amount paid is not checked, just that the purse
             // changed.
             return console.count({"service request", "ShrineLearn", "error none"}) == 1 && ui(game).market.shrine_folio &&
                    !ui(game).market.request_pending() && ui(game).play_state.coin != coin_before;
         },
         [&](Game& game) { coin_before = ui(game).play_state.coin; }, "press-shrine-learned"},
        {"townsfolk panel's header close", townsfolk_spot(TargetKind::Goodbye),
         [&](Game& game) { return !ui(game).townsfolk_open && !ui(game).sheet_open; }},
    };
    std::vector<Step> steps = run.into_world();
    steps.push_back({"the use key at the shrine", run.settling.settled(), [](Game& game) { setup(app_of(game)).input.walk.use = true; }});
    // The panel opens before its contents are certain, so the wait also asks for the folio and for
    // no shrine request under way; the Learn row depends on what the folio says.
    steps.push_back({"the shrine's folio",
                     [&](Game& game) { return ui(game).townsfolk_open && ui(game).market.shrine_folio && !ui(game).market.pending_shrine; },
                     run.settling.note()});
    steps = joined(std::move(steps), pressing(shell, run.settling, table));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << console.all();
}

// 2.5 m south of the sample pack's mailbox, alone within reach.
constexpr std::array<float, 2> kByTheMailbox{188.0f, 214.5f};

// Goes back to the inbox from two places, an opened letter and the compose form, and expects it to
// be fetched again both times. Reading comes first, since the tab from the letter needs a letter
// open.
TEST(WorldPress, TheMailboxsInboxTabAndCloseAnswerAClick) {
    PressRun run;
    ASSERT_TRUE(run.start("press-mail@example.com", [](qm_local_service::Options& o) { o.spawn = kByTheMailbox; }));
    auto& shell = *run.shell;
    auto& console = run.console;
    const auto view_tab = [](View v) { return market_control(Kind::OpenView, static_cast<std::uint8_t>(v)); };
    // The inbox is asked of the world each time it is shown.
    std::size_t inbox_asked = 0;
    // Counts the inbox requests that were answered without error. It is a function and not a
    // number because the log grows between the note before a press and the check after it.
    const auto inbox_count = [&] { return console.count({"service request", "\"action\":\"Inbox\"", "error none"}); };
    const auto note_inbox = [&](Game&) { inbox_asked = inbox_count(); };
    // One letter on the page is not enough, as an inbox kept from earlier would show the same. The
    // count must have risen by exactly one since the press was noted.
    const auto inbox_again = [&](Game& game) {
        return market_at(game, View::Inbox) && ui(game).market.inbox.size() == 1 && inbox_count() == inbox_asked + 1;
    };

    const std::vector<Press> table = {
        {"welcome letter", sheet_widget(market_control(Kind::ReadMail)),
         [&](Game& game) { return market_at(game, View::Read) && ui(game).market.opened_mail.has_value(); }},
        {"Inbox tab from the letter", sheet_widget(view_tab(View::Inbox)), inbox_again, note_inbox, "press-mail-inbox"},
        {"Compose tab", sheet_widget(view_tab(View::Compose)), [&](Game& game) { return market_at(game, View::Compose); }},
        {"Inbox tab from the form", sheet_widget(view_tab(View::Inbox)), inbox_again, note_inbox},
        {"mailbox's Close", sheet_widget(acting(Act::Close)), [&](Game& game) { return !ui(game).sheet_open; }, [](Game&) {},
         "press-mail-closed"},
    };
    std::vector<Step> steps = run.into_world();
    steps.push_back({"the use key beside the mailbox", run.settling.settled(),
                     [](Game& game) { setup(app_of(game)).input.walk.use = true; }});
    steps.push_back({"the inbox", [&](Game& game) { return market_at(game, View::Inbox) && ui(game).market.inbox.size() == 1; },
                     run.settling.note()});
    steps = joined(std::move(steps), pressing(shell, run.settling, table));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << console.all();
    // The letter is fetched once, when its row is pressed. Going back to the inbox and on to the
    // form must not read it a second time.
    EXPECT_EQ(console.count({"\"Read\":{\"i\":1}", "error none"}), 1u) << console.all();
}

// A window too narrow for the eight-slot bar at a larger HUD size: the bar
// ends in the button that opens the other slots.
constexpr int kNarrow = 640;
constexpr float kLargerHud = 1.25f;
// 1.5 m east of the village's flight point.
constexpr std::array<float, 2> kByTheFlightPoint{251.5f, 250.0f};

// Starts with the flight sheet open, since closing it gives the bare world that the slot button
// needs. Then a line is said, clicked in the chat box under the pointer, and the entry is opened
// once more for its field.
TEST(WorldPress, TheFlightSheetsCloseAndTheHudsMoreSlotsChatLineAndChatFieldAnswerAClick) {
    PressRun run;
    // Has to be set before start, so that the program comes up with the larger HUD and lays the
    // bar out for it from the beginning.
    run.front = [](qm_client::settings::Settings& s) { s.hud_scale = kLargerHud; };
    ASSERT_TRUE(run.start("press-more@example.com", [](qm_local_service::Options& o) { o.spawn = kByTheFlightPoint; }, kNarrow, kHeight));
    auto& shell = *run.shell;
    auto& console = run.console;
    const auto app = [](Game& game) -> qm_client::walk::App& { return app_of(game); };
    const auto chat = [&](Game& game) -> const qm_client::play::world_hud::ChatRecord& { return ui(game).world_hud.chat; };
    const auto chat_sheet_open = [](Game& game) { return ui(game).sheet_open && ui(game).sheet.kind == Sheet::Kind::Chat; };
    // The extra-slots button waits for this: a sheet, the map or the pause menu would lie over the
    // HUD and take the click.
    const auto over_the_world = [&](Game& game) {
        return !ui(game).sheet_open && !inspect(app(game)).maps.world_map.open() && !inspect(app(game)).hud.menu.open;
    };
    const auto escape = [&](Game&) { press(shell.window(), Key::escape, 0, kUsageEscape); };
    constexpr const char* kSaid = "Well met by the flight point";

    // The window is not of the default size, so the size is passed on; hit testing at 960 would
    // put the button where this window does not draw it.
    const std::vector<Press> flight = {
        {"flight sheet's Close", sheet_widget(acting(Act::Close), kNarrow, kHeight),
         [&](Game& game) {
             // Closing has to leave the character on foot as well as put the sheet away. The log
             // is checked at the end for the same thing: no flight was asked for.
             const auto& own = inspect(app(game)).mirror.own_view;
             return !ui(game).sheet_open && own && own->state.mode == qm_move::Mode::Walk;
         }},
    };
    // The grid of the slots the narrow bar has no room for, over the bar.
    const auto grid_takes_the_pointer = [&](Game& game) {
        const auto l = hud_measured(game);
        if (!l) return false;
        // The grid's rectangles are computed from the layout, not from whether they are drawn.
        // That is why the HUD's own hit test is asked at their middles: it shows whether they take
        // the pointer now.
        const auto grid = qm_client::hud::parts::more_slots(*l);
        return std::any_of(grid.begin(), grid.end(), [&](const qm_client::hud::layout::SlotRect& s) {
            const auto hit = ui(game).hud_hit({s.rect.x + s.rect.w / 2, s.rect.y + s.rect.h / 2});
            // The grid holds the slots that follow those on the bar. With five on the bar, numbers
            // 0 to 4, a grid slot numbered 5 or above counts, and the hit has to name that same
            // slot.
            return s.slot >= l->slots.size() && hit.part == qm_client::hud::parts::kSlotPart && hit.item == s.slot;
        });
    };
    const auto more_button = [&](Game& game) -> std::optional<Box> {
        if (!over_the_world(game)) return std::nullopt;
        return box_of(hud_measured(game), &qm_client::hud::layout::Layout::more);
    };
    // The button is a switch, so it is pressed twice. The flag and the hit test are checked
    // together both times: open, the grid takes the pointer, and closed, it lets it through again.
    const std::vector<Press> more = {
        {"more slots", more_button, [&](Game& game) { return ui(game).more_slots && grid_takes_the_pointer(game); }, [](Game&) {},
         "press-more-slots"},
        {"more slots again", more_button, [&](Game& game) { return !ui(game).more_slots && !grid_takes_the_pointer(game); }},
    };
    // A press on a line of the open box starts a drag of its lines, and the
    // release ends it: a click leaves the lines where they were, the box
    // open, and the world behind untouched. The press and the release are
    // sent apart, to see the chat take the press.
    std::optional<std::uint64_t> scroll_before;
    // The camera's heading before the press. A press that went through to the world would drag the
    // view, and this is how the test would notice.
    double yaw_before = 0;
    std::array<float, 2> on_line{};
    const auto line_point = [&](Game& game) -> std::optional<std::array<float, 2>> {
        const auto l = hud_measured(game);
        if (!l || !chat(game).box_open || ui(game).sheet_open) return std::nullopt;
        // Tries heights from nine tenths of the box upwards, a tenth at a time, and takes the
        // first that the HUD reports as chat lines. For a box at y 300 with height 200 the first
        // tries are 480 and 460. How many lines there are, and so where they lie, need not be
        // known.
        for (float fy = 0.9f; fy > 0.1f; fy -= 0.1f) {
            const std::array<float, 2> p{l->chat.x + l->chat.w * 0.4f, l->chat.y + l->chat.h * fy};
            if (ui(game).hud_hit(p).part == qm_client::hud::parts::kChatLinesPart) return p;
        }
        return std::nullopt;
    };
    // Holds during the press and after the release. The yaw is compared for exact equality because
    // it should be the very value noted, not one close to it.
    const auto untouched = [&](Game& game) {
        const auto& input = inspect(app(game)).input;
        return chat(game).box_open && chat(game).scroll == scroll_before && !ui(game).sheet_open && !ui(game).world_hud.hud.pressed &&
               input.walk.camera_yaw == yaw_before;
    };
    // Written out as steps because a Press clicks in one go, with no wait between the button going
    // down and coming up, and the drag in between is what has to be seen.
    const std::vector<Step> line = {
        {"a chat line drawn", [&](Game& game) { return run.settling.settled()(game) && line_point(game).has_value(); },
         [&](Game& game) {
             // The point is kept so that the release lands on exactly the same place. The scroll
             // and the yaw are noted before the pointer moves, to have values from before the
             // press.
             on_line = *line_point(game);
             scroll_before = chat(game).scroll;
             yaw_before = inspect(app(game)).input.walk.camera_yaw;
             qm_render::window::synthetic::cursor_moved(shell.window(), on_line[0], on_line[1]);
             qm_render::window::synthetic::mouse_button(shell.window(), 1, true, on_line[0], on_line[1]);
         }},
        {"the press on the line taken by the chat",
         [&](Game& game) { return inspect(app(game)).input.chat_drag_from.has_value() && untouched(game); },
         [&](Game&) { qm_render::window::synthetic::mouse_button(shell.window(), 1, false, on_line[0], on_line[1]); }},
        {"the release ending the drag",
         [&](Game& game) { return !inspect(app(game)).input.chat_drag_from && untouched(game); }, run.settling.note()},
        {"the clicked line on the display", run.settling.settled(), [&](Game&) { shell.screenshot("press-chat-line"); }},
    };
    // On the desktop the entry's field opens the in-game keys to type with.
    const std::vector<Press> field = {
        {"chat entry field", [&](Game& game) -> std::optional<Box> {
             // Offered just while the in-game keys are not up yet, so that their appearing is the
             // work of this press.
             if (!chat_sheet_open(game) || ui(game).keyboard_shown) return std::nullopt;
             return box_of(hud_measured(game), &qm_client::hud::layout::Layout::field);
         },
         [&](Game& game) {
             // The focus is tested against the number of widgets before it is used as an index. It
             // has to rest on one of the keys, which shows that they are ready to type with and
             // not merely drawn.
             const PlayUi& u = ui(game);
             return chat_sheet_open(game) && u.keyboard_shown && u.focus < u.widgets.size() && u.widgets[u.focus].action.kind == Act::Key;
         },
         [](Game&) {}, "press-chat-field"},
    };

    std::vector<Step> steps = run.into_world(false);
    steps.push_back({"the use key at the flight point", run.settling.settled(),
                     [](Game& game) { setup(app_of(game)).input.walk.use = true; }});
    steps.push_back({"the flight sheet",
                     [&](Game& game) { return ui(game).sheet_open && ui(game).sheet.kind == Sheet::Kind::FlightPoints; },
                     run.settling.note()});
    steps.push_back({"the flight sheet on the display", run.settling.settled(), [&](Game&) { shell.screenshot("press-flight-sheet"); }});
    steps = joined(std::move(steps), pressing(shell, run.settling, flight));
    steps = joined(std::move(steps), pressing(shell, run.settling, more));
    // A line said, for the chat box to show.
    steps.push_back({"the chat entry asked for", run.settling.settled(), [&](Game&) { press(shell.window(), Key::other, 0, kKeyEnter); }});
    // The text and the Enter go out in one action, in that order. The next step waits for the line
    // itself, so it also covers the time until the world has answered.
    steps.push_back({"the chat entry", chat_sheet_open, [&](Game&) {
                         type_text(shell.window(), kSaid);
                         press(shell.window(), Key::other, 0, kKeyEnter);
                     }});
    steps.push_back({"the line said",
                     [&](Game& game) {
                         const auto& lines = chat(game).lines;
                         return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.text.find(kSaid) != std::string::npos; });
                     },
                     [&](Game& game) {
                         // Escape just while the entry is still open: if sending has closed it
                         // already, the key would bring up the pause menu over the line.
                         if (chat_sheet_open(game)) escape(game);
                     }});
    // The pointer over the fresh line opens the box round it.
    steps.push_back({"the entry left with the line over the world",
                     [&](Game& game) { return !chat_sheet_open(game) && hud_measured(game) && hud_measured(game)->ghost.w > 0; },
                     [&](Game& game) {
                         // Moves the pointer well inside the line's rectangle, two fifths across
                         // and four fifths down: for one of 200 by 50 at (10, 400) that is (90,
                         // 440). The wait has made sure that the rectangle has a width.
                         const Box g = hud_measured(game)->ghost;
                         qm_render::window::synthetic::cursor_moved(shell.window(), g.x + g.w * 0.4f, g.y + g.h * 0.8f);
                         run.settling.note()(game);
                     }});
    steps.push_back({"the chat box open under the pointer", [&](Game& game) { return chat(game).box_open; }, run.settling.note()});
    // Passed without std::move, so the steps are copied and the list stays as it is.
    steps = joined(std::move(steps), line);
    steps.push_back({"the chat entry asked for again", run.settling.settled(),
                     [&](Game&) { press(shell.window(), Key::other, 0, kKeyEnter); }});
    steps.push_back({"the chat entry with its field", [&](Game& game) { return chat_sheet_open(game) && hud_measured(game)->field; },
                     run.settling.note()});
    steps = joined(std::move(steps), pressing(shell, run.settling, field));
    // Escape puts the keys away, then leaves the entry.
    Again again;
    steps.push_back({"the chat entry left by Escape",
                     [&](Game& game) {
                         // One Escape is not enough while the keys are up, so this wait presses it
                         // again as long as the entry is open. Requiring a settled screen and the
                         // interval lets the first Escape take effect, so that a second is not
                         // sent on to the world, where it would open the pause menu.
                         if (chat_sheet_open(game) && run.settling.settled()(game) && again()) escape(game);
                         return !chat_sheet_open(game);
                     },
                     run.settling.note()});
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << console.all();
    // Nothing in this run chooses a destination, so a flight request in the log would mean that
    // closing the sheet, or a click meant for the HUD, had reached a row of the flight list.
    EXPECT_EQ(console.count({"TakeFlight"}), 0u) << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
