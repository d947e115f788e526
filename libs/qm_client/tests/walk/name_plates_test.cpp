// Name plates: who gets one (kind, setting, range, a known body), their
// order, and what a crowded plate is drawn as.
#include "qm_client/walk/name_plates.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qm_client::walk::markers {
namespace {

qm_render::scene::Pack plate_pack() {
    qm_render::scene::Pack pack;
    pack.bodies.resize(2);
    qm_formats::townsfolk::TownsfolkDef def;
    def.key = "ama";
    def.name_key = "no_such_name_key";
    pack.townsfolk.residents.push_back(def);
    pack.townsfolk_bodies[1] = 0;
    pack.creature_bodies[3] = 1;
    pack.creature_names[3] = "Boar";
    return pack;
}

Named character(std::uint64_t id, double x, double z, std::string name) {
    Named n;
    n.entity.id = id;
    n.entity.newest = pick::DVec3{x, 0, z};
    n.name = std::move(name);
    return n;
}

PlateInputs view() {
    PlateInputs in;
    in.camera.position = {0, 1.5, 0};
    in.camera.fov_y = 1.0f;
    in.width = 960;
    in.height = 540;
    in.safe = {0, 0, 960, 540};
    return in;
}

TEST(NamePlates, WhoGetsAPlate) {
    const qm_render::scene::Pack pack = plate_pack();
    Named folk = character(1, 10, 0, "");
    folk.entity.townsfolk = 1;
    Named stranger_folk = character(2, 10, 1, "");
    stranger_folk.entity.townsfolk = 9;  // no such resident
    Named boar = character(3, 12, -1, "");
    boar.entity.creature = 3;
    Named crow = character(4, 12, 1, "");
    crow.entity.creature = 4;  // no name for its kind
    Named player = character(5, 6, 0, "Tobin");
    Named nameless = character(6, 6, 1, "");
    Named far = character(7, 40, 0, "Far");
    Named behind = character(8, -10, 0, "Behind");
    const std::vector<Named> all{folk, stranger_folk, boar, crow, player, nameless, far, behind};

    settings::Settings on;
    // A resident whose name key the text table lacks takes the world's name.
    std::vector<Named> named_folk{folk};
    named_folk[0].name = "Ama Reed";
    EXPECT_EQ(plates(named_folk, pack, on, view()).at(0).name, "Ama Reed");
    const auto shown = plates(all, pack, on, view());
    ASSERT_EQ(shown.size(), 3u);
    // Nearest first.
    EXPECT_EQ(shown[0].name, "Tobin");
    EXPECT_EQ(shown[0].kind, kPlayerPlate);
    EXPECT_EQ(shown[1].name, "Townsfolk") << "a missing name key and no name fall back to the kind's word";
    EXPECT_EQ(shown[1].kind, kTownsfolkPlate);
    EXPECT_EQ(shown[2].name, "Boar");
    EXPECT_NEAR(shown[2].distance, std::sqrt(145.0), 1e-9);
    // The anchor is over the head: above the window's middle for a level camera.
    EXPECT_LT(shown[0].anchor[1], 270);

    struct Off {
        bool settings::Settings::*flag;
        std::uint8_t gone;
    };
    for (const Off off : {Off{&settings::Settings::plate_players, kPlayerPlate},
                          Off{&settings::Settings::plate_residents, kTownsfolkPlate},
                          Off{&settings::Settings::plate_creatures, kCreaturePlate}}) {
        settings::Settings s;
        s.*off.flag = false;
        const auto left = plates(all, pack, s, view());
        EXPECT_EQ(left.size(), 2u);
        for (const Plate& p : left) EXPECT_NE(p.kind, off.gone);
    }
}

TEST(NamePlates, AnOwnPlateNeedsTheSettingANameAndABody) {
    const qm_render::scene::Pack pack = plate_pack();
    PlateInputs in = view();
    // The own character a little ahead so that its head is in view.
    in.own = {4, 0, 0};
    in.own_name = "Me";
    in.own_body = 0;
    settings::Settings s;
    EXPECT_TRUE(plates({}, pack, s, in).empty()) << "own plates are off by default";
    s.plate_own = true;
    const auto own = plates({}, pack, s, in);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].kind, kOwnPlate);
    in.own_body = 5;  // outside the body list
    EXPECT_TRUE(plates({}, pack, s, in).empty());
}

TEST(NamePlates, ACrowdedPlateBecomesAPillAndHudPartsKeepPlatesOff) {
    const qm_render::scene::Pack pack = plate_pack();
    // Two players side by side at the same distance: the second plate would
    // cover the first.
    const std::vector<Named> pair{character(1, 10, 0, "Ama"), character(2, 10, 0.05, "Bel")};
    const auto list = plates(pair, pack, settings::Settings{}, view());
    ASSERT_EQ(list.size(), 2u);
    qm_render::front::FrontFrame frame;
    EXPECT_EQ(mark_names(frame, list, view()), 1u);
    ASSERT_EQ(frame.text_runs.size(), 1u);
    EXPECT_EQ(frame.text_runs[0].text, "Ama");
    ASSERT_EQ(frame.panels.size(), 2u);
    EXPECT_LT(frame.panels[1].rect.w, frame.panels[0].rect.w) << "the second is the small pill";

    qm_render::front::FrontFrame covered;
    PlateInputs in = view();
    const hud::layout::Rect all{0, 0, 960, 540};
    in.hud_rects = std::span(&all, 1);
    EXPECT_EQ(mark_names(covered, list, in), 0u);
    EXPECT_TRUE(covered.panels.empty());
}

TEST(NamePlates, LabelScaleKeepsThreeQuartersOfTheText) {
    EXPECT_FLOAT_EQ(label_scale(1, 1, 1), 1);
    EXPECT_FLOAT_EQ(label_scale(0.5f, 1, 1), 0.75f);
    EXPECT_FLOAT_EQ(label_scale(1.5f, 1, 1), 1.5f);
    EXPECT_FLOAT_EQ(label_scale(std::nanf(""), 1, 1), 1);
}

}  // namespace
}  // namespace qm_client::walk::markers
