/*
 * Turns one draw record, with its settings, camera and loaded world, into the plan of a frame:
 * uniforms, shadow cascades with their scissors, visible parts, lights, characters and vertices.
 * plan_frame runs the sequence and the other functions supply single steps of it. Order matters
 * there, since the tiles table, the visible list, the light grid origin and the frame uniform are
 * each produced by one step and read by later ones. The shadow geometry is worked out relative to
 * the camera, with world positions entering in double precision, so that float accuracy does not
 * suffer far from the origin.
 */
#include "gpu/encode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "gpu/frame_values.hpp"
#include "gpu/ground.hpp"
#include "gpu/sky.hpp"
#include "gpu/underwater.hpp"
#include "qm_core/math.hpp"
#include "qm_render/math.hpp"
#include "qm_render/zoom.hpp"

namespace qm_render::gpu {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

using F3 = std::array<float, 3>;

F3 cross(const F3& a, const F3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const F3& a, const F3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The negated test sends a NaN length to the fallback as well as a zero one, so no division by
// either takes place.
F3 normalised(const F3& v, const F3& fallback) {
    const float length = qm_core::math::sqrtf(dot(v, v));
    if (!(length > 0)) return fallback;
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Eases from 0 to 1 with no slope at either end; 0.25 gives 0.0625 * 2.5 = 0.15625. The input must
// already lie in 0..1, because the cubic turns back outside that range.
float smoothstep01(float t) { return t * t * (3 - 2 * t); }

Vec4 vec4(const F3& v, float w) { return {v[0], v[1], v[2], w}; }

// Reads back the times of earlier frames whose buffers are mapped.
void read_back_times(Renderer::State& s) {
    // Without timing there is nothing mapped to read, and the rest relies on s.timing being set.
    if (!s.timing) return;
    Device& device = *s.device;
    GpuTiming& timing = *s.timing;
    // A poll without waiting delivers the mappings that have finished.
    device.api().wgpuInstanceProcessEvents(device.context()->instance());
    // The timer reaches the readback buffers by index through two callbacks: one lends the mapped
    // bytes, the other unmaps the buffer. A lent span is valid only until its buffer is unmapped.
    timing.timer->begin_frame(
        [&](std::size_t i) -> std::span<const std::uint8_t> {
            const auto* mapped = static_cast<const std::uint8_t*>(
                device.api().wgpuBufferGetConstMappedRange(timing.readback[i].get(), 0, gpu_timer::kResolvedBytes));
            // A buffer with no mapped range is reported as an empty span, so that the timer is not
            // handed a null pointer with a length.
            if (mapped == nullptr) return {};
            return {mapped, gpu_timer::kResolvedBytes};
        },
        [&](std::size_t i) { device.api().wgpuBufferUnmap(timing.readback[i].get()); });
}

// What the world's characters hold in GPU memory: the bare levels and every
// level in the gear cache.
void add_character_memory(const LoadedWorld& world, Counters& counters) {
    std::uint64_t texels = 0;
    for (const auto& slot : world.characters.lods) {
        for (const CharacterLodGpu& level : slot) texels += level.texel_count;
    }
    // A world without a gear cache counts as one whose cache holds nothing, which leaves just the
    // bare levels in the sums.
    const GearCache::Totals cached = world.gear_cache ? world.gear_cache->totals() : GearCache::Totals{};
    counters.character_texture_memory = world.characters.texture_bytes + cached.texture_bytes;
    counters.character_mesh_memory = world.characters.mesh_bytes + cached.mesh_bytes;
    counters.character_texels = texels + cached.texel_count;
    // This counter is added to while the character counters are assigned, so the caller must have
    // set texture_memory for this frame beforehand. Mesh memory is not part of it.
    counters.texture_memory += counters.character_texture_memory;
}

// What the shadow passes need to know of the loaded tiles within `reach` of
// the camera: where anything drawn can be, in height relative to the camera
// (the tiles' height ranges: their ground and parts, with the room their
// chunks keep for what stands on it; none when no tile lies there), and
// whether any has a hole in its ground.
struct ShadowReceivers {
    std::optional<HeightSpan> heights;
    bool holes = false;
};
ShadowReceivers shadow_receivers(const LoadedWorld& world, const std::array<double, 3>& camera, float reach) {
    ShadowReceivers out;
    const auto& tiles = world.tiles();
    // tiles and tile_gpus are matched by index, and the walk ends with the shorter of the two.
    for (std::size_t i = 0; i < tiles.size() && i < world.tile_gpus.size(); ++i) {
        const double x0 = scene::kTileMetres * tiles[i].x - camera[0], z0 = scene::kTileMetres * tiles[i].z - camera[2];
        // Gap along x between the camera and the tile, zero when the camera is within the tile's
        // span. With x0 = 30 the gap is 30; with the far edge at -20 it is 20. The z gap works the
        // same way, and together they give the distance to the nearest point of the square.
        const double gx = std::max({x0, -(x0 + scene::kTileMetres), 0.0});
        const double gz = std::max({z0, -(z0 + scene::kTileMetres), 0.0});
        if (gx * gx + gz * gz > double{reach} * reach) continue;
        const HeightRange& h = world.tile_gpus[i].height_range;
        // The camera height is subtracted before narrowing to float, which keeps the small
        // difference exact enough when both heights are large.
        const float low = static_cast<float>(h.low - camera[1]), high = static_cast<float>(h.high - camera[1]);
        // The first tile within reach starts the span and later ones widen it. Starting from a
        // zero span instead would wrongly pull the camera's own height into it.
        out.heights = out.heights ? HeightSpan{std::min(out.heights->low, low), std::max(out.heights->high, high)}
                                  : HeightSpan{low, high};
        const auto& mask = tiles[i].server.holes.bytes;
        // Once a hole has been found the masks of further tiles are not scanned.
        out.holes = out.holes || std::ranges::any_of(mask, [](std::uint8_t b) { return b != 0; });
    }
    return out;
}

// Whether the camera can see only the upper side of the ground: it stands
// above the ground under it (by more than the mesh's triangles can differ
// from the sampled height) and no tile drawn has a hole to look through.
bool ground_seen_from_above(const LoadedWorld& world, std::span<const VisibleTile> visible,
                            const std::array<double, 3>& camera) {
    constexpr double kMargin = 0.5;
    const std::optional<float> ground = world.pack->ground(camera[0], camera[2]);
    // No known ground under the camera gives false, the answer that keeps both sides drawn. With
    // ground at 12.0 a camera at 12.4 also fails, and one at 12.5 passes.
    if (!ground || camera[1] < double{*ground} + kMargin) return false;
    const auto& tiles = world.tiles();
    return std::ranges::none_of(visible, [&](const VisibleTile& v) {
        // A visible entry whose index is beyond the loaded tiles counts as holed, so doubt again
        // leads to drawing both sides.
        return v.tile >= tiles.size() ||
               std::ranges::any_of(tiles[v.tile].server.holes.bytes, [](std::uint8_t b) { return b != 0; });
    });
}

}  // namespace

// Builds three perpendicular unit vectors from yaw and pitch in radians. Yaw 0 and pitch 0 give
// forward +x, right -z and up +y. Right depends on yaw alone, so it keeps its length and stays
// level even when the camera looks straight up or down, where a cross product with the vertical
// would vanish.
CameraBasis camera_basis(const camera::Camera& camera) {
    const double cy = qm_core::math::cos(camera.yaw);
    const double sy = qm_core::math::sin(camera.yaw);
    const double cp = qm_core::math::cos(camera.pitch);
    const double sp = qm_core::math::sin(camera.pitch);
    CameraBasis b;
    b.forward = {static_cast<float>(cy * cp), static_cast<float>(sp), static_cast<float>(sy * cp)};
    b.right = {static_cast<float>(sy), 0.0f, static_cast<float>(-cy)};
    b.up = cross(b.forward, b.right);
    return b;
}

// Gives one orthographic light matrix for each far edge, taking camera-relative positions to the
// shadow map's clip space. Each cascade covers a slice of the view frustum, beginning at the depth
// where the one before it ended. The edges must therefore come in rising order.
std::vector<Mat4> fit_cascades(const camera::Camera& camera, float aspect, std::span<const float> far_edges,
                               const std::array<float, 3>& toward_light, std::uint32_t shadow_map_size) {
    const CameraBasis c = camera_basis(camera);
    const LightBasis light = light_basis(toward_light);
    // A light direction of zero length falls back to straight up, so the eye below is still set
    // apart from the centre.
    const F3 to_light = normalised(toward_light, {0, 1, 0});
    const float t = static_cast<float>(qm_core::math::tan(static_cast<double>(camera.fov_y) * 0.5));
    // At least one texel, because the texel size below divides by this.
    const double map = std::max<std::uint32_t>(shadow_map_size, 1);
    std::vector<Mat4> out;
    float near = camera.near;
    for (float far : far_edges) {
        std::array<F3, 8> corners{};
        F3 centre{};
        int n = 0;
        for (float d : {near, far}) {
            for (float sx : {-1.0f, 1.0f}) {
                for (float sy : {-1.0f, 1.0f}) {
                    const float a = sx * t * aspect * d;
                    const float b = sy * t * d;
                    F3& p = corners[n++];
                    // Corners are offsets from the camera, with no camera position added. The
                    // centre accumulates as the mean of the eight.
                    for (int i = 0; i < 3; ++i) p[i] = c.forward[i] * d + c.right[i] * a + c.up[i] * b;
                    for (int i = 0; i < 3; ++i) centre[i] += p[i] / 8.0f;
                }
            }
        }
        float reach = 0;
        for (const F3& p : corners) {
            const F3 e{p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
            reach = std::max(reach, qm_core::math::sqrtf(dot(e, e)));
        }
        // A sphere round the slice has the same size however the camera turns, so the texel size
        // stays put and shadow edges do not shimmer. Rounding up to whole metres, such as 47.3 to
        // 48, also hides tiny differences in the computed reach between frames.
        const float radius = std::max(std::ceil(reach), 1.0f);
        // Whole texels of the world: snapped against the camera's world
        // position in double precision, so far from the origin it stays exact.
        const double texel = 2.0 * radius / map;
        for (const F3& axis : {light.right, light.up}) {
            const double a = static_cast<double>(dot(centre, axis)) + camera.position[0] * axis[0] +
                             camera.position[1] * axis[1] + camera.position[2] * axis[2];
            // Moves the centre down to a multiple of the texel along this light axis. With radius
            // 64 and a map of 2048 the texel is 0.0625; a coordinate of 10.1 becomes 161 * 0.0625
            // = 10.0625, a move of -0.0375. As the camera travels, the map then shifts by whole
            // texels and a standing object keeps the same samples.
            const double move = texel * std::floor(a / texel) - a;
            for (int i = 0; i < 3; ++i) centre[i] += static_cast<float>(move * axis[i]);
        }
        // The eye stands 300 m beyond the sphere on the light's side, so that objects up to there
        // can still cast shadows into the slice.
        const float lift = radius + 300.0f;
        const F3 eye{centre[0] + to_light[0] * lift, centre[1] + to_light[1] * lift, centre[2] + to_light[2] * lift};
        const Mat4 view = math::look_at(eye, centre, light.reference_up);
        Mat4 projection{};
        projection[0] = 1.0f / radius;
        projection[5] = 1.0f / radius;
        // Depth runs from 0 at the eye to 1 at 2 * radius + 300, the far side of the sphere as
        // seen from the eye. For radius 50 that is 400 m. This must change together with the lift
        // above, or the far side of the slice would be clipped.
        projection[10] = -1.0f / (2 * radius + 300.0f);
        projection[15] = 1.0f;
        out.push_back(math::mul(projection, view));
        near = far;
    }
    return out;
}

// Finds the part of a cascade's map that shaded points can read, so the rest need not be drawn. It
// describes the visible slice as a convex region, finds its corners, projects them into the map
// and takes their bounding rectangle with a margin. The edges are distances from the camera in
// metres, and the receivers' heights are relative to it.
TexelRect cascade_scissor(const camera::Camera& camera, float aspect, float near_edge, float far_edge,
                          const Mat4& cascade, std::uint32_t map_size, std::optional<HeightSpan> receivers) {
    const TexelRect whole{0, 0, map_size, map_size};
    // The side planes below hold for a centred perspective view only, so an orthographic or
    // shifted camera gets the whole map.
    if (camera.ortho || camera.offset[0] != 0 || camera.offset[1] != 0 || map_size == 0) return whole;
    const CameraBasis c = camera_basis(camera);
    const float t = static_cast<float>(qm_core::math::tan(static_cast<double>(camera.fov_y) * 0.5));
    // The region as half-spaces n . p + d >= 0: the frustum's four sides, its
    // depths, and the receivers' heights.
    const float stretch = qm_core::math::sqrtf(1 + t * t * aspect * aspect + t * t);
    const float nearest = std::max(camera.near, near_edge / stretch);
    struct Plane {
        F3 n;
        float d;
    };
    std::vector<Plane> planes;
    for (float s : {-1.0f, 1.0f}) {
        // For each side, n . p >= 0 says that the offset along right is at most t * aspect times
        // the depth. These planes pass through the camera, which is the origin, hence d = 0.
        planes.push_back({{t * aspect * c.forward[0] - s * c.right[0], t * aspect * c.forward[1] - s * c.right[1],
                           t * aspect * c.forward[2] - s * c.right[2]},
                          0});
        planes.push_back(
            {{t * c.forward[0] - s * c.up[0], t * c.forward[1] - s * c.up[1], t * c.forward[2] - s * c.up[2]}, 0});
    }
    planes.push_back({c.forward, -nearest});
    // Depth never exceeds distance, so the far edge serves as a depth limit without correction.
    planes.push_back({{-c.forward[0], -c.forward[1], -c.forward[2]}, far_edge});
    if (receivers) {
        planes.push_back({{0, 1, 0}, -receivers->low});
        planes.push_back({{0, -1, 0}, receivers->high});
    }
    // Its corners: every point where three planes meet that lies inside the others.
    const float slack = 1e-3f * std::max(far_edge, 1.0f);
    std::vector<F3> corners;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        for (std::size_t j = i + 1; j < planes.size(); ++j) {
            for (std::size_t k = j + 1; k < planes.size(); ++k) {
                const F3& a = planes[i].n;
                const F3& b = planes[j].n;
                const F3& e = planes[k].n;
                const F3 bc = cross(b, e);
                const float det = dot(a, bc);
                // Planes that are parallel or nearly so share no usable point, such as the near
                // and far planes or the two height limits.
                if (std::fabs(det) < 1e-6f) continue;
                const F3 ca = cross(e, a);
                const F3 ab = cross(a, b);
                F3 p{};
                for (int m = 0; m < 3; ++m) {
                    // Cramer's rule for the three equations n . p = -d, with the cross products as
                    // cofactors.
                    p[m] = -(planes[i].d * bc[m] + planes[j].d * ca[m] + planes[k].d * ab[m]) / det;
                }
                const bool inside = std::ranges::all_of(planes, [&](const Plane& q) { return dot(q.n, p) + q.d >= -slack; });
                if (inside) corners.push_back(p);
            }
        }
    }
    // No corner means the slice misses the receivers' heights altogether, as when the camera looks
    // up over low ground, so nothing reads this cascade.
    if (corners.empty()) return {0, 0, 0, 0};
    // The cascade's projection is orthographic: w stays 1.
    const auto light_x = [&](const F3& p) { return cascade[0] * p[0] + cascade[4] * p[1] + cascade[8] * p[2] + cascade[12]; };
    const auto light_y = [&](const F3& p) { return cascade[1] * p[0] + cascade[5] * p[1] + cascade[9] * p[2] + cascade[13]; };
    float low_x = 2, low_y = 2, high_x = -2, high_y = -2;
    // The region is convex and the projection linear, so its extremes in the map are found at its
    // corners.
    for (const F3& p : corners) {
        low_x = std::min(low_x, light_x(p));
        high_x = std::max(high_x, light_x(p));
        low_y = std::min(low_y, light_y(p));
        high_y = std::max(high_y, light_y(p));
    }
    // Nothing shaded with this cascade lies farther than its edge from the camera.
    const float per_metre = qm_core::math::sqrtf(cascade[0] * cascade[0] + cascade[4] * cascade[4] + cascade[8] * cascade[8]);
    const float reach = far_edge * per_metre;
    // The camera is the origin, so elements 12 and 13 are its own clip position. The box of
    // far_edge around it cuts off frustum corners that are within the depth limit but beyond the
    // distance.
    low_x = std::max(low_x, cascade[12] - reach);
    high_x = std::min(high_x, cascade[12] + reach);
    low_y = std::max(low_y, cascade[13] - reach);
    high_y = std::min(high_y, cascade[13] + reach);
    // Margin in texels: the normal offset of at most 0.12 m, the soft look's
    // samples 1.5 texels aside, the filter's neighbour and two to spare.
    const float size = static_cast<float>(map_size);
    // Half the map size turns clip units into texels. For a radius of 60 and a map of 2048, 0.12 /
    // 60 * 1024 is about 2.05, rounded up to 3, and 5 more make 8.
    const float margin = std::ceil(0.12f * per_metre * size * 0.5f) + 5.0f;
    // Clip x -1..1 runs left to right over the map, y 1..-1 top to bottom.
    const float left = std::clamp(std::floor((low_x + 1) * 0.5f * size - margin), 0.0f, size);
    const float right = std::clamp(std::ceil((high_x + 1) * 0.5f * size + margin), 0.0f, size);
    const float top = std::clamp(std::floor((1 - high_y) * 0.5f * size - margin), 0.0f, size);
    const float bottom = std::clamp(std::ceil((1 - low_y) * 0.5f * size + margin), 0.0f, size);
    // Clamping can leave no width or height when the region lies beside the map. The negated
    // comparisons also catch NaN, which must not reach the unsigned conversions.
    if (!(right > left) || !(bottom > top)) return {0, 0, 0, 0};
    return {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(right - left),
            static_cast<std::uint32_t>(bottom - top)};
}

// Places the camera on a globe and derives the sun, moons, local axes and view distance for it.
// The planet's first place is the world's origin; without one, latitude 45 and longitude 0 stand
// in.
PlanetZoom planet_zoom(const settings::Settings& settings, const std::optional<qm_formats::overview::Planet>& planet,
                       const WorldPoint& camera, float view_distance) {
    PlanetZoom z;
    double lat0 = 45, lon0 = 0, rotation = 0;
    if (planet && !planet->places.empty()) {
        lat0 = planet->places.front().latitude;
        lon0 = planet->places.front().longitude;
        rotation = planet->places.front().heading;
    }
    const double radius = settings.planet_radius;
    // Metres along the surface for one degree of latitude.
    const double k = radius * kPi / 180;
    const double rho = rotation * kDegree;
    // Turns the world's x and z by the place's heading into east and north. With heading 0 east is
    // x and north is z.
    const double east = camera[0] * qm_core::math::cos(rho) - camera[2] * qm_core::math::sin(rho);
    const double north = camera[0] * qm_core::math::sin(rho) + camera[2] * qm_core::math::cos(rho);
    const double lat = std::clamp(lat0 + north / k, -89.9, 89.9);
    // A degree of longitude shrinks with the cosine of the latitude, which is held at 0.01 or more
    // so that a place near a pole does not divide by almost zero. Adding 180 before fmod and
    // taking it off again wraps the result to -180..180: 182 becomes 362, then 2, then -178.
    double lon = std::fmod(lon0 + east / (k * std::max(qm_core::math::cos(lat0 * kDegree), 0.01)) + 180, 360);
    // fmod keeps the sign of its first operand, so a negative remainder needs another full turn.
    if (lon < 0) lon += 360;
    lon -= 180;
    const auto sky = qm_core::orbit::SkyState::at(settings.orbit, {lat, lon, radius}, settings.unix_seconds())
                         .value_or(qm_core::orbit::SkyState{});
    for (int i = 0; i < 3; ++i) z.sun[i] = static_cast<float>(sky.sun_direction[i]);
    const double y = camera[1];
    z.globe = {static_cast<float>(radius), static_cast<float>(y), static_cast<float>(30 + 0.004 * std::max(y, 0.0)), 0};
    const double sf = qm_core::math::sin(lat * kDegree), cf = qm_core::math::cos(lat * kDegree);
    const double sl = qm_core::math::sin(lon * kDegree), cl = qm_core::math::cos(lon * kDegree);
    // East, up and north at this place, in a frame whose third axis runs through the north pole.
    // At latitude 0 and longitude 0 they are (0, 1, 0), (1, 0, 0) and (0, 0, 1).
    z.axes[0] = {static_cast<float>(-sl), static_cast<float>(cl), 0, 0};
    z.axes[1] = {static_cast<float>(cf * cl), static_cast<float>(cf * sl), static_cast<float>(sf), 0};
    z.axes[2] = {static_cast<float>(-sf * cl), static_cast<float>(-sf * sl), static_cast<float>(cf), 0};
    // The change to the orbital view starts at 8000 m and is complete at 120000 m; at 64000 m it
    // stands at exactly one half.
    const float q = smoothstep01(std::clamp(static_cast<float>((y - 8000) / 112000), 0.0f, 1.0f));
    z.orbit = q;
    // Below full orbit the distance grows by 40 m for each metre of height, so 1000 m up adds 40
    // km. From there on it is in effect unlimited.
    z.view_distance = q >= 1 ? 1e12f : view_distance + 40.0f * static_cast<float>(std::max(y, 0.0));
    const auto moons = zoom::moons_from(sky, y);
    for (int i = 0; i < 3; ++i) z.moons[i] = vec4(moons[i].direction, moons[i].half_angle);
    return z;
}

// Packs the values of the post pass into its uniform. Settings and camera must be set and the
// internal height must not be zero, while zoom may be null and then the plain sky bodies are used.
PostUniform post_uniform(const PostInputs& in) {
    const settings::Settings& st = *in.settings;
    const camera::Camera& cam = *in.camera;
    PostUniform p{};
    const float aspect = static_cast<float>(in.internal_width) / static_cast<float>(in.internal_height);
    const float t = static_cast<float>(qm_core::math::tan(static_cast<double>(cam.fov_y) * 0.5));
    p.size = {static_cast<float>(in.internal_width), static_cast<float>(in.internal_height),
              static_cast<float>(in.output_width), static_cast<float>(in.output_height)};
    p.lens = {aspect * t, t, cam.near, in.terrain_distance};
    p.fog = vec4(in.sky.fog_colour, 150.0f);
    p.sky = vec4(in.sky.sky_colour, 300.0f);
    // Direction through the middle of the picture, moved aside by the lens offset. It is
    // deliberately left without normalising: its part along the basis forward stays 1, which
    // matches the tangents in lens.
    F3 centre = in.basis.forward;
    for (int i = 0; i < 3; ++i) {
        centre[i] -= in.basis.right[i] * (aspect * t * cam.offset[0]) + in.basis.up[i] * (t * cam.offset[1]);
    }
    p.forward = vec4(centre, cam.ortho ? cam.ortho->half_height : 0.0f);
    p.right = vec4(in.basis.right, cam.ortho ? cam.ortho->near : 0.0f);
    p.up = vec4(in.basis.up, cam.ortho ? cam.ortho->far : 0.0f);
    p.sliders = {};
    p.slider_state = {0, 9, pixel_scale(in.output_height), world_outline(st.unlit, st.outline_style)};
    // Planet zoom replaces the sun's direction but keeps the fourth value of the ordinary sun.
    p.sun = in.zoom ? vec4(in.zoom->sun, in.bodies.sun[3]) : in.bodies.sun;
    if (st.fixed_sky) {
        // A fixed sky holds sixteen numbers, four for the sun and then four for each moon, so moon
        // 2 takes entries 12 to 15. It changes what is displayed, while p.sun keeps the computed
        // sun.
        const auto& f = *st.fixed_sky;
        p.display_sun = {f[0], f[1], f[2], f[3]};
        for (int i = 0; i < 3; ++i) p.moons[i] = {f[4 + 4 * i], f[5 + 4 * i], f[6 + 4 * i], f[7 + 4 * i]};
    } else {
        p.display_sun = p.sun;
        for (int i = 0; i < 3; ++i) p.moons[i] = in.zoom ? in.zoom->moons[i] : in.bodies.moons[i];
    }
    p.moon_colours = {Vec4{0.36625269f, 0.4125427f, 0.74540436f, 0}, Vec4{0.74540436f, 0.38132611f, 0.3515327f, 0},
                      Vec4{0.3467041f, 0.74540436f, 0.77582234f, 0}};
    p.stars = in.bodies.stars;
    p.grid = in.grid;
    p.loom = {0, in.sky.loom_sunlight, in.sky.loom_moonlight, 0};
    const float fade = altitude_fade(cam.position[1]);
    p.precip = {st.rain * fade, st.snow * fade, weather_seconds(st.seconds), st.cloud_cover};
    const float wd = st.wind_direction;
    // Wind as a vector from its angle in radians, with the bare strength kept beside it.
    p.wind = {qm_core::math::cosf(wd) * st.wind_strength, qm_core::math::sinf(wd) * st.wind_strength, st.wind_strength, 0};
    p.clouds = in.clouds;
    p.water = {in.water.surface, in.water.fog_length, in.water.under, 0};
    p.water_deep = vec4(in.water.deep, 0);
    p.water_shallow = vec4(in.water.shallow, 0);
    p.orbit = {in.zoom ? in.zoom->orbit : 0.0f, 0, 0, 0};
    return p;
}

// Carries out all the processor's work for a frame and returns the plan, or an error when the
// targets cannot be built or the gear intake fails. A missing world is allowed: the steps that
// need one are skipped and sky, cascades and uniforms are still filled.
Result<FramePlan> plan_frame(Renderer::State& s, const DrawRecord& record) {
    FramePlan plan;
    plan.started = std::chrono::steady_clock::now();
    Device& device = *s.device;
    const settings::Settings& st = record.settings;
    const camera::Camera& cam = record.camera;

    read_back_times(s);
    // The targets follow the tier of the settings and the output size.
    s.tier = st.desktop;
    // Targets are rebuilt only when tier or size differs from what they were built for. This comes
    // first because the aspect and the uniforms below read the internal size.
    if (s.targets_tier != s.tier || !(s.targets_size == OutputSize{s.width, s.height})) {
        if (auto built = build_targets(s); !built) return std::unexpected(built.error());
    }
    const settings::Limits limits = st.limits();
    Counters& counters = plan.counters;
    counters.texture_memory = s.targets.memory_bytes;

    LoadedWorld* world = s.world.get();
    if (world != nullptr) {
        // Finished bakes come in first; a refused look is said once and its
        // wearers stay bare.
        if (world->gear_cache) {
            const GearCache::Upload upload = [&](const gear::BakedLod& level) {
                return upload_character(device, s.groups.character_texture.get(), level, false);
            };
            auto intake = world->gear_cache->intake(st.desktop, upload);
            if (!intake) return std::unexpected(GpuError{std::move(intake.error())});
            counters.baked_looks_taken = intake->taken;
            for (const std::string& text : intake->refused) {
                std::fprintf(stderr, "quillmarn: a character look was refused: %s\n", text.c_str());
            }
        }
        // Follows the intake so that looks taken in this frame are counted, and the assignment of
        // texture_memory above, to which it adds.
        add_character_memory(*world, counters);
        counters.texture_memory += world->texture_bytes;
        // The cover belongs to the frame's record, so a record without one clears what an earlier
        // frame left behind.
        if (record.walk_cover != nullptr) {
            world->walk_cover = *record.walk_cover;
        } else {
            world->walk_cover.reset();
        }
        if (record.leaf_tick != nullptr) {
            const SharedLeafTick& leaf = *record.leaf_tick;
            world->leaf_tick = LeafTick{leaf.tick, leaf.rate};
            // Cleared first, so that a record with a tick but no clock does not go on using the
            // previous clock.
            world->leaf_clock.reset();
            if (leaf.clock) world->leaf_clock = LeafClock{leaf.clock->wind, leaf.clock->epoch};
            world->kicks.receive(world->tiles(), leaf.tick, leaf.rate, {});
            static const std::map<std::uint64_t, std::uint32_t> kNoTicks;
            const auto& ticks = leaf.display_ticks != nullptr ? *leaf.display_ticks : kNoTicks;
            const auto local = ticks.find(leaf.local_entity);
            // Prediction for the local entity runs at its own display tick when it has one, and
            // otherwise at the shared tick. It comes after receive, which brings in the world's
            // state for that tick.
            world->kicks.predict(world->tiles(), leaf.pushes, leaf.local_entity,
                                 local != ticks.end() ? local->second : leaf.tick);
            world->pushes.assign(leaf.pushes.begin(), leaf.pushes.end());
            world->display_ticks = ticks;
        }
    }

    // Camera.
    const float aspect = static_cast<float>(s.targets.internal.width) / static_cast<float>(s.targets.internal.height);
    const math::Mat4 view_proj = cam.view_projection(aspect);
    const camera::Frustum frustum(view_proj);
    const CameraBasis basis = camera_basis(cam);
    const WorldPoint camera_at{cam.position[0], cam.position[1], cam.position[2]};

    // Sky: the settings' moment at their place; a sky the orbit model refuses
    // shows as an empty one rather than stopping the frame.
    const qm_core::orbit::SkyState sky =
        qm_core::orbit::SkyState::at(st.orbit, {st.latitude, st.longitude, st.planet_radius}, st.unix_seconds())
            .value_or(qm_core::orbit::SkyState{});
    const SkyValues sky_light = sky_values(sky, st.cloud_cover, cam.position[1], st.loom);
    const settings::SkyBodies bodies = st.sky_bodies();

    // Cascades.
    const std::vector<float> edges = cascade_far_edges(st.desktop, limits.shadow_distance);
    // Needs the sun from sky_light, so the sky must be worked out before the cascades.
    const std::vector<Mat4> cascades = fit_cascades(cam, aspect, edges, {sky_light.sun[0], sky_light.sun[1], sky_light.sun[2]},
                                                    limits.shadow_map_size);
    plan.cascades = static_cast<std::uint32_t>(edges.size());
    plan.cascade_edges = edges;
    // A shadow texel can be read from up to a cascade texel's diagonal and
    // the filter's reach beyond the last edge; 20 m covers both.
    const ShadowReceivers receivers =
        world != nullptr && !edges.empty() ? shadow_receivers(*world, cam.position, edges.back() + 20) : ShadowReceivers{};
    for (std::size_t c = 0; c < edges.size() && c < cascades.size(); ++c) {
        // The first cascade starts at distance 0, and the scissor itself raises that to the
        // camera's near plane.
        plan.cascade_scissors.push_back(cascade_scissor(cam, aspect, c == 0 ? 0.0f : edges[c - 1], edges[c], cascades[c],
                                                        limits.shadow_map_size, receivers.heights));
    }
    // A hole near the camera rules out drawing terrain shadows from the far side only.
    plan.terrain_shadow_far_side = !receivers.holes && s.far_side_terrain_shadows;
    const auto grid_origin = light_grid_origin(cam.position[0], cam.position[2]);

    // World preparation.
    TilesTable table{};
    if (world != nullptr) {
        plan.world_drawn = true;
        FrameView view;
        view.camera = camera_at;
        view.settings = &st;
        view.limits = limits;
        // The view holds pointers to locals of this function and must not be kept after it
        // returns.
        view.frustum = &frustum;
        view.cascade_edges = edges;
        prepare_world(*world, device, view, table, plan.world, counters);
    }

    // Under water: the first loaded tile holding the camera.
    Underwater water;
    if (world != nullptr) {
        std::vector<std::array<std::int32_t, 2>> keys;
        // Keys are listed in tile order, which lets the index found below be used directly on
        // tiles().
        for (const auto& tile : world->tiles()) keys.push_back({tile.x, tile.z});
        if (const auto under = camera_tile(keys, cam.position[0], cam.position[2])) {
            if (const auto sample = world->tiles()[under->index].water_at(under->local_x, under->local_z)) {
                // Positive when the camera is below the surface: a level of 20 and a camera at
                // 18.5 give 1.5. A spot without water leaves the default values in place.
                const float depth = static_cast<float>(sample->level - cam.position[1]);
                water = underwater(depth, st.season, world->pack->library.palette, sample->look_word, sample->look_byte);
            }
        }
    }

    // Moving parts and the static parts' detail levels.
    plan.hide_parts = st.hide_parts;
    if (world != nullptr) {
        std::vector<TileParts> parts;
        for (std::size_t i = 0; i < world->tile_gpus.size(); ++i) {
            parts.push_back({world->tiles()[i].x, world->tiles()[i].z, world->tile_gpus[i].moving_parts});
        }
        static const std::set<std::uint64_t> kNoHidden;
        static const std::map<std::uint64_t, WorldPoint> kNoMoved;
        plan.moving = moving_part_draws(plan.world.visible, parts, table,
                                        record.hidden_parts != nullptr ? *record.hidden_parts : kNoHidden,
                                        record.moved_parts != nullptr ? *record.moved_parts : kNoMoved, st.hide_parts);
        const PartLevelSettings levels{st.part_level_fixed, st.part_level};
        // The table has kTileSlots entries, so tiles beyond that are not looked up in it.
        for (std::size_t i = 0; i < world->tile_gpus.size() && i < kTileSlots; ++i) {
            TileGpu& tile = world->tile_gpus[i];
            if (!tile.parts_mesh || !tile.part_visibility) continue;
            // The index buffer is written only when a new list comes back.
            if (auto list = update_part_levels(*tile.part_visibility, table[i], levels, counters.static_parts_at_level)) {
                apply_part_indices(device, *tile.parts_mesh, *list);
            }
        }
    }

    // Lights, from every loaded tile.
    std::vector<FrameLight> lights;
    if (world != nullptr) {
        std::vector<TileLights> tile_lights;
        for (std::size_t i = 0; i < world->tiles().size() && i < kTileSlots; ++i) {
            tile_lights.push_back({{table[i][0], table[i][1], table[i][2]}, world->tiles()[i].client.lights});
        }
        lights = gather_lights(tile_lights);
    }
    plan.light_bytes = light_bytes(lights);
    // The grid is built around the same origin that goes into the frame uniform below. The two
    // must agree, or lights would be looked up in the wrong cells.
    plan.light_grid = light_grid(lights, grid_origin[0], grid_origin[1]);

    // Characters.
    if (world != nullptr) {
        CharacterView character_view;
        character_view.camera = camera_at;
        character_view.frustum = &frustum;
        character_view.view_proj = view_proj;
        character_view.fov_y = cam.fov_y;
        character_view.near = cam.near;
        character_view.full_detail = st.character_full_detail;
        character_view.seconds = st.seconds;
        plan.characters = plan_characters(world->character_world(), record.characters, character_view, counters);
    }

    // The frame uniform.
    FrameInputs in;
    in.view_proj = view_proj;
    in.cascades = cascades;
    in.far_edges = edges;
    in.sky = sky_light;
    in.forward = basis.forward;
    in.camera = camera_at;
    in.view_distance = limits.view_distance;
    in.far_distance = limits.far_distance;
    in.plant_distance = limits.plant_distance;
    in.wind_direction = st.wind_direction;
    in.wind_strength = st.wind_strength;
    in.seconds = st.seconds;
    in.season = st.season;
    in.snow_depth = st.snow_depth;
    in.unlit = st.unlit;
    in.outline_style = st.outline_style;
    in.fixed_night_look = st.night_look;
    if (world != nullptr) {
        const auto& library = world->pack->library;
        // Both the list of tufts and the first tuft's own list may be empty, so each is tested
        // before its front is read.
        if (!library.tufts.empty() && !library.tufts.front().first.empty()) in.grass_palette_index = library.tufts.front().first.front();
        if (!library.textures.empty()) in.border_layer = world->library_layer;
    }
    in.internal_width = s.targets.internal.width;
    in.internal_height = s.targets.internal.height;
    in.grid_origin = grid_origin;
    in.tiles = &table;
    // The window comes out of plan_characters, which is why the frame uniform is filled after the
    // characters.
    in.window = plan.characters.window;
    plan.frame = frame_uniform(in);
    plan.window_open = plan.frame.window[2] > 0;

    float terrain_distance = limits.far_distance;
    // Declared out here because post.zoom points into it and it must live until post_uniform has
    // run.
    std::optional<PlanetZoom> zoomed;
    if (st.planet_zoom) {
        plan.planet_zoom = true;
        zoomed = planet_zoom(st, world != nullptr ? world->pack->planet : std::nullopt, camera_at, limits.far_distance);
        // These overwrite fields of the finished frame uniform, so they have to follow
        // frame_uniform. The longer distance goes into the fog's fourth value and the post uniform
        // alike, which keeps both passes on one range.
        plan.frame.globe = zoomed->globe;
        for (int i = 0; i < 3; ++i) plan.frame.globe_axes[i] = zoomed->axes[i];
        for (int i = 0; i < 3; ++i) plan.frame.globe_sun[i] = zoomed->sun[i];
        terrain_distance = zoomed->view_distance;
        plan.frame.fog_colour[3] = terrain_distance;
    }
    // One-sided terrain needs every condition to hold. The tests run from left to right, so the
    // world is dereferenced only once it is known to exist.
    plan.terrain_both_sides = !s.front_faced_terrain || plan.planet_zoom || world == nullptr ||
                              !ground_seen_from_above(*world, plan.world.visible, cam.position);

    // The post uniform.
    PostInputs post;
    post.internal_width = s.targets.internal.width;
    post.internal_height = s.targets.internal.height;
    post.output_width = s.width;
    post.output_height = s.height;
    post.camera = &cam;
    post.basis = basis;
    post.terrain_distance = terrain_distance;
    post.sky = sky_light;
    post.bodies = bodies;
    post.settings = &st;
    // Grid and clouds are taken from the frame uniform rather than computed again, so that both
    // passes use the same values.
    post.grid = plan.frame.grid;
    post.clouds = plan.frame.clouds;
    post.water = water;
    post.zoom = zoomed ? &*zoomed : nullptr;
    plan.post = post_uniform(post);
    const PostView glow_view{basis.forward, basis.right, basis.up, static_cast<float>(post.internal_width),
                             static_cast<float>(post.internal_height), aspect,
                             static_cast<float>(qm_core::math::tan(static_cast<double>(cam.fov_y) * 0.5))};
    // Adds the glows to the post uniform just built; done earlier, they would be lost in the
    // assignment above.
    fill_post_glows(plan.post, glows(lights), glow_view);

    // The frame's own vertices: ground marks and effect solids.
    if (world != nullptr) {
        plan.ground = ground_vertices(record.ground_arcs, record.ground_pieces, camera_at);
        plan.solids = solid_vertices(record.solids, static_cast<std::size_t>(limits.solid_limit), camera_at);
    }
    return plan;
}

}  // namespace qm_render::gpu
