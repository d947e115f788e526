// What every front screen's layout shares: the metrics that follow the
// window, the text scale and the kind of screen; the palette; the frame
// fields every screen fills; the notice heading and its second pass; the
// version line; the brand lockup; and the scroll that follows the focus.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qm_client/front/actions.hpp"
#include "qm_client/front/app.hpp"
#include "qm_client/front/layout/notice_card.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::front::layout {

using qm_render::front::Brand;
using qm_render::front::Color;

// The laid-out front screen.
struct ScreenLayout {
    FrontFrame frame;
    // One per focusable item in focus order, scrolled-out items included.
    std::vector<Box> focus_rects;
    // The drawn buttons' hit rectangles.
    std::vector<HitSpot> spots;
    // Lay the screen out once more in compact form.
    bool again = false;
};

struct Metrics {
    bool framed = false;
    float unit = 1;
    float text_scale = 1;  // effective
    float body = 16;
    float small = 12;
    float line = 21.6f;
    float button_height = 44;
    float gap = 10;
    float inset_v = 0;
    float inset_h = 0;
    float margin_x = 0;
    float margin_y = 0;
    float version_height = 0;
    float content_bottom = 0;
    float content_width = 0;
    float content_height = 0;
    bool compact = false;
    float content_top = 0;
};

// Framed: the screen is below settings while no screen is held for an update
// check (or that check was asked for).
bool is_framed(const State& app);

// The HUD's safe frame of a default layout input: the window, a unit of
// H / 1080, the television flag as its kind, scales 1.
hud::layout::SafeFrame hud_safe_frame(const State& app);
// That frame while the screen is framed; no insets otherwise. The front
// screens keep inside it.
hud::layout::SafeFrame safe_layout(const State& app);
// The settings screen's HUD preview: the window inside hud_safe_frame.
Box hud_preview(const State& app);
// Its insets as top, left, bottom, right: 28 units on the desktop, 60 and
// 80 units on a television.
std::array<float, 4> safe_insets(const State& app);

Metrics metrics(const State& app, bool compact);

// The 16 interface colours; night when the theme is night, or system while
// the system appearance is dark.
struct Palette {
    std::array<Color, 16> colors;
    bool day = false;
    const Color& operator[](std::size_t i) const { return colors[i]; }
    Color backdrop_primary;
    Color backdrop_secondary;
    Color flat_card;
};
inline constexpr Color kAccentGold = {184 / 255.0f, 131 / 255.0f, 47 / 255.0f, 1};

Palette palette(const State& app);

// The frame fields every layout fills; element lists start empty.
FrontFrame base_frame(const State& app, const Metrics& m, const Palette& p);

// The release line at the bottom.
void push_version_line(FrontFrame& frame, const Metrics& m, const Palette& p);

// The brand lockup: the mark then the word mark, in `box`.
void push_brand(std::vector<Brand>& brands, bool centre, Box box);

// Columns of the on-screen keyboard, 4..10.
std::size_t keyboard_columns(const State& app);

// The text with the second line after a newline when one is given.
std::string two_line_label(const std::optional<std::string>& second, std::string_view text);

// The heading of the entry notice, when one is shown: pushes it and reports
// whether the pass must be repeated in compact form.
struct HeadingPlan {
    std::optional<entry_notice::Line> line;
    float reserved = 0;  // height held above the content in compact form
};
HeadingPlan plan_heading(const State& app, const Metrics& m, const std::optional<entry_notice::Line>& line);
bool push_notice_heading(ScreenLayout& out, const State& app, const Metrics& m, const entry_notice::Line& line);

// Centres a card whose content is shorter than its panel, when unscrolled:
// the panel shrinks to the content and everything pushed for the card since
// the marks moves down.
struct CardMarks {
    std::size_t panels = 0, text_runs = 0, controls = 0, brands = 0, icons = 0, focus = 0, spots = 0;
};
CardMarks marks(const ScreenLayout& out);
void fit_card_vertically(ScreenLayout& out, const CardMarks& from, std::size_t card_panel, float content_height,
                         const Metrics& m, float scroll);

// The new scroll offset that brings `rect` into the band (top, bottom).
float follow(float scroll, Box rect, float band_top, float band_bottom);

}  // namespace qm_client::front::layout
