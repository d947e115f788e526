/*
 * Supplies the HUD's day and night colours, the easing curve for its timed parts and a blank frame
 * to draw into. Both palettes are built at compile time by one function, so they differ only in
 * the bar and the three metal inks. Callers get a reference to a constant palette and must not
 * expect to change it.
 */
#include <algorithm>
#include <cmath>

#include "qm_client/hud/parts.hpp"

namespace qm_client::hud::parts {
namespace {

constexpr Ink rgba(float r, float g, float b, float a) { return {r, g, b, a}; }

constexpr HudInks with_entries(Ink bar_fill, Ink bar_border, Ink gold, Ink silver, Ink copper) {
    HudInks inks{};
    inks[kBarFill] = bar_fill;
    inks[kBarBorder] = bar_border;
    inks[kBadge] = rgba(0.5255f, 0.8824f, 0.7333f, 1);
    inks[kNoticeFill] = rgba(0.1922f, 0.1529f, 0.1137f, 0.9608f);
    inks[kNoticeText] = rgba(1, 0.8824f, 0.7373f, 1);
    inks[kNoticeBorder] = rgba(0.8588f, 0.6549f, 0.4510f, 1);
    inks[kGold] = gold;
    inks[kSilver] = silver;
    inks[kCopper] = copper;
    return inks;
}

constexpr HudInks kDayInks =
    with_entries(rgba(0.1059f, 0.1529f, 0.1412f, 0.9255f), rgba(0.7608f, 0.8196f, 0.7412f, 0.3804f),
                 rgba(0.8314f, 0.6275f, 0.2275f, 1), rgba(0.6784f, 0.7137f, 0.7608f, 1),
                 rgba(0.7608f, 0.4549f, 0.2824f, 1));
constexpr HudInks kNightInks =
    with_entries(rgba(0.0706f, 0.1020f, 0.0902f, 0.9412f), rgba(0.6745f, 0.7529f, 0.6863f, 0.3020f),
                 rgba(0.8863f, 0.7059f, 0.3294f, 1), rgba(0.7608f, 0.7961f, 0.8392f, 1),
                 rgba(0.8314f, 0.5373f, 0.3686f, 1));

}  // namespace

const HudInks& hud_inks(bool day) { return day ? kDayInks : kNightInks; }

float ease_out(float seconds, float duration, bool reduced_motion) {
    if (reduced_motion) return 1;
    // A timer that is not a number shows the part settled rather than hidden.
    const float t = std::isnan(seconds) ? 1.0f : std::clamp(seconds / duration, 0.0f, 1.0f);
    // Cubic ease-out: fast at first, slow at the end. With 0.1 s of 0.2 s gone, t is 0.5 and the
    // result is 1 - 0.125 = 0.875.
    const float rest = 1 - t;
    return 1 - rest * rest * rest;
}

// Copies the base first so that settings such as day stay, then drops the drawn content. A
// drawable list added to FrontFrame has to be cleared here too, or the base's entries would show
// up again in the copy.
FrontFrame empty_like(const FrontFrame& base) {
    FrontFrame out = base;
    out.strokes_under.clear();
    out.panels.clear();
    out.controls.clear();
    out.hud_icons.clear();
    out.strokes_over.clear();
    out.brands.clear();
    out.text_runs.clear();
    out.people.clear();
    out.sun_label.clear();
    out.planet_label.clear();
    out.cursor.reset();
    return out;
}

}  // namespace qm_client::hud::parts
