// The in-world app feeding the panel layer's world HUD: what the app decides
// itself (link, prompt, its alerts, the roll, the interface and its
// bindings) reaches the HUD state the HUD is drawn from, the queued sound
// cues are played and emptied, the held modifiers show their tier, the
// macro clock moves the bar's next steps, a new target starts the
// sequences again, and a click on a HUD part does what the part does.
#include <gtest/gtest.h>

#include "../../play/fixture.hpp"
#include "../../temp_folder.hpp"
#include "../app_events.hpp"
#include "qm_client/controls/names.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

namespace wire = qm_proto::wire::schema::play;
using C = qm_proto::settings::Control;
using app_events::left;
using app_events::pointer_at;

// The id ties three places together: the dispatcher's macro table, the bar slot that shows it, and
// the calls that press it.
constexpr std::uint32_t kMacro = 5;
// The entity targeted in the tests below; kBoar + 1 stands for a second entity beside it.
constexpr std::uint64_t kBoar = 900;

// Outputs whose receiving end the test keeps.
struct HeardOutput {
    // Empty until the board starts an output through starter(); plays() then counts nothing and
    // returns 0.
    std::optional<qm_audio::Heard> heard;
    // The returned callable holds a pointer to this object, so the object must stay where it is
    // for as long as the board may still call it.
    sound::Board::StartOutput starter() {
        return [this]() -> std::expected<qm_audio::output::Output, std::string> {
            auto [feed, receiving] = qm_audio::channel();
            heard.emplace(std::move(receiving));
            // The stream adds nothing to its base: the test looks at the commands sent into the
            // channel, not at sound coming out.
            struct Quiet final : qm_audio::output::Stream {};
            return qm_audio::output::Output(std::move(feed), std::make_unique<Quiet>(), 48'000, 2);
        };
    }
    // Drains the channel as it counts, so a second call reports just the plays sent since the
    // first. Commands of other kinds are taken out and dropped too.
    std::size_t plays() {
        std::size_t n = 0;
        while (heard) {
            const std::optional<qm_audio::Command> c = heard->receive();
            if (!c) break;
            if (std::holds_alternative<qm_audio::Command::Play>(c->kind)) ++n;
        }
        return n;
    }
};

// An app with a panel layer, a character in the world and no sheet open, all on a clock the test
// moves by hand. The app and the panel layer both read `t` through lambdas that hold the fixture,
// so advancing `t` moves them together without waiting. The folder is declared before the app and
// so outlives it.
class AppWorldHud : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
        set_clock(*app, [this] { return t; });
        // Created ten seconds before `t`, so the app already has an age: macro_clock starts at
        // 10'000 ms, not at zero.
        setup(*app).life.created_at = t - std::chrono::seconds(10);
        // The panel layer has to be in place before the lines below reach into it through
        // panel_layer().
        setup(*app).panels.play = play::PlayUi::with_content({}, {}, [this] { return t; });
        panel_layer(*app)->play_state.character = play::testing::character(1, "Ada");
        panel_layer(*app)->sheet_open = false;
        setup(*app).mirror.own_state = OwnPlace{};
    }
    // Reads the interface settings at the moment of the call, so a test changes them first. The
    // 1280 by 720 window is the one the tests also pass to hud_layer, which keeps measured parts
    // and pointer positions in the same coordinates.
    hud::layout::LayoutInput input(std::uint8_t device_mode = menu::kKeyboardMode) const {
        return hud_layout_input(inspect(*app).interface_settings(), 1280, 720, device_mode);
    }
    // The panel layer's copy, which the HUD is drawn from. It is separate from the app's own
    // hud.hud_state: the tests write there and read the outcome here.
    play::world_hud::WorldHud& hud() { return panel_layer(*app)->world_hud; }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
    // Ten hours past the clock's epoch, so times set some seconds back still lie after it.
    Clock::time_point t{std::chrono::hours(10)};
};

// The app's side is filled with recognisable values, one call of world_hud_inputs carries them
// over, and the checks read the panel layer's side. A second call at the same time then shows that
// repeating the step adds nothing.
TEST_F(AppWorldHud, TheAppsOwnStateReachesTheWorldHud) {
    setup(*app).panels.interface.day_theme = true;
    setup(*app).panels.interface.clock_12_hour = true;
    setup(*app).panels.interface.dock_stacked = true;
    setup(*app).hud.hud_state.connection = 0;
    setup(*app).hud.hud_state.compass_state = 3;
    hud::parts::Prompt prompt;
    prompt.title = "Open the door";
    setup(*app).hud.hud_state.prompt = prompt;
    setup(*app).hud.hud_state.prompt_since = 0.02f;
    setup(*app).hud.hud_state.alerts = {hud::parts::Alert{"Service", "Back in a moment", 0, 0}};
    // The world's warning, with the cue it queues.
    panel_layer(*app)->warn("A storm is coming", t);
    // Without a queued cue here, the later check that the queue is empty would prove nothing.
    ASSERT_FALSE(hud().cues.empty());
    // A line from 20 s ago has faded under the 15 s rule; a new one has not.
    play::world_hud::ChatLine line;
    line.sender = "Bo";
    line.text = "old words";
    panel_layer(*app)->push_chat_line(line);
    // The time is set back by hand: 20 s is past the 15 s limit, so this line should get strength
    // 0, while the one pushed next has age 0 and keeps 1.
    hud().chat.lines.back().added = t - std::chrono::seconds(20);
    line.text = "new words";
    panel_layer(*app)->push_chat_line(line);
    setup(*app).mirror.own_state->mode = 2;  // swimming
    HeardOutput output;
    // The board is replaced before world_hud_inputs runs, since that call plays the cues and the
    // test must hold the receiving end by then.
    setup(*app).view.sound_board = sound::Board(output.starter());
    setup(*app).view.sound_board.open(folder.path());

    hud::layout::LayoutInput in = input(menu::kControllerMode);
    in.prompt_shown = 1;
    world_hud_inputs(*app, t, in);

    EXPECT_EQ(hud().layout_input.input, hud::layout::kGamepad);
    EXPECT_EQ(hud().layout_input.window.w, 1280);
    EXPECT_EQ(hud().layout_input.prompt_shown, 1);
    EXPECT_TRUE(hud().day);
    EXPECT_TRUE(hud().twelve_hour);
    EXPECT_TRUE(panel_layer(*app)->battle_dock) << "the bar starts in the dock the setting names";
    EXPECT_EQ(hud().hud.compass_state, 3);
    ASSERT_TRUE(hud().hud.prompt);
    EXPECT_EQ(hud().hud.prompt->title, "Open the door");
    EXPECT_FLOAT_EQ(hud().hud.prompt_since, 0.02f);
    EXPECT_EQ(panel_layer(*app)->roll_state, kRollBlocked);
    EXPECT_EQ(panel_layer(*app)->roll_block, hud::parts::RollBlock::Swimming);
    ASSERT_EQ(hud().hud.alerts.size(), 2u);
    EXPECT_EQ(hud().hud.alerts[0].title, "Service") << "the app's notice goes first";
    EXPECT_NE(hud().hud.alerts[1].text.find("A storm is coming"), std::string::npos);
    // Returns -1 for a line that is not there, which matches neither expected strength, so a lost
    // line cannot pass for a faded one.
    const auto strength_of = [&](std::string_view text) {
        for (const auto& l : hud().chat.lines) {
            if (l.text == text) return l.strength;
        }
        ADD_FAILURE() << "no line " << text;
        return -1.0f;
    };
    EXPECT_EQ(strength_of("old words"), 0.0f);
    EXPECT_EQ(strength_of("new words"), 1.0f);
    EXPECT_TRUE(hud().cues.empty()) << "the cues are taken";
    EXPECT_EQ(output.plays(), 1u) << "and played";

    // The frame after: the alerts are not doubled, and the alert layer
    // shows the first one with the room it takes kept clear.
    world_hud_inputs(*app, t, in);
    // Still the app's notice and the world's warning, so the list is built anew on each call;
    // appending would have given more than two.
    EXPECT_EQ(hud().hud.alerts.size(), 2u);
    const auto layer = panel_layer(*app)->alert_layer(1280, 720, 1);
    ASSERT_TRUE(layer);
    EXPECT_GT(hud().alert_reserve, layer->y + layer->height);
    // A press of the dock toggle holds until the setting itself changes.
    panel_layer(*app)->press_hud(hud::parts::kDockTogglePart, 0, 0);
    // dock_stacked is still true here, yet the dock stays as the press left it: the setting is
    // applied when it changes, not on each frame.
    world_hud_inputs(*app, t, in);
    EXPECT_FALSE(panel_layer(*app)->battle_dock);
}

// Moves action 63 from the digit 1 to Z in a copy of the built-in rows, then applies the copy.
// Slots 0 and 8 are both first in their tier of eight, so both must show the new cap.
TEST_F(AppWorldHud, TheBarsKeyCapsFollowThePlayersBindings) {
    std::vector<actions::Binding> rows = inspect(*app).life.options.bindings;
    for (actions::Binding& row : rows) {
        if (row.target.kind == actions::BindingTarget::Kind::kAction && row.target.value == 63 &&
            row.control == C::kKeyboardDigit1) {
            row.control = C::kKeyboardZ;
        }
    }
    setup(*app).panels.applied.bindings.rows = rows;
    world_hud_inputs(*app, t, input());
    bar_readouts(*app);
    EXPECT_EQ(hud().hud.slots[0].key, controls::cap_text(C::kKeyboardZ));
    EXPECT_EQ(hud().hud.slots[8].key, controls::cap_text(C::kKeyboardZ)) << "the tiers share the keys";
}

TEST_F(AppWorldHud, HeldModifiersShowTheirTier) {
    struct Case {
        bool shift;
        bool control;
        std::uint8_t tier;
    };
    // Control wins when both are held, giving tier 2. The last row repeats the first to show that
    // letting go returns the bar to tier 0 instead of leaving the last tier up.
    const Case cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 2}, {false, false, 0}};
    for (const Case& c : cases) {
        setup(*app).input.walk.control(C::kKeyboardShift, c.shift ? 1.0f : 0.0f);
        setup(*app).input.walk.control(C::kKeyboardControl, c.control ? 1.0f : 0.0f);
        bar_readouts(*app);
        EXPECT_EQ(hud().held_tier, c.tier) << c.shift << c.control;
        EXPECT_EQ(hud().tier, c.tier) << c.shift << c.control;
        // The HUD drawn now shows it.
        ASSERT_TRUE(panel_layer(*app)->hud_layer(1280, 720, 1));
        EXPECT_EQ(hud().hud.tier, c.tier);
    }
}

// Adds one macro with a single rule of two steps and puts it in the first bar slot. With two
// steps, the bar's number tells a sequence that has moved on (2) from one that has started again
// (1).
class AppWorldHudMacros : public AppWorldHud {
protected:
    void SetUp() override {
        AppWorldHud::SetUp();
        qm_core::macros::Macro macro;
        macro.name = "Greet";
        qm_core::macros::Rule rule;
        rule.body = qm_core::macros::Sequence{{qm_core::macros::Say{"hello"}, std::nullopt},
                                              {qm_core::macros::Say{"bye"}, std::nullopt}};
        macro.rules.push_back(rule);
        setup(*app).acting.macros.set_macros({{kMacro, macro}});
        setup(*app).panels.applied.action_bar = {qm_proto::settings::BarSlot{1, kMacro}};
    }
    // The macro pressed now and its first step carried out.
    void press() {
        // The order matters: the press is stamped with the macro clock, resolve picks the step to
        // carry out, and complete reports it done, which moves the sequence on to step 2.
        setup(*app).acting.macros.pressed(kMacro, macro_clock(*app, t));
        ASSERT_TRUE(setup(*app).acting.macros.resolve(kMacro, 0, false, 0, false));
        setup(*app).acting.macros.complete(kMacro, true);
    }
    // Refreshes the bar before reading it, because bar_readouts writes both the step number and
    // the HUD's macro clock. Calling this therefore also brings hud().macro_clock up to `t`.
    std::uint8_t shown_step() {
        bar_readouts(*app);
        return hud().slots[0].step_number;
    }
    // Replaces the whole combat record, and an empty optional leaves it without a target. The
    // change takes effect in world_hud_inputs, which is why that runs here as well.
    void target(std::optional<std::uint64_t> entity) {
        wire::Combat combat;
        if (entity) {
            wire::CombatTarget aim;
            aim.entity = *entity;
            combat.target = aim;
        }
        panel_layer(*app)->play_state.combat = combat;
        world_hud_inputs(*app, t, input());
    }
};

TEST_F(AppWorldHudMacros, TheMacroClockMovesTheBarsNextStep) {
    // `t` less created_at is 10 s, or 10'000 ms; one second later the same sum gives 11'000.
    EXPECT_EQ(macro_clock(*app, t), 10'000u);
    EXPECT_EQ(shown_step(), 1);
    press();
    t += std::chrono::seconds(1);
    EXPECT_EQ(hud().macro_clock, 10'000u) << "written by the frame, not before";
    EXPECT_EQ(shown_step(), 2);
    EXPECT_EQ(hud().macro_clock, 11'000u);
    // After the pause that starts a sequence again the bar shows its first step.
    t += std::chrono::milliseconds(qm_core::macros::MacroDispatcher::kRestartPauseMs);
    EXPECT_EQ(shown_step(), 1);
}

// `t` stands still throughout, so the restart pause cannot be what brings the bar back to step 1;
// that leaves the change of target.
TEST_F(AppWorldHudMacros, ANewTargetStartsTheSequencesAgain) {
    target(kBoar);  // a first target keeps them
    press();
    EXPECT_EQ(shown_step(), 2);
    target(kBoar);
    EXPECT_EQ(shown_step(), 2) << "the same target";
    target(kBoar + 1);
    EXPECT_EQ(shown_step(), 1) << "another target";
    // Moves the sequence to step 2 once more, or the drop of the target below would have nothing
    // to reset.
    press();
    EXPECT_EQ(shown_step(), 2);
    target(std::nullopt);
    EXPECT_EQ(shown_step(), 1) << "the target dropped";
}

TEST_F(AppWorldHud, TheTargetReadoutNamesWhomTheTargetAimsAt) {
    setup(*app).mirror.own_view = session::app::OwnView{};
    setup(*app).mirror.own_view->own_entity = 77;
    // The reference is kept while a second entity is added and is read again at the end, so the
    // entity container must not move its elements on insertion. The label is left empty here for
    // target_readout to fill.
    auto& boar = setup(*app).mirror.session_state.entities[kBoar];
    boar.creature = 3;
    setup(*app).mirror.session_state.entities[kBoar + 1].label = "Wren";
    wire::CombatTarget aim;
    aim.entity = kBoar;
    aim.name = "Old Tusk";
    aim.hp = 40;
    aim.max_hp = 60;
    // Built from the same string table as the readout, so the test checks which parts are put
    // together and not their wording.
    const std::string reading = strings::format("hud_health_readout", {{"health", "40"}, {"most", "60"}});
    const struct {
        const char* name;
        std::uint64_t aims;
        std::string expected;
    } cases[] = {
        {"aiming at nobody", 0, reading},
        {"aiming at the player", 77, strings::format("hud_target_aims", {{"reading", reading}, {"name", "Ada"}})},
        {"aiming at another by its name", kBoar + 1, strings::format("hud_target_aims", {{"reading", reading}, {"name", "Wren"}})},
        {"aiming at one not seen", 12345, reading},
    };
    for (const auto& c : cases) {
        aim.aims = c.aims;
        EXPECT_EQ(target_readout(*app, aim), c.expected) << c.name;
    }
    EXPECT_EQ(boar.label, "Old Tusk") << "the creature takes the name the world gives the target";
}

TEST_F(AppWorldHud, AClickOnAHudPartDoesWhatThePartDoes) {
    // Laying out the HUD fills `measured`, from which the part rectangles are read below.
    ASSERT_TRUE(panel_layer(*app)->hud_layer(1280, 720, 1));
    std::optional<hud::layout::Rect> bags;
    std::optional<hud::layout::Rect> map;
    {
        // The rectangles are copied out and the borrow ends with this block, so it is no longer
        // held when the clicks make the panel layer work on its HUD again.
        const auto measured = hud().measured.borrow();
        ASSERT_TRUE(measured->has_value());
        bags = (*measured)->bags;
        map = (*measured)->map;
    }
    ASSERT_TRUE(bags && map);
    const auto click = [&](const hud::layout::Rect& r) {
        // The button events carry no position of their own, so the pointer is moved to the middle
        // of the part first.
        app->window_event(pointer_at(r.x + r.w / 2, r.y + r.h / 2));
        app->window_event(left(true));
        app->window_event(left(false));
    };
    click(*map);
    EXPECT_FALSE(panel_layer(*app)->sheet_open);
    // The map belongs to the app, not the panel layer, so the click leaves a request that this
    // call carries out. The bags sheet below is the panel layer's own and needs no such step.
    hud_requests(*app);
    EXPECT_TRUE(inspect(*app).maps.world_map.open()) << "the map button opens the map";
    // Closed again so that the next click meets the HUD and not the map.
    toggle_world_map(*app);

    click(*bags);
    EXPECT_TRUE(panel_layer(*app)->sheet_open);
    EXPECT_EQ(panel_layer(*app)->sheet.kind, play::Sheet::Kind::Items) << "the bags opener opens the bags";
}

TEST_F(AppWorldHud, APressThatLeavesItsPartIsNoClick) {
    ASSERT_TRUE(panel_layer(*app)->hud_layer(1280, 720, 1));
    std::optional<hud::layout::Rect> bags;
    {
        const auto measured = hud().measured.borrow();
        ASSERT_TRUE(measured->has_value());
        bags = (*measured)->bags;
    }
    ASSERT_TRUE(bags);
    app->window_event(pointer_at(bags->x + bags->w / 2, bags->y + bags->h / 2));
    app->window_event(left(true));
    app->window_event(pointer_at(640, 300));
    // The drag from the part does not turn the camera.
    const double yaw = inspect(*app).input.walk.camera_yaw;
    qm_render::window::Event motion;
    motion.kind = qm_render::window::Event::Kind::raw_motion;
    motion.dx = 240;
    motion.dy = 30;
    app->device_event(motion);
    // The yaw is compared after a whole frame, so motion that was stored and applied later would
    // show up too.
    ASSERT_TRUE(app->advance_frame(false));
    EXPECT_EQ(inspect(*app).input.walk.camera_yaw, yaw);
    EXPECT_FALSE(inspect(*app).input.look_capture);
    app->window_event(left(false));
    EXPECT_FALSE(panel_layer(*app)->sheet_open);
    EXPECT_FALSE(hud().hud.pressed) << "the release ended the press off the part";

    // Held input let go ends a press on a part without pressing it.
    app->window_event(pointer_at(bags->x + bags->w / 2, bags->y + bags->h / 2));
    app->window_event(left(true));
    // Makes sure there is a press to end; otherwise the check after release_input would pass
    // without testing anything.
    ASSERT_TRUE(hud().hud.pressed);
    app->release_input();
    EXPECT_FALSE(hud().hud.pressed);
    // The button comes up over the bags opener itself, and still the sheet stays shut, because
    // release_input has already dropped the press this would have completed.
    app->window_event(left(false));
    EXPECT_FALSE(panel_layer(*app)->sheet_open);
}

}  // namespace
}  // namespace qm_client::walk
