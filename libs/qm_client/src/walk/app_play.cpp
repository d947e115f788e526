// The panel layer inside the in-world app: loaded when the app is made,
// fed the session's play answers by the drain, its queued requests handed to
// the session each frame, its sheets drawn over the world frame, and the
// input the sheets take routed to it before the world sees any.
#include <iostream>

#include "qm_client/actions/walk_input.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/walk/app.hpp"

namespace qm_client::walk {
namespace {

using qm_proto::settings::Control;

// Action registry ids the app takes for the panel layer.
constexpr std::uint32_t kToggleBags = 56;
constexpr std::uint32_t kToggleChat = 58;

// The widget the player types into when focused.
bool is_text_field(play::Act kind) {
    return kind == play::Act::ChatTitle || kind == play::Act::NameField || kind == play::Act::DeleteField;
}

bool focus_is_text_field(const play::PlayUi& ui) {
    return ui.focus < ui.widgets.size() && is_text_field(ui.widgets[ui.focus].action.kind);
}

}  // namespace

void App::load_panels() {
    if (play) return;
    auto loaded = play::PlayUi::load(options.pack_folder);
    if (!loaded) {
        // Without its play content the world is not entered: no session is
        // started for it, and it ends as local content not loaded.
        failure = strings::text("loading_failed") + " (" + loaded.error() + ")";
        end_reason = "loading_failed";
        end_detail = *failure;
        return;
    }
    if (!*loaded) return;
    play = std::move(**loaded);
    play->world_hud.day = options.interface.day_theme;
}

bool App::panels_open() const {
    return play && (play->sheet_open || play->townsfolk_open || play->controller_notice.shown);
}

bool App::panels_take_keys() const {
    if (!play) return false;
    if (play->townsfolk_open && play->typing) return true;
    if (play->market.editing() || play->text_pad_open || play->keyboard_shown) return true;
    return play->sheet_open && (play->sheet.kind == play::Sheet::Kind::Chat || focus_is_text_field(*play));
}

void App::panel_layers(input::Layers& layers) const {
    if (!play) return;
    layers.panel_layer = true;
    layers.panel_open = panels_open();
    layers.sheet_open = play->sheet_open;
    layers.panel_takes_keys = panels_take_keys();
    // An open sheet lies over the whole window and takes the pointer there.
    layers.pointer_in_panel = layers.panel_open;
    // A press on a HUD part is the panel layer's, and so is its release
    // wherever the pointer went meanwhile.
    layers.pointer_on_layer = layers.panel_open || pointer_on_hud();
    // A drag from a pressed HUD part does not turn the camera.
    layers.pointer_hold = play->world_hud.hud.pressed.has_value();
    auto chained = std::move(layers.hud_control);
    layers.hud_control = [this, chained = std::move(chained)](Control control, bool pressed) {
        if (chained && chained(control, pressed)) return true;
        return const_cast<App*>(this)->panel_control(control, pressed);
    };
}

bool App::pointer_on_hud() const {
    if (!play || !play->play_state.character) return false;
    if (world_map.open() || menu.open || pane_open(pane)) return false;
    if (play->world_hud.hud.pressed) return true;
    // While the mouse looks around the pointer stands still where the look began.
    if (!input.pointer || input.look_capture) return false;
    const std::array<float, 2> at{finite_or_zero((*input.pointer)[0]), finite_or_zero((*input.pointer)[1])};
    return play->hud_hit(at).part != play::world_hud::kNoPart;
}

bool App::panel_control(Control control, bool pressed) {
    if (!play || panels_take_keys()) return false;
    const actions::Resolved resolved = input.walk.resolve(control);
    if (!resolved.is_action) return false;
    switch (resolved.value) {
        case kToggleBags:
            if (pressed) {
                if (!panels_open()) {
                    play->show();
                } else if (play->sheet_open && play->sheet.kind == play::Sheet::Kind::Items) {
                    play->sheet_open = false;
                    play->held_item.reset();
                    play->item_prompt = 0;
                } else {
                    return false;
                }
                input.walk.clear_movement();
            }
            return true;
        case kToggleChat:
            // With a sheet open its own confirm key is Enter.
            if (panels_open()) return false;
            if (pressed) {
                play->open_chat("", false);
                input.walk.clear_movement();
            }
            return true;
        default: return false;
    }
}

void App::panel_effects(const input::Effects& effects) {
    if (!play) return;
    const std::uint32_t after = world_tick;
    // Held input let go (the window lost the focus, a screen opened): a
    // press on a HUD part ends without pressing it.
    if (effects.released) play->world_hud.hud.pressed.reset();
    if (effects.panel_pointer) {
        play->pointer_move({finite_or_zero((*effects.panel_pointer)[0]), finite_or_zero((*effects.panel_pointer)[1])});
    }
    if (effects.open_chat) play->open_chat("/", false);
    for (const input::PanelEvent& e : effects.panel) {
        play::ControlEvent event;
        event.control = e.control;
        if (!e.text.empty()) event.payload = e.text;
        play->control(event, after);
    }
    if (effects.panel_press) {
        if (*effects.panel_press) {
            play->pointer_press(play->pointer);
        } else {
            play->pointer_release(play->pointer, after);
        }
    }
    if (effects.panel_secondary) play->pointer_secondary(play->pointer, after);
    if (effects.panel_scroll) play->pointer_scroll(finite_or_zero(*effects.panel_scroll));
}

void App::drain_panels() {
    if (!play) return;
    play->touch_hold(now(), world_tick);
    // A world that never answers must not leave the deletion dialog waiting.
    if (play->delete_unanswered()) play->settle_delete();
    play->poll_market();
    if (!session) {
        play->requests.clear();
        play->townsfolk_requests.clear();
        play->commands.clear();
        return;
    }
    send_panel_requests(*play, link_state.kind,
                        [this](predict::Request request) { (void)session->request(std::move(request)); });
}

void send_panel_requests(play::PlayUi& ui, LinkKind link, const std::function<void(predict::Request)>& send) {
    // The session numbers what it sends itself and keeps the panels' number
    // where an answer must find its way back (chat lines, harvests).
    while (!ui.requests.empty()) {
        qm_proto::wire::schema::play::PlayRequest request = std::move(ui.requests.front());
        ui.requests.pop_front();
        send(predict::Request{std::move(request)});
    }
    if (link != LinkKind::InWorld) ui.townsfolk_requests.clear();
    while (!ui.townsfolk_requests.empty()) {
        qm_net::world_client::Command command;
        command.value = qm_net::world_client::Townsfolk{
            std::make_unique<qm_proto::wire::schema::play::TownsfolkRequest>(std::move(ui.townsfolk_requests.front()))};
        ui.townsfolk_requests.pop_front();
        send(predict::Request{std::move(command)});
    }
    while (!ui.commands.empty()) {
        qm_net::world_client::Command command = std::move(ui.commands.front());
        ui.commands.pop_front();
        send(predict::Request{std::move(command)});
    }
}

std::optional<qm_render::front::FrontFrame> App::panel_frame(float width, float height) {
    if (!play) return std::nullopt;
    // Before the own character is known the world HUD step has not run.
    if (!play->play_state.character) {
        play->set_window(width, height, 1);
        play->tick_announcements(now());
    }
    // The pairing notice alone is drawn over the HUD by itself: no sheet under it.
    if (!panels_open() || (!play->sheet_open && !play->townsfolk_open)) return std::nullopt;
    // The open chat sheet is the HUD's chat box, drawn with the HUD itself;
    // only its market-field entry draws a sheet of its own.
    if (chat_in_hud()) return std::nullopt;
    qm_render::front::FrontFrame frame = play->frame(width, height, 1);
    frame.day = play->world_hud.day;
    play->day_inks(frame);
    frame.width = width;
    frame.height = height;
    frame.time = std::chrono::duration<double>(now() - created_at).count();
    // Drawn over the world: no backdrop of its own.
    frame.overlay = true;
    frame.backdrop_opacity = 0;
    return frame;
}

bool App::chat_in_hud() const {
    return play && play->play_state.character && play->sheet_open && !play->townsfolk_open &&
           play->sheet.kind == play::Sheet::Kind::Chat && !play->market.editing();
}

}  // namespace qm_client::walk
