// The controls screen: the in-world pane screen on which the player sees and
// changes how the game is controlled (camera settings, the controller
// preset, and the bound presses of every action of one input family), with
// its rebinding dialog as layer 1.
//
// The screen never writes settings. It changes its own copy of the rows and
// camera values and queues typed effects, which the in-world app takes whole
// once per frame (after `tick`) and carries out in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qm_client/actions/bindings.hpp"
#include "qm_client/pane.hpp"
#include "qm_proto/settings/interface.hpp"

namespace qm_client::controls {

using actions::Binding;
using actions::BindingTarget;
using actions::Control;

// The families the screen offers; remote and touch controls never appear.
enum class Family : std::uint8_t { KeyboardMouse = 0, Controller = 1 };

std::string_view section(Family family);
// The family's display text.
std::string family_text(Family family);

// One way of triggering a target: a control with the modifiers held.
struct Press {
    Control control = Control::kKeyboardWalk;
    std::uint8_t held = 0;  // bit m-1: modifier m must be held

    friend bool operator==(const Press&, const Press&) = default;
};

// The element ids of both layers.
struct Id {
    enum class Tag : std::uint8_t {
        Back, Sensitivity, Invert, Device, DeadZone, Preset, Row, Reset,
        Change, AddAnother, Clear, Default, Done, Cancel, Swap, ClearOther, ConfirmReset,
    };
    Tag tag = Tag::Back;
    BindingTarget target;  // Row only

    static Id of(Tag tag) { return {tag, {}}; }
    static Id row(BindingTarget target) { return {Tag::Row, target}; }
    friend bool operator==(const Id& a, const Id& b) {
        return a.tag == b.tag && (a.tag != Tag::Row || a.target == b.target);
    }
};

// What the in-world app carries out for the screen.
struct Effect {
    // Replace the account section with these rows.
    struct Save {
        std::vector<Binding> rows;
        std::string_view section;
        friend bool operator==(const Save&, const Save&) = default;
    };
    // Apply and store these camera values.
    struct Camera {
        float sensitivity = 1;
        float dead_zone = 0.15f;
        bool invert = false;
        friend bool operator==(const Camera&, const Camera&) = default;
    };
    struct Close {
        friend bool operator==(const Close&, const Close&) = default;
    };
    std::variant<Save, Camera, Close> value;
    friend bool operator==(const Effect&, const Effect&) = default;
};

// The rebinding dialog's four forms.
namespace dialog {
struct Menu {
    BindingTarget target;
    friend bool operator==(const Menu&, const Menu&) = default;
};
struct Waiting {
    BindingTarget target;
    float seconds_left = 5;
    std::optional<Press> replaced;  // none when adding
    std::optional<Control> pending;  // a modifier key pressed while none was held
    std::uint8_t held = 0;           // the modifiers held now
    friend bool operator==(const Waiting&, const Waiting&) = default;
};
struct Conflict {
    BindingTarget target;
    BindingTarget other;
    Press press;
    std::optional<Press> give_back;
    friend bool operator==(const Conflict&, const Conflict&) = default;
};
struct Reset {
    friend bool operator==(const Reset&, const Reset&) = default;
};
}  // namespace dialog
using Dialog = std::variant<dialog::Menu, dialog::Waiting, dialog::Conflict, dialog::Reset>;

// A navigation command of the pane framework.
enum class Nav : std::uint8_t { Up, Down, Left, Right, Activate, Back };

// A pane action on one element.
struct Action {
    enum class Kind : std::uint8_t { Activate, Choose, Step, Slide, Back };
    Kind kind = Kind::Activate;
    Id id;
    std::size_t option = 0;  // Choose
    int step = 0;            // Step
    float fraction = 0;      // Slide

    static Action activate(Id id) { return {Kind::Activate, id, 0, 0, 0}; }
    static Action choose(Id id, std::size_t option) { return {Kind::Choose, id, option, 0, 0}; }
    static Action step_by(Id id, int n) { return {Kind::Step, id, 0, n, 0}; }
    static Action slide(Id id, float fraction) { return {Kind::Slide, id, 0, 0, fraction}; }
    static Action back() { return {Kind::Back, Id::of(Id::Tag::Back), 0, 0, 0}; }
};

class Controls {
public:
    // `devices` must not be empty; `initial` is the family wanted.
    Controls(std::vector<Family> devices, Family initial, std::vector<Binding> rows, std::vector<Binding> defaults,
             const qm_proto::settings::Interface& settings);

    // Once per frame while open: builds both layers, updates the pane and
    // draws it.
    void show(const pane::Frame& frame, pane::FrontFrame& list);
    pane::Layer<Id> screen_layer() const;
    std::optional<pane::Layer<Id>> dialog_layer() const;

    void key(Nav nav);
    // Every control press and release while the screen is open, from the
    // keyboard (the page keys too), the mouse's further buttons, a controller
    // or a remote. While the dialog waits, the control is the press it waits
    // for; otherwise a press moves as pane::nav_of says (the page keys and
    // the shoulders page the top layer). A controller control pressed makes
    // the controller ready for rebinding.
    void control(Control control, bool pressed);
    // The start button: the screen closes, with any dialog on it.
    void close();
    // Once per frame before show: the current input kind (0 keyboard and
    // mouse, 1 controller, 2 remote, 3 touch) and whether a controller is
    // active (connected and heard from since).
    void follow_input(std::uint8_t input_kind, bool controller_active);
    // The pointer, pressed at a point, moved, released. The press is hit
    // against the top layer as the last show laid it out.
    void press(pane::Point point);
    void drag(pane::Point point);
    void release(pane::Point point);
    void activate(const Action& action);

    // While the dialog waits: every control press and release.
    void captured(Control control, bool pressed);
    // Seconds since the previous frame; the wait's timer.
    void tick(float elapsed);

    std::vector<Press> presses(const BindingTarget& target) const;
    std::optional<Press> first_press(const BindingTarget& target) const;
    std::vector<std::string> modifier_names(std::uint8_t held) const;
    pane::Press press_caps(Control control, std::uint8_t held) const;
    std::string press_words(Control control, std::uint8_t held) const;
    std::string press_words(const Press& p) const { return press_words(p.control, p.held); }
    std::vector<Press> default_presses(const BindingTarget& target) const;
    pane::Part<Id> now_row(const BindingTarget& target) const;
    // The controller rows are exactly the controller preset.
    bool controller_preset_shown() const;

    void save();
    void commit(BindingTarget target, std::optional<Press> replaced, Press press);

    pane::Pane<Id> pane;
    std::vector<Family> devices;
    std::vector<Binding> rows;
    std::vector<Binding> defaults;
    std::vector<Effect> effects;  // oldest first, taken whole by the in-world app
    std::optional<std::string> notice;
    pane::Tone notice_tone = pane::Tone::Good;
    std::optional<BindingTarget> highlight;
    std::optional<Dialog> dialog;
    float sensitivity = 1.0f;
    float dead_zone = 0.15f;
    Family device = Family::KeyboardMouse;
    bool invert = false;
    bool controller_ready = true;
    bool controller_heard = false;  // a controller control was pressed on this screen
    bool touch = false;
    bool pointer = true;
    bool wide = false;

private:
    std::size_t top() const { return dialog ? 1 : 0; }
    void queue_camera();
    void set_notice(std::string text, pane::Tone tone, std::optional<BindingTarget> marked);
    void close_dialog() { dialog.reset(); }
    void open_dialog(Dialog form, Id focus);
    void switch_family(Family family);
    void apply_preset(std::size_t option);
    void answer(Id::Tag button);
    bool in_family(Control control) const;
    void drop_press(const Press& p);
    void bind(const Press& p, const BindingTarget& target);
    std::string target_words(const BindingTarget& target) const;
};

}  // namespace qm_client::controls
