/*
 * Works out the opening fall from a view of the planet down to the walking camera, and what is
 * drawn over it meanwhile. entry_camera takes its distance from entry_distance and eases position
 * and angles with smoothstep; entry_bodies glides the sky bodies from set places on the screen to
 * their true directions. entry_overlay edits the frame itself: it swaps the interface for a skip
 * hint, fades the interface in, and carries the earlier sky over the first half second. The camera
 * functions keep no state, so the same inputs and t give the same view.
 */
#include "qm_client/walk/arrival/descent.hpp"

#include <algorithm>

#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"
#include "qm_core/math.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::walk::entry {

namespace m = qm_core::math;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = kPi / 2;

// The view's distance keys: seconds and the distance at them. The first
// and second distances depend on the planet and are filled per call.
constexpr std::array<double, 5> kKeyTimes = {0, 2, 5, 7, 8};

// Distances are blended as log(1 + d), which gives both the long fall and its last few units a
// visible pace. Zero maps to zero, where a plain log would run to minus infinity; entry_distance
// undoes this with exp(value) - 1.
double ln1p(double d) { return m::log(1.0 + d); }

std::array<double, 3> normalised(const std::array<double, 3>& v) {
    const double length = m::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The negated test sends a NaN length to the fallback as well as a zero one; dividing by
    // either would spoil the direction.
    if (!(length > 0)) return {0, 1, 0};
    return {v[0] / length, v[1] / length, v[2] / length};
}

}  // namespace

double smoothstep(double x) {
    const double s = std::clamp(x, 0.0, 1.0);
    return s * s * (3.0 - 2.0 * s);
}

double entry_distance(float fov, float fraction, double radius, double t) {
    const double f = std::max(static_cast<double>(fraction), 0.001);
    const double phi = static_cast<double>(fov);
    // g is the sine of the angle whose tangent is 2 * f * tan(phi / 2). A sphere seen under that
    // half-angle has its centre at radius / g, so its surface is radius * (1 - g) / g away, the
    // form the next line starts from. The floor on f keeps a zero fraction from making g vanish.
    const double g = m::sin(m::atan2(2.0 * f * m::tan(phi / 2.0), 1.0));
    double d0 = std::max((radius * (1.0 - g) - 30.0) / (g + 0.004), 0.0) - kCharacterEye;
    d0 = std::max(d0, 0.0);
    // With a radius of 1000 the later keys stand at 2000 after 2 s, 80 after 5 s, 12 after 7 s and
    // 0 after 8 s.
    const std::array<double, 5> values = {ln1p(d0), ln1p(2.0 * radius), ln1p(0.08 * radius), ln1p(12.0), ln1p(0.0)};

    std::array<double, 4> slopes{};
    for (std::size_t i = 0; i < 4; ++i) slopes[i] = (values[i + 1] - values[i]) / (kKeyTimes[i + 1] - kKeyTimes[i]);
    // Harmonic-mean tangents keep the curve from overshooting a key where
    // the distance turns; the ends start along the first slope and stop flat.
    std::array<double, 5> tangents{};
    tangents[0] = slopes[0];
    for (std::size_t i = 1; i < 4; ++i) {
        const double a = slopes[i - 1], b = slopes[i];
        // The mean is at most twice the smaller slope, so a flat neighbour holds the tangent down:
        // -1 and -3 give -1.5. Zero or opposed slopes take 0, which also keeps a + b from being
        // zero in the division.
        tangents[i] = a * b > 0 ? 2.0 * a * b / (a + b) : 0.0;
    }
    tangents[4] = 0.0;

    // The last segment is preset for t beyond 8, where u clamps to 1 and the distance is 0. A t
    // before 0 takes segment 0 and clamps to its first key. On a key, the segment ending there is
    // used; its neighbour has the same value at that point.
    std::size_t segment = 3;
    for (std::size_t i = 0; i < 4; ++i) {
        if (kKeyTimes[i + 1] >= t) {
            segment = i;
            break;
        }
    }
    const double start = kKeyTimes[segment], end = kKeyTimes[segment + 1];
    const double span = end - start;
    const double u = std::clamp((t - start) / span, 0.0, 1.0);
    const double u2 = u * u, u3 = u2 * u;
    // Cubic Hermite form. The tangents are slopes per second, so they are multiplied by span to
    // match u, which runs from 0 to 1 over the segment.
    const double value = (2.0 * u3 - 3.0 * u2 + 1.0) * values[segment] + (u3 - 2.0 * u2 + u) * span * tangents[segment] +
                         (-2.0 * u3 + 3.0 * u2) * values[segment + 1] + (u3 - u2) * span * tangents[segment + 1];
    return std::max(m::exp(value) - 1.0, 0.0);
}

Camera entry_camera(const Camera& walk, const DVec3& character, const Framing& framing, double radius, double t) {
    const double distance = entry_distance(walk.fov_y, framing.fraction, radius, t);
    // wf ends the pan to the character after 2 s, while ws takes the whole 8 s to bring in the
    // walking camera's angles and its place relative to the character.
    const double wf = smoothstep(t / 2.0);
    const double ws = smoothstep(t / 8.0);

    const double turned = walk.yaw + kHalfPi;
    // Going through sine and cosine wraps the angle to within half a turn of zero, so the view
    // swings no further than that. With walk.yaw = 0, yaw runs from -pi / 2 to 0 and is -pi / 4 at
    // t = 4. The final yaw may differ from walk.yaw by whole turns.
    const double yaw0 = m::atan2(m::sin(turned), m::cos(turned));
    const double yaw = ws * yaw0 - kHalfPi;
    const double pitch = (1.0 - ws) * (-kHalfPi) + ws * walk.pitch;
    const double cp = m::cos(pitch);
    // At t = 0 this points straight down, so stepping back along it by distance puts the camera
    // high above the origin. At t = 8 both blends are 1 and distance is 0, so the position sums
    // below come to walk.position.
    const std::array<double, 3> forward = {cp * m::cos(yaw), m::sin(pitch), cp * m::sin(yaw)};

    Camera out = walk;
    // The fall starts over the world's origin and pans to the character; the
    // character's height does not enter, so the descent ends at eye height.
    out.position = {character[0] * wf + (walk.position[0] - character[0]) * ws - distance * forward[0],
                    kCharacterEye + (walk.position[1] - kCharacterEye) * ws - distance * forward[1],
                    character[2] * wf + (walk.position[2] - character[2]) * ws - distance * forward[2]};
    out.yaw = yaw;
    out.pitch = pitch;
    const float keep = static_cast<float>(1.0 - ws);
    out.offset = {framing.offset[0] * keep, framing.offset[1] * keep};
    out.fov_y = kEntryFov;
    out.near = kEntryNear;
    return out;
}

SkyBodies entry_bodies(const Camera& camera, const BodyPlaces& places, const SkyBodies& true_bodies, float aspect,
                       double t) {
    // Reaches 1 at t = 0.5, after which the bodies hold their true directions and sizes.
    const double h = smoothstep(2.0 * t);
    const double cy = m::cos(camera.yaw), sy = m::sin(camera.yaw);
    const double cp = m::cos(camera.pitch), sp = m::sin(camera.pitch);
    // The basis the renderer projects with: forward d, right -r with
    // r = (-d.z, 0, d.x), up = r x d.
    const std::array<double, 3> d = normalised({cy * cp, sp, sy * cp});
    // Taken from the horizontal part of d, so the view has no roll.
    const std::array<double, 3> r = normalised({-d[2], 0.0, d[0]});
    const std::array<double, 3> up = {r[1] * d[2] - r[2] * d[1], r[2] * d[0] - r[0] * d[2], r[0] * d[1] - r[1] * d[0]};
    const double k = m::tan(static_cast<double>(camera.fov_y) / 2.0);

    SkyBodies out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const BodyPlace& place = places[i];
        // Screen places become offsets on a plane one unit ahead. A place equal to the camera's
        // offset gives g = f = 0 and so the ray d. With aspect 2 and k 0.5, a place 1 further
        // along x gives g = 1, which is 45 degrees to the right.
        const double g = static_cast<double>(aspect) * k * (static_cast<double>(place.x) - camera.offset[0]);
        const double f = k * (static_cast<double>(place.y) - camera.offset[1]);
        const std::array<double, 3> ray =
            normalised({d[0] - g * r[0] + f * up[0], d[1] - g * r[1] + f * up[1], d[2] - g * r[2] + f * up[2]});
        // One unit ahead the view is 2 * k high, so place.radius counts in view heights. The
        // square root is the distance to the body's point on the plane. At the centre, k 0.5 and
        // radius 0.1 give atan(0.1), about 0.1 radians.
        const double angular = m::atan2(2.0 * k * place.radius, m::sqrt(f * f + g * g + 1.0));
        const std::array<float, 3>& truth = true_bodies[i].direction;
        // A straight blend that is then renormalised, so the turn is not at an even rate. If the
        // two directions cancel out, normalised yields straight up.
        const std::array<double, 3> mixed = normalised({(1.0 - h) * ray[0] + h * truth[0], (1.0 - h) * ray[1] + h * truth[1],
                                                        (1.0 - h) * ray[2] + h * truth[2]});
        out[i].direction = {static_cast<float>(mixed[0]), static_cast<float>(mixed[1]), static_cast<float>(mixed[2])};
        out[i].size = static_cast<float>((1.0 - h) * angular + h * true_bodies[i].size);
    }
    return out;
}

}  // namespace qm_client::walk::entry

namespace qm_client::walk::entry {

namespace {

namespace front = qm_render::front;

// The hint's edge: a quiet green line that reads on both themes.
constexpr front::Color kNightHintEdge = qm_client::bytes(166, 182, 163, 92);
constexpr front::Color kDayHintEdge = qm_client::bytes(94, 112, 99, 136);

// Empties the drawn items but leaves the frame's sky and backdrop fields alone, so the view behind
// the hint survives.
void clear_drawing(front::FrontFrame& frame) {
    frame.strokes_under.clear();
    frame.panels.clear();
    frame.controls.clear();
    frame.hud_icons.clear();
    frame.strokes_over.clear();
    frame.brands.clear();
    frame.text_runs.clear();
    frame.people.clear();
}

void draw_hint(front::FrontFrame& frame, const OverlayLook& look, const HudLayout& layout, const front::Box& safe) {
    const qm_client::Theme& theme = qm_client::theme(look.day_theme);
    float u = layout.unit * std::clamp(layout.hud_scale, 0.75f, 1.5f);
    if (layout.tv) u *= 1.75f;
    const float size = u * look.text_scale * 13.0f;
    const std::string text = strings::text(layout.last_input == kTouchInput ? "entry_skip_touch" : "entry_skip");
    const front::FontWeight weight = front::FontWeight::Regular;

    // The 24u of padding is 12u a side and must agree with run.rect below. With u = 1, a text 200
    // wide in a safe box 180 wide gets a 180 plate and wraps at 156, and text_height then measures
    // the wrapped lines. wrap keeps a floor of 1 for when padding uses up the box.
    const float box_w = std::min(front::text::text_width(text, weight, size, 0) + 24 * u, safe.w);
    const float wrap = std::max(box_w - 24 * u, 1.0f);
    const float box_h = std::min(front::text::text_height(text, wrap, weight, size, 0) + 16 * u, safe.h);
    const front::Box box{safe.x + (safe.w - box_w) / 2, safe.bottom() - box_h, box_w, box_h};

    front::Panel plate;
    plate.rect = box;
    plate.radius = 4 * u;
    plate.fill = theme.panel;
    plate.border = look.day_theme ? kDayHintEdge : kNightHintEdge;
    plate.border_width = u;
    plate.rounded = true;
    frame.panels.push_back(plate);

    front::TextRun run;
    run.text = text;
    run.rect = {box.x + 12 * u, box.y + 8 * u, box_w - 24 * u, box_h - 16 * u};
    run.color = theme.text;
    run.size = size;
    run.wrap = true;
    run.weight = weight;
    frame.text_runs.push_back(std::move(run));
}

}  // namespace

Overlay entry_overlay(front::FrontFrame& frame, const front::FrontFrame* previous, const OverlayLook& look,
                      const HudLayout& layout, const front::Box& safe, bool ending, double t) {
    frame.cursor.reset();
    Overlay out;
    if (ending) {
        out.fade = static_cast<float>(std::clamp(t / 0.4, 0.0, 1.0));
    } else {
        // This is 0 until 7 s, so the branch below must raise it to 1 for the hint to show.
        // Clearing comes before draw_hint, which adds to the same lists. At 7 s the hint goes and
        // the interface starts from 0, reaching 1 at 8 s.
        out.fade = static_cast<float>(std::clamp(t - 7.0, 0.0, 1.0));
        if (t < 7.0) {
            clear_drawing(frame);
            out.fade = 1;
            draw_hint(frame, look, layout, safe);
        }
    }
    frame.interface_opacity = out.fade;
    if (previous && t < 0.5) {
        // The front end's sky stays in place while the world fades in over it.
        frame.sky_time = previous->sky_time;
        frame.sky_observer = previous->sky_observer;
        frame.sky = previous->sky;
        frame.backdrop_mode = previous->backdrop_mode;
        frame.universe = previous->universe;
        frame.globe_bodies = previous->globe_bodies;
        // The two weights sum to 1: at t = 0.2 the old sky has 0.6 and the world 0.4. From 0.5 s
        // on, or with no previous frame, backdrop_weights is not set here.
        const float w = static_cast<float>(2.0 * t);
        frame.backdrop_opacity = 1.0f - w;
        out.backdrop_weights = std::array<float, 2>{1.0f - w, w};
    }
    return out;
}

}  // namespace qm_client::walk::entry
