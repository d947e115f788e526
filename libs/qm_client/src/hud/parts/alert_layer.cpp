/*
 * Builds a separate frame holding only the readouts, placed at the layout's vital rectangle, and
 * returns nothing when the layer is switched off or has no height.
 */
#include <cmath>

#include "hud/parts/steps.hpp"
#include "qm_client/hud/parts.hpp"

namespace qm_client::hud::parts {

std::optional<AlertLayer> alert_layer(const FrontFrame& base, const layout::Layout& layout, const HudState& hud) {
    if (!hud.readouts_on_alert_layer) return std::nullopt;
    const float u = layout.unit;
    const float ts = layout.text_scale;
    const float status = hud.connection != 0 ? 12 * u + 18 * u * ts : 0.0f;
    float message = 0;
    if (const Alert* shown = steps::shown_alert(hud)) {
        const FittedAlert fitted = fit_lines(layout, *shown, layout.vital.w);
        message = fitted.title_height + fitted.text_height + 16 * u;
    }
    // Takes the larger height, not the sum: a status of 30 and a message of 50 give 50.
    const float height = std::fmax(status, message);
    if (!(height > 0)) return std::nullopt;
    // The layer's frame must exist before the painter, which draws into it.
    AlertLayer out{empty_like(base), layout.vital.x, layout.vital.y, layout.vital.w, height};
    Painter p{out.frame, layout, hud, theme(base.day)};
    readouts(p, true);
    return out;
}

}  // namespace qm_client::hud::parts
