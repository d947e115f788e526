/*
 * Compares world records and movement states member by member, with helpers for the nested types
 * taken from other libraries. Floating-point members are compared by value, so +0.0 equals -0.0
 * and a record holding a NaN is unequal even to its own copy. A member added to one of these types
 * has to be added to its comparison too, except for the body parameters, which follow their JSON
 * field list.
 */
#include "qm_proto/world_records.hpp"

namespace qm_proto::world {

namespace {

bool equal_bodies(const qm_move::Parameters& a, const qm_move::Parameters& b) {
    // Walks the pointers to members that the JSON description lists, so a float added to that list
    // is compared without a change here.
    for (float qm_move::Parameters::*f : qm_json::Kind<qm_move::Parameters>::kFields) {
        if (!(a.*f == b.*f)) return false;
    }
    return true;
}

bool equal_rolls(const qm_move::RollParameters& a, const qm_move::RollParameters& b) {
    return a.distance == b.distance && a.duration_ticks == b.duration_ticks && a.cooldown_ticks == b.cooldown_ticks &&
           a.buffer_ticks == b.buffer_ticks;
}

bool equal_moons(const qm_core::orbit::MoonOrbit& a, const qm_core::orbit::MoonOrbit& b) {
    return a.sidereal_period_days == b.sidereal_period_days && a.distance_radii == b.distance_radii &&
           a.angular_diameter_deg == b.angular_diameter_deg && a.inclination_deg == b.inclination_deg &&
           a.ascending_node_deg == b.ascending_node_deg && a.argument_at_epoch_deg == b.argument_at_epoch_deg &&
           a.albedo == b.albedo;
}

}  // namespace

bool operator==(const Mover& a, const Mover& b) {
    return equal_bodies(a.body, b.body) && a.speeds == b.speeds && a.may_fly == b.may_fly &&
           equal_rolls(a.roll, b.roll) && a.roll_landing_divisor == b.roll_landing_divisor &&
           a.roll_double_click_seconds == b.roll_double_click_seconds;
}

bool operator==(const SkySettings& a, const SkySettings& b) {
    if (a.orbits.axial_tilt_deg != b.orbits.axial_tilt_deg) return false;
    for (std::size_t i = 0; i < a.orbits.moons.size(); ++i) {
        if (!equal_moons(a.orbits.moons[i], b.orbits.moons[i])) return false;
    }
    return a.planet_radius_m == b.planet_radius_m && a.continent == b.continent;
}

// Compares by value, not by bits: two states that differ only in the sign of a zero velocity are
// equal here.
bool equal_states(const MoveState& a, const MoveState& b) {
    const RollState& ra = a.roll;
    const RollState& rb = b.roll;
    return a.position.x == b.position.x && a.position.y == b.position.y && a.position.z == b.position.z &&
           a.vertical_speed == b.vertical_speed && a.grounded == b.grounded && a.mode == b.mode &&
           a.slide_velocity.x == b.slide_velocity.x && a.slide_velocity.z == b.slide_velocity.z &&
           a.platform == b.platform && ra.ticks_left == rb.ticks_left && ra.direction == rb.direction &&
           ra.cooldown_left == rb.cooldown_left && ra.buffer_left == rb.buffer_left;
}

}  // namespace qm_proto::world
