// The fight on screen: the world's combat lines turned into clips on the
// characters' gaits (swings, hit reactions), hits timed to the moment a
// swing connects, the sparks and flashes where a blow lands, the shapes an
// area blow lays on the ground, and the floating texts and log lines of
// every blow (those come from `floaters`, in combat.hpp).
//
// Everything here is plain data over instants of the monotonic clock; the
// app feeds it the session's lines and hands what comes out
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

#include <map>

#include "qm_client/walk/pick/body_marks.hpp"
#include "qm_client/walk/characters/combat.hpp"
#include "qm_client/walk/session/blow_line.hpp"
#include "qm_client/walk/session/lay.hpp"
#include "qm_render/character/pose.hpp"
#include "qm_render/gpu/draw_inputs.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_client::walk::blows {

using Instant = std::chrono::steady_clock::time_point;
// A character: none is the player's own, else another by entity id.
using Actor = std::optional<std::uint64_t>;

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
    // The target's entity id, the player's own too (0 while not known).
    std::uint64_t target_id = 0;
};

// The attacker of a swing turning towards its target until shortly after
// the swing connects.
struct Facing {
    std::uint64_t attacker = 0;
    std::uint64_t target = 0;
    Instant start{};
    Instant impact{};
};

// The attacker's upper body tilted towards the target's chest.
struct Aim {
    float pitch = 0;  // radians, within 35 degrees
    Instant until{};
};

// The attacker shifted along the line to its target so that the strike
// meets the target's body at the impact.
struct Lean {
    Instant start{};
    Instant peak{};  // the swing's impact
    std::optional<Instant> end;
    double level = 0;  // the weight at the end, once there is one
    std::string clip;
    std::uint64_t attacker = 0;
    std::uint64_t target = 0;
    std::array<double, 2> offset{};  // x, z metres
    float mark = 0;                  // seconds from the clip's start to its strike
};

// A lean put off while the attacker moves or has not been drawn yet.
struct LeanRequest {
    std::uint64_t attacker = 0;
    std::uint64_t target = 0;
    std::string clip;
    float mark = 0;
    Instant impact{};
};

// A character as drawn last frame, and how fast it moved across the ground.
struct Seen {
    qm_render::character::CharacterDraw draw;
    double speed = 0;  // metres per second
};

struct Cast {
    Instant start{};
    Instant end{};
    std::string clip;  // empty: the body has no cast clip
    bool quick = false;  // gone at its end, without the short linger
};

// A combat effect on a character.
struct Mark {
    Instant start{};
    Instant end{};
    std::uint64_t source = 0;
    bool ability = false;
    std::uint16_t ability_index = 0;
    std::uint16_t count = 0;
    std::uint8_t effect = 0;
};

// A looping ability clip held while its effect lasts.
struct Loop {
    std::string clip;
    std::uint64_t entity = 0;
    bool ability = false;
    std::uint16_t ability_index = 0;
    Instant end{};
};

// The clips and the name of one of the player's skills, by ability index.
struct AbilityClips {
    std::string clip;
    std::string release;
    std::string alt;  // played in turn with the main clip
    std::string name;
};

// The player's ability swing started on the key, before the world's line.
struct PendingSwing {
    Instant at{};
    std::uint32_t request = 0;
    std::uint16_t ability_index = 0;
    std::string clip;
};

struct WeaponClass {
    std::int32_t weapon = 0;  // 8, 9 one-handed, 10 a bow, 11 two-handed
    std::int32_t alternation = 0;  // plain swings made
};

// A value shown for a character, held back until the blows that changed it
// have landed.
struct Shown {
    std::optional<std::uint64_t> value;
    std::deque<std::pair<Instant, std::optional<std::uint64_t>>> queue;
    std::optional<std::pair<std::uint64_t, Instant>> hold;  // value, until
};

// The health byte shown for another character (the same holding back, from
// the health bytes the blow results carry).
struct HealthHold {
    std::deque<std::pair<Instant, std::uint8_t>> queue;
    std::optional<std::pair<std::uint8_t, Instant>> hold;  // byte, until
    std::optional<std::uint8_t> shown;
    std::optional<std::uint8_t> last;  // the newest byte that came due
};

struct Shake {
    Instant start{};
    std::array<double, 2> direction{};  // x, z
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

    std::vector<Facing> facings;
    std::map<std::uint64_t, Aim> aims;
    std::vector<Lean> leans;
    std::vector<LeanRequest> lean_requests;
    std::map<std::uint64_t, Seen> seen;
    std::map<std::uint64_t, Cast> casts;
    std::map<std::uint64_t, std::vector<Mark>> marks;
    std::vector<Loop> loops;
    std::map<std::uint64_t, std::pair<Instant, Instant>> holds;
    std::vector<AbilityClips> abilities;
    std::optional<PendingSwing> pending;
    std::map<std::uint64_t, WeaponClass> classes;
    // Ability swings of abilities with an alternate clip; the player's
    // predicted swings count under kPredictedKey.
    std::map<std::uint64_t, std::uint32_t> alternations;
    std::map<std::uint64_t, Instant> last_ability;
    std::map<std::uint64_t, Shown> shown;
    std::map<std::uint64_t, HealthHold> health;
    std::optional<Impact> watched;  // a heavy blow on or by the player, shaking the camera when it lands
    std::optional<Shake> shake;
    std::optional<Instant> last_ember;
    bool ember = false;  // the player is casting
    // Last frame's cast and guard of the player's combat state, for their edges.
    bool casting_seen = false;
    bool guard_seen = false;
    std::optional<Instant> updated_at;  // the last update, for the characters' speeds
};

inline constexpr std::uint64_t kPredictedKey = ~std::uint64_t{0};

// What the presenter asks about the characters.
struct View {
    std::optional<std::uint64_t> player;  // the player's entity, once known
    // The strike mark of a character's clip (status 2: no such clip).
    std::function<MarkTime(const Actor&, std::string_view)> mark;
    // The character is a creature.
    std::function<bool(const Actor&)> creature;
    floaters::LogContext log;
    bool reduce_flashing = false;
    bool desktop = true;  // the TV tier shakes no camera
    // The character's weapon class (0: none known).
    std::function<std::int32_t(const Actor&)> weapon_class;
    const qm_render::scene::Pack* pack = nullptr;  // for the bodies' bones
    // The play request the world refused this frame, when it named one.
    std::optional<std::uint32_t> refused;
};

// What one call leaves for the app.
struct Out {
    std::vector<std::pair<Actor, std::string>> clips;  // append to the gaits now
    std::vector<std::pair<Actor, double>> freezes;      // hit-stop, seconds
    std::vector<std::string> log_lines;                 // chat channel 2
    std::vector<Cue> cues;
    std::vector<std::pair<Actor, std::string>> releases;  // held clips to let go
    std::optional<std::pair<std::string, double>> sync;   // the player's clip lands in this many seconds
};

// The time from a swing's start until it connects: the mark time less a
// small bias, never negative (not a number gives 0).
std::chrono::nanoseconds impact_delay(float mark_seconds);

// Turns this frame's lines into requests, impacts, texts and log lines, and
// moves what came due. `now` is read once by the caller.
void present(State& state, std::span<const Line> lines, const View& view, Instant now, Out& out);

// Forgets the per-character records of characters no longer in the world
// (`keep` says which stay).
void forget(State& state, const std::function<bool(std::uint64_t)>& keep);

// A lean's weight at t: rising smoothly from its start to the impact, then
// falling to 0 over the 0.25 s after it (or after its end, from its level).
double lean_weight(const Lean& lean, Instant t);

// The player's ability swing on the key, before the world answers: the clip
// of the ability (alternating, falling back on "attack_heavy"), started now
// and kept pending under the play request's number. None when the player's
// body has neither clip or the clip loops.
std::optional<std::string> predict_swing(State& state, const View& view, std::uint16_t ability_index,
                                         std::uint32_t request, Instant now);

// Once per frame after the draws are built: the attackers turned towards
// their targets, tilted by their aims and shifted by their leans; the map of
// the characters seen is renewed and waiting leans are resolved. `draws`
// holds the player's draw (entity = `player`) and the others.
void update(State& state, std::optional<std::uint64_t> player, std::span<qm_render::character::CharacterDraw> draws,
            Instant now, double dt, const qm_render::scene::Pack* pack);

// The camera's offset from a heavy blow's shake (x, 0, z metres).
std::array<double, 3> shake_offset(const State& state, Instant now);

// The value to show for a character whose reported value is `value`: the
// old one while a blow aimed at it has not landed (or landed less than 1 s
// ago).
std::uint64_t shown_value(State& state, std::uint64_t entity, std::uint64_t value, Instant now);

// The health byte to show for another character, from the health bytes of
// the blows on it: each shown from its impact on and held for 1 s after it
// landed, and otherwise (and once the world reports the same) `reported`,
// the newest received state's byte.
std::optional<std::uint8_t> shown_health(State& state, std::uint64_t entity, std::optional<std::uint8_t> reported,
                                         Instant now);

// ---- posed characters

// A bone's head (or tail) of a drawn character in world metres.
std::optional<std::array<double, 3>> bone_point(const qm_render::scene::Pack& pack,
                                                const qm_render::character::CharacterDraw& draw, std::size_t bone,
                                                bool tail);
// The near and far end of the weapon in the right hand.
std::optional<std::pair<std::array<double, 3>, std::array<double, 3>>> weapon_segment(
    const qm_render::scene::Pack& pack, const qm_render::character::CharacterDraw& draw);
// How far the attacker's striking point is from the target's body (below 0:
// inside it).
std::optional<double> contact_distance(const qm_render::scene::Pack& pack,
                                       const qm_render::character::CharacterDraw& attacker,
                                       const qm_render::character::CharacterDraw& target);
// The contact distance of a plain "attack" posed where it lands, the
// attacker turned to the target; none without that clip or a striking bone.
std::optional<double> attack_contact(const qm_render::scene::Pack& pack,
                                     const qm_render::character::CharacterDraw& attacker,
                                     const qm_render::character::CharacterDraw& target);
// The horizontal shift that brings the strike of the attacker's clip at
// `time` onto the target's body, within 0.35 m either way.
std::optional<std::array<double, 2>> swing_offset(const qm_render::scene::Pack& pack,
                                                  const qm_render::character::CharacterDraw& attacker,
                                                  const qm_render::character::CharacterDraw& target,
                                                  std::string_view clip, float time);

// The counter hash behind the sparks' spread: six numbers in [0, 1) per
// counter value, the same every time.
std::array<float, 6> jitter(std::uint32_t counter);

// A character as the effects find it: where it stands and how tall it is.
struct Standing {
    Actor actor;
    std::array<double, 3> position{};
    float height = 1.7f;
    const qm_render::character::CharacterDraw* draw = nullptr;  // for the striking hand and the trails
};

// The sparks of this frame's impacts, then every live shard as solids;
// flashes still lit give the tints to lay on the characters' draws
// (actor, share).
struct Effects {
    std::vector<qm_render::gpu::Solid> solids;
    std::vector<std::pair<Actor, float>> tints;
    std::size_t shards_drawn = 0;  // whole shards among the solids kept
    std::size_t other_solids = 0;  // the trails' solids kept
};
// With the pack's bodies, sparks start at the striking weapon or hand, embers
// rise from the casting player's hand and melee swings leave trails. At most
// `solid_limit` solids (the render tier's) are kept, shards before trails.
Effects build_effects(State& state, std::span<const Standing> standing, const std::array<double, 3>& eye,
                      double view_distance, std::size_t solid_limit, Instant now,
                      const qm_render::scene::Pack* pack = nullptr);

}  // namespace qm_client::walk::blows

namespace qm_client::walk {

// The character hides: among its active effects (the fight's marks on it)
// is a stealth.
bool in_stealth(const std::map<std::uint64_t, std::vector<blows::Mark>>& marks, std::uint64_t entity);

}  // namespace qm_client::walk
