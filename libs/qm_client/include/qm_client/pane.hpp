// The pane framework: the small UI framework of the settings-like screens
// shown over the world (the controls screen, the macro editor).
//
// Every frame a screen describes what it shows as one or two layers: layer 0
// the screen itself, layer 1 an optional dialog over it. A layer is a title
// and a list of parts. The framework lays a layer out into hit rectangles,
// draws it into the frame's drawing list, hit-tests the pointer, keeps focus
// and scrolling per layer and queues short spoken lines.
//
// The framework is generic over the screen's element id: a small copyable
// value compared by equality, which the framework only stores, copies and
// compares. Everything that does not touch ids (geometry, drawing, speech)
// is shared by every instance.
//
// Lengths are pixels of the front frame, derived from u (the frame's unit),
// t (u times the text scale) and m (the minimum target height).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qm_proto/settings/rows.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::pane {

using Rect = qm_render::front::Box;
using qm_render::front::FrontFrame;

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Left and top edges belong to the rectangle, right and bottom ones do not.
constexpr bool holds(const Rect& r, Point p) { return r.x <= p.x && p.x < r.x + r.w && r.y <= p.y && p.y < r.y + r.h; }

// Screen kinds and the one input kind the framework tells apart.
inline constexpr std::uint8_t kDesktop = 0;
inline constexpr std::uint8_t kTelevision = 1;
inline constexpr std::uint8_t kPhone = 2;
inline constexpr std::uint8_t kTouchInput = 3;

// What the in-world app hands the open pane screen every frame.
struct Frame {
    std::optional<Point> pointer;
    // The vertical span a desktop screen panel sits in: (top, bottom).
    std::optional<std::pair<float, float>> band;
    float window_width = 0;
    float window_height = 0;
    Rect frame;  // the safe area panels are placed in
    float unit = 1;
    float text_scale = 1;
    float min_target = 0;
    bool day = false;
    bool pressed = false;  // the primary pointer button is down
    std::uint8_t screen_kind = kDesktop;
    std::uint8_t input_kind = 0;

    bool touch() const { return input_kind == kTouchInput; }
};

// A key cap of a control hint: a key with its label, the plus between the
// keys of one press, or an empty dashed cap.
struct Cap {
    enum class Kind : std::uint8_t { Key, Plus, Blank };
    Kind kind = Kind::Key;
    std::string label;  // Key only

    static Cap key(std::string label) { return {Kind::Key, std::move(label)}; }
    static Cap plus() { return {Kind::Plus, {}}; }
    static Cap blank() { return {Kind::Blank, {}}; }
    friend bool operator==(const Cap&, const Cap&) = default;
};

// One way of pressing: Shift, Plus, W.
using Press = std::vector<Cap>;

struct Metrics {
    float u = 1;
    float t = 1;
    float m = 0;
    float inset = 14;

    static Metrics of(const Frame& frame);
    // The width of a row's caps as drawn, or of its placeholder chip.
    float caps_width(std::span<const Press> presses, const std::optional<std::string>& placeholder) const;
};

// The content of a square box at a row's start or of a slot.
struct Emblem {
    enum class Kind : std::uint8_t { Icon, Text };
    Kind kind = Kind::Icon;
    std::uint8_t icon = 0;  // a HUD icon number
    std::string text;

    static Emblem of_icon(std::uint8_t icon) { return {Kind::Icon, icon, {}}; }
    static Emblem of_text(std::string text) { return {Kind::Text, 0, std::move(text)}; }
    friend bool operator==(const Emblem&, const Emblem&) = default;
};

enum class Tone : std::uint8_t { Plain = 0, Good = 1, Caution = 2, Danger = 3, Quiet = 4 };

// The parts of a layer, without their ids. The kind numbers are the order of
// `Body`'s alternatives.
struct Heading {
    std::string text;
};
struct Note {
    std::string text;
    Tone tone = Tone::Plain;
};
// A boxed message with a tone icon and an optional button inside the box.
struct Notice {
    std::string text;
    std::optional<std::string> action;  // the button's label
    bool alert = false;
    Tone tone = Tone::Plain;
};
struct Row {
    std::string label;
    std::string hint;
    std::vector<Press> presses;
    std::optional<std::string> empty_caps;  // shown instead of caps
    std::optional<std::string> value;
    Tone value_tone = Tone::Plain;
    std::optional<std::string> spoken;  // replaces the label in speech
    std::optional<Emblem> emblem;
    bool chevron = false;
    bool strong = false;    // label in the Medium face
    bool conflict = false;  // a red mark, and the value is spoken first
};
struct Slider {
    std::string label;
    std::string note;
    std::string value_text;
    float fraction = 0;
    float default_mark = 0;
};
// A segmented control, or an on/off switch for exactly the off and on texts.
struct Choice {
    std::string label;
    std::vector<std::string> options;
    std::size_t selected = 0;
};
struct Tabs {
    std::vector<std::string> options;
    std::size_t selected = 0;
};
struct Button {
    std::string label;
    bool primary = false;
    bool disabled = false;
};
struct Field {
    std::string label;
    std::string value;
    std::string counter;
    bool invalid = false;
};
// A dashed box showing the caps pressed so far, else the prompt.
struct Capture {
    std::string prompt;
    Press caps;
};
struct Progress {
    float fraction = 0;
};
struct Slot {
    std::string label;  // for speech
    Emblem emblem;
    bool unavailable = false;
};
struct Slots {
    std::vector<Slot> items;
    std::size_t selected = 0;
};

using Body = std::variant<Heading, Note, Notice, Row, Slider, Choice, Tabs, Button, Field, Capture, Progress, Slots>;

// The element ids the framework focuses, hits and announces. Heading, Note,
// Capture, Progress, a notice without its button and a disabled button have
// none, whatever id they carry.
bool takes_id(const Body& body);

template <class Id>
struct Part {
    Body body;
    // A notice's button, a row, a slider, a choice, tabs, a button, a field or
    // a slots part.
    std::optional<Id> id;

    std::optional<Id> element() const { return takes_id(body) ? id : std::nullopt; }
};

template <class Id>
struct Layer {
    std::string title;
    std::vector<Part<Id>> parts;
    std::optional<std::string> badge;  // a short status chip after the title
    Tone badge_tone = Tone::Plain;
    std::optional<std::pair<std::string, Id>> back;  // the corner button
    float width = 560;  // a screen panel's width in text units
    bool dialog = false;
};

// The laid-out rectangles of one part, in part order.
struct SpotGeometry {
    std::vector<Rect> items;  // the notice's button, the track, the segments, the tabs, the slots
    std::size_t index = 0;
    Rect rect;
    bool stacked = false;  // the label stands above its control
};

struct Geometry {
    std::vector<SpotGeometry> spots;
    std::optional<Rect> back;
    Rect panel;
    Rect view;  // the scrolling content area, the clip of every part
    Rect title;
    float content = 0;  // the scroll extent
};

template <class Id>
struct Spot {
    std::vector<Rect> items;
    std::optional<Id> id;
    std::size_t index = 0;
    Rect rect;
    bool stacked = false;
};

template <class Id>
struct Layout {
    std::vector<Spot<Id>> spots;
    std::optional<std::pair<Rect, std::optional<Id>>> back;
    Rect panel;
    Rect view;
    Rect title;
    float content = 0;

    // The same rectangles without ids.
    Geometry geometry() const;
};

// What a layer looks like to code that does not read ids.
struct Shape {
    std::string_view title;
    std::vector<const Body*> bodies;
    std::vector<bool> elements;  // per part: it has an element id
    std::optional<std::string_view> badge;
    Tone badge_tone = Tone::Plain;
    std::optional<std::string_view> back;  // the back button's label
    float width = 560;
    bool dialog = false;

    template <class Id>
    static Shape of(const Layer<Id>& layer);
};

// Lays one layer out; pure.
Geometry lay_out(const Shape& shape, const Frame& frame, float scroll);
template <class Id>
Layout<Id> layout(const Layer<Id>& layer, const Frame& frame, float scroll);

template <class Id>
struct Hit {
    enum class Kind : std::uint8_t { Element, Item, Nothing };
    Kind kind = Kind::Nothing;
    std::optional<Id> id;
    std::optional<float> fraction;  // a slider's track under the pointer
    std::size_t item = 0;           // the segment, tab or slot

    static Hit element(Id id, std::optional<float> fraction = std::nullopt) {
        return {Kind::Element, std::move(id), fraction, 0};
    }
    static Hit of_item(Id id, std::size_t item) { return {Kind::Item, std::move(id), std::nullopt, item}; }
    static Hit nothing() { return {}; }
    friend bool operator==(const Hit&, const Hit&) = default;
};

// The point against a stored layout and the same layer's parts.
template <class Id>
Hit<Id> hit(const Layout<Id>& layout, const std::vector<Part<Id>>& parts, Point point);

// One accessible entry of a laid-out layer.
struct Spoken {
    enum class Role : std::uint8_t { Text = 0, Heading = 1, Button = 2, Adjustable = 3, TextField = 4 };
    std::string label;
    std::string value;
    Rect rect;
    bool selected = false;
    bool disabled = false;
    Role role = Role::Text;
    friend bool operator==(const Spoken&, const Spoken&) = default;
};

// The visible entries of a layer for speech.
std::vector<Spoken> spoken(const Geometry& geometry, const Shape& shape);
template <class Id>
std::vector<Spoken> spoken(const Layout<Id>& layout, const Layer<Id>& layer) {
    return spoken(layout.geometry(), Shape::of(layer));
}

// A recorded pointer press, for the screen's drag and release.
template <class Id>
struct PointerPress {
    Hit<Id> hit;
    std::size_t layer = 0;
    Point point;
    bool slider = false;     // the press slides a slider
    bool scrolling = false;  // the press became a scroll of its layer
    float scroll_from = 0;
};

// The state a pane screen keeps for its lifetime.
template <class Id>
struct Pane {
    struct Stored {
        Layer<Id> layer;
        Layout<Id> layout;
    };
    std::vector<std::string> spoken;  // oldest first; at most 8 after each update
    std::array<std::optional<Stored>, 2> layers;
    std::optional<std::string> last_status;
    std::optional<std::pair<std::string, std::size_t>> last_title;
    std::optional<std::string> last_focus_text;
    std::optional<Frame> frame;
    std::array<std::optional<Id>, 2> focus;
    std::array<float, 2> scroll{};
    std::optional<PointerPress<Id>> press;
};

inline constexpr std::size_t kSpokenLines = 8;

// A layer's focus order: its parts' elements in order, then the back
// button; `bodies` holds each element's body (none for the back button).
template <class Id>
struct FocusOrder {
    std::vector<Id> ids;
    std::vector<const Body*> bodies;
};
template <class Id>
FocusOrder<Id> focus_order(const Layer<Id>& layer);

// A pointer press on stored layer `l`: what it hit, with the focus moved
// there. Nothing when the layer is not stored.
template <class Id>
std::optional<PointerPress<Id>> pointer_press(Pane<Id>& pane, std::size_t l, Point point);

// A touch drag scrolls the pressed layer once it has moved more than 12
// units; a mouse drag never scrolls.
template <class Id>
void drag_scroll(Pane<Id>& pane, Point point, bool touch);

// Ends the press. The hit it completes: released on what it pressed, on the
// layer still on top (a dialog may have opened or closed since), and not
// after a slide or a scroll.
template <class Id>
std::optional<Hit<Id>> take_release(Pane<Id>& pane, std::size_t top, Point point);

// Once per frame before drawing: stores the frame and the layers, repairs
// focus, clamps scrolling and queues announcements.
template <class Id>
void update(Pane<Id>& pane, const Frame& frame, Layer<Id> screen, std::type_identity_t<std::optional<Layer<Id>>> dialog);

// Scrolls layer `l` so that its focused element is in view.
template <class Id>
void reveal_focus(Pane<Id>& pane, std::size_t l);

// Sets layer `l`'s scroll, clamped to its content, and lays it out again
// with the stored frame.
template <class Id>
void set_scroll(Pane<Id>& pane, std::size_t l, float scroll);

// What one press asks of a pane screen, whether it came from the keyboard, a
// controller or a remote.
enum class Nav : std::uint8_t { Up, Down, Left, Right, Confirm, Back, PageBack, PageOn };

// The press a control makes on a pane: the arrows, the d-pad, the stick's
// directions and the remote's; Space, Enter, the bottom face button and the
// remote's select confirm; Escape, the right face button and the remote's
// back go back; Page Up and Page Down and the shoulders page. None for any
// other control.
std::optional<Nav> nav_of(qm_proto::settings::Control control);

// A page back or on in layer `l`: the layer scrolls by its view's height and
// the focus moves to the first element whose top shows in the new view;
// when the layer cannot scroll that way, the focus goes to its first or last
// element. Nothing while the layer is not stored.
template <class Id>
void page(Pane<Id>& pane, std::size_t l, bool on);

// The first layer index that holds the focus and is shown: the dialog when
// one is stored, else the screen.
template <class Id>
std::size_t top_layer(const Pane<Id>& pane) {
    return pane.layers[1] ? 1 : 0;
}

// Drawing (pane_draw.cpp). `focus` is the index of the focused spot, or
// kBackFocus for the back button. A cover is the rectangle of the dialog
// over this layer: hover and focus are off and parts touching it are left out.
inline constexpr std::size_t kBackFocus = static_cast<std::size_t>(-1);
void draw(FrontFrame& list, const Shape& shape, const Geometry& geometry, const Frame& frame,
          std::optional<std::size_t> focus, std::optional<Rect> cover);
template <class Id>
void draw(FrontFrame& list, const Layer<Id>& layer, const Layout<Id>& layout, const Frame& frame,
          const std::optional<Id>& focus, std::optional<Rect> cover);
// The cover a dialog panel casts on the layer under it.
Rect dialog_cover(const Rect& dialog_panel);
// Draws a pane's stored layers: the screen (covered while a dialog is
// stored), then the dialog.
template <class Id>
void draw_stored(FrontFrame& list, const Pane<Id>& pane);

}  // namespace qm_client::pane

#include "qm_client/pane/impl.hpp"
