// Every drawn button over the world pressed as a player presses it: a click
// in the middle of the rectangle the program reports for it, through the
// window loop, against the local development service. Each run goes
// through one screen's buttons as a table of (button, what shows after),
// so one run presses many: the HUD's compass, minimap, calendar and chat
// box with the pause menu; the auction house; the bags at the bank; the
// shrine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "qm_client/entry.hpp"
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

constexpr int kWidth = 960;
constexpr int kHeight = 540;

// USB HID usages, what the window layer reports as scancodes.
constexpr std::uint32_t kKeyEnter = 0x28;

using Wanted = std::function<bool(const qm_client::play::Widget&)>;

Wanted acting(Act kind) {
    return [=](const qm_client::play::Widget& w) { return w.action.kind == kind; };
}

// The game's panel layer, which a run in the world has.
PlayUi& ui(Game& game) { return *panels_of(game); }

// One button of a run: where it is now (none while it is not drawn), the
// state to note before the press, and whether the screen shows what the
// press does.
struct Press {
    const char* button;
    std::function<std::optional<Box>(Game&)> where;
    std::function<bool(Game&)> after;
    std::function<void(Game&)> before = [](Game&) {};
    // A picture of the screen once the press took effect.
    const char* capture = nullptr;
};

// The run's steps for a table of presses: each waits until its button is
// drawn and the screen has settled, clicks it, then waits for what it does.
std::vector<Step> pressing(ShellLoop& shell, Settling& settling, const std::vector<Press>& table) {
    std::vector<Step> steps;
    for (const Press& p : table) {
        steps.push_back({std::string("the ") + p.button + " drawn",
                         [&settling, p](Game& game) { return settling.settled()(game) && p.where(game).has_value(); },
                         [&shell, &settling, p](Game& game) {
                             p.before(game);
                             click(shell.window(), *p.where(game));
                             settling.note()(game);
                         }});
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
    if (!at) return std::nullopt;
    return Box{(*at)[0] - 1, (*at)[1] - 1, 2, 2};
}

std::optional<Box> box_of(const std::optional<qm_client::hud::layout::Layout>& l, std::optional<Box> qm_client::hud::layout::Layout::*part) {
    if (!l) return std::nullopt;
    return (*l).*part;
}

std::vector<Step> joined(std::vector<Step> a, std::vector<Step> b) {
    a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    return a;
}

TEST(WorldPress, TheHudsCompassMinimapCalendarChatAndMenuButtonsAnswerAClick) {
    PressRun run;
    constexpr int kWide = 1280, kTall = 720;
    ASSERT_TRUE(run.start("press-hud@example.com", {}, kWide, kTall));
    auto& shell = *run.shell;
    const auto app = [](Game& game) -> qm_client::walk::App& { return app_of(game); };
    const auto minimap = [&](Game& game) { return inspect(app(game)).maps.world_map.minimap; };
    const auto calendar = [&](Game& game) -> const qm_client::calendar::Selection& { return inspect(app(game)).maps.calendar; };
    const auto calendar_button = [&](Box qm_client::calendar::CalendarLayout::*button) {
        return [&, button](Game& game) -> std::optional<Box> {
            const auto& c = calendar(game);
            if (!c.open || !c.layout) return std::nullopt;
            return (*c.layout).*button;
        };
    };
    const auto month_index = [&](Game& game) { return calendar(game).year * 12 + calendar(game).month; };
    const auto map_open = [&](Game& game) { return inspect(app(game)).maps.world_map.open(); };
    const auto nothing_over_the_world = [&](Game& game) {
        return !map_open(game) && !calendar(game).open && !inspect(app(game)).hud.menu.open && !panels_of(game)->sheet_open;
    };
    // What the presses compare against, noted just before each.
    std::uint8_t zoom_before = 0;
    std::int64_t month_before = 0, month_shown = 0;
    bool flag_before = false;
    const auto note_zoom = [&](Game& game) { zoom_before = inspect(app(game)).maps.world_map.minimap_zoom; };
    const auto zoom_moved = [&](Game& game) { return inspect(app(game)).maps.world_map.minimap_zoom == (zoom_before + 1) % 3; };
    const auto hud_part = [&](std::optional<Box> qm_client::hud::layout::Layout::*part) {
        return [&, part](Game& game) { return box_of(hud_measured(game), part); };
    };
    const auto chat = [&](Game& game) -> qm_client::play::world_hud::ChatRecord& { return panels_of(game)->world_hud.chat; };
    const auto closed_by_escape = [&](const char* what, std::function<bool(Game&)> closed) {
        return Step{std::string("the ") + what + " closed by Escape", closed, run.settling.note()};
    };

    const std::vector<Press> compass_and_minimap = {
        {"compass instrument", [&](Game& game) -> std::optional<Box> {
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
    // The jump pill lifts the character off the ground: it is in the air
    // for some frames even on a slow machine.
    const std::vector<Press> jump = {
        {"jump pill", [&](Game& game) -> std::optional<Box> {
             if (!nothing_over_the_world(game)) return std::nullopt;
             return box_of(hud_measured(game), &qm_client::hud::layout::Layout::jump_pill);
         },
         [&](Game& game) {
             const auto& own = inspect(app(game)).mirror.own_view;
             return own && own->state.mode == qm_move::Mode::Fall;
         }},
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
    const std::vector<Press> menu_close = {
        {"pause menu's close", [&](Game& game) { return menu_hit(app(game), Row::close); },
         [&](Game& game) { return !inspect(app(game)).hud.menu.open; }},
    };
    const std::vector<Press> menu_quit = {
        {"pause menu's Quit", [&](Game& game) { return menu_hit(app(game), Row::quit); }, [](Game&) { return false; }},
    };
    const auto escape = [&](Game&) { press(shell.window(), Key::escape, 0, kUsageEscape); };
    const auto enter = [&](Game&) { press(shell.window(), Key::other, 0, kKeyEnter); };
    const auto chat_sheet_open = [](Game& game) {
        return panels_of(game)->sheet_open && panels_of(game)->sheet.kind == Sheet::Kind::Chat;
    };

    std::vector<Step> steps = run.into_world();
    steps = joined(std::move(steps), pressing(shell, run.settling, compass_and_minimap));
    steps.push_back({"the map from the minimap", map_open, escape});
    steps.push_back(closed_by_escape("map", [&](Game& game) { return !map_open(game); }));
    steps = joined(std::move(steps), pressing(shell, run.settling, lobe));
    steps.push_back({"the map from the lobe", map_open, escape});
    steps.push_back(closed_by_escape("map", [&](Game& game) { return !map_open(game); }));
    steps = joined(std::move(steps), pressing(shell, run.settling, jump));
    steps.push_back({"the chat entry asked for", run.settling.settled(), enter});
    steps.push_back({"the chat entry with its box", [&](Game& game) { return chat_sheet_open(game) && hud_measured(game)->picker; },
                     run.settling.note()});
    steps = joined(std::move(steps), pressing(shell, run.settling, chat_box));
    // Escape leaves the chat entry; the pinned box stays over the world.
    steps.push_back({"the chat box pressed", run.settling.settled(), escape});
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
    EXPECT_FALSE(done);
    EXPECT_TRUE(shell.loop_ended) << shell.failure << "\n" << shell.diagnostics() << "\n" << run.console.all();
    EXPECT_NE(shell.failure.find("the loop ended first"), std::string::npos) << shell.failure;
}

using qm_client::play::market::Kind;
using qm_client::play::market::View;

Wanted market_control(Kind kind, std::optional<std::uint8_t> a = std::nullopt, std::optional<std::uint8_t> b = std::nullopt) {
    return [=](const qm_client::play::Widget& w) {
        return w.action.kind == Act::Market && w.action.control.kind == kind && (!a || w.action.control.a == *a) &&
               (!b || w.action.control.b == *b);
    };
}

Wanted bag_slot(std::uint16_t container, std::uint16_t at) {
    return [=](const qm_client::play::Widget& w) {
        return w.action.kind == Act::Slot && w.action.container == container && w.action.slot == at;
    };
}

// Where the open sheet puts the first widget `wanted` accepts, while no
// market request is out (a control pressed then is dropped).
std::function<std::optional<Box>(Game&)> sheet_widget(Wanted wanted) {
    return [wanted](Game& game) -> std::optional<Box> {
        const PlayUi* ui = panels_of(game);
        if (ui == nullptr || !ui->sheet_open || ui->market.request_pending()) return std::nullopt;
        return box_from(widget_point(*ui, wanted, kWidth, kHeight));
    };
}

bool market_at(Game& game, View view) {
    const PlayUi& ui = *panels_of(game);
    return ui.sheet_open && ui.market.view == view && !ui.market.request_pending();
}

// 2.5 m south of the sample pack's auctioneer, alone within reach.
constexpr std::array<float, 2> kByTheAuctioneer{214.0f, 214.5f};
constexpr std::uint32_t kRope = 2;

TEST(WorldPress, TheAuctionHousesTabsFiltersSellRowsAndCancelAnswerAClick) {
    PressRun run;
    ASSERT_TRUE(run.start("press-auction@example.com", [](qm_local_service::Options& o) { o.spawn = kByTheAuctioneer; }));
    auto& shell = *run.shell;
    auto& console = run.console;
    const auto rope_carried = [&](Game& game) {
        return std::any_of(ui(game).play_state.items.begin(), ui(game).play_state.items.end(),
                           [](const auto& i) { return i.kind == kRope && i.place.container == 0; });
    };
    const auto view_tab = [](View v) { return market_control(Kind::OpenView, static_cast<std::uint8_t>(v)); };
    std::size_t queries_before = 0;
    const auto note_queries = [&](Game&) { queries_before = console.count({"auction query"}); };

    const std::vector<Press> table = {
        // A class chip asks the page again for that class alone.
        {"Herbs chip", sheet_widget(market_control(Kind::SetClass, 1, 1)),
         [&](Game& game) {
             return market_at(game, View::Browse) && ui(game).market.browse_class == std::pair<std::uint8_t, std::uint8_t>{1, 1} &&
                    console.count({"auction query"}) == queries_before + 1;
         },
         note_queries, "press-auction-herbs"},
        {"All classes chip", sheet_widget(market_control(Kind::SetClass, 0)),
         [&](Game& game) {
             return market_at(game, View::Browse) && ui(game).market.browse_class.first == 0 && ui(game).market.listings.size() == 3 &&
                    console.count({"auction query"}) == queries_before + 1;
         },
         note_queries},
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
             return market_at(game, View::MyListings) && !ui(game).market.listings.empty() && !rope_carried(game);
         }},
        {"Cancel listing", sheet_widget(market_control(Kind::CancelListing)),
         [&](Game& game) {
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
    steps.push_back({"the use key beside the auctioneer", run.settling.settled(),
                     [](Game& game) { setup(app_of(game)).input.walk.use = true; }});
    steps.push_back({"the auction house", [&](Game& game) { return market_at(game, View::Browse) && ui(game).market.listings.size() == 3; },
                     run.settling.note()});
    steps = joined(std::move(steps), pressing(shell, run.settling, table));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << console.all();
    // The listing went out for the third duration, and its cancelling gave the rope back.
    EXPECT_EQ(console.count({"\"List\":{\"item\":", "\"duration\":2}", "error none"}), 1u) << console.all();
    EXPECT_EQ(console.count({"\"action\":\"MyBids\"", "error none"}), 2u) << console.all();
}

// 2.5 m south of the sample pack's first bank, alone within reach.
constexpr std::array<float, 2> kByTheBank{212.0f, 192.5f};
constexpr std::uint32_t kBread = 1;

TEST(WorldPress, TheBagsAtTheBankDepositCloseTheBankUnequipEquipAndGoBack) {
    PressRun run;
    ASSERT_TRUE(run.start("press-bank@example.com", [](qm_local_service::Options& o) { o.spawn = kByTheBank; }));
    auto& shell = *run.shell;
    auto& console = run.console;
    const auto item_of = [&](Game& game, std::int64_t id) -> const qm_proto::wire::schema::play::Item* {
        for (const auto& i : ui(game).play_state.items) {
            if (i.id == id) return &i;
        }
        return nullptr;
    };
    const auto container_of = [&](Game& game, std::int64_t id) -> int {
        const auto* i = item_of(game, id);
        return i == nullptr ? -1 : i->place.container;
    };
    // The bread in the bags and the first thing the character wears.
    std::int64_t bread = 0, worn = 0;
    const auto at_rest = [&](Game& game) { return ui(game).sheet_open && ui(game).sheet.kind == Sheet::Kind::Items; };
    const auto worn_slot = [&](Game& game) -> std::optional<Box> {
        const auto* i = item_of(game, worn);
        if (i == nullptr || !at_rest(game)) return std::nullopt;
        return sheet_widget(bag_slot(i->place.container, i->place.slot))(game);
    };

    const std::vector<Press> table = {
        {"bread in the bags", [&](Game& game) -> std::optional<Box> {
             const auto* i = item_of(game, bread);
             if (i == nullptr) return std::nullopt;
             return sheet_widget(bag_slot(i->place.container, i->place.slot))(game);
         },
         [&](Game& game) { return ui(game).held_item == bread; }},
        // Held with the bank open, the item's button deposits it.
        {"Deposit", sheet_widget(acting(Act::UseHeld)),
         [&](Game& game) { return container_of(game, bread) >= 7 && container_of(game, bread) <= 12 && !ui(game).held_item; },
         [](Game&) {}, "press-bank-deposited"},
        {"Close bank", sheet_widget([](const qm_client::play::Widget& w) {
             return w.action.kind == Act::Request &&
                    std::holds_alternative<qm_proto::wire::schema::play::action::CloseBank>(w.action.request.action.value);
         }),
         [&](Game& game) { return !ui(game).play_state.bank_open && at_rest(game); }},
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
    const auto prompt = [](Game& game) -> std::optional<Box> {
        const auto& hud = inspect(app_of(game)).hud;
        if (!hud.prompt_hold.visible || !hud.prompt_hold.shown) return std::nullopt;
        return box_of(hud_measured(game), &qm_client::hud::layout::Layout::prompt);
    };
    steps.push_back({"the bank's use prompt", [&](Game& game) { return run.settling.settled()(game) && prompt(game); },
                     [&](Game& game) {
                         again();
                         click(shell.window(), *prompt(game));
                     }});
    steps.push_back({"the bank open beside the bags",
                     [&](Game& game) {
                         if (!ui(game).sheet_open && prompt(game) && again()) click(shell.window(), *prompt(game));
                         return at_rest(game) && ui(game).play_state.bank_open;
                     },
                     [&](Game& game) {
                         for (const auto& i : ui(game).play_state.items) {
                             if (i.kind == kBread && i.place.container == 0 && bread == 0) bread = i.id;
                             if (i.place.container == 6 && worn == 0) worn = i.id;
                         }
                         ASSERT_NE(bread, 0);
                         ASSERT_NE(worn, 0);
                         run.settling.note()(game);
                     }});
    steps.push_back({"the bank on the display", run.settling.settled(), [&](Game&) { shell.screenshot("press-bank"); }});
    steps = joined(std::move(steps), pressing(shell, run.settling, table));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << console.all();
}

using qm_client::play::townsfolk::TargetKind;

// Where the townsfolk panel's last layout put the first enabled-looking row
// of a kind (the last such hit: the panel lists later rows over earlier).
std::function<std::optional<Box>(Game&)> townsfolk_spot(TargetKind kind) {
    return [kind](Game& game) -> std::optional<Box> {
        const PlayUi* ui = panels_of(game);
        if (ui == nullptr || !ui->townsfolk_open || ui->market.request_pending()) return std::nullopt;
        const auto spots = ui->townsfolk_spots.borrow();
        for (auto it = spots->hits.rbegin(); it != spots->hits.rend(); ++it) {
            if (it->first.kind == kind) return it->second;
        }
        return std::nullopt;
    };
}

TEST(WorldPress, TheShrinesLearnTeachesASkillAndItsCloseLeaves) {
    PressRun run;
    ASSERT_TRUE(run.start("press-shrine@example.com", [](qm_local_service::Options& o) {
        o.spawn = std::array<float, 2>{static_cast<float>(qm_sample_pack::kShrine[0]), static_cast<float>(qm_sample_pack::kShrine[1] - 2.5)};
    }));
    auto& shell = *run.shell;
    auto& console = run.console;
    std::optional<std::int64_t> coin_before;

    const std::vector<Press> table = {
        {"shrine's Learn", townsfolk_spot(TargetKind::ShrineLearn),
         [&](Game& game) {
             return console.count({"service request", "ShrineLearn", "error none"}) == 1 && ui(game).market.shrine_folio &&
                    !ui(game).market.request_pending() && ui(game).play_state.coin != coin_before;
         },
         [&](Game& game) { coin_before = ui(game).play_state.coin; }, "press-shrine-learned"},
        {"townsfolk panel's header close", townsfolk_spot(TargetKind::Goodbye),
         [&](Game& game) { return !ui(game).townsfolk_open && !ui(game).sheet_open; }},
    };
    std::vector<Step> steps = run.into_world();
    steps.push_back({"the use key at the shrine", run.settling.settled(), [](Game& game) { setup(app_of(game)).input.walk.use = true; }});
    steps.push_back({"the shrine's folio",
                     [&](Game& game) { return ui(game).townsfolk_open && ui(game).market.shrine_folio && !ui(game).market.pending_shrine; },
                     run.settling.note()});
    steps = joined(std::move(steps), pressing(shell, run.settling, table));
    const bool done = shell.run(std::move(steps));
    ASSERT_TRUE(done) << shell.failure << "\n" << shell.diagnostics() << "\n" << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
