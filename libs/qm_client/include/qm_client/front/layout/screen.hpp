// The front screen laid out into one drawing list with its focus rectangles.
#pragma once

#include "qm_client/front/layout/buttons.hpp"
#include "qm_client/front/layout/metrics.hpp"
#include "qm_client/front/notice.hpp"
#include "qm_client/front/status.hpp"

namespace qm_client::front::layout {

// What the layout reads besides the application: the frame's instant and
// the notice watcher's state (none: no heading).
struct LayoutContext {
    Instant now;
    notice::Shared* notices = nullptr;
};

// One pass; `again` asks for the compact pass.
ScreenLayout lay_screen(const State& app, bool compact, const LayoutContext& context);
// The first pass, or the compact one when the first asked for it.
ScreenLayout screen_layout(const State& app, const LayoutContext& context);

// The status card's height at card width `width`.
struct StatusMeasure {
    float inner = 0;
    float heading = 0;
    float body = 0;
    float detail = 0;
    float total = 0;
};
StatusMeasure measure_status(const StatusScreen& status, const Metrics& m, float width);

// The screens built so far; each appends to `out` after the frame fields.
void lay_status_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now);
void lay_progress_lines(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p);
void lay_local_scene(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now);
void lay_start_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now);
// The screen's card when no on-screen keyboard is open.
void lay_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now);
// The sign-in card (screen 1) and the account settings card (screen 3).
void lay_form_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now);
// The on-screen keyboard over the field it edits.
void lay_keyboard_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now);

}  // namespace qm_client::front::layout
