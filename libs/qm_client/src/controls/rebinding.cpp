// The rebinding dialog, layer 1 of the controls screen: the binding menu of
// one target, the wait for a press with its timer and modifier chords, the
// conflict question and the reset question.
#include <algorithm>
#include <cmath>

#include "qm_client/controls/names.hpp"
#include "qm_client/controls/screen.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::controls {
namespace {

using Tag = Id::Tag;
using Kind = BindingTarget::Kind;
using pane::Part;

// Full length of the wait. The progress bar divides by it, the countdown is capped at it, and
// pressing a modifier sets the timer back to it.
constexpr float kWaitSeconds = 5.0f;

Part<Id> part(pane::Body body, std::optional<Id> id = std::nullopt) { return Part<Id>{std::move(body), id}; }
Part<Id> note(std::string text) { return part(pane::Note{std::move(text), pane::Tone::Plain}); }
// The tag in the id is what activate() hands to answer() when the button is used.
Part<Id> button(std::string label, Tag tag, bool primary = false, bool disabled = false) {
    return part(pane::Button{std::move(label), primary, disabled}, Id::of(tag));
}

// Pointer and text events and the camera axes are never taken as a press.
bool never_captured(Control c) {
    // captured() drops these before it touches the timer or the modifiers, so they leave a running
    // wait as it was.
    switch (c) {
        case Control::kCameraHorizontal:
        case Control::kCameraVertical:
        case Control::kCameraDistance:
        case Control::kKeyboardShiftTab:
        case Control::kKeyboardSelectAll:
        case Control::kKeyboardText:
        case Control::kPointerMove:
        case Control::kPointerActivate:
        case Control::kPointerScroll: return true;
        default: return false;
    }
}

}  // namespace

// Removes every row that holds this exact press, whatever its target, duplicates included. Control
// and modifiers must both match, so dropping a bare key leaves the same key with a modifier in
// place. Rows tied to a particular context stay.
void Controls::drop_press(const Press& p) {
    std::erase_if(rows, [&](const Binding& row) {
        return row.context == actions::BindingContext::kAny && row.control == p.control && row.held == p.held;
    });
}

// Appends without looking for an earlier holder, so callers run drop_press() on the same press
// first, or the press ends up with two rows.
void Controls::bind(const Press& p, const BindingTarget& target) {
    rows.push_back(Binding{p.control, target, p.held, actions::BindingContext::kAny});
}

// Builds layer 1 afresh from the open form and the current rows, and changes neither. The last
// branch is the reset question, the form left over after the other three.
std::optional<pane::Layer<Id>> Controls::dialog_layer() const {
    if (!dialog) return std::nullopt;
    pane::Layer<Id> layer;
    layer.dialog = true;
    layer.width = 360;
    auto& parts = layer.parts;
    const bool controller = device == Family::Controller;

    if (const auto* menu = std::get_if<dialog::Menu>(&*dialog)) {
        layer.title = target_words(menu->target);
        parts.push_back(now_row(menu->target));
        parts.push_back(button(strings::text("controls_change"), Tag::Change, true));
        parts.push_back(button(strings::text("controls_add_another"), Tag::AddAnother));
        // With nothing bound in the shown family there is nothing to clear; answer() makes the
        // same test again.
        parts.push_back(button(strings::text("controls_clear"), Tag::Clear, false, presses(menu->target).empty()));
        parts.push_back(button(strings::text("controls_default"), Tag::Default));
        parts.push_back(button(strings::text("controls_done"), Tag::Done));
    } else if (const auto* wait = std::get_if<dialog::Waiting>(&*dialog)) {
        const std::string name = target_words(wait->target);
        layer.title = strings::format(controller ? "controls_press_button" : "controls_press_key", {{"action", name}});
        parts.push_back(now_row(wait->target));
        pane::Capture capture{strings::text("controls_waiting"), {}};
        // Each held modifier shows as a cap and a plus, then an empty cap follows: with modifiers
        // 1 and 2 held that makes five caps.
        if (wait->held != 0) {
            for (std::string& m : modifier_names(wait->held)) {
                capture.caps.push_back(pane::Cap::key(std::move(m)));
                capture.caps.push_back(pane::Cap::plus());
            }
            capture.caps.push_back(pane::Cap::blank());  // the key still to come
        }
        parts.push_back(part(std::move(capture)));
        parts.push_back(part(pane::Progress{std::clamp(wait->seconds_left / kWaitSeconds, 0.0f, 1.0f)}));
        // Counts 5, 4, 3, 2, 1 and never shows 0.
        const float left = wait->seconds_left > 1 ? std::min(std::ceil(wait->seconds_left), kWaitSeconds) : 1.0f;
        // 4.2 seconds left reads 5, and 0.3 reads 1.
        const std::string seconds = std::to_string(static_cast<int>(left));
        parts.push_back(note(strings::format("controls_stops", {{"seconds", seconds}})));
        // captured() takes no chords for a modifier target, so this hint is left out for one.
        if (wait->target.kind != Kind::kModifier) {
            parts.push_back(note(strings::text(controller ? "controls_pair_controller" : "controls_pair_keyboard")));
        }
        if (!controller) {
            const std::string key = strings::text("controls_key_escape");
            parts.push_back(note(strings::format("controls_key_cancels", {{"key", key}})));
        }
        if (pointer) parts.push_back(button(strings::text("cancel"), Tag::Cancel));
    } else if (const auto* conflict = std::get_if<dialog::Conflict>(&*dialog)) {
        const std::string action = target_words(conflict->target);
        const std::string other = target_words(conflict->other);
        const std::string press = press_words(conflict->press);
        const strings::Pair values[] = {{"action", action}, {"other", other}, {"press", press}};
        layer.title = strings::format("controls_press_is", values);
        parts.push_back(note(strings::format("controls_give_ask", values)));
        // Without a press to give back, a swap has nothing to offer the other target: a different
        // note is shown and the Swap button below is disabled.
        if (!conflict->give_back) {
            parts.push_back(note(strings::format("controls_no_swap", values)));
        } else {
            const std::string back = press_words(*conflict->give_back);
            parts.push_back(note(strings::format(controller ? "controls_swap_gives_button" : "controls_swap_gives_key",
                                                 {{"action", action}, {"other", other}, {"press", back}})));
        }
        parts.push_back(note(strings::format("controls_clear_leaves", values)));
        parts.push_back(button(strings::text("controls_swap"), Tag::Swap, false, !conflict->give_back));
        parts.push_back(button(strings::text("controls_clear"), Tag::ClearOther));
        parts.push_back(button(strings::text("cancel"), Tag::Cancel));
    } else {
        const std::string kind = family_text(device);
        layer.title = strings::format("controls_reset_ask", {{"kind", kind}});
        std::string body = strings::format("controls_reset_body", {{"kind", kind}});
        if (controller) body += " " + strings::text("controls_reset_dead_zone");
        parts.push_back(note(std::move(body)));
        std::string others;
        for (const Family f : devices) {
            if (f == device) continue;
            if (!others.empty()) others += ", ";
            others += family_text(f);
        }
        parts.push_back(note(others.empty() ? strings::text("controls_reset_stays_alone")
                                            : strings::format("controls_reset_stays", {{"kinds", others}})));
        parts.push_back(button(strings::text("controls_reset"), Tag::ConfirmReset, true));
        parts.push_back(button(strings::text("cancel"), Tag::Cancel));
    }
    return layer;
}

// Needs an open dialog: past the closing tags it dereferences the form, and activate() calls it
// only when one is open. A tag that the open form has no use for changes nothing.
void Controls::answer(Tag tag) {
    // Closing changes nothing, whatever the form.
    if (tag == Tag::Done || tag == Tag::Cancel) {
        close_dialog();
        return;
    }
    if (const auto* menu = std::get_if<dialog::Menu>(&*dialog)) {
        // Copied, because open_dialog() and close_dialog() end the form that menu points into.
        const BindingTarget target = menu->target;
        switch (tag) {
            case Tag::Change:
                // Carries the first press as the one to replace, so a target with several presses
                // keeps the others.
                open_dialog(dialog::Waiting{target, kWaitSeconds, first_press(target), {}, 0}, Id::of(Tag::Cancel));
                return;
            case Tag::AddAnother:
                // Nothing to replace: present bindings stay, and a conflict met on this path
                // cannot offer a swap.
                open_dialog(dialog::Waiting{target, kWaitSeconds, {}, {}, 0}, Id::of(Tag::Cancel));
                return;
            case Tag::Clear:
                if (presses(target).empty()) return;
                // presses() returns its own list, so rows can shrink while the loop runs. It
                // covers the shown family only; the target's bindings in the other family survive.
                for (const Press& p : presses(target)) drop_press(p);
                save();
                close_dialog();
                return;
            case Tag::Default:
                for (const Press& p : presses(target)) drop_press(p);
                // Each default press is taken from whichever target holds it now, without the
                // conflict question, and that target may end up with no binding.
                for (const Press& p : default_presses(target)) {
                    drop_press(p);
                    bind(p, target);
                }
                save();
                close_dialog();
                return;
            default: return;
        }
    }
    if (const auto* conflict = std::get_if<dialog::Conflict>(&*dialog)) {
        const dialog::Conflict c = *conflict;
        if (tag == Tag::Swap && c.give_back) {
            // Say the target had key 1 and wants key 2 from the other target. Both old rows go,
            // the target gets 2 and the other gets 1.
            drop_press(c.press);
            bind(c.press, c.target);
            drop_press(*c.give_back);
            bind(*c.give_back, c.other);
            save();
            // The words are made after the rows have changed, so a modifier whose own key was
            // swapped is named by its new key.
            const std::string action = target_words(c.target);
            const std::string press = press_words(c.press);
            const std::string other = target_words(c.other);
            const std::string other_press = press_words(*c.give_back);
            close_dialog();
            set_notice(strings::format("controls_now_both", {{"action", action},
                                                             {"press", press},
                                                             {"other", other},
                                                             {"other_press", other_press}}),
                       pane::Tone::Good, c.target);
        } else if (tag == Tag::ClearOther) {
            // The target gives up its old press as in a plain change, and the other target loses
            // the contested press without getting one in return.
            if (c.give_back) drop_press(*c.give_back);
            drop_press(c.press);
            bind(c.press, c.target);
            save();
            const std::string action = target_words(c.target);
            const std::string press = press_words(c.press);
            close_dialog();
            set_notice(strings::format("controls_now", {{"action", action}, {"press", press}}), pane::Tone::Good, c.target);
        }
        return;
    }
    if (std::holds_alternative<dialog::Reset>(*dialog) && tag == Tag::ConfirmReset) {
        const std::string_view shown = section(device);
        // The whole section is replaced, rows of every context included; rows of the other family
        // are not touched.
        std::erase_if(rows, [&](const Binding& row) { return actions::section_of(row.control) == shown; });
        for (const Binding& row : defaults) {
            if (actions::section_of(row.control) == shown) rows.push_back(row);
        }
        save();
        if (device == Family::Controller) {
            // The same value as the fallback of kDeadZone in screen.cpp. Sensitivity and inversion
            // keep their values through a reset.
            dead_zone = 0.15f;
            queue_camera();
        }
        close_dialog();
        const std::string kind = family_text(device);
        set_notice(strings::format("controls_reset_done", {{"kind", kind}}), pane::Tone::Good, std::nullopt);
    }
}

// During a wait, takes presses and releases alike and decides between cancelling, holding a
// modifier and committing. commit() and close_dialog() end the waiting form, so wait must not be
// used after either.
void Controls::captured(Control control, bool pressed) {
    if (!dialog) return;
    auto* wait = std::get_if<dialog::Waiting>(&*dialog);
    if (wait == nullptr) return;
    // Escape always cancels, on both families.
    if (control == Control::kKeyboardEscape) {
        if (pressed) close_dialog();
        return;
    }
    // Controls of the other family are ignored and don't restart the timer.
    if (!in_family(control) || never_captured(control)) return;

    std::optional<std::uint32_t> m;
    for (const Binding& row : rows) {
        if (row.control == control && row.target.kind == Kind::kModifier && row.held == 0) {
            m = row.target.value;
            break;
        }
    }
    // held has eight bits, one for each modifier from 1 to 8. If the target is itself a modifier,
    // the key is taken as an ordinary press below.
    const bool chord_key = m && *m >= 1 && *m <= 8 && wait->target.kind != Kind::kModifier;
    if (chord_key) {
        const auto bit = static_cast<std::uint8_t>(1u << (*m - 1));
        if (pressed) {
            wait->seconds_left = kWaitSeconds;
            // Only a first modifier can become a press by itself. Modifier 1 sets held to 1 and is
            // pending; adding modifier 2 makes held 3 and clears pending, so letting go of them
            // then binds neither.
            wait->pending = wait->held == 0 ? std::optional(control) : std::nullopt;
            wait->held |= bit;
        } else if (wait->pending == control) {
            // A modifier key pressed and released alone binds that key.
            commit(wait->target, wait->replaced, Press{control, 0});
        } else {
            // Takes away this modifier alone: held 3 without modifier 2 is 1, and the wait goes
            // on.
            wait->held = static_cast<std::uint8_t>(wait->held & ~bit);
            wait->pending.reset();
        }
        return;
    }
    // The press is taken at the moment the key goes down, with the modifiers
    // held then; releasing them afterwards changes nothing.
    if (pressed) commit(wait->target, wait->replaced, Press{control, wait->held});
}

// Counts the wait down and, at zero or below, ends it with a notice and no change to the rows. The
// target is copied first because closing ends the form that holds it.
void Controls::tick(float elapsed) {
    if (!dialog) return;
    auto* wait = std::get_if<dialog::Waiting>(&*dialog);
    if (wait == nullptr) return;
    wait->seconds_left -= elapsed;
    if (wait->seconds_left > 0) return;
    const BindingTarget target = wait->target;
    const std::string action = target_words(target);
    close_dialog();
    set_notice(strings::format("controls_nothing_pressed", {{"action", action}}), pane::Tone::Quiet, target);
}

// Gives the press to the target, or asks first when another target holds it. Asking leaves the
// rows as they are and hands replaced to the conflict form, where it becomes the press that a swap
// gives back.
void Controls::commit(BindingTarget target, std::optional<Press> replaced, Press press) {
    // Taken by value: callers pass the waiting dialog's own target, and the
    // dialog is closed below before the notice names it.
    // Only the first row holding the press decides; the target itself
    // holding it is no conflict.
    const auto holder = std::find_if(rows.begin(), rows.end(), [&](const Binding& row) {
        return row.context == actions::BindingContext::kAny && row.control == press.control && row.held == press.held;
    });
    if (holder != rows.end() && holder->target != target) {
        open_dialog(dialog::Conflict{target, holder->target, press, replaced}, Id::of(Tag::Cancel));
        return;
    }
    // Both drops come before the one bind. Pressing the key already bound therefore leaves a
    // single row, and a later row with the same press, which the search above did not look at,
    // goes too.
    if (replaced) drop_press(*replaced);
    drop_press(press);
    bind(press, target);
    save();
    const std::string action = target_words(target);
    const std::string words = press_words(press);
    close_dialog();
    set_notice(strings::format("controls_now", {{"action", action}, {"press", words}}), pane::Tone::Good, target);
}

}  // namespace qm_client::controls
