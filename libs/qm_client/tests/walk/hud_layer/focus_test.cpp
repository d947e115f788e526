// The HUD focus over a laid-out HUD: which parts it can hold and in which
// order, how the focus keys move it, what confirm and back do; the HUD frame
// split under a fading menu; and, in the app, the focus key, the keys while
// the focus is set and the controller pairing notice.
#include <gtest/gtest.h>

#include <cmath>

#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "qm_client/play/controller_notice.hpp"
#include "qm_client/walk/hud_layer/focus.hpp"
#include "../../play/fixture.hpp"
#include "../../temp_folder.hpp"
#include "../app_events.hpp"
#include "../in_world_app.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;
using app_events::key;
using app_events::pointer_at;

using hud_input::PartRef;
using C = qm_proto::settings::Control;
namespace parts = hud::parts;

using Parts = std::vector<std::pair<int, std::uint64_t>>;

Parts kinds(const std::vector<PartRef>& list) {
    Parts out;
    for (const PartRef& p : list) out.push_back({p.part, p.item});
    return out;
}

// A HUD laid out by hand: `slots` bar slots, the more-slots and bags
// buttons, the map button and a use prompt; with the chat open, two tabs,
// three phrases and the writing row.
hud::layout::Layout hand_layout(std::size_t slots, bool chat_open, bool prompt = true) {
    hud::layout::Layout l;
    for (std::size_t i = 0; i < slots; ++i) l.slots.push_back({{static_cast<float>(i) * 40, 600, 36, 36}, i});
    l.more = parts::Rect{400, 600, 36, 36};
    l.bags = parts::Rect{500, 600, 36, 36};
    l.map = parts::Rect{540, 600, 36, 36};
    if (prompt) l.prompt = parts::Rect{600, 400, 120, 40};
    if (chat_open) {
        l.chat_tabs = {{0, 300, 40, 20}, {44, 300, 40, 20}};
        l.chat_keys = {{0, 500, 40, 20}, {44, 500, 40, 20}, {88, 500, 40, 20}};
        l.picker = parts::Rect{0, 540, 40, 20};
        l.field = parts::Rect{44, 540, 200, 20};
        l.send = parts::Rect{250, 540, 40, 20};
    } else {
        l.chat_button = parts::Rect{580, 600, 36, 36};
    }
    return l;
}

struct Focus : ::testing::Test {
    play::testing::Panel p;
    std::size_t slots = 8;
    bool prompt = true;
    hud_input::LayoutOf layout_of = [this](const play::PlayUi& ui) {
        return hand_layout(slots, ui.world_hud.chat.open, prompt);
    };

    void SetUp() override {
        p->set_window(1280, 720, 1);
        p->apply(play::testing::in_world(1, play::testing::character(1, "Ada")));
        p->world_hud.interact_shown = true;
        p->requests.clear();
    }
    std::vector<PartRef> list() const { return hud_input::focus_list(*p, layout_of(*p)); }
    void focus_on(std::uint8_t kind, std::uint64_t item = 0) { p->world_hud.hud.focused = PartRef{kind, item}; }
    std::pair<int, std::uint64_t> focused() const {
        const auto& f = p->world_hud.hud.focused;
        if (!f) return {-1, 0};
        // Only slots, tabs and phrases carry a meaningful index.
        const bool indexed = f->part == parts::kSlotPart || f->part == parts::kChatTabPart || f->part == parts::kQuickReplyPart;
        return {f->part, indexed ? f->item : 0};
    }
};

TEST_F(Focus, TheListFollowsTheLayoutAndTheChat) {
    EXPECT_EQ(kinds(list()), (Parts{{3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 7}, {5, 0},
                                    {18, 0}, {8, 0}, {0, 0}, {1, 0}, {19, 0}}));
    // No target part without a target, however the layout places it.
    p->world_hud.interact_shown = false;
    EXPECT_EQ(kinds(list()).front(), (std::pair<int, std::uint64_t>{4, 0}));

    p->world_hud.chat.open = true;
    EXPECT_EQ(kinds(list()), (Parts{{4, 0},  {4, 1},  {4, 2},  {4, 3},  {4, 4},  {4, 5},  {4, 6},  {4, 7},
                                    {5, 0},  {18, 0}, {9, 0},  {9, 1},  {11, 0}, {12, 0}, {10, 0}, {14, 0},
                                    {14, 1}, {14, 2}, {15, 0}, {16, 0}, {17, 0}, {0, 0},  {1, 0},  {19, 0}}));
    // The system channel writes nothing: no channel, entry or send part.
    p->world_hud.chat.channel = 2;
    const Parts system = kinds(list());
    EXPECT_EQ(std::count_if(system.begin(), system.end(), [](auto k) { return k.first >= 15 && k.first <= 17; }), 0);
}

TEST_F(Focus, TheOpenSlotGridListsAllTwentyFourSlots) {
    p->more_slots = true;
    const Parts got = kinds(list());
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](auto k) { return k.first == 4; }), 24);
    EXPECT_EQ(got[24], (std::pair<int, std::uint64_t>{4, 23}));
    // Back closes the grid and leaves the focus on its button.
    focus_on(parts::kSlotPart, 17);
    hud_input::focus_key(*p, hud_input::kBack, 0, layout_of);
    EXPECT_FALSE(p->more_slots);
    EXPECT_EQ(focused().first, parts::kMorePart);
}

TEST_F(Focus, TheFocusKeysMoveOverTheParts) {
    struct Case {
        const char* name;
        PartRef from;
        std::uint32_t action;
        PartRef to;
        bool prompt = true;
    };
    const Case cases[] = {
        {"next wraps from the last part to the first", {19, 0}, hud_input::kFocusNext, {3, 0}},
        {"previous wraps from the first part to the last", {3, 0}, hud_input::kFocusPrevious, {19, 0}},
        {"next goes along the bar", {4, 2}, hud_input::kFocusNext, {4, 3}},
        {"up from a slot reaches the target part", {4, 5}, hud_input::kFocusUp, {3, 0}},
        {"up from a slot without a target stays", {4, 5}, hud_input::kFocusUp, {4, 5}, false},
        {"down from the target part reaches the first slot", {3, 0}, hud_input::kFocusDown, {4, 0}},
        {"left from the first slot goes to the chat group", {4, 0}, hud_input::kFocusLeft, {18, 0}},
        {"left along the bar", {4, 3}, hud_input::kFocusLeft, {4, 2}},
        {"right from the last chat part goes to the last slot part", {8, 0}, hud_input::kFocusRight, {5, 0}},
        {"right inside the chat group", {18, 0}, hud_input::kFocusRight, {8, 0}},
        {"right from the last slot reaches the more-slots button", {4, 7}, hud_input::kFocusRight, {5, 0}},
        {"up from the lower fixed button reaches the upper", {1, 0}, hud_input::kFocusUp, {0, 0}},
        {"left from the lower fixed button reaches the upper", {1, 0}, hud_input::kFocusLeft, {0, 0}},
        {"down from the upper fixed button reaches the lower", {0, 0}, hud_input::kFocusDown, {1, 0}},
        {"up from a chat part reaches the upper fixed button", {18, 0}, hud_input::kFocusUp, {0, 0}},
        {"down from the lower fixed button names a part not listed", {1, 0}, hud_input::kFocusDown, {1, 0}},
        {"an action the focus does not know leaves it", {4, 4}, 42, {4, 4}},
    };
    for (const Case& c : cases) {
        prompt = c.prompt;
        focus_on(c.from.part, c.from.item);
        hud_input::focus_key(*p, c.action, 0, layout_of);
        EXPECT_EQ(focused(), (std::pair<int, std::uint64_t>{c.to.part, c.to.item})) << c.name;
    }
}

TEST_F(Focus, AFocusOnAPartGoneFromTheHudStartsOverWithoutPressing) {
    focus_on(parts::kSlotPart, 20);
    hud_input::focus_key(*p, hud_input::kConfirm, 7, layout_of);
    EXPECT_EQ(focused(), (std::pair<int, std::uint64_t>{3, 0}));
    EXPECT_TRUE(p->world_hud.pressed_queue.empty());
    EXPECT_FALSE(p->last_hud_press.has_value());
}

TEST_F(Focus, ConfirmPressesTheFocusedPart) {
    focus_on(parts::kSlotPart, 2);
    hud_input::focus_key(*p, hud_input::kConfirm, 7, layout_of);
    ASSERT_EQ(p->world_hud.pressed_queue.size(), 1u);
    EXPECT_EQ(p->world_hud.pressed_queue.front().part, parts::kSlotPart);
    EXPECT_EQ(p->world_hud.pressed_queue.front().item, 2u);
    ASSERT_TRUE(p->last_hud_press);
    EXPECT_EQ(p->last_hud_press->item, 2u);
    // The bags button opens the bags sheet.
    focus_on(parts::kBagsPart);
    hud_input::focus_key(*p, hud_input::kSubmit, 7, layout_of);
    EXPECT_TRUE(p->sheet_open);
    EXPECT_EQ(p->sheet.kind, play::Sheet::Kind::Items);
}

TEST_F(Focus, ConfirmOnTheChatButtonOpensTheChatAndGoesIntoIt) {
    focus_on(parts::kChatOpenerPart);
    hud_input::focus_key(*p, hud_input::kConfirm, 0, layout_of);
    EXPECT_TRUE(p->world_hud.chat.open);
    // The bags button is the chat group's first part.
    EXPECT_EQ(focused().first, parts::kBagsPart);
    // Without it, the first channel tab.
    p->world_hud.chat.open = false;
    p->sheet_open = false;
    const auto plain = layout_of;
    layout_of = [&](const play::PlayUi& ui) {
        auto l = plain(ui);
        l.bags.reset();
        return l;
    };
    focus_on(parts::kChatOpenerPart);
    hud_input::focus_key(*p, hud_input::kConfirm, 0, layout_of);
    EXPECT_EQ(focused(), (std::pair<int, std::uint64_t>{parts::kChatTabPart, 0}));
}

TEST_F(Focus, BackDropsTheFocusAndClosesTheChat) {
    p->open_chat("", false);
    p->text_entry = "hello";
    p->world_hud.chat.open = true;
    p->world_hud.chat.draft.clear();
    focus_on(parts::kChatTabPart, 1);
    hud_input::focus_key(*p, hud_input::kCancelOrMenu, 0, layout_of);
    EXPECT_FALSE(p->world_hud.hud.focused.has_value());
    EXPECT_FALSE(p->sheet_open);
    EXPECT_FALSE(p->world_hud.chat.open);
    EXPECT_EQ(p->world_hud.chat.draft, p->text_entry);
    // Without a focus nothing happens at all.
    hud_input::focus_key(*p, hud_input::kFocusNext, 0, layout_of);
    EXPECT_FALSE(p->world_hud.hud.focused.has_value());
}

TEST(HudLayers, TheSplitKeepsFiguresUnderAndControlsOver) {
    qm_render::front::FrontFrame frame;
    frame.width = 960;
    frame.height = 540;
    frame.day = true;
    frame.time = 12.5;
    frame.panels.resize(3);
    frame.text_runs.resize(2);
    frame.hud_icons.resize(1);
    frame.strokes_over.resize(1);
    frame.people.resize(2);
    frame.camera = qm_render::front::CameraView{};
    frame.cursor = qm_render::front::FrameCursor{};
    const qm_render::front::FrontFrame scene = split_hud_layers(frame);
    EXPECT_EQ(scene.people.size(), 2u);
    EXPECT_TRUE(scene.camera.has_value());
    EXPECT_TRUE(scene.panels.empty() && scene.text_runs.empty() && scene.hud_icons.empty() && scene.strokes_over.empty());
    EXPECT_FALSE(scene.cursor.has_value());
    EXPECT_EQ(scene.width, 960);
    EXPECT_TRUE(scene.day);
    EXPECT_DOUBLE_EQ(scene.time, 12.5);
    // The frame itself is now the interface layer.
    EXPECT_EQ(frame.panels.size(), 3u);
    EXPECT_EQ(frame.text_runs.size(), 2u);
    EXPECT_FALSE(frame.camera.has_value());
    EXPECT_TRUE(frame.overlay);
    EXPECT_EQ(frame.backdrop_mode, qm_render::front::kBackdropPlain);
}

// ---- In the app ----

constexpr std::uint32_t kEscape = 0x29;
constexpr std::uint32_t kH = 0x0B;
constexpr std::uint32_t kTab = 0x2B;
constexpr std::uint32_t kW = 0x1A;

struct AppFocus : InWorldApp {
    void tap(std::uint32_t usage) {
        app->window_event(key(usage, true));
        app->window_event(key(usage, false));
    }
    // As the app's layers hand a control on: the notice first, then the HUD.
    bool control(C code, bool pressed) { return notice_control(*app, code, pressed) || hud_control(*app, code, pressed); }
    const std::optional<PartRef>& focus() const { return panel_layer(*app)->world_hud.hud.focused; }
    // A frame on a television layout with no controller connected.
    void show_on_television() {
        hud::layout::Layout tv;
        tv.screen = hud::layout::kTelevision;
        setup(*app).hud.hud_layout = tv;
        notice_pads(*app, {});
    }
};

TEST_F(AppFocus, TheFocusKeyFocusesTheHudAndTheWorldStandsStill) {
    tap(kH);
    ASSERT_TRUE(focus().has_value());
    const PartRef first = *focus();
    EXPECT_TRUE(hud_focus_set(*app));
    // Tab moves the focus on; W does not walk while the HUD has the focus.
    tap(kTab);
    ASSERT_TRUE(focus().has_value());
    EXPECT_FALSE(focus()->part == first.part && focus()->item == first.item);
    app->window_event(key(kW, true));
    EXPECT_EQ(setup(*app).input.walk.sample().forward, 0);
    app->window_event(key(kW, false));
    // Escape drops the focus instead of opening the pause menu; the next opens it.
    tap(kEscape);
    EXPECT_FALSE(focus().has_value());
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    tap(kEscape);
    EXPECT_TRUE(inspect(*app).hud.menu.open);
}

TEST_F(AppFocus, TheFocusIsDrawnOnTheAppsHud) {
    tap(kH);
    focus_frame_step(*app);
    ASSERT_TRUE(inspect(*app).hud.hud_state.focused.has_value());
    EXPECT_EQ(inspect(*app).hud.hud_state.focused->part, focus()->part);
}

TEST_F(AppFocus, OnTheDesktopAControllerPressShowsNoNoticeAndGoesOn) {
    setup(*app).hud.hud_layout = hud::layout::Layout{};  // the desktop's
    notice_pads(*app, {});
    EXPECT_FALSE(panel_layer(*app)->controller_notice.shown);
    // The first press is not swallowed: it goes on to the HUD and the world.
    EXPECT_FALSE(notice_control(*app, C::kGamepadUse, true));
    EXPECT_FALSE(notice_control(*app, C::kGamepadUse, false));
    notice_pads(*app, {});
    EXPECT_FALSE(panel_layer(*app)->controller_notice.shown);
    EXPECT_FALSE(notice_frame(*app, 1280, 720).has_value());
}

TEST_F(AppFocus, OnATelevisionWithoutAControllerTheNoticeShowsUntilDismissed) {
    show_on_television();
    ASSERT_TRUE(panel_layer(*app)->controller_notice.shown);
    EXPECT_TRUE(notice_frame(*app, 1280, 720).has_value());
    // The notice is modal: a remote's key does nothing else.
    EXPECT_TRUE(control(C::kRemoteLeft, true));
    EXPECT_TRUE(control(C::kRemoteLeft, false));
    EXPECT_TRUE(panel_layer(*app)->controller_notice.shown);

    EXPECT_TRUE(control(C::kRemoteConfirm, true));
    EXPECT_FALSE(panel_layer(*app)->controller_notice.shown);
    EXPECT_EQ(panel_layer(*app)->controller_notice.dismissed, panel.clock.now);
    EXPECT_TRUE(panel_layer(*app)->controller_notice.in_world);
    EXPECT_TRUE(control(C::kRemoteConfirm, false));
    // It fades for 80 ms, then it is gone, and stays gone while the need lasts.
    EXPECT_TRUE(notice_frame(*app, 1280, 720).has_value());
    panel.clock.now += std::chrono::milliseconds(80);
    EXPECT_FALSE(notice_frame(*app, 1280, 720).has_value());
    notice_pads(*app, {});
    EXPECT_FALSE(panel_layer(*app)->controller_notice.shown);
}

TEST_F(AppFocus, AConnectedControllerTakesTheNoticeAwayAtOnce) {
    show_on_television();
    ASSERT_TRUE(panel_layer(*app)->controller_notice.shown);
    input::PadEvent joined;
    joined.kind = input::PadEvent::Kind::connected;
    notice_pads(*app, std::span<const input::PadEvent>(&joined, 1));
    EXPECT_FALSE(panel_layer(*app)->controller_notice.shown);
    EXPECT_FALSE(notice_frame(*app, 1280, 720).has_value());
    // Connected, none is needed: the notice does not come back.
    input_part(*app).controller(std::span<const input::PadEvent>(&joined, 1), true, 0.016, {}, panel.clock.now);
    notice_pads(*app, {});
    EXPECT_FALSE(panel_layer(*app)->controller_notice.shown);
}

TEST_F(AppFocus, MovingThePointerMakesItTheDeviceAndDropsTheFocus) {
    tap(kH);
    ASSERT_TRUE(focus().has_value());
    EXPECT_EQ(inspect(*app).hud.device_mode, menu::kKeyboardMode);
    panel_layer(*app)->more_slots = true;

    app->window_event(pointer_at(300, 200));
    EXPECT_EQ(inspect(*app).hud.device_mode, menu::kPointerMode);
    EXPECT_FALSE(focus().has_value());
    EXPECT_FALSE(hud_focus_set(*app));
    EXPECT_FALSE(panel_layer(*app)->more_slots);
    focus_frame_step(*app);
    EXPECT_FALSE(inspect(*app).hud.hud_state.focused.has_value()) << "no ring is drawn on the app's HUD";

    // A key takes the keyboard up again; the focus key works as before.
    tap(kH);
    EXPECT_EQ(inspect(*app).hud.device_mode, menu::kKeyboardMode);
    ASSERT_TRUE(focus().has_value());
    // The pointer reported where it already is (put back after a drag) is
    // no move; one pixel further is.
    app->window_event(pointer_at(300, 200));
    EXPECT_EQ(inspect(*app).hud.device_mode, menu::kKeyboardMode);
    EXPECT_TRUE(focus().has_value());
    app->window_event(pointer_at(301, 200));
    EXPECT_EQ(inspect(*app).hud.device_mode, menu::kPointerMode);
    EXPECT_FALSE(focus().has_value());
}

TEST_F(AppFocus, TheFirstControllerPressOnTheCharacterListShowsTheNoticeOverTheList) {
    // The character left the world: the panel layer shows the list.
    panel_layer(*app)->apply(play::testing::list_answer(2, {play::testing::character(1, "Ada"), play::testing::character(2, "Wren")}));
    ASSERT_TRUE(play::character_form_shown(*panel_layer(*app)));
    show_on_television();
    EXPECT_TRUE(panel_layer(*app)->controller_notice.shown);
    EXPECT_TRUE(notice_frame(*app, 1280, 720).has_value());

    // The notice reads where the list's rows end: the list is no sheet over it.
    const play::controller_notice::NoticeState state = play::notice_state(*panel_layer(*app));
    EXPECT_FALSE(state.sheet_open);
    ASSERT_TRUE(state.list_right.has_value());
    const play::CharacterFrame sheet =
        panel_layer(*app)->character_frame(1280, 720, play::sheet_scale(*panel_layer(*app), 1280, 720, 1));
    EXPECT_NEAR(*state.list_right, sheet.panel.x + sheet.panel.w - sheet.margin, 1e-3);
    // Right of the list there is no room for it here: it is centred over the list.
    const play::controller_notice::Laid laid = play::controller_notice::lay(state, {1280, 720}, 1);
    EXPECT_NEAR(laid.panel.x + laid.panel.w / 2, 640, 0.5);

    // In the world the list is not on screen; an open sheet covers the world.
    panel_layer(*app)->apply(play::testing::in_world(3, play::testing::character(1, "Ada")));
    EXPECT_FALSE(play::notice_state(*panel_layer(*app)).list_right.has_value());
    panel_layer(*app)->show();
    EXPECT_TRUE(play::notice_state(*panel_layer(*app)).sheet_open);
}

TEST_F(AppFocus, NoNoticeWithoutACharacterInTheWorld) {
    panel_layer(*app)->play_state.character.reset();
    show_on_television();
    EXPECT_FALSE(panel_layer(*app)->controller_notice.shown);
}

}  // namespace
}  // namespace qm_client::walk
