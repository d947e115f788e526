// The world link's state as the app and the world stage read it, and how the
// world said it would stop.
#pragma once

#include <cstdint>

namespace qm_client::walk {

enum class LinkKind : std::uint8_t { Entering, Queued, InWorld, Reconnecting };

struct LinkState {
    LinkKind kind = LinkKind::Entering;
    std::uint32_t position = 0;  // queue position while queued
    friend bool operator==(const LinkState&, const LinkState&) = default;
};

// How the world said it would stop: -1 stopped, 0 restarting, 1 for an
// update, 2 for maintenance.
enum class StopKind : std::int8_t { stopped = -1, restarting = 0, update = 1, maintenance = 2 };

}  // namespace qm_client::walk
