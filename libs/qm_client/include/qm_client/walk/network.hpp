// What the world link thread and the session thread say to each other: the
// commands the session sends the world client and the messages the world
// client puts on the link channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qm_move/records.hpp"
#include "qm_proto/wire/chat.hpp"
#include "qm_proto/wire/entity.hpp"
#include "qm_proto/wire/event.hpp"
#include "qm_proto/wire/frame.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_proto/wire/play_request.hpp"
#include "qm_proto/wire/replica.hpp"
#include "qm_proto/wire/service_replies.hpp"
#include "qm_proto/wire/townsfolk.hpp"

namespace qm_client::world_client {

// One predicted tick's input; `resync` tells the world the client dropped
// its predictions since its last adopted state.
struct Input {
    std::uint32_t tick = 0;
    qm_move::QuantizedInput input;
    bool resync = false;
};

// A use or mount press; a macro's press names the macro.
struct Press {
    std::optional<std::uint32_t> macro;  // none: pressed by the player
    std::uint32_t action = 0;
    std::uint32_t press = 0;
    std::uint32_t tick = 0;
};

struct Play {
    qm_proto::wire::schema::play::PlayRequest request;
};

struct Stop {};

struct Command {
    std::variant<Input, Press, Play, Stop> value;
};

}  // namespace qm_client::world_client

namespace qm_client::walk::network {

namespace schema = qm_proto::wire::schema;
using Instant = std::chrono::steady_clock::time_point;

struct SessionSet {
    qm_proto::wire::frame::ServerHello hello;
    bool resumed = false;
};

struct WorldEvent {
    schema::Event event;
};

// A speed effect starting at a tick.
struct SpeedChange {
    std::uint32_t tick = 0;
    std::uint8_t percent = 100;
    bool roll_allowed = true;
};

struct PlayEvent {
    schema::play::PlayEvent event;
    std::uint32_t press = 0;
    std::uint32_t result = 0;
    std::optional<std::int64_t> selected;  // entity id of the selected character
    std::optional<SpeedChange> speed;
    std::uint8_t keep = 0;
};

struct TownsfolkEvent {
    schema::play::TownsfolkEvent event;
};

struct ChatEvent {
    schema::play::ChatEvent event;
    std::uint32_t press = 0;
    std::uint32_t result = 0;
};

struct NewMail {};

struct MarketService {
    schema::play::ServicePanel panel;
};

// The clock record of a snapshot; the last three fields only travel with it.
struct ClockRecord {
    std::uint32_t tick = 0;
    std::uint16_t time_scale = 4096;  // 12 fraction bits
    std::uint8_t late = 0;
    std::uint8_t skip_own = 0;
    std::int8_t input_lead = 0;
    std::uint16_t tick_low = 0;
    std::uint8_t one = 1;
    std::uint16_t zero = 0;
};

// One remote entity's state; its position (in 1/64 m) is relative to a frame
// when bit 0 of `frame_kind` is set.
struct RemoteSlice {
    std::uint64_t frame_kind = 0;
    std::uint64_t frame_id = 0;
    schema::EntityState state;
    std::uint64_t entity = 0;
    std::uint32_t tick = 0;
};

struct SnapshotUpdate {
    ClockRecord clock;
    Instant received{};
    std::vector<RemoteSlice> slices;
    schema::Own own;
};

struct Reconnecting {
    bool stopping = false;
};

struct Queued {
    std::uint32_t position = 0;
};

struct LinkStatistics {
    std::uint64_t sent_bytes = 0;
    std::uint64_t received_bytes = 0;
};

// Reason 0 is a clean end; 9 carries the refusal, 10 and 11 a text.
struct Stopped {
    std::uint32_t reason = 0;
    std::optional<qm_proto::wire::frame::Refusal> refusal;
    std::string text;
    qm_proto::wire::replica::Counters counters;
};

struct LinkMessage {
    std::variant<SessionSet, WorldEvent, PlayEvent, TownsfolkEvent, ChatEvent, NewMail, MarketService, SnapshotUpdate,
                 Reconnecting, Queued, LinkStatistics, Stopped>
        value;
};

}  // namespace qm_client::walk::network
