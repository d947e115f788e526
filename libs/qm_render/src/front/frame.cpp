#include "qm_render/front/frame.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "float_order.hpp"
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
// The drum's fixed shades: three for its side faces by how they face the light, one for its top.
constexpr Color kSideLight = rgb8(70, 76, 86);
constexpr Color kSideMiddle = rgb8(52, 57, 66);
constexpr Color kSideDark = rgb8(34, 38, 46);
constexpr Color kTopFace = rgb8(86, 92, 102);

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
    const float r = half_width;
    const float u = 0.26f * r;  // the rims' vertical half-axis
    std::array<std::array<float, 2>, 12> t{};
    std::array<std::array<float, 2>, 12> b{};
    for (int k = 0; k < 12; ++k) {
        // Point 0 just below the right end of the rim, the near half up to
        // point 6, then back along the far half.
        const float angle = static_cast<float>(2 * k + 1) * kPi / 12.0f - 0.13f;
        t[k] = {cx + r * qm_core::math::cosf(angle), top + u * qm_core::math::sinf(angle)};
        b[k] = {t[k][0], (top + height) + u * qm_core::math::sinf(angle)};
    }
    const auto filled = [](Vec4 rect, Vec4 uv, Color shade, float kind) {
        return Primitive{rect, vec(shade), vec(shade), {kind, 0, 0, 0}, uv};
    };
    for (int k = 0; k < 12; ++k) {
        const int j = (k + 1) % 12;
        // Only faces whose top edge lies on the near side of the top's centre line.
        if (t[k][1] + t[j][1] < 2.0f * top) continue;
        // Lit from the left and the near side.
        const float a = (t[k][0] + t[j][0]) / 2.0f - cx;
        const float c = ((t[k][1] + t[j][1]) / 2.0f - top) / 0.26f;
        const float facing = (0.66f * c - 0.75f * a) / std::max(std::sqrt(a * a + c * c), 0.001f);
        const Color shade = facing > 0.35f ? kSideLight : facing > -0.25f ? kSideMiddle : kSideDark;
        out.push_back(filled({t[k][0], t[k][1], t[j][0], t[j][1]}, {b[j][0], b[j][1], b[k][0], b[k][1]}, shade, 16));
        out.push_back(segment(b[k][0], b[k][1], b[j][0], b[j][1], line_width, color));
        out.push_back(segment(t[k][0], t[k][1], b[k][0], b[k][1], 0.6f * line_width, color));
    }
    out.push_back(filled({cx - r, top - u, 2.0f * r, 2.0f * r * 0.26f}, {}, kTopFace, 6));
    for (int k = 0; k < 12; ++k) {
        const int j = (k + 1) % 12;
        out.push_back(segment(t[k][0], t[k][1], t[j][0], t[j][1], line_width, color));
    }
    // The silhouettes stand at the rim's extreme points in x, compared in the
    // total order of floats so that any input picks one point each.
    const auto order = total_order_key;
    int least = 0;
    int greatest = 0;
    for (int k = 1; k < 12; ++k) {
        if (order(t[k][0]) < order(t[least][0])) least = k;
        if (order(t[k][0]) >= order(t[greatest][0])) greatest = k;
    }
    for (const int k : {least, greatest}) out.push_back(segment(t[k][0], t[k][1], b[k][0], b[k][1], line_width, color));
}

}  // namespace qm_render::front
