// The action bar inside the in-world app, without a world on screen: the
// HUD's queue of pressed parts emptied by the frame into play requests (the
// attack with its target, the abilities with their cooldowns and the turn to
// the target), the macros a press runs, and the interact key's press of the
// target part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../app_events.hpp"
#include "../app_near_a_boar.hpp"
#include "../../temp_folder.hpp"
#include "qm_formats/testing/townsfolk.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
namespace wire = qm_proto::wire::schema::play;

constexpr std::uint64_t kBoar = AppNearABoar::kBoar;
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint32_t kKeyG = 0x0A;

// A strike with reach that shares the global cooldown, and a friendly mend.
wire::Combat kit() {
    wire::Combat c;
    wire::CombatAbility strike;
    strike.name = "Strike";
    strike.range_m = 3;
    strike.damage = {14, 18};
    strike.cooldown_ms = 6000;
    strike.global = true;
    wire::CombatAbility mend;
    mend.name = "Mend";
    mend.friendly = true;
    mend.damage = {0, 0};
    c.abilities = {strike, mend};
    return c;
}

wire::CombatTarget boar_target() {
    wire::CombatTarget t;
    t.entity = kBoar;
    t.name = "Boar";
    t.hp = 60;
    t.max_hp = 60;
    return t;
}

class AppActions : public AppNearABoar {
protected:
    void SetUp() override {
        AppNearABoar::SetUp();
        if (HasFatalFailure()) return;
        // What the panel layer asks for on its own from the start is not the bar's.
        panel_layer(*app)->requests.clear();
    }
    // The combat record as it arrives now.
    void arrive(const wire::Combat& combat) {
        panel_layer(*app)->play_state.combat = combat;
        panel_layer(*app)->world_hud.combat = play::world_hud::CombatCopy{combat, t};
    }
    void press_slot(std::uint64_t slot) {
        panel_layer(*app)->world_hud.pressed_queue.push_back({hud::parts::kSlotPart, slot});
        run_hud_actions(*app);
        run_macros(*app);
    }
    // The play requests queued since the last look, as words.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const wire::PlayRequest& r : panel_layer(*app)->requests) {
            if (const auto* target = std::get_if<wire::action::Target>(&r.action.value)) {
                out.push_back("target " + (target->entity ? std::to_string(*target->entity) : std::string("none")));
            } else if (const auto* attack = std::get_if<wire::action::Attack>(&r.action.value)) {
                out.push_back(attack->on ? "attack" : "attack off");
            } else if (const auto* ability = std::get_if<wire::action::Ability>(&r.action.value)) {
                out.push_back("ability " + std::to_string(ability->slot));
            } else {
                out.push_back("other");
            }
        }
        panel_layer(*app)->requests.clear();
        return out;
    }
};

using Words = std::vector<std::string>;

TEST_F(AppActions, APressedSlotAttacksOrUsesItsAbility) {
    struct Case {
        const char* name;
        bool targeted;
        bool attacking;
        std::uint32_t strike_cooling_ms;
        bool slot_mode;  // a class resource, the mend placed on slot 0
        double heading;
        std::uint64_t slot;
        Words requests;
        bool pending;
    };
    const Case cases[] = {
        {"the attack without a target: the nearest creature first", false, false, 0, false, 0, 0,
         {"target 900", "attack"}, false},
        {"the attack on the target", true, false, 0, false, 0, 0, {"attack"}, false},
        {"the attack under way only faces", true, true, 0, false, 0, 0, {}, false},
        {"the strike facing the target", true, false, 0, false, 0.2, 1, {"ability 0"}, false},
        {"the strike turned away waits for the turn", true, false, 0, false, kPi, 1, {}, true},
        {"the strike while it cools is asked all the same, refused", true, false, 2000, false, kPi, 1, {"ability 0"},
         false},
        {"the friendly mend needs no facing", true, false, 0, false, kPi, 2, {"ability 1"}, false},
        {"a fixed slot past the abilities", true, false, 0, false, 0, 3, {}, false},
        {"a fixed slot with nothing", true, false, 0, false, 0, 5, {}, false},
        {"slot mode: the ability placed on the slot", true, false, 0, true, kPi, 0, {"ability 1"}, false},
        {"slot mode: an unplaced slot uses its own ability", true, false, 0, true, 0, 1, {"ability 1"}, false},
        {"slot mode: no slot past the sixth", true, false, 0, true, 0, 8, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire::Combat combat = kit();
        if (c.targeted) combat.target = boar_target();
        combat.attacking = c.attacking;
        combat.abilities[0].cooldown = {6000, c.strike_cooling_ms};
        if (c.slot_mode) {
            combat.resource = wire::CombatResource{1, 50, 100, 0};
            combat.abilities[1].key = 0;
        }
        arrive(combat);
        setup(*app).acting.pending_ability.reset();
        setup(*app).input.walk.turning = false;
        setup(*app).input.walk.heading = c.heading;
        press_slot(c.slot);
        EXPECT_EQ(sent(), c.requests);
        EXPECT_EQ(inspect(*app).acting.pending_ability.has_value(), c.pending);
        EXPECT_TRUE(panel_layer(*app)->world_hud.pressed_queue.empty());
    }
}

TEST_F(AppActions, APendingAbilityGoesOnceTheBodyFacesOrAfterFourTenths) {
    wire::Combat combat = kit();
    combat.target = boar_target();
    arrive(combat);
    setup(*app).input.walk.heading = kPi;
    press_slot(1);
    ASSERT_TRUE(inspect(*app).acting.pending_ability);
    // The body's turn toward the boar has begun.
    EXPECT_TRUE(inspect(*app).input.walk.turning);
    EXPECT_NEAR(inspect(*app).input.walk.facing_heading, 0, 1e-9);

    t += 200ms;
    pending_ability_step(*app);
    EXPECT_TRUE(inspect(*app).acting.pending_ability);
    EXPECT_EQ(sent(), Words{});
    // Turned within 30 degrees: the strike goes.
    setup(*app).input.walk.sent_heading = 0.4;
    pending_ability_step(*app);
    EXPECT_FALSE(inspect(*app).acting.pending_ability);
    EXPECT_EQ(sent(), Words{"ability 0"});

    // Never turned: it goes at 0.4 s all the same.
    setup(*app).input.walk.turning = false;
    setup(*app).input.walk.heading = kPi;
    press_slot(1);
    ASSERT_TRUE(inspect(*app).acting.pending_ability);
    setup(*app).input.walk.sent_heading = kPi;
    t += 399ms;
    pending_ability_step(*app);
    EXPECT_TRUE(inspect(*app).acting.pending_ability);
    t += 1ms;
    pending_ability_step(*app);
    EXPECT_FALSE(inspect(*app).acting.pending_ability);
    EXPECT_EQ(sent(), Words{"ability 0"});
}

TEST_F(AppActions, AfterAStallTheBodysTurnCatchesUpByAQuarterSecondAtMost) {
    // Turning back to the walk heading (0) from 2.5 rad at 3 pi rad/s.
    constexpr double kRate = 3 * kPi;
    // The turn's clock starts with a first frame.
    ASSERT_TRUE(app->advance_frame(false));
    actions::WalkInput& walk = setup(*app).input.walk;
    walk.heading = 0;
    walk.sent_heading = 2.5;
    walk.turning = true;
    t += 1s;
    ASSERT_TRUE(app->advance_frame(false));
    EXPECT_NEAR(inspect(*app).input.walk.sent_heading, 2.5 - kRate * 0.25, 1e-9);
    // The next step counts from this frame, not from the stall.
    t += 10ms;
    ASSERT_TRUE(app->advance_frame(false));
    EXPECT_NEAR(inspect(*app).input.walk.sent_heading, 2.5 - kRate * 0.26, 1e-9);
    EXPECT_TRUE(inspect(*app).input.walk.turning);
}

TEST_F(AppActions, AMacroOnTheBarAttacksAndUsesAnAbilityOnlyWhenReady) {
    const auto step_macro = [](qm_core::macros::Action action) {
        qm_core::macros::Macro m;
        m.name = "go";
        m.rules.push_back(qm_core::macros::Rule{{}, qm_core::macros::Step{std::move(action), std::nullopt}});
        return m;
    };
    setup(*app).acting.macros.set_macros({{7, step_macro(qm_core::macros::Attack{})}, {8, step_macro(qm_core::macros::Ability{0})}});
    setup(*app).hud.bar_macros[4] = 7;
    setup(*app).hud.bar_macros[5] = 8;
    wire::Combat combat = kit();
    arrive(combat);
    press_slot(4);
    EXPECT_EQ(sent(), (Words{"target 900", "attack"}));

    combat.target = boar_target();
    combat.abilities[0].cooldown = {6000, 3000};
    arrive(combat);
    setup(*app).input.walk.heading = 0;
    // A macro only checks: while the strike cools nothing is asked.
    press_slot(5);
    EXPECT_EQ(sent(), Words{});
    t += 3s;
    press_slot(5);
    EXPECT_EQ(sent(), Words{"ability 0"});
}

TEST_F(AppActions, TheInteractKeyPressesTheTargetPartAndTheFrameUsesIt) {
    app->window_event(app_events::key(kKeyG, true));
    app->window_event(app_events::key(kKeyG, false));
    const auto& queue = panel_layer(*app)->world_hud.pressed_queue;
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.front().part, hud::parts::kPromptPart);
    EXPECT_FALSE(inspect(*app).input.walk.use);
    run_hud_actions(*app);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(inspect(*app).input.walk.use);

    // Without a character in play the key is not the HUD's.
    setup(*app).input.walk.use = false;
    panel_layer(*app)->play_state.character.reset();
    app->window_event(app_events::key(kKeyG, true));
    app->window_event(app_events::key(kKeyG, false));
    EXPECT_TRUE(queue.empty());
}

// Townsfolk speak to the world the player stands in: a dialogue (a
// resident's or the shrine's) stays open only while the link is in the world.
TEST_F(AppActions, ATownsfolkDialogueClosesWhileTheLinkIsNotInTheWorld) {
    constexpr std::uint64_t kSteward = 901;
    panel_layer(*app)->townsfolk_table.residents = {qm_formats::testing::resident("corven")};
    struct Case {
        LinkKind link;
        bool shrine;
        bool open;
    };
    for (const Case c : {Case{LinkKind::InWorld, false, true}, Case{LinkKind::InWorld, true, true},
                         Case{LinkKind::Entering, false, false}, Case{LinkKind::Queued, false, false},
                         Case{LinkKind::Reconnecting, false, false}, Case{LinkKind::Reconnecting, true, false}}) {
        SCOPED_TRACE(static_cast<int>(c.link));
        SCOPED_TRACE(c.shrine);
        setup(*app).mirror.link_state = {c.link, 0};
        if (c.shrine) {
            panel_layer(*app)->open_shrine(0);
        } else {
            panel_layer(*app)->greet_townsfolk(kSteward, 1, 0);
        }
        ASSERT_TRUE(panel_layer(*app)->townsfolk_open);
        ASSERT_TRUE(app->advance_frame(false));
        EXPECT_EQ(panel_layer(*app)->townsfolk_open, c.open);
        EXPECT_EQ(panel_layer(*app)->conversation.has_value(), c.open && !c.shrine);
        panel_layer(*app)->close_townsfolk(0);
    }
}

// The panel layer's queues go to the session in their order, and townsfolk
// requests only while the link is in the world: otherwise they are dropped,
// never kept for a later link.
TEST_F(AppActions, TownsfolkRequestsReachTheSessionOnlyInTheWorld) {
    for (const LinkKind link : {LinkKind::InWorld, LinkKind::Entering, LinkKind::Queued, LinkKind::Reconnecting}) {
        SCOPED_TRACE(static_cast<int>(link));
        wire::PlayRequest list;
        list.press = 8;
        list.action = {wire::action::List{}};
        panel_layer(*app)->requests.push_back(list);
        wire::TownsfolkRequest bye;
        bye.press = 3;
        bye.conversation = 2;
        bye.action.value = wire::TownsfolkAction::Close{};
        panel_layer(*app)->townsfolk_requests.push_back(bye);
        auto [reply, answer] = qm_net::world_client::make_reply_slot<wire::MarketReply>();
        auto service = std::make_unique<wire::ServiceRequest>();
        service->request = 17;
        panel_layer(*app)->commands.push_back({qm_net::world_client::Service{std::move(service), std::move(reply)}});

        std::vector<predict::Request> sent;
        send_panel_requests(*panel_layer(*app), link, [&](predict::Request r) { sent.push_back(std::move(r)); });
        const bool in_world = link == LinkKind::InWorld;
        ASSERT_EQ(sent.size(), in_world ? 3u : 2u);
        const auto* play = std::get_if<wire::PlayRequest>(&sent.front().value);
        ASSERT_NE(play, nullptr);
        EXPECT_EQ(play->press, 8u);
        if (in_world) {
            const auto* command = std::get_if<qm_net::world_client::Command>(&sent[1].value);
            ASSERT_NE(command, nullptr);
            const auto* townsfolk = std::get_if<qm_net::world_client::Townsfolk>(&command->value);
            ASSERT_NE(townsfolk, nullptr);
            EXPECT_EQ(*townsfolk->request, bye);
        }
        const auto* last = std::get_if<qm_net::world_client::Command>(&sent.back().value);
        ASSERT_NE(last, nullptr);
        EXPECT_TRUE(std::holds_alternative<qm_net::world_client::Service>(last->value));
        EXPECT_TRUE(panel_layer(*app)->requests.empty());
        EXPECT_TRUE(panel_layer(*app)->townsfolk_requests.empty());
        EXPECT_TRUE(panel_layer(*app)->commands.empty());
    }
}

}  // namespace
}  // namespace qm_client::walk

namespace qm_client::walk {
namespace {

constexpr std::uint64_t kOwnEntity = 77;

// The fight as the frame presents it to the panels: the player's own health
// held back until the blow that took it lands, a refused request's swing let
// go, and each character swinging with the weapon it holds.
class AppFight : public AppActions {
protected:
    void SetUp() override {
        AppActions::SetUp();
        session::app::OwnView view;
        view.own_entity = static_cast<std::int64_t>(kOwnEntity);
        setup(*app).mirror.own_view = view;
        panel_layer(*app)->play_state.character->name = "Wren";
        panel_layer(*app)->play_state.character->hp = 100;
    }
};

TEST_F(AppFight, ThePlayersHealthChangesOnTheHudWhenTheBlowLands) {
    present_combat(*app);
    EXPECT_EQ(panel_layer(*app)->world_hud.health.value, 100u);
    EXPECT_FALSE(panel_layer(*app)->world_hud.health.override_value);
    // The boar swings (0.3 s wind-up) and the world already reports the loss.
    session::Blow swing;
    swing.kind = blows::kind::kSwing;
    swing.source = kBoar;
    swing.target = kOwnEntity;
    swing.bytes[0] = 6;
    setup(*app).mirror.session_state.blows.push_back(swing);
    panel_layer(*app)->play_state.character->hp = 80;
    present_combat(*app);
    EXPECT_EQ(panel_layer(*app)->world_hud.health.value, 100u);
    EXPECT_EQ(panel_layer(*app)->world_hud.health.override_value, 100u);
    // A second after the swing landed the HUD shows what the world said.
    t += 1400ms;
    present_combat(*app);
    EXPECT_FALSE(panel_layer(*app)->world_hud.health.override_value);
    EXPECT_EQ(panel_layer(*app)->world_hud.health.value, 80u);
    EXPECT_EQ(panel_layer(*app)->world_hud.health.previous, 100u);
}

TEST_F(AppFight, ARefusedRequestLetsItsSwingGoAndIsTakenOnce) {
    setup(*app).acting.fight.pending = blows::PendingSwing{t, 5, 0, "attack_heavy"};
    panel_layer(*app)->last_error = std::pair{6u, 61030u};
    present_combat(*app);
    // Another request's refusal: the swing goes on.
    EXPECT_TRUE(inspect(*app).acting.fight.pending.has_value());
    EXPECT_FALSE(panel_layer(*app)->last_error.has_value());
    panel_layer(*app)->last_error = std::pair{5u, 61030u};
    present_combat(*app);
    EXPECT_FALSE(inspect(*app).acting.fight.pending.has_value());
    EXPECT_EQ(inspect(*app).view.characters.own_gait.release, std::optional<std::string>{"attack_heavy"});
}

TEST_F(AppFight, EachCharacterSwingsWithTheWeaponItHolds) {
    wire::Combat combat = kit();
    combat.weapon = 11;
    arrive(combat);
    setup(*app).view.characters.shown[kBoar].gear[6] = 10;
    EXPECT_EQ(weapon_class_of(inspect(*app).view.characters, panel_layer(*app), std::nullopt), 11);
    EXPECT_EQ(weapon_class_of(inspect(*app).view.characters, panel_layer(*app), kBoar), 10);
    EXPECT_EQ(weapon_class_of(inspect(*app).view.characters, panel_layer(*app), std::uint64_t{5}), 0);
    EXPECT_EQ(weapon_class_of(inspect(*app).view.characters, nullptr, std::nullopt), 0);
}

}  // namespace
}  // namespace qm_client::walk
