// The post pass: from the resolved scene colour and the four depth samples
// of each pixel to the output picture, with the sky, distance fog, the
// world's outline, the Loom's glow, the view from under water, rain and
// snow, and the viewer's sliders and readout.
//
// Depth is reversed: 0 is sky. Sky and fog are worked out once a pixel, not
// per sample, and the sky not at all for a fully covered pixel.
//
// The pass is three draws of the same picture's pixels: where no sample saw
// ground, where every sample did, and the edges between (see
// record_post_pass). fs_post_mask first sorts the pixels into a depth
// target, so that each draw's depth test keeps the rasteriser from running
// it on the others' blocks at all.

struct Post {
    size: vec4<f32>,
    lens: vec4<f32>,
    fog: vec4<f32>,
    sky: vec4<f32>,
    forward: vec4<f32>,
    right: vec4<f32>,
    up: vec4<f32>,
    sliders: vec4<f32>,
    slider_state: vec4<f32>,
    sun: vec4<f32>,
    display_sun: vec4<f32>,
    moons: array<vec4<f32>, 3>,
    moon_colours: array<vec4<f32>, 3>,
    stars: vec4<f32>,
    grid: vec4<f32>,
    loom: vec4<f32>,
    precip: vec4<f32>,
    wind: vec4<f32>,
    clouds: vec4<f32>,
    water: vec4<f32>,
    water_deep: vec4<f32>,
    water_shallow: vec4<f32>,
    orbit: vec4<f32>,
    readout: array<vec4<f32>, 6>,
    glows: array<vec4<f32>, 32>,
    glow_rects: array<vec4<f32>, 32>,
}

@group(0) @binding(0) var<uniform> post: Post;
@group(0) @binding(1) var scene_colour: texture_2d<f32>;
// Compatibility mode reads multisampled depth as a float texture.
@group(0) @binding(2) var scene_depth: texture_multisampled_2d<f32>;
@group(0) @binding(3) var<uniform> lights: array<vec4<f32>, 2048>;
@group(0) @binding(4) var<uniform> light_grid_words: array<vec4<u32>, 1152>;

fn grid_word(i: u32) -> u32 {
    return light_grid_words[min(i, 4607u) >> 2u][i & 3u];
}

// The parts a post pipeline is made without: bits of `left_out`, set only on
// pipelines drawing frames whose values switch the part off (see
// gpu/variants.cpp), so that the shader compiler drops its code; a software
// rasteriser would otherwise run every one of them on every pixel. With no
// bit set everything is decided at run time.
override left_out: u32 = 0u;
const CLOUDS: u32 = 1u;         // clouds.w <= 0
const STARS: u32 = 2u;          // stars.x == 0
const SPACE: u32 = 4u;          // orbit.x <= 0
const GLOWS: u32 = 8u;          // loom.x < 1: no glow listed
const PRECIPITATION: u32 = 16u;  // neither rain nor snow (precip.x and precip.y <= 0)
const UNDER_WATER: u32 = 32u;   // water.z <= 0.5
const OUTLINE: u32 = 64u;       // slider_state.w > 1.5
const SLIDERS: u32 = 128u;      // slider_state.x <= 0.5
const READOUT: u32 = 256u;      // readout[0].w <= 0.5
const SUN_DISC: u32 = 512u;     // the sun and its halo out of the picture
const LOOM_MIST: u32 = 1024u;   // loom.z < 0: the Loom's mist and globe pattern off
const MOON_DISC_0: u32 = 2048u; // moons[0]'s disc out of the picture
const MOON_DISC_1: u32 = 4096u;
const MOON_DISC_2: u32 = 8192u;
const ORTHOGRAPHIC: u32 = 16384u;  // forward.w > 0 false: a perspective view
// Set only on the pipelines drawing one kind of pixel, never both:
const SURFACE: u32 = 1073741824u;  // no sample saw ground: the depth samples are all sky
const SKY: u32 = 2147483648u;      // every sample saw ground: no sky shows

fn kept(part: u32) -> bool {
    return (left_out & part) == 0u;
}

const SAMPLES: u32 = 4u;
const SKY_DISTANCE: f32 = 1e9;

//!insert loom_clouds

struct PostOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) uv: vec2<f32>,
}

@vertex
fn vs_post(@builtin(vertex_index) i: u32) -> PostOut {
    let p = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    var out: PostOut;
    out.clip = vec4<f32>(2.0 * p - 1.0, 0.0, 1.0);
    out.uv = vec2<f32>(p.x, 1.0 - p.y);
    return out;
}

fn ndc_of(uv: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
}

fn ray(uv: vec2<f32>) -> vec3<f32> {
    let ndc = ndc_of(uv);
    return post.forward.xyz + post.right.xyz * ndc.x * post.lens.x + post.up.xyz * ndc.y * post.lens.y;
}

// Whether the view is orthographic, and its depths and reaches are along
// parallel rays. A perspective frame's pipelines leave its code out: it
// would otherwise cost every depth sample and every reach its price.
fn orthographic() -> bool {
    return kept(ORTHOGRAPHIC) && post.forward.w > 0.0;
}

fn distance_from(d: f32) -> f32 {
    if (d <= 0.0) {
        return SKY_DISTANCE;
    }
    if (orthographic()) {
        return post.up.w - d * (post.up.w - post.right.w);
    }
    return post.lens.z / d;
}

// How far from the camera's place the surface at view distance z lies.
fn reach(uv: vec2<f32>, z: f32) -> f32 {
    if (orthographic()) {
        let ndc = ndc_of(uv);
        return length(vec3<f32>(ndc * vec2<f32>(post.forward.w * post.size.x / post.size.y, post.forward.w), z));
    }
    return z * length(ray(uv));
}

fn clamped(p: vec2<i32>) -> vec2<i32> {
    return clamp(p, vec2<i32>(0), vec2<i32>(post.size.xy) - 1);
}

fn pixel_angle() -> f32 {
    return 2.0 * post.lens.y / post.size.y;
}

fn hash3(p: vec3<f32>) -> vec3<f32> {
    var q = bitcast<vec3<u32>>(vec3<i32>(p) + vec3<i32>(4096));
    q = q * vec3<u32>(1664525u, 1013904223u, 2654435761u);
    q.x = q.x + q.y * q.z;
    q.y = q.y + q.z * q.x;
    q.z = q.z + q.x * q.y;
    q = q ^ (q >> vec3<u32>(16u));
    q.x = q.x + q.y * q.z;
    q.y = q.y + q.z * q.x;
    q.z = q.z + q.x * q.y;
    return vec3<f32>(q & vec3<u32>(0xffffu)) / 65535.0;
}

fn star(d: vec3<f32>) -> f32 {
    let th = post.stars.y;
    let lat = post.stars.z;
    let east = vec3<f32>(-sin(th), cos(th), 0.0);
    let up = vec3<f32>(cos(lat) * cos(th), cos(lat) * sin(th), sin(lat));
    let north = vec3<f32>(-sin(lat) * cos(th), -sin(lat) * sin(th), cos(lat));
    let e = d.x * east + d.y * up + d.z * north;
    let p = 160.0 * e;
    let cell = floor(p);
    let h = hash3(cell);
    if (h.x > 0.012) {
        return 0.0;
    }
    let centre = normalize(cell + 0.2 + 0.6 * hash3(cell + 17.0)) * 160.0;
    if (distance(p, centre) > max(0.8 * pixel_angle() * 160.0, 0.012)) {
        return 0.0;
    }
    if (h.y > 0.95) {
        return 0.95;
    }
    if (h.y > 0.7) {
        return 0.55;
    }
    return 0.3;
}

//!insert planet_zoom

fn angle_between(a: vec3<f32>, b: vec3<f32>) -> f32 {
    return acos(clamp(dot(a, b), -1.0, 1.0));
}

fn moon_disc(d: vec3<f32>, m: vec4<f32>, tint: vec3<f32>, under: vec3<f32>) -> vec3<f32> {
    if (m.w <= 0.0 || angle_between(d, m.xyz) > m.w) {
        return under;
    }
    let c = dot(d, m.xyz);
    let o = (d - m.xyz * c) / sin(m.w);
    let n = o - m.xyz * sqrt(max(1.0 - dot(o, o), 0.0));
    if (dot(n, post.sun.xyz) > 0.0) {
        return tint;
    }
    return mix(under, tint, 0.12);
}

// (colour, share) of the cloud layer along d.
fn cloud_colour(d: vec3<f32>) -> vec4<f32> {
    let cover = post.clouds.w;
    if (cover <= 0.0 || d.y <= 0.002) {
        return vec4<f32>(0.0);
    }
    let t = post.clouds.y / d.y;
    let far = smoothstep(15000.0, 60000.0, t);
    let detail = 1.0 - smoothstep(2500.0, 8000.0, t);
    let xz = d.xz * t;
    let density = mix(cloud_density(xz, post.clouds, detail), cover, far);
    var light = post.sun.xyz;
    if (post.sun.y <= -0.1) {
        light = post.moons[0].xyz;
    }
    let behind = cloud_density(xz + light.xz * 140.0, post.clouds, detail);
    let day = smoothstep(-0.05, 0.25, post.sun.y);
    let storm = 0.35 * smoothstep(0.6, 1.0, cover) + 0.2 * (post.precip.x + post.precip.y);
    let twilight = fall(0.0, 0.3, abs(post.sun.y)) * smoothstep(-0.2, 0.0, post.sun.y);
    var lit = mix(1.6 * post.fog.rgb + 0.02, vec3<f32>(0.97, 0.97, 0.95), day);
    lit = mix(lit, vec3<f32>(1.0, 0.64, 0.46), 0.6 * twilight) * (1.0 - storm);
    let shade = mix(0.62 * lit, post.fog.rgb, 0.3);
    var colour = lit;
    if (behind > 0.5) {
        colour = 0.82 * lit;
        if (density > 0.5 && behind > 0.9) {
            colour = shade;
        }
    }
    colour = mix(colour, mix(lit, shade, 0.5), far);
    return vec4<f32>(colour, density * cloud_opacity(cover));
}

fn sky_colour(r: vec3<f32>) -> vec3<f32> {
    let d = normalize(r);
    var sky = mix(post.fog.rgb, post.sky.rgb, sqrt(clamp(d.y, 0.0, 1.0)));
    if (kept(STARS) && d.y > 0.0) {
        sky = sky + vec3<f32>(0.9, 0.92, 1.0) * star(d) * post.stars.x;
    }
    if (kept(SPACE)) {
        sky = space_sky(sky, d);
    }
    if (kept(SUN_DISC)) {
        let sun_angle = angle_between(d, post.display_sun.xyz);
        if (post.display_sun.w > 0.0 && sun_angle < 2.0 * post.display_sun.w) {
            sky = mix(sky, vec3<f32>(1.0, 0.95, 0.8), 0.25);
            if (sun_angle < post.display_sun.w) {
                sky = vec3<f32>(1.0, 0.97, 0.88);
            }
        }
    }
    // In list order, farthest first; each disc is its own part, so that a
    // frame pays only for the moons its picture can show.
    if (kept(MOON_DISC_0)) {
        sky = moon_disc(d, post.moons[0], post.moon_colours[0].rgb, sky);
    }
    if (kept(MOON_DISC_1)) {
        sky = moon_disc(d, post.moons[1], post.moon_colours[1].rgb, sky);
    }
    if (kept(MOON_DISC_2)) {
        sky = moon_disc(d, post.moons[2], post.moon_colours[2].rgb, sky);
    }
    if (!kept(CLOUDS)) {
        return sky;
    }
    let cloud = cloud_colour(d);
    return mix(sky, cloud.rgb, cloud.w);
}

// The surface alone: the resolve mixed the clear colour (the fog colour)
// into the samples that saw sky.
fn surface_from(resolved: vec3<f32>, c: f32) -> vec3<f32> {
    if (c <= 0.0) {
        return resolved;
    }
    return clamp((resolved - (1.0 - c) * post.fog.rgb) / c, vec3<f32>(0.0), vec3<f32>(1.0));
}

fn shaded(uv: vec2<f32>, z: f32, surface: vec3<f32>) -> vec3<f32> {
    if (post.slider_state.w > 2.5) {
        return surface;
    }
    let f = smoothstep(0.35 * post.lens.w, post.lens.w, reach(uv, z));
    return mix(surface, post.fog.rgb, f * f);
}

fn loom_glow(pixel: vec2<f32>, rd: vec3<f32>, end: f32) -> vec4<f32> {
    let count = min(u32(max(post.loom.x, 0.0)), 32u);
    var mask = 0u;
    for (var g = 0u; g < count; g = g + 1u) {
        let r = post.glow_rects[g];
        if (pixel.x >= r.x && pixel.y >= r.y && pixel.x <= r.z && pixel.y <= r.w) {
            mask = mask | (1u << g);
        }
    }
    if (mask == 0u) {
        return vec4<f32>(0.0);
    }
    let sun = post.loom.y;
    let moon = post.loom.z;

    // Lantern globes: the nearest glass in front of the surface cuts the ray.
    // The loops below walk the pixel's own glows, lowest first, rather than
    // every glow listed: a software rasteriser runs a loop's body over its
    // whole block of pixels until none of them has a glow left, so pixels
    // outside every box cost one pass, not one a glow.
    var cut = end;
    var globe = -1;
    var globe_normal = vec3<f32>(0.0, 1.0, 0.0);
    var globes = mask;
    loop {
        if (globes == 0u) {
            break;
        }
        let g = firstTrailingBit(globes);
        globes = globes & (globes - 1u);
        let i = u32(post.glows[g].x);
        if (light_kind(i) != 1u) {
            continue;
        }
        let centre = lights[2u * i].xyz;
        let b = dot(rd, centre);
        let h = b * b - (dot(centre, centre) - LOOM_GLOBE * LOOM_GLOBE);
        if (h < 0.0) {
            continue;
        }
        let t = b - sqrt(h);
        if (t > 0.0 && t < cut) {
            cut = t;
            globe = i32(i);
            globe_normal = normalize(rd * t - centre);
        }
    }
    var glass = vec3<f32>(0.0);
    if (globe >= 0) {
        let i = u32(globe);
        let colour = lights[2u * i + 1u].rgb;
        glass = colour * 0.7;
        if (dot(globe_normal, -rd) > 0.5) {
            glass = colour * 0.9;
        }
        let shown = loom_shown(max(colour.r, max(colour.g, colour.b)), 0.0, sun);
        let p = loom_sphere(globe_normal);
        if (kept(LOOM_MIST) && moon >= 0.0 && shown > 0.0 && loom_lines(p, light_seed(i), moon, 1.8)) {
            glass = mix(glass, loom_colour(length(p) / 3.2), shown * (0.6 + 0.4 * moon));
        }
    }

    // Mist round the lights, lit with the same cells.
    var sum = vec3<f32>(0.0);
    if (kept(LOOM_MIST) && moon >= 0.0) {
        var mists = mask;
        loop {
            if (mists == 0u) {
                break;
            }
            let g = firstTrailingBit(mists);
            mists = mists & (mists - 1u);
            let mist = post.glows[g].y;
            if (mist <= 0.0) {
                continue;
            }
            let i = u32(post.glows[g].x);
            let light = lights[2u * i];
            let b = dot(rd, light.xyz);
            let h = b * b - (dot(light.xyz, light.xyz) - mist * mist);
            if (h <= 0.0) {
                continue;
            }
            let t0 = max(b - sqrt(h), 0.0);
            let t1 = min(b + sqrt(h), cut);
            if (t1 <= t0) {
                continue;
            }
            let step = (t1 - t0) / 24.0;
            let kind = light_kind(i);
            let seed = light_seed(i);
            for (var s = 0u; s < 24u; s = s + 1u) {
                let p = rd * (t0 + (f32(s) + 0.5) * step);
                let local = p - light.xyz;
                let dist = length(local);
                let density = pow(max(1.0 - dist / mist, 0.0), 2.0);
                let pick = loom_pick(p, post.grid);
                if (density <= 0.0 || pick.z != f32(i)) {
                    continue;
                }
                let shown = loom_shown(pick.x, pick.y, sun);
                var fade = 1.0;
                var at = loom_sphere(local / max(dist, 1e-6));
                if (kind == 0u) {
                    at = local.xz / LOOM_CELL;
                    fade = fall(0.65, 1.0, length(local.xz) / (light.w * LOOM_REACH));
                }
                let cell = loom_cell(at);
                var lit = 0.15;
                if (loom_ornate(cell, seed, moon)) {
                    lit = 1.0;
                }
                lit = lit * fall(0.55, 0.866, hex_measure(cell.xy));
                sum = sum + loom_colour(dist / mist) * density * shown * fade * lit * step;
            }
        }
    }
    let strength = 0.06 + 0.14 * moon;
    if (globe >= 0) {
        return vec4<f32>(glass + sum * strength, 1.0);
    }
    return vec4<f32>(sum * strength, 0.0);
}

fn precipitation(rd: vec3<f32>, end: f32) -> vec4<f32> {
    let rain = post.precip.x;
    let snow = post.precip.y;
    let horizontal = length(rd.xz);
    if ((rain <= 0.0 && snow <= 0.0) || horizontal < 0.001) {
        return vec4<f32>(0.0);
    }
    let time = post.precip.z;
    let light = clamp(dot(post.sky.rgb + post.fog.rgb, vec3<f32>(0.3)) + 0.05, 0.1, 1.0);
    let across = dot(post.wind.xy, vec2<f32>(-rd.z, rd.x) / horizontal);
    let angle = atan2(rd.z, rd.x);
    var pull = 0.0;
    var colour = vec3<f32>(0.0);
    var radius = 1.5;
    for (var layer = 0u; layer < 5u; layer = layer + 1u) {
        let t = radius / horizontal;
        if (t < end) {
            let u = angle * radius;
            let v = rd.y * t;
            let px = pixel_angle() * t;
            let fade = 1.0 - 0.15 * f32(layer);
            let n = f32(layer);
            if (rain > 0.0) {
                let slant = 7.0 * across / 9.0;
                let g = vec2<f32>((u + slant * v) / 0.35, (v + 9.0 * time) / 2.2);
                let cell = floor(g);
                let h = hash3(vec3<f32>(cell, 17.0 * n));
                if (h.x < 0.55 * rain) {
                    let f = g - cell;
                    let dx = f.x - (0.15 + 0.7 * h.y);
                    let dy = f.y - 0.6 * h.z;
                    if (abs(dx) * 0.35 < max(0.6 * px, 0.004) && dy > 0.0 && dy < 0.12) {
                        pull = max(pull, 0.3 * fade);
                        colour = vec3<f32>(0.70, 0.76, 0.86) * light;
                    }
                }
            }
            if (snow > 0.0) {
                let row = floor((v + 1.1 * time) / 0.45);
                let sway = 0.12 * sin(1.7 * time + 2.3 * row + 17.0 * n);
                let g = vec2<f32>((u - 2.5 * across * time + sway) / 0.45, (v + 1.1 * time) / 0.45);
                let cell = floor(g);
                let h = hash3(vec3<f32>(cell, 17.0 * n + 5.0));
                if (h.x < 0.5 * snow) {
                    let offset = g - cell - vec2<f32>(0.2 + 0.6 * h.y, 0.2 + 0.6 * h.z);
                    if (length(offset) * 0.45 < max(0.9 * px, 0.012)) {
                        pull = max(pull, 0.85 * fade);
                        colour = vec3<f32>(0.92, 0.94, 1.0) * light;
                    }
                }
            }
        }
        radius = radius * 2.0;
    }
    return vec4<f32>(colour, pull);
}

fn under_water(colour: vec3<f32>, rd: vec3<f32>, end: f32) -> vec3<f32> {
    let light = clamp(1.4 * dot(post.fog.rgb, vec3<f32>(0.3, 0.5, 0.2)), 0.08, 1.0);
    let deep = post.water_deep.rgb * light;
    let shallow = post.water_shallow.rgb * light;
    var c = colour * mix(vec3<f32>(1.0), 1.6 * shallow, 0.35);
    var dist = end;
    if (rd.y > 0.0) {
        let t = post.water.x / rd.y;
        if (t < end) {
            dist = t;
            if (rd.y > 0.66) {
                let time = post.precip.z;
                let p = rd.xz * t * 4.0 + vec2<f32>(0.6 * time, 0.0);
                let ripple = sin(1.7 * p.x + sin(1.3 * p.y)) * sin(1.9 * p.y + 0.7 * time);
                var k = 0.25;
                if (ripple > 0.6) {
                    k = 0.6;
                }
                c = mix(1.5 * shallow, vec3<f32>(0.9, 0.95, 1.0) * light, k);
            } else {
                c = mix(deep, shallow, 0.25);
            }
        }
    }
    let f = clamp(dist / max(post.water.y, 1e-3), 0.0, 1.0);
    return mix(c, deep, mix(floor(3.0 * f) / 3.0, f, 0.5) * 0.92);
}

fn sliders(pixel: vec2<f32>, colour: vec3<f32>) -> vec3<f32> {
    let k = post.slider_state.z;
    let height = post.size.w;
    var c = colour;
    for (var i = 0u; i < 4u; i = i + 1u) {
        let bottom = height - (24.0 + 26.0 * f32(i)) * k;
        let top = bottom - 14.0 * k;
        let left = 24.0 * k;
        let right = 284.0 * k;
        if (pixel.x < left || pixel.x > right || pixel.y < top || pixel.y > bottom) {
            continue;
        }
        if (pixel.x < left + 1.0 || pixel.x > right - 1.0 || pixel.y < top + 1.0 || pixel.y > bottom - 1.0) {
            c = vec3<f32>(0.5);
            if (u32(post.slider_state.y) == i) {
                c = vec3<f32>(1.0, 0.85, 0.5);
            }
        } else if ((pixel.x - left) / (right - left) <= post.sliders[i]) {
            c = vec3<f32>(0.75, 0.55, 0.25);
        } else {
            c = vec3<f32>(0.06, 0.07, 0.08);
        }
    }
    return c;
}

const DIGITS = array<u32, 10>(31599u, 11415u, 29671u, 29647u, 23497u, 31183u, 31215u, 29257u, 31727u, 31695u);
const LABELS = array<u32, 35>(31599u, 27566u, 4719u, 0u, 0u, 18727u, 31599u, 27502u, 0u, 11415u, 18727u, 31599u,
                              27502u, 0u, 29671u, 18727u, 31599u, 27502u, 0u, 29647u, 31087u, 27565u, 31725u,
                              31183u, 31183u, 24557u, 31183u, 0u, 0u, 0u, 29351u, 31599u, 31599u, 24557u, 0u);
const DOT_POINT: u32 = 2u;  // one dot, bottom row, middle column

// The pattern of glyph `column` (0..10) of readout row `row` showing `value`.
fn readout_glyph(row: u32, column: u32, value: f32) -> u32 {
    if (column < 5u) {
        return LABELS[row * 5u + column];
    }
    if (column == 5u) {
        return 0u;
    }
    let place = column - 6u;
    if (row == 5u) {
        // Three places, a dot and tenths.
        let tenths = u32(round(clamp(value, 0.0, 999.9) * 10.0));
        if (place == 3u) {
            return DOT_POINT;
        }
        var digit = tenths % 10u;
        var shown = true;
        if (place < 3u) {
            let whole = tenths / 10u;
            let divisor = select(select(1u, 10u, place == 1u), 100u, place == 0u);
            digit = (whole / divisor) % 10u;
            shown = whole >= divisor || place == 2u;
        }
        return select(0u, DIGITS[digit], shown);
    }
    let whole = u32(clamp(round(value), 0.0, 99999.0));
    var divisor = 1u;
    for (var p = place; p < 4u; p = p + 1u) {
        divisor = divisor * 10u;
    }
    if (whole < divisor && place < 4u) {
        return 0u;
    }
    return DIGITS[(whole / divisor) % 10u];
}

fn readout(pixel: vec2<f32>, colour: vec3<f32>) -> vec3<f32> {
    let k = post.slider_state.z;
    var rows = 6u;
    if (post.readout[0].z > 0.5) {
        rows = 7u;
    }
    var c = colour;
    for (var row = 0u; row < rows; row = row + 1u) {
        let x0 = 24.0 * k;
        let y0 = (24.0 + 26.0 * f32(row)) * k;
        let local = pixel - vec2<f32>(x0, y0);
        if (local.x < -6.0 * k || local.x > 330.0 * k || local.y < -4.0 * k || local.y > 19.0 * k) {
            continue;
        }
        c = c * 0.3;
        var value = post.readout[1].z;
        var bar = -1.0;
        if (row < 6u) {
            value = post.readout[row].x;
            bar = post.readout[row].y;
        }
        if (bar >= 0.0 && local.x >= 150.0 * k && local.x < 320.0 * k && local.y >= 0.0 && local.y < 15.0 * k) {
            c = vec3<f32>(0.06, 0.07, 0.08);
            if ((local.x - 150.0 * k) / (170.0 * k) <= bar) {
                c = vec3<f32>(0.75, 0.55, 0.25);
            }
        }
        let dot_size = 3.0 * k;
        let dot = floor(local / dot_size);
        if (dot.x >= 0.0 && dot.y >= 0.0 && dot.y < 5.0) {
            let column = u32(dot.x) / 4u;
            let inside = u32(dot.x) % 4u;
            if (column <= 10u && inside < 3u) {
                let pattern = readout_glyph(row, column, value);
                if ((pattern & (1u << (14u - (3u * u32(dot.y) + inside)))) != 0u) {
                    c = vec3<f32>(1.0, 0.95, 0.8);
                }
            }
        }
    }
    return c;
}

// Whether a depth sample saw ground. The draw of the pixels whose samples
// all did knows it without the test.
fn saw_ground(depth: f32) -> bool {
    return !kept(SKY) || depth > 0.0;
}

@fragment
fn fs_post(in: PostOut) -> @location(0) vec4<f32> {
    let q = clamped(vec2<i32>(floor(in.uv * post.size.xy)));
    var depths: array<f32, 4>;
    var distances: array<f32, 4>;  // kept for the outline below
    var covered = 0u;
    var total = 0.0;
    var nearest = SKY_DISTANCE;
    for (var s = 0u; s < SAMPLES; s = s + 1u) {
        depths[s] = 0.0;
        if (kept(SURFACE)) {
            depths[s] = textureLoad(scene_depth, q, i32(s)).r;
        }
        distances[s] = distance_from(depths[s]);
        if (saw_ground(depths[s])) {
            let z = distances[s];
            covered = covered + 1u;
            total = total + z;
            nearest = min(nearest, z);
        }
    }
    var sky = vec3<f32>(0.0);
    if (kept(SKY) && covered < SAMPLES) {
        sky = sky_colour(ray(in.uv));
    }
    var lit = vec3<f32>(0.0);
    if (kept(SURFACE) && covered > 0u) {
        let c = f32(covered) / 4.0;
        let resolved = textureLoad(scene_colour, q, 0).rgb;
        lit = shaded(in.uv, total / f32(covered), surface_from(resolved, c));

        let mode = post.slider_state.w;
        if (kept(OUTLINE) && mode <= 1.5) {
            let fade = 1.0 - smoothstep(post.fog.w, post.sky.w, reach(in.uv, nearest));
            let offsets = array<vec2<i32>, 4>(vec2<i32>(1, 0), vec2<i32>(-1, 0), vec2<i32>(0, 1), vec2<i32>(0, -1));
            var neighbour_distance: array<f32, 4>;
            for (var n = 0u; n < 4u; n = n + 1u) {
                neighbour_distance[n] = distance_from(textureLoad(scene_depth, clamped(q + offsets[n]), 0).r);
            }
            // A sample lies on the line when some neighbour is far enough
            // behind it, so when the farthest one is; the line takes the
            // colour of the first of the farthest.
            var farthest = 0u;
            var farthest_distance = neighbour_distance[0];
            for (var n = 1u; n < 4u; n = n + 1u) {
                if (neighbour_distance[n] > farthest_distance) {
                    farthest_distance = neighbour_distance[n];
                    farthest = n;
                }
            }
            var outlined = 0u;
            for (var s = 0u; s < SAMPLES; s = s + 1u) {
                let z = distances[s];
                if (saw_ground(depths[s]) && farthest_distance - z > 0.4 + 0.06 * z) {
                    outlined = outlined + 1u;
                }
            }
            if (outlined > 0u) {
                let nq = clamped(q + offsets[farthest]);
                let nuv = (vec2<f32>(nq) + 0.5) / post.size.xy;
                let behind = shaded(nuv, farthest_distance, textureLoad(scene_colour, nq, 0).rgb);
                var line = behind * 0.3;
                if (mode > 0.5) {
                    let kept = behind * mix(0.55, 0.65, smoothstep(0.0, post.fog.w, reach(in.uv, nearest)));
                    let level = dot(kept, vec3<f32>(0.3, 0.5, 0.2));
                    let air = post.fog.rgb * level / max(dot(post.fog.rgb, vec3<f32>(0.3, 0.5, 0.2)), 0.001);
                    line = mix(kept, air, 0.2);
                }
                lit = mix(lit, line, fade * f32(outlined) / f32(covered));
            }
        }
    }
    var colour = mix(sky, lit, f32(covered) / 4.0);

    if (post.forward.w <= 0.0) {
        let r = ray(in.uv);
        let direction = normalize(r);
        let end = min(nearest, 1e6) * length(r);
        if (kept(GLOWS)) {
            let glow = loom_glow(vec2<f32>(q), direction, end);
            if (glow.w > 0.5) {
                colour = glow.rgb;
            } else {
                colour = colour + glow.rgb;
            }
        }
        if (post.water.z > 0.5) {
            if (kept(UNDER_WATER)) {
                colour = under_water(colour, direction, end);
            }
        } else if (kept(PRECIPITATION)) {
            let drop = precipitation(direction, end);
            colour = mix(colour, drop.rgb, drop.w);
        }
    }
    if (kept(SLIDERS) && post.slider_state.x > 0.5) {
        colour = sliders(in.clip.xy, colour);
    }
    if (kept(READOUT) && post.readout[0].w > 0.5) {
        colour = readout(in.clip.xy, colour);
    }
    return vec4<f32>(colour, 1.0);
}

// Which of the three draws shades a pixel, as its depth: 0 where no sample
// saw ground, 1 where all did, 0.5 between; read with the same test as
// fs_post's.
@fragment
fn fs_post_mask(in: PostOut) -> @builtin(frag_depth) f32 {
    let q = clamped(vec2<i32>(floor(in.uv * post.size.xy)));
    var covered = 0u;
    for (var s = 0u; s < SAMPLES; s = s + 1u) {
        if (textureLoad(scene_depth, q, i32(s)).r > 0.0) {
            covered = covered + 1u;
        }
    }
    if (covered == 0u) {
        return 0.0;
    }
    if (covered == SAMPLES) {
        return 1.0;
    }
    return 0.5;
}
