/*
 * Holds the state of the controls screen, draws it and turns input into changes. show() builds the
 * screen and an open dialog afresh from that state. Keys arrive through control() and key(), the
 * pointer through press(), drag() and release(), and both end in activate(). Saves, camera values
 * and the request to close leave through effects. While a dialog waits for a press, control()
 * skips navigation and feeds captured(). The rows hold the families side by side, but listing and
 * saving are limited to the section of the current device.
 */
#include "qm_client/controls/screen.hpp"

#include <algorithm>
#include <cmath>

#include "qm_client/controls/names.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::controls {
namespace {

using Tag = Id::Tag;
using Kind = BindingTarget::Kind;
using pane::Part;

constexpr BindingTarget action(std::uint32_t id) { return {Kind::kAction, id}; }
constexpr BindingTarget modifier(std::uint32_t m) { return {Kind::kModifier, m}; }

// The binding rows of the screen, section by section, in display order. The
// world section leaves out mount (54), and modifier 3 has no row.
struct Section {
    std::string_view heading;
    std::vector<BindingTarget> targets;
};
// Built on the first call and shared afterwards. target_name() shows actions 63 to 70 as slots 1
// to 8.
const std::vector<Section>& sections() {
    static const std::vector<Section> kSections = {
        {"controls_section_world", {action(61), action(90), action(94)}},
        {"controls_section_interface",
         {action(56), action(58), action(60), action(85), action(79), action(77), action(59)}},
        {"controls_section_action_bar",
         {action(63), action(64), action(65), action(66), action(67), action(68), action(69), action(70), modifier(1),
          modifier(2)}},
        {"controls_section_movement",
         {action(21), action(22), action(23), action(24), action(27), action(78), action(31), action(95)}},
    };
    return kSections;
}

// The camera ranges and their steps.
struct Range {
    float low;
    float high;
    float step;
    // Used for NaN only; a value outside the range goes to the nearer end instead.
    float fallback;
};
// screen_layer() writes these bounds out again as numbers, 2.75 being 3.0 - 0.25 and 0.35 being
// 0.40 - 0.05. Change both places together, or the sliders no longer match the values.
constexpr Range kSensitivity{0.25f, 3.0f, 0.05f, 1.0f};
constexpr Range kDeadZone{0.05f, 0.40f, 0.01f, 0.15f};

// A value of the range; anything outside it (NaN included) is brought in.
float within(float v, const Range& r) {
    // Tested first because std::clamp would hand NaN back: its comparisons with NaN are false.
    if (std::isnan(v)) return r.fallback;
    return std::clamp(v, r.low, r.high);
}

// Half away from zero, in 32-bit floats as the steps are defined.
float nearest(float v) { return std::round(v); }

// Turns a slider position into a value on the step grid, counted from the low end. For
// sensitivity, position 0.25 lies at 0.9375, which is 13.75 steps, rounds to 14 and gives 0.95.
// Positions outside 0 to 1 are clamped, and NaN counts as the low end.
float slid(float fraction, const Range& r) {
    const float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    const float k = nearest((r.low + f * (r.high - r.low) - r.low) / r.step);
    return std::clamp(r.low + k * r.step, r.low, r.high);
}

// Snaps to the grid before moving, since a value from the settings need not lie on it: sensitivity
// 1.02 is 15.4 steps up, counts as 15, and one step more gives 1.05. Steps past an end stop there.
float stepped(float value, int n, const Range& r) {
    const float k = nearest((value - r.low) / r.step) + static_cast<float>(n);
    return std::clamp(r.low + k * r.step, r.low, r.high);
}

// A camera value as the percent shown beside its slider.
std::string percent(float v) {
    // Rounded before the cast, which would otherwise cut a product just below a whole number down
    // by one.
    const std::string value = std::to_string(static_cast<int>(nearest(v * 100.0f)));
    return strings::format("controls_percent", {{"value", value}});
}

bool is_gamepad_row(const Binding& row) { return actions::section_of(row.control) == actions::kGamepadSection; }

Part<Id> part(pane::Body body, std::optional<Id> id = std::nullopt) { return Part<Id>{std::move(body), id}; }

}  // namespace

std::string_view section(Family family) {
    return family == Family::Controller ? actions::kGamepadSection : actions::kKeyboardMouseSection;
}

std::string family_text(Family family) {
    return strings::text(family == Family::Controller ? "controls_controller" : "controls_keyboard_mouse");
}

// Settles the state without queuing an effect. An empty offer becomes the controller alone, so
// devices has an entry to fall back on; an initial family that is not on offer gives way to the
// first.
Controls::Controls(std::vector<Family> offered, Family initial, std::vector<Binding> rows_, std::vector<Binding> defaults_,
                   const qm_proto::settings::Interface& settings)
    : devices(std::move(offered)), rows(std::move(rows_)), defaults(std::move(defaults_)) {
    if (devices.empty()) devices.push_back(Family::Controller);
    device = std::find(devices.begin(), devices.end(), initial) != devices.end() ? initial : devices.front();
    sensitivity = within(settings.camera_sensitivity, kSensitivity);
    dead_zone = within(settings.gamepad_deadzone, kDeadZone);
    invert = settings.invert_y;
}

bool Controls::in_family(Control control) const { return actions::section_of(control) == section(device); }

// Lists the target's presses in the shown family, from rows bound for any context. Sorting by held
// puts bare presses first, and the stable sort keeps row order among equals: held 2, 0, 1 becomes
// 0, 1, 2.
std::vector<Press> Controls::presses(const BindingTarget& target) const {
    std::vector<Press> out;
    for (const Binding& row : rows) {
        if (row.target == target && row.context == actions::BindingContext::kAny && in_family(row.control)) {
            out.push_back({row.control, row.held});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Press& a, const Press& b) { return a.held < b.held; });
    return out;
}

// The press that Change replaces: a bare one if there is one, the earliest row winning a tie.
std::optional<Press> Controls::first_press(const BindingTarget& target) const {
    auto all = presses(target);
    if (all.empty()) return std::nullopt;
    return all.front();
}

// The same filter as presses(), but over the defaults and left in their order, which is the order
// answer() binds them in.
std::vector<Press> Controls::default_presses(const BindingTarget& target) const {
    std::vector<Press> out;
    for (const Binding& row : defaults) {
        if (row.target == target && row.context == actions::BindingContext::kAny && in_family(row.control)) {
            out.push_back({row.control, row.held});
        }
    }
    return out;
}

// Names the held modifiers, lowest first, by the key now bound to each: held 5 is 1 + 4, so
// modifiers 1 and 3. Only a bare row in the shown family can name a key; without one the number
// itself is used.
std::vector<std::string> Controls::modifier_names(std::uint8_t held) const {
    std::vector<std::string> names;
    for (std::uint32_t m = 1; m <= 3; ++m) {
        if ((held & (1u << (m - 1))) == 0) continue;
        const auto key = std::find_if(rows.begin(), rows.end(), [&](const Binding& row) {
            return row.target == modifier(m) && row.held == 0 && in_family(row.control);
        });
        names.push_back(key != rows.end() ? control_label(key->control) : std::to_string(m));
    }
    return names;
}

pane::Press Controls::press_caps(Control control, std::uint8_t held) const {
    pane::Press caps;
    for (std::string& name : modifier_names(held)) {
        caps.push_back(pane::Cap::key(std::move(name)));
        caps.push_back(pane::Cap::plus());
    }
    caps.push_back(pane::Cap::key(control_label(control)));
    return caps;
}

// The order of press_caps() as one string for use in sentences. With modifier 1 on
// kKeyboardControl, kKeyboardEqual with held 1 reads "Ctrl + =".
std::string Controls::press_words(Control control, std::uint8_t held) const {
    std::string words;
    for (const std::string& name : modifier_names(held)) words += name + " + ";
    return words + control_label(control);
}

std::string Controls::target_words(const BindingTarget& target) const { return target_name(target); }

// Compares without regard to order. The search catches a changed or foreign row, the count a
// missing one; a single difference makes the screen show the direct choice.
bool Controls::controller_preset_shown() const {
    const std::vector<Binding> preset = preset_rows();
    std::size_t count = 0;
    for (const Binding& row : rows) {
        if (!is_gamepad_row(row)) continue;
        ++count;
        if (std::find(preset.begin(), preset.end(), row) == preset.end()) return false;
    }
    return count == preset.size();
}

pane::Part<Id> Controls::now_row(const BindingTarget& target) const {
    pane::Row row;
    row.label = strings::text("controls_now_label");
    for (const Press& p : presses(target)) row.presses.push_back(press_caps(p.control, p.held));
    if (row.presses.empty()) row.empty_caps = strings::text("controls_not_bound");
    return part(std::move(row));
}

// Reads the state and changes nothing, so key() can build it just for the focus order. The ids
// given here are the ones activate() switches on.
pane::Layer<Id> Controls::screen_layer() const {
    pane::Layer<Id> layer;
    layer.title = strings::text("controls_title");
    layer.back.emplace(strings::text("back"), Id::of(Tag::Back));
    layer.width = wide ? 720 : 560;
    auto& parts = layer.parts;
    if (notice) parts.push_back(part(pane::Notice{*notice, std::nullopt, false, notice_tone}));
    parts.push_back(part(pane::Heading{strings::text("controls_camera_heading")}));
    // The last two values are places on the track from 0 to 1: the current sensitivity, then the
    // default 1.0, which lies at 0.75 / 2.75, about 0.27.
    parts.push_back(part(pane::Slider{strings::text("controls_camera_sensitivity"), "", percent(sensitivity),
                                      (sensitivity - 0.25f) / 2.75f, (1.0f - 0.25f) / 2.75f},
                         Id::of(Tag::Sensitivity)));
    parts.push_back(part(pane::Choice{strings::text("controls_invert"),
                                      {strings::text("controls_off"), strings::text("controls_on")},
                                      invert ? 1u : 0u},
                         Id::of(Tag::Invert)));
    if (devices.size() == 1) {
        parts.push_back(part(pane::Heading{family_text(devices.front())}));
    } else {
        pane::Tabs tabs;
        for (const Family f : devices) tabs.options.push_back(family_text(f));
        const auto at = std::find(devices.begin(), devices.end(), device);
        tabs.selected = at == devices.end() ? 0 : static_cast<std::size_t>(at - devices.begin());
        parts.push_back(part(std::move(tabs), Id::of(Tag::Device)));
    }
    if (touch) parts.push_back(part(pane::Note{strings::text("controls_touch_fixed"), pane::Tone::Plain}));
    if (device == Family::Controller) {
        parts.push_back(part(pane::Choice{strings::text("controls_preset"),
                                          {strings::text("controls_preset_direct"), strings::text("controls_preset_trigger")},
                                          controller_preset_shown() ? 1u : 0u},
                             Id::of(Tag::Preset)));
        parts.push_back(part(pane::Slider{strings::text("controls_dead_zone"), strings::text("controls_dead_zone_note"),
                                          percent(dead_zone), (dead_zone - 0.05f) / 0.35f, (0.15f - 0.05f) / 0.35f},
                             Id::of(Tag::DeadZone)));
    }
    for (const Section& s : sections()) {
        parts.push_back(part(pane::Heading{strings::text(s.heading)}));
        for (const BindingTarget& target : s.targets) {
            pane::Row row;
            row.label = target_name(target);
            for (const Press& p : presses(target)) row.presses.push_back(press_caps(p.control, p.held));
            if (row.presses.empty()) row.empty_caps = strings::text("controls_not_bound");
            row.chevron = true;
            // The marked row stands out as long as the notice does; an empty highlight equals no
            // target.
            row.strong = notice.has_value() && highlight == target;
            parts.push_back(part(std::move(row), Id::row(target)));
        }
    }
    parts.push_back(part(pane::Button{strings::text("controls_reset"), false, false}, Id::of(Tag::Reset)));
    return layer;
}

void Controls::show(const pane::Frame& frame, pane::FrontFrame& list) {
    // Set first, since screen_layer() takes its width from it.
    wide = frame.screen_kind != pane::kDesktop;
    pane::update(pane, frame, screen_layer(), dialog_layer());
    pane::draw_stored(list, pane);
}

// Sends every row of the shown section, whatever its context, and not just the change. Call it
// once rows is final and while device is still the family that was edited.
void Controls::save() {
    Effect::Save out;
    out.section = section(device);
    for (const Binding& row : rows) {
        if (in_family(row.control)) out.rows.push_back(row);
    }
    effects.push_back(Effect{std::move(out)});
}

void Controls::queue_camera() { effects.push_back(Effect{Effect::Camera{sensitivity, dead_zone, invert}}); }

void Controls::set_notice(std::string text, pane::Tone tone, std::optional<BindingTarget> marked) {
    notice = std::move(text);
    notice_tone = tone;
    highlight = marked;
    // The notice stands at the top: scroll there so it is seen.
    pane::set_scroll(pane, 0, 0);
}

// Replaces the open form, if there is one, so pointers into the old form end here. Layer 1 starts
// at the top with the given focus; the conflict and reset questions pass Cancel, so confirming at
// once changes nothing.
void Controls::open_dialog(Dialog form, Id focus) {
    dialog = std::move(form);
    pane.focus[1] = focus;
    pane.scroll[1] = 0;
}

// Choosing the family already shown keeps the notice; a real switch drops it with its mark.
// Nothing needs saving, as no row changes.
void Controls::switch_family(Family family) {
    if (family == device) return;
    device = family;
    notice.reset();
    highlight.reset();
}

void Controls::apply_preset(std::size_t option) {
    if (device != Family::Controller || option > 1) return;
    // Only a change between the exact preset and anything else applies, so
    // choosing "direct" over customised rows keeps them.
    if ((option == 1) == controller_preset_shown()) return;
    // Controller rows of every context go, customised ones included; keyboard and mouse rows stay.
    std::erase_if(rows, is_gamepad_row);
    if (option == 1) {
        const std::vector<Binding> preset = preset_rows();
        rows.insert(rows.end(), preset.begin(), preset.end());
    } else {
        for (const Binding& row : defaults) {
            if (is_gamepad_row(row)) rows.push_back(row);
        }
    }
    save();
}

void Controls::activate(const Action& a) {
    using K = Action::Kind;
    // Back leaves one level at a time: an open dialog first, the screen only when none is open.
    if (a.kind == K::Back) {
        if (dialog) {
            close_dialog();
        } else {
            effects.push_back(Effect{Effect::Close{}});
        }
        return;
    }
    // Relies on the order of the tags: Change and those declared after it count as dialog buttons,
    // so a new tag for the screen has to come before Change.
    const bool dialog_button = a.id.tag >= Tag::Change;
    if (dialog_button) {
        if (dialog && a.kind == K::Activate) answer(a.id.tag);
        return;
    }
    // While a dialog is open the screen's own elements do not react.
    if (dialog) return;
    switch (a.id.tag) {
        case Tag::Sensitivity:
            if (a.kind == K::Slide) sensitivity = slid(a.fraction, kSensitivity);
            if (a.kind == K::Step) sensitivity = stepped(sensitivity, a.step, kSensitivity);
            if (a.kind == K::Slide || a.kind == K::Step) queue_camera();
            return;
        case Tag::DeadZone:
            if (a.kind == K::Slide) dead_zone = slid(a.fraction, kDeadZone);
            if (a.kind == K::Step) dead_zone = stepped(dead_zone, a.step, kDeadZone);
            if (a.kind == K::Slide || a.kind == K::Step) queue_camera();
            return;
        case Tag::Invert:
            if (a.kind == K::Choose) {
                if (a.option > 1) return;
                invert = a.option == 1;
            } else if (a.kind == K::Step) {
                // A step of 1 turns it on, -1 turns it off, and 0, which key() sends for Activate,
                // toggles it.
                invert = a.step > 0 ? true : a.step < 0 ? false : !invert;
            } else {
                return;
            }
            queue_camera();
            return;
        case Tag::Device:
            if (a.kind == K::Choose && a.option < devices.size()) switch_family(devices[a.option]);
            if (a.kind == K::Step) {
                const auto at = std::find(devices.begin(), devices.end(), device);
                const long index = at == devices.end() ? 0 : static_cast<long>(at - devices.begin());
                // Stops at the ends: a step left from the first family stays there, and
                // switch_family() then returns at once.
                const long to = std::clamp<long>(index + a.step, 0, static_cast<long>(devices.size()) - 1);
                switch_family(devices[static_cast<std::size_t>(to)]);
            }
            return;
        case Tag::Preset:
            if (a.kind == K::Choose) apply_preset(a.option);
            return;
        case Tag::Row:
            if (a.kind != K::Activate) return;
            notice.reset();
            highlight.reset();
            // Controller rows open their menu only when a controller is active or has been heard.
            if (device == Family::KeyboardMouse || controller_ready) {
                open_dialog(dialog::Menu{a.id.target}, Id::of(Tag::Change));
            } else {
                set_notice(strings::text("controls_connect"), pane::Tone::Quiet, std::nullopt);
            }
            return;
        case Tag::Reset:
            if (a.kind == K::Activate) open_dialog(dialog::Reset{}, Id::of(Tag::Cancel));
            return;
        case Tag::Back:
            if (a.kind == K::Activate) effects.push_back(Effect{Effect::Close{}});
            return;
        default: return;
    }
}

// Acts on the top layer, built anew so that the focus order matches the present state. bodies runs
// parallel to order, so one index serves both.
void Controls::key(Nav nav) {
    if (nav == Nav::Back) {
        activate(Action::back());
        return;
    }
    const std::size_t l = top();
    const std::optional<pane::Layer<Id>> layer = l == 1 ? dialog_layer() : std::optional(screen_layer());
    if (!layer) return;
    const auto [order, bodies] = pane::focus_order(*layer);
    if (order.empty()) return;
    std::optional<Id>& focus = pane.focus[l];
    const auto at = focus ? std::find(order.begin(), order.end(), *focus) : order.end();
    // Equals order.size() when the focus is not in the order, so at has to be tested before this
    // is used.
    const std::size_t index = static_cast<std::size_t>(at - order.begin());

    // No wrapping: Up on the first element and Down on the last stay there. A focus missing from
    // the order starts at the first element.
    if (nav == Nav::Up || nav == Nav::Down) {
        if (at == order.end()) {
            focus = order.front();
        } else if (nav == Nav::Up) {
            focus = order[index == 0 ? 0 : index - 1];
        } else {
            focus = order[std::min(index + 1, order.size() - 1)];
        }
        pane::reveal_focus(pane, l);
        return;
    }
    if (at == order.end()) return;
    const pane::Body* body = bodies[index];
    const bool slider = body != nullptr && std::holds_alternative<pane::Slider>(*body);
    const bool tabs = body != nullptr && std::holds_alternative<pane::Tabs>(*body);
    const auto* choice = body != nullptr ? std::get_if<pane::Choice>(body) : nullptr;
    if (nav == Nav::Left || nav == Nav::Right) {
        if (slider || tabs || choice != nullptr) activate(Action::step_by(*at, nav == Nav::Left ? -1 : 1));
        return;
    }
    // Activate.
    if (slider || tabs) return;
    if (choice != nullptr) {
        // Step 0 means toggle, which has a clear result for two options only.
        if (choice->options.size() == 2) activate(Action::step_by(*at, 0));
        return;
    }
    activate(Action::activate(*at));
}

void Controls::control(Control code, bool pressed) {
    // A controller heard once keeps counting as ready in follow_input(), even when none is
    // reported active.
    if (pressed && actions::section_of(code) == section(Family::Controller)) controller_heard = controller_ready = true;
    // Comes before navigation, or an arrow key would move the focus instead of being bound.
    // Releases pass too, as captured() needs them for modifiers.
    if (dialog && std::holds_alternative<dialog::Waiting>(*dialog)) {
        captured(code, pressed);
        return;
    }
    if (!pressed) return;
    const std::optional<pane::Nav> nav = pane::nav_of(code);
    if (!nav) return;
    switch (*nav) {
        case pane::Nav::Up: key(Nav::Up); break;
        case pane::Nav::Down: key(Nav::Down); break;
        case pane::Nav::Left: key(Nav::Left); break;
        case pane::Nav::Right: key(Nav::Right); break;
        case pane::Nav::Confirm: key(Nav::Activate); break;
        case pane::Nav::Back: key(Nav::Back); break;
        case pane::Nav::PageBack: pane::page(pane, top(), false); break;
        case pane::Nav::PageOn: pane::page(pane, top(), true); break;
    }
}

// Drops an open dialog unanswered. Binding changes made earlier were queued for saving as they
// happened, so none is queued here.
void Controls::close() {
    dialog.reset();
    effects.push_back({Effect::Close{}});
}

void Controls::follow_input(std::uint8_t input_kind, bool controller_active) {
    touch = input_kind == pane::kTouchInput;
    // Decides whether a waiting dialog shows its Cancel button.
    pointer = input_kind != 1 && input_kind != 2;
    controller_ready = controller_active || controller_heard;
}

// Starts a press in the top layer and keeps it for drag() and release(). A slider reacts at once
// by jumping to the point, and the press is marked so that drag() moves the slider instead of
// scrolling.
void Controls::press(pane::Point point) {
    auto record = pane::pointer_press(pane, top(), point);
    if (!record) return;
    if (record->hit.kind == pane::Hit<Id>::Kind::Element && record->hit.fraction) {
        record->slider = true;
        activate(Action::slide(*record->hit.id, *record->hit.fraction));
    }
    pane.press = *record;
}

void Controls::drag(pane::Point point) {
    if (!pane.press || !pane.layers[pane.press->layer]) return;
    const auto& press = *pane.press;
    if (press.slider) {
        for (const auto& spot : pane.layers[press.layer]->layout.spots) {
            if (spot.id != press.hit.id || spot.items.empty()) continue;
            const pane::Rect& track = spot.items[0];
            // Only x counts. On a track that starts at 100 and is 200 wide, x 150 gives 0.25;
            // points beyond the ends are clamped, and a track without width gives 0.
            const float f = track.w > 0 ? std::clamp((point.x - track.x) / track.w, 0.0f, 1.0f) : 0.0f;
            activate(Action::slide(*press.hit.id, f));
            return;
        }
        return;
    }
    pane::drag_scroll(pane, point, touch);
}

// Does nothing unless take_release() yields a hit. A hit on one item of an element chooses that
// item by its index; other hits are a plain activation.
void Controls::release(pane::Point point) {
    const auto now = pane::take_release(pane, top(), point);
    if (!now) return;
    if (now->kind == pane::Hit<Id>::Kind::Item) {
        activate(Action::choose(*now->id, now->item));
        return;
    }
    activate(Action::activate(*now->id));
}

}  // namespace qm_client::controls
