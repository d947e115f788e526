// The record the in-world app and the session thread share, and the unit of
// prediction. The app holds the lock only for a write or an append; the
// session only to copy the movement input or to swap whole queues out.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "qm_client/walk/network.hpp"
#include "qm_move/records.hpp"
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

struct SharedInput {
    std::mutex lock;

    // The movement input, read once per tick.
    std::uint16_t heading = 0;
    std::int16_t pitch = 0;
    std::int8_t forward = 0;
    std::int8_t strafe = 0;
    std::int8_t vertical = 0;
    std::uint32_t roll_countdown = 0;  // a roll request while nonzero
    // One-shot presses, taken and cleared by the session.
    bool jump = false;
    bool fly_toggle = false;
    bool use = false;
    bool mount = false;

    std::vector<world_client::Command> commands;
    std::vector<MacroAction> macro_actions;
    // Each request's `press` holds the app's own number for it.
    std::vector<qm_proto::wire::schema::play::PlayRequest> play_requests;
    std::vector<Probe> probes;
};

}  // namespace qm_client::walk::predict
