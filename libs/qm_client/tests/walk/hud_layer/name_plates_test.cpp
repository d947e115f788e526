// Name plates: who gets one (kind, setting, range, a known body), their
// order, what a crowded plate is drawn as, and the effect chips and cast bar
// a full plate carries.
#include "qm_client/walk/hud_layer/name_plates.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qm_client::walk::markers {
namespace {

// The least a plate needs: two bodies, one resident with the first body and creature kind 3 with
// the second. The resident's name key is one the text table lacks, so tests can follow the
// fallbacks. A kind or resident number outside these entries gets no plate.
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

// An entity standing on the ground, y = 0. With the camera that view() sets up, x is the distance
// ahead and z the offset to the side, so a negative x is behind the viewer.
Named character(std::uint64_t id, double x, double z, std::string name) {
    Named n;
    n.entity.id = id;
    n.entity.newest = pick::DVec3{x, 0, z};
    n.name = std::move(name);
    return n;
}

// A level camera 1.5 above the origin in a window of 960 by 540, with the safe frame filling the
// whole window. There is no cache, so plates are drawn at full strength at once, with no fade to
// wait for.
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
    // The list is not in order of distance, so the order of the result has to come from plates().
    // Tobin at 6 m comes first, then the resident at 10 m, then the boar at about 12 m.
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
    // The boar stands 12 ahead and 1 to the side, and 144 + 1 = 145. The camera's height is not
    // part of the distance; it would add 2.25 under the root.
    EXPECT_NEAR(shown[2].distance, std::sqrt(145.0), 1e-9);
    // The anchor is over the head: above the window's middle for a level camera.
    EXPECT_LT(shown[0].anchor[1], 270);

    // Pairs a setting, held as a pointer to member, with the plate kind it governs. Switching one
    // off must remove that kind and leave the two others.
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
    // An index into the pack's body list, which has two entries here. The value 5 used further
    // down lies past its end and must lead to no plate instead of a read outside the list.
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
    EXPECT_EQ(mark_names(frame, list, view()).full, 1u);
    // The pill carries no text, so one run for two plates shows that the second name was left out
    // and not drawn on top of the first.
    ASSERT_EQ(frame.text_runs.size(), 1u);
    EXPECT_EQ(frame.text_runs[0].text, "Ama");
    ASSERT_EQ(frame.panels.size(), 2u);
    EXPECT_LT(frame.panels[1].rect.w, frame.panels[0].rect.w) << "the second is the small pill";

    qm_render::front::FrontFrame covered;
    PlateInputs in = view();
    // The inputs hold a span and do not own the rectangles, so this one has to live until
    // mark_names has run. It covers the whole window, which leaves room for neither a plate nor a
    // pill.
    const hud::layout::Rect all{0, 0, 960, 540};
    in.hud_rects = std::span(&all, 1);
    EXPECT_EQ(mark_names(covered, list, in).full, 0u);
    EXPECT_TRUE(covered.panels.empty());
}

TEST(NamePlates, LabelScaleKeepsThreeQuartersOfTheText) {
    EXPECT_FLOAT_EQ(label_scale(1, 1, 1), 1);
    // A text scale of 0.5 is raised to the floor of 0.75, while 1.5 is above it and passes
    // unchanged. A scale that is not a number counts as 1.
    EXPECT_FLOAT_EQ(label_scale(0.5f, 1, 1), 0.75f);
    EXPECT_FLOAT_EQ(label_scale(1.5f, 1, 1), 1.5f);
    EXPECT_FLOAT_EQ(label_scale(std::nanf(""), 1, 1), 1);
}


// A plate's fill alpha in the frame, by its name run's box.
float name_alpha(const qm_render::front::FrontFrame& frame, const std::string& name) {
    for (const auto& r : frame.text_runs) {
        if (r.text == name) return r.color.a;
    }
    // A value no colour has, so that a plate that is absent can be told from one drawn with alpha
    // 0.
    return -1;
}

TEST(NamePlates, PlatesFadeInOutAndResumeThroughTheCache) {
    using namespace std::chrono_literals;
    const qm_render::scene::Pack pack = plate_pack();
    const std::vector<Named> one{character(1, 10, 0, "Ama")};
    // Carries the fades from one frame to the next. The inputs point to it, so it must outlive the
    // calls that use them.
    PlateCache cache;
    PlateInputs in = view();
    in.cache = &cache;
    const auto t0 = std::chrono::steady_clock::time_point{100s};
    const auto list = plates(one, pack, settings::Settings{}, in);
    // Every call moves the cache on, so the calls below must stay in the order of their times. The
    // inputs are captured by reference, which is how the later change of the safe frame reaches
    // the drawing.
    auto frame_at = [&](std::chrono::steady_clock::time_point t, std::span<const Plate> shown) {
        qm_render::front::FrontFrame frame;
        in.now = t;
        (void)mark_names(frame, shown, in);
        return frame;
    };
    EXPECT_FLOAT_EQ(name_alpha(frame_at(t0, list), "Ama"), 0) << "a new plate starts from nothing";
    // The same cubic ease out as for the menu: half of the 80 ms leaves 0.5^3 = 0.125 to go.
    EXPECT_NEAR(name_alpha(frame_at(t0 + 40ms, list), "Ama"), 1 - 0.125f, 1e-4f);
    EXPECT_FLOAT_EQ(name_alpha(frame_at(t0 + 80ms, list), "Ama"), 1);
    // Gone from the list: its last drawing fades out.
    EXPECT_FLOAT_EQ(name_alpha(frame_at(t0 + 100ms, {}), "Ama"), 1);
    // The fade out is timed from the first frame that lacks the plate, at 100 ms, which is why
    // that frame still shows it in full. At 120 ms 20 of the 80 ms have passed, and 0.75^3 =
    // 0.421875 is left.
    const float partial = name_alpha(frame_at(t0 + 120ms, {}), "Ama");
    EXPECT_NEAR(partial, 0.421875f, 1e-4f);  // 20 ms of 80: 1 - (1 - 0.75^3)
    // Back within the fade: it resumes from where it was, not from 0.
    EXPECT_NEAR(name_alpha(frame_at(t0 + 120ms, list), "Ama"), partial, 1e-4f);
    // Asked for again at the very instant of the partial fade, the plate keeps its alpha and rises
    // from there. Starting from 0 would make it blink when an entity drops out for a frame or two.
    EXPECT_GT(name_alpha(frame_at(t0 + 140ms, list), "Ama"), partial);
    // Faded out fully and not drawn: removed.
    EXPECT_FLOAT_EQ(name_alpha(frame_at(t0 + 300ms, {}), "Ama"), 1);
    EXPECT_EQ(name_alpha(frame_at(t0 + 380ms, {}), "Ama"), -1);
    // The entry itself has to go once its fade has ended, or the cache would grow with each entity
    // that was ever seen.
    EXPECT_TRUE(cache.plates.empty());
    // A new safe frame starts every plate from 0 again.
    (void)frame_at(t0 + 400ms, list);
    EXPECT_FLOAT_EQ(name_alpha(frame_at(t0 + 500ms, list), "Ama"), 1);
    // Narrowing the safe frame after the plate has reached full strength at 500 ms. The next
    // drawing starts the fade in afresh although the entity never left the list.
    in.safe = {0, 0, 800, 540};
    EXPECT_FLOAT_EQ(name_alpha(frame_at(t0 + 600ms, list), "Ama"), 0);
}

TEST(NamePlates, HoverAndSelectionDrawACrowdedPlateInFull) {
    const qm_render::scene::Pack pack = plate_pack();
    const std::vector<Named> pair{character(1, 10, 0, "Ama"), character(2, 10, 0.05, "Bel")};
    PlateInputs in = view();
    const auto list = plates(pair, pack, settings::Settings{}, in);
    ASSERT_EQ(list.size(), 2u);
    struct Case {
        const char* name;
        std::optional<std::uint64_t> hovered;
        std::optional<std::uint64_t> selected;
        std::size_t panels;  // Ama's plate, then Bel's
    };
    // Panels by case: Ama's plate and Bel's pill make 2. Hovering Bel replaces the pill with a
    // ring and a full plate, 3 in all. Selecting Bel gives the full plate without a ring, so 2
    // again.
    for (const Case& c : {Case{"neither", std::nullopt, std::nullopt, 2}, Case{"hovered", 2, std::nullopt, 3},
                          Case{"selected", std::nullopt, 2, 2}}) {
        in.hovered = c.hovered;
        in.selected = c.selected;
        qm_render::front::FrontFrame frame;
        EXPECT_EQ(mark_names(frame, list, in).full, c.hovered || c.selected ? 2u : 1u) << c.name;
        ASSERT_EQ(frame.panels.size(), c.panels) << c.name;
        if (!c.hovered && !c.selected) continue;
        // Emphasised plates go over the others: Bel's drawing comes last.
        EXPECT_EQ(frame.text_runs.back().text, "Bel") << c.name;
        const auto& plate = frame.panels.back();
        EXPECT_GT(plate.rect.w, 20) << c.name << ": the full plate, not the pill";
        if (c.hovered) {
            // The ring is drawn before the plate it surrounds, so with Ama's plate at 0 and Bel's
            // last it is at index 1.
            const auto& ring = frame.panels[1];
            EXPECT_FLOAT_EQ(ring.rect.x, plate.rect.x - 4) << "the hover ring stands 4 s round the plate";
            EXPECT_FLOAT_EQ(ring.radius, 12);
        } else {
            EXPECT_FLOAT_EQ(plate.border_width, 1) << "a marked plate has an ink edge";
            EXPECT_FLOAT_EQ(plate.border.a, 1);
        }
    }
}

TEST(NamePlates, ANearResidentPointedAtShowsTheUseHintWhileRevealed) {
    const qm_render::scene::Pack pack = plate_pack();
    using qm_render::front::Color;
    // Turns channels given from 0 to 255 into the range from 0 to 1. The red of the hint colour
    // below, for example, is 35 * 0.84 + 243 * 0.16 = 68.28, which becomes about 0.268.
    const auto rgba = [](float r, float g, float b, float a) { return Color{r / 255, g / 255, b / 255, a / 255}; };
    // Night: the panel background moved a sixth of the way to the ink.
    const Color hint = rgba(35 * 0.84f + 243 * 0.16f, 46 * 0.84f + 240 * 0.16f, 40 * 0.84f + 225 * 0.16f, 255);
    const Color background = rgba(35, 46, 40, 255);
    const Color fill = rgba(31, 42, 37, 245);
    // The hint needs three things together: the plate hovered or selected, the reveal on, and a
    // distance of at most 4 m, that limit included. If it is pointed at but one of the others is
    // missing, the plate has the opaque background; left alone it has the slightly transparent
    // fill.
    struct Case {
        const char* name;
        double distance;
        bool reveal;
        bool hovered;
        bool selected;
        Color plate;
    };
    for (const Case& c : {Case{"hovered at 4 m", 4.0, true, true, false, hint},
                          Case{"selected at 4 m", 4.0, true, false, true, hint},
                          Case{"not revealed", 4.0, false, true, false, background},
                          Case{"at 4.01 m", 4.01, true, true, false, background},
                          Case{"neither pointed at nor chosen", 4.0, true, false, false, fill}}) {
        Named folk = character(1, c.distance, 0, "Ama");
        folk.entity.townsfolk = 1;
        PlateInputs in = view();
        in.reveal = c.reveal;
        if (c.hovered) in.hovered = 1;
        if (c.selected) in.selected = 1;
        const std::vector<Named> one{folk};
        const auto list = plates(one, pack, settings::Settings{}, in);
        ASSERT_EQ(list.size(), 1u) << c.name;
        qm_render::front::FrontFrame frame;
        ASSERT_EQ(mark_names(frame, list, in).full, 1u) << c.name;
        ASSERT_FALSE(frame.panels.empty()) << c.name;
        // The plate's own panel follows the hover ring.
        const auto& plate = frame.panels.back();
        EXPECT_NEAR(plate.fill.r, c.plate.r, 1e-4) << c.name;
        EXPECT_NEAR(plate.fill.g, c.plate.g, 1e-4) << c.name;
        EXPECT_NEAR(plate.fill.b, c.plate.b, 1e-4) << c.name;
        EXPECT_NEAR(plate.fill.a, c.plate.a, 1e-4) << c.name;
    }
}

TEST(NamePlates, TheUseKeyHeldPlainlyRevealsTheHint) {
    using Control = qm_proto::settings::Control;
    using qm_proto::settings::BindingContext;
    using qm_proto::settings::BindingTarget;
    // Builds one binding of a control to an action. A held value other than zero asks for a
    // modifier, and the context limits where the binding counts.
    const auto row = [](Control control, std::uint32_t action, std::uint8_t held, BindingContext context) {
        actions::Binding b;
        b.control = control;
        b.target = BindingTarget{BindingTarget::Kind::kAction, action};
        b.held = held;
        b.context = context;
        return b;
    };
    const struct {
        const char* name;
        actions::Binding binding;
        bool revealed;
    } cases[] = {
        {"the use key", row(Control::kKeyboardG, 61, 0, BindingContext::kAny), true},
        {"another action", row(Control::kKeyboardG, 60, 0, BindingContext::kAny), false},
        {"with a modifier", row(Control::kKeyboardG, 61, 1, BindingContext::kAny), false},
        {"while typing only", row(Control::kKeyboardG, 61, 0, BindingContext::kText), false},
        {"a key not held", row(Control::kKeyboardF, 61, 0, BindingContext::kAny), false},
    };
    // The forward key is down together with the use key, so the hint must also appear while
    // walking. The F key is not in the list, which is what the last case relies on.
    const std::vector<Control> held{Control::kKeyboardW, Control::kKeyboardG};
    for (const auto& c : cases) {
        const std::vector<actions::Binding> rows{c.binding};
        EXPECT_EQ(interact_held(held, rows), c.revealed) << c.name;
    }
    EXPECT_FALSE(interact_held({}, std::vector<actions::Binding>{cases[0].binding}));
}

TEST(NamePlates, CreatureHealthBarsFarFormAndTheTarget) {
    const qm_render::scene::Pack pack = plate_pack();
    struct Case {
        std::optional<std::uint8_t> byte;
        bool hovered;
        std::size_t panels;
        float fill;  // the bar's width share, when one is drawn
    };
    // The share is (byte - 1) / 254, so 255 is full, 128 gives 127 / 254 = 0.5, and 1 draws an
    // empty bar. A byte of 0 or none at all gives no bar. A full bar is left out unless the
    // creature is hovered; then the ring, the plate, the track and the fill make 4 panels.
    for (const Case& c : {Case{255, false, 1, 0}, Case{255, true, 4, 1}, Case{1, false, 3, 0},
                          Case{128, false, 3, 127 / 254.0f}, Case{0, false, 1, 0}, Case{std::nullopt, false, 1, 0}}) {
        Named boar = character(3, 10, 0, "");
        boar.entity.creature = 3;
        boar.entity.health = c.byte;
        PlateInputs in = view();
        if (c.hovered) in.hovered = 3;
        const std::vector<Named> one{boar};
        const auto list = plates(one, pack, settings::Settings{}, in);
        ASSERT_EQ(list.size(), 1u);
        qm_render::front::FrontFrame frame;
        (void)mark_names(frame, list, in);
        ASSERT_EQ(frame.panels.size(), c.panels) << int(c.byte.value_or(0)) << " " << c.hovered;
        if (c.panels < 3) continue;
        // The bar is drawn last, with its track just before it and its fill on top. Counting from
        // the end works with and without the hover ring in front.
        const auto& back = frame.panels[frame.panels.size() - 2];
        const auto& bar = frame.panels.back();
        EXPECT_NEAR(bar.rect.w, back.rect.w * c.fill, 1e-3f);
        EXPECT_FLOAT_EQ(back.rect.h, 2.5f);
    }
    // Beyond 20 m: the far form, without caption, unless hovered.
    Named boar = character(3, 20.5, 0, "");
    boar.entity.creature = 3;
    PlateInputs in = view();
    std::vector<Named> one{boar};
    qm_render::front::FrontFrame far;
    (void)mark_names(far, plates(one, pack, settings::Settings{}, in), in);
    ASSERT_EQ(far.text_runs.size(), 1u);
    // The far form is told by its size: a name of 13 in a plate 22 high, against 15 for the name
    // in the full form.
    EXPECT_FLOAT_EQ(far.text_runs[0].size, 13);
    EXPECT_FLOAT_EQ(far.panels[0].rect.h, 22);
    in.hovered = 3;
    qm_render::front::FrontFrame near;
    (void)mark_names(near, plates(one, pack, settings::Settings{}, in), in);
    ASSERT_EQ(near.text_runs.size(), 2u) << "hovered: the name and the creature caption";
    EXPECT_FLOAT_EQ(near.text_runs[0].size, 15);

    // The target behind the player and beyond 40 m still has its plate, at
    // the top of the safe frame, with its caption line.
    boar = character(3, -50, 0, "");
    boar.entity.creature = 3;
    in = view();
    in.target = std::pair<std::uint64_t, std::string>{3, "12 / 60"};
    // The vector holds a copy of the boar from before it was moved, so it has to be filled again.
    one = {boar};
    const auto target = plates(one, pack, settings::Settings{}, in);
    ASSERT_EQ(target.size(), 1u);
    // A target that cannot be projected still needs a place: the middle of the 960 wide safe
    // frame, at its top edge.
    EXPECT_FLOAT_EQ(target[0].anchor[0], 480);
    EXPECT_FLOAT_EQ(target[0].anchor[1], 0);
    qm_render::front::FrontFrame top;
    (void)mark_names(top, target, in);
    ASSERT_EQ(top.text_runs.size(), 2u);
    EXPECT_EQ(top.text_runs[1].text, "12 / 60");
    EXPECT_FLOAT_EQ(top.text_runs[0].color.a, 1) << "a creature target with its line keeps fade 1";
}

TEST(NamePlates, TheTargetsFootHaloPointsItsWay) {
    const auto arcs = foot_halo({1, 2, 3}, 0.5f, false);
    ASSERT_EQ(arcs.size(), 3u);
    EXPECT_FLOAT_EQ(arcs[0].radius, 0.95f);
    EXPECT_NEAR(arcs[0].sweep, 2 * 3.14159265f, 1e-5f);
    // The wider and the narrower arc both begin before the given direction of 0.5. The narrow one
    // runs from 0.4 for 0.2, so it ends at 0.6 and has the direction in its middle. The first arc
    // is a whole circle, for which the direction makes no difference.
    EXPECT_FLOAT_EQ(arcs[1].start, 0.5f - 0.22f);
    EXPECT_FLOAT_EQ(arcs[2].start, 0.5f - 0.1f);
    EXPECT_FLOAT_EQ(arcs[2].sweep, 0.2f);
    EXPECT_EQ(arcs[1].centre, (std::array<double, 3>{1, 2, 3}));
    EXPECT_FLOAT_EQ(arcs[0].colour[0], 0.871367f);
    // The last argument changes the colour of the ring, and with it the red channel.
    EXPECT_FLOAT_EQ(foot_halo({}, 0, true)[0].colour[0], 0.693872f);
}

using Instant = std::chrono::steady_clock::time_point;
// Differs from the boar's id 3 and from the 9 used for another fighter, so the source of a mark
// tells whose it is.
constexpr std::uint64_t kOwn = 77;

// A mark without an ability, so its chip is named after the kind of effect.
blows::Mark mark(std::uint8_t effect, std::uint64_t source, Instant end) {
    blows::Mark m;
    m.effect = effect;
    m.source = source;
    m.end = end;
    return m;
}

// A boar 10 m ahead (a full plate), or 20.5 m (the far form), with the
// fight's records given, drawn at `now`.
qm_render::front::FrontFrame boar_frame(const blows::State& fight, double distance, Instant now) {
    const qm_render::scene::Pack pack = plate_pack();
    Named boar = character(3, distance, 0, "");
    boar.entity.creature = 3;
    PlateInputs in = view();
    in.now = now;
    // The inputs point to the caller's fight records. Marks and casts are looked up by entity id,
    // so tests have to file them under 3, the boar's id.
    in.blows = &fight;
    in.own_id = kOwn;
    const std::vector<Named> one{boar};
    qm_render::front::FrontFrame frame;
    (void)mark_names(frame, plates(one, pack, settings::Settings{}, in), in);
    return frame;
}

TEST(NamePlates, AtMostFourEffectChipsThePlayersOwnFirstEachWithItsSecondsLeft) {
    const Instant now{std::chrono::seconds(1'000)};
    using std::chrono::milliseconds;
    blows::State fight;
    // Given out of order on purpose. The player's marks come first, the one that ends sooner
    // ahead: harm, then slow. The others follow in the same way, stagger before guard, and the
    // fifth finds no place. Seconds are rounded up, so 4.1 reads 5 and 1.2 reads 2.
    fight.marks[3] = {mark(8, 3, now + milliseconds(2'500)),     // the boar's own guard
                      mark(3, kOwn, now + milliseconds(9'000)),  // the player's slow
                      mark(5, 9, now + milliseconds(1'200)),     // another's stagger
                      mark(1, kOwn, now + milliseconds(4'100)),  // the player's harm
                      mark(10, 3, now + milliseconds(30'000))};  // the fifth, last to end
    const auto frame = boar_frame(fight, 10, now);
    std::vector<qm_render::front::TextRun> chips;
    for (const auto& r : frame.text_runs) {
        // Chips have no mark of their own in the frame, so their text is recognised by weight and
        // size, and their panels below by the height of 16.
        if (r.weight == qm_render::front::FontWeight::Medium && r.size == 11) chips.push_back(r);
    }
    ASSERT_EQ(chips.size(), kMaxChips);
    EXPECT_EQ(chips[0].text, "Harm 5");
    EXPECT_EQ(chips[1].text, "Slowed 9");
    EXPECT_EQ(chips[2].text, "Staggered 2");
    EXPECT_EQ(chips[3].text, "Guard 3");
    // Side by side 3 units apart, standing 19 units over the plate, each
    // with an edge that tells help (the guard) from harm.
    const auto& plate = frame.panels.front();
    std::vector<qm_render::front::Panel> panels;
    for (const auto& p : frame.panels) {
        if (p.rect.h == 16) panels.push_back(p);
    }
    ASSERT_EQ(panels.size(), kMaxChips);
    EXPECT_FLOAT_EQ(panels[0].rect.x, plate.rect.x);
    for (std::size_t i = 0; i < panels.size(); ++i) {
        EXPECT_FLOAT_EQ(panels[i].rect.y, plate.rect.y - 19) << i;
        // Text and panel are collected separately; the equal x shows that the two lists run in the
        // same order and can be compared by index.
        EXPECT_EQ(chips[i].rect.x, panels[i].rect.x) << i;
        if (i > 0) {
            EXPECT_FLOAT_EQ(panels[i].rect.x, panels[i - 1].rect.x + panels[i - 1].rect.w + 3) << i;
        }
    }
    EXPECT_NE(panels[3].border.g, panels[0].border.g) << "a guard is edged as a help, a harm as a harm";
    EXPECT_EQ(panels[0].border.g, panels[1].border.g);
}

TEST(NamePlates, AChipCountsDownInTenthsOnlyForThePlayersHarmOnAnother) {
    const Instant now{std::chrono::seconds(1'000)};
    // Turns seconds with a fraction, negative ones included, into an instant relative to now. The
    // cast is needed because the clock counts in whole ticks.
    const auto in = [&](double seconds) {
        return now + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    };
    std::vector<blows::AbilityClips> skills(2);
    skills[1].name = "Hamstring";
    blows::Mark named = mark(3, kOwn, in(6.5));
    named.ability = true;
    named.ability_index = 1;
    blows::Mark outside = named;
    // The table has two entries, so index 2 is the first one outside it. The chip then falls back
    // to the name of the effect.
    outside.ability_index = 2;
    struct Case {
        const char* name;
        blows::Mark mark;
        bool own_plate;
        std::string text;
        bool countdown;
    };
    // Tenths need a harm from the player, on a plate other than the player's own, with at most 2.1
    // s left. They are rounded up as well: 1.93 reads 2.0, while 2.2 is over the limit and reads
    // 3. Time past the end stays at 0, and an effect without a text shows the number alone.
    const Case cases[] = {
        {"the player's harm near its end", mark(3, kOwn, in(1.93)), false, "Slowed 2.0", true},
        {"the same with more left", mark(3, kOwn, in(2.2)), false, "Slowed 3", false},
        {"at 2.1 s exactly", mark(3, kOwn, in(2.1)), false, "Slowed 2.1", true},
        {"on the player's own plate", mark(3, kOwn, in(1.93)), true, "Slowed 2", false},
        {"a help the player gave", mark(8, kOwn, in(1.5)), false, "Guard 2", false},
        {"another's harm", mark(3, 9, in(1.5)), false, "Slowed 2", false},
        {"past its end", mark(3, 9, in(-1)), false, "Slowed 0", false},
        {"a skill's name", named, false, "Hamstring 7", false},
        {"a skill outside the table", outside, false, "Slowed 7", false},
        {"a kind without a text", mark(20, 9, in(3.5)), false, "4", false},
    };
    for (const Case& c : cases) {
        const ChipText t = chip_text(c.mark, skills, kOwn, c.own_plate, now);
        EXPECT_EQ(t.text, c.text) << c.name;
        EXPECT_EQ(t.countdown, c.countdown) << c.name;
    }
    // Without the player's id every effect is another's.
    EXPECT_FALSE(chip_text(mark(3, kOwn, in(1.0)), skills, std::nullopt, false, now).countdown);
    EXPECT_TRUE(helpful_effect(14));
    EXPECT_FALSE(helpful_effect(13));
    // A number far above the effects used here counts as a harm, so a chip for an unknown kind
    // gets the harm's edge.
    EXPECT_FALSE(helpful_effect(200));
}

TEST(NamePlates, ACastBarRunsUnderThePlateFullWhenTheCastHasNoLength) {
    const Instant now{std::chrono::seconds(1'000)};
    using std::chrono::seconds;
    struct Case {
        const char* name;
        Instant start, end;
        float share;
    };
    // The share is the time since the start over the length, kept between 0 and 1: one second into
    // a cast of two gives 0.5. An end at or before the start gives a full bar, which avoids a
    // division by zero or a negative length.
    const Case cases[] = {
        {"halfway", now - seconds(1), now + seconds(1), 0.5f},
        {"ending as it starts", now - seconds(1), now - seconds(1), 1.0f},
        {"ending before it starts", now, now - seconds(2), 1.0f},
        {"not begun", now + seconds(1), now + seconds(3), 0.0f},
        {"past its end", now - seconds(3), now - seconds(1), 1.0f},
    };
    for (const Case& c : cases) {
        blows::State fight;
        fight.casts[3] = blows::Cast{c.start, c.end, "", false};
        EXPECT_FLOAT_EQ(cast_progress(fight.casts[3], now), c.share) << c.name;
        const auto frame = boar_frame(fight, 10, now);
        // The plate, then the bar's track and its fill right under it.
        ASSERT_EQ(frame.panels.size(), 3u) << c.name;
        const auto& plate = frame.panels[0];
        const auto& track = frame.panels[1];
        const auto& fill = frame.panels[2];
        EXPECT_FLOAT_EQ(track.rect.y, plate.rect.y + plate.rect.h + 2) << c.name;
        EXPECT_FLOAT_EQ(track.rect.w, plate.rect.w) << c.name;
        EXPECT_FLOAT_EQ(track.rect.h, 4) << c.name;
        // The fill is added even when its width is 0, so the count of three panels also holds for
        // the cast that has not begun.
        EXPECT_FLOAT_EQ(fill.rect.w, plate.rect.w * c.share) << c.name;
    }
}

TEST(NamePlates, TheFarFormCarriesNoChipsAndNoCastBar) {
    const Instant now{std::chrono::seconds(1'000)};
    blows::State fight;
    fight.marks[3] = {mark(8, 3, now + std::chrono::seconds(2))};
    fight.casts[3] = blows::Cast{now, now + std::chrono::seconds(1), "", false};
    const auto far = boar_frame(fight, 20.5, now);
    EXPECT_EQ(far.panels.size(), 1u);
    EXPECT_EQ(far.text_runs.size(), 1u);
    // The same records drawn from 10 m show that the far form left them out and that they were not
    // lacking. The two texts are the boar's name and the chip; a creature that is not hovered has
    // no caption.
    const auto near = boar_frame(fight, 10, now);
    EXPECT_EQ(near.panels.size(), 4u) << "the plate, a chip and the cast bar's two panels";
    EXPECT_EQ(near.text_runs.size(), 2u);
}

}  // namespace
}  // namespace qm_client::walk::markers
