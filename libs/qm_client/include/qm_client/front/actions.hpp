// What each front screen offers: its actions in focus order, their labels,
// and the control drawn for each.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "qm_client/front/action.hpp"
#include "qm_client/front/app.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::front {

struct MethodEntry {
    SignInMethod method;
    bool apple = false;
};

// text_code, email_code, passkey, apple.
std::span<const MethodEntry> methods();

// The current screen's actions; the focus index is a position in this list.
std::vector<Action> actions(const State& app);
void push_method_actions(std::vector<Action>& out, std::span<const MethodEntry> list, const State& app);

std::string action_label(const State& app, const Action& action);

// Wall-clock unix seconds; 0 before 1970.
std::uint64_t unix_seconds();
bool before_unix(std::uint64_t deadline);

namespace layout {

using qm_render::front::Box;
using qm_render::front::Control;
using qm_render::front::FrontFrame;

struct HitSpot {
    Action action;
    Box rect;
};

// Appends the action's control and its hit spot. `now` decides whether the
// code rate limit still runs.
void push_control(const State& app, std::vector<HitSpot>& spots, std::vector<Control>& controls,
                  const Action& action, std::size_t index, Box rect, float text_size, Instant now);

// Appends the text only when its rectangle reaches into the band strictly,
// clipped to it.
void push_clipped_text(FrontFrame& frame, std::string text, Box rect, float text_size, float band_top,
                       float band_bottom);

}  // namespace layout
}  // namespace qm_client::front
