// What the app takes from the session's messages each step. The session
// state module applies every message (world state, lines, entities, the own
// view, the prepared world, kicks); the app reads back what the stage and
// the frame need, and keeps the world's announced stop itself, which the
// front end's screens show when the world cannot be.
#include <algorithm>
#include <type_traits>

#include "qm_client/walk/app.hpp"

namespace qm_client::walk {
namespace {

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

void App::note_stop(const session::AppMessage& message) {
    if (const auto* a = std::get_if<session::app::Announcement>(&message.value)) {
        if (a->announcement.kind == AnnouncementKind::kCountdown) {
            stop_announced = true;
            stop_kind = stop_kind_of(a->announcement.reason);
            stop_text = a->announcement.text;
            stop_reason = static_cast<std::uint8_t>(a->announcement.reason);
            // The world's count is its own; a week is the longest it may say.
            stop_deadline = now() + std::chrono::seconds(std::min<std::uint32_t>(a->announcement.seconds, 604'800));
        } else if (a->announcement.kind == AnnouncementKind::kCancelled) {
            stop_announced = false;
            stop_text.clear();
            stop_deadline.reset();
        }
    } else if (std::holds_alternative<session::app::Stopping>(message.value)) {
        // The world closed for a stop; without a countdown first it is a
        // plain stop.
        if (!stop_announced) stop_kind = StopKind::stopped;
        stop_announced = true;
    } else if (const auto* l = std::get_if<session::app::Link>(&message.value)) {
        if (l->state.kind == LinkKind::InWorld) {
            // Back in the world: a stop that did not come is forgotten.
            stop_announced = false;
            stop_text.clear();
            stop_deadline.reset();
        }
    }
}

Status App::receive() {
    if (!session) return {};
    std::optional<app_session::RendererView> view;
    if (renderer) view.emplace(*renderer);
    app_session::Services services;
    services.now = now();
    services.origin = created_at;
    services.renderer = view ? &*view : nullptr;
    services.entry_stage = 2;
    services.panel = play.get();
    services.macros = &macros;
    services.release_input = [this] { release_input(); };

    std::expected<void, app_session::DrainError> applied;
    while (auto message = session->messages().try_receive()) {
        note_stop(*message);
        applied = session_state.apply(std::move(*message), services);
        if (!applied) break;
    }
    if (applied) applied = session_state.apply_due_forest(services);

    if (session_state.environment && session_state.environment_at &&
        (!sky_record || sky_record->arrived != *session_state.environment_at)) {
        receive_sky(sky_record, render_settings, *session_state.environment, *session_state.environment_at);
    }
    link_state = session_state.link;
    world_tick = session_state.current_tick;
    tick_rate = session_state.tick_rate;
    remote_entities = session_state.entities.size();
    if (session_state.own.view) own_view = session_state.own.view;
    if (const auto drawn = session_state.own.drawn()) {
        OwnPlace place;
        place.position = {(*drawn)[0], (*drawn)[2], (*drawn)[1]};  // drawn is x, z, y
        if (session_state.own.move) {
            place.mode = static_cast<std::uint8_t>(session_state.own.move->mode);
            place.platform = session_state.own.move->platform;
        }
        own_state = place;
        begin_entry();
    }
    if (renderer) {
        pack = renderer->world_pack();
        world_installed = pack != nullptr;
    }

    if (!applied) {
        const app_session::DrainError& e = applied.error();
        if (e.ended) {
            end_reason = e.key;
            end_detail = e.detail;
            return {};
        }
        return fail(e.detail);
    }
    return {};
}

}  // namespace qm_client::walk
