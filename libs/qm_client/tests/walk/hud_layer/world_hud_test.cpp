// The world HUD's per-frame decisions: which use prompt wins, how a prompt
// lingers and fades, the service list read once, chat lines fading over the
// world, and the labels over service points by range.
#include "qm_client/walk/hud_layer/world_hud.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../../temp_folder.hpp"
#include "qm_client/strings.hpp"
#include "qm_formats/testing/items.hpp"

namespace qm_client::walk {
namespace {

using Clock = std::chrono::steady_clock;
using qm_formats::items::ServicePoint;

// A test service on flat ground (y 0) with 3.0 as its last value. With the player at the origin,
// the tests find one at distance 1 or 2 in reach and one at 9 out of it.
ServicePoint service(std::uint8_t kind, float x, float z) { return ServicePoint{kind, 0, {x, 0, z}, 3.0f}; }

// Sets the fields these cases give a townsfolk: an id, the number 2 and its newest position. The 7
// and the 2 appear again in the townsfolk use choice of the prompt cases.
pick::Entity townsfolk_at(double x, double z) {
    pick::Entity e;
    e.id = 7;
    e.townsfolk = 2;
    e.newest = pick::DVec3{x, 0, z};
    return e;
}

// One situation around the player and the string key its prompt must carry. An empty expected has
// two meanings, told apart by the name: with "herb" in it a herb prompt must come, otherwise none
// may. Renaming a case can therefore change what it checks.
struct PromptCase {
    const char* name;
    bool downed;
    std::vector<ServicePoint> services;
    std::vector<pick::Door> doors;
    std::vector<pick::Entity> entities;
    std::optional<acting::UseChoice> choice;
    std::optional<std::string> expected;
};

// Runs choose_prompt over situations where several things could be used at once. Being downed
// beats a bank, a lone service gives its own use line, a second service or a townsfolk near it
// turns that into the general services line, and a selected door beats the use choice.
TEST(WorldHudPrompt, TheFirstMatchWinsInItsOrder) {
    pick::Door closed;
    closed.selected = 1;
    // Copied from the closed door, so it is selected too and the two differ in nothing but being
    // open.
    pick::Door open = closed;
    open.open = 1;
    // The type held in the choice decides the prompt: a bare 64-bit number stands for a herb, a
    // NearTownsfolk for someone to greet, and a TreeTarget, in a later test, for a tree.
    const acting::UseChoice herb{std::uint64_t{5}};
    const acting::UseChoice folk{pick::NearTownsfolk{1, 7, 2}};
    // The player stands at the origin, so the coordinates are read as distances. In "bank out of
    // reach, herb near" the bank at 9 drops out and the herb choice behind it comes through; the
    // same bank without a herb gives no prompt.
    const std::vector<PromptCase> cases{
        {"downed beside a bank", true, {service(0, 1, 0)}, {}, {}, {}, "hud_wake_sanctuary"},
        {"one bank in reach", false, {service(0, 1, 0)}, {}, {}, {}, "service_use_bank"},
        {"a flight point", false, {service(1, 1, 0)}, {}, {}, {}, "service_use_flight"},
        {"a shrine", false, {service(4, 1, 0)}, {}, {}, {}, "service_use_shrine"},
        {"bank beside a mailbox", false, {service(0, 1, 0), service(2, 0, 1)}, {}, {}, {}, "townsfolk_services"},
        {"bank with a townsfolk near", false, {service(0, 1, 0)}, {}, {townsfolk_at(2, 0)}, {}, "townsfolk_services"},
        {"bank out of reach, herb near", false, {service(0, 9, 0)}, {}, {}, herb, std::nullopt},
        {"closed door before a herb", false, {}, {closed}, {}, herb, "door_use_open"},
        {"open door", false, {}, {open}, {}, {}, "door_use_close"},
        {"an unselected door is not usable", false, {}, {pick::Door{}}, {}, {}, std::nullopt},
        {"a townsfolk to greet", false, {}, {}, {}, folk, "townsfolk_greet"},
        {"nothing near", false, {service(0, 9, 0)}, {}, {}, {}, std::nullopt},
    };
    for (const PromptCase& c : cases) {
        // Built anew for each case, so a door or a choice from one case can't leak into the next.
        PromptInputs in;
        in.downed = c.downed;
        in.own = pick::DVec3{0, 0, 0};
        in.services = c.services;
        in.doors = c.doors;
        in.entities = c.entities;
        in.use_choice = c.choice;
        const auto got = choose_prompt(in);
        // The expected key is looked at before the name. "closed door before a herb" has "herb" in
        // its name as well, but its key sends it down this branch, where the door's line must win.
        if (c.expected) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(got->primary, *c.expected) << c.name;
        } else if (std::string(c.name).find("herb") != std::string::npos) {
            // The herb's prompt is the game's own text, not a key.
            ASSERT_TRUE(got) << c.name;
            // Checks the kind alone, since there is no key to compare with.
            EXPECT_EQ(got->kind, PromptKind::herb) << c.name;
        } else {
            // The text after << is evaluated only when the expectation fails, that is when a
            // prompt did come, so got is not dereferenced while empty.
            EXPECT_FALSE(got) << c.name << " gave " << got->primary;
        }
    }
}

// The player's own position is left unset throughout. Downed needs no position and still gives a
// prompt; using a service does need one, so the bank gives none even at the origin.
TEST(WorldHudPrompt, DownedCarriesTheDownedLineAndNoStateGivesNone) {
    PromptInputs in;
    in.downed = true;
    const auto downed = choose_prompt(in);
    ASSERT_TRUE(downed);
    EXPECT_EQ(downed->secondary, "hud_downed");
    // The flag on the drawn prompt comes from the choice through prompt_of; the missing key does
    // not get in its way.
    EXPECT_TRUE(prompt_of(*downed, std::nullopt).downed);
    in.downed = false;
    const std::vector<ServicePoint> bank{service(0, 0, 0)};
    in.services = bank;
    EXPECT_FALSE(choose_prompt(in)) << "without a local character state there is no prompt";
}

// A tree choice gives one of two lines. A target whose mark in the trees list has standing 0 is a
// log to cut; a target with no mark in that list gets the line for felling.
TEST(WorldHudPrompt, TreesTellStandingFromFelled) {
    pick::TreeMark log;
    // The log's target has its highest bit set, which keeps it apart from the default target used
    // further down.
    log.target = pick::TreeTarget{std::uint64_t{1} << 63};
    log.standing = 0;
    const std::vector<pick::TreeMark> trees{log};
    PromptInputs in;
    in.own = pick::DVec3{};
    // Handed over as a pointer, so the list has to outlive the calls to choose_prompt below.
    in.trees = &trees;
    in.use_choice = acting::UseChoice{log.target};
    EXPECT_EQ(choose_prompt(in)->primary, "hud_cut_log");
    in.use_choice = acting::UseChoice{pick::TreeTarget{}};
    EXPECT_EQ(choose_prompt(in)->primary, "hud_fell_tree");
}

// Drives one PromptHold through successive frames. The hold keeps what to draw (shown), whether it
// is fading in or out (visible) and when that last changed, so each step depends on the ones
// before it and their order matters.
TEST(WorldHudPrompt, AGonePromptLingersThenFadesAndANewOneReplacesAtOnce) {
    const Clock::time_point t0{};
    const PromptChoice bank{PromptKind::service, "service_use_bank", {}};
    const PromptChoice greet{PromptKind::townsfolk, "townsfolk_greet", {}};
    PromptHold hold;
    step_prompt(hold, bank, t0, false);
    // Both are needed: visible turns false as the fade out starts, while shown keeps its content
    // until the fade is over.
    ASSERT_TRUE(hold.shown && hold.visible);
    EXPECT_EQ(hold.changed, t0);

    // The same prompt again keeps its fade clock.
    step_prompt(hold, bank, t0 + std::chrono::milliseconds(500), false);
    // Were the clock restarted by each frame that repeats the prompt, the fade in would never get
    // past its beginning.
    EXPECT_EQ(hold.changed, t0);

    // Gone: it stays visible 0.08 s, then fades out, then is dropped.
    const auto gone = t0 + std::chrono::seconds(1);
    // The first frame without a prompt starts the linger. 50 ms later is inside the 80 ms, so it
    // is still visible; 90 ms is past them, so it fades; by 200 ms the content is gone.
    step_prompt(hold, std::nullopt, gone, false);
    EXPECT_TRUE(hold.visible);
    step_prompt(hold, std::nullopt, gone + std::chrono::milliseconds(50), false);
    EXPECT_TRUE(hold.visible);
    step_prompt(hold, std::nullopt, gone + std::chrono::milliseconds(90), false);
    EXPECT_FALSE(hold.visible);
    ASSERT_TRUE(hold.shown) << "still drawn while it fades";
    step_prompt(hold, std::nullopt, gone + std::chrono::milliseconds(200), false);
    EXPECT_FALSE(hold.shown);

    // Held, a gone prompt stays however long.
    step_prompt(hold, bank, gone, false);
    // The last argument holds the prompt. One and five seconds without a choice are far past the
    // 80 ms linger, yet it stays visible.
    step_prompt(hold, std::nullopt, gone + std::chrono::seconds(1), true);
    step_prompt(hold, std::nullopt, gone + std::chrono::seconds(5), true);
    EXPECT_TRUE(hold.visible);

    // A different prompt replaces the shown one at once, fading in anew.
    const auto later = gone + std::chrono::seconds(6);
    // The bank is still shown from the held steps, so this is a true replacement: no linger and no
    // fade out of the old prompt come first, and the fade clock starts again at this instant.
    step_prompt(hold, greet, later, false);
    EXPECT_EQ(hold.shown->primary, "townsfolk_greet");
    EXPECT_EQ(hold.changed, later);
}

// The tree prompt while wood is cut: the work's progress from the record the
// world sent, the wait for the answer, then a refusal for three seconds.
TEST(WorldHudPrompt, TheTreePromptShowsTheWorkItsWaitAndItsRefusal) {
    using std::chrono::milliseconds;
    const Clock::time_point t0{std::chrono::seconds(100)};
    play::world_hud::WorldHud kept;
    // Starts from a fresh tree prompt each time and lets wood_prompt write over it, so no state
    // carries over from one check to the next. A WoodCut holds the world HUD's record, which may
    // be null, then the app's own wait, then the app's own notice.
    const auto shown = [&](const WoodCut& cut, Clock::time_point at) {
        hud::parts::Prompt p = prompt_of({PromptKind::tree, "hud_fell_tree", {}}, std::nullopt);
        wood_prompt(p, cut, at);
        return p;
    };
    // Felling: 6 s of work with 2.5 s left when the record came.
    kept.work = play::world_hud::WorkReadout{{77, true, 6'000, 2'500}, t0};
    // Half a second after the record came, 2.0 of its 2.5 s are left, so the bar stands at 1 -
    // 2/6, about 0.67.
    auto p = shown({&kept, false, std::nullopt}, t0 + milliseconds(500));
    EXPECT_EQ(p.work, "Felling");
    EXPECT_EQ(p.state, hud::parts::kPromptBusy);
    ASSERT_TRUE(p.progress);
    EXPECT_NEAR(*p.progress, 1 - 2.0 / 6.0, 1e-6);
    // The progress stays in bounds at both ends. Nine seconds on, the work is long over and the
    // bar is full, not past it; with a frame earlier than the record no time counts as passed,
    // which leaves 1 - 2.5/6, about 0.58.
    EXPECT_FLOAT_EQ(*shown({&kept, false, std::nullopt}, t0 + milliseconds(9'000)).progress, 1);
    EXPECT_FLOAT_EQ(*shown({&kept, false, std::nullopt}, t0 - milliseconds(9'000)).progress, 1 - 2.5f / 6);
    // Cutting up a log.
    kept.work->work.felling = false;
    EXPECT_EQ(shown({&kept, false, std::nullopt}, t0).work, "Cutting");

    // Asked, not yet answered: busy without a bar, whoever keeps the wait.
    kept.work.reset();
    kept.pending_wood = 4;
    p = shown({&kept, false, std::nullopt}, t0);
    EXPECT_EQ(p.work, "Cutting");
    EXPECT_EQ(p.state, hud::parts::kPromptBusy);
    EXPECT_FALSE(p.progress);
    kept.pending_wood.reset();
    // The same wait, now told by the app's flag: once beside a world HUD with nothing pending,
    // once with no world HUD at all.
    EXPECT_EQ(shown({&kept, true, std::nullopt}, t0).state, hud::parts::kPromptBusy);
    EXPECT_EQ(shown({nullptr, true, std::nullopt}, t0).work, "Cutting");

    // The refusal, or the app's newer notice, for three seconds.
    kept.wood_message = play::world_hud::Notice{"Stand closer to the tree.", t0};
    p = shown({&kept, false, std::nullopt}, t0 + milliseconds(2'900));
    EXPECT_EQ(p.state, hud::parts::kPromptError);
    EXPECT_EQ(p.detail, "Stand closer to the tree.");
    EXPECT_EQ(shown({&kept, false, std::nullopt}, t0 + milliseconds(3'000)).state, hud::parts::kPromptReady);
    // 100 ms newer than the kept refusal, which is still inside its own three seconds at the
    // moment of the check. The newer of the two is the one shown.
    const std::pair<std::string, Clock::time_point> landmark{"This tree is a landmark. It is protected.",
                                                             t0 + milliseconds(100)};
    EXPECT_EQ(shown({&kept, false, landmark}, t0 + milliseconds(200)).detail, landmark.first);
    // With no world HUD, no wait and no notice, wood_prompt leaves the prompt ready.
    EXPECT_EQ(shown({nullptr, false, std::nullopt}, t0).state, hud::parts::kPromptReady);
}

// Without a bound key the prompt still carries a key cap, one with an empty label, so the no-key
// form is told by the label and not by a missing key. The title is the text behind the string key.
TEST(WorldHudPrompt, AMissingKeyShowsTheNoKeyForm) {
    const PromptChoice greet{PromptKind::townsfolk, "townsfolk_greet", {}};
    const hud::parts::Prompt none = prompt_of(greet, std::nullopt);
    ASSERT_TRUE(none.key);
    EXPECT_TRUE(none.key->label.empty());
    EXPECT_EQ(none.title, "Greet");
    const hud::parts::Prompt with_key = prompt_of(greet, hud::parts::KeyCap{"G", 0});
    EXPECT_EQ(with_key.key->label, "G");
}

// The optional itself marks whether the read has happened: empty means not yet, and any list, even
// one without points, means done. A missing file therefore fills it with an empty list, and a file
// that turns up later is not picked up by that same optional.
TEST(WorldHudServices, ReadOnceEvenWhenTheFileIsMissing) {
    qm_client::testing::TempFolder folder;
    std::optional<ServiceList> services;
    read_services(folder.path(), services);
    ASSERT_TRUE(services);
    EXPECT_TRUE(services->empty());

    qm_formats::items::ServicePoints points;
    points.points = {service(0, 10, 20), service(2, 30, 40)};
    const auto bytes = qm_formats::testing::service_points_bytes(points);
    {
        // The inner scope closes the stream, so the bytes are written out before read_services
        // opens the file.
        std::ofstream out(folder.path() / "services.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    read_services(folder.path(), services);
    EXPECT_TRUE(services->empty()) << "a filled list is not read again";

    // A new, empty optional does read the file that the filled one passed over, and gets the
    // points back in their order.
    std::optional<ServiceList> fresh;
    read_services(folder.path(), fresh);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, points.points);
}

// Unreadable content ends like a missing file: the optional is filled with an empty list, so later
// frames do not try again.
TEST(WorldHudServices, ACorruptFileLeavesTheListEmpty) {
    qm_client::testing::TempFolder folder;
    {
        std::ofstream out(folder.path() / "services.bin", std::ios::binary);
        out << "not a service list at all";
    }
    std::optional<ServiceList> services;
    read_services(folder.path(), services);
    ASSERT_TRUE(services);
    EXPECT_TRUE(services->empty());
}

// A line stays whole for the time of the setting, then loses its life evenly over one second. With
// fifteen seconds, an age of 15.5 gives 0.5 and 16 gives 0; with the fade off, even a million
// seconds leave it at 1. A line stamped after the frame, age -3, counts as new.
TEST(WorldHudChat, LinesFadeAfterTheSettingAndNeverWhenOff) {
    struct Case {
        qm_proto::settings::ChatFade fade;
        double age;
        float life;
    };
    using F = qm_proto::settings::ChatFade;
    const Case cases[] = {
        {F::kFifteen, 0, 1},    {F::kFifteen, 15, 1},   {F::kFifteen, 15.5, 0.5f}, {F::kFifteen, 16, 0},
        {F::kThirty, 20, 1},    {F::kThirty, 31.5, 0},  {F::kNever, 1e6, 1},       {F::kFifteen, -3, 1},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(chat_line_life(c.age, chat_fade_rule(c.fade)), c.life) << c.age;
    }
    const Clock::time_point now = Clock::time_point{} + std::chrono::seconds(100);
    // Ages of 60 and 2 s against the fifteen second setting: one long faded, one whole.
    std::deque<play::world_hud::ChatLine> lines(2);
    lines[0].text = "old";
    lines[0].added = now - std::chrono::seconds(60);
    lines[1].sender = "Ama";
    lines[1].text = "hello";
    lines[1].added = now - std::chrono::seconds(2);
    const auto out = chat_lines_over_world(lines, now, chat_fade_rule(F::kFifteen));
    // A faded line is still returned, with life 0, so the result keeps the size and order of the
    // input.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].life, 0);
    EXPECT_EQ(out[1].life, 1);
    EXPECT_EQ(out[1].sender, "Ama");
}

// Two steps are checked: world_labels makes a label for each service and marks the one in reach,
// then draw_world_labels applies the range and the window and returns the boxes that can use the
// prompt.
TEST(WorldHudLabels, RangeEdgeSelectionAndDrawing) {
    // The camera at the origin looks along +x; services stand ahead of it.
    qm_render::camera::Camera camera;
    camera.position = {0, 1.5, 0};
    camera.fov_y = 1.0f;
    // Distances 2, 40 and 40.01 from the player: in reach, exactly at the 40 m range, and just
    // beyond it.
    const std::vector<ServicePoint> services{service(0, 2, 0), service(2, 40, 0), service(3, 40.01f, 0)};
    const auto labels = world_labels(services, {}, pick::DVec3{0, 0, 0});
    // The service beyond the range gets a label here too; it is left out later, while drawing.
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_TRUE(labels[0].selected) << "the bank is within reach";
    EXPECT_FALSE(labels[1].selected);

    qm_render::front::FrontFrame frame;
    LabelView view{
        .camera = camera, .width = 960, .height = 540, .own = {0, 0, 0}, .hud_rects = {}, .glance_rects = {}, .corners = {}};
    const auto boxes = draw_world_labels(frame, labels, view);
    ASSERT_EQ(boxes.size(), 1u) << "only the selected label's box can use the prompt";
    // The bank: box, dot, name and use line; the mailbox at its range: stem,
    // box, dot, name, distance; the auctioneer beyond it: nothing.
    ASSERT_EQ(frame.text_runs.size(), 4u);
    // Runs are in drawing order: 0 and 1 are the bank's name and use line, 2 and 3 the mailbox's
    // name and distance.
    EXPECT_EQ(frame.text_runs[1].text, "Open bank");
    EXPECT_EQ(frame.text_runs[3].text, "40 m");
    EXPECT_EQ(frame.text_runs[3].color.a, 0) << "at exactly its range a label is transparent";
    // Two panels for the bank, which has no stem, and three for the mailbox.
    EXPECT_EQ(frame.panels.size(), 2u + 3u);

    // A label over a HUD rectangle is dropped (its stem already placed stays).
    qm_render::front::FrontFrame covered;
    // Covers the whole 960 by 540 window, so no label can be clear of it.
    const hud::layout::Rect all{0, 0, 960, 540};
    view.hud_rects = std::span(&all, 1);
    EXPECT_TRUE(draw_world_labels(covered, labels, view).empty());
    EXPECT_TRUE(covered.text_runs.empty());
    // This one panel is the mailbox's stem; the bank draws none and so leaves nothing behind.
    EXPECT_EQ(covered.panels.size(), 1u);
}

// Two sorts of rectangle act differently on a label. One over a HUD part drops it, while one over
// the compass or the card moves it to the nearest clear place tried, and drops it only if none is
// found.
TEST(WorldHudLabels, ALabelOverTheCompassOrTheCardMovesClearAndKeepsItsUsePrompt) {
    // The bank within reach, right ahead: its label, selected, carries the
    // use prompt at the top of the window.
    qm_render::camera::Camera camera;
    camera.position = {0, 1.5, 0};
    camera.fov_y = 1.0f;
    const std::vector<ServicePoint> services{service(0, 2, 0)};
    const auto labels = world_labels(services, {}, pick::DVec3{0, 0, 0});
    const LabelView open_view{
        .camera = camera, .width = 960, .height = 540, .own = {0, 0, 0}, .hud_rects = {}, .glance_rects = {}, .corners = {}};
    qm_render::front::FrontFrame open_frame;
    const auto open_boxes = draw_world_labels(open_frame, labels, open_view);
    ASSERT_EQ(open_boxes.size(), 1u);
    // The box with nothing in its way. The obstacles and expected places below are laid out from
    // it, so they follow if the label's size or place changes.
    const qm_render::front::Box home = open_boxes[0];
    // 540/720 gives 0.75, so the gap of 8 becomes 6 pixels here.
    const float s = 540.0f / 720.0f;  // the label's scale this near, in this window
    const float gap = 8 * s;

    using Rect = hud::layout::Rect;
    // Reaches from 30 above the box's top to 20 below it. Moving just under it puts the box at
    // home.y + 20 + 6, which is 26 lower, at the same x.
    const Rect compass{home.x - 40, home.y - 30, home.w + 80, 50};  // over the box's upper part
    // Starts at the box's middle, so moving clear to the left shifts the box by half its width
    // plus the gap of 6; its height in the window stays.
    const Rect card{home.x + home.w / 2, home.y - 20, 300, 400};    // over its right half
    // Starts 1 below the box. The 26 down that clear the compass would run into it, so the label
    // goes to the compass's right instead, home.w + 46 from where it was, at its old height.
    const Rect below{compass.x, home.y + home.h + 1, compass.w, 200};  // clear of the box, not of its move down
    struct Case {
        const char* name;
        std::vector<Rect> parts;   // the HUD's parts: a label over one is dropped
        std::vector<Rect> glance;  // the compass and the card: a label moves off them
        std::optional<qm_render::front::Box> expected;  // none: dropped
    };
    const std::vector<Case> cases{
        {"clear of both", {}, {Rect{0, 500, 100, 40}}, home},
        {"under the compass: just below it", {}, {compass}, qm_render::front::Box{home.x, compass.y + compass.h + gap, home.w, home.h}},
        {"under the card: just left of it", {}, {card}, qm_render::front::Box{card.x - gap - home.w, home.y, home.w, home.h}},
        {"under the compass with a part below it: beside the compass", {below}, {compass},
         qm_render::front::Box{compass.x + compass.w + gap, home.y, home.w, home.h}},
        {"a HUD part over it: dropped", {compass}, {}, std::nullopt},
        {"no room left in the window: dropped", {}, {Rect{0, 0, 960, 540}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // A copy for each case: camera, window and player stay the same and only the rectangles
        // differ.
        LabelView view = open_view;
        view.hud_rects = c.parts;
        view.glance_rects = c.glance;
        qm_render::front::FrontFrame frame;
        const auto boxes = draw_world_labels(frame, labels, view);
        if (!c.expected) {
            EXPECT_TRUE(boxes.empty()) << c.name;
            // A dropped label takes its texts with it, not just its box.
            EXPECT_TRUE(frame.text_runs.empty()) << c.name;
            // Skips the checks below, which index into boxes and text runs that are not there.
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0], *c.expected) << c.name;
        // The box, its dot and its texts moved together; the prompt stays.
        ASSERT_EQ(frame.text_runs.size(), 2u) << c.name;
        EXPECT_EQ(frame.text_runs[1].text, "Open bank") << c.name;
        // The use line sits 27 scaled pixels under the box's top, 20.25 here, wherever the box has
        // moved to.
        EXPECT_FLOAT_EQ(frame.text_runs[1].rect.y, boxes[0].y + 27 * s) << c.name;
        EXPECT_EQ(frame.panels.front().rect, boxes[0]) << c.name;
    }
}

}  // namespace
}  // namespace qm_client::walk

namespace qm_client::walk {
namespace {

// The modifiers come as a bit mask. The lowest bit gives tier 1 and the next one tier 2, which
// also wins when both are set; the bit after that is ignored.
TEST(WorldHudTier, ControlWinsOverShiftAndNoneHeldShowsNone) {
    EXPECT_EQ(held_tier(0b00), 0);
    EXPECT_EQ(held_tier(0b01), 1);
    EXPECT_EQ(held_tier(0b10), 2);
    EXPECT_EQ(held_tier(0b11), 2);
    EXPECT_EQ(held_tier(0b100), 0) << "the third modifier has no tier";
}

// roll_readout gives the first reason that blocks a roll, then the cooldown, then ready. A flight
// path comes before the mount, and the mount before swimming or climbing.
TEST(WorldHudRoll, BlockedInOrderThenCoolingThenReady) {
    using hud::parts::RollBlock;
    struct Case {
        const char* name;
        RollInputs in;
        RollReadout expected;
    };
    // Ticks turn into seconds by the tick rate: 10 of 40 ticks at 20 a second are 0.5 of 2.0 s.
    // While a roll runs, its remaining ticks are added to the whole cooldown, (4 + 40) / 20 = 2.2
    // s, as both left and total. A rate of 0 counts as 1, which avoids a division by zero and
    // makes 3 ticks 3 s.
    const Case cases[] = {
        {"ready", {.tick_rate = 20}, {}},
        {"a flight path blocks before the mount", {.flying = true, .mounted = true, .mode = 2, .tick_rate = 20},
         {kRollBlocked, RollBlock::FlightPath, 0, 0}},
        {"mounted before swimming", {.mounted = true, .mode = 2, .tick_rate = 20}, {kRollBlocked, RollBlock::Mounted, 0, 0}},
        {"swimming", {.mode = 2, .tick_rate = 20}, {kRollBlocked, RollBlock::Swimming, 0, 0}},
        {"climbing", {.mode = 3, .tick_rate = 20}, {kRollBlocked, RollBlock::Climbing, 0, 0}},
        {"cooling after a roll", {.cooldown_ticks = 10, .cooldown_whole = 40, .tick_rate = 20},
         {hud::parts::kRollCooling, std::nullopt, 0.5f, 2.0f}},
        {"a roll under way cools from its end", {.rolling_ticks = 4, .cooldown_whole = 40, .tick_rate = 20},
         {hud::parts::kRollCooling, std::nullopt, 2.2f, 2.2f}},
        {"no tick rate counts as one a second", {.cooldown_ticks = 3, .cooldown_whole = 6, .tick_rate = 0},
         {hud::parts::kRollCooling, std::nullopt, 3.0f, 6.0f}},
    };
    for (const Case& c : cases) {
        const RollReadout got = roll_readout(c.in);
        EXPECT_EQ(got.state, c.expected.state) << c.name;
        EXPECT_EQ(got.block, c.expected.block) << c.name;
        EXPECT_FLOAT_EQ(got.left, c.expected.left) << c.name;
        EXPECT_FLOAT_EQ(got.total, c.expected.total) << c.name;
    }
}

// target_changed compares with the kept target and then stores the new one, so the calls below
// form one sequence and can't be reordered. It reports a change only if a target was kept before;
// after a drop the next target counts as a first one again.
TEST(WorldHudTarget, ADifferentOrDroppedTargetResetsAFirstOneDoesNot) {
    std::optional<std::uint64_t> kept;
    EXPECT_FALSE(target_changed(kept, std::nullopt));
    EXPECT_FALSE(target_changed(kept, 7)) << "the first target";
    EXPECT_EQ(kept, 7u);
    EXPECT_FALSE(target_changed(kept, 7)) << "the same target";
    EXPECT_TRUE(target_changed(kept, 9)) << "another target";
    EXPECT_TRUE(target_changed(kept, std::nullopt)) << "the target dropped";
    EXPECT_FALSE(target_changed(kept, 9)) << "a first target again";
}

// The compass names the nearest town within 400 m and points at it: the
// bearing clockwise from north (+z), east (+x) a quarter turn; an area's
// label never counts, and a farther town is none.
TEST(WorldHudCompass, TheNearestTownWithinReachGivesItsNameBearingAndDistance) {
    using qm_render::place::PlaceKind;
    using qm_render::place::PlaceLabel;
    // Reedmere is a region 5 m from Millhouse. It is there to be passed over: from (210, 190) it
    // lies about 11.2 m away, nearer than Millhouse at 14.1, and the town must still be named.
    const std::vector<PlaceLabel> places = {
        {"Millhouse", {200, 200}, PlaceKind::town, {}, {}},
        {"Reedmere", {205, 200}, PlaceKind::region, {}, {}},
        {"Lakeside", {380, 130}, PlaceKind::town, {}, {}},
    };
    struct Case {
        const char* name;
        double x, z;
        std::optional<std::string> place;
        float bearing, distance;
    };
    // Bearings run from the player to the town. From (210, 190) Millhouse is 10 west and 10 north,
    // so 315 degrees and the root of 200, 14.14 m. From (200, 700) the nearer town is 500 m off,
    // past the 400 m reach.
    const Case cases[] = {
        {"north of the house, looking back south", 200, 230, "Millhouse", 180, 30},
        {"west of it: the house lies east", 170, 200, "Millhouse", 90, 30},
        {"south-east of it", 210, 190, "Millhouse", 315, 14.142136f},
        {"by the lake", 380, 100, "Lakeside", 0, 30},
        {"beyond every town's reach", 200, 700, std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hud::compass::Reading reading;
        // Filled with old values on purpose, so a position with no town near has to clear both the
        // name and the target mark rather than leave them.
        reading.place = "stale";
        reading.has_target = true;
        read_nearest_place(reading, places, c.x, c.z);
        EXPECT_EQ(reading.has_target, c.place.has_value());
        if (!c.place) {
            EXPECT_TRUE(reading.place.empty());
            continue;
        }
        EXPECT_EQ(reading.place, *c.place);
        EXPECT_NEAR(reading.bearing, c.bearing, 1e-3);
        EXPECT_NEAR(reading.distance, c.distance, 1e-3);
    }
    hud::compass::Reading reading;
    read_nearest_place(reading, {}, 200, 200);
    EXPECT_FALSE(reading.has_target);
}

// The breath meter from one report of the world (tenths of a second) that
// arrived 2.5 s before the frame.
TEST(WorldHudBreath, TheWorldsReportIsEasedOnFromItsArrival) {
    const Clock::time_point now{std::chrono::hours(3)};
    const Clock::time_point arrived = now - std::chrono::milliseconds(2500);
    using Breath = qm_proto::wire::schema::play::Breath;
    // A report holds the breath left, the full breath and the refill per second, in tenths, then
    // whether the character is under water. With 2.5 s passed, 20.0 s left becomes 17.5; above
    // water, 10.0 s at 2 a second becomes 15.0, and 25.0 at 10 a second stops at the full 30.0.
    // Under water there is no stop at zero: 1.0 becomes -1.5.
    struct Case {
        const char* name;
        std::optional<Breath> report;
        std::optional<Clock::time_point> at;
        std::optional<std::int32_t> hp;
        bool shown;
        float left;
    } cases[] = {
        {"under water it runs out a second a second", Breath{200, 300, 100, true}, arrived, 40, true, 17.5f},
        {"past empty it shows out of breath", Breath{10, 300, 100, true}, arrived, 40, true, -1.5f},
        {"above water it comes back at the refill rate", Breath{100, 300, 20, false}, arrived, 40, true, 15.0f},
        {"and never past full", Breath{250, 300, 100, false}, arrived, 40, true, 30.0f},
        {"a report from the frame's future counts as now", Breath{200, 300, 100, true}, now + std::chrono::seconds(1), 40,
         true, 20.0f},
        {"without the instant it stands as reported", Breath{200, 300, 100, true}, std::nullopt, 40, true, 20.0f},
        {"at the character list it still shows", Breath{200, 300, 100, true}, arrived, std::nullopt, true, 17.5f},
        {"a downed character shows none", Breath{200, 300, 100, true}, arrived, 0, false, 0},
        {"no report shows none", std::nullopt, arrived, 40, false, 0},
    };
    for (const Case& c : cases) {
        const hud::parts::Breath b = breath_meter(c.report, c.at, c.hp, now);
        EXPECT_EQ(b.shown, c.shown) << c.name;
        // For a hidden meter the left value in the table is a filler and is not compared.
        if (!c.shown) continue;
        EXPECT_NEAR(b.left, c.left, 1e-4) << c.name;
        EXPECT_FLOAT_EQ(b.full, 30.0f) << c.name;
    }
}

// The cast bar's text and progress come from work_progress, which looks at the tree work first and
// a waiting harvest second, and gives nothing if there is neither.
TEST(WorldHudWork, TheTreeWorkThenAWaitingHarvestFillTheCastBar) {
    const Clock::time_point now{std::chrono::hours(3)};
    play::world_hud::WorldHud hud;
    EXPECT_FALSE(work_progress(hud, false, now));

    // A harvest waiting for its answer, the app's or the world HUD's own.
    auto waiting = work_progress(hud, true, now);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->text, strings::text("hud_harvesting"));
    EXPECT_EQ(waiting->progress, 0);
    hud.pending_harvest = 12;
    ASSERT_TRUE(work_progress(hud, false, now));

    // Tree work wins: 6 s long, 3 s left when it came 1.5 s ago.
    qm_proto::wire::schema::play::TreeWork work{7, true, 6000, 3000};
    // The pending harvest is still set and the flag is true again, so the felling has both waits
    // to beat. Of the 3 s left, 1.5 have passed: 1 - 1.5/6 = 0.75.
    hud.work = play::world_hud::WorkReadout{work, now - std::chrono::milliseconds(1500)};
    auto felling = work_progress(hud, true, now);
    ASSERT_TRUE(felling);
    EXPECT_EQ(felling->text, strings::text("hud_felling"));
    EXPECT_NEAR(felling->progress, 0.75f, 1e-5);
    // Cutting up a log, long done: full, never past it.
    hud.work->work.felling = false;
    // 31.5 s after the record came, far beyond the 3 s that were left, so the progress is held at
    // 1.
    auto cutting = work_progress(hud, false, now + std::chrono::seconds(30));
    ASSERT_TRUE(cutting);
    EXPECT_EQ(cutting->text, strings::text("hud_cutting"));
    EXPECT_EQ(cutting->progress, 1.0f);
}

}  // namespace
}  // namespace qm_client::walk
