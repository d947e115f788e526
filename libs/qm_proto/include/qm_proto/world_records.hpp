// The JSON records of the world's welcome and environment events: the mover
// and the sky settings, and the JSON forms of the shared records they carry
// (the movement state, the world calendar, the orbits and the continent's
// place), which stay the types of their own libraries.
//
// Every record here is read from an object in any member order or from an
// array of its members in declaration order. The movement and sky records
// refuse undeclared members; the calendar, orbit and place records skip them,
// so the world may add to them without this client refusing its welcome.
#pragma once

#include <array>
#include <cstdint>

#include "qm_core/clock.hpp"
#include "qm_core/orbit.hpp"
#include "qm_formats/overview.hpp"
#include "qm_json/json.hpp"
#include "qm_move/records.hpp"
#include "qm_proto/world.hpp"

namespace qm_proto::world {

// How the player's character moves, as the welcome gives it. The session
// derives and checks the movement parameters from it; the reader accepts any
// numbers.
struct Mover {
    qm_move::Parameters body;       // nine numbers in the order of qm_move::Parameters
    std::array<float, 5> speeds{};  // ground, air, swim, climb, fly
    bool may_fly = false;
    qm_move::RollParameters roll;
    std::uint8_t roll_landing_divisor = 0;
    // The longest time between the two presses of a double press that rolls.
    float roll_double_click_seconds = 0;

    friend bool operator==(const Mover& a, const Mover& b);
};

struct SkySettings {
    qm_core::orbit::OrbitSettings orbits;
    double planet_radius_m = 0;
    qm_formats::overview::ContinentPlace continent;

    friend bool operator==(const SkySettings& a, const SkySettings& b);
};

// Field by field, floats compared as numbers; the movement library's records
// have no comparison of their own.
bool equal_states(const MoveState& a, const MoveState& b);

// Reads null as the value-initialized T, anything else as T: a member the
// world may send as null for "nothing running" that the record keeps as zero.
template <class T>
struct NullIsZero {
    static bool read(qm_json::Reader& r, T& out) {
        if (r.peek() == 'n') {
            out = T{};
            return r.read_null();
        }
        return qm_json::Kind<T>::read(r, out);
    }
    static void write(qm_json::Writer& w, const T& value) { qm_json::Kind<T>::write(w, value); }
};

constexpr auto describe(qm_json::Tag<Mover>) {
    using qm_json::field;
    return qm_json::record<Mover>("Mover", field("body", &Mover::body), field("speeds", &Mover::speeds),
                                  field("may_fly", &Mover::may_fly).defaulted(),
                                  field("roll", &Mover::roll).defaulted(),
                                  field("roll_landing_divisor", &Mover::roll_landing_divisor).defaulted(),
                                  field("roll_double_click_seconds", &Mover::roll_double_click_seconds).defaulted());
}

constexpr auto describe(qm_json::Tag<SkySettings>) {
    using qm_json::field;
    return qm_json::record<SkySettings>("SkySettings", field("orbits", &SkySettings::orbits),
                                        field("planet_radius_m", &SkySettings::planet_radius_m),
                                        field("continent", &SkySettings::continent));
}

}  // namespace qm_proto::world

// The JSON forms of records owned by libraries below the protocol, which know
// nothing of JSON. They live in the facility's namespace, where its lookup of
// declarations finds them.
namespace qm_json {

namespace world_detail {

// A fixed list of float fields of a record, in declaration order.
template <class T, std::size_t N>
struct FloatList {
    static bool read(Reader& r, T& out, const std::array<float T::*, N>& fields, std::string_view expecting) {
        return read_fixed(r, N, expecting, [&](std::size_t i) { return Kind<float>::read(r, out.*fields[i]); });
    }
    static void write(Writer& w, const T& value, const std::array<float T::*, N>& fields) {
        w.begin_array();
        for (float T::*f : fields) w.f32(value.*f);
        w.end_array();
    }
};

}  // namespace world_detail

// x, y, z.
template <>
struct Kind<qm_move::Position> {
    static constexpr std::array<float qm_move::Position::*, 3> kFields = {
        &qm_move::Position::x, &qm_move::Position::y, &qm_move::Position::z};
    static bool read(Reader& r, qm_move::Position& out) {
        return world_detail::FloatList<qm_move::Position, 3>::read(r, out, kFields, "an array of length 3");
    }
    static void write(Writer& w, const qm_move::Position& value) {
        world_detail::FloatList<qm_move::Position, 3>::write(w, value, kFields);
    }
};

// x, z.
template <>
struct Kind<qm_move::Planar> {
    static constexpr std::array<float qm_move::Planar::*, 2> kFields = {&qm_move::Planar::x, &qm_move::Planar::z};
    static bool read(Reader& r, qm_move::Planar& out) {
        return world_detail::FloatList<qm_move::Planar, 2>::read(r, out, kFields, "an array of length 2");
    }
    static void write(Writer& w, const qm_move::Planar& value) {
        world_detail::FloatList<qm_move::Planar, 2>::write(w, value, kFields);
    }
};

// The nine body numbers.
template <>
struct Kind<qm_move::Parameters> {
    using P = qm_move::Parameters;
    static constexpr std::array<float P::*, 9> kFields = {
        &P::radius,        &P::height,  &P::step_height, &P::snap_distance, &P::steep_step_height,
        &P::min_ground_normal, &P::gravity, &P::jump_speed,  &P::swim_depth};
    static bool read(Reader& r, P& out) {
        return world_detail::FloatList<P, 9>::read(r, out, kFields, "an array of length 9");
    }
    static void write(Writer& w, const P& value) { world_detail::FloatList<P, 9>::write(w, value, kFields); }
};

// Numbered 0 to 4 in this order, as the snapshots' entity states number them.
constexpr auto describe(Tag<qm_move::Mode>) {
    return enumeration<qm_move::Mode>("walk", "fall", "swim", "climb", "fly");
}

constexpr auto describe(Tag<qm_move::RollParameters>) {
    using R = qm_move::RollParameters;
    return record<R>("RollParameters", field("distance", &R::distance), field("duration_ticks", &R::duration_ticks),
                     field("cooldown_ticks", &R::cooldown_ticks), field("buffer_ticks", &R::buffer_ticks));
}

constexpr auto describe(Tag<qm_move::RollState>) {
    using R = qm_move::RollState;
    return record<R>("RollState", field("ticks_left", &R::ticks_left), field("direction", &R::direction),
                     field("cooldown_left", &R::cooldown_left), field("buffer_left", &R::buffer_left));
}

// The array form must give the platform, as null for none; the roll may be
// left off, and null means no roll.
constexpr auto describe(Tag<qm_move::State>) {
    using S = qm_move::State;
    return record<S>("MoveState", field("position", &S::position), field("vertical_speed", &S::vertical_speed),
                     field("grounded", &S::grounded), field("mode", &S::mode),
                     field("slide_velocity", &S::slide_velocity), field("platform", &S::platform),
                     field("roll", &S::roll).defaulted().through<qm_proto::world::NullIsZero<qm_move::RollState>>());
}

constexpr auto describe(Tag<qm_core::clock::GregorianDate>) {
    using D = qm_core::clock::GregorianDate;
    return record<D>("GregorianDate", field("year", &D::year), field("month", &D::month), field("day", &D::day))
        .open();
}

// The members are not tested against each other: a calendar built from the
// same unix_seconds has the values their names describe.
constexpr auto describe(Tag<qm_core::clock::WorldCalendar>) {
    using C = qm_core::clock::WorldCalendar;
    return record<C>("WorldCalendar", field("unix_seconds", &C::unix_seconds), field("date", &C::date),
                     field("game_day", &C::game_day), field("second_of_game_day", &C::second_of_game_day))
        .open();
}

constexpr auto describe(Tag<qm_core::orbit::MoonOrbit>) {
    using M = qm_core::orbit::MoonOrbit;
    return record<M>("MoonOrbit", field("sidereal_period_days", &M::sidereal_period_days),
                     field("distance_radii", &M::distance_radii),
                     field("angular_diameter_deg", &M::angular_diameter_deg),
                     field("inclination_deg", &M::inclination_deg),
                     field("ascending_node_deg", &M::ascending_node_deg),
                     field("argument_at_epoch_deg", &M::argument_at_epoch_deg), field("albedo", &M::albedo))
        .open();
}

constexpr auto describe(Tag<qm_core::orbit::OrbitSettings>) {
    using O = qm_core::orbit::OrbitSettings;
    return record<O>("OrbitSettings", field("axial_tilt_deg", &O::axial_tilt_deg), field("moons", &O::moons)).open();
}

// Not bounded here: the planet file's reader refuses places off the globe, the
// welcome takes the world's word.
constexpr auto describe(Tag<qm_formats::overview::ContinentPlace>) {
    using P = qm_formats::overview::ContinentPlace;
    return record<P>("ContinentPlace", field("continent", &P::continent), field("latitude", &P::latitude),
                     field("longitude", &P::longitude), field("heading", &P::heading))
        .open();
}

}  // namespace qm_json
