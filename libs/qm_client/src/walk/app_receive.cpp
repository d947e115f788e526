// What the app takes from the session's messages each step: the link's
// state and announced stops, the world's clock and rate, the own view, the
// prepared world (installed on the main thread, which owns the device) and
// the session's own end.
#include <iostream>
#include <type_traits>

#include "qm_client/walk/app.hpp"

namespace qm_client::walk {
namespace {

namespace app_msg = session::app;
using Reason = qm_proto::wire::schema::Announcement::Reason;
using AnnouncementKind = qm_proto::wire::schema::Announcement::Kind;

StopKind stop_kind_of(Reason reason) {
    switch (reason) {
        case Reason::kRestart: return StopKind::restarting;
        case Reason::kUpdate: return StopKind::update;
        case Reason::kMaintenance: return StopKind::maintenance;
    }
    return StopKind::stopped;
}

}  // namespace

Status App::receive() {
    if (!session) return {};
    while (auto message = session->messages().try_receive()) {
        Status step = std::visit(
            [&](auto& m) -> Status {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, app_msg::Link>) {
                    link_state = m.state;
                    if (m.state.kind == LinkKind::InWorld) {
                        // Back in the world: a stop that did not come is forgotten.
                        stop_announced = false;
                        stop_text.clear();
                    }
                } else if constexpr (std::is_same_v<M, app_msg::Announcement>) {
                    const auto& a = m.announcement;
                    if (a.kind == AnnouncementKind::kCountdown) {
                        stop_announced = true;
                        stop_kind = stop_kind_of(a.reason);
                        stop_text = a.text;
                    } else if (a.kind == AnnouncementKind::kCancelled) {
                        stop_announced = false;
                        stop_text.clear();
                    }
                } else if constexpr (std::is_same_v<M, app_msg::Stopping>) {
                    // The world closed for a stop; without a countdown first
                    // it is a plain stop.
                    if (!stop_announced) stop_kind = StopKind::stopped;
                    stop_announced = true;
                } else if constexpr (std::is_same_v<M, app_msg::Welcome>) {
                    if (m.tick_hz != 0) tick_rate = m.tick_hz;
                } else if constexpr (std::is_same_v<M, app_msg::Clock>) {
                    world_tick = m.tick;
                } else if constexpr (std::is_same_v<M, app_msg::OwnView>) {
                    OwnPlace place;
                    place.position = {m.displayed[0], m.displayed[1], m.displayed[2]};
                    place.mode = static_cast<std::uint8_t>(m.state.mode);
                    place.platform = m.state.platform;
                    own_state = place;
                    own_view = std::move(m);
                } else if constexpr (std::is_same_v<M, app_msg::EntityStates>) {
                    remote_entities = m.states.size();
                } else if constexpr (std::is_same_v<M, app_msg::Prepared>) {
                    if (!m.pack) return {};
                    if (m.pack->world && renderer) {
                        auto installed = renderer->set_prepared(std::move(*m.pack->world));
                        if (!installed) return fail("install the world: " + installed.error());
                        pack = renderer->world_pack();
                        world_installed = pack != nullptr;
                    }
                } else if constexpr (std::is_same_v<M, app_msg::Ended>) {
                    end_reason = m.key;
                    end_detail = m.detail;
                }
                return {};
            },
            message->value);
        if (!step) return step;
    }
    return {};
}

}  // namespace qm_client::walk
