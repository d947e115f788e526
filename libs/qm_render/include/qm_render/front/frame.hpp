// One frame of a 2D front screen as data: the only way any screen draws.
//
// Every screen (sign-in, menus, panes, HUD layers, in-world panels) builds a
// new FrontFrame each display frame; the front renderer turns it into GPU
// instances. A frame refers to no renderer state: it is a self-contained
// value that is copied, drawn and dropped.
//
// Conventions: positions and sizes are logical pixels from the frame's top
// left, y down; a box is (x, y, width, height); a colour is sRGB red, green,
// blue in 0..1 with straight alpha; angles are radians.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm_core/orbit.hpp"
#include "qm_render/front/cursor.hpp"
#include "qm_render/front/font.hpp"
#include "qm_render/settings.hpp"

namespace qm_render::front {

struct Vec4 {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;
    friend bool operator==(const Vec4&, const Vec4&) = default;
};

struct Box {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    float right() const { return x + w; }
    float bottom() const { return y + h; }
    // `inner` lies inside this box, with `slack` to spare on every side.
    bool contains(const Box& inner, float slack = 0.0f) const {
        return inner.x >= x - slack && inner.y >= y - slack && inner.right() <= right() + slack &&
               inner.bottom() <= bottom() + slack;
    }
    // Strict overlap on both axes.
    bool overlaps(const Box& other) const {
        return x < other.right() && right() > other.x && y < other.bottom() && bottom() > other.y;
    }
    friend bool operator==(const Box&, const Box&) = default;
};

struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
    bool same_rgb(const Color& other) const { return r == other.r && g == other.g && b == other.b; }
    Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    friend bool operator==(const Color&, const Color&) = default;
};

// A colour given as 8-bit sRGB values (divided by 255) and a fractional alpha.
constexpr Color rgb8(int r, int g, int b, float a = 1.0f) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, a};
}

// The one GPU instance format of the front shader: 80 bytes, five vectors.
// `style.x` selects the shape; the other members' meaning depends on it.
struct Primitive {
    Vec4 rect;
    Vec4 color;
    Vec4 secondary;
    Vec4 style;
    Vec4 uv;
    friend bool operator==(const Primitive&, const Primitive&) = default;
};
static_assert(sizeof(Primitive) == 80);

constexpr Vec4 vec(Color c) { return {c.r, c.g, c.b, c.a}; }
constexpr Vec4 vec(Box b) { return {b.x, b.y, b.w, b.h}; }

// A segment with round caps.
struct Stroke {
    Color color;
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    float width = 0;
};

struct Panel {
    struct Dash {
        float length = 0;
        float gap = 0;
    };
    struct Shadow {
        Color color;
        float dx = 0;
        float dy = 0;
        float blur = 0;
    };
    // A window onto the picture sheet.
    struct Picture {
        Box sheet;  // sheet pixels of the 2048 x 2048 sheet
        float rotation = 0;
        float alpha = 1;
    };

    std::optional<Dash> dash;  // rounded panels only
    std::optional<Shadow> shadow;
    std::optional<Picture> picture;
    std::optional<Box> companion;  // rounded panels only: joined to the capsule
    Box rect;
    float radius = 0;  // corner radius, or chamfer of chamfered panels
    Color fill;
    Color border;
    float border_width = 0;
    bool rounded = false;
    bool rule = false;    // not rounded: a rule with a diamond
    bool ornate = false;  // not rounded, not a rule: a decorated sheet
};

struct TextRun {
    std::string text;  // "\n" starts a new paragraph when wrapping
    std::optional<float> line_height;  // none: 1.35 x size
    Box rect;
    Color color;
    std::optional<Box> clip;
    std::optional<Color> shadow;
    float size = 16;
    float spacing = 0;
    float scroll = 0;
    bool wrap = false;
    std::uint8_t align = 0;  // 0 left, 1 centre, 2 right
    FontWeight weight = FontWeight::Regular;
};

enum class ControlKind : std::uint8_t { Button = 0, Primary = 1, Link = 2, TextField = 3, CheckBox = 4 };
enum class ControlIcon : std::uint8_t { Envelope = 0, Key = 1, AppleLogo = 2, None = 255 };

struct Control {
    // Text fields: the caret as a byte offset into `label`; one off a
    // character boundary or past the end counts as 0.
    std::optional<std::size_t> caret;
    std::string label;
    Box rect;
    float size = 16;
    bool focused = false;
    bool pressed = false;
    bool light_ground = false;
    bool disabled = false;
    bool selected = false;
    bool checked = false;
    bool select_all = false;
    ControlIcon icon = ControlIcon::None;
    ControlKind kind = ControlKind::Button;
};

namespace icons {

// The one-byte icon code 0..100: 0..47 drawn icons, 48..96 ability icons,
// 97..100 filled triangles pointing up, right, down and left.
using HudIcon = std::uint8_t;
inline constexpr HudIcon kTriangleUp = 97;
inline constexpr HudIcon kTriangleRight = 98;
inline constexpr HudIcon kTriangleDown = 99;
inline constexpr HudIcon kTriangleLeft = 100;

struct HudIconRun {
    float x = 0;  // top left of the icon's square
    float y = 0;
    float size = 24;  // edge of the square that holds the 24-unit icon box
    Color color;
    float rotation = 0;  // about the square's centre
    HudIcon kind = 0;
};

}  // namespace icons

// A progress ring (with `ring`) or the product's brand mark scaled into the box.
struct Brand {
    bool determinate = false;
    float progress = 0;
    Box rect;
    bool ring = false;
};

struct PeopleFigure {
    Box rect;
    Box clip;
    std::uint8_t people = 1;  // figure set 1..6
    std::uint8_t form = 1;    // 1..2
    std::uint8_t face = 1;    // 1-based
};

struct FrameCursor {
    float x = 0;  // the hot spot
    float y = 0;
    float size = 32;  // drawn at round(size x scale) device pixels, 12..256
    Color fill;
    Color outline;
    cursor::CursorForm form;
};

// The walk camera the universe bodies are seen from.
struct CameraView {
    double x = 0;
    double y = 0;
    double z = 0;
    double yaw = 0;
    double pitch = 0;
    std::array<float, 2> lens_shift{};
    float vertical_fov = 1;
};

// What the backdrop shows: its layout mode.
enum BackdropMode : std::uint8_t {
    kBackdropFront = 0,
    kBackdropFrontAlt = 1,
    kBackdropLoading = 2,
    kBackdropUniverse = 3,
    kBackdropLocalTile = 4,
    kBackdropPlain = 5,
};

struct FrontFrame {
    float width = 1;
    float height = 1;
    double time = 0;  // animation clock, growing from frame to frame
    std::optional<double> sky_time;  // unix seconds of the sky; none: the wall clock
    std::optional<std::array<double, 3>> sky_observer;  // latitude, longitude (degrees), planet radius (m)
    qm_core::orbit::OrbitSettings sky;  // the sky model's settings, passed on unchanged
    std::array<float, 4> insets{};  // top, right, bottom, left
    std::array<float, 2> pointer{0.5f, 0.5f};  // normalised to the frame
    std::optional<std::array<float, 2>> focus;
    std::optional<Box> label_bounds;
    std::optional<Box> stage;
    float reveal = 0;
    float interface_opacity = 1;
    float backdrop_opacity = 1;
    float universe_fade = 1;
    float text_scale = 1;
    float progress = 0;
    // On the settings screen: the window inside the HUD's safe frame, the
    // area the HUD keeps to at these settings. Carried for the screen's
    // readers; the encoder draws nothing for it.
    std::optional<Box> hud_preview;

    std::vector<Stroke> strokes_under;
    std::vector<Panel> panels;
    std::vector<Control> controls;
    std::vector<icons::HudIconRun> hud_icons;
    std::vector<Stroke> strokes_over;
    std::vector<Brand> brands;
    std::vector<TextRun> text_runs;
    std::vector<PeopleFigure> people;
    std::string sun_label;
    std::string planet_label;
    std::optional<FrameCursor> cursor;
    std::optional<CameraView> camera;
    // With a camera: the world's render settings, whose sky time and season
    // the universe bodies follow (their fixed sky, when the world gives one,
    // places the sun and the moons); none takes the settings' defaults.
    std::optional<qm_render::settings::Settings> render_settings;

    bool day = false;
    bool hud_controls = false;
    bool pointer_parallax = false;
    bool still = false;
    bool backdrop_still = false;
    bool single_pass = false;
    bool tv = false;
    bool compact = false;
    bool universe = false;
    bool universe_visible = false;  // computed by the encoder for its own copy
    bool overlay = false;
    bool globe_bodies = false;
    bool backdrop_only = false;
    std::uint8_t backdrop_mode = kBackdropFront;

    // The ink the encoder draws `run` with: on a control, the colour that
    // contrasts with the control's fill.
    static Color ink_on_controls(const FrontFrame& frame, const TextRun& run);
};

// A deep copy the encoder may change (universe-visible flag, sky time and
// observer) without touching the caller's frame.
FrontFrame layer_from_frame(const FrontFrame& frame);

// The shorthand every converter uses: a style-4 segment, round caps unless `butt`.
Primitive segment(float x0, float y0, float x1, float y1, float width, Color color, bool butt = false);

// Adds `box` to a list of boxes: nothing when a box already there contains
// it; otherwise the boxes it contains leave (the others keep their order) and
// it is appended.
void push_quiet(std::vector<Box>& quiet, Box box);

// The four segments of a diamond of half-size `a` about (x, y).
void push_diamond(std::vector<Primitive>& out, float x, float y, Color color, float a, float width);

// An upright twelve-sided drum seen a little from above: the top rim is the
// ellipse about (cx, top) with radii (half_width, 0.26 half_width), the bottom
// rim `height` lower. Appends, per near side face, the face (shaded by how it
// faces a light from the left and the near side), its bottom rim segment and
// its edge (0.6 x `line_width`), then the top face, the twelve top rim
// segments and the two silhouette lines, every line in `color`.
void push_shape(std::vector<Primitive>& out, Color color, float cx, float top, float half_width, float height,
                float line_width);

}  // namespace qm_render::front
