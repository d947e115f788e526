// The player's actions in the world: the use key and clicks on targets with
// the walk up to a target out of reach, a click on open ground walked to,
// the action bar's presses and the macros they run, the attack and the
// abilities with the body's turn to the target, picking under the pointer
// and the sight probes, and the fight as it is presented (the combat lines
// turned into clips, sounds, floating texts and the log; the sparks,
// flashes and ground shapes of the drawn frame).
//
// Every call is told what the actions read of the rest of the app now and
// which of its tables they may change (`Context`); the frame builds it in
// one place. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qm_client/pointer.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/walk/acting/acting.hpp"
#include "qm_client/walk/acting/live_plants.hpp"
#include "qm_client/walk/acting/strip.hpp"
#include "qm_client/walk/characters/blows.hpp"
#include "qm_client/walk/characters/draws.hpp"
#include "qm_client/walk/input/input.hpp"
#include "qm_client/walk/maps/world_map.hpp"
#include "qm_client/walk/mirror/mirror.hpp"
#include "qm_client/walk/pick/pick.hpp"
#include "qm_core/macros.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/gpu/draw_inputs.hpp"
#include "qm_render/settings.hpp"

namespace qm_client::play {
struct PlayUi;
}
namespace qm_client::sound {
class Board;
}

namespace qm_client::walk {

namespace testing {
struct Seam;
}

namespace acting {

using Clock = std::chrono::steady_clock;

// A click on open ground walks the character there.
struct GroundWalk {
    double x = 0;
    double z = 0;
    double best = 0;
    Clock::time_point progress_at{};
    // Where the character stood at the click, until its first step shows.
    std::optional<std::array<double, 3>> from;
    bool stepped = false;
    // Walking up to a target out of reach rather than to a clicked point: no
    // ring, and it goes with the approach.
    bool approach = false;
};

// An ability use that waits for the body to turn to the target.
struct PendingAbility {
    std::uint8_t slot = 0;
    Clock::time_point asked{};
};

struct ActionsState {
    // What the use key and clicks on targets left: pending harvest and
    // felling, the use press, the walk to a target.
    acting::Record action_record;
    std::uint32_t press_counter = 0;  // the play requests' own numbers
    std::vector<pick::Entity> pick_entities;  // rebuilt for every pick
    // The pack's doors and switches as the session's last tick saw them:
    // open when their colliders are off, selected when the use key would
    // turn them (rebuilt for every pick).
    std::vector<pick::Door> pick_doors;
    // The herbs and trees the world says grow, for picks and the use key.
    live_plants::Keeper plants;
    // The pick the pointer showed last, kept with the hover cache's tenth of
    // a second; the plates read what it highlights.
    std::optional<pick::Pick> kept_pick;
    // When the panel layer's sheet last opened or closed, and whether it was
    // open then: the pick waits a moment after the change.
    std::optional<Clock::time_point> sheet_changed_at;
    bool sheet_seen_open = false;
    // Where the next sight probes start, in entity-id order.
    std::uint64_t next_probe_id = 0;
    // The world's system cursor, by what the pointer picks.
    pointer::CursorCache world_cursor;

    // The ground walk, the approach whose walk was started (by its start
    // instant; a new approach starts a walk of its own), the walk-target
    // ring and the press that may become a click on open ground.
    std::optional<GroundWalk> ground_walk;
    std::optional<Clock::time_point> approach_walked;
    WalkRing walk_ring;
    std::optional<std::array<double, 2>> ground_press;

    std::optional<PendingAbility> pending_ability;
    // Runs the account's macros from the action bar; it holds what the
    // account copy's macros decode to.
    qm_core::macros::MacroDispatcher macros;

    // The fight: its blow records, the creature the target key or a click
    // chose last, the press numbers of a harvest or felling the world has
    // not answered, and this frame's sparks, flashes and ground shapes.
    blows::State fight;
    std::optional<std::uint64_t> combat_target;
    std::optional<std::uint32_t> harvest_press;
    std::optional<std::uint32_t> felling_press;
    std::vector<qm_render::gpu::Solid> fight_solids;
    std::vector<qm_render::gpu::GroundPiece> fight_ground;
    double fight_shake = 0;  // this frame's camera shake, metres
    std::size_t fight_shards = 0;        // this frame's shards drawn
    std::size_t fight_other_solids = 0;  // and the other effect solids
};

// What the screens over the world say of picking now.
struct CoverInput {
    bool pause_menu = false;
    bool macro_editor = false;
    bool controls = false;
    bool world_map = false;
};

// What the actions read of the rest of the app at a call, and the tables of
// other parts they change.
struct Context {
    Clock::time_point now{};
    Clock::time_point origin{};  // the app's creation: the macro clock counts from it
    // The session mirror: the own place and view, the world record, the
    // entities (their health and labels follow the fight) and the reliefs
    // (let go once no shape shows them), the clock and the link.
    std::optional<OwnPlace> own;
    const session::app::OwnView* own_view = nullptr;
    std::optional<std::uint64_t> player;
    const app_session::AppSession* world = nullptr;
    std::map<std::uint64_t, app_session::RemoteEntity>* entities = nullptr;
    std::vector<lay::Relief>* lays = nullptr;
    std::uint32_t world_tick = 0;
    LinkKind link = LinkKind::Entering;
    const qm_render::scene::Pack* pack = nullptr;
    const predict::RequestChannel::Sender* requests = nullptr;  // none without a session
    predict::SharedInput* shared = nullptr;
    // The panel layer (none without play content): its requests, combat
    // record and HUD presses.
    play::PlayUi* panels = nullptr;
    // Input: the walk input the actions steer and what input holds.
    actions::WalkInput* walk = nullptr;
    const input::InputState* input = nullptr;
    // The world view: the characters the fight's clips go to, the last
    // frame camera, the renderer's size and render settings.
    markers::Characters* characters = nullptr;
    std::optional<qm_render::camera::Camera> frame_camera;
    std::optional<std::array<float, 2>> window;
    const qm_render::settings::Settings* render_settings = nullptr;
    sound::Board* sound = nullptr;
    std::uint32_t frames = 0;  // rendered world frames
    // The account's interface settings.
    settings::Settings interface;
    // The HUD: the service points it read, the use prompts' boxes and the
    // talk spots of its last frame; what covers the world.
    std::span<const qm_formats::items::ServicePoint> services;
    std::span<const pick::Rect> use_prompts;
    std::span<const pick::TalkSpot> talk_spots;
    CoverInput cover;
    bool reduce_motion = false;
    bool panels_open = false;  // a panel of the panel layer lies over the world
    bool menu_open = false;    // the pause menu does
    std::optional<world_map::MinimapRecord> minimap;
};

// What the fight adds to a drawn frame.
struct FightDraws {
    std::span<const qm_render::gpu::Solid> solids;
    std::span<const qm_render::gpu::GroundPiece> ground;
    std::array<double, 3> shake{};  // added to the camera
};

class Actions : private ActionsState {
public:
    using State = ActionsState;
    const State& state() const { return *this; }
    qm_core::macros::MacroDispatcher& macro_dispatcher() { return macros; }

    // ---- picking ----
    // The pick scene over the app's state now (fills the entity and door lists).
    pick::Scene pick_scene(const Context& c);
    std::optional<pick::Pick> pick_under_pointer(double x, double y, const Context& c);
    // What stops the pointer pick now.
    pick::Cover pick_cover(const Context& c) const;
    // Acts on the use target under the pointer; false when the click found none.
    bool pick_at_pointer(const Context& c);
    // A left press on a near resident's talk spot greets it; false when the
    // press found none.
    bool press_talk_spot(float x, float y, const Context& c);
    // The pointer's pick for the cursor: kept, with its form and reach.
    std::optional<input::HoverPick> hover_pick(input::Point at, const Context& c);
    void drop_kept_pick() { kept_pick.reset(); }
    pointer::CursorCache& cursor_cache() { return world_cursor; }
    // Once per drawn frame: the sheet's changes and the sight probes.
    void pick_step(const Context& c);
    // The herbs within picking reach, which the item sheet lists as Pick
    // buttons: kept up to date every frame, also under a sheet that hides
    // the world (no drawn frame runs then).
    void reach_step(const Context& c);

    // ---- the frame's actions, in the frame's order ----
    // Empties the HUD's queue of pressed parts: the target part uses what the
    // prompt offers, a slot runs its macro (`bar_macros`), the attack or an
    // ability.
    void run_hud_actions(std::span<const std::optional<std::uint32_t>, 24> bar_macros, const Context& c);
    // The macro presses of this frame, resolved and carried out in order.
    void run_macros(const Context& c);
    // What the body keeps turned to: the current target, else the creature
    // chosen last while the world has not yet made it the target.
    std::optional<double> turn_bearing(const Context& c) const;
    // A pending ability goes once the body faces the target, or at 0.4 s.
    void pending_ability_step(const Context& c);
    // The walk input's use and harvest requests, and the use press handed to
    // the session.
    void run_actions(const Context& c);
    // Steers the walk each frame, before the movement is handed off.
    void steer_walk(const Context& c);
    // The world's answers of this step (`answered`, the answered press
    // numbers) end a pending harvest or felling.
    void settle_actions(const std::vector<std::uint32_t>& answered, const Context& c);
    // This frame's combat lines (taken from the world record) turned into
    // what the player sees and hears.
    void present_combat(const std::deque<session::Blow>& lines, const Context& c);
    // A new target starts the macros' sequences again.
    void reset_macro_sequences() { macros.reset_sequences(); }
    // The dispatcher runs what the account copy holds now.
    void follow_macros(const qm_core::macros::MacroMap& macros);

    // ---- the HUD's and the pointer's ----
    // The target key: the next (or previous) creature becomes the target.
    void cycle_target(bool forward, const Context& c);
    // A left press in the world (picked: it used something), and its release
    // (click: it did not drag).
    void press_world(bool picked, const Context& c);
    void release_world(bool click, const Context& c);
    // Uses ability `slot`: false (not done) when it cannot go and only a
    // check was asked for, or when there is no such ability.
    bool use_slot(std::size_t slot, bool check_only, const Context& c);

    // ---- the drawn frame ----
    // Sparks, flashes and ground shapes of this frame; attackers lean into
    // their blows and a struck body is tinted in `draws`.
    FightDraws fight_draws(std::span<qm_render::character::CharacterDraw> draws, const Context& c);
    // The floating combat texts over the world; none when none shows.
    std::optional<qm_render::front::FrontFrame> floater_frame(const qm_render::front::FrontFrame& base, float unit,
                                                              float text_scale,
                                                              std::span<const qm_render::character::CharacterDraw> draws,
                                                              const Context& c);

    // ---- queries ----
    // The panel layer's current target, when it names an entity.
    std::optional<qm_proto::wire::schema::play::CombatTarget> current_target(const Context& c) const;
    std::optional<std::array<double, 3>> actor_position(const std::optional<std::uint64_t>& actor,
                                                        const Context& c) const;
    // The creatures near enough to fight, nearest first.
    std::vector<std::uint64_t> combat_creatures(const Context& c);
    // The bearing from the character to the current target (radians,
    // [0, 2 pi)); none when either is not known or they stand together.
    std::optional<double> target_bearing(const Context& c) const;
    // The macro runner's clock: milliseconds since the app began.
    static std::uint64_t macro_clock(Clock::time_point origin, Clock::time_point t);

private:
    friend struct walk::testing::Seam;
    std::optional<std::uint32_t> push_play_action(qm_proto::wire::schema::play::PlayAction action, const Context& c);
    acting::Inputs acting_inputs(const pick::Scene& scene, acting::Panel& panel, Clock::time_point t, const Context& c);
    void approach_step(Clock::time_point t, const Context& c);
    void end_ground_walk(Clock::time_point t, const Context& c);
    void take_action_results(const Context& c);
    std::optional<double> bearing_to(std::uint64_t entity, const Context& c) const;
    bool face_target(std::optional<std::uint64_t> entity, const Context& c);
    bool faces_target(const Context& c) const;
    bool faces_target_heading(double toward, const Context& c) const;
    void attack_target(std::uint8_t modifiers, const Context& c);
    bool own_covered(const Context& c) const;
    void predict_ability_swing(std::uint8_t slot, bool allowed, const Context& c);
    pick::Appearance own_appearance(const Context& c) const;
    gait::Gait* actor_gait(const std::optional<std::uint64_t>& actor, const Context& c);
    std::optional<FloaterAnchor> floater_anchor(const std::optional<std::uint64_t>& actor,
                                                std::span<const qm_render::character::CharacterDraw> draws,
                                                const Context& c) const;
    friend class SessionPanel;
};

}  // namespace acting

// A character's weapon class for its swing clips (8, 9 one-handed, 10 a
// bow, 11 two-handed; 0 none known).
std::int32_t weapon_class_of(const markers::Characters& characters, const play::PlayUi* panels,
                             const blows::Actor& actor);

}  // namespace qm_client::walk
