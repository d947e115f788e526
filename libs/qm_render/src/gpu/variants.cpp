#include "gpu/variants.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "qm_core/math.hpp"

namespace qm_render::gpu {
namespace {

// Index of the variable world pipelines before the post one in
// world_pipeline_descriptions.
constexpr std::array<std::size_t, static_cast<std::size_t>(Variable::post)> kDescriptionIndex{0, 2, 4, 5, 6, 7, 9, 11, 12, 13, 14};

bool grid_has_lights(const LightGrid& grid) {
    for (std::uint32_t cell = 0; cell < kLightGridCells; ++cell) {
        if (grid[2 * cell + 1] != 0) return true;
    }
    return false;
}

// Whether a disc round `direction`, `reach` radians wide, can cover a pixel:
// the post pass looks along forward + right * x * lens.x + up * y * lens.y
// for x and y in -1..1, so no ray lies farther from forward than the
// farthest corner. Values that give no angle count as in view.
bool disc_in_view(const PostUniform& post, const Vec4& direction, float reach) {
    const auto dot = [](const Vec4& a, const Vec4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto angle = [&](const Vec4& a, const Vec4& b) {
        const float c = dot(a, b) / std::sqrt(dot(a, a) * dot(b, b));
        return static_cast<float>(qm_core::math::acos(std::clamp(c, -1.0f, 1.0f)));
    };
    float widest = 0;
    for (float x : {-1.0f, 1.0f}) {
        for (float y : {-1.0f, 1.0f}) {
            Vec4 corner{};
            for (int k = 0; k < 3; ++k) {
                corner[k] = post.forward[k] + post.right[k] * x * post.lens[0] + post.up[k] * y * post.lens[1];
            }
            widest = std::max(widest, angle(post.forward, corner));
        }
    }
    const float away = angle(post.forward, direction);
    // A thousandth of a radian covers the rounding of the shader's own angles.
    return !(away > widest + reach + 1e-3f);
}

// Whether some pixel of the picture lies in a glow's box: the shader tests
// the whole pixel coordinates 0..width - 1 and 0..height - 1 against the
// box, edges included. A box with NaN in it holds no pixel.
bool box_meets_picture(const Vec4& box, float width, float height) {
    const auto meets = [](float low, float high, float side) {
        if (!(low <= high)) return false;
        const float first = std::max(std::ceil(low), 0.0f);
        return first <= high && first <= side - 1;
    };
    return meets(box[0], box[2], width) && meets(box[1], box[3], height);
}

// The box `box` grown by `pad` metres on every side.
DrawBox padded(const DrawBox& box, double pad) {
    DrawBox out;
    for (int a = 0; a < 3; ++a) {
        out.low[a] = static_cast<float>(box.low[a] - pad);
        out.high[a] = static_cast<float>(box.high[a] + pad);
    }
    return out;
}

// The distance from `p` to the nearest point of `box`, 0 inside it.
double box_distance(const DrawBox& box, const std::array<double, 3>& p) {
    double sum = 0;
    for (int a = 0; a < 3; ++a) {
        const double gap = std::max({static_cast<double>(box.low[a]) - p[a], p[a] - static_cast<double>(box.high[a]), 0.0});
        sum += gap * gap;
    }
    return std::sqrt(sum);
}

bool finite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// The light grid's word `i` as the shaders read it (grid_word clamps the
// index into the array).
std::uint32_t grid_word(const LightGrid& grid, std::uint32_t i) {
    return grid[(std::min<std::uint32_t>(i, kLightGridElements - 1) >> 2u) * 4u + (i & 3u)];
}

// Whether light `i` of the frame's light bytes may light or draw the Loom on
// some point of `box`: both add nothing at or beyond the light's radius. A
// light the bytes do not hold, or whose values give no distance, counts as
// reaching.
bool light_reaches(std::span<const std::uint8_t> lights, std::uint32_t i, const DrawBox& box) {
    const std::uint64_t at = std::uint64_t{i} * kLightBytes;
    if (i >= kMaxLights || at + kLightBytes > lights.size()) return true;
    std::array<float, 4> light{};
    for (std::size_t k = 0; k < light.size(); ++k) {
        const std::uint8_t* b = lights.data() + at + 4 * k;
        light[k] = std::bit_cast<float>(static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16) |
                                        static_cast<std::uint32_t>(b[3]) << 24);
    }
    if (!finite(light)) return true;
    if (!(light[3] > 0.0f)) return false;
    const double distance = box_distance(box, {light[0], light[1], light[2]});
    // A part in a hundred thousand and a millimetre cover the rounding of the
    // shader's own f32 distance.
    return distance < light[3] * (1 + 1e-5) + 1e-3;
}

// Whether some light the grid lists for a cell `box` covers reaches it. The
// shader looks a fragment's cell up from its x and z as grid_cell does.
bool lights_reach(const Vec4& cells, const LightGrid& grid, std::span<const std::uint8_t> lights, const DrawBox& box) {
    if (!finite(cells)) return true;
    const float size = cells[2];
    const float side = cells[3];
    if (size <= 0.0f || side <= 0.0f) return false;
    // Cells from the first the box's low edge lies in to the one its high
    // edge lies in, within 0 .. side (a fraction of a cell past the last
    // whole one still counts, as the shader's test is against `side`).
    const auto span = [&](float low, float high, float origin) -> std::pair<double, double> {
        const double first = std::floor((static_cast<double>(low) - origin) / size);
        const double last = std::floor((static_cast<double>(high) - origin) / size);
        return {std::max(first, 0.0), std::min({last, std::ceil(static_cast<double>(side)) - 1, kLightGridCells - 1.0})};
    };
    const auto [column_first, column_last] = span(box.low[0], box.high[0], cells[0]);
    const auto [row_first, row_last] = span(box.low[2], box.high[2], cells[1]);
    if (column_first > column_last || row_first > row_last) return false;
    const std::uint64_t per_row = static_cast<std::uint64_t>(std::min(static_cast<double>(side), 4.0e9));
    for (double row = row_first; row <= row_last; ++row) {
        for (double column = column_first; column <= column_last; ++column) {
            const std::uint64_t cell = static_cast<std::uint64_t>(row) * per_row + static_cast<std::uint64_t>(column);
            if (cell >= kLightGridCells) continue;
            const auto c = static_cast<std::uint32_t>(cell);
            const std::uint32_t start = grid_word(grid, 2 * c);
            const std::uint32_t count = std::min(grid_word(grid, 2 * c + 1), kLightsPerCell);
            for (std::uint32_t k = 0; k < count; ++k) {
                if (light_reaches(lights, grid_word(grid, start + k), box)) return true;
            }
        }
    }
    return false;
}

// The farthest edge of the cascades the shader looks through: it counts
// them as u32(max(splits.w, 0)) at most 3 (a count that is not a number
// counts as all 3) and gives a fragment past every edge no shadow.
float farthest_cascade(const Vec4& splits) {
    const float w = splits[3];
    const std::size_t count = std::isnan(w) ? 3 : w >= 3.0f ? 3 : w >= 2.0f ? 2 : w >= 1.0f ? 1 : 0;
    float farthest = 0;
    for (std::size_t c = 0; c < count; ++c) {
        if (std::isnan(splits[c])) continue;
        farthest = std::max(farthest, splits[c]);
    }
    return farthest;
}

}  // namespace

// A multisampled pass shades a pixel its draw only partly covers at the
// pixel's centre, where the interpolated position can lie a little beyond
// the draw's triangles (further the more the ground is seen edge-on), so the
// tests below look at the box grown by a metre and an eighth of its
// distance. The snow the vertex stage piles on the ground raises or lowers
// it by at most 0.25 d + 1.1 d^2 for a snow depth d.
std::uint32_t terrain_draw_parts_left_out(const FrameUniform& frame, const LightGrid& grid,
                                          std::span<const std::uint8_t> lights, const DrawBox& box) {
    using namespace world_part;
    // The spherical view bends every position; a draw's box no longer bounds it.
    if (!(frame.globe[0] <= 0.0f) || !finite(box.low) || !finite(box.high) || !std::isfinite(frame.surface[3])) return 0;
    const double depth = std::abs(frame.surface[3]);
    const double snow = 0.25 * depth + 1.1 * depth * depth;
    const double nearest = box_distance(box, {0, 0, 0});
    const DrawBox reach = padded(box, 1 + nearest / 8 + snow);
    std::uint32_t parts = 0;
    if (!lights_reach(frame.grid, grid, lights, reach)) parts |= kLocalLights | kGroundLoom;
    const float farthest = farthest_cascade(frame.splits);
    if (box_distance(reach, {0, 0, 0}) >= farthest * (1 + 1e-5) + 1e-3) parts |= kCastShadows;
    return parts;
}

// Each test mirrors the condition under which the shader's own code gives
// the same value with or without the part: a strength of 0 mixes every
// shadow back to 1, no cover or a light below 0.03 lets the clouds pass it
// all, an empty grid adds no light and picks no Loom, no lying snow covers
// nothing, a winter weight of 0 keeps every colour, a night look of 0 shows
// the day. The comparisons are made on the very f32 values the shader reads.
std::uint32_t world_parts_left_out(const FrameUniform& frame, const LightGrid& grid) {
    using namespace world_part;
    std::uint32_t parts = 0;
    const bool lights = grid_has_lights(grid);
    if (!(frame.globe_day[3] > 0.0f)) parts |= kSoftLook;
    if (frame.sun[3] == 0.0f) parts |= kCastShadows;
    if (frame.clouds[3] <= 0.0f || frame.sun[1] < 0.03f) parts |= kCloudShadows;
    if (!lights) parts |= kLocalLights;
    if (frame.misc[3] < 0.0f || !lights) parts |= kGroundLoom;
    if (frame.surface[3] <= 0.0f) parts |= kLyingSnow;
    if (frame.season[3] == 0.0f) parts |= kWinter;
    if (!(frame.globe_sun[3] > 0.0f)) parts |= kNightLook;
    return parts;
}

// The same for the post pass: no cover draws no cloud, no star visibility
// adds nothing, a camera on the ground sees no space, a glow count below one
// lists none and boxes that hold no pixel of the picture find none, the
// Loom's moonlight below 0 lights no mist and no pattern, no rain nor snow
// falls, above the water nothing is tinted, a picture height of 0 (or none)
// makes a perspective view, an outline mode above 1.5 draws none, the
// viewer's sliders and readout show only when asked to, and the sun (with
// its halo) and each moon draw nothing while every ray of the picture passes
// them by.
std::uint32_t post_parts_left_out(const PostUniform& post) {
    using namespace post_part;
    std::uint32_t parts = 0;
    if (post.clouds[3] <= 0.0f) parts |= kClouds;
    if (post.stars[0] == 0.0f) parts |= kStars;
    if (post.orbit[0] <= 0.0f) parts |= kSpace;
    // The glows listed, counted as the shader counts them.
    const std::size_t glows =
        post.loom[0] >= 1.0f ? std::min<std::size_t>(static_cast<std::size_t>(post.loom[0]), kMaxGlows) : 0;
    bool glow_shown = false;
    for (std::size_t g = 0; g < glows; ++g) {
        glow_shown = glow_shown || box_meets_picture(post.glow_rects[g], post.size[0], post.size[1]);
    }
    if (!glow_shown) parts |= kGlows;
    if (post.loom[2] < 0.0f) parts |= kLoomMist;
    if (post.precip[0] <= 0.0f && post.precip[1] <= 0.0f) parts |= kPrecipitation;
    if (!(post.water[2] > 0.5f)) parts |= kUnderWater;
    if (!(post.forward[3] > 0.0f)) parts |= kOrthographic;
    if (post.slider_state[3] > 1.5f) parts |= kOutline;
    if (!(post.slider_state[0] > 0.5f)) parts |= kSliders;
    if (!(post.readout[0][3] > 0.5f)) parts |= kReadout;
    const Vec4& sun = post.display_sun;
    if (!(sun[3] > 0.0f && disc_in_view(post, sun, 2.0f * sun[3]))) parts |= kSunDisc;
    for (std::size_t m = 0; m < post.moons.size(); ++m) {
        const Vec4& moon = post.moons[m];
        if (!(moon[3] > 0.0f && disc_in_view(post, moon, moon[3]))) parts |= kMoonDisc0 << m;
    }
    return parts;
}

std::optional<PostPixels> post_pixels(Variable which) {
    switch (which) {
        case Variable::post: return PostPixels::edges;
        case Variable::post_sky: return PostPixels::sky;
        case Variable::post_ground: return PostPixels::ground;
        default: return std::nullopt;
    }
}

PipelineDescription variable_description(Variable which, const ShaderModules& modules) {
    if (which == Variable::terrain_both_sides) return terrain_both_sides_description(modules);
    return world_pipeline_descriptions(modules)[kDescriptionIndex[static_cast<std::size_t>(which)]];
}

WGPURenderPipeline PipelineVariants::get(Device& device, const VariantSources& sources, Variable which,
                                         std::uint32_t parts, const RenderPipeline& general) {
    if (parts == 0) return general.get();
    const auto key = std::make_pair(which, parts);
    if (const auto found = made_.find(key); found != made_.end()) {
        return found->second ? found->second.get() : general.get();
    }
    if (budget_) {
        if (*budget_ == 0) return best_made(which, parts, general);
        --*budget_;
    }
    const std::optional<PostPixels> pixels = post_pixels(which);
    Result<RenderPipeline> made =
        pixels ? create_post_pipeline(device, *sources.layouts, sources.modules->post.get(), sources.output_format,
                                      *pixels, parts)
               : create_pipeline(device, *sources.layouts, variable_description(which, *sources.modules), parts);
    // A variant that cannot be made is remembered as missing, so the frame
    // does not try again every time; the general pipeline draws instead.
    RenderPipeline& kept = made_[key];
    if (made) kept = std::move(*made);
    return kept ? kept.get() : general.get();
}

std::vector<std::uint32_t> PipelineVariants::made(Variable which) const {
    std::vector<std::uint32_t> out;
    for (auto at = made_.lower_bound({which, 0}); at != made_.end() && at->first.first == which; ++at) {
        if (at->second) out.push_back(at->first.second);
    }
    return out;
}

WGPURenderPipeline PipelineVariants::best_made(Variable which, std::uint32_t parts, const RenderPipeline& general) const {
    WGPURenderPipeline best = general.get();
    int most = 0;
    for (auto at = made_.lower_bound({which, 0}); at != made_.end() && at->first.first == which; ++at) {
        const std::uint32_t left_out = at->first.second;
        if ((left_out & ~parts) != 0 || !at->second) continue;
        if (const int n = std::popcount(left_out); n > most) {
            most = n;
            best = at->second.get();
        }
    }
    return best;
}

}  // namespace qm_render::gpu
