// The words of the front end's progress screen and of the notices on some
// sign-in steps: pure builders over the front end's state and the UI text
// table. They never fail; a state they do not know falls to the generic
// progress or failure form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/front/action.hpp"
#include "qm_client/front/app.hpp"
#include "qm_client/front/sign_in_step.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::front {

using qm_render::front::icons::HudIcon;

// The HUD icons of the front screens.
inline constexpr HudIcon kIconWarning = 42;     // triangle with an exclamation mark
inline constexpr HudIcon kIconStop = 43;        // octagon with a cross
inline constexpr HudIcon kIconConnection = 44;  // struck-through signal arcs
inline constexpr HudIcon kIconInfo = 45;        // circle with an i
inline constexpr HudIcon kIconCheck = 46;       // circle with a check mark
inline constexpr HudIcon kIconClock = 47;       // circle with two hands

// The icon colour classes of the progress screen.
enum class StatusTone : std::uint8_t { Calm = 0, Progress = 1, Caution = 2, Failure = 3, Connection = 4 };

struct StatusButton {
    Action action;
    std::string_view label_key;
    friend bool operator==(const StatusButton&, const StatusButton&) = default;
};

struct StatusScreen {
    std::string title;
    std::string body;
    std::vector<StatusButton> buttons;
    std::optional<std::string> detail;
    bool busy = false;
    StatusTone tone = StatusTone::Calm;
    HudIcon icon = kIconCheck;

    // The texts of the keys (an empty body key gives an empty body), no
    // detail, not busy.
    static StatusScreen make(std::string_view title_key, std::string_view body_key, StatusTone tone, HudIcon icon,
                             std::span<const StatusButton> buttons);
};

// How an outdated game gets its new release.
enum class UpdateRoute : std::uint8_t { Self, ByHand, TestFlightTv };

// What the front end holds that the progress screen shows.
struct StatusState {
    std::string status_key = "loading_read";
    // The announced stop text of a world that ended.
    std::string detail;
    std::optional<std::uint32_t> queue_position;
    bool final = false;
    // The update route's inputs.
    bool television = false;
    PlatformKind platform = PlatformKind::Desktop;
    bool has_sign_in_config = false;
    bool has_settings_path = false;
};

UpdateRoute update_route(const StatusState& state);
StatusScreen status_screen(const StatusState& state);

struct SignInNotice {
    std::string title;
    std::vector<std::string> lines;  // one or two
    bool warning = false;
    friend bool operator==(const SignInNotice&, const SignInNotice&) = default;
};

// Where the code rate limit of a code method stands.
enum class CodeLimit : std::uint8_t { None, Running, RunOut };

struct SignInNoticeState {
    bool adding_method = false;
    Step step = Step::Choose;
    bool request_code_held = false;
    CodeLimit code_limit = CodeLimit::None;
    // The text the sign-in screen shows for its current status.
    std::string status_text;
};

std::optional<SignInNotice> sign_in_notice(const SignInNoticeState& state);

// The same builders over the front end's own state.
StatusState status_state(const State& app);
StatusScreen status_screen(const State& app);
std::optional<SignInNotice> sign_in_notice(const State& app, Instant now);

}  // namespace qm_client::front
