// The HUD layer over the world: the HUD frame's own state (the connection,
// the compass, the use prompt with its fade, the action bar's key caps and
// macro emblems, the alerts), the world HUD situation fed to the panel
// layer, the labels and name plates over the world, the slot strip and the
// foot halo; the pause menu with its fading copy and cursor; the HUD focus
// the keys go to, and the controller pairing notice; the device in use and
// the codes the layer took.
//
// Every call is told what the HUD reads of the rest of the app now
// (`Context`); what it asks of the other parts comes back as `Asks`, which
// the app carries out at once. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/pointer.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/walk/acting/acting.hpp"
#include "qm_client/walk/acting/strip.hpp"
#include "qm_client/walk/characters/blows.hpp"
#include "qm_client/walk/hud_layer/frames.hpp"
#include "qm_client/walk/hud_layer/menu.hpp"
#include "qm_client/walk/hud_layer/name_plates.hpp"
#include "qm_client/walk/hud_layer/world_hud.hpp"
#include "qm_client/walk/input/input.hpp"
#include "qm_client/walk/maps/world_map.hpp"
#include "qm_client/walk/mirror/mirror.hpp"
#include "qm_client/walk/pick/pick.hpp"
#include "qm_core/macros.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/gpu/draw_inputs.hpp"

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

namespace hud_layer {

using Clock = std::chrono::steady_clock;

struct HudLayerState {
    // The pause menu; its last drawn frame, kept for its fade once the menu
    // is gone; the quit row was chosen.
    menu::State menu;
    std::optional<qm_render::front::FrontFrame> menu_kept;
    Clock::time_point menu_kept_at{};
    bool menu_quit = false;
    // The cursor the game draws for this frame in place of the system's
    // arrow (over the pause menu's rows); none: the system's arrow.
    std::optional<pointer::CursorRequest> cursor_request;
    // 0 keyboard and mouse, 1 controller, 2 remote, 3 pointer.
    std::uint8_t device_mode = 0;
    // Codes the HUD layer took on their press, until released.
    std::vector<qm_proto::settings::Control> held_codes;
    // A game controller was used in this session.
    bool controller_used = false;
    // The last frame's word on whether a controller is needed to play: the
    // pairing notice shows when that begins, once, until it ends.
    bool controller_was_needed = false;
    // The HUD parts' state for the frame drawn over the world, and the
    // layout it was last drawn with (the pointer's hit test and checks read it).
    hud::parts::HudState hud_state;
    std::optional<hud::layout::Layout> hud_layout;
    // The layout input the HUD was last measured with.
    std::optional<hud::layout::LayoutInput> hud_input;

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
    // The target the macros' sequences were last run against.
    std::optional<std::uint64_t> remembered_target;
    // The interface's dock setting last given to the panel layer.
    std::optional<bool> copied_dock;
    // The macro each action-bar slot showed last (0-based slots).
    std::array<std::optional<std::uint32_t>, 24> bar_macros{};
    // The foot halo's arcs of this frame; the slot strip's slots and fade,
    // where it was drawn last and how many ring segments the last HUD frame
    // drew.
    std::vector<qm_render::gpu::GroundArc> halo_arcs;
    std::array<StripSlot, 4> strip_slots{};
    float strip_fade = 0;
    std::optional<qm_render::front::Box> strip_box;
    std::size_t ring_segments = 0;
    // The service notice is the first of the HUD's alerts.
    bool notice_alert_shown = false;
    // The settings row asked for the front end's settings screen; the world
    // stage takes this when it reads it.
    bool settings_requested = false;
};

// What the HUD reads of the rest of the app at a call, and the handles it
// writes through (the panel layer's world HUD, the walk input).
struct Context {
    Clock::time_point now{};
    Clock::time_point origin{};  // the app's creation
    // The panel layer (none without play content) and whether a panel of it
    // lies over the world.
    play::PlayUi* panels = nullptr;
    bool panels_open = false;
    // The scale the panel layer lays out at this frame.
    float panel_scale = 1;
    bool chat_in_hud = false;
    // The session mirror: the link, the clock, the own place and view, the
    // world record (a creature the world names as the target takes that
    // name on its entity), the world's countdown and the service notice.
    LinkKind link = LinkKind::Entering;
    std::uint32_t world_tick = 0;
    std::uint32_t tick_rate = 20;
    std::optional<OwnPlace> own;
    const session::app::OwnView* own_view = nullptr;
    std::optional<std::uint64_t> player;
    app_session::AppSession* world = nullptr;
    const qm_render::scene::Pack* pack = nullptr;
    const std::optional<mirror::Countdown>* countdown = nullptr;
    const std::optional<front::notice::Snapshot>* service_notice = nullptr;
    // Input: what it holds, and the walk input the HUD's keys clear and press.
    const input::InputState* input = nullptr;
    actions::WalkInput* walk = nullptr;
    // The world view: the surface, the frame camera, the render settings.
    std::optional<std::array<float, 2>> window;
    std::optional<qm_render::camera::Camera> frame_camera;
    const qm_render::settings::Settings* render_settings = nullptr;
    sound::Board* sound = nullptr;
    // The account's interface settings, what its settings rebuilt and the
    // built-in walk preset; the pack's folder.
    settings::Settings interface;
    const input::Applied* applied = nullptr;
    const std::vector<actions::Binding>* preset = nullptr;
    std::filesystem::path pack_folder;
    bool reduce_motion = false;
    // The maps and panes over the world.
    bool world_map_open = false;
    bool calendar_open = false;
    bool pane_open = false;
    std::optional<world_map::MinimapRecord> minimap;
    const std::vector<world_map::Place>* places = nullptr;
    // The actions: the macros' dispatcher, the fight's records, the current
    // target and the creature chosen last, what the pointer picked last, the
    // pending harvest and felling.
    const qm_core::macros::MacroDispatcher* macros = nullptr;
    const blows::State* fight = nullptr;
    std::optional<qm_proto::wire::schema::play::CombatTarget> target;
    std::optional<std::uint64_t> combat_target;
    std::optional<std::uint64_t> hovered;  // a character the kept pick highlights
    const acting::Record* action_record = nullptr;
    bool world_view = false;  // a character is in the world
    // The screen the HUD is laid out for (`hud::layout` kinds): a
    // television with the television tier, or with a remote as the only
    // device in use; else the desktop.
    std::uint8_t screen = hud::layout::kDesktop;
};

// What a HUD call asks of the other parts, carried out at once in this order.
struct Asks {
    bool toggle_world_map = false;
    bool close_calendar = false;
    bool next_minimap_zoom = false;
    bool third_request = false;
    std::optional<bool> cycle_target;  // forward
    bool open_controls = false;
    bool open_macros = false;
    bool release_input = false;  // held input let go (a screen opened)
    bool quit = false;
    bool reset_macro_sequences = false;
};

class Hud : private HudLayerState {
public:
    using State = HudLayerState;
    const State& state() const { return *this; }

    // ---- keys and pointer the HUD layer takes first ----
    // A pressed or released control, before the world sees it: true when the
    // pause menu (or another HUD layer) took it.
    bool hud_control(qm_proto::settings::Control code, bool pressed, const Context& c, Asks& asks);
    // Toggle menu or cancel-or-menu: true when it acted.
    bool toggle_menu(std::uint32_t action, const Context& c, Asks& asks);
    void open_menu(const Context& c, Asks& asks);
    void close_menu(const Context& c);
    void menu_row(menu::Row row, const Context& c, Asks& asks);
    std::vector<menu::Row> menu_rows() const;
    void menu_pointer(const qm_render::window::Event& event, const Context& c, Asks& asks);
    // The controller's start button.
    void toggle_pause_menu(const Context& c, Asks& asks);
    // The action bar's keys: a hotbar key presses its slot on the shown
    // tier (a held modifier's tier first), the bank keys move the tier.
    // True when taken.
    bool bar_action(std::uint32_t action, const Context& c);
    // The HUD as drawn now, for the focus list.
    hud::layout::Layout focus_layout(const play::PlayUi& ui, const Context& c) const;
    bool hud_focus_set(const Context& c) const;
    // The keys go to the HUD focus before the map and the panels.
    bool focus_routes_keys(const Context& c) const;
    // A press for the HUD focus: none when the focus has nothing to do with it.
    std::optional<bool> focus_control(qm_proto::settings::Control code, const actions::Resolved& action, const Context& c);
    // The player took up another device (0 keyboard, 1 controller, 2 remote,
    // 3 pointer): what the last one left behind is let go.
    void use_device(std::uint8_t mode, const Context& c);
    // A control while the pairing notice may show: true when it took it.
    bool notice_control(qm_proto::settings::Control code, bool pressed, const Context& c);
    // Once per focused frame with its controller events: the pairing notice
    // shows while a controller is needed (a television layout with none
    // connected) and goes by itself when one connects.
    void notice_pads(std::span<const input::PadEvent> pads, const Context& c);
    bool controller_needed(std::span<const input::PadEvent> pads, const Context& c) const;
    // A key whose press a pane took is let go.
    void release_code(qm_proto::settings::Control code) { std::erase(held_codes, code); }
    // The stage read the settings request.
    bool take_settings_request() { return std::exchange(settings_requested, false); }

    // ---- every frame, before the HUD is drawn ----
    // The tier the held modifiers show and the macro clock, then the
    // action-bar slots, the cast bar and the slot strip's readings from the
    // player's combat record.
    void bar_readouts(const Context& c);
    // The action bar shows each slot's macro (from the account's bar and
    // macros) by its icon or its letters.
    void bar_emblems(const input::Applied& applied);

    // ---- the HUD frame, in its order ----
    // The connection and the compass; the layout input for the surface.
    hud::layout::LayoutInput begin_frame(float width, float height, const Context& c);
    // The pack's service points, read once (the pick scene holds them).
    void read_pack_services(const std::filesystem::path& pack_folder);
    // The use prompt chosen from what lies within reach of the pick scene,
    // the action bar's key caps and the chat lines over the world.
    void world_hud_step(std::uint8_t input_kind, const pick::Scene& scene, const Context& c);
    // The layout makes the prompt's place only when asked to.
    bool prompt_shown(const Context& c) const;
    void focus_frame_step(const Context& c);
    // The panel layer's world HUD fed for a drawn frame.
    void world_hud_inputs(const hud::layout::LayoutInput& in, const Context& c, Asks& asks);
    // The app's own HUD drawn without the panel layer's.
    void draw_own(qm_render::front::FrontFrame& frame, std::optional<hud::layout::Layout>& laid,
                  const hud::layout::LayoutInput& in) const;
    // The HUD presses' one-shot requests: the map, the minimap's zoom, the
    // calendar's third (the jump and the roll are the frame's).
    void hud_requests(const Context& c, Asks& asks);
    // After the HUD is drawn: the labels over service points and the name
    // plates (over the entities of the pick scene).
    void world_hud_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout,
                        const std::function<pick::Scene()>& scene_now, const Context& c);
    // The slot strip and the walk-target ring into the HUD frame.
    void strip_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout,
                    std::span<const qm_render::character::CharacterDraw> draws, const WalkRing& ring, const Context& c);
    void keep_layout(const hud::layout::Layout& layout, const hud::layout::LayoutInput& in);

    // ---- the layers over the HUD ----
    void drop_cursor_request() { cursor_request.reset(); }
    // The alert layer drawn from the app's own HUD state.
    std::optional<qm_render::front::FrontFrame> own_alert_layer(const qm_render::front::FrontFrame& base) const;
    // The pause menu's frame (with its cursor) or its fading copy into `frames`.
    void menu_layers(std::vector<qm_render::front::FrontFrame>& frames, const Context& c);
    std::optional<qm_render::front::FrontFrame> notice_frame(float width, float height, const Context& c) const;
    // The world's announced stop and the service notice, as the HUD's alert.
    void notice_alerts(const Context& c);
    // The foot halo's arcs of the frame (under the own character and the
    // current target).
    std::span<const qm_render::gpu::GroundArc> halo_record(std::span<const qm_render::character::CharacterDraw> draws,
                                                           const Context& c);

    // The panel layer's queued cue names played (the queue emptied either
    // way): by the world HUD step, and by a sheet frame in its place.
    void play_world_hud_cues(const Context& c);

    // ---- queries ----
    bool menu_open() const { return menu.open; }
    // The current target's health readout over its plate, with whom it aims
    // at; a creature the world names as the target keeps that name.
    std::string target_readout(const qm_proto::wire::schema::play::CombatTarget& target, const Context& c);

private:
    friend struct walk::testing::Seam;
    void focus_device_changed(std::uint8_t mode, const Context& c);
    void menu_look(menu::Look& look, const Context& c) const;
    void menu_cursor_step(const qm_render::front::FrontFrame& frame, const Context& c);
    void bar_hints(std::uint8_t input_kind, const Context& c);
    void herb_readout(hud::parts::Prompt& prompt, const Context& c) const;
    void parts_of_app(hud::parts::HudState& out) const;
    void plate_marks(markers::PlateInputs& in, const Context& c);
    HaloInputs halo_inputs(const Context& c);
};

}  // namespace hud_layer
}  // namespace qm_client::walk
