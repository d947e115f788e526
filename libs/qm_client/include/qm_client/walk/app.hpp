// The in-world app: one value per world session, owned by the world stage
// and living on the main thread. It holds the session's ends (the app
// channel, the shared input, the session thread), the world renderer with
// its HUD front renderer, the walk input and the sound board, and moves
// forward one frame at a time.
//
// The world stage drives it in this order: `create`, `set_account`,
// `attach` once; then per step `receive` and `advance_frame`; window and
// device events go to `window_event` and `device_event`; `release_input`
// whenever the world is not on screen; `finish` at the end.
//
// The record's members are public: the stage and the app's own modules
// (input, session drain, sky and entry frames) read and write them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/actions/walk_input.hpp"
#include "qm_client/calendar.hpp"
#include "qm_client/error.hpp"
#include "qm_client/front/notice.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/pointer.hpp"
#include "qm_client/settings/account_copy.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/sound.hpp"
#include "qm_client/walk/hud_layer/panes.hpp"
#include "qm_client/walk/acting/acting.hpp"
#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_client/walk/characters/blows.hpp"
#include "qm_client/walk/characters/draws.hpp"
#include "qm_client/walk/arrival/sequence.hpp"
#include "qm_client/walk/input/input.hpp"
#include "qm_client/walk/acting/live_plants.hpp"
#include "qm_client/walk/hud_layer/menu.hpp"
#include "qm_client/walk/hud_layer/name_plates.hpp"
#include "qm_client/walk/session/session.hpp"
#include "qm_client/walk/panels/settings_sync.hpp"
#include "qm_client/walk/hud_layer/strip.hpp"
#include "qm_client/walk/hud_layer/world_hud.hpp"
#include "qm_client/walk/maps/world_map.hpp"
#include "qm_client/walk/view/world_sky.hpp"
#include "qm_core/macros.hpp"
#include "qm_net/client_config.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_render/camera/walk.hpp"
#include "qm_render/front/gpu.hpp"
#include "qm_render/gpu/renderer.hpp"
#include "qm_render/settings.hpp"
#include "qm_render/window.hpp"

namespace qm_client::walk {

using Clock = std::chrono::steady_clock;

// What one world session is started with.
struct Options {
    std::filesystem::path pack_folder;
    qm_net::ClientConfig config;  // the world link's configuration
    std::vector<qm_proto::settings::Binding> bindings;  // the built-in walk preset
    qm_net::packs::TicketProvider tickets;
    // The interface settings, filled by the world stage from the front end.
    settings::Settings interface;
    // The shell's render option: the desktop tier when set.
    bool link_flag = true;

    // Fails only when the built-in walk preset does not parse.
    static Result<Options> for_world(qm_net::ClientConfig config, bool link_flag,
                                     qm_net::packs::TicketProvider tickets, std::filesystem::path pack_folder);
};

// How the world said it would stop: -1 stopped, 0 restarting, 1 for an
// update, 2 for maintenance.
enum class StopKind : std::int8_t { stopped = -1, restarting = 0, update = 1, maintenance = 2 };

// One second of world frames, for the measurement runs.
struct SecondRecord {
    double frame_ms = 0;
    double worst_ms = 0;
    double world_cpu_ms = 0;
    double gpu_ms = 0;
    double ground_ms = 0;
    double receive_ms = 0;
    std::uint64_t draws = 0;
    std::uint64_t triangles = 0;
    std::uint32_t frames = 0;
    std::uint32_t coarse_frames = 0;  // drawn while the entry held the world back
    std::uint32_t over_20ms = 0;
    std::uint32_t counted = 0;  // frames with render counters
    std::uint32_t gpu_frames = 0;  // frames with a GPU time
    float slowest_far_build_ms = 0;
    std::uint32_t ground_tiles_remade = 0;
};

// Where the local character is drawn, from the session's own view.
struct OwnPlace {
    std::array<double, 3> position{};
    std::uint8_t mode = 0;
    std::optional<std::uint64_t> platform;
};

struct App {
    // Never fails: what cannot be set up is kept in `failure`.
    static std::unique_ptr<App> create(Options options);

    void set_account(std::uint64_t account, const settings::AccountCopy& copy);
    // The interface settings the front end's settings screen leaves, as the
    // world is shown again. Of the account copy only the interface section
    // follows (as the account file now holds it); the bindings, action bar,
    // macros and unanswered writes stay the world's.
    void take_interface(const settings::Settings& interface);
    // Takes the world renderer, makes the HUD front renderer on its device
    // and starts the session; failures are kept in `failure`.
    void attach(qm_render::gpu::Renderer renderer);
    // Ends the session (waiting for its thread) and gives the failure, if any.
    Status finish();
    // Keeps the error as the failure and asks the loop to end.
    void stop_with(const Error& error);
    // The UI text key shown while the world cannot be shown.
    std::string_view link_status() const;

    // Drains the session's messages, never waiting.
    Status receive();
    // One frame: the world's messages, the movement hand-off and, when
    // `render`, the drawn frame.
    Status advance_frame(bool render);
    void window_event(const qm_render::window::Event& event);
    void device_event(const qm_render::window::Event& event);
    // Lets go of every held input, here and in the session's copy.
    void release_input();

    // Everything the first world frame needs has arrived.
    bool ready_to_draw() const;
    // The confirmed log-out is done with the world: the character is out of
    // it, the link is gone, or the world had its time to answer.
    bool logged_out() const;
    bool has_world_view() const { return own_state.has_value(); }

    // ---- Configuration ----
    Options options;
    std::optional<std::uint64_t> account;
    settings::AccountCopy account_copy;
    qm_render::settings::Settings render_settings;

    // ---- World link and session ----
    LinkState link_state;
    // The world closed for a stop (its close code 1), with the reason and
    // text of the countdown before it; kept until the link is in the world
    // again (the session's record, read back after each drain).
    bool stop_announced = false;
    StopKind stop_kind = StopKind::stopped;
    std::string stop_text;
    // The session's own end: the UI key it ended with, and its detail.
    std::optional<std::string> end_reason;
    std::string end_detail;
    std::optional<session::Running> session;
    std::uint32_t world_tick = 0;
    std::uint32_t tick_rate = 20;
    // The world's countdown to a stop while one runs, for the HUD: only the
    // stop itself (`stop_announced`) makes a lost link the world's stop.
    struct Countdown {
        Clock::time_point deadline;
        std::uint8_t reason = 0;  // 0 restart, 1 update, 2 maintenance
        std::string text;
    };
    std::optional<Countdown> countdown;
    // The login service's notice and stop, as the front end's watcher last
    // had them; the world stage hands them over when they change.
    std::optional<front::notice::Snapshot> service_notice;
    bool follows_notice = true;

    // ---- World content ----
    // Everything the session's messages said, applied in arrival order.
    app_session::AppSession session_state;
    // The world's last weather and calendar record, eased in on the sky.
    std::optional<KeptSky> sky_record;
    std::shared_ptr<const qm_render::scene::Pack> pack;
    // The renderer holds a world prepared from the session's streaming load.
    bool world_installed = false;
    std::optional<session::app::OwnView> own_view;
    std::optional<OwnPlace> own_state;
    std::size_t remote_entities = 0;

    // ---- Input ----
    // Keys, pointer, raw motion and controllers, with the walk input inside
    // (`input.walk`); it writes the session's shared input.
    input::Input input;
    // What the account's settings rebuilt: the action bar, the macros and
    // the bindings the key hints show.
    input::Applied applied;
    bool focused = true;
    // The player asked to close the window.
    bool quit_requested = false;
    // The world stage takes this when it reads it.
    bool settings_requested = false;
    // When the player confirmed the log-out in the pause menu. The world is
    // asked to take the character out; the stage signs the player out once
    // it has (`logged_out`).
    std::optional<Clock::time_point> log_out_at;
    // How long a world that does not answer the log-out is waited for.
    static constexpr std::chrono::seconds kLogOutWait{5};
    bool reduce_motion = false;
    // Game controller events waiting for the frame's controller pass, which
    // takes them only while the window has the focus (`input::queue_pad_event`).
    std::vector<input::PadEvent> pad_events;
    static constexpr std::size_t kMaxPadEvents = 256;

    // ---- World entry ----
    // The entry sequence: made when the own character's first state arrives,
    // dropped when the descent is over or skipped and the world shows.
    std::optional<EntryRecord> entry;
    bool entry_made = false;  // once per session: a rejoin does not descend again
    // What the last front frame before the world said of its backdrop: the
    // globe's framing and the sky bodies' places; and that frame itself, for
    // the cross-fade.
    std::optional<entry::Framing> entry_framing;
    std::optional<entry::BodyPlaces> entry_sky_places;
    std::optional<qm_render::front::FrontFrame> last_screen_frame;
    std::uint32_t backdrop_frames = 0;  // entry backdrop frames drawn

    // ---- Settings through the world ----
    SettingsRequests settings_requests;
    std::optional<Clock::time_point> settings_retry_clock;
    std::vector<AnsweredSetting> answered_settings;  // this frame's answers

    // ---- Rendering and frame ----
    std::optional<qm_render::front::gpu::FrontRenderer> front;
    std::optional<qm_render::gpu::Renderer> renderer;
    qm_render::camera::WalkCamera walk_camera;
    std::optional<qm_render::camera::Camera> frame_camera;
    Clock::time_point frame_clock;
    float frame_ms = 0;
    std::optional<std::array<double, 3>> player_place;
    std::size_t others_peak = 0;
    // The characters drawn: the per-character records kept between frames
    // and this frame's draws, which the draw record points into.
    markers::Characters characters;
    std::vector<qm_render::character::CharacterDraw> character_draws;
    // The HUD parts' state for the frame drawn over the world, and the
    // layout it was last drawn with (the pointer's hit test and checks read it).
    hud::parts::HudState hud_state;
    std::optional<hud::layout::Layout> hud_layout;
    // The layout input the HUD was last measured with.
    std::optional<hud::layout::LayoutInput> hud_input;
    // The window while the world holds it (for its title); set by the stage.
    std::shared_ptr<qm_render::window::Window> window;

    // ---- HUD layer: pause menu and panes ----
    menu::State menu;
    // The last drawn menu frame, kept for its fade once the menu is gone.
    std::optional<qm_render::front::FrontFrame> menu_kept;
    Clock::time_point menu_kept_at{};
    bool menu_quit = false;
    // The cursor the game draws for this frame in place of the system's
    // arrow (over the pause menu's rows); none: the system's arrow.
    std::optional<pointer::CursorRequest> cursor_request;
    Pane pane;
    // A closed controls screen, reused when it opens again.
    std::optional<ControlsPane> kept_controls;
    std::optional<Clock::time_point> pane_clock;
    // 0 keyboard and mouse, 1 controller, 2 remote, 3 pointer.
    std::uint8_t device_mode = 0;
    // Codes the HUD layer took on their press, until released.
    std::vector<qm_proto::settings::Control> held_codes;

    // The account's interface settings (the front end's copy until the
    // account's own arrives).
    settings::Settings interface_settings() const;
    // A pressed or released control, before the world sees it: true when the
    // pause menu (or another HUD layer) took it.
    bool hud_control(qm_proto::settings::Control code, bool pressed);
    // Toggle menu or cancel-or-menu: true when it acted.
    bool toggle_menu(std::uint32_t action);
    void open_menu();
    void close_menu();
    void menu_row(menu::Row row);
    std::vector<menu::Row> menu_rows() const;
    // What the menu shows of the character, the announced stop and the
    // minimap's place, from the panel layer and the HUD.
    void menu_look(menu::Look& look, Clock::time_point t) const;
    // The cursor over the drawn menu frame.
    void menu_cursor_step(const qm_render::front::FrontFrame& frame, Clock::time_point t);
    void open_controls();
    // The open pane's frame for this frame (none when none is open), and
    // what it asked of the app carried out.
    std::optional<qm_render::front::FrontFrame> pane_frame();
    void pane_effects();
    // Window events input routed to the pane or the menu.
    void pane_pointer(const qm_render::window::Event& event);
    void pane_key(const qm_render::window::Event& event);
    void menu_pointer(const qm_render::window::Event& event);
    // The controller's start button.
    void toggle_pause_menu();

    // ---- HUD focus and the controller notice (app_focus.cpp) ----
    // A game controller was used in this session (the pairing notice shows once).
    bool controller_used = false;
    // The HUD as drawn now, for the focus list.
    hud::layout::Layout focus_layout(const play::PlayUi& ui) const;
    bool hud_focus_set() const;
    // The keys go to the HUD focus before the map and the panels.
    bool focus_routes_keys() const;
    // A press for the HUD focus: none when the focus has nothing to do with it.
    std::optional<bool> focus_control(qm_proto::settings::Control code, const actions::Resolved& action);
    void focus_device_changed(std::uint8_t mode);
    // The player took up another device (0 keyboard, 1 controller, 2 remote,
    // 3 pointer): what the last one left behind is let go.
    void use_device(std::uint8_t mode);
    void focus_frame_step();
    // A control while the pairing notice may show: true when it took it.
    bool notice_control(qm_proto::settings::Control code, bool pressed);
    void notice_pads(std::span<const input::PadEvent> pads);
    std::optional<qm_render::front::FrontFrame> notice_frame(float width, float height);

    // ---- Macros (app_macros.cpp) ----
    // Runs the account's macros from the action bar; it holds what the
    // account copy's macros decode to.
    qm_core::macros::MacroDispatcher macros;
    // The macro each action-bar slot showed last (0-based slots).
    std::array<std::optional<std::uint32_t>, 24> bar_macros{};
    // The text entry the macro editor asked for, and the number of the last.
    std::optional<KeyboardRequest> keyboard_request;
    std::uint64_t keyboard_counter = 0;
    // Macro writes the account copy refused, answered on the next frame.
    std::vector<AnsweredSetting> macro_refusals;
    // Opens the macro editor over the account's macros.
    void open_macros();
    // The account's macros as the editor lists them: ascending ids, the
    // undecodable left out, pending while a write for the id is unsent.
    std::vector<macro_editor::ListEntry> macro_list() const;
    // Once per frame: the dispatcher and the action bar follow the account's
    // macros; an open editor gets its answers, a fresh list and bar, and its
    // effects are carried out.
    void macros_step();
    std::optional<qm_render::front::FrontFrame> macros_frame();
    void macros_key(const qm_render::window::Event& event);
    void macros_pointer(const qm_render::window::Event& event);
    // The action bar's keys: a hotbar key presses its slot on the shown
    // tier (a held modifier's tier first), the bank keys move the tier.
    // True when taken.
    bool bar_action(std::uint32_t action);

    // ---- Panels ----
    // The panel layer over the world (sheets, items, chat, townsfolk,
    // market, characters); none when the pack holds no play content.
    std::unique_ptr<play::PlayUi> play;

    // ---- World map, minimap and calendar (app_map.cpp) ----
    world_map::WorldMap world_map;
    calendar::Selection calendar;
    // The sky was known when the calendar step last ran.
    bool calendar_sky_known = false;
    // The calendar drawn this frame, a layer over the HUD.
    std::optional<qm_render::front::FrontFrame> calendar_layer;
    // Opens the map on the character (with one present), or closes it.
    void toggle_world_map();
    // A control while the map is open; whether the map took it.
    bool map_key(actions::Control control);
    void map_command(const world_map::Command& command, std::optional<map::Point> anchor);
    // A left release with the map closed, at window point (x, y).
    void minimap_release(float x, float y);
    // What this frame's map screen input is made from.
    world_map::FrameContext map_context() const;

    // ---- Picking and actions ----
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
    // The herb prompt's harvest on its way or the world's refusal of it.
    void herb_readout(hud::parts::Prompt& prompt, Clock::time_point t) const;
    // The pick scene over the app's state now (fills pick_entities).
    pick::Scene pick_scene();
    std::optional<pick::Pick> pick_under_pointer(double x, double y);
    // What stops the pointer pick now: the screens and sheets over the world.
    pick::Cover pick_cover() const;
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
    // Once per drawn frame: the sheet's changes and the sight probes.
    void pick_step();
    // The cursor over the world for this frame's layers (the topmost draws
    // one the system cursor cannot show).
    void pointer_cursor(std::vector<qm_render::front::FrontFrame>& frames);
    // A left press on a near resident's talk spot greets it; false when the
    // press found none.
    bool press_talk_spot(float x, float y);
    // What the actions left for the character: its clips and the alert line.
    void take_action_results();
    // Acts on the use target under the pointer; false when the click found none.
    bool pick_at_pointer();
    // The walk input's use and harvest requests, and the use press handed to the session.
    void run_actions();
    // Queues a play request: through the panel layer when there is one (its
    // numbering), else straight to the session with the app's press counter;
    // the number it was given.
    std::optional<std::uint32_t> push_play_action(qm_proto::wire::schema::play::PlayAction action);

    // ---- Fight (app_combat.cpp) ----
    blows::State fight;
    // The creature the target key or a click chose last.
    std::optional<std::uint64_t> combat_target;
    // The press numbers of a harvest or felling the world has not answered.
    std::optional<std::uint32_t> harvest_press;
    std::optional<std::uint32_t> felling_press;
    std::vector<qm_render::gpu::Solid> fight_solids;
    std::vector<qm_render::gpu::GroundPiece> fight_ground;
    double fight_shake = 0;  // this frame's camera shake, metres
    std::size_t fight_shards = 0;        // this frame's shards drawn
    std::size_t fight_other_solids = 0;  // and the other effect solids
    std::optional<std::uint64_t> player_entity() const;
    pick::Appearance own_appearance() const;
    std::optional<std::array<double, 3>> actor_position(const std::optional<std::uint64_t>& actor) const;
    gait::Gait* actor_gait(const std::optional<std::uint64_t>& actor);
    // The creatures near enough to fight, nearest first.
    std::vector<std::uint64_t> combat_creatures();
    // The target key: the next (or previous) creature becomes the target.
    void cycle_target(bool forward);
    // This frame's combat lines turned into what the player sees and hears.
    void present_combat();
    // The player's use of an ability slot: the world is asked, and an
    // instant ability's swing starts at once when `allowed`.
    void predict_ability_swing(std::uint8_t slot, bool allowed);
    // Sparks, flashes and ground shapes into the frame's draw record.
    void fight_record(qm_render::gpu::DrawRecord& record, std::span<qm_render::character::CharacterDraw> draws);
    // The floating combat texts over the world; none when none shows.
    std::optional<qm_render::front::FrontFrame> floater_frame(const qm_render::front::FrontFrame& base);
    // The world's answers end a pending harvest or felling.
    void settle_actions();

    // ---- The action bar, the attack and abilities (app_actions.cpp) ----
    // An ability use that waits for the body to turn to the target.
    struct PendingAbility {
        std::uint8_t slot = 0;
        Clock::time_point asked{};
    };
    std::optional<PendingAbility> pending_ability;
    // The action-bar slots, the cast bar and the slot strip's readings from
    // the player's combat record, before the HUD is drawn.
    void bar_readouts();
    // Empties the HUD's queue of pressed parts: the target part uses what the
    // prompt offers, a slot runs its macro, the attack or an ability.
    void run_hud_actions();
    // The macro presses of this frame, resolved and carried out in order.
    void run_macros();
    // Uses ability `slot`: false (not done) when it cannot go and only a
    // check was asked for, or when there is no such ability.
    bool use_slot(std::size_t slot, bool check_only);
    // The bearing from the character to an entity it sees (radians,
    // [0, 2 pi)); none when either is not known or they stand together.
    std::optional<double> bearing_to(std::uint64_t entity) const;
    std::optional<double> target_bearing() const;
    // Turns the body to an entity, or to the current target without one;
    // whether the body faces it within 30 degrees (true with nothing to face).
    bool face_target(std::optional<std::uint64_t> entity);
    // Whether the body faces the current target now (true without one).
    bool faces_target() const;
    bool faces_target_heading(double toward) const;
    // What the body keeps turned to: the current target, else the creature
    // chosen last while the world has not yet made it the target.
    std::optional<double> turn_bearing() const;
    // The attack: the nearest creature becomes the target when there is
    // none, and the attack is asked for; an attack under way only faces.
    void attack_target(std::uint8_t modifiers);
    // A pending ability goes once the body faces the target, or at 0.4 s.
    void pending_ability_step();
    // The character stands under cover (the macros' indoors condition).
    bool own_covered() const;

    // ---- World HUD situation (app_hudworld.cpp) ----
    // The pack's service points, read once; the use prompt shown and its
    // fade; the interact key's cap; the boxes of the selected world labels.
    std::optional<ServiceList> services;
    PromptHold prompt_hold;
    std::optional<hud::parts::KeyCap> interact_hint;
    std::vector<pick::Rect> use_prompt_rects;
    // The near residents' talk spots of the last HUD frame.
    std::vector<pick::TalkSpot> talk_spots;
    // What the last HUD frame drew over the world: labels and name plates.
    std::size_t labels_drawn = 0;
    std::vector<markers::Plate> frame_plates;
    // The plates as last drawn, for their fades from frame to frame.
    markers::PlateCache plate_cache;
    // Before the HUD is measured: the prompt, the action bar's key caps and
    // the chat lines over the world.
    void world_hud_step(Clock::time_point t, std::uint8_t input_kind);
    void bar_hints(std::uint8_t input_kind);
    // The panel layer's world HUD fed for a drawn frame: the layout input,
    // the interface's switches and bindings, the chat fade, the roll, the
    // target memory, the place, what the app decides of the HUD itself
    // (link, prompt, macro emblems, its alerts), then the announcements,
    // the banners and their sound cues.
    void world_hud_inputs(Clock::time_point t, const hud::layout::LayoutInput& in);
    // Before the readouts of every frame: the tier the held modifiers show
    // and the macro clock.
    void world_hud_clocks(Clock::time_point t);
    // The macro runner's clock: milliseconds since the app began.
    std::uint64_t macro_clock(Clock::time_point t) const;
    void parts_of_app(hud::parts::HudState& out) const;
    // The current target's health readout over its plate, with whom it aims
    // at; a creature the world names as the target keeps that name.
    std::string target_readout(const qm_proto::wire::schema::play::CombatTarget& target);
    // The panel layer's queued UI sound cues played on the sound board.
    void play_world_hud_cues();
    // The HUD presses' one-shot requests carried out: the map, the
    // minimap's zoom, the calendar, a jump and a roll.
    void hud_requests();
    // The target the macros' sequences were last run against.
    std::optional<std::uint64_t> remembered_target;
    // The interface's dock setting last given to the panel layer.
    std::optional<bool> copied_dock;
    // After the HUD is drawn: the labels over service points.
    void world_hud_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout);

    // ---- Marks about the character (app_strip.cpp) ----
    // A click on open ground walks the character there: the walk, its ring,
    // the press that may become such a click; the foot halo's arcs of this
    // frame; the slot strip's slots and fade, where it was drawn last and how
    // many ring segments the last HUD frame drew.
    struct GroundWalk {
        double x = 0;
        double z = 0;
        double best = 0;
        Clock::time_point progress_at{};
        // Where the character stood at the click, until its first step shows.
        std::optional<std::array<double, 3>> from;
        bool stepped = false;
        // Walking up to a target out of reach rather than to a clicked
        // point: no ring, and it goes with the approach.
        bool approach = false;
    };
    std::optional<GroundWalk> ground_walk;
    // The approach whose walk was started (by its start instant); a new
    // approach starts a walk of its own.
    std::optional<Clock::time_point> approach_walked;
    WalkRing walk_ring;
    std::optional<std::array<double, 2>> ground_press;
    std::vector<qm_render::gpu::GroundArc> halo_arcs;
    std::array<StripSlot, 4> strip_slots{};
    float strip_fade = 0;
    std::optional<qm_render::front::Box> strip_box;
    std::size_t ring_segments = 0;
    // A left press in the world (picked: it used something), and its release
    // (click: it did not drag).
    void press_world(bool picked);
    void release_world(bool click);
    void end_ground_walk(Clock::time_point t);
    // Steers the walk each frame, before the movement is handed off.
    void steer_walk();
    // The walk up to a target out of reach, and the action once it is
    // within reach.
    void approach_step(Clock::time_point t);
    acting::Inputs acting_inputs(const pick::Scene& scene, acting::Panel& panel, Clock::time_point t);
    HaloInputs halo_inputs();
    // What the plates are told of the pointer, the selection and the target.
    void plate_marks(markers::PlateInputs& in);
    // The panel layer's current target, when it names an entity.
    using wire_target_ref = qm_proto::wire::schema::play::CombatTarget;
    std::optional<wire_target_ref> current_target() const;
    // Where a floating text's character stands and the height of its drawn body.
    std::optional<FloaterAnchor> floater_anchor(const std::optional<std::uint64_t>& actor) const;
    void halo_record(qm_render::gpu::DrawRecord& record);
    // The slot strip and the walk-target ring into the HUD frame.
    void strip_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout);

    // ---- Sound ----
    sound::Board sound_board;
    std::optional<std::filesystem::path> sound_folder;

    // ---- Lifecycle, reports and checks ----
    std::optional<std::string> failure;
    Clock::time_point created_at;
    std::optional<Clock::time_point> attached_at;
    std::uint32_t frames = 0;
    Clock::time_point report_clock;
    std::vector<SecondRecord> seconds;
    std::optional<Clock::time_point> measure_start;
    bool measure_skipped = false;
    // The CPU time of the latest drawn frame advances, in milliseconds.
    std::vector<float> advance_ms;
    // Of which the renderer's frame (encode, submit, present), in milliseconds.
    std::vector<float> render_ms;
    // The renderer's part of the world frame being drawn.
    float frame_render_ms = 0;
    static constexpr std::size_t kAdvanceSamples = 4096;
    static constexpr std::size_t kMaxSeconds = 3600;
    // The monotonic clock, replaceable for tests.
    std::function<Clock::time_point()> now = Clock::now;

    explicit App(Options options);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

private:
    Status render_world(double dt);
    // The HUD layer over this frame's world, sized to the renderer's surface.
    qm_render::front::FrontFrame hud_frame();
    // Every front layer over the world, bottom first: the HUD, its alert
    // layer, then the pane or the pause menu (or its fading copy).
    std::vector<qm_render::front::FrontFrame> over_world();
    // This frame's character draws, the local character first.
    std::span<const qm_render::character::CharacterDraw> frame_characters();
    void hand_off_movement();
    // The drawn own place moves on for the frame (see `OwnViewState::ease`).
    void ease_own_place(double dt, Clock::time_point t);
    // Keeps the world's countdown to a stop for the HUD.
    void note_countdown(const session::AppMessage& message);
    // What the other layers of the app say about who takes input now.
    input::Layers layers();
    // Carries out what input asked of the app.
    void apply(input::Effects effects);
    void status_report();

    // The panel layer (app_play.cpp).
    void load_panels();
    void drain_panels();
    bool panels_open() const;
    bool panels_take_keys() const;
    void panel_layers(input::Layers& layers) const;
    bool panel_control(qm_proto::settings::Control control, bool pressed);
    void panel_effects(const input::Effects& effects);
    std::optional<qm_render::front::FrontFrame> panel_frame(float width, float height);
    // The open chat sheet is drawn as the HUD's chat box, with the HUD.
    bool chat_in_hud() const;
    // The pointer lies on a HUD part (or holds a press that began on one).
    bool pointer_on_hud() const;
    // The townsfolk dialog's reach and range, each frame (app_townsfolk.cpp).
    void townsfolk_frame();

    // The HUD's handling of a control for the map and the calendar: their
    // bindings open them, the open map takes its keys.
    bool map_control(actions::Control control, bool pressed);
    // A window event input routed to the map or the calendar, or a left
    // button over the minimap.
    void map_window_event(const qm_render::window::Event& event, input::Route route);
    void calendar_event(const qm_render::window::Event& event);
    // Once per frame: the map's pan from held keys and the stick.
    void map_frame_step();
    // The HUD frame's map pass: the open map over everything, else the
    // minimap and the calendar.
    void map_hud(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout);
    void calendar_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout);
    std::vector<actions::Control> held_controls() const;

public:
    // ---- World entry (app_entry.cpp) ----
    // Makes the entry record on the own character's first state.
    void begin_entry();
    // The ground test while the entry holds the world back; not ready: the
    // backdrop is drawn and its result ends the frame.
    std::optional<Status> entry_hold_step(bool render);
    Status render_entry_backdrop();
    // The per-second entry measurement of a drawn frame; the lines when
    // its 12 s are over.
    void measure_entry(Clock::time_point t, double receive_ms, double frame_ms_value);
    // The planet as the world described it, once it did.
    std::optional<WorldPlanet> world_planet() const;
    // The world's announced stop and the service notice, as the HUD's alert.
    void notice_alerts(Clock::time_point t);
    bool notice_alert_shown = false;
    // The world frame's camera while the descent and its hand-over run.
    WorldEntry entry_frame_camera(const qm_render::camera::Camera& walk, const std::array<double, 3>& drawn);
    // The HUD frame and the draw record of a world frame during the entry.
    void entry_hud(qm_render::front::FrontFrame& hud, const WorldEntry& world,
                   const qm_render::camera::Camera& camera, qm_render::gpu::DrawRecord& record);
    // A drawn frame's render counters into the current second's record.
    void count_frame(const qm_render::gpu::Counters& counters);

    // ---- Settings through the world (app_settings.cpp) ----
    // The answers that came back, the copy saved when they changed it, and
    // the retry and refresh pass.
    void settings_step(Clock::time_point t);
    // Sends one settings operation through the world with its reply slot.
    void send_settings_operation(Operation operation);
};

// Hands the panel layer's queued requests to the session in their order:
// play requests, townsfolk requests, then the ready commands. Townsfolk
// requests speak to the world the player stands in: they go only while the
// link is in the world, and are dropped otherwise, never kept for a later link.
void send_panel_requests(play::PlayUi& ui, LinkKind link, const std::function<void(predict::Request)>& send);

// A window position for the panes and the panel layer: the window layer's
// positions are finite, and a stray value lands nowhere (0).
float finite_or_zero(double value);

// A character's weapon class for its swing clips (8, 9 one-handed, 10 a
// bow, 11 two-handed; 0 none known).
std::int32_t weapon_class_of(const markers::Characters& characters, const play::PlayUi* panels,
                             const blows::Actor& actor);

// Some coordinate moved by more than 4 m.
bool positions_differ(const std::array<double, 3>& a, const std::array<double, 3>& b);

// The mouse-look capture's grab on the window: a lock the window system
// refuses becomes a confinement.
void hold_pointer(qm_render::window::Window& window, input::Grab grab);

// The window title of the status report: tick, drawn place, movement mode,
// pending and corrected predictions, others, and the reconnecting mark.
std::string status_title(const App& app);
// The per-second status line on standard output.
std::string status_line(const App& app);

}  // namespace qm_client::walk
