// The shared prelude of the world modules: bindings, placement, materials,
// the light model (cascaded shadows, local lights, three cel bands, cloud
// shadows), frost and snow, the see-through window and the globe's light.
// The look is flat and hard-edged: textures are read texel by texel from
// palette indices and light falls in three bands.
//
// Flat outputs are "flat, either": compatibility mode has no first-vertex
// choice. Derivatives (dpdx, dpdy) are taken by the fragment entry points in uniform
// control flow and handed down; nothing below takes one.

struct Frame {
    view_proj: mat4x4<f32>,
    cascades: array<mat4x4<f32>, 3>,
    sun: vec4<f32>,
    sun_colour: vec4<f32>,
    shade_colour: vec4<f32>,
    fog_colour: vec4<f32>,
    wind: vec4<f32>,
    season: vec4<f32>,
    splits: vec4<f32>,
    camera: vec4<f32>,
    grid: vec4<f32>,
    misc: vec4<f32>,
    window: vec4<f32>,
    screen: vec4<f32>,
    clouds: vec4<f32>,
    globe: vec4<f32>,
    globe_axes: array<vec4<f32>, 3>,
    globe_sun: vec4<f32>,
    globe_day: vec4<f32>,
    globe_low: vec4<f32>,
    surface: vec4<f32>,
    tiles: array<vec4<f32>, 960>,
}

@group(0) @binding(0) var<uniform> frame: Frame;
// The palette of this frame's season: row p is page p (0..3 the texture
// pages, 4 and 5 the mean colours), in linear light. The blend pass binds
// the palette of every season here instead (see fs_palette_blend).
@group(0) @binding(1) var palette: texture_2d<f32>;
@group(0) @binding(2) var ground_layers: texture_2d_array<u32>;
@group(0) @binding(3) var object_layers: texture_2d_array<u32>;
@group(0) @binding(4) var<uniform> object_sizes: array<vec4<u32>, 2048>;
@group(0) @binding(5) var sheet_layers: texture_2d_array<u32>;

// Group 1 is the cascade index in shadow pipelines, the main pass group in
// main pipelines; each entry point uses only the bindings of its own layout.
@group(1) @binding(0) var<uniform> cascade: vec4<u32>;
@group(1) @binding(1) var shadow_map: texture_depth_2d_array;
@group(1) @binding(2) var shadow_sampler: sampler_comparison;
@group(1) @binding(3) var<uniform> lights: array<vec4<f32>, 2048>;
@group(1) @binding(4) var<uniform> light_grid_words: array<vec4<u32>, 1152>;

fn grid_word(i: u32) -> u32 {
    return light_grid_words[min(i, 4607u) >> 2u][i & 3u];
}

// The parts of the light model a pipeline is made without: bits of
// `left_out`, set only on pipelines drawing frames whose values switch the part
// off (see gpu/variants.cpp), or on terrain draws whose vertices never use
// it, so that the shader compiler drops its code. A
// software rasteriser runs both sides of every branch and would otherwise pay
// for soft shadows, clouds and lights on every pixel of every frame. With no bit
// set the shader decides everything at run time, as every frame may need.
override left_out: u32 = 0u;
const SOFT_LOOK: u32 = 1u;      // globe_day.w <= 0: hard light bands and one shadow sample
const CAST_SHADOWS: u32 = 2u;   // sun.w == 0: no cast shadows
const CLOUD_SHADOWS: u32 = 4u;  // clouds.w <= 0 or sun.y < 0.03: the clouds cast none
const LOCAL_LIGHTS: u32 = 8u;   // no light in the light grid
const GROUND_LOOM: u32 = 16u;   // misc.w < 0 (the Loom off) or no light in the grid
const LYING_SNOW: u32 = 32u;    // surface.w <= 0: no snow lies
const WINTER: u32 = 64u;        // season.w == 0: no frost, no ice
const NIGHT_LOOK: u32 = 128u;   // globe_sun.w <= 0: parts show their day look only
// The terrain's own, set for a draw by what its vertices hold.
const GRASS_TINT: u32 = 256u;     // no grass cover (extra.x 0) at any vertex
const GROUND_LITTER: u32 = 512u;  // no litter (extra.y 0) at any vertex
const LAYER_CHOICE: u32 = 1024u;  // one layer of weight above 0 at most, the same at a triangle's vertices
// The world's own: it holds no sheet texture, so no object texture's flags
// name one.
const SHEETS: u32 = 2048u;

fn kept(part: u32) -> bool {
    return (left_out & part) == 0u;
}

const SEASON_PAGES: u32 = 4u;
const SNOW: vec3<f32> = vec3<f32>(0.80, 0.85, 0.89);
const NO_LAYER: u32 = 255u;

//!insert spherical

//!insert loom_clouds

fn tile_place(tile: u32, p: vec3<f32>) -> vec3<f32> {
    return bend(frame.tiles[min(tile, 959u)].xyz + p);
}

fn rotate_y(p: vec3<f32>, yaw: f32) -> vec3<f32> {
    let c = cos(yaw);
    let s = sin(yaw);
    return vec3<f32>(p.x * c - p.z * s, p.y, p.x * s + p.z * c);
}

fn shadow_clip(rel: vec3<f32>) -> vec4<f32> {
    return frame.cascades[min(cascade.x, 2u)] * vec4<f32>(rel, 1.0);
}

fn hash2(p: vec2<f32>) -> f32 {
    return fract(sin(dot(p, vec2<f32>(127.1, 311.7))) * 43758.5453);
}

fn value_noise(p: vec2<f32>) -> f32 {
    let i = floor(p);
    let f = fract(p);
    let w = f * f * (3.0 - 2.0 * f);
    let a = hash2(i);
    let b = hash2(i + vec2<f32>(1.0, 0.0));
    let c = hash2(i + vec2<f32>(0.0, 1.0));
    let d = hash2(i + vec2<f32>(1.0, 1.0));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

fn palette_colour(page: u32, index: u32) -> vec3<f32> {
    return textureLoad(palette, vec2<i32>(i32(index), i32(page)), 0).rgb;
}

// Mean colours: block 0 the ground layers, block 1 the object textures.
fn mean_colour(block: u32, layer: u32) -> vec3<f32> {
    return palette_colour(4u + block, layer);
}

fn texel_fade(dx: vec2<f32>, dy: vec2<f32>) -> f32 {
    return smoothstep(0.6, 1.6, max(length(dx), length(dy)));
}

// The palette index at texel p of an object layer (a sheet reads its level).
fn layer_index(layer: u32, size: vec4<u32>, p: vec2<i32>, level: u32) -> u32 {
    if (kept(SHEETS) && (size.w & 2u) != 0u) {
        return textureLoad(sheet_layers, p, i32(size.w >> 8u), i32(level)).r;
    }
    return textureLoad(object_layers, p, i32(layer), 0).r;
}

// (palette index, page) of the texel under uv, at full size.
fn object_texel(layer: u32, uv: vec2<f32>) -> vec2<u32> {
    let size = object_sizes[layer];
    let dims = vec2<f32>(size.xy);
    let p = min(floor(fract(uv) * dims), dims - 1.0);
    return vec2<u32>(layer_index(layer, size, vec2<i32>(p), 0u), size.z);
}

// The texels from `base` and the next ones on, wrapped into a texture of
// `dims` texels (whole floats, at least 1): xy the first, zw the next. The
// filtered read's base lies from -1 to dims - 1, so one addition or
// subtraction of the side wraps each, exactly: a vector of integer remainders
// would cost a software rasteriser a scalar division for every pixel of it.
fn wrapped_pair(base: vec2<f32>, dims: vec2<f32>) -> vec4<f32> {
    let low = base + select(vec2<f32>(0.0), dims, base < vec2<f32>(0.0));
    let high = low + 1.0 - select(vec2<f32>(0.0), dims, low + 1.0 >= dims);
    return vec4<f32>(low, high);
}

// The colour of an object texture at uv; dx and dy are the derivatives of uv.
fn object_colour(layer: u32, uv: vec2<f32>, dx: vec2<f32>, dy: vec2<f32>) -> vec3<f32> {
    let size = object_sizes[layer];
    let flags = size.w;
    if ((flags & 4u) != 0u) {
        return mean_colour(1u, layer);
    }
    var dims = vec2<f32>(size.xy);
    var level = 0u;
    var last = true;
    if (kept(SHEETS) && (flags & 2u) != 0u) {
        let footprint = max(length(dx * dims), length(dy * dims));
        let most = (flags >> 4u) & 15u;
        level = u32(min(max(floor(log2(max(footprint, 1e-6)) + 0.4), 0.0), f32(most)));
        last = level == most;
        dims = max(floor(dims / exp2(f32(level))), vec2<f32>(1.0));
    }
    var fade = smoothstep(0.6, 1.6, max(length(dx * dims), length(dy * dims)));
    if (!last) {
        fade = 0.0;
    }
    if ((flags & 1u) == 0u) {
        let p = min(floor(fract(uv) * dims), dims - 1.0);
        return palette_colour(size.z, layer_index(layer, size, vec2<i32>(p), level));
    }
    let at = fract(uv) * dims - 0.5;
    let base = floor(at);
    let f = at - base;
    let pair = wrapped_pair(base, dims);
    let p0 = vec2<i32>(pair.xy);
    let p1 = vec2<i32>(pair.zw);
    let c00 = palette_colour(size.z, layer_index(layer, size, p0, level));
    let c10 = palette_colour(size.z, layer_index(layer, size, vec2<i32>(p1.x, p0.y), level));
    let c01 = palette_colour(size.z, layer_index(layer, size, vec2<i32>(p0.x, p1.y), level));
    let c11 = palette_colour(size.z, layer_index(layer, size, p1, level));
    let c = mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
    return mix(c, mean_colour(1u, layer), fade);
}

// Ground layers hold 16 texels a metre and repeat every 16 m.
// Layers are painted as 256 x 256 images (16 m at 16 texels a metre). A pack
// with smaller layers has a smaller array: those repeat within the 16 m
// rather than reading past the array's edge, which the device clamps into
// long streaks of the edge texels.
//
// The repeat is worked out in floats: a vector of integer remainders costs a
// software rasteriser a scalar division for every pixel of it, and for a
// texel from 0 to 255 and a side from 1 to the largest texture the float
// quotient's floor is the integer one, so the remainder is the same.
fn ground_texel(layer: u32, local: vec2<f32>) -> u32 {
    let side = vec2<f32>(max(textureDimensions(ground_layers).xy, vec2<u32>(1u)));
    let texel = vec2<f32>(vec2<i32>(floor(local * 16.0)) & vec2<i32>(255));
    let p = texel - floor(texel / side) * side;
    return textureLoad(ground_layers, vec2<i32>(p), i32(layer), 0).r;
}

// The fades at 16, 4, 1 and 0.25 texels a metre, from the derivatives of
// the tile-local position: each is of the geometric mean of the texel's
// footprint along x and y. The coarser levels' footprints are the finest
// one's over powers of four, and the root of a product over a power of
// sixteen is the root over a power of four to the last bit, so one root
// serves all four.
fn ground_fades(dx: vec2<f32>, dy: vec2<f32>) -> vec4<f32> {
    let a = length(dx) * 16.0;
    let b = length(dy) * 16.0;
    let mean = sqrt(max(a, b) * min(a, b));
    return smoothstep(vec4<f32>(0.6), vec4<f32>(1.6), mean * vec4<f32>(1.0, 0.25, 0.0625, 0.015625));
}

// The ground's colour: the texel levels from the coarsest to the finest, each
// laid over the coarser ones as far as it is not faded (the mean colour under
// them all). The fades only rise from coarse to fine, and as each level's
// texels are four times the next finer's, a level is within its fade only
// while the next coarser one shows in full. So the colour is the finest level
// not wholly faded, mixed by its fade toward the next coarser level (or toward
// the mean colour past the coarsest): two texels rather than four, chosen
// without branches, which a software rasteriser would run on both sides.
// `none`: no layer lies here; the ground's first mean colour shows.
//
// Level k (0 the finest, 16 texels a metre, to 3, a quarter texel a metre)
// reads the layer at (local + its offset) times its texels a metre over 16.
// The two levels read share the tests of k, and the coarser one's scale is
// the finer one's over four, exactly (powers of two), wherever its texel is
// used: from k = 3 on the coarser read is the mean colour.
fn ground_colour(layer: u32, local: vec2<f32>, fades: vec4<f32>, none: bool) -> vec3<f32> {
    let faded = u32(fades.x >= 1.0) + u32(fades.y >= 1.0) + u32(fades.z >= 1.0) + u32(fades.w >= 1.0);
    let k = select(faded, 4u, none);
    let l = select(layer, 0u, none);
    let first = k == 0u;
    let second = k == 1u;
    let third = k == 2u;
    let fine_offset = select(select(select(vec2<f32>(53.9, 11.3), vec2<f32>(91.7, 37.3), third), vec2<f32>(23.1, 71.9), second),
                             vec2<f32>(0.0), first);
    let coarse_offset = select(select(vec2<f32>(53.9, 11.3), vec2<f32>(91.7, 37.3), second), vec2<f32>(23.1, 71.9), first);
    let fine_scale = select(select(select(0.015625, 0.0625, third), 0.25, second), 1.0, first);
    let fine_texel = ground_texel(l, (local + fine_offset) * fine_scale);
    let coarse_texel = ground_texel(l, (local + coarse_offset) * (fine_scale * 0.25));
    let fine = select(fine_texel, l, k >= 4u);
    let coarse = select(coarse_texel, l, k >= 3u);
    let fine_colour = palette_colour(select(0u, 4u, k >= 4u), fine);
    let coarse_colour = palette_colour(select(0u, 4u, k >= 3u), coarse);
    let weight = select(select(select(select(0.0, fades.w, k == 3u), fades.z, third), fades.y, second), fades.x, first);
    return mix(fine_colour, coarse_colour, weight);
}

// One sample of the cast shadow, `offset` from uv.
fn shadow_tap(uv: vec2<f32>, offset: vec2<f32>, layer: i32, reference: f32) -> f32 {
    return textureSampleCompareLevel(shadow_map, shadow_sampler, uv + offset, layer, reference);
}

// Cast shadow over the cascades: 1 lit, 0 in shadow.
//
// The cascade is picked by selects rather than by a loop over the edges: a
// software rasteriser keeps the loop, masks and all. Its matrix is still read
// at the pixel's index, which costs less there than selecting among the three.
fn shadow_at(rel: vec3<f32>, normal: vec3<f32>) -> f32 {
    // Without strength every path below gives mix(1, lit, 0) = 1.
    if (!kept(CAST_SHADOWS)) {
        return 1.0;
    }
    let count = min(u32(max(frame.splits.w, 0.0)), 3u);
    let dist = length(rel);
    // The first of the counted cascades whose far edge lies beyond the
    // fragment; 3 when there is none.
    let within = vec3<bool>(count > 0u, count > 1u, count > 2u) & (vec3<f32>(dist) < frame.splits.xyz);
    let c = select(select(select(3u, 2u, within.z), 1u, within.y), 0u, within.x);
    if (c >= 3u) {
        return 1.0;
    }
    let p = frame.cascades[c] * vec4<f32>(rel + normal * (0.04 + 0.04 * f32(c)), 1.0);
    let uv = p.xy * vec2<f32>(0.5, -0.5) + 0.5;
    if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0 || p.z > 1.0) {
        return 1.0;
    }
    let reference = p.z - 0.0015;
    var lit = textureSampleCompareLevel(shadow_map, shadow_sampler, uv, i32(c), reference);
    if (kept(SOFT_LOOK) && frame.globe_day.w > 0.0) {
        // The soft look averages the nine samples round uv, row by row from
        // the top left; the middle one is the sample at uv already taken.
        // Written out: a loop over them would be kept as a loop.
        let texel = 1.5 / vec2<f32>(textureDimensions(shadow_map));
        let layer = i32(c);
        var sum = 0.0 + shadow_tap(uv, vec2<f32>(-1.0, -1.0) * texel, layer, reference);
        sum = sum + shadow_tap(uv, vec2<f32>(0.0, -1.0) * texel, layer, reference);
        sum = sum + shadow_tap(uv, vec2<f32>(1.0, -1.0) * texel, layer, reference);
        sum = sum + shadow_tap(uv, vec2<f32>(-1.0, 0.0) * texel, layer, reference);
        sum = sum + lit;
        sum = sum + shadow_tap(uv, vec2<f32>(1.0, 0.0) * texel, layer, reference);
        sum = sum + shadow_tap(uv, vec2<f32>(-1.0, 1.0) * texel, layer, reference);
        sum = sum + shadow_tap(uv, vec2<f32>(0.0, 1.0) * texel, layer, reference);
        sum = sum + shadow_tap(uv, vec2<f32>(1.0, 1.0) * texel, layer, reference);
        lit = sum / 9.0;
    }
    return mix(1.0, lit, frame.sun.w);
}

fn local_light(rel: vec3<f32>, normal: vec3<f32>) -> vec3<f32> {
    var sum = vec3<f32>(0.0);
    let cell = grid_cell(rel.xz, frame.grid);
    if (cell < 0) {
        return sum;
    }
    let start = grid_word(2u * u32(cell));
    let count = min(grid_word(2u * u32(cell) + 1u), MAX_CELL_LIGHTS);
    for (var k = 0u; k < count; k = k + 1u) {
        let i = grid_word(start + k);
        let light = lights[2u * i];
        let to = light.xyz - rel;
        let d = length(to);
        if (d >= light.w || d <= 0.0) {
            continue;
        }
        let n = dot(normal, to / d);
        var band = 0.0;
        if (n > 0.4) {
            band = 1.0;
        } else if (n > -0.2) {
            band = 0.5;
        }
        var reach = 0.5;
        if (d < light.w / 2.0) {
            reach = 1.0;
        }
        sum = sum + lights[2u * i + 1u].rgb * band * reach;
    }
    return sum;
}

fn cel(base: vec3<f32>, normal: vec3<f32>, rel: vec3<f32>, cast_shadow: f32) -> vec3<f32> {
    var clouds = 1.0;
    if (kept(CLOUD_SHADOWS)) {
        clouds = cloud_light(rel, frame.sun.xyz, frame.clouds);
    }
    let shadow = min(cast_shadow, clouds);
    if (frame.globe_low.w > 0.5) {
        return base;
    }
    let n = dot(normal, frame.sun.xyz);
    let dark = mix(base * frame.sun_colour.rgb * 0.55, frame.shade_colour.rgb * frame.sun_colour.w, 0.3);
    var c = dark;
    let s = frame.globe_day.w;
    if (kept(SOFT_LOOK) && s > 0.0) {
        let lit = smoothstep(0.5 - s, 0.5 + s, n);
        let facing = smoothstep(-s, s, n) * smoothstep(0.1, 0.9, shadow);
        c = mix(dark, base * frame.sun_colour.rgb * mix(0.78, 1.0, lit), facing);
    } else if (n >= 0.5 && shadow > 0.5) {
        c = base * frame.sun_colour.rgb;
    } else if (n >= 0.0 && shadow > 0.5) {
        c = base * frame.sun_colour.rgb * 0.78;
    }
    if (kept(LOCAL_LIGHTS)) {
        c = c + base * local_light(rel, normal);
    }
    return c;
}

// The campfire mandala on the ground, added after the cel light.
fn loom(rel: vec3<f32>, normal: vec3<f32>) -> vec3<f32> {
    let moon = frame.misc.w;
    if (!kept(GROUND_LOOM) || moon < 0.0 || normal.y < 0.5) {
        return vec3<f32>(0.0);
    }
    let pick = loom_pick(rel, frame.grid);
    if (pick.z < 0.0) {
        return vec3<f32>(0.0);
    }
    let i = u32(pick.z);
    if (light_kind(i) != 0u) {
        return vec3<f32>(0.0);
    }
    let shown = loom_shown(pick.x, pick.y, frame.misc.z);
    if (shown <= 0.0) {
        return vec3<f32>(0.0);
    }
    let light = lights[2u * i];
    let reach = length(rel.xz - light.xz) / (light.w * LOOM_REACH);
    let fade = fall(0.65, 1.0, reach);
    if (!loom_lines((rel.xz - light.xz) / LOOM_CELL, light_seed(i), moon, 1.0)) {
        return vec3<f32>(0.0);
    }
    return loom_colour(reach) * shown * fade * (0.25 + 0.35 * moon);
}

fn frost_tint(colour: vec3<f32>, winter: f32, exposure: f32) -> vec3<f32> {
    // Outside winter the mix below keeps the colour as it is.
    if (!kept(WINTER)) {
        return colour;
    }
    let cold = mix(colour * vec3<f32>(0.86, 0.98, 1.08), vec3<f32>(0.58, 0.70, 0.79), 0.12 * exposure);
    return mix(colour, cold, winter);
}

fn frost(colour: vec3<f32>, normal: vec3<f32>, rel: vec3<f32>, shadow: f32) -> vec3<f32> {
    let altitude = smoothstep(20.0, 500.0, rel.y + frame.surface.y);
    let shade = 1.0 - clamp(dot(normal, frame.sun.xyz), 0.0, 1.0) * shadow;
    return frost_tint(colour, frame.season.w, 0.25 + 0.45 * shade + 0.3 * altitude);
}

fn snow_colour(colour: vec3<f32>, normal: vec3<f32>, rel: vec3<f32>, depth: f32) -> vec3<f32> {
    // The threshold below is never under 0.04, so thinner snow covers
    // nothing: skip the noise, the dearest part of a ground pixel.
    if (!kept(LYING_SNOW) || depth <= 0.04) {
        return colour;
    }
    let p = rel.xz + frame.surface.xz;
    let patches = 0.65 * value_noise(p / 8.0) + 0.35 * value_noise(p / 3.0);
    let steep = clamp((1.0 - normal.y) * 2.5, 0.0, 1.0);
    let threshold = 0.5 * patches + 0.65 * steep + 0.04;
    let cover = smoothstep(threshold, threshold + 0.08, depth);
    return mix(colour, SNOW, cover * smoothstep(0.35, 0.65, normal.y));
}

fn lying_snow(colour: vec3<f32>, normal: vec3<f32>, rel: vec3<f32>) -> vec3<f32> {
    return snow_colour(colour, normal, rel, frame.surface.w);
}

fn overview_frost(colour: vec3<f32>) -> vec3<f32> {
    var land = 0.0;
    if (colour.g >= 0.9 * colour.b && colour.r >= 0.65 * colour.b) {
        land = 1.0;
    }
    return frost_tint(colour, frame.season.w * land, 0.55);
}

// The see-through window round the player's character.
fn window_offset(pixel: vec4<f32>) -> vec2<f32> {
    let ndc = vec2<f32>(pixel.x / frame.screen.x * 2.0 - 1.0, 1.0 - pixel.y / frame.screen.y * 2.0);
    return (ndc - frame.window.xy) * vec2<f32>(frame.screen.z, 1.0);
}

// 0 outside, 1 on the border, 2 cut out.
fn window_at(pixel: vec4<f32>) -> u32 {
    if (frame.window.z <= 0.0 || pixel.z <= frame.window.w) {
        return 0u;
    }
    let offset = window_offset(pixel);
    let a = atan2(offset.y, offset.x);
    let style = u32(max(0.0, frame.misc.y - 1.0)) % 4u;
    var shape = 0.96 + 0.04 * cos(4.0 * a);
    if (style == 0u) {
        shape = 0.92 + 0.08 * abs(sin(7.0 * a));
    } else if (style == 1u) {
        shape = 0.90 + 0.10 * abs(sin(23.0 * a));
    } else if (style == 2u) {
        shape = 0.93 + 0.07 * floor(3.0 * abs(sin(8.0 * a))) / 3.0;
    }
    let edge = frame.window.z * shape;
    let d = length(offset);
    if (d < edge) {
        return 2u;
    }
    if (d < edge + 5.0 * frame.screen.w) {
        return 1u;
    }
    return 0u;
}

fn window_border(pixel: vec4<f32>, fallback: vec3<f32>) -> vec3<f32> {
    if (frame.misc.y < 1.0) {
        return fallback * 0.3;
    }
    let offset = window_offset(pixel);
    let layer = u32((frame.misc.y - 1.0) / 4.0);
    let uv = vec2<f32>(2.0 * atan2(offset.y, offset.x), length(offset) / (6.0 * frame.screen.w));
    let texel = object_texel(layer, uv);
    return palette_colour(texel.y, texel.x);
}

// Cover drawn through the open window: cut away inside it, the border
// colour on its rim, `colour` elsewhere.
fn through_window(pixel: vec4<f32>, colour: vec3<f32>) -> vec4<f32> {
    let cut = window_at(pixel);
    if (cut == 2u) {
        discard;
    }
    if (cut == 1u) {
        return vec4<f32>(window_border(pixel, colour), 1.0);
    }
    return vec4<f32>(colour, 1.0);
}

// The sun's light on the globe seen from high up; d = dot(normal, sun).
fn globe_light(colour: vec3<f32>, d: f32) -> vec3<f32> {
    let sun = mix(frame.globe_low.rgb, frame.globe_day.rgb, clamp(degrees(asin(clamp(d, -1.0, 1.0))) / 15.0, 0.0, 1.0));
    if (d >= 0.5) {
        return colour * sun;
    }
    if (d >= 0.0) {
        return colour * sun * 0.78;
    }
    if (d > -0.1) {
        return mix(colour * 0.25, vec3<f32>(0.32, 0.17, 0.2), 0.35);
    }
    return colour * 0.1 + vec3<f32>(0.035, 0.045, 0.085);
}

// Per-season sRGB inputs blended to this frame's season, in linear light.
fn season_srgb(r: vec4<f32>, g: vec4<f32>, b: vec4<f32>) -> vec3<f32> {
    let a = min(u32(max(frame.season.x, 0.0)), 3u);
    let c = min(u32(max(frame.season.y, 0.0)), 3u);
    let srgb = mix(vec3<f32>(r[a], g[a], b[a]), vec3<f32>(r[c], g[c], b[c]), frame.season.z);
    return pow(srgb, vec3<f32>(2.2));
}
