// The frame's set-up on the CPU: the camera's basis, the shadow cascades,
// their texel snapping and their clears, the planet zoom, the post uniform
// and the see-through window's split of a tile's parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gpu/encode.hpp"
#include "gpu/passes.hpp"
#include "gpu/sky.hpp"
#include "qm_render/math.hpp"

namespace qm_render::gpu {
namespace {

constexpr double kPi = 3.14159265358979323846;

camera::Camera camera_at(double x, double y, double z, double yaw, double pitch) {
    camera::Camera c;
    c.position = {x, y, z};
    c.yaw = yaw;
    c.pitch = pitch;
    c.fov_y = 1.0f;
    c.near = 0.25f;
    return c;
}

TEST(FrameCamera, BasisFollowsYawAndPitch) {
    const CameraBasis b = camera_basis(camera_at(0, 0, 0, kPi / 2, 0));
    EXPECT_NEAR(b.forward[0], 0, 1e-6);
    EXPECT_NEAR(b.forward[2], 1, 1e-6);
    EXPECT_NEAR(b.right[0], 1, 1e-6);
    EXPECT_NEAR(b.right[2], 0, 1e-6);
    // u = f x r points up for a level view.
    EXPECT_NEAR(b.up[1], 1, 1e-6);
}

math::Vec4 project(const Mat4& m, const std::array<double, 3>& rel) {
    return math::transform(m, {static_cast<float>(rel[0]), static_cast<float>(rel[1]), static_cast<float>(rel[2]), 1});
}

TEST(ShadowCascades, CoverTheirSliceOfTheViewAndStayFinite) {
    const std::vector<float> edges = cascade_far_edges(true, 150);
    const camera::Camera cam = camera_at(1000, 50, -2000, 0.3, -0.2);
    for (const std::array<float, 3>& light : {std::array<float, 3>{0.3f, 0.8f, -0.5f}, std::array<float, 3>{0, 1, 0}}) {
        const std::vector<Mat4> cascades = fit_cascades(cam, 16.0f / 9.0f, edges, light, 2048);
        ASSERT_EQ(cascades.size(), 3u);
        const CameraBasis b = camera_basis(cam);
        for (std::size_t c = 0; c < 3; ++c) {
            for (float v : cascades[c]) ASSERT_TRUE(std::isfinite(v)) << c;
            // The centre of the slice lands inside the map, in front of the light.
            const double d = 0.5 * ((c == 0 ? 0.25 : edges[c - 1]) + edges[c]);
            const auto p = project(cascades[c], {b.forward[0] * d, b.forward[1] * d, b.forward[2] * d});
            EXPECT_LT(std::fabs(p[0]), 1.0f) << c;
            EXPECT_LT(std::fabs(p[1]), 1.0f) << c;
            EXPECT_GT(p[2], 0.0f) << c;
            EXPECT_LT(p[2], 1.0f) << c;
        }
    }
}

// Moving the camera by part of a texel moves a fixed world point across the
// shadow map by whole texels only: the cascades do not shimmer.
TEST(ShadowCascades, SnapToWholeTexelsOfTheWorld) {
    const std::vector<float> edges = cascade_far_edges(false, 60);
    ASSERT_EQ(edges, (std::vector<float>{18, 60}));
    const std::array<float, 3> light{0.2f, 0.9f, 0.3f};
    const camera::Camera a = camera_at(100'000.0, 40, 3'000.25, 0.7, -0.3);
    camera::Camera b = a;
    b.position[0] += 0.013;
    b.position[2] -= 0.021;
    const auto ca = fit_cascades(a, 1.5f, edges, light, 1024);
    const auto cb = fit_cascades(b, 1.5f, edges, light, 1024);
    for (std::size_t c = 0; c < 2; ++c) {
        // A world point near the camera, relative to each camera.
        const std::array<double, 3> world{100'004.0, 38.0, 3'004.0};
        const auto pa = project(ca[c], {world[0] - a.position[0], world[1] - a.position[1], world[2] - a.position[2]});
        const auto pb = project(cb[c], {world[0] - b.position[0], world[1] - b.position[1], world[2] - b.position[2]});
        for (int axis = 0; axis < 2; ++axis) {
            const double texels = (pa[axis] - pb[axis]) * 1024 / 2;
            EXPECT_NEAR(texels, std::round(texels), 0.02) << "cascade " << c << " axis " << axis;
        }
    }
}

// Every point the view shows at a distance the main pass shades with a
// cascade (from the previous cascade's far edge to its own), and with the
// receivers' heights given at such a height, tested through the camera's own
// projection, falls inside the cascade's drawn rectangle with the soft look's
// neighbours; a point behind the camera, the camera itself beyond the first
// cascade and most of the map do not. Narrowing the heights narrows the
// rectangle.
TEST(ShadowCascades, DrawOnlyWhereTheViewReads) {
    const std::vector<float> edges = cascade_far_edges(true, 150);
    const float aspect = 16.0f / 9.0f;
    const std::uint32_t map = 2048;
    const auto area = [](const TexelRect& r) { return std::uint64_t{r.width} * r.height; };
    for (const std::array<float, 3>& light : {std::array<float, 3>{0.3f, 0.8f, -0.5f}, std::array<float, 3>{0, 1, 0},
                                              std::array<float, 3>{0.9f, 0.15f, 0.1f}}) {
        const camera::Camera cam = camera_at(1000, 50, -2000, 0.3, -0.2);
        const std::vector<Mat4> cascades = fit_cascades(cam, aspect, edges, light, map);
        const Mat4 view = cam.view_projection(aspect);
        for (const std::optional<HeightSpan>& receivers : {std::optional<HeightSpan>{}, std::optional(HeightSpan{-40, 5})}) {
            for (std::size_t c = 0; c < 3; ++c) {
                const float near = c == 0 ? 0.0f : edges[c - 1];
                const float far = edges[c];
                const TexelRect r = cascade_scissor(cam, aspect, near, far, cascades[c], map, receivers);
                ASSERT_LE(r.x + r.width, map);
                ASSERT_LE(r.y + r.height, map);
                EXPECT_LT(area(r), std::uint64_t{map} * map * 3 / 4) << c;
                if (receivers) {
                    EXPECT_LE(area(r), area(cascade_scissor(cam, aspect, near, far, cascades[c], map, std::nullopt))) << c;
                }
                int seen = 0;
                for (int i = -20; i <= 20; ++i) {
                    for (int j = -20; j <= 20; ++j) {
                        for (int k = -20; k <= 20; ++k) {
                            const std::array<double, 3> p{far * i / 20.0, far * j / 20.0, far * k / 20.0};
                            const double d = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                            if (d >= far || d < near) continue;
                            if (receivers && (p[1] < receivers->low || p[1] > receivers->high)) continue;
                            const auto clip = project(view, p);
                            if (!(clip[3] >= cam.near) || std::fabs(clip[0]) > clip[3] || std::fabs(clip[1]) > clip[3]) continue;
                            const auto l = project(cascades[c], p);
                            if (std::fabs(l[0]) > 1 || std::fabs(l[1]) > 1) continue;  // beyond the map: read as lit
                            ++seen;
                            const double u = (l[0] + 1) * 0.5 * map, v = (1 - l[1]) * 0.5 * map;
                            EXPECT_GE(u - 1.5, r.x) << c;
                            EXPECT_LE(u + 1.5, r.x + r.width) << c;
                            EXPECT_GE(v - 1.5, r.y) << c;
                            EXPECT_LE(v + 1.5, r.y + r.height) << c;
                        }
                    }
                }
                EXPECT_GT(seen, 100) << c;
                const auto inside = [&](const std::array<double, 3>& p) {
                    const auto l = project(cascades[c], p);
                    const double u = (l[0] + 1) * 0.5 * map, v = (1 - l[1]) * 0.5 * map;
                    return u >= r.x && u <= r.x + r.width && v >= r.y && v <= r.y + r.height;
                };
                // Seen along the light, what lies behind the camera may share the
                // texels of what lies ahead; from above it does not, nor does
                // the camera's own place for the cascades beyond the first.
                const auto f = camera_basis(cam).forward;
                if (light[1] > 0.5f) {
                    EXPECT_FALSE(inside({-f[0] * far * 0.9, -f[1] * far * 0.9, -f[2] * far * 0.9})) << c;
                    if (c > 0) {
                        EXPECT_FALSE(inside({0, 0, 0})) << c;
                    }
                }
            }
        }
    }
    // An orthographic view draws the whole map.
    camera::Camera ortho = camera_at(0, 300, 0, 0.3, -1.2);
    ortho.ortho = camera::Ortho{200, 1, 2000};
    const auto cascades = fit_cascades(ortho, aspect, edges, {0, 1, 0}, map);
    EXPECT_EQ(cascade_scissor(ortho, aspect, edges[1], edges[2], cascades[2], map, std::nullopt), (TexelRect{0, 0, map, map}));
}

// A cascade's clears cover what the pass draws into and what the last one
// left, each texel once and nothing else, what it draws into first.
TEST(ShadowCascades, ClearWhereThisOrTheLastPassDraws) {
    struct Case {
        const char* what;
        TexelRect held;
        TexelRect drawn;
    };
    const Case cases[] = {
        {"the same texels", {4, 5, 20, 10}, {4, 5, 20, 10}},
        {"apart", {0, 0, 8, 8}, {20, 22, 10, 9}},
        {"side by side", {0, 3, 10, 6}, {10, 3, 7, 6}},
        {"drawn within held", {2, 2, 28, 28}, {10, 12, 5, 4}},
        {"held within drawn", {10, 12, 5, 4}, {2, 2, 28, 28}},
        {"overlapping at a corner", {3, 4, 15, 12}, {10, 9, 20, 20}},
        {"moved along a side", {5, 5, 16, 16}, {5, 8, 16, 16}},
        {"held across drawn", {0, 10, 32, 4}, {12, 0, 6, 32}},
        {"nothing held", {}, {6, 7, 8, 9}},
        {"nothing drawn", {6, 7, 8, 9}, {}},
        {"nothing at all", {}, {}},
        {"held without rows", {6, 7, 8, 0}, {1, 1, 2, 2}},
    };
    constexpr std::uint32_t kSide = 32;
    const auto within = [](const TexelRect& r, std::uint32_t x, std::uint32_t y) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TexelRect> clears = cascade_clears(c.held, c.drawn);
        EXPECT_LE(clears.size(), 5u);
        if (c.drawn.width > 0 && c.drawn.height > 0) {
            ASSERT_FALSE(clears.empty());
            EXPECT_EQ(clears.front(), c.drawn);
        }
        for (const TexelRect& r : clears) {
            EXPECT_GT(std::uint64_t{r.width} * r.height, 0u);
            EXPECT_LE(r.x + r.width, kSide);
            EXPECT_LE(r.y + r.height, kSide);
        }
        std::uint32_t wrong = 0;  // texels cleared other than once where wanted, or at all elsewhere
        for (std::uint32_t y = 0; y < kSide; ++y) {
            for (std::uint32_t x = 0; x < kSide; ++x) {
                const auto times = std::ranges::count_if(clears, [&](const TexelRect& r) { return within(r, x, y); });
                const bool wanted = within(c.held, x, y) || within(c.drawn, x, y);
                wrong += times != (wanted ? 1 : 0);
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(PlanetZoom, BendsTheWorldAndReachesIntoSpace) {
    settings::Settings st;
    st.planet_radius = 100'000;
    const PlanetZoom low = planet_zoom(st, std::nullopt, {0, 2'000, 0}, 3'000);
    EXPECT_EQ(low.globe[0], 100'000.0f);
    EXPECT_EQ(low.globe[1], 2'000.0f);
    EXPECT_FLOAT_EQ(low.globe[2], 38.0f);
    EXPECT_EQ(low.orbit, 0.0f);
    EXPECT_FLOAT_EQ(low.view_distance, 83'000.0f);
    // At latitude 45 and longitude 0 the axes are east, up and north.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& a = low.axes[i];
        EXPECT_NEAR(a[0] * a[0] + a[1] * a[1] + a[2] * a[2], 1.0, 1e-6) << i;
        for (std::size_t j = 0; j < i; ++j) {
            const auto& b = low.axes[j];
            EXPECT_NEAR(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], 0.0, 1e-6) << i << j;
        }
    }
    EXPECT_NEAR(low.axes[1][2], std::sqrt(0.5), 1e-6);
    const PlanetZoom high = planet_zoom(st, std::nullopt, {0, 120'000, 0}, 3'000);
    EXPECT_EQ(high.orbit, 1.0f);
    EXPECT_EQ(high.view_distance, 1e12f);
}

TEST(PostUniform, CarriesTheLensSkyWeatherAndOutline) {
    settings::Settings st;
    st.unlit = true;
    st.outline_style = 2;
    st.seconds = 3601.5f;
    st.rain = 0.5f;
    st.cloud_cover = 0.75f;
    st.fixed_sky = std::array<float, 16>{0, 1, 0, 0.02f, 1, 0, 0, 0.1f, 0, 0, 1, 0.2f, -1, 0, 0, 0.3f};
    camera::Camera cam = camera_at(0, 1'250, 0, 0, 0);
    PostInputs in;
    in.internal_width = 400;
    in.internal_height = 200;
    in.output_width = 800;
    in.output_height = 2400;
    in.camera = &cam;
    in.basis = camera_basis(cam);
    in.terrain_distance = 3'000;
    in.settings = &st;
    const PostUniform p = post_uniform(in);
    EXPECT_EQ(p.size, (Vec4{400, 200, 800, 2400}));
    EXPECT_NEAR(p.lens[1], std::tan(0.5), 1e-6);
    EXPECT_NEAR(p.lens[0], 2 * std::tan(0.5), 1e-6);
    EXPECT_EQ(p.lens[3], 3'000.0f);
    EXPECT_EQ(p.slider_state[1], 9.0f);
    EXPECT_FLOAT_EQ(p.slider_state[2], 2400.0f / 1080.0f);
    EXPECT_EQ(p.slider_state[3], 3.0f) << "a picture without light has no outline and no fog";
    EXPECT_FLOAT_EQ(p.precip[2], 1.5f);
    EXPECT_FLOAT_EQ(p.precip[0], 0.5f * 0.5f) << "half faded at 1,250 m";
    EXPECT_EQ(p.precip[3], 0.75f) << "the cloud cover is not faded";
    EXPECT_EQ(p.display_sun, (Vec4{0, 1, 0, 0.02f}));
    EXPECT_EQ(p.moons[2], (Vec4{-1, 0, 0, 0.3f}));
    EXPECT_EQ(p.fog[3], 150.0f);
    EXPECT_EQ(p.sky[3], 300.0f);
    EXPECT_EQ(p.orbit[0], 0.0f);

    in.output_height = 300;
    st.unlit = false;
    EXPECT_EQ(post_uniform(in).slider_state[2], 0.5f);
    EXPECT_EQ(post_uniform(in).slider_state[3], 2.0f);
}

// A client tile of parts 0..4: part 2 moves; each static part has 6 indices.
qm_formats::client::ClientTile five_parts() {
    qm_formats::client::ClientTile tile;
    tile.parts.resize(5);
    for (auto& part : tile.parts) part.indices.assign(6, 0);
    tile.parts[2].links = {9, 0};
    return tile;
}

camera::CoverKey blocker(std::int32_t x, std::int32_t z, std::uint32_t part) {
    return {camera::CoverKey::Kind::Blocker, x, z, part};
}

TEST(SeeThroughWindow, SplitsATilesPartsAroundItsCover) {
    const auto tile = five_parts();
    const std::uint32_t count = 24;  // four static parts
    using D = std::vector<PartDraw>;
    // Closed window (no cover handed in): the whole buffer in one draw.
    EXPECT_EQ(window_part_draws(tile, 3, 4, std::nullopt, count, nullptr), (D{{0, 24, false}}));
    // Cover elsewhere, or only plants here: one plain draw.
    const std::set<camera::CoverKey> elsewhere{blocker(3, 5, 1), {camera::CoverKey::Kind::Plant, 3, 4, 1}};
    EXPECT_EQ(window_part_draws(tile, 3, 4, std::nullopt, count, &elsewhere), (D{{0, 24, false}}));
    // Parts 1 and 4 are cover, with part 3 plain between them (part 2 moves
    // but keeps its number): plain, cover, plain, cover.
    const std::set<camera::CoverKey> cover{blocker(3, 4, 1), blocker(3, 4, 4)};
    EXPECT_EQ(window_part_draws(tile, 3, 4, std::nullopt, count, &cover),
              (D{{0, 6, false}, {6, 6, true}, {12, 6, false}, {18, 6, true}}));
    // Part 0 as cover too: no empty plain run before it.
    const std::set<camera::CoverKey> first{blocker(3, 4, 0), blocker(3, 4, 3)};
    EXPECT_EQ(window_part_draws(tile, 3, 4, std::nullopt, count, &first),
              (D{{0, 6, true}, {6, 6, false}, {12, 6, true}, {18, 6, false}}));
    // Parts the detail levels hide are not in the buffer: part 1 hidden.
    PartVisibility visibility;
    visibility.shown = {1, 0, 1, 1};
    EXPECT_EQ(window_part_draws(tile, 3, 4, visibility, 18, &cover), (D{{0, 12, false}, {12, 6, true}}));
}

}  // namespace
}  // namespace qm_render::gpu
