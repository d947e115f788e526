// The use key, clicks on picked targets, harvesting, felling and strike
// reach, against a recording panel.
#include <gtest/gtest.h>

#include "qm_client/walk/acting/acting.hpp"

namespace {

namespace pick = qm_client::walk::pick;
namespace acting = qm_client::walk::acting;
namespace wire = qm_proto::wire::schema::play;

// Records what the acting code asks of a panel so that a test can read it back after the call.
// Actions, greetings and choices are kept in call order, the closings and shrine openings are only
// counted, and `hp` and `range` work the other way: a test sets them first, and they are the
// answers the acting code gets.
struct RecordingPanel : acting::Panel {
    std::vector<wire::PlayAction> pushed;
    std::vector<std::pair<std::uint64_t, std::uint16_t>> greeted;
    int closed = 0;
    int shrines = 0;
    // One entry per opened choice: the service kinds in the order given, then the id of the
    // townsfolk offered with them, or nullopt when there was none.
    std::vector<std::pair<std::vector<std::uint8_t>, std::optional<std::uint64_t>>> choices;
    std::optional<std::int32_t> hp = 100;
    float range = 2.0f;

    void push(wire::PlayAction action) override { pushed.push_back(std::move(action)); }
    void greet(std::uint64_t entity, std::uint16_t reference) override { greeted.emplace_back(entity, reference); }
    void close_townsfolk() override { ++closed; }
    void open_shrine() override { ++shrines; }
    void open_service_choice(std::vector<std::uint8_t> kinds, std::optional<pick::NearTownsfolk> t) override {
        choices.emplace_back(std::move(kinds), t ? std::optional<std::uint64_t>(t->entity) : std::nullopt);
    }
    std::optional<std::int32_t> hit_points() const override { return hp; }
    float attack_range() const override { return range; }
};

// Plants as the world describes them: one ripe herb or one tree site.
pick::Plants plants_with(std::uint8_t layer, std::uint32_t id, float x, float z, std::uint8_t state) {
    pick::Plants plants;
    auto& tile = plants.tiles[{0, 0}];
    // Any layer other than the herb layer puts the site among the trees.
    auto& cls = layer == pick::kHerbLayer ? tile.herbs : tile.trees;
    cls.sites = qm_formats::plant::SiteList::from_sites({{.id = id, .x = x, .y = 0, .z = z, .state = {}}});
    // The low four bits of the state pick the slot, so 0x40 and 0x30 both use slot 0. Species and
    // harvestable flag must sit in that same slot, or the site would not count as one to pick.
    cls.harvestable[state & 15] = true;
    cls.species[state & 15] = 5;
    // States are keyed by tile, chunk and layer, so the chunk has to be worked out from the site's
    // own position. The list holds one state because there is one site.
    plants.states[{0, 0, static_cast<std::uint8_t>(qm_formats::plant::chunk_of(x, z)), layer}] = {state};
    return plants;
}

// Everything one call of the acting code reads or writes. `inputs()` hands out pointers into this
// object, so it must outlive the inputs made from it and stay where it is.
struct World {
    std::vector<pick::Entity> entities;
    std::vector<pick::Door> doors;
    std::vector<qm_formats::items::ServicePoint> services;
    pick::Plants plants;
    RecordingPanel panel;
    qm_client::actions::WalkInput walk;
    acting::Record record;
    pick::Scene scene;
    bool running = true;

    // Fills the scene from the fields anew at each call. Change a field first and call this
    // afterwards, as the tests do between two presses.
    acting::Inputs inputs() {
        // The player stands at (10, 0, 10), and the distances in these tests are measured from
        // there: a service at x = 11 is 1 m away.
        scene.own = pick::FVec3{10, 0, 10};
        scene.entities = entities;
        scene.doors = doors;
        scene.services = services;
        scene.plants = &plants;
        return acting::Inputs{.scene = &scene, .panel = &panel, .walk = &walk, .running = running};
    }
};

pick::Entity townsfolk_at(std::uint64_t id, double x, double z) {
    pick::Entity e;
    e.id = id;
    // This number comes back as the second value of a greeting, so greeting entity 30 is recorded
    // as {30, 3}.
    e.townsfolk = 3;
    e.newest = pick::DVec3{x, 0, z};
    e.health = 1;
    return e;
}

// z is fixed at the player's own 10, so x alone sets the distance.
qm_formats::items::ServicePoint service(std::uint8_t kind, float x, float radius = 2) {
    return {.kind = kind, .registry_code = 0, .position = {x, 0, 10}, .radius = radius};
}

// A choice opens when there is more than one thing to choose from: two services, or a shrine with
// townsfolk beside it. A shrine alone opens at once, while a flight point alone, or nothing at
// all, is left to the plain use press. None of these sends a play action.
TEST(UseKey, ServicesInReachOpenTheChoiceOrPressUse) {
    struct Case {
        const char* name;
        std::vector<qm_formats::items::ServicePoint> services;
        bool townsfolk;
        std::vector<std::uint8_t> choice;  // empty: no choice opened
        int shrines;
        bool use_press;
    };
    // The mailbox at x = 12 is 2 m away with a radius of 2, so a service exactly at its radius
    // still counts as in reach.
    const std::vector<Case> cases = {
        {"bank and mailbox", {service(pick::kServiceBank, 11), service(pick::kServiceMailbox, 12)}, false,
         {pick::kServiceBank, pick::kServiceMailbox}, 0, false},
        {"flight point alone", {service(pick::kServiceFlight, 11)}, false, {}, 0, true},
        {"shrine alone", {service(pick::kServiceShrine, 11)}, false, {}, 1, false},
        {"shrine and townsfolk", {service(pick::kServiceShrine, 11)}, true, {pick::kServiceShrine}, 0, false},
        {"nothing near", {}, false, {}, 0, true},
    };
    for (const auto& c : cases) {
        World w;
        w.services = c.services;
        if (c.townsfolk) w.entities = {townsfolk_at(30, 12, 10)};
        acting::use_hud_target(w.inputs(), w.record);
        if (c.choice.empty()) {
            EXPECT_TRUE(w.panel.choices.empty()) << c.name;
        } else {
            // Must stop the test on failure, since the next lines read the first entry.
            ASSERT_EQ(w.panel.choices.size(), 1u) << c.name;
            EXPECT_EQ(w.panel.choices[0].first, c.choice) << c.name;
            EXPECT_EQ(w.panel.choices[0].second.has_value(), c.townsfolk) << c.name;
            // Opening the choice also closes the townsfolk panel, once.
            EXPECT_EQ(w.panel.closed, 1) << c.name;
        }
        EXPECT_EQ(w.panel.shrines, c.shrines) << c.name;
        EXPECT_EQ(w.record.use_press, c.use_press) << c.name;
        EXPECT_TRUE(w.panel.pushed.empty()) << c.name;
    }
}

TEST(UseKey, TheNearerOfHerbAndTownsfolkWinsAndAHerbWinsATie) {
    // The townsfolk stand about 2.9 m off along z. A herb at x = 12.9 is about as far along the
    // other axis and is harvested; at 13.1 it is 3.1 m away and the townsfolk are greeted instead.
    for (const auto& [herb_x, harvested] : std::vector<std::pair<float, bool>>{{12.9f, true}, {13.1f, false}}) {
        World w;
        w.plants = plants_with(pick::kHerbLayer, 7, herb_x, 10, 0x40);
        w.entities = {townsfolk_at(30, 10, 12.9)};
        acting::use_hud_target(w.inputs(), w.record);
        if (harvested) {
            ASSERT_EQ(w.panel.pushed.size(), 1u);
            EXPECT_EQ(w.panel.pushed[0], (wire::PlayAction{wire::action::Harvest{pick::herb_key(0, 0, 7)}}));
            EXPECT_TRUE(w.panel.greeted.empty());
            // A harvest also asks for the character's "use" movement, exactly once.
            EXPECT_EQ(w.record.gait_requests, std::vector<std::string>{"use"});
        } else {
            EXPECT_TRUE(w.panel.pushed.empty());
            EXPECT_EQ(w.panel.greeted, (std::vector<std::pair<std::uint64_t, std::uint16_t>>{{30, 3}}));
        }
    }
}

TEST(UseKey, ASecondPressBeforeTheAnswerSendsNoSecondHarvest) {
    World w;
    w.plants = plants_with(pick::kHerbLayer, 7, 11, 10, 0x40);
    acting::use_hud_target(w.inputs(), w.record);
    // The first press set `harvest_pending`, which holds this one back although the herb is still
    // in reach and its state is unchanged.
    acting::use_hud_target(w.inputs(), w.record);
    EXPECT_EQ(w.panel.pushed.size(), 1u);
    EXPECT_TRUE(w.record.harvest_pending);
    EXPECT_EQ(w.record.harvest_state, 3);
    // Once the world has answered the next press sends again.
    w.record.harvest_pending = false;
    // The plants are the same as before, so clearing the flag is all it takes for a press to send
    // again.
    acting::use_hud_target(w.inputs(), w.record);
    EXPECT_EQ(w.panel.pushed.size(), 2u);
}

TEST(UseKey, ADeadPlayerWakesOnlyWhileTheWorldRuns) {
    World w;
    w.panel.hp = 0;
    // A ripe herb 1 m away gives the key something else to do, so the test also shows that waking
    // comes before harvesting.
    w.plants = plants_with(pick::kHerbLayer, 7, 11, 10, 0x40);
    // While the world is not running the press of a dead player sends nothing, not even the wake
    // request.
    w.running = false;
    acting::use_hud_target(w.inputs(), w.record);
    EXPECT_TRUE(w.panel.pushed.empty());
    w.running = true;
    acting::use_hud_target(w.inputs(), w.record);
    ASSERT_EQ(w.panel.pushed.size(), 1u);
    EXPECT_EQ(w.panel.pushed[0], (wire::PlayAction{wire::action::Wake{}}));
    EXPECT_FALSE(w.record.use_press);
}

TEST(Felling, ALandmarkIsProtectedAndASiteIsCutOnce) {
    World w;
    // The landmark is 2 m away and has no site id. The press sends no cut and leaves an alert and
    // a felling notice in the record instead.
    w.plants.tiles[{0, 0}].landmarks = {{12, 0, 10}};
    acting::use_hud_target(w.inputs(), w.record);
    EXPECT_TRUE(w.panel.pushed.empty());
    ASSERT_TRUE(w.record.alert);
    EXPECT_EQ(w.record.alert->first, "This tree is a landmark. It is protected.");
    ASSERT_TRUE(w.record.felling_notice);

    World v;
    v.plants = plants_with(pick::kTreeLayer, 4, 12, 10, 0x30);
    const auto in = v.inputs();
    acting::act_on_target(in, v.record, pick::act::Tree{pick::TreeTarget{pick::tree_key(0, 0, 4)}});
    // This request names no tree. The one at 2 m is still there, but with its felling pending no
    // second cut is sent.
    acting::cut_tree(in, v.record, std::nullopt);
    ASSERT_EQ(v.panel.pushed.size(), 1u);
    EXPECT_EQ(v.panel.pushed[0], (wire::PlayAction{wire::action::CutWood{pick::tree_key(0, 0, 4)}}));
    EXPECT_TRUE(v.record.felling_pending);
}

TEST(StrikeReach, NeedsALiveCreatureWithinTheAttackRange) {
    struct Case {
        const char* name;
        double distance;
        std::uint8_t health;
        std::uint8_t mode;
        float range;
        // Three answers: true or false for a creature that can be struck, nullopt for one that
        // cannot, such as one with no health or in mode 2.
        std::optional<bool> reach;
    };
    // The first case fails at 8.5 m despite a range of 20, so a far limit holds whatever the
    // range. At 1 m a range of 1.5 is enough and 1.4 is not, so the range is not simply compared
    // with the distance between the two positions.
    const std::vector<Case> cases = {
        {"far", 8.5, 50, 0, 20, false},
        {"close", 1, 50, 0, 1.5f, true},
        {"close, short range", 1, 50, 0, 1.4f, false},
        {"down", 1, 0, 0, 2, std::nullopt},
        {"mode 2", 1, 50, 2, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        World w;
        pick::Entity boar;
        boar.id = 9;
        boar.creature = 3;
        boar.newest = pick::DVec3{10 + c.distance, 0, 10};
        boar.health = c.health;
        boar.mode = c.mode;
        w.entities = {boar};
        w.panel.range = c.range;
        EXPECT_EQ(acting::in_strike_reach(w.inputs(), 9), c.reach) << c.name;
    }
}

TEST(Attack, TargetsAttacksAndWalksUpWhenOutOfReach) {
    World w;
    pick::Entity boar;
    boar.id = 9;
    boar.creature = 3;
    // 5 m from the player, well beyond the panel's range of 2, so the attack must also start a
    // walk.
    boar.newest = pick::DVec3{15, 0, 10};
    boar.health = 50;
    w.entities = {boar};
    acting::act_on_target(w.inputs(), w.record, pick::act::Attack{9});
    // The comparison includes the order: the target is named before the attack is switched on.
    EXPECT_EQ(w.panel.pushed, (std::vector<wire::PlayAction>{{wire::action::Target{9}}, {wire::action::Attack{true}}}));
    ASSERT_TRUE(w.record.move_target);
    EXPECT_EQ(w.record.move_target->target, pick::ApproachTarget{pick::ApproachCreature{9}});
    // `best` starts as the distance when the walk begins, 15 - 10 = 5.
    EXPECT_DOUBLE_EQ(w.record.move_target->best, 5);
    EXPECT_TRUE(w.walk.facing) << "the character turns to what it attacks";
}

TEST(Approach, AServiceWalkEndsHalfAMetreInsideItsReach) {
    World w;
    // A radius of 4 less half a metre is 3.5, and the service is exactly that far away, so the
    // walk has arrived. At 3.6 m, below, the player is inside the radius but the walk goes on and
    // the answer is -1.
    w.services = {service(pick::kServiceBank, 10 + 3.5f, 4)};
    EXPECT_EQ(acting::locate_target(w.inputs(), pick::ApproachService{0}).arrival, 5);
    w.services = {service(pick::kServiceBank, 10 + 3.6f, 4)};
    EXPECT_EQ(acting::locate_target(w.inputs(), pick::ApproachService{0}).arrival, -1);
    // The number in `ApproachService` is an index into the services. With one service, index 1
    // finds nothing, which is told apart from "not there yet" by -2.
    EXPECT_EQ(acting::locate_target(w.inputs(), pick::ApproachService{1}).arrival, -2);
}

TEST(Approach, EachTargetWithinReachHasItsAction) {
    using namespace pick;
    EXPECT_EQ(acting::arrival_act(ApproachDoor{7}), Act{act::UsePress{}});
    EXPECT_EQ(acting::arrival_act(ApproachHerb{42}), Act{act::Harvest{42}});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(acting::arrival_act(ApproachTownsfolk{5, 2}), Act{(act::Greet{5, 2})});
    EXPECT_EQ(acting::arrival_act(ApproachService{1}), Act{act::Use{}});
    // Reaching a creature only turns the character to it; the arrival itself gives no attack.
    EXPECT_EQ(acting::arrival_act(ApproachCreature{900}), Act{act::Face{900}});
}

TEST(ActForPick, EachUseTargetHasItsAction) {
    struct Case {
        const char* name;
        pick::UseTarget use;
        bool at_service;
        pick::Act act;
    };
    const pick::TreeTarget tree{pick::tree_key(0, 0, 1)};
    // What makes a target usable at once differs by kind: `selected` for a door, `near` for herbs,
    // trees and townsfolk, `in_reach` for a service. Without it the answer is a walk to the
    // target. A creature is attacked at any distance, and a selected door gives nothing while the
    // player is at a service.
    const std::vector<Case> cases = {
        {"selected door", {.target = pick::DoorTarget{4}, .selected = 1}, false, pick::act::UsePress{}},
        {"selected door at a service", {.target = pick::DoorTarget{4}, .selected = 1}, true, pick::act::Nothing{}},
        {"other door", {.target = pick::DoorTarget{4}}, false, pick::act::Approach{pick::ApproachDoor{4}}},
        {"near herb", {.target = pick::HerbTarget{3}, .near = true}, false, pick::act::Harvest{3}},
        {"far herb", {.target = pick::HerbTarget{3}}, false, pick::act::Approach{pick::ApproachHerb{3}}},
        {"near tree", {.target = pick::TreeHit{tree}, .near = true}, false, pick::act::Tree{tree}},
        {"far tree", {.target = pick::TreeHit{tree}, .position = {1, 2, 3}}, false,
         pick::act::Approach{pick::ApproachTree{tree, {1, 2, 3}}}},
        {"near townsfolk", {.target = pick::TownsfolkTarget{5, 2}, .near = true}, false, pick::act::Greet{5, 2}},
        {"far townsfolk", {.target = pick::TownsfolkTarget{5, 2}}, false,
         pick::act::Approach{pick::ApproachTownsfolk{5, 2}}},
        {"creature", {.target = pick::CreatureTarget{8}}, false, pick::act::Attack{8}},
        {"service in reach", {.target = pick::ServiceTarget{1}, .in_reach = true}, false, pick::act::Use{}},
        {"service out of reach", {.target = pick::ServiceTarget{1}}, false,
         pick::act::Approach{pick::ApproachService{1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pick::act_for_pick(c.use, c.at_service), c.act) << c.name;
}

}  // namespace

namespace {

// With both characters posed, a blow that meets the body is in reach
// whatever the range; the far limit still comes first.
TEST(StrikeReach, APosedBlowWithinAQuarterMetreIsInReach) {
    // A contact of 0.25 counts as touching and overrules a range that is too short. At 0.26 the
    // range decides again: 1.4 fails and 2 succeeds. A contact of 0 does not help at 8.5 m.
    const struct {
        const char* name;
        double distance;
        std::optional<double> contact;
        float range;
        std::optional<bool> reach;
    } cases[] = {
        {"touching, out of range", 1, 0.25, 1.4f, true},
        {"short, out of range", 1, 0.26, 1.4f, false},
        {"short, in range", 1, 0.26, 2, true},
        {"no pose: the range decides", 1, std::nullopt, 2, true},
        {"far even when touching", 8.5, 0.0, 20, false},
    };
    for (const auto& c : cases) {
        World w;
        pick::Entity boar;
        boar.id = 9;
        boar.creature = 3;
        boar.newest = pick::DVec3{10 + c.distance, 0, 10};
        boar.health = 50;
        w.entities = {boar};
        w.panel.range = c.range;
        // Kept in a variable because `inputs()` leaves `attack_contact` unset, and it has to be
        // filled in before the call.
        acting::Inputs in = w.inputs();
        in.attack_contact = [&](std::uint64_t entity) -> std::optional<double> {
            // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
            // compile in a lambda that returns one.
            EXPECT_EQ(entity, 9u);
            return c.contact;
        };
        EXPECT_EQ(acting::in_strike_reach(in, 9), c.reach) << c.name;
    }
}

}  // namespace
