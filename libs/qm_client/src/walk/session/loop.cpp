// The session's reaction to the world: drains the link channel without
// waiting and applies each message in arrival order.
#include <cstdio>
#include <string>

#include "qm_client/strings.hpp"
#include "qm_client/walk/session.hpp"
#include "report.hpp"

namespace qm_client::walk::session {

namespace play = schema::play;
namespace frame = qm_proto::wire::frame;

namespace {

std::string refusal_form(const frame::Refusal& refusal) {
    using K = frame::Refusal::Kind;
    switch (refusal.kind) {
        case K::kMalformed: return "Malformed";
        case K::kFraming: return "Framing";
        case K::kSchema: return "Schema";
        case K::kTicket: return "Ticket";
        case K::kTicketUsed: return "TicketUsed";
        case K::kOtherWorld: return "OtherWorld";
        case K::kStamp: {
            std::string out = "Stamp(ContentStamp([";
            for (std::size_t i = 0; i < refusal.stamp.bytes.size(); ++i) {
                if (i) out += ", ";
                out += std::to_string(refusal.stamp.bytes[i]);
            }
            return out + "]))";
        }
        case K::kFull: return "Full { place: " + std::to_string(refusal.place) + " }";
        case K::kResumeUnknown: return "ResumeUnknown";
        case K::kSessionEnded: return "SessionEnded";
        case K::kUnavailable: return "Unavailable";
    }
    return "Unavailable";
}

Done hello(Session& s, const network::SessionSet& set) {
    const frame::ServerHello& h = set.hello;
    if (h.tick_hz == 0) return fail("unsupported world tick rate");
    char line[256];
    std::snprintf(line, sizeof line,
                  "m4_handshake framing=1 schema=%u tick_hz=%u characters=%u radius_m=%u slot_bits=%u resumed=%s\n",
                  h.schema, h.tick_hz, h.characters, h.radius_m, h.slot_bits, set.resumed ? "true" : "false");
    report(s, line);
    s.own_entity = static_cast<std::int64_t>(h.entity);
    s.tick_hz = h.tick_hz;
    s.time_scale = static_cast<float>(h.clock_rate) / 4096.0f;
    s.clock_tick = h.clock_tick;
    if (auto r = refresh_parameters(s); !r) return r;
    if (!set.resumed) {
        s.pending_chat.reset();
        s.harvest_presses.clear();
        s.macro_presses.clear();
        s.authoritative.reset();
        s.pending.clear();
        s.predicted.clear();
        s.mover_schedule.clear();
        s.speed_schedule.clear();
        s.roll_window = {};
        s.flights.clear();
        s.authoritative_switches.clear();
        s.authoritative_trees.clear();
        s.tree_schedule.clear();
        s.switch_schedule.clear();
        s.touched_sites.clear();
        s.touched_switches.clear();
        s.correction.reset();
        s.resynced = false;
        s.late_input = false;
        s.ticking = false;
        s.lead_done = false;
        if (auto r = send_app(s, {app::Rejoined{}}); !r) return r;
    }
    return send_app(s, {app::Link{{LinkKind::InWorld, 0}}});
}

Done macro_answer(Session& s, std::uint32_t press, std::uint32_t code) {
    auto found = s.macro_presses.find(press);
    if (found == s.macro_presses.end()) return {};
    const std::uint32_t macro = found->second;
    s.macro_presses.erase(found);
    return send_app(s, {app::ActionResult{macro, code, code == 0}});
}

Done play_event(Session& s, network::PlayEvent message) {
    if (auto r = macro_answer(s, message.press, message.result); !r) return r;
    if (message.selected) {
        if (*message.selected < 1) return fail("entity id payload must be in 1..=2^63-1");
        s.own_entity = *message.selected;
    }
    if (message.speed) {
        const std::uint32_t oldest = s.pending.empty() ? message.speed->tick : s.pending.front().tick;
        for (auto it = s.speed_schedule.begin(); it != s.speed_schedule.end();) {
            it = later(it->first, oldest) ? s.speed_schedule.erase(it) : std::next(it);
        }
        s.speed_schedule[message.speed->tick] = {message.speed->percent, message.speed->roll_allowed};
    } else if (message.keep == 0) {
        s.speed_schedule.clear();
        s.roll_window.open = false;
        s.correction.reset();
    }
    auto harvest = s.harvest_presses.find(message.press);
    if (harvest != s.harvest_presses.end()) {
        message.event.press = harvest->second;
        s.harvest_presses.erase(harvest);
    } else {
        message.event.press = 0;
    }
    return send_app(s, {app::Play{std::move(message.event)}});
}

Done chat_event(Session& s, network::ChatEvent message) {
    if (auto r = macro_answer(s, message.press, message.result); !r) return r;
    if (s.pending_chat && s.pending_chat->first == message.press) {
        message.event.press = s.pending_chat->second;
        s.pending_chat.reset();
    } else {
        message.event.press = 0;
    }
    return send_app(s, {app::Chat{std::move(message.event)}});
}

Done stopped(Session& s, const network::Stopped& stop) {
    char line[256];
    const auto& c = stop.counters;
    std::snprintf(line, sizeof line,
                  "m4_slices applied=%llu held=%llu held_dropped=%llu stale=%llu duplicate=%llu undecodable=%llu\n",
                  static_cast<unsigned long long>(c.applied), static_cast<unsigned long long>(c.held),
                  static_cast<unsigned long long>(c.held_dropped), static_cast<unsigned long long>(c.stale),
                  static_cast<unsigned long long>(c.duplicate), static_cast<unsigned long long>(c.undecodable));
    report(s, line);
    s.finished = true;
    auto plain = [](const char* key) { return end(key, strings::text(key)); };
    switch (stop.reason) {
        case 0:
            if (s.stop->load()) return {};
            return plain("world_left");
        case 1: return plain("world_banned");
        case 2: return plain("world_elsewhere");
        case 3: return plain("world_session_ended");
        case 4: return plain("world_protocol");
        case 5: return plain("world_replaced");
        case 6: return plain("world_not_reading");
        case 7: return end("world_failed", strings::text("world_failed") + " (content)");
        case 8: return plain("world_session_ended");
        case 9: {
            const frame::Refusal refusal = stop.refusal.value_or(frame::Refusal{});
            using K = frame::Refusal::Kind;
            const char* key = refusal.kind == K::kFraming || refusal.kind == K::kSchema ? "game_outdated" : "world_failed";
            return end(key, strings::text(key) + " (" + refusal_form(refusal) + ")");
        }
        default: return end("world_failed", strings::text("world_failed") + " (" + stop.text + ")");
    }
}

Done handle(Session& s, network::LinkMessage& message) {
    return std::visit(
        [&](auto& m) -> Done {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, network::SessionSet>) {
                return hello(s, m);
            } else if constexpr (std::is_same_v<M, network::WorldEvent>) {
                // The world events change state of the collision world that
                // this session does not load yet; they pass by.
                return {};
            } else if constexpr (std::is_same_v<M, network::PlayEvent>) {
                return play_event(s, std::move(m));
            } else if constexpr (std::is_same_v<M, network::TownsfolkEvent>) {
                return send_app(s, {app::Townsfolk{std::move(m.event)}});
            } else if constexpr (std::is_same_v<M, network::ChatEvent>) {
                return chat_event(s, std::move(m));
            } else if constexpr (std::is_same_v<M, network::NewMail>) {
                return send_app(s, {app::NewMail{}});
            } else if constexpr (std::is_same_v<M, network::MarketService>) {
                return send_app(s, {app::MarketService{m.panel}});
            } else if constexpr (std::is_same_v<M, network::SnapshotUpdate>) {
                return apply_snapshot(s, m);
            } else if constexpr (std::is_same_v<M, network::Reconnecting>) {
                char line[96];
                std::snprintf(line, sizeof line, "walk reconnecting tick=%u stopping=%s\n", s.authoritative_tick,
                              m.stopping ? "true" : "false");
                report(s, line);
                if (m.stopping) {
                    if (auto r = send_app(s, {app::Stopping{}}); !r) return r;
                }
                return send_app(s, {app::Link{{LinkKind::Reconnecting, 0}}});
            } else if constexpr (std::is_same_v<M, network::Queued>) {
                return send_app(s, {app::Link{{LinkKind::Queued, m.position}}});
            } else if constexpr (std::is_same_v<M, network::LinkStatistics>) {
                return {};
            } else {
                return stopped(s, m);
            }
        },
        message.value);
}

}  // namespace

Done run(Session& s) {
    while (auto message = s.link.try_receive()) {
        if (auto r = handle(s, *message); !r) return r;
    }
    return {};
}

}  // namespace qm_client::walk::session
