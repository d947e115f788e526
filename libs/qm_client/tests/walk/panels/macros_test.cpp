// The macro editor inside the in-world app, without a world on screen: the
// pause menu's macros row opens it over the world, keys and typed text edit
// a macro, saving queues its write in the account copy and out to the world,
// and the world's answer puts the macro in the dispatcher, the editor's list
// and the action bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../app_events.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "../../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

using qm_render::window::Event;
using app_events::key;
using qm_proto::settings::Operation;
using K = macro_editor::Id::Kind;

constexpr std::uint32_t kEscape = 0x29;
constexpr std::uint32_t kEnter = 0x28;
constexpr std::uint32_t kDown = 0x51;
constexpr std::uint32_t kSpace = 0x2C;
constexpr std::uint32_t kBackspace = 0x2A;
constexpr std::uint32_t kW = 0x1A;
constexpr std::uint32_t kDigit3 = 0x20;
constexpr std::uint32_t kLeftControl = 0xE0;
constexpr std::uint32_t kBankNext = 75;
constexpr std::uint32_t kBankPrevious = 76;

Event typed(std::string text) {
    Event e;
    e.kind = Event::Kind::text;
    e.text = std::move(text);
    return e;
}

qm_core::macros::Macro named(std::string name, std::string icon = {}) {
    qm_core::macros::Macro m;
    m.name = std::move(name);
    m.icon = std::move(icon);
    return m;
}

qm_proto::Bytes record_of(const qm_core::macros::Macro& macro) {
    auto encoded = macro.encode();
    EXPECT_TRUE(encoded.has_value());
    return encoded ? qm_proto::Bytes(encoded->begin(), encoded->end()) : qm_proto::Bytes{};
}

class AppMacros : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
        setup(*app).mirror.own_state = OwnPlace{};  // a character is in the world
    }
    void tap(std::uint32_t usage) {
        app->window_event(key(usage, true));
        app->window_event(key(usage, false));
    }
    // The menu's macros row, from the top of its rows.
    void open_editor() {
        tap(kEscape);
        ASSERT_TRUE(inspect(*app).hud.menu.open);
        setup(*app).hud.menu.remembered.reset();
        for (int i = 0; i <= 4; ++i) tap(kDown);
        tap(kEnter);
        ASSERT_TRUE(std::holds_alternative<MacrosPane>(inspect(*app).panels.pane));
    }
    macro_editor::Editor& editor() { return std::get<MacrosPane>(setup(*app).panels.pane).editor; }
    // What the settings pass does with the world's answer to `operation`.
    void answer(const Operation& operation, const qm_proto::settings::Reply& reply) {
        inspect(*app).panels.account->edit([&](settings::AccountCopy& copy) {
            copy.apply(operation, reply);
            std::erase(copy.pending, operation);
            return true;
        });
        setup(*app).panels.applied = input_part(*app).apply_account(inspect(*app).panels.account->copy(), inspect(*app).life.options.bindings);
        setup(*app).panels.answered_settings = {AnsweredSetting{operation, reply}};
        macros_step(*app);
        setup(*app).panels.answered_settings.clear();
    }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
};

TEST_F(AppMacros, TheMacrosRowOpensTheEditorAndBackReturnsToTheMenu) {
    open_editor();
    // Enter opened the pane; its release, which the pane saw, lets it go.
    EXPECT_TRUE(inspect(*app).hud.held_codes.empty());
    EXPECT_EQ(editor().page.kind, macro_editor::Page::Kind::List);
    // While it is open the movement keys are the editor's, not the world's.
    app->window_event(key(kW, true));
    EXPECT_EQ(setup(*app).input.walk.sample().forward, 0);
    app->window_event(key(kW, false));
    // Back on the list asks to close; the next frame carries it out.
    tap(kEscape);
    macros_step(*app);
    EXPECT_FALSE(pane_open(inspect(*app).panels.pane));
    EXPECT_TRUE(inspect(*app).hud.menu.open);
    // The menu's own key still toggles it while no pane is open.
    tap(kEscape);
    EXPECT_FALSE(inspect(*app).hud.menu.open);
}

TEST_F(AppMacros, AClickOnTheEditorOrTheMenuLeavesTheMinimapBeneathAlone) {
    // The minimap under the whole window: a click that reached it would open the map.
    const qm_render::front::Box everywhere{0, 0, 4000, 4000};
    setup(*app).maps.world_map.minimap = world_map::MinimapRecord{everywhere, {}, {}};
    const auto click = [&] {
        app->window_event(app_events::pointer_at(200, 150));
        app->window_event(app_events::left(true));
        app->window_event(app_events::left(false));
    };
    tap(kEscape);
    ASSERT_TRUE(inspect(*app).hud.menu.open);
    click();
    EXPECT_FALSE(inspect(*app).maps.world_map.open());
    tap(kEscape);
    open_editor();
    click();
    EXPECT_FALSE(inspect(*app).maps.world_map.open());
    // Over the bare world the same click is the minimap's.
    tap(kEscape);
    macros_step(*app);
    tap(kEscape);
    ASSERT_FALSE(inspect(*app).hud.menu.open);
    click();
    EXPECT_TRUE(inspect(*app).maps.world_map.open());
}

TEST_F(AppMacros, TheWheelScrollsTheOpenEditorAndNotTheCamera) {
    open_editor();
    const double distance = inspect(*app).input.walk.camera_distance;
    // Toward the player the content moves up, 48 pixels a line; away it
    // comes back down, never above its top.
    app->window_event(app_events::wheel(-2));
    EXPECT_FLOAT_EQ(editor().pane.scroll[0], 96);
    app->window_event(app_events::wheel(1));
    EXPECT_FLOAT_EQ(editor().pane.scroll[0], 48);
    app->window_event(app_events::wheel(3));
    EXPECT_FLOAT_EQ(editor().pane.scroll[0], 0);
    app->window_event(app_events::wheel(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FLOAT_EQ(editor().pane.scroll[0], 0);
    EXPECT_DOUBLE_EQ(inspect(*app).input.walk.camera_distance, distance);
}

TEST_F(AppMacros, TypedNameIsSavedAsAWriteQueuedAndSent) {
    open_editor();
    editor().activate(macro_editor::Activation::press(macro_editor::Id::of(K::New)));
    ASSERT_EQ(editor().pane.focus[0], macro_editor::Id::of(K::Name));
    // Space types into the name rather than pressing; backspace takes one back.
    app->window_event(typed("Wavx"));
    tap(kBackspace);
    tap(kSpace);
    app->window_event(typed(" "));
    app->window_event(typed("e"));
    EXPECT_EQ(editor().draft->name, "Wav e");
    editor().activate(macro_editor::Activation::press(macro_editor::Id::of(K::Save)));
    macros_step(*app);

    const settings::AccountCopy held = inspect(*app).panels.account->copy();
    ASSERT_EQ(held.pending.size(), 1u);
    const auto* write = std::get_if<Operation::WriteMacro>(&held.pending[0].value);
    ASSERT_NE(write, nullptr);
    EXPECT_FALSE(write->character);
    EXPECT_FALSE(write->id.has_value());
    const auto decoded = qm_core::macros::Macro::decode(write->record);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->name, "Wav e");
    // The same operation waits for the world's answer.
    ASSERT_EQ(inspect(*app).panels.settings_requests.waiting.size(), 1u);
    EXPECT_EQ(inspect(*app).panels.settings_requests.waiting[0].operation, held.pending[0]);
    EXPECT_EQ(editor().draft->state, macro_editor::DraftState::Saving);
    // Nothing is on the bar before the world took it.
    EXPECT_FALSE(inspect(*app).hud.hud_state.slots[0].letters.has_value());
}

// The destinations are the points the world offered, named or not, and a
// Take-flight step to one of them is saved as the macro's action.
TEST_F(AppMacros, ATakeFlightStepToAKnownPointIsSaved) {
    setup(*app).mirror.session_state.flight_points = {5, 1};
    open_editor();
    macros_step(*app);
    EXPECT_EQ(editor().flight_points, (std::vector<std::uint16_t>{5, 1}));
    const auto press = [&](K kind, std::uint32_t value = 0) {
        editor().activate(macro_editor::Activation::press(macro_editor::Id::of(kind, value)));
    };
    press(K::New);
    app->window_event(typed("Away"));
    press(K::AddRule);
    press(K::ActionRow);
    ASSERT_EQ(editor().page.kind, macro_editor::Page::Kind::PickAction);
    press(K::PickEntry, 2);  // Take flight
    press(K::PointRow);
    ASSERT_EQ(editor().page.kind, macro_editor::Page::Kind::PickPoint);
    press(K::Point, 1);
    ASSERT_EQ(editor().page.kind, macro_editor::Page::Kind::Rule);
    press(K::Done);
    press(K::Save);
    macros_step(*app);

    const settings::AccountCopy held = inspect(*app).panels.account->copy();
    ASSERT_EQ(held.pending.size(), 1u);
    const auto* write = std::get_if<Operation::WriteMacro>(&held.pending[0].value);
    ASSERT_NE(write, nullptr);
    const auto decoded = qm_core::macros::Macro::decode(write->record);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->name, "Away");
    ASSERT_EQ(decoded->rules.size(), 1u);
    const auto* step = std::get_if<qm_core::macros::Step>(&decoded->rules[0].body);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->action, qm_core::macros::Action(qm_core::macros::TakeFlight{1}));
}

TEST_F(AppMacros, TheWorldsAnswerReachesTheEditorTheDispatcherAndTheBar) {
    open_editor();
    editor().activate(macro_editor::Activation::press(macro_editor::Id::of(K::New)));
    app->window_event(typed("Wave"));
    editor().activate(macro_editor::Activation::press(macro_editor::Id::of(K::Save)));
    macros_step(*app);
    ASSERT_EQ(inspect(*app).panels.account->copy().pending.size(), 1u);
    const Operation sent = inspect(*app).panels.account->copy().pending[0];
    const auto& write = std::get<Operation::WriteMacro>(sent.value);

    qm_proto::settings::Reply reply;
    reply.id = 12;
    reply.current = qm_proto::settings::Copy{1, write.record};
    answer(sent, reply);

    EXPECT_EQ(editor().draft->state, macro_editor::DraftState::Saved);
    EXPECT_EQ(editor().draft->id, 12u);
    ASSERT_EQ(editor().list.size(), 1u);
    EXPECT_EQ(editor().list[0].id, 12u);
    EXPECT_EQ(editor().list[0].version, 1u);
    EXPECT_EQ(editor().list[0].pending, 0);
    ASSERT_TRUE(inspect(*app).acting.macros.macros().contains(12));
    EXPECT_EQ(inspect(*app).acting.macros.macros().at(12).name, "Wave");
    // With no bar of its own the account's first macros fill the first slots.
    EXPECT_EQ(inspect(*app).hud.hud_state.slots[0].letters, "Wa");
    EXPECT_EQ(inspect(*app).hud.hud_state.slots[0].icon, 255);

    // Deleted and answered, it leaves the dispatcher and the bar.
    editor().activate(macro_editor::Activation::press(macro_editor::Id::of(K::Delete)));
    ASSERT_TRUE(editor().dialog.has_value());
    editor().activate(macro_editor::Activation::press(macro_editor::Id::of(K::Confirm)));
    macros_step(*app);
    // The delete goes out, and the bar without the macro as its own section.
    const auto is_delete = [](const Operation& op) { return std::holds_alternative<Operation::DeleteMacro>(op.value); };
    const std::vector<Operation> queued = inspect(*app).panels.account->copy().pending;
    ASSERT_EQ(std::count_if(queued.begin(), queued.end(), is_delete), 1);
    const Operation erased = *std::find_if(queued.begin(), queued.end(), is_delete);
    EXPECT_EQ(std::get<Operation::DeleteMacro>(erased.value).id, 12u);
    qm_proto::settings::Reply gone;
    gone.id = 12;
    answer(erased, gone);
    EXPECT_FALSE(inspect(*app).acting.macros.macros().contains(12));
    EXPECT_FALSE(inspect(*app).hud.hud_state.slots[0].letters.has_value());
    EXPECT_TRUE(editor().list.empty());
}

// The editor marks the rule that would fire now by what the app knows of
// the character: whether it is mounted; swimming and climbing are not
// among what it is told.
TEST_F(AppMacros, TheEditorsLiveStateMarksMounted) {
    open_editor();
    setup(*app).mirror.own_view = session::app::OwnView{};
    setup(*app).mirror.own_view->mount = 3;
    setup(*app).mirror.own_state->mode = 2;  // swimming
    macros_step(*app);
    EXPECT_EQ(editor().live, (std::array<bool, 4>{true, false, false, false}));
    setup(*app).mirror.own_view->mount = 0;
    macros_step(*app);
    EXPECT_EQ(editor().live, (std::array<bool, 4>{false, false, false, false}));
}

TEST_F(AppMacros, TheListMirrorsTheAccountCopy) {
    inspect(*app).panels.account->edit([](settings::AccountCopy& copy) {
        copy.macros[3] = qm_proto::settings::Copy{4, record_of(named("Use", "use"))};
        copy.macros[1] = qm_proto::settings::Copy{2, record_of(named("Greet"))};
        copy.macros[2] = qm_proto::settings::Copy{1, qm_proto::Bytes{0xFF, 0x00}};  // not a macro record
        copy.macros[9] = qm_proto::settings::Copy{-5, record_of(named("Old"))};
        copy.pending.push_back(Operation{Operation::DeleteMacro{.id = 3, .version = 4}});
        return true;
    });
    const std::vector<macro_editor::ListEntry> list = macro_list(*app);
    const struct {
        std::uint32_t id;
        const char* name;
        std::uint64_t version;
        std::uint8_t pending;
    } expected[] = {{1, "Greet", 2, 0}, {3, "Use", 4, 1}, {9, "Old", 0, 0}};
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, expected[i].id) << i;
        EXPECT_EQ(list[i].macro.name, expected[i].name) << i;
        EXPECT_EQ(list[i].version, expected[i].version) << i;
        EXPECT_EQ(list[i].pending, expected[i].pending) << i;
    }
}

TEST_F(AppMacros, TheBarShowsEachSlotsMacroByIconOrLetters) {
    inspect(*app).panels.account->edit([](settings::AccountCopy& copy) {
        copy.macros[1] = qm_proto::settings::Copy{1, record_of(named("Greet"))};
        copy.macros[2] = qm_proto::settings::Copy{1, record_of(named("Use", "use"))};
        return true;
    });
    setup(*app).panels.applied = input_part(*app).apply_account(inspect(*app).panels.account->copy(), inspect(*app).life.options.bindings);
    // The account's own bar: slot 5 names a macro it does not hold.
    setup(*app).panels.applied.action_bar = {{2, 1}, {10, 2}, {5, 77}, {0, 1}, {30, 2}};
    macros_step(*app);
    EXPECT_EQ(inspect(*app).hud.hud_state.slots[1].letters, "Gr");
    EXPECT_EQ(inspect(*app).hud.hud_state.slots[1].icon, 255);
    EXPECT_EQ(inspect(*app).hud.hud_state.slots[9].icon, 2);
    EXPECT_FALSE(inspect(*app).hud.hud_state.slots[9].letters.has_value());
    for (std::size_t k : {0u, 4u, 23u}) {
        EXPECT_EQ(inspect(*app).hud.hud_state.slots[k].icon, 255) << k;
        EXPECT_FALSE(inspect(*app).hud.hud_state.slots[k].letters.has_value()) << k;
    }
    EXPECT_EQ(inspect(*app).acting.macros.macros().size(), 2u);
}

// The bar's keys need the panel layer, which the sample pack's content gives.
class AppBar : public AppMacros {
protected:
    void SetUp() override {
        AppMacros::SetUp();
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder.path()));
        auto loaded = play::PlayUi::load(folder.path());
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_TRUE(*loaded);
        setup(*app).panels.play = std::move(**loaded);
        // A character chosen: its sheet gives way to the world.
        panel_layer(*app)->sheet_open = false;
    }
    // The slot the last hotbar press queued.
    std::optional<std::uint64_t> pressed_slot() {
        const auto& queue = panel_layer(*app)->world_hud.pressed_queue;
        if (queue.empty() || queue.back().part != hud::parts::kSlotPart) return std::nullopt;
        return queue.back().item;
    }
};

TEST_F(AppBar, HotbarKeysPressTheirSlotOnTheTierShown) {
    const struct {
        std::vector<std::uint32_t> banks;  // bank keys pressed first
        bool control = false;              // modifier 2 held at the press
        std::uint64_t slot;
        std::uint8_t tier;                 // the bar's tier after the banks
    } cases[] = {
        {{}, false, 2, 0},
        {{kBankNext, kBankNext}, false, 18, 2},
        {{kBankPrevious}, false, 18, 2},
        {{kBankNext, kBankNext, kBankNext}, false, 2, 0},
        {{kBankNext}, true, 18, 1},  // the held modifier's tier, whatever the bar's
    };
    for (const auto& c : cases) {
        panel_layer(*app)->world_hud.chosen_tier = 0;
        panel_layer(*app)->world_hud.pressed_queue.clear();
        for (const std::uint32_t bank : c.banks) EXPECT_TRUE(bar_action(*app, bank));
        EXPECT_EQ(panel_layer(*app)->world_hud.chosen_tier, c.tier);
        EXPECT_EQ(inspect(*app).hud.hud_state.tier, c.tier);
        if (c.control) app->window_event(key(kLeftControl, true));
        tap(kDigit3);
        if (c.control) app->window_event(key(kLeftControl, false));
        EXPECT_EQ(pressed_slot(), c.slot) << c.banks.size() << " " << c.control;
    }
}

TEST_F(AppBar, AHeldHotbarKeyPressesOnceAndOnlyWithACharacter) {
    app->window_event(key(kDigit3, true));
    Event repeat = key(kDigit3, true);
    repeat.repeat = true;
    app->window_event(repeat);
    app->window_event(key(kDigit3, true));
    app->window_event(key(kDigit3, false));
    EXPECT_EQ(panel_layer(*app)->world_hud.pressed_queue.size(), 1u);

    setup(*app).mirror.own_state.reset();
    EXPECT_FALSE(bar_action(*app, kBankNext));
    EXPECT_EQ(panel_layer(*app)->world_hud.chosen_tier, 0);
}

}  // namespace
}  // namespace qm_client::walk
