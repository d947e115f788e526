// One focusable action of a front screen.
//
// Every front screen is a short list of actions drawn as controls; the focus
// index of the front application is a position in that list and the layout
// returns one focus rectangle per action in the same order, so an action's
// identity is its kind plus its data and nothing else.
#pragma once

#include <cstdint>
#include <optional>

#include "qm_proto/sign_in_value.hpp"

namespace qm_client::front {

using qm_proto::sign_in_value::SignInMethod;

// The kind byte; the values are stable (16 is unused).
enum class ActionKind : std::uint8_t {
    Continue = 0,
    OpenSettings = 1,
    Back = 2,
    Field = 3,  // data: text field index 0..2
    Submit = 4,
    Method = 5,  // data: sign-in method
    AddPasskey = 6,
    SkipPasskey = 7,
    StaySignedIn = 8,
    AddMethod = 9,  // data: sign-in method
    StepPrimary = 10,
    StepOther = 11,
    ResumeDevice = 12,
    SignOut = 13,
    SignInHere = 14,
    Update = 15,
    Theme = 17,
    TextSmaller = 18,
    TextLarger = 19,
    HudSmaller = 20,
    HudLarger = 21,
    Windowed = 22,
    ReduceFlashing = 23,
    Toggle = 24,  // data: interface toggle parameter 0..9
    Quit = 25,
    ReturnTitle = 26,
    Key = 27,  // data: on-screen keyboard character index
    KeyDelete = 28,
    KeyCase = 29,
    KeyDone = 30,
    KeySpace = 31,
    Restart = 32,  // into the release that waits
};

// The text fields of the sign-in screens, by their field index.
inline constexpr std::uint8_t kPhoneField = 0;
inline constexpr std::uint8_t kIdentityField = 1;  // e-mail address or phone number
inline constexpr std::uint8_t kCodeField = 2;

struct Action {
    ActionKind kind = ActionKind::Continue;
    // The field index, toggle parameter or character index; 0 for kinds
    // without one, so that equality stays kind plus data.
    std::uint16_t index = 0;
    // The method of Method and AddMethod; none otherwise.
    std::optional<SignInMethod> method;

    constexpr Action() = default;
    constexpr Action(ActionKind k) : kind(k) {}  // NOLINT: a plain kind reads as the action

    static constexpr Action field(std::uint8_t field_index) { return with_index(ActionKind::Field, field_index); }
    static constexpr Action toggle(std::uint8_t parameter) { return with_index(ActionKind::Toggle, parameter); }
    static constexpr Action key(std::uint16_t character) { return with_index(ActionKind::Key, character); }
    static constexpr Action choose(SignInMethod m) { return with_method(ActionKind::Method, m); }
    static constexpr Action add_method(SignInMethod m) { return with_method(ActionKind::AddMethod, m); }

    friend constexpr bool operator==(const Action&, const Action&) = default;

private:
    static constexpr Action with_index(ActionKind k, std::uint16_t i) {
        Action a(k);
        a.index = i;
        return a;
    }
    static constexpr Action with_method(ActionKind k, SignInMethod m) {
        Action a(k);
        a.method = m;
        return a;
    }
};

}  // namespace qm_client::front
