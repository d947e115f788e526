/*
 * Turns the current State into what the player can do and how it looks. actions() builds the
 * ordered list for the screen, and an action's position in that list is what app.focus refers to,
 * so a change of order moves the focus. push_control() then takes one action and asks the helpers
 * for its label, style, icon, checked mark and disabled state. The State is read and not changed
 * here, so a list is valid just until the next change of State and must be built again after it.
 */
#include "qm_client/front/actions.hpp"

#include "front/state.hpp"

#include <array>
#include <chrono>

#include "qm_client/front/layout/metrics.hpp"
#include "qm_client/front/status.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::front {
namespace {

namespace sv = qm_proto::sign_in_value;
using K = ActionKind;

// The order here is the order of the method buttons. The flag marks an entry that needs Apple
// sign-in support on the device or through the browser; push_method_actions() leaves it out when
// neither is there.
const std::array<MethodEntry, 4> kMethods{MethodEntry{sv::kTextCode, false}, MethodEntry{sv::kEmailCode, false},
                                          MethodEntry{sv::kPasskey, false}, MethodEntry{sv::kApple, true}};

// The settings row label of each Toggle parameter.
constexpr std::array<std::string_view, 10> kToggleKeys{"plate_own",     "plate_players", "plate_residents",
                                                       "plate_creatures", "minimap_turns", "clock",
                                                       "chat_fade",     "dock_stacked",  "sequence_fixed_icon",
                                                       "cues_on_change"};

// The case numbers are positions in kToggleKeys and the indexes carried by Action::toggle, so a
// new toggle must take the same number in each place. Two rows are not plain switches: 5 is on for
// the 12-hour clock, and 6 is on for any chat fade other than kNever. An unknown index reads as
// off.
bool toggle_on(const settings::Settings& s, std::uint16_t k) {
    switch (k) {
        case 0: return s.plate_own;
        case 1: return s.plate_players;
        case 2: return s.plate_residents;
        case 3: return s.plate_creatures;
        case 4: return s.minimap_turns;
        case 5: return s.clock_12_hour;
        case 6: return s.chat_fade != settings::ChatFade::kNever;
        case 7: return s.dock_stacked;
        case 8: return s.sequence_fixed_icon;
        case 9: return s.cues_on_change;
        default: return false;
    }
}

// A held saved_screen is the mark of a running check. actions() returns an empty list for that
// time, so nothing can be chosen until it ends.
bool update_check_in_progress(const State& app) { return app.saved_screen.has_value(); }

// Adding a method needs an account to add it to, hence the early return. Apple is tied to
// native_apple alone here; browser_apple does not bring the row up, unlike in
// push_method_actions().
void push_add_methods(std::vector<Action>& out, const State& app) {
    if (!app.signed_in) return;
    out.push_back(Action::add_method(sv::kEmailCode));
    out.push_back(Action::add_method(sv::kTextCode));
    out.push_back(Action::add_method(sv::kPasskeyCreate));
    if (app.native_apple) out.push_back(Action::add_method(sv::kApple));
}

// Both branches give the same rows in a different order, followed by the methods to add and Back.
// An empty app.windowed means there is no window choice to make, and the row is left out.
void push_settings_actions(std::vector<Action>& out, const State& app) {
    const bool window = app.windowed.has_value();
    if (app.in_world_settings) {
        // The world settings screen's row order: the clock and chat fade
        // choices follow the theme, the other toggles the switches.
        out.insert(out.end(), {K::Theme, Action::toggle(5), Action::toggle(6), K::TextSmaller, K::TextLarger,
                               K::HudSmaller, K::HudLarger});
        if (window) out.push_back(K::Windowed);
        out.push_back(K::ReduceFlashing);
        // Toggles 5 and 6 are missing from this list because they were pushed above; naming them
        // again would show them twice.
        for (const std::uint8_t k : {0, 1, 2, 3, 4, 7, 8, 9}) out.push_back(Action::toggle(k));
    } else {
        out.insert(out.end(), {K::Theme, K::TextSmaller, K::TextLarger, K::HudSmaller, K::HudLarger});
        if (window) out.push_back(K::Windowed);
        out.push_back(K::ReduceFlashing);
        // The bound is the size of kToggleKeys. A larger one would add rows whose label is empty.
        for (std::uint8_t k = 0; k < 10; ++k) out.push_back(Action::toggle(k));
    }
    push_add_methods(out, app);
    out.push_back(K::Back);
}

// While a method is being added, or has just been added, the player gets the field of the current
// step, if it has one, and Back, with no settings or sign-out. Otherwise the step chooses its
// actions and the two common ones follow. Step::CodeEntry, for example, gives Field, Submit,
// StepPrimary, OpenSettings, Back.
void push_sign_in_actions(std::vector<Action>& out, const State& app) {
    const Step s = app.step;
    if (app.adding_method || s == Step::MethodAdded) {
        if (s == Step::Choose) out.insert(out.end(), {Action::field(app.selected_field), K::Submit});
        if (s == Step::CodeEntry) out.insert(out.end(), {Action::field(kCodeField), K::Submit});
        out.push_back(K::Back);
        return;
    }
    // The fallback for steps without a list of their own. Banned is kept apart so that a banned
    // player is not offered Continue even while signed_in is still set.
    const auto other = [&] {
        if (app.signed_in && s != Step::Banned) {
            out.insert(out.end(), {K::Continue, K::SignOut});
        } else {
            out.push_back(K::StepPrimary);
        }
    };
    switch (s) {
        case Step::Choose:
            out.insert(out.end(), {Action::field(app.selected_field), K::Submit});
            push_method_actions(out, methods(), app);
            break;
        case Step::PasskeyChoice:
            out.insert(out.end(), {Action::choose(sv::kPasskey), Action::choose(sv::kPasskeyCreate)});
            break;
        case Step::Starting:
        case Step::Completing:
        case Step::SystemSheet:
        case Step::BrowserReturned: break;
        case Step::CodeEntry: out.insert(out.end(), {Action::field(kCodeField), K::Submit, K::StepPrimary}); break;
        case Step::NotAllowed: out.push_back(K::StepPrimary); break;
        case Step::SignedIn:
        case Step::PasskeyAdded:
            // The stay-signed-in box needs a live sign-in. Without one, other() gives StepPrimary,
            // which reads "start_again" at these steps.
            if (app.signed_in) {
                out.insert(out.end(), {K::StaySignedIn, K::Continue, K::SignOut});
            } else {
                other();
            }
            break;
        case Step::PasskeyOffered: out.insert(out.end(), {K::AddPasskey, K::SkipPasskey}); break;
        case Step::RateLimited:
            // When codes are what is limited, the player may ask for another code or take another
            // way. step_primary_key() makes the same distinction for the label, so the two tests
            // must agree.
            if (app.code_limited()) {
                out.insert(out.end(), {K::StepPrimary, K::StepOther});
            } else {
                other();
            }
            break;
        case Step::PhoneRequired:
        case Step::PhoneNotMobile:
        case Step::PhoneUsed:
        case Step::BrowserWaiting:
        case Step::BrowserFailed:
        case Step::BrowserUnopened: out.insert(out.end(), {K::StepPrimary, K::StepOther}); break;
        default: other(); break;
    }
    // Steps that wait for something, such as Starting, get no action but these two. disabled()
    // exempts the same pair from the busy state, which keeps a way out of a wait.
    out.insert(out.end(), {K::OpenSettings, K::Back});
}

// The n-th character (UTF-8) of `page`, or empty past its end.
std::string_view nth_character(std::string_view page, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < page.size(); ++i) {
        // A character is its lead byte and the continuation bytes after it, those whose top two
        // bits are 10. In "aéb", bytes 61 C3 A9 62, n = 1 starts at 1 and ends at 3, giving the
        // two bytes of "é".
        std::size_t end = at + 1;
        while (end < page.size() && (static_cast<unsigned char>(page[end]) & 0xC0) == 0x80) ++end;
        // The result points into `page`, so the caller must keep that string alive while it uses
        // the character.
        if (i == n) return page.substr(at, end - at);
        at = end;
    }
    return {};
}

// Both arguments are keys of the string table. Their texts are looked up first and then placed in
// the "setting_value" pattern, so the table decides how the pair is joined.
std::string setting_value(std::string_view setting_key, std::string_view value_key) {
    const std::string setting = strings::text(setting_key);
    const std::string value = strings::text(value_key);
    return strings::format("setting_value", {{"setting", setting}, {"value", value}});
}

// The clock and chat fade rows name the current choice, the others say enabled or disabled. The
// range check comes first because k indexes kToggleKeys below: 10 gives an empty label.
std::string toggle_label(const settings::Settings& s, std::uint16_t k) {
    if (k >= kToggleKeys.size()) return {};
    if (k == 5) return setting_value("clock", s.clock_12_hour ? "clock_12_hour" : "clock_24_hour");
    if (k == 6) {
        const std::string_view fade = s.chat_fade == settings::ChatFade::kFifteen ? "chat_fade_15"
                                      : s.chat_fade == settings::ChatFade::kThirty ? "chat_fade_30"
                                                                                   : "chat_fade_never";
        return setting_value("chat_fade", fade);
    }
    return setting_value(kToggleKeys[k], toggle_on(s, k) ? "enabled" : "disabled");
}

// The passkey choice step shows using and creating a passkey side by side, so the first needs its
// own wording there. Elsewhere the method's own string serves as its string table key, which is
// why just the known methods may pass through as_str().
std::string_view method_label_key(const State& app, const SignInMethod& m) {
    if (m == sv::kPasskey && app.step == Step::PasskeyChoice) return "passkey_use";
    if (m == sv::kPasskeyCreate || m == sv::kApple || m == sv::kPasskey || m == sv::kTextCode || m == sv::kEmailCode) {
        return m.as_str();
    }
    return "method_disabled";
}

// NotAllowed and CodeEntry also offer StepPrimary and take the default. The rate limit case
// follows the split made in push_sign_in_actions().
std::string_view step_primary_key(const State& app) {
    switch (app.step) {
        case Step::BrowserFailed:
        case Step::BrowserUnopened: return "try_again";
        case Step::BrowserWaiting: return "open_browser_again";
        case Step::PhoneNotMobile:
        case Step::PhoneUsed: return "try_another_number";
        case Step::PhoneRequired: return "get_text_code";
        case Step::RateLimited: return app.code_limited() ? "request_a_code" : "start_again";
        default: return "start_again";
    }
}

// The default serves PhoneUsed, BrowserFailed, BrowserUnopened and a limit on codes, the other
// steps that offer StepOther.
std::string_view step_other_key(const State& app) {
    switch (app.step) {
        case Step::PhoneRequired:
        case Step::PhoneNotMobile: return "use_another_account";
        case Step::BrowserWaiting: return "cancel";
        default: return "use_another_way";
    }
}

std::string_view continue_key(const State& app) {
    if (app.screen == Screen::Progress) return "try_again";
    if (!app.signed_in && !app.device_token) return "sign_up_log_in";
    // The last return is left for one case: a device token is held, no resume is pending and a
    // retry timer is set, so an earlier resume did not sign the player in. The home screen offers
    // ResumeDevice under the same condition.
    if (app.signed_in || app.device_resume_pending || !app.device_resume_timer || !app.device_token) {
        return "enter_world";
    }
    return "sign_up_log_in";
}

}  // namespace

std::span<const MethodEntry> methods() { return kMethods; }

void push_method_actions(std::vector<Action>& out, std::span<const MethodEntry> list, const State& app) {
    for (const MethodEntry& entry : list) {
        // The code methods are reached through the field and Submit.
        if (entry.method == sv::kEmailCode || entry.method == sv::kTextCode) continue;
        // Either route is enough for an Apple entry; with neither, the button would lead nowhere.
        if (entry.apple && !app.native_apple && !app.browser_apple) continue;
        out.push_back(Action::choose(entry.method));
    }
}

// The checks go from the strongest cover to the weakest: an update check hides everything, an open
// keyboard replaces the actions of the screen beneath it, and then the screen decides.
std::vector<Action> actions(const State& app) {
    std::vector<Action> out;
    if (update_check_in_progress(app)) return out;
    if (app.keyboard_target.has_value()) {
        const std::string page = strings::text("keyboard_keys");
        // Keys are counted on the lower page even with shift on, while action_label() reads the
        // same index from "keyboard_upper". The two pages must therefore have the same number of
        // characters in the same order.
        for (std::uint16_t n = 0; !nth_character(page, n).empty(); ++n) out.push_back(Action::key(n));
        out.insert(out.end(), {K::KeySpace, K::KeyDelete, K::KeyCase, K::KeyDone});
        return out;
    }
    switch (app.screen) {
        case Screen::Home:
            out.push_back(K::Continue);
            if (app.release_ready) out.push_back(K::Restart);
            out.push_back(K::OpenSettings);
            // A retry by hand is offered between two attempts, not while one is under way. SignOut
            // takes this place once the player is signed in.
            if (!app.signed_in && !app.device_resume_pending && app.device_resume_timer && app.device_token) {
                out.push_back(K::ResumeDevice);
            } else if (app.signed_in) {
                out.push_back(K::SignOut);
            }
            if (app.platform != PlatformKind::Television) out.push_back(K::Quit);
            break;
        case Screen::SignIn: push_sign_in_actions(out, app); break;
        case Screen::Progress:
            // The buttons come from status_screen(), which action_label() asks again for their
            // labels, so both see the same set as long as the State is unchanged.
            for (const StatusButton& b : status_screen(app).buttons) out.push_back(b.action);
            break;
        case Screen::Settings: push_settings_actions(out, app); break;
        case Screen::LocalScene: out.insert(out.end(), {K::ReturnTitle, K::OpenSettings}); break;
    }
    return out;
}

std::string action_label(const State& app, const Action& action) {
    // On the progress screen a label belongs to the status button with an equal action, so one
    // kind can read differently from status to status. During an update check that was not
    // requested this lookup is skipped and the labels by kind apply.
    const bool unrequested_check = update_check_in_progress(app) && !app.update_check_requested;
    if (app.screen == Screen::Progress && !unrequested_check) {
        for (const StatusButton& b : status_screen(app).buttons) {
            if (b.action == action) return strings::text(b.label_key);
        }
    }
    switch (action.kind) {
        case K::Continue: return strings::text(continue_key(app));
        case K::OpenSettings: return strings::text("settings");
        case K::Back: return strings::text("back");
        case K::Field: {
            // Typed text takes the place of the field's name. The index is checked before the
            // array is read, and an empty field falls through to the name.
            if (action.index < app.fields.size() && !app.fields[action.index].text.empty()) {
                return app.fields[action.index].text;
            }
            if (action.index == kPhoneField) return strings::text("phone");
            if (action.index == kIdentityField) return strings::text(app.adding_method ? "email" : "phone_or_email");
            return strings::text("code");
        }
        case K::Submit: return strings::text("continue");
        case K::Method: return action.method ? strings::text(method_label_key(app, *action.method)) : std::string();
        case K::AddPasskey: return strings::text("add_passkey");
        case K::SkipPasskey: return strings::text("skip");
        case K::StaySignedIn: return strings::text("stay_signed_in");
        case K::AddMethod: {
            const auto m = action.method;
            if (m == sv::kEmailCode) return strings::text("add_email");
            if (m == sv::kTextCode) return strings::text("add_phone");
            if (m == sv::kPasskeyCreate) return strings::text("add_passkey");
            // Apple is what remains of the four methods push_add_methods() offers; a fifth would
            // need its own line above this one.
            return strings::text("add_apple");
        }
        case K::StepPrimary: return strings::text(step_primary_key(app));
        case K::StepOther: return strings::text(step_other_key(app));
        case K::ResumeDevice: return strings::text("try_again");
        case K::SignOut: return strings::text("sign_out");
        case K::SignInHere: return strings::text("sign_in_here");
        case K::Update: return strings::text("update_now");
        case K::Theme: {
            const auto t = app.settings.theme;
            return setting_value("theme", t == settings::Theme::kDay     ? "theme_day"
                                          : t == settings::Theme::kNight ? "theme_night"
                                                                         : "theme_system");
        }
        case K::TextSmaller: return strings::text("text_smaller");
        case K::TextLarger: return strings::text("text_larger");
        case K::HudSmaller: return strings::text("hud_smaller");
        case K::HudLarger: return strings::text("hud_larger");
        case K::Windowed: return strings::text("windowed");
        case K::ReduceFlashing:
            return setting_value("reduce_flashing", app.settings.reduce_flashing ? "enabled" : "disabled");
        case K::Toggle: return toggle_label(app.settings, action.index);
        case K::Quit: return strings::text("quit");
        case K::ReturnTitle: return strings::text("return_title");
        case K::Key: {
            const std::string page = strings::text(app.keyboard_shift ? "keyboard_upper" : "keyboard_keys");
            const std::string_view c = nth_character(page, action.index);
            // A space would show as a blank key, so it gets a word. An index past the end of the
            // page gets the same one.
            if (c.empty() || c == " ") return strings::text("keyboard_space");
            return std::string(c);
        }
        case K::KeyDelete: return strings::text("keyboard_delete");
        case K::KeyCase: return strings::text("keyboard_case");
        case K::KeyDone: return strings::text("keyboard_done");
        case K::KeySpace: return strings::text("keyboard_space");
        case K::Restart: return strings::text("restart_update");
    }
    return {};
}

std::uint64_t unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge time
    // that makes deadlines look long past.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The deadline itself no longer counts as before: for 100 this is true at 99 and false at 100.
bool before_unix(std::uint64_t deadline) { return unix_seconds() < deadline; }

namespace layout {
namespace {

using qm_render::front::ControlIcon;
using qm_render::front::ControlKind;

// Actions that move the player forward are Primary, those that lead away are mostly Link, and
// settings with an on and off state are CheckBox. Kinds not named here become a plain Button.
ControlKind style_of(const State& app, const Action& a, Instant now) {
    switch (a.kind) {
        case K::Continue:
        case K::Submit:
        case K::AddPasskey:
        case K::SignInHere:
        case K::Update: return ControlKind::Primary;
        case K::StepPrimary: {
            const Step s = app.step;
            // At a rate limit the button stands out just when a code can be requested again; until
            // the wait is over it is a plain button, which disabled() also turns off.
            const bool primary = s == Step::PhoneRequired || s == Step::PhoneNotMobile || s == Step::PhoneUsed ||
                                 s == Step::BrowserFailed || s == Step::BrowserUnopened ||
                                 (s == Step::RateLimited && app.code_limited() && !app.rate_limit->runs(now));
            return primary ? ControlKind::Primary : ControlKind::Button;
        }
        case K::SignOut: return app.screen == Screen::Progress ? ControlKind::Primary : ControlKind::Link;
        case K::OpenSettings:
        case K::Back:
        case K::Quit:
        case K::ReturnTitle: return ControlKind::Link;
        case K::Field: return ControlKind::TextField;
        case K::StaySignedIn:
        case K::Windowed:
        case K::ReduceFlashing:
        case K::Toggle: return ControlKind::CheckBox;
        default: return ControlKind::Button;
    }
}

// Icons belong to the sign-in choices. The AddMethod rows carry a method too but are another kind,
// so they get none.
ControlIcon icon_of(const Action& a) {
    if (a.kind != K::Method || !a.method) return ControlIcon::None;
    if (*a.method == sv::kApple) return ControlIcon::AppleLogo;
    if (*a.method == sv::kPasskey || *a.method == sv::kPasskeyCreate) return ControlIcon::Key;
    if (*a.method == sv::kEmailCode) return ControlIcon::Envelope;
    return ControlIcon::None;
}

bool switch_on(const State& app, const Action& a) {
    switch (a.kind) {
        case K::StaySignedIn: return app.keep_signed_in;
        // An empty optional compares unequal to true, so a missing window choice reads as
        // unchecked.
        case K::Windowed: return app.windowed == true;
        case K::ReduceFlashing: return app.settings.reduce_flashing;
        case K::Toggle: return toggle_on(app.settings, a.index);
        default: return false;
    }
}

// The order matters: settings and Back are answered before the busy test, so they stay usable
// while a request runs. After that, one action waits for time alone, the retry at a rate limit,
// until runs(now) turns false.
bool disabled(const State& app, const Action& a, Instant now) {
    if (a.kind == K::OpenSettings || a.kind == K::Back) return false;
    if (app.busy()) return true;
    return a.kind == K::StepPrimary && app.step == Step::RateLimited && app.rate_limit && app.rate_limit->runs(now);
}

}  // namespace

// `index` must be the action's position in the list from actions(), since it is compared with both
// the focus and the hover. One control and one hit spot are added per call with the same
// rectangle, so entries of the two vectors match by position if both started out even.
void push_control(const State& app, std::vector<HitSpot>& spots, std::vector<Control>& controls,
                  const Action& action, std::size_t index, Box rect, float text_size, Instant now) {
    Control c;
    const bool focused = index == app.focus;
    // Null for an action that is not a field or has an index out of range; the caret and selection
    // below depend on it.
    const TextField* field =
        action.kind == K::Field && action.index < app.fields.size() ? &app.fields[action.index] : nullptr;
    if (field && focused) c.caret = field->cursor;
    c.label = action_label(app, action);
    c.rect = rect;
    c.size = text_size;
    c.focused = focused;
    // The hover position counts in pointer mode alone, so one left from earlier pointer use does
    // not mark a control.
    c.pressed = app.pointer_mode && app.hover == index;
    // The cards of these screens are paper: the flat card always, the framed
    // card only in the day palette (its fill follows the theme).
    const bool on_card =
        app.screen == Screen::SignIn || app.screen == Screen::Settings || app.keyboard_target.has_value();
    c.light_ground = on_card && (!is_framed(app) || palette(app).day);
    c.disabled = disabled(app, action, now);
    c.checked = switch_on(app, action);
    c.select_all = field && field->all_selected;
    c.icon = icon_of(action);
    c.kind = style_of(app, action, now);
    controls.push_back(std::move(c));
    spots.push_back(HitSpot{action, rect});
}

// Text outside the band is dropped, and text partly inside is kept whole but clipped. With a band
// from 100 to 300, a rectangle from 80 to 120 is drawn from 100 down, while one that starts at 300
// is skipped because touching the edge is no overlap.
void push_clipped_text(FrontFrame& frame, std::string text, Box rect, float text_size, float band_top,
                       float band_bottom) {
    if (!(rect.y < band_bottom && rect.bottom() > band_top)) return;
    qm_render::front::TextRun run;
    run.text = std::move(text);
    run.rect = rect;
    run.color = {0.039f, 0.102f, 0.165f, 1};
    run.size = text_size;
    run.clip = Box{rect.x, band_top, rect.w, band_bottom - band_top};
    // The callers measure the rectangle's height wrapped at its width: the
    // text is drawn the same way, never cut at the card's edge.
    run.wrap = true;
    frame.text_runs.push_back(std::move(run));
}

}  // namespace layout
}  // namespace qm_client::front
