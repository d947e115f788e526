// What the app takes from the session's messages each step. The world record
// applies every message (world state, lines, entities, the own view, the
// prepared world, kicks); the mirror reads back what the stage and the frame
// need: the world's stop, which the front end's screens show when the world
// cannot be, and its countdown for the HUD.
#include "qm_client/walk/mirror/mirror.hpp"

#include <algorithm>
#include <type_traits>

#include "qm_render/gpu/renderer.hpp"

namespace qm_client::walk::mirror {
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

// What naming the world's flight points reads: the service points' places
// by index, and the pack's place labels as the map shows them.
struct FlightNaming {
    std::vector<std::array<float, 2>> points;
    std::vector<app_session::MapLabel> labels;
};

FlightNaming flight_naming(std::span<const qm_formats::items::ServicePoint> services, const qm_render::scene::Pack* pack) {
    FlightNaming out;
    out.points.reserve(services.size());
    for (const auto& p : services) out.points.push_back({p.position[0], p.position[2]});
    if (pack) {
        out.labels.reserve(pack->places.size());
        for (const auto& place : pack->places) out.labels.push_back({place.name, place.position[0], place.position[1], false});
    }
    return out;
}

}  // namespace

void Mirror::start(session::Running running) {
    if (session) {
        session->stop();
        session->join();
    }
    session.reset();
    session.emplace(std::move(running));
}

void Mirror::stop() {
    if (!session) return;
    session->stop();
    session->join();
    session.reset();
}

const predict::RequestChannel::Sender* Mirror::requests() const {
    return session ? &session->request_sender() : nullptr;
}

bool Mirror::request(predict::Request request) { return session && session->request(std::move(request)); }

predict::SharedInput* Mirror::shared_input() { return session ? &session->input() : nullptr; }

void Mirror::note_countdown(const session::AppMessage& message, Clock::time_point now) {
    if (const auto* a = std::get_if<session::app::Announcement>(&message.value)) {
        if (a->announcement.kind == AnnouncementKind::kCountdown) {
            // The world's count is its own; a week is the longest it may say.
            countdown = Countdown{
                now + std::chrono::seconds(std::min<std::uint32_t>(a->announcement.seconds, 604'800)),
                static_cast<std::uint8_t>(a->announcement.reason), a->announcement.text};
        } else if (a->announcement.kind == AnnouncementKind::kCancelled) {
            countdown.reset();
        }
    } else if (const auto* l = std::get_if<session::app::Link>(&message.value)) {
        // Back in the world after its stop, the countdown to it is over; a
        // link that was only lost comes back to a countdown still running.
        if (l->state.kind == LinkKind::InWorld && session_state.stopping) countdown.reset();
    } else if (std::holds_alternative<session::app::Rejoined>(message.value)) {
        // A new session is a world that went on without this client: its stop
        // came and went while the link was down, and the stop message with
        // it. The old session's count ends here; the world says any new one.
        countdown.reset();
    }
}

Status Mirror::drain(const DrainInput& in) {
    if (!session) return {};
    std::optional<app_session::RendererView> view;
    if (in.renderer) view.emplace(*in.renderer);
    app_session::Services services;
    services.now = in.now;
    services.origin = in.origin;
    services.renderer = view ? &*view : nullptr;
    // What the entry's line tells of the ground is the drawn world's.
    const std::shared_ptr<const qm_render::scene::Pack> drawn = in.renderer ? in.renderer->world_pack() : nullptr;
    services.pack = drawn.get();
    services.entry_stage = in.entry_stage;
    services.panel = in.panels;
    services.macros = in.macros;
    services.release_input = in.release_input;
    // Built with the first message of a drain, as few drains carry any.
    std::optional<FlightNaming> naming;

    std::expected<void, app_session::DrainError> applied;
    while (auto message = session->messages().try_receive()) {
        if (!naming) {
            naming = flight_naming(in.services, drawn ? drawn.get() : pack.get());
            if (!in.services.empty()) services.service_points = &naming->points;
            services.map_labels = naming->labels;
        }
        note_countdown(*message, in.now);
        applied = session_state.apply(std::move(*message), services);
        if (!applied) break;
    }
    // A countdown is no stop: a link lost while one runs is resumed like any
    // other. Only the world's stop makes the drop its stop.
    stop_announced = session_state.stopping;
    stop_kind = stop_kind_of(session_state.stop_reason);
    stop_text = session_state.stop_text;
    if (applied) applied = session_state.apply_due_forest(services);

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
        if (in.own_placed) in.own_placed();
    }
    if (in.renderer) {
        pack = in.renderer->world_pack();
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

void Mirror::ease(double dt, double since_origin) {
    session_state.own.ease(dt, static_cast<double>(tick_rate), since_origin);
    if (!own_state) return;
    if (const auto drawn = session_state.own.drawn()) own_state->position = {(*drawn)[0], (*drawn)[2], (*drawn)[1]};
}

std::string_view Mirror::link_status() const {
    switch (link_state.kind) {
        case LinkKind::Entering:
        case LinkKind::InWorld: return "world_connecting";
        case LinkKind::Queued: return "world_queue";
        case LinkKind::Reconnecting: break;
    }
    if (!stop_announced) return "world_reconnecting";
    switch (stop_kind) {
        case StopKind::stopped: return "world_stopped";
        case StopKind::restarting: return "world_restarting";
        case StopKind::update: return "world_stopped_update";
        case StopKind::maintenance: return "world_stopped_maintenance";
    }
    return "world_stopped";
}

void Mirror::follow_notice(const front::notice::Snapshot& seen) {
    if (!follows_notice) return;
    if (!service_notice || service_notice->notice != seen.notice || service_notice->stop != seen.stop) {
        service_notice = seen;
    }
}

std::optional<std::uint64_t> Mirror::player_entity() const {
    if (!own_view || own_view->own_entity <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(own_view->own_entity);
}

std::deque<session::Blow> Mirror::take_blows() { return std::exchange(session_state.blows, {}); }

std::vector<std::uint32_t> Mirror::take_answered_presses() { return std::exchange(session_state.answered_presses, {}); }

std::optional<std::vector<qm_move::Trunk>> Mirror::take_trunks() { return std::exchange(session_state.trunks, std::nullopt); }

std::optional<double> Mirror::take_welcome_heading() {
    return std::exchange(session_state.welcome_heading, std::nullopt);
}

}  // namespace qm_client::walk::mirror
