/*
 * Drives the controls screen as a plain object: actions, key presses, pointer moves and passing
 * time go in, and the tests read its rows, its open dialog and its queue of effects. Rebinding
 * runs from a row to its menu, then to a timed wait for a press, and to a conflict question when
 * another target already holds that press. Saving, camera changes and closing come out as effects,
 * so no settings are written here. Keyboard focus and pointer presses work on the layout of the
 * last show, which therefore has to be called before them and again after a dialog opens.
 */
#include "qm_client/controls/screen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/strings.hpp"

namespace qm_client::controls {
namespace {

using Kind = BindingTarget::Kind;
using Tag = Id::Tag;
using C = Control;

// Targets are a kind and a number. On screen these appear as Jump, Move forward, Roll, Slot 1 and,
// for modifier 1, "Tier 2, held": the modifier's shown number is one higher than the stored one.
constexpr BindingTarget kJump{Kind::kAction, 27};
constexpr BindingTarget kForward{Kind::kAction, 21};
constexpr BindingTarget kInteract{Kind::kAction, 61};
constexpr BindingTarget kRoll{Kind::kAction, 78};
constexpr BindingTarget kSlot1{Kind::kAction, 63};
constexpr BindingTarget kModifier1{Kind::kModifier, 1};

// Returns a new list on each call, so a test can add to or erase from a screen's rows and still
// compare them with an unchanged preset.
std::vector<Binding> walk() { return actions::walk_preset_rows().value(); }

// The same rows are given twice, as the current bindings and as the defaults, so a new screen
// starts with nothing to reset.
Controls screen(Family initial = Family::KeyboardMouse, std::vector<Family> devices = {Family::KeyboardMouse,
                                                                                       Family::Controller}) {
    return Controls(std::move(devices), initial, walk(), walk(), qm_proto::settings::Interface{});
}

// Null means the part isn't in the layer, which several tests check for. The pointer leads into
// the layer given, so the layer has to outlive it.
const pane::Part<Id>* find(const pane::Layer<Id>& layer, Id id) {
    for (const auto& p : layer.parts) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// The reference leads into the layer. With a temporary layer it may be used only within the same
// expression, as the value_text checks below do. A part of another type makes std::get throw.
template <class T>
const T& body(const pane::Layer<Id>& layer, Id id) {
    const auto* p = find(layer, id);
    EXPECT_NE(p, nullptr);
    return std::get<T>(p->body);
}

// Counts rows with exactly this set of held modifiers and leaves out rows of the text context, as
// a chord or a text row is a different binding of the same key.
std::size_t count_rows(const Controls& c, Control control, std::uint8_t held = 0) {
    return static_cast<std::size_t>(std::count_if(c.rows.begin(), c.rows.end(), [&](const Binding& r) {
        return r.control == control && r.held == held && r.context == actions::BindingContext::kAny;
    }));
}

// Opens the menu of a target and starts the wait with Change or AddAnother.
void wait_for(Controls& c, BindingTarget target, Tag how = Tag::Change) {
    c.activate(Action::activate(Id::row(target)));
    // A failed ASSERT leaves this helper alone and not the test that called it, so the caller's
    // next checks fail as well.
    ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Menu>(*c.dialog));
    c.activate(Action::activate(Id::of(how)));
    ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Waiting>(*c.dialog));
}

// A desktop window of 1000 pixels' width and the given height.
pane::Frame desktop(float height) {
    pane::Frame f;
    f.window_width = 1000;
    f.window_height = height;
    f.frame = {0, 0, 1000, height};
    return f;
}

// Press and release both matter to a wait: an ordinary key is taken on the press, a modifier key
// by itself on the release.
void tap(Controls& c, Control control) {
    c.captured(control, true);
    c.captured(control, false);
}

TEST(ControlsScreen, OpensOnTheWantedFamilyWithTheCameraValues) {
    qm_proto::settings::Interface settings;
    settings.camera_sensitivity = 1.55f;
    settings.gamepad_deadzone = 0.2f;
    settings.invert_y = true;
    // The wanted family is keyboard and mouse, but only a controller is offered, so the screen
    // opens on the controller.
    Controls c({Family::Controller}, Family::KeyboardMouse, walk(), walk(), settings);
    EXPECT_EQ(c.device, Family::Controller);
    EXPECT_EQ(c.sensitivity, 1.55f);
    EXPECT_EQ(c.dead_zone, 0.2f);
    EXPECT_TRUE(c.invert);
    EXPECT_FALSE(c.dialog.has_value());
    EXPECT_TRUE(c.effects.empty());

    // Settings out of range are repaired on opening: a NaN sensitivity becomes the default 1.0,
    // and a dead zone of 7 is cut to the largest, 0.4.
    settings.camera_sensitivity = std::numeric_limits<float>::quiet_NaN();
    settings.gamepad_deadzone = 7;
    Controls odd({Family::KeyboardMouse}, Family::KeyboardMouse, walk(), walk(), settings);
    EXPECT_EQ(odd.sensitivity, 1.0f);
    EXPECT_EQ(odd.dead_zone, 0.4f);
}

TEST(ControlsScreen, ScreenLayerParts) {
    Controls km = screen();
    pane::Layer<Id> layer = km.screen_layer();
    EXPECT_EQ(layer.title, strings::text("controls_title"));
    EXPECT_EQ(layer.width, 560);
    ASSERT_TRUE(layer.back.has_value());
    EXPECT_EQ(layer.back->second, Id::of(Tag::Back));
    EXPECT_EQ(body<pane::Slider>(layer, Id::of(Tag::Sensitivity)).value_text, "100%");
    // The mark is the default's place on the slider: (1.0 - 0.25) / (3.0 - 0.25), about 0.27.
    EXPECT_FLOAT_EQ(body<pane::Slider>(layer, Id::of(Tag::Sensitivity)).default_mark, 0.75f / 2.75f);
    EXPECT_EQ(body<pane::Tabs>(layer, Id::of(Tag::Device)).selected, 0u);
    // Preset and dead zone belong to the controller and have no part on the keyboard's page.
    EXPECT_EQ(find(layer, Id::of(Tag::Preset)), nullptr);
    EXPECT_EQ(find(layer, Id::of(Tag::DeadZone)), nullptr);
    // 3 + 7 + 10 + 8 rows in four sections, then the reset button last.
    std::size_t rows = 0;
    for (const auto& p : layer.parts) rows += std::holds_alternative<pane::Row>(p.body);
    EXPECT_EQ(rows, 28u);
    EXPECT_EQ(layer.parts.back().id, Id::of(Tag::Reset));
    EXPECT_EQ(find(layer, Id::row({Kind::kAction, 54})), nullptr);  // mount has no row
    const auto& jump = body<pane::Row>(layer, Id::row(kJump));
    EXPECT_EQ(jump.label, "Jump");
    ASSERT_EQ(jump.presses.size(), 1u);
    EXPECT_EQ(jump.presses[0], (pane::Press{pane::Cap::key("Space")}));
    EXPECT_TRUE(jump.chevron);

    // With a single family there is nothing to switch between, so a heading takes the place of the
    // tabs.
    Controls pad = screen(Family::Controller, {Family::Controller});
    pad.touch = true;
    pad.wide = true;
    layer = pad.screen_layer();
    EXPECT_EQ(layer.width, 720);
    EXPECT_EQ(find(layer, Id::of(Tag::Device)), nullptr);
    EXPECT_TRUE(std::any_of(layer.parts.begin(), layer.parts.end(), [](const auto& p) {
        const auto* h = std::get_if<pane::Heading>(&p.body);
        return h != nullptr && h->text == strings::text("controls_controller");
    }));
    EXPECT_TRUE(std::any_of(layer.parts.begin(), layer.parts.end(), [](const auto& p) {
        const auto* n = std::get_if<pane::Note>(&p.body);
        return n != nullptr && n->text == strings::text("controls_touch_fixed");
    }));
    EXPECT_EQ(body<pane::Slider>(layer, Id::of(Tag::DeadZone)).value_text, "15%");
    EXPECT_EQ(body<pane::Choice>(layer, Id::of(Tag::Preset)).selected, 0u);
    // Walk is bound only to a keyboard key: nothing on the controller.
    const auto& slow = body<pane::Row>(layer, Id::row({Kind::kAction, 31}));
    // A row without presses has an empty list and a text to show in its place, rather than an
    // empty cap.
    EXPECT_TRUE(slow.presses.empty());
    EXPECT_EQ(slow.empty_caps, strings::text("controls_not_bound"));
}

TEST(ControlsScreen, PressesSortByHeldMaskAndSkipTextRows) {
    Controls c = screen();
    c.rows.push_back(Binding{C::kKeyboardZ, kJump, 2, actions::BindingContext::kAny});
    c.rows.push_back(Binding{C::kKeyboardB, kJump, 0, actions::BindingContext::kText});
    c.rows.push_back(Binding{C::kKeyboardY, kJump, 0, actions::BindingContext::kAny});
    // The order is by held mask first: Z was added before Y but comes last, because its mask is 2.
    // Space and Y share mask 0 and keep the order of their rows. B is missing, since text rows are
    // no presses.
    EXPECT_THAT(c.presses(kJump), ::testing::ElementsAre(Press{C::kKeyboardSpace, 0}, Press{C::kKeyboardY, 0},
                                                         Press{C::kKeyboardZ, 2}));
    // Bit 0 of the mask is modifier 1 and bit 1 is modifier 2. Mask 2 therefore reads Ctrl and
    // mask 1 Shift, each named after the key now bound to that modifier.
    EXPECT_EQ(c.press_words(C::kKeyboardZ, 2), "Ctrl + Z");
    EXPECT_EQ(c.press_caps(C::kKeyboardW, 1),
              (pane::Press{pane::Cap::key("Shift"), pane::Cap::plus(), pane::Cap::key("W")}));
    // Without a plain row of modifier 1 in the shown family its number stands in.
    std::erase_if(c.rows, [](const Binding& r) { return r.control == C::kKeyboardShift; });
    EXPECT_EQ(c.press_words(C::kKeyboardW, 1), "1 + W");
    // All three bits are set. Modifier 1 has just lost its key and modifier 3 has none in this
    // family, so both show their numbers, while modifier 2 still has Ctrl.
    EXPECT_THAT(c.modifier_names(0b111), ::testing::ElementsAre("1", "Ctrl", "3"));
}

TEST(ControlsScreen, CameraStepsSlidesAndTheirEffects) {
    struct Case {
        float start;
        Action action;
        float sensitivity;
    };
    const Case cases[] = {
        {1.0f, Action::slide(Id::of(Tag::Sensitivity), 0.5f), 1.65f},
        {3.0f, Action::step_by(Id::of(Tag::Sensitivity), 1), 3.0f},
        {1.0f, Action::step_by(Id::of(Tag::Sensitivity), -2), 0.9f},
        {1.0f, Action::slide(Id::of(Tag::Sensitivity), 0.0f), 0.25f},
        {1.0f, Action::slide(Id::of(Tag::Sensitivity), 7.0f), 3.0f},
    };
    // A slide maps 0 to 1 onto 0.25 to 3.0 and settles on steps of 0.05: the middle gives 1.625,
    // which becomes 1.65. Two steps down from 1.0 give 0.9, and values past either end are held
    // there.
    for (const Case& k : cases) {
        Controls c = screen();
        c.sensitivity = k.start;
        c.activate(k.action);
        EXPECT_FLOAT_EQ(c.sensitivity, k.sensitivity) << k.start;
        // A camera effect goes out even when the value was already at its limit, as in the step up
        // from 3.0. It carries sensitivity, dead zone and inversion together.
        ASSERT_EQ(c.effects.size(), 1u);
        EXPECT_EQ(c.effects[0], (Effect{Effect::Camera{c.sensitivity, 0.15f, false}}));
    }
    Controls c = screen(Family::Controller);
    c.dead_zone = 0.05f;
    c.activate(Action::step_by(Id::of(Tag::DeadZone), -1));
    EXPECT_FLOAT_EQ(c.dead_zone, 0.05f);
    // The dead zone runs from 0.05 to 0.40 in steps of 0.01, so three steps down from the top give
    // 0.37.
    c.activate(Action::slide(Id::of(Tag::DeadZone), 1.0f));
    EXPECT_FLOAT_EQ(c.dead_zone, 0.40f);
    c.activate(Action::step_by(Id::of(Tag::DeadZone), -3));
    EXPECT_FLOAT_EQ(c.dead_zone, 0.37f);
    EXPECT_EQ(c.effects.size(), 3u);
    EXPECT_EQ(c.screen_layer().parts.size(), screen(Family::Controller).screen_layer().parts.size());
    EXPECT_EQ(body<pane::Slider>(c.screen_layer(), Id::of(Tag::DeadZone)).value_text, "37%");

    c.activate(Action::choose(Id::of(Tag::Invert), 1));
    EXPECT_TRUE(c.invert);
    // A step of 0 flips the switch, here from on to off. A step of 1 sets it instead of flipping
    // it, so the two that follow end on and not back at off.
    c.activate(Action::step_by(Id::of(Tag::Invert), 0));
    EXPECT_FALSE(c.invert);
    c.activate(Action::step_by(Id::of(Tag::Invert), 1));
    c.activate(Action::step_by(Id::of(Tag::Invert), 1));
    EXPECT_TRUE(c.invert);
    c.activate(Action::choose(Id::of(Tag::Invert), 5));  // not an option
    EXPECT_TRUE(c.invert);
    // Three from the dead zone and four from the switch; the choice that isn't an option adds
    // none.
    EXPECT_EQ(c.effects.size(), 7u);
    // Activating a camera element as a whole does nothing.
    c.activate(Action::activate(Id::of(Tag::Sensitivity)));
    c.activate(Action::activate(Id::of(Tag::Invert)));
    EXPECT_EQ(c.effects.size(), 7u);
}

TEST(ControlsScreen, SwitchingFamilyClearsTheNotice) {
    Controls c = screen();
    wait_for(c, kJump);
    // Z is free, so it is bound at once and the screen shows a notice for the next steps to keep
    // or clear.
    tap(c, C::kKeyboardZ);
    ASSERT_TRUE(c.notice.has_value());
    // Choosing the family already shown is no switch, so the notice stays.
    c.activate(Action::choose(Id::of(Tag::Device), 0));
    EXPECT_TRUE(c.notice.has_value());
    // Steps on the tabs stop at the ends: 5 lands on the last family and -9 on the first.
    c.activate(Action::step_by(Id::of(Tag::Device), 5));
    EXPECT_EQ(c.device, Family::Controller);
    EXPECT_FALSE(c.notice.has_value());
    EXPECT_FALSE(c.highlight.has_value());
    c.activate(Action::step_by(Id::of(Tag::Device), -9));
    EXPECT_EQ(c.device, Family::KeyboardMouse);
}

TEST(ControlsScreen, RowOpensTheMenuOrAsksForAController) {
    Controls pad = screen(Family::Controller);
    // Binding a controller needs one to press. Without it the row gives a quiet notice instead of
    // a menu that would wait for nothing. The keyboard page below opens its menu under the same
    // flag.
    pad.controller_ready = false;
    pad.activate(Action::activate(Id::row(kJump)));
    EXPECT_FALSE(pad.dialog.has_value());
    EXPECT_EQ(pad.notice, strings::text("controls_connect"));
    EXPECT_EQ(pad.notice_tone, pane::Tone::Quiet);

    Controls km = screen();
    km.controller_ready = false;
    km.activate(Action::activate(Id::row(kJump)));
    ASSERT_TRUE(km.dialog.has_value());
    EXPECT_EQ(*km.dialog, Dialog{dialog::Menu{kJump}});
    EXPECT_EQ(km.pane.focus[1], Id::of(Tag::Change));
    // While the menu is open the screen's own elements do not react.
    km.activate(Action::step_by(Id::of(Tag::Sensitivity), 1));
    km.activate(Action::activate(Id::of(Tag::Reset)));
    EXPECT_TRUE(km.effects.empty());
    EXPECT_EQ(*km.dialog, Dialog{dialog::Menu{kJump}});

    const auto menu = km.dialog_layer();
    ASSERT_TRUE(menu.has_value());
    EXPECT_EQ(menu->title, "Jump");
    EXPECT_TRUE(menu->dialog);
    EXPECT_EQ(menu->width, 360);
    ASSERT_EQ(menu->parts.size(), 6u);
    EXPECT_EQ(std::get<pane::Row>(menu->parts[0].body).label, strings::text("controls_now_label"));
    // The first part shows the current press and can't take the focus, so the focus starts on the
    // Change button after it.
    EXPECT_FALSE(menu->parts[0].element().has_value());
    EXPECT_TRUE(std::get<pane::Button>(menu->parts[1].body).primary);
    EXPECT_FALSE(std::get<pane::Button>(menu->parts[3].body).disabled);

    // Back leaves one level at a time: the first closes the menu, the second asks to close the
    // screen.
    km.activate(Action::back());
    EXPECT_FALSE(km.dialog.has_value());
    km.activate(Action::back());
    EXPECT_EQ(km.effects, (std::vector<Effect>{Effect{Effect::Close{}}}));
}

TEST(ControlsScreen, PresetAppliesOnlyAcrossTheExactPreset) {
    Controls c = screen(Family::Controller);
    EXPECT_FALSE(c.controller_preset_shown());
    c.activate(Action::choose(Id::of(Tag::Preset), 1));
    EXPECT_TRUE(c.controller_preset_shown());
    EXPECT_EQ(body<pane::Choice>(c.screen_layer(), Id::of(Tag::Preset)).selected, 1u);
    ASSERT_EQ(c.effects.size(), 1u);
    const auto& saved = std::get<Effect::Save>(c.effects[0].value);
    // Applying the preset replaces and saves the controller's section alone, in a single effect.
    EXPECT_EQ(saved.section, "bindings.gamepad");
    EXPECT_EQ(saved.rows, preset_rows());
    EXPECT_FALSE(c.notice.has_value());

    // One extra controller row makes it custom; "direct" then keeps it.
    c.rows.push_back(Binding{C::kGamepadView, kJump, 1, actions::BindingContext::kAny});
    EXPECT_FALSE(c.controller_preset_shown());
    EXPECT_EQ(body<pane::Choice>(c.screen_layer(), Id::of(Tag::Preset)).selected, 0u);
    // Option 0 stands both for the defaults and for custom rows. Choosing it with custom rows must
    // save nothing, or the player's own bindings would be lost.
    c.activate(Action::choose(Id::of(Tag::Preset), 0));
    EXPECT_EQ(c.effects.size(), 1u);
    // A step on the choice saves nothing here either.
    c.activate(Action::step_by(Id::of(Tag::Preset), 1));
    EXPECT_EQ(c.effects.size(), 1u);

    Controls back = screen(Family::Controller);
    back.activate(Action::choose(Id::of(Tag::Preset), 1));
    // From the exact preset, option 0 does mean the defaults, and they are put back.
    back.activate(Action::choose(Id::of(Tag::Preset), 0));
    std::vector<Binding> pad_defaults;
    // The preset holds rows of both families, while a save carries one section, so the expected
    // rows are picked out by section.
    for (const Binding& r : walk()) {
        if (actions::section_of(r.control) == "bindings.gamepad") pad_defaults.push_back(r);
    }
    EXPECT_EQ(std::get<Effect::Save>(back.effects.back().value).rows, pad_defaults);
}

TEST(Rebinding, ModifierKeyAloneBindsTheKey) {
    Controls c = screen();
    wait_for(c, kJump);
    // A modifier key may be the start of a chord or the press itself. It is only held and noted as
    // pending here, and its release without another key settles it.
    c.captured(C::kKeyboardShift, true);
    EXPECT_EQ(std::get<dialog::Waiting>(*c.dialog).held, 0b001);
    EXPECT_EQ(std::get<dialog::Waiting>(*c.dialog).pending, C::kKeyboardShift);
    c.captured(C::kKeyboardShift, false);
    // Shift alone is the press; modifier 1 holds it, so the screen asks.
    ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Conflict>(*c.dialog));
    const auto& conflict = std::get<dialog::Conflict>(*c.dialog);
    // The mask is 0, since Shift is now the key and not something held with it.
    EXPECT_EQ(conflict.press, (Press{C::kKeyboardShift, 0}));
    EXPECT_EQ(conflict.other, kModifier1);
    EXPECT_EQ(conflict.give_back, (Press{C::kKeyboardSpace, 0}));
    c.activate(Action::activate(Id::of(Tag::ClearOther)));
    EXPECT_THAT(c.presses(kJump), ::testing::ElementsAre(Press{C::kKeyboardShift, 0}));
}

TEST(Rebinding, ChordTakesTheModifiersHeldWhenTheKeyGoesDown) {
    Controls c = screen();
    wait_for(c, kRoll, Tag::AddAnother);
    c.captured(C::kKeyboardShift, true);
    // The chord is complete when Z goes down, with the mask held at that moment, 1 for Shift. The
    // wait is over by the time Shift is released, so that release binds nothing more.
    c.captured(C::kKeyboardZ, true);
    EXPECT_FALSE(c.dialog.has_value());
    c.captured(C::kKeyboardShift, false);
    EXPECT_EQ(count_rows(c, C::kKeyboardZ, 1), 1u);
    EXPECT_EQ(c.notice, "Roll is now Shift + Z.");
    EXPECT_EQ(c.notice_tone, pane::Tone::Good);
    EXPECT_EQ(c.highlight, kRoll);
    ASSERT_EQ(c.effects.size(), 1u);
    EXPECT_EQ(std::get<Effect::Save>(c.effects[0].value).section, "bindings.keyboard_mouse");
}

TEST(Rebinding, TwoModifiersPressedAndReleasedBindNothing) {
    Controls c = screen();
    wait_for(c, kJump);
    // Two of the five seconds pass, and then a press sets the count back to 5. A slow chord
    // therefore doesn't run out between its keys.
    c.tick(2.0f);
    c.captured(C::kKeyboardShift, true);
    EXPECT_EQ(std::get<dialog::Waiting>(*c.dialog).seconds_left, 5.0f);
    c.tick(2.0f);
    c.captured(C::kKeyboardControl, true);
    EXPECT_EQ(std::get<dialog::Waiting>(*c.dialog).seconds_left, 5.0f);
    EXPECT_EQ(std::get<dialog::Waiting>(*c.dialog).held, 0b011);
    // With a second modifier down the screen no longer takes either one as the press. Releasing
    // both leaves the wait open with nothing held and nothing saved, and the player can go on.
    c.captured(C::kKeyboardControl, false);
    c.captured(C::kKeyboardShift, false);
    ASSERT_TRUE(c.dialog.has_value());
    EXPECT_EQ(std::get<dialog::Waiting>(*c.dialog).held, 0);
    EXPECT_TRUE(c.effects.empty());
    // The capture box shows the held modifiers and a blank for the key to come.
    c.captured(C::kKeyboardShift, true);
    const auto layer = c.dialog_layer();
    const auto& capture = std::get<pane::Capture>(layer->parts[1].body);
    EXPECT_EQ(capture.caps, (pane::Press{pane::Cap::key("Shift"), pane::Cap::plus(), pane::Cap::blank()}));
}

TEST(Rebinding, AModifierTargetTakesAModifierKeyOnItsPress) {
    Controls c = screen();
    wait_for(c, kModifier1);
    // A target that is itself a modifier can't be part of a chord, so a modifier key is taken as
    // it goes down, with no wait for its release.
    c.captured(C::kKeyboardControl, true);
    // Control belongs to modifier 2: a conflict, asked on the press.
    ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Conflict>(*c.dialog));
    c.activate(Action::activate(Id::of(Tag::Cancel)));
    wait_for(c, kModifier1);
    // Shift already belongs to modifier 1, so giving it again is no conflict and ends the wait at
    // once.
    c.captured(C::kKeyboardShift, true);
    EXPECT_FALSE(c.dialog.has_value());
    EXPECT_EQ(c.notice, "Tier 2, held is now Shift.");
}

TEST(Rebinding, ChangingToTheSamePressIsNoConflict) {
    Controls c = screen();
    wait_for(c, kForward);
    tap(c, C::kKeyboardW);
    EXPECT_FALSE(c.dialog.has_value());
    // The old row is replaced and not doubled: one row for W remains, with the usual notice.
    EXPECT_EQ(count_rows(c, C::kKeyboardW), 1u);
    EXPECT_THAT(c.presses(kForward), ::testing::ElementsAre(Press{C::kKeyboardW, 0}));
    EXPECT_EQ(c.notice, "Move forward is now W.");
}

TEST(Rebinding, AddAnotherConflictClearsTheOtherTarget) {
    Controls c = screen();
    c.rows.push_back(Binding{C::kKeyboardZ, kRoll, 0, actions::BindingContext::kAny});
    wait_for(c, kJump, Tag::AddAnother);
    tap(c, C::kKeyboardZ);
    ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Conflict>(*c.dialog));
    // The focus starts on Cancel, so a hasty confirm changes nothing.
    EXPECT_EQ(c.pane.focus[1], Id::of(Tag::Cancel));
    const auto layer = c.dialog_layer();
    EXPECT_EQ(layer->title, "Z is already used by Roll");
    const auto& swap = std::get<pane::Button>(find(*layer, Id::of(Tag::Swap))->body);
    // Adding a press replaces none, so there is nothing to give the other target. The Swap button
    // stays visible but disabled, takes no focus, and a note says why.
    EXPECT_TRUE(swap.disabled);
    EXPECT_FALSE(find(*layer, Id::of(Tag::Swap))->element().has_value());
    EXPECT_TRUE(std::any_of(layer->parts.begin(), layer->parts.end(), [](const auto& p) {
        const auto* n = std::get_if<pane::Note>(&p.body);
        return n != nullptr && n->text == strings::format("controls_no_swap", {{"action", "Jump"}, {"other", "Roll"}});
    }));
    c.activate(Action::activate(Id::of(Tag::Swap)));  // nothing to give back
    ASSERT_TRUE(c.dialog.has_value());
    c.activate(Action::activate(Id::of(Tag::ClearOther)));
    EXPECT_FALSE(c.dialog.has_value());
    EXPECT_THAT(c.presses(kJump), ::testing::ElementsAre(Press{C::kKeyboardSpace, 0}, Press{C::kKeyboardZ, 0}));
    // Roll loses only the press in question and keeps its two others.
    EXPECT_THAT(c.presses(kRoll), ::testing::ElementsAre(Press{C::kKeyboardAlt, 0}, Press{C::kPointerBack, 0}));
    EXPECT_EQ(c.notice, "Jump is now Z.");
}

TEST(Rebinding, SwapGivesTheOtherTargetTheReplacedPress) {
    Controls c = screen();
    wait_for(c, kJump);
    tap(c, C::kKeyboardAlt);  // roll's key
    ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Conflict>(*c.dialog));
    // Change replaces Jump's Space, and that press is kept in the dialog as what a swap would hand
    // over.
    EXPECT_EQ(std::get<dialog::Conflict>(*c.dialog).give_back, (Press{C::kKeyboardSpace, 0}));
    c.activate(Action::activate(Id::of(Tag::Swap)));
    EXPECT_THAT(c.presses(kJump), ::testing::ElementsAre(Press{C::kKeyboardAlt, 0}));
    // Alt leaves Roll and Space is added after its remaining press, so the order of Roll's presses
    // changes.
    EXPECT_THAT(c.presses(kRoll), ::testing::ElementsAre(Press{C::kPointerBack, 0}, Press{C::kKeyboardSpace, 0}));
    EXPECT_EQ(c.notice, "Jump is now Alt, and Roll is now Space.");

    Controls keep = screen();
    wait_for(keep, kJump);
    tap(keep, C::kKeyboardAlt);
    keep.activate(Action::activate(Id::of(Tag::Cancel)));
    // Nothing is written to the rows until the question is answered, so Cancel has nothing to undo
    // and no save goes out.
    EXPECT_EQ(keep.rows, walk());
    EXPECT_TRUE(keep.effects.empty());
}

TEST(Rebinding, SilenceEndsTheWaitAfterFiveSeconds) {
    Controls c = screen();
    wait_for(c, kJump);
    std::vector<std::string> stops;
    const auto stop_note = [&] {
        const auto layer = c.dialog_layer();
        return std::get<pane::Note>(layer->parts[3].body).text;
    };
    for (int i = 0; i < 5; ++i) {
        stops.push_back(stop_note());
        // Slightly under a second, to show that the count is rounded up: 5.0 and 4.001 both read
        // 5, 3.002 reads 4, and after five ticks 0.005 still reads 1. The next 0.01 takes it below
        // zero and ends the wait.
        c.tick(0.999f);
    }
    EXPECT_THAT(stops, ::testing::ElementsAre("Stops in 5 s", "Stops in 5 s", "Stops in 4 s", "Stops in 3 s",
                                              "Stops in 2 s"));
    stops.clear();
    stops.push_back(stop_note());
    EXPECT_EQ(stops[0], "Stops in 1 s");
    c.tick(0.01f);
    EXPECT_FALSE(c.dialog.has_value());
    EXPECT_EQ(c.notice, strings::format("controls_nothing_pressed", {{"action", "Jump"}}));
    EXPECT_EQ(c.notice_tone, pane::Tone::Quiet);
    EXPECT_EQ(c.highlight, kJump);
    EXPECT_EQ(c.rows, walk());
}

TEST(Rebinding, EscapeCancelsOnBothFamiliesAndBackIsAButton) {
    Controls pad = screen(Family::Controller);
    wait_for(pad, kJump);
    const auto layer = pad.dialog_layer();
    const std::string cancels = strings::format("controls_key_cancels", {{"key", "Esc"}});
    // Escape works in the controller's wait too, but the dialog doesn't mention it there.
    EXPECT_TRUE(std::none_of(layer->parts.begin(), layer->parts.end(), [&](const auto& p) {
        const auto* n = std::get_if<pane::Note>(&p.body);
        return n != nullptr && n->text == cancels;
    }));
    EXPECT_EQ(layer->title, "Press a button for Jump");
    // A key of the other family is ignored rather than bound, and the wait goes on.
    tap(pad, C::kKeyboardW);  // not a controller control
    ASSERT_TRUE(pad.dialog.has_value());
    // Escape acts on its press and leaves no notice, unlike a wait that runs out.
    pad.captured(C::kKeyboardEscape, true);
    EXPECT_FALSE(pad.dialog.has_value());
    EXPECT_FALSE(pad.notice.has_value());

    wait_for(pad, kJump);
    // In a wait the controller's Back is a button like the others. It asks about action 64, which
    // holds it, and doesn't cancel.
    tap(pad, C::kGamepadBack);
    ASSERT_TRUE(pad.dialog && std::holds_alternative<dialog::Conflict>(*pad.dialog));
    EXPECT_EQ(std::get<dialog::Conflict>(*pad.dialog).other, (BindingTarget{Kind::kAction, 64}));

    Controls km = screen();
    wait_for(km, kJump);
    const auto keys = km.dialog_layer();
    EXPECT_TRUE(std::any_of(keys->parts.begin(), keys->parts.end(), [&](const auto& p) {
        const auto* n = std::get_if<pane::Note>(&p.body);
        return n != nullptr && n->text == cancels;
    }));
    EXPECT_EQ(keys->parts.back().id, Id::of(Tag::Cancel));
    // Pointer movement and the camera axis can't be bound. If they could, moving the mouse would
    // end the wait before a key was pressed.
    tap(km, C::kPointerMove);
    tap(km, C::kCameraHorizontal);
    ASSERT_TRUE(km.dialog.has_value());
    // Without a pointer the dialog no longer ends with the Cancel button, since in a wait the
    // other controls count as presses and couldn't reach it.
    km.pointer = false;
    EXPECT_NE(km.dialog_layer()->parts.back().id, Id::of(Tag::Cancel));
}

TEST(Rebinding, ResetReturnsTheShownFamilyToItsDefaults) {
    Controls pad = screen(Family::Controller);
    // Four changes to tell apart: the preset and the text row belong to the controller, the Z row
    // to the keyboard, and the dead zone to the camera values.
    pad.activate(Action::choose(Id::of(Tag::Preset), 1));
    pad.rows.push_back(Binding{C::kGamepadUp, kJump, 0, actions::BindingContext::kText});
    pad.rows.push_back(Binding{C::kKeyboardZ, kJump, 0, actions::BindingContext::kAny});
    pad.dead_zone = 0.3f;
    // Drops the preset's save, so the count below is that of the reset alone.
    pad.effects.clear();
    pad.activate(Action::activate(Id::of(Tag::Reset)));
    EXPECT_EQ(*pad.dialog, Dialog{dialog::Reset{}});
    EXPECT_EQ(pad.pane.focus[1], Id::of(Tag::Cancel));
    const auto ask = pad.dialog_layer();
    EXPECT_EQ(ask->title, "Reset controls for Controller?");
    // The dead zone is mentioned because the controller's reset changes it as well; the second
    // note names the family that stays as it is.
    EXPECT_EQ(std::get<pane::Note>(ask->parts[0].body).text,
              strings::format("controls_reset_body", {{"kind", "Controller"}}) + " " +
                  strings::text("controls_reset_dead_zone"));
    EXPECT_EQ(std::get<pane::Note>(ask->parts[1].body).text,
              strings::format("controls_reset_stays", {{"kinds", "Keyboard and mouse"}}));
    pad.activate(Action::activate(Id::of(Tag::ConfirmReset)));
    ASSERT_EQ(pad.effects.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Effect::Save>(pad.effects[0].value));
    // Only the dead zone goes back to its default, but the effect carries the other camera values
    // with it.
    EXPECT_EQ(pad.effects[1], (Effect{Effect::Camera{1.0f, 0.15f, false}}));
    EXPECT_EQ(pad.dead_zone, 0.15f);
    EXPECT_EQ(count_rows(pad, C::kKeyboardZ), 1u);  // the other family stays
    // Reset replaces the whole section, and text rows of the family go with it.
    EXPECT_EQ(std::count_if(pad.rows.begin(), pad.rows.end(),
                            [](const Binding& r) { return r.context == actions::BindingContext::kText; }),
              0);
    EXPECT_EQ(pad.notice, strings::format("controls_reset_done", {{"kind", "Controller"}}));

    Controls km = screen(Family::KeyboardMouse, {Family::KeyboardMouse});
    km.dead_zone = 0.3f;
    km.activate(Action::activate(Id::of(Tag::Reset)));
    EXPECT_EQ(std::get<pane::Note>(km.dialog_layer()->parts[1].body).text, strings::text("controls_reset_stays_alone"));
    km.activate(Action::activate(Id::of(Tag::ConfirmReset)));
    EXPECT_EQ(km.effects.size(), 1u);
    // The keyboard's reset leaves the dead zone at 0.3 and so sends the save without a camera
    // effect.
    EXPECT_EQ(km.dead_zone, 0.3f);
}

TEST(Rebinding, TextRowsSurviveEveryStepButReset) {
    const Binding text_row{C::kKeyboardY, kJump, 0, actions::BindingContext::kText};
    Controls c = screen();
    c.rows.push_back(text_row);
    // Looks for the exact row with its text context, so an ordinary row for the same key and
    // target doesn't count.
    const auto has_text_row = [&] { return std::find(c.rows.begin(), c.rows.end(), text_row) != c.rows.end(); };
    wait_for(c, kJump);
    // Jump already has Y in the text context. That isn't seen as a conflict or as the same press,
    // and a second row with the ordinary context is added beside it.
    tap(c, C::kKeyboardY);  // the text row is no press
    EXPECT_TRUE(has_text_row());
    c.activate(Action::activate(Id::row(kJump)));
    // Clear removes Jump's presses, which the text row isn't one of.
    c.activate(Action::activate(Id::of(Tag::Clear)));
    EXPECT_TRUE(has_text_row());
    EXPECT_TRUE(c.presses(kJump).empty());
    // Clear and Default leave no notice.
    EXPECT_FALSE(c.notice.has_value());
    c.activate(Action::activate(Id::row(kJump)));
    c.activate(Action::activate(Id::of(Tag::Default)));
    EXPECT_TRUE(has_text_row());
    EXPECT_FALSE(c.notice.has_value());
    EXPECT_THAT(c.presses(kJump), ::testing::ElementsAre(Press{C::kKeyboardSpace, 0}));
    wait_for(c, kJump);
    // Alt is Roll's key, so this path goes through a conflict and a swap, which rewrites the rows
    // of two targets.
    tap(c, C::kKeyboardAlt);
    c.activate(Action::activate(Id::of(Tag::Swap)));
    EXPECT_TRUE(has_text_row());
    wait_for(c, kJump, Tag::AddAnother);
    tap(c, C::kPointerBack);
    c.activate(Action::activate(Id::of(Tag::ClearOther)));
    EXPECT_TRUE(has_text_row());
    // The press just added is the last row of the save.
    ASSERT_EQ(std::get<Effect::Save>(c.effects.back().value).rows.back(), (Binding{C::kPointerBack, kJump, 0, {}}));
    c.activate(Action::activate(Id::of(Tag::Reset)));
    c.activate(Action::activate(Id::of(Tag::ConfirmReset)));
    EXPECT_FALSE(has_text_row());
}

TEST(ControlsKeys, MoveFocusStepAndActivate) {
    Controls c = screen();
    pane::FrontFrame list;
    const pane::Frame f = desktop(700);
    // The focus moves over the laid-out parts, so the screen has to be shown first. This also puts
    // the initial focus on the first element.
    c.show(f, list);
    EXPECT_EQ(c.pane.focus[0], Id::of(Tag::Sensitivity));
    c.key(Nav::Up);
    // Moving up from the first element doesn't wrap round to the last.
    EXPECT_EQ(c.pane.focus[0], Id::of(Tag::Sensitivity));
    c.key(Nav::Right);
    // A sideways key steps the focused value: one step of 0.05 from 1.0.
    EXPECT_FLOAT_EQ(c.sensitivity, 1.05f);
    c.key(Nav::Down);
    EXPECT_EQ(c.pane.focus[0], Id::of(Tag::Invert));
    c.key(Nav::Activate);
    EXPECT_TRUE(c.invert);
    c.key(Nav::Down);
    c.key(Nav::Right);
    EXPECT_EQ(c.device, Family::Controller);
    c.key(Nav::Activate);  // tabs: nothing
    EXPECT_EQ(c.device, Family::Controller);
    // More presses than there are elements. The focus stops on Back, which comes after Reset in
    // this order, and the page has scrolled along with it.
    for (int i = 0; i < 80; ++i) c.key(Nav::Down);
    EXPECT_EQ(c.pane.focus[0], Id::of(Tag::Back));
    EXPECT_GT(c.pane.scroll[0], 0);
    c.key(Nav::Up);
    EXPECT_EQ(c.pane.focus[0], Id::of(Tag::Reset));
    c.key(Nav::Activate);
    ASSERT_TRUE(c.dialog.has_value());
    // Lays out the dialog just opened, so the keys have its buttons to move between.
    c.show(f, list);
    // The reset question starts on Cancel, and the confirming button is above it.
    c.key(Nav::Up);
    EXPECT_EQ(c.pane.focus[1], Id::of(Tag::ConfirmReset));
    c.key(Nav::Back);
    EXPECT_FALSE(c.dialog.has_value());
    c.key(Nav::Back);
    EXPECT_EQ(c.effects.back(), (Effect{Effect::Close{}}));
}

TEST(ControlsPointer, SlidersFollowTheDragAndRowsOpenOnRelease) {
    Controls c = screen();
    pane::FrontFrame list;
    const pane::Frame f = desktop(700);
    c.show(f, list);
    // A reference into the pane's stored layout, which the presses below are tested against.
    // Calling show again would replace what it and the iterators point to.
    const auto& laid = c.pane.layers[0]->layout;
    const auto spot = std::find_if(laid.spots.begin(), laid.spots.end(),
                                   [](const auto& s) { return s.id == Id::of(Tag::Sensitivity); });
    ASSERT_NE(spot, laid.spots.end());
    const pane::Rect track = spot->items[0];
    c.press({track.x, track.y + 1});
    // The left end of the track is the smallest value, and it is set on the press, before any
    // movement.
    EXPECT_FLOAT_EQ(c.sensitivity, 0.25f);
    // Once grabbed, the slider follows the pointer sideways even 200 units below the track. The
    // middle gives 1.65, the same as an action's slide to 0.5.
    c.drag({track.x + track.w / 2, track.y + 200});
    EXPECT_FLOAT_EQ(c.sensitivity, 1.65f);
    c.release({track.x + track.w / 2, track.y + 200});
    // One effect for the press and one for the drag; the release adds none.
    EXPECT_EQ(c.effects.size(), 2u);

    const auto row = std::find_if(laid.spots.begin(), laid.spots.end(),
                                  [](const auto& s) { return s.id == Id::row(kInteract); });
    ASSERT_NE(row, laid.spots.end());
    const pane::Point on{row->rect.x + 5, row->rect.y + 5};
    // A row takes the focus on the press but opens on the release, so the player can still slide
    // off it to change their mind.
    c.press(on);
    EXPECT_EQ(c.pane.focus[0], Id::row(kInteract));
    c.release({row->rect.x + 5, row->rect.bottom() + 30});  // released elsewhere
    EXPECT_FALSE(c.dialog.has_value());
    c.press(on);
    c.release(on);
    ASSERT_TRUE(c.dialog.has_value());
    EXPECT_EQ(*c.dialog, Dialog{dialog::Menu{kInteract}});
}

TEST(ControlsPointer, TouchDragScrollsAfterTwelveUnits) {
    Controls c = screen();
    c.touch = true;
    pane::FrontFrame list;
    const pane::Frame f = desktop(400);
    c.show(f, list);
    const auto& laid = c.pane.layers[0]->layout;
    const pane::Point start{laid.view.x + 30, laid.view.y + 100};
    c.press(start);
    // Ten units are still a tap with an unsteady finger, so the page stays put.
    c.drag({start.x, start.y - 10});
    EXPECT_EQ(c.pane.scroll[0], 0);
    c.drag({start.x, start.y - 60});
    // Past the threshold the page moves by the full 60 units, not by what is left after the first
    // twelve.
    EXPECT_EQ(c.pane.scroll[0], 60);
    c.drag({start.x, start.y - 100000});
    // A drag far beyond the end stops where the content's last part fills the view.
    EXPECT_EQ(c.pane.scroll[0], laid.content - laid.view.h);
    c.release({start.x, start.y - 100000});
    // A touch that became a scroll doesn't count as a tap on the row under it.
    EXPECT_FALSE(c.dialog.has_value());
}

// The pointer pressed and released on a drawn element of the top layer, as
// the player clicks it; false when it is not drawn there.
bool click(Controls& c, const Id& id) {
    pane::FrontFrame list;
    const pane::Frame f = desktop(700);
    // Layer 1 is the dialog and lies on top, so while one is open the clicks have to look there.
    const std::size_t l = c.dialog ? 1 : 0;
    c.pane.focus[l] = id;  // scrolled into view first
    c.show(f, list);
    // The first show gives reveal_focus a layout to scroll by, and the second lays the parts out
    // again at the new position. Without it the click would go to the old place.
    pane::reveal_focus(c.pane, l);
    c.show(f, list);
    const auto& laid = c.pane.layers[l]->layout;
    std::optional<pane::Rect> at;
    for (const auto& spot : laid.spots) {
        if (spot.id == id) at = spot.rect;
    }
    // The Back button is kept beside the spots and not among them.
    if (laid.back && laid.back->second == id) at = laid.back->first;
    if (!at) return false;
    const pane::Point middle{at->x + at->w / 2, at->y + at->h / 2};
    c.press(middle);
    c.release(middle);
    return true;
}

TEST(ControlsPointer, EachDrawnButtonOfTheScreenAndItsDialogsDoesItsJob) {
    const std::vector<Press> jump_default{{C::kKeyboardSpace, 0}};
    const struct {
        const char* name;
        std::vector<Id> clicks;  // the last one is the button under test
        std::optional<Control> pressed;  // taken by the wait before the last click
        std::vector<Press> jump;  // jump's presses afterwards
        bool saved;
        bool dialog_stays;
    } cases[] = {
        {"done", {Id::row(kJump), Id::of(Tag::Done)}, {}, jump_default, false, false},
        {"clear", {Id::row(kJump), Id::of(Tag::Clear)}, {}, {}, true, false},
        {"change then cancel", {Id::row(kJump), Id::of(Tag::Change), Id::of(Tag::Cancel)}, {}, jump_default, false,
         false},
        {"add another waits", {Id::row(kJump), Id::of(Tag::AddAnother)}, {}, jump_default, false, true},
        {"swap", {Id::row(kJump), Id::of(Tag::Change), Id::of(Tag::Swap)}, C::kKeyboardAlt,
         {{C::kKeyboardAlt, 0}}, true, false},
        {"clear the other", {Id::row(kJump), Id::of(Tag::AddAnother), Id::of(Tag::ClearOther)}, C::kKeyboardAlt,
         {{C::kKeyboardSpace, 0}, {C::kKeyboardAlt, 0}}, true, false},
        {"cancel the conflict", {Id::row(kJump), Id::of(Tag::Change), Id::of(Tag::Cancel)}, C::kKeyboardAlt,
         jump_default, false, false},
        {"reset then cancel", {Id::of(Tag::Reset), Id::of(Tag::Cancel)}, {}, jump_default, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Controls c = screen();
        for (std::size_t i = 0; i < k.clicks.size(); ++i) {
            // The key goes in just before the last click, when the wait is open, and brings up the
            // conflict that the last button answers. Earlier it would have no wait to take it.
            if (i + 1 == k.clicks.size() && k.pressed) tap(c, *k.pressed);
            ASSERT_TRUE(click(c, k.clicks[i])) << "not drawn: click " << i;
            if (i + 1 < k.clicks.size()) {
                // A click before the last has to leave a dialog open, as the next button is drawn
                // there.
                ASSERT_TRUE(c.dialog.has_value()) << "click " << i;
            }
        }
        EXPECT_EQ(c.presses(kJump), k.jump);
        // A button that changes the bindings sends one save; the ones that only cancel, wait or
        // leave send none.
        EXPECT_EQ(c.effects.size(), k.saved ? 1u : 0u);
        EXPECT_EQ(c.dialog.has_value(), k.dialog_stays);
    }

    // Default puts back the one default press after a change, Reset's
    // confirmation the whole family's, and Back leaves the screen.
    Controls c = screen();
    wait_for(c, kJump);
    // Y is free and replaces Space without a question, which gives Default something to put back.
    tap(c, C::kKeyboardY);
    ASSERT_THAT(c.presses(kJump), ::testing::ElementsAre(Press{C::kKeyboardY, 0}));
    ASSERT_TRUE(click(c, Id::row(kJump)));
    ASSERT_TRUE(click(c, Id::of(Tag::Default)));
    EXPECT_EQ(c.presses(kJump), jump_default);
    wait_for(c, kJump);
    tap(c, C::kKeyboardY);
    ASSERT_TRUE(click(c, Id::of(Tag::Reset)));
    // Drops the saves of the changes before, so that what is counted next comes from the reset.
    c.effects.clear();
    ASSERT_TRUE(click(c, Id::of(Tag::ConfirmReset)));
    EXPECT_EQ(c.presses(kJump), jump_default);
    EXPECT_FALSE(c.dialog.has_value());
    ASSERT_EQ(c.effects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Effect::Save>(c.effects[0].value));
    c.effects.clear();
    ASSERT_TRUE(click(c, Id::of(Tag::Back)));
    EXPECT_EQ(c.effects, (std::vector<Effect>{Effect{Effect::Close{}}}));
}

TEST(ControlsScreen, ShowDrawsBothLayersWithTheDialogOnTop) {
    Controls c = screen();
    c.activate(Action::activate(Id::row(kSlot1)));
    pane::FrontFrame list;
    const pane::Frame f = desktop(700);
    c.show(f, list);
    ASSERT_TRUE(c.pane.layers[1].has_value());
    EXPECT_EQ(c.pane.layers[1]->layer.title, "Slot 1");
    // The dialog panel is drawn after (over) the screen panel.
    const auto screen_panel = std::find_if(list.panels.begin(), list.panels.end(), [&](const auto& p) {
        return p.rect == c.pane.layers[0]->layout.panel;
    });
    const auto dialog_panel = std::find_if(list.panels.begin(), list.panels.end(), [&](const auto& p) {
        return p.rect == c.pane.layers[1]->layout.panel;
    });
    ASSERT_NE(screen_panel, list.panels.end());
    ASSERT_NE(dialog_panel, list.panels.end());
    // Panels are drawn in the order of the list, so the later one covers the earlier.
    EXPECT_LT(screen_panel - list.panels.begin(), dialog_panel - list.panels.begin());
    // The dialog's title is also in the text to be read aloud.
    EXPECT_THAT(c.pane.spoken, ::testing::Contains("Slot 1"));
}

// The keyboard's page keys and the mouse's further buttons reach a waiting
// dialog as presses of their own; a press another target holds asks first.
TEST(ControlsPad, WaitingTakesMouseButtonsAndPageKeys) {
    for (const Control code : {C::kPointerSecondary, C::kPointerMiddle, C::kPointerBack, C::kKeyboardPageUp,
                               C::kKeyboardPageDown}) {
        Controls c = screen();
        // Counted before the wait, as binding the control would add a row and make it look taken
        // from the start.
        const bool held_elsewhere = count_rows(c, code) > 0;
        wait_for(c, kJump, Tag::AddAnother);
        // Outside a wait page up and page down scroll the screen, so this also shows that an open
        // wait gets them first.
        c.control(code, true);
        c.control(code, false);
        if (held_elsewhere) {
            ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Conflict>(*c.dialog)) << int(code);
            EXPECT_EQ(std::get<dialog::Conflict>(*c.dialog).press, (Press{code, 0}));
        } else {
            EXPECT_FALSE(c.dialog.has_value()) << int(code);
            const std::vector<Press> now = c.presses(kJump);
            EXPECT_NE(std::find(now.begin(), now.end(), Press{code, 0}), now.end()) << int(code);
        }
    }
}

TEST(ControlsPad, AControllerOnlyPlayerRebindsAndLeaves) {
    Controls c = screen(Family::Controller, {Family::Controller});
    // The kind is controller but no pad is active yet, so the rows couldn't be rebound at this
    // point.
    c.follow_input(1, false);
    EXPECT_FALSE(c.controller_ready);
    pane::FrontFrame list;
    const pane::Frame f = desktop(700);
    c.show(f, list);
    // The first pad press makes the controller ready and moves the focus.
    c.control(C::kGamepadDpadDown, true);
    c.control(C::kGamepadDpadDown, false);
    EXPECT_TRUE(c.controller_ready);
    // The press that made the controller ready isn't used up by that: it also moved the focus from
    // Sensitivity to Invert.
    EXPECT_EQ(c.pane.focus[0], Id::of(Tag::Invert));
    // The stick goes down to the jump row, the bottom face button opens its menu.
    while (c.pane.focus[0] != Id::row(kJump)) {
        const std::optional<Id> before = c.pane.focus[0];
        c.control(C::kGamepadDown, true);
        // Also ends the loop: if a press no longer moves the focus, the jump row can't be reached.
        ASSERT_NE(c.pane.focus[0], before) << "the stick stopped short of the jump row";
    }
    c.control(C::kGamepadConfirm, true);
    ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Menu>(*c.dialog));
    c.show(f, list);
    EXPECT_EQ(c.pane.focus[1], Id::of(Tag::Change));
    // Confirm on Change starts the wait while the button is still down, so its release arrives
    // inside the wait and has to be ignored there.
    c.control(C::kGamepadConfirm, true);
    ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Waiting>(*c.dialog));
    // The releasing confirm is no press; the next button is the one taken.
    c.control(C::kGamepadConfirm, false);
    ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Waiting>(*c.dialog));
    c.control(C::kGamepadMount, true);
    ASSERT_TRUE(c.dialog && std::holds_alternative<dialog::Conflict>(*c.dialog));  // the mount button interacts
    c.show(f, list);
    EXPECT_EQ(c.pane.focus[1], Id::of(Tag::Cancel));
    // One step up from Cancel is the button that clears the other target.
    c.control(C::kGamepadUp, true);  // to "Clear"
    c.control(C::kGamepadConfirm, true);
    EXPECT_FALSE(c.dialog.has_value());
    // The menu's Change was used, so the new button replaces Jump's old one and doesn't join it.
    EXPECT_EQ(c.presses(kJump), (std::vector<Press>{{C::kGamepadMount, 0}}));
    ASSERT_FALSE(c.effects.empty());
    EXPECT_TRUE(std::holds_alternative<Effect::Save>(c.effects.back().value));
    // Back on the screen leaves it.
    c.show(f, list);
    c.control(C::kGamepadBack, true);
    EXPECT_EQ(c.effects.back(), (Effect{Effect::Close{}}));
}

TEST(ControlsPad, ShouldersPageAndStartCloses) {
    Controls c = screen();
    pane::FrontFrame list;
    const pane::Frame f = desktop(400);
    c.show(f, list);
    const float view = c.pane.layers[0]->layout.view.h;
    c.control(C::kGamepadRightShoulder, true);
    // One page is exactly the height of the view.
    EXPECT_FLOAT_EQ(c.pane.scroll[0], view);
    // The focus moves to the first element that shows on the new page.
    const auto& laid = c.pane.layers[0]->layout;
    const auto focused = std::find_if(laid.spots.begin(), laid.spots.end(), [&](const auto& s) { return s.id == c.pane.focus[0]; });
    ASSERT_NE(focused, laid.spots.end());
    EXPECT_GE(focused->rect.y, laid.view.y);
    EXPECT_LT(focused->rect.y, laid.view.bottom());
    // The spots are in order from top to bottom; an element before the focused one must lie above
    // the view, or the focus skipped it.
    for (auto s = laid.spots.begin(); s != focused; ++s) {
        EXPECT_FALSE(s->id && s->rect.y >= laid.view.y) << "an earlier element shows on the page";
    }
    // More pages than there are, to reach the end and press on there. The scroll is held at the
    // content's height less the view's.
    for (int i = 0; i < 20; ++i) c.control(C::kKeyboardPageDown, true);
    EXPECT_FLOAT_EQ(c.pane.scroll[0], laid.content - laid.view.h);
    EXPECT_EQ(c.pane.focus[0], Id::of(Tag::Back));  // the last element once the page cannot move
    for (int i = 0; i < 20; ++i) c.control(C::kGamepadLeftShoulder, true);
    EXPECT_FLOAT_EQ(c.pane.scroll[0], 0);
    // Paging back does the same at the top, where the focus goes to the first element once the
    // page can't move.
    EXPECT_EQ(c.pane.focus[0], Id::of(Tag::Sensitivity));
    // Start closes the screen, with a dialog open too.
    c.activate(Action::activate(Id::of(Tag::Reset)));
    ASSERT_TRUE(c.dialog.has_value());
    // Unlike Back, which would leave just the dialog, this ends the dialog and asks to close the
    // screen in one go.
    c.close();
    EXPECT_FALSE(c.dialog.has_value());
    EXPECT_EQ(c.effects.back(), (Effect{Effect::Close{}}));
}

TEST(ControlsPad, FollowsTheInputKind) {
    const struct {
        std::uint8_t kind;
        bool active;
        bool touch, pointer, ready;
    } cases[] = {{0, false, false, true, false}, {1, true, false, false, true}, {2, false, false, false, false},
                 {3, false, true, true, false}};
    for (const auto& k : cases) {
        Controls c = screen();
        // Kind 0 has a pointer, 1 is a controller without one, 2 has neither pointer nor touch,
        // and 3 has touch and counts as having a pointer. Only the controller row ends up ready,
        // and it needs the active flag for that.
        c.follow_input(k.kind, k.active);
        EXPECT_EQ(c.touch, k.touch) << int(k.kind);
        EXPECT_EQ(c.pointer, k.pointer) << int(k.kind);
        EXPECT_EQ(c.controller_ready, k.ready) << int(k.kind);
    }
    // A controller button pressed on the screen keeps it ready.
    Controls c = screen();
    c.control(C::kGamepadConfirm, true);
    // The kind and the flag both speak against a controller here, but the button seen on this
    // screen counts for more, so the rows don't lock again.
    c.follow_input(0, false);
    EXPECT_TRUE(c.controller_ready);
}

}  // namespace
}  // namespace qm_client::controls
