// Name plates over the characters of the world frame: the player's own
// (when the settings ask for it), then every other player, townsfolk and
// creature within 40 m whose plate setting is on, nearest first. A plate
// that would cover one already placed shrinks to a small pill; plates keep
// clear of the HUD's parts and the screen's rounded corners. Above a full
// plate stand up to four chips of the character's combat effects with their
// seconds left; under it a cast bar while the character casts.
//
// Pure functions of their arguments; the caller passes the frame's entities
// as the picker sees them, with their names.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_client/actions/bindings.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/walk/characters/blows.hpp"
#include "qm_client/walk/pick/pick.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/gpu/draw_inputs.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_client::walk::markers {

// 0 own character, 1 other player, 2 townsfolk, 3 creature.
inline constexpr std::uint8_t kOwnPlate = 0;
inline constexpr std::uint8_t kPlayerPlate = 1;
inline constexpr std::uint8_t kTownsfolkPlate = 2;
inline constexpr std::uint8_t kCreaturePlate = 3;

// Other characters beyond this get no plate.
inline constexpr double kPlateRange = 40;

struct Plate {
    std::string name;
    std::uint64_t key = 0;  // entity id; 0 for the own plate
    std::array<float, 2> anchor{};
    double distance = 0;
    std::uint8_t kind = kPlayerPlate;
    std::optional<float> health;  // creatures: 0..1
    // Townsfolk: the entity and its resident reference, to talk to it.
    std::optional<std::pair<std::uint64_t, std::uint16_t>> talk;
};

// A character as the plates read it: the picker's entity and its own name.
struct Named {
    pick::Entity entity;
    std::string name;
    // The health byte the combat lines last showed, over the state's own.
    std::optional<std::uint8_t> health_override;
};

// One plate as last drawn, with its fade animation: visibility eases toward
// 1 while the plate is drawn and toward 0 once it is not.
struct DrawnPlate {
    std::vector<qm_render::front::Panel> panels;
    std::vector<qm_render::front::TextRun> runs;
    float fade = 1;  // the distance fade of the last frame it was drawn
    bool emphasised = false;
    float start = 0;  // visibility at the last change of direction
    std::chrono::steady_clock::time_point since{};
    bool showing = true;
    bool seen = false;
};

// Kept by the app from frame to frame; a new safe frame empties it.
struct PlateCache {
    std::map<std::uint64_t, DrawnPlate> plates;
    std::optional<hud::layout::Rect> safe;
};

inline constexpr double kPlateFade = 0.08;

// A cached plate's visibility now: cubic ease-out from its start toward its
// direction's end over 0.08 s.
float plate_visibility(const DrawnPlate& plate, std::chrono::steady_clock::time_point now);

struct PlateInputs {
    qm_render::camera::Camera camera;
    float width = 0;
    float height = 0;
    float text_scale = 1;
    float hud_scale = 1;
    float unit = 1;
    bool day = false;
    pick::DVec3 own{};
    std::string own_name{};
    std::optional<std::size_t> own_body{};
    hud::layout::Rect safe;
    std::span<const hud::layout::Rect> hud_rects;
    hud::layout::Corners corners;
    // What the player points at and chose: the character under the pointer,
    // the selected one, the pointer over the world, the current target with
    // its caption text.
    std::optional<std::uint64_t> hovered;
    std::optional<std::uint64_t> selected;
    std::optional<std::array<float, 2>> pointer;
    std::optional<std::pair<std::uint64_t, std::string>> target;
    // Near townsfolk plates that are pointed at or hovered show that the use
    // key would greet them: set while the pointer is a free cursor or the
    // use key is held, never while the pointer looks around.
    bool reveal = false;
    std::chrono::steady_clock::time_point now{};
    // The fade cache; without one the plates are drawn at full visibility.
    PlateCache* cache = nullptr;
    // The fight's records of every character (effect marks, running casts,
    // the skills' names); without them no chips and no cast bars. The own
    // plate's are under the player's own entity id.
    const blows::State* blows = nullptr;
    std::optional<std::uint64_t> own_id;
};

// Townsfolk this near may be greeted through their plates: the plates are
// spots to talk to them, and show the use hint.
inline constexpr double kTalkReach = 4;

// At most this many effect chips over a plate.
inline constexpr std::size_t kMaxChips = 4;

// The effect kinds that help their bearer (a good edge); the others harm.
bool helpful_effect(std::uint8_t kind);

// One effect chip's text, and whether it counts down in tenths (a harmful
// effect the player put on another character, in its last 2.1 s).
struct ChipText {
    std::string text;
    bool countdown = false;
};
ChipText chip_text(const blows::Mark& mark, std::span<const blows::AbilityClips> abilities,
                   std::optional<std::uint64_t> own_id, bool own_plate, std::chrono::steady_clock::time_point now);

// A cast's share done at `now`: full for a cast whose end is not after its
// start.
float cast_progress(const blows::Cast& cast, std::chrono::steady_clock::time_point now);

// The label scale: text scale x HUD unit, never below 0.75 of the text.
float label_scale(float text_scale, float hud_scale, float unit);

// The plates this frame could draw, own first, the others nearest first.
std::vector<Plate> plates(std::span<const Named> characters, const qm_render::scene::Pack& pack,
                          const settings::Settings& settings, const PlateInputs& in);

// What one frame of plates left: how many were drawn in full, and the talk
// spots of the residents near enough to talk to, for the pointer.
struct MarkedNames {
    std::size_t full = 0;
    std::vector<pick::TalkSpot> talk_spots;
};


// Draws the plates under the frame's own panels and runs (emphasised ones
// over the others).
MarkedNames mark_names(qm_render::front::FrontFrame& frame, std::span<const Plate> plates, const PlateInputs& in);

// The three arcs under the current target: a ring and two marks pointing
// along `angle`.
std::vector<qm_render::gpu::GroundArc> foot_halo(const std::array<double, 3>& centre, float angle, bool day);

}  // namespace qm_client::walk::markers

namespace qm_client::walk {

// Some held control is bound, plainly (no modifiers held, not only while
// typing), to the interact action.
bool interact_held(std::span<const qm_proto::settings::Control> held, std::span<const actions::Binding> rows);

}  // namespace qm_client::walk
