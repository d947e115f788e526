#include "qm_render/front/frame.hpp"

#include <cmath>
#include <numbers>

#include "front/inks.hpp"
#include "qm_core/math.hpp"

namespace qm_render::front {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The theme inks a HUD-look primary button recolours, and what it makes of them.
constexpr std::array<Color, 3> kDayThemeInks{rgb8(36, 51, 42), rgb8(87, 102, 89), rgb8(109, 124, 112)};
constexpr std::array<Color, 3> kNightThemeInks{rgb8(243, 240, 225), rgb8(177, 192, 178), rgb8(136, 153, 139)};
constexpr Color kDayPrimaryInk = rgb8(244, 241, 229);
constexpr Color kNightPrimaryInk = rgb8(24, 35, 30);

using namespace inks;

// The drum's side facets, lit from the upper left; index by facing.
constexpr std::array<Color, 3> kFacetShades{rgb8(120, 138, 156), rgb8(92, 108, 126), rgb8(66, 80, 98)};

}  // namespace

Color FrontFrame::ink_on_controls(const FrontFrame& frame, const TextRun& run) {
    const Control* decider = nullptr;
    for (auto it = frame.controls.rbegin(); it != frame.controls.rend(); ++it) {
        if (it->kind == ControlKind::Link) continue;
        if (it->rect.contains(run.rect, 0.5f)) {
            decider = &*it;
            break;
        }
    }
    Color ink = run.color;
    if (decider == nullptr) return ink;
    const auto replace = [&](const Color* from, std::size_t count, const Color* to) {
        for (std::size_t i = 0; i < count; ++i) {
            if (ink.same_rgb(from[i])) {
                ink = to[i].with_alpha(run.color.a);
                return;
            }
        }
    };
    if (frame.hud_controls) {
        if (decider->kind != ControlKind::Primary) return ink;
        const auto& inks = frame.day ? kDayThemeInks : kNightThemeInks;
        const Color primary = frame.day ? kDayPrimaryInk : kNightPrimaryInk;
        const std::array<Color, 3> to{primary, primary, primary};
        replace(inks.data(), inks.size(), to.data());
        return ink;
    }
    // A primary button is dark in the light context and light in the dark one.
    const bool light = (decider->light_ground || frame.day) != (decider->kind == ControlKind::Primary);
    const std::array<Color, 2> light_inks{kCream, kSand};
    const std::array<Color, 2> dark_inks{kNavy, kSlate};
    if (light) {
        replace(light_inks.data(), 2, dark_inks.data());
    } else {
        replace(dark_inks.data(), 2, light_inks.data());
    }
    return ink;
}

FrontFrame layer_from_frame(const FrontFrame& frame) { return frame; }

Primitive segment(float x0, float y0, float x1, float y1, float width, Color color, bool butt) {
    return {{x0, y0, x1, y1}, vec(color), vec(color), {4, 0, width, 0}, {butt ? 1.0f : 0.0f, 0, 0, 0}};
}

void push_quiet(std::vector<Box>& quiet, Box box) {
    for (const Box& held : quiet) {
        if (held.contains(box)) return;
    }
    std::erase_if(quiet, [&](const Box& held) { return box.contains(held); });
    quiet.push_back(box);
}

void push_diamond(std::vector<Primitive>& out, float x, float y, Color color, float a, float width) {
    out.push_back(segment(x, y - a, x + a, y, width, color));
    out.push_back(segment(x + a, y, x, y + a, width, color));
    out.push_back(segment(x, y + a, x - a, y, width, color));
    out.push_back(segment(x - a, y, x, y - a, width, color));
}

void push_shape(std::vector<Primitive>& out, Color color, float cx, float top, float half_width, float height,
                float line_width) {
    const float rx = half_width;
    const float ry = 0.26f * half_width;
    // The corners of the top: those of the front shader's twelve-facet disc
    // (style 6, turned by 0.13) stretched over the ellipse, so the drawn top
    // and the drawn sides meet.
    std::array<std::array<float, 2>, 12> corner{};
    for (int k = 0; k < 12; ++k) {
        const float angle = static_cast<float>(k) * kPi / 6.0f - 0.13f;
        corner[k] = {cx + rx * qm_core::math::cosf(angle), top + ry * qm_core::math::sinf(angle)};
    }
    const auto facet_visible = [&](int k) {
        // A facet faces the viewer when its middle lies on the near (lower) half.
        const float middle = (static_cast<float>(k) + 0.5f) * kPi / 6.0f - 0.13f;
        return qm_core::math::sinf(middle) > 0.0f;
    };
    for (int k = 0; k < 12; ++k) {
        if (!facet_visible(k)) continue;
        const auto& a = corner[k];
        const auto& b = corner[(k + 1) % 12];
        const float middle = (static_cast<float>(k) + 0.5f) * kPi / 6.0f - 0.13f;
        const float facing = qm_core::math::cosf(middle);  // 1 right, -1 left
        const Color shade = facing < -0.34f ? kFacetShades[0] : facing < 0.34f ? kFacetShades[1] : kFacetShades[2];
        out.push_back({{a[0], a[1], b[0], b[1]}, vec(shade), vec(shade), {16, 0, 0, 0},
                       {b[0], b[1] + height, a[0], a[1] + height}});
    }
    const Color top_fill = rgb8(150, 166, 182);
    out.push_back({{cx - rx, top - ry, 2.0f * rx, 2.0f * ry}, vec(top_fill), vec(color), {6, 0, 0, 0}, {}});
    for (int k = 0; k < 12; ++k) {
        const auto& a = corner[k];
        const auto& b = corner[(k + 1) % 12];
        out.push_back(segment(a[0], a[1], b[0], b[1], line_width, color));
        if (facet_visible(k)) out.push_back(segment(a[0], a[1] + height, b[0], b[1] + height, line_width, color));
    }
    for (int k = 0; k < 12; ++k) {
        // Vertical edges wherever a visible facet begins or ends.
        if (facet_visible(k) || facet_visible((k + 11) % 12)) {
            out.push_back(segment(corner[k][0], corner[k][1], corner[k][0], corner[k][1] + height, 0.6f * line_width, color));
        }
    }
}

}  // namespace qm_render::front
