// The world map screen: the overview picture through a movable, zoomable
// view, the place names and service markers on it, a title bar with a close
// button and key hints, the pointer buttons (centre on me, zoom out, zoom
// in), the info card of what is pointed at, and focus navigation through
// the markers.
//
// The in-world app keeps a MapScreen while the map is open and hands it a
// fresh MapInput every frame; the screen draws one front frame from them.
// Map coordinates are the world's ground-plane x and z in metres; a larger y
// is drawn higher on the screen.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qm_client/hud/parts.hpp"
#include "qm_client/map.hpp"
#include "qm_client/theme.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/scene/content.hpp"

namespace qm_client::map {

using Clock = std::chrono::steady_clock;
using Rect = qm_render::front::Box;
using qm_render::front::FrontFrame;
using qm_render::place::PlaceLabel;

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Zoom steps.
inline constexpr std::uint8_t kNear = 0;
inline constexpr std::uint8_t kFar = 1;
inline constexpr std::uint8_t kWhole = 2;

// How long a view change eases.
inline constexpr double kEaseSeconds = 0.2;

// The view drawn now: centre in metres and screen units per metre.
struct Eased {
    double cx = 0;
    double cy = 0;
    double scale = 1;
};

// One entry of the hint strip: an optional key cap and its words.
struct MapHint {
    std::optional<hud::parts::KeyCap> cap;
    std::string text;
};

struct MapInput {
    std::vector<MapHint> hints;
    hud::layout::Layout layout;  // sizes the key caps
    std::optional<hud::parts::KeyCap> close_hint;
    std::string location;  // the player's card line
    std::vector<MapMarker> markers;
    std::vector<PlaceLabel> places;
    const MapPicture* picture = nullptr;
    std::array<std::uint32_t, 2> sheet{0, 0};  // where the picture lies in the picture sheet
    float width = 1;
    float height = 1;
    std::array<float, 4> margins{};  // top, right, bottom, left
    std::optional<std::string> here;  // the place the player stands in
    double player_x = 0;
    double player_y = 0;
    const ExploredCells* explored = nullptr;
    std::optional<Point> pointer;
    float unit = 1;
    float text_scale = 1;
    float heading = 0;  // radians: the player's facing
    bool day = false;
    bool pointer_buttons = false;  // keyboard and mouse, or touch
    bool touch = false;
    bool gamepad = false;
    bool still = false;  // view changes show at once
    bool pressed = false;
    Clock::time_point now{};  // the frame's instant

    float top() const { return margins[0]; }
    float right() const { return margins[1]; }
    float bottom() const { return margins[2]; }
    float left() const { return margins[3]; }
};

struct MapView {
    double cx = 0;
    double cy = 0;
    std::uint8_t step = kNear;

    friend bool operator==(const MapView&, const MapView&) = default;

    // Screen units per metre at this view's step for a screen of (w, h) units
    // and a picture of (pw, ph) metres.
    double scale(double w, double h, double pw, double ph) const;

    // Changes the zoom step keeping the map point under `point` (units)
    // fixed, and clamps the centre into the bounds (left, top, pw, ph).
    void zoom_at(std::array<double, 4> bounds, std::array<double, 2> size, std::uint8_t new_step, std::array<double, 2> point);
};

enum class MapButton : std::uint8_t { Close = 0, Centre = 1, ZoomOut = 2, ZoomIn = 3 };

// One laid-out place name.
struct MapLabel {
    std::string text;
    std::size_t place = 0;
    Rect rect;
    float size = 15;  // units before the text scale
    float line = 20;
    float spacing = 0;  // pixels
    bool area = false;
};

// One entry of the hint strip laid out: its offset inside the strip's
// padding and its size.
struct HintPlacement {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    float cap = 0;  // width of its key cap
};

// A focus candidate with its map position.
struct Candidate {
    MapFocus focus;
    double x = 0;
    double y = 0;
};

// The town services of one place, one step at a time.
class PlaceServices {
public:
    PlaceServices(const std::vector<MapMarker>& markers, const std::vector<PlaceLabel>& places, const PlaceLabel& place);
    // The UI text of the next marker whose nearest point place is the place.
    std::optional<std::string> next();
    // The same marker itself, for a card that shows its icon too.
    const MapMarker* next_marker();

private:
    const std::vector<MapMarker>& markers_;
    const std::vector<PlaceLabel>& places_;
    const PlaceLabel& place_;
    std::size_t at_ = 0;
};

struct MapScreen {
    std::optional<MapFocus> focus;
    MapView previous;
    std::optional<Clock::time_point> easing;
    MapView view;
    std::optional<MapView> saved;
    bool pressed = false;

    // A screen opened on the player at the step the map was last closed with.
    static MapScreen open(double player_x, double player_y, std::uint8_t step);

    Eased eased(const MapInput& in, double pw, double ph) const;
    // The eased view for the input's picture; the current view without one.
    Eased eased(const MapInput& in) const;
    // Where a map point is drawn with the given view.
    static Point screen_point(const MapInput& in, const Eased& view, double x, double y);

    void pan(const MapInput& in, float dx, float dy);
    void zoom(const MapInput& in, bool closer, std::optional<Point> pointer);
    // Eases to `x, y` from the current view (centre on me, focus moves).
    void ease_to(const MapInput& in, double x, double y);

    static std::vector<std::pair<MapButton, Rect>> buttons(const MapInput& in);
    // Whether a drawn button answers a press: while no picture is there only
    // close does, and zoom in stops at near, zoom out at whole.
    static bool enabled(const MapInput& in, MapButton button, std::uint8_t step);
    // The drawn button under a point, enabled or not (a press on a disabled
    // button is no drag either); none elsewhere.
    static std::optional<MapButton> button_at(const MapInput& in, Point p);
    // The button the controller's confirm presses: the close button while it
    // has the focus.
    std::optional<MapButton> focused_button() const;
    // A press of a button. Centre on me eases to the player, the zooms step
    // about the view centre, a disabled button does nothing; true when the
    // press asks for the map to close, which is the in-world app's to do.
    bool press(const MapInput& in, MapButton button);
    static Rect title(const MapInput& in, const Theme& theme);
    static Rect hint_rect(const MapInput& in, const Theme& theme);
    static std::pair<std::vector<HintPlacement>, float> hint_layout(float width, const MapInput& in, const Theme& theme);
    static bool is_clear(const MapInput& in, const Theme& theme, Point p, float margin);
    static void header(FrontFrame& frame, const std::optional<MapFocus>& focus, std::uint8_t step, const MapInput& in,
                       const Theme& theme, bool reading);

    // The map for this frame; the hovered thing's card goes into
    // `card_layer` when one is given (the caller draws it over the map),
    // else into the map's own frame.
    FrontFrame frame(const MapInput& in, FrontFrame* card_layer = nullptr) const;

    // Markers, labels and focus.
    std::vector<MapLabel> label_layout(const MapInput& in, const Theme& theme) const;
    std::vector<MapLabel> label_layout(const MapInput& in, const Theme& theme, const Eased& view) const;
    bool label_order(const MapInput& in, std::size_t a, std::size_t b) const;
    std::optional<std::size_t> mark_at(const MapInput& in, Point p) const;
    void next_mark(const MapInput& in, bool backwards, std::optional<std::array<float, 2>> direction);
    // The thing under the pointer or the controller crosshair.
    std::optional<MapFocus> hover(const MapInput& in, const std::vector<MapLabel>& labels) const;

    // A candidate's screen distance from the pointer when it is drawn within
    // `radius` of it; none without a picture.
    std::optional<std::pair<MapFocus, float>> point_near_pointer(const MapInput& in, Point pointer, float radius,
                                                                 const Candidate& candidate) const;
    std::optional<std::pair<MapFocus, float>> hover_candidate(const MapInput& in, Point pointer, float radius,
                                                              const Candidate& candidate) const {
        return point_near_pointer(in, pointer, radius, candidate);
    }
    // The services of a place (the markers whose nearest point place it is).
    static PlaceServices services_at_marker(const MapInput& in, const PlaceLabel& place) {
        return PlaceServices(in.markers, in.places, place);
    }
};

// The nearest point place within 400 m of (x, y); the first of equal ones.
const PlaceLabel* nearest_place(const std::vector<PlaceLabel>& places, double x, double y);
inline const PlaceLabel* nearest_marker(const std::vector<PlaceLabel>& places, double x, double y) {
    return nearest_place(places, x, y);
}

// Whether a place is an area (a region) rather than a point (a town).
bool is_area(const PlaceLabel& place);

// The line of the player's card: the place the player stands in, else the
// nearest point place within 400 m, else nothing.
std::string location_line(const std::optional<std::string>& here, const std::vector<PlaceLabel>& places, double x, double y);

}  // namespace qm_client::map
