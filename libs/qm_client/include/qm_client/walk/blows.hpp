// The fight on screen: the world's combat lines turned into clips on the
// characters' gaits (swings, hit reactions), hits timed to the moment a
// swing connects, the sparks and flashes where a blow lands, the shapes an
// area blow lays on the ground, and the floating texts and log lines of
// every blow (those come from `floaters`, in combat.hpp).
//
// Everything here is plain data over instants of the monotonic clock; the
// app (app_combat.cpp) feeds it the session's lines and hands what comes out
// to the gaits, the sound board, the chat and the renderer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/walk/body_marks.hpp"
#include "qm_client/walk/combat.hpp"
#include "qm_render/gpu/draw_inputs.hpp"

namespace qm_client::walk::blows {

using Instant = std::chrono::steady_clock::time_point;
// A character: none is the player's own, else another by entity id.
using Actor = std::optional<std::uint64_t>;

// The presenter's line kinds.
namespace kind {
inline constexpr std::uint8_t kSwing = 0;
inline constexpr std::uint8_t kResult = 1;
inline constexpr std::uint8_t kCancel = 2;
inline constexpr std::uint8_t kAmount = 5;
inline constexpr std::uint8_t kShape = 9;
inline constexpr std::uint8_t kHold = 10;
inline constexpr std::uint8_t kNotice = 12;
}  // namespace kind

// An area a blow covers, laid on the ground until it lands.
struct Shape {
    Instant start{};
    Instant end{};  // when the blow lands
    std::array<float, 3> centre{};
    float radius = 0;
    float width = 0;  // above 0: a band this wide
    std::uint16_t heading = 0;  // 65,536 per turn
    std::uint16_t span = 0;     // degrees, for a sector
    bool round = false;
    std::uint8_t kind = 0;  // non-zero red, zero gold
};

// One combat line as the presenter reads it.
struct Line {
    std::uint8_t kind = 0;
    std::optional<std::uint64_t> source;
    std::optional<std::uint64_t> target;
    std::uint32_t amount = 0;
    bool healing = false;  // amount lines
    bool missed = false;
    bool dodged = false;
    bool healed = false;
    bool killing = false;
    bool ability = false;
    std::uint16_t ability_index = 0;
    double seconds = 0;  // a swing's wind-up, a shape's or a hold's length
    Shape shape;          // the geometry of a shape line
};

// A clip to append to a character's gait at an instant.
struct ClipRequest {
    Actor actor;
    Instant at{};
    std::string clip;
};

// A blow that lands at an instant: 0 plain, 1 heavy, 2 healing (no blow).
struct Impact {
    Actor attacker;
    Actor target;
    Instant at{};
    std::uint8_t kind = 0;
};

// A swing under way, from its start line until its result.
struct Under {
    Actor attacker;
    Actor target;
    std::optional<std::string> clip;  // none: no clip was chosen
    Instant start{};
    Instant impact{};
    bool ability = false;
    std::uint16_t ability_index = 0;
};

struct Flash {
    Actor target;
    Instant at{};
};

struct Shard {
    Instant start{};
    std::array<double, 3> position{};
    std::array<float, 3> velocity{};
    float size = 0;
    float spin = 0;
    float lifetime = 0;
    float fall = 0;
    std::array<float, 3> colour{};
};

// A sound to play: by name, at a character (none: not positional).
struct Cue {
    std::string name;
    std::optional<Actor> at;
};

inline constexpr std::size_t kMaxSwings = 64;
inline constexpr std::size_t kMaxShapes = 32;
inline constexpr std::size_t kMaxGaitRequests = 8;
inline constexpr std::size_t kMaxShards = 512;

// What the presenter keeps between frames.
struct State {
    std::vector<ClipRequest> clip_requests;
    std::vector<Impact> impacts;        // scheduled
    std::vector<Impact> frame_impacts;  // came due this frame, taken by the effects
    std::deque<Under> swings;
    std::deque<Shape> shapes;
    std::vector<Flash> flashes;
    std::vector<Shard> shards;
    std::uint32_t jitter = 0;
    floaters::Floaters floaters;
};

// What the presenter asks about the characters.
struct View {
    std::optional<std::uint64_t> player;  // the player's entity, once known
    // The strike mark of a character's clip (status 2: no such clip).
    std::function<MarkTime(const Actor&, std::string_view)> mark;
    // The character is a creature.
    std::function<bool(const Actor&)> creature;
    floaters::LogContext log;
    bool reduce_flashing = false;
};

// What one call leaves for the app.
struct Out {
    std::vector<std::pair<Actor, std::string>> clips;  // append to the gaits now
    std::vector<std::pair<Actor, double>> freezes;      // hit-stop, seconds
    std::vector<std::string> log_lines;                 // chat channel 2
    std::vector<Cue> cues;
};

// The time from a swing's start until it connects: the mark time less a
// small bias, never negative (not a number gives 0).
std::chrono::nanoseconds impact_delay(float mark_seconds);

// Turns this frame's lines into requests, impacts, texts and log lines, and
// moves what came due. `now` is read once by the caller.
void present(State& state, std::span<const Line> lines, const View& view, Instant now, Out& out);

// The counter hash behind the sparks' spread: six numbers in [0, 1) per
// counter value, the same every time.
std::array<float, 6> jitter(std::uint32_t counter);

// A character as the effects find it: where it stands and how tall it is.
struct Standing {
    Actor actor;
    std::array<double, 3> position{};
    float height = 1.7f;
};

// The sparks of this frame's impacts, then every live shard as solids;
// flashes still lit give the tints to lay on the characters' draws
// (actor, share).
struct Effects {
    std::vector<qm_render::gpu::Solid> solids;
    std::vector<std::pair<Actor, float>> tints;
};
Effects build_effects(State& state, std::span<const Standing> standing, const std::array<double, 3>& eye,
                      double view_distance, Instant now);

}  // namespace qm_client::walk::blows

namespace qm_client::walk::lay {

// A shape's relief: rows along the radius, columns across, a height per grid
// point ((rows + 1) × (columns + 1), row-major; NaN: no ground there).
struct Lay {
    std::uint32_t rows = 1;
    std::uint32_t columns = 1;
    std::vector<float> heights;
};

// Rows and columns of a shape (about half a metre each), and a flat relief
// at the shape's centre height.
Lay flat(const blows::Shape& shape);

// Appends the triangles of the window [c0, c1) × [a0, a1) of the shape (column
// and row fractions, each clamped to 0..1) in the colour.
void tessellate(const Lay& lay, const blows::Shape& shape, const std::array<float, 4>& colour,
                std::vector<qm_render::gpu::GroundPiece>& out, double c0, double c1, double a0, double a1);

// Every active shape cut into coloured ground pieces for this frame: the fill
// grows while the blow winds up, the rim stays bright, and the shape fades
// over 0.35 s after it lands.
std::vector<qm_render::gpu::GroundPiece> ground_pieces(std::span<const blows::Shape> shapes, blows::Instant now,
                                                       bool reduce_flashing);

}  // namespace qm_client::walk::lay
