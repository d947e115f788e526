// The session's reaction to the world: drains the link channel without
// waiting and applies each message in arrival order.
#include <cstdio>
#include <string>

#include "qm_client/strings.hpp"
#include "walk/session/state.hpp"
#include "report.hpp"

namespace qm_client::walk::session {

namespace play = schema::play;
namespace frame = qm_proto::wire::frame;

namespace {

// Gives ended() the detail it puts in parentheses after the refusal text. Two kinds carry data:
// stamp bytes 1 and 2 become "Stamp(ContentStamp([1, 2]))", and kFull shows its place.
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
    // Reached only when the kind holds a value outside the enumerators, since each case above
    // returns.
    return "Unavailable";
}

// Takes over a new or resumed session. The clock values are stored first because
// refresh_parameters computes from them; a resumed session then keeps its pending inputs and
// schedules, so replay can still use them, while a fresh one starts empty.
Done hello(Session& s, const network::SessionSet& set) {
    if (!set.hello) return fail("unsupported world tick rate");
    const frame::ServerHello& h = *set.hello;
    // Refused before anything is stored, as the tick rate is a divisor in later calculations.
    if (h.tick_hz == 0) return fail("unsupported world tick rate");
    char line[256];
    std::snprintf(line, sizeof line,
                  "m4_handshake framing=1 schema=%u tick_hz=%u characters=%u radius_m=%u slot_bits=%u resumed=%s\n",
                  h.schema, h.tick_hz, h.characters, h.radius_m, h.slot_bits, set.resumed ? "true" : "false");
    report(s, line);
    s.own_entity = static_cast<std::int64_t>(h.entity);
    s.tick_hz = h.tick_hz;
    // The rate is a fixed-point number with 4096 as full speed, so 2048 becomes 0.5. A rate of 0
    // or one above 4096 is turned down by refresh_parameters, which accepts only scales above zero
    // through one.
    s.time_scale = static_cast<float>(h.clock_rate) / 4096.0f;
    s.clock_tick = h.clock_tick;
    if (auto r = refresh_parameters(s); !r) return r;
    // What follows refers to ticks, press numbers and entities of the session before, so it must
    // not be matched against messages of the new one. A field added to the session that has this
    // nature belongs in this list too.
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
        s.slots.clear();
        s.authoritative_switches.clear();
        s.authoritative_trees.clear();
        s.tree_schedule.clear();
        s.switch_schedule.clear();
        s.touched_sites.clear();
        s.touched_switches.clear();
        s.correction.reset();
        s.intents_sent = 0;
        s.resynced = false;
        s.late_input = false;
        s.ticking = false;
        s.lead_done = false;
        ++s.fresh_sessions;
        // Sent ahead of the InWorld link state, so the receiver drops or rebuilds its own state
        // before it is told the world is ready.
        if (auto r = send_app(s, {app::Rejoined{}}); !r) return r;
    }
    return send_app(s, {app::Link{{LinkKind::InWorld, 0}}});
}

// Turns the answer to a press into the result of the macro that made it. With press 7 stored for
// macro 3, code 0 sends ActionResult{3, 0, true}. A press that no macro made is not an error, and
// a second answer to the same press sends nothing because the entry is gone.
Done macro_answer(Session& s, std::uint32_t press, std::uint32_t code) {
    auto found = s.macro_presses.find(press);
    if (found == s.macro_presses.end()) return {};
    // Copied out first, since erasing the entry invalidates the iterator.
    const std::uint32_t macro = found->second;
    s.macro_presses.erase(found);
    return send_app(s, {app::ActionResult{macro, code, code == 0}});
}

// A play event answers the request with its press number; its error is the
// result code and its character the selected one. The world sends no speed
// change with it, so an event that is more than a combat update ends every
// speed effect.
Done play_event(Session& s, network::Play message) {
    if (!message.event) return {};
    play::PlayEvent& event = *message.event;
    // Must see the press number as the world sent it; further down the number is overwritten.
    if (auto r = macro_answer(s, event.press, event.error); !r) return r;
    if (event.character) {
        // Entity ids are held as signed numbers and own_flight takes zero or less to mean no
        // entity, so such an id may not be stored.
        if (event.character->id < 1) return fail("entity id payload must be in 1..=2^63-1");
        s.own_entity = event.character->id;
    }
    if (!event.combat_only) {
        s.speed_schedule.clear();
        s.roll_window.open = false;
        s.correction.reset();
    }
    // Swaps the number used on the link for the one stored with the harvest request. Events that
    // answer no harvest leave with press 0, so a link number never reaches the application.
    auto harvest = s.harvest_presses.find(event.press);
    if (harvest != s.harvest_presses.end()) {
        event.press = harvest->second;
        // A felling is answered while it goes, each time with its work
        // record, and last without one.
        if (!event.work) s.harvest_presses.erase(harvest);
    } else {
        event.press = 0;
    }
    return send_app(s, {app::Play{std::move(message.event)}});
}

// Works like play_event, but with at most one request waiting: the pair holds the number sent and
// the number to hand back. An event with another press leaves the waiting request in place and
// goes out with press 0.
Done chat_event(Session& s, network::Chat message) {
    if (!message.event) return {};
    play::ChatEvent& event = *message.event;
    if (auto r = macro_answer(s, event.press, event.error); !r) return r;
    if (s.pending_chat && s.pending_chat->first == event.press) {
        event.press = s.pending_chat->second;
        s.pending_chat.reset();
    } else {
        event.press = 0;
    }
    return send_app(s, {app::Chat{std::move(message.event)}});
}

// Closes the session: the slice counters are reported and finished is set before the reason is
// examined, so both happen on each path. Apart from a stop that was asked for, the result comes
// from end() with a text key and its text.
Done ended(Session& s, const network::Ended& stop) {
    report_slices(s, stop.counters);
    s.finished = true;
    auto plain = [](const char* key) { return end(key, strings::text(key)); };
    using Code = network::EndReason::Code;
    switch (stop.reason.code()) {
        case Code::kStopped:
            // With the stop flag set the end was requested on this side, so it counts as success
            // and shows no message.
            if (s.stop->load()) return {};
            return plain("world_left");
        case Code::kBanned: return plain("world_banned");
        case Code::kElsewhere: return plain("world_elsewhere");
        case Code::kSessionClosed: return plain("world_session_ended");
        case Code::kProtocolViolation: return plain("world_protocol");
        case Code::kReplaced: return plain("world_replaced");
        case Code::kNotReading: return plain("world_not_reading");
        case Code::kRetriesExhausted: return end("world_failed", strings::text("world_failed") + " (content)");
        case Code::kRejected: return plain("world_session_ended");
        case Code::kRefused: {
            // A refusal without details falls back to a default one, so a message can still be
            // built.
            const frame::Refusal refusal = stop.reason.refusal().value_or(frame::Refusal{});
            using K = frame::Refusal::Kind;
            // Framing and schema refusals mean the two sides do not speak the same protocol, which
            // gets its own text; other kinds share the general failure text and differ in the
            // detail.
            const char* key = refusal.kind == K::kFraming || refusal.kind == K::kSchema ? "game_outdated" : "world_failed";
            return end(key, strings::text(key) + " (" + refusal_form(refusal) + ")");
        }
        case Code::kError: break;
    }
    return end("world_failed", strings::text("world_failed") + " (" + stop.reason.text() + ")");
}

}  // namespace

void report_slices(Session& s, const qm_proto::wire::replica::Counters& c) {
    char line[256];
    // The casts make the arguments match %llu whatever width the counters have.
    std::snprintf(line, sizeof line,
                  "m4_slices applied=%llu held=%llu held_dropped=%llu stale=%llu duplicate=%llu undecodable=%llu\n",
                  static_cast<unsigned long long>(c.applied), static_cast<unsigned long long>(c.held),
                  static_cast<unsigned long long>(c.held_dropped), static_cast<unsigned long long>(c.stale),
                  static_cast<unsigned long long>(c.duplicate), static_cast<unsigned long long>(c.undecodable));
    report(s, line);
}

// Flattens a received slice into the form apply_snapshot takes. Optional and boolean values become
// numbers, and each entity keeps its own tick, which is separate from the tick in the header.
SnapshotUpdate snapshot_of(const qm_proto::wire::replica::Slice& slice, Instant received) {
    const qm_proto::wire::datagram::SnapshotHeader& h = slice.header;
    SnapshotUpdate update;
    update.clock.tick = h.tick;
    update.clock.time_scale = h.h5;
    update.clock.late = h.flag_b ? 1 : 0;
    // Set for parts after the first: part_index 0 gives 0, part_index 2 gives 1.
    update.clock.skip_own = h.part_index != 0 ? 1 : 0;
    update.clock.input_lead = h.h8;
    update.received = received;
    update.slices.reserve(slice.updates.size());
    for (const qm_proto::wire::replica::Update& u : slice.updates) {
        RemoteSlice remote;
        // The kind tells a missing platform from one whose id is 0, as frame_id is 0 in both
        // cases.
        remote.frame_kind = u.state.platform ? 1 : 0;
        remote.frame_id = u.state.platform.value_or(0);
        remote.state = u.state;
        remote.entity = u.entity;
        remote.tick = u.tick;
        update.slices.push_back(remote);
    }
    update.own = slice.own;
    return update;
}

// Picks the handler by the type held in the message. Payloads are moved out of it, so the caller
// must not use the message afterwards.
Done handle(Session& s, network::LinkMessage& message) {
    return std::visit(
        [&](auto& m) -> Done {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, network::SessionSet>) {
                return hello(s, m);
            } else if constexpr (std::is_same_v<M, network::Event>) {
                if (!m.event) return {};
                return apply_event(s, std::move(*m.event));
            } else if constexpr (std::is_same_v<M, network::Play>) {
                return play_event(s, std::move(m));
            } else if constexpr (std::is_same_v<M, network::Townsfolk>) {
                return send_app(s, {app::Townsfolk{std::move(m.event)}});
            } else if constexpr (std::is_same_v<M, network::Chat>) {
                return chat_event(s, std::move(m));
            } else if constexpr (std::is_same_v<M, network::NewMail>) {
                return send_app(s, {app::NewMail{m.value}});
            } else if constexpr (std::is_same_v<M, network::ServicePanel>) {
                return send_app(s, {app::MarketService{std::move(m.panel)}});
            } else if constexpr (std::is_same_v<M, network::SliceApplied>) {
                if (!m.slice) return {};
                return apply_snapshot(s, snapshot_of(*m.slice, m.handled));
            } else if constexpr (std::is_same_v<M, network::Reconnecting>) {
                char line[96];
                std::snprintf(line, sizeof line, "walk reconnecting tick=%u stopping=%s\n", s.authoritative_tick,
                              m.stopping ? "true" : "false");
                report(s, line);
                if (m.stopping) {
                    // Goes out before the link state, so the receiver knows the world is stopping
                    // when it hears of the reconnect.
                    if (auto r = send_app(s, {app::Stopping{}}); !r) return r;
                }
                return send_app(s, {app::Link{{LinkKind::Reconnecting, 0}}});
            } else if constexpr (std::is_same_v<M, network::Queued>) {
                return send_app(s, {app::Link{{LinkKind::Queued, m.position}}});
            } else if constexpr (std::is_same_v<M, network::LinkStats>) {
                return {};
            } else {
                // Only Ended is left here. A new message type without its own branch fails to
                // compile unless it converts to Ended.
                return ended(s, m);
            }
        },
        message.value);
}

// Empties the channel first, then polls the stream even if there is no link. The first failing
// message ends the loop at once and leaves later messages and the stream untouched.
Done run(Session& s) {
    if (s.link) {
        while (auto message = s.link->try_receive()) {
            if (auto r = handle(s, *message); !r) return r;
        }
    }
    return poll_stream(s);
}

}  // namespace qm_client::walk::session
