// Riding and flying in the local world: the pack's mounts and flight routes,
// and how a character moves while mounted or in flight, the same way the
// client predicts it, so that the two agree tick by tick.
//
// A character mounts at a tick the world announces: from then on it steps
// with the mount's body and speeds, no roll, no climbing and no flying; it
// cannot mount while falling, climbing or flying, nor where the mount's body
// does not fit. A flight carries it from one flight point to the other
// along the route between them, its position the route's at each tick, and
// sets it down by the far point when the route is done.
//
// Pure state and functions; the world service calls them on its own thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pack.hpp"
#include "qm_formats/continent.hpp"
#include "qm_formats/flight_routes.hpp"
#include "qm_move/world.hpp"

namespace qm_local_service::world_travel {

// The mount the mount key puts a character on, 0 on foot.
inline constexpr std::uint16_t kOnFoot = 0;
inline constexpr std::uint16_t kRidingMount = 1;
// The mount a flight is flown on: the pack's griffin.
inline constexpr std::uint16_t kFlyingMount = 2;

struct Flight {
    std::shared_ptr<const qm_formats::continent::FlightRoute> route;
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // the tick after which the character walks again
    std::uint8_t landing = 0;
    bool reverse = false;
};

class Travel {
public:
    // "mounts.bin" and "flight-routes.json" when the pack lists them; an
    // error names the file.
    static std::expected<Travel, std::string> load(const ServedPack& pack);

    // The body and speeds of a mount as a character steps with them, none
    // for a code the table does not hold or a mount that is not valid.
    std::optional<qm_move::StepParameters> riding(std::uint16_t mount, float tick_seconds) const;
    std::optional<qm_move::Parameters> body(std::uint16_t mount) const;

    // The route between two flight points, flown from `from`: the route and
    // whether it is flown backwards; none when no route joins them.
    std::optional<std::pair<std::shared_ptr<const qm_formats::continent::FlightRoute>, bool>> route(
        std::uint16_t from, std::uint16_t to) const;

    // A flight from `from` to `to` starting at a tick, none without a route.
    std::optional<Flight> flight(std::uint16_t from, std::uint16_t to, std::uint32_t start, std::uint32_t tick_hz) const;

    const qm_formats::continent::MountTable& mounts() const { return mounts_; }

private:
    qm_formats::continent::MountTable mounts_;
    qm_formats::continent::FlightRoutes routes_;
};

// Where a flight has the character at a tick: along the route while it
// lasts, set down by its end on the tick it ends; none before it starts and
// after it has ended. A roll that was running turns into its cooldown.
std::optional<qm_move::State> flight_state(const Flight& flight, std::uint32_t tick, std::uint32_t tick_hz,
                                           const qm_move::World& world, const qm_move::Parameters& body,
                                           std::uint8_t roll_cooldown, const qm_move::State& current);

}  // namespace qm_local_service::world_travel
