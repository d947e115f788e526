// The characters of the world frame: every other character the world
// reports (players, townsfolk, creatures) drawn a little in the past between
// two of its received states, so its motion stays smooth though states come
// at the world's tick rate with jitter; and the local character at the own
// view. Each gets a gait that chooses its clips from how it moves, and riders
// are set on their mounts. The result is the frame's list of character draws
// for the renderer.
//
// Main thread only; everything here is a function of its arguments and of
// the per-character records the app keeps between frames.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_client/walk/characters/gait.hpp"
#include "qm_client/walk/characters/playback.hpp"
#include "qm_formats/items.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_render/character/pose.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_client::walk::markers {

using EntityMap = std::map<std::uint64_t, app_session::RemoteEntity>;
using FlightMap = std::map<std::uint64_t, app_session::Flight>;

// Moving platforms by id, where their current position and heading are known.
struct PlatformPlace {
    std::array<double, 3> position{};
    std::uint16_t heading = 0;  // 65,536 per turn
};
using PlatformMap = std::map<std::uint64_t, PlatformPlace>;

// What the frame keeps of one drawn remote character between frames.
struct Shown {
    gait::Gait gait;
    std::optional<std::array<double, 3>> position;  // drawn last frame
    std::array<std::uint32_t, 7> gear{};             // worn now
    // Where it stood last frame in the frame of the moving platform it
    // rides, so the gait sees it walk on the deck, not sail with it.
    std::optional<std::pair<std::uint64_t, std::array<double, 3>>> on_platform;
    // A resident's pose drawn now and the seconds it has been held.
    std::optional<std::pair<std::uint8_t, double>> pose;
};

// The pose bytes of a received state that a resident is drawn in.
inline constexpr std::uint8_t kPoseSitting = 2;
inline constexpr std::uint8_t kPoseIdle = 3;

// The frame's records of every character, kept on the app for the session.
struct Characters {
    std::map<std::uint64_t, Shown> shown;
    // The render tick last used per entity (plus the base tick), which the
    // picking and the combat presentation read.
    std::map<std::uint64_t, std::uint32_t> render_ticks;
    // The local character.
    gait::Gait own_gait;
    std::optional<std::array<double, 3>> own_position;
    std::uint32_t rejoins = 0;  // of the session the records belong to
    std::optional<Instant> drawn_at;  // the last frame drawn
    PlatformMap platforms;            // this frame's, from the session's tick view
};

// The world's tick clock: the anchor tick at an instant, running at the rate.
struct TickClock {
    std::optional<app_session::ClockAnchor> anchor;
    std::uint32_t rate = 20;

    // Ticks past the anchor's tick; 0 when the instant lies before it.
    double ticks_since_anchor(Instant instant) const;
};

// The figure code of a chosen character: its body code (people + 6 per form
// past the first, form 0 counting as 1) in the high byte, its look in the
// low byte; 0 without a character.
std::uint16_t figure_code(const qm_proto::wire::schema::play::Character* chosen);

// The seven worn gear codes of the player's own character: each item worn in
// the first six equipped slots shows the gear its definition names, and the
// seventh is the one in the hand (equipped slot 6). Items the table does not
// define show nothing.
std::array<std::uint32_t, 7> worn_gear(std::span<const qm_proto::wire::schema::play::Item> items,
                                       const qm_formats::items::ItemTable& table);

// The body of a player's figure code: people and form in the high byte
// (1 to 12), its look in the low byte; body 0 for any other code.
std::size_t appearance_body(const qm_render::scene::Pack& pack, std::uint16_t appearance);

// The world position of one received state at its tick: along its flight
// route when the entity is flying it, carried by a known moving platform, or
// the stored position.
std::array<double, 3> sample_position(const qm_proto::wire::schema::EntityState& state, std::uint32_t tick,
                                      const app_session::Flight* flight, const PlatformMap& platforms,
                                      std::uint32_t tick_rate);

// A rider's clip on a flight at a world tick: take-off in its first second,
// landing in its last and flying and gliding by turns of three seconds
// between.
std::string_view flight_clip(const app_session::Flight& flight, double tick, std::uint32_t rate);
// A rider's facing on a flight at a world tick (radians, along the route);
// none without a route, before tick 0 or when the route gives none.
std::optional<double> flight_yaw(const app_session::Flight& flight, double tick, std::uint32_t rate);

// What one frame of remote characters is drawn from.
struct RemoteFrame {
    TickClock clock;
    Instant now{};
    double frame_seconds = 0;  // since the last drawn frame: velocities and clip clocks
    double seconds = 0;        // since the app's time origin (mount clips)
    std::uint8_t roll_ticks = 0;
    const FlightMap* flights = nullptr;
    const PlatformMap* platforms = nullptr;
};

// Appends the draws of every remote character with states, in entity-id
// order, trimming each one's states and taking its due gear; the records of
// entities that are gone are dropped.
void remote_draws(EntityMap& entities, Characters& characters, const RemoteFrame& frame,
                  const qm_render::scene::Pack& pack, std::vector<qm_render::character::CharacterDraw>& out);

// What the local character is drawn from.
struct OwnFrame {
    std::uint64_t entity = 0;
    std::array<double, 3> position{};  // world metres, y up
    double heading = 0;                // the body's, radians
    std::uint8_t mode = 0;
    std::uint16_t appearance = 0;
    std::uint16_t mount = 0;
    std::array<std::uint32_t, 7> gear{};  // worn gear codes, all 0 for none
    bool downed = false;                  // the chosen character's health ran out
    // Clips in place of the gait's own idle, walk and roll.
    std::optional<std::string> idle_clip;
    std::optional<std::string> walk_clip;
    std::optional<std::string> roll_clip;
    std::optional<playback::Roll> roll;  // the own samples' roll at the drawn time
    // On a flight, the mount's clip at the drawn tick in place of the one
    // its movement gives.
    std::optional<std::string> flight_clip;
    double frame_seconds = 0;
    double seconds = 0;
};

// The roll the own samples show at their render time, read as another
// character's samples are (`roll_ticks` long); none when no roll is under way.
std::optional<playback::Roll> own_roll(const app_session::OwnViewState& own, std::uint8_t roll_ticks);

// Appends the local character (and its mount): it asks for the see-through
// window, so foliage between the camera and it is cut away.
void own_draws(Characters& characters, const OwnFrame& frame, const qm_render::scene::Pack& pack,
               std::vector<qm_render::character::CharacterDraw>& out);

// The tint colour and share of a tint byte.
std::array<float, 4> tint_of(std::uint8_t tint);

}  // namespace qm_client::walk::markers

namespace qm_client::walk {

// The local character's idle, walk and roll clips in place of its gait's
// own: sneaking idles and walks stealthily; in combat with something in hand
// it idles ready to cast (held value 11), to shoot (10) or to strike; a
// vault back rolls as one.
struct GaitOverrides {
    std::optional<std::string> idle;
    std::optional<std::string> move;
    std::optional<std::string> roll;
    friend bool operator==(const GaitOverrides&, const GaitOverrides&) = default;
};
GaitOverrides gait_overrides(bool stealth, bool in_combat, std::uint32_t held_value, bool vaulting_back);

}  // namespace qm_client::walk
