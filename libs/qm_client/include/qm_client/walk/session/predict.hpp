// What the in-world app and the session thread share, and the unit of
// prediction. The shared input holds only latest values under its lock: the
// app writes them, the session copies them once per tick. Everything the app
// queues for the session travels on the request channel instead, in order.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <mutex>
#include <string>
#include <variant>

#include "qm_core/channel.hpp"
#include "qm_move/records.hpp"
#include "qm_net/commands.hpp"
#include "qm_proto/wire/play_request.hpp"

namespace qm_client::walk::predict {

// One predicted, unanswered input: exactly what was stepped and sent.
struct Pending {
    std::uint32_t tick = 0;
    qm_move::QuantizedInput input;
};

namespace macro {
struct UseTarget {};
struct Mount {};
struct Say {
    std::string text;
};
struct TakeFlight {
    std::uint16_t code = 0;
};
}  // namespace macro

// An action of the app's macro runner.
struct MacroAction {
    std::uint32_t macro_id = 0;
    bool complete_on_answer = false;
    std::variant<macro::UseTarget, macro::Mount, macro::Say, macro::TakeFlight> action;
};

// Whether the straight path between two points is free for a very small body.
struct Probe {
    std::uint64_t id = 0;
    std::array<float, 3> from{};
    std::array<float, 3> to{};
};

// A click-to-walk has arrived this near its point (metres, on the ground plane).
inline constexpr double kWalkArrived = 0.35;

struct SharedInput {
    std::mutex lock;

    // The movement input, read once per tick.
    std::uint16_t heading = 0;
    std::int16_t pitch = 0;
    std::int8_t forward = 0;
    std::int8_t strafe = 0;
    std::int8_t vertical = 0;
    std::uint32_t roll_countdown = 0;  // a roll request while nonzero
    // The point (x, z) a click-to-walk heads for. Frames can come far apart
    // on a slow machine, so the heading is aimed at it again every tick and
    // the walk holds still once it is within the arrival distance; the app
    // still decides, frame by frame, when the walk ends.
    std::optional<std::array<double, 2>> walk_point;
    // One-shot presses, taken and cleared by the session.
    bool jump = false;
    bool fly_toggle = false;
    bool use = false;
    bool mount = false;
};

// One thing the app asks of the session: a ready world client command
// (service, auction, settings and townsfolk requests with their reply
// slots), a macro action, a play request whose `press` holds the app's own
// number for it, or a probe.
struct Request {
    std::variant<qm_net::world_client::Command, MacroAction, qm_proto::wire::schema::play::PlayRequest, Probe> value;
};

using RequestChannel = qm_core::Channel<Request>;

}  // namespace qm_client::walk::predict
