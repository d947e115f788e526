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

}  // namespace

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
// falls, above the water nothing is tinted, an outline mode above 1.5 draws
// none, the viewer's sliders and readout show only when asked to, and the
// sun (with its halo) and each moon draw nothing while every ray of the
// picture passes them by.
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
