// The panel layer over the world and the account's settings while the world
// runs: the play content's sheets, townsfolk, market and characters
// (`play::PlayUi`), fed the world's answers by the drain and drawn over the
// world frame; the account copy with what it rebuilt, its writes carried
// through the world and their answers settled; and the two panes that edit
// it over the world, the controls screen and the macro editor.
//
// Every call is told what the panels read of the rest of the app now; what
// a call asks of the others (the input let go, the walk input rebound) comes
// back in its result or goes through the callback it is given. Main thread
// only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qm_client/play/play_ui.hpp"
#include "qm_client/settings/account_settings.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/walk/input/input.hpp"
#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_client/walk/panels/panes.hpp"
#include "qm_client/walk/panels/settings_sync.hpp"
#include "qm_client/walk/pick/pick.hpp"
#include "qm_client/walk/session/link.hpp"
#include "qm_net/client_config.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/window.hpp"

namespace qm_client::walk {

namespace testing {
struct Seam;
}

namespace panels {

using Clock = std::chrono::steady_clock;

struct PanelsState {
    // The panel layer over the world (sheets, items, chat, townsfolk,
    // market, characters); none when the pack holds no play content.
    std::unique_ptr<play::PlayUi> play;
    // The app's own interface settings: the front end's, as the world stage
    // last gave them, for what the account does not hold.
    settings::Settings interface;
    // The account's settings: the one owner the front end holds too, read
    // and written through here (a private one, holding nothing, until the
    // stage hands the account's over).
    std::shared_ptr<settings::AccountSettings> account =
        std::make_shared<settings::AccountSettings>(settings::AccountSettings::PathOf{});
    // What the account's settings rebuilt: the action bar, the macros and
    // the bindings the key hints show; and the owner's count of changes it
    // was rebuilt at.
    input::Applied applied;
    std::optional<std::uint64_t> applied_at;
    // The character played (`character_key`), whose macros the account's
    // copy holds now.
    std::optional<std::string> character;

    SettingsRequests settings_requests;
    // The world's mark as a sender of the account's writes: made for the
    // owner and account held, made again when either changed.
    settings::AccountSettings::Sender settings_sender;
    std::optional<Clock::time_point> settings_retry_clock;
    std::vector<AnsweredSetting> answered_settings;  // this frame's answers

    // The pane open over the world and the controls screen's clock.
    Pane pane;
    std::optional<Clock::time_point> pane_clock;
    // The text entry the macro editor asked for, and the number of the last.
    std::optional<KeyboardRequest> keyboard_request;
    std::uint64_t keyboard_counter = 0;
    // Macro writes the account copy refused, answered on the next frame.
    std::vector<AnsweredSetting> macro_refusals;
    // The window's panel scale, as of this frame (`panel_scale`).
    float window_scale = 1;
    // When a panel last closed (the pointer settles after it), and whether
    // one was open at the last frame.
    std::optional<Clock::time_point> pointer_settled;
    bool was_open = false;
};

// What the panes follow of the rest of the app each frame.
struct PaneFollow {
    std::uint8_t device_mode = 0;    // 0 keyboard, 1 controller, 2 remote, 3 pointer (touch)
    bool controller_active = false;  // a controller is connected and was heard from
    // The own character's state as the macro editor's conditions read it:
    // mounted, swimming, climbing, indoors (the app knows only the first).
    std::array<bool, 4> live{};
    std::uint8_t held_modifiers = 0;
    // The flight points the character knows, in the order the world first
    // offered them: a Take-flight step's destinations, named or not.
    std::vector<std::uint16_t> flight_points;
};

// The panel layer's scale for a window's drawable size in pixels and the
// system's scale factor: the two common full-screen sizes are pinned to 1 and
// 2, any other size follows the factor (at least 0.01; 1 when it is no number).
float panel_scale(std::uint32_t width, std::uint32_t height, double scale_factor);

// A section of the account's settings changed in the world: queued in the
// owner and rebuilt by the walk input (input's `change_section`).
using Rebind = std::function<std::optional<input::Input::SectionChange>(settings::AccountSettings& account,
                                                                          std::string_view section,
                                                                          std::string_view value)>;

// What the panel layer reads of the HUD and the maps for the pointer.
struct PointerInput {
    std::optional<std::array<double, 2>> pointer;
    bool look_capture = false;
    bool world_map_open = false;
    bool menu_open = false;
};

// What a pane's frame is drawn with: the HUD's last layout input, the
// pointer and the primary button.
struct PaneInput {
    hud::layout::LayoutInput layout;
    std::optional<std::array<double, 2>> pointer;
    bool primary_down = false;
    Clock::time_point now{};
    // The HUD laid out for this frame, which the pane's band keeps clear of
    // (none before the first HUD frame: the safe frame is used), the device
    // in use, the app's own scale and the minimap's card.
    const hud::layout::Layout* laid = nullptr;
    std::uint8_t device_mode = 0;
    float app_scale = 1;
    std::optional<hud::layout::Rect> glance;
};

// What the panes ask of the rest of the app once they ran.
struct PaneOutcome {
    bool release_input = false;  // a pane closed: held input is let go
    // Controls screen camera values for the front copy of the interface.
    std::optional<CameraValues> camera;
};

class Panels : private PanelsState {
public:
    using State = PanelsState;
    const State& state() const { return *this; }
    // The panel layer, none without play content.
    play::PlayUi* ui() { return play.get(); }
    const play::PlayUi* ui() const { return play.get(); }
    // The world entry's stage as the session's messages read it: 2 while no
    // character of the player's is in the world (the characters sheet, or
    // a character asked for and not yet answered), 3 once one is; 0 without
    // the panel layer, which alone can enter one.
    std::uint32_t entry_stage() const;

    // Loads the pack's play content; the failure text when it cannot be read
    // (the world is then not entered).
    std::optional<std::string> load(const std::filesystem::path& pack_folder, const settings::Settings& interface);

    // The account's settings owner, rebuilt by `apply_account`.
    void set_account(std::shared_ptr<settings::AccountSettings> owner,
                     const std::function<input::Applied(const settings::AccountCopy&)>& apply_account);
    // The app's own interface settings, as the front end's settings screen
    // leaves them; what the walk input takes now.
    settings::Settings take_interface(const settings::Settings& interface);
    // The one interface record the world shows: the account's, else the
    // app's own.
    settings::Settings interface_settings() const;
    // Whether the account's settings changed since `applied` was rebuilt.
    bool account_changed() const { return applied_at != account->changes(); }
    // The character played now, by its id in the world named by `config`:
    // the account's copy holds its macros from here on (those kept for it,
    // until the world's read answers).
    void follow_character(const qm_net::ClientConfig& config);
    // The front copy of the interface, as the controls screen changes it.
    void set_front_camera(const CameraValues& camera);

    // ---- the panel layer ----
    bool panels_open() const;
    bool panels_take_keys() const;
    // The open chat sheet is drawn as the HUD's chat box, with the HUD.
    bool chat_in_hud() const;
    // The pointer lies on a HUD part (or holds a press that began on one).
    bool pointer_on_hud(const PointerInput& in) const;
    // The pointer lies in the chat box's lines, where the wheel and a drag
    // scroll them.
    bool pointer_in_chat(const PointerInput& in) const;
    // What the panel layer says of who takes input now (without its control
    // hook, which the app chains with `panel_control`).
    void panel_layers(input::Layers& layers, const PointerInput& in) const;
    bool panel_control(qm_proto::settings::Control control, bool pressed, actions::WalkInput& walk);
    void panel_effects(const input::Effects& effects, std::uint32_t world_tick);
    // The townsfolk dialog's reach (the resident and the town services),
    // and its range, each frame.
    void townsfolk_frame(const std::optional<std::array<double, 3>>& own, bool session,
                         const std::map<std::uint64_t, app_session::RemoteEntity>& entities,
                         std::span<const qm_formats::items::ServicePoint> services, LinkKind link,
                         std::uint32_t world_tick);
    // The panel layer's clocks and queued requests handed to the session
    // (`send`; none without a session: the queues are emptied).
    void drain(Clock::time_point now, std::uint32_t world_tick, LinkKind link,
               const std::function<void(predict::Request)>* send);
    std::optional<qm_render::front::FrontFrame> panel_frame(float width, float height, Clock::time_point now,
                                                            Clock::time_point origin);
    // The window's panel scale of this frame.
    void set_panel_scale(float scale);
    // What the panel layer lays out at: the window's panel scale over the
    // world; while a sheet covers the world, the account's text scale.
    float ui_scale() const;
    // The account's text scale, held to a positive number.
    float text_scale() const;

    // ---- settings through the world ----
    // The answers that came back, folded into the account's settings; true
    // when they changed them (the walk input then rebuilds, `rebuild_applied`).
    // A write of a section queued while the section's answered write
    // travelled is sent next, with a session.
    bool settle_settings(const qm_net::ClientConfig& config, const predict::RequestChannel::Sender* requests);
    // With a session: the retry and refresh pass.
    void retry_settings(Clock::time_point t, const predict::RequestChannel::Sender* requests);
    // `applied` rebuilt by `apply_account` from the account's copy as it
    // stands now.
    void rebuild_applied(const std::function<input::Applied(const settings::AccountCopy&)>& apply_account);
    // Sends one settings operation through the world with its reply slot;
    // a write of a section whose write is in flight (from the world or the
    // login service) waits, and its holder sends it once answered.
    void send_settings_operation(Operation operation, const predict::RequestChannel::Sender* requests);

    // ---- the panes ----
    // The controls screen, on the controller's family when one is the
    // device in use.
    void open_controls(bool controller, const std::vector<actions::Binding>& preset);
    // Opens the macro editor over the account's macros.
    void open_macros(const std::vector<actions::Binding>& preset);
    // The account's macros as the editor lists them: ascending ids, the
    // undecodable left out, pending while a write for the id is unsent.
    std::vector<macro_editor::ListEntry> macro_list() const;
    // Once per frame: an open editor gets its answers, a fresh list and bar,
    // and its effects are carried out.
    PaneOutcome macros_step(const PaneFollow& follow, const predict::RequestChannel::Sender* requests,
                            const Rebind& rebind);
    // Once per frame before the pane is drawn: the controls screen follows
    // the device in use.
    void follow_input(const PaneFollow& follow);
    // A control pressed or let go while a pane is open (a controller's
    // button or stick direction, a remote's key, a further mouse button):
    // the rebinding dialog takes it as the press it waits for, else it moves
    // and pages the pane.
    PaneOutcome pane_control(qm_proto::settings::Control code, bool pressed,
                             const predict::RequestChannel::Sender* requests, const Rebind& rebind);
    // The start button closes the open pane, with any dialog on it.
    PaneOutcome pane_start(const predict::RequestChannel::Sender* requests, const Rebind& rebind);
    // A controller's or remote's press while a sheet of the panel layer
    // covers the world: the sheet takes every one (the world behind it gets
    // none). Directions move its focus, confirm and back act on the focused
    // slot, the shoulders page it, the remote's up and down scroll it by 44.
    // False when no such sheet is open.
    bool sheet_control(qm_proto::settings::Control code, bool pressed, std::uint32_t world_tick);
    // The open pane's frame for this frame (none when none is open), and
    // what it asked of the app carried out.
    std::optional<qm_render::front::FrontFrame> pane_frame(const PaneInput& in, const predict::RequestChannel::Sender* requests,
                                                           const Rebind& rebind, PaneOutcome& outcome);
    // Window events input routed to the pane: a key whose press opened the
    // pane comes back as let go.
    PaneOutcome pane_pointer(const qm_render::window::Event& event, const predict::RequestChannel::Sender* requests,
                             const Rebind& rebind);
    PaneOutcome pane_key(const qm_render::window::Event& event, const predict::RequestChannel::Sender* requests,
                         const Rebind& rebind, std::optional<qm_proto::settings::Control>& released);

private:
    friend struct walk::testing::Seam;
    // `settings_sender`, made again for the owner and account held now.
    const settings::AccountSettings::Sender& world_sender();
    PaneOutcome pane_effects(const predict::RequestChannel::Sender* requests, const Rebind& rebind);
    std::optional<qm_render::front::FrontFrame> macros_frame(const PaneInput& in);
    pane::Frame frame_of(const PaneInput& in) const;
    void macros_pointer(const qm_render::window::Event& event);
    void macros_key(const qm_render::window::Event& event, std::optional<qm_proto::settings::Control>& released);
    void change_section(const Rebind& rebind, std::string_view section, std::string value,
                        const predict::RequestChannel::Sender* requests);
};

}  // namespace panels

// Hands the panel layer's queued requests to the session in their order:
// play requests, townsfolk requests, then the ready commands. Townsfolk
// requests speak to the world the player stands in: they go only while the
// link is in the world, and are dropped otherwise, never kept for a later link.
void send_panel_requests(play::PlayUi& ui, LinkKind link, const std::function<void(predict::Request)>& send);

}  // namespace qm_client::walk
