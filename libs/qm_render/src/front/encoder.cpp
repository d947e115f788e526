/*
 * Turns one FrontFrame into a flat, back-to-front list of Primitive instances plus uniforms, and
 * records the GPU passes that draw them. build_frame moves the animation state on and fills the
 * list; encode_frame uploads it, refreshes the ground cache, records the tile pass if there is
 * one, then the main pass. The first backdrop_count instances are the backdrop, and that split
 * decides draw ranges and opacity. Clock, planet placement, sky time, layout and ground cache live
 * in FrontRenderer::State between frames, so building a frame is not repeatable: each build starts
 * from what the last one left.
 */
#include "front/encoder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "front/atlas.hpp"
#include "front/controls.hpp"
#include "gpu/binding.hpp"
#include "gpu/target.hpp"
#include "qm_core/math.hpp"
#include "qm_render/front/cosmos.hpp"
#include "qm_render/front/icons.hpp"

namespace qm_render::front::gpu {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

double wall_clock_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before the epoch gives a negative count, which is raised to 0.
    return std::max(std::chrono::duration<double>(since).count(), 0.0);
}

// Reads what advance_placement leaves in the state, so within a frame it has to be called after
// it.
cosmos::Placement placement_of(const FrontRenderer::State& s) {
    return {s.backdrop_parallax, s.planet_place, s.planet_offset, s.backdrop_clock};
}

// Where the planet should stand, in fractions of the frame.
std::array<float, 2> planet_target(const FrontFrame& f) {
    const float W = f.width, H = f.height;
    const auto stage_rule = [&]() -> std::array<float, 2> {
        if (!f.stage) return {0.5f, 0.37f};
        const Box& s = *f.stage;
        // Centred over the stage, 0.55 of its width above its top edge. A stage at x 400, y 500,
        // 400 wide, in a 1200 x 1000 frame gives (600/1200, (500 - 220)/1000) = (0.5, 0.28). The
        // max guards the division and the clamp keeps the height within the middle of the frame.
        return {(s.x + s.w / 2) / std::max(W, 1.0f), std::clamp((s.y - 0.55f * s.w) / std::max(H, 1.0f), 0.2f, 0.8f)};
    };
    switch (f.backdrop_mode) {
        case kBackdropFront:
            // The compact upright case has to be tested before the general universe case, which
            // would otherwise take it.
            if (f.universe && f.compact && W < H) return {0.5f, 0.26f};
            if (f.universe) return {0.335f, 0.5f};
            return stage_rule();
        case kBackdropFrontAlt:
            if (f.universe && f.compact && W < H) return {0.5f, 0.74f};
            if (W < 1.35f * H) return {0.5f, 0.26f};
            return {0.335f, 0.5f};
        case kBackdropLoading:
            if (f.universe && f.compact && W > H) return {0.5f, 0.36f};
            return {0.5f, 0.44f};
        default: return stage_rule();
    }
}

// Moves the planet and parallax one step towards their targets. The first frame jumps to the
// target; a frozen frame neither moves the clock nor eases. A first frame that is not frozen goes
// on to the easing below, where build_frame's dt of 0 makes every step zero.
void advance_placement(FrontRenderer::State& s, const FrontFrame& f, bool first, float dt) {
    const auto target = planet_target(f);
    const bool frozen = f.still || f.backdrop_still;
    if (first) {
        s.planet_place = target;
        s.backdrop_mode = f.backdrop_mode;
        if (frozen) {
            s.planet_offset = {0, 0};
            return;
        }
    } else if (frozen) {
        // A frozen backdrop still follows a change of mode, or a stage that may have moved, by
        // jumping. Otherwise the planet stays where the last easing left it.
        if (f.backdrop_mode != s.backdrop_mode || f.stage) s.planet_place = target;
        s.backdrop_mode = f.backdrop_mode;
        s.planet_offset = {0, 0};
        return;
    }
    s.backdrop_mode = f.backdrop_mode;
    s.backdrop_clock += dt;
    const float c = s.backdrop_clock;
    std::array<float, 2> p{};
    if (f.pointer_parallax) {
        p = f.pointer;
    } else {
        const std::array<float, 2> base = f.focus ? *f.focus : std::array{0.5f, 0.5f};
        // Without a pointer the view drifts around the focus. The vertical sine runs at twice the
        // rate of the horizontal one, so the path is a flat figure of eight, closed about every 39
        // seconds (2 pi / 0.16).
        p = {base[0] + 0.055f * qm_core::math::sinf(0.16f * c), base[1] + 0.04f * qm_core::math::sinf(0.32f * c)};
    }
    for (float& v : p) v = std::clamp(v, 0.0f, 1.0f);
    // The exponential makes the easing independent of frame rate: one step of 0.05 s covers 1 -
    // exp(-0.29), about 25% of the gap, and two steps of 0.025 s leave the same remainder. A dt of
    // 0 gives 0, so nothing moves.
    const float ease_parallax = 1 - std::exp(-5.8f * dt);
    const float ease_place = 1 - std::exp(-4.2f * dt);
    const float ease_offset = 1 - std::exp(-4.6f * dt);
    for (std::size_t i = 0; i < 2; ++i) {
        s.backdrop_parallax[i] += (p[i] - s.backdrop_parallax[i]) * ease_parallax;
        s.planet_place[i] += (target[i] - s.planet_place[i]) * ease_place;
    }
    // The planet moves against the pointer: at most 12 pixels sideways and 9 up or down.
    const std::array<float, 2> swing{(s.backdrop_parallax[0] - 0.5f) * -24.0f, (s.backdrop_parallax[1] - 0.5f) * -18.0f};
    // The swing comes from the parallax that was already eased above, so the planet trails the
    // pointer by two easings.
    for (std::size_t i = 0; i < 2; ++i) s.planet_offset[i] += (swing[i] - s.planet_offset[i]) * ease_offset;
}

// Builds two stacked tiers from the stage box: the upper of half width l, from m and o high, the
// lower of half width g, from m + o and f high. A stage 220 wide and 200 high at y 100 gives g
// 110, l 85.8, m 122.3, o 74.7 and f 74.4. The foot m + o + f is then 271.4, which is y + h -
// 0.26g.
void push_pedestal(std::vector<Primitive>& out, const Box& stage, bool day) {
    const float k = std::clamp(stage.w / 220, 1.0f, 3.0f);
    const float g = stage.w / 2;
    const float l = 0.78f * g;
    const float m = stage.y + 0.26f * l;
    // On a stage too low for its width the max calls bring the tier heights down to 0 instead of
    // letting them turn negative.
    const float o = 0.62f * std::max(stage.h - 0.26f * l - 0.52f * g, 0.0f);
    const float f = std::max(stage.y + stage.h - 0.26f * g - (m + o), 0.0f);
    const float cx = stage.x + g;
    const Color body = day ? rgb8(10, 26, 42, 1) : rgb8(223, 180, 104, 0.85f);
    const Color shadow = day ? rgb8(10, 26, 42, 0.16f) : rgb8(0, 0, 0, 0.45f);
    // The shadow is pushed first so that the tiers cover it. Its box is centred on the foot of the
    // lower tier and has the 0.26 height to width ratio used for the ellipses.
    out.push_back({{cx - 1.12f * g, m + o + f - 0.2912f * g, 2.24f * g, 0.5824f * g}, vec(shadow), vec(shadow), {2, 0, 0, 0}, {}});
    push_shape(out, body, cx, m + o, g, f, k);
    // The upper tier goes after the lower one, so it lies on top where they meet.
    push_shape(out, body, cx, m, l, o, k);
    const Color ring = day ? rgb8(184, 131, 47, 0.8f) : rgb8(223, 180, 104, 0.8f);
    const auto at = [&](int i) {
        // Step 48 is a full turn, so the last segment ends where the first began and the ring
        // closes.
        const float a = 2 * kPi * static_cast<float>(i) / 48;
        return std::array{cx + 0.72f * l * qm_core::math::cosf(a), m + 0.1872f * l * qm_core::math::sinf(a)};
    };
    for (int i = 0; i < 48; ++i) {
        const auto a = at(i), b = at(i + 1);
        out.push_back(segment(a[0], a[1], b[0], b[1], 0.8f * k, ring));
    }
}

void push_hud_icons(std::vector<Primitive>& out, const FrontFrame& frame) {
    for (const icons::HudIconRun& run : frame.hud_icons) {
        // Relies on the triangle codes being consecutive, in the order up, right, down, left: the
        // difference from kTriangleUp indexes kTips, whose y points down the screen. Triangles
        // ignore run.rotation.
        if (run.kind >= icons::kTriangleUp && run.kind <= icons::kTriangleLeft) {
            static constexpr std::array<std::array<float, 2>, 4> kTips{{{0, -1}, {1, 0}, {0, 1}, {-1, 0}}};
            const auto tip = kTips[run.kind - icons::kTriangleUp];
            out.push_back({{run.x, run.y, run.size, run.size}, vec(run.color), vec(run.color), {12, tip[0], tip[1], 0}, {}});
            continue;
        }
        // A code past the triangles names no icon (an unknown macro icon is
        // 255): nothing is drawn for it.
        if (run.kind > icons::kTriangleLeft) continue;
        const float c = qm_core::math::cosf(run.rotation), s = qm_core::math::sinf(run.rotation);
        const float unit = run.size / 24;
        const auto place = [&](float u, float v) {
            // Turns a point of the 24 x 24 icon box about its centre (12, 12), then scales and
            // shifts it. With size 48 and a quarter turn, the top middle (12, 0) becomes (24, 12)
            // and lands at (x + 48, y + 24), so positive angles turn clockwise on screen.
            return std::array{run.x + (12 + (u - 12) * c - (v - 12) * s) * unit, run.y + (12 + (u - 12) * s + (v - 12) * c) * unit};
        };
        for (const icons::Segment& stroke : icons::cached_strokes(run.kind)) {
            const auto a = place(stroke[0], stroke[1]), b = place(stroke[2], stroke[3]);
            out.push_back(segment(a[0], a[1], b[0], b[1], 1.7f * unit, run.color));
        }
    }
}

// The wordmark in its 300 x 57 design box: ink strokes (the ring of the Q is
// the closed curve of 96 segments) and the accent quill and underline.
void push_wordmark(std::vector<Primitive>& out, const Box& box, bool light) {
    // The smaller ratio keeps the whole mark inside the box without distortion, and the rest is
    // split evenly. A 600 x 200 box gives s = 2, a mark 114 high and 43 left above and below.
    const float s = std::min(box.w / 300, box.h / 57);
    const float ox = box.x + (box.w - s * 300) / 2, oy = box.y + (box.h - s * 57) / 2;
    const Color ink = light ? rgb8(10, 26, 42) : rgb8(245, 240, 234);
    const Color accent = light ? rgb8(0, 123, 167) : rgb8(92, 225, 230);
    const auto line = [&](float x0, float y0, float x1, float y1) {
        out.push_back(segment(ox + x0 * s, oy + y0 * s, ox + x1 * s, oy + y1 * s, 3.6f * s, ink));
    };
    const auto polyline = [&](std::initializer_list<std::array<float, 2>> points) {
        // Needs at least one point, since the loop stops when the point after p is the end.
        for (auto p = points.begin(); p + 1 != points.end(); ++p) line((*p)[0], (*p)[1], (*(p + 1))[0], (*(p + 1))[1]);
    };
    for (int i = 0; i < 96; ++i) {
        const float a0 = 2 * kPi * static_cast<float>(i) / 96, a1 = 2 * kPi * static_cast<float>(i + 1) / 96;
        line(24 + 18 * qm_core::math::cosf(a0), 28.5f + 20 * qm_core::math::sinf(a0), 24 + 18 * qm_core::math::cosf(a1), 28.5f + 20 * qm_core::math::sinf(a1));
    }
    polyline({{52, 9}, {52, 38}, {55, 45}, {63, 48}, {71, 45}, {74, 38}, {74, 9}});  // U
    line(84, 9, 84, 48);                                                           // I
    polyline({{94, 9}, {94, 48}, {112, 48}});                                      // L
    polyline({{122, 9}, {122, 48}, {140, 48}});                                    // L
    polyline({{150, 48}, {150, 9}, {164, 34}, {178, 9}, {178, 48}});               // M
    polyline({{188, 48}, {200, 9}, {212, 48}});                                    // A
    line(193, 34, 207, 34);
    polyline({{222, 48}, {222, 9}, {236, 9}, {242, 12}, {244, 18}, {242, 24}, {236, 27}, {222, 27}});  // R
    line(232, 27, 244, 48);
    polyline({{254, 48}, {254, 9}, {278, 48}, {278, 9}});  // N
    const auto flourish = [&](float x0, float y0, float x1, float y1) {
        out.push_back(segment(ox + x0 * s, oy + y0 * s, ox + x1 * s, oy + y1 * s, 1.8f * s, accent, true));
    };
    flourish(32, 40, 46, 52);  // the quill through the Q
    flourish(52, 54, 278, 54);
}

void push_brands(std::vector<Primitive>& out, const FrontFrame& frame) {
    for (const Brand& brand : frame.brands) {
        bool light = frame.day;
        // Picks the colour scheme from what lies behind the brand: the panels are searched from
        // the last one back for one that is more than half opaque and holds the whole brand box.
        // If none does, the frame's day setting stands.
        for (auto it = frame.panels.rbegin(); it != frame.panels.rend(); ++it) {
            if (it->fill.a <= 0.5f || !it->rect.contains(brand.rect)) continue;
            // Weighted brightness of the fill: (0.2, 0.6, 0.5) gives 0.060 + 0.352 + 0.057 =
            // 0.469, so it counts as dark.
            light = 0.299f * it->fill.r + 0.587f * it->fill.g + 0.114f * it->fill.b >= 0.5f;
            break;
        }
        if (brand.ring) {
            progress_ring(out, brand.rect, brand.determinate, light, brand.progress, 0);
        } else {
            push_wordmark(out, brand.rect, light);
        }
    }
}

// Expects a quiet list already cut down by merge_quiet, because its boxes are written by index
// into the fixed slots of u.quiet.
FrameUniforms uniforms_of(const FrontFrame& copy, const FrontRenderer::State& s, const std::vector<Box>& quiet,
                          float hue_phase) {
    FrameUniforms u;
    u.viewport = {copy.width, copy.height, 1, static_cast<float>(quiet.size())};
    u.motion = {s.backdrop_clock, hue_phase, s.single_pass ? 1.0f : 0.0f, copy.day ? 1.0f : 0.0f};
    for (std::size_t i = 0; i < quiet.size(); ++i) u.quiet[i] = vec(quiet[i]);
    const float mx = copy.tv ? 40.0f : copy.compact ? 8.0f : 14.0f;
    const float my = copy.tv ? 30.0f : copy.compact ? 8.0f : 14.0f;
    // The field's margins shrink as reveal grows. With a margin of 14, a width of 1000 and reveal
    // 0.25, k is 0.75, the inset 10.5 and the field 979 wide; at reveal 1 it fills the frame.
    const float k = 1 - std::clamp(copy.reveal, 0.0f, 1.0f);
    u.field = {mx * k, my * k, copy.width - 2 * mx * k, copy.height - 2 * my * k};
    u.universe = {copy.universe_visible ? 1.0f : 0.0f, copy.interface_opacity, 0, 0};
    return u;
}

// A null result stands for the full pipeline, which lives in the state and not in RunPipelines;
// draw_runs depends on that meaning.
const RunPipeline* run_pipeline(const RunPipelines& runs, RunFamily family) {
    switch (family) {
        case RunFamily::ground: return &runs.ground;
        case RunFamily::stroke: return &runs.stroke;
        case RunFamily::ring: return &runs.ring;
        case RunFamily::glyph: return &runs.glyph;
        case RunFamily::panel: return &runs.panel;
        case RunFamily::rounded: return &runs.rounded;
        case RunFamily::shadow: return &runs.shadow;
        case RunFamily::picture: return &runs.picture;
        case RunFamily::full: break;
    }
    return nullptr;
}

// Whether the frame's ground comes from the ground cache: an opaque ground
// first in the backdrop. A cache holding another ground, or made at another
// size, is drawn anew on `encoder`, before the main pass that takes from it.
Result<bool> prepare_ground_cache(FrontRenderer::State& s, const BuiltFrame& built, wgpu::CommandEncoder& encoder) {
    // With no backdrop, instance 0 would be an interface shape or would not exist.
    if (built.backdrop_count == 0) return false;
    const Primitive& ground = built.instances[0];
    // The cache is painted over black and replaces what is in the target, so a translucent ground
    // cannot come from it. build_frame has already multiplied in the backdrop opacity, so a fading
    // backdrop is shaded directly.
    if (run_family(ground) != RunFamily::ground || ground.color.w != 1.0f) return false;
    wgpu::Device& device = *s.device;
    const std::array<float, 2> viewport{built.copy.width, built.copy.height};
    if (!s.ground_cache || s.ground_cache->width != s.config.width || s.ground_cache->height != s.config.height) {
        // Dropped before the new one is made, so a failure below leaves no cache rather than one
        // of the wrong size.
        s.ground_cache.reset();
        auto texture = device.create_texture({.label = "Front ground cache", .width = s.config.width,
                                              .height = s.config.height, .format = s.config.format,
                                              .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding |
                                                       WGPUTextureUsage_CopySrc});
        if (!texture) return std::unexpected(texture.error().text);
        auto view = device.create_view(*texture);
        if (!view) return std::unexpected(view.error().text);
        const WGPUBindGroupEntry entry = wgpu::view_binding(0, view->get());
        WGPUBindGroupDescriptor group{};
        group.label = wgpu::view("Front ground cache");
        group.layout = s.run_pipelines.cache_layout.get();
        group.entryCount = 1;
        group.entries = &entry;
        auto bind_group = device.create_bind_group(group);
        if (!bind_group) return std::unexpected(bind_group.error().text);
        // The key starts empty and is filled in after the pass below is recorded. Should that pass
        // fail to begin, the 0 x 0 viewport matches no later frame, since build_frame refuses such
        // sizes.
        s.ground_cache = GroundCache{Target{std::move(*texture), std::move(*view)}, std::move(*bind_group),
                                     s.config.width, s.config.height, {}, {}};
    } else if (s.ground_cache->ground == ground && s.ground_cache->viewport == viewport) {
        return true;
    }
    GroundCache& cache = *s.ground_cache;
    const auto attachment = wgpu::color_attachment(cache.picture.view.get(), {0, 0, 0, 1});
    WGPURenderPassDescriptor descriptor{};
    descriptor.label = wgpu::view("Front ground cache");
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    auto pass = wgpu::begin_pass(device, encoder, descriptor);
    if (!pass) return std::unexpected(pass.error().text);
    const auto& api = device.api();
    api.wgpuRenderPassEncoderSetPipeline(pass->get(), s.run_pipelines.ground.pipeline.get());
    api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, s.run_pipelines.ground.bind_group.get(), 0, nullptr);
    api.wgpuRenderPassEncoderSetVertexBuffer(pass->get(), 0, s.instances.get(), 0, WGPU_WHOLE_SIZE);
    // Draws instance 0 of the shared buffer, so the frame's instances must have been written
    // before this is called.
    api.wgpuRenderPassEncoderDraw(pass->get(), 6, 1, 0, 0);
    // Has to end here, because an encoder can have just one pass open and the main pass follows on
    // the same one.
    wgpu::end_pass(device, *pass);
    cache.ground = ground;
    cache.viewport = viewport;
    return true;
}

// Draws the backdrop, the bodies if shown, and the interface in one pass. The result tells whether
// timestamps were written, so the caller knows if there is a measurement to read.
Result<bool> main_pass(FrontRenderer::State& s, const BuiltFrame& built, WGPUTextureView target,
                       wgpu::CommandEncoder& encoder, bool timestamps_allowed, bool cached_ground,
                       bool ground_copied) {
    wgpu::Device& device = *s.device;
    const FrontFrame& copy = built.copy;
    // In these cases the target already holds something the frame goes over, so it is loaded and
    // not cleared to black.
    const bool load = copy.overlay || copy.backdrop_mode == kBackdropPlain || built.local_tile;
    WGPURenderPassColorAttachment attachment = wgpu::color_attachment(target, {0, 0, 0, 1});
    if (load || ground_copied) attachment.loadOp = WGPULoadOp_Load;
    WGPURenderPassDescriptor descriptor{};
    descriptor.label = wgpu::view(s.single_pass ? "Single-pass front screen" : "Full front screen");
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    // One measurement in flight at a time, and none over the tile pass.
    FrontTimestamps* stamps = timestamps_allowed && s.timestamps && s.timestamps->idle() && !built.local_tile
                                  ? &*s.timestamps
                                  : nullptr;
    WGPUPassTimestampWrites writes{};
    if (stamps) {
        writes.querySet = stamps->queries.get();
        writes.beginningOfPassWriteIndex = 0;
        // With writes inside the pass, index 0 is the start, 1 the boundary between backdrop and
        // interface, and 2 the end. Without them, 1 is the end.
        writes.endOfPassWriteIndex = stamps->inside_pass ? 2 : 1;
        descriptor.timestampWrites = &writes;
    }
    auto pass = wgpu::begin_pass(device, encoder, descriptor);
    if (!pass) return std::unexpected(pass.error().text);
    const auto& api = device.api();
    // Restores the state draw_runs expects on entry. The vertex buffer is set too, because the
    // body meshes take over the same slot.
    const auto use_front_pipeline = [&] {
        api.wgpuRenderPassEncoderSetPipeline(pass->get(), s.pipeline.get());
        api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, s.bind_group.get(), 0, nullptr);
        api.wgpuRenderPassEncoderSetVertexBuffer(pass->get(), 0, s.instances.get(), 0, WGPU_WHOLE_SIZE);
    };
    const auto draw = [&](std::size_t first, std::size_t end) {
        // Replaces instance 0 when the range starts there. Both flags imply a backdrop whose first
        // instance is the ground. A copied ground is already in the target and is skipped; a
        // cached one is drawn from its texture.
        if (first == 0 && end > 0 && ground_copied) {
            first = 1;
        } else if (first == 0 && end > 0 && cached_ground) {
            const RunPipeline& copy = s.run_pipelines.cached_ground;
            api.wgpuRenderPassEncoderSetPipeline(pass->get(), copy.pipeline.get());
            api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, copy.bind_group.get(), 0, nullptr);
            api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 1, s.ground_cache->bind_group.get(), 0, nullptr);
            api.wgpuRenderPassEncoderDraw(pass->get(), 6, 1, 0, 0);
            // draw_runs takes the full pipeline to be bound and would not set it itself for a
            // first run that needs it.
            use_front_pipeline();
            first = 1;
        }
        draw_runs(s, pass->get(), built.instances, first, end);
    };
    use_front_pipeline();
    const std::size_t backdrop = built.backdrop_count;
    if (copy.universe_visible) {
        // The plain ground and, with the bodies, the dark field box; then the
        // bodies over them and the rest of the backdrop over the bodies.
        draw(0, std::min<std::size_t>(copy.globe_bodies ? 2 : 1, backdrop));
        if (copy.globe_bodies && s.universe) {
            const FrontUniverse& u = *s.universe;
            for (std::size_t j = 0; j < kBodies; ++j) {
                const wgpu::GpuMesh& mesh = u.meshes[j];
                api.wgpuRenderPassEncoderSetPipeline(pass->get(), u.pipeline.get());
                api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, u.bind_groups[j].get(), 0, nullptr);
                api.wgpuRenderPassEncoderSetVertexBuffer(pass->get(), 0, mesh.vertices.get(), 0, WGPU_WHOLE_SIZE);
                api.wgpuRenderPassEncoderSetIndexBuffer(pass->get(), mesh.indices.get(), WGPUIndexFormat_Uint32, 0,
                                                        WGPU_WHOLE_SIZE);
                api.wgpuRenderPassEncoderDrawIndexed(pass->get(), mesh.index_count, 1, 0, 0, 0);
            }
            use_front_pipeline();
        }
        // Starts at 2 whether or not the bodies are shown, so without them the field box, instance
        // 1, is not drawn at all. For a backdrop of fewer than three shapes the range is empty and
        // draw_runs does nothing.
        draw(2, backdrop);
    } else {
        // Over the local tile the tile pass's own ground stands in for the
        // backdrop's opaque one, which would hide the tile.
        draw(built.local_tile ? 1 : 0, backdrop);
    }
    if (stamps && stamps->inside_pass) api.wgpuRenderPassEncoderWriteTimestamp(pass->get(), stamps->queries.get(), 1);
    if (!copy.backdrop_only) draw(backdrop, built.instances.size());
    wgpu::end_pass(device, *pass);
    return stamps != nullptr;
}

}  // namespace

// Joins neighbouring instances of one family into a single draw without reordering, as the list
// order is the paint order. Stroke, stroke, glyph at 5 to 7 become a draw of two from 5 and a draw
// of one from 7. The full pipeline must be bound on entry and is bound again on return.
void draw_runs(const FrontRenderer::State& s, WGPURenderPassEncoder pass, std::span<const Primitive> instances,
               std::size_t first, std::size_t end) {
    const auto& api = s.device->api();
    const RunPipeline* current = nullptr;  // the full pipeline
    for (std::size_t i = first; i < end;) {
        const RunFamily family = run_family(instances[i]);
        std::size_t next = i + 1;
        while (next < end && run_family(instances[next]) == family) ++next;
        const RunPipeline* wanted = run_pipeline(s.run_pipelines, family);
        if (wanted != current) {
            api.wgpuRenderPassEncoderSetPipeline(pass, wanted ? wanted->pipeline.get() : s.pipeline.get());
            api.wgpuRenderPassEncoderSetBindGroup(pass, 0, wanted ? wanted->bind_group.get() : s.bind_group.get(), 0,
                                                  nullptr);
            current = wanted;
        }
        // The last argument is the first instance, which makes the draw read its slice of the
        // bound buffer.
        api.wgpuRenderPassEncoderDraw(pass, run_vertices(family), static_cast<std::uint32_t>(next - i), 0,
                                      static_cast<std::uint32_t>(i));
        i = next;
    }
    if (current != nullptr) {
        api.wgpuRenderPassEncoderSetPipeline(pass, s.pipeline.get());
        api.wgpuRenderPassEncoderSetBindGroup(pass, 0, s.bind_group.get(), 0, nullptr);
    }
}

// Reduces the list to the number of boxes the uniforms can hold. Each round replaces the pair
// whose common bounding box adds the least area, so coverage can grow but no box is lost.
void merge_quiet(std::vector<Box>& quiet) {
    const auto area = [](const Box& b) { return b.w * b.h; };
    while (quiet.size() > kMaxQuietBoxes) {
        std::size_t best_i = 0, best_j = 1;
        float best = 0;
        Box best_union;
        bool found = false;
        for (std::size_t i = 0; i < quiet.size(); ++i) {
            for (std::size_t j = i + 1; j < quiet.size(); ++j) {
                const Box& a = quiet[i];
                const Box& b = quiet[j];
                const float left = std::min(a.x, b.x), top = std::min(a.y, b.y);
                const Box u{left, top, std::max(a.right(), b.right()) - left, std::max(a.bottom(), b.bottom()) - top};
                // The area the union covers beyond the two boxes. Two 10 x 10 boxes side by side
                // cost 0; with a gap of 10 between them the cost is 300 - 200 = 100; overlapping
                // boxes can go below 0.
                const float cost = area(u) - area(a) - area(b);
                if (!found || cost < best) {
                    found = true;
                    best = cost;
                    best_i = i;
                    best_j = j;
                    best_union = u;
                }
            }
        }
        const std::size_t n = quiet.size();
        // Fills the two gaps from the tail, j before i. With five boxes and the pair 1 and 3, box
        // 4 moves to slot 3 and from there to slot 1, so 0, 4 and 2 survive. The other order would
        // copy box 3 into slot 1 and cut off box 4.
        quiet[best_j] = quiet[n - 1];
        quiet[best_i] = quiet[n - 2];
        quiet.resize(n - 2);
        push_quiet(quiet, best_union);
    }
}

// Collects all shapes in paint order and the uniforms that go with them. It touches the renderer
// state even for a frame that is never drawn, and a bad size or time is refused before any of that
// state changes.
Result<BuiltFrame> build_frame(FrontRenderer::State& s, const FrontFrame& frame) {
    // Written as a negated conjunction so that NaN, which fails each comparison, is refused as
    // well.
    if (!(std::isfinite(frame.width) && frame.width > 0 && std::isfinite(frame.height) && frame.height > 0 &&
          std::isfinite(frame.time))) {
        return std::unexpected("front frame dimensions/time must be finite");
    }
    BuiltFrame built{layer_from_frame(frame), {}, 0, {}, false};
    FrontFrame& copy = built.copy;
    copy.universe_visible = s.universe && (copy.universe || copy.backdrop_mode == kBackdropUniverse) &&
                            copy.backdrop_mode != kBackdropLocalTile && copy.backdrop_mode != kBackdropPlain;
    // The backdrop's sky is seen from the continent on the planet shown.
    if (s.universe) {
        const UniversePlace& place = s.universe->place;
        copy.sky_observer = std::array<double, 3>{place.latitude, place.longitude, place.radius};
    }

    // A still frame reuses the sky time of an earlier one so that the sky does not move. The first
    // frame has none to reuse and takes the other branch even when still.
    if (s.sky_time && (copy.still || copy.backdrop_still)) {
        copy.sky_time = s.sky_time;
    } else {
        const double t = copy.sky_time ? *copy.sky_time : wall_clock_seconds();
        s.sky_time = t;
        copy.sky_time = t;
    }

    const bool first = !s.previous_time;
    // A clock that steps back counts as 0, and a pause of 3 seconds counts as 0.05, so the
    // animation resumes without a leap.
    const float dt = first ? 0.0f : static_cast<float>(std::clamp(copy.time - *s.previous_time, 0.0, 0.05));
    s.previous_time = copy.time;
    advance_placement(s, copy, first, dt);
    const cosmos::Placement placement = placement_of(s);

    // Kept for universe_view and universe_bodies_view. Overlays, camera frames and the two
    // excluded modes leave the last layout in place.
    if (copy.backdrop_mode != kBackdropLocalTile && copy.backdrop_mode != kBackdropPlain && !copy.overlay && !copy.camera) {
        s.cosmos_layout = FrontRenderer::State::CachedLayout{cosmos::universe_layout(copy, placement), copy.width, copy.height};
    }
    s.single_pass = copy.single_pass || s.fallback_engaged;
    // Done before any text of this frame is converted, so that a flush cannot pull glyphs from
    // under instances already built.
    if (s.shelf_top >= text::kFlushShelfTop) text::atlas_flush(s);

    cosmos::Cosmos backdrop = cosmos::draw(copy, placement, s.single_pass);
    built.local_tile = copy.backdrop_mode == kBackdropLocalTile && s.local_mesh.has_value();
    // A layer over the world with no backdrop of its own (its opacity 0)
    // leaves the backdrop's shapes out: each would only blend in at alpha 0,
    // the ground one over every pixel of the screen.
    if (!(copy.backdrop_opacity > 0) && !copy.universe_visible && !built.local_tile) backdrop.primitives.clear();
    if (copy.backdrop_mode == kBackdropPlain) backdrop.labels.clear();
    if (copy.universe_visible) {
        // The first two shapes, the ground and the field box, keep their strength; the shapes
        // drawn over the bodies fade.
        for (std::size_t i = 2; i < backdrop.primitives.size(); ++i) {
            backdrop.primitives[i].color.w *= copy.universe_fade;
            backdrop.primitives[i].secondary.w *= copy.universe_fade;
        }
        for (TextRun& label : backdrop.labels) label.color.a *= copy.universe_fade;
    }

    std::vector<Primitive>& out = built.instances;
    out = std::move(backdrop.primitives);
    // Taken before the backdrop labels are appended. Their glyphs therefore count as interface:
    // they get interface_opacity, and a backdrop_only frame leaves them out.
    built.backdrop_count = out.size();
    std::vector<Box> quiet;
    // Target pixels per frame unit: a 1920 wide target for a 1280 wide frame gives 1.5.
    const float scale = static_cast<float>(s.config.width) / copy.width;

    if (auto done = text::convert_backdrop_labels(s, copy, backdrop.labels, out, quiet, scale); !done) {
        return std::unexpected(done.error());
    }
    for (const Stroke& st : copy.strokes_under) out.push_back(segment(st.x0, st.y0, st.x1, st.y1, st.width, st.color));
    if (copy.stage && copy.backdrop_mode != kBackdropPlain) push_pedestal(out, *copy.stage, copy.day);
    convert_panels(copy, out, quiet);
    if (auto done = convert_controls(s, copy, out, quiet, scale); !done) return std::unexpected(done.error());
    push_hud_icons(out, copy);
    for (const Stroke& st : copy.strokes_over) out.push_back(segment(st.x0, st.y0, st.x1, st.y1, st.width, st.color));
    push_brands(out, copy);
    if (auto done = text::convert_text_runs(s, copy, out, quiet, scale); !done) return std::unexpected(done.error());
    if (copy.cursor) {
        if (auto done = text::push_cursor(s, out, *copy.cursor, scale); !done) return std::unexpected(done.error());
    }
    // Must come after the last step that adds quiet boxes and before uniforms_of stores them.
    merge_quiet(quiet);
    built.uniforms = uniforms_of(copy, s, quiet, backdrop.hue_phase);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float opacity = i < built.backdrop_count ? copy.backdrop_opacity : copy.interface_opacity;
        out[i].color.w *= opacity;
        out[i].secondary.w *= opacity;
    }
    return built;
}

// Records one whole frame on the caller's encoder without submitting it. The passes read the
// shared instance buffer from its start, so it holds one frame's list at a time. On success the
// value is main_pass's answer about timestamps.
Result<bool> encode_frame(FrontRenderer::State& s, const FrontFrame& frame, WGPUTextureView target,
                          wgpu::CommandEncoder& encoder, bool timestamps_allowed, bool configured_size,
                          WGPUTexture copyable) {
    auto built = build_frame(s, frame);
    if (!built) return std::unexpected(built.error());
    wgpu::Device& device = *s.device;
    device.write_buffer(s.frame_uniforms, 0, &built->uniforms, sizeof built->uniforms);
    if (built->copy.universe_visible) universe_bodies(s, built->copy);
    const std::vector<Primitive>& out = built->instances;
    // Checked before the upload, since the list is written to the buffer in one piece.
    if (out.size() > kMaxInstances) return std::unexpected("front vector capacity exceeded");
    if (!out.empty()) device.write_buffer(s.instances, 0, out.data(), out.size() * sizeof(Primitive));
    // Comes after build_frame, whose text conversion decides which glyphs the atlas must hold.
    text::atlas_upload(s);
    bool cached_ground = false;
    // The cache has the configured size, so it is of no use for a target that may differ, and over
    // a local tile the ground is not drawn at all.
    if (configured_size && !built->local_tile) {
        auto prepared = prepare_ground_cache(s, *built, encoder);
        if (!prepared) return std::unexpected(prepared.error());
        cached_ground = *prepared;
    }
    // A cached ground over the whole frame goes in as a copy (no shading at
    // all); the main pass then draws over it.
    const Primitive* ground = built->backdrop_count > 0 ? &built->instances[0] : nullptr;
    // cached_ground is true only if there is a backdrop, so testing it first keeps the null ground
    // from being read.
    const bool ground_copied = cached_ground && copyable != nullptr &&
                               ground->rect == Vec4{0, 0, built->copy.width, built->copy.height};
    if (ground_copied) {
        const GroundCache& cache = *s.ground_cache;
        const WGPUTexelCopyTextureInfo from{cache.picture.texture.get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
        const WGPUTexelCopyTextureInfo to{copyable, 0, {0, 0, 0}, WGPUTextureAspect_All};
        const WGPUExtent3D size{cache.width, cache.height, 1};
        // Recorded between passes, as copies cannot be made inside one. `copyable` has to be the
        // texture behind `target`, with a format and size that fit the cache, because main_pass
        // then loads the target and skips the ground.
        device.api().wgpuCommandEncoderCopyTextureToTexture(encoder.get(), &from, &to, &size);
    }
    // The tile pass goes first on the encoder; the main pass loads what it drew.
    if (built->local_tile) {
        if (auto drawn = record_local_tile_pass(s, built->copy, target, encoder); !drawn) {
            return std::unexpected(drawn.error());
        }
    }
    return main_pass(s, *built, target, encoder, timestamps_allowed, cached_ground, ground_copied);
}

// Draws a frame on an encoder of its own and submits it at once. It shares the renderer's state,
// so its time also becomes the previous time for the next frame. Timestamps are off, which is why
// the encoded value is dropped.
Result<void> render_layers(FrontRenderer& renderer, const FrontFrame& frame, WGPUTextureView target) {
    FrontRenderer::State& s = renderer.state();
    auto encoder = s.device->create_encoder("World item panel");
    if (!encoder) return std::unexpected(encoder.error().text);
    // The world's target need not have this renderer's configured size.
    if (auto encoded = encode_frame(s, frame, target, *encoder, false, false); !encoded) {
        return std::unexpected(encoded.error());
    }
    if (auto submitted = s.device->submit(*encoder); !submitted) return std::unexpected(submitted.error().text);
    return {};
}

namespace {

// The cached layout and the frame size it was made for, else one for `frame`.
FrontRenderer::State::CachedLayout view_layout(const FrontRenderer::State& s, const FrontFrame& frame) {
    // The cached layout wins even if `frame` has another size. Its own width and height come
    // along, and callers must divide by those and not by the frame's.
    if (s.cosmos_layout) return *s.cosmos_layout;
    return {cosmos::universe_layout(frame, placement_of(s)), frame.width, frame.height};
}

// Maps pixels to clip space with y up, but gives the radius as a fraction of the height. At (960,
// 270) with radius 108 in 1920 x 1080 the result is (0, 0.5, 0.1).
std::array<float, 3> clip_disc(cosmos::Point at, float radius, float w, float h) {
    return {2 * at.x / w - 1, 1 - 2 * at.y / h, radius / h};
}

}  // namespace

std::array<float, 3> FrontRenderer::universe_view(const FrontFrame& frame) const {
    const auto cached = view_layout(*state_, frame);
    return clip_disc(cached.layout.planet, cached.layout.planet_radius, cached.width, cached.height);
}

// Packs four discs of three floats: the sun at 0, then the moons at 3, 6 and 9.
std::array<float, 12> FrontRenderer::universe_bodies_view(const FrontFrame& frame) const {
    const auto cached = view_layout(*state_, frame);
    const cosmos::UniverseLayout& l = cached.layout;
    std::array<float, 12> out{};
    const auto put = [&](std::size_t body, const std::array<float, 3>& disc) {
        std::copy(disc.begin(), disc.end(), out.begin() + static_cast<std::ptrdiff_t>(3 * body));
    };
    // The sun is never less than 14 in radius: a system size of 300 would give 12.3 and is raised,
    // while 500 gives 20.5.
    put(0, clip_disc(l.sun, std::max(0.041f * l.system_size, 14.0f), cached.width, cached.height));
    for (std::size_t k = 0; k < 3; ++k) put(k + 1, clip_disc(l.moons[k], l.moon_radii[k], cached.width, cached.height));
    return out;
}

}  // namespace qm_render::front::gpu
