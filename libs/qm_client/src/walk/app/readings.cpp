// The read-only look at the app's parts.
#include "qm_client/walk/readings.hpp"

#include "walk/app/parts.hpp"

namespace qm_client::walk {

Inspection inspect(const App& app) {
    // The app must hold its parts here; the const reference limits the reads below to const
    // members.
    const App::Parts& p = *app.parts_;
    // Parts derives from AppLife, so p itself supplies the lifecycle values. Designated
    // initializers must keep the order in which Inspection declares its fields.
    return Inspection{.life = p,
                      .mirror = p.mirror.state(),
                      .input = p.input.state(),
                      .view = p.view.state(),
                      .maps = p.maps.state(),
                      .acting = p.acting.state(),
                      .panels = p.panels.state(),
                      .hud = p.hud.state(),
                      .arrival = p.arrival.state()};
}

}  // namespace qm_client::walk
