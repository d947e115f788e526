// The player's input on the front screens: a device input is matched against
// the front bindings, the bound action becomes an event, and the event moves
// the focus, scrolls, edits a text field or presses the focused action.
#include <algorithm>
#include <cmath>

#include "front/state.hpp"
#include "qm_client/front/actions.hpp"
#include "qm_client/front/layout/screen.hpp"
#include "qm_client/front/layout/world_settings.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::front {
namespace {

namespace sv = qm_proto::sign_in_value;
using qm_proto::settings::BindingContext;
using qm_proto::settings::BindingTarget;
using qm_proto::settings::Control;
using K = ActionKind;
using Ev = FrontEvent;

constexpr auto idx(Control c) { return static_cast<std::uint8_t>(c); }

// Both ends are included, and the test relies on the numeric order of the Control enumerators: a
// control inserted between two bounds joins the range.
bool in_range(Control c, Control first, Control last) { return idx(c) >= idx(first) && idx(c) <= idx(last); }

// Controls of a game controller: its input turns the on-screen keyboard mode on.
bool is_controller(Control c) {
    return c == Control::kGamepadLeftShoulder || c == Control::kGamepadRightShoulder ||
           in_range(c, Control::kGamepadAscend, Control::kGamepadBack) ||
           in_range(c, Control::kGamepadDpadUp, Control::kGamepadView) || c == Control::kGamepadRightStickClick;
}

// Decided by the control's name, so a new control counts as a keyboard one if its name begins with
// this prefix.
bool is_keyboard(Control c) { return qm_proto::settings::name(c).starts_with("keyboard_"); }

bool six_digits(std::string_view code) {
    return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The n-th character (UTF-8) of `page`, or empty past its end.
std::string_view nth_character(std::string_view page, std::size_t n) {
    // Walks by character: each end is pushed past the continuation bytes, whose top bits are 10.
    // In "aéb" the character 1 is the two bytes of "é", and the character 2 is "b".
    std::size_t at = 0;
    for (std::size_t i = 0; at < page.size(); ++i) {
        std::size_t end = at + 1;
        while (end < page.size() && (static_cast<unsigned char>(page[end]) & 0xC0) == 0x80) ++end;
        if (i == n) return page.substr(at, end - at);
        at = end;
    }
    return {};
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// std::clamp would let a NaN through, so a scale that is not a number becomes the lowest one.
float clamp_scale(float v, float low, float high) { return std::isnan(v) ? low : std::clamp(v, low, high); }

}  // namespace

// Built anew from the current state on each call and not kept, so the rectangles reflect the
// scroll and focus of that moment. A caller that changes either must lay out again to see the
// effect.
layout::ScreenLayout State::lay_out() const {
    return layout::screen_layout(*this, layout::LayoutContext{now(), watcher ? watcher->shared.get() : nullptr});
}

// The field the on-screen keyboard writes to comes first, because while that keyboard is up the
// focus stands on its keys and not on the field. Null means that typing has no target.
TextField* State::edited_field() {
    if (keyboard_target) return *keyboard_target < fields.size() ? &fields[*keyboard_target] : nullptr;
    const std::vector<Action> list = actions(*this);
    if (focus < list.size() && list[focus].kind == K::Field && list[focus].index < fields.size()) {
        return &fields[list[focus].index];
    }
    return nullptr;
}

// Has to choose the field in the same way as edited_field(), since handle() takes the text from
// one and its limit from the other. Zero is returned when no field is being edited.
std::size_t State::edited_limit() const {
    if (keyboard_target) return kFieldLimits[std::min<std::size_t>(*keyboard_target, 2)];
    const std::vector<Action> list = actions(*this);
    if (focus < list.size() && list[focus].kind == K::Field) return kFieldLimits[std::min<std::size_t>(list[focus].index, 2)];
    return 0;
}

// Updates the input mode from the kind of device, then looks for a binding. Keyboard input puts
// the on-screen keyboard mode off and controller input puts it on; other controls, such as a
// pointer or a remote, leave the mode to the event they cause.
void State::handle_device(const DeviceInput& input) {
    const Control c = input.control;
    if (is_keyboard(c)) {
        on_screen_keyboard = false;
        pointer_mode = false;
        hover.reset();
    } else if (is_controller(c)) {
        on_screen_keyboard = true;
        pointer_mode = false;
        hover.reset();
    }
    const auto find = [&](BindingContext context) -> const qm_proto::settings::Binding* {
        for (const auto& row : bindings) {
            // Rows that need another control held are passed over, and among equal rows the first
            // one wins.
            if (row.held == 0 && row.control == c && row.context == context) return &row;
        }
        return nullptr;
    };
    bool text_context = keyboard_target.has_value();
    if (!text_context) {
        const std::vector<Action> list = actions(*this);
        text_context = focus < list.size() && list[focus].kind == K::Field;
    }
    if (text_context) {
        // A text row hides the general row for the same control. In a field, keyboard_left runs
        // action 15 and moves the caret; elsewhere it runs action 7 and moves the focus.
        // gamepad_left has no text row, so it moves the focus in both cases.
        if (const auto* row = find(BindingContext::kText)) {
            if (row->target.kind == BindingTarget::Kind::kAction) dispatch_action(row->target.value, input);
            return;
        }
    }
    if (const auto* row = find(BindingContext::kAny)) {
        if (row->target.kind == BindingTarget::Kind::kAction) dispatch_action(row->target.value, input);
    }
}

// The numbers are the "action" values of the front bindings. The actions that need a value (text,
// a point, an amount) do nothing when the input carries a different kind.
void State::dispatch_action(std::uint32_t id, const DeviceInput& input) {
    using Dir = Ev::Direction;
    using Edit = Ev::Edit;
    switch (id) {
        case 1: return handle(Ev{Ev::FocusCycle{true}});
        case 2: return handle(Ev{Ev::FocusCycle{false}});
        case 3: return handle(Ev{Ev::Activate{}});
        case 4: return handle(Ev{Ev::Back{}});
        case 5: return handle(Ev{Ev::FocusMove{Dir::Up}});
        case 6: return handle(Ev{Ev::FocusMove{Dir::Down}});
        case 7: return handle(Ev{Ev::FocusMove{Dir::Left}});
        case 8: return handle(Ev{Ev::FocusMove{Dir::Right}});
        case 9: return handle(Ev{Ev::Submit{}});
        case 10:
            if (const auto* text = std::get_if<std::string>(&input.value)) handle(Ev{Ev::Text{*text}});
            return;
        case 11: return handle(Ev{Edit::Backspace});
        case 12: return handle(Ev{Edit::Delete});
        case 13: return handle(Ev{Edit::Home});
        case 14: return handle(Ev{Edit::End});
        case 15: return handle(Ev{Edit::CaretLeft});
        case 16: return handle(Ev{Edit::CaretRight});
        case 17: return handle(Ev{Edit::SelectAll});
        case 18:
            if (const auto* p = std::get_if<DeviceInput::Point>(&input.value)) handle(Ev{Ev::PointerMove{*p}});
            return;
        case 19: return handle(Ev{Ev::PointerActivate{}});
        // Page up and page down share this number with the pointer's scroll, so the direction
        // comes from the sign of the amount in the input.
        case 20:
            if (const auto* amount = std::get_if<float>(&input.value)) handle(Ev{Ev::Scroll{*amount}});
            return;
        default: return;  // not a front action
    }
}

void State::edit(Ev::Edit e) {
    // Looked up for each edit, because the target depends on the focus and on the on-screen
    // keyboard at that moment.
    TextField* field = edited_field();
    if (!field) return;
    switch (e) {
        case Ev::Edit::Backspace: field->backspace(); break;
        case Ev::Edit::Delete: field->delete_forward(); break;
        case Ev::Edit::Home: field->cursor = 0; break;
        case Ev::Edit::End: field->cursor = field->text.size(); break;
        case Ev::Edit::CaretLeft:
            if (field->cursor > 0) {
                // Steps back one byte and then over continuation bytes, so the caret lands at the
                // start of a character: after "é", from offset 2 through 1 to 0. The minimum
                // brings a cursor beyond the text back to its end first.
                std::size_t at = std::min(field->cursor, field->text.size()) - 1;
                while (at > 0 && is_continuation(field->text[at])) --at;
                field->cursor = at;
            }
            break;
        case Ev::Edit::CaretRight:
            if (field->cursor < field->text.size()) {
                std::size_t at = field->cursor + 1;
                while (at < field->text.size() && is_continuation(field->text[at])) ++at;
                field->cursor = at;
            }
            break;
        // Returns early because the line after the switch drops the selection, which is right for
        // the other edits.
        case Ev::Edit::SelectAll: field->all_selected = true; return;
    }
    field->all_selected = false;
}

// Carries out one event and then brings the focus into view. During an update check events are
// dropped whole. The action list and the focused action are taken before the event acts, so a
// press refers to what was there when it arrived.
void State::handle(const FrontEvent& event) {
    if (update_check_in_progress()) return;
    const std::vector<Action> list = actions(*this);
    const std::optional<Action> focused = focus < list.size() ? std::optional(list[focus]) : std::nullopt;
    const auto& v = event.value;
    if (const auto* move = std::get_if<Ev::FocusMove>(&v)) {
        using Dir = Ev::Direction;
        // At the first action, Up scrolls a scrolled page back by a quarter of the window, 270 in
        // a window 1080 high, instead of wrapping round to the last action.
        if (move->direction == Dir::Up && focus == 0 && scroll > 0) {
            scroll_by(-window[1] / 4);
        } else if (user_scrolled) {
            // After a scroll by hand, the first direction press does not move the focus;
            // reveal_focus() below scrolls back to where it stands.
            user_scrolled = false;
        } else {
            long step = move->direction == Dir::Left || move->direction == Dir::Up ? -1 : 1;
            if (keyboard_target && (move->direction == Dir::Up || move->direction == Dir::Down)) {
                // The keys are one flat list, so a move up or down is a step of one row's length.
                step *= static_cast<long>(layout::keyboard_columns(*this));
            }
            move_focus(step);
        }
    } else if (const auto* cycle = std::get_if<Ev::FocusCycle>(&v)) {
        move_focus(cycle->forward ? 1 : -1);
    } else if (std::holds_alternative<Ev::Activate>(v)) {
        if (focused) press(*focused);
    } else if (std::holds_alternative<Ev::Submit>(v)) {
        // Enter in a field submits the form, while Activate on the same field goes through press()
        // and may open a keyboard for it.
        if (focused && focused->kind == K::Field) {
            press(K::Submit);
        } else if (focused) {
            press(*focused);
        }
    } else if (std::holds_alternative<Ev::Back>(v)) {
        back();
    } else if (const auto* text = std::get_if<Ev::Text>(&v)) {
        const std::size_t limit = edited_limit();
        if (TextField* field = edited_field()) field->insert(text->text, limit);
    } else if (const auto* e = std::get_if<Ev::Edit>(&v)) {
        edit(*e);
    } else if (const auto* moved = std::get_if<Ev::PointerMove>(&v)) {
        // An infinite or NaN position would spoil the stored fractions and each later hit test.
        if (!std::isfinite(moved->position.x) || !std::isfinite(moved->position.y)) return;
        // The floor of 1 keeps the division below defined before the shell has given a window
        // size.
        const float w = std::max(window[0], 1.0f);
        const float h = std::max(window[1], 1.0f);
        pointer = {moved->position.x / w, moved->position.y / h};
        pointer_mode = true;
        on_screen_keyboard = false;
        // Worked out after the pointer was stored, because the hit test reads it from there.
        hover = action_under_pointer();
    } else if (std::holds_alternative<Ev::PointerActivate>(v)) {
        const std::optional<std::size_t> under = action_under_pointer();
        if (under && *under < list.size()) {
            focus = *under;
            pointer_dismissed = false;
            // A choice on the world settings screen takes the segment under
            // the pointer rather than stepping to the next value.
            bool picked = false;
            if (world_settings::shown(*this)) {
                const world_settings::Laid laid = world_settings::fit(*this);
                if (*under < laid.layout.focus_rects.size()) {
                    const layout::Box& r = laid.layout.focus_rects[*under];
                    // How far across the rectangle the pointer stands: with the left edge at 100,
                    // a width of 200 and the pointer at 150 it is 0.25. The floor of 1 avoids
                    // dividing by a zero width.
                    const float fraction = (pointer[0] * window[0] - r.x) / std::max(r.w, 1.0f);
                    picked = world_settings::pick(*this, list[*under], fraction);
                }
            }
            if (!picked) press(list[*under]);
        }
    } else if (const auto* s = std::get_if<Ev::Scroll>(&v)) {
        scroll_by(s->amount);
    } else if (const auto* mode = std::get_if<Ev::InputMode>(&v)) {
        on_screen_keyboard = mode->on_screen_keyboard;
        if (on_screen_keyboard) {
            pointer_mode = false;
            hover.reset();
        }
    }
    // After a scroll this call leaves the view alone, because scroll_by() has set user_scrolled.
    reveal_focus();
}

// Finds the drawn button under the pointer and then its index by looking for a focus rectangle
// with identical numbers. The exact comparison works because both lists come from one layout. The
// index is used by handle() as a position in actions(), so the two orders must agree.
std::optional<std::size_t> State::action_under_pointer() const {
    const layout::ScreenLayout laid = lay_out();
    const float x = pointer[0] * window[0];
    const float y = pointer[1] * window[1];
    // Only drawn buttons take the pointer; a scrolled-out button keeps its
    // focus rectangle but cannot be hit.
    for (const layout::HitSpot& spot : laid.spots) {
        // Left and top edges count and right and bottom edges do not, so two buttons that touch
        // cannot both claim a point. Written as a negation, the test also rejects NaN.
        if (!(x >= spot.rect.x && x < spot.rect.right() && y >= spot.rect.y && y < spot.rect.bottom())) continue;
        for (std::size_t i = 0; i < laid.focus_rects.size(); ++i) {
            const layout::Box& r = laid.focus_rects[i];
            if (r.x == spot.rect.x && r.y == spot.rect.y && r.w == spot.rect.w && r.h == spot.rect.h) return i;
        }
    }
    return std::nullopt;
}

// Moves through the actions in a ring and gives the view back to the focus, ending pointer mode
// and scrolling by hand.
void State::move_focus(long step) {
    user_scrolled = false;
    pointer_mode = false;
    const auto n = static_cast<long>(actions(*this).size());
    if (n == 0) return;
    // With five actions, focus 0 and step -1 this is (0 - 1 + 5) % 5 = 4, the last one. The step
    // is reduced first, so a keyboard row longer than the list still lands inside it, and a focus
    // beyond the list counts as its end.
    const long at = (static_cast<long>(std::min<std::size_t>(focus, static_cast<std::size_t>(n))) + step % n + n) % n;
    focus = static_cast<std::size_t>(at);
}

// Scrolls within the content and marks the view as moved by hand. A NaN amount is dropped, as it
// would stay in scroll for good.
void State::scroll_by(float delta) {
    if (std::isnan(delta)) return;
    const layout::ScreenLayout laid = lay_out();
    float content_bottom = 0;
    for (const layout::Box& r : laid.focus_rects) content_bottom = std::max(content_bottom, r.bottom());
    const float H = window[1];
    const float wanted = std::max(scroll + delta, 0.0f);
    // The rectangles are already shifted by the present scroll, so adding it back gives the full
    // height. With a window 1080 high, no scroll and a content bottom of 1500, the limit is 1500 +
    // 32 - 1080 + 54 = 506. Content that fits gives a limit of zero.
    const float limit = std::max(scroll + content_bottom + 32 - H + H * 54 / 1080, 0.0f);
    scroll = std::min(wanted, limit);
    // The world settings screen clamps the offset it draws with to its
    // overflow, so the content bottom above stops moving at the end: held
    // to the same end here, the first turn back scrolls.
    if (world_settings::shown(*this)) scroll = std::min(scroll, world_settings::fit(*this).overflow);
    user_scrolled = true;
}

// Scrolls just enough to show the focused action, and does nothing while the player has scrolled
// by hand. It also repairs a focus that points beyond a list that has become shorter, so it has to
// run after changes of screen or step.
void State::reveal_focus() {
    if (user_scrolled || screen == Screen::LocalScene) return;
    if (world_settings::shown(*this)) {
        const world_settings::Laid laid = world_settings::fit(*this);
        const std::vector<layout::Box>& rects = laid.layout.focus_rects;
        if (focus >= rects.size()) {
            focus = 0;
            if (rects.empty()) return;
        }
        // The back button sits in the header, which never scrolls.
        const std::vector<Action> list = actions(*this);
        if (focus < list.size() && list[focus].kind == K::Back) return;
        const layout::Box& r = rects[focus];
        const layout::Box& band = laid.band;
        if (r.y < band.y) {
            // Works from the offset the layout was drawn with, since the rectangle was placed by
            // it. With offset 100, a band from 200 and a rectangle at 150 the new scroll is 100 -
            // 50 - 8 = 42; the 8 leaves a small gap.
            scroll = std::max(laid.offset - (band.y - r.y) - 8, 0.0f);
        } else if (r.bottom() > band.bottom()) {
            // The mirror case: with offset 100, a rectangle ending at 950 and a band ending at 900
            // the scroll becomes 158, but no more than the overflow.
            scroll = std::min(laid.offset + r.bottom() - band.bottom() + 8, laid.overflow);
        }
        return;
    }
    const layout::ScreenLayout laid = lay_out();
    if (focus >= laid.focus_rects.size()) {
        focus = 0;
        if (laid.focus_rects.empty()) return;
    }
    const float H = window[1];
    float m = 0;
    if (screen == Screen::Settings || saved_screen) {
        // The margin is a twentieth of the height on a television. Elsewhere it is 28 at a height
        // of 900 and scales with it between 22.4 and 42.
        m = television ? 54 * H / 1080 : std::clamp(H / 900, 0.8f, 1.5f) * 28;
    } else {
        const auto insets = layout::safe_insets(*this);
        m = std::max(insets[0], insets[2]);
    }
    // The span passed on is the window without its margin and a gap of 8 at both ends.
    scroll = layout::follow(scroll, laid.focus_rects[focus], m + 8, H - m - 8);
}

// Gives a place just when typing can go straight into a focused field of the sign-in screen:
// nothing in flight, no on-screen keyboard, and the field not dismissed by the pointer. Otherwise
// it is empty.
std::optional<FieldRect> State::text_field_rect() const {
    if (screen != Screen::SignIn || busy() || keyboard_target || pointer_dismissed) return std::nullopt;
    const std::vector<Action> list = actions(*this);
    if (focus >= list.size() || list[focus].kind != K::Field) return std::nullopt;
    const layout::ScreenLayout laid = lay_out();
    if (focus >= laid.focus_rects.size()) return std::nullopt;
    const layout::Box& r = laid.focus_rects[focus];
    return FieldRect{{r.x, r.y, r.w, r.h}, static_cast<std::uint8_t>(list[focus].index)};
}

// Just shows the empty bar and sets a flag; did_present_frame() starts the loading once that bar
// has been presented. The flag is not touched by show_progress().
void State::start_local_mode() {
    show_progress("loading_read", 0, false);
    local_mode_start = true;
}

// Runs the action of a pressed control. Settings, back and the return to the title work even while
// a request is in flight, and so does Continue during a renewal; the rest stop at busy(). Cases
// that change a stored setting end in save_settings().
void State::press(const Action& action) {
    const K kind = action.kind;
    if (kind == K::OpenSettings) return open_settings();
    if (kind == K::Back) return back();
    if (kind == K::ReturnTitle) return go_home();
    // The home screen offers the world while the kept device is being
    // renewed; a press then asks to go on once the renewal is in, instead
    // of falling silently on the request in flight.
    if (kind == K::Continue && device_resume_pending && !signed_in && native_state != NativeState::Sheet) {
        resume_stored(true);
        return;
    }
    if (busy()) return;
    switch (kind) {
        case K::Continue:
            // The session must expire strictly later than now. With a world configured it is
            // entered; without one the local scene starts.
            if (signed_in && session_token && unix_now() < session_expires) {
                if (world_config) return enter_world();
                return start_local_mode();
            }
            // A kept device whose renewal is set for a later try: the press drops that timer and
            // lets the player sign in instead of waiting for it.
            if (screen == Screen::Home && !device_resume_pending && !signed_in && device_resume_timer && device_token) {
                device_resume_timer.reset();
                return show_sign_in();
            }
            if (!resume_stored(true)) show_sign_in();
            return;
        case K::Field: {
            const auto field = static_cast<std::uint8_t>(std::min<std::uint16_t>(action.index, 2));
            // A television opens its own code field. With a controller the on-screen keyboard
            // takes over, and the focus moves to its first key. With a real keyboard nothing is
            // needed, since edited_field() follows the focus.
            if (platform == PlatformKind::Television) return open_code_field(field);
            if (on_screen_keyboard) {
                keyboard_target = field;
                focus = 0;
                scroll = 0;
            }
            return;
        }
        case K::Submit: return submit();
        case K::Method: {
            if (!action.method) return;
            const SignInMethod m = *action.method;
            // The first press opens the choice about passkeys; a press while that choice is shown
            // falls through to start_method().
            if (m == sv::kPasskey && step != Step::PasskeyChoice) {
                step = Step::PasskeyChoice;
                status_text = strings::text("passkey_choice");
                focus = 0;
                return;
            }
            // Choosing a code method selects just the field to fill in; no code is requested until
            // submit() runs.
            if (m == sv::kTextCode || m == sv::kEmailCode) {
                selected_field = m == sv::kTextCode ? kPhoneField : kIdentityField;
                step = Step::Choose;
                status_text = strings::text("sign_in_intro");
                focus = 0;
                pointer_dismissed = false;
                if (platform == PlatformKind::Television) open_code_field(selected_field);
                return;
            }
            return start_method(m);
        }
        case K::AddPasskey:
            if (rate_limit_left() > 0) return;
            if (passkey_offer && unix_now() < passkey_offer->expires_at) {
                // The offer is used up before the request goes out, so a second press cannot send
                // it twice. An offer past its time ends in the Expired step instead.
                passkey_offer.reset();
                requested_method = sv::kPasskeyCreate;
                send(qm_proto::LoginRequest{qm_proto::LoginRequest::EnrollPasskey{}}, false);
                step = Step::Starting;
                status_text = strings::text("starting");
                return;
            }
            return fail_sign_in(Step::Expired, "offer_expired");
        case K::SkipPasskey:
            passkey_offer.reset();
            return send(qm_proto::LoginRequest{qm_proto::LoginRequest::SkipPasskey{}}, false);
        case K::StaySignedIn:
            keep_signed_in = !keep_signed_in;
            // Turning the option on stores the token at once if there is one. In the other cases,
            // off or no token yet, the shell is told to forget what it holds.
            if (keep_signed_in && device_token) {
                emit(StoreDeviceToken{*device_token});
            } else {
                emit(ForgetDeviceToken{});
            }
            return;
        case K::AddMethod:
            if (action.method) add_method(*action.method);
            return;
        case K::StepPrimary: return retry();
        case K::StepOther: return show_sign_in();
        case K::ResumeDevice:
            if (device_token) resume_device(*device_token);
            return;
        case K::SignOut: return sign_out();
        case K::SignInHere:
            if (resume_stored(true)) return show_progress("loading_packs_check", 0, false);
            return show_sign_in();
        case K::Update: return check_for_update();
        case K::Restart:
            if (release_ready) emit(RestartForRelease{});
            return;
        case K::Theme:
            // Goes round from system to day to night and back to system.
            settings.theme = settings.theme == settings::Theme::kSystem ? settings::Theme::kDay
                             : settings.theme == settings::Theme::kDay  ? settings::Theme::kNight
                                                                        : settings::Theme::kSystem;
            return save_settings();
        case K::TextSmaller:
        case K::TextLarger:
            settings.text_scale =
                clamp_scale(settings.text_scale + (kind == K::TextLarger ? 0.25f : -0.25f), 0.75f, 2.0f);
            return save_settings();
        case K::HudSmaller:
        case K::HudLarger: {
            // Works in quarters so that an uneven scale snaps to the grid: 1.1 is 4.4 quarters,
            // and a press gives 1.25 upward or 1.0 downward. From 1.0 itself the steps are 1.25
            // and 0.75.
            const float quarters = clamp_scale(settings.hud_scale, 0.75f, 1.5f) * 4;
            const float next = kind == K::HudLarger ? std::floor(quarters) + 1 : std::ceil(quarters) - 1;
            settings.hud_scale = std::clamp(next / 4, 0.75f, 1.5f);
            return save_settings();
        }
        case K::Windowed:
            if (windowed) windowed = !*windowed;
            return;
        case K::ReduceFlashing:
            settings.reduce_flashing = !settings.reduce_flashing;
            return save_settings();
        case K::Toggle: {
            settings::Settings& s = settings;
            // The indices are those carried by the Toggle actions, so reordering here changes what
            // a button does. An unknown index returns without saving.
            switch (action.index) {
                case 0: s.plate_own = !s.plate_own; break;
                case 1: s.plate_players = !s.plate_players; break;
                case 2: s.plate_residents = !s.plate_residents; break;
                case 3: s.plate_creatures = !s.plate_creatures; break;
                case 4: s.minimap_turns = !s.minimap_turns; break;
                case 5: s.clock_12_hour = !s.clock_12_hour; break;
                case 6:
                    s.chat_fade = s.chat_fade == settings::ChatFade::kFifteen  ? settings::ChatFade::kThirty
                                  : s.chat_fade == settings::ChatFade::kThirty ? settings::ChatFade::kNever
                                                                               : settings::ChatFade::kFifteen;
                    break;
                case 7: s.dock_stacked = !s.dock_stacked; break;
                case 8: s.sequence_fixed_icon = !s.sequence_fixed_icon; break;
                case 9: s.cues_on_change = !s.cues_on_change; break;
                default: return;
            }
            return save_settings();
        }
        case K::Quit: return emit(Quit{});
        case K::Key: {
            if (!keyboard_target || *keyboard_target >= fields.size()) return;
            // The index counts characters of the page and not bytes, so a page may hold letters of
            // more than one byte. An index past its end inserts nothing.
            const std::string page = strings::text(keyboard_shift ? "keyboard_upper" : "keyboard_keys");
            const std::string_view c = nth_character(page, action.index);
            if (!c.empty()) fields[*keyboard_target].insert(c, kFieldLimits[*keyboard_target]);
            return;
        }
        case K::KeyDelete:
            if (keyboard_target && *keyboard_target < fields.size()) fields[*keyboard_target].backspace();
            return;
        case K::KeyCase: keyboard_shift = !keyboard_shift; return;
        case K::KeyDone:
            keyboard_target.reset();
            focus = 0;
            scroll = 0;
            return;
        case K::KeySpace:
            if (keyboard_target && *keyboard_target < fields.size()) {
                fields[*keyboard_target].insert(" ", kFieldLimits[*keyboard_target]);
            }
            return;
        default: return;
    }
}

// What is submitted depends on the step: a code at CodeEntry, the selected method while one is
// being added, and otherwise the typed phone number or address. Input that is refused leaves a
// status text and sends nothing.
void State::submit() {
    if (step == Step::CodeEntry) {
        const std::string code = fields[kCodeField].text;
        // Just mail codes are held to six digits: "12345" or "12a456" is refused here. Codes of
        // other methods are tested for being empty alone.
        if (pending_flow && pending_flow->method == sv::kEmailCode && !six_digits(code)) {
            status_text = strings::text("invalid_email_code");
            return;
        }
        if (code.empty()) {
            const std::string field = strings::text("field_code");
            status_text = strings::format("field_required", {{"field", field}});
            return;
        }
        // The field is cleared after the code was copied, so the code does not stay on screen
        // while the proof is on its way.
        fields[kCodeField] = TextField{};
        return finish(qm_proto::SignInProof{qm_proto::SignInProof::Code{code}});
    }
    if (adding_method) return start_method(selected_field == kIdentityField ? sv::kEmailCode : sv::kTextCode);
    std::string typed = trimmed(fields[std::min<std::size_t>(selected_field, 1)].text);
    if (typed.empty()) {
        const std::string field = strings::text("field_phone_or_email");
        status_text = strings::format("field_required", {{"field", field}});
        return;
    }
    // The content decides and not the field it was typed in: with an "@" it is an address,
    // otherwise a phone number. The trimmed text goes into the matching field, where
    // start_method() comes next.
    const bool email = typed.find('@') != std::string::npos;
    TextField& target = fields[email ? kIdentityField : kPhoneField];
    target.text = std::move(typed);
    target.cursor = target.text.size();
    target.all_selected = false;
    start_method(email ? sv::kEmailCode : sv::kTextCode);
}

// The main button of a sign-in step that has stopped. While a rate limit still runs it does
// nothing; after that it goes on as for the steps without a case of their own.
void State::retry() {
    switch (step) {
        case Step::RateLimited:
            if (rate_limit && rate_limit->runs(now())) return;
            break;
        case Step::BrowserWaiting: {
            std::optional<browser_sign_in::Opening> opening;
            // Opens the same address again for the sign-in that is waiting, without starting a new
            // one. No browser, no opener or a failed opening all leave the value empty and end in
            // BrowserUnopened.
            if (browser && open_url) opening = open_url(browser->address);
            if (!opening) return fail_sign_in(Step::BrowserUnopened, "browser_unopened");
            browser->opening = std::move(*opening);
            return;
        }
        case Step::BrowserFailed:
        case Step::BrowserUnopened:
            show_sign_in();
            return start_method(sv::kApple);
        default: break;
    }
    // While the kept connection's time has not run out, the player goes on at the phone step;
    // after it, sign-in starts from the beginning.
    if (connection_keep && now() < *connection_keep) return require_phone();
    show_sign_in();
}

// Saves to the file in either case, and to the account as well when the player is signed in. The
// network refresh starts just if the account reports true for the queued value.
void State::save_settings() {
    // Derived at each save: day and night fix the value, and the system theme takes it from the
    // last appearance reported, so a dark system gives false.
    settings.day_theme = settings.theme == settings::Theme::kDay     ? true
                         : settings.theme == settings::Theme::kNight ? false
                                                                     : !dark_appearance;
    if (signed_in && session_token && account_id && sign_in_config) {
        const std::string json = settings.to_json();
        const qm_proto::Bytes value(json.begin(), json.end());
        if (account->queue_interface(value)) start_account_refresh(false);
    }
    settings.save(settings_path);
}

}  // namespace qm_client::front
