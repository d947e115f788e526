/*
 * Builds the geometry of the HUD's icons and of the progress ring: an icon becomes a list of
 * straight segments, the ring a set of coloured dots. For kinds below 48, hud_icon_strokes takes
 * path elements from drawn_icon and flattens them in order; for later kinds ability_strokes fills
 * the list. cached_strokes keeps each finished list, so callers on several threads share one copy.
 * The ring keeps no state: progress_ring scales and turns a fixed table of dots on every call and
 * asks dot_colour for each dot's colour.
 */
#include "qm_render/front/icons.hpp"

#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "front/bezier.hpp"
#include "front/icon_drawing.hpp"
#include "qm_core/math.hpp"

namespace qm_render::front::icons {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

using namespace drawing;

// The mouse body: an outline 12 wide from y 2.5 to 21.5, centred on x = e.
void mouse_body(Drawing& d, float e) {
    // Runs from the top centre down the left side, round the bottom and up the right, each piece
    // starting where the last one ended. The bottom arc joins points 12 apart with radius 6, so it
    // is a half circle reaching y 21.5.
    d.push_back(A(e, 2.5f, e - 6, 8.5f, 6, 0, 0));
    d.push_back(L(e - 6, 8.5f, e - 6, 15.5f));
    d.push_back(A(e - 6, 15.5f, e + 6, 15.5f, 6, 0, 0));
    d.push_back(L(e + 6, 15.5f, e + 6, 8.5f));
    d.push_back(A(e + 6, 8.5f, e, 2.5f, 6, 0, 0));
}

// Nine hatch strokes on the left (m = -1) or right (m = +1) mouse button;
// each ends 0.6 short of the body's half width at its height.
void mouse_hatch(Drawing& d, float m) {
    // Worked out from mouse_body's top arcs, centred at y 8.5 with radius 6. The first stroke, at
    // y 3.4, lies 5.1 above that centre: sqrt(36 - 26.01) is 3.16, less 0.6 gives 2.56. From y
    // 8.65 on the sides are straight and the reach stays 5.4. A change to the body's shape needs
    // new numbers here.
    constexpr std::array<float, 9> reach{2.5606966f, 3.5324936f, 4.2f, 4.679915f, 5.0204983f,
                                         5.246153f,  5.3699245f, 5.4f, 5.4f};
    for (std::size_t j = 0; j < reach.size(); ++j) {
        const float y = 3.4f + 0.75f * static_cast<float>(j);
        // Strokes begin 0.6 away from the dividing line at x 12. That centre is fixed, so the
        // hatch fits only a body drawn with e = 12.
        d.push_back(L(12 + 0.6f * m, y, 12 + reach[j] * m, y));
    }
}

// Every element stands alone: an outline is closed only because its last point repeats its first,
// so moving a corner means editing both elements that meet there. Kinds 0 to 47 have a drawing;
// any other gives an empty one.
Drawing drawn_icon(HudIcon kind) {
    Drawing d;
    switch (kind) {
        case 0: d = {L(7, 20, 7, 11), A(7, 11, 17, 11, 5, 0, 1), L(17, 11, 17, 20), L(5, 20, 9, 20), L(15, 20, 19, 20)}; break;
        case 1:
            d = {L(12, 21, 12, 13), C(12, 13, 12, 9, 15, 6, 19, 6), C(19, 6, 19, 10, 16, 13, 12, 13),
                 C(12, 16, 12, 13, 10, 11, 7, 11), C(7, 11, 7, 14, 9, 16, 12, 16)};
            break;
        case 2:
            d = {L(4, 12, 14, 12), L(10, 8, 14, 12),  L(14, 12, 10, 16),        L(14, 5, 18, 5),
                 A(18, 5, 20, 7, 2, 0, 1), L(20, 7, 20, 17), A(20, 17, 18, 19, 2, 0, 1), L(18, 19, 14, 19)};
            break;
        case 3: d = {C(5, 19, 5, 11, 10, 6, 19, 5), C(19, 5, 19, 14, 14, 19, 5, 19), L(5, 19, 13, 11)}; break;
        // A crescent from two arcs over the same two points. The inner radius of 6.5 is less than
        // half the chord (6.72), so push_arc raises it and the inner edge becomes a half circle.
        case 4: d = {A(19, 14.5f, 9.5f, 5, 8, 1, 1), A(9.5f, 5, 19, 14.5f, 6.5f, 0, 0)}; break;
        case 5:
            // Two half circles of radius 5 make the disc; the eight rays run from about 8 to about
            // 10 units from the centre.
            d = {A(7, 12, 17, 12, 5, 0, 1),    A(17, 12, 7, 12, 5, 0, 1),  L(20, 12, 22, 12),
                 L(17.6f, 17.6f, 19, 19),      L(12, 20, 12, 22),          L(6.4f, 17.6f, 5, 19),
                 L(4, 12, 2, 12),              L(6.4f, 6.4f, 5, 5),        L(12, 4, 12, 2),
                 L(17.6f, 6.4f, 19, 5)};
            break;
        case 6: d = {L(6, 17, 18, 17), A(18, 17, 17, 9, 4.1f, 1, 0), A(17, 9, 6, 11, 5.7f, 0, 0), A(6, 11, 6, 17, 3, 0, 0)}; break;
        case 7:
            // The outline of kind 6 raised by 4 units, which leaves room for the three slanted
            // strokes below. A change to one outline should be repeated in the other.
            d = {L(6, 13, 18, 13), A(18, 13, 17, 5, 4.1f, 1, 0), A(17, 5, 6, 7, 5.7f, 0, 0), A(6, 7, 6, 13, 3, 0, 0),
                 L(8, 16, 5.5f, 21), L(13, 16, 10.5f, 21), L(18, 16, 15.5f, 21)};
            break;
        case 8:
            // Six arms of length 10, 60 degrees apart, each with two barbs that start halfway out.
            // The arm to (20.66, 7) is 10 times the cosine and sine of 30 degrees from (12, 12).
            d = {L(12, 12, 12, 2),          L(12, 7, 9.5f, 5),               L(12, 7, 14.5f, 5),
                 L(12, 12, 20.66f, 7),      L(16.33f, 9.5f, 16.812f, 6.335f), L(16.33f, 9.5f, 19.312f, 10.665f),
                 L(12, 12, 20.66f, 17),     L(16.33f, 14.5f, 19.312f, 13.335f), L(16.33f, 14.5f, 16.812f, 17.665f),
                 L(12, 12, 12, 22),         L(12, 17, 14.5f, 19),            L(12, 17, 9.5f, 19),
                 L(12, 12, 3.34f, 17),      L(7.67f, 14.5f, 7.188f, 17.665f), L(7.67f, 14.5f, 4.688f, 13.335f),
                 L(12, 12, 3.34f, 7),       L(7.67f, 9.5f, 4.688f, 10.665f),  L(7.67f, 9.5f, 7.188f, 6.335f)};
            break;
        case 9:
            d = {L(3, 8, 14, 8), A(14, 8, 12, 5, 2.5f, 1, 0), L(2, 12, 19, 12), A(19, 12, 17, 9, 2.5f, 1, 0),
                 L(5, 16, 14, 16), A(14, 16, 12, 20, 2.5f, 1, 1)};
            break;
        case 10: d = {L(12, 3, 16, 12), L(16, 12, 12, 21), L(12, 21, 8, 12), L(8, 12, 12, 3), L(8, 12, 16, 12)}; break;
        case 11: d = {L(5, 12, 5.01f, 12), L(12, 12, 12.01f, 12), L(19, 12, 19.01f, 12)}; break;
        case 12: d = {L(12, 6, 19, 18), L(19, 18, 5, 18), L(5, 18, 12, 6)}; break;
        case 13: d = {L(6, 9, 12, 15), L(12, 15, 18, 9)}; break;
        case 14: d = {L(4, 6, 12, 12), L(12, 12, 4, 18), L(4, 18, 4, 6), L(16, 6, 16, 18), L(20, 6, 20, 18)}; break;
        case 15:
            d = {L(9, 4, 3, 6),   L(3, 6, 3, 20),   L(3, 20, 9, 18),  L(9, 18, 15, 20), L(15, 20, 21, 18),
                 L(21, 18, 21, 4), L(21, 4, 15, 6), L(15, 6, 9, 4),   L(9, 4, 9, 18),   L(15, 6, 15, 20)};
            break;
        case 16:
            d = {L(12, 3, 18.5f, 20), L(18.5f, 20, 12, 16), L(12, 16, 5.5f, 20), L(5.5f, 20, 12, 3),
                 L(12, 5, 8, 18.7f),  L(12, 5, 10, 18.1f),  L(12, 5, 12, 17.5f), L(12, 5, 14, 18.1f),
                 L(12, 5, 16, 18.7f)};
            break;
        case 17:
            d = {L(3.5f, 10, 12, 4), L(12, 4, 20.5f, 10), L(20.5f, 10, 3.5f, 10), L(6, 10, 6, 17), L(10, 10, 10, 17),
                 L(14, 10, 14, 17),  L(18, 10, 18, 17),   L(4, 17, 20, 17),       L(3, 20, 21, 20)};
            break;
        case 18:
            d = {L(4, 15, 4, 10),  A(4, 10, 12, 10, 4, 0, 1), L(12, 10, 12, 15), L(12, 15, 4, 15),
                 L(8, 6, 16, 6),   A(16, 6, 20, 10, 4, 0, 1), L(20, 10, 20, 15), L(20, 15, 12, 15),
                 L(12, 15, 12, 21), L(15, 10, 17, 10)};
            break;
        case 19:
            d = {L(9.5f, 7, 14, 2.5f),  L(14, 2.5f, 19, 7.5f), L(19, 7.5f, 14.5f, 12), L(14.5f, 12, 9.5f, 7),
                 L(11.5f, 9.5f, 4, 17), L(12, 21, 20, 21),     L(14, 21, 14, 19),      L(14, 19, 18, 19),
                 L(18, 19, 18, 21)};
            break;
        case 20:
            d = {C(2.5f, 9, 6, 6.5f, 9, 7.5f, 12, 11), C(12, 11, 15, 7.5f, 18, 6.5f, 21.5f, 9),
                 C(21.5f, 9, 18, 9.5f, 16, 11.5f, 15, 14.5f), L(15, 14.5f, 12, 19), L(12, 19, 9, 14.5f),
                 C(9, 14.5f, 8, 11.5f, 6, 9.5f, 2.5f, 9)};
            break;
        case 21:
            d = {L(4, 11, 12, 4.5f),   L(12, 4.5f, 20, 11),     L(20, 11, 4, 11),     L(7, 11, 7, 20),
                 L(17, 11, 17, 20),    L(4, 20, 20, 20),        L(12, 18, 10.3f, 15.5f), L(10.3f, 15.5f, 12, 13),
                 L(12, 13, 13.7f, 15.5f), L(13.7f, 15.5f, 12, 18)};
            break;
        case 22: d = {L(9, 6, 15, 12), L(15, 12, 9, 18)}; break;
        case 23: d = {L(12, 5, 12, 19), L(5, 12, 19, 12)}; break;
        case 24: d = {L(5, 12, 19, 12)}; break;
        case 25: d = {L(6, 6, 18, 18), L(18, 6, 6, 18)}; break;
        case 26: d = {L(5, 12.5f, 10, 17.5f), L(10, 17.5f, 19, 7)}; break;
        case 27: d = {L(3, 20.5f, 21, 20.5f), A(12, 17.5f, 17.5f, 12, 5.5f, 1, 1), L(14.5f, 9.5f, 17.5f, 12.5f), L(17.5f, 12.5f, 20.5f, 9.5f)}; break;
        case 28: d = {L(12, 15, 12, 4), L(7, 9, 12, 4), L(12, 4, 17, 9), L(6, 20, 18, 20)}; break;
        case 29:
            d = {L(6.5f, 9, 17.5f, 9), L(17.5f, 9, 19, 20), L(19, 20, 5, 20), L(5, 20, 6.5f, 9),
                 L(9, 9, 9, 7),        A(9, 7, 15, 7, 3, 0, 1), L(15, 7, 15, 9), L(10, 13, 14, 13)};
            break;
        case 30: d = {L(5, 7, 19, 7), L(5, 12, 19, 12), L(5, 17, 19, 17)}; break;
        case 31:
            d = {L(5, 5, 19, 5), L(19, 5, 19, 15), L(19, 15, 10.5f, 15), L(10.5f, 15, 6.5f, 19),
                 L(6.5f, 19, 6.5f, 15), L(6.5f, 15, 5, 15), L(5, 15, 5, 5)};
            break;
        case 32:
            d = {L(4, 5, 15, 5), L(15, 5, 15, 15), L(15, 15, 4, 15), L(4, 15, 4, 5),
                 L(9, 15, 9, 19), L(9, 19, 20, 19), L(20, 19, 20, 9), L(20, 9, 15, 9)};
            break;
        case 33: d = {L(15, 6, 9, 12), L(9, 12, 15, 18)}; break;
        case 34: d = {L(12, 5, 12, 19), L(6, 13, 12, 19), L(12, 19, 18, 13)}; break;
        case 35:
            d = {L(8, 4, 16, 4), L(16, 4, 15, 10), L(15, 10, 18, 14), L(18, 14, 6, 14), L(6, 14, 9, 10),
                 L(9, 10, 8, 4), L(12, 14, 12, 21)};
            break;
        case 36: d = {L(14, 5, 19, 5), L(19, 5, 19, 10), L(19, 5, 13, 11), L(10, 19, 5, 19), L(5, 19, 5, 14), L(5, 19, 11, 13)}; break;
        case 37:
        case 38:
        case 39:
            // The three kinds share the body and the button lines; 38 adds hatching on the left
            // button, 39 on the right, 37 on neither. The body is appended to d, so what follows
            // must use push_back: assigning d would drop the body.
            mouse_body(d, 12);
            d.push_back(L(6, 10, 18, 10));
            d.push_back(L(12, 2.5f, 12, 10));
            if (kind == 38) mouse_hatch(d, -1);
            if (kind == 39) mouse_hatch(d, 1);
            break;
        case 40:
            mouse_body(d, 12);
            d.push_back(L(6, 10, 10.5f, 10));
            d.push_back(L(13.5f, 10, 18, 10));
            d.push_back(L(12, 6.3f, 12, 8.7f));
            break;
        case 41:
            // The body is centred on x 9, spanning 3 to 15, to make room for the two arrowheads
            // between x 18.5 and 22.5.
            mouse_body(d, 9);
            for (const PathElement& e : {L(3, 10, 7.5f, 10), L(10.5f, 10, 15, 10), L(9, 6.3f, 9, 8.7f), L(18.5f, 8.5f, 20.5f, 6.5f),
                                         L(20.5f, 6.5f, 22.5f, 8.5f), L(18.5f, 15.5f, 20.5f, 17.5f), L(20.5f, 17.5f, 22.5f, 15.5f)}) {
                d.push_back(e);
            }
            break;
        case 42:
            d = {A(10.3f, 4.5f, 13.7f, 4.5f, 2, 0, 1), L(13.7f, 4.5f, 20.7f, 17), A(20.7f, 17, 19, 20, 2, 0, 1),
                 L(19, 20, 5, 20), A(5, 20, 3.3f, 17, 2, 0, 1), L(3.3f, 17, 10.3f, 4.5f), L(12, 9, 12, 13.5f),
                 L(12, 16.5f, 12.01f, 16.5f)};
            break;
        case 43:
            d = {L(8, 3, 16, 3),  L(16, 3, 21, 8),  L(21, 8, 21, 16), L(21, 16, 16, 21), L(16, 21, 8, 21),
                 L(8, 21, 3, 16), L(3, 16, 3, 8),   L(3, 8, 8, 3),    L(9, 9, 15, 15),   L(15, 9, 9, 15)};
            break;
        case 44:
            d = {L(3, 3, 21, 21),                 A(2.5f, 8, 5.2f, 6.3f, 15.5f, 0, 1), A(9, 4.6f, 21.5f, 8, 15.7f, 0, 1),
                 A(6, 12, 9, 10.4f, 9.7f, 0, 1),  A(14.5f, 10.3f, 18, 12, 9.7f, 0, 1), A(9.5f, 16, 14.5f, 16, 4, 0, 1),
                 L(12, 20, 12.01f, 20)};
            break;
        case 45: d = {A(3, 12, 21, 12, 9, 0, 1), A(21, 12, 3, 12, 9, 0, 1), L(12, 11, 12, 16.5f), L(12, 7.5f, 12.01f, 7.5f)}; break;
        case 46: d = {A(3, 12, 21, 12, 9, 0, 1), A(21, 12, 3, 12, 9, 0, 1), L(8, 12.5f, 11, 15.5f), L(11, 15.5f, 16, 9)}; break;
        case 47: d = {A(3, 12, 21, 12, 9, 0, 1), A(21, 12, 3, 12, 9, 0, 1), L(12, 6.5f, 12, 12), L(12, 12, 16, 12)}; break;
        default: break;
    }
    return d;
}

}  // namespace

// Appends the arc as chords. The centre lies on the perpendicular through the chord's midpoint, k
// chord lengths away. For the mouse's first arc, (12, 2.5) to (6, 8.5) with radius 6, chord2 is 72
// and k is 0.5, negated because both flags are 0, which puts the centre at (12, 8.5).
void push_arc(std::vector<Segment>& out, Point from, Point to, bool large, bool sweep, float radius) {
    const float dx = to.x - from.x, dy = to.y - from.y;
    const float chord2 = dx * dx + dy * dy;
    if (chord2 == 0.0f) return;  // an arc back to its start has no circle
    const float half_chord = std::sqrt(chord2) / 2.0f;
    // A radius too short to span the two points grows to half the chord, giving a half circle; k
    // is then 0 and the large flag has no effect.
    const float rho = std::max(radius, half_chord);
    // Rounding can push the difference just below zero, and the square root would then be NaN.
    float k = std::sqrt(std::max(rho * rho / chord2 - 0.25f, 0.0f));
    if (large == sweep) k = -k;
    const Point centre{(from.x + to.x) / 2.0f + k * -dy, (from.y + to.y) / 2.0f + k * dx};
    const float theta0 = qm_core::math::atan2f(from.y - centre.y, from.x - centre.x);
    const float theta1 = qm_core::math::atan2f(to.y - centre.y, to.x - centre.x);
    // fmod keeps the sign of its first operand, so a negative difference is moved up a turn. A
    // tiny negative one can round to a full turn there, hence the second test. With y pointing
    // down, sweep means clockwise on the screen; without it the angle runs the other way, below
    // zero.
    float delta = std::fmod(theta1 - theta0, 2.0f * kPi);
    if (delta < 0.0f) delta += 2.0f * kPi;
    if (delta >= 2.0f * kPi) delta -= 2.0f * kPi;
    if (!sweep) delta -= 2.0f * kPi;
    // Each piece covers at most about 15 degrees, so a quarter circle takes about six whatever its
    // radius.
    const int n = std::max(static_cast<int>(std::ceil(std::abs(delta) / (kPi / 12.0f))), 1);
    Point previous = from;
    for (int i = 1; i < n; ++i) {
        const float theta = theta0 + static_cast<float>(i) * delta / static_cast<float>(n);
        const Point p{centre.x + rho * qm_core::math::cosf(theta), centre.y + rho * qm_core::math::sinf(theta)};
        out.push_back({previous.x, previous.y, p.x, p.y});
        previous = p;
    }
    // The last piece ends on the given point, not on a computed one, so the next element joins
    // without a gap.
    out.push_back({previous.x, previous.y, to.x, to.y});
}

// Appends to out and never clears it, so a drawing's elements collect in one list in drawing
// order.
void flatten(std::vector<Segment>& out, const PathElement& e) {
    switch (e.kind) {
        case PathElement::Kind::Line: out.push_back({e.a.x, e.a.y, e.b.x, e.b.y}); break;
        case PathElement::Kind::Arc: push_arc(out, e.a, e.b, e.large, e.sweep, e.radius); break;
        case PathElement::Kind::Cubic: {
            const auto at = [&](float t) { return cubic_point(e.a, e.b, e.c, e.d, t); };
            Point previous = at(0.0f);
            // Eight equal steps of the curve's parameter, whatever its length; a much larger cubic
            // would show corners.
            for (int i = 1; i <= 8; ++i) {
                const Point p = at(static_cast<float>(i) / 8.0f);
                out.push_back({previous.x, previous.y, p.x, p.y});
                previous = p;
            }
            break;
        }
        case PathElement::Kind::Circle: {
            // Two half arcs, over the top and back underneath, because push_arc draws nothing when
            // start and end coincide. A radius of 0 therefore adds no segments.
            const Point left{e.a.x - e.radius, e.a.y}, right{e.a.x + e.radius, e.a.y};
            push_arc(out, left, right, false, true, e.radius);
            push_arc(out, right, left, false, true, e.radius);
            break;
        }
    }
}

std::vector<Segment> hud_icon_strokes(HudIcon kind) {
    if (kind >= kTriangleUp) throw std::logic_error("filled HUD triangles have no stroke list");
    std::vector<Segment> out;
    if (kind >= 48) {
        // Kind 48 is entry 0 of ability_icons, so the order of that table decides which number
        // shows which icon.
        ability_strokes(ability_icons()[kind - 48].name, out);
        return out;
    }
    for (const PathElement& element : drawn_icon(kind)) flatten(out, element);
    return out;
}

// The reference stays valid and its strokes unchanged after the first call, as the array is static
// and an entry is filled once.
const std::vector<Segment>& cached_strokes(HudIcon kind) {
    struct Entry {
        std::once_flag built;
        std::vector<Segment> strokes;
    };
    static std::array<Entry, kTriangleUp> cache;
    // The cache has exactly kTriangleUp entries, so this test must come before the indexing.
    if (kind >= kTriangleUp) throw std::logic_error("filled HUD triangles have no stroke list");
    Entry& entry = cache[kind];
    // Threads asking for the same kind wait for the first to finish, while other kinds have flags
    // of their own. If building throws, the flag stays unset and the next call tries again.
    std::call_once(entry.built, [&] { entry.strokes = hud_icon_strokes(kind); });
    return entry.strokes;
}

}  // namespace qm_render::front::icons

namespace qm_render::front {
namespace {

// Centre and radius in design units. The order of kDots matters: a dot's index decides when
// progress lights it and where it falls in the gradient.
struct Dot {
    float x, y, r;
};

// The spiral's dots in design units around (120, 110).
constexpr std::array<Dot, 30> kDots{{
    {168, 108, 2.59f},     {174.2f, 103.1f, 3.39f}, {179, 94.6f, 4.44f},    {180.9f, 83.2f, 5.73f},
    {178.5f, 68.9f, 7.05f}, {168.8f, 53.3f, 8.37f}, {150.2f, 42.8f, 10.36f}, {125.1f, 38.7f, 12.09f},
    {97.2f, 45.2f, 13.51f}, {72.6f, 61.2f, 14.08f}, {57.3f, 86.3f, 14.18f},  {55.2f, 115.7f, 15.17f},
    {62.9f, 146.3f, 16.13f}, {87.3f, 169.2f, 17},   {119.1f, 180.2f, 16.6f}, {150.7f, 177.8f, 14.84f},
    {175.2f, 163.4f, 11.95f}, {178.2f, 137.1f, 11.53f}, {157.7f, 148.1f, 8.54f}, {138.8f, 152, 8.04f},
    {120.4f, 149, 7.8f},    {105.1f, 139.8f, 7.4f}, {94.6f, 126.1f, 7.27f},  {90, 109.9f, 6.79f},
    {91.3f, 94, 6.38f},     {97.7f, 80.8f, 5.86f},  {107.3f, 70.3f, 5.47f},  {120.1f, 64.2f, 5.44f},
    {133.1f, 62.2f, 4.58f}, {144.1f, 65.5f, 4.18f},
}};

Color dot_colour(std::size_t i, bool determinate, bool light, float progress) {
    if (!determinate) return light ? rgb8(91, 63, 140) : rgb8(168, 130, 245);
    // 29 is the last index of kDots, so t runs from 0 to 1; it must change with the table's
    // length.
    const float t = static_cast<float>(i) / 29.0f;
    // NaN progress lights nothing past the first dot.
    const float lit_up_to = progress >= 0.0f ? std::min(progress, 1.0f) : 0.0f;
    // Progress 0.5 lights dots 0 to 14, since 14/29 is 0.48 and 15/29 is 0.52. The first dot has t
    // = 0 and is lit even at progress 0. Unlit dots stay faintly visible.
    if (t > lit_up_to) return light ? rgb8(10, 26, 42, 0.16f) : rgb8(223, 180, 104, 0.18f);
    if (light) return {(91 - 91 * t) / 255.0f, (63 + 60 * t) / 255.0f, (140 + 27 * t) / 255.0f, 1};
    // The dark gradient has two halves that meet at (168, 130, 245), also the colour of the
    // indeterminate ring. Both formulas must give that value at t = 0.5, or the ring shows a jump.
    if (t < 0.5f) {
        const float v = 2 * t;
        return {(123 + 45 * v) / 255.0f, (91 + 39 * v) / 255.0f, (181 + 64 * v) / 255.0f, 1};
    }
    const float v = 2 * t - 1;
    return {(168 - 76 * v) / 255.0f, (130 + 95 * v) / 255.0f, (245 - 15 * v) / 255.0f, 1};
}

}  // namespace

void progress_ring(std::vector<Primitive>& out, Box rect, bool determinate, bool light, float progress, float angle) {
    // The smaller ratio keeps the design's proportions: a rect of 88 by 92 gives k = 0.5, and in a
    // wider one the spare width is split evenly.
    const float k = std::min(rect.w / 176.0f, rect.h / 184.0f);
    const float cx = rect.x + rect.w / 2, cy = rect.y + rect.h / 2;
    const float c = qm_core::math::cosf(angle), s = qm_core::math::sinf(angle);
    for (std::size_t i = 0; i < kDots.size(); ++i) {
        const Dot& dot = kDots[i];
        // Offsets are taken from the spiral's centre before turning, so the ring spins in place.
        // With k = 0.5 and angle 0 the first dot lands 24 right of the rect's centre and 1 above
        // it. Colours go by index and do not change with the angle.
        const float ux = (dot.x - 120) * k, uy = (dot.y - 110) * k;
        const float px = cx + (c * ux - s * uy), py = cy + (s * ux + c * uy);
        const float r = dot.r * k;
        const Color colour = dot_colour(i, determinate, light, progress);
        out.push_back({{px - r, py - r, 2 * r, 2 * r}, vec(colour), vec(colour), {2, 0, 0, 0}, {}});
    }
}

}  // namespace qm_render::front
