// The universe globe and bodies: their upload from the pack's planet and
// continent overviews, and each frame's uniform blocks.
#include "front/universe.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "front/renderer.hpp"
#include "front/stored.hpp"
#include "gpu/binding.hpp"
#include "qm_core/math.hpp"
#include "qm_core/orbit.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/scene/mesh.hpp"
#include "qm_render/settings.hpp"
#include "qm_render/zoom.hpp"

namespace qm_render::front::gpu {
namespace {

namespace ov = qm_formats::overview;
namespace qmath = qm_core::math;
using V3 = std::array<double, 3>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

// The plain bodies' colours (red, green, blue): the sun, then moons 1 to 3.
constexpr std::array<std::array<std::uint8_t, 3>, kBodies> kBodyColours{{
    {255, 252, 241},
    {0, 0, 0},  // the planet is meshed from its overview
    {239, 241, 246},
    {249, 223, 188},
    {206, 238, 236},
}};

// The backdrop's observer when the frame names none.
constexpr std::array<double, 3> kDefaultObserver{45.0, 0.0, 100'000.0};

double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 scaled(const V3& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
V3 minus(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// `a` at unit length, or `fallback` when it has none to speak of.
V3 normalised_or(const V3& a, const V3& fallback) {
    const double length = qmath::sqrt(dot(a, a));
    if (!(length > 1e-12)) return fallback;
    return scaled(a, 1 / length);
}
std::array<float, 4> row(const V3& v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), 0.0f};
}

double wall_clock_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max(std::chrono::duration<double>(since).count(), 0.0);
}

// Season index, next index, blend and frost weight.
struct SeasonBlend {
    double index = 0;
    double next = 1;
    double fraction = 0;
    double frost = 0;
};

// Front screens: from the sun's longitude at the sky time; the frost is
// full at the December solstice (270) and gone 90 degrees either side.
SeasonBlend season_of_longitude(double solar_longitude) {
    double s = solar_longitude / 90;
    if (!std::isfinite(s)) s = 0;
    s = std::fmod(s, 4.0);
    if (s < 0) s += 4;
    const double a = std::trunc(s);
    const int index = static_cast<int>(a) % 4;
    return {static_cast<double>(index), static_cast<double>((index + 1) % 4), s - a, std::max(0.0, 1 - std::fabs(s - 3))};
}

// The world view: from the settings' season; frost grows through autumn (2)
// and melts through winter (3).
SeasonBlend season_of_settings(float season) {
    double q = std::fmod(static_cast<double>(season), 4.0);
    if (!std::isfinite(q)) q = 0;
    if (q < 0) q += 4;
    const double whole = std::floor(q);
    const int index = static_cast<int>(whole) % 4;
    const double fraction = q - whole;
    const double frost = index == 3 ? 1 - fraction : index == 2 ? fraction : 0.0;
    return {static_cast<double>(index), static_cast<double>((index + 1) % 4), fraction, frost};
}

// The render settings' defaults where the world gave none.
qm_render::settings::Settings default_settings() {
    qm_render::settings::Settings s;
    s.fixed_time.reset();
    s.season = 1;
    s.year = 2026;
    s.hour = 10;
    s.planet_radius = 100'000;
    return s;
}

struct ScreenDisc {
    double x = 0;
    double y = 0;
    double r = 1;
};

struct SkyDirection {
    V3 direction{};
    double angular_radius = 0;  // radians
};

// The walk camera's frame and how a direction lands on the screen.
struct CameraFrame {
    V3 forward{};
    V3 right{};
    V3 up{};
    double k = 1;  // tan(fov / 2)
    std::array<float, 2> shift{};

    explicit CameraFrame(const CameraView& c) {
        const double cy = qmath::cos(c.yaw), sy = qmath::sin(c.yaw);
        const double cp = qmath::cos(c.pitch), sp = qmath::sin(c.pitch);
        forward = {cy * cp, sp, sy * cp};
        right = {sy, 0, -cy};
        up = {-cy * sp, cp, -sy * sp};
        k = qmath::tan(static_cast<double>(c.vertical_fov) / 2);
        shift = c.lens_shift;
    }

    ScreenDisc project(const SkyDirection& body, double W, double H) const {
        const V3& d = body.direction;
        const double ahead = dot(d, forward);
        if (!(ahead > 0.001)) return {-10'000, -10'000, 1};
        const double x = W * (1 + dot(d, right) / (ahead * k * W / H) + shift[0]) / 2;
        const double y = H * (1 - dot(d, up) / (ahead * k) - shift[1]) / 2;
        const double r = H * qmath::tan(body.angular_radius) / (2 * k);
        return {x, y, r};
    }
};

// The placement of a body drawn as a disc of radius r at (x, y), seen from
// above the place: east to the right, north up the screen, up towards the
// viewer (nearer, lower depth). North must point up: the place's frame (east,
// up, north) is a mirror of the sphere's, and with north down the picture
// would be mirrored once more and the culling would keep the far side.
std::array<float, 16> placement(const ScreenDisc& d, double W, double H) {
    return {static_cast<float>(2 * d.r / W), 0, 0, 0,
            0, 0, -0.4f, 0,
            0, static_cast<float>(2 * d.r / H), 0, 0,
            static_cast<float>(2 * d.x / W - 1), static_cast<float>(1 - 2 * d.y / H), 0.5f, 1};
}

Result<wgpu::RenderPipeline> globe_pipeline(wgpu::Device& device, const wgpu::ShaderModule& shader,
                                            WGPUTextureFormat format) {
    const std::array<WGPUVertexAttribute, 4> attributes{{
        {nullptr, WGPUVertexFormat_Float32x3, 0, 0},
        {nullptr, WGPUVertexFormat_Unorm8x4, 12, 1},
        {nullptr, WGPUVertexFormat_Unorm8x4, 16, 2},
        {nullptr, WGPUVertexFormat_Unorm8x4, 20, 3},
    }};
    WGPUVertexBufferLayout vertex_layout{};
    vertex_layout.stepMode = WGPUVertexStepMode_Vertex;
    vertex_layout.arrayStride = zoom::kGlobeVertexBytes;
    vertex_layout.attributeCount = attributes.size();
    vertex_layout.attributes = attributes.data();

    // The front pipeline's straight-alpha blending, so the bodies fade with
    // it; without depth, culling alone hides each sphere's far side.
    return make_pipeline(device, shader,
                         {.label = "Front shared globe", .vertex_entry = "vs_globe", .fragment_entry = "fs_globe",
                          .vertices = &vertex_layout, .format = format, .front_face = WGPUFrontFace_CW,
                          .cull = WGPUCullMode_Back});
}

// A body of one colour in every season: the default planet's grid painted over.
scene::MeshBytes plain_body(double radius, const std::array<std::uint8_t, 3>& rgb) {
    ov::Planet planet = zoom::default_planet(radius);
    scene::SeasonColour colour{};
    for (std::size_t season = 0; season < 4; ++season) {
        for (std::size_t channel = 0; channel < 3; ++channel) colour[3 * season + channel] = rgb[channel];
    }
    planet.triples.assign(planet.triples.size(), scene::stored_colour(colour));
    return zoom::globe_mesh(planet, false);
}

}  // namespace

Result<void> check_continent(const ov::ContinentOverview& continent) {
    const std::int64_t dx = std::int64_t{continent.x1} - continent.x0;
    const std::int64_t dz = std::int64_t{continent.z1} - continent.z0;
    if (dx < 0 || dx > ov::kMaxTileSpan || dz < 0 || dz > ov::kMaxTileSpan) {
        return std::unexpected("invalid continent tile range");
    }
    const std::uint64_t samples = static_cast<std::uint64_t>(8 * dx + 9) * static_cast<std::uint64_t>(8 * dz + 9);
    const bool counts = continent.first.size() == samples && continent.third.size() == samples &&
                        continent.second.size() == samples;
    const bool heights = std::all_of(continent.first.begin(), continent.first.end(), [](float v) { return std::isfinite(v); });
    // -infinity marks a sample without water; NaN fails the comparison too.
    const bool levels = std::all_of(continent.second.begin(), continent.second.end(),
                                    [](float v) { return v < std::numeric_limits<float>::infinity(); });
    if (!counts || !heights || !levels) return std::unexpected("invalid continent overview");
    return {};
}

std::array<BodyFrame, kBodies> body_frames(const UniversePlace& place, const FrontFrame& copy,
                                           const cosmos::UniverseLayout& layout, std::uint32_t surface_width,
                                           std::uint32_t surface_height) {
    const double W = copy.width, H = copy.height;
    std::array<ScreenDisc, kBodies> screen{};
    screen[kSunBody] = {layout.sun.x, layout.sun.y, std::max(0.041 * layout.system_size, 14.0)};
    screen[kPlanetBody] = {layout.planet.x, layout.planet.y, layout.planet_radius};
    for (std::size_t k = 0; k < 3; ++k) screen[2 + k] = {layout.moons[k].x, layout.moons[k].y, layout.moon_radii[k]};

    double latitude = place.latitude, longitude = place.longitude;
    V3 sun{};
    SeasonBlend season;
    std::array<V3, 3> moon_view{};  // with a camera: each moon's direction
    std::optional<CameraFrame> eye;
    if (!copy.camera) {
        const double t = copy.sky_time ? *copy.sky_time : wall_clock_seconds();
        const auto o = copy.sky_observer ? *copy.sky_observer : kDefaultObserver;
        // A sky the model refuses (settings not finite) shows an unlit sky
        // rather than stopping the frame.
        const auto sky = qm_core::orbit::SkyState::at(copy.sky, {o[0], o[1], o[2]}, t).value_or(qm_core::orbit::SkyState{});
        sun = sky.sun_direction;
        season = season_of_longitude(qm_core::orbit::solar_longitude_deg(t));
    } else {
        const CameraView& c = *copy.camera;
        const qm_render::settings::Settings settings = copy.render_settings ? *copy.render_settings : default_settings();
        const auto at = qm_render::settings::place_of(place.reference_latitude, place.reference_longitude,
                                                      place.heading, place.radius, c.x, c.z);
        latitude = at.latitude;
        longitude = at.longitude;
        const auto sky = qm_core::orbit::SkyState::at(settings.orbit, {latitude, longitude, settings.planet_radius},
                                                      settings.unix_seconds())
                             .value_or(qm_core::orbit::SkyState{});
        SkyDirection sun_body{sky.sun_direction, kDegree};
        std::array<SkyDirection, 3> moons{};
        if (copy.render_settings && settings.fixed_sky) {
            // The world's own sky: sun, then three moons, each direction and angular radius.
            const auto& f = *settings.fixed_sky;
            sun_body = {{f[0], f[1], f[2]}, f[3]};
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t i = 4 * (k + 1);
                moons[k] = {{f[i], f[i + 1], f[i + 2]}, f[i + 3]};
            }
        } else {
            const qm_render::settings::SkyBodies bodies = settings.sky_bodies();
            sun_body = {{bodies.sun[0], bodies.sun[1], bodies.sun[2]}, bodies.sun[3]};
            // The moons are near enough for the camera's height to shift them.
            const auto seen = zoom::moons_from(sky, c.y);
            for (std::size_t k = 0; k < 3; ++k) {
                moons[k] = {{seen[k].direction[0], seen[k].direction[1], seen[k].direction[2]}, seen[k].half_angle};
            }
        }
        sun = sun_body.direction;
        eye.emplace(c);
        screen[kSunBody] = eye->project(sun_body, W, H);
        for (std::size_t k = 0; k < 3; ++k) {
            screen[2 + k] = eye->project(moons[k], W, H);
            moon_view[k] = moons[k].direction;
        }
        season = season_of_settings(settings.season);
    }

    const double phi = latitude * kDegree, lambda = longitude * kDegree;
    const double sp = qmath::sin(phi), cp = qmath::cos(phi), sl = qmath::sin(lambda), cl = qmath::cos(lambda);
    const std::array<std::array<float, 4>, 3> axes{row({-sl, cl, 0}), row({cp * cl, cp * sl, sp}),
                                                   row({-sp * cl, -sp * sl, cp})};
    const float mx = copy.tv ? 40.0f : copy.compact ? 8.0f : 14.0f;
    const float my = copy.tv ? 30.0f : copy.compact ? 8.0f : 14.0f;
    const float v = 1 - std::clamp(copy.reveal, 0.0f, 1.0f);
    const std::array<float, 4> field{mx * v, my * v, copy.width - 2 * mx * v, copy.height - 2 * my * v};
    const std::array<float, 4> pixels{static_cast<float>(surface_width / W), static_cast<float>(surface_height / H),
                                      copy.backdrop_opacity, 0};

    std::array<BodyFrame, kBodies> out{};
    for (std::size_t j = 0; j < kBodies; ++j) {
        BodyFrame& b = out[j];
        b.view_proj = placement(screen[j], W, H);
        b.globe_axes = axes;
        b.globe_sun = row(sun);
        b.season = {static_cast<float>(season.index), static_cast<float>(season.next),
                    static_cast<float>(season.fraction), j == kPlanetBody ? static_cast<float>(season.frost) : 0.0f};
        b.field = field;
        b.pixels = pixels;
        if (j == kSunBody) {
            b.globe = {1, -1, 0, 1};
        } else if (j == kPlanetBody) {
            if (eye) {
                const CameraView& c = *copy.camera;
                qm_render::camera::Camera camera;
                camera.position = {c.x, c.y, c.z};
                camera.yaw = c.yaw;
                camera.pitch = c.pitch;
                camera.offset = c.lens_shift;
                camera.fov_y = c.vertical_fov;
                b.view_proj = camera.view_projection(static_cast<float>(W / H));
                // The ground under the camera; the far side sinks a little
                // more the higher the camera stands.
                b.globe = {static_cast<float>(place.radius), static_cast<float>(c.y),
                           static_cast<float>(std::max(c.y, 0.0) * 0.004 + 30), 0};
            } else {
                b.globe = {1, -1, 0, 0};
            }
        } else {
            b.globe = {1, -1, 0, 2};
            // The moon's own frame: the viewing direction, a side axis and the
            // third; the sun is lit into that frame.
            V3 view{};
            V3 side{1, 0, 0};
            if (eye) {
                view = moon_view[j - 2];
                side = eye->right;
            } else {
                const ScreenDisc& p = screen[kPlanetBody];
                view = normalised_or({0.57735026 * 2 * (screen[j].x - p.x) / H, -1,
                                      0.57735026 * 2 * (screen[j].y - p.y) / H},
                                     {1, 0, 0});
            }
            const V3 ux = normalised_or(minus(side, scaled(view, dot(view, side))), {1, 0, 0});
            const V3 wv = normalised_or(cross(view, ux), {1, 0, 0});
            // The third axis is the moon's screen up (north up, as placed).
            b.globe_sun = row({dot(ux, sun), -dot(view, sun), dot(wv, sun)});
        }
    }
    return out;
}

void universe_bodies(FrontRenderer::State& s, const FrontFrame& copy) {
    if (!s.universe) return;
    const cosmos::Placement placement{s.backdrop_parallax, s.planet_place, s.planet_offset, s.backdrop_clock};
    const auto layout = cosmos::universe_layout(copy, placement);
    const auto frames = body_frames(s.universe->place, copy, layout, s.config.width, s.config.height);
    for (std::size_t j = 0; j < kBodies; ++j) {
        s.device->write_buffer(s.universe->frames[j], 0, &frames[j], sizeof(BodyFrame));
    }
}

Result<void> FrontRenderer::upload_universe(const ov::Planet& planet, const ov::ContinentOverview& continent) {
    State& s = *state_;
    wgpu::Device& device = *s.device;
    if (auto valid = planet.validate(); !valid) return std::unexpected(std::string(valid.error().text()));
    if (auto valid = check_continent(continent); !valid) return valid;

    auto shader = device.create_shader("Shared universe globe", stored::globe_shader());
    if (!shader) return std::unexpected(shader.error().text);
    auto pipeline = globe_pipeline(device, *shader, s.config.format);
    if (!pipeline) return std::unexpected(pipeline.error());
    const WGPUBindGroupLayout layout_raw = device.api().wgpuRenderPipelineGetBindGroupLayout(pipeline->get(), 0);
    const wgpu::BindGroupLayout layout(device.context(), layout_raw, "Front body frame layout");

    FrontUniverse universe;
    for (std::size_t j = 0; j < kBodies; ++j) {
        const scene::MeshBytes mesh =
            j == kPlanetBody ? zoom::universe_mesh(planet, continent) : plain_body(planet.radius, kBodyColours[j]);
        auto uploaded = wgpu::init_buffer(device, "Front universe body", mesh.vertices, mesh.indices);
        if (!uploaded) return std::unexpected(uploaded.error().text);
        if (!*uploaded) return std::unexpected("empty universe mesh");
        universe.meshes[j] = std::move(**uploaded);

        auto frame = device.create_buffer("Front body frame", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst,
                                          kBodyBufferBytes);
        if (!frame) return std::unexpected(frame.error().text);
        const WGPUBindGroupEntry entry = wgpu::buffer_binding(0, frame->get());
        WGPUBindGroupDescriptor group{};
        group.label = wgpu::view("Front body frame");
        group.layout = layout.get();
        group.entryCount = 1;
        group.entries = &entry;
        auto bind_group = device.create_bind_group(group);
        if (!bind_group) return std::unexpected(bind_group.error().text);
        universe.frames[j] = std::move(*frame);
        universe.bind_groups[j] = std::move(*bind_group);
    }

    const auto place = std::find_if(planet.places.begin(), planet.places.end(),
                                    [&](const ov::ContinentPlace& p) { return p.continent == continent.continent; });
    if (place == planet.places.end()) return std::unexpected("overview has no planet placement");
    universe.pipeline = std::move(*pipeline);
    universe.place = {place->latitude, place->longitude, place->latitude, place->longitude,
                      place->heading,  place->continent, planet.radius};
    s.universe = std::move(universe);
    return {};
}

}  // namespace qm_render::front::gpu
