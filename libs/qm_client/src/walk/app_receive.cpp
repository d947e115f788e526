// What the app takes from the session's messages each step. The session
// state module applies every message (world state, lines, entities, the own
// view, the prepared world, kicks); the app reads back what the stage and
// the frame need: the world's stop, which the front end's screens show when
// the world cannot be, and its countdown for the HUD.
#include <algorithm>
#include <type_traits>

#include "qm_client/walk/app.hpp"

namespace qm_client::walk {
namespace {

using AnnouncementKind = qm_proto::wire::schema::Announcement::Kind;

StopKind stop_kind_of(std::uint8_t reason) {
    switch (reason) {
        case 0: return StopKind::restarting;
        case 1: return StopKind::update;
        case 2: return StopKind::maintenance;
        default: return StopKind::stopped;
    }
}

}  // namespace

void App::note_countdown(const session::AppMessage& message) {
    if (const auto* a = std::get_if<session::app::Announcement>(&message.value)) {
        if (a->announcement.kind == AnnouncementKind::kCountdown) {
            // The world's count is its own; a week is the longest it may say.
            countdown = Countdown{
                now() + std::chrono::seconds(std::min<std::uint32_t>(a->announcement.seconds, 604'800)),
                static_cast<std::uint8_t>(a->announcement.reason), a->announcement.text};
        } else if (a->announcement.kind == AnnouncementKind::kCancelled) {
            countdown.reset();
        }
    } else if (const auto* l = std::get_if<session::app::Link>(&message.value)) {
        // Back in the world after its stop, the countdown to it is over; a
        // link that was only lost comes back to a countdown still running.
        if (l->state.kind == LinkKind::InWorld && session_state.stopping) countdown.reset();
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
        note_countdown(*message);
        applied = session_state.apply(std::move(*message), services);
        if (!applied) break;
    }
    // A countdown is no stop: a link lost while one runs is resumed like any
    // other. Only the world's stop makes the drop its stop.
    stop_announced = session_state.stopping;
    stop_kind = stop_kind_of(session_state.stop_reason);
    stop_text = session_state.stop_text;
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
